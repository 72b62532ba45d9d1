/*
 * Adapts four hashes to one signature with a byte length, fixing the output at 256 bits where
 * asked.
 */
#include "crypto/hash-extra.h"

#include <cstdint>

#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/jh.h"
#include "crypto/skein.h"

namespace {
const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }
}  // namespace

extern "C" void hash_extra_blake(const void* data, size_t length, char* hash) {
  blake256_hash(bytes(hash), bytes(data), length);
}

extern "C" void hash_extra_groestl(const void* data, size_t length, char* hash) {
  // Lengths here are in bits: 200 bytes pass as 1600.
  groestl(bytes(data), uint64_t(length) * 8, bytes(hash));
}

extern "C" void hash_extra_jh(const void* data, size_t length, char* hash) {
  // 256 is a size jh_hash accepts, so its status can be dropped.
  jh_hash(256, bytes(data), uint64_t(length) * 8, bytes(hash));
}

extern "C" void hash_extra_skein(const void* data, size_t length, char* hash) {
  skein_hash(256, bytes(data), uint64_t(length) * 8, bytes(hash));
}
