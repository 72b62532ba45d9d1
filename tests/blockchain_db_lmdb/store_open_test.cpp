#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

class StoreOpen : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The node's logging set-up keeps fatal lines from ending the process.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    el::Loggers::setCategories("*:WARNING", true);
  }
  std::vector<std::string> lines(el::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
};

const std::set<std::string> chain_tables = {"alt_blocks",
                                            "block_heights",
                                            "block_info",
                                            "blocks",
                                            "drav_policy_locks_v1",
                                            "drav_policy_states_v1",
                                            "drav_policy_undo_v1",
                                            "hf_versions",
                                            "output_amounts",
                                            "output_txs",
                                            "properties",
                                            "spent_keys",
                                            "tx_indices",
                                            "tx_outputs",
                                            "txpool_blob",
                                            "txpool_meta",
                                            "txs",
                                            "txs_prunable",
                                            "txs_prunable_hash",
                                            "txs_prunable_tip",
                                            "txs_pruned"};

// A store with the chain tables of a read-only opening, written without the store.
void make_fixture(const std::string& folder, const std::string* version, bool with_block, bool with_policy,
                  bool with_prunable_tip = true) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 1ull << 30);
  const unsigned I = MDB_INTEGERKEY, IDF = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
  const std::vector<std::pair<const char*, unsigned>> tables = {
      {"blocks", I},      {"block_info", IDF},       {"block_heights", IDF},     {"txs", I},
      {"txs_pruned", I},  {"txs_prunable", I},       {"txs_prunable_hash", IDF}, {"tx_indices", IDF},
      {"tx_outputs", I},  {"output_txs", IDF},       {"output_amounts", IDF},    {"spent_keys", IDF},
      {"txpool_meta", 0}, {"txpool_blob", 0},        {"alt_blocks", 0},          {"hf_versions", I},
      {"properties", 0},  {"hf_starting_heights", 0}};
  for (const auto& t : tables) env.create_table(t.first, t.second);
  if (with_prunable_tip) env.create_table("txs_prunable_tip", IDF);
  if (with_policy)
    for (const char* t : {"drav_policy_states_v1", "drav_policy_locks_v1", "drav_policy_undo_v1"}) env.create_table(t);
  if (version) env.put("properties", version_key(), *version, 0);
  if (with_block) env.put("blocks", u64_key(0), "block blob", MDB_INTEGERKEY);
}

}  // namespace

TEST_F(StoreOpen, NewFolderGetsEveryTableVersionFiveAndAOneGibMap) {
  for (int round = 0; round < 2; ++round) {
    {
      test_store db;
      db.open(folder, DB_OPEN_FAST);
      ASSERT_TRUE(db.is_open());
      EXPECT_TRUE(db.m_drav_policy.open);
      EXPECT_EQ(db.height(), 0u);
      EXPECT_FALSE(db.is_read_only());
      db.close();
      EXPECT_FALSE(db.is_open());
    }
    raw_env env(folder);
    EXPECT_EQ(env.tables(), chain_tables) << "round " << round;
    EXPECT_EQ(env.map_size(), 1073741824u);
    const auto props = env.entries("properties");
    ASSERT_EQ(props.size(), 1u);
    EXPECT_EQ(props.begin()->first, version_key());
    EXPECT_EQ(props.begin()->second, std::string("\x05\x00\x00\x00", 4));
  }
}

TEST_F(StoreOpen, SecondOpenIsRefusedAndTheFirstStaysUsable) {
  test_store db;
  db.open(folder);
  capture->take();
  try {
    db.open(folder);
    FAIL() << "second open accepted";
  } catch (const DB_OPEN_FAILURE& e) {
    EXPECT_STREQ(e.what(), "Attempted to open db, but it's already open");
  }
  EXPECT_EQ(lines(el::Level::Warning), std::vector<std::string>{"Attempted to open db, but it's already open"});
  EXPECT_TRUE(db.is_open());
  EXPECT_EQ(db.height(), 0u);
}

TEST_F(StoreOpen, OldLayoutFilesInTheParentFolderAreRefused) {
  for (const char* name : {"data.mdb", "lock.mdb"}) {
    temp_dir parent;
    std::ofstream(parent.file(name)).put('x');
    const std::string sub = parent.file("lmdb");
    test_store db;
    capture->take();
    try {
      db.open(sub);
      FAIL() << "opened beside " << name;
    } catch (const DB_ERROR& e) {
      EXPECT_EQ(e.what(), "The store's files of an old layout are in " + parent.path().string() +
                              ": move data.mdb and/or lock.mdb to " + sub + ", or delete them, and then restart");
    }
    EXPECT_EQ(
        lines(el::Level::Warning),
        (std::vector<std::string>{"Found existing LMDB files in " + parent.path().string(),
                                  "Move data.mdb and/or lock.mdb to " + sub + ", or delete them, and then restart"}));
    // Made by the open, and gone with its refusal.
    EXPECT_FALSE(boost::filesystem::exists(sub));
    EXPECT_FALSE(db.is_open());
  }
}

TEST_F(StoreOpen, VersionRules) {
  struct version_case {
    const char* name;
    bool has_version;
    uint32_t version;
    bool with_block;
    bool read_only;
    bool opens;
    std::vector<std::string> warnings;
    std::vector<std::string> fatals;
  };
  const std::vector<std::string> incompatible = {"Existing lmdb database is incompatible with this version.",
                                                 "Please delete the existing database and resync."};
  const std::vector<version_case> cases = {
      {"later version",
       true,
       6,
       true,
       false,
       false,
       {"Existing lmdb database was made by a later version (6). We don't know how it will change yet."},
       incompatible},
      {"blocks without version", false, 0, true, false, false, {}, incompatible},
      {"older, read-only",
       true,
       4,
       true,
       true,
       false,
       {},
       {"Existing lmdb database needs to be converted, which cannot be done on a read-only database.",
        "Please run tarvikd once to convert the database."}},
      {"current, read-only", true, 5, true, true, true, {}, {}},
  };
  for (const auto& c : cases) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    const std::string v = u32_value(c.version);
    make_fixture(f, c.has_version ? &v : nullptr, c.with_block, true);
    el::Loggers::setCategories("*:WARNING", true);
    capture->take();
    test_store db;
    db.open(f, c.read_only ? DB_OPEN_READ_ONLY : DB_OPEN_FAST);
    EXPECT_EQ(db.is_open(), c.opens) << c.name;
    const auto records = capture->take();
    std::vector<std::string> warnings, fatals;
    for (const auto& r : records) {
      if (r.level == el::Level::Warning) warnings.push_back(r.message);
      if (r.level == el::Level::Fatal) fatals.push_back(r.message);
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(fatals, c.fatals) << c.name;
    if (!c.opens) {
      // Closed again: the environment can be opened by someone else.
      raw_env env(f);
      EXPECT_EQ(env.entries("properties").size(), c.has_version ? 1u : 0u) << c.name;
    }
  }
}

TEST_F(StoreOpen, EmptyStoreWithoutVersionGetsVersionFive) {
  make_fixture(folder, nullptr, false, true);
  {
    test_store db;
    db.open(folder);
    EXPECT_TRUE(db.is_open());
  }
  raw_env env(folder);
  EXPECT_EQ(env.entries("properties"), (std::set<std::pair<std::string, std::string>>{{version_key(), u32_value(5)}}));
}

TEST_F(StoreOpen, ReadOnlyOpenWithoutPolicyTablesTouchesNothing) {
  const std::string v = u32_value(5);
  // No txs_prunable_tip: a read-only creating open of it would fail.
  make_fixture(folder, &v, true, false, false);
  {
    test_store db;
    db.open(folder, DB_OPEN_READ_ONLY);
    ASSERT_TRUE(db.is_open());
    EXPECT_FALSE(db.m_drav_policy.open);
    EXPECT_TRUE(db.is_read_only());
    EXPECT_EQ(db.height(), 1u);
  }
  raw_env env(folder);
  const auto tables = env.tables();
  EXPECT_EQ(tables.count("hf_starting_heights"), 1u);
  EXPECT_EQ(tables.count("txs_prunable_tip"), 0u);
  EXPECT_EQ(tables.count("drav_policy_states_v1"), 0u);
}

TEST_F(StoreOpen, LargerStoredMapStays) {
  boost::filesystem::create_directories(folder);
  {
    raw_env env(folder, 0, 3ull << 30);
    env.create_table("x");
  }
  test_store db;
  db.open(folder);
  raw_env env(folder);
  EXPECT_EQ(env.map_size(), 3ull << 30);
}

TEST(StoreComparators, Hash32DecidesByTheLastByteFirst) {
  unsigned char a[32] = {}, b[32] = {};
  MDB_val va{32, a}, vb{32, b};
  EXPECT_EQ(BlockchainLMDB::compare_hash32(&va, &vb), 0);
  a[0] = 0xff;
  b[31] = 0x01;
  EXPECT_EQ(BlockchainLMDB::compare_hash32(&va, &vb), -1);
  EXPECT_EQ(BlockchainLMDB::compare_hash32(&vb, &va), 1);
  a[31] = 0x01;
  EXPECT_EQ(BlockchainLMDB::compare_hash32(&va, &vb), 1);
  // Longer records compare by their leading 32 bytes alone.
  unsigned char c[40] = {}, d[40] = {};
  c[39] = 9;
  MDB_val vc{40, c}, vd{40, d};
  EXPECT_EQ(BlockchainLMDB::compare_hash32(&vc, &vd), 0);
}

TEST(StoreComparators, StringAndUint64Order) {
  struct str_case {
    std::string a, b;
    int sign;
  };
  for (const auto& c : std::vector<str_case>{{"version", "version", 0},
                                             {"ver", "version", -1},
                                             {"version", "ver", 1},
                                             {std::string("version", 8), "version", 1},
                                             {"pruning_seed", "version", -1},
                                             {"\xff", "a", 1}}) {
    MDB_val va{c.a.size(), const_cast<char*>(c.a.data())}, vb{c.b.size(), const_cast<char*>(c.b.data())};
    const int r = BlockchainLMDB::compare_string(&va, &vb);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  uint64_t x = 1ull << 63, y = 2;
  MDB_val vx{8, &x}, vy{8, &y};
  EXPECT_EQ(BlockchainLMDB::compare_uint64(&vx, &vy), 1);
  EXPECT_EQ(BlockchainLMDB::compare_uint64(&vy, &vx), -1);
  EXPECT_EQ(BlockchainLMDB::compare_uint64(&vx, &vx), 0);
}

TEST_F(StoreOpen, ResetEmptiesTheChainAndKeepsPoolAndAlternativeBlocks) {
  {
    test_store closed;
    try {
      closed.reset();
      FAIL() << "reset of a closed store";
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), "DB operation attempted on a not-open DB instance");
    }
  }
  test_store db;
  db.open(folder);
  db.block_wtxn_start();
  MDB_txn* txn = db.m_write_txn->m_txn;
  const std::string hash(32, '\x11'), blob(2048, 'b'), meta(192, '\0');
  const std::string height0 = u64_key(0);
  MDB_val k0{8, const_cast<char*>(height0.data())}, vb{blob.size(), const_cast<char*>(blob.data())};
  ASSERT_EQ(mdb_put(txn, db.m_blocks, &k0, &vb, 0), 0);
  MDB_val kh{32, const_cast<char*>(hash.data())}, vm{meta.size(), const_cast<char*>(meta.data())};
  ASSERT_EQ(mdb_put(txn, db.m_txpool_meta, &kh, &vm, 0), 0);
  ASSERT_EQ(mdb_put(txn, db.m_txpool_blob, &kh, &vb, 0), 0);
  ASSERT_EQ(mdb_put(txn, db.m_alt_blocks, &kh, &vb, 0), 0);
  db.block_wtxn_stop();
  ASSERT_EQ(db.height(), 1u);

  db.reset();
  EXPECT_EQ(db.height(), 0u);
  db.close();
  raw_env env(folder);
  EXPECT_TRUE(env.entries("blocks").empty());
  EXPECT_EQ(env.entries("properties"), (std::set<std::pair<std::string, std::string>>{{version_key(), u32_value(5)}}));
  EXPECT_EQ(env.entries("txpool_meta").size(), 1u);
  EXPECT_EQ(env.entries("txpool_blob").size(), 1u);
  EXPECT_EQ(env.entries("alt_blocks").size(), 1u);
}

TEST_F(StoreOpen, FilesNameAndSize) {
  test_store db;
  EXPECT_EQ(db.get_db_name(), "lmdb");
  EXPECT_TRUE(db.remove_data_file(dir.file("nowhere")));
  db.open(folder);
  EXPECT_EQ(db.get_filenames(), (std::vector<std::string>{folder + "/data.mdb", folder + "/lock.mdb"}));
  EXPECT_EQ(db.get_database_size(), boost::filesystem::file_size(folder + "/data.mdb"));
  EXPECT_GT(db.get_database_size(), 0u);
  db.close();
  EXPECT_TRUE(db.remove_data_file(folder));
  EXPECT_FALSE(boost::filesystem::exists(folder + "/data.mdb"));
  EXPECT_EQ(db.get_database_size(), 0u);
}

TEST_F(StoreOpen, CloseAbortsARunningBatch) {
  el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:TRACE", true);
  test_store db;
  db.open(folder);
  ASSERT_TRUE(db.batch_start());
  db.block_wtxn_start();
  const std::string k = u64_key(0), v = "blob";
  MDB_val mk{8, const_cast<char*>(k.data())}, mv{v.size(), const_cast<char*>(v.data())};
  ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, db.m_blocks, &mk, &mv, 0), 0);
  db.block_wtxn_stop();
  capture->take();
  db.close();
  bool traced = false;
  for (const auto& r : capture->take())
    traced |= r.message == "close() first calling batch_abort() due to active batch transaction";
  EXPECT_TRUE(traced);
  EXPECT_FALSE(db.is_open());
  raw_env env(folder);
  EXPECT_TRUE(env.entries("blocks").empty());
}

namespace {

std::string refusal_of(const std::function<void()>& open) {
  try {
    open();
  } catch (const DB_EXCEPTION& e) {
    return e.what();
  }
  return "accepted";
}

// A closed store of this node in `folder`, with one block.
void make_store(const std::string& folder) {
  test_store db;
  db.open(folder);
  db.block_wtxn_start();
  MDB_val k{sizeof(uint64_t), const_cast<char*>("\0\0\0\0\0\0\0\0")}, v{5, const_cast<char*>("block")};
  check_rc(mdb_put(db.m_write_txn->m_txn, db.m_blocks, &k, &v, MDB_APPEND), "put block");
  db.block_wtxn_stop();
  db.close();
}

}  // namespace

// LMDB sizes its lock file by its reader slots; the node allocates that size
// before LMDB opens the file, so the two must agree.
TEST_F(StoreOpen, LockFileSizeIsLmdbsOwn) {
  for (unsigned readers : {126u, 127u, 300u}) {
    const std::string at = dir.file("raw" + std::to_string(readers));
    boost::filesystem::create_directories(at);
    MDB_env* env;
    check_rc(mdb_env_create(&env), "env_create");
    check_rc(mdb_env_set_maxreaders(env, readers), "maxreaders");
    check_rc(mdb_env_open(env, at.c_str(), 0, 0644), "env_open");
    mdb_env_close(env);
    EXPECT_EQ(boost::filesystem::file_size(at + "/lock.mdb"), lock_file_bytes(readers)) << readers;
  }
  test_store db;
  db.open(folder);
  struct stat st;
  ASSERT_EQ(::stat((folder + "/lock.mdb").c_str(), &st), 0);
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size)) << "a sparse lock file";
}

// A link at the store's own files is refused before LMDB opens them, and the
// file it leads to is left as it was.
TEST_F(StoreOpen, LinksAtTheStoreFilesAreRefusedAndTheirTargetsKept) {
  const std::string notes = dir.file("notes.txt"), text = "the operator's notes, forty-eight bytes of them\n";
  struct row {
    const char* name;
    bool symbolic;
    const char* line;
  };
  const row rows[] = {
      {"lock.mdb", true,
       "The store's lock file %s is a symbolic link: the node keeps its store only in files of its own"},
      {"lock.mdb", false,
       "The store's lock file %s has 2 names (a hard link): the node keeps its store only in files "
       "of its own"},
      {"data.mdb", true, "The store file %s is a symbolic link: the node keeps its store only in files of its own"},
      {"data.mdb", false,
       "The store file %s has 2 names (a hard link): the node keeps its store only in files of its "
       "own"},
  };
  make_store(folder);
  for (const row& r : rows) {
    for (int flags : {0, DB_OPEN_READ_ONLY}) {
      SCOPED_TRACE(std::string(r.name) + (r.symbolic ? " symbolic" : " hard") + (flags ? " read-only" : ""));
      const std::string at = folder + "/" + r.name, kept = at + ".kept";
      boost::filesystem::rename(at, kept);
      write_raw(notes, text);
      if (r.symbolic)
        boost::filesystem::create_symlink(notes, at);
      else
        boost::filesystem::create_hard_link(notes, at);
      char line[256];
      std::snprintf(line, sizeof line, r.line, at.c_str());
      test_store db;
      EXPECT_EQ(refusal_of([&] { db.open(folder, flags); }), line);
      EXPECT_FALSE(db.is_open());
      EXPECT_EQ(read_raw(notes), text);
      boost::filesystem::remove(at);
      boost::filesystem::rename(kept, at);
    }
  }
  // The marker of a store in use is the node's too: a link there is never written through.
  write_raw(notes, text);
  boost::filesystem::create_symlink(notes, folder + "/in_use");
  test_store db;
  db.open(folder);
  EXPECT_EQ(db.height(), 1u);
  db.close();
  EXPECT_EQ(read_raw(notes), text);
}

// A new store is refused before anything is made when the volume has less
// room than its first start writes; an existing store is not judged so.
TEST_F(StoreOpen, ANewStoreWithoutRoomIsRefusedAndNothingIsMade) {
  const auto saved = BlockchainLMDB::free_space_probe;
  static uint64_t room;
  BlockchainLMDB::free_space_probe = [](const std::string&) { return room; };
  const uint64_t needed = new_store_bytes();
  EXPECT_GT(needed, lock_file_bytes(126));
  room = needed - 1;
  test_store db;
  const std::string line = refusal_of([&] { db.open(folder); });
  EXPECT_EQ(line.rfind("No space left on the volume /", 0), 0u) << line;
  EXPECT_NE(line.find(" for a new store in " + folder + ": " + std::to_string(needed - 1) +
                      " bytes free, a new store needs " + std::to_string(needed)),
            std::string::npos)
      << line;
  EXPECT_FALSE(boost::filesystem::exists(folder));

  room = needed;
  db.open(folder);
  db.close();
  room = 0;
  db.open(folder);
  EXPECT_TRUE(db.is_open());
  db.close();
  BlockchainLMDB::free_space_probe = saved;
}

// An open that fails once it made the store's files removes them, and only them.
TEST_F(StoreOpen, AFailedOpenLeavesNothingItMade) {
  test_store db;
  EXPECT_NE(refusal_of([&] { db.open(folder, DB_OPEN_READ_ONLY); }), "accepted");
  EXPECT_FALSE(boost::filesystem::exists(folder));

  boost::filesystem::create_directories(folder);
  write_raw(folder + "/operator.txt", "kept");
  EXPECT_NE(refusal_of([&] { db.open(folder, DB_OPEN_READ_ONLY); }), "accepted");
  std::vector<std::string> left;
  for (const auto& e : boost::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"operator.txt"});
}

// A read-only open of a store that lacks one of the node's tables names the
// table and the file, and changes nothing; so does an environment without any.
TEST_F(StoreOpen, AStoreLackingATableIsRefusedByItsName) {
  make_store(folder);
  std::set<std::string> required = chain_tables;
  required.erase("txs_prunable_tip");  // not opened read-only; older stores lack it
  for (const std::string& name : required) {
    SCOPED_TRACE(name);
    const std::string copy = dir.file("without-" + name);
    boost::filesystem::create_directories(copy);
    boost::filesystem::copy_file(folder + "/data.mdb", copy + "/data.mdb");
    {
      raw_env env(copy);
      MDB_txn* txn;
      check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
      MDB_dbi dbi;
      check_rc(mdb_dbi_open(txn, name.c_str(), 0, &dbi), "dbi_open");
      check_rc(mdb_drop(txn, dbi, 1), "drop");
      check_rc(mdb_txn_commit(txn), "commit");
    }
    const std::string bytes = read_raw(copy + "/data.mdb");
    test_store db;
    EXPECT_EQ(refusal_of([&] { db.open(copy, DB_OPEN_READ_ONLY); }),
              "The store file " + copy + "/data.mdb lacks the table " + name +
                  " that this node keeps: it is not this node's store, or another program changed it");
    EXPECT_EQ(read_raw(copy + "/data.mdb"), bytes);
  }

  const std::string bare = dir.file("bare");
  boost::filesystem::create_directories(bare);
  { raw_env env(bare); }
  const std::string bytes = read_raw(bare + "/data.mdb");
  test_store db;
  EXPECT_EQ(refusal_of([&] { db.open(bare, DB_OPEN_READ_ONLY); }),
            "The store file " + bare +
                "/data.mdb holds none of the tables this node keeps: it is not this node's store, or another program "
                "changed it");
  EXPECT_EQ(read_raw(bare + "/data.mdb"), bytes);
}
