// Keccak-f[1600], the sponge with a choice of output length, and the incremental Keccak-256.

#include "crypto/keccak.h"

#include "crypto/fatal-stop.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Unaligned little-endian load, so callers need not align their buffers.
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void store_state_bytes(const uint64_t st[KECCAK_WORDS], uint8_t* out, size_t len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // Byte 10, for example, is bits 16..23 of word 1: 10 / 8 = 1 and 8 * (10 % 8) = 16.
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(st[i / 8] >> (8 * (i % 8)));
#else
  memcpy(out, st, len);
#endif
}

// Programming errors only: no caller can recover, and exit handlers must not run.
[[noreturn]] void bad_keccak_use() { crypto_fatal_stop("Bad keccak use\n"); }

// The mask on the right shift covers n = 0, which lane 0 uses: without it x would be shifted by
// 64, which is undefined; with it the result is x | x = x. n must lie in 0..63.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> ((64 - n) & 63)); }

// With the lanes of `complemented` stored inverted, chi needs 8 NOTs a round instead of 25: each output lane becomes
// one AND or OR of its neighbours with the inversions cancelling. Without andn that is the cheaper form.
constexpr unsigned complemented[] = {1, 2, 8, 12, 17, 20};

// Row names the output row, and in the inverted form its formulas are fitted to which inputs
// arrive inverted there. Theta takes part: with the lanes of `complemented` inverted, the sums of
// columns 0 to 3 come out inverted and column 4 does not, which leaves d0 and d3 inverted and d1,
// d2, d4 plain. The outputs carry the same six inversions again, so one round can feed the next.
// Changing the set of lanes means deriving the rows anew.
template <bool Inverted, int Row>
inline __attribute__((always_inline)) void chi(uint64_t b0, uint64_t b1, uint64_t b2, uint64_t b3, uint64_t b4,
                                               uint64_t& e0, uint64_t& e1, uint64_t& e2, uint64_t& e3, uint64_t& e4) {
  if constexpr (!Inverted) {
    e0 = b0 ^ (~b1 & b2);
    e1 = b1 ^ (~b2 & b3);
    e2 = b2 ^ (~b3 & b4);
    e3 = b3 ^ (~b4 & b0);
    e4 = b4 ^ (~b0 & b1);
  } else if constexpr (Row == 0) {
    // Here b0, b2 and b3 arrive inverted. With capitals for the true values, e0 = ~B0 ^ (B1 | ~B2)
    // = ~B0 ^ ~(~B1 & B2) = B0 ^ (~B1 & B2), the plain result. e1 = B1 ^ (B2 | ~B3) is the inverse
    // of the plain one, as lane 1 must be.
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (~b2 | b3);
    e2 = b2 ^ (b3 & b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (Row == 1) {
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (b2 & b3);
    e2 = b2 ^ (b3 | ~b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (Row == 2) {
    // b0 and b2 arrive inverted; b4 does not, since lane 20 and d0 are both inverted and cancel.
    // Only e2, lane 12, leaves inverted.
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (b2 & b3);
    e2 = b2 ^ (~b3 & b4);
    e3 = b3 ^ ~(b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (Row == 3) {
    e0 = b0 ^ (b1 & b2);
    e1 = b1 ^ (b2 | b3);
    e2 = b2 ^ (~b3 | b4);
    e3 = b3 ^ ~(b4 & b0);
    e4 = b4 ^ (b0 | b1);
  } else {
    e0 = b0 ^ (~b1 & b2);
    e1 = b1 ^ ~(b2 | b3);
    e2 = b2 ^ (b3 & b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  }
}

// One row of the next state: theta's column term, rho and pi into b, chi, and that row's share of the next
// column sums, so no lane is read twice in a round.
#define KECCAK_ROW(ROW, E0, E1, E2, E3, E4, A0, D0, R0, A1, D1, R1, A2, D2, R2, A3, D3, R3, A4, D4, R4)             \
  chi<Inverted, ROW>(rotl(A0 ^ D0, R0), rotl(A1 ^ D1, R1), rotl(A2 ^ D2, R2), rotl(A3 ^ D3, R3), rotl(A4 ^ D4, R4), \
                     E0, E1, E2, E3, E4);                                                                           \
  c0 ^= E0;                                                                                                         \
  c1 ^= E1;                                                                                                         \
  c2 ^= E2;                                                                                                         \
  c3 ^= E3;                                                                                                         \
  c4 ^= E4

// Expects c0..c4 to hold the column sums of A and leaves them holding those of E. The d terms must
// be taken before the sums are cleared, and the round constant goes into c0 as well as lane 0, or
// the carried sum of column 0 would be wrong in the next round. A and E must be different sets of
// names, because later rows still read lanes of A after the first row of E is written.
#define KECCAK_ROUND(A, E, RC)                                                                                         \
  do {                                                                                                                 \
    const uint64_t d0 = c4 ^ rotl(c1, 1), d1 = c0 ^ rotl(c2, 1), d2 = c1 ^ rotl(c3, 1), d3 = c2 ^ rotl(c4, 1),         \
                   d4 = c3 ^ rotl(c0, 1);                                                                              \
    c0 = c1 = c2 = c3 = c4 = 0;                                                                                        \
    KECCAK_ROW(0, E##00, E##01, E##02, E##03, E##04, A##00, d0, 0, A##06, d1, 44, A##12, d2, 43, A##18, d3, 21, A##24, \
               d4, 14);                                                                                                \
    E##00 ^= RC;                                                                                                       \
    c0 ^= RC;                                                                                                          \
    KECCAK_ROW(1, E##05, E##06, E##07, E##08, E##09, A##03, d3, 28, A##09, d4, 20, A##10, d0, 3, A##16, d1, 45, A##22, \
               d2, 61);                                                                                                \
    KECCAK_ROW(2, E##10, E##11, E##12, E##13, E##14, A##01, d1, 1, A##07, d2, 6, A##13, d3, 25, A##19, d4, 8, A##20,   \
               d0, 18);                                                                                                \
    KECCAK_ROW(3, E##15, E##16, E##17, E##18, E##19, A##04, d4, 27, A##05, d0, 36, A##11, d1, 10, A##17, d2, 15,       \
               A##23, d3, 56);                                                                                         \
    KECCAK_ROW(4, E##20, E##21, E##22, E##23, E##24, A##02, d2, 62, A##08, d3, 55, A##14, d4, 39, A##15, d0, 41,       \
               A##21, d1, 2);                                                                                          \
  } while (0)

// A rate of 8 bytes gives words = 1, so only lane 0 takes input; 136 bytes give 17 and reach lane
// 16.
#define KECCAK_XOR_IN(I, LANE) \
  if (words > I) LANE ^= load_le64(in + 8 * I)

// Absorbs `blocks` blocks of `words` words from `in` (none when in is null, a bare permutation), the lanes kept in
// locals from the first block to the last rather than stored and reloaded around each.
template <bool Inverted>
inline __attribute__((always_inline)) void permute(uint64_t st[KECCAK_WORDS], int rounds, const uint8_t* in,
                                                   size_t blocks, size_t words) {
  // The inversion lasts only for this call: it is undone before returning, so st holds the plain
  // state between calls.
  if constexpr (Inverted)
    for (unsigned i : complemented) st[i] = ~st[i];
  uint64_t a00 = st[0], a01 = st[1], a02 = st[2], a03 = st[3], a04 = st[4], a05 = st[5], a06 = st[6], a07 = st[7],
           a08 = st[8], a09 = st[9], a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14], a15 = st[15],
           a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19], a20 = st[20], a21 = st[21], a22 = st[22],
           a23 = st[23], a24 = st[24];
  uint64_t e00, e01, e02, e03, e04, e05, e06, e07, e08, e09, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19, e20, e21,
      e22, e23, e24;
  // Runs the body once when in is null, whatever blocks says. With input, blocks must be at least
  // 1, since --blocks on 0 would wrap to a huge count; absorb_blocks keeps that rule.
  do {
    // An inverted lane takes its input as it is: ~a ^ x = ~(a ^ x).
    if (in) {
      KECCAK_XOR_IN(0, a00);
      KECCAK_XOR_IN(1, a01);
      KECCAK_XOR_IN(2, a02);
      KECCAK_XOR_IN(3, a03);
      KECCAK_XOR_IN(4, a04);
      KECCAK_XOR_IN(5, a05);
      KECCAK_XOR_IN(6, a06);
      KECCAK_XOR_IN(7, a07);
      KECCAK_XOR_IN(8, a08);
      KECCAK_XOR_IN(9, a09);
      KECCAK_XOR_IN(10, a10);
      KECCAK_XOR_IN(11, a11);
      KECCAK_XOR_IN(12, a12);
      KECCAK_XOR_IN(13, a13);
      KECCAK_XOR_IN(14, a14);
      KECCAK_XOR_IN(15, a15);
      KECCAK_XOR_IN(16, a16);
      in += 8 * words;
    }
    // Absorbing has changed the lanes, so the sums are built afresh for each block; within the
    // rounds KECCAK_ROUND carries them on.
    uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20, c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21, c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22,
             c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23, c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    int round = 0;
    // Two rounds bring the state back to a, so an even count such as 24 needs no copying. A count
    // of zero or less runs none.
    for (; round + 2 <= rounds; round += 2) {
      KECCAK_ROUND(a, e, keccakf_rndc[round]);
      KECCAK_ROUND(e, a, keccakf_rndc[round + 1]);
    }
    // An odd count ends in e: 5 rounds make two pairs and one single round, whose result moves
    // back to a for the next block or the final store.
    if (round < rounds) {
      KECCAK_ROUND(a, e, keccakf_rndc[round]);
      a00 = e00, a01 = e01, a02 = e02, a03 = e03, a04 = e04, a05 = e05, a06 = e06, a07 = e07, a08 = e08, a09 = e09;
      a10 = e10, a11 = e11, a12 = e12, a13 = e13, a14 = e14, a15 = e15, a16 = e16, a17 = e17, a18 = e18, a19 = e19;
      a20 = e20, a21 = e21, a22 = e22, a23 = e23, a24 = e24;
    }
  } while (in && --blocks);
  st[0] = a00, st[1] = a01, st[2] = a02, st[3] = a03, st[4] = a04, st[5] = a05, st[6] = a06, st[7] = a07;
  st[8] = a08, st[9] = a09, st[10] = a10, st[11] = a11, st[12] = a12, st[13] = a13, st[14] = a14, st[15] = a15;
  st[16] = a16, st[17] = a17, st[18] = a18, st[19] = a19, st[20] = a20, st[21] = a21, st[22] = a22, st[23] = a23;
  st[24] = a24;
  if constexpr (Inverted)
    for (unsigned i : complemented) st[i] = ~st[i];
}

#undef KECCAK_XOR_IN
#undef KECCAK_ROUND
#undef KECCAK_ROW

using permutation_fn = void (*)(uint64_t*, int, const uint8_t*, size_t, size_t);

void permute_generic(uint64_t* st, int rounds, const uint8_t* in, size_t blocks, size_t words) {
  permute<true>(st, rounds, in, blocks, words);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// andn and rorx are three-operand: the plain chi with andn beats the inverted lanes.
__attribute__((target("bmi,bmi2"))) void permute_bmi(uint64_t* st, int rounds, const uint8_t* in, size_t blocks,
                                                     size_t words) {
  permute<false>(st, rounds, in, blocks, words);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// With AVX-512VL one lane per xmm register fits in the 32 of them, so the state stays in registers across rounds;
// vpternlogq takes three lanes of a column sum or a whole chi output in one instruction, and vprolq rotates in place.
// The tests build it a second time over plain C++ lanes (KECCAK_VL_PORTABLE), which every processor runs.
#ifdef KECCAK_VL_PORTABLE
#include "crypto/keccak-vl-portable.h"
#define KECCAK_VL_TARGET
#else
// Allows these instructions in the marked functions alone, without raising the requirement for the
// whole unit. permute_avx512 may therefore be called only after the processor check in
// usable_permutations.
#define KECCAK_VL_TARGET __attribute__((target("avx512f,avx512vl")))
#endif
#define KECCAK_VECTOR inline KECCAK_VL_TARGET __attribute__((always_inline))

// Bit k of the constant is the result for input bits k = 4a + 2b + c. 0x96 has bits 1, 2, 4 and 7
// set, the values of k with an odd number of ones, which makes it the xor of three.
KECCAK_VECTOR __m128i xor3(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi64(a, b, c, 0x96); }
// a ^ (~b & c)
KECCAK_VECTOR __m128i chi3(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi64(a, b, c, 0xd2); }
KECCAK_VECTOR __m128i load_lane(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
template <int N>
KECCAK_VECTOR __m128i vrotl(__m128i x) {
  if constexpr (N == 0)
    return x;
  else
    return _mm_rol_epi64(x, N);
}

#define KECCAK_VROW(E0, E1, E2, E3, E4, A0, D0, R0, A1, D1, R1, A2, D2, R2, A3, D3, R3, A4, D4, R4) \
  do {                                                                                              \
    const __m128i b0 = vrotl<R0>(_mm_xor_si128(A0, D0)), b1 = vrotl<R1>(_mm_xor_si128(A1, D1));     \
    const __m128i b2 = vrotl<R2>(_mm_xor_si128(A2, D2)), b3 = vrotl<R3>(_mm_xor_si128(A3, D3));     \
    const __m128i b4 = vrotl<R4>(_mm_xor_si128(A4, D4));                                            \
    E0 = chi3(b0, b1, b2);                                                                          \
    E1 = chi3(b1, b2, b3);                                                                          \
    E2 = chi3(b2, b3, b4);                                                                          \
    E3 = chi3(b3, b4, b0);                                                                          \
    E4 = chi3(b4, b0, b1);                                                                          \
  } while (0)

// The column sums are taken afresh each round: carried over they would hold five registers through the rows.
#define KECCAK_VROUND(A, E, RC)                                                                                        \
  do {                                                                                                                 \
    const __m128i c0 = xor3(xor3(A##00, A##05, A##10), A##15, A##20);                                                  \
    const __m128i c1 = xor3(xor3(A##01, A##06, A##11), A##16, A##21);                                                  \
    const __m128i c2 = xor3(xor3(A##02, A##07, A##12), A##17, A##22);                                                  \
    const __m128i c3 = xor3(xor3(A##03, A##08, A##13), A##18, A##23);                                                  \
    const __m128i c4 = xor3(xor3(A##04, A##09, A##14), A##19, A##24);                                                  \
    const __m128i d0 = _mm_xor_si128(c4, vrotl<1>(c1)), d1 = _mm_xor_si128(c0, vrotl<1>(c2));                          \
    const __m128i d2 = _mm_xor_si128(c1, vrotl<1>(c3)), d3 = _mm_xor_si128(c2, vrotl<1>(c4));                          \
    const __m128i d4 = _mm_xor_si128(c3, vrotl<1>(c0));                                                                \
    KECCAK_VROW(E##00, E##01, E##02, E##03, E##04, A##00, d0, 0, A##06, d1, 44, A##12, d2, 43, A##18, d3, 21, A##24,   \
                d4, 14);                                                                                               \
    E##00 = _mm_xor_si128(E##00, load_lane(&(RC)));                                                                    \
    KECCAK_VROW(E##05, E##06, E##07, E##08, E##09, A##03, d3, 28, A##09, d4, 20, A##10, d0, 3, A##16, d1, 45, A##22,   \
                d2, 61);                                                                                               \
    KECCAK_VROW(E##10, E##11, E##12, E##13, E##14, A##01, d1, 1, A##07, d2, 6, A##13, d3, 25, A##19, d4, 8, A##20, d0, \
                18);                                                                                                   \
    KECCAK_VROW(E##15, E##16, E##17, E##18, E##19, A##04, d4, 27, A##05, d0, 36, A##11, d1, 10, A##17, d2, 15, A##23,  \
                d3, 56);                                                                                               \
    KECCAK_VROW(E##20, E##21, E##22, E##23, E##24, A##02, d2, 62, A##08, d3, 55, A##14, d4, 39, A##15, d0, 41, A##21,  \
                d1, 2);                                                                                                \
  } while (0)

// X(name suffix, index) for the lanes a block of the widest rate reaches, then for the rest.
// clang-format off
#define KECCAK_RATE_LANES(X) \
  X(00, 0) X(01, 1) X(02, 2) X(03, 3) X(04, 4) X(05, 5) X(06, 6) X(07, 7) X(08, 8) \
  X(09, 9) X(10, 10) X(11, 11) X(12, 12) X(13, 13) X(14, 14) X(15, 15) X(16, 16)
// The suffix and the index are given apart because a number written 08 or 09 is an invalid octal
// constant, while the pasted names need the two digits.
#define KECCAK_LANES(X) \
  KECCAK_RATE_LANES(X) X(17, 17) X(18, 18) X(19, 19) X(20, 20) X(21, 21) X(22, 22) X(23, 23) X(24, 24)
// clang-format on

#define KECCAK_VLOAD(N, I) __m128i a##N = load_lane(st + I), e##N;
#define KECCAK_VXOR_IN(N, I) \
  if (words > I) a##N = _mm_xor_si128(a##N, load_lane(in + 8 * I));
#define KECCAK_VCOPY(N, I) a##N = e##N;
// Writes only the low 8 bytes, so storing lane i leaves lane i + 1 alone.
#define KECCAK_VSTORE(N, I) _mm_storel_epi64(reinterpret_cast<__m128i*>(st + I), a##N);

// Follows the same contract as permute, with null input for a bare permutation and blocks of at
// least 1 otherwise, and gives the same state. Its chi is the plain one, so no lane is inverted on
// the way in or out.
KECCAK_VL_TARGET void permute_avx512(uint64_t* st, int rounds, const uint8_t* in, size_t blocks, size_t words) {
  KECCAK_LANES(KECCAK_VLOAD)
  do {
    if (in) {
      KECCAK_RATE_LANES(KECCAK_VXOR_IN)
      in += 8 * words;
    }
    int round = 0;
    for (; round + 2 <= rounds; round += 2) {
      KECCAK_VROUND(a, e, keccakf_rndc[round]);
      KECCAK_VROUND(e, a, keccakf_rndc[round + 1]);
    }
    if (round < rounds) {
      KECCAK_VROUND(a, e, keccakf_rndc[round]);
      KECCAK_LANES(KECCAK_VCOPY)
    }
  } while (in && --blocks);
  KECCAK_LANES(KECCAK_VSTORE)
}

#undef KECCAK_VSTORE
#undef KECCAK_VCOPY
#undef KECCAK_VXOR_IN
#undef KECCAK_VLOAD
#undef KECCAK_LANES
#undef KECCAK_RATE_LANES
#undef KECCAK_VROUND
#undef KECCAK_VROW
#undef KECCAK_VECTOR
#undef KECCAK_VL_TARGET
#ifdef KECCAK_VL_PORTABLE
#undef __m128i
#undef _mm_loadl_epi64
#undef _mm_storel_epi64
#undef _mm_xor_si128
#undef _mm_rol_epi64
#undef _mm_ternarylogic_epi64
#endif
#endif

// Every permutation this processor can run, slowest first.
size_t usable_permutations(permutation_fn* out) {
  // out needs room for three entries. The order matters to the callers: pick_permutation takes the
  // last entry, and keccakf_variant indexes the list.
  size_t n = 0;
  out[n++] = permute_generic;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // Both features are needed, because permute_bmi is compiled for both and could hit an illegal
  // instruction on a processor without them.
  if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) out[n++] = permute_bmi;
#ifdef KECCAK_VL_PORTABLE
  out[n++] = permute_avx512;
#else
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) out[n++] = permute_avx512;
#endif
#endif
  return n;
}

// The last usable one is the fastest.
permutation_fn pick_permutation() {
  permutation_fn fns[3];
  // permute_generic is always present, so the count is at least 1 and the index cannot fall below
  // 0.
  return fns[usable_permutations(fns) - 1];
}

// Picked on first use, so that a hash taken during another unit's static initialisation finds it.
permutation_fn permutation() {
  static const permutation_fn picked = pick_permutation();
  return picked;
}

// Whole blocks of `rate` bytes (at most 136), each into the state and through the full permutation.
void absorb_blocks(uint64_t st[KECCAK_WORDS], const uint8_t* in, size_t blocks, size_t rate) {
  // The test keeps a zero count away from the do loop, which would absorb one block and then wrap
  // its counter. The rate passes on in words: 136 / 8 = 17.
  if (blocks) permutation()(st, KECCAK_ROUNDS, in, blocks, rate / 8);
}

void absorb_block(uint64_t st[KECCAK_WORDS], const uint8_t* block, size_t rate) { absorb_blocks(st, block, 1, rate); }

}  // namespace

extern "C" {

// Indexed by round number from 0, so a call with fewer rounds, say 12, uses the first 12 entries
// rather than the last.
const uint64_t keccakf_rndc[KECCAK_ROUNDS] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

void keccakf(uint64_t st[KECCAK_WORDS], int rounds) {
  // The round-constant table has 24 entries; more rounds would read past it.
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  // Null input selects the bare permutation; the block and word counts are then not used. A round
  // count of zero or less leaves the state unchanged.
  permutation()(st, rounds, nullptr, 0, 0);
}

void keccakf_portable(uint64_t st[KECCAK_WORDS], int rounds) {
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  permute_generic(st, rounds, nullptr, 0, 0);
}

int keccakf_variants(void) {
  permutation_fn fns[3];
  return static_cast<int>(usable_permutations(fns));
}

// which runs from 0 to keccakf_variants() - 1. Number 0 is permute_generic; what a higher number
// means depends on the processor, since an unsupported permutation takes no slot.
void keccakf_variant(int which, uint64_t st[KECCAK_WORDS], int rounds) {
  permutation_fn fns[3];
  const size_t n = usable_permutations(fns);
  if (which < 0 || static_cast<size_t>(which) >= n) bad_keccak_use();
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  fns[which](st, rounds, nullptr, 0, 0);
}

// Absorbs whole blocks straight from in, then one padded block. in may be null when inlen is 0,
// and md may overlap in, because it is written after the last read.
void keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen) {
  // Accepted: the whole state, or a multiple of 8 from 32 to 96 (rate 136 down to 8, whole words).
  const bool accepted = mdlen == KECCAK_STATE_BYTES || (mdlen >= 32 && mdlen <= 96 && mdlen % 8 == 0);
  if (!accepted) bad_keccak_use();
  // The capacity is twice the digest length: 32 bytes give 200 - 64 = 136, 96 bytes give 200 - 192
  // = 8. The whole-state output uses the 32-byte rate, so its first 32 bytes equal the 32-byte
  // digest.
  const size_t rsiz =
      mdlen == KECCAK_STATE_BYTES ? KECCAK_BLOCKLEN : KECCAK_STATE_BYTES - 2 * static_cast<size_t>(mdlen);

  uint64_t st[KECCAK_WORDS] = {0};
  const size_t whole = inlen / rsiz;
  absorb_blocks(st, in, whole, rsiz);
  in += whole * rsiz;
  // Now inlen < rsiz, which leaves room for at least the first padding byte. An input of exactly
  // 136 bytes at rate 136 leaves 0, and the last block is padding alone.
  inlen -= whole * rsiz;

  uint8_t temp[KECCAK_BLOCKLEN];  // the largest accepted rate
  if (inlen) memcpy(temp, in, inlen);
  // The first padding byte is 0x01 as in original Keccak; standard SHA-3 uses 0x06 and gives other
  // digests.
  temp[inlen++] = 1;
  memset(temp + inlen, 0, rsiz - inlen);
  // An or, not an assignment: with 135 bytes left at rate 136 both padding marks fall in the last
  // byte, giving 0x81.
  temp[rsiz - 1] |= 0x80;
  absorb_block(st, temp, rsiz);

  // Output comes from the state in one piece with no further permutation, even where mdlen exceeds
  // the rate, as with 96 bytes at rate 8.
  store_state_bytes(st, md, static_cast<size_t>(mdlen));
}

void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md) { keccak(in, inlen, md, KECCAK_STATE_BYTES); }

// All zero is the starting point: an empty sponge, no buffered bytes and the finalized flag clear.
void keccak_init(keccak_stream_state* ctx) { memset(ctx, 0, sizeof *ctx); }

void keccak_update(keccak_stream_state* ctx, const uint8_t* in, size_t inlen) {
  // pending holds the count of buffered bytes or, once keccak_finish has run, the flag; adding
  // input after that stops the process.
  if (ctx->pending & KECCAK_FINALIZED) bad_keccak_use();
  size_t idx = static_cast<size_t>(ctx->pending);
  // The new count is stored before inlen changes and before the early return below. With 100 bytes
  // buffered and 200 new, it is 300 % 136 = 28: 36 fill the buffer, 136 go as a block, 28 stay.
  ctx->pending = (idx + inlen) % KECCAK_BLOCKLEN;
  uint8_t* buf = reinterpret_cast<uint8_t*>(ctx->message);

  if (idx) {
    const size_t left = KECCAK_BLOCKLEN - idx;
    // Strictly less: input that exactly fills the buffer is absorbed now, so the buffer never
    // keeps a full block and keccak_finish has room for its padding.
    if (inlen < left) {
      if (inlen) memcpy(buf + idx, in, inlen);
      return;
    }
    memcpy(buf + idx, in, left);
    absorb_block(ctx->hash, buf, KECCAK_BLOCKLEN);
    in += left;
    inlen -= left;
  }
  // The buffer is empty from here on, so whole blocks are absorbed directly from the caller's
  // memory without a copy.
  const size_t whole = inlen / KECCAK_BLOCKLEN;
  absorb_blocks(ctx->hash, in, whole, KECCAK_BLOCKLEN);
  in += whole * KECCAK_BLOCKLEN;
  inlen -= whole * KECCAK_BLOCKLEN;
  if (inlen) memcpy(buf, in, inlen);
}

// md may be null, which closes the stream without output. Later calls skip the padding and hand
// out the same 32 bytes again.
void keccak_finish(keccak_stream_state* ctx, uint8_t* md) {
  if (!(ctx->pending & KECCAK_FINALIZED)) {
    uint8_t* buf = reinterpret_cast<uint8_t*>(ctx->message);
    const size_t idx = static_cast<size_t>(ctx->pending);
    // Bytes of earlier blocks may remain beyond idx and must not enter the hash. idx is at most
    // 135, so there is room for the first padding byte.
    memset(buf + idx, 0, KECCAK_BLOCKLEN - idx);
    buf[idx] |= 0x01;
    buf[KECCAK_BLOCKLEN - 1] |= 0x80;
    absorb_block(ctx->hash, buf, KECCAK_BLOCKLEN);
    // Overwrites the byte count, so keccak_update refuses more input from here on.
    ctx->pending = KECCAK_FINALIZED;
  }
  if (md) store_state_bytes(ctx->hash, md, 32);
}

}  // extern "C"
