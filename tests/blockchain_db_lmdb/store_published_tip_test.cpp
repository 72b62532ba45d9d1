// The top each commit publishes: what a thread outside the store's
// transactions is told, against what a read transaction of its own finds.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "chain_fixture.h"
#include "helpers/wait.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// (blocks, top) of a chain_tip, which gtest compares and prints.
using tip = std::pair<uint64_t, crypto::hash>;

tip tip_of(const BlockchainDB::chain_tip& t) { return {t.height, t.top}; }

template <typename F>
auto on_thread(F f) {
  auto answer = std::async(std::launch::async, f);
  return answer.get();
}

class StorePublishedTip : public chain_fixture {
 protected:
  // A block on the top, in the caller's write transaction.
  crypto::hash add() {
    const uint64_t h = db.height();
    const block b = make_block(h ? db.top_block_hash() : crypto::hash{}, h ? 16 : 1, m.miner_tx(h), {});
    (void)db.add_block({b, block_to_blob(b)}, 1000, 900, difficulty_type(100) << 70, PREMINE + 1000 * (h + 1), {});
    return get_block_hash(b);
  }
  crypto::hash add_alone() {
    crypto::hash id;
    in_wtxn([&] { id = add(); });
    return id;
  }
  // What another thread is told, beginning no read of its own.
  tip told_elsewhere() {
    return on_thread([this] { return tip_of(db.current_tip()); });
  }
  // What another thread finds in a read transaction of its own.
  tip found_elsewhere() {
    return on_thread([this] {
      db_rtxn_guard rtxn(&db);
      uint64_t top = 0;
      const crypto::hash id = db.top_block_hash(&top);
      return tip{top + 1, id};
    });
  }
};

TEST_F(StorePublishedTip, EveryWriteThatMovesTheTopPublishesItWhenItCommits) {
  std::vector<crypto::hash> ids;
  struct step {
    const char* what;
    std::function<void()> write;
    size_t blocks;
  };
  const step steps[] = {
      {"the empty store as opened", [] {}, 0},
      {"a block in its own transaction", [&] { ids.push_back(add_alone()); }, 1},
      {"two blocks in a batch",
       [&] {
         ASSERT_TRUE(db.batch_start());
         ids.push_back(add());
         ids.push_back(add());
         db.batch_stop();
       },
       3},
      {"a batch given up",
       [&] {
         ASSERT_TRUE(db.batch_start());
         (void)add();
         db.batch_abort();
       },
       3},
      {"a pop",
       [&] {
         block popped;
         std::vector<transaction> txs;
         db.pop_block(popped, txs);
         ids.pop_back();
       },
       2},
      {"a pop and a block in one batch",
       [&] {
         ASSERT_TRUE(db.batch_start());
         block popped;
         std::vector<transaction> txs;
         db.pop_block(popped, txs);
         ids.pop_back();
         ids.push_back(add());
         db.batch_stop();
       },
       2},
      {"a reopen",
       [&] {
         db.close();
         db.open(folder);
       },
       2},
      {"a reset",
       [&] {
         db.reset();
         ids.clear();
       },
       0},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.write();
    const tip told = told_elsewhere();
    EXPECT_EQ(told, found_elsewhere());
    EXPECT_EQ(told, (tip{s.blocks, ids.empty() ? crypto::hash{} : ids.back()}));
  }
}

TEST_F(StorePublishedTip, AThreadInATransactionOfItsOwnIsToldThatTransactionsTop) {
  (void)add_alone();
  const tip before = told_elsewhere();
  ASSERT_EQ(before.first, 1u);

  // The writer sees its batch; every other thread the last commit.
  ASSERT_TRUE(db.batch_start());
  const crypto::hash added = add();
  EXPECT_EQ(tip_of(db.current_tip()), (tip{2, added}));
  EXPECT_EQ(told_elsewhere(), before);
  db.batch_stop();
  EXPECT_EQ(told_elsewhere(), (tip{2, added}));

  // A read begun before a commit keeps its snapshot's top.
  std::promise<void> reading, committed;
  auto reader = std::async(std::launch::async, [&] {
    db_rtxn_guard rtxn(&db);
    const tip first = tip_of(db.current_tip());
    reading.set_value();
    committed.get_future().wait();
    return std::make_pair(first, tip_of(db.current_tip()));
  });
  reading.get_future().wait();
  const crypto::hash later = add_alone();
  committed.set_value();
  const auto [first, after_commit] = reader.get();
  EXPECT_EQ(first, (tip{2, added}));
  EXPECT_EQ(after_commit, (tip{2, added}));
  EXPECT_EQ(told_elsewhere(), (tip{3, later}));
}

// The published top moves only once its commit has returned: a commit that
// fails publishes nothing, and every other thread is still told the last
// commit's top.
TEST_F(StorePublishedTip, AFailedCommitPublishesNothing) {
  const crypto::hash first = add_alone();
  db.block_wtxn_start();
  (void)add();
  db.m_write_txn->m_invalidated = true;
  EXPECT_THROW(db.block_wtxn_stop(), DB_ERROR);
  db.block_wtxn_abort();
  EXPECT_EQ(told_elsewhere(), (tip{1, first}));
  EXPECT_EQ(found_elsewhere(), (tip{1, first}));
}

// The open publishes the stored top: from then on a thread is told it
// without a read of its own, so even a resize's closed gate keeps no one
// from the top.
TEST_F(StorePublishedTip, TheOpenPublishesTheStoredTop) {
  const crypto::hash first = add_alone();
  db.close();
  db.open(folder);
  mdb_txn_safe::prevent_new_txns();
  auto told = std::async(std::launch::async, [this] { return tip_of(db.current_tip()); });
  const bool answered = told.wait_for(scaled(std::chrono::seconds(10))) == std::future_status::ready;
  mdb_txn_safe::allow_new_txns();
  EXPECT_TRUE(answered) << "the top was read from the store, behind the gate";
  EXPECT_EQ(told.get(), (tip{1, first}));
}

}  // namespace
