// Admission into the pool: the fixed order of refusals, the rows written, the
// re-admission rule, transactions kept by block, the forward embargo and the
// cached input check, over a chain whose outputs the tests own.

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <stdexcept>

#include "common/progress_line.h"
#include "cryptonote_core/spendable_outputs.h"
#include "cryptonote_core/tx_check_fixtures.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "tesso/misc_language.h"

namespace zeld_test {
namespace {

using tx_checks::flags;
using strings = std::vector<std::string>;

constexpr rct::tvk_amount funded = 1000000000000ull;
constexpr rct::tvk_amount default_fee = 20000000000ull;
constexpr std::uint64_t unsigned_fee = 1000000000ull;  // well above the minimum for its weight
constexpr std::uint64_t never_relayed = std::numeric_limits<std::uint64_t>::max();

std::string hex_of(const crypto::hash& h) { return "<" + tesso::to_hex::string(tesso::as_byte_span(h)) + ">"; }

class tx_pool_admission : public tx_pool_fixture {
 protected:
  void SetUp() override {
    tx_pool_fixture::SetUp();
    el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
    spendable_outputs chain_outputs(*store, outputs);
    // Four blocks, so that rings reach past the first one.
    for (int i = 0; i < 4; ++i) {
      const std::vector<owned_output> paid = chain_outputs.mine(12, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    chain_outputs.age(12);
    version = chain->get_current_hard_fork_version();
    capture->take();
  }

  // A valid type-6 transaction: two inputs with rings of 16, two outputs.
  built_tx signed_tx(rct::tvk_amount fee = default_fee) {
    if (funds.size() < 2) throw std::logic_error("the test chain ran out of outputs");
    const owned_output a = funds.back();
    funds.pop_back();
    const owned_output b = funds.back();
    funds.pop_back();
    return builder.build(spending_order({a, b}, outputs, builder.device()), {funded, funded - fee}, fee, 16);
  }

  struct admission {
    bool result = false;
    tx_verification_context tvc{};
  };
  admission offer(transaction tx, relay_method relay, const blobdata* blob = nullptr, std::uint8_t nic = 0) {
    const blobdata b = blob ? *blob : tx_to_blob(tx);
    // Some malformed transactions have no id; the pool takes the one it is given.
    crypto::hash id;
    if (!get_transaction_hash(tx, id)) id = m.bytes<crypto::hash>();
    admission out;
    out.result = tp().add_tx(tx, id, b, get_transaction_weight(tx, b.size()), out.tvc, relay, false, version, nic);
    return out;
  }
  admission offer(const built_tx& b, relay_method relay) { return offer(b.tx, relay, &b.blob); }

  txpool_tx_meta_t row(const crypto::hash& id) {
    txpool_tx_meta_t meta{};
    const Blockchain::guard chain_guard(*chain);
    EXPECT_TRUE(chain->get_txpool_tx_meta(id, meta));
    return meta;
  }

  // Version 2 with fresh key images, no outputs and no signatures: it passes
  // the pool's own rules and fails the chain's input check. The fee lives only
  // in the object; its blob carries none.
  transaction unsigned_tx(std::size_t extra_size = 33, std::uint64_t unlock_time = 0,
                          std::uint64_t fee = unsigned_fee) {
    transaction tx = spender({}, 2);
    tx.extra.resize(extra_size, 7);
    tx.unlock_time = unlock_time;
    tx.rct_signatures.txnFee = fee;
    return tx;
  }
  // Such a transaction offered with the non-input checks already done for this
  // version.
  admission offer_checked(const transaction& tx, relay_method relay) { return offer(tx, relay, nullptr, version); }

  output_store outputs;
  tx_builder builder{outputs, 3};
  std::vector<owned_output> funds;
  std::uint8_t version = 0;
};

TEST_F(tx_pool_admission, a_valid_transaction_gets_a_public_row_and_the_indices) {
  const built_tx b = signed_tx();
  const crypto::hash id = get_transaction_hash(b.tx);
  const std::uint64_t weight = get_transaction_weight(b.tx, b.blob.size());
  const std::uint64_t before = tp().cookie();
  const admission a = offer(b, relay_method::fluff);
  ASSERT_TRUE(a.result) << testing::PrintToString(flags(a.tvc));
  EXPECT_EQ(flags(a.tvc), strings{"added_to_pool"});
  EXPECT_EQ(a.tvc.relay, relay_method::fluff);

  const txpool_tx_meta_t meta = row(id);
  EXPECT_EQ(meta.get_relay_method(), relay_method::fluff);
  EXPECT_EQ(meta.weight, weight);
  EXPECT_EQ(meta.fee, default_fee);
  EXPECT_EQ(meta.receive_time, static_cast<std::uint64_t>(pinned_start));
  EXPECT_EQ(meta.last_relayed_time, never_relayed);
  // The highest block a ring member comes from.
  EXPECT_LE(meta.max_used_block_height, 3u);
  EXPECT_NE(meta.max_used_block_id, crypto::null_hash);
  EXPECT_EQ(meta.max_used_block_id, chain->get_block_id_by_height(meta.max_used_block_height));
  EXPECT_EQ(meta.last_failed_height, 0u);
  EXPECT_EQ(meta.last_failed_id, crypto::null_hash);
  EXPECT_FALSE(meta.kept_by_block || meta.double_spend_seen || meta.pruned || meta.relayed);
  EXPECT_TRUE(std::all_of(std::begin(meta.padding), std::end(meta.padding), [](std::uint8_t c) { return c == 0; }));
  blobdata stored;
  const Blockchain::guard chain_guard(*chain);
  ASSERT_TRUE(chain->get_txpool_tx_blob(id, stored, relay_category::broadcasted));
  EXPECT_EQ(stored, b.blob);

  EXPECT_EQ(access::total_weight(tp()), weight);
  EXPECT_EQ(access::added_times(tp()).at(id), pinned_start);
  ASSERT_EQ(access::fee_index(tp()).size(), 1u);
  EXPECT_DOUBLE_EQ(access::fee_index(tp()).begin()->first.first,
                   static_cast<double>(default_fee) / static_cast<double>(weight));
  EXPECT_EQ(access::spenders(tp()).at(image_of(b.tx, 0)), std::unordered_set<crypto::hash>{id});
  EXPECT_EQ(access::input_cache(tp()).count(id), 1u);
  EXPECT_TRUE(access::parsed_block_txs(tp()).empty());
  EXPECT_GT(tp().cookie(), before);

  const strings infos = logged(el::Level::Info, "txpool");
  EXPECT_TRUE(contains(
      infos, "Transaction added to pool: txid " + hex_of(id) + " weight: " + std::to_string(weight) + " fee/byte: "));
  EXPECT_EQ(infos.back().substr(infos.back().rfind(", count: ")), ", count: 1");
}

TEST_F(tx_pool_admission, refusals_come_in_a_fixed_order_with_their_flags) {
  const transaction fluffed = unsigned_tx();
  admit(fluffed, 1000, 5000, relay_method::fluff);
  transaction expired = unsigned_tx();
  access::expired_txids(tp()).insert(get_transaction_hash(expired));
  transaction both_bad = unsigned_tx(1061, 5);
  transaction conflicting = spender({image_of(fluffed)});
  conflicting.rct_signatures.txnFee = unsigned_fee;
  transaction unchecked = unsigned_tx();

  struct row {
    const char* name;
    transaction tx;
    bool checked;  // non-input checks already done for this version
    strings want;
    std::string info;  // INFO line that begins so, or "" for none
  };
  const row rows[] = {
      {"expired", expired, true, {"verification_failed"}, ""},
      // The fee check logs its own refusal, in another category.
      {"fee too low", unsigned_tx(33, 0, 1), true, {"verification_failed", "keep_peer", "fee_too_low"}, ""},
      // The RingCT semantics add their flag: this transaction has no RingCT data.
      {"non-input consensus",
       unchecked,
       false,
       {"verification_failed", "invalid_input"},
       "transaction " + hex_of(get_transaction_hash(unchecked)) + " failed non-input consensus rule checks"},
      // The chain's input check adds too_few_outputs: these have none.
      {"extra of 1,060 bytes passes its rule",
       unsigned_tx(1060),
       true,
       {"verification_failed", "invalid_input", "too_few_outputs"},
       "tx used wrong inputs, rejected"},
      {"extra of 1,061 bytes",
       unsigned_tx(1061),
       true,
       {"verification_failed", "keep_peer", "tx_extra_too_big"},
       "transaction tx-extra is too big: 1061 bytes, the limit is: 1060"},
      {"extra before unlock time",
       both_bad,
       true,
       {"verification_failed", "keep_peer", "tx_extra_too_big"},
       "transaction tx-extra is too big: "},
      {"unlock time",
       unsigned_tx(33, 5),
       true,
       {"verification_failed", "keep_peer", "nonzero_unlock_time"},
       "transaction unlock time is not zero: 5"},
      {"key image of a pool transaction",
       conflicting,
       true,
       {"verification_failed", "keep_peer", "double_spend"},
       "Transaction with id= " + hex_of(get_transaction_hash(conflicting)) + " used already spent key images"},
      {"wrong inputs",
       unsigned_tx(),
       true,
       {"verification_failed", "invalid_input", "too_few_outputs"},
       "tx used wrong inputs, rejected"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint64_t before = tp().cookie();
    const admission a = r.checked ? offer_checked(r.tx, relay_method::fluff) : offer(r.tx, relay_method::fluff);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(flags(a.tvc), r.want);
    EXPECT_EQ(a.tvc.relay, relay_method::none);
    EXPECT_FALSE(has_row(get_transaction_hash(r.tx)));
    const strings infos = logged(el::Level::Info, "txpool");
    if (!r.info.empty()) {
      EXPECT_TRUE(contains(infos, r.info)) << testing::PrintToString(infos);
    } else {
      EXPECT_TRUE(infos.empty()) << testing::PrintToString(infos);
    }
    // Only marking the rows a conflict collides with counts as a change.
    if (!a.tvc.double_spend) {
      EXPECT_EQ(tp().cookie(), before);
    }
  }
  EXPECT_EQ(access::fee_index(tp()).size(), 1u);
  EXPECT_EQ(access::spenders(tp()).size(), 2u);
}

TEST_F(tx_pool_admission, a_conflict_marks_the_pool_rows_it_collides_with) {
  const built_tx first = signed_tx();
  const crypto::hash first_id = get_transaction_hash(first.tx);
  ASSERT_TRUE(offer(first, relay_method::fluff).result);

  // Another transaction spending one of its key images.
  transaction rival = spender({image_of(first.tx, 1)});
  rival.rct_signatures.txnFee = unsigned_fee;
  capture->take();
  admission a = offer_checked(rival, relay_method::fluff);
  EXPECT_FALSE(a.result);
  EXPECT_EQ(flags(a.tvc), (strings{"verification_failed", "keep_peer", "double_spend"}));
  EXPECT_TRUE(row(first_id).double_spend_seen);
  EXPECT_TRUE(contains(logged(el::Level::Debug, "txpool"), "Marking " + hex_of(first_id) + " as double spending "));
  EXPECT_FALSE(has_row(get_transaction_hash(rival)));

  // The same public transaction received again is a double spend of itself.
  const built_tx again = signed_tx();
  const crypto::hash again_id = get_transaction_hash(again.tx);
  ASSERT_TRUE(offer(again, relay_method::fluff).result);
  ASSERT_FALSE(row(again_id).double_spend_seen);
  capture->take();
  a = offer(again, relay_method::fluff);
  EXPECT_FALSE(a.result);
  EXPECT_EQ(flags(a.tvc), (strings{"verification_failed", "keep_peer", "double_spend"}));
  EXPECT_TRUE(row(again_id).double_spend_seen);
  EXPECT_TRUE(contains(logged(el::Level::Info, "txpool"),
                       "Transaction with id= " + hex_of(again_id) + " used already spent key images"));
}

TEST_F(tx_pool_admission, a_private_row_rises_and_a_second_stem_arrival_fluffs_it) {
  const built_tx b = signed_tx();
  const crypto::hash id = get_transaction_hash(b.tx);
  const std::uint64_t weight = get_transaction_weight(b.tx, b.blob.size());
  admission a = offer(b, relay_method::stem);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(a.tvc.relay, relay_method::stem);
  EXPECT_EQ(row(id).get_relay_method(), relay_method::stem);

  // Equal or lower: nothing changes, yet the call succeeds and counts.
  pin_clock(pinned_start + 40);
  for (relay_method lower : {relay_method::local, relay_method::forwarded}) {
    const std::uint64_t before = tp().cookie();
    capture->take();
    a = offer(b, lower);
    EXPECT_TRUE(a.result);
    EXPECT_EQ(flags(a.tvc), strings{});
    EXPECT_EQ(row(id).get_relay_method(), relay_method::stem);
    EXPECT_EQ(row(id).receive_time, static_cast<std::uint64_t>(pinned_start));
    EXPECT_EQ(access::total_weight(tp()), weight);
    EXPECT_EQ(tp().cookie(), before + 1);
    EXPECT_TRUE(contains(logged(el::Level::Info, "txpool"), "Transaction added to pool: txid " + hex_of(id)));
  }
  EXPECT_EQ(offer(b, relay_method::local).tvc.relay, relay_method::local);

  // The stem came back: the row is broadcast now, with the new times.
  pin_clock(pinned_start + 90);
  a = offer(b, relay_method::stem);
  EXPECT_TRUE(a.result);
  EXPECT_EQ(flags(a.tvc), strings{});
  EXPECT_EQ(a.tvc.relay, relay_method::fluff);
  const txpool_tx_meta_t meta = row(id);
  EXPECT_EQ(meta.get_relay_method(), relay_method::fluff);
  EXPECT_EQ(meta.receive_time, static_cast<std::uint64_t>(pinned_start + 90));
  EXPECT_EQ(access::added_times(tp()).at(id), pinned_start + 90);
  EXPECT_EQ(access::fee_index(tp()).size(), 1u);
  EXPECT_EQ(access::fee_index(tp()).begin()->first.second, pinned_start + 90);
  EXPECT_EQ(access::total_weight(tp()), weight);
  EXPECT_EQ(tp().get_transactions_count(false), 1u);

  // Public now, so a further arrival is a double spend.
  EXPECT_TRUE(offer(b, relay_method::stem).tvc.double_spend);
}

TEST_F(tx_pool_admission, a_forwarded_transaction_waits_out_an_embargo) {
  access::set_next_relay_check(tp(), pinned_start + 100000);
  const built_tx b = signed_tx();
  const crypto::hash id = get_transaction_hash(b.tx);
  const admission a = offer(b, relay_method::forwarded);
  ASSERT_TRUE(a.result);
  // A forwarded transaction is relayed by its own timer, not by the caller.
  EXPECT_EQ(a.tvc.relay, relay_method::none);
  const txpool_tx_meta_t meta = row(id);
  EXPECT_EQ(meta.get_relay_method(), relay_method::forwarded);
  EXPECT_GE(meta.last_relayed_time, static_cast<std::uint64_t>(pinned_start));
  // Poisson(22) beyond 300 has a probability far below 1e-100.
  EXPECT_LT(meta.last_relayed_time, static_cast<std::uint64_t>(pinned_start + 300));
  EXPECT_EQ(access::next_relay_check(tp()), static_cast<std::time_t>(meta.last_relayed_time));

  // A check already due earlier stays.
  access::set_next_relay_check(tp(), pinned_start - 5);
  ASSERT_TRUE(offer(signed_tx(), relay_method::forwarded).result);
  EXPECT_EQ(access::next_relay_check(tp()), pinned_start - 5);
}

TEST_F(tx_pool_admission, embargoes_are_poisson_with_mean_22_seconds) {
  // Twenty forwarded arrivals: the mean of their embargoes lies within five
  // standard errors (sqrt(22 / 20) is about 1.05) of 22.
  std::uint64_t sum = 0;
  const int n = 20;
  for (int i = 0; i < n; ++i) {
    const built_tx b = signed_tx();
    ASSERT_TRUE(offer(b, relay_method::forwarded).result);
    sum += row(get_transaction_hash(b.tx)).last_relayed_time - static_cast<std::uint64_t>(pinned_start);
  }
  const double mean = static_cast<double>(sum) / n;
  EXPECT_GT(mean, 22.0 - 5.3);
  EXPECT_LT(mean, 22.0 + 5.3);
}

TEST_F(tx_pool_admission, a_block_transaction_with_failing_inputs_is_kept) {
  const transaction tx = unsigned_tx(33, 9);  // the unlock-time rule does not apply to blocks
  const crypto::hash id = get_transaction_hash(tx);
  const std::uint64_t weight = get_transaction_weight(tx, tx_to_blob(tx).size());
  const admission a = offer_checked(tx, relay_method::block);
  ASSERT_TRUE(a.result);
  // The flags of the failed chain check stay beside these.
  EXPECT_FALSE(a.tvc.verification_failed);
  EXPECT_TRUE(a.tvc.verification_impossible);
  EXPECT_TRUE(a.tvc.added_to_pool);
  EXPECT_EQ(a.tvc.relay, relay_method::block);

  const txpool_tx_meta_t meta = row(id);
  EXPECT_EQ(meta.get_relay_method(), relay_method::block);
  EXPECT_TRUE(meta.kept_by_block);
  EXPECT_EQ(meta.max_used_block_height, 0u);
  EXPECT_EQ(meta.max_used_block_id, crypto::null_hash);
  EXPECT_EQ(meta.last_relayed_time, static_cast<std::uint64_t>(pinned_start));
  EXPECT_EQ(meta.receive_time, static_cast<std::uint64_t>(pinned_start));
  EXPECT_FALSE(meta.double_spend_seen);
  EXPECT_EQ(access::total_weight(tp()), weight);
  EXPECT_EQ(access::parsed_block_txs(tp()).count(id), 1u);
  // Checks for transactions from blocks are not cached.
  EXPECT_EQ(access::input_cache(tp()).count(id), 0u);

  // A second one spending the same key image is kept too, marked as a double
  // spend.
  const transaction rival = spender({image_of(tx)});
  ASSERT_TRUE(offer_checked(rival, relay_method::block).result);
  EXPECT_TRUE(row(get_transaction_hash(rival)).double_spend_seen);

  // Without a fee it is kept but not handed on for relay.
  const admission free = offer_checked(unsigned_tx(33, 0, 0), relay_method::block);
  EXPECT_TRUE(free.result);
  EXPECT_EQ(free.tvc.relay, relay_method::none);
}

TEST_F(tx_pool_admission, an_expired_id_is_refused_unless_it_comes_in_a_block) {
  const built_tx b = signed_tx();
  access::expired_txids(tp()).insert(get_transaction_hash(b.tx));
  for (relay_method relay : {relay_method::local, relay_method::stem, relay_method::fluff}) {
    const admission a = offer(b, relay);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(flags(a.tvc), strings{"verification_failed"});
  }
  const admission a = offer(b, relay_method::block);
  EXPECT_TRUE(a.result);
  EXPECT_EQ(flags(a.tvc), strings{"added_to_pool"});
  EXPECT_EQ(access::parsed_block_txs(tp()).count(get_transaction_hash(b.tx)), 1u);
}

TEST_F(tx_pool_admission, staking_transactions_follow_their_own_rules) {
  blockchain_test_access::set_drav_branch_enabled(*chain, true);
  const auto claim = [&](std::uint64_t index) {
    transaction tx = claimer({{m.bytes<crypto::hash>(), index}});
    tx.staking_fee = unsigned_fee;
    return tx;
  };
  transaction pruned_claim = claim(1);
  pruned_claim.pruned = true;
  transaction mixed_claim = claim(2);
  mixed_claim.vin.push_back(boost::get<txin_to_key>(spender().vin[0]));
  transaction staking_v2 = unsigned_tx();
  staking_v2.staking_fee = unsigned_fee;
  transaction v2_with_claim = staking_v2;
  v2_with_claim.vin.push_back(claim(3).vin[0]);
  transaction v1_staking = staking_v2;
  v1_staking.version = 1;

  struct row {
    const char* name;
    transaction tx;
    std::uint8_t at;
    relay_method relay;
    bool passes_rules;  // refused later, by the chain's input check
  };
  const row rows[] = {
      {"claim at 17", claim(0), 17, relay_method::fluff, true},
      {"key-input staking at 17", staking_v2, 17, relay_method::fluff, true},
      {"claim at 16", claim(4), 16, relay_method::fluff, false},
      {"claim at 18", claim(5), 18, relay_method::fluff, false},
      {"pruned claim", pruned_claim, 17, relay_method::fluff, false},
      {"claim with a key input", mixed_claim, 17, relay_method::fluff, false},
      {"version 2 with a claim input", v2_with_claim, 17, relay_method::fluff, false},
      {"version 1", v1_staking, 17, relay_method::fluff, false},
      // Never kept by block when its inputs fail.
      {"claim from a block", claim(6), 17, relay_method::block, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    version = r.at;
    const admission a = offer_checked(r.tx, r.relay);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(flags(a.tvc), (strings{"verification_failed", "invalid_input"}));
    EXPECT_EQ(logged(el::Level::Info, "txpool"),
              r.passes_rules ? strings{"tx used wrong inputs, rejected"} : strings{});
  }
  blockchain_test_access::set_drav_branch_enabled(*chain, false);
  version = 17;
  EXPECT_FALSE(offer_checked(claim(7), relay_method::fluff).result);
  EXPECT_TRUE(logged(el::Level::Info, "txpool").empty());

  EXPECT_EQ(tp().get_transactions_count(true), 0u);
  EXPECT_TRUE(access::claims(tp()).empty());
}

TEST_F(tx_pool_admission, admission_prunes_the_pool_afterwards) {
  const crypto::hash cheap = admit(unsigned_tx(), 1000, 1000, relay_method::fluff);
  const crypto::hash dear = admit(unsigned_tx(), 1000, 900000, relay_method::fluff);
  const built_tx b = signed_tx();
  const std::uint64_t weight = get_transaction_weight(b.tx, b.blob.size());
  tp().set_txpool_max_weight(1000 + weight);
  ASSERT_TRUE(offer(b, relay_method::fluff).result);
  EXPECT_FALSE(has_row(cheap));
  EXPECT_TRUE(has_row(dear));
  EXPECT_TRUE(has_row(get_transaction_hash(b.tx)));
  EXPECT_EQ(access::total_weight(tp()), 1000 + weight);
}

TEST_F(tx_pool_admission, the_short_form_serialises_hashes_and_weighs_the_transaction) {
  built_tx b = signed_tx();
  tx_verification_context tvc{};
  ASSERT_TRUE(tp().add_tx(b.tx, tvc, relay_method::fluff, true, version));
  const crypto::hash id = get_transaction_hash(b.tx);
  const txpool_tx_meta_t meta = row(id);
  EXPECT_EQ(meta.weight, get_transaction_weight(b.tx, b.blob.size()));
  EXPECT_TRUE(meta.relayed);
  blobdata stored;
  {
    const Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->get_txpool_tx_blob(id, stored, relay_category::all));
  }
  EXPECT_EQ(stored, b.blob);

  // A version-1 transaction whose signatures do not match its inputs does not
  // serialise.
  transaction broken = tx_checks::v1_tx();
  broken.signatures.clear();
  tvc = {};
  const std::uint64_t before = tp().cookie();
  EXPECT_FALSE(tp().add_tx(broken, tvc, relay_method::fluff, false, version));
  EXPECT_EQ(flags(tvc), strings{});
  EXPECT_EQ(tp().cookie(), before);
  EXPECT_EQ(tp().get_transactions_count(true), 1u);
}

TEST_F(tx_pool_admission, the_input_check_is_cached_per_transaction_unless_kept_by_block) {
  built_tx good = signed_tx();
  const crypto::hash id = get_transaction_hash(good.tx);
  int calls = 0;
  const auto provider = [&]() -> transaction& {
    ++calls;
    return good.tx;
  };
  std::uint64_t height = 0;
  crypto::hash top{};
  tx_verification_context tvc{};
  const tx_memory_pool::guard pool_guard(tp());
  ASSERT_TRUE(tp().check_tx_inputs(provider, id, height, top, tvc));
  EXPECT_EQ(calls, 1);
  const std::uint64_t first_height = height;
  const crypto::hash first_top = top;

  height = 0;
  top = crypto::null_hash;
  tvc = {};
  ASSERT_TRUE(tp().check_tx_inputs(provider, id, height, top, tvc));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(height, first_height);
  EXPECT_EQ(top, first_top);

  ASSERT_TRUE(tp().check_tx_inputs(provider, id, height, top, tvc, true));
  EXPECT_EQ(calls, 2);

  // A failed result and its context come back from the cache too.
  transaction bad = unsigned_tx();
  const crypto::hash bad_id = get_transaction_hash(bad);
  int bad_calls = 0;
  const auto bad_provider = [&]() -> transaction& {
    ++bad_calls;
    return bad;
  };
  tx_verification_context first{};
  EXPECT_FALSE(tp().check_tx_inputs(bad_provider, bad_id, height, top, first));
  tx_verification_context second{};
  EXPECT_FALSE(tp().check_tx_inputs(bad_provider, bad_id, height, top, second));
  EXPECT_EQ(bad_calls, 1);
  EXPECT_EQ(flags(second), flags(first));

  // A chain change empties the cache.
  tp().on_blockchain_inc(chain->get_current_blockchain_height(), chain->get_block_id_by_height(0));
  ASSERT_TRUE(tp().check_tx_inputs(provider, id, height, top, tvc));
  EXPECT_EQ(calls, 3);
}

TEST_F(tx_pool_admission, readiness_parses_once_and_remembers_a_failure_against_the_tip) {
  const std::uint64_t top_height = chain->get_current_blockchain_height() - 1;
  const crypto::hash top_id = chain->get_block_id_by_height(top_height);

  const built_tx good = signed_tx();
  const crypto::hash id = get_transaction_hash(good.tx);
  txpool_tx_meta_t meta{};
  transaction parsed;
  const tx_memory_pool::guard pool_guard(tp());
  ASSERT_TRUE(tp().is_transaction_ready_to_go(meta, id, good.blob, parsed));
  EXPECT_EQ(tx_to_blob(parsed), good.blob);
  EXPECT_EQ(get_transaction_hash(parsed), id);
  EXPECT_NE(meta.max_used_block_id, crypto::null_hash);
  EXPECT_EQ(meta.max_used_block_id, chain->get_block_id_by_height(meta.max_used_block_height));
  // From the cache now: the blob is still parsed.
  transaction again;
  ASSERT_TRUE(tp().is_transaction_ready_to_go(meta, id, blobdata_ref(good.blob), again));
  EXPECT_EQ(get_transaction_hash(again), id);

  const transaction bad = unsigned_tx();
  const crypto::hash bad_id = get_transaction_hash(bad);
  txpool_tx_meta_t bad_meta{};
  EXPECT_FALSE(tp().is_transaction_ready_to_go(bad_meta, bad_id, tx_to_blob(bad), parsed));
  EXPECT_EQ(bad_meta.last_failed_height, top_height);
  EXPECT_EQ(bad_meta.last_failed_id, top_id);

  // Already failed against this tip: no check at all, not even a parse.
  txpool_tx_meta_t known{};
  known.last_failed_id = top_id;
  const crypto::hash unseen = m.bytes<crypto::hash>();
  EXPECT_FALSE(tp().is_transaction_ready_to_go(known, unseen, blobdata("garbage"), parsed));
  EXPECT_EQ(access::input_cache(tp()).count(unseen), 0u);

  txpool_tx_meta_t fresh{};
  EXPECT_THROW(tp().is_transaction_ready_to_go(fresh, m.bytes<crypto::hash>(), blobdata("garbage"), parsed),
               std::runtime_error);
}

TEST_F(tx_pool_admission, a_failed_write_withdraws_what_the_admission_registered) {
  // A row without index entries: writing the row again fails after the key
  // images were registered.
  const transaction orphan = unsigned_tx();
  const crypto::hash orphan_id = get_transaction_hash(orphan);
  {
    const Blockchain::guard chain_guard(*chain);
    LockedTXN batch(*store);
    chain->add_txpool_tx(orphan_id, tx_to_blob(orphan), row_of(100, 10, pinned_start, relay_method::stem));
    ASSERT_TRUE(batch.commit());
  }
  capture->take();
  admission a = offer_checked(orphan, relay_method::block);
  EXPECT_FALSE(a.result);
  EXPECT_TRUE(a.tvc.verification_failed);
  EXPECT_FALSE(a.tvc.added_to_pool);
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Error adding transaction to txpool: "));
  EXPECT_TRUE(spenders_empty(orphan));
  EXPECT_EQ(access::parsed_block_txs(tp()).count(orphan_id), 0u);
  EXPECT_TRUE(access::fee_index(tp()).empty());
  EXPECT_TRUE(access::added_times(tp()).empty());
  EXPECT_EQ(access::total_weight(tp()), 0u);
  EXPECT_EQ(row(orphan_id).get_relay_method(), relay_method::stem);

  // A private row seen again keeps the entries of its own registration.
  const transaction held = unsigned_tx();
  const crypto::hash held_id = admit(held, 100, 10, relay_method::stem);
  a = offer_checked(held, relay_method::block);
  EXPECT_FALSE(a.result);
  EXPECT_EQ(access::spenders(tp()).at(image_of(held, 0)), std::unordered_set<crypto::hash>{held_id});
  EXPECT_EQ(access::spenders(tp()).at(image_of(held, 1)), std::unordered_set<crypto::hash>{held_id});
  EXPECT_EQ(access::parsed_block_txs(tp()).count(held_id), 0u);
  EXPECT_EQ(access::fee_index(tp()).size(), 1u);

  // A public row arriving in a block is refused by the registration; the
  // parsed copy goes with it.
  const transaction shown = unsigned_tx();
  const crypto::hash shown_id = admit(shown, 100, 10, relay_method::fluff);
  EXPECT_FALSE(offer_checked(shown, relay_method::block).result);
  EXPECT_EQ(access::parsed_block_txs(tp()).count(shown_id), 0u);
  EXPECT_EQ(access::spenders(tp()).at(image_of(shown, 0)), std::unordered_set<crypto::hash>{shown_id});
}

// Each start checks every pooled transaction again; the default log shows the
// check's start, its progress at most every 5 s and its end with what it kept.
TEST_F(tx_pool_admission, the_check_again_of_every_pooled_transaction_is_in_the_default_log) {
  el::Loggers::setCategories("*:WARNING,global:INFO", true);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(offer(signed_tx(), relay_method::fluff).result);
  admit(unsigned_tx(), 1000, 5000, relay_method::fluff);  // fails the input check
  capture->take();

  // Read at the start, after each transaction and at the end.
  std::deque<int> steps{0, 2000, 3000, 1000, 500};
  std::chrono::steady_clock::time_point t{};
  tools::progress_line::set_default_clock([&] {
    if (!steps.empty()) {
      t += std::chrono::milliseconds(steps.front());
      steps.pop_front();
    }
    return t;
  });
  const auto real_clock =
      tesso::misc_utils::create_scope_leave_handler([] { tools::progress_line::set_default_clock({}); });
  EXPECT_EQ(tp().validate(version), 1u);
  const std::string v = std::to_string(version);
  EXPECT_EQ(logged(el::Level::Info, "global"),
            (strings{"Checking the 3 pooled transactions again for version " + v,
                     "Checking the pooled transactions again: 2 of 3 transactions (66%), 0 transactions/s",
                     "Checked the 3 pooled transactions again in 6.5 s: 2 kept, 1 dropped"}));
  const Blockchain::guard chain_guard(*chain);
  EXPECT_EQ(chain->get_txpool_tx_count(true), 2u);
}

}  // namespace
}  // namespace zeld_test
