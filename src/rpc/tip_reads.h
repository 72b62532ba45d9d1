#pragma once
// How get_info (HTTP and ZMQ) reads the tip and the chain's values beside it.

#include "cryptonote_core/blockchain.h"

namespace cryptonote {
namespace rpc {

// `read` takes the tip and its store records from one snapshot, the chain's
// own values after it (the next difficulty may take the chain lock, which no
// read begun outside it may), and says whether the top stood still meanwhile.
// While commits move the top it is read again; the last try holds the chain
// lock, which every commit that moves the top holds, and begins its read
// inside that hold, so that however often the top moves the reading is whole.
// False only when a writer moved the top without the chain lock.
template <class Read>
bool read_standing_tip(Blockchain& chain, Read&& read) {
  constexpr int unlocked_tries = 2;
  for (int attempt = 0; attempt < unlocked_tries; ++attempt)
    if (read()) return true;
  const Blockchain::guard hold(chain);
  return read();
}

}  // namespace rpc
}  // namespace cryptonote
