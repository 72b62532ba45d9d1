// The resize gate on a counted wrapper's way in: no lock while it is open,
// and a resize still waits for every wrapper that found it open.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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
  for (int i = 0; i < resizes; ++i) {
    // Each resize comes while the readers are at work.
    const uint64_t seen = passes;
    ASSERT_TRUE(wait_until([&] { return passes >= seen + readers; }, default_wait_limit, std::chrono::milliseconds(0)))
        << "the readers stopped at resize " << i;
    db.do_resize(1 << 20);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(moved.load(), 0u) << "the map moved under a counted wrapper";
  EXPECT_EQ(map_size(), before + resizes * (1ull << 20));
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 0u);
  EXPECT_FALSE(mdb_txn_safe::gate_is_closed());
}

}  // namespace
