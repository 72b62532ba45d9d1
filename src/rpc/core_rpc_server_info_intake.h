#pragma once
// The process-wide registry of submitted mana receipts: each claim digest is
// taken once per chain tip, at most `capacity` of them, and the registry
// forgets everything when the tip changes.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "crypto/hash.h"
#include "common/thread_annotations.h"

namespace cryptonote {

class mana_receipt_intake {
 public:
  static constexpr std::size_t capacity = 4096;
  enum class outcome { registered, duplicate, full };

  outcome add(const crypto::hash& tip, const std::string& digest) {
    tools::lock_guard lock(m_guard);
    if (tip != m_epoch) {
      m_seen.clear();
      m_epoch = tip;
    }
    if (m_seen.count(digest)) return outcome::duplicate;
    if (m_seen.size() >= capacity) return outcome::full;
    m_seen.insert(digest);
    return outcome::registered;
  }

  // The one registry of the process, shared by every RPC instance.
  static mana_receipt_intake& process();

 private:
  tools::mutex m_guard;
  std::set<std::string> m_seen GUARDED_BY(m_guard);
  crypto::hash m_epoch GUARDED_BY(m_guard){};
};

}  // namespace cryptonote
