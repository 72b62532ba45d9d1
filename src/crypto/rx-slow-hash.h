#pragma once
// RandomX proof-of-work hashing: the seed schedule, the process-wide main and
// secondary caches, the optional dataset and the per-thread virtual machines.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The SEEDHASH_EPOCH_BLOCKS number as read (like atoi) once per process; 0
// when it is not set. The epoch length uses it only when it is a power of two.
int rx_seedhash_epoch_blocks_setting(void);

// Height of the block whose id seeds the hash of a block at `height`.
uint64_t rx_seedheight(uint64_t height);
// The seed height of `height` and the one that takes over `lag` blocks later.
void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height);

// Returns at once; the main cache (and dataset, if any) is rebuilt for the
// 32-byte seed on a background thread using up to `max_threads` threads.
void rx_set_main_seedhash(const char* seedhash, uint64_t max_threads);

// Writes the 32-byte RandomX hash of data under the 32-byte seed.
void rx_slow_hash(const char* seedhash, const void* data, size_t length, char* result_hash);

// Marks the calling thread as a mining thread (non-zero value) and makes sure
// the dataset exists.
void rx_set_miner_thread(uint32_t value, uint64_t max_threads);
// The same, for a caller that may be told to stop while the dataset is built
// (seconds): `stop_requested(arg)` is asked between parts of the build, and
// once it answers non-zero the build ends, the dataset is dropped and hashes
// go on with the light virtual machines. A null `stop_requested` never stops.
void rx_set_miner_thread_stoppable(uint32_t value, uint64_t max_threads, int (*stop_requested)(void*), void* arg);
uint32_t rx_get_miner_thread(void);

// Virtual machines are made on first use, so there is nothing to allocate.
void rx_slow_hash_allocate_state(void);
// Destroys the calling thread's virtual machines; the next hash recreates them.
void rx_slow_hash_free_state(void);

#ifdef __cplusplus
}
#endif
