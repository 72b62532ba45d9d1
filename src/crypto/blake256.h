#pragma once
// BLAKE-256 (14 rounds) of a byte string.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void blake256_hash(uint8_t* out, const uint8_t* in, uint64_t inlen);

#ifdef __cplusplus
}

namespace crypto::blake256 {
// The leading 512 bits of the fraction of pi.
inline constexpr uint32_t constants[16] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0,
                                           0x082EFA98, 0xEC4E6C89, 0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C,
                                           0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917};
// The SHA-256 initial value.
inline constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                   0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
}  // namespace crypto::blake256
#endif
