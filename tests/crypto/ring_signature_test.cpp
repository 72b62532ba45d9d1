/*
 * Signs with freshly generated keys and checks that the verifiers accept the result, then changes
 * one input at a time and expects refusal. The ring tests copy a signed ring and damage the copy;
 * the transaction proof tests build their keys in proof_setup and vary version, message and spend
 * key. Input that does not decode as a point is tried on both sides: the verifiers return false,
 * the ring signer ends the process and the proof signer throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/crypto-ops.h"
#include "crypto/crypto.h"
#include "helpers/hex.h"

using crypto::crypto_ops;

namespace {

// The key types hold their bytes in another character type than the ge_ functions take; going
// through void* allows a plain static_cast.
unsigned char* u8(void* p) { return static_cast<unsigned char*>(p); }

// Little-endian 2^255 - 1, which is p + 18 for p = 2^255 - 19, with the sign bit clear: not a
// canonical y coordinate. The tests rely on the decoder refusing it.
crypto::public_key undecodable_key() {
  crypto::public_key bad;
  std::memset(bad.data, 0xff, 32);
  bad.data[31] = 0x7f;
  return bad;
}

// A complete signed ring. ptrs holds addresses into this object's own keys, in ring order, and is
// what signer and verifier are given; a change to keys[i] therefore shows in the next check().
struct ring {
  std::vector<crypto::public_key> keys;
  std::vector<const crypto::public_key*> ptrs;
  crypto::secret_key sec;
  crypto::key_image image;
  crypto::hash prefix;
  std::vector<crypto::signature> sigs;

  // Needs real < n, since only that member's secret is kept and its key gives the image. keys has
  // its full size from the start and never grows, so the addresses taken below stay good.
  ring(std::size_t n, std::size_t real) : keys(n), sigs(n) {
    for (std::size_t i = 0; i < n; ++i) {
      crypto::secret_key s;
      crypto_ops::generate_keys(keys[i], s);
      if (i == real) sec = s;
    }
    for (const auto& k : keys) ptrs.push_back(&k);
    crypto_ops::generate_key_image(keys[real], sec, image);
    // The message is just the hash of n's bytes: rings of one size share it.
    prefix = crypto::cn_fast_hash(&n, sizeof n);
    crypto_ops::generate_ring_signature(prefix, image, ptrs.data(), n, sec, real, sigs.data());
  }
  // ptrs is rebuilt rather than copied. Copied pointers would lead to the source's keys, and
  // damage done to the copy's keys would go unseen by check().
  ring(const ring& o) : keys(o.keys), sec(o.sec), image(o.image), prefix(o.prefix), sigs(o.sigs) {
    for (const auto& k : keys) ptrs.push_back(&k);
  }
  bool check() const { return crypto_ops::check_ring_signature(prefix, image, ptrs.data(), ptrs.size(), sigs.data()); }
};

}  // namespace

TEST(RingSignatures, VerifyAtEveryRealPosition) {
  ring one(1, 0);
  EXPECT_TRUE(one.check());
  // Tries each position for each size from 2 to 16, 135 rings in all; the ring of one is checked
  // above.
  for (std::size_t n = 2; n <= 16; ++n) {
    for (std::size_t real = 0; real < n; ++real) {
      ring r(n, real);
      ASSERT_TRUE(r.check()) << n << " members, real " << real;
    }
  }
}

// Each case starts from a new copy of base, so exactly one thing is wrong in it.
TEST(RingSignatures, TamperingFails) {
  ring base(5, 2);
  ASSERT_TRUE(base.check());
  {
    ring r = base;
    r.prefix.data[7] ^= 1;
    EXPECT_FALSE(r.check());
  }
  {
    ring r = base;
    r.image.data[3] ^= 1;
    EXPECT_FALSE(r.check());
  }
  for (std::size_t i = 0; i < 5; ++i) {
    ring r = base;
    // The changed bytes may be another point or none at all; the check has to fail either way.
    r.keys[i].data[0] ^= 1;
    EXPECT_FALSE(r.check()) << "member " << i;
  }
  {
    ring r = base;
    // Only the order changes: members 0 and 4 trade places while the real one stays at 2. Each
    // signature entry belongs to its position.
    std::swap(r.ptrs[0], r.ptrs[4]);
    EXPECT_FALSE(r.check());
  }
}

TEST(RingSignatures, UnreducedScalarsAndBadImagesAreRefused) {
  ring r(3, 1);
  ASSERT_TRUE(r.check());
  // c_0 + l has the same residue but is refused.
  const auto l = zeld_test::from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  ring big = r;
  unsigned carry = 0;
  // Adds l byte by byte from the low end. A byte 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1
  // carried. The sum stays below 2^254, so no carry is lost after byte 31.
  for (int i = 0; i < 32; ++i) {
    // The cast keeps bytes from 0x80 up from being sign-extended before the addition.
    const unsigned s = static_cast<unsigned char>(big.sigs[0].c.data[i]) + l[i] + carry;
    big.sigs[0].c.data[i] = static_cast<char>(s);
    carry = s >> 8;
  }
  EXPECT_FALSE(big.check());

  ring bad_image = r;
  // A key image and a public key are different types; assigning through their common base copies
  // just the point bytes.
  static_cast<crypto::ec_point&>(bad_image.image) = undecodable_key();
  EXPECT_FALSE(bad_image.check());

  ring bad_member = r;
  bad_member.keys[2] = undecodable_key();
  EXPECT_FALSE(bad_member.check());
}

// EXPECT_EXIT runs the statement in a child process, so the signer's exit leaves this one alive.
// The image is tried first, while the keys are still good; then a member other than the real one
// is spoiled.
TEST(RingSignaturesDeathTest, BadInputStopsTheSigner) {
  ring r(3, 0);
  crypto::key_image bad_image;
  static_cast<crypto::ec_point&>(bad_image) = undecodable_key();
  std::vector<crypto::signature> sigs(3);
  EXPECT_EXIT(crypto_ops::generate_ring_signature(r.prefix, bad_image, r.ptrs.data(), 3, r.sec, 0, sigs.data()),
              ::testing::ExitedWithCode(1), "invalid key image");
  r.keys[1] = undecodable_key();
  EXPECT_EXIT(crypto_ops::generate_ring_signature(r.prefix, r.image, r.ptrs.data(), 3, r.sec, 0, sigs.data()),
              ::testing::ExitedWithCode(1), "invalid pubkey");
}

namespace {

// A proof of the transaction key r behind R = r G (or r B for a subaddress) and D = r A.
struct proof_setup {
  crypto::secret_key r, a, b;
  crypto::public_key R, A, B, D;
  crypto::hash msg;

  // R is computed on base B for a subaddress and on G otherwise, while D = r A in both cases. The
  // keys come straight from generate_keys, so the decoding results are not looked at.
  explicit proof_setup(bool subaddress) {
    crypto_ops::generate_keys(A, a);
    crypto_ops::generate_keys(B, b);
    // Only the secret half is wanted here; R may need another base than G.
    crypto::public_key unused;
    crypto_ops::generate_keys(unused, r);
    ge_p3 point;
    ge_p2 prod;
    if (subaddress) {
      ge_frombytes_vartime(&point, u8(B.data));
      ge_scalarmult(&prod, u8(r.data), &point);
      ge_tobytes(u8(R.data), &prod);
    } else {
      crypto_ops::secret_key_to_public_key(r, R);
    }
    ge_frombytes_vartime(&point, u8(A.data));
    ge_scalarmult(&prod, u8(r.data), &point);
    ge_tobytes(u8(D.data), &prod);
    msg = crypto::cn_fast_hash("proof", 5);
  }
};

}  // namespace

// A proof passes only under the version that made it, and versions 0 and 3 are refused for both.
// The spend key must be given to the check exactly when it was given to the signer.
TEST(TxProofs, VersionsAndSpendKey) {
  const proof_setup plain(false);
  const boost::optional<crypto::public_key> none;
  crypto::signature v2, v1;
  crypto_ops::generate_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, plain.r, v2);
  crypto_ops::generate_tx_proof_v1(plain.msg, plain.R, plain.A, none, plain.D, plain.r, v1);
  EXPECT_TRUE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v2, 2));
  EXPECT_FALSE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v2, 1));
  EXPECT_TRUE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v1, 1));
  EXPECT_FALSE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v1, 2));
  for (int version : {0, 3}) {
    EXPECT_FALSE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v1, version));
    EXPECT_FALSE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, none, plain.D, v2, version));
  }
  // Made without B, checked with B: the zeros at the end of the buffer no longer match.
  EXPECT_FALSE(crypto_ops::check_tx_proof(plain.msg, plain.R, plain.A, plain.B, plain.D, v2, 2));
  crypto::hash other = plain.msg;
  other.data[0] ^= 1;
  EXPECT_FALSE(crypto_ops::check_tx_proof(other, plain.R, plain.A, none, plain.D, v2, 2));

  const proof_setup sub(true);
  crypto::signature with_b;
  crypto_ops::generate_tx_proof(sub.msg, sub.R, sub.A, sub.B, sub.D, sub.r, with_b);
  EXPECT_TRUE(crypto_ops::check_tx_proof(sub.msg, sub.R, sub.A, sub.B, sub.D, with_b, 2));
  EXPECT_FALSE(crypto_ops::check_tx_proof(sub.msg, sub.R, sub.A, none, sub.D, with_b, 2));
}

// Each case spoils one key and leaves the others good, so the message names the key that was
// caught. B is absent except in case 2, where it is the bad one.
TEST(TxProofs, InvalidKeysThrowBeforeSigning) {
  const proof_setup s(false);
  const crypto::public_key bad = undecodable_key();
  struct Case {
    int which;
    const char* message;
  };
  const Case cases[] = {{0, "tx pubkey is invalid"},
                        {1, "recipient view pubkey is invalid"},
                        {2, "recipient spend pubkey is invalid"},
                        {3, "key derivation is invalid"}};
  for (const auto& c : cases) {
    const crypto::public_key& R = c.which == 0 ? bad : s.R;
    const crypto::public_key& A = c.which == 1 ? bad : s.A;
    boost::optional<crypto::public_key> B;
    if (c.which == 2) B = bad;
    const crypto::public_key& D = c.which == 3 ? bad : s.D;
    crypto::signature sig;
    // A recognisable filler: after the throw the signature must still hold it, which shows that
    // nothing was written before the keys were checked.
    std::memset(&sig, 0x77, sizeof sig);
    const crypto::signature untouched = sig;
    try {
      crypto_ops::generate_tx_proof(s.msg, R, A, B, D, s.r, sig);
      ADD_FAILURE() << "no throw for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(sig, untouched);
    // The same bad key makes the verifier return false instead of throwing.
    EXPECT_FALSE(crypto_ops::check_tx_proof(s.msg, R, A, B, D, sig, 2));
  }
}
