/*
 * Runs the transaction methods of the software device and compares the results with values
 * recomputed through crypto_ops and rct functions, or with the equation a signature must satisfy.
 * Long-term keys come from fixed seeds, while transaction keys and nonces drawn by the device
 * change from call to call, so those are tested by their relations and not by value. The failure
 * tests also read the log: they drain the captured records before a call and then expect exactly
 * one. gtest builds a new fixture for each test, so no device state passes between them.
 */
#include <gtest/gtest.h>

#include "chain_types/tx_destination_entry.h"

#include <cstring>
#include <stdexcept>

#include "crypto/crypto-ops.h"
#include "cryptonote_basic/account.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "device/default/device_default.hpp"
#include "device_test_keys.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

using namespace device_test;

namespace {

class SoftwareDeviceTx : public LogFixture {
 protected:
  hw::core::device_default dev;
};

// Expected derivations are computed with crypto_ops and not through dev, so a wrong choice of keys
// in the device cannot cancel out in the comparison. EXPECT_TRUE is used because gtest's ASSERT
// macros need a function that returns void.
crypto::key_derivation derivation(const crypto::public_key& P, const crypto::secret_key& s) {
  crypto::key_derivation d;
  EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(P, s, d));
  return d;
}

}  // namespace

// A row gives the inputs and the two choices they must lead to: which keys make the derivation,
// and which additional public key, if one, is appended. The one-time key, amount key and view tag
// are then recomputed from that derivation.
TEST_F(SoftwareDeviceTx, OutputKeyCases) {
  const auto sender = account("sender");
  const auto dest = account("destination");
  const key_pair tx = pair("tx key");
  const crypto::secret_key s0 = scalar("additional 0"), s1 = scalar("additional 1");
  // Two different secrets together with output index 1: a device that took the first entry instead
  // of the entry at the index would fail the comparisons with s1.
  const std::vector<crypto::secret_key> additional = {s0, s1};
  const cryptonote::account_public_address A = dest.account_address;
  cryptonote::account_public_address spend_only = sender.account_address;
  // Has the spend key of the change address but another view key. A device that matched change on
  // the spend key alone would derive from R and the sender's view secret, and the row would fail.
  spend_only.view_public_key = A.view_public_key;

  // R_and_view pairs the transaction public key with the sender's view secret, A_and_r the
  // destination's view key with the transaction secret, and A_and_s that view key with the
  // additional secret of this output.
  enum class from { R_and_view, A_and_r, A_and_s };
  // sB is the additional secret times the destination's spend key, expected for a subaddress. sG
  // is the same secret times the base point, expected for change and standard addresses.
  enum class extra { none, sB, sG };
  // An additional secret enters the derivation only in the subaddress row that needs it. The
  // standard row with additional keys still derives from A and r, although a key is appended for
  // it.
  const struct {
    const char* name;
    cryptonote::account_public_address dst;
    bool subaddress;
    boost::optional<cryptonote::account_public_address> change;
    bool need_additional;
    std::size_t version;
    bool view_tags;
    from derived_from;
    extra appended;
  } cases[] = {
      {"change", sender.account_address, false, sender.account_address, false, 2, true, from::R_and_view, extra::none},
      {"change with additional keys", sender.account_address, false, sender.account_address, true, 2, true,
       from::R_and_view, extra::sG},
      {"change address in the spend key only", spend_only, false, sender.account_address, false, 2, true, from::A_and_r,
       extra::none},
      {"subaddress, additional keys", A, true, boost::none, true, 2, true, from::A_and_s, extra::sB},
      {"subaddress, no additional keys", A, true, boost::none, false, 2, true, from::A_and_r, extra::none},
      {"standard, additional keys", A, false, sender.account_address, true, 2, true, from::A_and_r, extra::sG},
      {"version 1", A, false, boost::none, false, 1, true, from::A_and_r, extra::none},
      {"view tags off", A, false, boost::none, false, 2, false, from::A_and_r, extra::none},
  };
  const std::size_t index = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<crypto::public_key> additional_pubs;
    std::vector<rct::key> amount_keys;
    crypto::public_key out;
    // The marker 0x77 shows whether the tag was written: with view tags off it must come back
    // unchanged, since expected_tag starts from the same value.
    crypto::view_tag tag{'\x77'};
    // Through the device interface, as transaction construction calls it.
    const cryptonote::tx_destination_entry entry(0, c.dst, c.subaddress);
    hw::device& as_device = dev;
    ASSERT_TRUE(as_device.generate_output_ephemeral_keys(c.version, sender, tx.pub, tx.sec, entry, c.change, index,
                                                         c.need_additional, additional, additional_pubs, amount_keys,
                                                         out, c.view_tags, tag));
    crypto::key_derivation d;
    switch (c.derived_from) {
      case from::R_and_view:
        d = derivation(tx.pub, sender.view_secret_key);
        break;
      case from::A_and_r:
        d = derivation(c.dst.view_public_key, tx.sec);
        break;
      case from::A_and_s:
        d = derivation(c.dst.view_public_key, s1);
        break;
    }
    crypto::public_key expected_out;
    // The destination's spend key is the base in every row, change included; the rows differ only
    // in how d was obtained.
    ASSERT_TRUE(crypto::crypto_ops::derive_public_key(d, index, c.dst.spend_public_key, expected_out));
    EXPECT_TRUE(same_bytes(out, expected_out));

    switch (c.appended) {
      case extra::none:
        EXPECT_TRUE(additional_pubs.empty());
        break;
      case extra::sB:
        // The list starts empty for each row, so a size of 1 means that just this output's key was
        // appended, not one for each of the two secrets.
        ASSERT_EQ(additional_pubs.size(), 1u);
        EXPECT_TRUE(rk(additional_pubs[0]) == rct::scalarmultKey(rk(c.dst.spend_public_key), rk(s1)));
        break;
      case extra::sG:
        ASSERT_EQ(additional_pubs.size(), 1u);
        EXPECT_TRUE(same_bytes(additional_pubs[0], pub_of(s1)));
        break;
    }

    // Version 1 outputs get no amount key. The view tag does not depend on this: the version 1 row
    // has view tags on and still expects one.
    if (c.version > 1) {
      ASSERT_EQ(amount_keys.size(), 1u);
      crypto::ec_scalar k;
      crypto::crypto_ops::derivation_to_scalar(d, index, k);
      EXPECT_TRUE(same_bytes(amount_keys[0], rk(k)));
    } else {
      EXPECT_TRUE(amount_keys.empty());
    }

    crypto::view_tag expected_tag{'\x77'};
    if (c.view_tags) crypto::crypto_ops::derive_view_tag(d, index, expected_tag);
    EXPECT_EQ(tag.data, expected_tag.data);
  }
}

// Plays both ends of a payment. The sender derives from r and the receiver's view key, the
// receiver from R and its view secret, and both reach the same point because r*(a*G) = a*(r*G).
TEST_F(SoftwareDeviceTx, ReceiverFindsItsOutput) {
  const auto sender = account("sender");
  const auto receiver = account("receiver");
  crypto::secret_key r;
  ASSERT_TRUE(dev.open_tx(r));
  const crypto::public_key R = pub_of(r);
  std::vector<crypto::public_key> additional_pubs;
  std::vector<rct::key> amount_keys;
  // All three outputs share r and the address, so their derivation is the same and only the index
  // separates their keys.
  for (std::size_t i = 0; i < 3; ++i) {
    crypto::public_key out;
    crypto::view_tag tag;
    ASSERT_TRUE(dev.generate_output_ephemeral_keys_for(2, sender, R, r, receiver.account_address, false, boost::none, i,
                                                       false, {}, additional_pubs, amount_keys, out, true, tag));
    // What the receiver computes from R and its view secret.
    const crypto::key_derivation d = derivation(R, receiver.view_secret_key);
    crypto::public_key found;
    ASSERT_TRUE(dev.derive_public_key(d, i, receiver.account_address.spend_public_key, found));
    EXPECT_TRUE(same_bytes(found, out));
    crypto::view_tag receiver_tag;
    dev.derive_view_tag(d, i, receiver_tag);
    EXPECT_EQ(receiver_tag.data, tag.data);
  }
  // The loop does not clear amount_keys and the device appends one key per output, so three calls
  // leave three.
  EXPECT_EQ(amount_keys.size(), 3u);
}

TEST_F(SoftwareDeviceTx, OutputKeyFailures) {
  const auto sender = account("sender");
  const auto dest = account("destination");
  const key_pair tx = pair("tx key");
  // Keeps records below warning level out of the capture, because run expects a failure to log one
  // record and no more.
  el::Loggers::setCategories("*:WARNING", true);
  std::vector<crypto::public_key> additional_pubs;
  std::vector<rct::key> amount_keys;
  crypto::public_key out;
  crypto::view_tag tag;

  // Makes a call that must fail and returns the text it logged. The lists are cleared first, so
  // the caller can see how far this one call got before it stopped.
  const auto run = [&](const cryptonote::account_public_address& dst, const crypto::public_key& R,
                       const boost::optional<cryptonote::account_public_address>& change, bool need_additional,
                       const std::vector<crypto::secret_key>& additional, std::size_t index) {
    capture->take();
    additional_pubs.clear();
    amount_keys.clear();
    const bool ok =
        dev.generate_output_ephemeral_keys_for(2, sender, R, tx.sec, dst, false, change, index, need_additional,
                                               additional, additional_pubs, amount_keys, out, true, tag);
    EXPECT_FALSE(ok);
    const auto records = capture->take();
    EXPECT_EQ(records.size(), 1u);
    for (const auto& rec : records) {
      EXPECT_EQ(rec.level, el::Level::Error);
      EXPECT_EQ(rec.logger, "serialization");
    }
    // An empty string turns a missing record into a plain text mismatch instead of a read from an
    // empty list.
    return records.empty() ? std::string() : records[0].message;
  };
  const auto hexed = [](const crypto::public_key& k) { return "<" + test_hex_of(k) + ">"; };

  const crypto::public_key bad = not_a_point();
  cryptonote::account_public_address bad_view = dest.account_address;
  bad_view.view_public_key = bad;
  // The destination's view key is needed for the derivation, the first result, so the call stops
  // before an amount key is appended.
  EXPECT_EQ(run(bad_view, tx.pub, boost::none, false, {}, 0),
            "at creation outs: failed to generate_key_derivation(" + hexed(bad) + ")");
  EXPECT_TRUE(amount_keys.empty());

  // Paying the sender's own address as change selects the derivation from R and the view secret,
  // so here the bad R is what fails. The text shows <viewkey> in place of the secret.
  EXPECT_EQ(run(sender.account_address, bad, sender.account_address, false, {}, 0),
            "at creation outs: failed to generate_key_derivation(" + hexed(bad) + ", <viewkey>)");

  cryptonote::account_public_address bad_spend = dest.account_address;
  bad_spend.spend_public_key = bad;
  // The view key is good, so the derivation succeeds and the bad spend key is met only in
  // derive_public_key. Index 7 makes the number in the text recognisable.
  EXPECT_EQ(run(bad_spend, tx.pub, boost::none, false, {}, 7),
            "at creation outs: failed to derive_public_key(7, " + hexed(bad) + ")");
  // Steps before the one-time key have already written their results.
  EXPECT_EQ(amount_keys.size(), 1u);

  // Too few additional keys: refused without reading past the list.
  const std::string short_list = run(dest.account_address, tx.pub, boost::none, true, {scalar("only one")}, 1);
  // Output 1 needs a second entry and the list holds one. The refusal precedes both appends, so
  // the two lists stay empty.
  EXPECT_NE(short_list.find("no additional tx key for output 1"), std::string::npos) << short_list;
  EXPECT_TRUE(additional_pubs.empty());
  EXPECT_TRUE(amount_keys.empty());
}

TEST_F(SoftwareDeviceTx, TransactionKeyAndNonces) {
  crypto::secret_key a, b;
  ASSERT_TRUE(dev.open_tx(a));
  ASSERT_TRUE(dev.open_tx(b));
  // Two transactions must not share a key: the same destination and index would then yield the
  // same one-time key.
  EXPECT_FALSE(same_bytes<crypto::ec_scalar>(a, b));
  crypto::public_key pa;
  EXPECT_TRUE(dev.secret_key_to_public_key(a, pa));  // canonical and usable
  EXPECT_TRUE(dev.close_tx());

  const rct::key H = rct::H, p = rk(scalar("p")), z = rk(scalar("z"));
  rct::key I1, D1, a1, aG1, aH1, I2, D2, a2, aG2, aH2;
  ASSERT_TRUE(dev.clsag_prepare(p, z, I1, D1, H, a1, aG1, aH1));
  ASSERT_TRUE(dev.clsag_prepare(p, z, I2, D2, H, a2, aG2, aH2));
  // The inputs are identical, yet the nonces must differ. As s = a - c*(...), two signatures with
  // one nonce and different challenges would reveal the secret part.
  EXPECT_FALSE(a1 == a2);
  EXPECT_TRUE(aG1 == rct::scalarmultBase(a1));
  EXPECT_TRUE(aH1 == rct::scalarmultKey(H, a1));
  EXPECT_TRUE(I1 == rct::scalarmultKey(H, p));
  EXPECT_TRUE(D1 == rct::scalarmultKey(H, z));
  EXPECT_TRUE(I1 == I2 && D1 == D2);

  rct::key ma, maG, maH, mII, na, naG;
  ASSERT_TRUE(dev.mlsag_prepare(H, p, ma, maG, maH, mII));
  EXPECT_TRUE(maG == rct::scalarmultBase(ma));
  EXPECT_TRUE(maH == rct::scalarmultKey(H, ma));
  EXPECT_TRUE(mII == rct::scalarmultKey(H, p));
  ASSERT_TRUE(dev.mlsag_prepare(na, naG));
  EXPECT_TRUE(naG == rct::scalarmultBase(na));
  EXPECT_FALSE(na == ma);
}

TEST_F(SoftwareDeviceTx, AmountEncodingRoundTrips) {
  const rct::key k = rk(scalar("amount key"));
  for (bool short_amount : {true, false}) {
    SCOPED_TRACE(short_amount ? "short" : "long");
    rct::ecdhTuple t;
    // Not derived from k, so a short decode that kept this mask would not pass for one that
    // rebuilds the commitment mask.
    t.mask = rk(scalar("some mask"));
    t.amount = rct::d2h(123456789);
    // Encoding and decoding overwrite t in place, so the comparison needs this copy.
    const rct::ecdhTuple plain = t;
    ASSERT_TRUE(dev.ecdhEncode(t, k, short_amount));
    EXPECT_FALSE(t.amount == plain.amount);
    ASSERT_TRUE(dev.ecdhDecode(t, k, short_amount));
    EXPECT_EQ(rct::h2d(t.amount), 123456789u);
    // The short form does not carry the mask: it comes back as the commitment mask.
    EXPECT_TRUE(t.mask == (short_amount ? dev.genCommitmentMask(k) : plain.mask));
  }
  EXPECT_TRUE(dev.genCommitmentMask(k) == rct::genCommitmentMask(k));
}

// Rows with several mismatches fix the order of the checks. {2, 3, 1, 1, 1} is wrong throughout
// and must report dsRows; {2, 1, 2, 1, 3} has a wrong alpha and a wrong ss and must report alpha.
TEST_F(SoftwareDeviceTx, MlsagSignChecksInOrder) {
  el::Loggers::setCategories("*:WARNING", true);
  const rct::key c = rk(scalar("c"));
  const auto keys = [](std::size_t n) {
    rct::keyV v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(rk(scalar("k" + std::to_string(i))));
    return v;
  };
  const struct {
    std::size_t rows, dsRows, xx, alpha, ss;
    const char* text;
  } cases[] = {
      {2, 3, 2, 2, 2, "dsRows greater than rows"},    {2, 3, 1, 1, 1, "dsRows greater than rows"},
      {2, 2, 3, 2, 2, "xx size does not match rows"}, {2, 1, 2, 1, 3, "alpha size does not match rows"},
      {2, 2, 2, 2, 1, "ss size does not match rows"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    capture->take();
    rct::keyV ss = keys(t.ss);
    // ss is both checked for size and written with the result, so a refused call must leave it as
    // it was.
    const rct::keyV before = ss;
    try {
      dev.mlsag_sign(c, keys(t.xx), keys(t.alpha), t.rows, t.dsRows, ss);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), t.text);
    }
    EXPECT_TRUE(ss == before);
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, t.text);
    EXPECT_EQ(records[0].logger, "serialization");
  }

  rct::keyV empty;
  // Zero rows with empty lists pass the checks, as 0 is not greater than 0 and the sizes match.
  EXPECT_TRUE(dev.mlsag_sign(c, {}, {}, 0, 0, empty));

  const rct::keyV xx = keys(3), alpha = {rk(scalar("a0")), rk(scalar("a1")), rk(scalar("a2"))};
  rct::keyV ss(3);
  // dsRows is 1 of 3 here, and the loop below shows that the rows beyond it are signed by the same
  // formula.
  ASSERT_TRUE(dev.mlsag_sign(c, xx, alpha, 3, 1, ss));
  for (std::size_t j = 0; j < 3; ++j) {
    // ss[j] + c * xx[j] = alpha[j]
    rct::key back;
    // Computes c*xx + ss modulo the group order, which undoes ss = alpha - c*xx.
    sc_muladd(back.bytes, c.bytes, xx[j].bytes, ss[j].bytes);
    EXPECT_TRUE(back == alpha[j]) << j;
  }
  // With a zero challenge the product vanishes and ss equals alpha. dsRows equal to rows is the
  // largest value accepted.
  ASSERT_TRUE(dev.mlsag_sign(rct::Z, xx, alpha, 3, 3, ss));
  EXPECT_TRUE(ss == alpha);
}

TEST_F(SoftwareDeviceTx, HashesAndClsagAlgebra) {
  const rct::keyV data = {rk(scalar("d0")), rk(scalar("d1")), rct::H};
  rct::key c1, c2;
  ASSERT_TRUE(dev.mlsag_hash(data, c1));
  ASSERT_TRUE(dev.clsag_hash(data, c2));
  EXPECT_TRUE(c1 == c2);
  EXPECT_TRUE(c1 == rct::hash_to_scalar(data));

  rct::key p1, p2, p3;
  ASSERT_TRUE(dev.mlsag_prehash("blob", 1, 2, data, {}, p1));
  // Everything but data differs from the call above, so equal results show that the blob, the two
  // numbers and the last list do not enter the hash.
  ASSERT_TRUE(dev.mlsag_prehash(std::string(100, 'x'), 9, 9, data, rct::ctkeyV(4), p2));
  EXPECT_TRUE(p1 == p2);
  EXPECT_TRUE(p1 == rct::cn_fast_hash(data));
  ASSERT_TRUE(dev.mlsag_prehash("", 0, 0, {}, {}, p3));
  EXPECT_TRUE(p3 == rct::cn_fast_hash(rct::keyV{}));

  // s*G + c*(mu_P*P + mu_C*Z) = a*G with P = p*G and Z = z*G.
  const rct::key p = rk(scalar("p")), z = rk(scalar("z")), mu_P = rk(scalar("mu_P")), mu_C = rk(scalar("mu_C"));
  rct::key I, D, a, aG, aH, s;
  ASSERT_TRUE(dev.clsag_prepare(p, z, I, D, rct::H, a, aG, aH));
  // The equation holds for whatever scalar is the challenge; c1 is at hand and already reduced.
  const rct::key c = c1;
  ASSERT_TRUE(dev.clsag_sign(c, a, p, z, mu_P, mu_C, s));
  const rct::key P = rct::scalarmultBase(p), Z = rct::scalarmultBase(z);
  const rct::key W = rct::addKeys(rct::scalarmultKey(P, mu_P), rct::scalarmultKey(Z, mu_C));
  // Follows from s = a - c*(mu_P*p + mu_C*z) multiplied by G, so the signature is checked with
  // public points alone.
  EXPECT_TRUE(rct::addKeys(rct::scalarmultBase(s), rct::scalarmultKey(W, c)) == aG);
}

TEST_F(SoftwareDeviceTx, PrefixHashIsTheChainPrefixHash) {
  cryptonote::transaction_prefix prefix;
  prefix.version = 2;
  prefix.unlock_time = 10;
  prefix.extra = {1, 2, 3};
  crypto::hash h;
  dev.get_transaction_prefix_hash(prefix, h);
  EXPECT_TRUE(h == cryptonote::get_transaction_prefix_hash(prefix));
  // Changing this one field must change the hash, which shows that the device does not return a
  // fixed or earlier result.
  prefix.unlock_time = 11;
  crypto::hash h2;
  dev.get_transaction_prefix_hash(prefix, h2);
  EXPECT_FALSE(h == h2);
}
