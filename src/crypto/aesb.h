#pragma once
// Software AES encryption rounds without the final-round special case.
// Input and output may be the same block.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// out = MixColumns(ShiftRows(SubBytes(in))) XOR key: one AESENC step.
void aesb_single_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key);
// Ten such rounds under round keys 0..9 of expanded_key (160 bytes at least).
void aesb_pseudo_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key);

#ifdef __cplusplus
}
#endif
