#pragma once
// Aligned blocks with a 32-byte tagged header in front of each, so that a
// double free or a foreign pointer stops the process instead of corrupting
// the heap. Blocks grow with aligned_realloc but never shrink.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Null for an alignment that is 0 or not a power of two, for a size too large
// to carry the header, and when the system allocator fails.
void* aligned_malloc(size_t size, size_t alignment);
// Null ptr: as aligned_malloc. Size 0: frees and returns null. A different
// alignment, or a failed allocation, returns null and leaves the block valid.
void* aligned_realloc(void* ptr, size_t size, size_t alignment);
void aligned_free(void* ptr);

#ifdef __cplusplus
}
#endif
