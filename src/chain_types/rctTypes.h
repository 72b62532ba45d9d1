#pragma once
// RingCT records: keys, commitments, encrypted amounts, range proofs and ring
// signatures, the RingCT type numbers with their predicates, the signer's
// settings, amount conversions, debug printers and the size rules of the
// Bulletproof-family proofs.

#include <sodium/crypto_verify_32.h>

#include <cstddef>
#include <cstdint>
#include <vector>

template <bool W>
class binary_archive;

namespace rct {

// A compressed ed25519 point or a little-endian scalar.
struct key {
  unsigned char& operator[](int i) { return bytes[i]; }
  const unsigned char& operator[](int i) const { return bytes[i]; }
  // Constant time over all 32 bytes.
  bool operator==(const key& k) const { return crypto_verify_32(bytes, k.bytes) == 0; }
  bool operator!=(const key& k) const { return !(*this == k); }
  unsigned char bytes[32];
};
static_assert(sizeof(key) == 32, "a key is 32 plain bytes");

typedef std::vector<key> keyV;
// Outer index: column (ring member); inner index: row.
typedef std::vector<keyV> keyM;

struct ctkey {
  key dest;
  key mask;
};
typedef std::vector<ctkey> ctkeyV;
typedef std::vector<ctkeyV> ctkeyM;

typedef key key64[64];
// Entry i holds bit i of a 64-bit amount.
typedef unsigned int bits64[64];
typedef uint64_t tvk_amount;

struct ecdhTuple {
  key mask;
  key amount;
};

struct boroSig {
  key64 s0;
  key64 s1;
  key ee;
};

struct rangeSig {
  boroSig asig;
  key64 Ci;
};

struct mgSig {
  keyM ss;
  key cc;
  keyV II;  // not serialized
};

struct clsag {
  keyV s;
  key c1;
  key I;  // not serialized
  key D;  // stored divided by 8
};

struct Bulletproof {
  keyV V;  // not serialized
  key A, S, T1, T2;
  key taux, mu;
  keyV L, R;
  key a, b, t;

  // One proof body of the wire format; V is not carried.
  bool do_serialize_object(binary_archive<true>& ar);
  bool do_serialize_object(binary_archive<false>& ar);
};

struct BulletproofPlus {
  keyV V;  // not serialized
  key A, A1, B;
  key r1, s1, d1;
  keyV L, R;

  bool do_serialize_object(binary_archive<true>& ar);
  bool do_serialize_object(binary_archive<false>& ar);
};

enum RangeProofKind : int32_t {
  RangeProofKindBorromean = 0,
  RangeProofKindBulletproof = 1,
  RangeProofKindMultiOutput = 2,
  RangeProofKindPadded = 3,
};

struct RCTConfig {
  RangeProofKind range_proof_kind;
  int32_t bp_version;
};

enum RCTSigType {
  RCTSigNull = 0,
  RCTSigFull = 1,
  RCTSigSimple = 2,
  RCTSigBulletproof = 3,
  RCTSigBulletproof2 = 4,
  RCTSigCLSAG = 5,
  RCTSigBulletproofPlus = 6,
};

struct rctSigBase {
  uint8_t type = RCTSigNull;
  key message{};    // not serialized
  ctkeyM mixRing;   // not serialized
  keyV pseudoOuts;  // type 2 only
  std::vector<ecdhTuple> ecdhInfo;
  ctkeyV outPk;  // dest not serialized
  tvk_amount txnFee = 0;

  // The base section of a transaction; the counts come from its prefix.
  bool serialize_rctsig_base(binary_archive<true>& ar, size_t inputs, size_t outputs);
  bool serialize_rctsig_base(binary_archive<false>& ar, size_t inputs, size_t outputs);
};

struct rctSigPrunable {
  std::vector<rangeSig> rangeSigs;
  std::vector<Bulletproof> bulletproofs;
  std::vector<BulletproofPlus> bulletproofs_plus;
  std::vector<mgSig> MGs;
  std::vector<clsag> CLSAGs;
  keyV pseudoOuts;  // types 3 to 6

  // The prunable section for a RingCT type; mixin is the ring size minus one.
  bool serialize_rctsig_prunable(binary_archive<true>& ar, uint8_t type, size_t inputs, size_t outputs, size_t mixin);
  bool serialize_rctsig_prunable(binary_archive<false>& ar, uint8_t type, size_t inputs, size_t outputs, size_t mixin);
};

struct rctSig : public rctSigBase {
  rctSigPrunable p;
};

bool is_rct_simple(int type);
bool is_rct_bulletproof(int type);
bool is_rct_bulletproof_plus(int type);
bool is_rct_borromean(int type);
bool is_rct_clsag(int type);

void d2h(key& out, tvk_amount v);
key d2h(tvk_amount v);
void d2b(bits64 out, tvk_amount v);
tvk_amount h2d(const key& k);
void h2b(bits64 out, const key& k);
void b2h(key& out, const bits64 in);
tvk_amount b2d(const bits64 in);

// Debug printers to standard output.
void dp(const key& a);
void dp(bool a);
void dp(const char* a, int l);
void dp(const keyV& a);
void dp(const keyM& a);
void dp(tvk_amount vali);
void dp(int vali);
void dp(const bits64 amountb);
void dp(const char* st);

// Bulletproof-family sizes; 0 means a malformed proof (one error line logged).
uint64_t n_bulletproof_amounts(const Bulletproof& proof);
uint64_t n_bulletproof_max_amounts(const Bulletproof& proof);
uint64_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs);
uint64_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs);
uint64_t n_bulletproof_plus_amounts(const BulletproofPlus& proof);
uint64_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof);
uint64_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs);
uint64_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs);

}  // namespace rct
