#pragma once
// Bulletproof+ range proofs (the current RingCT type): an aggregated proof
// that each of 1..16 committed amounts lies in [0, 2^64), and a batch verifier
// that checks many proofs with one multi-exponentiation.
//
// Provers log input errors in "bulletproof_plus" and throw std::runtime_error.
// Verifiers log a rejection there and return false; an undecodable stored
// point throws, which callers count as a failed check.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto-ops.h"
#include "ringct/multiexp.h"
#include "chain_types/rctTypes.h"
#include "tesso/span.h"

namespace rct {

BulletproofPlus bulletproof_plus_PROVE(const rct::key& v, const rct::key& gamma);
BulletproofPlus bulletproof_plus_PROVE(uint64_t v, const rct::key& gamma);
BulletproofPlus bulletproof_plus_PROVE(const rct::keyV& v, const rct::keyV& gamma);
BulletproofPlus bulletproof_plus_PROVE(const std::vector<uint64_t>& v, const rct::keyV& gamma);

[[nodiscard]] bool bulletproof_plus_VERIFY(const BulletproofPlus& proof);
[[nodiscard]] bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs);
[[nodiscard]] bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs);

// The module's own generators, transcript seed and vector algebra. Internal
// to the proof code; exposed for its tests.
namespace bulletproof_plus_detail {

void init_exponents();
// hash_to_p3(Keccak(base || "bulletproof_plus" || varint(idx))), kept in extended form.
ge_p3 get_exponent(const key& base, size_t idx);
const ge_p3& Gi_p3(size_t i);
const ge_p3& Hi_p3(size_t i);
const key& initial_transcript();
const key& TWO_SIXTY_FOUR_MINUS_ONE();

key multiexp(const std::vector<MultiexpData>& data, size_t HiGi_size);
key vector_exponent(const keyV& a, const keyV& b);
// sum a[i] * b[i] * y^(i+1)
key weighted_inner_product(const tesso::span<const key>& a, const tesso::span<const key>& b, const key& y);
key weighted_inner_product(const keyV& a, const tesso::span<const key>& b, const key& y);
key compute_LR(size_t size, const key& y, const std::vector<ge_p3>& G, size_t G0, const std::vector<ge_p3>& H,
               size_t H0, const keyV& a, size_t a0, const keyV& b, size_t b0, const key& c, const key& d);
void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b);
// Both refuse zero: "Cannot invert zero!".
key invert(const key& x);
keyV invert(keyV x);
// x^2 + x^4 + ... + x^n, n a non-zero power of two.
key sum_of_even_powers(const key& x, size_t n);
// x + x^2 + ... + x^n
key sum_of_scalar_powers(const key& x, size_t n);

}  // namespace bulletproof_plus_detail
}  // namespace rct
