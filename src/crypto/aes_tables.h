#pragma once
// AES tables computed at compile time from the field GF(2^8) mod x^8+x^4+x^3+x+1.

#include <array>
#include <cstdint>

namespace crypto::aes_tables {

constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

constexpr std::uint8_t rotl8(std::uint8_t x, int n) { return static_cast<std::uint8_t>((x << n) | (x >> (8 - n))); }

// Inverses from powers of the generator 3: inv(3^k) = 3^(255-k); 0 maps to 0.
constexpr std::array<std::uint8_t, 256> make_sbox() {
  std::array<std::uint8_t, 256> inverse{}, s{};
  std::array<std::uint8_t, 255> power{};
  std::uint8_t p = 1;
  for (int k = 0; k < 255; ++k) {
    power[k] = p;
    p = gf_mul(p, 3);
  }
  for (int k = 0; k < 255; ++k) inverse[power[k]] = power[(255 - k) % 255];
  for (int x = 0; x < 256; ++x) {
    std::uint8_t b = inverse[x];
    s[x] = static_cast<std::uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
  }
  return s;
}

// Powers of x in the field: the key-schedule round constants.
constexpr std::array<std::uint8_t, 10> make_rcon() {
  std::array<std::uint8_t, 10> r{};
  std::uint8_t v = 1;
  for (auto& e : r) {
    e = v;
    v = gf_mul(v, 2);
  }
  return r;
}

inline constexpr std::array<std::uint8_t, 256> oaes_sub_byte_value = make_sbox();
inline constexpr std::array<std::uint8_t, 10> oaes_gf_8 = make_rcon();

constexpr std::uint32_t rotl32(std::uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Entry x of table 0 holds the MixColumns column (2s, s, s, 3s) of s = S(x), little-endian.
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_t_fn() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    std::uint8_t s = oaes_sub_byte_value[x];
    std::uint32_t w = static_cast<std::uint32_t>(gf_mul(s, 2)) | (static_cast<std::uint32_t>(s) << 8) |
                      (static_cast<std::uint32_t>(s) << 16) | (static_cast<std::uint32_t>(gf_mul(s, 3)) << 24);
    for (int k = 0; k < 4; ++k) t[k][x] = rotl32(w, 8 * k);
  }
  return t;
}

inline constexpr std::array<std::array<std::uint32_t, 256>, 4> t_fn = make_t_fn();

}  // namespace crypto::aes_tables
