#pragma once
// One transaction entering or leaving the pool, as the pool notifier gets it.

#include <cstdint>

#include "cryptonote_basic/cryptonote_basic.h"
#include "crypto/hash.h"

namespace cryptonote {

struct txpool_event {
  transaction tx;
  crypto::hash id{};
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  bool broadcast = false;  // just broadcast publicly: subscribers may announce it
};

}  // namespace cryptonote
