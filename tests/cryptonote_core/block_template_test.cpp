// Choosing pool transactions for a template, the chain manager's templates
// with their cache, and the miner data.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "cryptonote_core/zeld_htp.h"
#include "device/device_test_keys.h"

namespace zeld_test {
namespace {

using cryptonote::relay_method;

// Checks which pool transactions end up in a block template and what reward is reported with them.
// The first group of tests calls the pool's fill_block_template through fill(), with a fixed
// median and emission, while chain_template_test goes through the chain's create_block_template,
// which brings in the coinbase, cache, timestamp and parent lookup. ready() admits a transaction
// and then plants a passed input check under its id, so selection turns on weight, fee, relay
// method, key images and staking reserve. A test that wants a failing input admits the transaction
// first and then clears the flag in that cached result.
class block_template_test : public tx_pool_fixture {
 protected:
  // Small enough that every coinbase sum here is exact in single precision.
  static constexpr std::uint64_t override_reward = 1000000;
  // The weight limit used below follows from this value, so changing it shifts which transactions
  // fit in the key image and weight test.
  static constexpr std::size_t median = 300000;

  // Two blocks go on top of the base set-up, giving heights 0 and 1. Tests that name a parent by
  // height or expect a certain next height count on this.
  void SetUp() override {
    tx_pool_fixture::SetUp();
    append();
    append();
  }

  // A pool transaction whose input check at the tip has already passed.
  crypto::hash ready(const cryptonote::transaction& tx, std::uint64_t weight, std::uint64_t fee,
                     relay_method relay = relay_method::fluff) {
    const crypto::hash id = admit(tx, weight, fee, relay);
    // The entry is keyed by the id that admit() returns, so it can only be planted afterwards. Its
    // first element is the pass flag that some tests turn to false.
    access::input_cache(tp())[id] = std::make_tuple(true, cryptonote::tx_verification_context{}, 0, crypto::null_hash);
    return id;
  }
  crypto::hash ready(std::uint64_t weight, std::uint64_t fee, relay_method relay = relay_method::fluff) {
    return ready(spender(), weight, fee, relay);
  }

  // Principal and term travel in the output target, so the same helper also makes deposits with a
  // zero principal or a term that does not exist.
  cryptonote::transaction depositor(std::uint64_t principal, std::uint16_t term_days) {
    cryptonote::transaction tx = spender();
    cryptonote::txout_to_stake stake;
    stake.key = m.bytes<crypto::public_key>();
    stake.principal = principal;
    stake.term_days = term_days;
    cryptonote::tx_out out;
    out.target = stake;
    tx.vout.push_back(out);
    return tx;
  }

  struct filled {
    bool ok = false;
    std::vector<crypto::hash> ids;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    std::uint64_t expected = 0;
  };
  // An override of 0 means no override: the expected reward then comes from the emission schedule,
  // as the empty pool test shows. The block is local, so only its transaction ids outlive the
  // call.
  filled fill(std::uint8_t version = 16, std::uint64_t reward_override = override_reward) {
    filled f;
    cryptonote::block b;
    f.ok = tp().fill_block_template(b, median, premine + 3000, f.weight, f.fee, f.expected, version, nullptr,
                                    reward_override);
    f.ids = b.tx_hashes;
    return f;
  }
};

TEST_F(block_template_test, an_empty_pool_gives_the_empty_block_reward) {
  filled f = fill();
  ASSERT_TRUE(f.ok);
  EXPECT_TRUE(f.ids.empty());
  EXPECT_EQ(0u, f.weight);
  EXPECT_EQ(0u, f.fee);
  EXPECT_EQ(override_reward, f.expected);

  std::uint64_t schedule = 0;
  // Same median, emission and version as fill() uses, with weight 0 for an empty block, so both
  // sides must come to the same schedule value.
  ASSERT_TRUE(cryptonote::get_block_reward(median, 0, premine + 3000, schedule, 16));
  f = fill(16, 0);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(schedule, f.expected);

  // Weights out of the reward rule's range leave no reward to report.
  cryptonote::block b;
  // Starting from 1 proves that the failing call itself sets weight and fee to 0.
  std::size_t weight = 1;
  std::uint64_t fee = 1, expected = 1;
  // The emitted amount is one above premine plus emission cap, a state for which no reward can be
  // worked out, so the call fails before any transaction is considered.
  EXPECT_FALSE(tp().fill_block_template(b, median, cryptonote::PREMINE_AMOUNT + cryptonote::BASE_EMISSION_CAP + 1,
                                        weight, fee, expected, 16));
  EXPECT_EQ(0u, weight);
  EXPECT_EQ(0u, fee);
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Failed to get block reward for empty block"));
}

TEST_F(block_template_test, only_broadcast_methods_are_chosen_and_stem_on_request) {
  // Equal weights with falling fees make the fee alone decide the order, so the id lists below can
  // be compared element by element. The three that qualify add up to 3 × 2000 = 6000 in weight and
  // 9000 + 8000 + 7000 = 24000 in fees.
  const crypto::hash none = ready(2000, 9000, relay_method::none);
  const crypto::hash block = ready(2000, 8000, relay_method::block);
  const crypto::hash fluff = ready(2000, 7000, relay_method::fluff);
  const crypto::hash stem = ready(2000, 6000, relay_method::stem);
  ready(2000, 5000, relay_method::local);
  ready(2000, 4000, relay_method::forwarded);

  filled f = fill();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ((std::vector<crypto::hash>{none, block, fluff}), f.ids);
  EXPECT_EQ(6000u, f.weight);
  EXPECT_EQ(24000u, f.fee);
  EXPECT_EQ(override_reward + 24000, f.expected);

  // The pool is reloaded with stem transactions allowed in templates.
  ASSERT_TRUE(tp().init(0, true));
  // The stem transaction comes last because it pays the least of the four. Those with the local
  // and forwarded methods stay out even with this setting.
  f = fill();
  EXPECT_EQ((std::vector<crypto::hash>{none, block, fluff, stem}), f.ids);
}

TEST_F(block_template_test, weight_limit_key_images_and_readiness) {
  // 2 × 300,000 − 600 = 599,400 in all
  const crypto::hash first = ready(400000, 4000000);
  ready(300000, 2400000);  // would cross the limit
  // Pays only 0.01 per unit of weight, yet still gets in: a transaction that is too heavy is
  // skipped and does not end the selection.
  const crypto::hash small = ready(1000, 10);
  // Kept in a variable because the clashing transaction below is built from its key image.
  const cryptonote::transaction a = spender();
  const crypto::hash better = ready(a, 2000, 9000);
  // Same key image, lower fee: only a transaction from a block may share it in the pool.
  ready(spender({image_of(a)}), 2000, 8000, relay_method::block);
  const crypto::hash failing = ready(2000, 7000);
  // The transaction stays in the pool with a good fee, 3.5 per unit of weight, so the failed input
  // check is the only thing that can keep it out.
  std::get<0>(access::input_cache(tp())[failing]) = false;

  filled f = fill();
  ASSERT_TRUE(f.ok);
  std::vector<crypto::hash> expected = {first, better, small};
  // Both lists are sorted by id, so this test fixes which transactions are chosen and leaves their
  // order open.
  std::sort(expected.begin(), expected.end());
  std::vector<crypto::hash> got = f.ids;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(expected, got);
  // 400000 + 2000 + 1000. With the 300000 one the sum would reach 700000 and pass the limit.
  EXPECT_EQ(403000u, f.weight);
  // The failure at this tip is written back to the row.
  cryptonote::txpool_tx_meta_t meta;
  const cryptonote::Blockchain::guard chain_guard(*chain);
  ASSERT_TRUE(chain->get_txpool_tx_meta(failing, meta));
  EXPECT_EQ(store->top_block_hash(), meta.last_failed_id);
  // The height of the chain is the number of blocks, so its tip sits one below it.
  EXPECT_EQ(store->height() - 1, meta.last_failed_height);
}

// A store that takes no writes still gives templates: only what the checks
// learnt of an entry (the tip it failed at) is not kept.
TEST_F(block_template_test, a_store_that_takes_no_writes_still_fills_the_template) {
  const crypto::hash good = ready(2000, 9000);
  const crypto::hash failing = ready(2000, 7000);
  std::get<0>(access::input_cache(tp())[failing]) = false;
  // Turned off only around the fill and back on before the first assertion, so a failing ASSERT
  // cannot leave the store in this state for the tear-down.
  store->set_batch_transactions(false);
  // Drops what set-up and admission have logged, so the log checks below see only lines from the
  // fill.
  capture->take();

  filled f = fill();
  store->set_batch_transactions(true);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(std::vector<crypto::hash>{good}, f.ids);
  EXPECT_EQ(2000u, f.weight);
  EXPECT_TRUE(contains(logged(el::Level::Warning, "txpool"),
                       "The checks' findings on 1 pool transactions are not stored: batch transactions not enabled"));
  EXPECT_TRUE(logged(el::Level::Error, "txpool").empty());
  cryptonote::txpool_tx_meta_t meta;
  const cryptonote::Blockchain::guard chain_guard(*chain);
  ASSERT_TRUE(chain->get_txpool_tx_meta(failing, meta));
  // The null hash shows that the row was left as it was, although the failing transaction was
  // still kept out of the template.
  EXPECT_EQ(crypto::null_hash, meta.last_failed_id);
}

// The findings are stored once the template's read has ended: a store that
// must grow its map first waits for every open read, this thread's too.
TEST_F(block_template_test, findings_are_stored_past_a_map_resize) {
  const crypto::hash failing = ready(2000, 7000);
  std::get<0>(access::input_cache(tp())[failing]) = false;
  const auto map_size = [&] {
    MDB_envinfo info;
    mdb_env_info(store->m_environment, &info);
    return info.me_mapsize;
  };
  // Shrunk to the pages in use: the next batch grows it.
  ASSERT_EQ(mdb_env_set_mapsize(store->m_environment, 1), 0);
  const std::uint64_t full = map_size();
  capture->take();

  filled f = fill();
  ASSERT_TRUE(f.ok);
  // Growth proves that the resize really took place during the fill. Together with the absent
  // warning and the stored tip hash it shows that the write waited for no read of its own thread.
  EXPECT_GT(map_size(), full);
  EXPECT_TRUE(logged(el::Level::Warning, "txpool").empty());
  cryptonote::txpool_tx_meta_t meta;
  const cryptonote::Blockchain::guard chain_guard(*chain);
  ASSERT_TRUE(chain->get_txpool_tx_meta(failing, meta));
  EXPECT_EQ(store->top_block_hash(), meta.last_failed_id);
}

TEST_F(block_template_test, deposits_need_the_staking_reserve) {
  // The reserve of this chain is the whole staking pool, 2 × 10^17.
  const crypto::hash big = ready(depositor(1500000000000000000ull, 365), 2000, 9000);  // reward 1.5 × 10^17
  ready(depositor(1000000000000000000ull, 365), 2000, 8000);                           // 10^17: no longer fits
  const crypto::hash fits = ready(depositor(400000000000000000ull, 365), 2000, 7000);  // 4 × 10^16
  ready(depositor(1000000, 20), 2000, 6000);                                           // no such term
  ready(depositor(0, 30), 2000, 5000);
  // Makes no claim on the reserve, so it is chosen in both fills below.
  const crypto::hash plain = ready(2000, 4000);

  // Staking pool not open at this version: reserve 0.
  filled f = fill(16);
  EXPECT_EQ(std::vector<crypto::hash>{plain}, f.ids);

  // The second fill needs the branch switched on as well as the higher version before it has a
  // reserve to hand out.
  blockchain_test_access::set_drav_branch_enabled(*chain, true);
  f = fill(17);
  EXPECT_EQ((std::vector<crypto::hash>{big, fits, plain}), f.ids);
}

TEST_F(block_template_test, backlog_sorts_by_fee_per_weight_only_above_the_limit) {
  const crypto::hash a = ready(1000, 1000);
  const crypto::hash b = ready(1000, 3000);
  const crypto::hash c = ready(1000, 2000);
  std::vector<crypto::hash> stored;
  {
    // Reads the ids in the store's own order, which need not be the order of admission. That is
    // the order expected from a backlog that is not sorted.
    const cryptonote::Blockchain::guard chain_guard(*chain);
    chain->for_all_txpool_txes(
        [&](const crypto::hash& id, const cryptonote::txpool_tx_meta_t&, const cryptonote::blobdata_ref*) {
          stored.push_back(id);
          return true;
        },
        false, cryptonote::relay_category::broadcasted);
  }

  auto ids_of = [](const std::vector<cryptonote::tx_block_template_backlog_entry>& backlog) {
    std::vector<crypto::hash> out;
    for (const auto& e : backlog) out.push_back(e.id);
    return out;
  };
  // One blank entry is put in beforehand: the first comparison fails if the call appends to the
  // list without clearing it.
  std::vector<cryptonote::tx_block_template_backlog_entry> backlog = {{}};
  blockchain_test_access::block_weight_median(*chain) = 3000;  // limit 3375 ≥ 3000
  tp().get_block_template_backlog(backlog);
  EXPECT_EQ(stored, ids_of(backlog));

  blockchain_test_access::block_weight_median(*chain) = 1600;  // limit 1800: stops after the second
  tp().get_block_template_backlog(backlog);
  // By fee per weight b has 3, c has 2 and a has 1. After b the sum is 1000, still under 1800; c
  // takes it to 2000 and ends the list, so the entry that crosses the limit is included.
  EXPECT_EQ((std::vector<crypto::hash>{b, c}), ids_of(backlog));
  EXPECT_EQ(1000u, backlog[0].weight);
  EXPECT_EQ(3000u, backlog[0].fee);
  (void)a;
}

// Adds a miner address and holds the results of the latest create() call. Each call overwrites
// them, so a test that compares two calls has to copy the values in between.
class chain_template_test : public block_template_test {
 protected:
  // With `from` null the template builds on the tip, and with `to` null it pays the fixture's own
  // miner.
  bool create(cryptonote::block& b, const std::string& nonce = "n", const crypto::hash* from = nullptr,
              const cryptonote::account_public_address* to = nullptr) {
    return chain->create_block_template(b, from, to ? *to : miner.account_address, difficulty, height, reward, nonce,
                                        seed_height, seed_hash);
  }

  cryptonote::account_keys miner = device_test::account("template miner");
  cryptonote::difficulty_type difficulty = 0;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed_hash{};
};

TEST_F(chain_template_test, tip_templates_are_cached_until_something_changes) {
  cryptonote::block first, again;
  ASSERT_TRUE(create(first));
  EXPECT_EQ(store->height(), height);
  EXPECT_EQ(store->top_block_hash(), first.prev_id);
  EXPECT_EQ(16, first.major_version);
  EXPECT_EQ(static_cast<std::uint64_t>(pinned_start), first.timestamp);
  const auto d = difficulty;
  const auto r = reward;

  // Only the clock moves, by 30 seconds. The timestamp must follow it even when the rest of the
  // template comes from the cache.
  pin_clock(pinned_start + 30);
  ASSERT_TRUE(create(again));
  // A rebuilt template would carry a fresh transaction key.
  EXPECT_EQ(cryptonote::tx_to_blob(first.miner_tx), cryptonote::tx_to_blob(again.miner_tx));
  EXPECT_EQ(static_cast<std::uint64_t>(pinned_start + 30), again.timestamp);
  EXPECT_EQ(d, difficulty);
  EXPECT_EQ(r, reward);
  EXPECT_EQ(store->height(), height);

  const cryptonote::account_public_address other = device_test::account("other miner").account_address;
  // Each request alters one thing the cached template depends on and then asks for a template. The
  // label names the case when an expectation fails.
  struct change {
    const char* what;
    std::function<bool(cryptonote::block&)> request;
  };
  const std::vector<change> changes = {
      {"nonce", [&](cryptonote::block& b) { return create(b, "other"); }},
      {"address", [&](cryptonote::block& b) { return create(b, "n", nullptr, &other); }},
      {"pool",
       [&](cryptonote::block& b) {
         ready(2000, 10);
         return create(b);
       }},
      {"tip",
       [&](cryptonote::block& b) {
         append();
         return create(b);
       }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    // Puts a template for the default nonce and address in the cache again before each change.
    // Without it the round after "address" would start from a template for the other miner, and a
    // rebuild would prove nothing about the change under test.
    ASSERT_TRUE(create(first));
    cryptonote::block rebuilt;
    ASSERT_TRUE(c.request(rebuilt));
    EXPECT_NE(cryptonote::tx_to_blob(first.miner_tx), cryptonote::tx_to_blob(rebuilt.miner_tx));
    // Matters most for the "tip" case, where the rebuilt template has to stand on the block just
    // appended.
    EXPECT_EQ(store->top_block_hash(), rebuilt.prev_id);
  }
}

TEST_F(chain_template_test, reward_comes_from_the_subsidy_on_the_main_network) {
  ready(2000, 5000);
  cryptonote::block b;
  ASSERT_TRUE(create(b));
  // The fee of the one pool transaction comes on top of the subsidy for this height.
  EXPECT_EQ(cryptonote::zeld_htp::subsidy(height) + 5000, reward);
  ASSERT_EQ(1u, b.tx_hashes.size());
  std::uint64_t paid = 0;
  for (const auto& out : b.miner_tx.vout) paid += out.amount;
  EXPECT_EQ(reward, paid);
  // The coinbase is built for the weight of the block it sits in.
  EXPECT_EQ(1u, b.miner_tx.vout.size());

  blockchain_test_access::set_nettype(*chain, cryptonote::TESTNET);
  // Tip, pool, address and nonce are the same as in the first call, so without this the template
  // made under the main network's rule would be served again.
  chain->invalidate_block_template_cache();
  std::uint64_t schedule = 0;
  // `height` still holds the result of the first create(), so height - 1 is the parent whose
  // emission the schedule starts from.
  ASSERT_TRUE(cryptonote::get_block_reward(0, 0, store->get_block_already_generated_coins(height - 1), schedule, 16));
  ASSERT_TRUE(create(b));
  EXPECT_EQ(schedule + 5000, reward);
}

TEST_F(chain_template_test, a_clock_behind_the_chain_gives_the_median_timestamp) {
  // The median applies once the chain has a full window of 60 timestamps.
  while (store->height() < 61) append();
  // Earlier than the chain's median, so the clock's time cannot be used as it is.
  pin_clock(1600000000);
  cryptonote::block b;
  ASSERT_TRUE(create(b));
  std::uint64_t median_ts = 0;
  // A copy carrying the refused time makes check_block_timestamp report the median, which the
  // template must have taken as its own timestamp.
  cryptonote::block probe = b;
  probe.timestamp = 1600000000;
  EXPECT_FALSE(chain->check_block_timestamp(probe, median_ts));
  EXPECT_GT(median_ts, 1600000000u);
  EXPECT_EQ(median_ts, b.timestamp);
}

TEST_F(chain_template_test, parents_must_be_known) {
  cryptonote::block b;
  const crypto::hash unknown = m.bytes<crypto::hash>();
  EXPECT_FALSE(create(b, "n", &unknown));
  EXPECT_TRUE(contains(logged(el::Level::Error, "blockchain"), "Unknown from block"));

  // A main-chain parent below the tip builds on it, and the cache stays out of it.
  const crypto::hash parent = store->get_block_hash_from_height(0);
  // Block 0 as parent puts the template at height 1, although the tip is already there. The
  // coinbase input must name that same height.
  ASSERT_TRUE(create(b, "n", &parent));
  EXPECT_EQ(1u, height);
  EXPECT_EQ(parent, b.prev_id);
  ASSERT_EQ(1u, b.miner_tx.vin.size());
  EXPECT_EQ(1u, boost::get<cryptonote::txin_gen>(b.miner_tx.vin[0]).height);
}

TEST_F(chain_template_test, an_alternative_parent_brings_its_own_height_and_emission) {
  // Heights 0 to 2 are on the main chain; the alternative block sits at 2 on 1
  // and has emitted everything, so nothing is left to pay.
  append();
  cryptonote::block alt;
  alt.major_version = alt.minor_version = 16;
  alt.timestamp = 1700000000 + 120;
  alt.prev_id = store->get_block_hash_from_height(1);
  alt.miner_tx = m.miner_tx(2, 2);
  alt.nonce = 77;
  // The hash covers the fields set above, so it is taken last. The record is stored under it, and
  // the template names it as parent.
  const crypto::hash alt_id = cryptonote::get_block_hash(alt);
  in_wtxn([&] {
    store->add_alt_block(
        alt_id, cryptonote::alt_block_data_t{2, 1000, 5, 0, cryptonote::PREMINE_AMOUNT + cryptonote::BASE_EMISSION_CAP},
        cryptonote::block_to_blob(alt));
  });
  // On the main network the subsidy depends on height alone. The test network pays from what is
  // left of the emission, which is what the exhausted parent is meant to show.
  blockchain_test_access::set_nettype(*chain, cryptonote::TESTNET);

  cryptonote::block b;
  ASSERT_TRUE(create(b, "n", &alt_id));
  EXPECT_EQ(3u, height);
  EXPECT_EQ(alt_id, b.prev_id);
  // Premine plus cap is already emitted and the pool is empty, so there is neither reward nor fee,
  // and the coinbase ends up without outputs.
  EXPECT_EQ(0u, reward);
  EXPECT_TRUE(b.miner_tx.vout.empty());
  EXPECT_EQ(3u, boost::get<cryptonote::txin_gen>(b.miner_tx.vin.at(0)).height);
  EXPECT_EQ(store->get_block_hash_from_height(0), seed_hash);
  EXPECT_GT(difficulty, 0u);

  // The main-chain block at the same height still has coins to pay.
  const crypto::hash main_parent = store->get_block_hash_from_height(1);
  // Same call and network with another parent, which shows that the zero above came from the
  // alternative block's own emission record.
  ASSERT_TRUE(create(b, "n", &main_parent));
  EXPECT_EQ(2u, height);
  EXPECT_GT(reward, 0u);
}

TEST_F(chain_template_test, miner_data_describes_the_next_block) {
  const crypto::hash id = ready(2000, 5000);
  // Set by hand to a known value, so the reported median can be told apart from one derived from
  // the few small blocks here.
  blockchain_test_access::block_weight_median(*chain) = 300000;
  std::uint8_t major = 0;
  crypto::hash prev{}, seed{};
  cryptonote::difficulty_type diff = 0;
  std::uint64_t h = 0, median_weight = 0, generated = 0;
  std::vector<cryptonote::tx_block_template_backlog_entry> backlog;
  ASSERT_TRUE(chain->get_miner_data(major, h, prev, seed, diff, median_weight, generated, backlog));
  EXPECT_EQ(store->height(), h);
  EXPECT_EQ(store->top_block_hash(), prev);
  EXPECT_EQ(16, major);
  // Version 16 is in force, so the RandomX seed is named.
  std::uint64_t seed_h = 0, next_seed_h = 0;
  rx_seedheights(h, &seed_h, &next_seed_h);
  EXPECT_EQ(store->get_block_hash_from_height(seed_h), seed);
  EXPECT_EQ(chain->get_difficulty_for_next_block(), diff);
  EXPECT_EQ(300000u, median_weight);
  // The emission is the one recorded at the tip, h - 1, since block h does not exist yet.
  EXPECT_EQ(store->get_block_already_generated_coins(h - 1), generated);
  ASSERT_EQ(1u, backlog.size());
  EXPECT_EQ(id, backlog[0].id);
}

}  // namespace
}  // namespace zeld_test
