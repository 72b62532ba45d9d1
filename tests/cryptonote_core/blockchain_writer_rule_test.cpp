// The writer rule: a chain change moves the pool rows of its blocks'
// transactions in its own commit. A writer that moves them in another commit
// ends the process at the commit that leaves a transaction in both places or
// in neither, naming the writer and the transaction; the real writers keep it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "cryptonote_core/rounds_fixture.h"
#include "tesso/hex.h"

namespace zeld_test {
namespace {

class WriterRule : public Rounds {
 protected:
  // A round on the tip carrying `txs`, appended; the clock moves past it.
  std::vector<block> appended(const std::vector<built_tx>& txs, const std::vector<built_tx>& supplement) {
    const std::vector<block> round = rounds->mine(round_chain::txs_of(txs));
    EXPECT_TRUE(append(round, supplement)) << testing::PrintToString(errors());
    rounds->took(round);
    return round;
  }

  // The line of a broken rule; a child process builds its own transactions,
  // so their ids are any.
  static std::string line(const char* writer, const char* where) {
    return std::string("Writer rule: ") + writer + " committed <[0-9a-f]{64}> " + where;
  }
};

constexpr const char* neither = "neither in the chain nor in the pool";
constexpr const char* both = "both in the chain and in the pool";

// Each writer here moves its pool rows in another commit than its blocks, as
// the round and the switch did before they moved them in their own.
TEST_F(WriterRule, AChangeWhosePoolRowsMoveInAnotherCommitFails) {
  const built_tx mined = spend(0), waiting = spend(1);
  appended({mined}, {mined});
  pool_add(waiting);
  const std::vector<block> next = rounds->mine(round_chain::txs_of({waiting}));

  // The writer's locks, and its batch when it has one.
  const auto as_writer = [&](bool batch, const std::function<void()>& write) {
    std::lock_guard<cryptonote::tx_memory_pool> pool_lock(tp());
    const cryptonote::Blockchain::guard chain_lock(*chain);
    ASSERT_TRUE(!batch || store->batch_start());
    write();
    if (batch) store->batch_stop();
  };
  struct Case {
    const char* what;
    std::string message;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"a switch that pops the round and hands its spend back to the pool after its commit",
       line("a ZELD branch", neither),
       [&] {
         as_writer(true, [&] {
           const cryptonote::BlockchainDB::writer_scope writer(*store, "a ZELD branch");
           blockchain_test_access::set_branch_replay(*chain, true);
           (void)chain->pop_block_from_blockchain();
           (void)chain->pop_block_from_blockchain();
         });
       }},
      {"a round that takes its spend out of the pool after its commit", line("a ZELD round", both),
       [&] {
         as_writer(true, [&] {
           const cryptonote::BlockchainDB::writer_scope writer(*store, "a ZELD round");
           const cryptonote::Blockchain::guard lock(*chain);  // held already; this one the analysis sees
           cryptonote::pool_supplement none;
           ASSERT_TRUE(chain->write_zeld_round(next, none)) << testing::PrintToString(errors());
         });
       }},
      {"a pop outside any batch, whose commit comes before the pool's",
       line("a writer outside any named change", neither),
       [&] { as_writer(false, [&] { (void)chain->pop_block_from_blockchain(); }); }},
      {"a take from the pool for a block, in a commit before the block's",
       line("a writer outside any named change", neither),
       [&] {
         cryptonote::transaction tx;
         cryptonote::blobdata blob;
         std::size_t weight = 0;
         std::uint64_t fee = 0;
         bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
         (void)tp().take_tx(get_transaction_hash(waiting.tx), tx, blob, weight, fee, relayed, do_not_relay,
                            double_spend_seen, pruned);
       }},
  };
  // Each write in its own child process, which runs only this test: a store
  // must not be used across a fork.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  for (const Case& c : cases) EXPECT_DEATH(c.write(), c.message) << c.what;
  GTEST_FLAG_SET(death_test_style, style);
}

// The writers of the node keep the rule (a broken one would end this test):
// each spend of the blocks they move is in the chain or in the pool after
// their commit.
TEST_F(WriterRule, TheRealWritersKeepIt) {
  const built_tx stays = spend(0), rolled_back = spend(1), waiting = spend(2);
  const std::uint64_t start = store->height();
  appended({stays}, {stays});
  appended({}, {});
  appended({rolled_back}, {rolled_back});
  pool_add(waiting);
  // Rolled back to the round before the checkpoint's block's.
  cryptonote::checkpoints wrong;
  ASSERT_TRUE(wrong.add_checkpoint(start + 4, tesso::to_hex::string(tesso::as_byte_span(m.bytes<crypto::hash>()))));

  struct Case {
    const char* writer;
    std::function<void()> write;
    std::vector<std::pair<const built_tx*, const char*>> places;
  };
  const std::vector<Case> cases = {
      {"a checkpoint rollback",
       [&] { chain->check_against_checkpoints(wrong, true); },
       {{&stays, "chain"}, {&rolled_back, "pool"}, {&waiting, "pool"}}},
      {"a round",
       [&] {
         appended({rolled_back, waiting}, {});
       },
       {{&stays, "chain"}, {&rolled_back, "chain"}, {&waiting, "chain"}}},
      {"popped blocks",
       [&] { ASSERT_TRUE(chain->pop_blocks(2)); },
       {{&stays, "chain"}, {&rolled_back, "pool"}, {&waiting, "pool"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    c.write();
    for (const auto& [tx, place] : c.places) EXPECT_EQ(committed_place(*tx), place);
    expect_in_step();
  }
  EXPECT_EQ(store->height(), start + 2);  // the first round alone is left
}

}  // namespace
}  // namespace zeld_test
