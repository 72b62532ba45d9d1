#pragma once
// Shared by the RingCT signature sources: failing with a logged message and
// wiping secrets when a scope is left.

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "tesso/memwipe.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"
#include "chain_types/rctTypes.h"

namespace rct {
namespace sigs_detail {

// Logs the text in "ringct" and throws it.
[[noreturn]] inline void fail(const std::string& msg) {
  MCERROR("ringct", msg);
  throw std::runtime_error(msg);
}

inline void require(bool ok, const char* msg) {
  if (!ok) fail(msg);
}

// For a verifier's catch-all: what the proof's check threw is logged and
// makes the proof invalid. Running out of memory says nothing about the
// proof, and marking a block invalid for it would be wrong: it ends the
// process instead.
inline bool verifier_threw(const char* name) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    MCFATAL("ringct", "Out of memory in " << name);
    std::abort();
  } catch (const std::exception& e) {
    MCINFO("ringct", "Error in " << name << ": " << e.what());
  } catch (...) {
    MCINFO("ringct", "Error in " << name << ", but not an actual exception");
  }
  return false;
}

inline void wipe(keyV& v) { memwipe(v.data(), v.size() * sizeof(key)); }
inline void wipe(key& k) { memwipe(k.bytes, sizeof k.bytes); }

// Wipes the value when the scope is left, also by an exception.
template <class T>
tesso::misc_utils::auto_scope_leave_caller wipe_on_exit(T& secret) {
  return tesso::misc_utils::create_scope_leave_handler([&secret] { wipe(secret); });
}

}  // namespace sigs_detail
}  // namespace rct

// A verifier check: logs the text in "ringct" and returns false.
#define RCT_VERIFY_OR_FALSE(cond, msg) \
  do {                                 \
    if (!(cond)) {                     \
      MCERROR("ringct", msg);          \
      return false;                    \
    }                                  \
  } while (0)
