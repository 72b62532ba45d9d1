#pragma once
// Hex helpers shared by the slow-hash tests.

#include <cstdint>
#include <string>
#include <vector>

namespace slow_hash_test {

inline std::string to_hex(const void *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::vector<uint8_t> from_hex(const std::string &s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

// Bytes (7i + 1) mod 256: a patterned message that is not all one value.
inline std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

}  // namespace slow_hash_test
