// The wallet-facing output queries of the chain manager over a real store:
// global indices of transactions, the ring-output distribution, the
// histogram, the mature-output count and single output keys.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "blockchain_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Blocks fill heights 0 to 19. The expected sums and the age limits below are worked out from this
// number.
constexpr std::uint64_t chain_height = 20;

// Block h carries h % 3 RingCT transactions of two outputs each, next to its
// one-output miner transaction. Plain outputs of amount 500 sit in blocks 2
// (three: tx_a has two, tx_b one next to an output of 700), 10, 11, 15 and 19.
class OutputQueries : public blockchain_fixture {
 protected:
  // Overwrites the amounts of a ready-made version 1 transaction. The cached hashes must be
  // dropped afterwards, or a lookup by hash could use the one from before the change.
  transaction plain(std::vector<std::uint64_t> amounts) {
    transaction tx = m.v1(1, 1, amounts.size());
    for (std::size_t i = 0; i < amounts.size(); ++i) tx.vout[i].amount = amounts[i];
    tx.invalidate_hashes();
    return tx;
  }

  // The order of appending fixes the global indices. For amount 500, tx_a gets 0 and 1, tx_b gets
  // 2, and blocks 10, 11, 15 and 19 add 3 to 6. The single output of 700 has index 0, as each
  // amount counts on its own.
  void build() {
    for (std::uint64_t h = 0; h < chain_height; ++h) {
      std::vector<transaction> txs;
      for (std::uint64_t i = 0; i < h % 3; ++i) txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16));
      if (h == 2) {
        tx_a = plain({500, 500});
        tx_b = plain({500, 700});
        txs.push_back(tx_a);
        txs.push_back(tx_b);
      }
      if (h == 10 || h == 11 || h == 15 || h == 19) txs.push_back(plain({500}));
      // The plain transaction was pushed just before, so back() is that one and not the RingCT
      // transaction of the same block.
      if (h == 19) newest = txs.back();
      append(txs);
    }
  }

  // Cumulative ring outputs up to and including block h, from the layout above.
  static std::uint64_t rct_up_to(std::uint64_t h) {
    std::uint64_t n = 0;
    // The 1 is the miner output. Blocks 0, 1 and 2 add 1, 3 and 5, so the sum is 9 up to block 2,
    // and each further group of three blocks adds 9 more. Up to block 19 it is 58.
    for (std::uint64_t i = 0; i <= h; ++i) n += 1 + 2 * (i % 3);
    return n;
  }

  transaction tx_a, tx_b, newest;
};

TEST_F(OutputQueries, GlobalIndicesOfOneAndOfConsecutiveTransactions) {
  build();
  // The list starts with a stray value to show that a successful query replaces the content
  // instead of adding to it.
  std::vector<std::uint64_t> one{42};
  ASSERT_TRUE(chain->get_tx_outputs_gindexs(get_transaction_hash(tx_b), one));
  EXPECT_EQ(one, (std::vector<std::uint64_t>{2, 0}));

  std::vector<std::vector<std::uint64_t>> lists;
  // A count of 2 starts at tx_a and goes on to the transaction stored after it, which is tx_b,
  // with one list for each.
  ASSERT_TRUE(chain->get_tx_outputs_gindexs(get_transaction_hash(tx_a), 2, lists));
  EXPECT_EQ(lists, (std::vector<std::vector<std::uint64_t>>{{0, 1}, {2, 0}}));

  std::vector<std::uint64_t> newest_list;
  ASSERT_TRUE(chain->get_tx_outputs_gindexs(get_transaction_hash(newest), newest_list));
  EXPECT_EQ(newest_list, std::vector<std::uint64_t>{6});
  EXPECT_TRUE(logged(el::Level::Error, "verify").empty());

  // Unknown transaction: false, the list untouched, one line in "verify".
  const crypto::hash unknown = m.bytes<crypto::hash>();
  one = {42};
  EXPECT_FALSE(chain->get_tx_outputs_gindexs(unknown, one));
  EXPECT_FALSE(chain->get_tx_outputs_gindexs(unknown, 2, lists));
  EXPECT_EQ(one, std::vector<std::uint64_t>{42});
  const std::string line = "get_tx_outputs_gindexs failed to find transaction with id = <" +
                           std::string(tesso::to_hex::string(tesso::as_byte_span(unknown))) + ">";
  EXPECT_EQ(logged(el::Level::Error, "verify"), (std::vector<std::string>{line, line}));
}

TEST_F(OutputQueries, OutsAnswerInRequestOrder) {
  build();
  transaction open = plain({500}), locked = plain({500});
  // Both go into block 20 and take indices 7 and 8 of amount 500, so that amount then has indices
  // 0 to 8 and 9 is the first one missing.
  open.unlock_time = 0;
  locked.unlock_time = 1000;  // a height far above the chain
  open.invalidate_hashes();
  locked.invalidate_hashes();
  append({open, locked});

  // Three entries are there beforehand, so an empty request has to clear the result to pass.
  std::vector<Blockchain::output_entry> outs(3);
  EXPECT_TRUE(chain->get_outs({}, true, outs));
  EXPECT_TRUE(outs.empty());

  // The indices are neither sorted nor of one amount, so an answer in store order would fail the
  // comparison below.
  const std::vector<Blockchain::output_ref> request{{500, 6}, {500, 0}, {500, 7}, {500, 8}, {0, 2}};
  ASSERT_TRUE(chain->get_outs(request, false, outs));
  ASSERT_EQ(outs.size(), request.size());
  for (std::size_t i = 0; i < request.size(); ++i) {
    const output_data_t stored = store->get_output_key(request[i].amount, request[i].index);
    EXPECT_EQ(outs[i].key, stored.pubkey) << i;
    EXPECT_EQ(outs[i].mask, stored.commitment) << i;
    EXPECT_EQ(outs[i].height, stored.height) << i;
    // Without the flag for transaction ids this field stays null; the second call sets the flag
    // and gets the real ids.
    EXPECT_EQ(outs[i].txid, crypto::null_hash) << i;
  }
  EXPECT_EQ(outs[0].height, 19u);
  EXPECT_EQ(outs[1].height, 2u);
  // This output is in the newest block and still counts as unlocked, so the flag follows the
  // unlock time and not the ten-block depth used for mature outputs.
  EXPECT_TRUE(outs[2].unlocked);
  EXPECT_FALSE(outs[3].unlocked);

  ASSERT_TRUE(chain->get_outs(request, true, outs));
  EXPECT_EQ(outs[0].txid, get_transaction_hash(newest));
  EXPECT_EQ(outs[1].txid, get_transaction_hash(tx_a));
  EXPECT_EQ(outs[2].txid, get_transaction_hash(open));
  EXPECT_EQ(outs[3].txid, get_transaction_hash(locked));

  // An index beyond the outputs of its amount.
  EXPECT_FALSE(chain->get_outs({{500, 0}, {500, 9}}, false, outs));
}

TEST_F(OutputQueries, StakeOutputIsListedWithoutAnIndex) {
  build();
  transaction stake = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16, 3);
  stake.vout[1].target = txout_to_stake{m.bytes<crypto::public_key>(), m.bytes<crypto::view_tag>(), 1000, 30};
  stake.invalidate_hashes();
  in_wtxn([&] {
    // Goes straight into the store, without a new block, so the chain height stays at 20 and
    // rct_up_to still gives the next free ring index.
    store->add_transaction_storage(store->top_block_hash(), {stake, tx_to_blob(stake)}, nullptr, nullptr, true);
  });
  std::vector<std::uint64_t> list;
  ASSERT_TRUE(chain->get_tx_outputs_gindexs(get_transaction_hash(stake), list));
  // The normal output takes index 58, as 58 ring outputs with indices 0 to 57 came before it. The
  // stake output keeps its place in the list, with the largest value standing for no index.
  EXPECT_EQ(list, (std::vector<std::uint64_t>{rct_up_to(chain_height - 1), std::numeric_limits<std::uint64_t>::max()}));
}

TEST_F(OutputQueries, IndexQueriesWaitForTheChainLock) {
  build();
  std::unique_lock<resize_held_mutex> held(blockchain_test_access::chain_lock(*chain));
  // The async policy forces a second thread; a deferred task would not run until get(). Until the
  // unlock below no check may leave the test early: `query` would be destroyed before `held`, and
  // its destructor would wait for a thread that is itself waiting for the lock.
  auto query = std::async(std::launch::async, [&] {
    std::vector<std::uint64_t> list;
    return chain->get_tx_outputs_gindexs(get_transaction_hash(tx_a), list) && list.size() == 2;
  });
  // Window: waiting is the absence of an answer. A query that skips the lock
  // fails here unless a slow machine has not even started it; it never fails
  // one that waits.
  EXPECT_EQ(query.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held.unlock();
  ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(query.get());
}

TEST_F(OutputQueries, DistributionOfRingOutputs) {
  std::uint64_t start = 7, base = 7;
  std::vector<std::uint64_t> dist{1, 2, 3};
  // The call fails on an empty chain but still clears the list.
  EXPECT_FALSE(chain->get_output_distribution(0, 0, 0, start, dist, base));  // empty chain
  EXPECT_TRUE(dist.empty());
  build();

  ASSERT_TRUE(chain->get_output_distribution(0, 5, 9, start, dist, base));
  EXPECT_EQ(start, 5u);
  // The entries are running totals from block 0, and the base is the total just before the start.
  // Here the base is 13, and the first entry, for block 5, is 18 and not 5.
  EXPECT_EQ(base, rct_up_to(4));
  EXPECT_EQ(dist, (std::vector<std::uint64_t>{rct_up_to(5), rct_up_to(6), rct_up_to(7), rct_up_to(8), rct_up_to(9)}));

  ASSERT_TRUE(chain->get_output_distribution(0, 0, chain_height - 1, start, dist, base));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(base, 0u);
  ASSERT_EQ(dist.size(), chain_height);
  EXPECT_EQ(dist.front(), rct_up_to(0));
  EXPECT_EQ(dist.back(), rct_up_to(chain_height - 1));

  // `to` 0 is not widened: block 0 alone, or only a base from block 0.
  ASSERT_TRUE(chain->get_output_distribution(0, 0, 0, start, dist, base));
  EXPECT_EQ(dist, std::vector<std::uint64_t>{rct_up_to(0)});
  // A range ending one below its start is accepted only in this form, with `to` at 0. The same
  // step from 6 to 5 is among the refused rows.
  ASSERT_TRUE(chain->get_output_distribution(0, 1, 0, start, dist, base));
  EXPECT_TRUE(dist.empty());
  EXPECT_EQ(base, rct_up_to(0));

  struct row {
    const char* what;
    std::uint64_t amount, from, to;
  };
  const row refused[] = {
      {"to below from", 0, 6, 5},
      {"to at the chain height", 0, 0, chain_height},
      {"from at the chain height", 0, chain_height, 0},
      {"no block before the start within the range", 0, 2, 0},
      {"plain amount, to below from", 500, 6, 5},
      {"plain amount, to at the chain height", 500, 0, chain_height},
  };
  for (const row& r : refused) {
    // Filled again for each row, so no row starts with the list an earlier call left.
    dist = {1};
    EXPECT_FALSE(chain->get_output_distribution(r.amount, r.from, r.to, start, dist, base)) << r.what;
  }
}

TEST_F(OutputQueries, DistributionStartsAtForkFourOnTestNetworks) {
  build();
  std::uint64_t start = 0, base = 0;
  std::vector<std::uint64_t> dist;
  // The tracker schedules version 16 from height 1.
  for (network_type net : {TESTNET, STAGENET}) {
    // Attaches the same store and fork tracker under another network, so only the network type
    // differs between the runs.
    blockchain_test_access::attach(*chain, store, hf, net);
    ASSERT_TRUE(chain->get_output_distribution(0, 0, 3, start, dist, base));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(base, rct_up_to(0));
    // The start moved from 0 to 1, so block 0 is in the base and three entries remain: 4, 9 and
    // 10.
    EXPECT_EQ(dist, (std::vector<std::uint64_t>{rct_up_to(1), rct_up_to(2), rct_up_to(3)}));
    // A later `from` wins, and plain amounts are not moved.
    ASSERT_TRUE(chain->get_output_distribution(0, 2, 3, start, dist, base));
    EXPECT_EQ(start, 2u);
    ASSERT_TRUE(chain->get_output_distribution(500, 0, 3, start, dist, base));
    EXPECT_EQ(start, 0u);
  }
  blockchain_test_access::attach(*chain, store, hf, FAKECHAIN);
  ASSERT_TRUE(chain->get_output_distribution(0, 0, 3, start, dist, base));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(dist.size(), 4u);
}

TEST_F(OutputQueries, DistributionOfAPlainAmountComesFromTheStore) {
  build();
  std::uint64_t start = 0, base = 9;
  std::vector<std::uint64_t> dist, want;
  // Both bases begin with the same 9, so the comparison also holds if a plain amount leaves the
  // base unwritten.
  std::uint64_t want_base = 9;
  ASSERT_TRUE(chain->get_output_distribution(500, 9, 12, start, dist, base));
  ASSERT_TRUE(store->get_output_distribution(500, 9, 12, want, want_base));
  EXPECT_EQ(start, 9u);
  EXPECT_EQ(dist, want);
  EXPECT_EQ(base, want_base);
  // Must stop the test when the list is short, because the next check forms an iterator three
  // places in.
  ASSERT_GE(dist.size(), 3u);
  // Three outputs before block 9, then one each in blocks 10 and 11.
  EXPECT_EQ((std::vector<std::uint64_t>(dist.begin(), dist.begin() + 3)), (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST_F(OutputQueries, MatureOutputsAreTenBlocksDeep) {
  EXPECT_EQ(chain->get_num_mature_outputs(500), 0u);
  build();
  // Chain height 20: blocks 11, 15 and 19 are too recent, block 10 is just old enough.
  EXPECT_EQ(chain->get_num_mature_outputs(500), 7u - 3u);
  // The only output of 700 is in block 2, long past the limit.
  EXPECT_EQ(chain->get_num_mature_outputs(700), 1u);
  EXPECT_EQ(chain->get_num_mature_outputs(777), 0u);
  // The height becomes 21, and block 11 is now ten deep: 11 + 10 = 21. Only blocks 15 and 19 are
  // still too recent.
  append();
  EXPECT_EQ(chain->get_num_mature_outputs(500), 7u - 2u);
}

TEST_F(OutputQueries, OutputKeysAndHistogram) {
  build();
  // Uses EXPECT and not ASSERT because the lambda returns a key, and a fatal assertion can only
  // return from a void function.
  const auto key_of = [](const transaction& tx, std::size_t i) {
    crypto::public_key key{};
    EXPECT_TRUE(get_output_public_key(tx.vout[i], key));
    return key;
  };
  EXPECT_EQ(chain->get_output_key(500, 1), key_of(tx_a, 1));
  EXPECT_EQ(chain->get_output_key(500, 2), key_of(tx_b, 0));
  EXPECT_EQ(chain->get_output_key(700, 0), key_of(tx_b, 1));
  // Seven outputs have indices 0 to 6, so 7 is the first one missing. This query throws, where
  // get_outs returns false.
  EXPECT_THROW(chain->get_output_key(500, 7), std::exception);

  const auto histogram = chain->get_output_histogram({500, 700}, false, 0);
  EXPECT_EQ(histogram, store->get_output_histogram({500, 700}, false, 0, 0));
  ASSERT_EQ(histogram.count(500), 1u);
  EXPECT_EQ(std::get<0>(histogram.at(500)), 7u);
  EXPECT_EQ(std::get<0>(histogram.at(700)), 1u);
  // The last argument is the least number of outputs an amount must have; 500 has 7, so a minimum
  // of 8 leaves nothing.
  EXPECT_TRUE(chain->get_output_histogram({500}, false, 0, 8).empty());
}

}  // namespace
