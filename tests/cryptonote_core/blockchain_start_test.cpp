// A chain manager started over a store: an empty one gets the network's
// genesis block through the block path, a second start finds it there.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::Blockchain;
using cryptonote::tx_memory_pool;

class ChainStart : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,blockchain:INFO", true);
  }
  void TearDown() override {
    stop();
    LogFixture::TearDown();
  }

  // A chain manager and its pool over a store opened on `folder`, started on the test network.
  bool start() {
    chain = std::make_unique<Blockchain>(pool());
    new (pool_storage) tx_memory_pool(*chain);
    pool_built = true;
    store = new test_store;
    store->open(folder);
    capture->take();
    return chain->init(std::unique_ptr<cryptonote::BlockchainDB>(store), cryptonote::TESTNET, true);
  }
  // deinit closes the store and lets it go.
  void stop() {
    if (!chain) return;
    EXPECT_TRUE(chain->deinit());
    if (pool_built) pool().~tx_memory_pool();
    pool_built = false;
    chain.reset();
    store = nullptr;
  }

  std::vector<std::string> info_lines() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "blockchain" && r.level == el::Level::Info) out.push_back(r.message);
    return out;
  }
  static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  tx_memory_pool& pool() { return *reinterpret_cast<tx_memory_pool*>(pool_storage); }

  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  test_store* store = nullptr;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
  bool pool_built = false;
};

TEST_F(ChainStart, AnEmptyStoreGetsTheGenesisBlockAndASecondStartKeepsIt) {
  const cryptonote::network_config& config = cryptonote::get_config(cryptonote::TESTNET);
  cryptonote::block genesis;
  ASSERT_TRUE(cryptonote::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce));
  std::uint64_t paid = 0;
  for (const cryptonote::tx_out& out : genesis.miner_tx.vout) paid += out.amount;
  ASSERT_GT(paid, 0u);

  ASSERT_TRUE(start());
  std::vector<std::string> lines = info_lines();
  EXPECT_TRUE(has_prefix(lines, "Blockchain not loaded, generating genesis block.")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_prefix(lines, "Blockchain initialized. last block: 0, ")) << ::testing::PrintToString(lines);
  EXPECT_EQ(store->height(), 1u);
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(genesis));
  // The first block's base reward is the premine, whatever this network's genesis output pays.
  EXPECT_LT(paid, cryptonote::PREMINE_AMOUNT);
  EXPECT_EQ(store->get_block_already_generated_coins(0), cryptonote::PREMINE_AMOUNT);
  // The tracker follows the test network's schedule: the next block is of version 16.
  EXPECT_EQ(chain->get_current_hard_fork_version(), 16);
  stop();

  ASSERT_TRUE(start());
  lines = info_lines();
  EXPECT_FALSE(has_prefix(lines, "Blockchain not loaded")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_prefix(lines, "Blockchain initialized. last block: 0, ")) << ::testing::PrintToString(lines);
  EXPECT_EQ(store->height(), 1u);
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(genesis));
}

// A top block whose stored bytes no longer hash to its id stops the start
// with a line that says so; mended, the store starts again.
TEST_F(ChainStart, ADamagedTopBlockStopsTheStart) {
  ASSERT_TRUE(start());
  stop();
  std::string intact;
  const auto put_blob = [&](const auto& change) {
    test_store raw;
    raw.open(folder);
    std::string blob = raw.get_block_blob_from_height(0);
    if (intact.empty()) intact = blob;
    change(blob);
    raw.block_wtxn_start();
    std::uint64_t key = 0;
    MDB_val k{sizeof(key), &key}, v{blob.size(), blob.data()};
    ASSERT_EQ(mdb_put(raw.m_write_txn->m_txn, raw.m_blocks, &k, &v, 0), 0);
    raw.block_wtxn_stop();
    raw.close();
  };
  put_blob([](std::string& blob) { blob[blob.size() - 3] ^= 0x20; });

  EXPECT_FALSE(start());
  bool said = false;
  for (const CapturedRecord& r : capture->take())
    said |= r.level == el::Level::Error &&
            r.message.rfind(
                "Refusing to start on a damaged blockchain store: The store is damaged: the block at "
                "height 0 does not match its stored id ",
                0) == 0;
  EXPECT_TRUE(said);
  stop();

  put_blob([&](std::string& blob) { blob = intact; });
  EXPECT_TRUE(start());
}

}  // namespace
}  // namespace zeld_test
