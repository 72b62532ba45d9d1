#pragma once
// The drav policy state kept in the chain database: its failure type, the
// LMDB result check and the handles of its three tables. The counters live
// with the chain types.

#include <lmdb.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cryptonote {
namespace drav_policy {

class storage_error : public std::runtime_error {
 public:
  explicit storage_error(const std::string& message) : std::runtime_error(message) {}
  ~storage_error() override = default;
};

// Not-found is not special here: callers that expect it test before calling.
inline void db_check(int rc, const char* context) {
  if (rc == 0) return;
  throw storage_error(std::string(context) + ": " + mdb_strerror(rc));
}

// Names the three policy tables inside the chain store's environment.
struct policy_store {
  MDB_dbi states = 0;
  MDB_dbi locks = 0;
  MDB_dbi undo = 0;
  bool open = false;
};

}  // namespace drav_policy
}  // namespace cryptonote
