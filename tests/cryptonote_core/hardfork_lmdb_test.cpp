// The fork table over the LMDB chain store. Each chain is also played on the
// in-memory store, whose tracker must end in the same versions and votes:
// appends, pops, restarts of the store and a rebuild after a chain switch.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/memory_chain_store.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"

using namespace cryptonote;
using zeld_test::memory_chain_store;

namespace {

// Window of 8; version 2 from height 4 by height alone, version 3 from height
// 30 once 5 of the 8 window votes ask for it.
std::unique_ptr<HardFork> make_tracker(BlockchainDB& store) {
  auto hf = std::make_unique<HardFork>(store, 1, 0, 1000, 500, 8, 80);
  EXPECT_TRUE(hf->add_fork(1, 0, 0, 1));
  EXPECT_TRUE(hf->add_fork(2, 4, 0, 2));
  EXPECT_TRUE(hf->add_fork(3, 30, 60, 3));
  hf->init();
  store.set_hard_fork(hf.get());
  return hf;
}

struct report {
  uint8_t current, next;
  bool enabled;
  uint32_t window, votes, threshold;
  uint64_t earliest;
  uint8_t voting;
  bool operator==(const report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const report& r) {
  return os << "current " << int(r.current) << " next " << int(r.next) << " enabled " << r.enabled << " window "
            << r.window << " votes " << r.votes << " threshold " << r.threshold << " earliest " << r.earliest
            << " voting " << int(r.voting);
}

report state_of(const HardFork& hf) {
  report r{};
  r.current = hf.get_current_version();
  r.next = hf.get_next_version();
  r.enabled = hf.get_voting_info(3, r.window, r.votes, r.threshold, r.earliest, r.voting);
  return r;
}

class HardForkLmdb : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    db.open(folder);
    hf = make_tracker(db);
    twin_hf = make_tracker(twin);
  }
  void TearDown() override {
    if (db.is_open()) db.close();
    LogFixture::TearDown();
  }

  block next_block(uint8_t major, uint8_t vote) {
    block b;
    b.major_version = major;
    b.minor_version = vote;
    b.timestamp = 1700000000 + db.height();
    if (db.height() > 0) b.prev_id = db.top_block_hash();
    b.miner_tx = m.miner_tx(db.height(), 2);
    return b;
  }

  static constexpr uint64_t premine = 15000000000000000ull;

  // Stores a block the way the chain manager does, in a write transaction of its own.
  void store(const block& b) {
    db.block_wtxn_start();
    try {
      const uint64_t coins = premine + 1000 * (db.height() + 1);
      db.add_block({b, block_to_blob(b)}, 1000, 900, difficulty_type(100) * (db.height() + 1), coins, {});
      db.block_wtxn_stop();
    } catch (...) {
      db.block_wtxn_abort();
      throw;
    }
  }

  // Appends to both stores a block carrying the version in force and the given vote.
  void append(uint8_t vote) {
    const uint8_t major = hf->get_current_version();
    ASSERT_EQ(twin_hf->get_current_version(), major) << "at height " << db.height();
    const block b = next_block(major, vote);
    ASSERT_TRUE(twin.append(b)) << "at height " << db.height();
    store(b);
  }

  void pop() {
    block popped;
    std::vector<transaction> txs;
    db.pop_block(popped, txs);
    hf->on_block_popped(1);
    twin.pop();
    twin_hf->on_block_popped(1);
  }

  void restart() {
    hf.reset();
    db.close();
    db.open(folder);
    hf = make_tracker(db);
  }

  // The version the LMDB store holds for every height of its chain.
  std::map<uint64_t, uint8_t> stored_versions() {
    std::map<uint64_t, uint8_t> out;
    for (uint64_t h = 0; h < db.height(); ++h) out[h] = db.get_hard_fork_version(h);
    return out;
  }
  std::map<uint64_t, uint8_t> twin_versions() {
    std::map<uint64_t, uint8_t> out;
    for (uint64_t h = 0; h < twin.height(); ++h) out[h] = twin.versions.at(h);
    return out;
  }

  // Both trackers agree on the stored versions and on their whole state.
  void expect_same_as_twin(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(db.height(), twin.height());
    EXPECT_EQ(stored_versions(), twin_versions());
    EXPECT_EQ(state_of(*hf), state_of(*twin_hf));
    for (uint64_t h = 0; h <= db.height() + 1; ++h) EXPECT_EQ(hf->get(h), twin_hf->get(h)) << "height " << h;
  }

  samples::maker m{20261217};
  zeld_test::temp_dir dir;
  const std::string folder = dir.file("lmdb");
  zeld_test::test_store db;
  memory_chain_store twin;
  std::unique_ptr<HardFork> hf, twin_hf;
};

// Blocks vote for 3 from height 20 on.
uint8_t vote_at(uint64_t h) { return h >= 20 ? 3 : 2; }

// Appends n such blocks to an in-memory store from scratch, each carrying the
// version in force; returns them.
std::vector<block> clean_chain(memory_chain_store& store, HardFork& hf, uint64_t n) {
  std::vector<block> out;
  for (uint64_t h = 0; h < n; ++h) {
    block b;
    b.major_version = hf.get_current_version();
    b.minor_version = vote_at(h);
    EXPECT_TRUE(store.append(b)) << h;
    out.push_back(b);
  }
  return out;
}

}  // namespace

TEST_F(HardForkLmdb, AppendPopAndRestartKeepTheVersionsOfACleanChain) {
  for (uint64_t h = 0; h < 36; ++h) ASSERT_NO_FATAL_FAILURE(append(vote_at(h)));
  std::map<uint64_t, uint8_t> expected;
  for (uint64_t h = 0; h < 36; ++h) expected[h] = h < 4 ? 1 : h < 30 ? 2 : 3;
  EXPECT_EQ(stored_versions(), expected);
  EXPECT_EQ(state_of(*hf), (report{3, 3, true, 8, 8, 5, 30, 3}));
  ASSERT_NO_FATAL_FAILURE(expect_same_as_twin("after appending"));

  // The records were committed with their blocks: a restart rebuilds the same state.
  const report before = state_of(*hf);
  restart();
  EXPECT_EQ(stored_versions(), expected);
  EXPECT_EQ(state_of(*hf), before);

  // Popping back across the vote-activated fork: at chain height 30 the next
  // block still carries 3; below it the heights put version 2 back in force.
  while (db.height() > 30) ASSERT_NO_FATAL_FAILURE(pop());
  EXPECT_EQ(hf->get_current_version(), 3);
  ASSERT_NO_FATAL_FAILURE(pop());
  EXPECT_EQ(hf->get_current_version(), 2);
  ASSERT_NO_FATAL_FAILURE(expect_same_as_twin("after popping"));

  // Further down, the window holds too few votes for 3 for blocks that no
  // longer ask for it: appending replaces the records the popped blocks left.
  while (db.height() > 24) ASSERT_NO_FATAL_FAILURE(pop());
  for (uint64_t h = db.height(); h < 33; ++h) ASSERT_NO_FATAL_FAILURE(append(2));
  ASSERT_NO_FATAL_FAILURE(expect_same_as_twin("after appending again"));
  EXPECT_EQ(hf->get_current_version(), 2);
  for (uint64_t h = 24; h < 33; ++h) EXPECT_EQ(db.get_hard_fork_version(h), 2) << "height " << h;
  EXPECT_EQ(db.get_hard_fork_version(33), 3);  // above the chain: left behind by a popped block

  // A restart on the shorter chain, read on another thread as well.
  restart();
  ASSERT_NO_FATAL_FAILURE(expect_same_as_twin("after the second restart"));
  uint8_t from_other_thread = 0;
  std::thread([&] { from_other_thread = hf->get(31); }).join();
  EXPECT_EQ(from_other_thread, 2);
}

// A node that followed a branch without votes for 3 switches to one with them:
// the rebuild in its batch writes what appending the winning chain writes.
TEST_F(HardForkLmdb, RebuildAfterAChainSwitchMatchesACleanAppend) {
  memory_chain_store clean;
  auto clean_hf = make_tracker(clean);
  const std::vector<block> winning = clean_chain(clean, *clean_hf, 40);
  ASSERT_EQ(clean_hf->get_current_version(), 3);

  for (uint64_t h = 0; h < 40; ++h) ASSERT_NO_FATAL_FAILURE(append(2));
  ASSERT_EQ(hf->get_current_version(), 2);

  const uint64_t split = 15;
  while (db.height() > split + 1) ASSERT_NO_FATAL_FAILURE(pop());
  // The chain switch stores the winning blocks, then has the tracker rebuild
  // from the split. Their records are first set back to the losing branch's
  // version, so only the rebuild can give them the right ones.
  for (uint64_t h = split + 1; h < 40; ++h) store(next_block(winning[h].major_version, winning[h].minor_version));
  for (uint64_t h = split + 1; h < 40; ++h) db.set_hard_fork_version(h, 2);
  ASSERT_NE(stored_versions(), clean.versions);
  ASSERT_TRUE(hf->reorganize_from_chain_height(split + 1));
  EXPECT_EQ(stored_versions(), clean.versions);
  EXPECT_EQ(state_of(*hf), state_of(*clean_hf));
  EXPECT_EQ(db.m_batch_txn, nullptr);

  // The batch was committed: the versions and the state survive a restart.
  restart();
  EXPECT_EQ(stored_versions(), clean.versions);
  EXPECT_EQ(state_of(*hf), state_of(*clean_hf));

  // A rebuild inside the caller's batch writes into it and leaves it open;
  // reads on the writing thread see its writes before the commit.
  ASSERT_TRUE(db.batch_start(0, 0));
  for (uint64_t h = 25; h < 40; ++h) db.set_hard_fork_version(h, 2);
  ASSERT_TRUE(hf->reorganize_from_chain_height(25));
  EXPECT_NE(db.m_batch_txn, nullptr);
  EXPECT_EQ(stored_versions(), clean.versions);
  db.batch_stop();
  EXPECT_EQ(state_of(*hf), state_of(*clean_hf));
  restart();
  EXPECT_EQ(stored_versions(), clean.versions);
}

// The start-up repair pops top blocks from the store behind the tracker's back,
// then rebuilds it at the new height: it must end where a chain of that height
// appended from scratch ends, and accept the block that height needs.
TEST_F(HardForkLmdb, RebuildAfterPopsTheTrackerDidNotSee) {
  for (uint64_t h = 0; h < 36; ++h) ASSERT_NO_FATAL_FAILURE(append(vote_at(h)));
  restart();
  ASSERT_EQ(hf->get_current_version(), 3);

  while (db.height() > 28) {
    block popped;
    std::vector<transaction> txs;
    db.pop_block(popped, txs);
  }
  ASSERT_TRUE(hf->reorganize_from_chain_height(db.height()));

  memory_chain_store clean;
  auto clean_hf = make_tracker(clean);
  clean_chain(clean, *clean_hf, 28);
  EXPECT_EQ(state_of(*hf), state_of(*clean_hf));
  EXPECT_EQ(state_of(*hf), (report{2, 3, false, 8, 8, 0, 30, 3}));
  EXPECT_TRUE(hf->check(next_block(2, 3)));
  EXPECT_FALSE(hf->check(next_block(3, 3)));
}
