// Input checks over a real chain whose coinbase outputs have known keys:
// ring rules by fork version, ring member lookup, output age, ring and RingCT
// signatures, and the pool's form of the check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"
#include "common/threadpool.h"
#include "cryptonote_core/drav_native_chain.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "tx_check_fixtures.h"

using namespace cryptonote;
using namespace zeld_test;
using tx_checks::flags;
using tx_checks::id_of;

namespace {

rct::key as_key(const crypto::public_key& k) {
  rct::key r;
  std::memcpy(r.bytes, k.data, 32);
  return r;
}
rct::key as_key(const crypto::secret_key& k) {
  rct::key r;
  std::memcpy(r.bytes, &k, 32);
  return r;
}
std::string plain_hex(const crypto::key_image& k) { return tesso::to_hex::string(tesso::as_byte_span(k)); }

// A coinbase output of the chain with its secret.
struct coin {
  crypto::public_key pub;
  crypto::secret_key sec;
  std::uint64_t amount;
  std::uint64_t height;
  std::uint64_t index;  // among the outputs of its amount
  bool ringct;          // indexed under amount 0
  crypto::key_image image() const {
    crypto::key_image ki;
    crypto::crypto_ops::generate_key_image(pub, sec, ki);
    return ki;
  }
};

class Inputs : public chain_rules_fixture {
 protected:
  void SetUp() override {
    chain_rules_fixture::SetUp();
    el::Loggers::setCategories("*:WARNING,blockchain:DEBUG", true);
  }

  void chain_at(std::uint8_t version) { start(MAINNET, {{1, 0}, {version, 1}}); }

  // A coinbase-only block; RingCT coinbases (version 2) index their outputs
  // under amount 0 with the commitment of the clear amount, version 1 ones
  // under the amount. Outputs of a RingCT coinbase go to the builder's store
  // too, which must stay in the chain's amount-0 order.
  void add_block(std::size_t outputs, std::uint64_t tx_version = 2, std::uint64_t amount = 0) {
    const std::uint64_t h = store->height();
    block b;
    b.major_version = b.minor_version = std::min<std::uint8_t>(hf->get_ideal_version(h), 16);
    b.timestamp = 1700000000 + 60 * h;
    if (h > 0) b.prev_id = store->top_block_hash();
    b.miner_tx.version = tx_version;
    b.miner_tx.unlock_time = 0;
    b.miner_tx.vin.push_back(txin_gen{h});
    crypto::public_key r;
    crypto::secret_key rs;
    crypto::crypto_ops::generate_keys(r, rs);
    add_tx_pub_key_to_extra(b.miner_tx, r);
    for (std::size_t i = 0; i < outputs; ++i) {
      coin c;
      crypto::crypto_ops::generate_keys(c.pub, c.sec);
      c.amount = amount ? amount : 1000000 + 1000 * coins.size();
      c.height = h;
      c.ringct = tx_version == 2;
      c.index = store->get_num_outputs(tx_version == 1 ? c.amount : 0) + i;
      tx_out out;
      set_tx_out(c.amount, c.pub, b.major_version >= 16, crypto::view_tag{}, out);
      b.miner_tx.vout.push_back(out);
      if (tx_version == 2) {
        if (outs.size() != c.index) throw std::logic_error("builder store out of step with the chain");
        outs.add({as_key(c.pub), rct::zeroCommit(c.amount)});
      }
      coins.push_back(c);
    }
    store->block_wtxn_start();
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1), PREMINE_AMOUNT + h, {});
    store->block_wtxn_stop();
  }
  void grow(std::size_t blocks, std::size_t outputs = 4) {
    for (std::size_t i = 0; i < blocks; ++i) add_block(outputs);
  }

  owned_output owned(const coin& c) const { return {c.index, {as_key(c.sec), rct::identity()}, c.amount}; }

  // A signed type-6 spend of coins a and b with rings of `ring`, inputs in
  // descending key-image order.
  built_tx spend(const coin& a, const coin& b, std::size_t ring = 16) {
    std::vector<const coin*> in{&a, &b};
    std::sort(in.begin(), in.end(), [](const coin* x, const coin* y) {
      const crypto::key_image ix = x->image(), iy = y->image();
      return std::memcmp(&ix, &iy, 32) > 0;
    });
    const std::uint64_t total = a.amount + b.amount;
    return builder.build({owned(*in[0]), owned(*in[1])}, {total - 100 - 5000, 5000}, 100, ring);
  }
  // The height of the block holding the newest ring member of any input.
  std::uint64_t newest_member_height(const transaction& tx) const {
    std::uint64_t newest = 0;
    for (const txin_variant& in : tx.vin) {
      const std::vector<std::uint64_t> members =
          relative_output_offsets_to_absolute(boost::get<txin_to_key>(in).key_offsets);
      for (const coin& c : coins)
        if (c.ringct && c.index == members.back()) newest = std::max(newest, c.height);
    }
    return newest;
  }

  // An unsigned transaction of version 2 whose inputs have the given amounts
  // and ring sizes; key images are fresh points in descending order.
  transaction shaped(const std::vector<std::pair<std::uint64_t, std::size_t>>& inputs, std::uint64_t version = 2) {
    // No signatures: every ring size serializes.
    transaction tx = m.rct(rct::RCTSigNull, inputs.size(), 2, 16, version);
    std::vector<crypto::key_image> images;
    for (std::size_t i = 0; i < inputs.size(); ++i) images.push_back(tx_checks::to_image(rct::pkGen()));
    std::sort(images.begin(), images.end(),
              [](const crypto::key_image& x, const crypto::key_image& y) { return std::memcmp(&x, &y, 32) > 0; });
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
      in.amount = inputs[i].first;
      in.key_offsets.assign(inputs[i].second, 1);
      in.k_image = images[i];
      if (version == 1) tx.signatures.emplace_back(inputs[i].second);
    }
    tx.invalidate_hashes();
    return tx;
  }

  bool block_form(transaction tx, tx_verification_context& tvc, std::uint64_t* height = nullptr) {
    const cryptonote::Blockchain::guard chain_guard(*chain);
    return chain->check_tx_inputs(tx, tvc, height);
  }

  std::vector<std::string> errors(const char* category = "verify") { return logged(el::Level::Error, category); }
  // "category: message" of every error since the last call.
  std::vector<std::string> problems() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.logger + ": " + r.message);
    return out;
  }

  output_store outs;
  tx_builder builder{outs, 11};
  std::vector<coin> coins;
};

TEST_F(Inputs, RingSizesByForkVersion) {
  // Each chain holds 3 outputs of 5000, few enough to make an input of 5000 unmixable.
  struct row {
    std::uint8_t version;
    std::vector<std::pair<std::uint64_t, std::size_t>> inputs;  // (amount, ring size)
    std::string failure;                                        // empty: the ring rules pass
  };
  const std::vector<row> rows = {
      {16, {{0, 16}, {0, 16}}, ""},
      {16, {{0, 17}, {0, 17}}, "has invalid ring size (17), it should be 16"},
      {16, {{0, 16}, {0, 11}}, "has varying ring size (11-16), it should be constant"},
      {16, {{0, 11}}, "has too low ring size (11), and no unmixable inputs"},
      {16, {{5000, 3}, {0, 3}}, ""},  // one unmixable, one mixable
      {16,
       {{5000, 3}, {0, 3}, {0, 3}},
       "has too low ring size (3), and more than one mixable input with unmixable inputs"},
      {15, {{0, 16}}, ""},
      {15, {{0, 11}}, ""},
      {15, {{0, 12}}, "has too low ring size (12), and no unmixable inputs"},
      {15, {{0, 17}}, "has invalid ring size (17), it should be 16"},
      {12, {{0, 11}}, ""},
      {12, {{0, 12}}, "has invalid ring size (12), it should be 11"},
      {9, {{0, 12}}, "has invalid ring size (12), it should be 11"},
      {9, {{0, 11}, {0, 20}}, ""},  // before 12 the smallest ring decides
      {6, {{0, 5}, {0, 30}}, ""},
      {6, {{0, 4}}, "has too low ring size (4), and no unmixable inputs"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("version " + std::to_string(r.version) + ", " + std::to_string(r.inputs.size()) + " inputs");
    start(MAINNET, {{1, 0}, {r.version, 1}});
    coins.clear();
    outs = output_store{};
    grow(2);
    add_block(3, 1, 5000);
    const transaction tx = shaped(r.inputs);
    tx_verification_context tvc{};
    capture->take();
    EXPECT_FALSE(block_form(tx, tvc)) << "unsigned";
    const std::vector<std::string> lines = errors();
    if (r.failure.empty()) {
      EXPECT_FALSE(tvc.low_mixin);
      for (const std::string& l : lines) EXPECT_EQ(l.find("ring size"), std::string::npos) << l;
    } else {
      EXPECT_EQ(flags(tvc), std::vector<std::string>{"low_mixin"});
      EXPECT_EQ(lines, std::vector<std::string>{"Tx " + id_of(tx) + " " + r.failure});
    }
  }
}

TEST_F(Inputs, VersionBoundsAndInputOrder) {
  chain_at(16);
  grow(2);
  add_block(3, 1, 5000);
  struct row {
    const char* name;
    transaction tx;
    std::string failure;  // the first refusal
    std::vector<std::string> flags;
  };
  transaction ascending = shaped({{0, 16}, {0, 16}});
  std::swap(boost::get<txin_to_key>(ascending.vin[0]).k_image, boost::get<txin_to_key>(ascending.vin[1]).k_image);
  ascending.invalidate_hashes();
  transaction equal = shaped({{0, 16}, {0, 16}});
  boost::get<txin_to_key>(equal.vin[1]).k_image = boost::get<txin_to_key>(equal.vin[0]).k_image;
  equal.invalidate_hashes();
  transaction one_output = shaped({{0, 16}});
  one_output.vout.pop_back();
  one_output.invalidate_hashes();
  const std::vector<row> rows = {
      {"v1 without unmixable inputs",
       shaped({{0, 16}}, 1),
       "transaction version 1 is lower than min accepted version 2",
       {"verification_failed"}},
      {"v4",
       shaped({{0, 16}}, 4),
       "transaction version 4 is higher than max accepted version 2",
       {"verification_failed"}},
      {"ascending key images", ascending, "transaction has unsorted inputs", {"verification_failed"}},
      {"equal key images", equal, "transaction has unsorted inputs", {"verification_failed"}},
      {"one output", one_output, "Tx " + id_of(one_output) + " has fewer than two outputs", {"too_few_outputs"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tx_verification_context tvc{};
    capture->take();
    EXPECT_FALSE(block_form(r.tx, tvc));
    const std::vector<std::string> lines = errors();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], r.failure);
    EXPECT_EQ(flags(tvc), r.flags);
  }

  // With an unmixable input version 1 is accepted by the version rule.
  tx_verification_context tvc{};
  capture->take();
  EXPECT_FALSE(block_form(shaped({{5000, 3}}, 1), tvc));
  for (const std::string& l : errors()) EXPECT_EQ(l.find("accepted version"), std::string::npos) << l;

  // Before version 7 the order is not looked at.
  start(MAINNET, {{1, 0}, {6, 1}});
  outs = output_store{};
  coins.clear();
  grow(1);
  tvc = {};
  capture->take();
  EXPECT_FALSE(block_form(ascending, tvc));
  for (const std::string& l : errors()) EXPECT_NE(l, "transaction has unsorted inputs");
}

TEST_F(Inputs, SignedSpendPassesOnceItsNewestMemberIsTenBlocksDeep) {
  chain_at(16);
  grow(6);
  const built_tx b = spend(coins[3], coins[17]);
  const std::uint64_t newest = newest_member_height(b.tx);
  ASSERT_LE(newest, 5u);
  // Chain height newest + 9: one block short.
  while (store->height() < newest + 9) add_block(0);
  tx_verification_context tvc{};
  std::uint64_t used = 77;
  capture->take();
  EXPECT_FALSE(block_form(b.tx, tvc, &used));
  EXPECT_EQ(used, newest);
  EXPECT_EQ(errors("blockchain"),
            std::vector<std::string>{"Transaction spends at least one output which is too young"});
  EXPECT_TRUE(flags(tvc).empty());
  // Without a height target the rule holds all the same.
  EXPECT_FALSE(block_form(b.tx, tvc, nullptr));

  add_block(0);
  used = 77;
  EXPECT_TRUE(block_form(b.tx, tvc, &used));
  EXPECT_EQ(used, newest);
  EXPECT_TRUE(block_form(b.tx, tvc, nullptr));
  EXPECT_TRUE(flags(tvc).empty());
  EXPECT_TRUE(errors().empty());

  // The same spend with one signature scalar changed fails its check.
  transaction spoiled = b.tx;
  spoiled.rct_signatures.p.CLSAGs[0].s[3] = rct::skGen();
  spoiled.invalidate_hashes();
  EXPECT_FALSE(block_form(spoiled, tvc));
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to check ringct signatures!"});
}

TEST_F(Inputs, RefusedBeforeAnyRingCheck) {
  chain_at(16);
  grow(6);
  while (store->height() < 20) add_block(0);
  const built_tx b = spend(coins[1], coins[9]);
  const std::uint64_t outputs_before = store->get_num_outputs(0), height_before = store->height();

  // A small-order point added to a valid key image; the rings point past
  // the chain's outputs, so any lookup would fail with another message.
  transaction small_order = shaped({{0, 16}});
  boost::get<txin_to_key>(small_order.vin[0]).key_offsets.assign(16, 1000);
  const crypto::key_image valid = boost::get<txin_to_key>(b.tx.vin[0]).k_image;
  const crypto::key_image tainted =
      tx_checks::to_image(rct::addKeys(tx_checks::to_key(valid), tx_checks::order_two_point()));
  boost::get<txin_to_key>(small_order.vin[0]).k_image = tainted;
  small_order.invalidate_hashes();
  tx_verification_context tvc{};
  capture->take();
  EXPECT_FALSE(block_form(small_order, tvc));
  EXPECT_EQ(errors(),
            std::vector<std::string>{"Key image out of the prime-order subgroup: <" + plain_hex(tainted) + ">"});
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"invalid_input"});

  // The signed spend with a tainted image in place of its own, on whichever
  // input keeps the images in descending order.
  transaction signed_tainted = b.tx;
  const crypto::key_image first = boost::get<txin_to_key>(b.tx.vin[0]).k_image;
  const crypto::key_image second = boost::get<txin_to_key>(b.tx.vin[1]).k_image;
  const crypto::key_image tainted_second =
      tx_checks::to_image(rct::addKeys(tx_checks::to_key(second), tx_checks::order_two_point()));
  if (std::memcmp(&tainted, &second, 32) > 0)
    boost::get<txin_to_key>(signed_tainted.vin[0]).k_image = tainted;
  else if (std::memcmp(&first, &tainted_second, 32) > 0)
    boost::get<txin_to_key>(signed_tainted.vin[1]).k_image = tainted_second;
  else
    FAIL() << "no tainted image keeps the order";
  signed_tainted.invalidate_hashes();
  tvc = {};
  std::uint64_t used = 0;
  crypto::hash id{};
  EXPECT_FALSE(chain->check_tx_inputs(signed_tainted, used, id, tvc));
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"invalid_input"});

  // A generation input in an ordinary transaction.
  transaction gen_input = b.tx;
  gen_input.vin.insert(gen_input.vin.begin(), txin_gen{5});
  gen_input.invalidate_hashes();
  tvc = {};
  capture->take();
  EXPECT_FALSE(block_form(gen_input, tvc));
  EXPECT_EQ(problems(),
            std::vector<std::string>{"blockchain: wrong type id in tx input at Blockchain::check_tx_inputs"});
  EXPECT_TRUE(flags(tvc).empty());

  // A key image already spent on the chain.
  const crypto::key_image spent = boost::get<txin_to_key>(b.tx.vin[1]).k_image;
  store->block_wtxn_start();
  store->add_spent_key(spent);
  store->block_wtxn_stop();
  tvc = {};
  EXPECT_FALSE(block_form(b.tx, tvc));
  EXPECT_EQ(errors(), std::vector<std::string>{"Key image already spent in blockchain: " + plain_hex(spent)});
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"double_spend"});

  EXPECT_EQ(store->get_num_outputs(0), outputs_before);
  EXPECT_EQ(store->height(), height_before);
}

TEST_F(Inputs, MissingOrLockedRingMembers) {
  chain_at(16);
  grow(4);
  while (store->height() < 20) add_block(0);
  const std::uint64_t total = store->get_num_outputs(0);
  std::vector<std::uint64_t> ring;
  for (std::uint64_t i = 0; i < 15; ++i) ring.push_back(i);
  ring.push_back(total);  // one past the last output
  {
    transaction tx = shaped({{0, 16}});
    boost::get<txin_to_key>(tx.vin[0]).key_offsets = absolute_output_offsets_to_relative(ring);
    tx.invalidate_hashes();
    tx_verification_context tvc{};
    capture->take();
    EXPECT_FALSE(block_form(tx, tvc));
    const std::vector<std::string> lines = errors();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Output does not exist! amount = 0");
    EXPECT_EQ(lines[1], "Failed to get output keys for tx with amount = 0.00000000 and count indexes 16");
    EXPECT_TRUE(flags(tvc).empty());
  }

  // A member whose unlock height is not reached.
  add_block(0);
  transaction locked_tx;
  {
    // A RingCT coinbase locked until height 1000.
    const std::uint64_t h = store->height();
    block b;
    b.major_version = b.minor_version = 16;
    b.timestamp = 1700000000 + 60 * h;
    b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(h);
    b.miner_tx.unlock_time = 1000;
    store->block_wtxn_start();
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1), PREMINE_AMOUNT + h, {});
    store->block_wtxn_stop();
  }
  // The same ring now ends on the locked output.
  transaction tx = shaped({{0, 16}});
  boost::get<txin_to_key>(tx.vin[0]).key_offsets = absolute_output_offsets_to_relative(ring);
  tx.invalidate_hashes();
  tx_verification_context tvc{};
  capture->take();
  EXPECT_FALSE(block_form(tx, tvc));
  const std::vector<std::string> lines = errors();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "One of outputs for one of inputs has wrong tx.unlock_time = 1000");
  EXPECT_EQ(lines[1], "Failed to handle_output for output no = 15, with absolute offset " + std::to_string(total));
}

TEST_F(Inputs, ScanTableRecordsStandInForTheStore) {
  chain_at(16);
  grow(6);
  while (store->height() < 20) add_block(0);
  const built_tx b = spend(coins[2], coins[11]);
  // The batch read the first 10 members of each ring; the rest come from the store.
  auto& table = blockchain_test_access::batch_ring_outputs(*chain)[get_transaction_prefix_hash(b.tx)];
  for (const txin_variant& in : b.tx.vin) {
    const txin_to_key& key_in = boost::get<txin_to_key>(in);
    std::vector<output_data_t>& records = table[key_in.k_image];
    const std::vector<std::uint64_t> members = relative_output_offsets_to_absolute(key_in.key_offsets);
    for (std::size_t i = 0; i < 10; ++i) records.push_back(store->get_output_key(0, members[i], true));
  }
  tx_verification_context tvc{};
  capture->take();
  EXPECT_TRUE(block_form(b.tx, tvc));
  const std::vector<std::string> debug = logged(el::Level::Debug, "blockchain");
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Additional outputs needed: 6"), 2);

  // A scanned record that disagrees with the chain is what gets verified.
  table.begin()->second[0].pubkey = tx_checks::random_point();
  EXPECT_FALSE(block_form(b.tx, tvc));
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to check ringct signatures!"});
}

TEST_F(Inputs, VersionOneRingSignaturesOnTheComputePool) {
  // Version 5: rings of 3 and version-1 transactions over amount-indexed outputs.
  chain_at(5);
  for (int i = 0; i < 2; ++i) add_block(4, 1, 1000000);
  const coin& real = coins[5];
  const std::vector<std::uint64_t> members = {1, real.index, 7};
  transaction tx;
  tx.version = 1;
  txin_to_key in;
  in.amount = 1000000;
  in.key_offsets = absolute_output_offsets_to_relative(members);
  in.k_image = real.image();
  tx.vin.push_back(in);
  for (std::uint64_t a : {600000, 300000}) {
    tx_out out;
    out.amount = a;
    out.target = txout_to_key(tx_checks::random_point());
    tx.vout.push_back(out);
  }
  std::vector<const crypto::public_key*> ring;
  for (std::uint64_t mbr : members) ring.push_back(&coins[mbr].pub);
  tx.signatures.assign(1, std::vector<crypto::signature>(3));
  crypto::crypto_ops::generate_ring_signature(get_transaction_prefix_hash(tx), in.k_image, ring.data(), ring.size(),
                                              real.sec, 1, tx.signatures[0].data());
  tx.invalidate_hashes();

  ASSERT_GT(tools::threadpool::getInstanceForCompute().get_max_concurrency(), 1u);
  tx_verification_context tvc{};
  std::uint64_t used = 0;
  capture->take();
  EXPECT_TRUE(block_form(tx, tvc, &used));
  EXPECT_EQ(used, coins[7].height);
  EXPECT_TRUE(errors().empty());

  transaction spoiled = tx;
  spoiled.signatures[0][2] = m.bytes<crypto::signature>();
  spoiled.invalidate_hashes();
  EXPECT_FALSE(block_form(spoiled, tvc));
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to check ring signatures!"});

  transaction short_sig = tx;
  short_sig.signatures[0].pop_back();
  short_sig.invalidate_hashes();
  EXPECT_FALSE(block_form(short_sig, tvc));
  EXPECT_EQ(
      errors("blockchain"),
      std::vector<std::string>{"internal error: tx signatures count=2 mismatch with outputs keys count for inputs=3"});

  transaction no_sig = tx;
  no_sig.signatures.clear();
  no_sig.invalidate_hashes();
  EXPECT_FALSE(block_form(no_sig, tvc));
  EXPECT_EQ(errors("blockchain"),
            std::vector<std::string>{"wrong transaction: not signature entry for input with index= 0"});
}

TEST_F(Inputs, PoolFormNamesTheNewestBlockAndReusesTheVerification) {
  chain_at(16);
  grow(6);
  while (store->height() < 20) add_block(0);
  const built_tx b = spend(coins[0], coins[20]);
  const std::uint64_t newest = newest_member_height(b.tx);

  transaction first = b.tx;
  std::uint64_t used = 0;
  crypto::hash id{};
  tx_verification_context tvc{};
  chain->set_show_time_stats(true);
  capture->take();
  EXPECT_TRUE(chain->check_tx_inputs(first, used, id, tvc));
  EXPECT_EQ(used, newest);
  EXPECT_EQ(id, store->get_block_hash_from_height(newest));
  bool timed = false, missed = false;
  for (const CapturedRecord& r : capture->take()) {
    if (r.logger != "blockchain") continue;
    if (r.level == el::Level::Info &&
        r.message.rfind("HASH: " + id_of(b.tx) + " I/M/O: 2/16/2 H: " + std::to_string(newest) + " ms: ", 0) == 0)
      timed = true;
    if (r.message == "RCT cache: tx " + id_of(b.tx) + " missed") missed = true;
  }
  EXPECT_TRUE(timed);
  EXPECT_TRUE(missed);

  // The block bringing it later verifies nothing again.
  transaction again = b.tx;
  tvc = {};
  EXPECT_TRUE(block_form(again, tvc));
  bool hit = false;
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "blockchain" && r.message == "RCT cache: tx " + id_of(b.tx) + " hit") hit = true;
  EXPECT_TRUE(hit);

  // A refusal is timed as well; its first input is not a key input.
  transaction gen_first = shaped({{0, 16}, {0, 16}});
  gen_first.vin.insert(gen_first.vin.begin(), txin_gen{3});
  gen_first.invalidate_hashes();
  EXPECT_FALSE(chain->check_tx_inputs(gen_first, used, id, tvc));
  timed = false;
  for (const CapturedRecord& r : capture->take())
    if (r.level == el::Level::Info && r.message.find(" I/M/O: 3/0/2 ") != std::string::npos) timed = true;
  EXPECT_TRUE(timed);
}

TEST_F(Inputs, StakingTransactionsNeverPassTheseForms) {
  chain_at(16);
  grow(2);
  transaction stake = shaped({{0, 16}});
  txout_to_stake s;
  s.key = tx_checks::random_point();
  s.principal = 5000;
  s.term_days = 30;
  stake.vout[0].target = s;
  stake.invalidate_hashes();

  tx_verification_context tvc{};
  capture->take();
  EXPECT_FALSE(block_form(stake, tvc));
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"invalid_input"});

  // The pool form under 16: refused with no flag and no line.
  tvc = {};
  std::uint64_t used = 5;
  crypto::hash id{};
  capture->take();
  EXPECT_FALSE(chain->check_tx_inputs(stake, used, id, tvc));
  EXPECT_TRUE(flags(tvc).empty());
  EXPECT_TRUE(capture->take().empty()) << "logged at debug or above";
}

}  // namespace

namespace {

namespace ds = cryptonote::drav_staking;

// The fake network's native staking chain of the writer's tests (61 ordinary
// blocks, version 17 from height 61) under a chain manager whose native
// features are on; the chain manager only borrows its store.
class StakingInputs : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,blockchain:DEBUG,verify:DEBUG", true);
    tracker = std::make_unique<HardFork>(c.db(), 1);
    ASSERT_TRUE(tracker->add_fork(1, 0, 0, 0));
    ASSERT_TRUE(tracker->add_fork(16, 1, 0, 1));
    ASSERT_TRUE(tracker->add_fork(17, 61, 0, 2));
    tracker->init();
    bc = std::make_unique<Blockchain>(*reinterpret_cast<tx_memory_pool*>(pool_storage));
    blockchain_test_access::attach(*bc, &c.db(), tracker.get(), FAKECHAIN);
    blockchain_test_access::set_drav_branch_enabled(*bc, true);
    blockchain_test_access::set_drav_policy_active(*bc, true);
  }
  void TearDown() override {
    blockchain_test_access::attach(*bc, nullptr, nullptr, FAKECHAIN);
    bc.reset();
    LogFixture::TearDown();
  }

  void store(const native_chain::candidate& k) {
    (void)c.db().batch_start();
    ds::native_chain_writer::store_validated_in_batch(c.db(), FAKECHAIN, k.blk, k.txs, k.weight,
                                                      native_chain::median_weight, k.weight,
                                                      difficulty_type(c.height() + 1), tracker.get(), 0);
    c.db().batch_stop();
  }

  // The pool form's verdict; it must set no flag and log nothing either way.
  bool pool_form(const transaction& tx) {
    transaction copy = tx;
    tx_verification_context tvc{};
    used = 99999;
    id = crypto::null_hash;
    capture->take();
    const bool ok = bc->check_tx_inputs(copy, used, id, tvc);
    EXPECT_TRUE(flags(tvc).empty());
    EXPECT_TRUE(capture->take().empty());
    return ok;
  }

  native_chain::chain c;
  std::unique_ptr<HardFork> tracker;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
  std::unique_ptr<Blockchain> bc;
  std::uint64_t used = 0;
  crypto::hash id{};
};

TEST_F(StakingInputs, DepositsAndClaimsThroughTheFundingView) {
  std::vector<native_chain::stake_ref> stakes;
  const transaction deposit = c.deposit(10, {{20000, 30}}, &stakes);
  {
    // A schedule that stays at 16.
    HardFork at16(c.db(), 1);
    ASSERT_TRUE(at16.add_fork(1, 0, 0, 0));
    ASSERT_TRUE(at16.add_fork(16, 1, 0, 1));
    at16.init();
    blockchain_test_access::attach(*bc, &c.db(), &at16, FAKECHAIN);
    EXPECT_FALSE(pool_form(deposit)) << "not under version 16";
    blockchain_test_access::attach(*bc, &c.db(), tracker.get(), FAKECHAIN);
  }

  // The next block is the first of version 17.
  ASSERT_EQ(bc->get_current_hard_fork_version(), 17);
  EXPECT_TRUE(pool_form(deposit));
  EXPECT_EQ(used, c.height() - 1);
  EXPECT_EQ(id, c.db().top_block_hash());

  store(c.next({}));
  EXPECT_TRUE(pool_form(deposit));
  EXPECT_EQ(used, c.height() - 1);
  EXPECT_EQ(id, c.db().top_block_hash());

  // Claimed principal changed after signing; a pruned copy.
  transaction forged = deposit;
  boost::get<txout_to_stake>(forged.vout[0].target).principal = 20001;
  forged.invalidate_hashes();
  EXPECT_FALSE(pool_form(forged));
  transaction pruned = deposit;
  pruned.pruned = true;
  EXPECT_FALSE(pool_form(pruned));

  // A claim finds its stake through the store's locks once the deposit is in a block.
  const transaction early_claim = native_chain::chain::claim(c.context(), {stakes[0]}, 0);
  EXPECT_FALSE(pool_form(early_claim)) << "no lock yet";
  store(c.next({deposit}));
  const transaction claim = native_chain::chain::claim(c.context(), {stakes[0]}, 0);
  EXPECT_TRUE(pool_form(claim));
  EXPECT_EQ(used, c.height() - 1);
  EXPECT_EQ(id, c.db().top_block_hash());

  // The block form never takes them.
  transaction copy = claim;
  tx_verification_context tvc{};
  {
    const cryptonote::Blockchain::guard chain_guard(*bc);
    EXPECT_FALSE(bc->check_tx_inputs(copy, tvc));
  }
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"invalid_input"});

  // A key image with a small-order part.
  transaction tainted = deposit;
  txin_to_key& in = boost::get<txin_to_key>(tainted.vin[0]);
  in.k_image = tx_checks::to_image(rct::addKeys(tx_checks::to_key(in.k_image), tx_checks::order_two_point()));
  tainted.invalidate_hashes();
  EXPECT_FALSE(pool_form(tainted));
}

}  // namespace
