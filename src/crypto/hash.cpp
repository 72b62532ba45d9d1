// The fast hash and the whole-state helpers on top of the Keccak sponge.

#include "crypto/hash.h"

#include <ostream>

#include "tesso/hex.h"

extern "C" {

void cn_fast_hash(const void* data, size_t length, char* hash) {
  // keccak with a 32-byte output has the same rate and padding as the whole-state hash.
  keccak(static_cast<const uint8_t*>(data), length, reinterpret_cast<uint8_t*>(hash), HASH_SIZE);
}

void hash_permutation(keccak_state* state) { keccakf(state->w, KECCAK_ROUNDS); }

void hash_process(keccak_state* state, const uint8_t* buf, size_t count) { keccak1600(buf, count, state->b); }

}  // extern "C"

namespace crypto {

std::ostream& operator<<(std::ostream& o, const hash& v) {
  tesso::to_hex::formatted(o, tesso::as_byte_span(v));
  return o;
}

std::ostream& operator<<(std::ostream& o, const hash8& v) {
  tesso::to_hex::formatted(o, tesso::as_byte_span(v));
  return o;
}

}  // namespace crypto
