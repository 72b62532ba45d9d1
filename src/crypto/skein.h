#pragma once
// Skein-512 (version 1.3) of a bit string; lengths are given in bits.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// hashbitlen 1..512: returns 0 and writes (hashbitlen + 7) / 8 bytes; other lengths return 2.
int skein_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

#ifdef __cplusplus
}

namespace crypto::skein {
inline constexpr uint64_t key_schedule_parity = 0x1BD11BDAA9FC1A22ull;
// The chaining value after the configuration block for a Skein-512 output of hashbitlen bits.
void initial_value(int hashbitlen, uint64_t out[8]);
}  // namespace crypto::skein
#endif
