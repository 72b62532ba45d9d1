#pragma once
// Hex text to bytes and back, for known-answer tests. Readers are strict:
// a bad digit, an odd length or a wrong size throws, so that a typo in a
// vector cannot pass as different bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zeld_test {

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

inline std::string to_hex(const std::string& bytes) { return to_hex(bytes.data(), bytes.size()); }

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

// The bytes of a plain value: a hash, a key, an array of bytes.
template <typename T>
std::string to_hex(const T& pod) {
  return to_hex(&pod, sizeof pod);
}

// Byte pairs separated by single spaces, for readable wire dumps.
inline std::string to_spaced_hex(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out += to_hex(bytes.data() + i, 1);
  }
  return out;
}

// Spaces between digits are skipped.
inline std::string bytes_from_hex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("bad hex digit '") + c + "'");
  };
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  if (digits.size() % 2) throw std::invalid_argument("odd hex length");
  std::string out(digits.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  return out;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  const std::string bytes = bytes_from_hex(hex);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Exactly sizeof(T) bytes.
template <typename T>
T pod_from_hex(const std::string& hex) {
  const std::string bytes = bytes_from_hex(hex);
  if (bytes.size() != sizeof(T))
    throw std::invalid_argument("hex is " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(sizeof(T)));
  T out;
  std::memcpy(&out, bytes.data(), sizeof out);
  return out;
}

}  // namespace zeld_test
