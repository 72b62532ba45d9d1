#pragma once
// The output distribution of one amount, as the distribution query computes it.

#include <cstdint>
#include <vector>

namespace cryptonote {
namespace rpc {

struct output_distribution_data {
  // Outputs created per block from start_height on, or their running totals.
  std::vector<std::uint64_t> distribution;
  std::uint64_t start_height = 0;
  // Outputs of the amount created before start_height.
  std::uint64_t base = 0;
};

}  // namespace rpc
}  // namespace cryptonote
