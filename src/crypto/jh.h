#pragma once
// JH with 42 rounds; lengths are given in bits.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// hashbitlen 224, 256, 384 or 512: returns 0 and writes hashbitlen / 8 bytes; else returns 2.
int jh_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

#ifdef __cplusplus
}

namespace crypto::jh {
// The 128-byte chaining value before the first message block.
const uint8_t* initial_value(int hashbitlen);
}  // namespace crypto::jh
#endif
