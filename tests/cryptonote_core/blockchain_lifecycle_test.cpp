// The chain manager's own state: shutdown, storing to disk, the sync options
// and the pool notifier.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_fixture.h"
#include "helpers/wait.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Checks how a Blockchain treats the store beneath it: which sync mode it settles on, how close
// and sync failures are reported, and how a throwing pool notifier is contained. Each test gets a
// fresh chain attached to a probe_store on disk, sets failure switches on that probe, then reads
// its counters, the chain's return values and the captured log. The chain owns the store once
// attached, so the raw pointer is only a view and must not be used after deinit or after the chain
// is gone.
class Lifecycle : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The pool notifier test looks for a debug line of the blockchain category, so that one is
    // opened further than the rest.
    el::Loggers::setCategories("*:WARNING,blockchain:DEBUG", true);
    store = new probe_store(store_deleted);
    store->open(dir.file("lmdb"));
    chain = std::make_unique<Blockchain>(pool());
    blockchain_test_access::attach(*chain, store, new HardFork(*store), MAINNET);
  }
  void TearDown() override {
    // Destroying the chain destroys the store, which writes to store_deleted, so this happens
    // while the members and the base fixture are still whole.
    chain.reset();
    LogFixture::TearDown();
  }
  // Taking the records empties the capture: a call sees what was logged since the last take, and
  // records of other levels or categories are lost with it.
  std::vector<std::string> logged(el::Level level) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == level && r.logger == "blockchain") out.push_back(r.message);
    return out;
  }
  tx_memory_pool& pool() { return *reinterpret_cast<tx_memory_pool*>(pool_storage); }

  temp_dir dir;
  std::atomic<bool> store_deleted{false};
  probe_store* store = nullptr;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
};

TEST_F(Lifecycle, DefaultsAndUserOptions) {
  EXPECT_EQ(blockchain_test_access::sync_mode(*chain), db_async);
  EXPECT_FALSE(blockchain_test_access::sync_mode_is_default(*chain));
  EXPECT_EQ(blockchain_test_access::max_batch_threads(*chain), 4u);
  // The two lowest heights and the largest 64-bit value probe both ends of the range.
  for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}})
    EXPECT_FALSE(chain->is_within_compiled_block_hash_area(h));

  // Without a mode of the user's own, safe sync may switch the store.
  chain->set_user_options(2, false, 50, db_defaultsync, false);
  // db_defaultsync does not become the mode itself: the mode reads db_async, and the separate flag
  // records that the user left the choice open.
  EXPECT_EQ(blockchain_test_access::sync_mode(*chain), db_async);
  EXPECT_TRUE(blockchain_test_access::sync_mode_is_default(*chain));
  EXPECT_EQ(blockchain_test_access::max_batch_threads(*chain), 2u);
  EXPECT_FALSE(blockchain_test_access::sync_counts_blocks(*chain));
  EXPECT_EQ(blockchain_test_access::sync_threshold(*chain), 50u);
  EXPECT_FALSE(blockchain_test_access::fast_sync(*chain));
  chain->safesyncmode(true);
  EXPECT_EQ(blockchain_test_access::sync_mode(*chain), db_nosync);
  chain->safesyncmode(false);
  EXPECT_EQ(blockchain_test_access::sync_mode(*chain), db_async);
  // Both switches reached the store, in order, so the chain's mode and the store's cannot drift
  // apart unnoticed.
  EXPECT_EQ(store->safe_calls, (std::vector<bool>{true, false}));

  // A mode the user named wins: safesyncmode(true) neither changes it nor reaches the store. The
  // directory name carries the enum value, so each round opens a store of its own.
  for (blockchain_db_sync_mode mode : {db_sync, db_async, db_nosync}) {
    // Declared first: the chain deletes the store, which sets it, on the way out.
    std::atomic<bool> gone{false};
    Blockchain other(pool());
    probe_store* s = new probe_store(gone);
    s->open(dir.file("other-" + std::to_string(mode)));
    blockchain_test_access::attach(other, s, nullptr, MAINNET);
    other.set_user_options(4, true, 1, mode, true);
    other.safesyncmode(true);
    EXPECT_EQ(blockchain_test_access::sync_mode(other), mode);
    EXPECT_TRUE(s->safe_calls.empty());
  }
}

TEST_F(Lifecycle, DeinitClosesAndDeletesTheStoreEvenWhenClosingFails) {
  store->fail_close = true;
  // The caller learns the store may not hold its last writes: the node's exit says so.
  EXPECT_FALSE(chain->deinit());
  EXPECT_TRUE(store_deleted);
  EXPECT_EQ(logged(el::Level::Error), std::vector<std::string>{"Error closing blockchain db: close failed"});
  // Nothing is left to close a second time.
  EXPECT_TRUE(chain->deinit());
  EXPECT_TRUE(logged(el::Level::Error).empty());
}

TEST_F(Lifecycle, StoreRethrowsSyncErrorsUnderTheStoreLock) {
  EXPECT_TRUE(chain->store_blockchain());
  EXPECT_EQ(store->syncs, 1);

  // 1 makes the sync throw a runtime_error, 2 an int, which no handler for std::exception would
  // catch. Both must be logged and reach the caller with their type unchanged.
  store->sync_failure = 1;
  EXPECT_THROW(chain->store_blockchain(), std::runtime_error);
  store->sync_failure = 2;
  EXPECT_THROW(chain->store_blockchain(), int);
  EXPECT_EQ(
      logged(el::Level::Error),
      (std::vector<std::string>{"Error syncing blockchain db: disk full-- shutting down now to prevent issues!",
                                "There was an issue storing the blockchain, shutting down now to prevent issues!"}));

  store->sync_failure = 0;
  // The lock is held by another thread, and held is set only after it is taken, so the store below
  // cannot start before the lock is busy.
  std::promise<void> held, release;
  std::thread holder([&] {
    tools::lock_guard lock(store->m_store_lock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // The async policy matters: a deferred call would not run during the wait, and wait_for would
  // report deferred instead of timeout.
  auto stored = std::async(std::launch::async, [&] { return chain->store_blockchain(); });
  // Window: waiting is the absence of a store; a slow machine can weaken the
  // check, never fail a store that waits.
  EXPECT_EQ(stored.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  holder.join();
  // Blocks until the store, now free to take the lock, has finished.
  EXPECT_TRUE(stored.get());
}

// A failed sync asks for the node's stop once, however many syncs fail after it.
TEST_F(Lifecycle, AFailedSyncAsksForTheStopOnce) {
  int stops = 0;
  // Two syncs fail below and the count must still be 1, while the exception reaches the caller
  // both times.
  chain->set_store_failure_handler([&stops] { ++stops; });
  EXPECT_TRUE(chain->store_blockchain());
  EXPECT_FALSE(chain->store_failed());
  EXPECT_EQ(stops, 0);
  store->sync_failure = 1;
  EXPECT_THROW(chain->store_blockchain(), std::runtime_error);
  EXPECT_TRUE(chain->store_failed());
  EXPECT_THROW(chain->store_blockchain(), std::runtime_error);
  EXPECT_EQ(stops, 1);
}

TEST_F(Lifecycle, BackgroundStoreSurvivesAFailingSync) {
  blockchain_test_access::start_background_thread(*chain);
  store->sync_failure = 1;
  blockchain_test_access::post_background_store(*chain);
  // The failing sync has to be counted before the switch is cleared; otherwise the first store
  // could run with no failure set and the test would prove nothing.
  EXPECT_TRUE(zeld_test::wait_until([&] { return store->syncs >= 1; }, std::chrono::seconds(10)))
      << "the failing sync never ran";
  store->sync_failure = 0;
  blockchain_test_access::post_background_store(*chain);
  EXPECT_TRUE(zeld_test::wait_until([&] { return store->syncs >= 2; }, std::chrono::seconds(10)))
      << "the thread ran no store after the failing one";
  // Exactly two syncs for two posts: the thread does not retry the failed one by itself.
  EXPECT_EQ(store->syncs, 2);
  // deinit ends the thread: the chain manager goes away without hanging.
  EXPECT_TRUE(chain->deinit());
  EXPECT_EQ(logged(el::Level::Error),
            std::vector<std::string>{"Error syncing blockchain db: disk full-- shutting down now to prevent issues!"});
}

TEST_F(Lifecycle, PoolNotifier) {
  // With none set the events go nowhere.
  chain->notify_txpool_event({txpool_event{}});

  std::vector<std::size_t> first, second;
  chain->set_txpool_notify([&](std::vector<txpool_event> events) { first.push_back(events.size()); });
  // Setting a notifier replaces the one before it, so first stays empty. This one throws on two
  // events and records any other number.
  chain->set_txpool_notify([&](std::vector<txpool_event> events) {
    if (events.size() == 2) throw std::runtime_error("subscriber gone");
    second.push_back(events.size());
  });
  // Drops what was logged so far, because the check at the end compares the whole list of debug
  // lines.
  capture->take();
  chain->notify_txpool_event(std::vector<txpool_event>(2));
  // Shows that the exception from the call before neither reached the caller nor removed the
  // notifier: only the 3 is recorded.
  chain->notify_txpool_event(std::vector<txpool_event>(3));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, std::vector<std::size_t>{3});
  EXPECT_EQ(logged(el::Level::Debug),
            std::vector<std::string>{"During Blockchain::notify_txpool_event(), ignored exception: subscriber gone"});
}

}  // namespace
