#include "crypto/jh.h"

#include <array>
#include <cstring>

namespace {

// ---- Round constants, derived from the element-wise description of E8 ----
//
// E8 treats the 1024-bit state as 256 four-bit elements; the round constant
// bit k chooses S-box 0 or 1 for element k. The bit-sliced form below keeps
// the state as eight 128-bit words x0..x7: bit i of (x0, x2, x4, x6) is one
// element and bit i of (x1, x3, x5, x7) is its partner under L. Its cheap
// bit swaps inside the odd words move elements differently from the
// element permutation P8, so the constants are re-indexed by tracking where
// each element sits round by round.

constexpr uint8_t sbox[2][16] = {{9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14},
                                 {3, 12, 6, 13, 5, 7, 1, 9, 15, 2, 0, 4, 11, 10, 14, 8}};

// Bit 3 of an element is its first bit.
constexpr void linear(uint8_t& a, uint8_t& b) {
  const int a0 = a >> 3 & 1, a1 = a >> 2 & 1, a2 = a >> 1 & 1, a3 = a & 1;
  const int b0 = b >> 3 & 1, b1 = b >> 2 & 1, b2 = b >> 1 & 1, b3 = b & 1;
  const int d0 = b0 ^ a1, d1 = b1 ^ a2, d2 = b2 ^ a3 ^ a0, d3 = b3 ^ a0;
  const int c0 = a0 ^ d1, c1 = a1 ^ d2, c2 = a2 ^ d3 ^ d0, c3 = a3 ^ d0;
  a = uint8_t(c0 << 3 | c1 << 2 | c2 << 1 | c3);
  b = uint8_t(d0 << 3 | d1 << 2 | d2 << 1 | d3);
}

// P_d as a gather: out[i] = in[f[i]]; P_d = phi_d after P'_d after pi_d.
template <int N>
constexpr std::array<int, N> permutation() {
  std::array<int, N> pi{}, pp{}, phi{}, f{};
  for (int i = 0; i < N / 4; ++i) {
    pi[4 * i] = 4 * i;
    pi[4 * i + 1] = 4 * i + 1;
    pi[4 * i + 2] = 4 * i + 3;
    pi[4 * i + 3] = 4 * i + 2;
  }
  for (int i = 0; i < N / 2; ++i) {
    pp[i] = 2 * i;
    pp[i + N / 2] = 2 * i + 1;
  }
  for (int i = 0; i < N / 2; ++i) phi[i] = i;
  for (int i = N / 2; i < N; i += 2) {
    phi[i] = i + 1;
    phi[i + 1] = i;
  }
  for (int i = 0; i < N; ++i) f[i] = pi[pp[phi[i]]];
  return f;
}

// The fraction of sqrt(2), 256 bits.
constexpr uint8_t c0_bytes[32] = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xb2, 0xfb, 0x13,
                                  0x66, 0xea, 0x95, 0x7d, 0x3e, 0x3a, 0xde, 0xc1, 0x75, 0x12, 0x77,
                                  0x50, 0x99, 0xda, 0x2f, 0x59, 0x0b, 0x06, 0x67, 0x32, 0x2a};

using Constants = std::array<std::array<uint8_t, 32>, 42>;

constexpr int get_bit(const std::array<uint8_t, 32>& v, int k) { return v[k / 8] >> (7 - k % 8) & 1; }
constexpr void set_bit(std::array<uint8_t, 32>& v, int k, int bit) {
  if (bit) v[k / 8] = uint8_t(v[k / 8] | (0x80 >> (k % 8)));
}

// C_0 = sqrt(2) - 1; C_{r+1} = R6(C_r) with every S-box choice 0.
constexpr Constants element_constants() {
  Constants c{};
  for (int i = 0; i < 32; ++i) c[0][i] = c0_bytes[i];
  constexpr auto p6 = permutation<64>();
  for (int r = 1; r < 42; ++r) {
    uint8_t e[64]{};
    for (int k = 0; k < 32; ++k) {
      e[2 * k] = c[r - 1][k] >> 4;
      e[2 * k + 1] = c[r - 1][k] & 15;
    }
    for (auto& v : e) v = sbox[0][v];
    for (int i = 0; i < 32; ++i) linear(e[2 * i], e[2 * i + 1]);
    for (int k = 0; k < 32; ++k) c[r][k] = uint8_t(e[p6[2 * k]] << 4 | e[p6[2 * k + 1]]);
  }
  return c;
}

// Slot s < 128 is bit s of the even words, slot 128 + s bit s of the odd words.
constexpr Constants bitslice_constants() {
  const Constants ec = element_constants();
  constexpr auto p8 = permutation<256>();
  int inverse[256]{};
  for (int i = 0; i < 256; ++i) inverse[p8[i]] = i;

  int slot[256]{};
  for (int i = 0; i < 128; ++i) {
    slot[2 * i] = i;
    slot[2 * i + 1] = 128 + i;
  }
  Constants out{};
  for (int r = 0; r < 42; ++r) {
    for (int i = 0; i < 128; ++i) {
      if (slot[2 * i] >= 128 || slot[2 * i + 1] != slot[2 * i] + 128) throw "L pairs must share a bit position";
    }
    for (int k = 0; k < 256; ++k) set_bit(out[r], slot[k], get_bit(ec[r], k));
    const int flip = 1 << (r % 7);
    int next[256]{};
    for (int k = 0; k < 256; ++k) next[inverse[k]] = slot[k] < 128 ? slot[k] : 128 + ((slot[k] - 128) ^ flip);
    for (int k = 0; k < 256; ++k) slot[k] = next[k];
  }
  for (int i = 0; i < 128; ++i) {
    if (slot[2 * i] != i || slot[2 * i + 1] != 128 + i) throw "42 rounds must bring every element home";
  }
  return out;
}

constexpr Constants E8_bitslice_roundconstant = bitslice_constants();

// ---- Bit-sliced E8 on 128-bit words held as two little-endian halves ----

using Word = uint64_t;
struct State {
  Word x[8][2];
};

constexpr Word load_le64(const uint8_t* p) {
  Word v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// S-box 0 or 1 on each bit position, chosen by the constant bit c.
constexpr void sbox_layer(Word& m0, Word& m1, Word& m2, Word& m3, Word c) {
  m3 = ~m3;
  m0 ^= ~m2 & c;
  const Word t = c ^ (m0 & m1);
  m0 ^= m2 & m3;
  m3 ^= ~m1 & m2;
  m1 ^= m0 & m2;
  m2 ^= m0 & ~m3;
  m0 ^= m1 | m3;
  m3 ^= m1 & m2;
  m1 ^= t & m0;
  m2 ^= t;
}

constexpr void linear_layer(Word& m0, Word& m1, Word& m2, Word& m3, Word& m4, Word& m5, Word& m6, Word& m7) {
  m4 ^= m1;
  m5 ^= m2;
  m6 ^= m0 ^ m3;
  m7 ^= m0;
  m0 ^= m5;
  m1 ^= m6;
  m2 ^= m4 ^ m7;
  m3 ^= m4;
}

constexpr Word swap_bits(Word x, Word mask, int n) { return ((x & mask) << n) | ((x >> n) & mask); }

// Round r with K = r mod 7: S-boxes and L on both halves, then the odd
// words exchange bit groups of 2^K bits.
template <int K>
[[gnu::always_inline]] constexpr inline void e8_round(State& s, const uint8_t* rc) {
  constexpr Word masks[6] = {0x5555555555555555ull, 0x3333333333333333ull, 0x0f0f0f0f0f0f0f0full,
                             0x00ff00ff00ff00ffull, 0x0000ffff0000ffffull, 0x00000000ffffffffull};
  for (int h = 0; h < 2; ++h) {
    sbox_layer(s.x[0][h], s.x[2][h], s.x[4][h], s.x[6][h], load_le64(rc + 8 * h));
    sbox_layer(s.x[1][h], s.x[3][h], s.x[5][h], s.x[7][h], load_le64(rc + 16 + 8 * h));
    linear_layer(s.x[0][h], s.x[2][h], s.x[4][h], s.x[6][h], s.x[1][h], s.x[3][h], s.x[5][h], s.x[7][h]);
  }
  for (int i = 1; i < 8; i += 2) {
    if constexpr (K == 6) {
      const Word t = s.x[i][0];
      s.x[i][0] = s.x[i][1];
      s.x[i][1] = t;
    } else {
      s.x[i][0] = swap_bits(s.x[i][0], masks[K], 1 << K);
      s.x[i][1] = swap_bits(s.x[i][1], masks[K], 1 << K);
    }
  }
}

constexpr void e8(State& s) {
  for (int r = 0; r < 42; r += 7) {
    e8_round<0>(s, E8_bitslice_roundconstant[r].data());
    e8_round<1>(s, E8_bitslice_roundconstant[r + 1].data());
    e8_round<2>(s, E8_bitslice_roundconstant[r + 2].data());
    e8_round<3>(s, E8_bitslice_roundconstant[r + 3].data());
    e8_round<4>(s, E8_bitslice_roundconstant[r + 4].data());
    e8_round<5>(s, E8_bitslice_roundconstant[r + 5].data());
    e8_round<6>(s, E8_bitslice_roundconstant[r + 6].data());
  }
}

// H = E8(H ^ (M || 0)) ^ (0 || M)
constexpr void compress(State& s, const uint8_t* block) {
  Word m[8]{};
  for (int i = 0; i < 8; ++i) m[i] = load_le64(block + 8 * i);
  for (int i = 0; i < 8; ++i) s.x[i / 2][i % 2] ^= m[i];
  e8(s);
  for (int i = 0; i < 8; ++i) s.x[4 + i / 2][i % 2] ^= m[i];
}

constexpr State make_iv(int hashbitlen) {
  State s{};
  s.x[0][0] = Word(hashbitlen >> 8 & 0xFF) | Word(hashbitlen & 0xFF) << 8;
  const uint8_t zero[64]{};
  compress(s, zero);
  return s;
}

constexpr State iv224 = make_iv(224), iv256 = make_iv(256), iv384 = make_iv(384), iv512 = make_iv(512);

const State* iv_for(int hashbitlen) {
  switch (hashbitlen) {
    case 224:
      return &iv224;
    case 256:
      return &iv256;
    case 384:
      return &iv384;
    case 512:
      return &iv512;
    default:
      return nullptr;
  }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the state is viewed as little-endian words");

}  // namespace

const uint8_t* crypto::jh::initial_value(int hashbitlen) {
  const State* s = iv_for(hashbitlen);
  return s ? reinterpret_cast<const uint8_t*>(s->x) : nullptr;
}

extern "C" int jh_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  const State* iv = iv_for(hashbitlen);
  if (!iv) return 2;
  State s = *iv;

  const uint64_t full = databitlen / 512;
  for (uint64_t i = 0; i < full; ++i) compress(s, data + 64 * i);

  // One bit, zeros, the 128-bit big-endian bit length; at least 512 bits of padding.
  const uint64_t rest_bits = databitlen % 512;
  uint8_t tail[128] = {};
  // An empty message may come as a null pointer, which memcpy must never see.
  if (rest_bits) std::memcpy(tail, data + 64 * full, size_t((rest_bits + 7) / 8));
  const unsigned used = unsigned(rest_bits % 8);
  tail[rest_bits / 8] = uint8_t((tail[rest_bits / 8] & (0xFF00 >> used)) | (0x80 >> used));
  const size_t blocks = rest_bits == 0 ? 1 : 2;
  for (int i = 0; i < 8; ++i) tail[64 * blocks - 1 - i] = uint8_t(databitlen >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) compress(s, tail + 64 * i);

  uint8_t out[128];
  std::memcpy(out, s.x, sizeof out);
  std::memcpy(hashval, out + 128 - hashbitlen / 8, size_t(hashbitlen / 8));
  return 0;
}
