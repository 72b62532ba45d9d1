/*
 * Converts hex text of either case to bytes and bytes to lowercase hex, throwing
 * std::invalid_argument on malformed text.
 */
#pragma once
// Hex text to bytes and back for known-answer tests.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_hex {

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  if (hex.size() % 2) throw std::invalid_argument("odd hex length");
  std::vector<std::uint8_t> out(hex.size() / 2);
  // The first digit of a pair is the high half: "a0" gives 10 << 4 | 0 = 160.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

inline std::string to_hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Dumps the object's own memory, so T must hold its data inline; a vector would show its internal
// pointers instead of its elements.
template <typename T>
std::string to_hex(const T& pod) {
  return to_hex(&pod, sizeof pod);
}

}  // namespace test_hex
