#pragma once
// RingCT key algebra (constants, multiplications, sums, the subgroup test,
// Pedersen commitments mask*G + amount*H) and RingCT hashes (fast hash and
// hash-to-scalar of keys and key vectors, hash to point, commitment masks,
// amount encoding under a shared secret).
//
// An undecodable point logs "ge_frombytes_vartime failed at N" (WARNING,
// category "ringct") and throws std::runtime_error with the same text; N
// names the decoding site.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "crypto/crypto-ops.h"
#include "chain_types/rctTypes.h"

namespace rct {

extern const key Z;  // zero scalar
extern const key I;  // identity point, scalar 1
extern const key L;  // group order
extern const key G;  // base point
extern const key H;  // second generator, carries the amount
extern const key EIGHT;
extern const key INV_EIGHT;  // 8^-1 mod L

inline key zero() { return Z; }
inline key identity() { return I; }

struct zero_commitment {
  tvk_amount amount;
  key commitment;  // G + amount * H
};
// 0; d * 10^k for d = 1..9, k = 0..18; 10^19. Built on first use.
const std::array<zero_commitment, 173>& zero_commitments();

keyM keyMInit(size_t rows, size_t cols);

// Random non-zero reduced scalars and key pairs from the process-wide generator.
void skGen(key& sk);
key skGen();
keyV skvGen(size_t rows);  // rows = 0 logs and throws "0 keys requested"
key pkGen();
void skpkGen(key& sk, key& pk);
std::tuple<key, key> skpkGen();
// Uniform-ish in 0 .. upperlimit - 1; 0 for an upper limit of 0.
tvk_amount randTvkAmount(tvk_amount upperlimit);
// (secret {dest, mask}, public {dest * G, mask * G + amount * H})
std::tuple<ctkey, ctkey> ctskpkGen(tvk_amount amount);
std::tuple<ctkey, ctkey> ctskpkGen(const key& bH);

void scalarmultBase(key& aG, const key& a);  // a is reduced first
key scalarmultBase(const key& a);
key scalarmultH(const key& a);
void scalarmultKey(key& aP, const key& P, const key& a);
key scalarmultKey(const key& P, const key& a);
key scalarmult8(const key& P);
void scalarmult8(ge_p3& res, const key& P);

void precomp(ge_dsmp rv, const key& B);
void addKeys(key& AB, const key& A, const key& B);
key addKeys(const key& A, const key& B);
key addKeys(const keyV& A);
void sumKeys(key& out, const keyV& A);
void addKeys1(key& aGB, const key& a, const key& B);
void addKeys2(key& aGbB, const key& a, const key& b, const key& B);
void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B);
void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B);
void addKeys_aGbBcC(key& aGbBcC, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp C);
void addKeys_aAbBcC(key& aAbBcC, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                    const ge_dsmp C);
void subKeys(key& AB, const key& A, const key& B);

bool equalKeys(const key& a, const key& b);
// Decodes into P; true when the point lies in the prime-order subgroup. Never throws.
bool toPointCheckOrder(ge_p3* P, const unsigned char* data);
bool isInMainSubgroup(const key& A);

void genC(key& C, const key& a, tvk_amount amount);
key commit(tvk_amount amount, const key& mask);
// G + amount·H in variable time: for amounts everyone can see (coinbase, pre-RingCT outputs), never secret ones.
key zeroCommit(tvk_amount amount);

void cn_fast_hash(key& hash, const void* data, size_t l);
void hash_to_scalar(key& hash, const void* data, size_t l);
void cn_fast_hash(key& hash, const key& in);
void hash_to_scalar(key& hash, const key& in);
key cn_fast_hash(const key& in);
key hash_to_scalar(const key& in);
key cn_fast_hash128(const void* in);
key hash_to_scalar128(const void* in);
key cn_fast_hash(const keyV& keys);
key hash_to_scalar(const keyV& keys);
key cn_fast_hash(const ctkeyV& PC);
key hash_to_scalar(const ctkeyV& PC);
key cn_fast_hash(const key64 keys);
key hash_to_scalar(const key64 keys);

// 8 * (hash-to-point of the fast hash of k): always in the prime-order subgroup.
void hash_to_p3(ge_p3& hash8_p3, const key& k);
key genCommitmentMask(const key& sk);
// short_amount: only the first 8 bytes of the amount are masked and the mask
// is not sent; otherwise mask and amount are offset by scalars of the secret.
void ecdhEncode(ecdhTuple& unmasked, const key& sharedSec, bool short_amount);
void ecdhDecode(ecdhTuple& masked, const key& sharedSec, bool short_amount);

}  // namespace rct
