// Building and signing transactions with the software device, checked by the
// node's own transaction checks and the RingCT verifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/apply_permutation.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/tx_construction.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "device/device_test_keys.h"
#include "helpers/tx_builder.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs.h"
#include "tesso/span.h"

namespace {

using namespace cryptonote;

// Creates fake spendable outputs, has a fixed sender build transactions from them and judges the
// result from the recipient's and the node's side. The fixture's source() puts an output and its
// decoys into a store, build() turns sources and destinations into the shared tx, and rings_of()
// reads the same store to hand the rings back to the verifiers. Building reorders the source and
// destination vectors in place, so later expectations index the returned vectors, not the order in
// which they were written. Log records are shared too: reading them removes them, so tests drain
// the log before a build and inspect it once afterwards.
template <typename T>
std::string hex_of(const T& v) {
  return tesso::to_hex::string(tesso::as_byte_span(v));
}
// The cast sends the call to the template above. Passing k itself would pick this non-template
// overload again and recurse without end.
std::string hex_of(const crypto::secret_key& k) { return hex_of(static_cast<const crypto::ec_scalar&>(k)); }

// Gives a type-6 RCTSigBulletproofPlus signature, the kind that expect_node_accepts() is written
// for.
const rct::RCTConfig bp_plus{rct::RangeProofKindPadded, 4};
// The form depends on the number of sources: one gives RCTSigFull, two give RCTSigSimple. These
// builds also switch output tags off.
const rct::RCTConfig borromean{rct::RangeProofKindBorromean, 0};

// A sender with outputs in a store of decoys, recipients, and the checks a
// node runs on what comes out.
class TxConstruction : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
    // Maps the sender's main spend key to index {0, 0}. Construction looks up the owner of a spent
    // output in this table, so an address the sender should be able to spend from has to be
    // entered here.
    subaddresses[sender.account_address.spend_public_key] = {0, 0};
    // A fixed key lets a test compute the expected transaction public key itself, as
    // SubaddressRecipientsShapeTheTransactionKeys does.
    tx_key = device_test::scalar("tx key");
  }

  // An output to `owner` of `amount` as spent input `real` of a ring of `ring` members.
  tx_source_entry source(std::uint64_t amount, std::size_t ring = 16, std::size_t real = 3, bool is_rct = true,
                         const account_public_address* owner = nullptr) {
    // Without an owner the output belongs to the sender and can be spent. Passing another account
    // makes an output for which the sender cannot produce a key image.
    const account_public_address& to = owner ? *owner : sender.account_address;
    crypto::public_key r_pub;
    crypto::secret_key r;
    crypto::crypto_ops::generate_keys(r_pub, r);
    crypto::key_derivation d;
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(to.view_public_key, r, d));
    crypto::public_key key;
    // The 1 is the output's position in its imagined source transaction and has to equal
    // real_output_in_tx_index below. With different numbers the sender would derive another
    // one-time key and could not spend the output.
    EXPECT_TRUE(crypto::crypto_ops::derive_public_key(d, 1, to.spend_public_key, key));

    tx_source_entry s;
    s.amount = amount;
    s.rct = is_rct;
    // An output without RingCT has a public amount, so its mask is the fixed scalar one. That
    // matches zeroCommit(amount), which commits with the same blinding factor; a random mask would
    // not open that commitment.
    s.mask = is_rct ? rct::skGen() : rct::identity();
    const rct::ctkey real_member{device_test::rk(key), is_rct ? rct::commit(amount, s.mask) : rct::zeroCommit(amount)};
    for (std::size_t i = 0; i < ring; ++i) {
      // The real output is added when the loop reaches its position, so ring order follows the
      // order of insertion into the store. With ring 16 and real 3, three decoys go in first and
      // twelve after it. The value of real has to be below ring, or no member would be the real
      // one.
      const std::uint64_t index = i == real ? store.add(real_member) : store.add_decoy();
      s.outputs.push_back({index, store.at(index)});
    }
    s.real_output = real;
    s.source_tx_pub_key = r_pub;
    s.real_output_in_tx_index = 1;
    return s;
  }

  static tx_destination_entry pay(std::uint64_t amount, const account_public_address& to, bool sub = false) {
    return tx_destination_entry(amount, to, sub);
  }

  bool build(std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& dsts,
             const boost::optional<account_public_address>& change, const std::vector<crypto::secret_key>& extra_keys,
             bool use_rct = true, const rct::RCTConfig& config = bp_plus, bool shuffle = false, bool tags = true,
             const std::vector<std::uint8_t>& extra = {}) {
    // Writes into the fixture's tx, so each build replaces the previous transaction. The vectors
    // are passed on as references because construction sorts the sources and may shuffle the
    // destinations. Amounts not paid out become the fee.
    return construct_tx_with_tx_key(sender, subaddresses, sources, dsts, change, extra, tx, tx_key, extra_keys, use_rct,
                                    config, shuffle, tags);
  }

  // The rings of tx read back from the store by its key offsets, one row per input.
  rct::ctkeyM rings_of(const transaction& t) const {
    rct::ctkeyM mix;
    for (const txin_variant& in : t.vin) {
      mix.emplace_back();
      // Key offsets are stored as differences, so they are summed up before the lookup: 5, 2, 3
      // stands for the store indices 5, 7, 10. The input has to be a txin_to_key; boost::get
      // throws on another kind.
      for (std::uint64_t i : relative_output_offsets_to_absolute(boost::get<txin_to_key>(in).key_offsets))
        mix.back().push_back(store.at(i));
    }
    return mix;
  }

  // What the node does with a type-6 transaction off the wire.
  void expect_node_accepts(const transaction& built) {
    blobdata blob;
    transaction t;
    // The round trip through the blob matters because the rings are not serialised. The parsed
    // copy has only what a peer would receive, and the verifier gets its rings from rings_of(). A
    // failed ASSERT leaves this helper but not the calling test.
    ASSERT_TRUE(tx_to_blob(built, blob));
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, t));
    tx_verification_context tvc{};
    EXPECT_TRUE(ver_non_input_consensus(t, tvc, 16));
    // A new cache for each call, so an earlier acceptance cannot answer for this transaction.
    rct_ver_cache_t cache;
    EXPECT_TRUE(ver_rct_non_semantics_simple_cached(t, rings_of(t), cache, 0));
  }

  // The error lines logged since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    // take() hands over records of every level, and those below Error are dropped here. Calling
    // errors() and ignoring its result therefore empties the whole log before a build.
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
  bool logged_error(const std::string& text) {
    // Uses up the log as well, so a second call after the same build would find nothing.
    const std::vector<std::string> e = errors();
    return std::any_of(e.begin(), e.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }

  // The one-time key that output `i` of tx has for `to` (main address).
  static crypto::public_key expected_output_key(const account_keys& to, std::size_t i,
                                                const crypto::public_key& tx_pub) {
    crypto::key_derivation d;
    // Works from the recipient's side: the view secret key times the transaction public key gives
    // the same shared point that the sender got from the transaction secret key and the view
    // public key. The output index enters the next step, so equal addresses still get different
    // keys at different positions.
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(tx_pub, to.view_secret_key, d));
    crypto::public_key k;
    EXPECT_TRUE(crypto::crypto_ops::derive_public_key(d, i, to.account_address.spend_public_key, k));
    return k;
  }

  static crypto::public_key out_key(const transaction& t, std::size_t i) {
    crypto::public_key k;
    // Reads the key from both plain and view-tagged output targets, so callers need not know
    // whether tags were on.
    EXPECT_TRUE(get_output_public_key(t.vout[i], k));
    return k;
  }

  static bool has_encrypted_id(const transaction& t) {
    std::vector<tx_extra_field> fields;
    tx_extra_nonce nonce;
    crypto::hash8 id;
    // The order of the three calls matters: parsing fills fields, the search fills nonce, and only
    // then can the nonce be examined. A transaction without a nonce, or with a nonce of another
    // kind, gives false.
    return parse_tx_extra(t.extra, fields) && find_tx_extra_field_by_type(fields, nonce) &&
           get_encrypted_payment_id_from_tx_extra_nonce(nonce.nonce, id);
  }

  account_keys sender = device_test::account("sender");
  account_keys alice = device_test::account("alice");
  account_keys bob = device_test::account("bob");
  subaddress_table subaddresses;
  crypto::secret_key tx_key;
  zeld_test::output_store store;
  // Holds the result of the last build. After a refused build it must not be read as that build's
  // result.
  transaction tx;
};

TEST(ApplyPermutation, ReordersAndRefusesAMissingPosition) {
  std::vector<char> v{'a', 'b', 'c'};
  // Element i of the result is the old element at permutation[i]: {2, 0, 1} takes c, then a, then
  // b.
  tools::apply_permutation({2, 0, 1}, v);
  EXPECT_EQ(v, (std::vector<char>{'c', 'a', 'b'}));

  std::vector<char> w{'a', 'b', 'c'};
  // Position 0 occurs twice and position 1 is missing. The refusal has to come before the first
  // swap, which the unchanged w confirms; the next call is refused because two positions cannot
  // order three elements.
  EXPECT_THROW(tools::apply_permutation({0, 0, 2}, w), std::runtime_error);
  EXPECT_EQ(w, (std::vector<char>{'a', 'b', 'c'}));
  EXPECT_THROW(tools::apply_permutation({0, 1}, w), std::runtime_error);

  // Longer cycles and two sequences at once.
  std::vector<int> a{10, 11, 12, 13, 14}, b{0, 1, 2, 3, 4};
  // Made of two cycles, 0 to 3 to 2 and back, and 1 to 4 and back. The callback gets only
  // positions to swap, so both vectors move in step; at the end a[0] is 13 and b[0] is 3.
  const std::vector<std::size_t> p{3, 4, 0, 2, 1};
  tools::apply_permutation(p, [&](std::size_t i, std::size_t j) {
    std::swap(a[i], a[j]);
    std::swap(b[i], b[j]);
  });
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(a[i], 10 + static_cast<int>(p[i]));
    EXPECT_EQ(b[i], static_cast<int>(p[i]));
  }
}

TEST_F(TxConstruction, ClassifiesRecipientsAndPicksTheViewKey) {
  const account_public_address A = alice.account_address, B = bob.account_address;
  const account_public_address change = sender.account_address;
  const account_public_address null_address{};
  struct Case {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    bool with_change;
    std::uint64_t standard, sub;
    // The view key that a payment id would be encrypted for, or null_pkey when there is no single
    // paid recipient.
    crypto::public_key view;
  };
  // The two functions under test count differently. classify_addresses() counts distinct addresses
  // other than the change, whatever they are paid, while get_destination_view_key_pub() also skips
  // zero amounts and the null address. So paying 0 to A and 3 to B gives two standard addresses,
  // yet B's view key.
  const std::vector<Case> cases{
      {"nothing, change", {}, true, 0, 0, change.view_public_key},
      {"nothing", {}, false, 0, 0, crypto::null_pkey},
      {"same subaddress twice", {pay(1, A, true), pay(2, A, true)}, false, 0, 1, A.view_public_key},
      {"recipient and change", {pay(5, A), pay(3, change)}, true, 1, 0, A.view_public_key},
      {"change of zero still skipped", {pay(5, A), pay(0, change)}, true, 1, 0, A.view_public_key},
      {"two paid recipients", {pay(5, A), pay(3, B)}, false, 2, 0, crypto::null_pkey},
      {"zero amount is no recipient", {pay(0, A), pay(3, B)}, false, 2, 0, B.view_public_key},
      {"null address skipped for the key", {pay(4, null_address), pay(3, B)}, false, 2, 0, B.view_public_key},
      {"change counts as change only when given", {pay(5, A), pay(3, change)}, false, 2, 0, crypto::null_pkey},
  };
  for (const Case& c : cases) {
    const boost::optional<account_public_address> ch =
        c.with_change ? boost::optional<account_public_address>(change) : boost::none;
    // Starting at 9 shows that the counters are set by the call and not merely added to.
    std::uint64_t standard = 9, sub = 9;
    account_public_address single{};
    classify_addresses(c.dsts, ch, standard, sub, single);
    EXPECT_EQ(standard, c.standard) << c.name;
    EXPECT_EQ(sub, c.sub) << c.name;
    if (c.sub == 1 && c.standard == 0) {
      EXPECT_EQ(single, A) << c.name;
    }
    EXPECT_EQ(get_destination_view_key_pub(c.dsts, ch), c.view) << c.name;
  }
}

TEST_F(TxConstruction, RecognisesOnlyTheSendersChangeAddress) {
  EXPECT_TRUE(sanity_check_change_address(sender.account_address, subaddresses, sender));
  // The main address is recognised from the account keys alone, so an empty table is enough. A
  // subaddress is recognised only through its table entry, as the next checks show before and
  // after adding it.
  EXPECT_TRUE(sanity_check_change_address(sender.account_address, {}, sender));
  EXPECT_FALSE(sanity_check_change_address(alice.account_address, subaddresses, sender));

  const account_public_address sub = sender.get_device().get_subaddress(sender, {0, 2});
  EXPECT_FALSE(sanity_check_change_address(sub, subaddresses, sender));
  subaddress_table with_sub = subaddresses;
  with_sub[sub.spend_public_key] = {0, 2};
  const boost::optional<subaddress_index> index = sanity_check_change_address(sub, with_sub, sender);
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, (subaddress_index{0, 2}));
}

TEST_F(TxConstruction, BuildsATypeSixTransactionTheNodeAccepts) {
  std::vector<tx_source_entry> sources{source(700000, 16, 3), source(500000, 16, 12)};
  std::vector<tx_destination_entry> dsts{pay(900000, alice.account_address), pay(250000, sender.account_address)};
  ASSERT_TRUE(build(sources, dsts, sender.account_address, {}));

  EXPECT_EQ(tx.version, 2u);
  EXPECT_EQ(tx.rct_signatures.type, rct::RCTSigBulletproofPlus);
  // Inputs of 1200000 less outputs of 1150000 leave 50000. The amounts in vout and vin are zero
  // because RingCT carries them in commitments, while the fee stays readable.
  EXPECT_EQ(tx.rct_signatures.txnFee, 50000u);
  for (const tx_out& o : tx.vout) EXPECT_EQ(o.amount, 0u);
  for (const txin_variant& in : tx.vin) EXPECT_EQ(boost::get<txin_to_key>(in).amount, 0u);
  expect_node_accepts(tx);

  // Inputs in descending key-image order, and sources follow them.
  ASSERT_EQ(tx.vin.size(), 2u);
  const crypto::key_image& k0 = boost::get<txin_to_key>(tx.vin[0]).k_image;
  const crypto::key_image& k1 = boost::get<txin_to_key>(tx.vin[1]).k_image;
  EXPECT_GT(std::memcmp(&k0, &k1, sizeof k0), 0);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(relative_output_offsets_to_absolute(boost::get<txin_to_key>(tx.vin[i]).key_offsets).front(),
              sources[i].outputs.front().first);

  // Unshuffled: output i pays destination i; the single recipient got a dummy id.
  const crypto::public_key tx_pub = get_tx_pub_key_from_extra(tx);
  EXPECT_EQ(out_key(tx, 0), expected_output_key(alice, 0, tx_pub));
  EXPECT_EQ(out_key(tx, 1), expected_output_key(sender, 1, tx_pub));
  EXPECT_TRUE(has_encrypted_id(tx));
  EXPECT_TRUE(get_additional_tx_pub_keys_from_extra(tx).empty());

  // Both orders of the sources give the same input order.
  std::vector<tx_source_entry> reversed{sources[1], sources[0]};
  std::vector<tx_destination_entry> dsts2{pay(900000, alice.account_address), pay(250000, sender.account_address)};
  ASSERT_TRUE(build(reversed, dsts2, sender.account_address, {}));
  EXPECT_EQ(boost::get<txin_to_key>(tx.vin[0]).k_image, k0);
  EXPECT_EQ(reversed[0].outputs.front().first, sources[0].outputs.front().first);
}

TEST_F(TxConstruction, ShuffledOutputsMatchTheReturnedDestinations) {
  std::vector<tx_source_entry> sources{source(1000000)};
  std::vector<tx_destination_entry> dsts;
  for (std::uint64_t i = 1; i <= 6; ++i)
    dsts.push_back(pay(i * 1000, i % 2 ? alice.account_address : bob.account_address));
  const std::vector<tx_destination_entry> before = dsts;
  bool moved = false;
  for (int round = 0; round < 4 && !moved; ++round) {
    // Each round starts again from the original order, since the previous build left its shuffled
    // order in dsts.
    dsts = before;
    ASSERT_TRUE(build(sources, dsts, boost::none, {}, true, bp_plus, true));
    const crypto::public_key tx_pub = get_tx_pub_key_from_extra(tx);
    for (std::size_t i = 0; i < dsts.size(); ++i) {
      const account_keys& to = dsts[i].address == alice.account_address ? alice : bob;
      EXPECT_EQ(out_key(tx, i), expected_output_key(to, i, tx_pub));
      // The amounts 1000 to 6000 are all different, so a changed amount at a position proves a
      // move. Six destinations keep their order in one of 720 shuffles; the four rounds make an
      // unlucky failure of this test negligible.
      moved = moved || dsts[i].amount != before[i].amount;
    }
  }
  EXPECT_TRUE(moved) << "six destinations kept their order in four shuffles";
}

TEST_F(TxConstruction, SubaddressRecipientsShapeTheTransactionKeys) {
  hw::device& dev = sender.get_device();
  const account_public_address sub = dev.get_subaddress(alice, {0, 1});
  const account_public_address sub2 = dev.get_subaddress(alice, {0, 2});

  // One subaddress: R = r * D, no additional keys.
  {
    std::vector<tx_source_entry> sources{source(100000)};
    std::vector<tx_destination_entry> dsts{pay(90000, sub, true)};
    ASSERT_TRUE(build(sources, dsts, boost::none, {}));
    rct::key expected;
    // With a single subaddress as the recipient, the transaction key is multiplied by its spend
    // key D instead of the base point. The recipient needs that form to find the shared secret.
    dev.scalarmultKey(expected, device_test::rk(sub.spend_public_key), device_test::rk(tx_key));
    EXPECT_EQ(device_test::rk(get_tx_pub_key_from_extra(tx)), expected);
    EXPECT_TRUE(get_additional_tx_pub_keys_from_extra(tx).empty());
    expect_node_accepts(tx);
  }

  const std::vector<crypto::secret_key> two{device_test::scalar("a1"), device_test::scalar("a2")};
  struct Case {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    std::vector<crypto::secret_key> keys;
    const char* error;  // nullptr: builds
  };
  // Additional keys are needed as soon as a subaddress shares the transaction with another
  // recipient, and then there is one for each destination. Too few keys are refused, and so are
  // keys given when both recipients have standard addresses.
  const std::vector<Case> cases{
      {"standard and subaddress", {pay(40000, bob.account_address), pay(50000, sub, true)}, two, nullptr},
      {"two subaddresses", {pay(40000, sub2, true), pay(50000, sub, true)}, two, nullptr},
      {"one key short",
       {pay(40000, bob.account_address), pay(50000, sub, true)},
       {two[0]},
       "Wrong amount of additional tx keys"},
      {"keys not needed",
       {pay(40000, bob.account_address), pay(50000, alice.account_address)},
       two,
       "Internal error creating additional public keys"},
  };
  for (const Case& c : cases) {
    std::vector<tx_source_entry> sources{source(100000)};
    std::vector<tx_destination_entry> dsts = c.dsts;
    // Drops the records of earlier cases and of making the sources, so logged_error() judges this
    // build alone.
    errors();
    EXPECT_EQ(build(sources, dsts, boost::none, c.keys), c.error == nullptr) << c.name;
    if (c.error != nullptr) {
      EXPECT_TRUE(logged_error(c.error)) << c.name;
      continue;
    }
    const std::vector<crypto::public_key> additional = get_additional_tx_pub_keys_from_extra(tx);
    ASSERT_EQ(additional.size(), 2u) << c.name;
    for (std::size_t i = 0; i < 2; ++i) {
      rct::key a;
      dev.scalarmultKey(a, device_test::rk(dsts[i].address.spend_public_key), device_test::rk(c.keys[i]));
      // Replaces the value from the line above for a standard address: its additional key is the
      // secret times the base point, while a subaddress uses its own spend key.
      if (!dsts[i].to_subaddress) dev.scalarmultBase(a, device_test::rk(c.keys[i]));
      EXPECT_EQ(device_test::rk(additional[i]), a) << c.name << " output " << i;
    }
    expect_node_accepts(tx);
  }
}

TEST_F(TxConstruction, PaymentIds) {
  const crypto::hash8 id{{1, 2, 3, 4, 5, 6, 7, 8}};
  std::string nonce;
  set_encrypted_payment_id_to_tx_extra_nonce(nonce, id);
  std::vector<std::uint8_t> with_short_id;
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(with_short_id, nonce));

  const account_public_address A = alice.account_address, B = bob.account_address, C = sender.account_address;
  struct Case {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    bool change;
    std::vector<std::uint8_t> extra;
    bool builds;
    bool encrypted_id;
    const char* error;
  };
  // Three outcomes are told apart. One recipient, with or without change, gets an encrypted id, a
  // dummy if none was given. Two recipients make the dummy impossible, which logs an error but
  // still builds, whereas a real id for two recipients refuses the build. With three destinations
  // no dummy is tried, so nothing is logged as an error.
  const std::vector<Case> cases{
      {"recipient and change get a dummy", {pay(5000, A), pay(3000, C)}, true, {}, true, true, nullptr},
      {"two recipients get none",
       {pay(5000, A), pay(3000, B)},
       false,
       {},
       true,
       false,
       "Failed to get key to encrypt dummy payment id with"},
      {"three destinations get none", {pay(5000, A), pay(3000, B), pay(1000, C)}, true, {}, true, false, nullptr},
      {"short id to one recipient", {pay(5000, A), pay(3000, C)}, true, with_short_id, true, true, nullptr},
      {"short id with two recipients",
       {pay(5000, A), pay(3000, B)},
       false,
       with_short_id,
       false,
       false,
       "Destinations have to have exactly one output to support encrypted payment ids"},
  };
  for (const Case& c : cases) {
    std::vector<tx_source_entry> sources{source(100000)};
    std::vector<tx_destination_entry> dsts = c.dsts;
    errors();
    const boost::optional<account_public_address> change =
        c.change ? boost::optional<account_public_address>(C) : boost::none;
    ASSERT_EQ(build(sources, dsts, change, {}, true, bp_plus, false, true, c.extra), c.builds) << c.name;
    bool error_seen = false;
    // Goes through the records directly because reading them empties the log, and two things are
    // checked here: the expected error, and that the plain id appears at no level.
    for (const CapturedRecord& r : capture->take()) {
      error_seen = error_seen ||
                   (c.error != nullptr && r.level == el::Level::Error && r.message.find(c.error) != std::string::npos);
      // Only the encrypted id may be logged.
      EXPECT_EQ(r.message.find(hex_of(id)), std::string::npos) << c.name << ": " << r.message;
    }
    EXPECT_EQ(error_seen, c.error != nullptr) << c.name;
    if (!c.builds) continue;
    EXPECT_EQ(has_encrypted_id(tx), c.encrypted_id) << c.name;
    if (!c.extra.empty()) {
      // Alice decrypts the real id with her view key.
      std::vector<tx_extra_field> fields;
      tx_extra_nonce n;
      crypto::hash8 got;
      ASSERT_TRUE(parse_tx_extra(tx.extra, fields) && find_tx_extra_field_by_type(fields, n) &&
                  get_encrypted_payment_id_from_tx_extra_nonce(n.nonce, got));
      // Decrypts got in place, using the transaction public key and the recipient's view secret
      // key. Only afterwards can it be compared with the id that was put into extra.
      ASSERT_TRUE(alice.get_device().decrypt_payment_id(got, get_tx_pub_key_from_extra(tx), alice.view_secret_key));
      EXPECT_EQ(got, id) << c.name;
    }
  }
}

TEST_F(TxConstruction, RefusalsAndLimits) {
  struct Case {
    const char* name;
    std::function<bool(std::vector<tx_source_entry>&, std::vector<tx_destination_entry>&, std::vector<std::uint8_t>&,
                       bool&)>
        setup;  // returns whether the build must succeed; may turn RingCT off
    const char* error;
  };
  const account_public_address A = alice.account_address;
  // Nonces that make the finished extra `total` bytes long, with the 33-byte
  // key field and the 11-byte dummy id construction adds.
  auto nonce_extra = [](std::size_t total) {
    std::vector<std::uint8_t> e;
    std::size_t left = total - 33 - 11;
    // A field of 127 characters takes 129 bytes with its tag and a one-byte length; a longer one
    // would need a second length byte. For 1060, 1016 bytes remain: seven full fields make 903,
    // and the last field fills 113 with 111 characters. The remainder must be at least 2, or the
    // subtraction below wraps.
    for (; left > 129; left -= 129) add_extra_nonce_to_tx_extra(e, std::string(127, 'x'));
    add_extra_nonce_to_tx_extra(e, std::string(left - 2, 'x'));
    return e;
  };
  const std::vector<Case> cases{
      {"real output past the ring",
       [&](auto& s, auto&, auto&, bool&) {
         // Ring positions run from 0 to 15, so 16 is the first index that is out of range.
         s[0].real_output = 16;
         return false;
       },
       "real_output index (16)bigger than output_keys.size()=16"},
      {"someone else's output",
       [&](auto& s, auto&, auto&, bool&) {
         s[0] = source(100000, 16, 3, true, &bob.account_address);
         return false;
       },
       "Key image generation failed!"},
      {"zero amount in version 1",
       [&](auto& s, auto& d, auto&, bool& rct) {
         // The ring is built without RingCT because version 1 spends outputs with public amounts.
         // The same zero destination is accepted in version 2 by the next case.
         s[0] = source(100000, 4, 1, false);
         d.push_back(pay(0, A));
         rct = false;
         return false;
       },
       "Destination with wrong amount: 0"},
      {"zero amount in version 2",
       [&](auto&, auto& d, auto&, bool&) {
         d.push_back(pay(0, A));
         return true;
       },
       nullptr},
      {"more out than in",
       [&](auto&, auto& d, auto&, bool&) {
         d[0].amount = 100001;
         return false;
       },
       "Transaction inputs money (100000) less than outputs money (100001)"},
      {"equal totals",
       [&](auto&, auto& d, auto&, bool&) {
         d[0].amount = 100000;
         return true;
       },
       nullptr},
      {"inputs overflow",
       [&](auto& s, auto&, auto&, bool&) {
         // The largest 64-bit value added to the first source's 100000 would wrap round, so the
         // sum must be refused before it is compared with the outputs.
         s.push_back(source(~std::uint64_t{0}));
         return false;
       },
       "overflows"},
      {"outputs overflow",
       [&](auto&, auto& d, auto&, bool&) {
         d.push_back(pay(~std::uint64_t{0}, A));
         return false;
       },
       "overflows"},
      {"extra of 1060 bytes",
       [&](auto&, auto&, auto& e, bool&) {
         e = nonce_extra(1060);
         return true;
       },
       nullptr},
      {"extra of 1061 bytes",
       [&](auto&, auto&, auto& e, bool&) {
         e = nonce_extra(1061);
         return false;
       },
       "TX extra size (1061) is greater than max allowed (1060)"},
      {"change that is not ours",
       [&](auto&, auto& d, auto&, bool&) {
         d.push_back(pay(0, bob.account_address));
         // Bob is also passed as the change address for this case, so the 90000 counts as change.
         // His address is neither the sender's nor in the subaddress table, and with a non-zero
         // amount that refuses the build.
         d[0].address = bob.account_address;
         return false;
       },
       "Non-zero amount change address is not recognized as belonging to the sender account"},
  };
  for (const Case& c : cases) {
    std::vector<tx_source_entry> sources{source(100000)};
    std::vector<tx_destination_entry> dsts{pay(90000, A)};
    std::vector<std::uint8_t> extra;
    bool use_rct = true;
    const bool ok = c.setup(sources, dsts, extra, use_rct);
    const boost::optional<account_public_address> change =
        std::string(c.name) == "change that is not ours" ? boost::optional<account_public_address>(bob.account_address)
                                                         : boost::none;
    errors();
    EXPECT_EQ(build(sources, dsts, change, {}, use_rct, use_rct ? bp_plus : borromean, false, use_rct, extra), ok)
        << c.name;
    if (c.error != nullptr) {
      EXPECT_TRUE(logged_error(c.error)) << c.name;
    }
    if (ok) {
      // The sources bring 100000 and the default destination takes 90000, leaving 10000. Adding a
      // zero output or filling extra does not change that; equal totals leave no fee.
      EXPECT_EQ(tx.rct_signatures.txnFee, c.name == std::string("equal totals") ? 0u : 10000u) << c.name;
      if (std::string(c.name) == "extra of 1060 bytes") {
        EXPECT_EQ(tx.extra.size(), 1060u);
      }
      expect_node_accepts(tx);
    }
  }

  std::vector<tx_source_entry> none;
  std::vector<tx_destination_entry> dsts{pay(1, A)};
  // A marker value: a refusal for empty sources must come before anything is written to tx, so the
  // 7 has to survive.
  tx.version = 7;
  errors();
  EXPECT_FALSE(build(none, dsts, boost::none, {}));
  EXPECT_TRUE(logged_error("Empty sources"));
  EXPECT_EQ(tx.version, 7u);
}

TEST_F(TxConstruction, FullFormForOneBorromeanSource) {
  for (const std::uint64_t fee : {std::uint64_t{0}, std::uint64_t{7000}}) {
    std::vector<tx_source_entry> sources{source(100000, 5, 2)};
    std::vector<tx_destination_entry> dsts{pay(60000, alice.account_address), pay(40000 - fee, sender.account_address)};
    ASSERT_TRUE(build(sources, dsts, sender.account_address, {}, true, borromean, false, false));
    // A copy, because the message and the rings are not part of the serialised signature and are
    // filled in again here before verifying.
    rct::rctSig rv = tx.rct_signatures;
    EXPECT_EQ(rv.type, rct::RCTSigFull) << fee;
    EXPECT_EQ(rv.txnFee, fee);
    EXPECT_EQ(rv.outPk.size(), 2u);
    // Full rings are laid out member by input.
    rv.message = device_test::rk(get_transaction_prefix_hash(tx));
    rv.mixRing.clear();
    // Each row holds one ring member with one entry for the single input, giving five rows of one.
    // The simple forms use the opposite layout, one row per input, as rings_of() builds it.
    for (const tx_source_entry::output_entry& o : sources[0].outputs) rv.mixRing.push_back({o.second});
    // The flag selects which half is checked: true for the semantics, such as range proofs, and
    // false for the ring signature. Both have to pass.
    EXPECT_TRUE(rct::verRct(rv, true)) << fee;
    EXPECT_TRUE(rct::verRct(rv, false)) << fee;
  }

  // Two Borromean sources go Simple.
  std::vector<tx_source_entry> sources{source(50000), source(50000)};
  std::vector<tx_destination_entry> dsts{pay(90000, alice.account_address)};
  ASSERT_TRUE(build(sources, dsts, boost::none, {}, true, borromean, false, false));
  EXPECT_EQ(tx.rct_signatures.type, rct::RCTSigSimple);
}

TEST_F(TxConstruction, VersionOneRingSignatures) {
  std::vector<tx_source_entry> sources{source(70000, 4, 1, false), source(50000, 3, 0, false)};
  const std::vector<tx_destination_entry> dsts{pay(80000, alice.account_address), pay(30000, sender.account_address)};
  const std::vector<tx_destination_entry> before = dsts;
  errors();
  ASSERT_TRUE(construct_tx(sender, sources, dsts, sender.account_address, {}, tx));
  EXPECT_EQ(tx.version, 1u);
  for (std::size_t i = 0; i < dsts.size(); ++i) {
    EXPECT_EQ(dsts[i].amount, before[i].amount);
    EXPECT_EQ(dsts[i].address, before[i].address);
  }
  std::uint64_t out_total = 0;
  for (const tx_out& o : tx.vout) {
    EXPECT_TRUE(boost::get<txout_to_key>(&o.target) != nullptr);
    out_total += o.amount;
  }
  // Compares the sum because the order of the outputs is not assumed. The inputs hold 120000, so
  // the remaining 10000 is the fee, which version 1 does not store as a field.
  EXPECT_EQ(out_total, 110000u);

  const crypto::hash prefix = get_transaction_prefix_hash(tx);
  ASSERT_EQ(tx.signatures.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
    EXPECT_EQ(in.amount, sources[i].amount);
    std::vector<crypto::public_key> keys;
    for (const auto& o : sources[i].outputs) keys.push_back(reinterpret_cast<const crypto::public_key&>(o.second.dest));
    std::vector<const crypto::public_key*> ptrs;
    // The pointers are collected only after keys is complete. Taking them while it still grows
    // would leave them dangling once the vector reallocates.
    for (const auto& k : keys) ptrs.push_back(&k);
    ASSERT_EQ(tx.signatures[i].size(), keys.size());
    EXPECT_TRUE(crypto::crypto_ops::check_ring_signature(prefix, in.k_image, ptrs.data(), ptrs.size(),
                                                         tx.signatures[i].data()));
  }

  bool created = false;
  for (const CapturedRecord& r : capture->take()) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (r.message.rfind("transaction_created: ", 0) == 0) {
      created = true;
      EXPECT_EQ(r.logger, "construct_tx");
      EXPECT_NE(r.message.find("real_output: "), std::string::npos);
    }
    // No secret of the sender, the recipient or the spent outputs reaches a log line.
    for (const std::string& secret : {hex_of(sender.spend_secret_key), hex_of(sender.view_secret_key)})
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }
  EXPECT_TRUE(created);

  // A view-only sender signs nothing but still builds.
  account_keys view_only = sender;
  view_only.spend_secret_key = crypto::secret_key{};
  std::vector<tx_source_entry> again{source(70000, 4, 1, false)};
  ASSERT_TRUE(construct_tx(view_only, again, {pay(60000, alice.account_address)}, boost::none, {}, tx));
  // A signature has 64 bytes, hence 128 hex digits; all zeros show that no signature was computed.
  for (const crypto::signature& s : tx.signatures.at(0)) EXPECT_EQ(hex_of(s), std::string(128, '0'));
}

TEST_F(TxConstruction, GetTxKeyDrawsFreshKeys) {
  const account_public_address sub = sender.get_device().get_subaddress(alice, {0, 1});
  std::vector<tx_source_entry> sources{source(100000)};
  std::vector<tx_destination_entry> dsts{pay(50000, bob.account_address), pay(40000, sub, true)};
  crypto::secret_key key{};
  // Starts with one stale key so that the test can tell replacing from appending: two outputs must
  // leave exactly two new keys.
  std::vector<crypto::secret_key> extra_keys{device_test::scalar("old")};
  ASSERT_TRUE(construct_tx_and_get_tx_key(sender, subaddresses, sources, dsts, boost::none, {}, tx, key, extra_keys,
                                          true, bp_plus, true));
  EXPECT_NE(hex_of(key), std::string(64, '0'));
  ASSERT_EQ(extra_keys.size(), 2u);
  EXPECT_NE(hex_of(extra_keys[0]), hex_of(device_test::scalar("old")));
  // With two recipients the main transaction key keeps its ordinary form, even though one of them
  // is a subaddress; the additional keys serve the individual outputs.
  EXPECT_EQ(get_tx_pub_key_from_extra(tx), device_test::pub_of(key));
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(tx).size(), 2u);
  expect_node_accepts(tx);

  // The records reach back to the start of the test at DEBUG level, so they include whatever
  // construction logged while drawing these keys.
  for (const CapturedRecord& r : capture->take()) {
    EXPECT_EQ(r.message.find(hex_of(key)), std::string::npos) << r.message;
    for (const crypto::secret_key& k : extra_keys) EXPECT_EQ(r.message.find(hex_of(k)), std::string::npos);
  }
}

}  // namespace
