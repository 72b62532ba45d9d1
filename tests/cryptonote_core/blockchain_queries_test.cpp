// Output rules, RingCT expansion, block lookups and the plain queries of the
// chain manager, over a real store.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "blockchain_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

bool only_invalid_output(const tx_verification_context& tvc) {
  // Compares the whole struct with one that has a single flag set, so any further flag makes this
  // false. Callers start from a zeroed context for that reason.
  tx_verification_context expected{};
  expected.invalid_output = true;
  return std::memcmp(&tvc, &expected, sizeof(tvc)) == 0;
}

class OutputRules : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  // Returns the errors of the "verify" logger and drops every other record. take() empties the
  // capture, so each call reports what was logged since the one before.
  std::vector<std::string> verify_errors() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error && r.logger == "verify") out.push_back(r.message);
    return out;
  }
  samples::maker m{7};
};

transaction with_amounts(transaction tx, std::vector<std::uint64_t> amounts) {
  // The transaction is a copy, so the caller's sample stays as it was. There must be at least as
  // many outputs as amounts; outputs beyond the list keep theirs.
  for (std::size_t i = 0; i < amounts.size(); ++i) tx.vout[i].amount = amounts[i];
  // Changing an amount changes the transaction's hash, so cached hashes must go.
  tx.invalidate_hashes();
  return tx;
}

TEST_F(OutputRules, RingctGatesByForkVersion) {
  struct row {
    std::uint8_t hf;
    std::uint8_t type;
    const char* message;  // nullptr: passes
  };
  // Rows sit on both sides of the version limits. Type 5 (CLSAG), for instance, is refused at 12,
  // passes at 13 and is refused again at 16; type 4 is refused at 9 as too early and at 14 as too
  // late.
  const row rows[] = {
      {16, rct::RCTSigBulletproofPlus, nullptr},
      {15, rct::RCTSigBulletproofPlus, nullptr},
      {16, rct::RCTSigCLSAG, "Bulletproof range proofs are not allowed after v15"},
      {14, rct::RCTSigBulletproofPlus, "Bulletproofs plus are not allowed before v15"},
      {14, rct::RCTSigBulletproof2, "Ringct type 4 is not allowed from v14"},
      {14, rct::RCTSigSimple, "Borromean range proofs are not allowed after v8"},
      {12, rct::RCTSigCLSAG, "Ringct type 5 is not allowed before v13"},
      {11, rct::RCTSigBulletproof, "Ringct type 3 is not allowed from v11"},
      {9, rct::RCTSigBulletproof2, "Ringct type 4 is not allowed before v10"},
      {9, rct::RCTSigFull, "Borromean range proofs are not allowed after v8"},
      {7, rct::RCTSigBulletproof, "Bulletproofs are not allowed before v8"},
      {13, rct::RCTSigCLSAG, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("hf " + std::to_string(r.hf) + " type " + std::to_string(r.type));
    // Built anew for each row because the targets may be rewritten below. That rewrite keeps the
    // key and drops the view tag; its boost::get throws if the sample's outputs are not tagged.
    transaction tx = m.rct(r.type, 1, 2, 16);
    // Below 15 only untagged outputs pass the output-type rule.
    if (r.hf < 15)
      for (tx_out& o : tx.vout) o.target = txout_to_key(boost::get<txout_to_tagged_key>(o.target).key);
    tx_verification_context tvc{};
    const bool ok = Blockchain::check_tx_outputs(tx, tvc, r.hf);
    // Collected on passing rows too, so a stray line fails its own row instead of the next one.
    const std::vector<std::string> errors = verify_errors();
    if (r.message == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_FALSE(tvc.invalid_output);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(only_invalid_output(tvc));
      // Exactly one line is expected, so a second rule that also complained would fail the row.
      EXPECT_EQ(errors, std::vector<std::string>{r.message});
    }
  }
}

TEST_F(OutputRules, AmountsAndTargets) {
  const transaction v1 = m.v1(1, 3, 1);
  transaction rct = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  transaction untagged = rct;
  // Output 0 stays tagged and output 1 does not. The same transaction is refused at 16, and at 15,
  // where outputs of a single kind pass, for mixing the two.
  untagged.vout[1].target = txout_to_key(m.bytes<crypto::public_key>());

  struct row {
    const char* what;
    transaction tx;
    std::uint8_t hf;
    bool ok;
  };
  // 20 is 2 times 10 and passes; 12 is no single digit times a power of ten, so it fails at
  // version 14 but is still accepted at version 1.
  const row rows[] = {
      {"decomposed amount", with_amounts(v1, {20}), 14, true},
      {"amount that is not a digit times a power of ten", with_amounts(v1, {12}), 14, false},
      {"non-decomposed amount before the rule", with_amounts(v1, {12}), 1, true},
      {"non-zero amount in a version 2 transaction", with_amounts(rct, {0, 5}), 16, false},
      {"one untagged output from version 16", untagged, 16, false},
      {"mixed targets at version 15", untagged, 15, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    tx_verification_context tvc{};
    EXPECT_EQ(Blockchain::check_tx_outputs(r.tx, tvc, r.hf), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(only_invalid_output(tvc));
    }
    // These refusals set the flag without logging, unlike the signature-type rules tested above.
    EXPECT_TRUE(verify_errors().empty());
  }
}

TEST_F(OutputRules, StakingTransactionsFailWithOnlyTheOutputFlag) {
  transaction v3 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16, 3);
  transaction stake_out = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  // An otherwise ordinary version 2 transaction, so the stake target alone must be enough for the
  // refusal.
  stake_out.vout[0].target = txout_to_stake{m.bytes<crypto::public_key>(), m.bytes<crypto::view_tag>(), 1000, 30};
  for (const transaction* tx : {&v3, &stake_out}) {
    tx_verification_context tvc{};
    EXPECT_FALSE(Blockchain::check_tx_outputs(*tx, tvc, 17));
    EXPECT_TRUE(only_invalid_output(tvc));
  }
  EXPECT_TRUE(verify_errors().empty());
}

class Expansion : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  // Works like verify_errors above, for the "blockchain" logger: each call takes the lines logged
  // since the last one.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error && r.logger == "blockchain") out.push_back(r.message);
    return out;
  }
  // Builds one ring per input from the given sizes, each entry with its own destination and mask:
  // {3, 2} gives the first input three members and the second two. A size of 0 gives an empty
  // ring.
  std::vector<std::vector<rct::ctkey>> rings(std::vector<std::size_t> sizes) {
    std::vector<std::vector<rct::ctkey>> out;
    for (std::size_t n : sizes) {
      out.emplace_back(n);
      for (rct::ctkey& k : out.back()) k = {m.key(), m.key()};
    }
    return out;
  }
  static rct::key image_of(const transaction& tx, std::size_t n) {
    rct::key k;
    // The key image and rct::key are different types holding the same 32 bytes, hence the copy.
    // Input n must be a txin_to_key, or boost::get throws.
    std::memcpy(k.bytes, &boost::get<txin_to_key>(tx.vin[n]).k_image, 32);
    return k;
  }
  samples::maker m{11};
  // Drawn from m, so it must stay declared after m: members are initialised in declaration order.
  const crypto::hash prefix = m.bytes<crypto::hash>();
};

TEST_F(Expansion, FullSignatureIsMemberMajor) {
  transaction tx = m.rct(rct::RCTSigFull, 2, 2, 3);
  const auto pubkeys = rings({3, 2});
  ASSERT_TRUE(Blockchain::expand_transaction_2(tx, prefix, pubkeys));
  const rct::rctSig& rv = tx.rct_signatures;
  EXPECT_EQ(std::memcmp(rv.message.bytes, &prefix, 32), 0);
  // The full type stores rings by member first, then by input. Rings of 3 and 2 become three rows
  // of 2, 2 and 1 entries, the last being short because the second ring has no third member.
  ASSERT_EQ(rv.mixRing.size(), 3u);
  EXPECT_EQ(rv.mixRing[0].size(), 2u);
  EXPECT_EQ(rv.mixRing[1].size(), 2u);
  ASSERT_EQ(rv.mixRing[2].size(), 1u);
  EXPECT_EQ(rv.mixRing[1][1].dest, pubkeys[1][1].dest);
  // The check that tells the two layouts apart: member 2 of input 0 is found at [2][0], with the
  // indices swapped.
  EXPECT_EQ(rv.mixRing[2][0].mask, pubkeys[0][2].mask);
  // One signature covers the whole transaction and carries a key image for each input.
  ASSERT_EQ(rv.p.MGs.size(), 1u);
  ASSERT_EQ(rv.p.MGs[0].II.size(), 2u);
  EXPECT_EQ(rv.p.MGs[0].II[1], image_of(tx, 1));

  transaction longer = m.rct(rct::RCTSigFull, 2, 2, 3);
  // The first ring sets the number of rows. With sizes 2 and 3, the third member of the second
  // ring has no row to go to, so the expansion fails.
  EXPECT_FALSE(Blockchain::expand_transaction_2(longer, prefix, rings({2, 3})));
  EXPECT_EQ(errors(), std::vector<std::string>{"More inputs that first ring"});
}

TEST_F(Expansion, InputMajorTypesFillEachSignature) {
  transaction simple = m.rct(rct::RCTSigSimple, 2, 2, 4);
  const auto pubkeys = rings({4, 4});
  ASSERT_TRUE(Blockchain::expand_transaction_2(simple, prefix, pubkeys));
  ASSERT_EQ(simple.rct_signatures.mixRing.size(), 2u);
  // Here the input comes first: [1][3] is the fourth member of the second input's ring in both
  // structures.
  EXPECT_EQ(simple.rct_signatures.mixRing[1][3].dest, pubkeys[1][3].dest);
  // Each input has its own signature, which holds just that input's key image.
  ASSERT_EQ(simple.rct_signatures.p.MGs[1].II.size(), 1u);
  EXPECT_EQ(simple.rct_signatures.p.MGs[1].II[0], image_of(simple, 1));

  transaction plus = m.rct(rct::RCTSigBulletproofPlus, 3, 2, 16);
  ASSERT_TRUE(Blockchain::expand_transaction_2(plus, prefix, rings({16, 16, 16})));
  EXPECT_EQ(plus.rct_signatures.p.CLSAGs[2].I, image_of(plus, 2));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Expansion, SignatureCountsMustMatchInputsUnlessPruned) {
  transaction plus = m.rct(rct::RCTSigBulletproofPlus, 3, 2, 16);
  plus.rct_signatures.p.CLSAGs.pop_back();
  // Copied before the first expansion, so both calls start from the same transaction with two
  // signatures for three inputs.
  transaction pruned = plus;
  EXPECT_FALSE(Blockchain::expand_transaction_2(plus, prefix, rings({16, 16, 16})));
  EXPECT_EQ(errors(), std::vector<std::string>{"Bad CLSAGs size"});

  // A pruned transaction skips the signature count, but its rings are still filled in.
  pruned.pruned = true;
  EXPECT_TRUE(Blockchain::expand_transaction_2(pruned, prefix, rings({16, 16, 16})));
  EXPECT_EQ(pruned.rct_signatures.mixRing.size(), 3u);

  transaction simple = m.rct(rct::RCTSigSimple, 2, 2, 4);
  // Too many signatures are refused as well: three for two inputs.
  simple.rct_signatures.p.MGs.resize(3);
  EXPECT_FALSE(Blockchain::expand_transaction_2(simple, prefix, rings({4, 4})));
  EXPECT_EQ(errors(), std::vector<std::string>{"Bad MGs size"});
}

TEST_F(Expansion, RefusedShapes) {
  transaction v1 = m.v1(1, 3);
  transaction v3 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16, 3);
  transaction type7 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  type7.rct_signatures.type = 7;
  transaction no_rings = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const rct::key before = m.key();
  // A known value in the message field would reveal a write made before the refusal.
  v3.rct_signatures.message = before;

  EXPECT_FALSE(Blockchain::expand_transaction_2(v1, prefix, rings({3})));
  EXPECT_FALSE(Blockchain::expand_transaction_2(v3, prefix, rings({16})));
  // Nothing is written before the version check.
  EXPECT_EQ(v3.rct_signatures.message, before);
  EXPECT_FALSE(Blockchain::expand_transaction_2(type7, prefix, rings({16})));
  EXPECT_FALSE(Blockchain::expand_transaction_2(no_rings, prefix, rings({0})));
  // Collected once after the four calls, so the order of the messages is checked too. The type is
  // a byte that is logged as a character, so 7 appears as '\x07' and not as a digit.
  EXPECT_EQ(errors(), (std::vector<std::string>{"Transaction version is not 2", "Transaction version is not 2",
                                                std::string("Unsupported rct tx type: ") + '\x07', "empty pubkeys"}));
}

class BlockLookups : public blockchain_fixture {};

TEST_F(BlockLookups, IdsByHeight) {
  // The declarators run from left to right, so the blocks land at heights 0, 1 and 2.
  const block b0 = append(), b1 = append(), b2 = append();
  EXPECT_EQ(chain->get_block_id_by_height(0), b0.hash);
  EXPECT_EQ(chain->get_block_id_by_height(2), b2.hash);
  EXPECT_EQ(chain->get_block_id_by_height(3), crypto::null_hash);

  // Batch blocks carry ids of their own that no store holds.
  std::vector<block> batch(2);
  batch[0].set_hash(m.bytes<crypto::hash>());
  batch[1].set_hash(m.bytes<crypto::hash>());
  // A start of 0 means no batch. Otherwise heights below start come from the store and the rest
  // from batch[height - start]: with start 3, height 4 gives batch[1] and height 5 lies past the
  // end. In the last row the batch hides the stored block at height 1.
  const struct {
    std::uint64_t start, height;
    crypto::hash expected;
  } rows[] = {
      {0, 1, b1.hash},       {3, 2, b2.hash},           {3, 3, batch[0].hash},
      {3, 4, batch[1].hash}, {3, 5, crypto::null_hash}, {1, 1, batch[0].hash},
  };
  for (const auto& r : rows) {
    blockchain_test_access::set_pending_batch(*chain, r.start, r.start ? &batch : nullptr);
    // The pending lookup is made with the chain lock held; the guard ends with each round, before
    // the next batch is set.
    const Blockchain::guard lock(*chain);
    EXPECT_EQ(chain->get_pending_block_id_by_height(r.height), r.expected) << r.start << " " << r.height;
  }
  // The chain was given a pointer to the local vector, so it is detached before the vector goes
  // away.
  blockchain_test_access::set_pending_batch(*chain, 0, nullptr);
}

TEST_F(BlockLookups, BlocksByHashFromMainAndAlternativeChains) {
  append();
  const block b1 = append();
  block alt = b1;
  alt.timestamp += 1;
  // The copy may bring along the cached id of b1, which no longer fits after the timestamp change.
  alt.invalidate_hashes();
  const crypto::hash alt_id = get_block_hash(alt);
  block broken_alt = alt;
  broken_alt.timestamp += 1;
  broken_alt.invalidate_hashes();
  const crypto::hash broken_id = get_block_hash(broken_alt);
  in_wtxn([&] {
    store->add_alt_block(alt_id, alt_block_data_t{1, 1000, 2, 0, 2000}, block_to_blob(alt));
    // Stored under a well-formed id, so the lookup finds the entry and fails only when it parses
    // the blob.
    store->add_alt_block(broken_id, alt_block_data_t{1, 1000, 2, 0, 2000}, "not a block");
  });

  block out;
  // Starts as the opposite of the expected answer, so a flag that is never written would be
  // noticed.
  bool orphan = true;
  ASSERT_TRUE(chain->get_block_by_hash(b1.hash, out, &orphan));
  EXPECT_FALSE(orphan);
  EXPECT_EQ(get_block_hash(out), b1.hash);

  ASSERT_TRUE(chain->get_block_by_hash(alt_id, out, &orphan));
  EXPECT_TRUE(orphan);
  EXPECT_EQ(out.timestamp, alt.timestamp);

  orphan = false;
  EXPECT_FALSE(chain->get_block_by_hash(m.bytes<crypto::hash>(), out, &orphan));
  EXPECT_FALSE(orphan);
  // The orphan pointer may be left out.
  EXPECT_TRUE(chain->get_block_by_hash(b1.hash, out));

  capture->take();
  try {
    (void)chain->get_block_by_hash(broken_id, out);
    ADD_FAILURE() << "an alternative block that does not parse must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Found block in alt chain, but failed to parse it");
  }
  std::ostringstream line;
  line << "Found block " << broken_id << " in alt chain, but failed to parse it";
  // The log line names the block, while the exception text does not.
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{line.str()});
}

TEST_F(BlockLookups, WhereABlockIsKnown) {
  const block b0 = append();
  const crypto::hash alt_id = m.bytes<crypto::hash>(), invalid_id = m.bytes<crypto::hash>(),
                     both_id = m.bytes<crypto::hash>();
  in_wtxn([&] {
    for (const crypto::hash& id : {alt_id, both_id})
      store->add_alt_block(id, alt_block_data_t{1, 1000, 2, 0, 2000}, block_to_blob(b0));
  });
  auto& invalid = blockchain_test_access::invalid_blocks(*chain);
  // operator[] creates an empty record, which is enough because the lookup goes by id.
  invalid[invalid_id];
  invalid[both_id];

  // The codes are 0 for the main chain, 1 for alternative blocks and 2 for invalid ones. An id
  // that is both alternative and invalid reports 1.
  const struct {
    crypto::hash id;
    int where;
  } rows[] = {{b0.hash, 0}, {alt_id, 1}, {invalid_id, 2}, {both_id, 1}};
  for (const auto& r : rows) {
    int where = -1;
    EXPECT_TRUE(chain->have_block(r.id, &where));
    EXPECT_EQ(where, r.where);
    where = -1;
    EXPECT_TRUE(chain->have_block_unlocked(r.id, &where));
    EXPECT_EQ(where, r.where);
  }
  int where = -1;
  EXPECT_FALSE(chain->have_block(m.bytes<crypto::hash>(), &where));
  // An unknown id leaves the caller's value untouched.
  EXPECT_EQ(where, -1);
  EXPECT_TRUE(chain->have_block(b0.hash));

  // Empties the invalid set alone, so both_id is still known as an alternative block.
  chain->flush_invalid_blocks();
  EXPECT_FALSE(chain->have_block(invalid_id));
  EXPECT_TRUE(chain->have_block(both_id));
}

TEST_F(BlockLookups, InvalidBlocksKeepTheirFirstRecord) {
  // The successful insertion is logged below WARNING, so the category is opened up to INFO.
  el::Loggers::setCategories("*:WARNING,blockchain:INFO", true);
  const block b0 = append();
  block bad = b0;
  bad.prev_id = b0.hash;
  bad.timestamp += 60;
  bad.invalidate_hashes();
  const crypto::hash bad_id = get_block_hash(bad);
  Blockchain::block_extended_info first;
  first.block = bad;
  first.height = 1;
  first.already_generated_coins = 5;
  // Drops what the setup logged, so that the lines compared below come from the two insertions.
  capture->take();

  EXPECT_TRUE(chain->add_block_as_invalid(first, bad_id));
  EXPECT_FALSE(chain->add_block_as_invalid(bad, bad_id));
  std::ostringstream added;
  added << "BLOCK ADDED AS INVALID: " << bad_id << "\n, prev_id=" << b0.hash << ", m_invalid_blocks count=1";
  std::vector<std::string> lines;
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "blockchain" && r.level != el::Level::Trace) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{added.str(), "at insertion invalid by tx returned status existed"}));
  const auto& recorded = blockchain_test_access::invalid_blocks(*chain).at(bad_id);
  EXPECT_EQ(recorded.height, 1u);
  EXPECT_EQ(recorded.already_generated_coins, 5u);

  // The block form records zeros beside the block.
  const crypto::hash other_id = m.bytes<crypto::hash>();
  // The same block is accepted under another id: records are keyed by the id passed in, which is
  // not checked against the block's own hash.
  EXPECT_TRUE(chain->add_block_as_invalid(bad, other_id));
  const auto& zeroed = blockchain_test_access::invalid_blocks(*chain).at(other_id);
  EXPECT_EQ(zeroed.height, 0u);
  EXPECT_EQ(zeroed.cumulative_difficulty, 0);
  EXPECT_EQ(get_block_hash(zeroed.block), bad_id);
  int where = -1;
  EXPECT_TRUE(chain->have_block(bad_id, &where));
  EXPECT_EQ(where, 2);
}

class SimpleQueries : public blockchain_fixture {};

TEST_F(SimpleQueries, ChainFacts) {
  EXPECT_EQ(chain->get_current_blockchain_height(), 0u);
  EXPECT_EQ(chain->get_tail_id(), crypto::null_hash);

  const transaction spend = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  append();
  const block b1 = append({spend});
  EXPECT_EQ(chain->get_current_blockchain_height(), 2u);
  EXPECT_EQ(chain->get_tail_id(), b1.hash);
  std::uint64_t top = 99;
  EXPECT_EQ(chain->get_tail_id(top), b1.hash);
  EXPECT_EQ(top, 1u);
  // Two miner transactions and the spend.
  EXPECT_EQ(chain->get_total_transactions(), 3u);
  EXPECT_TRUE(chain->have_tx(get_transaction_hash(spend)));
  EXPECT_FALSE(chain->have_tx(m.bytes<crypto::hash>()));
  EXPECT_TRUE(chain->have_tx_keyimg_as_spent(boost::get<txin_to_key>(spend.vin[1]).k_image));
  EXPECT_FALSE(chain->have_tx_keyimg_as_spent(m.bytes<crypto::key_image>()));
  EXPECT_EQ(chain->get_alternative_blocks_count(), 0u);

  // The walks hand the store's answer back: false once the callback stops them.
  std::vector<std::uint64_t> heights;
  EXPECT_TRUE(chain->for_blocks_range(0, 1, [&](std::uint64_t h, const crypto::hash&, const block&) {
    heights.push_back(h);
    return true;
  }));
  EXPECT_EQ(heights, (std::vector<std::uint64_t>{0, 1}));
  // Stops at the first transaction, so the walk reports false.
  EXPECT_FALSE(chain->for_all_transactions([](const crypto::hash&, const transaction&) { return false; }, true));
  std::size_t images = 0;
  // The comma expression counts the image and then returns true to continue. The two images come
  // from the two inputs of the spend.
  EXPECT_TRUE(chain->for_all_key_images([&](const crypto::key_image&) { return ++images, true; }));
  EXPECT_EQ(images, 2u);
  std::size_t outputs = 0;
  EXPECT_TRUE(chain->for_all_outputs(
      [&](std::uint64_t, const crypto::hash&, std::uint64_t, std::size_t) { return ++outputs, true; }));
  EXPECT_GT(outputs, 0u);
}

TEST_F(SimpleQueries, PoolRowsPassThrough) {
  const crypto::hash fluffed = m.bytes<crypto::hash>(), local = m.bytes<crypto::hash>();
  txpool_tx_meta_t meta{};
  meta.weight = 1500;
  meta.set_relay_method(relay_method::fluff);
  txpool_tx_meta_t private_meta{};
  private_meta.set_relay_method(relay_method::local);
  in_wtxn([&] {
    const cryptonote::Blockchain::guard chain_guard(*chain);
    chain->add_txpool_tx(fluffed, "blob one", meta);
    chain->add_txpool_tx(local, "blob two", private_meta);
  });

  const cryptonote::Blockchain::guard chain_guard(*chain);
  // By default the count leaves out the transaction with the local relay method; passing true
  // includes it.
  EXPECT_EQ(chain->get_txpool_tx_count(), 1u);
  EXPECT_EQ(chain->get_txpool_tx_count(true), 2u);
  txpool_tx_meta_t read{};
  ASSERT_TRUE(chain->get_txpool_tx_meta(fluffed, read));
  EXPECT_EQ(read.weight, 1500u);
  blobdata blob;
  // The row exists, but its relay method is outside the category asked for, so it is reported as
  // not found.
  EXPECT_FALSE(chain->get_txpool_tx_blob(local, blob, relay_category::broadcasted));
  ASSERT_TRUE(chain->get_txpool_tx_blob(local, blob, relay_category::all));
  EXPECT_EQ(blob, "blob two");
  EXPECT_EQ(chain->get_txpool_tx_blob(fluffed, relay_category::broadcasted), "blob one");
  EXPECT_TRUE(chain->txpool_tx_matches_category(fluffed, relay_category::broadcasted));
  EXPECT_FALSE(chain->txpool_tx_matches_category(local, relay_category::broadcasted));
  std::vector<blobdata> walked;
  EXPECT_TRUE(chain->for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref* b) {
        // The callback gets a reference to bytes it does not own, so they are copied to outlive
        // the walk.
        walked.emplace_back(*b);
        return true;
      },
      true, relay_category::all));
  EXPECT_EQ(walked.size(), 2u);

  meta.weight = 1600;
  in_wtxn([&] {
    // Locks again while the guard further up is still held, so this relies on a chain lock that
    // one thread may take more than once.
    const cryptonote::Blockchain::guard chain_guard(*chain);
    chain->update_txpool_tx(fluffed, meta);
    chain->remove_txpool_tx(local);
  });
  ASSERT_TRUE(chain->get_txpool_tx_meta(fluffed, read));
  EXPECT_EQ(read.weight, 1600u);
  EXPECT_FALSE(chain->get_txpool_tx_meta(local, read));
}

// Members the table marks as locking wait for the chain lock; the others do not.
TEST_F(SimpleQueries, OnlyTheLockingQueriesWaitForTheChainLock) {
  append();
  std::promise<void> locked, release;
  // The lock is held by a separate thread because its owner could take it again without waiting.
  std::thread holder([&] {
    chain->lock();
    locked.set_value();
    release.get_future().wait();
    chain->unlock();
  });
  // The queries must not start before the lock is really held, or a locking one could slip
  // through.
  locked.get_future().wait();

  // Futures live until the lock is released, so a query that wrongly waits fails the test instead of hanging it.
  auto height = std::async(std::launch::async, [&] { return chain->get_current_blockchain_height(); });
  auto tail_only = std::async(std::launch::async, [&] { return chain->get_tail_id(); });
  auto unlocked = std::async(std::launch::async, [&] { return chain->have_block_unlocked(crypto::null_hash); });
  // The top and its height, one value published by the chain's last commit.
  auto tail = std::async(std::launch::async, [&] {
    std::uint64_t h = 0;
    const crypto::hash id = chain->get_tail_id(h);
    return std::make_pair(h, id);
  });
  // EXPECT and not ASSERT from here on: an early return would destroy the still joinable holder
  // thread, which terminates the process.
  EXPECT_EQ(height.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(tail_only.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(unlocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(tail.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto alt_count = std::async(std::launch::async, [&] { return chain->get_alternative_blocks_count(); });
  auto known = std::async(std::launch::async, [&] { return chain->have_block(crypto::null_hash); });
  // Window: waiting is the absence of an answer, seen only as none within
  // 200 ms; a slow machine can weaken the check, never fail a query that waits.
  EXPECT_EQ(alt_count.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // No further wait is needed, since this query was started before the 200 ms above began.
  EXPECT_EQ(known.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Must come before get() on the two waiting queries, which would otherwise block for good.
  release.set_value();
  holder.join();
  EXPECT_EQ(alt_count.get(), 0u);
  EXPECT_FALSE(known.get());
  // The height counts blocks and the top is one below it: with a single block stored, 1 - 1 = 0.
  EXPECT_EQ(tail.get(), std::make_pair(height.get() - 1, tail_only.get()));
}

}  // namespace
