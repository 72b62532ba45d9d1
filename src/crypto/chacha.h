#pragma once
// The ChaCha stream cipher with a 64-bit nonce and a 64-bit block counter that
// starts at 0 on every call. Encryption and decryption are the same XOR; the
// output may be the input buffer.

#include <stddef.h>
#include <stdint.h>

#define CHACHA_KEY_SIZE 32
#define CHACHA_IV_SIZE 8

#ifdef __cplusplus
extern "C" {
#endif

void chacha8(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher);
void chacha20(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher);

#ifdef __cplusplus
}

#include <array>

#include "tesso/memwipe.h"
#include "tesso/mlocker.h"

namespace crypto {

using chacha_key = tesso::mlocked<tools::scrubbed<std::array<unsigned char, CHACHA_KEY_SIZE>>>;

#pragma pack(push, 1)
struct chacha_iv {
  uint8_t data[CHACHA_IV_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(chacha_iv) == CHACHA_IV_SIZE, "an IV is 8 plain bytes");

inline void chacha8(const void* data, size_t length, const chacha_key& key, const chacha_iv& iv, char* cipher) {
  ::chacha8(data, length, key.data(), iv.data, cipher);
}

inline void chacha20(const void* data, size_t length, const chacha_key& key, const chacha_iv& iv, char* cipher) {
  ::chacha20(data, length, key.data(), iv.data, cipher);
}

namespace detail {
// The shared core with an explicit first block counter; the public functions
// start at 0. Lets the counter carry into the high word be exercised directly.
void chacha_from(unsigned rounds, uint64_t counter, const void* data, size_t length, const uint8_t* key,
                 const uint8_t* iv, char* cipher);
}  // namespace detail

}  // namespace crypto
#endif
