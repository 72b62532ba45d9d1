// Key operations over the ed25519 group: every byte string hashed here is part of the chain format.

#include "crypto/crypto.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "crypto/crypto-ops.h"
#include "crypto/fatal-stop.h"
#include "tesso/hex.h"
#include "tesso/leb128.h"

namespace crypto {

const secret_key null_skey{};

namespace {

// The scalar primitives read and write exactly 32 bytes through bare pointers, and hash_to_scalar
// stores a whole digest in one, so a different size would overrun.
static_assert(sizeof(ec_scalar) == 32, "scalars are 32 bytes");

// Going through void* lets one helper serve each byte array here whatever its element type; the
// const overload below keeps inputs read-only.
inline unsigned char* u8(void* p) { return static_cast<unsigned char*>(p); }
inline const unsigned char* u8(const void* p) { return static_cast<const unsigned char*>(p); }

// The scalar bytes of a secret key.
inline const unsigned char* sk(const secret_key& k) { return u8(static_cast<const ec_scalar&>(k).data); }
inline unsigned char* sk(secret_key& k) { return u8(static_cast<ec_scalar&>(k).data); }

// Encoding of the identity point: 01 followed by 31 zero bytes.
bool is_identity(const unsigned char* p) {
  // The identity is (x, y) = (0, 1), and an encoding is y in little-endian order with the sign of
  // x in the top bit, which gives a leading 1 and zeros after it.
  if (p[0] != 1) return false;
  for (int i = 1; i < 32; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Hp(P): the fast hash of the key mapped to the curve, times the cofactor.
void hash_to_ec(const public_key& key, ge_p3& res) {
  hash h;
  ge_p2 point;
  ge_p1p1 point2;
  // The encoded key bytes are hashed without being decoded, so this step cannot fail, even for
  // bytes that are no curve point.
  cn_fast_hash(key.data, sizeof key.data, h);
  ge_fromfe_frombytes_vartime(&point, u8(h.data));
  // The map may land outside the prime-order subgroup; multiplying by 8 brings the point inside
  // it. The result becomes a ge_p3 because the scalar multiplications that use it take that form.
  ge_mul8(&point2, &point);
  ge_p1p1_to_p3(&res, &point2);
}

// derivation || varint(output index): at most 32 + 10 bytes.
struct derivation_buffer {
  unsigned char bytes[sizeof(key_derivation) + tools::VARINT_MAX_BYTES];
  std::size_t size;
};

derivation_buffer derivation_with_index(const key_derivation& derivation, std::uint64_t output_index) {
  derivation_buffer buf;
  std::memcpy(buf.bytes, derivation.data, sizeof derivation.data);
  unsigned char* end = buf.bytes + sizeof derivation.data;
  // write_varint moves end past what it wrote, and the size is taken from that. Index 5 needs one
  // byte, so 33 bytes are hashed; bytes beyond size stay unset and must not be hashed.
  tools::write_varint(end, output_index);
  buf.size = static_cast<std::size_t>(end - buf.bytes);
  return buf;
}

// Wipes a nonce on every way out.
struct scalar_wiper {
  // Holds a reference, so declare the wiper after the scalar it guards: locals are destroyed in
  // reverse order, and the wipe then runs while the scalar still exists.
  ec_scalar& s;
  ~scalar_wiper() { memwipe(&s, sizeof s); }
};

}  // namespace

// The digest is written straight into res and reduced there modulo l, so the result is canonical
// and passes sc_check.
void hash_to_scalar(const void* data, std::size_t length, ec_scalar& res) {
  cn_fast_hash(data, length, res.data);
  sc_reduce32(u8(res.data));
}

// The decoded point is dropped; true means just that the bytes are a canonical encoding of a curve
// point.
bool crypto_ops::check_key(const public_key& key) {
  ge_p3 point;
  return ge_frombytes_vartime(&point, u8(key.data)) == 0;
}

bool crypto_ops::secret_key_to_public_key(const secret_key& sec, public_key& pub) {
  // A scalar of l or more is refused rather than reduced, and pub is then left untouched.
  if (sc_check(sk(sec)) != 0) return false;
  ge_p3 point;
  ge_scalarmult_base(&point, sk(sec));
  ge_p3_tobytes(u8(pub.data), &point);
  return true;
}

secret_key crypto_ops::generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key, bool recover) {
  secret_key rng;
  if (recover)
    rng = recovery_key;
  else
    random32_unbiased(sk(rng));
  // Only sec is reduced; rng keeps the starting bytes and is what the caller gets back. With
  // recover set, the two differ when recovery_key is l or more.
  sec = rng;
  sc_reduce32(sk(sec));
  ge_p3 point;
  ge_scalarmult_base(&point, sk(sec));
  ge_p3_tobytes(u8(pub.data), &point);
  return rng;
}

// Computes 8 key2 key1. Both sides of an exchange reach the same bytes, since a (b G) = b (a G).
// If key1 does not decode, derivation is left as it was.
bool crypto_ops::generate_key_derivation(const public_key& key1, const secret_key& key2, key_derivation& derivation) {
  ge_p3 point;
  ge_p2 point2;
  ge_p1p1 point3;
  if (ge_frombytes_vartime(&point, u8(key1.data)) != 0) return false;
  ge_scalarmult(&point2, sk(key2), &point);
  // The factor 8 removes any small-order part that key1 may carry, so the result lies in the
  // prime-order subgroup.
  ge_mul8(&point3, &point2);
  ge_p1p1_to_p2(&point2, &point3);
  ge_tobytes(u8(derivation.data), &point2);
  return true;
}

// Hashes the derivation with the output index, so one derivation yields a separate scalar for each
// output. The public and secret derivations both go through here and so agree on the scalar.
void crypto_ops::derivation_to_scalar(const key_derivation& derivation, std::uint64_t output_index, ec_scalar& res) {
  const derivation_buffer buf = derivation_with_index(derivation, output_index);
  hash_to_scalar(buf.bytes, buf.size, res);
}

namespace {
// base ± H_s(derivation || index)·G, the one step both output-key derivations share.
bool offset_by_derivation(const key_derivation& derivation, std::uint64_t output_index, const public_key& base,
                          public_key& derived_key, bool add) {
  ec_scalar scalar;
  ge_p3 point1, point2;
  ge_cached point3;
  ge_p1p1 point4;
  ge_p2 point5;
  // Decoding comes first, so a bad base returns before derived_key is written.
  if (ge_frombytes_vartime(&point1, u8(base.data)) != 0) return false;
  crypto_ops::derivation_to_scalar(derivation, output_index, scalar);
  ge_scalarmult_base(&point2, u8(scalar.data));
  // ge_add and ge_sub take their second operand in cached form, hence the conversion of the scalar
  // multiple of G.
  ge_p3_to_cached(&point3, &point2);
  if (add)
    ge_add(&point4, &point1, &point3);
  else
    ge_sub(&point4, &point1, &point3);
  ge_p1p1_to_p2(&point5, &point4);
  ge_tobytes(u8(derived_key.data), &point5);
  return true;
}
}  // namespace

bool crypto_ops::derive_public_key(const key_derivation& derivation, std::uint64_t output_index, const public_key& base,
                                   public_key& derived_key) {
  return offset_by_derivation(derivation, output_index, base, derived_key, true);
}

// Adds the same scalar s that derive_public_key multiplies by G. As (b + s) G = b G + s G, the
// secret and public results match when their bases do.
void crypto_ops::derive_secret_key(const key_derivation& derivation, std::uint64_t output_index, const secret_key& base,
                                   secret_key& derived_key) {
  ec_scalar scalar;
  derivation_to_scalar(derivation, output_index, scalar);
  sc_add(sk(derived_key), sk(base), u8(scalar.data));
  // Anyone holding the derived key and this scalar could subtract to get the base key, so the
  // scalar is cleared from the stack.
  memwipe(&scalar, sizeof scalar);
}

// Undoes derive_public_key: taking s G away from an output key gives back the base it was built
// from, for the same derivation and index.
bool crypto_ops::derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                              std::uint64_t output_index, public_key& derived_key) {
  return offset_by_derivation(derivation, output_index, out_key, derived_key, false);
}

void crypto_ops::derive_view_tag(const key_derivation& derivation, std::uint64_t output_index, view_tag& vt) {
  // An array of eight characters with no terminating zero, so sizeof gives exactly the bytes to
  // hash. The prefix keeps this hash input apart from the one used for the scalar.
  static const char salt[8] = {'v', 'i', 'e', 'w', '_', 't', 'a', 'g'};
  unsigned char buf[sizeof salt + sizeof(key_derivation) + tools::VARINT_MAX_BYTES];
  std::memcpy(buf, salt, sizeof salt);
  std::memcpy(buf + sizeof salt, derivation.data, sizeof derivation.data);
  unsigned char* end = buf + sizeof salt + sizeof derivation.data;
  tools::write_varint(end, output_index);
  hash h;
  cn_fast_hash(buf, static_cast<std::size_t>(end - buf), h);
  // Just the first byte is kept, so an unrelated output matches by chance about once in 256; a
  // match is a hint, not proof.
  vt.data = h.data[0];
}

// Computes sec Hp(pub). Nothing random enters, so a key pair has one image however often it signs.
// That pub belongs to sec is the caller's duty and is not checked.
void crypto_ops::generate_key_image(const public_key& pub, const secret_key& sec, key_image& image) {
  ge_p3 point;
  ge_p2 point2;
  hash_to_ec(pub, point);
  ge_scalarmult(&point2, sk(sec), &point);
  ge_tobytes(u8(image.data), &point2);
}

namespace {
// h || P || commitment: the hashed buffer of a single-key signature.
struct s_comm {
  hash h;
  ec_point key;
  ec_point comm;
};
// The struct is hashed as raw memory, so padding or a reordered field would change the digest: 32
// + 32 + 32 leaves no room for padding.
static_assert(sizeof(s_comm) == 96, "signature buffer is 96 bytes");
}  // namespace

// Commits to a random k as k G, hashes that with the message and key into c, then answers with r =
// k - c sec. Each signature needs a fresh k: two answers under the same k would reveal sec.
void crypto_ops::generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec,
                                    signature& sig) {
  ge_p3 tmp3;
  ec_scalar k;
  scalar_wiper wipe_k{k};
  s_comm buf;
  buf.h = prefix_hash;
  buf.key = pub;
  // Starts over with a new nonce when c or r comes out zero; check_signature refuses a zero c.
  for (;;) {
    random32_unbiased(u8(k.data));
    ge_scalarmult_base(&tmp3, u8(k.data));
    ge_p3_tobytes(u8(buf.comm.data), &tmp3);
    hash_to_scalar(&buf, sizeof buf, sig.c);
    if (!sc_isnonzero(u8(sig.c.data))) continue;
    // sc_mulsub takes its minuend last: the result is k - c sec, not c sec - k.
    sc_mulsub(u8(sig.r.data), u8(sig.c.data), sk(sec), u8(k.data));
    if (!sc_isnonzero(u8(sig.r.data))) continue;
    return;
  }
}

bool crypto_ops::check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig) {
  ge_p2 tmp2;
  ge_p3 tmp3;
  ec_scalar c;
  s_comm buf;
  buf.h = prefix_hash;
  buf.key = pub;
  if (ge_frombytes_vartime(&tmp3, u8(pub.data)) != 0) return false;
  // Both scalars must be below l, otherwise c + l or r + l would serve as a second encoding of the
  // same signature.
  if (sc_check(u8(sig.c.data)) != 0 || sc_check(u8(sig.r.data)) != 0 || !sc_isnonzero(u8(sig.c.data))) return false;
  // Rebuilds the commitment as c P + r G. For a genuine signature this is c sec G + (k - c sec) G
  // = k G, the point the signer hashed.
  ge_double_scalarmult_base_vartime(&tmp2, u8(sig.c.data), &tmp3, u8(sig.r.data));
  ge_tobytes_vartime(u8(buf.comm.data), &tmp2);  // every input is public
  if (is_identity(u8(buf.comm.data))) return false;
  hash_to_scalar(&buf, sizeof buf, c);
  // Both values are canonical, so their difference modulo l is zero exactly when the recomputed
  // challenge equals the one in the signature.
  sc_sub(u8(c.data), u8(c.data), u8(sig.c.data));
  return sc_isnonzero(u8(c.data)) == 0;
}

namespace {

[[noreturn]] void ring_fatal(const char* text) { crypto_fatal_stop(text); }

// prefix hash, then a_i and b_i for each member.
struct ring_buffer {
  // Failure is signalled by bytes staying null, which callers must test before use. Three members
  // need 32 + 64 * 3 = 224 bytes.
  explicit ring_buffer(std::size_t members) : size(sizeof(hash) + 2 * sizeof(ec_point) * members) {
    // The count comes from a ring in memory, so the product cannot overflow in practice; refuse it if it would.
    if (members > (SIZE_MAX - sizeof(hash)) / (2 * sizeof(ec_point))) return;
    bytes.reset(static_cast<unsigned char*>(std::malloc(size)));
  }
  // Start of a_i, with b_i 32 bytes further on. For i = 2 that is 32 + 128 = 160, and b_2 sits at
  // 192.
  unsigned char* ab(std::size_t i) { return bytes.get() + sizeof(hash) + 2 * sizeof(ec_point) * i; }

  // The memory comes from malloc, so it must go back through free rather than the default delete.
  struct freer {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::size_t size;
  std::unique_ptr<unsigned char, freer> bytes;
};

// a_i = c_i P_i + r_i G and b_i = r_i H_p(P_i) + c_i I for a ring member
// whose (c_i, r_i) are known: every member when checking, all but the
// signer when signing. point holds P_i decoded and is overwritten.
void member_commitments(const public_key& pub, ge_p3& point, const signature& s, const ge_dsmp image_pre,
                        unsigned char* a, unsigned char* b) {
  ge_p2 tmp2;
  ge_double_scalarmult_base_vartime(&tmp2, u8(s.c.data), &point, u8(s.r.data));
  ge_tobytes(a, &tmp2);
  // This overwrites point with Hp(P), so a must already have been computed from the decoded key
  // above.
  hash_to_ec(pub, point);
  ge_double_scalarmult_precomp_vartime(&tmp2, u8(s.r.data), &point, u8(s.c.data), image_pre);
  ge_tobytes(b, &tmp2);
}

}  // namespace

// Members other than the signer get random c and r, and their commitments follow from those. The
// signer commits to k first, then takes the one c that makes all challenges add up to the hash.
// sec_index must be below pubs_count, and sig must have room for pubs_count entries.
void crypto_ops::generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                                         std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                                         signature* sig) {
  ge_p3 image_unp;
  ge_dsmp image_pre;
  ec_scalar sum, k, h;
  scalar_wiper wipe_k{k};
  ring_buffer buf(pubs_count);
  if (!buf.bytes) ring_fatal("malloc failure\n");
  if (ge_frombytes_vartime(&image_unp, u8(image.data)) != 0) ring_fatal("invalid key image\n");
  ge_dsm_precomp(image_pre, &image_unp);
  sc_0(u8(sum.data));
  std::memcpy(buf.bytes.get(), prefix_hash.data, sizeof prefix_hash.data);
  for (std::size_t i = 0; i < pubs_count; ++i) {
    ge_p2 tmp2;
    ge_p3 tmp3;
    unsigned char* a = buf.ab(i);
    unsigned char* b = a + sizeof(ec_point);
    // The signer's pair is k G and k Hp(P), which has the same form as the others once r = k - c
    // sec is filled in.
    if (i == sec_index) {
      random32_unbiased(u8(k.data));
      ge_scalarmult_base(&tmp3, u8(k.data));
      ge_p3_tobytes(a, &tmp3);
      hash_to_ec(*pubs[i], tmp3);
      ge_scalarmult(&tmp2, u8(k.data), &tmp3);
      ge_tobytes(b, &tmp2);
    } else {
      random32_unbiased(u8(sig[i].c.data));
      random32_unbiased(u8(sig[i].r.data));
      if (ge_frombytes_vartime(&tmp3, u8(pubs[i]->data)) != 0) {
        // ring_fatal does not return, so the destructor of wipe_k cannot be relied on here and k
        // is cleared by hand.
        memwipe(&k, sizeof k);
        ring_fatal("invalid pubkey\n");
      }
      member_commitments(*pubs[i], tmp3, sig[i], image_pre, a, b);
      sc_add(u8(sum.data), u8(sum.data), u8(sig[i].c.data));
    }
  }
  hash_to_scalar(buf.bytes.get(), buf.size, h);
  // Closes the ring modulo l: if the hash were 10 and the other challenges summed to 7, the
  // signer's would be 3; with a sum of 12 it would be l - 2.
  sc_sub(u8(sig[sec_index].c.data), u8(h.data), u8(sum.data));
  sc_mulsub(u8(sig[sec_index].r.data), u8(sig[sec_index].c.data), sk(sec), u8(k.data));
}

// Recomputes each member's pair from its c and r, then accepts if the challenges sum to the hash
// of all pairs. Bad input or a failed allocation gives false here, where the signing side stops
// instead.
bool crypto_ops::check_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                                      std::size_t pubs_count, const signature* sig) {
  ge_p3 image_unp;
  ge_dsmp image_pre;
  ec_scalar sum, h;
  ring_buffer buf(pubs_count);
  if (!buf.bytes) return false;
  if (ge_frombytes_vartime(&image_unp, u8(image.data)) != 0) return false;
  ge_dsm_precomp(image_pre, &image_unp);
  sc_0(u8(sum.data));
  std::memcpy(buf.bytes.get(), prefix_hash.data, sizeof prefix_hash.data);
  for (std::size_t i = 0; i < pubs_count; ++i) {
    ge_p3 tmp3;
    if (sc_check(u8(sig[i].c.data)) != 0 || sc_check(u8(sig[i].r.data)) != 0) return false;
    if (ge_frombytes_vartime(&tmp3, u8(pubs[i]->data)) != 0) return false;
    unsigned char* a = buf.ab(i);
    unsigned char* b = a + sizeof(ec_point);
    member_commitments(*pubs[i], tmp3, sig[i], image_pre, a, b);
    sc_add(u8(sum.data), u8(sum.data), u8(sig[i].c.data));
  }
  hash_to_scalar(buf.bytes.get(), buf.size, h);
  sc_sub(u8(h.data), u8(h.data), u8(sum.data));
  return sc_isnonzero(u8(h.data)) == 0;
}

namespace {

// message hash, D, X, Y, separator, R, A, B (or zeros); version 1 hashes the first 128 bytes.
struct tx_proof_buffer {
  hash msg;
  ec_point D, X, Y;
  hash sep;
  ec_point R, A, B;
};
static_assert(sizeof(tx_proof_buffer) == 256, "tx proof buffer is 256 bytes");
// Covers msg, D, X and Y, four fields of 32 bytes, so those must stay first and in this order for
// version 1 proofs to keep verifying.
constexpr std::size_t tx_proof_v1_bytes = 128;

const hash& tx_proof_separator() {
  // Computed once, on first use. The length drops the terminating zero, so ten bytes are hashed.
  static const hash sep = [] {
    static const char key[] = "TXPROOF_V2";
    return cn_fast_hash(key, sizeof key - 1);
  }();
  return sep;
}

// Fills everything but X and Y, which the caller must set before hashing the buffer.
void fill_tx_proof_buffer(tx_proof_buffer& buf, const hash& prefix_hash, const public_key& R, const public_key& A,
                          const boost::optional<public_key>& B, const public_key& D) {
  buf.msg = prefix_hash;
  buf.D = D;
  buf.sep = tx_proof_separator();
  buf.R = R;
  buf.A = A;
  if (B)
    buf.B = *B;
  else
    std::memset(&buf.B, 0, sizeof buf.B);
}

// Proves that one secret r links two pairs: D = r A, and R = r B, or R = r G when B is absent. The
// nonce k is applied to both bases, giving X and Y, and a single response answers for both.
void generate_tx_proof_version(int version, const hash& prefix_hash, const public_key& R, const public_key& A,
                               const boost::optional<public_key>& B, const public_key& D, const secret_key& r,
                               signature& sig) {
  ge_p3 R_p3, A_p3, B_p3, D_p3;
  if (ge_frombytes_vartime(&R_p3, u8(R.data)) != 0) throw std::runtime_error("tx pubkey is invalid");
  if (ge_frombytes_vartime(&A_p3, u8(A.data)) != 0) throw std::runtime_error("recipient view pubkey is invalid");
  if (B && ge_frombytes_vartime(&B_p3, u8(B->data)) != 0) throw std::runtime_error("recipient spend pubkey is invalid");
  // D_p3 is not used later; decoding it only rejects a D that is no curve point. These throws all
  // come before sig is written.
  if (ge_frombytes_vartime(&D_p3, u8(D.data)) != 0) throw std::runtime_error("key derivation is invalid");

  ec_scalar k;
  scalar_wiper wipe_k{k};
  random32_unbiased(u8(k.data));

  tx_proof_buffer buf;
  fill_tx_proof_buffer(buf, prefix_hash, R, A, B, D);
  if (B) {
    ge_p2 X_p2;
    ge_scalarmult(&X_p2, u8(k.data), &B_p3);
    ge_tobytes(u8(buf.X.data), &X_p2);
  } else {
    ge_p3 X_p3;
    ge_scalarmult_base(&X_p3, u8(k.data));
    ge_p3_tobytes(u8(buf.X.data), &X_p3);
  }
  ge_p2 Y_p2;
  ge_scalarmult(&Y_p2, u8(k.data), &A_p3);
  ge_tobytes(u8(buf.Y.data), &Y_p2);

  hash_to_scalar(&buf, version == 1 ? tx_proof_v1_bytes : sizeof buf, sig.c);
  sc_mulsub(u8(sig.r.data), u8(sig.c.data), sk(r), u8(k.data));
}

// a P, encoded and decoded again.
bool scalarmult_roundtrip(const ec_scalar& a, const ge_p3& P, ge_p3& out) {
  // ge_scalarmult yields a ge_p2, which lacks the T coordinate that addition needs; encoding and
  // decoding the point recovers it as a full ge_p3.
  ge_p2 p2;
  unsigned char bytes[32];
  ge_scalarmult(&p2, u8(a.data), &P);
  ge_tobytes(bytes, &p2);
  return ge_frombytes_vartime(&out, bytes) == 0;
}

void add_to_bytes(const ge_p3& a, const ge_p3& b, ec_point& out) {
  ge_cached b_cached;
  ge_p1p1 sum;
  ge_p2 sum_p2;
  ge_p3_to_cached(&b_cached, &b);
  ge_add(&sum, &a, &b_cached);
  ge_p1p1_to_p2(&sum_p2, &sum);
  ge_tobytes(u8(out.data), &sum_p2);
}

}  // namespace

void crypto_ops::generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                                   const boost::optional<public_key>& B, const public_key& D, const secret_key& r,
                                   signature& sig) {
  generate_tx_proof_version(2, prefix_hash, R, A, B, D, r, sig);
}

void crypto_ops::generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                                      const boost::optional<public_key>& B, const public_key& D, const secret_key& r,
                                      signature& sig) {
  generate_tx_proof_version(1, prefix_hash, R, A, B, D, r, sig);
}

bool crypto_ops::check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                                const boost::optional<public_key>& B, const public_key& D, const signature& sig,
                                int version) {
  // Any other version is refused here, since the length choice below treats whatever is not 1 as
  // version 2.
  if (version != 1 && version != 2) return false;
  ge_p3 R_p3, A_p3, B_p3, D_p3;
  if (ge_frombytes_vartime(&R_p3, u8(R.data)) != 0) return false;
  if (ge_frombytes_vartime(&A_p3, u8(A.data)) != 0) return false;
  if (B && ge_frombytes_vartime(&B_p3, u8(B->data)) != 0) return false;
  if (ge_frombytes_vartime(&D_p3, u8(D.data)) != 0) return false;
  if (sc_check(u8(sig.c.data)) != 0 || sc_check(u8(sig.r.data)) != 0) return false;

  tx_proof_buffer buf;
  fill_tx_proof_buffer(buf, prefix_hash, R, A, B, D);

  ge_p3 cR_p3;
  // X is rebuilt as c R + r B, or c R + r G without B, where r is now the response. With R = s G
  // and response k - c s, this is c s G + (k - c s) G = k G, the signer's X.
  if (!scalarmult_roundtrip(sig.c, R_p3, cR_p3)) return false;
  if (B) {
    ge_p3 rB_p3;
    if (!scalarmult_roundtrip(sig.r, B_p3, rB_p3)) return false;
    add_to_bytes(cR_p3, rB_p3, buf.X);
  } else {
    ge_p3 rG_p3;
    ge_scalarmult_base(&rG_p3, u8(sig.r.data));
    add_to_bytes(cR_p3, rG_p3, buf.X);
  }
  ge_p3 cD_p3, rA_p3;
  if (!scalarmult_roundtrip(sig.c, D_p3, cD_p3)) return false;
  if (!scalarmult_roundtrip(sig.r, A_p3, rA_p3)) return false;
  // The second equation uses the same c and response with the pair D and A, which ties both
  // relations to one secret.
  add_to_bytes(cD_p3, rA_p3, buf.Y);

  ec_scalar c2;
  hash_to_scalar(&buf, version == 1 ? tx_proof_v1_bytes : sizeof buf, c2);
  sc_sub(u8(c2.data), u8(c2.data), u8(sig.c.data));
  return sc_isnonzero(u8(c2.data)) == 0;
}

namespace {
// Prints the object's raw memory as hex. Each operator below passes sizeof its argument, so such a
// type must hold nothing but the bytes meant to be shown.
std::ostream& formatted(std::ostream& o, const void* p, std::size_t n) {
  tesso::to_hex::formatted(o, {static_cast<const std::uint8_t*>(p), n});
  return o;
}
}  // namespace

std::ostream& operator<<(std::ostream& o, const ec_point& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const ec_scalar& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const public_key& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const key_derivation& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const key_image& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const signature& v) { return formatted(o, &v, sizeof v); }
std::ostream& operator<<(std::ostream& o, const view_tag& v) { return formatted(o, &v, sizeof v); }

}  // namespace crypto
