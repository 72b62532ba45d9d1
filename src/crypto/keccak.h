#pragma once
// Keccak-f[1600] and the sponge built on it (original Keccak padding 0x01, not SHA-3's 0x06).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KECCAK_ROUNDS 24
#define KECCAK_STATE_BYTES 200
#define KECCAK_WORDS 25
// Rate of Keccak-256 in bytes and in 64-bit words.
#define KECCAK_BLOCKLEN 136
#define KECCAK_BLOCK_WORDS 17
// Set in keccak_stream_state::pending once the digest has been produced.
#define KECCAK_FINALIZED 0x80000000u

// 25 lanes of 64 bits; lane x + 5y is lane (x, y). Bytes are the lanes little-endian.
typedef union keccak_state {
  uint8_t b[KECCAK_STATE_BYTES];
  uint64_t w[KECCAK_WORDS];
} keccak_state;

// Incremental Keccak-256 context. All zero is an empty context.
typedef struct keccak_stream_state {
  uint64_t hash[KECCAK_WORDS];
  uint64_t message[KECCAK_BLOCK_WORDS];
  uint64_t pending;  // bytes in message, or KECCAK_FINALIZED
} keccak_stream_state;

extern const uint64_t keccakf_rndc[KECCAK_ROUNDS];

// Applies rounds 0..rounds-1 of Keccak-f[1600] in place.
void keccakf(uint64_t st[KECCAK_WORDS], int rounds);
// The same permutation without the instruction-set variant keccakf picks when the processor has one.
void keccakf_portable(uint64_t st[KECCAK_WORDS], int rounds);
// The permutations this processor can run (keccakf's pick among them, the portable one as 0), so that tests can hold
// each to the definition; which outside 0..keccakf_variants()-1 stops the process.
int keccakf_variants(void);
void keccakf_variant(int which, uint64_t st[KECCAK_WORDS], int rounds);

// Sponge hash. mdlen must be 200 or a multiple of 8 in 32..96; anything else stops the process.
void keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen);

// The whole 200-byte state after absorbing with rate 136.
void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md);

void keccak_init(keccak_stream_state* ctx);
void keccak_update(keccak_stream_state* ctx, const uint8_t* in, size_t inlen);
// Writes the 32-byte digest to md when md is not null; may be called again for the same digest.
void keccak_finish(keccak_stream_state* ctx, uint8_t* md);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(keccak_state) == 200, "keccak state is 200 bytes");
static_assert(sizeof(keccak_stream_state) == 344, "keccak stream context is 344 bytes");
#endif
