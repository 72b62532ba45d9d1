// HTP rounds through the chain manager on the fake chain: a round appended
// whole or not at all, branches of rounds adopted only when heavier, the
// pool's rows moved in the change's own commit and the listeners told once,
// after it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cryptonote_core/rounds_fixture.h"
#include "helpers/wait.h"
#include "tesso/hex.h"
#include "tesso/misc_language.h"

namespace zeld_test {
namespace {

TEST_F(Rounds, AppendCommitsTheWholeRoundAndFinishesItOnce) {
  const built_tx pooled = spend(0), supplied = spend(1);
  pool_add(pooled);
  const std::uint64_t start = store->height();
  const std::vector<block> round = rounds->mine(round_chain::txs_of({pooled, supplied}));
  const int syncs = probe->syncs;

  ASSERT_TRUE(append(round, {supplied})) << testing::PrintToString(errors());
  rounds->took(round);
  EXPECT_EQ(store->height(), start + 2);
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(round[1]));
  EXPECT_GT(store->get_block_cumulative_difficulty(start + 1), store->get_block_cumulative_difficulty(start));
  // The pool was read, not taken from, during the round; the flush empties it.
  EXPECT_TRUE(in_chain(pooled) && in_chain(supplied));
  EXPECT_FALSE(in_pool(pooled));
  EXPECT_EQ(tp().get_transactions_count(true), 0u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].height, start);
  EXPECT_EQ(calls[0].ids, ids_of(round));
  EXPECT_EQ(probe->syncs, syncs + 1);
  EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), 0u);
  EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));

  // Without syncing the store is left alone; the counter still restarts.
  chain->set_user_options(1, true, 1, cryptonote::db_nosync, true);
  const std::vector<block> second = rounds->mine();
  ASSERT_TRUE(append(second));
  EXPECT_EQ(probe->syncs, syncs + 1);
  EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), 0u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].height, start + 2);
}

TEST_F(Rounds, RefusedRoundsLeaveTheChainAsItWas) {
  const built_tx pooled = spend(0);
  pool_add(pooled);
  const built_tx unknown = spend(1);
  struct Case {
    const char* name;
    std::function<std::vector<block>()> round;
    std::vector<built_tx> supplement;
    const char* logged;  // an Error line expected from the round code, or nullptr
  };
  const Case cases[] = {
      // The round verifies; the block path takes the first member and refuses the second.
      {"second member overpays", [&] { return rounds->mine(round_chain::txs_of({pooled}), 0, 1); }, {}, nullptr},
      {"a transaction nobody has", [&] { return rounds->mine(round_chain::txs_of({unknown})); }, {}, nullptr},
      {"header time off its tags",
       [&] {
         std::vector<block> r = rounds->mine();
         r[1].timestamp += 1;
         r[1].invalidate_hashes();
         return r;
       },
       {},
       nullptr},
      {"empty round", [] { return std::vector<block>{}; }, {}, nullptr},
      {"the commit fails",
       [&] {
         probe->fail_commit = true;
         return rounds->mine();
       },
       {},
       "The node could not store a ZELD round: Failed to commit a transaction to the db: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const table_dump before = dump_chain(*store);
    const std::uint64_t height = store->height();
    const crypto::hash top = store->top_block_hash();
    const std::vector<block> round = c.round();
    const std::uint64_t since_sync = blockchain_test_access::blocks_since_sync(*chain);
    mark_pool_cache();
    capture->take();

    EXPECT_FALSE(append(round, c.supplement));
    const std::vector<std::string> lines = errors();
    for (const std::string& line : lines) EXPECT_EQ(line.find("give up"), std::string::npos) << line;
    EXPECT_EQ(store->height(), height);
    EXPECT_EQ(store->top_block_hash(), top);
    EXPECT_TRUE(dump_chain(*store) == before) << "the tables changed";
    EXPECT_TRUE(in_pool(pooled));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
    EXPECT_TRUE(blockchain_test_access::batch_ok(*chain));
    EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), since_sync);
    if (!round.empty()) {
      EXPECT_TRUE(pool_told());
    }
    if (c.logged) {
      EXPECT_TRUE(contains(lines, std::string("blockchain: ") + c.logged)) << testing::PrintToString(lines);
    }
  }
  // No batch was left open: the next round goes in.
  const std::vector<block> good = rounds->mine(round_chain::txs_of({pooled}));
  EXPECT_TRUE(append(good)) << testing::PrintToString(errors());
  EXPECT_FALSE(in_pool(pooled));
}

TEST_F(Rounds, TestAndStageNetworksTakeNoRounds) {
  const std::vector<block> round = rounds->mine();
  const table_dump before = dump_chain(*store);
  for (const cryptonote::network_type net : {cryptonote::TESTNET, cryptonote::STAGENET}) {
    blockchain_test_access::set_nettype(*chain, net);
    std::vector<cryptonote::Blockchain::zeld_round_data> branch{{round, {}}};
    EXPECT_FALSE(append(round)) << net;
    EXPECT_FALSE(chain->adopt_zeld_branch(store->top_block_hash(), branch)) << net;
  }
  EXPECT_TRUE(dump_chain(*store) == before);
  EXPECT_TRUE(calls.empty());
  // The store was never opened for writing.
  ASSERT_TRUE(store->batch_start());
  store->batch_abort();
}

// A committed round is the chain's whatever a later step does: each of its
// notifiers runs, the failing one too, and so does every one after it.
TEST_F(Rounds, AFailureAfterTheCommitKeepsTheRound) {
  std::uint64_t after = 0;
  blockchain_test_access::block_notifiers(*chain).push_back(nullptr);
  blockchain_test_access::block_notifiers(*chain).push_back(
      [&after](std::uint64_t, tesso::span<const block>) { ++after; });
  const std::uint64_t height = store->height();
  const std::vector<block> round = rounds->mine();
  EXPECT_TRUE(append(round));
  EXPECT_EQ(store->height(), height + 2);
  EXPECT_EQ(calls.size(), 1u) << "the notifier before the empty one still ran";
  EXPECT_EQ(after, 1u) << "the notifier after the empty one still ran";
  const std::vector<std::string> lines = errors();
  EXPECT_TRUE(contains(lines, "blockchain: ZELD round committed, but a notifier failed: "))
      << testing::PrintToString(lines);
  EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
}

TEST_F(Rounds, AppendWaitsForASyncBatchAndFailsAtOnceOnABusyStore) {
  const std::vector<block> round = rounds->mine();
  ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(0));
  std::future<bool> appended = std::async(std::launch::async, [&] { return append(round); });
  // Window: waiting is the absence of an append; a slow machine can weaken the
  // check, never fail an append that waits.
  EXPECT_EQ(appended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the round ran while the sync batch held the pool";
  ASSERT_TRUE(chain->cleanup_handle_incoming_blocks());
  ASSERT_EQ(appended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(appended.get());
  rounds->took(round);

  // A batch that is already open: no waiting, no retry, nothing written.
  const std::vector<block> next = rounds->mine();
  const std::uint64_t height = store->height();
  ASSERT_TRUE(store->batch_start());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(append(next));
  EXPECT_LT(std::chrono::steady_clock::now() - started, zeld_test::scaled(std::chrono::seconds(5)));
  store->batch_abort();
  EXPECT_EQ(store->height(), height);
  EXPECT_EQ(calls.size(), 1u);
}

// A round or a branch that passed its checks but that the store could not
// keep, at its commit or at a block write: the caller learns the store's
// reason (not a refusal), nothing of it stays, and the chain's derived state
// follows the store back.
TEST_F(Rounds, AStoreFailureIsReportedAsOneAndUndoneWhole) {
  const std::vector<block> a = rounds->mine(), w = rounds->mine();
  ASSERT_TRUE(append(w));
  rounds->set_last_time(w.front().timestamp);
  const std::vector<block> w2 = rounds->mine();
  ASSERT_TRUE(chain->pop_blocks(2));
  using branch_t = std::vector<cryptonote::Blockchain::zeld_round_data>;

  struct Case {
    const char* name;
    bool& fault;
    const char* reason;
  };
  const Case faults[] = {{"commit", probe->fail_commit, full_disk}, {"block write", probe->fail_write, full_map}};
  for (const bool branch : {false, true}) {
    for (const Case& c : faults) {
      SCOPED_TRACE(std::string(branch ? "branch, " : "round, ") + c.name);
      if (branch && store->top_block_hash() != cryptonote::get_block_hash(a[1])) {
        ASSERT_TRUE(append(a));
      }
      const table_dump before = dump_chain(*store);
      const crypto::hash top = store->top_block_hash();
      const cryptonote::difficulty_type next = chain->get_difficulty_for_next_block();
      const std::uint64_t since_sync = blockchain_test_access::blocks_since_sync(*chain);
      mark_pool_cache();
      capture->take();
      calls.clear();

      c.fault = true;
      std::string why;
      branch_t heavier{{w, {}}, {w2, {}}};
      const bool taken = branch ? chain->adopt_zeld_branch(top, heavier, &why) : chain->append_zeld_round(a, {}, &why);
      EXPECT_FALSE(taken);
      EXPECT_FALSE(c.fault) << "the fault was never reached";
      EXPECT_EQ(why, c.reason);
      std::vector<std::string> lines;
      for (const CapturedRecord& r : capture->take())
        if (r.level == el::Level::Error || r.level == el::Level::Warning) lines.push_back(r.logger + ": " + r.message);
      const std::string change = branch ? "a ZELD branch" : "a ZELD round";
      EXPECT_TRUE(contains(lines, "blockchain: The node could not store " + change + ": " + c.reason))
          << testing::PrintToString(lines);
      for (const std::string& line : lines) {
        EXPECT_EQ(line.find("verify:"), std::string::npos) << "logged as a refusal: " << line;
        EXPECT_EQ(line.find("validation"), std::string::npos) << line;
        EXPECT_EQ(line.find("give up"), std::string::npos) << line;
      }
      EXPECT_TRUE(dump_chain(*store) == before) << "the tables changed";
      EXPECT_EQ(store->top_block_hash(), top);
      EXPECT_TRUE(pool_told());
      EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), since_sync);
      EXPECT_TRUE(blockchain_test_access::batch_ok(*chain));
      EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
      EXPECT_EQ(chain->get_difficulty_for_next_block(), next);
      EXPECT_TRUE(calls.empty());
    }
  }
  // Nothing was left open or half done: the same branch goes in now.
  branch_t heavier{{w, {}}, {w2, {}}};
  std::string why;
  ASSERT_TRUE(chain->adopt_zeld_branch(store->top_block_hash(), heavier, &why)) << testing::PrintToString(errors());
  EXPECT_TRUE(why.empty());
  EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(w2[1]));
}

// A round takes its transactions out of the pool inside its batch: when the
// commit fails, the rows come back and the pool's indices with them.
TEST_F(Rounds, AFailedCommitLeavesThePoolAsItsRowsAre) {
  const built_tx pooled = spend(0);
  pool_add(pooled);
  const std::vector<block> round = rounds->mine(round_chain::txs_of({pooled}));
  probe->fail_commit = true;
  std::string why;
  EXPECT_FALSE(chain->append_zeld_round(round, {}, &why));
  EXPECT_EQ(why, full_disk);
  EXPECT_FALSE(in_chain(pooled));
  EXPECT_TRUE(in_pool(pooled));
  expect_in_step();
  // The round goes in once the disk takes it.
  ASSERT_TRUE(append(round)) << testing::PrintToString(errors());
  EXPECT_TRUE(in_chain(pooled));
  EXPECT_FALSE(in_pool(pooled));
  expect_in_step();
}

// An exception on the way through a round, or while a failed round or
// branch is given up, is logged with the step it broke, and the chain is left
// as it was.
TEST_F(Rounds, FailuresOfTheRoundPathAreLoggedByStep) {
  const std::vector<block> a = rounds->mine(), w = rounds->mine();
  ASSERT_TRUE(append(w));
  rounds->set_last_time(w.front().timestamp);
  const std::vector<block> w2 = rounds->mine();
  ASSERT_TRUE(chain->pop_blocks(2));
  ASSERT_TRUE(append(a));
  struct Case {
    const char* name;
    bool branch;
    std::vector<bool*> faults;
    std::string logged;
  };
  const Case cases[] = {
      {"a read of the round's check throws",
       false,
       {&probe->fault_read},
       "blockchain: Failed to commit ZELD round: injected fault"},
      {"a round's give-up fails",
       false,
       {&probe->fail_write, &probe->fail_abort},
       "blockchain: Failed to restore ZELD round state: give up the batch: injected abort failure"},
      {"a branch's give-up fails",
       true,
       {&probe->fail_write, &probe->fail_abort},
       "blockchain: ZELD branch rollback: give up the batch: injected abort failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const table_dump before = dump_chain(*store);
    const crypto::hash top = store->top_block_hash();
    mark_pool_cache();
    capture->take();
    std::vector<cryptonote::Blockchain::zeld_round_data> heavier{{w, {}}, {w2, {}}};
    const std::vector<block> next = rounds->mine();
    for (bool* fault : c.faults) *fault = true;
    EXPECT_FALSE(c.branch ? chain->adopt_zeld_branch(top, heavier) : append(next));
    for (bool* fault : c.faults) EXPECT_FALSE(*fault) << "a fault was never reached";
    const std::vector<std::string> lines = errors();
    EXPECT_TRUE(contains(lines, c.logged)) << testing::PrintToString(lines);
    EXPECT_TRUE(dump_chain(*store) == before) << "the tables changed";
    EXPECT_EQ(store->top_block_hash(), top);
    // The give-up's later steps ran after the failed one.
    EXPECT_TRUE(pool_told());
    EXPECT_TRUE(blockchain_test_access::batch_ok(*chain));
    EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
  }
  EXPECT_TRUE(append(rounds->mine())) << testing::PrintToString(errors());
}

// A round or a branch committed whose sync then fails is in the chain but
// may not be on the disk: its caller learns the store's reason, marked
// unconfirmed, the node is asked to stop, and no listener hears of it.
TEST_F(Rounds, AChangeWhoseSyncFailedIsToldToNoListener) {
  const std::vector<block> a = rounds->mine(), w = rounds->mine();
  ASSERT_TRUE(append(w));
  rounds->set_last_time(w.front().timestamp);
  const std::vector<block> w2 = rounds->mine();
  ASSERT_TRUE(chain->pop_blocks(2));
  calls.clear();
  {
    // A store failure before the commit is no unconfirmed write.
    probe->fail_commit = true;
    std::string why;
    bool unconfirmed = false;
    EXPECT_FALSE(chain->append_zeld_round(a, {}, &why, &unconfirmed));
    EXPECT_EQ(why, full_disk);
    EXPECT_FALSE(unconfirmed);
  }
  int stops = 0;
  chain->set_store_failure_handler([&stops] { ++stops; });
  probe->sync_failure = 1;

  for (const bool branch : {false, true}) {
    SCOPED_TRACE(branch ? "branch" : "round");
    capture->take();
    const int syncs = probe->syncs;
    std::string why;
    bool unconfirmed = false;
    std::vector<cryptonote::Blockchain::zeld_round_data> heavier{{w, {}}, {w2, {}}};
    const bool taken = branch ? chain->adopt_zeld_branch(store->top_block_hash(), heavier, &why, &unconfirmed)
                              : chain->append_zeld_round(a, {}, &why, &unconfirmed);
    EXPECT_FALSE(taken);
    EXPECT_EQ(probe->syncs, syncs + 1);
    EXPECT_EQ(why, "disk full");
    EXPECT_TRUE(unconfirmed);
    // Committed: the store holds it, and a restart tells whether the disk does.
    EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(branch ? w2[1] : a[1]));
    EXPECT_TRUE(calls.empty()) << "a listener heard of a change its sender was refused";
    const std::vector<std::string> lines = errors();
    const std::string change = branch ? "a ZELD branch" : "a ZELD round";
    EXPECT_TRUE(
        contains(lines, "blockchain: The node wrote " + change + ", but the disk did not confirm it: disk full"))
        << testing::PrintToString(lines);
  }
  EXPECT_EQ(stops, 1);
  probe->sync_failure = 0;
}

// Chain X+A against branches on X: {L} of equal weight and a larger top id,
// {W, W2} of more weight, then {W2'} against W2 of equal weight and a smaller
// top id. A carries transactions a1 and a2, W carries a1 again.
TEST_F(Rounds, AdoptionKeepsOnlyAHeavierBranch) {
  const built_tx a1 = spend(0), a2 = spend(1);
  const std::uint64_t fork = store->height();
  const crypto::hash x = store->top_block_hash();

  // Two rounds on X; the one with the smaller top becomes the chain.
  std::vector<block> p = rounds->mine(round_chain::txs_of({a1, a2})), q = rounds->mine(round_chain::txs_of({a1, a2}));
  if (!smaller(cryptonote::get_block_hash(p[1]), cryptonote::get_block_hash(q[1]))) std::swap(p, q);
  const std::vector<block> a = p, l = q;
  const std::vector<block> w = rounds->mine(round_chain::txs_of({a1}));

  // W2 and W2' both on W: W is taken for a moment and popped again.
  ASSERT_TRUE(append(w, {a1}));
  const std::uint64_t w_time = w.front().timestamp;
  rounds->set_last_time(w_time);
  std::vector<block> w2 = rounds->mine(), w2x = rounds->mine();
  if (smaller(cryptonote::get_block_hash(w2[1]), cryptonote::get_block_hash(w2x[1]))) std::swap(w2, w2x);
  ASSERT_TRUE(chain->pop_blocks(2));
  ASSERT_EQ(store->top_block_hash(), x);
  ASSERT_TRUE(append(a, {a1, a2}));
  calls.clear();
  capture->take();

  using branch_t = std::vector<cryptonote::Blockchain::zeld_round_data>;
  const crypto::hash a_top = store->top_block_hash();
  const cryptonote::difficulty_type a_weight = store->get_block_cumulative_difficulty(fork + 1);

  // Equal weight, larger top id, and a stale expected top: refused, all as it was.
  {
    const table_dump before = dump_chain(*store);
    branch_t tie{{l, round_chain::supplement_of({a1, a2})}};
    mark_pool_cache();
    EXPECT_FALSE(chain->adopt_zeld_branch(a_top, tie));
    EXPECT_TRUE(pool_told());
    branch_t stale{{w, round_chain::supplement_of({a1})}, {w2, {}}};
    EXPECT_FALSE(chain->adopt_zeld_branch(x, stale));
    EXPECT_TRUE(dump_chain(*store) == before);
    EXPECT_EQ(store->top_block_hash(), a_top);
    EXPECT_TRUE(in_chain(a1) && in_chain(a2));
    EXPECT_FALSE(in_pool(a1) || in_pool(a2)) << "the pool never heard of the popped transactions";
    EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
    EXPECT_FALSE(blockchain_test_access::branch_replay_active(*chain));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(errors().empty());

    // While replaying the pool is not read: a1 waiting there does not stand in for the supplement.
    pool_add(a1);
    branch_t unsupplied{{w, {}}, {w2, {}}};
    EXPECT_FALSE(chain->adopt_zeld_branch(a_top, unsupplied));
    EXPECT_TRUE(dump_chain(*store) == before);
    ASSERT_TRUE(chain->flush_txes_from_pool({get_transaction_hash(a1.tx)}));
    capture->take();
  }

  // More weight: taken. a1 is in the branch and stays out of the pool; a2 goes back to it.
  {
    const int syncs = probe->syncs;
    branch_t heavier{{w, round_chain::supplement_of({a1})}, {w2, {}}};
    ASSERT_TRUE(chain->adopt_zeld_branch(a_top, heavier)) << testing::PrintToString(errors());
    EXPECT_EQ(store->height(), fork + 4);
    EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(w2[1]));
    EXPECT_GT(store->get_block_cumulative_difficulty(fork + 3), a_weight);
    EXPECT_TRUE(in_chain(a1));
    EXPECT_FALSE(in_pool(a1));
    EXPECT_FALSE(in_chain(a2));
    EXPECT_TRUE(in_pool(a2));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].height, fork);
    EXPECT_EQ(calls[0].ids, ids_of(w));
    EXPECT_EQ(calls[1].height, fork + 2);
    EXPECT_EQ(calls[1].ids, ids_of(w2));
    EXPECT_EQ(probe->syncs, syncs + 1);
    EXPECT_EQ(blockchain_test_access::blocks_since_sync(*chain), 0u);
    EXPECT_TRUE(blockchain_test_access::verified_round_cleared(*chain));
    EXPECT_FALSE(blockchain_test_access::branch_replay_active(*chain));
  }

  // Equal weight with a smaller top id replaces the top round; a lighter branch never does.
  {
    calls.clear();
    const crypto::hash top = store->top_block_hash();
    branch_t lighter{{l, round_chain::supplement_of({a1, a2})}};
    EXPECT_FALSE(chain->adopt_zeld_branch(top, lighter));
    EXPECT_EQ(store->top_block_hash(), top);
    EXPECT_TRUE(in_pool(a2)) << "the rolled-back branch took nothing from the pool";

    const cryptonote::difficulty_type weight = store->get_block_cumulative_difficulty(fork + 3);
    branch_t tie{{w2x, {}}};
    ASSERT_TRUE(chain->adopt_zeld_branch(top, tie)) << testing::PrintToString(errors());
    EXPECT_EQ(store->top_block_hash(), cryptonote::get_block_hash(w2x[1]));
    EXPECT_EQ(store->get_block_cumulative_difficulty(fork + 3), weight);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].height, fork + 2);
  }
}

// A reader between any two commits of a round or a switch finds each of
// their spends in the chain or in the pool: never in both, never lost. A
// spend the branch makes invalid (its output spent there again) goes
// nowhere, as the pool refuses it.
TEST_F(Rounds, AReaderBetweenTwoCommitsFindsEachSpendInOnePlace) {
  const built_tx kept = spend(0), returned = spend(1), replaced = spend(2), again = spend(2), waiting = spend(3);
  // On X: A carries three, the branch W carries `kept`, `again` and `waiting`, and W2 follows W.
  const std::vector<block> a = rounds->mine(round_chain::txs_of({kept, returned, replaced}));
  const std::vector<block> w = rounds->mine(round_chain::txs_of({kept, again, waiting}));
  ASSERT_TRUE(append(w, {kept, again, waiting}));
  rounds->set_last_time(w.front().timestamp);
  const std::vector<block> w2 = rounds->mine();
  ASSERT_TRUE(chain->pop_blocks(2));
  ASSERT_TRUE(chain->flush_txes_from_pool({get_transaction_hash(kept.tx), get_transaction_hash(again.tx)}));
  pool_add(returned);  // A reads it from the pool; `waiting` is back there too, for the branch

  struct watched {
    const char* name;
    const built_tx& tx;
    bool may_go = false;  // dropped by a decision of the change
  };
  int commits = 0;
  const auto watch = [&](std::vector<watched> txs) {
    commits = 0;
    probe->after_commit = [this, &commits, txs] {
      ++commits;
      for (const watched& t : txs) {
        const std::string place = committed_place(t.tx);
        EXPECT_NE(place, "both") << t.name << " after commit " << commits;
        EXPECT_TRUE(t.may_go || place != "nowhere") << t.name << " lost after commit " << commits;
      }
    };
  };

  watch({{"kept", kept}, {"returned", returned}, {"replaced", replaced}});
  ASSERT_TRUE(append(a, {kept, replaced})) << testing::PrintToString(errors());
  EXPECT_GE(commits, 1);
  for (const built_tx* t : {&kept, &returned, &replaced}) EXPECT_EQ(committed_place(*t), "chain");

  ASSERT_EQ(committed_place(waiting), "pool");
  watch({{"kept", kept}, {"returned", returned}, {"replaced", replaced, true}, {"again", again}, {"waiting", waiting}});
  using branch_t = std::vector<cryptonote::Blockchain::zeld_round_data>;
  branch_t heavier{{w, round_chain::supplement_of({kept, again, waiting})}, {w2, {}}};
  ASSERT_TRUE(chain->adopt_zeld_branch(store->top_block_hash(), heavier)) << testing::PrintToString(errors());
  probe->after_commit = nullptr;
  EXPECT_GE(commits, 1);
  EXPECT_EQ(committed_place(kept), "chain");
  EXPECT_EQ(committed_place(again), "chain");
  EXPECT_EQ(committed_place(waiting), "chain");
  EXPECT_EQ(committed_place(returned), "pool");
  EXPECT_EQ(committed_place(replaced), "nowhere");
  EXPECT_TRUE(in_pool(returned)) << "the pool's indices follow its rows";
  EXPECT_FALSE(in_pool(replaced) || in_pool(waiting));
}

// What the log shows of the chain's growth at its default level: one line
// per accepted round and one per switch to a heavier branch.
TEST_F(Rounds, EachRoundAndEachSwitchIsOneLineOfTheDefaultLog) {
  const auto growth_lines = [&] {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Info && r.logger == "global" &&
          (r.message.rfind("HTP round accepted", 0) == 0 || r.message.rfind("Switched to", 0) == 0))
        out.push_back(r.message);
    return out;
  };
  const auto hex = [](const crypto::hash& h) {
    return tesso::to_hex::string({reinterpret_cast<const std::uint8_t*>(h.data), sizeof(h.data)});
  };
  // the categories of log level 0
  const std::string categories = mlog_get_categories();
  el::Loggers::setCategories(mlog_get_default_categories(0), true);
  const auto restore =
      tesso::misc_utils::create_scope_leave_handler([&] { el::Loggers::setCategories(categories.c_str(), true); });
  const std::uint64_t fork = store->height();
  const std::uint64_t parent_time = store->get_block_timestamp(fork - 1);

  // W and W2 on W are mined and set aside; A on the fork point becomes the chain.
  const std::vector<block> a = rounds->mine(), w = rounds->mine();
  ASSERT_TRUE(append(w));
  rounds->set_last_time(w.front().timestamp);
  const std::vector<block> w2 = rounds->mine();
  ASSERT_TRUE(chain->pop_blocks(2));
  capture->take();

  ASSERT_TRUE(append(a)) << testing::PrintToString(errors());
  const std::string round_line = "HTP round accepted: heights " + std::to_string(fork) + "-" +
                                 std::to_string(fork + 1) + ", lanes sha256d,scrypt, members " +
                                 hex(cryptonote::get_block_hash(a[0])).substr(0, 8) + " " +
                                 hex(cryptonote::get_block_hash(a[1])).substr(0, 8) + ", " +
                                 std::to_string(a[0].tx_hashes.size() + a[1].tx_hashes.size()) + " transaction" +
                                 (a[0].tx_hashes.size() + a[1].tx_hashes.size() == 1 ? "" : "s") + ", round time " +
                                 std::to_string(a.front().timestamp - parent_time) + " s";
  EXPECT_EQ(growth_lines(), std::vector<std::string>{round_line});

  const crypto::hash a_top = store->top_block_hash();
  std::vector<cryptonote::Blockchain::zeld_round_data> heavier{{w, {}}, {w2, {}}};
  ASSERT_TRUE(chain->adopt_zeld_branch(a_top, heavier)) << testing::PrintToString(errors());
  EXPECT_EQ(growth_lines(),
            std::vector<std::string>{"Switched to an alternative chain: old top " + hex(a_top) + " at height " +
                                     std::to_string(fork + 1) + ", new top " + hex(cryptonote::get_block_hash(w2[1])) +
                                     " at height " + std::to_string(fork + 3) + ", depth 2"});

  // a refused round says nothing
  EXPECT_FALSE(append(a));
  EXPECT_TRUE(growth_lines().empty());
}

TEST_F(Rounds, AdoptionPreconditionsRefuseWithoutALine) {
  const std::vector<block> first = rounds->mine();
  ASSERT_TRUE(append(first));
  rounds->took(first);
  const std::vector<block> second = rounds->mine();
  ASSERT_TRUE(append(second));
  const std::uint64_t height = store->height();
  const crypto::hash top = store->top_block_hash();

  // A member of the top round posing as a round of its own: popping it would split the round.
  block split = second[1];
  split.prev_id = store->get_block_hash_from_height(height - 2);
  split.invalidate_hashes();
  block at_genesis = first[0];
  at_genesis.miner_tx.vin[0] = cryptonote::txin_gen{0};
  block at_top = second[0];
  at_top.miner_tx.vin[0] = cryptonote::txin_gen{height};
  block wrong_parent = second[0];
  wrong_parent.prev_id = m.bytes<crypto::hash>();
  block no_input = second[0];
  no_input.miner_tx.vin.clear();

  using branch_t = std::vector<cryptonote::Blockchain::zeld_round_data>;
  struct Case {
    const char* name;
    crypto::hash expected_top;
    branch_t branch;
  };
  const Case cases[] = {
      {"no rounds", top, {}},
      {"an empty first round", top, {{{}, {}}}},
      {"not the top", first[1].prev_id, {{second, {}}}},
      {"height 0", top, {{{at_genesis}, {}}}},
      {"at the chain height", top, {{{at_top}, {}}}},
      {"parent mismatch", top, {{{wrong_parent}, {}}}},
      {"no generation input", top, {{{no_input}, {}}}},
      {"half a round", top, {{{split}, {}}}},
  };
  const table_dump before = dump_chain(*store);
  capture->take();
  for (const Case& c : cases) {
    branch_t branch = c.branch;
    EXPECT_FALSE(chain->adopt_zeld_branch(c.expected_top, branch)) << c.name;
    EXPECT_TRUE(capture->take().empty()) << c.name;
  }
  EXPECT_TRUE(dump_chain(*store) == before);
  EXPECT_EQ(store->top_block_hash(), top);
}

}  // namespace
}  // namespace zeld_test
