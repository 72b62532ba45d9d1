// Helpers shared by the ed25519 tests: hex, random bytes and an OpenSSL
// big-integer reference for values modulo p and l.
#pragma once

#include <openssl/bn.h>
#include <openssl/err.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "crypto/crypto-ops.h"

#include "helpers/hex.h"

namespace ed25519_test {

using bytes32 = std::array<unsigned char, 32>;

inline bytes32 from_hex(const std::string& hex) { return zeld_test::pod_from_hex<bytes32>(hex); }

inline std::string to_hex(const unsigned char* s, size_t n = 32) { return zeld_test::to_hex(s, n); }

inline std::string to_hex(const bytes32& s) { return zeld_test::to_hex(s); }

struct bn_free_t {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free_t>;

struct bn_ctx_free_t {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Big-integer arithmetic modulo a fixed odd modulus.
class bn_ref {
 public:
  // BN_dec2bn allocates the number itself when given a null pointer, and m_ then owns it. The
  // context is scratch space shared by the arithmetic methods, so one instance must not be used
  // from two threads at once, const or not.
  explicit bn_ref(const char* modulus_dec) : ctx_(BN_CTX_new()) {
    BIGNUM* m = nullptr;
    BN_dec2bn(&m, modulus_dec);
    m_.reset(m);
  }

  // Reads n bytes with the least significant first: {0, 1} becomes 256.
  static bn_ptr le(const unsigned char* s, size_t n) { return bn_ptr(BN_lebin2bn(s, static_cast<int>(n), nullptr)); }
  static bn_ptr word(unsigned long w) {
    bn_ptr b(BN_new());
    BN_set_word(b.get(), w);
    return b;
  }

  const BIGNUM* modulus() const { return m_.get(); }

  bn_ptr mod(const BIGNUM* a) const {
    bn_ptr r(BN_new());
    // BN_nnmod gives a result from 0 to m - 1 even for a negative a, so -1 becomes m - 1.
    BN_nnmod(r.get(), a, m_.get(), ctx_.get());
    return r;
  }
  bn_ptr add(const BIGNUM* a, const BIGNUM* b) const {
    bn_ptr r(BN_new());
    BN_mod_add(r.get(), a, b, m_.get(), ctx_.get());
    return r;
  }
  bn_ptr sub(const BIGNUM* a, const BIGNUM* b) const {
    bn_ptr r(BN_new());
    BN_mod_sub(r.get(), a, b, m_.get(), ctx_.get());
    return r;
  }
  bn_ptr mul(const BIGNUM* a, const BIGNUM* b) const {
    bn_ptr r(BN_new());
    BN_mod_mul(r.get(), a, b, m_.get(), ctx_.get());
    return r;
  }
  bn_ptr exp(const BIGNUM* a, const BIGNUM* e) const {
    bn_ptr r(BN_new());
    BN_mod_exp(r.get(), a, e, m_.get(), ctx_.get());
    return r;
  }
  // a must share no factor with the modulus; zero has no inverse.
  bn_ptr inv(const BIGNUM* a) const {
    bn_ptr r(BN_new());
    BN_mod_inverse(r.get(), a, m_.get(), ctx_.get());
    return r;
  }
  bn_ptr neg(const BIGNUM* a) const {
    bn_ptr zero = word(0);
    return sub(zero.get(), a);
  }
  // A square root, or null when a is not a square.
  bn_ptr sqrt(const BIGNUM* a) const {
    // The reduced value is kept because chk below is reduced too; comparing it with an a at or
    // above the modulus would reject a correct root.
    bn_ptr am = mod(a);
    BIGNUM* r = BN_mod_sqrt(nullptr, am.get(), m_.get(), ctx_.get());
    if (!r) {
      // The failed call leaves an entry in OpenSSL's per-thread error queue, which a later error
      // check could mistake for its own.
      ERR_clear_error();
      return nullptr;
    }
    bn_ptr out(r);
    bn_ptr chk = mul(out.get(), out.get());
    if (BN_cmp(chk.get(), am.get()) != 0) return nullptr;
    return out;
  }

  static bytes32 bytes(const BIGNUM* a) {
    bytes32 out{};
    // Short values are padded with zero bytes at the high end; a must be below 2^256, which any
    // residue modulo p or l is.
    BN_bn2lebinpad(a, out.data(), 32);
    return out;
  }

 private:
  bn_ptr m_;
  std::unique_ptr<BN_CTX, bn_ctx_free_t> ctx_;
};

// 2^255 - 19, the field prime.
inline const char* p_dec() { return "57896044618658097711785492504343953926634992332820282019728792003956564819949"; }

// The order of the base point, slightly above 2^252.
inline const char* l_dec() { return "7237005577332262213973186563042994240857116359379907606001950938285454250989"; }

class rng {
 public:
  explicit rng(uint64_t seed) : gen_(seed) {}
  void fill(unsigned char* out, size_t n) {
    // Each byte costs one 64-bit draw, of which the top eight bits are kept, so filling 2 and then
    // 3 bytes yields the same stream as filling 5.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(gen_() >> 56);
  }
  bytes32 bytes() {
    bytes32 b;
    fill(b.data(), b.size());
    return b;
  }

 private:
  std::mt19937_64 gen_;
};

inline bytes32 encode(const ge_p3& p) {
  bytes32 s;
  ge_p3_tobytes(s.data(), &p);
  return s;
}

inline bytes32 encode(const ge_p2& p) {
  bytes32 s;
  ge_tobytes(s.data(), &p);
  return s;
}

inline bytes32 encode(const ge_p1p1& p) {
  ge_p2 q;
  ge_p1p1_to_p2(&q, &p);
  return encode(q);
}

inline bytes32 fe_bytes(const fe f) {
  bytes32 s;
  fe_tobytes(s.data(), f);
  return s;
}

}  // namespace ed25519_test
