// Plain C++ over two 64-bit lanes for the xmm intrinsics of the AVX-512VL
// Keccak permutation in keccak.cpp, so that the tests can build and run that
// permutation where the processor has no AVX-512 (KECCAK_VL_PORTABLE). Each
// stands for the instruction of the same name, exactly; the names are macros
// over <immintrin.h>'s, which keccak.cpp undefines after the permutation.
#pragma once

#include <stdint.h>
#include <string.h>

struct keccak_lanes2 {
  uint64_t v[2];
};

inline keccak_lanes2 keccak_lanes2_loadl(const void* p) {
  keccak_lanes2 r = {{0, 0}};
  memcpy(&r.v[0], p, sizeof r.v[0]);
  return r;
}

inline void keccak_lanes2_storel(void* p, keccak_lanes2 a) { memcpy(p, &a.v[0], sizeof a.v[0]); }

inline keccak_lanes2 keccak_lanes2_xor(keccak_lanes2 a, keccak_lanes2 b) {
  return keccak_lanes2{{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1]}};
}

inline keccak_lanes2 keccak_lanes2_rol(keccak_lanes2 a, int n) {
  for (uint64_t& x : a.v) x = (x << (n & 63)) | (x >> ((64 - n) & 63));
  return a;
}

// Bit k of imm is the result where the bits of a, b and c read k = 4a + 2b + c.
inline keccak_lanes2 keccak_lanes2_ternarylogic(keccak_lanes2 a, keccak_lanes2 b, keccak_lanes2 c, int imm) {
  keccak_lanes2 r = {{0, 0}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 8; ++k) {
      if (!((imm >> k) & 1)) continue;
      const uint64_t x = (k & 4) ? a.v[i] : ~a.v[i], y = (k & 2) ? b.v[i] : ~b.v[i], z = (k & 1) ? c.v[i] : ~c.v[i];
      r.v[i] |= x & y & z;
    }
  return r;
}

#define __m128i keccak_lanes2
#define _mm_loadl_epi64 keccak_lanes2_loadl
#define _mm_storel_epi64 keccak_lanes2_storel
#define _mm_xor_si128 keccak_lanes2_xor
#define _mm_rol_epi64 keccak_lanes2_rol
#define _mm_ternarylogic_epi64 keccak_lanes2_ternarylogic
