// Reorganisation: what a switch tells and keeps, why an alternative block is
// refused, the coin cap, checkpoint rollbacks, and the drav branch switch
// inside a sync batch.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/alt_chain_fixture.h"
#include "cryptonote_core/spendable_outputs.h"
#include "tesso/hex.h"

namespace zeld_test {
namespace {

using cryptonote::blobdata;
using cryptonote::block;
using cryptonote::block_verification_context;
using cryptonote::get_block_hash;
using alt_chain = std::list<cryptonote::Blockchain::block_extended_info>;

// The supply cap test puts its parent block five coins below this total, so that rewards of 4, 5
// and 6 end just under, on and past it.
constexpr std::uint64_t coin_cap = 100000000000000000ull;

std::string hex(const crypto::hash& id) { return tesso::to_hex::string(tesso::as_byte_span(id)); }

class Reorganisation : public alt_chain_fixture {
 protected:
  // Adds to a copy of the chain's present checkpoints and puts the whole set back, so those added
  // earlier stay. A failed ASSERT here ends just this helper; the calling test runs on.
  void add_checkpoint(std::uint64_t height, const crypto::hash& id) {
    cryptonote::checkpoints points = chain->get_checkpoints();
    ASSERT_TRUE(points.add_checkpoint(height, hex(id)));
    chain->set_checkpoints(std::move(points));
  }

  // Compares whole lines, so a text that is merely part of a longer line does not count. A
  // category with nothing logged gives 0.
  std::size_t times_logged(const std::string& category, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : seen[category]) n += line == text;
    return n;
  }
};

// With a difficulty of 1 a block, genesis included, the main chain stands at 3 after b2. The
// alternative chain reaches 2 with a1, ties at 3 with a2 and wins at 4 with a3. A tie must not
// switch, so the whole reorganisation falls on a3.
TEST_F(Reorganisation, ThreeBlocksReplaceTwoAndThePoppedOnesCanWinBack) {
  use_reorg_script();
  std::vector<std::uint64_t> first, second;
  std::vector<crypto::hash> announced;
  chain->add_block_notify([&](std::uint64_t height, tesso::span<const block> blocks) {
    first.push_back(height);
    for (const block& b : blocks) announced.push_back(get_block_hash(b));
  });
  // A second listener shows that the announcement goes to both and is not used up by the first.
  chain->add_block_notify([&](std::uint64_t height, tesso::span<const block>) { second.push_back(height); });
  std::vector<std::pair<std::uint64_t, crypto::hash>> mined;
  // Keeps just the height and the parent id: what a miner needs to know to build on the new top.
  chain->add_miner_notify(
      [&](std::uint8_t, std::uint64_t height, const crypto::hash& prev, const crypto::hash&,
          cryptonote::difficulty_type, std::uint64_t, std::uint64_t,
          const std::vector<cryptonote::tx_block_template_backlog_entry>&) { mined.emplace_back(height, prev); });

  const block b1 = main_block();
  const block b2 = main_block();
  // Building b1 and b2 has already called the listeners. What is recorded from here on comes from
  // the alternative blocks and the switch alone.
  first.clear();
  second.clear();
  announced.clear();
  mined.clear();
  // The third argument makes blocks with the same parent and height differ, and so gives them
  // different ids.
  const block a1 = child_of(genesis, 1, 3);
  const block a2 = child_of(a1, 2);
  const block a3 = child_of(a2, 3);
  for (const block* b : {&a1, &a2}) {
    block_verification_context bvc{};
    ASSERT_TRUE(add(*b, bvc));
    // No flag at all means the block was taken as an alternative: neither added to the main chain
    // nor refused.
    EXPECT_EQ(flags(bvc), "");
  }
  block_verification_context bvc{};
  ASSERT_TRUE(add(a3, bvc));
  collect();
  EXPECT_EQ(flags(bvc), "added ");
  EXPECT_TRUE(logged_text("global",
                          "###### REORGANIZE on height: 1 of 2 with cum_difficulty 3\n alternative blockchain size: 3 "
                          "with cum_difficulty 4"));
  // The numbers fit the switch: split at height 1, new chain height 4, three blocks put on, two
  // taken off.
  EXPECT_EQ(reorg_args("1 4 3 2"), "1 4 3 2");
  // Each listener hears every new block once, from the split height up.
  EXPECT_EQ(first, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(announced, (std::vector<crypto::hash>{get_block_hash(a1), get_block_hash(a2), get_block_hash(a3)}));
  // Miners hear of the finished switch once, not of the blocks along the way: the next height to
  // mine is 4, on top of a3.
  ASSERT_EQ(mined.size(), 1u);
  EXPECT_EQ(mined[0], std::make_pair(std::uint64_t{4}, get_block_hash(a3)));
  EXPECT_EQ(store->top_block_hash(), get_block_hash(a3));
  // A block is either on the main chain or in the alternative store. The winners must leave that
  // store as the popped blocks enter it.
  for (const block* b : {&a1, &a2, &a3}) EXPECT_FALSE(in_alt(*b));
  EXPECT_TRUE(in_alt(b1));

  // The popped blocks keep their chain values, so their chain can win again.
  cryptonote::alt_block_data_t data{};
  ASSERT_TRUE(store->get_alt_block(get_block_hash(b2), &data, nullptr));
  EXPECT_EQ(data.height, 2u);
  // One each for genesis, b1 and b2. Were this lost when b2 was popped, b3 and b4 could not be
  // weighed against a3.
  EXPECT_EQ(cryptonote::alt_block_cumulative_difficulty(data), 3u);
  // On top of b2's 3, b3 reaches 4 and ties with a3, so nothing moves; b4 reaches 5 and brings the
  // old chain back.
  const block b3 = child_of(b2, 3, 1);
  const block b4 = child_of(b3, 4, 1);
  block_verification_context tie{};
  ASSERT_TRUE(add(b3, tie));
  EXPECT_EQ(flags(tie), "");
  block_verification_context back{};
  ASSERT_TRUE(add(b4, back));
  EXPECT_EQ(flags(back), "added ");
  // Now four blocks, b1 to b4, replace the three a blocks, again from height 1, and the chain
  // height becomes 5.
  EXPECT_EQ(reorg_args("1 5 4 3"), "1 5 4 3");
  EXPECT_EQ(store->get_block_hash_from_height(2), get_block_hash(b2));
  EXPECT_EQ(store->top_block_hash(), get_block_hash(b4));
  EXPECT_TRUE(in_alt(a3));
}

// The alternative chain ends at a cumulative difficulty of 4 against 1000 for b1, so weight alone
// could not make it win; the block matching the checkpoint at height 3 does.
TEST_F(Reorganisation, ACheckpointMakesALighterChainWinAndDropsThePoppedBlock) {
  // One main block far heavier than any short alternative chain.
  const block b1 = write_main(1000, store->get_block_already_generated_coins(0) + reward_at(1));
  const block a1 = child_of(genesis, 1, 3);
  const block a2 = child_of(a1, 2);
  for (const block* b : {&a1, &a2}) {
    block_verification_context bvc{};
    ASSERT_TRUE(add(*b, bvc));
    EXPECT_EQ(flags(bvc), "");
  }
  const block right = child_of(a2, 3);
  // Same parent and height as the right block but another id, so the checkpoint is the one thing
  // that tells them apart.
  const block wrong = child_of(a2, 3, 1);
  add_checkpoint(3, get_block_hash(right));

  block_verification_context refused{};
  EXPECT_FALSE(add(wrong, refused));
  collect();
  EXPECT_EQ(flags(refused), "failed ");
  EXPECT_TRUE(logged_text("blockchain", "CHECKPOINT VALIDATION FAILED"));
  // A block that contradicts a checkpoint must not even be stored as an alternative, or a later
  // child could build on it.
  EXPECT_FALSE(in_alt(wrong));

  block_verification_context bvc{};
  EXPECT_TRUE(add(right, bvc));
  collect();
  EXPECT_EQ(flags(bvc), "added ");
  EXPECT_TRUE(logged_text("global",
                          "###### REORGANIZE on height: 1 of 1, checkpoint is found in alternative chain on height 3"));
  EXPECT_EQ(store->height(), 4u);
  EXPECT_EQ(store->top_block_hash(), get_block_hash(right));
  // Unlike in the switch by weight, the popped block is not kept: a chain without the checkpointed
  // block must not compete again.
  EXPECT_FALSE(in_alt(b1));
  // Zero covers both sides: b1 was dropped, and a1, a2 and the right block moved to the main
  // chain.
  EXPECT_EQ(store->get_alt_block_count(), 0u);
}

// The block under test is a sibling of the second main block, at height 2 while the chain stands
// at 4. Whatever the reason for refusal, the store must end with no alternative block and the same
// top.
TEST_F(Reorganisation, RefusedAlternativeBlocksSetTheirFlagsAndStoreNothing) {
  const block b1 = main_block();
  main_block();
  const block b3 = main_block();
  struct row {
    const char* name;
    // Spoils either the block itself or the chain's settings, which is why the loop restores the
    // settings after every row.
    std::function<void(block&)> spoil;
    const char* category;
    const char* text;
    const char* flags;
  };
  // Most rows end with the same "failed " flag, so the log text is what shows that the intended
  // check refused the block and not an earlier one.
  const row rows[] = {
      {"height 0", [this](block& b) { b.miner_tx = coinbase(0, reward_at(1)); }, "verify",
       "(as alternative), but miner tx says height is 0.", "failed "},
      {"checkpoint window", [this](block&) { add_checkpoint(3, store->get_block_hash_from_height(3)); }, "verify",
       "can't be accepted for alternative chain, block height: 2\n blockchain height: 4", "failed "},
      {"version",
       [](block& b) {
         b.major_version = 1;
         b.minor_version = 1;
       },
       "blockchain", "has old version for height 2", "failed "},
      {"timestamp", [](block& b) { b.timestamp = 0; }, "verify", " for alternative chain, has invalid timestamp: 0",
       "failed "},
      {"proof of work",
       [this](block&) {
         // At this difficulty a hash passes with a chance of about one in 2^64, so the check fails
         // without the block being touched.
         blockchain_test_access::set_fixed_difficulty(*chain, std::numeric_limits<std::uint64_t>::max());
       },
       "verify", " for alternative chain, does not have enough proof of work: ", "failed bad_pow "},
      {"miner transaction", [](block& b) { b.miner_tx.unlock_time += 1; }, "verify",
       " (as alternative) has incorrect miner transaction.", "failed "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    block b = child_of(b1, 2, 9);
    r.spoil(b);
    block_verification_context bvc{};
    EXPECT_FALSE(add(b, bvc));
    collect();
    EXPECT_EQ(flags(bvc), r.flags);
    EXPECT_TRUE(logged_text(r.category, r.text));
    EXPECT_EQ(store->get_alt_block_count(), 0u);
    EXPECT_EQ(store->top_block_hash(), get_block_hash(b3));
    // Undoes what the checkpoint and proof of work rows set on the chain. Left in place, those
    // would refuse the blocks of later rows for the wrong reason.
    chain->set_checkpoints(cryptonote::checkpoints{});
    blockchain_test_access::set_fixed_difficulty(*chain, 1);
    // A line left from one row could otherwise satisfy the text check of the next.
    seen.clear();
  }

  // A supplement whose transaction fails the non-input checks: its proofs are made up.
  block b = child_of(b1, 2, 9);
  const cryptonote::transaction junk = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  cryptonote::pool_supplement supplement;
  supplement.txs_by_id[cryptonote::get_transaction_hash(junk)] = {junk, cryptonote::tx_to_blob(junk)};
  block_verification_context bvc{};
  // Nothing here adds the transaction to the block's own list, yet a bad supplement is enough to
  // refuse the block.
  EXPECT_FALSE(add(b, bvc, &supplement));
  collect();
  EXPECT_EQ(flags(bvc), "failed ");
  EXPECT_TRUE(logged_text(
      "verify", "Transaction pool supplement verification failure for alt block <" + hex(get_block_hash(b)) + ">"));
  EXPECT_EQ(store->get_alt_block_count(), 0u);
}

// The total of an alternative block is its parent's plus its own reward, held at the cap. It is
// read back from the stored alternative record.
TEST_F(Reorganisation, GeneratedCoinsStopAtTheSupplyCap) {
  const block x = write_main(2, coin_cap - 5);
  // Brings the main chain to a cumulative difficulty of 3. A child of x also reaches 2 + 1 = 3, so
  // it ties, stays an alternative, and its record can be read below.
  write_main(3, coin_cap);
  struct row {
    const block* parent;
    std::uint64_t height, reward, coins;
  };
  // From cap - 5, a reward of 4 gives cap - 1, 5 gives exactly the cap, and 6 would give cap + 1
  // but is held at the cap.
  for (const row& r : {row{&x, 2, 4, coin_cap - 1}, row{&x, 2, 5, coin_cap}, row{&x, 2, 6, coin_cap}}) {
    SCOPED_TRACE(testing::Message() << "reward " << r.reward << " at height " << r.height);
    block b = child_of(*r.parent, r.height, r.reward);
    // The miner transaction is replaced so that it pays exactly the row's reward.
    b.miner_tx = coinbase(r.height, r.reward);
    block_verification_context bvc{};
    ASSERT_TRUE(add(b, bvc));
    EXPECT_EQ(flags(bvc), "");
    cryptonote::alt_block_data_t data{};
    ASSERT_TRUE(store->get_alt_block(get_block_hash(b), &data, nullptr));
    EXPECT_EQ(data.already_generated_coins, r.coins);
  }
}

// The top block is 104. The checkpoint at 50 agrees; the one at 100 does not, so the chain is cut
// to height 98 and block 97 becomes the top.
TEST_F(Reorganisation, AnEnforcedCheckpointRollsBackTwoBelowItAndSkipsBlocksThatAreGone) {
  while (store->height() < 105) main_block();
  const crypto::hash kept = store->get_block_hash_from_height(97);
  cryptonote::checkpoints points;
  ASSERT_TRUE(points.add_checkpoint(50, hex(store->get_block_hash_from_height(50))));
  // Random bytes stand for an id that the stored block does not have.
  ASSERT_TRUE(points.add_checkpoint(100, hex(m.bytes<crypto::hash>())));
  // Both name blocks the rollback removes.
  ASSERT_TRUE(points.add_checkpoint(102, hex(store->get_block_hash_from_height(102))));
  // This id is wrong as well. If the block were still looked up after the rollback, a second
  // failure would be logged or the lookup would throw; the count of one below rules that out.
  ASSERT_TRUE(points.add_checkpoint(103, hex(m.bytes<crypto::hash>())));
  // Throws away what building the chain logged, so the checks below see the rollback's lines
  // alone.
  capture->take();

  chain->check_against_checkpoints(points, true);
  collect();
  EXPECT_EQ(store->height(), 98u);
  EXPECT_EQ(store->top_block_hash(), kept);
  EXPECT_EQ(times_logged("blockchain", "Local blockchain failed to pass a checkpoint, rolling back!"), 1u);
  EXPECT_TRUE(logged_text("blockchain", "Rollback to height 98 was successful."));
  // The batch it started is closed, and the chain grows from the new top.
  ASSERT_TRUE(store->batch_start());
  store->batch_stop();
  main_block();
  EXPECT_EQ(store->height(), 99u);
}

// Two below the checkpoint would be height 1 for 3, 0 for 2, and less than zero for 1, so the last
// two are held at 1, which leaves genesis. A mismatch at 0 has nothing to roll back to and leaves
// the four blocks.
TEST_F(Reorganisation, ACheckpointRollbackNeverRemovesTheGenesisBlock) {
  struct row {
    std::uint64_t checkpoint, left;
  };
  for (const row& r : {row{0, 4}, row{1, 1}, row{2, 1}, row{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "checkpoint at " << r.checkpoint);
    while (store->height() < 4) main_block();
    cryptonote::checkpoints points;
    // Also for height 0 the id is random, so that row is a real mismatch with genesis and not a
    // checkpoint that passes.
    ASSERT_TRUE(points.add_checkpoint(r.checkpoint, hex(m.bytes<crypto::hash>())));
    chain->check_against_checkpoints(points, true);
    EXPECT_EQ(store->height(), r.left);
    EXPECT_EQ(store->get_block_hash_from_height(0), get_block_hash(genesis));
    // A batch can be started only if the rollback closed its own, also in the row where nothing is
    // removed.
    ASSERT_TRUE(store->batch_start());
    store->batch_stop();
  }
}

// A store whose pop fails on the given call (1: the first).
class pop_refusing_store : public test_store {
 public:
  void pop_block(block& blk, std::vector<cryptonote::transaction>& txs) override {
    // The count goes up before the comparison, so the first call is 1 and the default of 0 never
    // fails. The throw comes before the real pop, so the failing call itself changes nothing.
    if (++calls == fail_on) throw cryptonote::DB_ERROR("pop refused");
    test_store::pop_block(blk, txs);
  }
  int fail_on = 0;
  int calls = 0;
};

TEST_F(Reorganisation, ARollbackCutShortLeavesTheStoreWhole) {
  // The fixture's store is replaced by one whose second pop fails.
  chain.reset();
  auto* refusing = new pop_refusing_store;
  store = refusing;
  store->open(dir.file("refusing"));
  hf = new cryptonote::HardFork(*store);
  ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
  ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
  hf->init();
  store->set_hard_fork(hf);
  // Pool and chain each take a reference to the other. The pool is therefore ended in place, the
  // chain is built on the address of its storage, and a new pool is then made in that storage on
  // the new chain. The order cannot be turned round.
  pool().~tx_memory_pool();
  chain = std::make_unique<cryptonote::Blockchain>(pool());
  new (pool_storage) cryptonote::tx_memory_pool(*chain);
  blockchain_test_access::attach(*chain, store, hf, cryptonote::TESTNET);
  blockchain_test_access::set_fixed_difficulty(*chain, 1);
  block_verification_context first{};
  // The new store is empty, so genesis has to be handled again before blocks can be built on it.
  ASSERT_TRUE(handle(genesis, first));
  for (int i = 0; i < 5; ++i) main_block();
  const crypto::hash top = store->top_block_hash();

  cryptonote::checkpoints points;
  // Five blocks on genesis make height 6. A failed checkpoint at 4 calls for height 2, which takes
  // four pops, so the second one fails with the job half done.
  ASSERT_TRUE(points.add_checkpoint(4, hex(m.bytes<crypto::hash>())));
  refusing->fail_on = 2;
  EXPECT_THROW(chain->check_against_checkpoints(points, true), cryptonote::DB_ERROR);
  // One block had already been popped when the error came. A height of 6 shows that this pop was
  // undone too, not just the failing one.
  EXPECT_EQ(store->height(), 6u);
  EXPECT_EQ(store->top_block_hash(), top);
  // Starting a batch succeeds only if the interrupted rollback left none open.
  ASSERT_TRUE(store->batch_start());
  store->batch_stop();
  // The tracker and the rest follow the store: the chain grows on its old top.
  main_block();
  EXPECT_EQ(store->height(), 7u);
}

// A file that does not exist is no error and changes nothing, one that cannot be parsed is an
// error and changes nothing, and one that contradicts the chain rolls it back.
TEST_F(Reorganisation, UpdatingCheckpointsFromAFileEnforcesThem) {
  for (int i = 0; i < 4; ++i) main_block();
  const std::string missing = dir.file("none.json");
  EXPECT_TRUE(chain->update_checkpoints(missing, false));
  EXPECT_EQ(store->height(), 5u);

  const std::string broken = dir.file("broken.json");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // chain reads it.
  std::ofstream(broken) << "{\"hashlines\": [";
  EXPECT_FALSE(chain->update_checkpoints(broken, false));
  EXPECT_EQ(store->height(), 5u);

  const std::string file = dir.file("points.json");
  std::ofstream(file) << "{\"hashlines\": [{\"height\": 4, \"hash\": \"" << hex(m.bytes<crypto::hash>()) << "\"}]}";
  EXPECT_TRUE(chain->update_checkpoints(file, false));
  // The failed checkpoint is at 4, and two below it is height 2: genesis and one block.
  EXPECT_EQ(store->height(), 2u);
}

// The drav branch on the fake chain, as a test mode enables it; the switch
// runs inside a sync batch and leaves undoing a failure to the batch abort.
class DravSwitch : public alt_chain_fixture {
 protected:
  // The main chain is built on the test network first: the fake chain takes
  // a block on its tip only as the member of a verified round.
  void fake_chain() {
    blockchain_test_access::set_nettype(*chain, cryptonote::FAKECHAIN);
    blockchain_test_access::set_drav_branch_enabled(*chain, true);
  }
  // Has to be called before the block is put on the chain, since the fake chain looks for its id
  // in a verified round.
  void verified_round_of(const block& b) { blockchain_test_access::set_verified_round(*chain, get_block_hash(b), 1); }

  void open_batch() { ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(0)); }
  // Gives the batch up as the block path does after a failed block.
  void abort_batch() {
    // Clearing this flag makes the cleanup drop the batch instead of committing it, and the
    // cleanup reports that by returning false.
    blockchain_test_access::batch_ok(*chain) = false;
    EXPECT_FALSE(chain->cleanup_handle_incoming_blocks());
  }

  // The fake chain takes no alternative block through add_new_block.
  bool handle_alt(const block& b, block_verification_context& bvc, cryptonote::pool_supplement* supplement = nullptr) {
    // Outside a sync batch the record still needs a store batch of its own,
    // opened under the pool and chain locks as the node's writers do.
    std::lock_guard<cryptonote::tx_memory_pool> pool_lock(pool());
    const cryptonote::Blockchain::guard lock(*chain);
    // False if a batch is already running, as after open_batch(). That one belongs to the caller
    // and must stay open, so the stop below depends on this result.
    const bool own_batch = store->batch_start();
    cryptonote::pool_supplement none;
    // Both sides of the choice are named objects, so the caller's supplement is passed by
    // reference. A test can see afterwards whether it was changed.
    const bool handled = chain->handle_alternative_block(b, get_block_hash(b), bvc, supplement ? *supplement : none);
    if (own_batch) store->batch_stop();
    return handled;
  }

  // Collects the stored alternative blocks that lead to the tip, which must be in the store
  // already. EXPECT is used because ASSERT cannot return from a function that gives back a value.
  alt_chain chain_to(const block& tip) {
    alt_chain alt;
    std::vector<std::uint64_t> timestamps;
    block_verification_context bvc{};
    EXPECT_TRUE(chain->build_alt_chain(get_block_hash(tip), alt, timestamps, bvc));
    return alt;
  }

  // Lets a test store a record with a cumulative difficulty of its own choice, which handle_alt()
  // would not allow. The coin total is that of genesis whatever the height.
  cryptonote::alt_block_data_t header(std::uint64_t height, cryptonote::difficulty_type cumulative) {
    return cryptonote::make_alt_block_data(height, 1000, cumulative, store->get_block_already_generated_coins(0));
  }
};

// The a1 block ties with b1 at 2 and is stored; a2 reaches 3 and asks for a switch. The store
// batch opened by handle_alt() does not count as a sync batch, so the switch is refused before the
// main chain changes.
TEST_F(DravSwitch, OutsideASyncBatchTheSwitchFailsAndTheChainStays) {
  const block b1 = main_block();
  fake_chain();
  const block a1 = child_of(genesis, 1, 3);
  const block a2 = child_of(a1, 2);
  block_verification_context tie{};
  ASSERT_TRUE(handle_alt(a1, tie));
  EXPECT_EQ(flags(tie), "");
  block_verification_context bvc{};
  EXPECT_FALSE(handle_alt(a2, bvc));
  EXPECT_EQ(flags(bvc), "failed ");
  EXPECT_EQ(store->height(), 2u);
  EXPECT_EQ(store->top_block_hash(), get_block_hash(b1));
}

// The two settings act independently: discard decides whether the popped block's transactions stay
// with its alternative record, the policy whether they are queued for the pool. The four rows
// cover each combination.
TEST_F(DravSwitch, PoppedBlocksKeepTheirTransactionsOrHandThemToThePool) {
  const cryptonote::transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const blobdata tx_blob = cryptonote::tx_to_blob(tx);
  const block b1 = write_main(2, store->get_block_already_generated_coins(0) + reward_at(1), {tx});
  fake_chain();
  const block a1 = child_of(genesis, 1, 3);
  verified_round_of(a1);
  struct row {
    bool discard, policy, stored, readd;
  };
  for (const row& r : {row{false, false, true, false}, row{false, true, true, true}, row{true, true, false, true},
                       row{true, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "discard " << r.discard << ", policy " << r.policy);
    blockchain_test_access::set_drav_policy_active(*chain, r.policy);
    open_batch();
    block_verification_context tie{};
    ASSERT_TRUE(handle_alt(a1, tie));
    EXPECT_EQ(flags(tie), "");
    std::vector<blobdata> own;
    EXPECT_TRUE(store->get_drav_test_alt_transactions(get_block_hash(a1), own));

    alt_chain alt = chain_to(a1);
    {
      const cryptonote::Blockchain::guard lock(*chain);
      // Called directly because a1 merely ties with b1 at 2, so handling it does not start a
      // switch.
      EXPECT_TRUE(chain->switch_to_alternative_blockchain(alt, r.discard));
    }
    EXPECT_EQ(store->top_block_hash(), get_block_hash(a1));
    EXPECT_FALSE(in_alt(a1));
    EXPECT_FALSE(blockchain_test_access::branch_replay_active(*chain));
    EXPECT_EQ(blockchain_test_access::drav_pool_resync_pending(*chain), r.policy);
    std::vector<blobdata> kept;
    EXPECT_EQ(store->get_drav_test_alt_transactions(get_block_hash(b1), kept), r.stored);
    if (r.stored) {
      EXPECT_TRUE(kept == std::vector<blobdata>{tx_blob});
    }
    // With the policy on, the batch cleanup offers them to the pool again.
    EXPECT_TRUE(blockchain_test_access::drav_pool_readd_blobs(*chain) ==
                (r.readd ? std::vector<blobdata>{tx_blob} : std::vector<blobdata>{}));
    // The transaction is just queued at this point; the pool must not have it before the batch
    // ends, as the batch may still be given up.
    EXPECT_FALSE(tp().have_tx(cryptonote::get_transaction_hash(tx), cryptonote::relay_category::all));

    // The abort brings the chain back for the next row.
    abort_batch();
    EXPECT_EQ(store->top_block_hash(), get_block_hash(b1));
    // The record of a1 was written inside the batch, so it goes with the abort and the next row
    // can store it afresh.
    EXPECT_EQ(store->get_alt_block_count(), 0u);
  }
}

// With the policy on, a switch that stays hands the popped block's
// transaction back to the pool in the batch's own commit, where the writer
// rule (fatal here) finds it; not in a commit of the pool's after it.
TEST_F(DravSwitch, ACommittedSwitchHandsThePoppedTransactionsToThePoolInItsCommit) {
  // The pool must accept this transaction again, so it spends real mined outputs instead of
  // carrying made-up proofs. Two inputs of 1000000000000 pay for outputs of 1000000000000 and
  // 980000000000 plus the fee of 20000000000.
  constexpr rct::tvk_amount funded = 1000000000000ull, fee = 20000000000ull;
  output_store outputs;
  mirror_stored_outputs(*store, outputs);
  spendable_outputs mined(*store, outputs);
  const std::vector<owned_output> paid = mined.mine(16, funded);
  mined.age(12);
  tx_builder builder{outputs, 5};
  const built_tx spent =
      builder.build(spending_order({paid[0], paid[1]}, outputs, builder.device()), {funded, funded - fee}, fee, 16);
  const crypto::hash id = cryptonote::get_transaction_hash(spent.tx);
  const block parent = store->get_top_block();
  const std::uint64_t h = store->height();
  // The block lands at height h. At a difficulty of 1 a block, heights 0 to h add up to h + 1,
  // which is the cumulative difficulty given here.
  write_main(h + 1, store->get_block_already_generated_coins(h - 1) + reward_at(h), {spent.tx});

  fake_chain();
  // A sibling of the block just written, without the transaction, so the switch takes the
  // transaction off the chain.
  const block a1 = child_of(parent, h, 3);
  verified_round_of(a1);
  blockchain_test_access::set_drav_policy_active(*chain, true);
  open_batch();
  block_verification_context tie{};
  ASSERT_TRUE(handle_alt(a1, tie));
  alt_chain alt = chain_to(a1);
  {
    const cryptonote::Blockchain::guard lock(*chain);
    ASSERT_TRUE(chain->switch_to_alternative_blockchain(alt, false));
  }
  // Nothing failed, so this commits the batch, unlike abort_batch() in the other tests. The
  // hand-over to the pool happens within it.
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_EQ(store->top_block_hash(), get_block_hash(a1));
  EXPECT_FALSE(store->tx_exists(id));
  // Both the pool's stored record and its state in memory must have the transaction; one without
  // the other would leave them at odds.
  EXPECT_TRUE(store->txpool_has_tx(id, cryptonote::relay_category::all));
  EXPECT_TRUE(tp().have_tx(id, cryptonote::relay_category::all));
}

TEST_F(DravSwitch, AStoredCumulativeDifficultyTheChainDisagreesWithFailsTheSwitch) {
  const block b1 = main_block();
  fake_chain();
  const block a1 = child_of(genesis, 1, 3);
  struct row {
    cryptonote::difficulty_type stored;
    bool switched;
  };
  // The chain gives a1 a cumulative difficulty of 2; all 128 bits must match.
  for (const row& r : {row{2, true}, row{3, false}, row{(cryptonote::difficulty_type(1) << 64) + 2, false}}) {
    SCOPED_TRACE(testing::Message() << "stored " << r.stored);
    open_batch();
    verified_round_of(a1);
    // Written straight to the store, because handle_alt() would work out the correct value itself.
    store->add_drav_test_alt_block(get_block_hash(a1), header(1, r.stored), cryptonote::block_to_blob(a1), {});
    alt_chain alt = chain_to(a1);
    {
      const cryptonote::Blockchain::guard lock(*chain);
      EXPECT_EQ(chain->switch_to_alternative_blockchain(alt, false), r.switched);
    }
    EXPECT_FALSE(blockchain_test_access::branch_replay_active(*chain));
    // A failure leaves the repair to the batch abort.
    abort_batch();
    EXPECT_EQ(store->height(), 2u);
    EXPECT_EQ(store->top_block_hash(), get_block_hash(b1));
    EXPECT_EQ(store->get_alt_block_count(), 0u);
  }
  // The derived state followed the store back: the chain grows again.
  const block b2 = next_block();
  verified_round_of(b2);
  block_verification_context grown{};
  EXPECT_TRUE(add(b2, grown)) << flags(grown);
  EXPECT_EQ(store->height(), 3u);
}

// A plain record is an alternative block stored without its transaction blobs. On the main network
// height 1 lies below the limit and 10000 does not; the fake chain refuses such a record even at
// 1.
TEST_F(DravSwitch, APlainRecordIsReplayedOnlyOnTheMainNetworkBelowTheDravHeight) {
  const block b1 = main_block();
  fake_chain();
  const block a1 = child_of(genesis, 1, 3);
  verified_round_of(a1);
  struct row {
    cryptonote::network_type net;
    std::uint64_t height;
    bool switched;
  };
  for (const row& r : {row{cryptonote::FAKECHAIN, 1, false}, row{cryptonote::MAINNET, 10000, false},
                       row{cryptonote::MAINNET, 1, true}}) {
    SCOPED_TRACE(testing::Message() << "network " << r.net << ", height " << r.height);
    open_batch();
    store->add_alt_block(get_block_hash(a1), header(1, 2), cryptonote::block_to_blob(a1));
    alt_chain alt = chain_to(a1);
    ASSERT_EQ(alt.size(), 1u);
    // Changes the height in the list alone. The block and its record stay at height 1, so one
    // block serves both sides of the limit.
    alt.front().height = r.height;
    // Holds just for the switch: the list is built, and the batch given up, on the fake chain.
    blockchain_test_access::set_nettype(*chain, r.net);
    {
      const cryptonote::Blockchain::guard lock(*chain);
      EXPECT_EQ(chain->switch_drav_branch(alt, false), r.switched);
    }
    blockchain_test_access::set_nettype(*chain, cryptonote::FAKECHAIN);
    EXPECT_EQ(store->top_block_hash() == get_block_hash(a1), r.switched);
    // After a refusal the record is still there, as the clean-up is left to the abort; after a
    // switch it has moved to the main chain.
    EXPECT_EQ(in_alt(a1), !r.switched);
    abort_batch();
    EXPECT_EQ(store->top_block_hash(), get_block_hash(b1));
  }
}

// A block's transactions may come from the main chain or from the supplement, and they are stored
// in the order in which the block lists them. If one cannot be found or does not match, no record
// is written.
TEST_F(DravSwitch, AlternativeBlocksCarryTheirTransactionBlobs) {
  const cryptonote::transaction stored_tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const cryptonote::transaction offered_tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const crypto::hash offered_id = cryptonote::get_transaction_hash(offered_tx);
  write_main(2, store->get_block_already_generated_coins(0) + reward_at(1), {stored_tx});
  fake_chain();
  struct row {
    const char* name;
    std::vector<crypto::hash> txs;
    bool wrong_blob;  // the supplement's blob is another transaction's
    bool handled;
    const char* flags;
  };
  const row rows[] = {
      {"from the store and the supplement", {cryptonote::get_transaction_hash(stored_tx), offered_id}, false, true, ""},
      {"found nowhere", {m.bytes<crypto::hash>()}, false, false, "missing_txs "},
      {"a blob of another transaction", {offered_id}, true, false, "failed "},
  };
  std::uint64_t salt = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new salt for every row gives each block its own id, so the record stored by the first row
    // cannot answer for a later one.
    block a1 = child_of(genesis, 1, ++salt);
    a1.tx_hashes = r.txs;
    cryptonote::pool_supplement supplement;
    // In the last row the key and the parsed transaction are right and just the blob is wrong, so
    // the blob itself has to be checked against the id.
    supplement.txs_by_id[offered_id] = {offered_tx, cryptonote::tx_to_blob(r.wrong_blob ? stored_tx : offered_tx)};
    block_verification_context bvc{};
    EXPECT_EQ(handle_alt(a1, bvc, &supplement), r.handled);
    // A transaction that cannot be found sets missing_txs without the failed flag; a wrong blob
    // sets failed.
    EXPECT_EQ(flags(bvc), r.flags);
    // The drav path leaves the supplement to its caller.
    EXPECT_EQ(supplement.txs_by_id.size(), 1u);
    std::vector<blobdata> blobs;
    EXPECT_EQ(store->get_drav_test_alt_transactions(get_block_hash(a1), blobs), r.handled);
    if (r.handled) {
      EXPECT_TRUE(blobs ==
                  (std::vector<blobdata>{cryptonote::tx_to_blob(stored_tx), cryptonote::tx_to_blob(offered_tx)}));
    }
  }
}

// Blob i must hash to id i of the block. That is why the right blobs in the wrong order fail, and
// a repeated id fails even though both blobs match it.
TEST_F(DravSwitch, DecodingTransactionBlobsChecksEachAgainstTheBlock) {
  const cryptonote::transaction t1 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const cryptonote::transaction t2 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const crypto::hash id1 = cryptonote::get_transaction_hash(t1);
  const crypto::hash id2 = cryptonote::get_transaction_hash(t2);
  const blobdata b1 = cryptonote::tx_to_blob(t1);
  const blobdata b2 = cryptonote::tx_to_blob(t2);
  struct row {
    const char* name;
    std::vector<crypto::hash> ids;
    std::vector<blobdata> blobs;
    bool decoded;
  };
  const row rows[] = {
      {"no transactions", {}, {}, true},
      {"in block order", {id1, id2}, {b1, b2}, true},
      {"one blob short", {id1, id2}, {b1}, false},
      {"out of order", {id1, id2}, {b2, b1}, false},
      {"the same transaction twice", {id1, id1}, {b1, b1}, false},
      {"unparsable", {id1}, {"not a transaction"}, false},
      {"over the size limit", {id1}, {b1 + blobdata(cryptonote::get_max_tx_size(), '\0')}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    block b = child_of(genesis, 1);
    b.tx_hashes = r.ids;
    // Decoding moves the blobs out of the vector it is given, so it works on a copy and the row
    // stays whole for the comparison below.
    std::vector<blobdata> blobs = r.blobs;
    cryptonote::pool_supplement out;
    EXPECT_EQ(chain->decode_drav_test_alt_transactions(b, blobs, out), r.decoded);
    if (r.decoded) {
      EXPECT_EQ(out.txs_by_id.size(), r.ids.size());
      for (std::size_t i = 0; i < r.ids.size(); ++i) {
        // This must stop the test before the next line, where operator[] would quietly insert an
        // empty entry for a missing id.
        ASSERT_EQ(out.txs_by_id.count(r.ids[i]), 1u);
        EXPECT_TRUE(out.txs_by_id[r.ids[i]].second == r.blobs[i]);
        EXPECT_TRUE(blobs[i].empty());  // moved out
      }
    }
  }
}

}  // namespace
}  // namespace zeld_test
