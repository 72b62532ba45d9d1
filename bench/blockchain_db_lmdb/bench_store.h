#pragma once
// What the store benchmarks of this folder share: a hard-fork tracker that
// ignores every vote.

#include "blockchain_db/hard_fork_votes.h"

namespace zeld_bench {

struct ignored_votes final : cryptonote::hard_fork_votes {
  void block_stored(const cryptonote::block&, std::uint64_t) override {}
};
inline ignored_votes tracker_stand_in;

}  // namespace zeld_bench
