#pragma once
// Groestl-256 of the final round; the length is given in bits.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void groestl(const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

#ifdef __cplusplus
}

namespace crypto::groestl {
// The chaining value before the first block: 256 in the last two bytes, big-endian.
inline constexpr uint8_t initial_value_256[64] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,   0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,   0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
}  // namespace crypto::groestl
#endif
