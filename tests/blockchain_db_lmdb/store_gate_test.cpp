// The resize gate on a counted wrapper's way in: no lock while it is open,
// and a resize still waits for every wrapper that found it open.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "helpers/hang_watch.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

class StoreGate : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    BlockchainLMDB::free_space_probe = [](const std::string&) -> uint64_t { return 64ull << 30; };
    db.open(folder);
  }
  void TearDown() override {
    mdb_txn_safe::between_count_and_gate = nullptr;
    BlockchainLMDB::free_space_probe = saved_probe;
    LogFixture::TearDown();
  }

  uint64_t map_size() {
    MDB_envinfo info;
    mdb_env_info(db.m_environment, &info);
    return info.me_mapsize;
  }

  const decltype(BlockchainLMDB::free_space_probe) saved_probe = BlockchainLMDB::free_space_probe;
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  test_store db;
};

// Every RPC worker's cheap read passes the gate: with it open, none waits for
// the lock that a resize closes it under.
TEST_F(StoreGate, AnOpenGateIsPassedWithoutItsLock) {
  std::atomic<bool> done{false};
  std::thread reader;
  {
    tools::lock_guard held(mdb_txn_safe::gate_lock);
    reader = std::thread([&] {
      (void)db.get_file_stamp();
      { mdb_txn_safe counted; }
      EXPECT_EQ(db.height(), 0u);
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); })) << "a read waited for the gate's lock";
  }
  reader.join();
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 0u);
}

// Readers in a loop beside resizes one after the other: a reader that passed
// the gate is counted before the resize reads the count, so the map never
// moves under a counted wrapper (its size reads the same at both ends), and
// a reader that found the gate closed still gets through once it opens.
TEST_F(StoreGate, ResizesWaitForEveryReaderThatFoundTheGateOpen) {
  constexpr int readers = 4, resizes = 300;
  const uint64_t before = map_size();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> passes{0}, moved{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r)
    threads.emplace_back([&, r] {
      while (!stop) {
        if (r % 2 == 0) {
          mdb_txn_safe counted;
          const uint64_t first = map_size();
          for (int i = 0; i < 50; ++i) std::this_thread::yield();
          if (map_size() != first) ++moved;
        } else {
          (void)db.get_file_stamp();
          EXPECT_EQ(db.height(), 0u);
        }
        ++passes;
      }
    });
  hang_watch watch("the readers' start");
  for (int i = 0; i < resizes; ++i) {
    const std::string which = std::to_string(i + 1) + " of " + std::to_string(resizes);
    // Each resize comes while the readers are at work.
    watch.step("the readers' passes before resize " + which);
    const uint64_t seen = passes;
    if (!wait_until([&] { return passes >= seen + readers; }, default_wait_limit, std::chrono::milliseconds(0))) {
      ADD_FAILURE() << "the readers stopped at resize " << i;
      break;
    }
    watch.step("resize " + which + ", beside the readers");
    db.do_resize(1 << 20);
  }
  stop = true;
  watch.step("the readers' end, once the resizes were done");
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(moved.load(), 0u) << "the map moved under a counted wrapper";
  EXPECT_EQ(map_size(), before + resizes * (1ull << 20));
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 0u);
  EXPECT_FALSE(mdb_txn_safe::gate_is_closed());
}

// A counted reader parked between its two steps on the way in, once.
std::atomic<bool> reader_parked{false}, reader_released{false};
void park_reader() {
  if (reader_parked.exchange(true)) return;
  while (!reader_released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A counted wrapper raises the count before it looks at the gate: a resize
// that closes the gate between the two waits for it, and the wrapper, finding
// the gate closed, gives its count back and passes once the resize is done.
TEST_F(StoreGate, AResizeWaitsForAReaderCountedBeforeItLooksAtTheGate) {
  const uint64_t before = map_size();
  mdb_txn_safe::between_count_and_gate = park_reader;
  std::atomic<bool> read{false}, resized{false};
  std::thread reader([&] {
    mdb_txn_safe counted;
    read = true;
  });
  hang_watch watch("the reader's stop between the count and the gate");
  EXPECT_TRUE(wait_until([] { return reader_parked.load(); }));
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 1u) << "the parked reader is not counted";
  std::thread resizer([&] {
    db.do_resize(1 << 20);
    resized = true;
  });
  watch.step("the resize's wait for the parked reader");
  EXPECT_TRUE(wait_until([&] { return mdb_txn_safe::resize_waiting.load() || resized.load(); }));
  EXPECT_FALSE(resized) << "the resize went on past a reader that was counted before the gate closed";
  EXPECT_TRUE(mdb_txn_safe::gate_is_closed());
  EXPECT_FALSE(read);

  reader_released = true;
  watch.step("the resize, once the reader found the gate closed");
  resizer.join();
  watch.step("the reader, through the gate the resize opened");
  reader.join();
  mdb_txn_safe::between_count_and_gate = nullptr;
  EXPECT_TRUE(read);
  EXPECT_EQ(map_size(), before + (1ull << 20));
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 0u);
  EXPECT_FALSE(mdb_txn_safe::gate_is_closed());
}

}  // namespace
