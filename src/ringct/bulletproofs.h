#pragma once
// Bulletproof range proofs (the RingCT types before Bulletproof+): an
// aggregated proof that each of 1..16 committed amounts lies in [0, 2^64),
// and a batch verifier that checks many proofs with one multi-exponentiation.
//
// Provers log input errors in "bulletproofs" and throw std::runtime_error.
// Verifiers log a rejection there and return false; an undecodable stored
// point throws.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto-ops.h"
#include "ringct/multiexp.h"
#include "chain_types/rctTypes.h"
#include "tesso/span.h"

namespace rct {

Bulletproof bulletproof_PROVE(const rct::key& v, const rct::key& gamma);
Bulletproof bulletproof_PROVE(uint64_t v, const rct::key& gamma);
Bulletproof bulletproof_PROVE(const rct::keyV& v, const rct::keyV& gamma);
Bulletproof bulletproof_PROVE(const std::vector<uint64_t>& v, const rct::keyV& gamma);

[[nodiscard]] bool bulletproof_VERIFY(const Bulletproof& proof);
[[nodiscard]] bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs);
[[nodiscard]] bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs);

// The module's generators, constants and vector algebra. Internal to the
// proof code; the Bulletproof+ module shares the plain vector routines
// (passing its own log category) and the inversion.
namespace bulletproof_detail {

constexpr size_t maxN = 64;
constexpr size_t maxM = 16;

extern const key TWO;
extern const key MINUS_ONE;        // l - 1
extern const key MINUS_INV_EIGHT;  // l - 8^-1
extern const keyV& oneN();         // 64 ones
extern const keyV& twoN();         // 2^0 .. 2^63
extern const key& ip12();          // <oneN, twoN> = 2^64 - 1

void init_exponents();
// The encoding of hash_to_p3(Keccak(base || "bulletproof" || varint(idx))).
key get_exponent(const key& base, size_t idx);
// The same derivation with any salt, in extended form; fails "Exponent is
// point at infinity" in category cat.
ge_p3 derive_generator(const key& base, const char* salt, size_t salt_size, size_t idx, const char* cat);
const ge_p3& Gi_p3(size_t i);
const ge_p3& Hi_p3(size_t i);
size_t straus_cache_bytes();
size_t pippenger_cache_bytes();

key multiexp(const std::vector<MultiexpData>& data, size_t HiGi_size);
key vector_exponent(const keyV& a, const keyV& b);
key cross_vector_exponent8(size_t size, const std::vector<ge_p3>& A, size_t Ao, const std::vector<ge_p3>& B, size_t Bo,
                           const keyV& a, size_t ao, const keyV& b, size_t bo, const keyV* scale, const ge_p3* H,
                           const key* h);
void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b);

key inner_product(const tesso::span<const key>& a, const tesso::span<const key>& b, const char* cat = "bulletproofs");
key inner_product(const keyV& a, const keyV& b, const char* cat = "bulletproofs");
keyV hadamard(const keyV& a, const keyV& b, const char* cat = "bulletproofs");
keyV vector_add(const keyV& a, const keyV& b, const char* cat = "bulletproofs");
keyV vector_scalar(const tesso::span<const key>& a, const key& x);
keyV vector_scalar(const keyV& a, const key& x);
keyV vector_powers(const key& x, size_t n);
tesso::span<const key> slice(const keyV& a, size_t start, size_t stop, const char* cat = "bulletproofs");
// x^(l-2) by a fixed chain; 0 gives 0.
key invert(const key& x);
// In place, one inversion for all; the entries must not be zero.
void batch_invert(keyV& x);

// The commitments V = gamma/8·G + sv/8·H of the amounts and their bit vectors
// (aL, aR = aL - 1, and both divided by 8), padded with zero amounts to M·64 bits.
struct amount_bits {
  keyV V, aL, aR, aL8, aR8;
};
amount_bits commit_amount_bits(const keyV& sv, const keyV& gamma, size_t M);

}  // namespace bulletproof_detail
}  // namespace rct
