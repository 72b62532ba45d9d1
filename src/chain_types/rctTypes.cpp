#include "chain_types/rctTypes.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "tesso/misc_log_ex.h"

namespace rct {

bool is_rct_simple(int type) { return type >= RCTSigSimple && type <= RCTSigBulletproofPlus; }

bool is_rct_bulletproof(int type) { return type >= RCTSigBulletproof && type <= RCTSigCLSAG; }

bool is_rct_bulletproof_plus(int type) { return type == RCTSigBulletproofPlus; }

bool is_rct_borromean(int type) { return type == RCTSigFull || type == RCTSigSimple; }

bool is_rct_clsag(int type) { return type == RCTSigCLSAG || type == RCTSigBulletproofPlus; }

void d2h(key& out, tvk_amount v) {
  std::memset(out.bytes, 0, sizeof out.bytes);
  for (int i = 0; i < 8; ++i) out.bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

key d2h(tvk_amount v) {
  key k;
  d2h(k, v);
  return k;
}

void d2b(bits64 out, tvk_amount v) {
  for (int i = 0; i < 64; ++i) out[i] = static_cast<unsigned int>((v >> i) & 1);
}

tvk_amount h2d(const key& k) {
  tvk_amount v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | k.bytes[i];
  return v;
}

void h2b(bits64 out, const key& k) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = (k.bytes[i] >> j) & 1;
}

// Whole entries are summed, so an entry above 1 adds in at its full value.
void b2h(key& out, const bits64 in) {
  for (int i = 0; i < 8; ++i) {
    unsigned int byte = 0;
    for (int j = 0; j < 8; ++j) byte += in[8 * i + j] << j;
    out.bytes[i] = static_cast<unsigned char>(byte);
  }
  std::memset(out.bytes + 8, 0, 24);
}

tvk_amount b2d(const bits64 in) {
  tvk_amount v = 0;
  for (int i = 0; i < 64; ++i) v += static_cast<tvk_amount>(in[i]) << i;
  return v;
}

void dp(const key& a) {
  std::printf("\"");
  for (int i = 0; i < 32; ++i) std::printf("%02x", a.bytes[i]);
  std::printf("\"\n");
}

void dp(bool a) {
  std::printf(" ... %s ... ", a ? "true" : "false");
  std::printf("\n");
}

void dp(const char* a, int l) {
  std::printf("\"");
  for (int i = 0; i < l; ++i) std::printf("%02x", static_cast<unsigned char>(a[i]));
  std::printf("\"\n");
}

void dp(const keyV& a) {
  std::printf("[");
  for (size_t i = 0; i < a.size(); ++i) {
    dp(a[i]);
    if (i + 1 < a.size()) std::printf(",");
  }
  std::printf("]\n");
}

void dp(const keyM& a) {
  std::printf("[");
  for (size_t i = 0; i < a.size(); ++i) {
    dp(a[i]);
    if (i + 1 < a.size()) std::printf(",");
  }
  std::printf("]\n");
}

void dp(tvk_amount vali) {
  std::fflush(stdout);
  std::cout << "x: " << vali << std::endl;
  std::printf("\n");
}

void dp(int vali) {
  std::printf("x: %d\n", vali);
  std::printf("\n");
}

void dp(const bits64 amountb) {
  for (int i = 0; i < 64; ++i) std::printf("%d", static_cast<int>(amountb[i]));
  std::printf("\n");
}

void dp(const char* st) { std::printf("%s\n", st); }

namespace {

// Slots spanned by a proof with L and R of these sizes: 2^(L - 6), or 0.
uint64_t slots(size_t L, size_t R) {
  if (L < 6) {
    MCERROR("ringct", "Invalid bulletproof L size");
    return 0;
  }
  if (L != R) {
    MCERROR("ringct", "Mismatched bulletproof L/R size");
    return 0;
  }
  if (L > 10) {
    MCERROR("ringct", "Invalid bulletproof L size");
    return 0;
  }
  return uint64_t(1) << (L - 6);
}

// V must need exactly the slots spanned: the smallest power of two not below V.
uint64_t amounts(size_t L, size_t R, size_t V) {
  const uint64_t M = slots(L, R);
  if (M == 0) return 0;
  if (V > M || M >= 2 * V) {
    MCERROR("ringct", "Invalid bulletproof V/L");
    return 0;
  }
  return V;
}

template <typename Proof, typename Count>
uint64_t total(const std::vector<Proof>& proofs, Count count) {
  uint64_t n = 0;
  for (const Proof& proof : proofs) {
    const uint64_t c = count(proof);
    if (c >= 4294967295ull - n) {
      MCERROR("ringct", "Invalid number of bulletproofs");
      return 0;
    }
    if (c == 0) return 0;
    n += c;
  }
  return n;
}

}  // namespace

uint64_t n_bulletproof_amounts(const Bulletproof& proof) {
  return amounts(proof.L.size(), proof.R.size(), proof.V.size());
}

uint64_t n_bulletproof_max_amounts(const Bulletproof& proof) { return slots(proof.L.size(), proof.R.size()); }

uint64_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs) {
  return total(proofs, [](const Bulletproof& p) { return n_bulletproof_amounts(p); });
}

uint64_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs) {
  return total(proofs, [](const Bulletproof& p) { return n_bulletproof_max_amounts(p); });
}

uint64_t n_bulletproof_plus_amounts(const BulletproofPlus& proof) {
  return amounts(proof.L.size(), proof.R.size(), proof.V.size());
}

uint64_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof) { return slots(proof.L.size(), proof.R.size()); }

uint64_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs) {
  return total(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_amounts(p); });
}

uint64_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs) {
  return total(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_max_amounts(p); });
}

}  // namespace rct
