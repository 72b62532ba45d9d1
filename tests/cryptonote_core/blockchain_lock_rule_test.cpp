// The chain lock and the reads beside it: a thread holding a read may take
// the lock only while it holds it already, and a long read's snapshot is
// taken before the lock is let go.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

// A take the rule refuses, with what it shows.
struct refused_take {
  const char* what;
  std::function<void()> take;
};

// Each take in its own child process, which runs only this test: a store
// must not be used across a fork.
void expect_each_refused(const char* message, const std::vector<refused_take>& refused) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  for (const refused_take& r : refused) EXPECT_DEATH(r.take(), message) << r.what;
  GTEST_FLAG_SET(death_test_style, style);
}

class LockRule : public blockchain_fixture {
 protected:
  void SetUp() override {
    blockchain_fixture::SetUp();
    append_many(3);
  }
};

TEST_F(LockRule, TakingTheChainLockInsideAReadBegunOutsideThatHoldFails) {
  const std::vector<refused_take> refused = {
      {"a read begun without the lock",
       [&] {
         cryptonote::db_rtxn_guard read(store);
         const cryptonote::Blockchain::guard lock(*chain);
       }},
      {"a read begun under a hold since let go",
       [&] {
         std::optional<cryptonote::db_rtxn_guard> read;
         {
           const cryptonote::Blockchain::guard lock(*chain);
           read.emplace(store);
         }
         std::vector<std::pair<cryptonote::blobdata, block>> blocks;
         (void)chain->get_blocks(0, 1, blocks);
       }},
      {"a store walk whose step takes the lock",
       [&] {
         (void)chain->for_blocks_range(0, 2, [&](std::uint64_t, const crypto::hash&, const block& b) {
           std::vector<cryptonote::transaction> txs;
           std::vector<crypto::hash> missed;
           return chain->get_transactions(b.tx_hashes, txs, missed);
         });
       }},
  };
  expect_each_refused("The chain lock was taken inside a read transaction begun outside that hold", refused);

  // Sound takes: again inside the hold the read began under, and after the read.
  {
    const cryptonote::Blockchain::guard lock(*chain);
    cryptonote::db_rtxn_guard read(store);
    std::vector<std::pair<cryptonote::blobdata, block>> blocks;
    EXPECT_TRUE(chain->get_blocks(0, 3, blocks));
    EXPECT_EQ(blocks.size(), 3u);
  }
  {
    cryptonote::db_rtxn_guard read(store);
    read.stop();
    const cryptonote::Blockchain::guard lock(*chain);
    EXPECT_EQ(store->height(), 3u);
  }
  EXPECT_TRUE(logged(el::Level::Error, "blockchain.db").empty());
}

class PoolLockRule : public tx_pool_fixture {};

// The pool's lock is held by the pool's writes, and by chain changes that
// touch the pool, through a map resize: the same rule as the chain lock's.
TEST_F(PoolLockRule, TakingThePoolsLockInsideAReadBegunOutsideThatHoldFails) {
  const std::vector<refused_take> refused = {
      {"a read begun without the lock",
       [&] {
         cryptonote::db_rtxn_guard read(store);
         (void)tp().get_txpool_weight();
       }},
      {"a read begun under the chain lock alone",
       [&] {
         const cryptonote::Blockchain::guard chain_lock(*chain);
         cryptonote::db_rtxn_guard read(store);
         tp().lock();
       }},
      {"a read begun under a hold since let go",
       [&] {
         std::optional<cryptonote::db_rtxn_guard> read;
         {
           const cryptonote::tx_memory_pool::guard lock(tp());
           read.emplace(store);
         }
         (void)tp().get_txpool_weight();
       }},
  };
  expect_each_refused("The pool's lock was taken inside a read transaction begun outside that hold", refused);

  // Sound takes: again inside the holds the read began under, and after the read.
  {
    const cryptonote::tx_memory_pool::guard lock(tp());
    const cryptonote::Blockchain::guard chain_lock(*chain);
    cryptonote::db_rtxn_guard read(store);
    EXPECT_EQ(tp().get_transactions_count(), 0u);
  }
  {
    cryptonote::db_rtxn_guard read(store);
    read.stop();
    EXPECT_EQ(tp().get_transactions_count(), 0u);
  }
  EXPECT_TRUE(logged(el::Level::Error, "blockchain.db").empty());
}

// Every taker holds the pool's lock before the chain's: a holder of the chain
// lock that takes the pool's would wait for a pool holder waiting for the
// chain lock. The take fails at once, whoever holds the pool's lock now.
TEST_F(PoolLockRule, TakingThePoolsLockUnderTheChainLockFails) {
  const std::vector<refused_take> refused = {
      {"a small taker",
       [&] {
         const cryptonote::Blockchain::guard chain_lock(*chain);
         const cryptonote::tx_memory_pool::guard pool_lock(tp());
       }},
      {"a pool read under the chain lock",
       [&] {
         const cryptonote::Blockchain::guard chain_lock(*chain);
         (void)tp().get_txpool_weight();
       }},
      {"a chain lock taken twice and let go once",
       [&] {
         auto& lock = cryptonote::blockchain_test_access::chain_lock(*chain);
         const std::lock_guard<cryptonote::resize_held_mutex> outer(lock);
         { const std::lock_guard<cryptonote::resize_held_mutex> inner(lock); }
         (void)tp().get_txpool_weight();
       }},
  };
  expect_each_refused(
      "The pool's lock was taken by a holder of the chain lock: every taker takes the pool's lock first", refused);

  // Sound takes: the pool's first and again under both, the pool's after the
  // chain lock is let go, and while another thread holds the chain lock.
  {
    const cryptonote::tx_memory_pool::guard pool_lock(tp());
    const cryptonote::Blockchain::guard chain_lock(*chain);
    EXPECT_EQ(tp().get_txpool_weight(), 0u);
  }
  { const cryptonote::Blockchain::guard chain_lock(*chain); }
  EXPECT_EQ(tp().get_txpool_weight(), 0u);
  std::promise<void> held, done;
  std::thread holder([&] {
    const cryptonote::Blockchain::guard chain_lock(*chain);
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_EQ(tp().get_txpool_weight(), 0u);
  done.set_value();
  holder.join();
  EXPECT_TRUE(logged(el::Level::Error, "blockchain.db").empty());
}

// A store that, when the long read's snapshot begins, lets another thread
// pop the top block if it can take the chain lock at that moment.
class popping_store : public test_store {
 public:
  bool block_rtxn_start() const override {
    if (armed.exchange(false)) {
      popped = std::async(std::launch::async, [this] {
                 std::unique_lock<cryptonote::resize_held_mutex> held(*lock, std::try_to_lock);
                 if (!held.owns_lock()) return false;
                 auto* self = const_cast<popping_store*>(this);
                 block b;
                 std::vector<cryptonote::transaction> txs;
                 try {
                   self->pop_block(b, txs);
                 } catch (const std::exception& e) {
                   ADD_FAILURE() << "the pop failed: " << e.what();
                 }
                 return true;
               }).get();
    }
    return test_store::block_rtxn_start();
  }

  cryptonote::resize_held_mutex* lock = nullptr;
  mutable std::atomic<bool> armed{false};
  mutable bool popped = false;
};

class SnapshotUnderLock : public LockRule {
 protected:
  test_store* new_store() override { return popping = new popping_store; }
  popping_store* popping = nullptr;
};

// The split point and the snapshot come from one hold: a pop that comes as
// the snapshot begins cannot take away the block the batch starts at.
TEST_F(SnapshotUnderLock, ALongReadsSnapshotIsTakenBeforeTheLockIsLetGo) {
  popping->lock = &cryptonote::blockchain_test_access::chain_lock(*chain);
  const cryptonote::blobdata top = cryptonote::block_to_blob(store->get_block_from_height(2));
  popping->armed = true;
  cryptonote::Blockchain::block_batch blocks;
  std::uint64_t total = 0, start = 0;
  ASSERT_TRUE(chain->find_blockchain_supplement(2, {}, blocks, total, start, false, true, 100, 100));
  EXPECT_FALSE(popping->armed);
  EXPECT_FALSE(popping->popped) << "another thread took the chain lock before the snapshot";
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(start, 2u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first.first, top);
}

}  // namespace
}  // namespace zeld_test
