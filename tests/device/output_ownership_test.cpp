// Ownership of outputs (main address, additional keys, subaddresses, view tags) and the
// one-time keys and key images of owned outputs.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto-ops.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/output_ownership.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "device/default/device_default.hpp"
#include "device_test_keys.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

using device_test::pub_of;
using device_test::scalar;

bool same(const crypto::secret_key& a, const crypto::secret_key& b) { return device_test::same_bytes(a, b); }

// Scalar addition modulo the group order. Secrets add up the way their points do, so the sum is
// the secret of the summed public keys; the tests use this for subaddress and multisig spend keys.
crypto::secret_key add(const crypto::secret_key& a, const crypto::secret_key& b) {
  crypto::secret_key r;
  sc_add(reinterpret_cast<unsigned char*>(r.data), reinterpret_cast<const unsigned char*>(a.data),
         reinterpret_cast<const unsigned char*>(b.data));
  return r;
}

// The software device, counting the point derivations the full ownership test costs.
class derivation_counting_device : public hw::core::device_default {
 public:
  // Both counters go up on entry, before a fault can be injected, so failed calls are counted too.
  int public_derivations = 0;
  int subaddress_derivations = 0;
  // Makes derive_view_tag return false without computing anything, so `tag` keeps its former
  // value.
  bool fail_view_tags = false;
  int failing_subaddress_derivations = 0;  // the next this many fail
  // Hands out keys that do not decode, as a faulty device might.
  bool garbage_derived_keys = false, garbage_public_keys = false;

  bool derive_public_key(const crypto::key_derivation& d, std::size_t i, const crypto::public_key& base,
                         crypto::public_key& out) override {
    ++public_derivations;
    // Reports success while handing back bytes that are no point, and skips the real derivation.
    // The caller can notice only when it decodes the key.
    if (garbage_derived_keys) out = device_test::not_a_point();
    return garbage_derived_keys || device_default::derive_public_key(d, i, base, out);
  }
  bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) override {
    if (garbage_public_keys) pub = device_test::not_a_point();
    return garbage_public_keys || device_default::secret_key_to_public_key(sec, pub);
  }
  bool derive_subaddress_public_key(const crypto::public_key& pub, const crypto::key_derivation& d, std::size_t i,
                                    crypto::public_key& out) override {
    ++subaddress_derivations;
    // Counts down, so with a value of 1 just the next call fails and later ones work. A test can
    // then tell a search that stops at a failure from one that moves on to the next derivation.
    if (failing_subaddress_derivations > 0) {
      --failing_subaddress_derivations;
      return false;
    }
    return device_default::derive_subaddress_public_key(pub, d, i, out);
  }
  bool derive_view_tag(const crypto::key_derivation& d, std::size_t i, crypto::view_tag& tag) override {
    return !fail_view_tags && device_default::derive_view_tag(d, i, tag);
  }
};

// An output paid to spend key `spend` through the receiver-side derivation d.
struct paid_output {
  crypto::public_key key;
  crypto::view_tag tag;
};

// Plays the sender. It calls crypto_ops directly and not the test device, so neither the counters
// nor the injected faults touch the expected values. The index is hashed into both key and tag, so
// `i` has to be the position at which the output is later checked.
paid_output pay(const crypto::key_derivation& d, std::size_t i, const crypto::public_key& spend) {
  paid_output o{};
  EXPECT_TRUE(crypto::crypto_ops::derive_public_key(d, i, spend, o.key));
  crypto::crypto_ops::derive_view_tag(d, i, o.tag);
  return o;
}

// Sets up one account and one transaction key with their shared derivation. The expected keys are
// worked out here with crypto_ops, apart from the device that the tested functions use, so a fault
// switched on in `dev` changes only the tested side.
class Ownership : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Warnings have to be enabled because some tests look for Warning records, not only errors.
    el::Loggers::setCategories("*:WARNING", true);
    acc = device_test::account("owner");
    // Functions that take only the account reach the counting device through it; the derivation
    // counts in MainAddressWithAndWithoutTags depend on this.
    acc.set_device(dev);
    tx_sec = scalar("tx key");
    tx_pub = pub_of(tx_sec);
    // Needs the account's view secret, so it comes after the account is made.
    derivation = derive(tx_pub);
    // Drops what setup logged, so a test finds only its own records.
    capture->take();
  }

  // The receiver's side of the key exchange: the view secret with a public transaction key. It
  // expects a decodable `pub`; anything else fails the test here.
  crypto::key_derivation derive(const crypto::public_key& pub) const {
    crypto::key_derivation d;
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(pub, acc.view_secret_key, d));
    return d;
  }

  // The subaddress secret the way the software device defines it.
  crypto::secret_key subaddress_secret(const subaddress_index& index) const {
    // Hash input of 48 bytes: an 8-byte label with its closing zero, the 32-byte view secret at
    // offset 8, then major at 40 and minor at 44.
    unsigned char data[48] = {'S', 'u', 'b', 'A', 'd', 'd', 'r', 0};
    std::memcpy(data + 8, acc.view_secret_key.data, 32);
    // Little-endian whatever the host order. For index {2, 7}, data[40] is 2, data[44] is 7, and
    // the other index bytes are 0.
    for (int b = 0; b < 4; ++b) {
      data[40 + b] = static_cast<unsigned char>(index.major >> (8 * b));
      data[44 + b] = static_cast<unsigned char>(index.minor >> (8 * b));
    }
    crypto::secret_key s;
    crypto::hash_to_scalar(data, sizeof data, s);
    return s;
  }
  crypto::public_key subaddress_spend_key(const subaddress_index& index) const {
    // Index {0, 0} is the main address and uses the spend key as it is. Running it through the
    // hash would give a key that belongs to no address here.
    if (index.is_zero()) return acc.account_address.spend_public_key;
    return pub_of(add(acc.spend_secret_key, subaddress_secret(index)));
  }

  // An ERROR line in category "cn" carrying `text`.
  bool logged(const std::string& text) {
    // Takes all captured records, matching or not, so a second call does not see the same line
    // again. Warnings are not found by this; tests that expect them read the capture themselves.
    for (const auto& r : capture->take())
      if (r.logger == "cn" && r.level == el::Level::Error && r.message.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared before `acc`, so it is destroyed after the account that was given this device.
  derivation_counting_device dev;
  account_keys acc;
  crypto::secret_key tx_sec;
  crypto::public_key tx_pub;
  crypto::key_derivation derivation;
};

}  // namespace

TEST_F(Ownership, ViewTagPreCheck) {
  const paid_output o = pay(derivation, 4, acc.account_address.spend_public_key);
  // Flipping a bit guarantees a tag that differs from the right one, whatever its value.
  const crypto::view_tag wrong{static_cast<char>(o.tag.data ^ 1)};
  // Without a tag nothing can be ruled out, so the answer is true and the full test has to decide.
  EXPECT_TRUE(out_can_be_to_acc(boost::none, derivation, 4));
  EXPECT_TRUE(out_can_be_to_acc(o.tag, derivation, 4));
  EXPECT_TRUE(out_can_be_to_acc(o.tag, derivation, 4, &dev));
  EXPECT_FALSE(out_can_be_to_acc(wrong, derivation, 4, &dev));
  // The index is part of the tag's hash, so the tag of output 4 does not pass for output 5.
  EXPECT_FALSE(out_can_be_to_acc(o.tag, derivation, 5));
  dev.fail_view_tags = true;
  // The tag is the right one, but a device that cannot derive it makes the answer false, with an
  // error in the log.
  EXPECT_FALSE(out_can_be_to_acc(o.tag, derivation, 4, &dev));
  EXPECT_TRUE(logged("Failed to derive view tag"));
}

TEST_F(Ownership, MainAddressWithAndWithoutTags) {
  const paid_output o = pay(derivation, 3, acc.account_address.spend_public_key);
  EXPECT_TRUE(is_out_to_acc(acc, o.key, tx_pub, {}, 3, o.tag));
  EXPECT_TRUE(is_out_to_acc(acc, o.key, tx_pub, {}, 3, boost::none));
  // The right account and transaction key at the wrong index: the derived key differs, so the
  // output is not recognised.
  EXPECT_FALSE(is_out_to_acc(acc, o.key, tx_pub, {}, 2, boost::none));
  EXPECT_FALSE(is_out_to_acc(acc, o.key, pub_of(scalar("other tx key")), {}, 3, boost::none));

  // A tag that rules the account out spares the point derivation; without a tag it is paid.
  dev.public_derivations = 0;
  const crypto::view_tag wrong{static_cast<char>(o.tag.data ^ 0x40)};
  EXPECT_FALSE(is_out_to_acc(acc, o.key, tx_pub, {}, 3, wrong));
  EXPECT_EQ(dev.public_derivations, 0);
  // No additional keys are passed, so a stranger's output costs just the one derivation from the
  // main transaction key.
  EXPECT_FALSE(is_out_to_acc(acc, pub_of(scalar("stranger")), tx_pub, {}, 3, boost::none));
  EXPECT_EQ(dev.public_derivations, 1);

  // A transaction key that does not decode gives false and an error line, not an exception.
  EXPECT_FALSE(is_out_to_acc(acc, o.key, device_test::not_a_point(), {}, 3, boost::none));
  EXPECT_TRUE(logged("Failed to generate key derivation"));
}

TEST_F(Ownership, AdditionalKeyOfTheOutputIndex) {
  std::vector<crypto::public_key> additional;
  for (int i = 0; i < 3; ++i) additional.push_back(pub_of(scalar("additional " + std::to_string(i))));
  // Paid through the third additional key only. The main key cannot match, so the check has to go
  // on to the additional key at the output's own index.
  const paid_output o = pay(derive(additional[2]), 2, acc.account_address.spend_public_key);

  EXPECT_TRUE(is_out_to_acc(acc, o.key, tx_pub, additional, 2, o.tag));
  EXPECT_TRUE(is_out_to_acc(acc, o.key, tx_pub, additional, 2, boost::none));
  // The key of another index does not own it.
  std::swap(additional[1], additional[2]);
  EXPECT_FALSE(is_out_to_acc(acc, o.key, tx_pub, additional, 2, boost::none));

  // Two keys for output index 2: valid positions are 0 and 1, so the mismatch is logged and the
  // output refused.
  additional.resize(2);
  capture->take();
  EXPECT_FALSE(is_out_to_acc(acc, o.key, tx_pub, additional, 2, boost::none));
  EXPECT_TRUE(logged("wrong number of additional tx pubkeys"));
}

TEST_F(Ownership, LookupCollectsOwnedOutputsStakeIncluded) {
  // The stranger outputs use this account's own derivation, so their tags pass the pre-check. Only
  // the differing spend key keeps them out of the result.
  const crypto::public_key stranger = pub_of(scalar("stranger spend"));
  const crypto::public_key mine = acc.account_address.spend_public_key;
  transaction tx;
  ASSERT_TRUE(add_tx_pub_key_to_extra(tx, tx_pub));
  const paid_output o0 = pay(derivation, 0, mine), o1 = pay(derivation, 1, stranger), o2 = pay(derivation, 2, mine),
                    o3 = pay(derivation, 3, stranger);
  tx.vout.resize(4);
  // The four amounts give a different sum for each selection, so a total of 500 can only be 100 +
  // 400, outputs 0 and 2.
  set_tx_out(100, o0.key, true, o0.tag, tx.vout[0]);
  set_tx_out(200, o1.key, true, o1.tag, tx.vout[1]);
  // Stake outputs show no view tag: the full test decides, even with a wrong stored tag.
  tx.vout[2].amount = 400;
  tx.vout[2].target = txout_to_stake{o2.key, crypto::view_tag{static_cast<char>(o2.tag.data ^ 1)}, 5, 30};
  tx.vout[3].amount = 800;
  tx.vout[3].target = txout_to_stake{o3.key, o3.tag, 5, 30};

  std::vector<std::size_t> outs{99};  // kept: the list is appended to
  // Starts at a nonzero value to show that the total is overwritten, while the index list is
  // extended: the result is 500, not 507.
  std::uint64_t money = 7;
  ASSERT_TRUE(lookup_acc_outs(acc, tx, outs, money));
  EXPECT_EQ(outs, (std::vector<std::size_t>{99, 0, 2}));
  EXPECT_EQ(money, 500u);

  // The short form needs the transaction key.
  transaction keyless = tx;
  keyless.extra.clear();
  outs.clear();
  money = 7;
  // Refused before any result is written, so the list stays empty and the old total of 7 remains.
  EXPECT_FALSE(lookup_acc_outs(acc, keyless, outs, money));
  EXPECT_TRUE(outs.empty());
  EXPECT_EQ(money, 7u);
}

TEST_F(Ownership, LookupRefusals) {
  const paid_output o0 = pay(derivation, 0, acc.account_address.spend_public_key);
  transaction tx;
  tx.vout.resize(2);
  set_tx_out(100, o0.key, false, {}, tx.vout[0]);
  tx.vout[1].target = txout_to_script{};

  std::vector<std::size_t> outs;
  std::uint64_t money = 12345;
  // One additional key for two outputs. The count is checked before the total is reset, which is
  // why 12345 survives.
  EXPECT_FALSE(lookup_acc_outs(acc, tx, tx_pub, {tx_pub}, outs, money));
  EXPECT_EQ(money, 12345u);
  EXPECT_TRUE(logged("wrong number of additional pubkeys"));

  // An output without a key stops the walk; what was found before it stays.
  EXPECT_FALSE(lookup_acc_outs(acc, tx, tx_pub, {}, outs, money));
  EXPECT_EQ(outs, (std::vector<std::size_t>{0}));
  EXPECT_EQ(money, 100u);
  EXPECT_TRUE(logged("unable to get output public key from transaction out"));
}

TEST_F(Ownership, PrecompFindsSubaddressesThroughEitherDerivation) {
  const subaddress_index sub{1, 5};
  // Keyed by spend key. The search takes the derived part off the output key and looks up what is
  // left, so one lookup covers the main address and every subaddress in the table.
  subaddress_table table{{acc.account_address.spend_public_key, {0, 0}}, {subaddress_spend_key(sub), sub}};
  const crypto::key_derivation extra0 = derive(pub_of(scalar("a0"))), extra1 = derive(pub_of(scalar("a1")));

  const paid_output main = pay(derivation, 1, acc.account_address.spend_public_key);
  auto info = is_out_to_acc_precomp(table, main.key, derivation, {}, 1, dev, main.tag);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->index, (subaddress_index{0, 0}));
  EXPECT_EQ(info->derivation, derivation);

  // Reachable only through extra1, the additional derivation at the same position as the output,
  // 1.
  const paid_output viaextra = pay(extra1, 1, subaddress_spend_key(sub));
  info = is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0, extra1}, 1, dev, viaextra.tag);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->index, sub);
  // The derivation that matched is returned with the index, since the one-time secret must later
  // be derived from that same one.
  EXPECT_EQ(info->derivation, extra1);

  // A matching tag on neither derivation: no subaddress key is derived at all.
  dev.subaddress_derivations = 0;
  const crypto::view_tag wrong{static_cast<char>(viaextra.tag.data ^ 1)};
  EXPECT_FALSE(is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0, extra1}, 1, dev, wrong));
  EXPECT_EQ(dev.subaddress_derivations, 0);

  EXPECT_FALSE(is_out_to_acc_precomp(table, viaextra.key, derivation, {}, 1, dev));
  // The derivation still matches, but the recovered spend key is no longer listed, so ownership
  // cannot be established.
  table.erase(subaddress_spend_key(sub));
  EXPECT_FALSE(is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0, extra1}, 1, dev));
  capture->take();
  // Output index 1 needs at least two additional derivations; with one, the search fails and logs
  // an error.
  EXPECT_FALSE(is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0}, 1, dev));
  EXPECT_TRUE(logged("wrong number of additional derivations"));

  // A device failure on the main derivation ends the search, though the additional one would match.
  table[subaddress_spend_key(sub)] = sub;
  // Shows that the lookup succeeds again with the entry restored, so the refusal below comes from
  // the device failure alone.
  ASSERT_TRUE(is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0, extra1}, 1, dev));
  dev.failing_subaddress_derivations = 1;
  EXPECT_FALSE(is_out_to_acc_precomp(table, viaextra.key, derivation, {extra0, extra1}, 1, dev));
  EXPECT_TRUE(logged("Failed to derive subaddress public key"));
  dev.failing_subaddress_derivations = 0;
}

TEST_F(Ownership, KeyImagesOfOwnedOutputs) {
  // Plain and multisig accounts, each on the main address and a subaddress.
  account_keys multisig = acc;
  // The view secret is still that of `acc`, so the shared derivation and subaddress_secret hold
  // for this account too. Only the spend side changes.
  multisig.multisig_keys = {scalar("ms 1"), scalar("ms 2")};
  // An unrelated value: if the helper used it in place of the multisig keys, the derived key would
  // not match the output.
  multisig.spend_secret_key = scalar("unused when multisig keys exist");
  const crypto::secret_key multisig_spend = add(multisig.multisig_keys[0], multisig.multisig_keys[1]);
  multisig.account_address.spend_public_key = pub_of(multisig_spend);

  for (const bool use_multisig : {false, true}) {
    account_keys& keys = use_multisig ? multisig : acc;
    const crypto::secret_key& spend = use_multisig ? multisig_spend : acc.spend_secret_key;
    for (const subaddress_index index : {subaddress_index{0, 0}, subaddress_index{2, 7}}) {
      SCOPED_TRACE(std::string(use_multisig ? "multisig " : "plain ") + std::to_string(index.major));
      crypto::secret_key expected;
      // The expected secret is built up from the private side: the derivation's scalar plus the
      // spend secret, plus the subaddress secret for any index but {0, 0}. The output key is its
      // public key, so a match shows that the helper arrives at the same pair.
      crypto::crypto_ops::derive_secret_key(derivation, 3, spend, expected);
      if (!index.is_zero()) expected = add(expected, subaddress_secret(index));
      const crypto::public_key out_key = pub_of(expected);

      subaddress_table table{{keys.account_address.spend_public_key, {0, 0}}};
      if (!index.is_zero()) table[pub_of(add(spend, subaddress_secret(index)))] = index;

      keypair eph;
      crypto::key_image ki;
      // The whole path from the transaction key: derive, find the address through the table, then
      // build the one-time pair and the key image.
      ASSERT_TRUE(generate_key_image_helper(keys, table, out_key, tx_pub, {}, 3, eph, ki, dev));
      EXPECT_EQ(eph.pub, out_key);
      EXPECT_TRUE(same(eph.sec, expected));
      crypto::key_image want;
      crypto::crypto_ops::generate_key_image(out_key, expected, want);
      EXPECT_EQ(ki, want);

      // Claimed for the wrong address, the derived key does not match.
      const subaddress_index other = index.is_zero() ? subaddress_index{2, 7} : subaddress_index{0, 0};
      capture->take();
      // This form trusts the index it is given and consults no table. Comparing the derived public
      // key with the output key is what catches a wrong index.
      EXPECT_FALSE(generate_key_image_helper_precomp(keys, out_key, derivation, 3, other, eph, ki, dev));
      EXPECT_TRUE(logged("key image helper precomp: given output pubkey doesn't match the derived one"));
    }
  }
}

TEST_F(Ownership, MultisigPointSumThrowsOnUndecodableKeys) {
  account_keys multisig = acc;
  multisig.multisig_keys = {scalar("ms 1")};
  const crypto::public_key out_key = pay(derivation, 0, acc.account_address.spend_public_key).key;
  for (const bool subaddress_key_bad : {true, false}) {
    // Exactly one fault is on per pass: first the subaddress point is bad, then the derived key.
    // The index {1, 1} is nonzero so that a subaddress point is needed at all. The number in the
    // message tells the two decodes apart.
    dev.garbage_public_keys = subaddress_key_bad;
    dev.garbage_derived_keys = !subaddress_key_bad;
    const std::string text = std::string("ge_frombytes_vartime failed at ") + (subaddress_key_bad ? "96" : "97");
    keypair eph;
    crypto::key_image ki;
    try {
      generate_key_image_helper_precomp(multisig, out_key, derivation, 0, {1, 1}, eph, ki, dev);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
    // The same text has to be logged as a Warning as well as thrown, so the capture is read
    // directly; `logged` would look for errors only.
    bool warned = false;
    for (const auto& r : capture->take())
      warned |= r.logger == "cn" && r.level == el::Level::Warning && r.message == text;
    EXPECT_TRUE(warned) << text;
  }
}

TEST_F(Ownership, ViewOnlyAccountGetsTheOutputKeyAndAZeroSecret) {
  account_keys view_only = acc;
  // A zero spend secret is how the helper recognises a view-only account.
  view_only.spend_secret_key = crypto::null_skey;
  const crypto::public_key out_key = pay(derivation, 0, acc.account_address.spend_public_key).key;
  keypair eph;
  // A leftover value, to show that the helper overwrites the secret with zero and does not leave
  // what was there.
  eph.sec = scalar("stale");
  crypto::key_image ki;
  ASSERT_TRUE(generate_key_image_helper_precomp(view_only, out_key, derivation, 0, {0, 0}, eph, ki, dev));
  EXPECT_EQ(eph.pub, out_key);
  EXPECT_TRUE(same(eph.sec, crypto::null_skey));
  crypto::key_image want;
  // Computed from the zero secret, so it is not the image the real spend secret would produce and
  // cannot show whether the output was spent.
  crypto::crypto_ops::generate_key_image(out_key, crypto::null_skey, want);
  EXPECT_EQ(ki, want);
}

TEST_F(Ownership, KeyImageHelperSkipsUnusableKeysAndRefusesStrangers) {
  const subaddress_table table{{acc.account_address.spend_public_key, {0, 0}}};
  const crypto::public_key bad = device_test::not_a_point();
  const crypto::public_key extra = pub_of(scalar("extra key"));
  // The unusable first additional key drops out, so the good one moves to index 0.
  const paid_output o = pay(derive(extra), 0, acc.account_address.spend_public_key);
  keypair eph;
  crypto::key_image ki;
  // Both the main key and the first additional key are unusable, yet the call succeeds: failed
  // derivations are skipped with a warning. The output was paid at index 0, where `extra` ends up
  // once `bad` is dropped.
  EXPECT_TRUE(generate_key_image_helper(acc, table, o.key, bad, {bad, extra}, 0, eph, ki, dev));
  std::ostringstream text;
  text << "key image helper: failed to generate_key_derivation(<";
  // The cast is needed because char may be signed: byte 0x9c would shift to a negative index,
  // while as unsigned it gives 9. Masking with 15 already yields 12, so the low digit needs no
  // cast.
  for (const char c : bad.data) text << "0123456789abcdef"[static_cast<uint8_t>(c) >> 4] << "0123456789abcdef"[c & 15];
  text << ">, <viewkey>)";
  const auto records = capture->take();
  int warnings = 0;
  for (const auto& r : records)
    warnings += r.logger == "cn" && r.level == el::Level::Warning && r.message.find(text.str()) != std::string::npos;
  // One warning for the main key and one for the first additional key, both naming the same bytes.
  EXPECT_EQ(warnings, 2);

  // All keys decode here, but the recovered spend key is not in the table, which is an error and
  // not a warning.
  EXPECT_FALSE(generate_key_image_helper(acc, table, pub_of(scalar("stranger")), tx_pub, {}, 0, eph, ki, dev));
  EXPECT_TRUE(logged("key image helper: given output pubkey doesn't seem to belong to this address"));
}

// Encryption adds a passphrase-derived scalar to the key and decryption takes it off again. A
// wrong passphrase, here one letter off, gives a different key and not an error.
TEST(KeyEncryption, PassphraseRoundTrip) {
  const crypto::secret_key k = scalar("wallet spend key");
  const tesso::wipeable_string pass(std::string("correct horse")), other(std::string("correct horsf"));
  const crypto::secret_key enc = encrypt_key(k, pass);
  EXPECT_FALSE(same(enc, k));
  EXPECT_TRUE(same(decrypt_key(enc, pass), k));
  EXPECT_FALSE(same(decrypt_key(enc, other), k));

  // The offset is the passphrase's slow hash reduced modulo the group order.
  crypto::secret_key h;
  cn_slow_hash(pass.data(), pass.size(), h.data, 0, 0, 0);
  // Brings the hash into the reduced form that scalar addition produces; without it the byte
  // comparison below could fail for an equal scalar.
  sc_reduce32(reinterpret_cast<unsigned char*>(h.data));
  // Encrypting the zero key leaves 0 + h, so the result is the offset itself.
  EXPECT_TRUE(same(encrypt_key(crypto::null_skey, pass), h));
}
