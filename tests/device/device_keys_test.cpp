/*
 * Checks the software key device by computing the same value a second way and comparing bytes. The
 * second way is a crypto_ops primitive, rct point arithmetic or a hash input assembled by hand, so
 * an error shared by the device's own methods still shows. Keys come from helpers that take a text
 * label. Most tests run on a device owned by the fixture; the last one derives a device that
 * counts virtual calls. Inputs that must be refused are tried as well, and where outputs have a
 * prior value they are compared with it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "crypto/crypto-ops.h"
#include "crypto/hash.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/account.h"
#include "chain_types/keypair.h"
#include "chain_types/subaddress_index.h"
#include "device/default/device_default.hpp"
#include "device_test_keys.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

using namespace device_test;

namespace {

class SoftwareDevice : public LogFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so the mode and name that one test sets
  // do not reach the next.
  hw::core::device_default dev;
};

// Point addition on the encoded 32-byte form. The tests use it to state relations such as D = B +
// m*G without asking the device; the result is copied bytewise because rct and crypto have
// separate key types.
crypto::public_key plus(const crypto::public_key& a, const crypto::public_key& b) {
  const rct::key s = rct::addKeys(rk(a), rk(b));
  crypto::public_key out;
  std::memcpy(&out, &s, 32);
  return out;
}

// Hs("SubAddr\0" || a || major LE || minor LE), built independently of the device.
crypto::secret_key subaddress_scalar(const crypto::secret_key& a, std::uint32_t major, std::uint32_t minor) {
  // Layout: 8 prefix bytes (seven letters and the zero), 32 key bytes at offset 8, major at 40,
  // minor at 44, 48 in total. Moving any field changes the scalar.
  unsigned char data[48] = {'S', 'u', 'b', 'A', 'd', 'd', 'r', 0};
  std::memcpy(data + 8, &a, 32);
  // Shifting writes the least significant byte first whatever the byte order of the host: major 3
  // becomes 03 00 00 00 at offsets 40 to 43.
  for (int i = 0; i < 4; ++i) {
    data[40 + i] = static_cast<unsigned char>(major >> (8 * i));
    data[44 + i] = static_cast<unsigned char>(minor >> (8 * i));
  }
  crypto::secret_key m;
  crypto::hash_to_scalar(data, sizeof data, m);
  return m;
}

}  // namespace

TEST_F(SoftwareDevice, IdentityAndBaseBodies) {
  EXPECT_EQ(dev.get_type(), hw::device::TYPE_SOFTWARE);
  EXPECT_EQ(dev.device_protocol(), hw::device::PROTOCOL_PLAIN);
  EXPECT_FALSE(static_cast<bool>(dev));
  EXPECT_EQ(dev.get_mode(), hw::device::MODE_IDLE);
  EXPECT_EQ(dev.get_name(), "");
  EXPECT_FALSE(dev.has_ki_cold_sync());
  EXPECT_FALSE(dev.has_tx_cold_sign());
  EXPECT_TRUE(dev.has_ki_live_refresh());
  // The calls run left to right and stop at the first false, so one failure here also skips the
  // calls after it.
  EXPECT_TRUE(dev.init() && dev.connect() && dev.disconnect() && dev.release() && dev.try_lock());

  EXPECT_TRUE(dev.set_mode(hw::device::MODE_BUILD_DUMMY));
  EXPECT_EQ(dev.get_mode(), hw::device::MODE_BUILD_DUMMY);
  // The number is stored as given, with no range check; the ledger device, by contrast, throws for
  // mode 4 in its own test.
  EXPECT_TRUE(dev.set_mode(static_cast<hw::device::device_mode>(7)));
  EXPECT_EQ(static_cast<unsigned>(dev.get_mode()), 7u);

  EXPECT_TRUE(dev.set_name("x:y"));
  EXPECT_EQ(dev.get_name(), "x:y");

  // The base key-image hook leaves its outputs alone.
  const auto keys = account("identity");
  cryptonote::keypair in{pair("kp").pub, pair("kp").sec};
  crypto::key_image ki;
  // A nonzero fill makes any write to the image visible, including one that clears it.
  std::memset(&ki, 0x5a, sizeof ki);
  const crypto::key_image ki_before = ki;
  const cryptonote::keypair in_before = in;
  EXPECT_FALSE(dev.compute_key_image(keys, pair("out").pub, crypto::key_derivation{}, 0, {0, 1}, in, ki));
  EXPECT_TRUE(same_bytes(ki, ki_before));
  EXPECT_TRUE(same_bytes(in.pub, in_before.pub));
  // Naming ec_scalar makes the comparison run on the scalar itself and not on the secret_key
  // wrapper.
  EXPECT_TRUE(same_bytes<crypto::ec_scalar>(in.sec, in_before.sec));
}

TEST_F(SoftwareDevice, KeyAccessorsAreNotSupported) {
  cryptonote::account_public_address address{pair("a").pub, pair("b").pub};
  const auto before = address;
  crypto::secret_key view = scalar("v"), spend = scalar("s");
  const crypto::secret_key view_before = view, spend_before = spend;
  // FAIL leaves the test at once if nothing is thrown. An exception of another type is not caught
  // here, and GoogleTest reports it as a failure. The number inside the text is compared too, so
  // it must equal the one the device puts there.
  try {
    dev.get_public_address(address);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "device function not supported: get_public_address (device line 114).");
  }
  try {
    dev.get_secret_keys(view, spend);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "device function not supported: get_secret_keys (device line 117).");
  }
  // Both calls must throw before they write, so the caller's address and keys keep their old
  // bytes.
  EXPECT_TRUE(address == before);
  EXPECT_TRUE(same_bytes<crypto::ec_scalar>(view, view_before));
  EXPECT_TRUE(same_bytes<crypto::ec_scalar>(spend, spend_before));
}

TEST_F(SoftwareDevice, DerivationPropertiesOverFixedKeys) {
  const char* seeds[] = {"alice", "bob", "carol"};
  for (const char* seed : seeds) {
    SCOPED_TRACE(seed);
    const key_pair receiver = pair(std::string(seed) + " view");
    const key_pair spend = pair(std::string(seed) + " spend");
    const key_pair tx = pair(std::string(seed) + " tx");

    crypto::key_derivation sender_side, receiver_side;
    // Sender and receiver each combine their own secret with the other's public key. With A = a*G
    // and R = r*G both get 8*r*a*G, so the results must be identical.
    ASSERT_TRUE(dev.generate_key_derivation(receiver.pub, tx.sec, sender_side));
    ASSERT_TRUE(dev.generate_key_derivation(tx.pub, receiver.sec, receiver_side));
    EXPECT_TRUE(same_bytes(sender_side, receiver_side));

    // 300 does not fit in one byte. Cut to eight bits it would become 44, which would normally
    // give a different view tag from the crypto_ops one below.
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(300)}) {
      crypto::secret_key x;
      // With s the scalar hashed from derivation and index, the secret is x = s + b and the public
      // key is P = s*G + B. Hence x*G = P, though the two are derived from different inputs.
      ASSERT_TRUE(dev.derive_secret_key(sender_side, i, spend.sec, x));
      crypto::public_key X, P;
      ASSERT_TRUE(dev.secret_key_to_public_key(x, X));
      ASSERT_TRUE(dev.derive_public_key(sender_side, i, spend.pub, P));
      EXPECT_TRUE(same_bytes(X, P));
      EXPECT_TRUE(dev.verify_keys(x, P));

      crypto::public_key back;
      // The inverse step, P - s*G, must give back the spend key. A scanner uses this to learn
      // which address an output pays.
      ASSERT_TRUE(dev.derive_subaddress_public_key(P, sender_side, i, back));
      EXPECT_TRUE(same_bytes(back, spend.pub));

      // Key image x * Hp(P) and the primitives the device forwards to.
      crypto::key_image image, expected_image;
      ASSERT_TRUE(dev.generate_key_image(P, x, image));
      crypto::crypto_ops::generate_key_image(P, x, expected_image);
      EXPECT_TRUE(same_bytes(image, expected_image));

      crypto::view_tag tag, expected_tag;
      ASSERT_TRUE(dev.derive_view_tag(sender_side, i, tag));
      crypto::crypto_ops::derive_view_tag(sender_side, i, expected_tag);
      EXPECT_EQ(tag.data, expected_tag.data);

      crypto::ec_scalar s;
      ASSERT_TRUE(dev.derivation_to_scalar(sender_side, i, s));
      // pub_of takes a secret_key while the device returns a bare ec_scalar, so the 32 bytes are
      // copied over. Adding s*G to B then rebuilds P, which ties this scalar to the one used
      // inside derive_public_key.
      crypto::secret_key s_key;
      std::memcpy(s_key.data, s.data, 32);
      EXPECT_TRUE(same_bytes(plus(pub_of(s_key), spend.pub), P));
    }

    // The software device keeps derivations as they are.
    crypto::key_derivation d = sender_side;
    EXPECT_TRUE(dev.conceal_derivation(d, tx.pub, {}, receiver_side, {}));
    EXPECT_TRUE(same_bytes(d, sender_side));
  }
}

TEST_F(SoftwareDevice, RefusedInputsGiveFalse) {
  const key_pair k = pair("refused");
  crypto::key_derivation d;
  crypto::public_key out;
  EXPECT_FALSE(dev.generate_key_derivation(not_a_point(), k.sec, d));
  // A valid derivation is needed first, so that the two refusals below can come only from the bad
  // point. The ASSERT stops the test if d was not filled.
  ASSERT_TRUE(dev.generate_key_derivation(k.pub, k.sec, d));
  EXPECT_FALSE(dev.derive_public_key(d, 0, not_a_point(), out));
  EXPECT_FALSE(dev.derive_subaddress_public_key(not_a_point(), d, 0, out));

  // A scalar not below the group order is refused even though its reduction matches.
  crypto::secret_key big = k.sec;
  const rct::key l = rct::L;
  unsigned char carry = 0;
  for (int i = 0; i < 32; ++i) {  // big = k + L, still below 2^256 for these keys
    // Bytewise addition, least significant byte first: 0xf0 + 0x20 with no carry is 0x110, which
    // stores 0x10 and carries 1. The cast to unsigned char matters where char is signed, since
    // bytes from 0x80 up would otherwise enter the sum as negative numbers.
    const unsigned sum = static_cast<unsigned char>(big.data[i]) + l.bytes[i] + carry;
    big.data[i] = static_cast<char>(sum & 0xff);
    carry = static_cast<unsigned char>(sum >> 8);
  }
  // A carry left over would mean that big lost its top bit and no longer equals k modulo L, and
  // the refusals below would prove nothing.
  ASSERT_EQ(carry, 0);
  EXPECT_FALSE(dev.secret_key_to_public_key(big, out));
  // The public key is the matching one, so the range of the scalar is what causes the refusal. The
  // next two lines are the controls: the reduced scalar passes, and a valid but foreign key fails.
  EXPECT_FALSE(dev.verify_keys(big, k.pub));
  EXPECT_TRUE(dev.verify_keys(k.sec, k.pub));
  EXPECT_FALSE(dev.verify_keys(k.sec, pair("other").pub));
}

TEST_F(SoftwareDevice, ScalarAndPointOperations) {
  const key_pair a = pair("a"), b = pair("b");
  rct::key aG, abG, expected;
  ASSERT_TRUE(dev.scalarmultBase(aG, rk(a.sec)));
  EXPECT_TRUE(same_bytes(aG, rk(a.pub)));
  ASSERT_TRUE(dev.scalarmultKey(abG, rk(b.pub), rk(a.sec)));
  // The device computes a*(b*G) and the reference b*(a*G), with the roles swapped, so the two
  // agree only if both multiplications are right.
  rct::scalarmultKey(expected, rct::scalarmultBase(rk(a.sec)), rk(b.sec));
  EXPECT_TRUE(abG == expected);

  crypto::secret_key sum;
  ASSERT_TRUE(dev.sc_secret_add(sum, a.sec, b.sec));
  // (a + b)*G must equal a*G + b*G, which holds also when the scalar sum wraps past the group
  // order.
  EXPECT_TRUE(same_bytes(pub_of(sum), plus(a.pub, b.pub)));

  // Recovery gives the recovery key's pair; otherwise two fresh pairs differ.
  crypto::public_key pub;
  crypto::secret_key sec;
  dev.generate_keys(pub, sec, a.sec, true);
  EXPECT_TRUE(same_bytes<crypto::ec_scalar>(sec, a.sec));
  EXPECT_TRUE(same_bytes(pub, a.pub));
  crypto::public_key pub2;
  crypto::secret_key sec2;
  // These calls overwrite the recovered pair, so the verify_keys below is about a freshly
  // generated one.
  dev.generate_keys(pub, sec);
  dev.generate_keys(pub2, sec2);
  EXPECT_FALSE(same_bytes<crypto::ec_scalar>(sec, sec2));
  EXPECT_TRUE(dev.verify_keys(sec, pub));
}

TEST_F(SoftwareDevice, SubaddressKeys) {
  const auto keys = account("subaddress");
  const crypto::public_key& B = keys.account_address.spend_public_key;

  // (0, 0) is the account itself, without hashing.
  EXPECT_TRUE(same_bytes(dev.get_subaddress_spend_public_key(keys, {0, 0}), B));
  EXPECT_TRUE(dev.get_subaddress(keys, {0, 0}) == keys.account_address);

  // The secret is hashed for (0, 0) too: no special case there.
  EXPECT_TRUE(same_bytes<crypto::ec_scalar>(dev.get_subaddress_secret_key(keys.view_secret_key, {0, 0}),
                                            subaddress_scalar(keys.view_secret_key, 0, 0)));

  // 0/1 and 1/0 show that one zero index is not enough for the special case, 3/7 and 7/3 swap the
  // indices, and 0xffffffff fills all four bytes of major.
  const struct { std::uint32_t major, minor; } cases[] = {{0, 1}, {1, 0}, {1, 1}, {3, 7}, {7, 3}, {0xffffffffu, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.minor));
    const crypto::secret_key m = subaddress_scalar(keys.view_secret_key, c.major, c.minor);
    EXPECT_TRUE(
        same_bytes<crypto::ec_scalar>(dev.get_subaddress_secret_key(keys.view_secret_key, {c.major, c.minor}), m));
    // The subaddress spend key is D = B + m*G. Its view key, checked below, is a*D and not a
    // multiple of G, so it depends on the account's view secret and on both indices through D.
    const crypto::public_key D = plus(B, pub_of(m));
    EXPECT_TRUE(same_bytes(dev.get_subaddress_spend_public_key(keys, {c.major, c.minor}), D));
    const auto address = dev.get_subaddress(keys, {c.major, c.minor});
    EXPECT_TRUE(same_bytes(address.spend_public_key, D));
    EXPECT_TRUE(rk(address.view_public_key) == rct::scalarmultKey(rk(D), rk(keys.view_secret_key)));
  }
  // The indices sit at fixed places in the hash input.
  EXPECT_FALSE(
      same_bytes(dev.get_subaddress_spend_public_key(keys, {3, 7}), dev.get_subaddress_spend_public_key(keys, {7, 3})));
}

TEST_F(SoftwareDevice, SubaddressKeyRanges) {
  const auto keys = account("range");
  const crypto::public_key& B = keys.account_address.spend_public_key;

  // The end is exclusive: begin 0 and end 3 give minors 0, 1 and 2.
  const auto first = dev.get_subaddress_spend_public_keys(keys, 0, 0, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(same_bytes(first[0], B));
  for (std::uint32_t i = 1; i < 3; ++i)
    EXPECT_TRUE(same_bytes(first[i], dev.get_subaddress_spend_public_key(keys, {0, i})));

  // Only account 0 minor 0 is B itself.
  const auto second = dev.get_subaddress_spend_public_keys(keys, 1, 0, 2);
  ASSERT_EQ(second.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(same_bytes(second[i], B));
    EXPECT_TRUE(same_bytes(second[i], dev.get_subaddress_spend_public_key(keys, {1, i})));
  }

  // Positions count from begin: element i holds minor 5 + i, so the last one is 7.
  const auto shifted = dev.get_subaddress_spend_public_keys(keys, 2, 5, 8);
  ASSERT_EQ(shifted.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_TRUE(same_bytes(shifted[i], dev.get_subaddress_spend_public_key(keys, {2, 5 + i})));

  // An empty range is a valid request; a begin above end throws, as the next test shows.
  EXPECT_TRUE(dev.get_subaddress_spend_public_keys(keys, 0, 4, 4).empty());
}

TEST_F(SoftwareDevice, SubaddressKeyRangeFailures) {
  // Not const: the lambda captures keys by reference, so the broken spend key set further down is
  // what its later calls use.
  auto keys = account("range failures");
  const auto expect_failure = [&](std::uint32_t begin, std::uint32_t end, const char* text) {
    // Drops earlier records, so that the single record expected below must come from this call.
    // The same text has to appear both in the exception and in the log.
    capture->take();
    try {
      dev.get_subaddress_spend_public_keys(keys, 0, begin, end);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
    const auto records = capture->take();
    // This ASSERT returns from the lambda alone; it protects the records[0] accesses, and the test
    // goes on with its next case.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].logger, "serialization");
    EXPECT_EQ(records[0].message, text);
  };
  el::Loggers::setCategories("*:WARNING", true);
  expect_failure(5, 4, "begin > end");
  keys.account_address.spend_public_key = not_a_point();
  // The range 0 to 0 asks for no key, yet it fails: the spend key is decoded before any index is
  // looked at.
  expect_failure(0, 0, "ge_frombytes_vartime failed to convert spend public key");
  expect_failure(0, 2, "ge_frombytes_vartime failed to convert spend public key");
}

TEST_F(SoftwareDevice, ChachaKeyFromAccountKeys) {
  const auto keys = account("chacha");
  // 32 view key bytes, 32 spend key bytes and one closing byte; the order is part of the
  // derivation, so swapping the keys gives another result.
  unsigned char data[65];
  std::memcpy(data, &keys.view_secret_key, 32);
  std::memcpy(data + 32, &keys.spend_secret_key, 32);
  data[64] = 0x8c;
  char once[32], twice[32];
  cn_slow_hash(data, sizeof data, once, 0, 0, 0);
  cn_slow_hash(once, 32, twice, 0, 0, 0);

  crypto::chacha_key k0, k1, k2;
  ASSERT_TRUE(dev.generate_chacha_key(keys, k0, 0));
  // 0 and 1 rounds give the same key because the first hash is always made. Two rounds hash the
  // 32-byte result once more.
  ASSERT_TRUE(dev.generate_chacha_key(keys, k1, 1));
  ASSERT_TRUE(dev.generate_chacha_key(keys, k2, 2));
  EXPECT_EQ(std::memcmp(k0.data(), once, 32), 0);
  EXPECT_EQ(std::memcmp(k1.data(), once, 32), 0);
  EXPECT_EQ(std::memcmp(k2.data(), twice, 32), 0);
}

TEST_F(SoftwareDevice, ShortPaymentIdCipher) {
  const key_pair view = pair("pid view"), tx = pair("pid tx");
  crypto::key_derivation d;
  // The derivation is made by the primitive, so the expected mask does not depend on the device
  // under test.
  ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(view.pub, tx.sec, d));
  unsigned char data[33];
  std::memcpy(data, &d, 32);
  data[32] = 0x8d;
  const crypto::hash h = crypto::cn_fast_hash(data, sizeof data);

  crypto::hash8 id;
  for (int i = 0; i < 8; ++i) id.data[i] = static_cast<char>(0x10 + i);
  const crypto::hash8 plain = id;
  ASSERT_TRUE(dev.encrypt_payment_id(id, view.pub, tx.sec));
  // The first 8 hash bytes are the mask. The XOR is done in int, hence the cast back to char
  // before comparing.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(id.data[i], static_cast<char>(plain.data[i] ^ h.data[i])) << i;
  // The recipient side undoes it with its own half of the derivation.
  ASSERT_TRUE(dev.decrypt_payment_id(id, tx.pub, view.sec));
  EXPECT_TRUE(id == plain);

  EXPECT_FALSE(dev.encrypt_payment_id(id, not_a_point(), tx.sec));
  // The failed call must not leave a half-encrypted id behind.
  EXPECT_TRUE(id == plain);
}

TEST_F(SoftwareDevice, TransactionProofGoesToThePrimitive) {
  const key_pair r = pair("proof r"), a = pair("proof a");
  crypto::public_key R = r.pub;
  crypto::key_derivation D8;
  ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(a.pub, r.sec, D8));
  // D = r * A, the value the proof commits to (without the cofactor).
  const rct::key D = rct::scalarmultKey(rk(a.pub), rk(r.sec));
  crypto::public_key Dp;
  std::memcpy(&Dp, &D, 32);
  const crypto::hash prefix = crypto::cn_fast_hash("prefix", 6);
  crypto::signature sig;
  dev.generate_tx_proof(prefix, R, a.pub, boost::none, Dp, r.sec, sig);
  // The check takes public values and the signature but not r.sec. It passes only if R = r*G and D
  // = r*A share the same r.
  EXPECT_TRUE(crypto::crypto_ops::check_tx_proof(prefix, R, a.pub, boost::none, Dp, sig, 2));
}

namespace {
// Counts the calls that the composite operations make through the device.
class counting_device : public hw::core::device_default {
 public:
  int subaddress_secrets = 0;
  int derivations = 0;
  crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& sec,
                                               const cryptonote::subaddress_index& index) override {
    ++subaddress_secrets;
    return device_default::get_subaddress_secret_key(sec, index);
  }
  bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                               crypto::key_derivation& derivation) override {
    ++derivations;
    return device_default::generate_key_derivation(pub, sec, derivation);
  }
};
}  // namespace

TEST(SoftwareDeviceComposition, CompositeOperationsCallThroughTheDevice) {
  counting_device dev;
  const auto keys = account("through");
  // Minors 0 to 3 are requested and 1, 2 and 3 need a secret. The counters are not reset, so the
  // numbers below are running totals.
  dev.get_subaddress_spend_public_keys(keys, 0, 0, 4);
  EXPECT_EQ(dev.subaddress_secrets, 3);  // (0, 0) is B itself
  // One secret serves the whole address: the view key is computed from the spend key D and needs
  // no second hash.
  dev.get_subaddress(keys, {2, 2});
  EXPECT_EQ(dev.subaddress_secrets, 4);
  dev.get_subaddress(keys, {0, 0});
  EXPECT_EQ(dev.subaddress_secrets, 4);

  crypto::hash8 id{};
  EXPECT_TRUE(dev.encrypt_payment_id(id, keys.account_address.view_public_key, keys.spend_secret_key));
  EXPECT_EQ(dev.derivations, 1);
}
