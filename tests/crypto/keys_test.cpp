/*
 * Exercises the key and signature operations built on the ed25519 group. Fixed answers and
 * hand-built hash inputs pin down the exact bytes that are hashed, while freshly generated keys
 * check relations that must hold for any pair, such as both sides of an exchange reaching the same
 * derivation. Scalars at or above the group order l, undecodable points and degenerate signatures
 * are built by hand to check that they are refused, or reduced in the case of key recovery.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto-ops.h"
#include "crypto/crypto.h"
#include "helpers/hex.h"

using crypto::crypto_ops;
using zeld_test::to_hex;

namespace {

// The group order l in hex, least significant byte first. Adding it to a scalar changes the bytes
// but not the residue.
const char* const kL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

template <typename T>
T from_hex_pod(const std::string& hex) {
  return zeld_test::pod_from_hex<T>(hex);
}

crypto::key_derivation identity_derivation() {
  crypto::key_derivation d{};
  // The encoding of the identity point, whose y coordinate is 1. Being constant, it makes the
  // hashes that depend on it reproducible.
  d.data[0] = 1;
  return d;
}

// a + b as 256-bit little-endian numbers (no overflow for a, b below 2^255).
void add256(unsigned char* out, const unsigned char* a, const unsigned char* b) {
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. Both inputs are read before out[i] is
    // written, so out may be one of them.
    const unsigned s = a[i] + b[i] + carry;
    out[i] = static_cast<unsigned char>(s);
    carry = s >> 8;
  }
}

unsigned char* u8(void* p) { return static_cast<unsigned char*>(p); }

struct keypair {
  crypto::public_key pub;
  crypto::secret_key sec;
};

keypair make_keys() {
  keypair k;
  crypto_ops::generate_keys(k.pub, k.sec);
  return k;
}

}  // namespace

TEST(Keys, DerivationScalarsAndViewTagsKnownAnswers) {
  const auto D = identity_derivation();
  crypto::ec_scalar s;
  crypto_ops::derivation_to_scalar(D, 0, s);
  EXPECT_EQ(to_hex(s), "f17708d6670da63a741546bdf7a55c23aa159802c7f94397ce45ed91b5f3aa06");
  crypto::view_tag vt;
  crypto_ops::derive_view_tag(D, 0, vt);
  EXPECT_EQ(static_cast<unsigned char>(vt.data), 0x33);

  const char sep[] = "TXPROOF_V2";
  // The length 10 leaves out the terminating zero of the string.
  EXPECT_EQ(to_hex(crypto::cn_fast_hash(sep, 10)), "23692b68dbec0a2e32834096ebbd2865e47af7b467107f0c6596819541c91213");
}

TEST(Keys, HashedBytesCarryTheIndexAsVarint) {
  const auto D = identity_derivation();
  struct Case {
    std::uint64_t index;
    const char* varint;
  };
  // Seven bits per byte, lowest first, with the top bit set while more follow: 128 becomes 80 01.
  // The largest index needs ten bytes, nine carrying 63 bits and a last one carrying the remaining
  // bit.
  const Case cases[] = {{127, "7f"}, {128, "8001"}, {~std::uint64_t{0}, "ffffffffffffffffff01"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buf(D.data, D.data + 32);
    const auto v = zeld_test::from_hex(c.varint);
    buf.insert(buf.end(), v.begin(), v.end());
    crypto::ec_scalar expected, got;
    crypto::hash_to_scalar(buf.data(), buf.size(), expected);
    crypto_ops::derivation_to_scalar(D, c.index, got);
    EXPECT_EQ(got, expected) << c.index << " hashes " << buf.size() << " bytes";

    // The view tag hash starts with these eight characters, without a terminator, ahead of the
    // same derivation and index bytes. The tag is the first byte of the plain hash, with no
    // reduction modulo l.
    std::vector<std::uint8_t> tagged = {'v', 'i', 'e', 'w', '_', 't', 'a', 'g'};
    tagged.insert(tagged.end(), buf.begin(), buf.end());
    crypto::view_tag vt;
    crypto_ops::derive_view_tag(D, c.index, vt);
    EXPECT_EQ(vt.data, crypto::cn_fast_hash(tagged.data(), tagged.size()).data[0]) << c.index;
  }
}

TEST(Keys, SecretToPublic) {
  crypto::secret_key l;
  std::memcpy(l.data, zeld_test::from_hex(kL).data(), 32);
  crypto::public_key pub;
  // A secret key must be below l, and l itself is the smallest value refused.
  EXPECT_FALSE(crypto_ops::secret_key_to_public_key(l, pub));

  // A default-constructed secret key is zero. It is accepted, and zero times the base point is the
  // identity.
  crypto::secret_key zero;
  ASSERT_TRUE(crypto_ops::secret_key_to_public_key(zero, pub));
  EXPECT_EQ(to_hex(pub), "0100000000000000000000000000000000000000000000000000000000000000");

  const keypair k = make_keys();
  crypto::public_key again;
  ASSERT_TRUE(crypto_ops::secret_key_to_public_key(k.sec, again));
  EXPECT_EQ(again, k.pub);
  EXPECT_TRUE(crypto_ops::check_key(k.pub));
}

TEST(Keys, GenerateKeysRecoversAnUnreducedKey) {
  // l + 5: returned unchanged, with 5 as the secret key.
  crypto::secret_key recovery;
  const auto l = zeld_test::from_hex(kL);
  unsigned char five[32] = {5};
  add256(u8(recovery.data), l.data(), five);
  crypto::public_key pub;
  crypto::secret_key sec;
  // The final argument selects recovery from the supplied key in place of a random one. The return
  // value keeps the supplied bytes, while sec receives them reduced modulo l.
  const crypto::secret_key returned = crypto_ops::generate_keys(pub, sec, recovery, true);
  EXPECT_EQ(0, std::memcmp(returned.data, recovery.data, 32));
  EXPECT_EQ(to_hex(sec), "0500000000000000000000000000000000000000000000000000000000000000");
  crypto::secret_key five_key;
  five_key.data[0] = 5;
  crypto::public_key five_pub;
  ASSERT_TRUE(crypto_ops::secret_key_to_public_key(five_key, five_pub));
  EXPECT_EQ(pub, five_pub);

  // A fresh key is already reduced: all three agree.
  const crypto::secret_key fresh = crypto_ops::generate_keys(pub, sec);
  EXPECT_EQ(0, std::memcmp(fresh.data, sec.data, 32));
}

TEST(Keys, DerivationPipeline) {
  const keypair view = make_keys(), spend = make_keys(), tx = make_keys();

  crypto::key_derivation sender, receiver;
  // Each side multiplies the other's public key by its own secret, so both reach a multiple of the
  // same product of secrets.
  ASSERT_TRUE(crypto_ops::generate_key_derivation(view.pub, tx.sec, sender));
  ASSERT_TRUE(crypto_ops::generate_key_derivation(tx.pub, view.sec, receiver));
  EXPECT_EQ(sender, receiver);

  for (std::uint64_t index : {0u, 1u, 200u}) {
    crypto::public_key out_key;
    // The output key is the spend key plus a point derived from the shared secret and index. The
    // matching secret adds the same scalar to the spend secret, and the subaddress call subtracts
    // the point again, which must give back the spend key.
    ASSERT_TRUE(crypto_ops::derive_public_key(sender, index, spend.pub, out_key));
    crypto::secret_key out_sec;
    crypto_ops::derive_secret_key(receiver, index, spend.sec, out_sec);
    crypto::public_key from_sec;
    ASSERT_TRUE(crypto_ops::secret_key_to_public_key(out_sec, from_sec));
    EXPECT_EQ(from_sec, out_key) << index;

    crypto::public_key base;
    ASSERT_TRUE(crypto_ops::derive_subaddress_public_key(out_key, receiver, index, base));
    EXPECT_EQ(base, spend.pub) << index;
  }

  // The identity as public key derives the identity.
  crypto::public_key identity{};
  identity.data[0] = 1;
  crypto::key_derivation d;
  // Any multiple of the identity is the identity, so this input succeeds and is not treated as an
  // error.
  ASSERT_TRUE(crypto_ops::generate_key_derivation(identity, tx.sec, d));
  EXPECT_EQ(to_hex(d), "0100000000000000000000000000000000000000000000000000000000000000");
}

TEST(Keys, UndecodablePointsAreRefused) {
  crypto::public_key bad;
  std::memset(bad.data, 0xff, 32);
  bad.data[31] = 0x7f;  // y = 2^255 - 1 is not below p
  EXPECT_FALSE(crypto_ops::check_key(bad));
  const keypair k = make_keys();
  crypto::key_derivation d;
  crypto::public_key out;
  // Each operation that decodes a public key must report failure; the other arguments are valid,
  // so the bad point is the only reason to refuse.
  EXPECT_FALSE(crypto_ops::generate_key_derivation(bad, k.sec, d));
  EXPECT_FALSE(crypto_ops::derive_public_key(identity_derivation(), 0, bad, out));
  EXPECT_FALSE(crypto_ops::derive_subaddress_public_key(bad, identity_derivation(), 0, out));
}

TEST(Keys, KeyImagesDependOnTheKeyPair) {
  const keypair a = make_keys(), b = make_keys();
  crypto::key_image ia, ia2, ib;
  crypto_ops::generate_key_image(a.pub, a.sec, ia);
  // Repeated with the same pair to show that no randomness enters a key image.
  crypto_ops::generate_key_image(a.pub, a.sec, ia2);
  crypto_ops::generate_key_image(b.pub, b.sec, ib);
  EXPECT_EQ(ia, ia2);
  EXPECT_NE(ia, ib);
}

TEST(Signatures, SignAndVerify) {
  for (int i = 0; i < 1000; ++i) {
    const keypair k = make_keys();
    crypto::hash h;
    crypto::generate_random_bytes_thread_safe(32, reinterpret_cast<std::uint8_t*>(h.data));
    crypto::signature sig;
    crypto_ops::generate_signature(h, k.pub, k.sec, sig);
    ASSERT_TRUE(crypto_ops::check_signature(h, k.pub, sig)) << i;
    if (i < 20) {
      crypto::hash other = h;
      // Flips the lowest bit of a different byte in each of the first 20 rounds.
      other.data[i] ^= 1;
      EXPECT_FALSE(crypto_ops::check_signature(other, k.pub, sig));
    }
  }
}

TEST(Signatures, RefusedForms) {
  const keypair k = make_keys();
  crypto::hash h = crypto::cn_fast_hash("message", 7);
  crypto::signature sig;
  crypto_ops::generate_signature(h, k.pub, k.sec, sig);
  ASSERT_TRUE(crypto_ops::check_signature(h, k.pub, sig));
  const auto l = zeld_test::from_hex(kL);

  // c or r plus l: same residue, refused all the same.
  crypto::signature big_c = sig, big_r = sig;
  // Both terms are below 2^253, so the sum fits in 32 bytes and no carry is lost.
  add256(u8(big_c.c.data), u8(sig.c.data), l.data());
  add256(u8(big_r.r.data), u8(sig.r.data), l.data());
  EXPECT_FALSE(crypto_ops::check_signature(h, k.pub, big_c));
  EXPECT_FALSE(crypto_ops::check_signature(h, k.pub, big_r));

  crypto::signature zero_c = sig;
  std::memset(zero_c.c.data, 0, 32);
  EXPECT_FALSE(crypto_ops::check_signature(h, k.pub, zero_c));

  // A commitment at the identity, with c the matching hash: r = -c x makes c P + r B vanish.
  struct {
    // The three members are hashed as one block in this order: message hash, public key,
    // commitment.
    crypto::hash h;
    crypto::public_key p;
    crypto::ec_point comm;
  } buf;
  buf.h = h;
  buf.p = k.pub;
  std::memset(&buf.comm, 0, 32);
  buf.comm.data[0] = 1;
  crypto::signature forged;
  crypto::hash_to_scalar(&buf, sizeof buf, forged.c);
  unsigned char zero[32] = {0};
  // Computes 0 - c * x modulo l, with x the secret key. Then c P + r B = c x B - c x B is the
  // identity, which is the commitment hashed above, so the hash comparison alone would accept this
  // signature. The refusal has to come from rejecting an identity commitment.
  sc_mulsub(u8(forged.r.data), u8(forged.c.data), u8(const_cast<char*>(k.sec.data)), zero);
  EXPECT_FALSE(crypto_ops::check_signature(h, k.pub, forged));
}

TEST(Keys, PrintedAsHexInBrackets) {
  crypto::public_key k{};
  k.data[0] = static_cast<char>(0xab);
  std::ostringstream s;
  s << k << ' ' << crypto::null_hash;
  // A key prints as 64 digits: two for the byte set above and 62 zeros for the other 31.
  EXPECT_EQ(s.str(), "<ab" + std::string(62, '0') + "> <" + std::string(64, '0') + ">");
}
