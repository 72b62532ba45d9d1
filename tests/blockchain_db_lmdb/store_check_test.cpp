// The checks of the data file before LMDB maps it: a file cut short, and
// damaged pages found by walking every tree, over small real stores.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/store_check.h"
#include "chain_fixture.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

constexpr uint32_t PAGE = 4096;  // the page size LMDB takes from this host

// Tables of every shape the walker meets: a tree several levels deep with
// large values, fixed-size duplicates in a tree of their own and inline, and
// variable duplicates the same two ways. Each value begins with its table's tag.
void fill_shapes(const std::string& folder) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 64 << 20);
  MDB_txn* txn;
  check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
  MDB_dbi big, fixed, dups;
  check_rc(mdb_dbi_open(txn, "big", MDB_CREATE | MDB_INTEGERKEY, &big), "big");
  check_rc(mdb_dbi_open(txn, "fixed", MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, &fixed), "fixed");
  check_rc(mdb_dbi_open(txn, "dups", MDB_CREATE | MDB_DUPSORT, &dups), "dups");
  for (uint64_t i = 0; i < 600; ++i) {
    std::string value(i % 7 == 0 ? 9000 : 40, char('a' + i % 26));
    std::memcpy(&value[0], "BIGV", 4);
    MDB_val k{sizeof(i), &i}, v{value.size(), &value[0]};
    check_rc(mdb_put(txn, big, &k, &v, 0), "put big");
  }
  for (uint64_t key = 0; key < 3; ++key)
    for (uint64_t i = 0; i < (key == 0 ? 3000 : 4); ++i) {
      char record[32] = "FIXD";
      std::memcpy(record + 8, &i, sizeof(i));
      MDB_val k{sizeof(key), &key}, v{sizeof(record), record};
      check_rc(mdb_put(txn, fixed, &k, &v, 0), "put fixed");
    }
  for (int key = 0; key < 3; ++key)
    for (int i = 0; i < (key == 0 ? 900 : 3); ++i) {
      const std::string name = "key" + std::to_string(key), value = "DUPV" + std::to_string(i * 7919);
      MDB_val k{name.size(), const_cast<char*>(name.data())}, v{value.size(), const_cast<char*>(value.data())};
      check_rc(mdb_put(txn, dups, &k, &v, 0), "put dups");
    }
  check_rc(mdb_txn_commit(txn), "commit");
  // A second commit leaves pages on the free list and the other meta page newer.
  check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
  for (uint64_t i = 2; i < 600; i += 3) {
    MDB_val k{sizeof(i), &i};
    check_rc(mdb_del(txn, big, &k, nullptr), "del");
  }
  check_rc(mdb_txn_commit(txn), "commit");
}

struct page_header {
  uint64_t number;
  uint16_t pad, flags, lower, upper;
};

class data_file {
 public:
  explicit data_file(std::string path) : path(std::move(path)) {}

  std::vector<uint8_t> read(uint64_t page) const {
    std::vector<uint8_t> out(PAGE);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, out.data(), PAGE, page * PAGE), PAGE);
    ::close(fd);
    return out;
  }
  void write(uint64_t page, const std::vector<uint8_t>& bytes) const {
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_EQ(::pwrite(fd, bytes.data(), PAGE, page * PAGE), PAGE);
    ::close(fd);
  }
  uint64_t pages() const { return boost::filesystem::file_size(path) / PAGE; }

  std::string walk_error() const {
    return text_of<DB_ERROR>([this] { (void)store_check::walk(path); });
  }
  std::string size_error() const {
    return text_of<DB_ERROR>([this] { store_check::check_size(path); });
  }

  // The root page of table `name`, from the catalogue's root leaf of the newer meta page.
  uint64_t root_of(const std::string& name) const {
    const std::vector<uint8_t> m0 = read(0), m1 = read(1);
    const std::vector<uint8_t>& m = at<uint64_t>(m1, 144) > at<uint64_t>(m0, 144) ? m1 : m0;
    const std::vector<uint8_t> leaf = read(at<uint64_t>(m, 128));
    for (unsigned i = 0; i < (at<uint16_t>(leaf, 12) - 16u) / 2; ++i) {
      const uint16_t node = at<uint16_t>(leaf, 16 + 2 * i);
      const uint16_t key_size = at<uint16_t>(leaf, node + 6);
      if (std::string(reinterpret_cast<const char*>(&leaf[node + 8]), key_size) == name)
        return at<uint64_t>(leaf, node + 8 + key_size + 40);
    }
    ADD_FAILURE() << "no table " << name;
    return 0;
  }

  template <typename T>
  static T at(const std::vector<uint8_t>& p, size_t offset) {
    T v;
    std::memcpy(&v, &p[offset], sizeof(v));
    return v;
  }

  const std::string path;
};

// Where this process maps `file` (the first mapping of it).
const uint8_t* map_of(const std::string& file) {
  const std::string real = boost::filesystem::canonical(file).string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0)
      return reinterpret_cast<const uint8_t*>(std::stoull(line.substr(0, line.find('-')), nullptr, 16));
  ADD_FAILURE() << "no map of " << real;
  return nullptr;
}

// The page that holds the first value of `key` in table `table`: LMDB hands out
// values where they lie in its map.
uint64_t page_of(const std::string& folder, const char* table, MDB_val key) {
  raw_env env(folder, MDB_RDONLY);
  const uint8_t* map = map_of(folder + "/data.mdb");
  MDB_txn* txn;
  check_rc(mdb_txn_begin(env.env, nullptr, MDB_RDONLY, &txn), "begin");
  MDB_dbi dbi;
  check_rc(mdb_dbi_open(txn, table, 0, &dbi), table);
  MDB_val v;
  check_rc(mdb_get(txn, dbi, &key, &v), "get");
  const uint64_t page = (static_cast<const uint8_t*>(v.mv_data) - map) / PAGE;
  mdb_txn_abort(txn);
  return page;
}

template <typename T>
MDB_val key_of(const T& k) {
  return MDB_val{sizeof(T), const_cast<T*>(&k)};
}
MDB_val key_of(const std::string& k) { return MDB_val{k.size(), const_cast<char*>(k.data())}; }

class StoreCheck : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    fill_shapes(folder);
  }
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  const data_file file{folder + "/data.mdb"};
};

TEST_F(StoreCheck, AnIntactStoreWalksThroughEveryShape) {
  const store_check::walk_stats stats = store_check::walk(file.path);
  // The catalogue, the free list, three tables, and two duplicate trees of their own.
  EXPECT_EQ(stats.tables, 7u);
  EXPECT_GT(stats.pages, 20u);
  uint64_t large = 0;
  for (uint64_t i = 0; i < 600; ++i) large += i % 7 == 0 && i % 3 != 2;
  EXPECT_EQ(stats.overflow_pages, 3 * large);
  EXPECT_EQ(file.size_error(), "<no exception>");
}

// Each damage, made in a copy of the page it names, is refused with the page
// and what is wrong with it; LMDB itself would follow the damaged bytes.
TEST_F(StoreCheck, EachDamageIsRefusedNamingTheTableAndThePage) {
  const uint64_t big_leaf = page_of(folder, "big", key_of(uint64_t(1)));
  const uint64_t overflow = page_of(folder, "big", key_of(uint64_t(7)));
  const uint64_t fixed_leaf = page_of(folder, "fixed", key_of(uint64_t(0)));
  const uint64_t dup_leaf = page_of(folder, "dups", key_of(std::string("key0")));
  const uint64_t branch = file.root_of("big");
  ASSERT_EQ(file.read(branch)[10] & 0x01, 0x01);
  ASSERT_EQ(file.read(overflow)[10] & 0x04, 0x04);

  struct damage {
    const char* name;
    uint64_t page;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string table, text;
  };
  auto u16 = [](std::vector<uint8_t>& p, size_t at, uint16_t v) { std::memcpy(&p[at], &v, 2); };
  auto first_node = [](const std::vector<uint8_t>& p) {
    uint16_t at;
    std::memcpy(&at, &p[16], 2);
    return at;
  };
  const std::vector<damage> damages = {
      {"page number", big_leaf, [](auto& p) { p[0] ^= 0x40; }, "big", "its header gives page number"},
      {"leaf flags", big_leaf, [](auto& p) { p[10] = 0x01; }, "big", "are not those of a leaf page"},
      {"bounds", big_leaf, [&](auto& p) { u16(p, 12, 4000), u16(p, 14, 100); }, "big", "its bounds 4000..100"},
      {"node offset", big_leaf, [&](auto& p) { u16(p, 16, 20); }, "big", "node 0 at offset 20 lies outside"},
      {"node key size", dup_leaf, [&](auto& p) { u16(p, first_node(p) + 6, 60000); }, "dups", "key of 60000 bytes"},
      {"value size", dup_leaf, [&](auto& p) { u16(p, first_node(p) + 2, 3); }, "dups", "overruns the page"},
      {"branch child", branch, [&](auto& p) { u16(p, first_node(p), 0xfff0); }, "big", "outside the file's"},
      {"overflow header", overflow, [](auto& p) { p[10] = 0x02; }, "big", "is not the start of a large value"},
      {"overflow length", overflow, [](auto& p) { p[12] = 1, p[13] = 0; }, "big", "pages where 3 are needed"},
      {"fixed keys overrun", fixed_leaf, [&](auto& p) { u16(p, 12, 16 + 2 * 200), u16(p, 14, PAGE); },
       "fixed duplicates", "200 keys of 32 bytes overrun it"},
      {"node flags", big_leaf, [&](auto& p) { u16(p, first_node(p) + 4, 0x80); }, "big", "has unknown flags 128"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::vector<uint8_t> intact = file.read(d.page);
    std::vector<uint8_t> changed = intact;
    d.change(changed);
    file.write(d.page, changed);
    const std::string error = file.walk_error();
    file.write(d.page, intact);
    EXPECT_NE(error.find("is damaged: table \"" + d.table), std::string::npos) << error;
    EXPECT_NE(error.find(d.text), std::string::npos) << error;
    const std::string which = d.page == overflow ? "at page " : "page ";
    EXPECT_NE(error.find(which + std::to_string(d.page)), std::string::npos) << error;
  }
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// The file's size against its meta pages, read without a map: cut short,
// empty, or meta pages that are not, each refused with the file and sizes.
TEST_F(StoreCheck, AShortOrEmptyFileOrADamagedMetaPageIsRefusedBeforeAnyMap) {
  const uint64_t pages = file.pages();
  const std::string full_size = std::to_string(pages * PAGE);
  struct cut {
    uint64_t size;
    std::string text;
  };
  const std::vector<cut> cuts = {
      {pages * PAGE / 2, " is " + std::to_string(pages * PAGE / 2) + " bytes, but the store needs " + full_size +
                             " bytes (" + std::to_string(pages) + " pages of 4096 bytes): it is cut short"},
      {2 * PAGE, " is 8192 bytes, but the store needs " + full_size},
      {100, " is 100 bytes, but the store needs 8192 bytes: it is too short for its meta pages"},
      {0, " is empty (0 bytes), but a store needs at least 8192 bytes"},
  };
  const std::vector<uint8_t> meta0 = file.read(0), meta1 = file.read(1);
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.size);
    data_file copy(dir.file("copy.mdb"));
    boost::filesystem::copy_file(file.path, copy.path, boost::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::truncate(copy.path.c_str(), static_cast<off_t>(c.size)), 0);
    EXPECT_EQ(copy.size_error().find("The store file " + copy.path + c.text), 0u) << copy.size_error();
  }

  struct meta_damage {
    unsigned page;
    size_t at;
    std::string text;
  };
  const std::vector<meta_damage> metas = {
      {0, 10, "meta page 0 is not a meta page"},
      {1, 16, "meta page 1 has a wrong magic number"},
      {1, 20, "meta page 1 has file format version"},
      {0, 40, "meta page 0 has page size"},
  };
  for (const meta_damage& m : metas) {
    SCOPED_TRACE(m.text);
    std::vector<uint8_t> changed = m.page ? meta1 : meta0;
    changed[m.at] ^= 0x5a;
    file.write(m.page, changed);
    const std::string error = file.size_error();
    file.write(m.page, m.page ? meta1 : meta0);
    EXPECT_EQ(error.find("The store file " + file.path + " is damaged: " + m.text), 0u) << error;
  }
  EXPECT_EQ(file.size_error(), "<no exception>");
}

// The store's own open: the size is checked at every open, the pages after an
// unclean stop (the marker left by a store never closed) or with salvage.
class StoreOpenCheck : public chain_fixture {};

TEST_F(StoreOpenCheck, OpenRefusesACutFileAndWalksAfterAnUncleanStopOrWithSalvage) {
  store_two_blocks();
  const std::string marker = folder + "/in_use";
  EXPECT_TRUE(boost::filesystem::exists(marker));
  db.close();
  EXPECT_FALSE(boost::filesystem::exists(marker));
  // What the store itself writes walks clean.
  const data_file file(folder + "/data.mdb");
  EXPECT_EQ(file.walk_error(), "<no exception>");

  const uint64_t leaf = page_of(folder, "blocks", key_of(uint64_t(0)));
  const std::vector<uint8_t> intact = file.read(leaf);
  std::vector<uint8_t> changed = intact;
  changed[16] = 20, changed[17] = 0;
  file.write(leaf, changed);
  const std::string damage = file.walk_error();
  ASSERT_NE(damage, "<no exception>");

  auto open_error = [&](int flags) {
    test_store s;
    try {
      s.open(folder, flags);
    } catch (const DB_ERROR& e) {
      return std::string(e.what());
    }
    const bool open = s.is_open();
    s.close();
    return std::string(open ? "<open>" : "<closed>");
  };
  // A clean stop: the pages are trusted, as LMDB trusts them.
  EXPECT_EQ(open_error(DB_OPEN_FAST), "<open>");
  EXPECT_EQ(open_error(DB_OPEN_FAST | DB_OPEN_SALVAGE), damage);
  { std::ofstream left(marker); }
  EXPECT_EQ(open_error(DB_OPEN_READ_ONLY), damage);
  EXPECT_EQ(open_error(DB_OPEN_FAST), damage);
  EXPECT_TRUE(boost::filesystem::exists(marker));

  file.write(leaf, intact);
  EXPECT_EQ(open_error(DB_OPEN_FAST), "<open>");
  EXPECT_FALSE(boost::filesystem::exists(marker));
  EXPECT_EQ(open_error(DB_OPEN_FAST | DB_OPEN_SALVAGE), "<open>");

  ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>(3 * PAGE)), 0);
  const std::string cut = open_error(DB_OPEN_FAST);
  EXPECT_NE(cut.find("is 12288 bytes, but the store needs"), std::string::npos) << cut;
  ASSERT_EQ(::truncate(file.path.c_str(), 0), 0);
  EXPECT_NE(open_error(DB_OPEN_FAST).find("is empty (0 bytes)"), std::string::npos);
}

// Write-map mode: every page in use, and room beyond for the next write, has
// real blocks before anything is written through the map, so a full disk
// cannot turn a write into SIGBUS; the rest of the map stays sparse, so a
// small store is a small file.
TEST_F(StoreOpenCheck, WriteMapModeAllocatesTheMapInStepsAsTheStoreGrows) {
  db.close();
  test_store s;
  s.open(folder, DB_OPEN_FASTEST);
  const auto allocated = [&] {
    struct stat st;
    EXPECT_EQ(::stat((folder + "/data.mdb").c_str(), &st), 0);
    return uint64_t(st.st_blocks) * 512;
  };
  const auto in_use = [&] {
    MDB_envinfo info;
    mdb_env_info(s.m_environment, &info);
    return (info.me_last_pgno + 1) * PAGE;
  };
  MDB_envinfo info;
  mdb_env_info(s.m_environment, &info);
  const uint64_t map = info.me_mapsize;
  const uint64_t first = allocated();
  EXPECT_GT(first, in_use());
  EXPECT_LT(first, map / 16);

  // 24 MiB of blocks, one batch of 1 MiB at a time: each batch starts with blocks for what it writes.
  const std::string value(1 << 20, 'v');
  for (uint64_t h = 0; h < 24; ++h) {
    ASSERT_TRUE(s.batch_start(1, value.size()));
    const std::string k = u64_key(h);
    MDB_val mk{8, const_cast<char*>(k.data())}, mv{value.size(), const_cast<char*>(value.data())};
    ASSERT_EQ(mdb_put(s.m_write_txn->m_txn, s.m_blocks, &mk, &mv, MDB_APPEND), 0);
    s.batch_stop();
    EXPECT_GE(allocated(), in_use()) << "after block " << h;
  }
  EXPECT_GT(allocated(), first + (16ull << 20));
  EXPECT_LT(allocated(), map / 8);
  s.close();
}

TEST_F(StoreOpenCheck, AFifoInPlaceOfTheDataFileIsRefusedWithoutBlocking) {
  db.close();
  const std::string path = folder + "/data.mdb";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const std::string error = text_of<DB_ERROR>([&] { (void)store_check::walk(path); });
  EXPECT_EQ(error, "The store file " + path + " is not a regular file");
  test_store s;
  EXPECT_EQ(text_of<DB_ERROR>([&] { s.open(folder, DB_OPEN_FAST); }), error);
}

}  // namespace
