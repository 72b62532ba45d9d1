// MLSAG and CLSAG ring signatures and the message they sign.

#include "ringct/rctSigs.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "common/perf_timer.h"
#include "crypto/crypto-ops.h"
#include "device/device.hpp"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_detail.h"
#include "ringct/scalar_steps.h"
#include "serialization/binary_archive.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Proves and checks that one undisclosed ring member owns an input and that commitments balance,
// by walking a closed loop of hash challenges around the ring. The prove functions derive public
// keys and secrets for MLSAG_Gen or CLSAG_Gen; the ver functions rebuild the same public data and
// recompute the loop. A signer starts just after its own position, a verifier at position 0 from
// the stored challenge. Both sides must hash identical buffers, so they share fill_column and
// clsag_start. get_pre_mlsag_hash yields the message and covers the range proofs, so these must be
// final before it runs.
#define TARVIK_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

using scalar_steps::smul;
using scalar_steps::ssub;
using sigs_detail::require;

namespace {

// ge_dsmp is an array type, which a std::vector cannot hold as its element; the struct makes one
// table per key image storable.
struct dsm_table {
  ge_dsmp k;
};

// 32 bytes: the ASCII text, then zeros.
key domain_block(const char (&text)[12]) {
  key k{};
  // The array length 12 counts the terminating zero, so 11 characters are copied and 21 zero bytes
  // follow them.
  static_assert(sizeof text - 1 <= sizeof k.bytes, "domain text fits a key");
  std::memcpy(k.bytes, text, sizeof text - 1);
  return k;
}

// The block is built on the first call and kept. Initialization of a function-local static is
// thread-safe, which matters because verifiers run on several pool threads at once.
const key& clsag_agg_0() {
  static const key k = domain_block("CLSAG_agg_0");
  return k;
}
const key& clsag_agg_1() {
  static const key k = domain_block("CLSAG_agg_1");
  return k;
}
const key& clsag_round() {
  static const key k = domain_block("CLSAG_round");
  return k;
}

key encoded(const ge_p3& p) {
  key k;
  ge_p3_tobytes(k.bytes, &p);
  return k;
}

// Entries of the MLSAG hash input for row j of a matrix with dsRows key-image rows.
size_t mlsag_key_slot(size_t j, size_t dsRows) { return j < dsRows ? 3 * j + 1 : 3 * dsRows + 2 * (j - dsRows) + 1; }

// Hash input of one column under challenge c: (key, L, R) per key-image
// row, (key, L) per other row; R comes straight from the extended hash point.
void fill_column(keyV& toHash, const keyV& pk, const keyV& ss, const key& c, const std::vector<dsm_table>& Ip,
                 size_t dsRows) {
  for (size_t j = 0; j < pk.size(); ++j) {
    // With dsRows = 1 and two rows the buffer has six entries: message, key, L, R, key, L. Row 0
    // starts at slot 1 and row 1 at 3 * 1 + 2 * 0 + 1 = 4. Slot 0 is never written here, so the
    // message survives from column to column.
    const size_t slot = mlsag_key_slot(j, dsRows);
    toHash[slot] = pk[j];
    // L = ss[j] * G + c * pk[j]. For the signer's own column this comes back to alpha[j] * G once
    // the response is alpha[j] - c * xx[j].
    addKeys2(toHash[slot + 1], ss[j], c, pk[j]);
    if (j < dsRows) {
      ge_p3 Hi_p3;
      hash_to_p3(Hi_p3, pk[j]);
      ge_p2 R;
      // R = ss[j] * Hi + c * II[j], the same equation over the hash point of the key. Using one
      // response in L and R ties the key image to the secret behind pk[j].
      ge_double_scalarmult_precomp_vartime(&R, ss[j].bytes, &Hi_p3, c.bytes, Ip[j].k);
      ge_tobytes(toHash[slot + 2].bytes, &R);
    }
  }
}

}  // namespace

// Commits to random nonces in the signer's column, then hashes around the ring with random
// responses in the other columns until it is back at index. Only there is the secret needed to
// find a response that fits the challenge already fixed.
mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, unsigned int index, size_t dsRows,
                hw::device& hwdev) {
  mgSig rv;
  const size_t cols = pk.size();
  require(cols >= 2, "Error! What is c if cols = 1!");
  require(index < cols, "Index out of range");
  const size_t rows = pk[0].size();
  require(rows >= 1, "Empty pk");
  // Later loops index each column up to rows without looking at its size again, so a short column
  // has to be refused here.
  for (size_t i = 1; i < cols; ++i) require(pk[i].size() == rows, "pk is not rectangular");
  require(xx.size() == rows, "Bad xx size");
  // Also keeps the unsigned rows - dsRows in the size of toHash from wrapping around.
  require(dsRows <= rows, "Bad dsRows size");

  key c_old = Z;
  std::vector<dsm_table> Ip(dsRows);
  rv.II = keyV(dsRows);
  keyV alpha(rows);
  // The nonces must not outlive the call: one nonce with its published response and challenge
  // gives away the secret key. The handler also runs if a device call throws.
  auto wiper = sigs_detail::wipe_on_exit(alpha);
  keyV aG(rows);
  rv.ss = keyM(cols, keyV(rows));
  keyV aHP(dsRows);
  keyV toHash(1 + 3 * dsRows + 2 * (rows - dsRows));
  toHash[0] = message;

  for (size_t j = 0; j < dsRows; ++j) {
    toHash[3 * j + 1] = pk[index][j];
    ge_p3 Hi_p3;
    hash_to_p3(Hi_p3, pk[index][j]);
    const key Hi = encoded(Hi_p3);
    // The secret goes to the device, which fills in the nonce, its two commitments and the key
    // image. For the ring to close, aG[j] has to be alpha[j] * G, aHP[j] has to be alpha[j] * Hi
    // and II[j] has to be xx[j] * Hi.
    hwdev.mlsag_prepare(Hi, xx[j], alpha[j], aG[j], aHP[j], rv.II[j]);
    toHash[3 * j + 2] = aG[j];
    toHash[3 * j + 3] = aHP[j];
    precomp(Ip[j].k, rv.II[j]);
  }
  // Rows past dsRows have no key image, hence no hash point and no R entry: the nonce is committed
  // to over G alone.
  for (size_t j = dsRows; j < rows; ++j) {
    skpkGen(alpha[j], aG[j]);
    const size_t slot = mlsag_key_slot(j, dsRows);
    toHash[slot] = pk[index][j];
    toHash[slot + 1] = aG[j];
  }
  hwdev.mlsag_hash(toHash, c_old);

  // rv.cc must be the challenge that enters column 0, because verification starts there. With cols
  // = 4 and index = 2 the walk visits 3, 0, 1 and stores cc after column 3. With index = 3 it
  // starts at 0, so cc is the hash of the nonce commitments and is stored before the loop.
  size_t i = (index + 1) % cols;
  if (i == 0) rv.cc = c_old;
  key c;
  while (i != index) {
    // Random responses make these columns look like the signer's. The entry for index stays unset
    // until mlsag_sign fills it.
    rv.ss[i] = skvGen(rows);
    fill_column(toHash, pk[i], rv.ss[i], c_old, Ip, dsRows);
    hwdev.mlsag_hash(toHash, c);
    c_old = c;
    i = (i + 1) % cols;
    if (i == 0) rv.cc = c_old;
  }
  // c_old is now the challenge entering the signer's column. The response that closes the ring is
  // alpha[j] - c_old * xx[j] for each row, modulo the group order.
  hwdev.mlsag_sign(c_old, xx, alpha, rows, dsRows, rv.ss[index]);
  return rv;
}

// Checks shapes and scalar ranges first, then recomputes the challenges column by column from cc.
// The signature holds if the hash of the last column gives cc again.
bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& rv, size_t dsRows) {
  const size_t cols = pk.size();
  RCT_VERIFY_OR_FALSE(cols >= 2, "Signature must contain more than one public key");
  const size_t rows = pk[0].size();
  RCT_VERIFY_OR_FALSE(rows >= 1, "Bad total row number");
  for (size_t i = 1; i < cols; ++i) RCT_VERIFY_OR_FALSE(pk[i].size() == rows, "Bad public key matrix dimensions");
  RCT_VERIFY_OR_FALSE(rv.II.size() == dsRows, "Wrong number of key images present");
  RCT_VERIFY_OR_FALSE(rv.ss.size() == cols, "Bad scalar matrix dimensions");
  for (size_t i = 0; i < cols; ++i) RCT_VERIFY_OR_FALSE(rv.ss[i].size() == rows, "Bad scalar matrix dimensions");
  RCT_VERIFY_OR_FALSE(dsRows <= rows, "Non-double-spend rows cannot exceed total rows");
  // A scalar at or above the group order would act like its reduced value, so accepting it would
  // allow a second encoding of the same signature.
  for (size_t i = 0; i < cols; ++i)
    for (size_t j = 0; j < rows; ++j) RCT_VERIFY_OR_FALSE(sc_check(rv.ss[i][j].bytes) == 0, "Bad signature scalar");
  RCT_VERIFY_OR_FALSE(sc_check(rv.cc.bytes) == 0, "Bad initial signature hash");

  key c_old = rv.cc;
  std::vector<dsm_table> Ip(dsRows);
  for (size_t j = 0; j < dsRows; ++j) {
    // An identity key image would remove the c * II term from R, leaving R without any link to the
    // image. An image that does not decode makes precomp throw.
    RCT_VERIFY_OR_FALSE(!(rv.II[j] == I), "Bad key image");
    precomp(Ip[j].k, rv.II[j]);
  }
  keyV toHash(1 + 3 * dsRows + 2 * (rows - dsRows));
  toHash[0] = message;
  for (size_t i = 0; i < cols; ++i) {
    fill_column(toHash, pk[i], rv.ss[i], c_old, Ip, dsRows);
    const key c = hash_to_scalar(toHash);
    // Under a zero challenge the next L and R would no longer depend on the keys or images.
    RCT_VERIFY_OR_FALSE(!(c == Z), "Bad signature hash");
    c_old = c;
  }
  const key diff = ssub(c_old, rv.cc);
  return sc_isnonzero(diff.bytes) == 0;
}

namespace {

// Full-form matrix: pubs[i][j] is member i of input j; the last row holds
// the commitment balance of column i.
keyM full_matrix(const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey) {
  // pubs must be non-empty and rectangular; proveRctMG and verRctMG check that before they call.
  const size_t cols = pubs.size();
  const size_t rows = pubs[0].size();
  keyM M(cols, keyV(rows + 1));
  for (size_t i = 0; i < cols; ++i) {
    // Starts the running sum at the identity, the neutral element of point addition.
    M[i][rows] = I;
    for (size_t j = 0; j < rows; ++j) {
      M[i][j] = pubs[i][j].dest;
      addKeys(M[i][rows], M[i][rows], pubs[i][j].mask);
    }
    for (const ctkey& out : outPk) subKeys(M[i][rows], M[i][rows], out.mask);
    // In the real column the amounts cancel: inputs = outputs + fee. What remains is a multiple of
    // G whose factor the signer knows, so signing for this row proves the balance.
    subKeys(M[i][rows], M[i][rows], txnFeeKey);
  }
  return M;
}

}  // namespace

mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk, const ctkeyV& outPk,
                 unsigned int index, const key& txnFeeKey, hw::device& hwdev) {
  require(!pubs.empty(), "Empty pubs");
  const size_t rows = pubs[0].size();
  require(rows >= 1, "Empty pubs");
  for (size_t i = 1; i < pubs.size(); ++i) require(pubs[i].size() == rows, "pubs is not rectangular");
  require(inSk.size() == rows, "Bad inSk size");
  // Signing takes masks from outSk while the matrix takes commitments from outPk; with different
  // counts the secret would not match the balance row.
  require(outSk.size() == outPk.size(), "Bad outSk/outPk size");

  keyV sk(rows + 1);
  auto wiper = sigs_detail::wipe_on_exit(sk);
  // The secret of the balance row is the sum of input masks minus the sum of output masks. With
  // input masks 9 and 4 and output masks 6 and 5 it is 2. The fee commitment carries no mask, so
  // nothing is subtracted for it.
  sk[rows] = Z;
  for (size_t j = 0; j < rows; ++j) {
    sk[j] = inSk[j].dest;
    sc_add(sk[rows].bytes, sk[rows].bytes, inSk[j].mask.bytes);
  }
  for (const ctkey& out : outSk) sc_sub(sk[rows].bytes, sk[rows].bytes, out.mask.bytes);
  const keyM M = full_matrix(pubs, outPk, txnFeeKey);
  // dsRows is rows although the matrix has rows + 1 rows: each input gets a key image and the
  // balance row gets none.
  return MLSAG_Gen(message, M, sk, index, rows, hwdev);
}

// Has no catch of its own, so an undecodable key throws out of here; verRct turns that into false.
bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message) {
  PERF_TIMER(verRctMG);
  RCT_VERIFY_OR_FALSE(!pubs.empty(), "Empty pubs");
  const size_t rows = pubs[0].size();
  RCT_VERIFY_OR_FALSE(rows >= 1, "Empty pubs");
  for (size_t i = 1; i < pubs.size(); ++i) RCT_VERIFY_OR_FALSE(pubs[i].size() == rows, "pubs is not rectangular");
  const keyM M = full_matrix(pubs, outPk, txnFeeKey);
  return MLSAG_Ver(message, M, mg, rows);
}

mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       unsigned int index, hw::device& hwdev) {
  require(!pubs.empty(), "Empty pubs");
  keyV sk(2);
  auto wiper = sigs_detail::wipe_on_exit(sk);
  sk[0] = inSk.dest;
  // If the ring commitment and Cout hold the same amount, their difference is a multiple of G and
  // this is its factor. With masks 7 and 5, (7G + vH) - (5G + vH) = 2G, and the secret is 2.
  sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
  keyM M(pubs.size(), keyV(2));
  for (size_t i = 0; i < pubs.size(); ++i) {
    M[i][0] = pubs[i].dest;
    subKeys(M[i][1], pubs[i].mask, Cout);
  }
  return MLSAG_Gen(message, M, sk, index, 1, hwdev);
}

bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs, const key& C) {
  try {
    PERF_TIMER(verRctMGSimple);
    RCT_VERIFY_OR_FALSE(!pubs.empty(), "Empty pubs");
    ge_p3 C_p3;
    if (ge_frombytes_vartime(&C_p3, C.bytes) != 0) {
      MCERROR("verify", "point conv failed");
      return false;
    }
    // C is decoded once and kept in the form ge_sub takes, so the loop decodes only the ring's own
    // commitments.
    ge_cached C_cached;
    ge_p3_to_cached(&C_cached, &C_p3);
    keyM M(pubs.size(), keyV(2));
    for (size_t i = 0; i < pubs.size(); ++i) {
      M[i][0] = pubs[i].dest;
      ge_p3 Ci;
      if (ge_frombytes_vartime(&Ci, pubs[i].mask.bytes) != 0) {
        MCERROR("verify", "point conv failed");
        return false;
      }
      ge_p1p1 diff;
      ge_sub(&diff, &Ci, &C_cached);
      ge_p1p1_to_p3(&Ci, &diff);
      // Must give the same bytes as the signer's subKeys row, since these keys go into the
      // challenge hash.
      ge_p3_tobytes(M[i][1].bytes, &Ci);
    }
    return MLSAG_Ver(message, M, mg, 1);
  } catch (...) {
    return sigs_detail::verifier_threw("verRctMGSimple");
  }
}

namespace {

// The aggregation coefficients and the challenge input but its last two
// entries (L and R), from the ring's stored keys and commitments, I, the
// stored D and the offset.
struct clsag_transcript {
  // mu_P weights the ring key and mu_C the commitment difference, which folds two statements into
  // one response per member.
  key mu_P, mu_C;
  keyV c_to_hash;
};

clsag_transcript clsag_start(const keyV& P, const keyV& C_nonzero, const key& I_, const key& D_stored,
                             const key& C_offset, const key& message) {
  const size_t n = P.size();
  clsag_transcript t;
  keyV agg(2 * n + 4);
  std::copy(P.begin(), P.end(), agg.begin() + 1);
  std::copy(C_nonzero.begin(), C_nonzero.end(), agg.begin() + n + 1);
  agg[2 * n + 1] = I_;
  agg[2 * n + 2] = D_stored;
  agg[2 * n + 3] = C_offset;
  agg[0] = clsag_agg_0();
  t.mu_P = hash_to_scalar(agg);
  // Changing just the tag in slot 0 gives a second, independent coefficient over the same data.
  agg[0] = clsag_agg_1();
  t.mu_C = hash_to_scalar(agg);

  // One entry longer than agg. With n = 16 the offset sits at 33 and the message at 34, while 35
  // and 36 are left for the L and R that callers write each round.
  t.c_to_hash.resize(2 * n + 5);
  t.c_to_hash[0] = clsag_round();
  std::copy(P.begin(), P.end(), t.c_to_hash.begin() + 1);
  std::copy(C_nonzero.begin(), C_nonzero.end(), t.c_to_hash.begin() + n + 1);
  t.c_to_hash[2 * n + 1] = C_offset;
  t.c_to_hash[2 * n + 2] = message;
  return t;
}

}  // namespace

// Follows the same walk as MLSAG_Gen, but each member has one response covering both its key and
// its commitment. The caller must pass C[i] = C_nonzero[i] - C_offset: C enters the arithmetic,
// C_nonzero and C_offset the hash.
clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& C, const key& z, const keyV& C_nonzero,
                const key& C_offset, unsigned int l, hw::device& hwdev) {
  clsag sig;
  const size_t n = P.size();
  require(n == C.size() && n == C_nonzero.size(), "Signing and commitment key vector sizes must match!");
  // Also refuses an empty ring, as no index is below 0, and comes before P[l] is read.
  require(l < n, "Signing index out of range!");

  ge_p3 H_p3;
  hash_to_p3(H_p3, P[l]);
  const key H_l = encoded(H_p3);

  key D, a, aG, aH;
  auto wiper = sigs_detail::wipe_on_exit(a);
  // For the loop to close, sig.I must be p * H_l, D must be z * H_l, and aG and aH must be the
  // nonce a times G and H_l.
  hwdev.clsag_prepare(p, z, sig.I, D, H_l, a, aG, aH);

  ge_dsmp I_precomp, D_precomp;
  precomp(I_precomp, sig.I);
  precomp(D_precomp, D);
  // The signature stores one eighth of D and the verifier multiplies by eight, which clears any
  // small-order part of a received point. The table above is built from the full D, the value used
  // in R.
  sig.D = scalarmultKey(D, INV_EIGHT);

  clsag_transcript t = clsag_start(P, C_nonzero, sig.I, sig.D, C_offset, message);
  const key &mu_P = t.mu_P, &mu_C = t.mu_C;
  keyV& c_to_hash = t.c_to_hash;
  c_to_hash[2 * n + 3] = aG;
  c_to_hash[2 * n + 4] = aH;
  key c;
  hwdev.clsag_hash(c_to_hash, c);

  // A ring of one is accepted, unlike in MLSAG_Gen: i is 0 and equals l, so c1 is stored, the loop
  // is skipped and clsag_sign closes on that first challenge.
  size_t i = (l + 1) % n;
  if (i == 0) sig.c1 = c;
  sig.s = keyV(n, Z);
  while (i != l) {
    sig.s[i] = skGen();
    const key c_p = smul(mu_P, c);
    const key c_c = smul(mu_C, c);
    ge_dsmp P_precomp, C_precomp, H_precomp;
    precomp(P_precomp, P[i]);
    precomp(C_precomp, C[i]);
    key L, R;
    // L = s * G + c_p * P[i] + c_c * C[i].
    addKeys_aGbBcC(L, sig.s[i], c_p, P_precomp, c_c, C_precomp);
    hash_to_p3(H_p3, P[i]);
    ge_dsm_precomp(H_precomp, &H_p3);
    // R = s * H + c_p * I + c_c * D, with H the hash point of P[i]. It reuses the scalars of L,
    // which binds both images to the same secrets.
    addKeys_aAbBcC(R, sig.s[i], H_precomp, c_p, I_precomp, c_c, D_precomp);
    c_to_hash[2 * n + 3] = L;
    c_to_hash[2 * n + 4] = R;
    hwdev.clsag_hash(c_to_hash, c);
    i = (i + 1) % n;
    if (i == 0) sig.c1 = c;
  }
  // The closing response is a - c * (mu_P * p + mu_C * z), so L and R at position l return to aG
  // and aH.
  hwdev.clsag_sign(c, a, p, z, mu_P, mu_C, sig.s[l]);
  return sig;
}

clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          unsigned int index, hw::device& hwdev) {
  require(!pubs.empty(), "Empty pubs");
  const size_t n = pubs.size();
  keyV P(n), C(n), C_nonzero(n);
  for (size_t i = 0; i < n; ++i) {
    P[i] = pubs[i].dest;
    // The unshifted commitment is kept for the transcript, next to the shifted one in C.
    C_nonzero[i] = pubs[i].mask;
    subKeys(C[i], pubs[i].mask, Cout);
  }
  keyV sk(2);
  auto wiper = sigs_detail::wipe_on_exit(sk);
  sk[0] = inSk.dest;
  // The mask difference opens C[index] only if inSk's commitment and Cout hold the same amount.
  sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
  return CLSAG_Gen(message, P, sk[0], C, sk[1], C_nonzero, Cout, index, hwdev);
}

bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset) {
  try {
    PERF_TIMER(verRctCLSAGSimple);
    const size_t n = pubs.size();
    RCT_VERIFY_OR_FALSE(n >= 1, "Empty pubs");
    // The loop reads sig.s[i] for each ring member, so the sizes must agree first.
    RCT_VERIFY_OR_FALSE(sig.s.size() == n, "Signature scalar vector is the wrong size!");
    for (const key& s : sig.s) RCT_VERIFY_OR_FALSE(sc_check(s.bytes) == 0, "Bad signature scalar!");
    RCT_VERIFY_OR_FALSE(sc_check(sig.c1.bytes) == 0, "Bad signature commitment!");
    RCT_VERIFY_OR_FALSE(!(sig.I == I), "Bad key image!");

    ge_p3 Co_p3;
    RCT_VERIFY_OR_FALSE(ge_frombytes_vartime(&Co_p3, C_offset.bytes) == 0, "point conv failed");
    ge_cached Co_cached;
    ge_p3_to_cached(&Co_cached, &Co_p3);

    key c = sig.c1;
    const key D8 = scalarmult8(sig.D);
    // A stored D of small order becomes the identity after the multiplication by eight and is
    // refused here.
    RCT_VERIFY_OR_FALSE(!(D8 == I), "Bad auxiliary key image!");
    ge_dsmp I_precomp, D_precomp;
    precomp(I_precomp, sig.I);
    precomp(D_precomp, D8);

    keyV P(n), C_nonzero(n);
    for (size_t i = 0; i < n; ++i) {
      P[i] = pubs[i].dest;
      C_nonzero[i] = pubs[i].mask;
    }
    // Hashes sig.D as stored, not D8, because the signer hashed the stored form too.
    clsag_transcript t = clsag_start(P, C_nonzero, sig.I, sig.D, C_offset, message);
    const key &mu_P = t.mu_P, &mu_C = t.mu_C;
    keyV& c_to_hash = t.c_to_hash;

    for (size_t i = 0; i < n; ++i) {
      const key c_p = smul(mu_P, c);
      const key c_c = smul(mu_C, c);
      ge_dsmp P_precomp, C_precomp, H_precomp;
      precomp(P_precomp, pubs[i].dest);
      ge_p3 Ci;
      RCT_VERIFY_OR_FALSE(ge_frombytes_vartime(&Ci, pubs[i].mask.bytes) == 0, "point conv failed");
      ge_p1p1 diff;
      // Recomputes the signer's C[i] from the ring commitment and the offset; the shifted
      // commitments are not part of the signature.
      ge_sub(&diff, &Ci, &Co_cached);
      ge_p1p1_to_p3(&Ci, &diff);
      ge_dsm_precomp(C_precomp, &Ci);
      key L, R;
      addKeys_aGbBcC(L, sig.s[i], c_p, P_precomp, c_c, C_precomp);
      ge_p3 H_p3;
      hash_to_p3(H_p3, pubs[i].dest);
      ge_dsm_precomp(H_precomp, &H_p3);
      addKeys_aAbBcC(R, sig.s[i], H_precomp, c_p, I_precomp, c_c, D_precomp);
      c_to_hash[2 * n + 3] = L;
      c_to_hash[2 * n + 4] = R;
      const key c_new = hash_to_scalar(c_to_hash);
      RCT_VERIFY_OR_FALSE(!(c_new == Z), "Bad signature hash");
      c = c_new;
    }
    // After member n - 1 the challenge must equal the one that entered member 0.
    const key diff = ssub(c, sig.c1);
    return sc_isnonzero(diff.bytes) == 0;
  } catch (...) {
    return sigs_detail::verifier_threw("verRctCLSAGSimple");
  }
}

namespace {

void append(keyV& out, const keyV& keys) { out.insert(out.end(), keys.begin(), keys.end()); }

// Every range-proof key the message covers; the commitments V stay out.
keyV range_proof_keys(const rctSig& rv) {
  keyV kv;
  if (rv.type == RCTSigBulletproof || rv.type == RCTSigBulletproof2 || rv.type == RCTSigCLSAG) {
    // The reservation is only a capacity estimate: 29 keys a proof, with room for ten entries each
    // in L and R. Longer vectors still fit, at the cost of a reallocation.
    kv.reserve(rv.p.bulletproofs.size() * (6 + 2 * 10 + 3));
    for (const Bulletproof& p : rv.p.bulletproofs) {
      // The order of these keys is part of the signed message; signer and verifier have to agree
      // on it, so reordering would invalidate existing signatures.
      for (const key* k : {&p.A, &p.S, &p.T1, &p.T2, &p.taux, &p.mu}) kv.push_back(*k);
      append(kv, p.L);
      append(kv, p.R);
      for (const key* k : {&p.a, &p.b, &p.t}) kv.push_back(*k);
    }
  } else if (rv.type == RCTSigBulletproofPlus) {
    kv.reserve(rv.p.bulletproofs_plus.size() * (6 + 2 * 10));
    for (const BulletproofPlus& p : rv.p.bulletproofs_plus) {
      for (const key* k : {&p.A, &p.A1, &p.B, &p.r1, &p.s1, &p.d1}) kv.push_back(*k);
      append(kv, p.L);
      append(kv, p.R);
    }
  } else {
    // Types not named above end up here. Each range signature adds 193 keys: 64 each from s0, s1
    // and Ci, plus ee.
    kv.reserve(rv.p.rangeSigs.size() * (64 * 3 + 1));
    for (const rangeSig& r : rv.p.rangeSigs) {
      kv.insert(kv.end(), std::begin(r.asig.s0), std::end(r.asig.s0));
      kv.insert(kv.end(), std::begin(r.asig.s1), std::end(r.asig.s1));
      kv.push_back(r.asig.ee);
      kv.insert(kv.end(), std::begin(r.Ci), std::end(r.Ci));
    }
  }
  return kv;
}

}  // namespace

namespace {

// What the message hashes: the serialized base part and the three hashes.
struct pre_mlsag_parts {
  std::string blob;
  size_t inputs;
  size_t outputs;
  keyV hashes;
};

pre_mlsag_parts get_pre_mlsag_parts(const rctSig& rv) {
  pre_mlsag_parts parts;
  parts.hashes.reserve(3);
  parts.hashes.push_back(rv.message);
  // Must precede the read of mixRing[0] below.
  require(!rv.mixRing.empty(), "Empty mixRing");
  // Simple types store mixRing[input][member], the full type mixRing[member][input]. A full
  // signature with 11 ring members and one input has mixRing.size() = 11 but mixRing[0].size() =
  // 1.
  parts.inputs = is_rct_simple(rv.type) ? rv.mixRing.size() : rv.mixRing[0].size();
  parts.outputs = rv.ecdhInfo.size();

  std::ostringstream ss;
  binary_archive<true> ba(ss);
  // The saving archive only reads the record; the writer is shared with loading.
  const bool written = const_cast<rctSig&>(rv).serialize_rctsig_base(ba, parts.inputs, parts.outputs) && ba.good();
  // Throws rather than hashing a partly written record, which would yield a message that does not
  // cover the whole base part.
  require(written, "Failed to serialize rctSigBase");
  parts.blob = ss.str();
  key base_hash;
  cn_fast_hash(base_hash, parts.blob.data(), parts.blob.size());
  parts.hashes.push_back(base_hash);
  // The order is fixed: message, base part, range proofs. The final hash runs over these three.
  parts.hashes.push_back(cn_fast_hash(range_proof_keys(rv)));
  return parts;
}

}  // namespace

key get_pre_mlsag_hash(const rctSig& rv) { return cn_fast_hash(get_pre_mlsag_parts(rv).hashes); }

key get_pre_mlsag_hash(const rctSig& rv, hw::device& hwdev) {
  const pre_mlsag_parts parts = get_pre_mlsag_parts(rv);
  key prehash;
  // The device gets the raw base blob and the output keys besides the hashes. Its result must
  // equal that of the overload without a device, or verifiers would compute another message and
  // reject the signature.
  hwdev.mlsag_prehash(parts.blob, parts.inputs, parts.outputs, parts.hashes, rv.outPk, prehash);
  return prehash;
}

}  // namespace rct
