#pragma once
// Helpers of the mining handlers that tests reach directly: the byte search
// behind "reserved_offset", the lane list of an HTP mask and the shared hex
// budget of round and job blobs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cryptonote {

// Offset of the first occurrence of `pattern` in `buffer`; 0 for an empty or
// too long pattern and for no match (a match at 0 reads as none).
std::size_t slow_memmem(const void* buffer, std::size_t buffer_length, const void* pattern,
                        std::size_t pattern_length);

namespace rpc_mining {

// Hex characters of blobs one call may carry, in either direction.
constexpr std::uint64_t htp_hex_budget = 67108864;
constexpr std::size_t max_branch_rounds = 512;

// Lanes of `mask` in ascending order; empty unless at least two of the three lanes take part.
std::vector<std::uint32_t> zeld_mining_lanes(std::uint32_t mask);

// Appends the hex of `blob` to `out` when its n bytes fit in half the remaining budget, which then
// loses 2n; otherwise changes nothing and returns false.
bool serialize_zeld_round_blob(const std::string& blob, std::uint64_t& budget, std::vector<std::string>& out);

// A request text costs its length: false, and nothing taken, when it is longer than what remains.
inline bool take_request_text(const std::string& text, std::uint64_t& budget) {
  if (text.size() > budget) return false;
  budget -= text.size();
  return true;
}

}  // namespace rpc_mining
}  // namespace cryptonote
