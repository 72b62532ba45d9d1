// Blocks from outside through the core: the size bound, parsing, single
// blocks and their batch, the miner wake-up, failed prepares and the sync
// span size.

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace cryptonote {
// The miner counts as running without any worker thread.
struct miner_test_access {
  static void set_running(miner& m, bool running) { m.m_stop = !running; }
  static std::int32_t pause_count(const miner& m) { return m.m_pause_count; }
};
}  // namespace cryptonote

namespace zeld_test {
namespace {

using cryptonote::blobdata;
using cryptonote::block;
using cryptonote::block_verification_context;
using cryptonote::core;

// Counts the template requests through which a running miner learns of a new tip.
class counting_core : public core {
 public:
  counting_core() : core(nullptr) {}
  using core::get_block_template;
  bool get_block_template(block&, const cryptonote::account_public_address&, cryptonote::difficulty_type&,
                          std::uint64_t&, std::uint64_t&, const blobdata&, std::uint64_t&, crypto::hash&) override {
    ++template_requests;
    return false;
  }
  std::atomic<int> template_requests{0};
};

class core_blocks : public core_fixture {
 protected:
  void SetUp() override {
    core_fixture::SetUp();
    // A core whose template requests can be counted takes over the store.
    blockchain_test_access::attach(node->get_blockchain(), nullptr, nullptr, cryptonote::MAINNET);
    node = std::make_unique<counting_core>();
    blockchain_test_access::attach(bc(), store, hf, cryptonote::TESTNET);
    blockchain_test_access::set_fixed_difficulty(bc(), 1);

    const cryptonote::network_config& config = cryptonote::get_config(cryptonote::TESTNET);
    block genesis;
    ASSERT_TRUE(cryptonote::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce));
    block_verification_context bvc{};
    bool added = false;
    {
      // Pool, chain, store batch: the order the node's writers take them in.
      std::lock_guard<cryptonote::tx_memory_pool> pool_lock(node->get_tx_pool());
      std::lock_guard<resize_held_mutex> chain_lock(blockchain_test_access::chain_lock(bc()));
      (void)store->batch_start();
      added = bc().handle_block_to_main_chain(genesis, bvc);
      store->batch_stop();
    }
    ASSERT_TRUE(added);
    genesis_id = cryptonote::get_block_hash(genesis);
    el::Loggers::setCategories("*:INFO", true);
    capture->take();
  }
  void TearDown() override {
    cryptonote::miner_test_access::set_running(node->get_miner(), false);
    core_fixture::TearDown();
  }

  cryptonote::Blockchain& bc() { return node->get_blockchain(); }
  counting_core& counting() { return static_cast<counting_core&>(*node); }

  // A block on `prev` at `height` paying the reward plus `extra`; its proof of
  // work is taken as computed, as a sync batch leaves it.
  block make_block(const crypto::hash& prev, std::uint64_t height, std::uint64_t extra = 0, std::uint64_t salt = 0) {
    block b;
    b.major_version = 16;
    b.minor_version = 16;
    b.timestamp = 1700000000 + 120 * height + salt;
    b.prev_id = prev;
    std::uint64_t reward = 0;
    EXPECT_TRUE(cryptonote::get_block_reward(0, 0, store->get_block_already_generated_coins(height - 1), reward, 16));
    cryptonote::transaction tx;
    tx.set_null();
    tx.version = 2;
    tx.unlock_time = height + 60;
    tx.vin.push_back(cryptonote::txin_gen{height});
    tx.vout.push_back(m.tagged_output(reward + extra));
    tx.extra.assign(33, 1);
    for (std::size_t i = 1; i < 33; ++i) tx.extra[i] = static_cast<std::uint8_t>(m.number(256));
    tx.rct_signatures.type = rct::RCTSigNull;
    b.miner_tx = tx;
    blockchain_test_access::batch_pow_hashes(bc())[cryptonote::get_block_hash(b)] = crypto::null_hash;
    return b;
  }
  block next_block(std::uint64_t extra = 0) { return make_block(store->top_block_hash(), store->height(), extra); }

  // A single block through the core, with the chain's proof of work kept in place.
  bool single(const block& b, block_verification_context& bvc, bool notify_miner, bool pass_parsed = true) {
    blockchain_test_access::batch_pow_hashes(bc())[cryptonote::get_block_hash(b)] = crypto::null_hash;
    cryptonote::pool_supplement supplement;
    return node->handle_single_incoming_block(cryptonote::block_to_blob(b), pass_parsed ? &b : nullptr, bvc, supplement,
                                              notify_miner);
  }

  bool contains(el::Level level, const std::string& category, const std::string& text) {
    for (const std::string& line : logged(level, category))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  crypto::hash genesis_id;
};

TEST_F(core_blocks, the_size_bound_is_the_weight_limit_plus_100) {
  ASSERT_EQ(bc().get_current_cumulative_block_weight_limit(), 600000u);
  EXPECT_TRUE(node->check_incoming_block_size(blobdata(600100, 'x')));
  EXPECT_TRUE(logged(el::Level::Info, "cn").empty());
  EXPECT_FALSE(node->check_incoming_block_size(blobdata(600101, 'x')));
  EXPECT_TRUE(contains(el::Level::Info, "cn", "WRONG BLOCK BLOB, sanity check failed on size 600101, rejected"));
}

TEST_F(core_blocks, oversized_or_unparsable_blobs_set_only_the_failure_flag_and_never_reach_the_chain) {
  struct row {
    const char* name;
    blobdata blob;
    const char* message;
  };
  const row rows[] = {
      {"oversized", blobdata(600101, 'x'), "WRONG BLOCK BLOB, sanity check failed on size 600101"},
      {"unparsable", blobdata("\x01\x02\x03", 3), "Failed to parse and validate new block"},
  };
  for (const row& r : rows) {
    block_verification_context bvc{};
    bvc.m_added_to_main_chain = true;  // cleared on entry
    bvc.m_already_exists = true;
    cryptonote::pool_supplement supplement;
    EXPECT_FALSE(node->handle_single_incoming_block(r.blob, nullptr, bvc, supplement, true)) << r.name;
    EXPECT_TRUE(bvc.m_verification_failed) << r.name;
    EXPECT_FALSE(bvc.m_added_to_main_chain || bvc.m_already_exists || bvc.m_marked_as_orphaned || bvc.m_bad_pow ||
                 bvc.m_missing_txs || bvc.m_partial_reward)
        << r.name;
    EXPECT_TRUE(contains(el::Level::Info, "cn", r.message)) << r.name;
    EXPECT_EQ(store->height(), 1u) << r.name;
  }
  EXPECT_EQ(counting().template_requests, 0);
}

TEST_F(core_blocks, a_block_is_added_from_its_blob_or_its_parsed_form_and_only_a_main_chain_block_wakes_the_miner) {
  cryptonote::miner_test_access::set_running(node->get_miner(), true);

  // From the blob alone.
  const block first = next_block();
  block_verification_context bvc{};
  EXPECT_TRUE(single(first, bvc, true, false));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  EXPECT_FALSE(bvc.m_verification_failed);
  EXPECT_EQ(store->height(), 2u);
  EXPECT_EQ(counting().template_requests, 1);

  // Pre-parsed, but the miner is not to be told.
  const block second = next_block();
  EXPECT_TRUE(single(second, bvc, false));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  EXPECT_EQ(store->height(), 3u);
  EXPECT_EQ(counting().template_requests, 1);

  // A rival of the first block lands on an alternative chain: the miner sleeps on.
  const block rival = make_block(genesis_id, 1, 0, 7);
  EXPECT_TRUE(single(rival, bvc, true));
  EXPECT_FALSE(bvc.m_added_to_main_chain);
  EXPECT_FALSE(bvc.m_verification_failed);
  EXPECT_EQ(bc().get_alternative_blocks_count(), 1u);
  EXPECT_EQ(counting().template_requests, 1);
}

TEST_F(core_blocks, a_block_the_chain_rejects_still_returns_true_with_the_chains_failure_flag) {
  cryptonote::miner_test_access::set_running(node->get_miner(), true);
  const block greedy = next_block(1);  // pays one unit more than the reward
  block_verification_context bvc{};
  EXPECT_TRUE(single(greedy, bvc, true));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_FALSE(bvc.m_added_to_main_chain);
  EXPECT_EQ(store->height(), 1u);
  EXPECT_EQ(counting().template_requests, 0);
}

// Found blocks: added through a batch of one, relayed as the blob alone, and
// the miner running again whatever happened.
TEST_F(core_blocks, a_found_block_is_added_relayed_without_transactions_and_the_miner_runs_again) {
  recording_protocol peers;
  node->set_cryptonote_protocol(&peers);
  cryptonote::miner_test_access::set_running(node->get_miner(), true);
  block b = next_block();
  block_verification_context bvc{};
  bvc.m_already_exists = true;  // cleared on entry
  ASSERT_TRUE(node->handle_block_found(b, bvc));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  EXPECT_FALSE(bvc.m_already_exists);
  EXPECT_EQ(store->height(), 2u);
  ASSERT_EQ(peers.blocks.size(), 1u);
  EXPECT_EQ(peers.blocks[0].b.block, cryptonote::block_to_blob(b));
  EXPECT_TRUE(peers.blocks[0].b.txs.empty());
  EXPECT_EQ(peers.blocks[0].current_blockchain_height, 2u);
  EXPECT_EQ(counting().template_requests, 1);
  EXPECT_EQ(cryptonote::miner_test_access::pause_count(node->get_miner()), 0);

  // Without a protocol handler the stub takes the relay.
  node->set_cryptonote_protocol(nullptr);
  block next = next_block();
  EXPECT_TRUE(node->handle_block_found(next, bvc));
  EXPECT_EQ(store->height(), 3u);
  EXPECT_EQ(peers.blocks.size(), 1u);
}

TEST_F(core_blocks, a_found_block_that_is_not_added_is_not_relayed) {
  recording_protocol peers;
  node->set_cryptonote_protocol(&peers);
  cryptonote::miner_test_access::set_running(node->get_miner(), true);

  // Its transaction left the pool: nothing is added, the flags stay clear.
  block gone = next_block();
  gone.tx_hashes.push_back(m.bytes<crypto::hash>());
  block_verification_context bvc{};
  EXPECT_FALSE(node->handle_block_found(gone, bvc));
  EXPECT_TRUE(contains(el::Level::Error, "cn", "Transaction not found in pool"));
  EXPECT_FALSE(bvc.m_added_to_main_chain || bvc.m_verification_failed);
  EXPECT_EQ(store->height(), 1u);
  EXPECT_EQ(counting().template_requests, 0);

  // The chain refuses it: failure, and the miner still hears of the chain.
  block greedy = next_block(1);
  EXPECT_FALSE(node->handle_block_found(greedy, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_TRUE(contains(el::Level::Error, "cn", "mined block failed verification"));
  EXPECT_EQ(counting().template_requests, 1);

  // It lost the race for its height: kept as an alternative, not announced.
  block winner = next_block();
  ASSERT_TRUE(node->handle_block_found(winner, bvc));
  block loser = make_block(genesis_id, 1, 0, 9);
  EXPECT_TRUE(node->handle_block_found(loser, bvc));
  EXPECT_FALSE(bvc.m_added_to_main_chain);
  EXPECT_EQ(bc().get_alternative_blocks_count(), 1u);
  EXPECT_EQ(peers.blocks.size(), 1u);
  EXPECT_EQ(cryptonote::miner_test_access::pause_count(node->get_miner()), 0);
}

TEST_F(core_blocks, a_failed_prepare_leaves_the_batch_closed_and_every_lock_free) {
  std::vector<block> parsed;
  // An empty span is refused by the chain manager after it took the pool lock.
  EXPECT_FALSE(node->prepare_handle_incoming_blocks({}, parsed));
  auto other_thread = std::async(std::launch::async, [this] {
    std::unique_lock<tools::recursive_mutex> incoming(core_test_access::incoming_tx_lock(*node), std::try_to_lock);
    // The locks are recursive, so only another thread can tell they are free.
    std::unique_lock<cryptonote::resize_held_pool_mutex> pool(
        cryptonote::tx_memory_pool_test_access::lock(node->get_tx_pool()), std::try_to_lock);
    std::unique_lock<resize_held_mutex> chain(blockchain_test_access::chain_lock(bc()), std::try_to_lock);
    return incoming.owns_lock() && pool.owns_lock() && chain.owns_lock();
  });
  EXPECT_TRUE(other_thread.get());

  // A batch that opens holds the incoming lock until its cleanup.
  const block b = next_block();
  std::vector<cryptonote::block_complete_entry> entries(1);
  entries[0].block = cryptonote::block_to_blob(b);
  ASSERT_TRUE(node->prepare_handle_incoming_blocks(entries, parsed));
  ASSERT_EQ(parsed.size(), 1u);
  auto while_open = std::async(std::launch::async, [this] {
    std::unique_lock<tools::recursive_mutex> incoming(core_test_access::incoming_tx_lock(*node), std::try_to_lock);
    return incoming.owns_lock();
  });
  EXPECT_FALSE(while_open.get());
  block_verification_context bvc{};
  EXPECT_TRUE(node->handle_incoming_block(entries[0].block, &parsed[0], bvc, false));
  EXPECT_TRUE(bvc.m_added_to_main_chain) << "verification failed: " << bvc.m_verification_failed;
  EXPECT_TRUE(node->cleanup_handle_incoming_blocks(true));
  EXPECT_EQ(store->height(), 2u);
  auto after = std::async(std::launch::async, [this] {
    std::unique_lock<tools::recursive_mutex> incoming(core_test_access::incoming_tx_lock(*node), std::try_to_lock);
    return incoming.owns_lock();
  });
  EXPECT_TRUE(after.get());
}

TEST_F(core_blocks, the_sync_span_follows_the_network_switch_height_and_the_configured_size) {
  ASSERT_EQ(std::getenv("SEEDHASH_EPOCH_BLOCKS"), nullptr);
  struct row {
    cryptonote::network_type net;
    std::uint64_t configured;
    std::uint64_t height;
    std::size_t expected;
  };
  const row rows[] = {
      {cryptonote::MAINNET, 0, 0, 100},      {cryptonote::MAINNET, 0, 1220515, 100},
      {cryptonote::MAINNET, 0, 1220516, 20}, {cryptonote::TESTNET, 0, 801218, 100},
      {cryptonote::TESTNET, 0, 801219, 20},  {cryptonote::STAGENET, 0, 0, 20},
      {cryptonote::FAKECHAIN, 0, 5, 20},     {cryptonote::MAINNET, 2048, 0, 2048},
      {cryptonote::MAINNET, 7, 1220516, 7},
  };
  for (const row& r : rows) {
    core_test_access::network_type(*node) = r.net;
    core_test_access::block_sync_size(*node) = r.configured;
    EXPECT_EQ(node->get_block_sync_size(r.height), r.expected)
        << "network " << int(r.net) << ", configured " << r.configured << ", height " << r.height;
  }
  el::Loggers::setCategories("*:WARNING", true);
  EXPECT_TRUE(logged(el::Level::Warning, "cn").empty());
}

TEST_F(core_blocks, a_size_above_the_span_cap_is_clamped_with_one_warning) {
  ASSERT_EQ(std::getenv("SEEDHASH_EPOCH_BLOCKS"), nullptr);
  el::Loggers::setCategories("*:WARNING", true);
  core_test_access::network_type(*node) = cryptonote::MAINNET;
  core_test_access::block_sync_size(*node) = 3000;
  EXPECT_EQ(node->get_block_sync_size(0), 2048u);
  EXPECT_EQ(logged(el::Level::Warning, "cn"), std::vector<std::string>{"Clamping block sync size to 2048"});
  EXPECT_EQ(node->get_block_sync_size(5), 2048u);
  EXPECT_TRUE(logged(el::Level::Warning, "cn").empty());
}

// The setting is read once per process, and hashing a block reads it too: the
// check runs in a fresh process that has hashed nothing.
TEST(core_sync_span, an_epoch_setting_caps_the_span_at_its_next_power_of_two) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SEEDHASH_EPOCH_BLOCKS", "10", 1);
        core node(nullptr);
        core_test_access::network_type(node) = cryptonote::MAINNET;
        int failed = 0;
        if (node.get_block_sync_size(0) != 16) failed |= 1;
        if (node.get_block_sync_size(1220516) != 16) failed |= 2;
        core_test_access::block_sync_size(node) = 3;
        if (node.get_block_sync_size(0) != 3) failed |= 4;
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zeld_test
