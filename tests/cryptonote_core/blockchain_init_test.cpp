// What init makes of the store, the network and the test settings: the
// refusals, the drav flags and the fork schedule it hands the tracker.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "blockchain_fixture.h"
#include "memory_chain_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

using fork_pair = std::pair<std::uint8_t, std::uint64_t>;
// Pairs of fork version and first height. The table travels as a bare pointer with no length, so
// the {0, 0} pair marks its end. Read as a schedule: version 1 at height 0, 16 from 1 to 39, 17
// from 40 on.
const fork_pair custom_table[] = {{1, 0}, {16, 1}, {17, 40}, {0, 0}};

// A store of another kind than LMDB, open.
class other_store : public memory_chain_store {
 public:
  // Marked open so that a refusal is about the kind of store, not about an unopened one.
  other_store() { m_open = true; }
  void close() override {}
};

// Each test starts with a fresh chain over raw pool storage and a probe store that reports its own
// deletion through store_deleted. The flag is declared before chain, so it outlives a store the
// chain still holds.
class InitSettings : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  void TearDown() override {
    // The chain goes first, while the log capture, the pool storage and the folder its store lies
    // in still exist.
    chain.reset();
    LogFixture::TearDown();
  }

  std::unique_ptr<Blockchain> fresh_chain() { return std::make_unique<Blockchain>(pool()); }
  // The counter gives every store a folder of its own (lmdb0, lmdb1, ...), so no row meets data
  // left by an earlier one. The pointer is raw because the caller hands the store to a chain.
  probe_store* open_store() {
    auto* s = new probe_store(store_deleted);
    s->open(dir.file("lmdb" + std::to_string(stores++)));
    return s;
  }
  // Taking the records empties the capture: a call reports only what was logged since the previous
  // one, which keeps the rows of a table apart.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error && r.logger == "blockchain") out.push_back(r.message);
    return out;
  }
  // No pool is constructed here; the chain merely gets a reference to zeroed bytes. A test whose
  // init needs a working pool has to construct one in this storage first.
  tx_memory_pool& pool() { return *reinterpret_cast<tx_memory_pool*>(pool_storage); }

  samples::maker m{5};
  temp_dir dir;
  int stores = 0;
  std::atomic<bool> store_deleted{false};
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
};

TEST_F(InitSettings, RefusedCombinations) {
  struct row {
    const char* what;
    network_type nettype;
    bool offline;
    bool lmdb;
    std::uint32_t mode;  // with test settings unless no_options
    const fork_pair* table;
    bool no_options;
    const char* message;
  };
  // Each row breaks one rule and keeps the earlier ones. The last four staking rows share a
  // message because it covers both directions: mode 2 must come without a table, while modes 0, 1
  // and 3 must bring one.
  const row rows[] = {
      {"staking tests off the fake chain", MAINNET, true, true, 1, custom_table, false,
       "DRAV staking tests require FAKECHAIN with LMDB"},
      {"staking tests on another store", FAKECHAIN, true, false, 3, custom_table, false,
       "DRAV staking tests require FAKECHAIN with LMDB"},
      {"custom fixtures online", FAKECHAIN, false, true, 1, custom_table, false,
       "Custom DRAV staking fixtures require offline mode"},
      {"fixed schedule with a table", FAKECHAIN, true, true, 2, custom_table, false,
       "Network regtest uses the fixed DRAV fork schedule"},
      {"mode 0 without a table", FAKECHAIN, true, true, 0, nullptr, false,
       "Network regtest uses the fixed DRAV fork schedule"},
      {"mode 1 without a table", FAKECHAIN, true, true, 1, nullptr, false,
       "Network regtest uses the fixed DRAV fork schedule"},
      {"mode 3 without a table", FAKECHAIN, true, true, 3, nullptr, false,
       "Network regtest uses the fixed DRAV fork schedule"},
      {"main network on another store", MAINNET, false, false, 0, nullptr, true,
       "DRAV mainnet requires an LMDB policy store"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    chain = fresh_chain();
    // An earlier row's store has set the flag, so without this reset the deletion check below
    // would pass by itself.
    store_deleted = false;
    // The cast gives both branches the common type BlockchainDB*; the two store classes do not
    // convert to each other.
    BlockchainDB* db = r.lmdb ? static_cast<BlockchainDB*>(open_store()) : new other_store;
    test_options opts;
    opts.drav_test_mode = r.mode;
    opts.hard_fork_table = r.table;
    EXPECT_FALSE(
        blockchain_test_access::apply_init_settings(*chain, db, r.nettype, r.offline, r.no_options ? nullptr : &opts));
    EXPECT_EQ(errors(), std::vector<std::string>{r.message});
    EXPECT_EQ(chain->init_failure(), r.message);
    // The chain manager holds the store from here and releases it once.
    EXPECT_EQ(blockchain_test_access::db(*chain), db);
    // A refusal comes before a fork tracker is made.
    EXPECT_EQ(blockchain_test_access::hardfork(*chain), nullptr);
    chain.reset();
    // Only the probe store carries the deletion flag; other_store has no way to report.
    if (r.lmdb) {
      EXPECT_TRUE(store_deleted);
    }
  }
}

TEST_F(InitSettings, MissingOrUnopenedStore) {
  // One chain takes both calls, which also shows that a refused null store does not spoil the next
  // attempt.
  chain = fresh_chain();
  EXPECT_FALSE(blockchain_test_access::apply_init_settings(*chain, nullptr, MAINNET, false, nullptr));
  EXPECT_EQ(errors(), std::vector<std::string>{"Attempted to init Blockchain with null DB"});

  // Constructed but never given to open(), so the store is non-null and still unusable.
  auto* closed = new probe_store(store_deleted);
  EXPECT_FALSE(blockchain_test_access::apply_init_settings(*chain, closed, MAINNET, false, nullptr));
  EXPECT_EQ(errors(), std::vector<std::string>{"Attempted to init Blockchain with unopened DB"});
  // Deleted here, and not kept to be deleted again.
  EXPECT_TRUE(store_deleted);
  EXPECT_EQ(blockchain_test_access::db(*chain), nullptr);
}

// A fake chain without its test settings is refused before the store is
// looked at; the store handed over goes with the refusal, not later.
TEST_F(InitSettings, FakeChainWithoutOptionsReleasesTheStore) {
  chain = fresh_chain();
  probe_store* db = open_store();
  // The chain owns the store from this call on and deletes it with the refusal, so db dangles
  // afterwards and only the flag may be asked.
  EXPECT_FALSE(chain->init(std::unique_ptr<BlockchainDB>(db), FAKECHAIN, true));
  EXPECT_EQ(errors(), std::vector<std::string>{"fake chain network type used without options"});
  EXPECT_EQ(chain->init_failure(), "fake chain network type used without options");
  EXPECT_TRUE(store_deleted);
  EXPECT_EQ(blockchain_test_access::db(*chain), nullptr);
}

TEST_F(InitSettings, DravFlagsAndNetwork) {
  struct row {
    const char* what;
    network_type nettype;
    bool offline;
    bool with_options;
    std::uint32_t mode;
    const fork_pair* table;
    // Differs from nettype in one row: passing test settings turns MAINNET into FAKECHAIN.
    network_type expected_net;
    bool branch, policy, emission_schedule;
  };
  // The three flags vary independently. The branch is on for the main network and modes 1 to 3,
  // the policy for the main network and modes 2 and 3. The emission schedule is on for the main
  // network and modes 0 and 3, so mode 2 has the policy without it.
  const row rows[] = {
      {"main network", MAINNET, false, false, 0, nullptr, MAINNET, true, true, true},
      {"test network", TESTNET, false, false, 0, nullptr, TESTNET, false, false, false},
      {"stage network", STAGENET, false, false, 0, nullptr, STAGENET, false, false, false},
      {"test settings without staking", MAINNET, false, true, 0, custom_table, FAKECHAIN, false, false, true},
      {"custom staking fixtures", FAKECHAIN, true, true, 1, custom_table, FAKECHAIN, true, false, false},
      {"fixed schedule", FAKECHAIN, false, true, 2, nullptr, FAKECHAIN, true, true, false},
      {"custom schedule, full policy", FAKECHAIN, false, true, 3, custom_table, FAKECHAIN, true, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    chain = fresh_chain();
    probe_store* db = open_store();
    test_options opts;
    opts.drav_test_mode = r.mode;
    opts.hard_fork_table = r.table;
    // The trailing 7 is the fixed difficulty, read back below. ASSERT ends the test here because
    // the checks that follow describe an accepted setup.
    ASSERT_TRUE(blockchain_test_access::apply_init_settings(*chain, db, r.nettype, r.offline,
                                                            r.with_options ? &opts : nullptr, 7));
    EXPECT_EQ(chain->get_nettype(), r.expected_net);
    EXPECT_EQ(blockchain_test_access::drav_branch_enabled(*chain), r.branch);
    EXPECT_EQ(blockchain_test_access::drav_policy_active(*chain), r.policy);
    // The emission schedule is checked on the store, since init has to pass that setting on to it.
    EXPECT_EQ(db->native_features(), r.emission_schedule);
    EXPECT_EQ(blockchain_test_access::offline(*chain), r.offline);
    EXPECT_EQ(blockchain_test_access::fixed_difficulty(*chain), 7);
    EXPECT_TRUE(errors().empty());
  }
}

TEST_F(InitSettings, ForkSchedules) {
  struct row {
    const char* what;
    network_type nettype;
    std::uint32_t mode;
    const fork_pair* table;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> ideal;  // height -> scheduled version
    std::uint64_t first_17;
  };
  // Heights are picked on both sides of each switch: in the custom table 39 still gives 16 and 40
  // gives 17.
  const row rows[] = {
      {"fixed schedule", FAKECHAIN, 2, nullptr, {{0, 1}, {1, 16}, {9999, 16}, {10000, 17}}, 10000},
      {"custom table", FAKECHAIN, 3, custom_table, {{0, 1}, {1, 16}, {39, 16}, {40, 17}}, 40},
      {"main network", MAINNET, 0, nullptr, {{0, 1}, {1, 16}, {9999, 16}, {10000, 17}}, 10000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    chain = fresh_chain();
    test_options opts;
    opts.drav_test_mode = r.mode;
    opts.hard_fork_table = r.table;
    probe_store* db = open_store();
    // The main network row passes no options, as they would turn it into a fake chain.
    ASSERT_TRUE(blockchain_test_access::apply_init_settings(*chain, db, r.nettype, true,
                                                            r.nettype == FAKECHAIN ? &opts : nullptr));
    const HardFork* hf = blockchain_test_access::hardfork(*chain);
    ASSERT_NE(hf, nullptr);
    for (const auto& [height, version] : r.ideal) EXPECT_EQ(hf->get_ideal_version(height), version) << height;
    EXPECT_EQ(hf->get_earliest_ideal_height_for_version(17), r.first_17);
    EXPECT_EQ(hf->get_window_size(), 10080u);
    // The store hands its blocks to this tracker.
    block genesis;
    // Version 1 is what all three schedules ask for at height 0.
    genesis.major_version = genesis.minor_version = 1;
    genesis.miner_tx = m.miner_tx(0);
    db->block_wtxn_start();
    db->add_block({genesis, block_to_blob(genesis)}, 100, 100, 1, 15000000000000000ull, {});
    db->block_wtxn_stop();
    EXPECT_EQ(hf->get(0), 1);
    // With one block stored the next height is 1, where each schedule already says 16.
    EXPECT_EQ(chain->get_current_hard_fork_version(), 16);
  }
}

// The genesis block of a new store is committed by init itself: a commit the
// store fails (a full disk) refuses init with the store's words, leaves no
// block, and the next init on the same store writes it.
TEST_F(InitSettings, AGenesisBlockTheStoreCannotCommitRefusesInit) {
  test_options opts;
  opts.drav_test_mode = 3;
  opts.hard_fork_table = custom_table;
  // Both rounds open the same folder, so the second starts from whatever the failed commit left
  // behind.
  const std::string folder = dir.file("genesis");
  // The failing round must come first; after a successful one the genesis block would already be
  // there.
  for (const int failures : {1, 0}) {
    SCOPED_TRACE(failures);
    chain = fresh_chain();
    // This init can run to its end, so a real pool is built in the storage. Chain and pool refer
    // to each other, which is why the chain is constructed first, with only the pool's address.
    new (pool_storage) tx_memory_pool(*chain);
    auto* db = new probe_store(store_deleted);
    db->open(folder);
    // Set after open(), so the failure strikes a commit made by init and not one made while
    // opening.
    db->fail_commits = failures;
    const bool taken = chain->init(std::unique_ptr<BlockchainDB>(db), FAKECHAIN, true, &opts);
    EXPECT_EQ(taken, failures == 0);
    // Reading db is valid even after the refusal: at this stage the chain keeps the store until it
    // is shut down.
    EXPECT_EQ(db->height(), failures == 0 ? 1u : 0u);
    if (failures) {
      EXPECT_EQ(chain->init_failure(),
                "The genesis block could not be stored: Cannot commit an invalidated LMDB write transaction");
      EXPECT_EQ(db->m_write_txn, nullptr);
    } else {
      EXPECT_EQ(chain->init_failure(), "");
      // What a first start writes fits the room a new store is refused without.
      EXPECT_LE(boost::filesystem::file_size(folder + "/data.mdb") + lock_file_bytes(126), new_store_bytes());
    }
    // The chain is shut down and destroyed before the pool it refers to. The pool needs an
    // explicit destructor call because it was built by placement new.
    chain->deinit();
    chain.reset();
    pool().~tx_memory_pool();
  }
}

TEST_F(InitSettings, AnExistingTrackerIsKept) {
  chain = fresh_chain();
  probe_store* db = open_store();
  // A window of 8 tells this tracker from one made by init, whose window is 10080.
  HardFork* shared = new HardFork(*db, 1, 0, 100, 50, 8, 50);
  // Attached without a store, so the settings call below supplies it while finding a tracker in
  // place.
  blockchain_test_access::attach(*chain, nullptr, shared, MAINNET);
  ASSERT_TRUE(blockchain_test_access::apply_init_settings(*chain, db, TESTNET, false, nullptr));
  EXPECT_EQ(blockchain_test_access::hardfork(*chain), shared);
  EXPECT_EQ(shared->get_window_size(), 8u);
}

// Blocks are appended under one schedule, then the tracker is swapped for another, so that stored
// versions and ideal versions can disagree when the repair runs.
class TopRepair : public blockchain_fixture {
 protected:
  // Replaces the tracker by one with this schedule over the same store.
  void reschedule(const std::vector<fork_pair>& schedule, std::uint8_t base_version = 1) {
    auto* next = new HardFork(*store, base_version);
    // Fork times rise with the index (1, 2, 3). A failed ASSERT leaves only this helper, before
    // the swap, so the old tracker stays in use.
    for (std::size_t n = 0; n < schedule.size(); ++n)
      ASSERT_TRUE(next->add_fork(schedule[n].first, schedule[n].second, 0, static_cast<std::time_t>(n + 1)));
    next->init();
    // The store is pointed at the new tracker before the old one is deleted, or it would hold a
    // dangling pointer.
    store->set_hard_fork(next);
    // Must precede attach: until then the chain still names the old tracker, afterwards it would
    // name next.
    delete blockchain_test_access::hardfork(*chain);
    blockchain_test_access::attach(*chain, store, next, FAKECHAIN);
  }
};

TEST_F(TopRepair, PopsTopBlocksUntilTheirVersionAgreesWithTheSchedule) {
  std::vector<block> blocks;
  for (int n = 0; n < 5; ++n) blocks.push_back(append());
  // Version 17 now starts at height 3, so blocks 4 and 3, stored as 16, disagree and block 2
  // agrees: two pops leave a height of 3.
  reschedule({{1, 0}, {16, 1}, {17, 3}});
  // The repair reports at info level under "global", which the fixture's usual categories may not
  // let through.
  el::Loggers::setCategories("*:WARNING,global:INFO", true);
  capture->take();

  EXPECT_EQ(blockchain_test_access::repair_top_version(*chain), 2u);
  EXPECT_EQ(store->height(), 3u);
  EXPECT_EQ(store->top_block_hash(), blocks[2].hash);
  std::ostringstream first, done;
  first << "Current top block " << blocks[4].hash << " at height 4 has version 16 which disagrees with the ideal "
        << "version 17";
  done << "Initial popping done, top block: " << blocks[2].hash << ", top height: 2, block version: 16";
  EXPECT_EQ(logged(el::Level::Info, "global"),
            (std::vector<std::string>{first.str(), "Popping blocks... 4", done.str()}));

  // A second run finds the top in agreement, pops nothing and logs nothing.
  EXPECT_EQ(blockchain_test_access::repair_top_version(*chain), 0u);
  EXPECT_TRUE(logged(el::Level::Info, "global").empty());
}

TEST_F(TopRepair, LeavesTheChainWhenNothingMayOrNeedBePopped) {
  for (int n = 0; n < 4; ++n) append();
  // A schedule of version 1 alone never asks for a pop.
  reschedule({{1, 0}});
  EXPECT_EQ(blockchain_test_access::repair_top_version(*chain), 0u);
  EXPECT_EQ(store->height(), 4u);

  // Every block disagrees with this one, the genesis block included: that one stays.
  reschedule({{17, 0}}, 17);
  // Heights 3, 2 and 1 are popped, which gives 3 and leaves a chain of one block.
  EXPECT_EQ(blockchain_test_access::repair_top_version(*chain), 3u);
  EXPECT_EQ(store->height(), 1u);

  for (int n = 0; n < 3; ++n) append();
  reschedule({{1, 0}, {16, 1}, {17, 2}});
  // The tracker is swapped while the store is still writable; only then is the same folder
  // reopened read-only, where the repair must leave all four blocks alone.
  store->close();
  store->open(folder, DB_OPEN_READ_ONLY);
  EXPECT_EQ(blockchain_test_access::repair_top_version(*chain), 0u);
  EXPECT_EQ(store->height(), 4u);
}

}  // namespace
