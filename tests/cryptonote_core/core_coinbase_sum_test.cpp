// Coins emitted and fees paid over a range of blocks, summed in 128 bits.

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "cryptonote_core/core_fixture.h"
#include "helpers/wait.h"

namespace zeld_test {
namespace {

using u128 = boost::multiprecision::uint128_t;
using sums = std::pair<u128, u128>;

class core_coinbase_sum : public core_fixture {
 protected:
  // A block on the tip whose miner transaction pays `outputs`, with `txs` in it.
  void append_paying(const std::vector<std::uint64_t>& outputs, const std::vector<transaction>& txs = {}) {
    const std::uint64_t height = store->height();
    block b;
    b.major_version = height == 0 ? 1 : 16;
    b.minor_version = b.major_version;
    b.timestamp = 1700000000 + 60 * height;
    if (height > 0) b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(height, 2);
    b.miner_tx.vout.clear();
    for (const std::uint64_t amount : outputs) b.miner_tx.vout.push_back(m.tagged_output(amount));
    std::vector<std::pair<transaction, blobdata>> with_blobs;
    for (const transaction& tx : txs) {
      b.tx_hashes.push_back(get_transaction_hash(tx));
      with_blobs.emplace_back(tx, tx_to_blob(tx));
    }
    in_wtxn([&] {
      store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height + 1), premine, with_blobs);
    });
  }

  transaction paying_fee(std::uint64_t fee) {
    transaction tx = m.rct(rct::RCTSigCLSAG, 1, 2, 11);
    tx.rct_signatures.txnFee = fee;
    return tx;
  }

  sums sum(std::uint64_t start, std::size_t count) { return node->get_coinbase_tx_sum(start, count); }
};

TEST_F(core_coinbase_sum, each_block_splits_its_coinbase_into_emission_and_fees) {
  EXPECT_EQ(sum(0, 0), sums(0, 0));
  append_paying({600, 400});
  EXPECT_EQ(sum(0, 0), sums(0, 0));
  EXPECT_EQ(sum(0, 1), sums(1000, 0));

  append_paying({5000}, {paying_fee(300), paying_fee(200)});
  append_paying({7000});
  EXPECT_EQ(sum(1, 1), sums(4500, 500));
  EXPECT_EQ(sum(0, 3), sums(1000 + 4500 + 7000, 500));
  // A range past the top covers what exists; one above the top covers nothing.
  EXPECT_EQ(sum(1, 100), sums(4500 + 7000, 500));
  EXPECT_EQ(sum(3, 5), sums(0, 0));
  EXPECT_EQ(sum(std::numeric_limits<std::uint64_t>::max(), 2), sums(0, 0));
  EXPECT_EQ(sum(2, std::numeric_limits<std::size_t>::max()), sums(7000, 0));
}

TEST_F(core_coinbase_sum, totals_carry_past_64_bits) {
  const std::uint64_t big = (std::uint64_t{1} << 63) + 5;
  const std::uint64_t fee = (std::uint64_t{1} << 62);
  append_paying({big});
  append_paying({big}, {paying_fee(fee)});
  append_paying({big}, {paying_fee(fee)});
  append_paying({big}, {paying_fee(fee)});
  append_paying({big}, {paying_fee(fee)});
  append_paying({big}, {paying_fee(fee)});
  const sums s = sum(0, 6);
  EXPECT_EQ(s.first, u128(big) * 6 - u128(fee) * 5);
  EXPECT_EQ(s.second, u128(fee) * 5);
  EXPECT_GT(s.second, u128(std::numeric_limits<std::uint64_t>::max()));
}

// The sum reads the blocks and their fees in one read of the store and takes
// no chain lock: it ends while another thread holds that lock.
TEST_F(core_coinbase_sum, a_sum_waits_for_no_holder_of_the_chain_lock) {
  append_paying({1000});
  append_paying({5000}, {paying_fee(300)});
  std::atomic<bool> done{false};
  sums got;
  std::thread summer;
  {
    const cryptonote::Blockchain::guard held(node->get_blockchain());
    summer = std::thread([&] {
      got = sum(0, 2);
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); })) << "the sum waited for the chain lock";
  }
  summer.join();
  EXPECT_EQ(got, sums(1000 + 4700, 300));
}

}  // namespace
}  // namespace zeld_test
