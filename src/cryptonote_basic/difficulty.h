#pragma once
// Proof-of-work test and the difficulty retargets.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace cryptonote {

typedef boost::multiprecision::uint128_t difficulty_type;

// hash, read as a little-endian 256-bit number, times difficulty is below 2^256.
bool check_hash_64(const crypto::hash& hash, uint64_t difficulty);
bool check_hash_128(const crypto::hash& hash, difficulty_type difficulty);
// Takes the word-wise path for difficulties that fit 64 bits.
bool check_hash(const crypto::hash& hash, difficulty_type difficulty);

// Retargets over blocks in chain order; 0 means no usable result.
// Windowed: the oldest 720 entries, 60 cut at each end of the sorted times.
difficulty_type next_difficulty(std::vector<uint64_t> timestamps, std::vector<difficulty_type> cumulative_difficulties,
                                uint64_t target_seconds);
uint64_t next_difficulty_64(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulative_difficulties,
                            uint64_t target_seconds);
// Fast: the newest 60 entries, 5 cut at each end; refuses lists a valid chain cannot give.
difficulty_type next_difficulty_fast_experimental(std::vector<uint64_t> timestamps,
                                                  std::vector<difficulty_type> cumulative_difficulties,
                                                  uint64_t target_seconds);

// "0x" and lower-case hex digits without leading zeros.
std::string hex(difficulty_type v);

// Decimal, 0x/0X hexadecimal or 0-octal, every character a digit of its base;
// a value beyond 128 bits is refused rather than wrapped.
bool parse_difficulty(const std::string& text, difficulty_type& out);

}  // namespace cryptonote
