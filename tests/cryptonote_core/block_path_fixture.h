#pragma once
// Blocks through the chain manager's own block path on the test network:
// a real store and pool, the genesis block of the network, difficulty 1, and
// coinbases that pay exactly the reward.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {

class block_path_fixture : public tx_pool_fixture {
 protected:
  void SetUp() override {
    tx_pool_fixture::SetUp();
    blockchain_test_access::set_nettype(*chain, cryptonote::TESTNET);
    blockchain_test_access::set_fixed_difficulty(*chain, 1);
    const cryptonote::network_config& config = cryptonote::get_config(cryptonote::TESTNET);
    ASSERT_TRUE(cryptonote::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce));
    cryptonote::block_verification_context bvc{};
    el::Loggers::setCategories("*:DEBUG", true);
    const bool added = handle(genesis, bvc);
    std::string why;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error || r.level == el::Level::Warning) why += r.logger + ": " + r.message + "\n";
    ASSERT_TRUE(added) << "the genesis block: " << why;
    ASSERT_EQ(store->height(), 1u);
  }

  // The next block on the tip, paying the whole reward plus `fee`; its proof
  // of work is taken as precomputed, as a sync batch leaves it.
  cryptonote::block next_block(std::uint64_t fee = 0, std::uint8_t major = 16) {
    const std::uint64_t height = store->height();
    cryptonote::block b;
    b.major_version = major;
    b.minor_version = major;
    b.timestamp = 1700000000 + 120 * height;
    b.prev_id = store->top_block_hash();
    b.miner_tx = coinbase(height, reward_at(height) + fee);
    precompute(b);
    return b;
  }

  cryptonote::transaction coinbase(std::uint64_t height, std::uint64_t amount) {
    cryptonote::transaction tx;
    tx.set_null();
    tx.version = 2;
    tx.unlock_time = height + 60;
    tx.vin.push_back(cryptonote::txin_gen{height});
    tx.vout.push_back(m.tagged_output(amount));
    tx.extra.assign(33, 1);
    for (std::size_t i = 1; i < 33; ++i) tx.extra[i] = static_cast<std::uint8_t>(m.number(256));
    tx.rct_signatures.type = rct::RCTSigNull;
    return tx;
  }

  std::uint64_t reward_at(std::uint64_t height) {
    std::uint64_t reward = 0;
    EXPECT_TRUE(cryptonote::get_block_reward(0, 0, store->get_block_already_generated_coins(height - 1), reward, 16));
    return reward;
  }

  // Stands for the hash a sync batch would have computed; any hash meets difficulty 1.
  void precompute(const cryptonote::block& b, const crypto::hash& pow = crypto::null_hash) {
    blockchain_test_access::batch_pow_hashes(*chain)[cryptonote::get_block_hash(b)] = pow;
  }

  // The block path inside a store batch, as the core runs it: pool lock, then
  // chain lock, then the batch, the order every store writer keeps.
  bool handle(const cryptonote::block& b, cryptonote::block_verification_context& bvc,
              cryptonote::pool_supplement* supplement = nullptr) {
    std::lock_guard<cryptonote::tx_memory_pool> pool_lock(pool());
    std::lock_guard<resize_held_mutex> chain_lock(blockchain_test_access::chain_lock(*chain));
    cryptonote::pool_supplement empty;
    // A batch of its own starts healthy, as a sync batch's prepare leaves it.
    if (store->batch_start()) blockchain_test_access::batch_ok(*chain) = true;
    bool ok = false;
    try {
      ok = chain->handle_block_to_main_chain(b, cryptonote::get_block_hash(b), bvc, supplement ? *supplement : empty);
    } catch (...) {
      store->batch_abort();
      throw;
    }
    end_batch();
    return ok;
  }

  bool add(const cryptonote::block& b, cryptonote::block_verification_context& bvc,
           cryptonote::pool_supplement* supplement = nullptr) {
    std::lock_guard<cryptonote::tx_memory_pool> pool_lock(pool());
    std::lock_guard<resize_held_mutex> chain_lock(blockchain_test_access::chain_lock(*chain));
    cryptonote::pool_supplement empty;
    // A batch of its own starts healthy, as a sync batch's prepare leaves it.
    if (store->batch_start()) blockchain_test_access::batch_ok(*chain) = true;
    bool ok = false;
    try {
      ok = chain->add_new_block(b, bvc, supplement ? *supplement : empty);
    } catch (...) {
      store->batch_abort();
      throw;
    }
    end_batch();
    return ok;
  }

  // As a sync batch ends: kept, unless a block's write failed in it (half a
  // block may be in it then).
  void end_batch() {
    if (blockchain_test_access::batch_ok(*chain))
      store->batch_stop();
    else
      store->batch_abort();
  }

  // Flags as a string, so a failing comparison shows every flag at once.
  static std::string flags(const cryptonote::block_verification_context& bvc) {
    std::string out;
    if (bvc.m_added_to_main_chain) out += "added ";
    if (bvc.m_verification_failed) out += "failed ";
    if (bvc.m_marked_as_orphaned) out += "orphaned ";
    if (bvc.m_already_exists) out += "exists ";
    if (bvc.m_partial_reward) out += "partial ";
    if (bvc.m_bad_pow) out += "bad_pow ";
    if (bvc.m_missing_txs) out += "missing_txs ";
    return out;
  }

  // Whether some captured message of `category` contains `text`.
  bool logged_text(const std::string& category, const std::string& text) {
    for (const std::string& line : seen[category])
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Moves the captured messages into `seen`, by category.
  void collect() {
    for (const CapturedRecord& r : capture->take()) seen[r.logger].push_back(r.message);
  }

  cryptonote::block genesis;
  std::map<std::string, std::vector<std::string>> seen;
};

}  // namespace zeld_test
