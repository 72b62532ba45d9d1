#pragma once
// The four final hashes of the slow hash, in the order the slow hash indexes them.
// Each reads all of its input before writing, so hash may equal data.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void hash_extra_blake(const void* data, size_t length, char* hash);
void hash_extra_groestl(const void* data, size_t length, char* hash);
void hash_extra_jh(const void* data, size_t length, char* hash);
void hash_extra_skein(const void* data, size_t length, char* hash);

#ifdef __cplusplus
}
#endif
