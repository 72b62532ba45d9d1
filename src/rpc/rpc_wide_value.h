#pragma once
// A 128-bit difficulty or sum travels as three fields at once: the low 64
// bits, the whole value as "0x" + lower-case hex without leading zeros, and
// the high 64 bits.

#include <cstdint>
#include <string>

namespace cryptonote {

using wide_uint = unsigned __int128;

std::string wide_value_hex(wide_uint value);

void store_wide_value(wide_uint value, std::uint64_t& low, std::string& wide, std::uint64_t& top64);

}  // namespace cryptonote
