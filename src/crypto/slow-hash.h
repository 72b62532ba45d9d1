#pragma once
// CryptoNight, the memory-hard slow hash, in variants 0 to 4, with the
// per-thread scratchpad and code page it works in.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the 32-byte hash of data. Negative variants behave as 0, variant 3
// as 2 and variants above 4 as 4; height matters to variant 4 only. With
// prehashed set, data is a 200-byte Keccak state. Variant 1 needs at least
// 43 bytes: shorter input ends the process.
void cn_slow_hash(const void* data, size_t length, char* hash, int variant, int prehashed, uint64_t height);

// Per-thread working memory; a hash allocates it on first use. Long-lived
// hashing threads pair these two around their work.
void slow_hash_allocate_state(void);
void slow_hash_free_state(void);
void cn_slow_hash_allocate_state(void);
void cn_slow_hash_free_state(void);

// Locking large pages needs no privilege request here; always 0.
int SetLockPagesPrivilege(void* process, int enable);

#ifdef __cplusplus
}

namespace crypto::slow_hash_detail {
// What cn_slow_hash decides once per process from the environment and the processor.
struct options {
  bool software_aes;
  bool jit;
};
void cn_slow_hash_with(const options& o, const void* data, size_t length, char* hash, int variant, int prehashed,
                       uint64_t height);
// floor(2 * sqrt(2^64 + n)) - 2^33, by the floating-point estimate and its correction.
uint64_t integer_square_root(uint64_t n);
// An environment switch: unset gives if_unset, exactly "0" or "no" gives 0, anything else 1.
int env_switch(const char* value, int if_unset);
// The options cn_slow_hash uses in this process (deciding them if still open).
options process_options();
}  // namespace crypto::slow_hash_detail
#endif
