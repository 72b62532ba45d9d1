/*
 * Generates a keystream in 64-byte blocks and XORs it over the data. The exported functions fix
 * the round count and pass a first counter of 0 to chacha_from, which builds the 16-word state
 * once, then runs block on it for each 64 bytes and steps the counter in between.
 */
#include "crypto/chacha.h"

#include <string.h>

#include "tesso/memwipe.h"

namespace {

// n must stay within 1..31, since a shift by 32 is undefined.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Expands to several statements and evaluates its arguments repeatedly, so pass plain lvalues and
// never use it as an unbraced if body.
#define QUARTER(a, b, c, d) \
  a += b;                   \
  d = rotl(d ^ a, 16);      \
  c += d;                   \
  b = rotl(b ^ c, 12);      \
  a += b;                   \
  d = rotl(d ^ a, 8);       \
  c += d;                   \
  b = rotl(b ^ c, 7);

void init_state(uint32_t s[16], const uint8_t* key, const uint8_t* iv, uint64_t counter) {
  s[0] = 0x61707865;
  s[1] = 0x3320646e;
  s[2] = 0x79622d32;
  s[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) s[4 + i] = load32(key + 4 * i);
  s[12] = uint32_t(counter);
  s[13] = uint32_t(counter >> 32);
  s[14] = load32(iv);
  s[15] = load32(iv + 4);
}

// Each pass does a column round and a diagonal round, so an odd count rounds up: 7 runs 8.
void block(const uint32_t in[16], unsigned rounds, uint8_t out[64]) {
  uint32_t x[16];
  memcpy(x, in, sizeof(x));
  for (unsigned r = 0; r < rounds; r += 2) {
    QUARTER(x[0], x[4], x[8], x[12]);
    QUARTER(x[1], x[5], x[9], x[13]);
    QUARTER(x[2], x[6], x[10], x[14]);
    QUARTER(x[3], x[7], x[11], x[15]);
    QUARTER(x[0], x[5], x[10], x[15]);
    QUARTER(x[1], x[6], x[11], x[12]);
    QUARTER(x[2], x[7], x[8], x[13]);
    QUARTER(x[3], x[4], x[9], x[14]);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (int i = 0; i < 16; ++i) store32(out + 4 * i, x[i] + in[i]);
}

}  // namespace

void crypto::detail::chacha_from(unsigned rounds, uint64_t counter, const void* data, size_t length, const uint8_t* key,
                                 const uint8_t* iv, char* cipher) {
  if (length == 0) return;
  uint32_t state[16];
  init_state(state, key, iv, counter);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* out = reinterpret_cast<uint8_t*>(cipher);
  uint8_t stream[64];
  while (length > 0) {
    block(state, rounds, stream);
    // A length of 100 takes 64 bytes, then 36; the rest of the last block is dropped.
    const size_t n = length < 64 ? length : 64;
    // Read before write: in and out may be the same buffer.
    for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ stream[i];
    in += n;
    out += n;
    length -= n;
    // Words 12 and 13 form one 64-bit counter, low word first: after 0xFFFFFFFF, word 12 wraps to
    // 0 and word 13 gains 1.
    if (++state[12] == 0) ++state[13];
  }
  memwipe(stream, sizeof(stream));
  memwipe(state, sizeof(state));
}

extern "C" void chacha8(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher) {
  crypto::detail::chacha_from(8, 0, data, length, key, iv, cipher);
}

extern "C" void chacha20(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher) {
  crypto::detail::chacha_from(20, 0, data, length, key, iv, cipher);
}
