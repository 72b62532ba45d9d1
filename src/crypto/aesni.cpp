/*
 * Queries the processor's features and expands a 32-byte key into round keys. k0 and k1 carry the
 * newest even and odd key from one expand_pair call to the next, so those calls depend on their
 * order.
 */
#include "crypto/aesni.h"

#include <cpuid.h>

extern "C" void cpuid(int out[4], int leaf) {
  unsigned a, b, c, d;
  __cpuid_count(static_cast<unsigned>(leaf), 0, a, b, c, d);
  out[0] = static_cast<int>(a);
  out[1] = static_cast<int>(b);
  out[2] = static_cast<int>(c);
  out[3] = static_cast<int>(d);
}

extern "C" int aesni_supported(void) {
  int r[4];
  cpuid(r, 1);
  // Returns the masked bit itself, 0x2000000 rather than 1, so test for non-zero.
  return r[2] & 0x2000000;
}

namespace {

// Folds the previous words of a key half into each word: w[i] ^= w[i-1] ^ ... ^ w[0].
ZELD_AESNI_TARGET inline __m128i fold(__m128i k) {
  // Words (a, b, c, d) become (a, a^b, b^c, c^d), then (a, b, a^c, b^d), then (a, a^b, a^b^c,
  // a^b^c^d).
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

// Rcon is a template argument because the instruction takes it as an immediate.
template <int Rcon>
ZELD_AESNI_TARGET inline void expand_pair(__m128i& k0, __m128i& k1, __m128i* out, bool second) {
  // Even key: SubWord(RotWord(last word)) ^ rcon, broadcast from word 3.
  k0 = _mm_xor_si128(fold(k0), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k1, Rcon), 0xFF));
  out[0] = k0;
  if (!second) return;
  // Odd key: SubWord(last word) without rotation, from word 2.
  k1 = _mm_xor_si128(fold(k1), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k0, 0), 0xAA));
  out[1] = k1;
}

}  // namespace

extern "C" ZELD_AESNI_TARGET void aes_expand_key(const uint8_t* key, uint8_t* expanded_key) {
  __m128i k[11];
  __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  k[0] = k0;
  k[1] = k1;
  expand_pair<0x01>(k0, k1, k + 2, true);
  expand_pair<0x02>(k0, k1, k + 4, true);
  expand_pair<0x04>(k0, k1, k + 6, true);
  expand_pair<0x08>(k0, k1, k + 8, true);
  // Only k[10] is left to fill; an odd key would land past the array.
  expand_pair<0x10>(k0, k1, k + 10, false);
  for (int i = 0; i < 11; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(expanded_key + 16 * i), k[i]);
}
