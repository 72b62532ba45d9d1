#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "blockchain_db/locked_txn.h"
#include "helpers/hang_watch.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;
using namespace std::chrono_literals;

namespace {

class StoreTxn : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The node's logging set-up keeps fatal lines from ending the process.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    el::Loggers::setCategories("*:WARNING", true);
    BlockchainLMDB::free_space_probe = [](const std::string&) -> uint64_t { return 64ull << 30; };
  }
  void TearDown() override {
    BlockchainLMDB::free_space_probe = saved_probe;
    LogFixture::TearDown();
  }
  size_t count(const std::string& message) {
    size_t n = 0;
    for (const auto& r : capture->take()) n += r.message == message;
    return n;
  }
  std::vector<CapturedRecord> records() { return capture->take(); }

  // A block-sized record at the next height, written in the calling thread's write transaction.
  static void put_block(test_store& db, uint64_t height, size_t bytes = 100000) {
    const std::string k = u64_key(height), v(bytes, 'b');
    MDB_val mk{8, const_cast<char*>(k.data())}, mv{v.size(), const_cast<char*>(v.data())};
    ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, db.m_blocks, &mk, &mv, MDB_APPEND), 0);
  }
  // A block info record with the given weight.
  static void put_block_info(test_store& db, uint64_t height, uint64_t weight) {
    unsigned char rec[96] = {};
    std::memcpy(rec, &height, 8);
    std::memcpy(rec + 24, &weight, 8);
    uint64_t zero = 0;
    MDB_val mk{8, &zero}, mv{96, rec};
    ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, db.m_block_info, &mk, &mv, MDB_APPENDDUP), 0);
  }

  decltype(BlockchainLMDB::free_space_probe) saved_probe = BlockchainLMDB::free_space_probe;
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
};

uint64_t map_size(test_store& db) {
  MDB_envinfo info;
  mdb_env_info(db.m_environment, &info);
  return info.me_mapsize;
}

}  // namespace

// --- wrapper and gate ---------------------------------------------------------------

TEST_F(StoreTxn, CountsFollowCountedWrappers) {
  const uint64_t base = mdb_txn_safe::num_active_txns.load();
  {
    mdb_txn_safe a, b;
    EXPECT_EQ(a.num_active_tx(), base + 2);
    b.uncheck();
    EXPECT_EQ(a.num_active_tx(), base + 1);
    mdb_txn_safe c(false);
    EXPECT_EQ(a.num_active_tx(), base + 1);
  }
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base);
  mdb_txn_safe::increment_txns(-1);
  mdb_txn_safe::increment_txns(1);
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base);
}

TEST_F(StoreTxn, CommitAndAbortFailures) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 1 << 16);
  env.create_table("t");
  {
    mdb_txn_safe txn;
    ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, txn), 0);
    txn.m_invalidated = true;
    try {
      txn.commit();
      FAIL() << "invalidated commit accepted";
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), "Cannot commit an invalidated LMDB write transaction");
    }
    EXPECT_NE(txn.m_txn, nullptr);
  }
  for (const std::string message : {"", "Custom failure"}) {
    mdb_txn_safe txn;
    ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, txn), 0);
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, "t", 0, &dbi), 0);
    // Fill the tiny map until LMDB gives up on the transaction.
    const std::string big(4000, 'x');
    int rc = 0;
    for (uint64_t i = 0; rc == 0 && i < 1000; ++i) {
      MDB_val k{8, &i}, v{big.size(), const_cast<char*>(big.data())};
      rc = mdb_put(txn, dbi, &k, &v, 0);
    }
    ASSERT_EQ(rc, MDB_MAP_FULL);
    const std::string expected =
        (message.empty() ? "Failed to commit a transaction to the db" : message) + ": " + mdb_strerror(MDB_BAD_TXN);
    try {
      txn.commit(message);
      FAIL() << "refused commit accepted";
    } catch (const DB_ERROR& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(txn.m_txn, nullptr);
  }
  {
    mdb_txn_safe txn;
    ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, txn), 0);
    capture->take();
    txn.abort();
    txn.abort();
    const auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, el::Level::Warning);
    EXPECT_EQ(r[0].message, "WARNING: mdb_txn_safe: abort() called, but m_txn is NULL");
  }
  {
    mdb_txn_safe txn;
    ASSERT_EQ(mdb_txn_begin(env.env, nullptr, 0, txn), 0);
    txn.m_is_batch = true;
    capture->take();
  }
  EXPECT_EQ(
      count("WARNING: mdb_txn_safe: m_txn is a batch txn and it's not NULL in destructor - calling mdb_txn_abort()"),
      1u);
}

TEST_F(StoreTxn, ClosedGateHoldsCountedWrappersOnly) {
  std::atomic<bool> counted_made{false}, uncounted_made{false};
  mdb_txn_safe::prevent_new_txns();
  std::thread counted([&] {
    mdb_txn_safe t;
    counted_made = true;
  });
  std::thread uncounted([&] {
    mdb_txn_safe t(false);
    uncounted_made = true;
  });
  hang_watch watch("an uncounted wrapper, which the closed gate lets through");
  uncounted.join();
  ASSERT_TRUE(zeld_test::wait_until([] { return mdb_txn_safe::gate_waiters == 1; })) << "nobody at the gate";
  EXPECT_TRUE(uncounted_made);
  EXPECT_FALSE(counted_made);
  mdb_txn_safe::allow_new_txns();
  watch.step("a counted wrapper, after the gate opened");
  counted.join();
  EXPECT_TRUE(counted_made);
}

TEST_F(StoreTxn, HolderOfACountPassesTheGateWhileAResizeWaits) {
  test_store db;
  db.open(folder);
  const uint64_t before = map_size(db);
  hang_watch watch("the reader's first read");
  std::atomic<bool> holding{false}, second_made{false}, release{false};
  std::thread reader([&] {
    ASSERT_TRUE(db.block_rtxn_start());
    holding = true;
    ASSERT_TRUE(zeld_test::wait_until([&] { return release.load(); }, 30s, 1ms));
    {
      // The resize is waiting for this thread's count: the gate must let it through.
      mdb_txn_safe second;
      EXPECT_EQ(db.height(), 0u);
      second_made = true;
    }
    db.block_rtxn_stop();
  });
  ASSERT_TRUE(zeld_test::wait_until([&] { return holding.load(); }, 30s, 1ms)) << "the reader never started";
  std::thread resizer([&] { db.do_resize(); });
  // Released once the resize has closed the gate, so the reader meets it closed.
  const bool gate_closed = zeld_test::wait_until([] { return mdb_txn_safe::gate_is_closed(); }, 30s, 1ms);
  release = true;
  EXPECT_TRUE(gate_closed) << "the resize never closed the gate";
  watch.step("the reader's second transaction, through the gate the resize closed");
  reader.join();
  watch.step("the resize, behind the reader's read");
  resizer.join();
  EXPECT_TRUE(second_made);
  EXPECT_EQ(map_size(db), before + (1ull << 30));
}

// The CPU time a live thread has used so far.
std::chrono::nanoseconds cpu_time_of(std::thread& t) {
  clockid_t clock;
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return std::chrono::nanoseconds::max();
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A resize behind a long read, and a read begun behind the resize, wait as
// long as the long read lasts: asleep, not on a core each. A thread spinning
// beside them is the yardstick, so a slow machine slows all three alike.
TEST_F(StoreTxn, AResizeAndTheReadsBehindItSleepUntilTheLongReadEnds) {
  test_store db;
  db.open(folder);
  const uint64_t before = map_size(db);
  ASSERT_TRUE(db.block_rtxn_start());
  std::atomic<bool> resized{false}, late_read{false};
  std::thread resizer([&] {
    db.do_resize();
    resized = true;
  });
  ASSERT_TRUE(wait_until([] { return mdb_txn_safe::resize_waiting.load(); })) << "the resize never waited";
  std::thread late([&] {
    EXPECT_EQ(db.height(), 0u);
    late_read = true;
  });
  ASSERT_TRUE(wait_until([] { return mdb_txn_safe::gate_waiters == 1; })) << "the late read never met the gate";

  const auto resizer_from = cpu_time_of(resizer), late_from = cpu_time_of(late);
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop) {
    }
  });
  const bool spun = wait_until([&] { return cpu_time_of(spinner) >= 200ms; }, 120s);
  const auto resizer_used = cpu_time_of(resizer) - resizer_from, late_used = cpu_time_of(late) - late_from;
  stop = true;
  spinner.join();
  EXPECT_TRUE(spun);
  EXPECT_LT(resizer_used, 20ms);  // unscaled: the CPU time of a sleeping thread, which no slow machine lengthens
  EXPECT_LT(late_used, 20ms);     // unscaled: likewise
  EXPECT_FALSE(resized);
  EXPECT_FALSE(late_read);

  // Woken by the end of the read: the resize goes on, then the late read.
  db.block_rtxn_stop();
  ASSERT_TRUE(wait_until([&] { return resized && late_read; })) << "a waiter was never woken";
  resizer.join();
  late.join();
  EXPECT_EQ(map_size(db), before + (1ull << 30));
  EXPECT_EQ(mdb_txn_safe::resize_waiting.load(), false);
}

// The map's figures are read from its meta pages, which a resize moves: a
// reader outside any transaction (get_info's stamp, a writer's size check)
// waits at the gate while a resize has it closed.
TEST_F(StoreTxn, MapFiguresAreNotReadWhileAResizeHasTheGate) {
  test_store db;
  db.open(folder);
  const std::pair<const char*, std::function<void()>> reads[] = {
      {"the file stamp", [&] { (void)db.get_file_stamp(); }},
      {"the size check", [&] { (void)db.need_resize(); }},
  };
  hang_watch watch("the first read");
  for (const auto& entry : reads) {
    const char* const what = entry.first;
    const std::function<void()>& read = entry.second;
    mdb_txn_safe::prevent_new_txns();
    std::atomic<bool> done{false};
    std::thread reader([&] {
      read();
      done = true;
    });
    const bool waited = zeld_test::wait_until([] { return mdb_txn_safe::gate_waiters == 1; }, 30s, 1ms);
    EXPECT_TRUE(waited) << what << " did not wait at the gate";
    EXPECT_FALSE(done) << what;
    mdb_txn_safe::allow_new_txns();
    watch.step(std::string(what) + ", after the gate opened");
    reader.join();
    EXPECT_TRUE(done) << what;
  }
}

// --- map growth -------------------------------------------------------------------

TEST(StoreMapGrowth, PercentAndSizeRules) {
  struct growth_case {
    uint64_t map, used, threshold;
    bool grow;
  };
  const uint64_t gib = 1073741824;
  for (const auto& c : std::vector<growth_case>{{gib, 235929ull * 4096, 0, false},
                                                {gib, 235930ull * 4096, 0, true},
                                                {gib, 1000, gib - 1000, false},
                                                {gib, 1000, gib - 999, true},
                                                {gib, gib / 100 * 99, 1, false}}) {
    EXPECT_EQ(BlockchainLMDB::map_needs_growth(c.map, c.used, c.threshold), c.grow)
        << c.map << " " << c.used << " " << c.threshold;
  }
}

TEST_F(StoreTxn, NeedResizeOnARealMap) {
  test_store db;
  db.open(folder);
  MDB_envinfo info;
  mdb_env_info(db.m_environment, &info);
  MDB_stat st;
  mdb_env_stat(db.m_environment, &st);
  const uint64_t free_bytes = info.me_mapsize - uint64_t(st.ms_psize) * info.me_last_pgno;
  EXPECT_FALSE(db.need_resize());
  EXPECT_FALSE(db.need_resize(free_bytes));
  capture->take();
  el::Loggers::setCategories("*:INFO", true);
  EXPECT_TRUE(db.need_resize(free_bytes + 1));
  EXPECT_EQ(count("Threshold met (size-based)"), 1u);
}

TEST_F(StoreTxn, DoResizeGrowsByTheRequestAndKeepsTheMapWithoutSpace) {
  test_store db;
  db.open(folder);
  el::Loggers::setCategories("*:INFO", true);
  capture->take();
  db.do_resize(675000000);
  EXPECT_EQ(map_size(db), 1748745600u);
  EXPECT_EQ(count("LMDB Mapsize increased.  Old: 1024MiB, New: 1667MiB"), 1u);

  BlockchainLMDB::free_space_probe = [](const std::string&) -> uint64_t { return 900ull << 20; };
  db.do_resize(1000);
  EXPECT_EQ(map_size(db), 1748745600u);
  EXPECT_EQ(count("!! WARNING: Insufficient free space to extend database !!: 900 MB available, 1024 MB needed"), 1u);

  BlockchainLMDB::free_space_probe = [](const std::string&) -> uint64_t { throw std::runtime_error("no statvfs"); };
  db.do_resize();
  EXPECT_GT(map_size(db), 1748745600u);
}

TEST_F(StoreTxn, RefusedResizeLeavesTheGateOpen) {
  test_store db;
  db.open(folder);
  hang_watch watch("the store's open");
  for (bool batch : {false, true}) {
    const std::string beside = batch ? "a batch" : "a write transaction";
    watch.step("a resize refused beside " + beside);
    if (batch)
      ASSERT_TRUE(db.batch_start());
    else
      db.block_wtxn_start();
    try {
      db.do_resize();
      FAIL() << "resize with a write transaction";
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), batch ? "lmdb resizing not yet supported when batch transactions enabled!"
                                   : "attempting resize with write transaction in progress, this should not happen!");
    }
    if (batch)
      db.batch_abort();
    else
      db.block_wtxn_abort();
    // Another thread can still begin a counted transaction.
    watch.step("a read on another thread after the resize refused beside " + beside);
    std::thread([&] { EXPECT_EQ(db.height(), 0u); }).join();
  }
  // A resize behind this thread's own read would wait for it for ever.
  {
    db_rtxn_guard read(&db);
    watch.step("a resize refused inside the thread's own read");
    try {
      db.do_resize();
      FAIL() << "resize inside a read";
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), "attempting resize in a thread that holds a transaction of the store");
    }
    watch.step("a read on another thread after the resize refused inside a read");
    std::thread([&] { EXPECT_EQ(db.height(), 0u); }).join();
  }
}

// --- reads --------------------------------------------------------------------------

TEST_F(StoreTxn, ReadsBeginThenRenewAndShareAnExplicitSnapshot) {
  test_store db;
  db.open(folder);
  el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:TRACE", true);
  std::thread([&] {
    const uint64_t base = mdb_txn_safe::num_active_txns.load();
    capture->take();
    db.height();
    db.height();
    EXPECT_EQ(count("BlockchainLMDB::block_rtxn_start"), 2u);
    ASSERT_TRUE(db.block_rtxn_start());
    EXPECT_FALSE(db.block_rtxn_start());
    EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base + 1);
    capture->take();
    for (int i = 0; i < 10; ++i) db.height();
    EXPECT_EQ(count("BlockchainLMDB::block_rtxn_start"), 0u);
    EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base + 1);
    db.block_rtxn_stop();
    EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base);
  }).join();
  // A read of a closed store changes no count.
  db.close();
  const uint64_t base = mdb_txn_safe::num_active_txns.load();
  EXPECT_THROW(db.height(), DB_ERROR);
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base);
}

TEST_F(StoreTxn, ReopenedStoreGivesOldReadersANewRecord) {
  test_store db;
  db.open(folder);
  EXPECT_EQ(db.height(), 0u);
  crypto::key_image ki;
  std::memset(&ki, 7, sizeof ki);
  // A reader that ends after the close must leave the closed environment alone
  // (and still free its cursors: the leak check sees them otherwise).
  std::atomic<bool> read{false}, closed{false};
  std::thread late([&] {
    EXPECT_EQ(db.height(), 0u);
    EXPECT_FALSE(db.has_key_image(ki));
    read = true;
    EXPECT_TRUE(zeld_test::wait_until([&] { return closed.load(); }, 30s, 1ms));
  });
  ASSERT_TRUE(zeld_test::wait_until([&] { return read.load(); }, 30s, 1ms)) << "the late reader never read";
  db.close();
  closed = true;
  late.join();
  db.open(folder);
  EXPECT_EQ(db.height(), 0u);
  db.block_wtxn_start();
  put_block(db, 0);
  db.add_spent_key(ki);
  db.block_wtxn_stop();
  EXPECT_EQ(db.height(), 1u);

  // A reader across a close and reopen: its old record is replaced, cursors and all.
  std::atomic<bool> reopened{false};
  read = closed = false;
  std::thread across([&] {
    EXPECT_TRUE(db.has_key_image(ki));
    read = true;
    EXPECT_TRUE(zeld_test::wait_until([&] { return reopened.load(); }, 30s, 1ms));
    EXPECT_TRUE(db.has_key_image(ki));
    EXPECT_EQ(db.height(), 1u);
  });
  ASSERT_TRUE(zeld_test::wait_until([&] { return read.load(); }, 30s, 1ms)) << "the reader never read";
  db.close();
  db.open(folder);
  reopened = true;
  across.join();
  EXPECT_TRUE(db.has_key_image(ki));
}

// --- batches ------------------------------------------------------------------------

TEST_F(StoreTxn, BatchWritesAreVisibleOnlyToTheirOwnerUntilCommitted) {
  test_store db;
  db.open(folder);
  auto other_height = [&] {
    uint64_t h = 99;
    std::thread([&] { h = db.height(); }).join();
    return h;
  };
  ASSERT_TRUE(db.batch_start());
  EXPECT_FALSE(db.batch_start());
  bool other_start = true;
  std::thread([&] { other_start = db.batch_start(); }).join();
  EXPECT_FALSE(other_start);
  db.block_wtxn_start();
  put_block(db, 0);
  db.block_wtxn_stop();
  EXPECT_EQ(db.height(), 1u);
  EXPECT_EQ(other_height(), 0u);
  // The commit's time is counted, and no more than the commit took.
  const uint64_t counted = db.get_time_commit1();
  const auto before = std::chrono::steady_clock::now();
  db.batch_stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_EQ(other_height(), 1u);
  EXPECT_GE(db.get_time_commit1(), counted);
  EXPECT_LE(db.get_time_commit1() - counted, static_cast<uint64_t>(took.count()) + 1);

  ASSERT_TRUE(db.batch_start());
  db.block_wtxn_start();
  put_block(db, 1);
  db.block_wtxn_stop();
  EXPECT_EQ(db.height(), 2u);
  db.batch_abort();
  EXPECT_EQ(db.height(), 1u);
  EXPECT_EQ(other_height(), 1u);
}

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreTxn, MisuseIsRefusedAndLeavesTheState) {
  test_store db(false);
  db.open(folder);
  auto refused = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const DB_EXCEPTION& e) {
      return e.what();
    }
    return "<accepted>";
  };
  EXPECT_EQ(refused([&] { db.batch_start(); }), "batch transactions not enabled");
  EXPECT_EQ(refused([&] { db.batch_stop(); }), "batch transactions not enabled");
  {
    // The guard of pool updates keeps the refusal, for its caller to leave its updates.
    LockedTXN t(db);
    EXPECT_FALSE(t.usable());
    EXPECT_EQ(t.failure(), "batch transactions not enabled");
    EXPECT_FALSE(t.commit());
  }
  db.set_batch_transactions(true);
  EXPECT_EQ(refused([&] { db.batch_stop(); }), "batch transaction not in progress");
  EXPECT_EQ(refused([&] { db.block_wtxn_stop(); }),
            "Attempted to stop write txn when no such txn exists in block_wtxn_stop");
  EXPECT_EQ(refused([&] { db.block_wtxn_abort(); }),
            "Attempted to abort write txn when no such txn exists in block_wtxn_abort");

  db.block_wtxn_start();
  EXPECT_EQ(refused([&] { db.block_wtxn_start(); }),
            "Attempted to start new write txn when write txn already exists in block_wtxn_start");
  EXPECT_EQ(refused([&] { db.batch_start(); }), "batch transaction attempted, but m_write_txn already in use");
  std::string from_other;
  std::thread([&] {
    from_other = refused([&] { db.block_wtxn_stop(); });
    from_other += "|" + refused([&] { db.block_wtxn_abort(); });
    from_other += "|" + refused([&] { db.block_wtxn_start(); });
    from_other += "|" + refused([&] { db_wtxn_guard g(&db); });
  }).join();
  EXPECT_EQ(from_other,
            "Attempted to stop write txn from the wrong thread in block_wtxn_stop|"
            "Attempted to abort write txn from the wrong thread in block_wtxn_abort|"
            "Attempted to start new write txn when write txn already exists in block_wtxn_start|"
            "Attempted to start new write txn when write txn already exists in block_wtxn_start");
  put_block(db, 0);
  db.block_wtxn_stop();
  EXPECT_EQ(db.height(), 1u);

  ASSERT_TRUE(db.batch_start());
  std::thread([&] {
    from_other = refused([&] { db.block_wtxn_start(); });
    from_other += "|" + refused([&] { db.batch_stop(); });
    from_other += "|" + refused([&] { db.batch_abort(); });
  }).join();
  EXPECT_EQ(from_other,
            "Attempted to start new write txn when batch txn already exists in block_wtxn_start|"
            "batch transaction owned by other thread|batch transaction owned by other thread");
  db.batch_abort();

  db.close();
  EXPECT_EQ(refused([&] { db.lock(); }), "DB operation attempted on a not-open DB instance");
  EXPECT_EQ(refused([&] { db.sync(); }), "DB operation attempted on a not-open DB instance");
  EXPECT_EQ(refused([&] { db.batch_start(); }), "DB operation attempted on a not-open DB instance");
}
#pragma GCC diagnostic pop

TEST_F(StoreTxn, InvalidatedBatchKeepsNothing) {
  test_store db;
  db.open(folder);
  ASSERT_TRUE(db.batch_start());
  db.block_wtxn_start();
  put_block(db, 0);
  db.block_wtxn_stop();
  db.m_write_txn->m_invalidated = true;
  EXPECT_THROW(
      {
        try {
          db.block_wtxn_start();
        } catch (const DB_ERROR_TXN_START& e) {
          EXPECT_STREQ(e.what(), "Attempted to write in an unavailable or invalidated LMDB batch");
          throw;
        }
      },
      DB_ERROR_TXN_START);
  capture->take();
  try {
    db.batch_stop();
    FAIL() << "invalidated batch committed";
  } catch (const DB_ERROR& e) {
    EXPECT_STREQ(e.what(), "Cannot commit an invalidated LMDB write transaction");
  }
  EXPECT_EQ(
      count("WARNING: mdb_txn_safe: m_txn is a batch txn and it's not NULL in destructor - calling mdb_txn_abort()"),
      1u);
  EXPECT_EQ(db.m_write_txn, nullptr);
  EXPECT_EQ(db.m_batch_txn, nullptr);
  EXPECT_EQ(db.height(), 0u);
  ASSERT_TRUE(db.batch_start());
  db.batch_abort();
}

// A data file removed while the store is open takes every write into nothing
// a restart could find: the commit that finds it removed is refused, and so is
// every write after it, with one line in the log.
TEST_F(StoreTxn, AStoreWhoseFileWasRemovedRefusesEveryWrite) {
  test_store db;
  db.open(folder);
  db.block_wtxn_start();
  put_block(db, 0);
  db.block_wtxn_stop();
  ASSERT_TRUE(db.batch_start());
  put_block(db, 1);
  ASSERT_EQ(::unlink((folder + "/data.mdb").c_str()), 0);
  capture->take();
  const auto refusal = [](const std::function<void()>& write) {
    try {
      write();
    } catch (const DB_ERROR& e) {
      return std::string(e.what());
    }
    return std::string("<taken>");
  };
  EXPECT_EQ(refusal([&] { db.batch_stop(); }), "the store file was removed");
  EXPECT_EQ(db.m_write_txn, nullptr);
  EXPECT_EQ(refusal([&] { (void)db.batch_start(); }), "the store file was removed");
  EXPECT_EQ(refusal([&] { db.block_wtxn_start(); }), "the store file was removed");
  EXPECT_EQ(db.m_write_txn, nullptr);
  EXPECT_EQ(
      count("The store file " + folder + "/data.mdb was removed while the node ran: the store takes no more writes"),
      1u);
  // Reads go on, on what was committed before.
  EXPECT_EQ(db.height(), 1u);
}

// A block's own transaction leaves the data file to the batches; every other
// way in asks for itself, and the first to ask is refused, with the line once.
TEST_F(StoreTxn, EveryWriteThatAsksForTheFileFindsItRemoved) {
  const struct {
    const char* name;
    bool in_batch;  // begun before the removal
    std::function<void(test_store&)> write;
  } cases[] = {
      {"a batch begins", false, [](test_store& db) { (void)db.batch_start(); }},
      {"a batch commits", true,
       [](test_store& db) {
         put_block(db, 1);
         db.batch_commit();
       }},
      {"a record's own write", false, [](test_store& db) { db.set_hard_fork_version(1, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string where = dir.file(std::string("case ") + c.name);
    test_store db;
    db.open(where);
    db.block_wtxn_start();
    put_block(db, 0);
    db.block_wtxn_stop();
    if (c.in_batch) {
      ASSERT_TRUE(db.batch_start());
    }
    ASSERT_EQ(::unlink((where + "/data.mdb").c_str()), 0);
    capture->take();
    try {
      c.write(db);
      ADD_FAILURE() << "taken into the removed file";
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), "the store file was removed");
    }
    // A refused commit leaves the batch to its owner's abort.
    if (db.m_batch_txn != nullptr) db.batch_abort();
    EXPECT_EQ(db.m_write_txn, nullptr);
    EXPECT_EQ(
        count("The store file " + where + "/data.mdb was removed while the node ran: the store takes no more writes"),
        1u);
    EXPECT_EQ(db.height(), 1u);
  }
}

TEST_F(StoreTxn, BatchCommitEndsBatchMode) {
  test_store db;
  db.open(folder);
  ASSERT_TRUE(db.batch_start());
  db.block_wtxn_start();
  put_block(db, 0);
  db.block_wtxn_stop();
  db.batch_commit();
  EXPECT_EQ(db.m_write_txn, nullptr);
  std::thread([&] { EXPECT_EQ(db.height(), 1u); }).join();
  ASSERT_TRUE(db.batch_start());
  db.batch_abort();
}

TEST_F(StoreTxn, SafeSyncModeAndBatchModeSwitches) {
  test_store db;
  db.open(folder, DB_OPEN_SAFE);
  el::Loggers::setCategories("*:INFO", true);
  capture->take();
  unsigned flags = 0;
  db.safesyncmode(false);
  mdb_env_get_flags(db.m_environment, &flags);
  EXPECT_EQ(flags & 0x110000u, 0x110000u);
  db.safesyncmode(true);
  mdb_env_get_flags(db.m_environment, &flags);
  EXPECT_EQ(flags & 0x110000u, 0u);
  db.set_batch_transactions(true);
  std::vector<std::string> msgs;
  for (const auto& r : records()) msgs.push_back(r.message);
  EXPECT_EQ(msgs, (std::vector<std::string>{"switching safe mode off", "switching safe mode on",
                                            "batch transaction mode already enabled, but asked to enable batch mode",
                                            "batch transactions enabled"}));
  EXPECT_FALSE(db.lock());
  db.unlock();
  db.sync();
}

// --- guards -------------------------------------------------------------------------

TEST_F(StoreTxn, GuardsNestAndJoinTheOwnBatch) {
  test_store db;
  db.open(folder);
  std::thread([&] {
    db_rtxn_guard outer(&db);
    EXPECT_TRUE(outer.live());
    {
      db_rtxn_guard inner(&db);
      EXPECT_FALSE(inner.live());
    }
    EXPECT_EQ(db.height(), 0u);
  }).join();

  ASSERT_TRUE(db.batch_start());
  {
    db_rtxn_guard r(&db);
    EXPECT_FALSE(r.live());
    db_wtxn_guard w(&db);
    EXPECT_TRUE(w.live());
    put_block(db, 0);
  }
  std::thread([&] { EXPECT_EQ(db.height(), 0u); }).join();
  {
    LockedTXN t(db);
    EXPECT_TRUE(t.commit());
  }
  EXPECT_NE(db.m_write_txn, nullptr);
  db.batch_stop();
  std::thread([&] { EXPECT_EQ(db.height(), 1u); }).join();

  {
    LockedTXN t(db);
    db.block_wtxn_start();
    put_block(db, 1);
    db.block_wtxn_stop();
    EXPECT_TRUE(t.commit());
  }
  EXPECT_EQ(db.m_write_txn, nullptr);
  EXPECT_EQ(db.height(), 2u);
}

// A store that refuses every batch with an exception that says nothing.
class mute_refusal_store : public test_store {
 public:
  bool batch_start(uint64_t, uint64_t) override { throw DB_ERROR(""); }
};

// A guard whose batch did not start reports its commit failed, whatever the
// refusal said (a refusal with a text: MisuseIsRefusedAndLeavesTheState).
TEST_F(StoreTxn, AGuardWhoseBatchNeverStartedReportsItsCommitFailed) {
  mute_refusal_store mute;
  mute.open(folder);
  {
    LockedTXN t(mute);
    EXPECT_FALSE(t.usable());
    EXPECT_EQ(t.failure(), "the store opened no batch");
    EXPECT_FALSE(t.commit());
  }
}

TEST_F(StoreTxn, FailingGuardEndsAreContained) {
  test_store db;
  db.open(folder);
  {
    LockedTXN t(db);
    db.m_write_txn->m_invalidated = true;
    capture->take();
    EXPECT_FALSE(t.commit());
  }
  std::vector<std::string> msgs;
  for (const auto& r : records())
    if (r.level == el::Level::Warning) msgs.push_back(r.message);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                      "LockedTXN::commit filtering exception: Cannot commit an invalidated LMDB write transaction"),
            msgs.end());
  EXPECT_EQ(msgs.back(), "LockedTXN::abort filtering exception: batch transaction not in progress");
  EXPECT_EQ(db.m_write_txn, nullptr);

  // A write guard whose commit fails gives up its transaction instead of throwing.
  {
    db_wtxn_guard g(&db);
    db.m_write_txn->m_invalidated = true;
  }
  EXPECT_EQ(db.m_write_txn, nullptr);
  db.block_wtxn_start();
  db.block_wtxn_abort();
}

// A write guard's stop says that its commit failed, its write given up; a
// guard left by an exception gives its write up instead of committing half of it.
TEST_F(StoreTxn, AWriteGuardEndsItsWriteOnlyWhereTheCallerHearsOfIt) {
  test_store db;
  db.open(folder);
  {
    db_wtxn_guard g(&db);
    put_block(db, 0);
    db.m_write_txn->m_invalidated = true;
    EXPECT_THROW(g.stop(), DB_ERROR);
    EXPECT_FALSE(g.live());
    EXPECT_EQ(db.m_write_txn, nullptr);
  }
  EXPECT_EQ(db.height(), 0u);
  try {
    db_wtxn_guard g(&db);
    put_block(db, 0);
    throw std::runtime_error("cut short");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(db.m_write_txn, nullptr);
  EXPECT_EQ(db.height(), 0u);
  {
    db_wtxn_guard g(&db);
    put_block(db, 0);
    g.stop();
  }
  EXPECT_EQ(db.height(), 1u);
}

// --- batch estimates ----------------------------------------------------------------

TEST_F(StoreTxn, BatchSizeEstimates) {
  test_store db;
  db.open(folder);
  EXPECT_EQ(db.get_estimated_batch_size(10, 0), 92160000u);
  EXPECT_EQ(db.get_estimated_batch_size(3000, 0), 94003200u);
  EXPECT_EQ(db.get_estimated_batch_size(100, 3000000), 675000000u);
  EXPECT_EQ(db.get_estimated_batch_size(1, 50000), 1124999936u);

  // 600 blocks since the totals were cleared: their mean, then the 500-block window.
  db.block_wtxn_start();
  for (uint64_t h = 0; h < 600; ++h) {
    put_block(db, h, 16);
    put_block_info(db, h, h < 100 ? 1 : 20000);
  }
  db.block_wtxn_stop();
  db.m_batch_blocks = 600;
  db.m_batch_bytes = 600ull * 10000;
  EXPECT_EQ(db.get_estimated_batch_size(10, 0), 225000000u);
  EXPECT_EQ(db.m_batch_blocks, 0u);
  EXPECT_EQ(db.m_batch_bytes, 0u);
  EXPECT_EQ(db.get_estimated_batch_size(10, 0), 450000000u);

  // Inside a read of the caller's: the estimate reads in it and leaves it open and counted.
  const uint64_t base = mdb_txn_safe::num_active_txns.load();
  ASSERT_TRUE(db.block_rtxn_start());
  EXPECT_EQ(db.get_estimated_batch_size(10, 0), 450000000u);
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base + 1);
  EXPECT_EQ(reads_open_here(), 1);
  EXPECT_EQ(db.height(), 600u);
  db.block_rtxn_stop();
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), base);
  EXPECT_EQ(reads_open_here(), 0);
}

TEST_F(StoreTxn, BatchStartGrowsTheMapForItsEstimate) {
  test_store db;
  db.open(folder);
  db.check_and_resize_for_batch(0, 0);
  EXPECT_EQ(map_size(db), 1073741824u);
  db.check_and_resize_for_batch(10, 0);
  EXPECT_EQ(map_size(db), 1073741824u);
  el::Loggers::setCategories("*:INFO", true);
  capture->take();
  ASSERT_TRUE(db.batch_start(1, 50000));
  // 1124999936 is above the free space; the remainder of a page is added once.
  const uint64_t grown = 1073741824ull + 1124999936ull;
  EXPECT_EQ(map_size(db), grown + grown % 4096);
  EXPECT_EQ(count("[batch] DB resize needed"), 1u);
  db.batch_abort();
}

// --- another process grows the map ------------------------------------------------------

TEST_F(StoreTxn, MapGrownByAnotherProcessIsAdopted) {
  test_store db;
  db.open(folder);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Write past this process's 1 GiB map so that its next begin sees the growth.
    MDB_env* env;
    int rc = mdb_env_create(&env);
    rc = rc ? rc : mdb_env_set_maxdbs(env, 32);
    rc = rc ? rc : mdb_env_set_mapsize(env, 2ull << 30);
    rc = rc ? rc : mdb_env_open(env, folder.c_str(), MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC, 0644);
    MDB_txn* txn;
    MDB_dbi dbi;
    rc = rc ? rc : mdb_txn_begin(env, nullptr, 0, &txn);
    rc = rc ? rc : mdb_dbi_open(txn, "txs", MDB_INTEGERKEY, &dbi);
    const std::string chunk(64 << 20, 'z');
    for (uint64_t i = 0; rc == 0 && i < 18; ++i) {
      MDB_val k{8, &i}, v{chunk.size(), const_cast<char*>(chunk.data())};
      rc = mdb_put(txn, dbi, &k, &v, MDB_APPEND);
    }
    rc = rc ? rc : mdb_txn_commit(txn);
    mdb_env_close(env);
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  el::Loggers::setCategories("*:INFO", true);
  capture->take();
  db.block_wtxn_start();
  db.block_wtxn_abort();
  std::vector<std::string> msgs;
  for (const auto& r : records()) msgs.push_back(r.message);
  EXPECT_EQ(msgs, (std::vector<std::string>{"LMDB map resize detected.",
                                            "LMDB Mapsize increased.  Old: 1024MiB, New: 2048MiB"}));
  EXPECT_EQ(map_size(db), 2ull << 30);
  EXPECT_EQ(db.height(), 0u);
}

// --- the data file's size -----------------------------------------------------------------

// The size is remembered between calls: after each kind of write it is the file's size again, read from
// another thread as the RPC server reads it.
TEST_F(StoreTxn, DatabaseSizeIsNeverOlderThanTheLastWrite) {
  auto size_elsewhere = [](const test_store& db) {
    uint64_t size = 0;
    std::thread([&] { size = db.get_database_size(); }).join();
    return size;
  };
  auto blocks = [](test_store& db, uint64_t from, uint64_t n) {
    for (uint64_t h = from; h < from + n; ++h) put_block(db, h, 1 << 20);
  };
  struct write_case {
    const char* name;
    int open_flags;
    bool grows;
    std::function<void(test_store&, const std::string&)> write;
  };
  const write_case cases[] = {
      {"a write transaction", 0, true,
       [&](test_store& db, const std::string&) {
         db.block_wtxn_start();
         blocks(db, 0, 4);
         db.block_wtxn_stop();
       }},
      {"a batch", 0, true,
       [&](test_store& db, const std::string&) {
         ASSERT_TRUE(db.batch_start());
         blocks(db, 0, 4);
         db.batch_stop();
       }},
      {"a read while the write is open", 0, true,
       [&](test_store& db, const std::string& data) {
         db.block_wtxn_start();
         blocks(db, 0, 4);
         EXPECT_EQ(size_elsewhere(db), boost::filesystem::file_size(data));
         db.block_wtxn_stop();
       }},
      {"an aborted write", 0, false,
       [&](test_store& db, const std::string&) {
         db.block_wtxn_start();
         blocks(db, 0, 4);
         db.block_wtxn_abort();
       }},
      {"a map grown through a writable map", DB_OPEN_FASTEST, true,
       [&](test_store& db, const std::string&) { db.do_resize(64 << 20); }},
      {"another process's commit", 0, true,
       [&](test_store&, const std::string& data) {
         const std::string env_folder = boost::filesystem::path(data).parent_path().string();
         const pid_t child = fork();
         ASSERT_GE(child, 0);
         if (child == 0) {
           MDB_env* env;
           MDB_txn* txn;
           MDB_dbi dbi;
           int rc = mdb_env_create(&env);
           rc = rc ? rc : mdb_env_set_maxdbs(env, 32);
           rc = rc ? rc : mdb_env_open(env, env_folder.c_str(), MDB_NOSYNC, 0644);
           rc = rc ? rc : mdb_txn_begin(env, nullptr, 0, &txn);
           rc = rc ? rc : mdb_dbi_open(txn, "txs", MDB_INTEGERKEY, &dbi);
           const std::string chunk(4 << 20, 'z');
           uint64_t i = 0;
           MDB_val k{8, &i}, v{chunk.size(), const_cast<char*>(chunk.data())};
           rc = rc ? rc : mdb_put(txn, dbi, &k, &v, MDB_APPEND);
           rc = rc ? rc : mdb_txn_commit(txn);
           _exit(rc == 0 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store_folder = dir.file("size" + std::to_string(n++));
    const std::string data = store_folder + "/data.mdb";
    test_store db;
    db.open(store_folder, c.open_flags);
    const uint64_t before = size_elsewhere(db);
    ASSERT_EQ(before, boost::filesystem::file_size(data));
    c.write(db, data);
    const uint64_t after = boost::filesystem::file_size(data);
    if (c.grows) {
      ASSERT_GT(after, before);
    }
    EXPECT_EQ(size_elsewhere(db), after);
    EXPECT_EQ(db.get_database_size(), after);
  }
}

// --- readers against a resizing writer ------------------------------------------------------

// Every read snapshot must be at least as new as the one before it on the same
// thread, also while the writer commits as fast as it can and grows the map.
// A fixed amount of work, so a loaded machine only makes it slower.
TEST_F(StoreTxn, ReadersAndAResizingWriterMakeProgress) {
  test_store db;
  db.open(folder);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::atomic<int> went_back{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&] {
      uint64_t last = 0;
      while (!stop) {
        db_rtxn_guard g(&db);
        const uint64_t h = db.height();
        if (h < last) ++went_back;
        last = h;
        ++reads;
      }
    });
  const uint64_t blocks = 400;
  int resizes = 0;
  hang_watch watch("the readers' start");
  for (uint64_t written = 0; written < blocks;) {
    watch.step("the write of block " + std::to_string(written) + " beside six readers");
    db.block_wtxn_start();
    put_block(db, written++, 64);
    db.block_wtxn_stop();
    if (written % 50 == 0) {
      watch.step("resize " + std::to_string(resizes + 1) + " of the map, behind six readers");
      db.do_resize(1 << 20);
      ++resizes;
    }
  }
  stop = true;
  watch.step("the six readers' end");
  for (auto& t : readers) t.join();
  EXPECT_EQ(went_back.load(), 0);
  EXPECT_EQ(resizes, 8);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(db.height(), blocks);
  EXPECT_EQ(mdb_txn_safe::num_active_txns.load(), 0u);
}
