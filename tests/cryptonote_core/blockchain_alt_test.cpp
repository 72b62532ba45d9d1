// Alternative blocks on the test network: orphans, ties, the switch to a
// heavier chain and what it tells, a failed switch rolled back, listings, and
// the checkpoint rollback.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/alt_chain_fixture.h"
#include "tesso/hex.h"

namespace zeld_test {
namespace {

using cryptonote::block;
using cryptonote::block_verification_context;

using AlternativeChains = alt_chain_fixture;

// Feeds hand-built blocks to the chain and checks where each one ends up: on the main chain, kept
// aside as an alternative, or nowhere. main_block() extends the main chain, child_of() builds a
// competing block on a given parent, and add() hands it in. The outcome is read from the
// verification flags, turned into text by flags(), and from the store. Parents have to be complete
// before their children are built, because a child names its parent by hash.
TEST_F(AlternativeChains, AnOrphanIsMarkedAndNotStored) {
  block lost = next_block();
  lost.prev_id = m.bytes<crypto::hash>();
  block_verification_context bvc{};
  EXPECT_TRUE(add(lost, bvc));
  EXPECT_EQ(flags(bvc), "orphaned ");
  EXPECT_EQ(store->get_alt_block_count(), 0u);
  EXPECT_EQ(store->height(), 1u);
}

TEST_F(AlternativeChains, ATieStaysAsideAndOneMoreBlockSwitches) {
  use_reorg_script();
  std::vector<std::uint64_t> announced;
  // Records the height of each announced block, so that the order of announcements during the
  // switch can be checked.
  chain->add_block_notify([&](std::uint64_t height, tesso::span<const block>) { announced.push_back(height); });

  const block b1 = main_block();
  // Forgets the announcement of b1, leaving only what the alternative blocks cause.
  announced.clear();
  const block a1 = child_of(genesis, 1, 7);
  block_verification_context tie{};
  ASSERT_TRUE(add(a1, tie));
  EXPECT_EQ(flags(tie), "");
  EXPECT_TRUE(in_alt(a1));
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(b1));

  // The fork now has two blocks above the genesis against one on the main chain, which tips the
  // balance.
  const block a2 = child_of(a1, 2);
  block_verification_context heavier{};
  ASSERT_TRUE(add(a2, heavier));
  collect();
  EXPECT_EQ(flags(heavier), "added ");
  EXPECT_EQ(store->height(), 3u);
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(a2));
  EXPECT_EQ(store->get_block_hash_from_height(1), cryptonote::get_block_hash(a1));
  // The switched-to records are gone; the old main block is kept aside.
  EXPECT_FALSE(in_alt(a1));
  EXPECT_FALSE(in_alt(a2));
  EXPECT_TRUE(in_alt(b1));
  EXPECT_TRUE(logged_text("global", "REORGANIZE SUCCESS! on height: 1, new blockchain size: 3"));
  // Nothing was announced for a1 while it stood aside. The switch then announces both blocks,
  // lowest first.
  EXPECT_EQ(announced, (std::vector<std::uint64_t>{1, 2}));

  EXPECT_EQ(reorg_args("1 3 2 1"), "1 3 2 1");
}

TEST_F(AlternativeChains, AFailedSwitchIsRolledBackAndForgetsTheBadPart) {
  const block b1 = main_block();
  const block b2 = main_block();
  const block a1 = child_of(genesis, 1, 3);
  // Its transaction is found nowhere: stored with weight 0, it fails on the main chain.
  block a2_spoilt = child_of(a1, 2);
  a2_spoilt.tx_hashes.push_back(m.bytes<crypto::hash>());
  // Copied only after the unknown transaction id is in. a3 is built on this hash, so a later
  // change to the block would leave a3 an orphan.
  const block a2 = a2_spoilt;
  const block a3 = child_of(a2, 3);
  // With two blocks each the fork merely ties, so the bad block is stored without being tried on
  // the main chain.
  for (const block* b : {&a1, &a2}) {
    block_verification_context bvc{};
    ASSERT_TRUE(add(*b, bvc)) << flags(bvc);
    EXPECT_EQ(flags(bvc), "");
  }
  cryptonote::alt_block_data_t data{};
  ASSERT_TRUE(store->get_alt_block(cryptonote::get_block_hash(a2), &data, nullptr));
  EXPECT_EQ(data.block_weight, 0u);

  block_verification_context bvc{};
  // The third block makes the fork heavier and starts the switch. a1 connects, a2 fails for its
  // missing transaction, and b1 and b2 are put back.
  EXPECT_FALSE(add(a3, bvc));
  collect();
  EXPECT_EQ(flags(bvc), "failed ");
  EXPECT_TRUE(logged_text("blockchain", "Failed to switch to alternative blockchain"));
  EXPECT_TRUE(logged_text("blockchain", "Rollback to height 1 was successful."));
  EXPECT_EQ(store->height(), 3u);
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(b2));
  EXPECT_EQ(store->get_block_hash_from_height(1), cryptonote::get_block_hash(b1));
  // a1 was valid and is kept aside. a2 goes because it failed, and a3 because it stands on a2.
  EXPECT_TRUE(in_alt(a1));
  EXPECT_FALSE(in_alt(a2));
  EXPECT_FALSE(in_alt(a3));
}

TEST_F(AlternativeChains, AStoredRecordIsNotStoredTwice) {
  main_block();
  const block a1 = child_of(genesis, 1, 5);
  block_verification_context bvc{};
  ASSERT_TRUE(add(a1, bvc));
  cryptonote::pool_supplement supplement;
  block_verification_context again{};
  // Pool before chain: weighing the block takes the pool lock.
  std::lock_guard<cryptonote::tx_memory_pool> pool_lock(pool());
  const cryptonote::Blockchain::guard lock(*chain);
  // Called directly, so the test itself has to hold both locks. The refusal sets no flag: the
  // false result and the log line are its only signs.
  EXPECT_FALSE(chain->handle_alternative_block(a1, cryptonote::get_block_hash(a1), again, supplement));
  collect();
  EXPECT_EQ(flags(again), "");
  EXPECT_TRUE(logged_text("blockchain", "insertion of new alternative block returned as it already exists"));
}

TEST_F(AlternativeChains, ChainsSharingLowerBlocksAreListedFromEachTip) {
  main_block();
  main_block();
  main_block();
  const block a1 = child_of(genesis, 1, 11);
  // The last argument differs between a2 and x2, which makes them two distinct blocks on the same
  // parent. The three main blocks keep the fork lighter, so no switch disturbs the listing.
  const block a2 = child_of(a1, 2, 1);
  const block x2 = child_of(a1, 2, 2);
  for (const block* b : {&a1, &a2, &x2}) {
    block_verification_context bvc{};
    ASSERT_TRUE(add(*b, bvc)) << flags(bvc);
  }
  std::vector<block> blocks;
  EXPECT_TRUE(chain->get_alternative_blocks(blocks));
  EXPECT_EQ(blocks.size(), 3u);

  const auto chains = chain->get_alternative_chains();
  // Three stored blocks give two chains, one per tip, and a1 appears in both. Each list runs from
  // the tip down, so a1 is its second entry.
  ASSERT_EQ(chains.size(), 2u);
  for (const auto& c : chains) {
    ASSERT_EQ(c.second.size(), 2u);
    EXPECT_EQ(c.second[1], cryptonote::get_block_hash(a1));
    EXPECT_EQ(c.first.height, 2u);
  }
}

TEST_F(AlternativeChains, RollbackAboveTheChainDoesNothingAndCheckpointsRollBack) {
  for (int i = 0; i < 5; ++i) main_block();
  ASSERT_EQ(store->height(), 6u);
  std::list<block> none;
  // Height 7 lies above the 6 blocks of the chain. The call succeeds with nothing to pop.
  EXPECT_TRUE(chain->rollback_blockchain_switching(none, 7));
  EXPECT_EQ(store->height(), 6u);

  cryptonote::checkpoints points;
  // A random hash cannot match the block at height 4, so the checkpoint is sure to fail.
  ASSERT_TRUE(points.add_checkpoint(4, tesso::to_hex::string(tesso::as_byte_span(m.bytes<crypto::hash>()))));
  chain->check_against_checkpoints(points, false);
  EXPECT_EQ(store->height(), 6u);  // warned only
  chain->check_against_checkpoints(points, true);
  collect();
  EXPECT_TRUE(logged_text("blockchain", "Local blockchain failed to pass a checkpoint, rolling back!"));
  // The rollback goes to two below the failed checkpoint, 4 - 2 = 2, which leaves heights 0 and 1.
  EXPECT_EQ(store->height(), 2u);
}

TEST_F(AlternativeChains, TheDravSwitchRunsOnlyInsideAHealthySyncBatch) {
  main_block();
  std::list<cryptonote::Blockchain::block_extended_info> alt(1);
  alt.front().block = child_of(genesis, 1, 9);
  alt.front().height = 1;
  const cryptonote::Blockchain::guard lock(*chain);
  EXPECT_FALSE(chain->switch_drav_branch(alt, false));  // no sync batch
  // The two conditions are tried one at a time: first no batch at all, now an active batch with a
  // failed block. The chain's flags are put back afterwards.
  blockchain_test_access::batch_drav_active(*chain) = true;
  blockchain_test_access::batch_ok(*chain) = false;
  EXPECT_FALSE(chain->switch_drav_branch(alt, false));  // a block of the batch failed
  blockchain_test_access::batch_drav_active(*chain) = false;
  blockchain_test_access::batch_ok(*chain) = true;
  EXPECT_EQ(store->height(), 2u);
}

}  // namespace
}  // namespace zeld_test
