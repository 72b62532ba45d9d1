#pragma once
// The processor's AES instructions, for the hardware path of the slow hash.
// The inline rounds must only run after aesni_supported() said yes.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CPUID of `leaf`, sub-leaf 0: out = EAX, EBX, ECX, EDX.
void cpuid(int out[4], int leaf);
// Non-zero when CPUID leaf 1 reports the AES instructions (ECX bit 25).
int aesni_supported(void);
// AES-256 key schedule: round keys 0..10 (176 bytes) of a 32-byte key, by AESKEYGENASSIST.
void aes_expand_key(const uint8_t* key, uint8_t* expanded_key);

#ifdef __cplusplus
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define ZELD_AESNI_TARGET __attribute__((target("aes,sse2")))

static inline ZELD_AESNI_TARGET void aesni_single_round(const uint8_t* in, uint8_t* out, const uint8_t* key) {
  __m128i x = _mm_loadu_si128((const __m128i*)in);
  x = _mm_aesenc_si128(x, _mm_loadu_si128((const __m128i*)key));
  _mm_storeu_si128((__m128i*)out, x);
}

static inline ZELD_AESNI_TARGET void aesni_pseudo_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key) {
  __m128i x = _mm_loadu_si128((const __m128i*)in);
  for (int r = 0; r < 10; ++r) x = _mm_aesenc_si128(x, _mm_loadu_si128((const __m128i*)(expanded_key + 16 * r)));
  _mm_storeu_si128((__m128i*)out, x);
}
#endif
