#pragma once
// The per-block emission counters of the drav policy: the policy keeps them per block, the block
// reward reads those of the parent block.

#include <cstdint>

namespace cryptonote {
namespace drav_policy {

struct counters {
  std::uint64_t original_mined = 0;    // mining emission after the premine, up to the mining cap
  std::uint64_t staking_issued = 0;    // stake rewards paid out by claims
  std::uint64_t staking_reserved = 0;  // rewards promised to open stakes
  std::uint64_t safety_issued = 0;     // emission paid once original_mined reached its cap
};

inline bool operator==(const counters& a, const counters& b) {
  return a.original_mined == b.original_mined && a.staking_issued == b.staking_issued &&
         a.staking_reserved == b.staking_reserved && a.safety_issued == b.safety_issued;
}
inline bool operator!=(const counters& a, const counters& b) { return !(a == b); }

}  // namespace drav_policy
}  // namespace cryptonote
