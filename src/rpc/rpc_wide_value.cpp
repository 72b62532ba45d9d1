/*
 * Splits a 128-bit value into 64-bit halves and writes the whole as hex.
 */
#include "rpc/rpc_wide_value.h"

namespace cryptonote {

std::string wide_value_hex(wide_uint value) {
  static const char digits[] = "0123456789abcdef";
  char buf[32];
  int n = 0;
  // Digits come out lowest first and are read back in reverse; zero still yields one, giving 0x0.
  do {
    buf[n++] = digits[static_cast<unsigned>(value & 0xf)];
    value >>= 4;
  } while (value != 0);
  std::string out = "0x";
  while (n > 0) out += buf[--n];
  return out;
}

void store_wide_value(wide_uint value, std::uint64_t& low, std::string& wide, std::uint64_t& top64) {
  low = static_cast<std::uint64_t>(value);
  top64 = static_cast<std::uint64_t>(value >> 64);
  wide = wide_value_hex(value);
}

}  // namespace cryptonote
