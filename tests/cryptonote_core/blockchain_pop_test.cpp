// Popping top blocks off a real store, with the real pool beside the chain.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptonote_core/htp_chain.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using namespace cryptonote;

// A store whose pop fails on the given call (1: the first); 0 never.
class failing_pop_store : public test_store {
 public:
  void pop_block(block& blk, std::vector<transaction>& txs) override {
    // The short circuit leaves calls alone while fail_on is 0, so counting starts when a test sets
    // it. The throw comes before the base call, so the refused pop itself removes nothing: with
    // fail_on 3, two pops go through and the third throws.
    if (fail_on != 0 && ++calls == fail_on) throw DB_ERROR("pop refused");
    test_store::pop_block(blk, txs);
  }
  // The weight limit written after the pops fails.
  void add_max_block_size(uint64_t sz) override {
    if (fail_weight_limit) throw DB_ERROR("weight limit refused");
    test_store::add_max_block_size(sz);
  }
  int fail_on = 0;
  int calls = 0;
  bool fail_weight_limit = false;
};

class pop_test : public tx_pool_fixture {
 protected:
  void SetUp() override {
    tx_pool_fixture::SetUp();
    // The category is raised to INFO because the invalid-block test reads a line logged at that
    // level.
    el::Loggers::setCategories("*:WARNING,blockchain:INFO", true);
    blockchain_test_access::set_nettype(*chain, TESTNET);
  }

  // What a pop changes: every block id, and the transaction and output counts.
  std::vector<std::string> snapshot() {
    // One hex id per height from the genesis block up, then the two counts, so two equal snapshots
    // mean the same blocks in the same order.
    std::vector<std::string> out;
    for (std::uint64_t h = 0; h < store->height(); ++h)
      out.push_back(tesso::to_hex::string(tesso::as_byte_span(store->get_block_hash_from_height(h))));
    out.push_back(std::to_string(store->get_tx_count()));
    out.push_back(std::to_string(store->get_num_outputs(0)));
    return out;
  }

  // A tracker built from the store alone, with the fixture's schedule.
  std::unique_ptr<HardFork> fresh_tracker() {
    // Compared with the live tracker hf, this shows whether hf still agrees with what the store
    // holds. The forks must match the ones hf was given, or the votes could not be compared.
    auto fresh = std::make_unique<HardFork>(*store);
    fresh->add_fork(1, 0, 0, 1);
    fresh->add_fork(16, 1, 0, 2);
    fresh->init();
    return fresh;
  }
  static std::uint32_t votes_for_16(const HardFork& tracker) {
    std::uint32_t window = 0, votes = 0, threshold = 0;
    std::uint64_t earliest = 0;
    std::uint8_t voting = 0;
    tracker.get_voting_info(16, window, votes, threshold, earliest, voting);
    // The other out parameters are required by the call and dropped here.
    return votes;
  }

  // The genesis block and `n` more.
  void grow(std::size_t n) {
    // Meant for an empty store, where the first append makes the genesis block: grow(5) ends at
    // height 6.
    append();
    for (std::size_t i = 0; i < n; ++i) append();
  }
};

TEST_F(pop_test, the_genesis_block_is_never_popped) {
  // An empty store and one holding just the genesis block are refused with the same message. The
  // second round expects a single log line again, so logged() must hand over only what came since
  // its last call.
  for (std::size_t blocks : {0, 1}) {
    if (blocks == 1) append();
    try {
      chain->pop_block_from_blockchain();
      ADD_FAILURE() << "popped with " << blocks << " blocks";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Cannot pop the genesis block", e.what());
    }
    EXPECT_EQ(blocks, store->height());
    EXPECT_EQ(std::vector<std::string>{"Cannot pop the genesis block"}, logged(el::Level::Error, "blockchain"));
  }
}

TEST_F(pop_test, a_pop_returns_the_top_block_and_moves_the_fork_tracker_back) {
  grow(2);
  const block top = store->get_top_block();
  // grow(2) fills heights 0 to 2, so height 1 is the block that becomes the top after one pop.
  const crypto::hash below = store->get_block_hash_from_height(1);
  // Cleared first, so that the true expected below can only come from the pop.
  blockchain_test_access::difficulty_window_stale(*chain) = false;

  const block popped = chain->pop_block_from_blockchain();

  EXPECT_EQ(get_block_hash(top), get_block_hash(popped));
  EXPECT_EQ(2u, store->height());
  EXPECT_EQ(below, store->top_block_hash());
  EXPECT_TRUE(blockchain_test_access::difficulty_window_stale(*chain));
  EXPECT_EQ(0u, blockchain_test_access::difficulty_window_height(*chain));
}

TEST_F(pop_test, pop_blocks_limits_the_count_to_keep_the_genesis_block) {
  struct row {
    std::uint64_t stored, asked, left;
  };
  // The count is capped at stored - 1: with 4 blocks, asking for 3, 4 or 100 pops 3 and leaves 1,
  // while asking for 0 pops nothing and still succeeds.
  for (const row& r : {row{4, 0, 4}, row{4, 2, 2}, row{4, 3, 1}, row{4, 4, 1}, row{4, 100, 1}, row{1, 5, 1}}) {
    SCOPED_TRACE(testing::Message() << r.stored << " blocks, " << r.asked << " popped");
    while (store->height() > 1) chain->pop_block_from_blockchain();
    // The rows share one store. The first finds it empty; later ones start from the genesis block
    // that the loop above leaves, then grow to their stored count.
    if (store->height() == 0) append();
    while (store->height() < r.stored) append();
    const crypto::hash genesis = store->get_block_hash_from_height(0);

    EXPECT_TRUE(chain->pop_blocks(r.asked));

    EXPECT_EQ(r.left, store->height());
    EXPECT_EQ(genesis, store->get_block_hash_from_height(0));
    // The call's own batch is closed again.
    ASSERT_TRUE(store->batch_start());
    store->batch_stop();
  }
}

TEST_F(pop_test, a_failed_pop_aborts_the_batch_and_leaves_the_store_as_it_was) {
  // The fixture's store is replaced by one whose third pop fails.
  chain.reset();
  // The typed pointer is kept beside store so that the failure can be switched on once the chain
  // has been built.
  auto* failing = new failing_pop_store;
  store = failing;
  store->open(dir.file("failing"));
  hf = new HardFork(*store);
  ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
  ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
  // The schedule has to be complete before init(), and the tracker is handed to the store before
  // any block is added.
  hf->init();
  store->set_hard_fork(hf);
  // Chain and pool each take a reference to the other. The old pool is destroyed in place, the
  // chain is built on a reference to its storage, and the new pool is then constructed in that
  // same storage with the new chain.
  pool().~tx_memory_pool();
  chain = std::make_unique<Blockchain>(pool());
  new (pool_storage) tx_memory_pool(*chain);
  blockchain_test_access::attach(*chain, store, hf, TESTNET);
  grow(5);
  const std::vector<std::string> before = snapshot();
  const std::uint8_t version = hf->get_current_version();
  // Set after growing and after the snapshot, so the count covers just the pops of the call under
  // test.
  failing->fail_on = 3;

  // Four pops are within the cap of five. Two succeed, the third throws, and pop_blocks turns the
  // DB_ERROR into false after undoing those two.
  EXPECT_FALSE(chain->pop_blocks(4));

  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(6u, store->height());
  // The tracker lives beside the store, so undoing the batch is not enough: it has to return to
  // its earlier state too.
  EXPECT_EQ(version, hf->get_current_version());
  EXPECT_EQ(std::vector<std::string>{"Error when popping blocks after processing 2 blocks: pop refused"},
            logged(el::Level::Error, "blockchain"));
  ASSERT_TRUE(store->batch_start());
  store->batch_stop();
}

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(pop_test, a_throw_after_the_pops_gives_the_batch_up) {
  chain.reset();
  auto* failing = new failing_pop_store;
  store = failing;
  store->open(dir.file("failing"));
  hf = new HardFork(*store);
  ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
  ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
  hf->init();
  store->set_hard_fork(hf);
  pool().~tx_memory_pool();
  chain = std::make_unique<Blockchain>(pool());
  new (pool_storage) tx_memory_pool(*chain);
  blockchain_test_access::attach(*chain, store, hf, TESTNET);
  grow(4);
  const std::vector<std::string> before = snapshot();
  const std::uint8_t version = hf->get_current_version();
  const std::uint32_t votes = votes_for_16(*hf);
  // Set once the chain is grown, so that no append can run into it.
  failing->fail_weight_limit = true;

  // Unlike a refused pop, an error from this later step reaches the caller as an exception, yet it
  // must leave the same state behind.
  EXPECT_THROW(chain->pop_blocks(2), DB_ERROR);

  // The pops are undone and the batch is closed: a new one starts.
  EXPECT_EQ(before, snapshot());
  EXPECT_EQ(version, hf->get_current_version());
  // Votes can move while the current version stays the same, so both are compared.
  EXPECT_EQ(votes, votes_for_16(*hf));
  ASSERT_TRUE(store->batch_start());
  store->batch_stop();
}
#pragma GCC diagnostic pop

TEST_F(pop_test, on_the_main_network_only_whole_rounds_leave_the_chain) {
  blockchain_test_access::set_nettype(*chain, MAINNET);
  append();
  // A two-member round on the genesis block.
  std::vector<block> round;
  for (std::uint64_t k = 0; k < 2; ++k) {
    round.push_back(htp_chain::member_template(store->height() + k));
    // Both members name the genesis block as parent, although they are stored at heights 1 and 2.
    round.back().prev_id = store->top_block_hash();
  }
  htp_chain::detail::Round tags;
  // Binary 11: one bit for each of the two lanes that get a proof in the loop below.
  tags.lane_mask = 3;
  for (std::uint32_t lane = 0; lane < 2; ++lane) tags.proofs[lane] = htp_chain::detail::Proof{1800000000, 0, 0};
  for (block& b : round) b.timestamp = 1800000000;
  // Done before the blobs are made below, so the stored bytes include what this call puts into the
  // blocks.
  htp_chain::detail::attach_mining_proofs(round, tags);
  for (const block& b : round)
    in_wtxn([&] {
      // Read again for each member: the first is stored at height 1 with difficulty 2, the second
      // at height 2 with difficulty 3.
      const std::uint64_t height = store->height();
      store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height + 1), premine + 1000 * (height + 1),
                       {});
    });
  ASSERT_EQ(3u, store->height());
  const std::vector<std::string> before = snapshot();

  // One pop would leave half of the round, so the call refuses without touching the store or
  // logging an error. Asking for two takes the whole round.
  EXPECT_FALSE(chain->pop_blocks(1));
  EXPECT_EQ(before, snapshot());
  EXPECT_TRUE(logged(el::Level::Error, "blockchain").empty());

  EXPECT_TRUE(chain->pop_blocks(2));
  EXPECT_EQ(1u, store->height());
}

TEST_F(pop_test, rescan_rebuilds_the_tip_state_from_the_store) {
  append();
  // Set by hand, so that the rescan has something to clear.
  blockchain_test_access::difficulty_window_stale(*chain) = true;
  // The tracker follows two blocks of a batch that is then given up.
  ASSERT_TRUE(store->batch_start());
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t height = store->height();
    block b;
    b.major_version = b.minor_version = 16;
    b.timestamp = 1700000000 + 60 * height;
    // Read inside the open batch, so the second block links to the first.
    b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(height, 2);
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height + 1), premine + 1000 * (height + 1), {});
  }
  store->batch_abort();
  // Shows that the setup worked: the abort removed the blocks, but hf still counts their votes.
  // Without this difference the rescan would have nothing to repair.
  ASSERT_NE(votes_for_16(*fresh_tracker()), votes_for_16(*hf));

  {
    // The rescan is called with the chain lock held.
    const cryptonote::Blockchain::guard chain_guard(*chain);
    chain->rescan_drav_tip();
  }

  EXPECT_EQ(1u, store->height());
  EXPECT_EQ(votes_for_16(*fresh_tracker()), votes_for_16(*hf));
  EXPECT_FALSE(blockchain_test_access::difficulty_window_stale(*chain));
  EXPECT_EQ(0u, blockchain_test_access::difficulty_window_height(*chain));
}

TEST_F(pop_test, an_invalid_block_keeps_its_first_record) {
  const block b = m.block(0);
  const crypto::hash id = get_block_hash(b);
  Blockchain::block_extended_info first;
  first.block = b;
  // Marks the first record, so that an overwrite by the second call would show.
  first.height = 7;

  EXPECT_TRUE(chain->add_block_as_invalid(first, id));
  const std::vector<std::string> info = logged(el::Level::Info, "blockchain");
  ASSERT_EQ(1u, info.size());
  std::ostringstream expected;
  expected << "BLOCK ADDED AS INVALID: <" << tesso::to_hex::string(tesso::as_byte_span(id)) << ">\n, prev_id=<"
           << tesso::to_hex::string(tesso::as_byte_span(b.prev_id)) << ">, m_invalid_blocks count=1";
  EXPECT_EQ(expected.str(), info[0]);

  EXPECT_FALSE(chain->add_block_as_invalid(b, id));
  EXPECT_EQ(std::vector<std::string>{"at insertion invalid by tx returned status existed"},
            logged(el::Level::Error, "blockchain"));
  // The refused second call left the recorded height alone, and an invalid block still counts as
  // known to have_block.
  EXPECT_EQ(7u, blockchain_test_access::invalid_blocks(*chain).at(id).height);
  EXPECT_TRUE(chain->have_block(id));
}

}  // namespace
}  // namespace zeld_test
