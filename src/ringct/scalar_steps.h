#pragma once
// Scalar shorthands and the Fiat-Shamir transcript step shared by both
// range-proof kinds.

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "crypto/crypto-ops.h"
#include "ringct/rctOps.h"

namespace rct {
namespace scalar_steps {

inline key smul(const key& a, const key& b) {
  key r;
  sc_mul(r.bytes, a.bytes, b.bytes);
  return r;
}
inline key sadd(const key& a, const key& b) {
  key r;
  sc_add(r.bytes, a.bytes, b.bytes);
  return r;
}
inline key ssub(const key& a, const key& b) {
  key r;
  sc_sub(r.bytes, a.bytes, b.bytes);
  return r;
}

// transcript = H_s(transcript || values...); returns the new value.
inline key transcript_update(key& transcript, std::initializer_list<const key*> values) {
  unsigned char buf[32 * 5];
  assert(values.size() <= 4);
  size_t n = 32;
  memcpy(buf, transcript.bytes, 32);
  for (const key* v : values) {
    memcpy(buf + n, v->bytes, 32);
    n += 32;
  }
  hash_to_scalar(transcript, buf, n);
  return transcript;
}

}  // namespace scalar_steps
}  // namespace rct
