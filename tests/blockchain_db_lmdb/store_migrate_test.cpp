/*
 * Builds stores in the layouts of schema versions 1 to 4, opens them, and checks what the
 * conversions to version 5 leave behind. write_old_store fills a folder from an old_chain,
 * open_store opens it so that the steps run, and the tests read the rows back through the store or
 * through raw_env. Several tests recreate the state after a stop halfway, with part of the rows
 * moved or the version number one behind the layout, and expect the next open to reach the result
 * of an unbroken run. A folder is open in one place at a time, as LMDB requires within a process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_internal.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "chain_fixture.h"
#include "old_store.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

using rows_t = std::set<std::pair<std::string, std::string>>;

class StoreMigrate : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Without this flag easylogging++ would end the process at a fatal record, and the tests of
    // failing conversions could not go on.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    el::Loggers::setCategories("*:WARNING", true);
  }

  // Opens the store at `f` (which runs the conversions) with the categories
  // given and returns what it wrote to standard output.
  std::string open_store(test_store& db, const std::string& f, const char* categories = "*:WARNING") {
    // The categories stay in force after the return, so calls that a test makes on the open store
    // are logged under them too.
    el::Loggers::setCategories(categories, true);
    capture->take();
    testing::internal::CaptureStdout();
    try {
      db.open(f, DB_OPEN_FAST);
    } catch (...) {
      // Ends the capture before the exception leaves; gtest would abort at the next CaptureStdout
      // if this one were still running.
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  // Returns the messages of one level that start with the prefix; the empty prefix matches any
  // message. Taking the records empties the capture, so those of other levels are lost to later
  // calls.
  std::vector<std::string> messages(el::Level level, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == level && r.message.compare(0, prefix.size(), prefix) == 0) out.push_back(r.message);
    return out;
  }

  // Reads the version through an environment of its own, so the store on this folder must be
  // closed first. The result 999 means that there is no version record.
  static uint32_t stored_version(const std::string& f) {
    raw_env env(f);
    for (const auto& kv : env.entries("properties"))
      if (kv.first == version_key()) {
        uint32_t v;
        // Copied bytewise because the string's data need not be aligned for a uint32_t.
        std::memcpy(&v, kv.second.data(), sizeof(v));
        return v;
      }
    return 999;
  }

  temp_dir dir;
  samples::maker m{20261218};
};

// A chain of `n` blocks with the given majors and weights (the last entry
// repeats) and recognisable other fields.
old_chain plain_chain(size_t n, std::vector<uint8_t> majors, std::vector<uint64_t> weights) {
  // Both lists need at least one entry, since the index is capped at size minus one. With majors
  // {9, 9, 10} and five blocks the majors are 9, 9, 10, 10, 10.
  old_chain c;
  for (size_t h = 0; h < n; ++h) {
    old_block b;
    b.major = majors[std::min(h, majors.size() - 1)];
    b.weight = weights[std::min(h, weights.size() - 1)];
    b.timestamp = 1700000000 + h;
    b.coins = 1000 * (h + 1);
    b.difficulty = 77 * (h + 1);
    // The fill keeps just the low byte of h + 1, which repeats after 256 blocks. The first byte
    // then takes h / 256, so heights 0 and 256 still get different hashes, as do all heights below
    // 65536.
    std::memset(&b.hash, static_cast<int>(h + 1), sizeof(b.hash));
    b.hash.data[0] = static_cast<char>(h >> 8);
    b.rct_outputs = h;
    b.long_term_weight = b.weight;
    c.blocks.push_back(b);
  }
  return c;
}

}  // namespace

TEST_F(StoreMigrate, DispatchRunsEveryLaterStepInOrderAndEndsAtFive) {
  struct dispatch_case {
    unsigned version;
    std::vector<std::string> steps;
  };
  const std::string prefix = "Migrating blockchain from DB version ";
  const std::vector<dispatch_case> cases = {
      {1, {"1 to 2", "2 to 3", "3 to 4", "4 to 5"}},
      {2, {"2 to 3", "3 to 4", "4 to 5"}},
      {3, {"3 to 4", "4 to 5"}},
      {4, {"4 to 5"}},
  };
  for (const auto& c : cases) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    // An empty chain: every step still replaces its table and writes its version.
    write_old_store(f, c.version, old_chain{});
    {
      test_store db;
      open_store(db, f, "*:WARNING,global:INFO,blockchain.db.lmdb:INFO");
      ASSERT_TRUE(db.is_open()) << c.version;
      std::vector<std::string> expected;
      for (const auto& s : c.steps) expected.push_back(prefix + s + " - this may take a while:");
      // Taken once and kept, because both the step lines and the line about txs are looked for in
      // the same records.
      const auto records = capture->take();
      std::vector<std::string> steps;
      bool already = false;
      for (const auto& r : records) {
        if (r.message.compare(0, prefix.size(), prefix) == 0) steps.push_back(r.message);
        already |= r.message == "txs already migrated";
      }
      EXPECT_EQ(steps, expected) << c.version;
      // With no transactions the step from 1 to 2 finds nothing to split and says so. Stores of
      // later versions never run that step, so the line must be absent for them.
      EXPECT_EQ(already, c.version == 1) << c.version;
      EXPECT_EQ(db.height(), 0u);
    }
    EXPECT_EQ(stored_version(f), 5u) << c.version;
    raw_env env(f);
    const auto tables = env.tables();
    EXPECT_TRUE(tables.count("block_info")) << c.version;
    EXPECT_FALSE(tables.count("block_infn") || tables.count("block_infm")) << c.version;
  }

  // A current store runs nothing; the dispatcher ignores versions above 4.
  const std::string f = dir.file("current");
  {
    test_store db;
    db.open(f);
  }
  test_store db;
  open_store(db, f, "*:INFO");
  // Called on an open store that is already at version 5, so any step that ran here would log its
  // line or change the stored version.
  for (uint32_t v : {5u, 6u, 40u}) db.migrate(v);
  EXPECT_EQ(messages(el::Level::Info, prefix), std::vector<std::string>{});
  db.close();
  EXPECT_EQ(stored_version(f), 5u);
}

TEST_F(StoreMigrate, OneToTwoSplitsEachTransactionIntoItsPrunedAndPrunableParts) {
  const std::vector<transaction> txs = {m.v1(2, 3, 2), m.rct(rct::RCTSigBulletproofPlus, 2, 2, 11), m.miner_tx(7, 2),
                                        m.miner_tx(8, 1)};
  old_chain c;
  // The position in whole_txs becomes the transaction's id, which the checks below rely on.
  for (const auto& tx : txs) c.whole_txs.push_back(tx_to_blob(tx));
  const std::string f = dir.file("lmdb");
  write_old_store(f, 1, c);
  {
    test_store db;
    open_store(db, f, "*:WARNING,blockchain.db.lmdb:INFO");
    ASSERT_TRUE(db.is_open());
    const auto info = messages(el::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "updating txs tables:"), info.end());
  }
  raw_env env(f);
  EXPECT_EQ(env.entries("txs"), rows_t{});
  EXPECT_TRUE(env.tables().count("txs"));
  const auto pruned = env.entries("txs_pruned"), prunable = env.entries("txs_prunable");
  const auto hashes = env.entries("txs_prunable_hash");
  ASSERT_EQ(pruned.size(), txs.size());
  ASSERT_EQ(prunable.size(), txs.size());
  // The sets are ordered by key bytes. That agrees with the order of the ids as long as they stay
  // below 256, so both iterators can advance along with id.
  auto p = pruned.begin();
  auto q = prunable.begin();
  rows_t expected_hashes;
  for (uint64_t id = 0; id < txs.size(); ++id, ++p, ++q) {
    SCOPED_TRACE(id);
    ASSERT_EQ(p->first, u64s({id}));
    ASSERT_EQ(q->first, u64s({id}));
    // The two parts joined give back the original blob, so the split neither loses nor repeats a
    // byte.
    EXPECT_EQ(p->second + q->second, c.whole_txs[id]);
    // The pruned part is the prefix with the signature base, and nothing more.
    transaction base;
    ASSERT_TRUE(parse_and_validate_tx_base_from_blob(p->second, base));
    EXPECT_EQ(get_transaction_prefix_hash(base), get_transaction_prefix_hash(txs[id]));
    // Version 1 transactions get no row in txs_prunable_hash, so the expected set skips them.
    if (txs[id].version > 1) expected_hashes.emplace(u64s({id}), bytes_of(get_transaction_prunable_hash(txs[id])));
  }
  EXPECT_FALSE(std::next(prunable.begin(), 0)->second.empty());  // v1 signatures
  EXPECT_TRUE(std::next(prunable.begin(), 2)->second.empty());   // a miner transaction without RingCT data
  EXPECT_EQ(hashes, expected_hashes);
}

TEST_F(StoreMigrate, OneToTwoCommitsEveryThousandAndResumesWhereItStopped) {
  const std::vector<std::string> blobs = {tx_to_blob(m.v1(1, 2, 2)),
                                          tx_to_blob(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11))};
  old_chain c;
  // Even ids are version 1 and odd ids RingCT. The 2500 records make two full batches and a rest
  // of 500.
  for (size_t i = 0; i < 2500; ++i) c.whole_txs.push_back(blobs[i % 2]);

  const std::string whole = dir.file("whole");
  write_old_store(whole, 1, c);
  {
    test_store db;
    // A mark is printed at each full thousand and none for the last 500. The chain has no blocks,
    // so the later steps add no marks of their own.
    EXPECT_EQ(open_store(db, whole, "*:WARNING,global:INFO"), "1000 / 2500  \r2000 / 2500  \r");
  }
  raw_env reference(whole);
  const auto ref_pruned = reference.entries("txs_pruned"), ref_prunable = reference.entries("txs_prunable"),
             ref_hashes = reference.entries("txs_prunable_hash");
  ASSERT_EQ(ref_pruned.size(), 2500u);

  // No progress line without INFO for "global"; the conversion is the same.
  {
    const std::string f = dir.file("quiet");
    write_old_store(f, 1, c);
    test_store db;
    EXPECT_EQ(open_store(db, f, "*:WARNING,blockchain.db.lmdb:INFO"), "");
    db.close();
    EXPECT_EQ(raw_env(f).entries("txs_pruned"), ref_pruned);
  }

  // A run stopped after its first commit: ids below 1000 moved, the rest left.
  {
    const std::string f = dir.file("stopped");
    write_old_store(f, 1, c);
    {
      raw_env env(f);
      raw_writer w(env);
      const MDB_dbi txs = w.table("txs", RAW_I);
      for (uint64_t id = 0; id < 1000; ++id) {
        const std::string key = u64s({id});
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        check_rc(mdb_del(w.txn, txs, &k, nullptr), "del");
      }
      // Copies the first 1000 ids from the finished run, which gives the tables exactly the rows
      // that the first batch would have committed.
      for (const auto& [table, rows] :
           {std::make_pair("txs_pruned", &ref_pruned), std::make_pair("txs_prunable", &ref_prunable),
            std::make_pair("txs_prunable_hash", &ref_hashes)}) {
        // LMDB keeps the flags a table was created with, so the tables made here need those the
        // store expects when it opens them.
        const MDB_dbi dbi = w.table(table, std::string(table) == "txs_prunable_hash" ? RAW_IDF : RAW_I);
        for (const auto& kv : *rows)
          if (u64_from(kv.first, 0) < 1000) w.put(dbi, kv.first, kv.second);
      }
      w.commit();
    }
    test_store db;
    // The 1000 records already moved count towards the progress. The first batch of this run
    // therefore ends at 2000, and the total is still 2500.
    EXPECT_EQ(open_store(db, f, "*:WARNING,global:INFO"), "2000 / 2500  \r");
    db.close();
    raw_env env(f);
    EXPECT_EQ(env.entries("txs_pruned"), ref_pruned);
    EXPECT_EQ(env.entries("txs_prunable"), ref_prunable);
    EXPECT_EQ(env.entries("txs_prunable_hash"), ref_hashes);
    EXPECT_EQ(env.entries("txs"), rows_t{});
  }

  // A bad record after the first batch: the batch stays committed, the
  // version stays 1, and the next open finishes the job.
  {
    const std::string f = dir.file("failing");
    old_chain bad = c;
    bad.whole_txs[1500] = "\x02garbage";
    write_old_store(f, 1, bad);
    {
      test_store db;
      EXPECT_EQ(text_of<DB_ERROR>([&] { open_store(db, f); }), "Failed to parse tx from blob retrieved from the db");
      EXPECT_FALSE(db.is_open());
    }
    EXPECT_EQ(stored_version(f), 1u);
    {
      raw_env env(f);
      // Ids 0 to 999 were committed. The second batch was undone as a whole, so ids 1000 to 1499
      // are back in txs although they had parsed, which leaves 1500 records there.
      EXPECT_EQ(env.entries("txs_pruned").size(), 1000u);
      EXPECT_EQ(env.entries("txs").size(), 1500u);
      // Id 1500 is even, so blobs[0] is the transaction the reference run had there and the final
      // rows can be compared with it.
      env.put("txs", u64s({1500}), blobs[0], MDB_INTEGERKEY);
    }
    test_store db;
    EXPECT_EQ(open_store(db, f, "*:WARNING,global:INFO"), "2000 / 2500  \r");
    db.close();
    EXPECT_EQ(raw_env(f).entries("txs_pruned"), ref_pruned);
    EXPECT_EQ(stored_version(f), 5u);
  }
}

TEST_F(StoreMigrate, ProgressGoesToTheDefaultLogAtMostOncePerIntervalWithTheRecentRate) {
  el::Loggers::setCategories("*:WARNING,global:INFO", true);
  using std::chrono::seconds;
  migration::progress_log log;
  // The log reads this variable as its clock, so the test moves time by hand and does not have to
  // sleep.
  migration::progress_log::time_point t{};
  log.set_clock([&] { return t; });
  log.restart(3);
  struct row {
    int advance_s;
    uint64_t done, total;
    std::string line;  // empty for none
  };
  const std::string from3 = "Converting the chain store from version 3: ";
  // The rate covers the time since the window opened or last logged. The third row comes 5 s after
  // the first, with 3000 - 1000 = 2000 entries, hence 400 per second; the fifth has 2000 entries
  // in 10 s, hence 200. Percentages are cut, not rounded: 700 of 800 is 87.5 and shows as 87. A
  // pass that starts over reopens the window without a line, so no rate is taken across two
  // passes.
  const row rows[] = {
      {0, 1000, 5000, ""},  // opens the window
      {2, 2000, 5000, ""},
      {3, 3000, 5000, from3 + "3000 / 5000 (60%), 400 entries/s"},
      {1, 4000, 5000, ""},
      {9, 5000, 5000, from3 + "5000 / 5000 (100%), 200 entries/s"},
      {6, 100, 800, ""},  // a new pass: another total
      {6, 700, 800, from3 + "700 / 800 (87%), 100 entries/s"},
      {6, 300, 800, ""},  // a new pass: the count went back
      {5, 800, 800, from3 + "800 / 800 (100%), 100 entries/s"},
  };
  capture->take();
  for (const row& r : rows) {
    SCOPED_TRACE(r.done);
    t += seconds(r.advance_s);
    log.report(r.done, r.total);
    const auto records = capture->take();
    std::vector<std::string> lines;
    for (const auto& rec : records)
      if (rec.logger == "global" && rec.level == el::Level::Info) lines.push_back(rec.message);
    EXPECT_EQ(lines, r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
  }
  // A new step opens a new window, whatever the time.
  log.restart(4);
  // Count and total are the same as in the last report and 20 s have gone by, so a line would be
  // due if the restart had not closed the old window.
  t += seconds(20);
  log.report(800, 800);
  EXPECT_TRUE(capture->take().empty());

  // A conversion reports to it: one batch opens the window, the next one logs.
  migration::progress_log& conversion = migration::conversion_log();
  // The clock set below refers to the local t, while conversion_log returns an object that
  // outlives this test. The destructor takes that clock out again on every way out, exceptions
  // included, and runs before t is gone.
  struct real_clock_after {
    migration::progress_log& log;
    ~real_clock_after() { log.set_clock({}); }
  } restore{conversion};
  // Time moves 10 s with each reading. The batch at 1000 opens the window and the one at 2000
  // logs: 1000 entries in 10 s make 100 per second.
  conversion.set_clock([&] { return t += seconds(10); });
  old_chain c;
  for (size_t i = 0; i < 2500; ++i) c.whole_txs.push_back(tx_to_blob(m.v1(1, 2, 2)));
  const std::string f = dir.file("lmdb");
  write_old_store(f, 1, c);
  test_store db;
  EXPECT_EQ(open_store(db, f, "*:WARNING,global:INFO"), "1000 / 2500  \r2000 / 2500  \r");
  EXPECT_EQ(messages(el::Level::Info, "Converting the chain store from version"),
            std::vector<std::string>{"Converting the chain store from version 1: 2000 / 2500 (80%), 100 entries/s"});
}

TEST_F(StoreMigrate, TwoToThreeCountsRingctOutputsUpToEachBlock) {
  old_chain c = plain_chain(5, {1}, {1000});
  // One entry per RingCT output, giving the height of its block. Two at height 0, three at 2 and
  // one at 4 add up to 2, 2, 5, 5, 6; blocks without outputs repeat the count before them.
  c.rct_output_heights = {0, 0, 2, 2, 2, 4};
  // Also the 80-byte records a stop between the replacement and the version
  // write leaves under version 2 (with stale counts in them).
  for (unsigned layout : {2u, 3u}) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    write_old_store(f, layout, c);
    raw_env(f).put("properties", version_key(), u32_value(2), 0);
    test_store db;
    open_store(db, f);
    ASSERT_TRUE(db.is_open()) << layout;
    EXPECT_EQ(db.get_block_cumulative_rct_outputs({0, 1, 2, 3, 4}), (std::vector<uint64_t>{2, 2, 5, 5, 6})) << layout;
  }
}

TEST_F(StoreMigrate, FailuresLeaveTheSourceVersion) {
  struct failure_case {
    const char* name;
    unsigned version;
    // Changes the chain before it is written, while damage_store changes the finished folder.
    // Either may be null and is then skipped.
    std::function<void(old_chain&)> damage;
    std::function<void(const std::string&)> damage_store;
    std::string error;
    std::string logged_error;
  };
  const std::vector<failure_case> cases = {
      {"output above the chain", 2,
       [](old_chain& c) {
         // Five blocks have heights 0 to 4, so 5 is the lowest height that is out of range.
         c.rct_output_heights = {0, 5};
       },
       nullptr, "Failed to build rct output distribution", "Output found claiming height >= blockchain height"},
      {"block_info height above the chain", 2, nullptr,
       [](const std::string& f) {
         raw_env env(f);
         raw_writer w(env);
         old_block b;
         // All records of block_info are duplicates under the key 0, so this adds a sixth record,
         // claiming height 9, beside the five real ones.
         w.put(w.table("block_info", RAW_IDF, nullptr, BlockchainLMDB::compare_uint64), u64s({0}),
               old_info_record(2, 9, b));
         w.commit();
       },
       "Bad height in block_info record", ""},
      {"mismatched transaction halves", 1, nullptr,
       [](const std::string& f) { raw_env(f).put("txs_pruned", u64s({0}), "x", MDB_INTEGERKEY | MDB_CREATE); },
       "Mismatched sizes for txs_pruned and txs_prunable", ""},
      {"empty blocks record", 3, nullptr,
       [](const std::string& f) { raw_env(f).put("blocks", u64s({2}), "", MDB_INTEGERKEY); },
       "Invalid data from m_blocks", ""},
  };
  for (const auto& c : cases) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    old_chain chain = plain_chain(5, {1}, {1000});
    if (c.damage) c.damage(chain);
    write_old_store(f, c.version, chain);
    if (c.damage_store) c.damage_store(f);
    // Taken after the damage and before the open, so the comparison at the end shows whether the
    // failed conversion touched the table.
    const rows_t before = raw_env(f).entries("block_info");
    {
      test_store db;
      EXPECT_EQ(text_of<DB_ERROR>([&] { open_store(db, f); }), c.error) << c.name;
      EXPECT_FALSE(db.is_open()) << c.name;
      const auto errors = messages(el::Level::Error);
      EXPECT_EQ(errors, c.logged_error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged_error})
          << c.name;
    }
    EXPECT_EQ(stored_version(f), c.version) << c.name;
    EXPECT_EQ(raw_env(f).entries("block_info"), before) << c.name;
  }
}

TEST_F(StoreMigrate, ThreeToFourCapsLongTermWeightsFromTheFirstForkedBlock) {
  struct weight_case {
    const char* name;
    std::vector<uint8_t> majors;
    std::vector<uint64_t> weights;
    std::vector<uint64_t> long_term;
  };
  // The cap is 1.4 times the median, and the median counts as at least 300000. In the second case
  // the blocks before height 2 weigh 100000 each, so the cap is 420000: 500000 and 420001 are cut
  // to it, and 100000 stays.
  const std::vector<weight_case> cases = {
      {"before the fork", {9}, {500000, 100000, 900000}, {500000, 100000, 900000}},
      {"floor median", {9, 9, 10}, {100000, 100000, 500000, 100000, 420001}, {100000, 100000, 420000, 100000, 420000}},
      // Window {400000, 600000}: median 500000, cap 700000.
      {"even window", {9, 9, 10}, {400000, 600000, 1000000}, {400000, 600000, 700000}},
      // Once forked, a later old major does not lift the cap.
      {"flag stays", {10, 10, 9}, {100000, 100000, 500000}, {100000, 100000, 420000}},
  };
  // Layout 4 under version 3: a stop between the replacement and the version
  // write; the long-term weights written then are recomputed.
  for (unsigned layout : {3u, 4u}) {
    for (const auto& c : cases) {
      temp_dir d;
      const std::string f = d.file("lmdb");
      old_chain chain = plain_chain(c.weights.size(), c.majors, c.weights);
      // A value that no case expects, so a long-term weight taken over from the old record instead
      // of being computed would fail the test.
      for (auto& b : chain.blocks) b.long_term_weight = 1;
      write_old_store(f, layout, chain);
      raw_env(f).put("properties", version_key(), u32_value(3), 0);
      test_store db;
      open_store(db, f);
      ASSERT_TRUE(db.is_open()) << c.name;
      EXPECT_EQ(db.get_long_term_block_weights(0, c.weights.size()), c.long_term) << c.name << layout;
      EXPECT_EQ(db.get_block_weights(0, c.weights.size()), c.weights) << c.name << layout;
    }
  }
}

TEST_F(StoreMigrate, ThreeToFourResumedRunComputesWhatAnUnbrokenRunDoes) {
  std::vector<uint64_t> weights;
  // Spreads the weights between 300001 and 800000 in a fixed, uneven order, so that some lie above
  // the cap and some below.
  for (uint64_t h = 0; h < 2500; ++h) weights.push_back(300001 + (h * 7919) % 500000);
  const old_chain c = plain_chain(weights.size(), {10}, weights);

  const std::string whole = dir.file("whole");
  write_old_store(whole, 3, c);
  std::vector<uint64_t> reference;
  {
    test_store db;
    open_store(db, whole);
    reference = db.get_long_term_block_weights(0, weights.size());
  }
  ASSERT_NE(reference, weights);  // the cap applies to some blocks

  // Stopped after the first commit: heights below 1000 converted into the
  // working table, the rest still in the old one.
  const std::string f = dir.file("stopped");
  write_old_store(f, 3, c);
  {
    raw_env env(f);
    raw_writer w(env);
    // The table is emptied and made anew, so that it receives the heights from 1000 on and nothing
    // else.
    w.drop("block_info");
    const MDB_dbi info = w.table("block_info", RAW_IDF, nullptr, BlockchainLMDB::compare_uint64);
    const MDB_dbi work = w.table("block_infn", RAW_IDF, nullptr, BlockchainLMDB::compare_uint64);
    for (uint64_t h = 0; h < c.blocks.size(); ++h) {
      old_block b = c.blocks[h];
      // The cap of a block depends on the blocks before it, so the converted part must carry the
      // values of the unbroken run for the rest to come out equal.
      b.long_term_weight = reference[h];
      if (h < 1000)
        w.put(work, u64s({0}), old_info_record(4, h, b));
      else
        w.put(info, u64s({0}), old_info_record(3, h, b));
    }
    w.commit();
  }
  test_store db;
  // The first mark is the resumed step, which goes on from 1000 to 2000. The other two are the
  // step from 4 to 5, which passes over all 2500 records from the beginning.
  EXPECT_EQ(open_store(db, f, "*:WARNING,global:INFO"), "2000 / 2500  \r1000 / 2500  \r2000 / 2500  \r");
  EXPECT_EQ(db.get_long_term_block_weights(0, weights.size()), reference);
}

TEST_F(StoreMigrate, FourToFiveWidensTheDifficultyAndKeepsTheOtherFields) {
  old_chain c = plain_chain(3, {16}, {5000});
  // The top bit is set, so a widening that extended the sign would fill the new upper half with
  // ones instead of zeros.
  c.blocks[2].difficulty = 0xfffffffffffffff0ull;
  for (size_t h = 0; h < 3; ++h) {
    // Both values differ from the block's height and from its weight of 5000, so fields that were
    // swapped or recomputed would be noticed.
    c.blocks[h].rct_outputs = 40 + h;
    c.blocks[h].long_term_weight = 4000 + h;
  }
  const std::string f = dir.file("lmdb");
  write_old_store(f, 4, c);
  rows_t converted;
  // The first round converts the store and then sets its version back to 4; the second must leave
  // the rows exactly as they are.
  for (int round = 0; round < 2; ++round) {
    {
      test_store db;
      open_store(db, f);
      ASSERT_TRUE(db.is_open());
      for (uint64_t h = 0; h < 3; ++h) {
        const old_block& b = c.blocks[h];
        EXPECT_EQ(db.get_block_cumulative_difficulty(h), difficulty_type(b.difficulty));
        EXPECT_EQ(db.get_block_hash_from_height(h), b.hash);
        EXPECT_EQ(db.get_block_timestamp(h), b.timestamp);
        EXPECT_EQ(db.get_block_already_generated_coins(h), b.coins);
        EXPECT_EQ(db.get_block_weight(h), b.weight);
        EXPECT_EQ(db.get_block_long_term_weight(h), b.long_term_weight);
        EXPECT_EQ(db.get_block_height(b.hash), h);
      }
      EXPECT_EQ(db.get_block_cumulative_rct_outputs({0, 1, 2}), (std::vector<uint64_t>{40, 41, 42}));
    }
    raw_env env(f);
    const auto tables = env.tables();
    EXPECT_FALSE(tables.count("block_infn") || tables.count("block_infm"));
    // The renamed table carries the flags of block_info.
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_dbi dbi;
    unsigned flags = 0;
    // Opened with no flags, since LMDB takes them from the file for a table that exists;
    // mdb_dbi_flags then reports what was stored.
    check_rc(mdb_dbi_open(txn, "block_info", 0, &dbi), "open");
    check_rc(mdb_dbi_flags(txn, dbi, &flags), "flags");
    mdb_txn_abort(txn);
    EXPECT_EQ(flags, RAW_IDF);
    const rows_t rows = env.entries("block_info");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& kv : rows) EXPECT_EQ(kv.second.size(), 96u);
    if (round == 0) {
      converted = rows;
      // All rows share the key 0 and their values begin with the height, so the last one in the
      // set is block 2. Its difficulty lies at offset 32, the lower half first.
      const std::string& top = std::prev(rows.end())->second;
      EXPECT_EQ(u64_from(top, 32), 0xfffffffffffffff0ull);
      EXPECT_EQ(u64_from(top, 40), 0u);
      // Stopped between the replacement and the version write: converted
      // records under version 4 must not be converted again.
      env.put("properties", version_key(), u32_value(4), 0);
    } else {
      EXPECT_EQ(rows, converted);
    }
  }
  EXPECT_EQ(stored_version(f), 5u);
}

TEST_F(StoreMigrate, IsV1TxReadsTheVersionOfThePrunedRecord) {
  test_store db;
  db.open(dir.file("lmdb"));
  // The made-up rows are written inside the store's own write transaction, which the abort at the
  // end throws away.
  db.block_wtxn_start();
  MDB_txn* txn = db.m_write_txn->m_txn;
  MDB_cursor* c;
  check_rc(mdb_cursor_open(txn, db.m_txs_pruned, &c), "cursor");
  for (uint64_t id = 0; id < 3; ++id) {
    // The first byte holds the transaction's version. Id 2 gets an empty record with no byte to
    // read, and id 3 used below has no record at all, which is a different error.
    const std::string value = id == 0 ? "\x01rest" : id == 1 ? "\x02rest" : "";
    MDB_val k = lmdb_detail::val_of(id), v{value.size(), const_cast<char*>(value.data())};
    check_rc(mdb_cursor_put(c, &k, &v, 0), "put");
  }
  struct v1_case {
    uint64_t id;
    bool v1;
    std::string error;
  };
  for (const auto& t : std::vector<v1_case>{
           {0, true, ""},
           {1, false, ""},
           {2, false, "Invalid transaction pruned data"},
           {3, false, std::string("Failed to find transaction pruned data: ") + mdb_strerror(MDB_NOTFOUND)}}) {
    uint64_t id = t.id;
    // The MDB_val holds just a pointer to the id, so id has to live until is_v1_tx is done.
    MDB_val k = lmdb_detail::val_of(id);
    if (t.error.empty())
      EXPECT_EQ(is_v1_tx(c, &k), t.v1) << t.id;
    else
      EXPECT_EQ(text_of<DB_ERROR>([&] { is_v1_tx(c, &k); }), t.error) << t.id;
  }
  db.block_wtxn_abort();
}

TEST_F(StoreMigrate, FirstBlockOfAStoreIsReadWhateverItsVersion) {
  const std::string old = dir.file("old"), fresh = dir.file("fresh");
  write_old_store(old, 4, plain_chain(2, {16}, {1000}));
  {
    test_store db;
    db.open(fresh);
  }
  // Filled beforehand, so the check on the empty store shows that the blob is cleared. A store
  // without blocks counts as read and gives an empty blob; a folder that does not exist gives
  // false.
  std::string blob = "left over";
  ASSERT_TRUE(read_stored_first_block(old, blob));
  // The leading byte is the block's major version, 16. The literal is split because b is a hex
  // digit and would otherwise be read as part of the escape.
  EXPECT_EQ(blob, std::string("\x10") + "block 0");
  ASSERT_TRUE(read_stored_first_block(fresh, blob));
  EXPECT_EQ(blob, "");
  EXPECT_FALSE(read_stored_first_block(dir.file("none"), blob));
  // Reading converted nothing.
  EXPECT_EQ(stored_version(old), 4u);
}
