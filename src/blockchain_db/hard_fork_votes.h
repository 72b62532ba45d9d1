#pragma once
// What the store asks of the hard-fork tracker, which sits a layer above it:
// the chain manager hands the tracker to the store as this interface.

#include <cstdint>

namespace cryptonote {

class block;

class hard_fork_votes {
 public:
  // `blk` was stored at `height`: its version and vote join the window.
  virtual void block_stored(const block& blk, std::uint64_t height) = 0;

 protected:
  ~hard_fork_votes() = default;
};

}  // namespace cryptonote
