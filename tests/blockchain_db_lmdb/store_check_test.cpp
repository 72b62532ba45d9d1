// The checks of the data file before LMDB maps it: a file cut short, and
// damaged pages found by walking every tree, over small real stores.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <sstream>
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
    for (uint64_t i = 0; i < (key == 0 ? 3000 : 2 + key); ++i) {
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
  // The walk's error with `page` changed by `change`; the page is put back after.
  template <class Change>
  std::string walk_error_with(uint64_t page, Change&& change) const {
    const std::vector<uint8_t> intact = read(page);
    std::vector<uint8_t> changed = intact;
    change(changed);
    write(page, changed);
    const std::string error = walk_error();
    write(page, intact);
    return error;
  }
  std::string size_error() const {
    return text_of<DB_ERROR>([this] { store_check::check_size(path); });
  }

  // The catalogue's root leaf of the newer meta page, and where in it the record of table `name` lies.
  std::pair<uint64_t, size_t> record_of(const std::string& name) const {
    const std::vector<uint8_t> m0 = read(0), m1 = read(1);
    const std::vector<uint8_t>& m = at<uint64_t>(m1, 144) > at<uint64_t>(m0, 144) ? m1 : m0;
    const uint64_t page = at<uint64_t>(m, 128);
    const std::vector<uint8_t> leaf = read(page);
    for (unsigned i = 0; i < (at<uint16_t>(leaf, 12) - 16u) / 2; ++i) {
      const uint16_t node = at<uint16_t>(leaf, 16 + 2 * i);
      const uint16_t key_size = at<uint16_t>(leaf, node + 6);
      if (std::string(reinterpret_cast<const char*>(&leaf[node + 8]), key_size) == name)
        return {page, node + 8 + key_size};
    }
    ADD_FAILURE() << "no table " << name;
    return {0, 0};
  }
  // The root page of table `name`.
  uint64_t root_of(const std::string& name) const {
    const std::pair<uint64_t, size_t> r = record_of(name);
    return at<uint64_t>(read(r.first), r.second + 40);
  }

  template <typename T>
  static T at(const std::vector<uint8_t>& p, size_t offset) {
    T v;
    std::memcpy(&v, &p[offset], sizeof(v));
    return v;
  }

  const std::string path;
};

// The node offsets of a page.
std::vector<uint16_t> nodes_of(const std::vector<uint8_t>& p) {
  std::vector<uint16_t> out;
  for (unsigned i = 0; i < (data_file::at<uint16_t>(p, 12) - 16u) / 2; ++i)
    out.push_back(data_file::at<uint16_t>(p, 16 + 2 * i));
  return out;
}

// The page that holds the first value of `key` in table `table`.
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

// A store filled by `fill` in a fresh folder, with the walk's warnings shown.
template <void (*fill)(const std::string&)>
class filled_store : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    fill(folder);
  }
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  const data_file file{folder + "/data.mdb"};
};

class StoreCheck : public filled_store<fill_shapes> {};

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
  const std::pair<uint64_t, size_t> big_record = file.record_of("big");
  // The leaf of the three keys of "dups": key0's duplicates in a tree of their own, the others inline.
  const uint64_t dups_root = file.root_of("dups");
  ASSERT_EQ(file.read(dups_root)[10], 0x02);
  auto dup_node = [&](uint16_t flags) {
    const std::vector<uint8_t> p = file.read(dups_root);
    for (uint16_t at : nodes_of(p))
      if (data_file::at<uint16_t>(p, at + 4) == flags) return size_t(at) + 8 + data_file::at<uint16_t>(p, at + 6);
    ADD_FAILURE() << "no node of flags " << flags;
    return size_t(0);
  };
  const size_t dup_tree = dup_node(0x06), inline_dups = dup_node(0x04);
  // The leaf of the three keys of "fixed": keys 1 and 2 keep their duplicates inline, key 1's with room for more.
  const uint64_t fixed_root = file.root_of("fixed");
  ASSERT_EQ(file.read(fixed_root)[10], 0x02);
  const size_t inline_fixed = [&] {
    const std::vector<uint8_t> p = file.read(fixed_root);
    for (uint16_t at : nodes_of(p))
      if (data_file::at<uint16_t>(p, at + 4) == 0x04) {
        const size_t sub = size_t(at) + 8 + data_file::at<uint16_t>(p, at + 6);
        if (data_file::at<uint16_t>(p, sub + 14) > data_file::at<uint16_t>(p, sub + 12)) return sub;
      }
    ADD_FAILURE() << "no inline fixed duplicates with room";
    return size_t(0);
  }();

  struct damage {
    const char* name;
    uint64_t page;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string table, text;
  };
  auto u16 = [](std::vector<uint8_t>& p, size_t at, uint16_t v) { std::memcpy(&p[at], &v, 2); };
  // The value of a node grown to reach 2 bytes into the node after it.
  auto reach_into_next = [&](std::vector<uint8_t>& p) {
    std::vector<uint16_t> offsets = nodes_of(p);
    std::sort(offsets.begin(), offsets.end());
    for (size_t i = 0; i + 1 < offsets.size(); ++i)
      if (data_file::at<uint16_t>(p, offsets[i] + 4) == 0) {
        const uint16_t key_size = data_file::at<uint16_t>(p, offsets[i] + 6);
        return u16(p, offsets[i], static_cast<uint16_t>(offsets[i + 1] - offsets[i] - 8 - key_size + 2));
      }
    ADD_FAILURE() << "no value before another node";
  };
  // The upper bound of the page (or sub-page) at `base` moved down by `by` bytes (up when negative).
  auto lower_upper = [&](size_t base, int by) {
    return [&u16, base, by](std::vector<uint8_t>& p) {
      u16(p, base + 14, static_cast<uint16_t>(data_file::at<uint16_t>(p, base + 14) - by));
    };
  };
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
      {"overflow one page short", overflow, [](auto& p) { p[12] = 2, p[13] = 0; }, "big", "spans 2 pages where 3"},
      {"upper bound past the page", big_leaf, [&](auto& p) { u16(p, 14, PAGE + 2); }, "big", "..4098 do not fit"},
      {"fixed keys overrun", fixed_leaf, [&](auto& p) { u16(p, 12, 16 + 2 * 200), u16(p, 14, PAGE); },
       "fixed duplicates", "200 keys of 32 bytes overrun it"},
      {"node flags", big_leaf, [&](auto& p) { u16(p, first_node(p) + 4, 0x80); }, "big", "has unknown flags 128"},
      // LMDB's cursors read a page's last node unchecked, index 0xffff on an empty one.
      {"leaf without a node", big_leaf, [&](auto& p) { u16(p, 12, 16); }, "big", ": a leaf page without a node"},
      {"inline duplicates without one", dups_root, [&](auto& p) { u16(p, inline_dups + 12, 16); }, "dups",
       "'s inline duplicates hold no duplicate"},
      {"duplicates without a tree", dups_root, [&](auto& p) { std::memset(&p[dup_tree + 40], 0xff, 8); }, "dups",
       "'s duplicates have no tree"},
      {"a table's count", big_record.first, [&](auto& p) { p[big_record.second + 32] ^= 1; }, "big\"",
       "its record counts "},
      {"a set of duplicates' count", dups_root, [&](auto& p) { p[dup_tree + 32] ^= 1; }, "dups duplicates\"",
       "its record counts "},
      // LMDB takes a page it reads marked dirty for its own copy, and writes through the map.
      {"dirty leaf", big_leaf, [](auto& p) { p[10] |= 0x10; }, "big", "its flags 0x12 are not those of a leaf page"},
      {"dirty large value", overflow, [](auto& p) { p[10] |= 0x10; }, "big", "is not the start of a large value"},
      // LMDB moves the nodes below one it deletes by that node's size.
      {"a value reaching into the next node", big_leaf, [&](auto& p) { reach_into_next(p); }, "big",
       "reaches into the node at offset"},
      // LMDB's lowest node lies at the upper bound, and packed keys leave the room their bounds give.
      {"a leaf's upper bound below its nodes", big_leaf, lower_upper(0, 2), "big",
       "its upper bound " + std::to_string(data_file::at<uint16_t>(file.read(big_leaf), 14) - 2) +
           " lies below the lowest node, at offset " +
           std::to_string(data_file::at<uint16_t>(file.read(big_leaf), 14))},
      {"a branch's upper bound at its lower", branch, [&](auto& p) { u16(p, 14, data_file::at<uint16_t>(p, 12)); },
       "big", "lies below the lowest node, at offset"},
      // A full sub-page's bounds both moved down by one offset: its last duplicate is dropped, the lowest kept.
      {"inline duplicates' upper bound below them", dups_root,
       [&](auto& p) {
         u16(p, inline_dups + 12, data_file::at<uint16_t>(p, inline_dups + 12) - 2);
         u16(p, inline_dups + 14, data_file::at<uint16_t>(p, inline_dups + 14) - 2);
       },
       "dups", "'s inline duplicates' upper bound "},
      {"fixed keys' upper bound below them", fixed_leaf, lower_upper(0, 2), "fixed duplicates", "bytes free, but "},
      {"fixed keys' upper bound above them", fixed_leaf, lower_upper(0, -32), "fixed duplicates", "bytes free, but "},
      {"inline fixed duplicates' upper bound below them", fixed_root, lower_upper(inline_fixed, 2), "fixed",
       "'s inline duplicates' bounds "},
      // LMDB moves the nodes below one it deletes by that node's size: in a sub-page too.
      {"an inline duplicate reaching into the next", dups_root,
       [&](auto& p) {
         // Its duplicate is its key: the lowest one's key grown 2 bytes past the next.
         std::vector<uint8_t> sub(p.begin() + inline_dups, p.end());
         std::vector<uint16_t> offsets = nodes_of(sub);
         std::sort(offsets.begin(), offsets.end());
         u16(p, inline_dups + offsets[0] + 6, static_cast<uint16_t>(offsets[1] - offsets[0] - 8 + 2));
       },
       "dups", "the inline duplicate at offset "},
      {"an inline duplicate with a value", dups_root,
       [&](auto& p) { u16(p, inline_dups + data_file::at<uint16_t>(p, inline_dups + 16), 2); }, "dups",
       "'s inline duplicates have a damaged entry 0"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string error = file.walk_error_with(d.page, d.change);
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
      {(pages - 1) * PAGE, " is " + std::to_string((pages - 1) * PAGE) + " bytes, but the store needs " + full_size},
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
    EXPECT_EQ(copy.walk_error().find("The store file " + copy.path + c.text), 0u) << copy.walk_error();
  }

  // A file that ends inside a large value of five pages, the last pages in
  // use: LMDB takes the leaf's copy from the pages the last commit freed and
  // the run from the end, and the next commit frees the pages after it.
  raw_env(folder).put("big", u64_key(100000), std::string(5 * PAGE - 100, 'L'), MDB_INTEGERKEY);
  {
    raw_env env(folder);
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
    MDB_dbi big;
    check_rc(mdb_dbi_open(txn, "big", 0, &big), "big");
    MDB_val k = key_of(uint64_t(1));
    check_rc(mdb_del(txn, big, &k, nullptr), "del");
    check_rc(mdb_txn_commit(txn), "commit");
  }
  const uint64_t large = page_of(folder, "big", key_of(uint64_t(100000)));
  for (const uint64_t end : {large + 5, large + 1}) {
    SCOPED_TRACE(end);
    data_file copy(dir.file("copy.mdb"));
    boost::filesystem::copy_file(file.path, copy.path, boost::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::truncate(copy.path.c_str(), static_cast<off_t>(end * PAGE)), 0);
    if (end == large + 5) {
      ASSERT_EQ(copy.walk_error(), "<no exception>") << "pages in use after the large value: LMDB's allocator changed";
    } else {
      EXPECT_EQ(copy.walk_error().find("The store file " + copy.path + " is " + std::to_string(end * PAGE) +
                                       " bytes, but the store needs "),
                0u)
          << copy.walk_error();
      EXPECT_NE(copy.walk_error().find("): it is cut short"), std::string::npos) << copy.walk_error();
    }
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

// Meta pages that LMDB would read otherwise than the walk does: a commit in
// the meta page of the other parity (its readers take page t & 1), a commit
// number near wrapping, and flags of the free list or the catalogue that LMDB
// never writes but honours. Each is refused before any page is walked.
TEST_F(StoreCheck, AMetaPageThatLMDBWouldReadOtherwiseIsRefused) {
  const std::vector<uint8_t> meta0 = file.read(0), meta1 = file.read(1);
  const uint64_t newest = std::max(data_file::at<uint64_t>(meta0, 144), data_file::at<uint64_t>(meta1, 144));
  ASSERT_EQ(newest, 2u);
  struct meta_change {
    unsigned page;
    size_t at;
    uint64_t value;
    size_t width;
    std::string text;
  };
  const std::vector<meta_change> changes = {
      {0, 144, 3, 8, "meta page 0 holds commit 3, which belongs in meta page 1"},
      {1, 144, 2, 8, "meta page 1 holds commit 2, which belongs in meta page 0"},
      {0, 144, ~uint64_t(0) - 1, 8, "meta page 0 gives commit number 18446744073709551614, which no store reaches"},
      {1, 144, ~uint64_t(0), 8, "meta page 1 gives commit number 18446744073709551615, which no store reaches"},
      {0, 44, 0x0c, 2,
       "meta page 0 gives the free list flags 0xc and the catalogue flags 0x0, which LMDB never writes"},
      {1, 92, 0x04, 2,
       "meta page 1 gives the free list flags 0x8 and the catalogue flags 0x4, which LMDB never writes"},
      {1, 44, 0x4004, 2,
       "meta page 1 gives the free list flags 0x4004 and the catalogue flags 0x0, which LMDB never writes"},
      // LMDB maps the whole map size at its open: no address space holds these.
      {0, 32, uint64_t(1) << 50, 8, "meta page 0 gives map size 1125899906842624 bytes, which this process cannot map"},
      {0, 32, (uint64_t(1) << 63) + 12345, 8,
       "meta page 0 gives map size 9223372036854788153 bytes, which this process cannot map"},
      {0, 32, ~uint64_t(0), 8, "meta page 0 gives map size 18446744073709551615 bytes, which this process cannot map"},
      {0, 120, 4, 8, "meta page 0 gives the catalogue 4 entries, but its tree holds 3"},
  };
  for (const meta_change& c : changes) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> changed = c.page ? meta1 : meta0;
    std::memcpy(&changed[c.at], &c.value, c.width);
    file.write(c.page, changed);
    const std::string error = file.size_error();
    file.write(c.page, c.page ? meta1 : meta0);
    EXPECT_EQ(error, "The store file " + file.path + " is damaged: " + c.text);
  }

  // What LMDB writes there itself: the free list's flags with the flags of
  // the environment that made the file (mdb_copy -n -c gives 0x4008), and a
  // large map size.
  struct lmdb_value {
    size_t at;
    uint64_t value;
    size_t width;
  };
  for (const lmdb_value& v : std::vector<lmdb_value>{
           {44, 0x4008, 2}, {44, 0x4009, 2}, {44, 0x0009, 2}, {44, 0x0008, 2}, {32, uint64_t(1) << 38, 8}}) {
    SCOPED_TRACE(v.value);
    for (unsigned page : {0u, 1u}) {
      std::vector<uint8_t> changed = page ? meta1 : meta0;
      std::memcpy(&changed[v.at], &v.value, v.width);
      file.write(page, changed);
    }
    EXPECT_EQ(file.size_error(), "<no exception>");
    EXPECT_EQ(file.walk_error(), "<no exception>");
    file.write(0, meta0);
    file.write(1, meta1);
  }

  // LMDB maps the size of the newer meta page only, and overwrites the older
  // one at its next commit: there no size is refused.
  for (const uint64_t size : {uint64_t(1) << 52, ~uint64_t(0)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> changed = meta1;
    std::memcpy(&changed[32], &size, 8);
    file.write(1, changed);
    EXPECT_EQ(file.size_error(), "<no exception>");
    EXPECT_EQ(file.walk_error(), "<no exception>");
    EXPECT_EQ(raw_env(folder, MDB_RDONLY).map_size(), data_file::at<uint64_t>(meta0, 32));
    file.write(1, meta1);
  }
  std::vector<uint8_t> changed = meta1;
  const uint64_t huge = uint64_t(1) << 52;
  std::memcpy(&changed[32], &huge, 8);
  file.write(1, changed);
  {
    raw_env env(folder);
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
    MDB_dbi big;
    check_rc(mdb_dbi_open(txn, "big", 0, &big), "big");
    uint64_t key = 2;
    MDB_val k{sizeof(key), &key}, v{3, const_cast<char*>("new")};
    check_rc(mdb_put(txn, big, &k, &v, 0), "put");
    check_rc(mdb_txn_commit(txn), "commit");
  }
  EXPECT_EQ(data_file::at<uint64_t>(file.read(1), 144), 3u);
  EXPECT_EQ(data_file::at<uint64_t>(file.read(1), 32), data_file::at<uint64_t>(meta0, 32));
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// The free list's records, which LMDB takes unchecked when it next allocates:
// the commit that freed them, their count, and pages in the file and in no
// tree, strictly descending (a run is found by its two ends).
TEST_F(StoreCheck, EachDamagedFreeListRecordIsRefused) {
  const std::vector<uint8_t> m0 = file.read(0), m1 = file.read(1);
  const std::vector<uint8_t>& m = data_file::at<uint64_t>(m1, 144) > data_file::at<uint64_t>(m0, 144) ? m1 : m0;
  ASSERT_EQ(data_file::at<uint16_t>(m, 46), 1u) << "a free list of one leaf";
  const uint64_t leaf = data_file::at<uint64_t>(m, 80), catalogue = data_file::at<uint64_t>(m, 128);
  const uint64_t last_page = data_file::at<uint64_t>(m, 136);
  const std::vector<uint8_t> intact = file.read(leaf);
  const uint16_t node = data_file::at<uint16_t>(intact, 16);
  ASSERT_EQ(data_file::at<uint16_t>(intact, node + 4), 0u) << "a record inside its leaf";
  ASSERT_EQ(data_file::at<uint16_t>(intact, node + 6), 8u);
  const size_t key = node + 8, count = key + 8, first_page = count + 8;
  const uint64_t pages = data_file::at<uint64_t>(intact, count);
  ASSERT_GE(pages, 2u);

  struct record_damage {
    size_t at;
    uint64_t value;
    std::string text;
  };
  const std::vector<record_damage> damages = {
      {key, 3, "node 0 is a record of commit 3, not one of the store's 2 commits"},
      {count, pages + 1, "node 0 counts " + std::to_string(pages + 1) + " free pages in a record with room for "},
      {count, pages - 1,
       "node 0 counts " + std::to_string(pages - 1) + " free pages in a record with room for " + std::to_string(pages)},
      {first_page, 2,
       "node 0 lists free page " + std::to_string(data_file::at<uint64_t>(intact, first_page + 8)) +
           " after page 2, out of the descending order LMDB keeps"},
      {first_page, 1, "node 0 lists free page 1, outside the file's"},
      {first_page, last_page + 1, "node 0 lists free page " + std::to_string(last_page + 1) + ", outside"},
      {first_page, catalogue, "it lists page " + std::to_string(catalogue) + " as free, but that page is in use"},
      {first_page + 8, data_file::at<uint64_t>(intact, first_page),
       "node 0 lists free page " + std::to_string(data_file::at<uint64_t>(intact, first_page)) + " after page " +
           std::to_string(data_file::at<uint64_t>(intact, first_page)) + ", out of the descending order"},
  };
  for (const record_damage& d : damages) {
    SCOPED_TRACE(d.text);
    const std::string error = file.walk_error_with(leaf, [&](auto& p) { std::memcpy(&p[d.at], &d.value, 8); });
    EXPECT_NE(error.find("is damaged: table \"free list\", page " + std::to_string(leaf) + ": " + d.text),
              std::string::npos)
        << error;
  }
  // A count of 0 lists no page, whatever the room: the pages the record held are then in no tree and not free.
  const std::string lost = file.walk_error_with(leaf, [&](auto& p) { std::memset(&p[count], 0, 8); });
  EXPECT_NE(lost.find("but its trees and its free list hold "), std::string::npos) << lost;
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// Commits over one table while readers come and go, as found to make LMDB
// reserve a free list record it then did not need: the commit after the
// 518th leaves one with a count of 0 and no page, which LMDB reads back.
void fill_unneeded_record(const std::string& folder) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, MDB_NOSYNC | MDB_NOTLS, 1 << 28);
  std::mt19937 random(374);
  MDB_txn* reader = nullptr;
  for (int step = 0; step <= 518; ++step) {
    if (!reader && random() % 200 == 0)
      check_rc(mdb_txn_begin(env.env, nullptr, MDB_RDONLY, &reader), "reader");
    else if (reader && random() % 150 == 0)
      mdb_txn_abort(reader), reader = nullptr;
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, "t", MDB_CREATE | MDB_INTEGERKEY, &dbi), "open");
    for (unsigned i = 0, ops = 1 + random() % 30; i < ops; ++i) {
      uint64_t key = random() % 200;
      MDB_val k{sizeof(key), &key};
      if (random() % 3 == 0) {
        (void)mdb_del(txn, dbi, &k, nullptr);
        continue;
      }
      std::string value(4000 + random() % 20000, 'x');
      MDB_val v{value.size(), &value[0]};
      check_rc(mdb_put(txn, dbi, &k, &v, 0), "put");
    }
    check_rc(mdb_txn_commit(txn), "commit");
  }
  if (reader) mdb_txn_abort(reader);
}

class StoreFreeList : public filled_store<fill_unneeded_record> {};

TEST_F(StoreFreeList, ARecordLMDBReservedAndDidNotNeedIsTakenAndAPageInItIsNot) {
  // Where LMDB left the record: a value of 8 bytes, the count 0.
  uint64_t leaf = 0;
  size_t count_at = 0;
  {
    const std::vector<uint8_t> m0 = file.read(0), m1 = file.read(1);
    const std::vector<uint8_t>& m = data_file::at<uint64_t>(m1, 144) > data_file::at<uint64_t>(m0, 144) ? m1 : m0;
    std::vector<uint64_t> pages{data_file::at<uint64_t>(m, 80)};
    for (uint16_t depth = data_file::at<uint16_t>(m, 46); depth > 1; --depth) {
      std::vector<uint64_t> below;
      for (uint64_t n : pages) {
        const std::vector<uint8_t> p = file.read(n);
        for (uint16_t at : nodes_of(p)) below.push_back(data_file::at<uint32_t>(p, at));
      }
      pages = below;
    }
    for (uint64_t n : pages) {
      const std::vector<uint8_t> p = file.read(n);
      for (uint16_t at : nodes_of(p))
        if (data_file::at<uint16_t>(p, at) == 8 && data_file::at<uint16_t>(p, at + 4) == 0 &&
            data_file::at<uint64_t>(p, at + 16) == 0)
          leaf = n, count_at = at + 16;
    }
  }
  ASSERT_NE(leaf, 0u) << "LMDB left no record without pages: its allocator changed";
  EXPECT_EQ(file.walk_error(), "<no exception>");

  // The same record naming a page it has no room for.
  const std::string error = file.walk_error_with(leaf, [&](auto& p) { p[count_at] = 1; });
  EXPECT_NE(error.find("table \"free list\", page " + std::to_string(leaf) + ": node "), std::string::npos) << error;
  EXPECT_NE(error.find(" counts 1 free pages in a record with room for 0"), std::string::npos) << error;

  // The same record with room for three pages, as LMDB leaves each record it
  // reserved after the pages ran out: its count says none is there, so the
  // room's bytes (one of them past the last page) are never read as pages.
  const auto with_room = [&](uint64_t count) {
    return [&, count](std::vector<uint8_t>& p) {
      const size_t node = count_at - 16;
      const uint16_t upper = data_file::at<uint16_t>(p, 14), moved = upper - 48;
      ASSERT_GE(moved, data_file::at<uint16_t>(p, 12)) << "no room in the leaf";
      const uint64_t data[4] = {count, 5, 4, file.pages() + 7};
      const uint16_t header[4] = {32, 0, 0, 8};
      std::memcpy(&p[moved], header, 8);
      std::memcpy(&p[moved + 8], &p[node + 8], 8);
      std::memcpy(&p[moved + 16], data, 32);
      for (unsigned i = 0; i < nodes_of(p).size(); ++i)
        if (nodes_of(p)[i] == node) std::memcpy(&p[16 + 2 * i], &moved, 2);
      std::memcpy(&p[14], &moved, 2);
    };
  };
  const std::string counted = file.walk_error_with(leaf, with_room(1));
  EXPECT_NE(counted.find(" counts 1 free pages in a record with room for 3"), std::string::npos) << counted;
  std::vector<uint8_t> roomy = file.read(leaf);
  with_room(0)(roomy);
  file.write(leaf, roomy);
  EXPECT_EQ(file.walk_error(), "<no exception>");

  // LMDB's allocator reads it back with the records around it.
  {
    raw_env env(folder, MDB_NOSYNC);
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, "t", 0, &dbi), "open");
    std::string value(50000, 'y');
    for (uint64_t key = 0; key < 200; key += 2) {
      MDB_val k{sizeof(key), &key}, v{value.size(), &value[0]};
      check_rc(mdb_put(txn, dbi, &k, &v, 0), "put");
    }
    check_rc(mdb_txn_commit(txn), "commit");
  }
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// A key's duplicates in a tree of their own, under each duplicate flag LMDB
// takes: the flags it writes in their record follow the table's.
void fill_duplicate_kinds(const std::string& folder) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 64 << 20);
  MDB_txn* txn;
  check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
  const unsigned D = MDB_DUPSORT, F = MDB_DUPFIXED;
  const std::pair<const char*, unsigned> kinds[] = {{"d", D},
                                                    {"df", D | F},
                                                    {"dfi", D | F | MDB_INTEGERDUP},
                                                    {"di", D | MDB_INTEGERDUP},
                                                    {"dr", D | MDB_REVERSEDUP},
                                                    {"ikdf", MDB_INTEGERKEY | D | F}};
  for (const auto& kind : kinds) {
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, kind.first, kind.second | MDB_CREATE, &dbi), kind.first);
    for (uint64_t i = 0; i < 800; ++i) {
      uint64_t key = 1, value = i * 7919 % 100003;
      MDB_val k{sizeof(key), &key}, v{sizeof(value), &value};
      check_rc(mdb_put(txn, dbi, &k, &v, 0), "put");
    }
  }
  check_rc(mdb_txn_commit(txn), "commit");
}

class StoreDuplicates : public filled_store<fill_duplicate_kinds> {};

// LMDB's cursors take a duplicates record's flags as a table's own: the
// sorted-duplicates bit there sends them through a null cursor. Only the
// value LMDB writes for its table is taken.
TEST_F(StoreDuplicates, ADuplicatesRecordWithFlagsItsTableDoesNotGiveIsRefused) {
  ASSERT_EQ(file.walk_error(), "<no exception>");
  const std::pair<const char*, uint16_t> written[] = {{"d", 0x00},  {"df", 0x10}, {"dfi", 0x18},
                                                      {"di", 0x00}, {"dr", 0x00}, {"ikdf", 0x10}};
  for (const auto& w : written) {
    SCOPED_TRACE(w.first);
    const uint64_t leaf = file.root_of(w.first);
    const std::vector<uint8_t> p = file.read(leaf);
    ASSERT_EQ(nodes_of(p).size(), 1u);
    const uint16_t node = nodes_of(p)[0];
    ASSERT_EQ(data_file::at<uint16_t>(p, node + 4), 0x06) << "duplicates in a tree of their own";
    const size_t flags_at = node + 8 + data_file::at<uint16_t>(p, node + 6) + 4;
    ASSERT_EQ(data_file::at<uint16_t>(p, flags_at), w.second);
    const uint16_t table_flags =
        data_file::at<uint16_t>(file.read(file.record_of(w.first).first), file.record_of(w.first).second + 4);
    for (uint16_t flags = 0; flags < 0x80; ++flags) {
      if (flags == w.second) continue;
      const std::string error =
          file.walk_error_with(leaf, [&](auto& page) { std::memcpy(&page[flags_at], &flags, 2); });
      std::ostringstream line;
      line << "is damaged: table \"" << w.first << "\", page " << leaf << ": node 0's duplicates record gives flags 0x"
           << std::hex << flags << ", where the table's flags 0x" << table_flags << " give 0x" << w.second;
      EXPECT_NE(error.find(line.str()), std::string::npos) << error;
    }
  }
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// Every page after the meta pages is in a tree or free: a last page beyond
// them is refused, and the walk's memory follows the pages it read even when
// a sparse file backs a claim of 2^31 pages.
TEST_F(StoreCheck, ALastPageNoCommitReachedIsRefusedWithoutMemoryForIt) {
  const std::vector<uint8_t> m0 = file.read(0), m1 = file.read(1);
  const unsigned newer = data_file::at<uint64_t>(m1, 144) > data_file::at<uint64_t>(m0, 144) ? 1 : 0;
  const uint64_t size = boost::filesystem::file_size(file.path);
  for (const uint64_t last_page : {size / PAGE, uint64_t(1) << 31}) {
    SCOPED_TRACE(last_page);
    std::vector<uint8_t> changed = newer ? m1 : m0;
    std::memcpy(&changed[136], &last_page, 8);
    file.write(newer, changed);
    ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>((last_page + 1) * PAGE)), 0);
    struct rusage before, after;
    ::getrusage(RUSAGE_SELF, &before);
    const std::string error = file.walk_error();
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>(size)), 0);
    file.write(newer, newer ? m1 : m0);
    EXPECT_NE(error.find("is damaged: its newer meta page gives last page " + std::to_string(last_page) +
                         ", but its trees and its free list hold " + std::to_string(size / PAGE - 2) + " of the " +
                         std::to_string(last_page - 1) + " pages"),
              std::string::npos)
        << error;
    // A set sized by the claim would take 256 MiB here.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
  }
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// Pages past the first 2^15, which the walk's set of visited pages keeps in
// a block of their own: leaves of two values each, written in order.
void fill_past_one_block(const std::string& folder) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, MDB_NOSYNC, 1ull << 30);
  MDB_txn* txn;
  check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
  MDB_dbi dbi;
  check_rc(mdb_dbi_open(txn, "blocks", MDB_CREATE | MDB_INTEGERKEY, &dbi), "blocks");
  std::string value(1900, 'v');
  for (uint64_t i = 0; i < 70000; ++i) {
    MDB_val k{sizeof(i), &i}, v{value.size(), &value[0]};
    check_rc(mdb_put(txn, dbi, &k, &v, MDB_APPEND), "put");
  }
  check_rc(mdb_txn_commit(txn), "commit");
}

class StoreCheckLarge : public filled_store<fill_past_one_block> {};

TEST_F(StoreCheckLarge, PagesPastTheFirst32768AreEachKeptOnce) {
  const store_check::walk_stats stats = store_check::walk(file.path);
  EXPECT_GT(stats.pages, 35000u);
  // The last branch above the leaves: its children lie past the first block.
  std::vector<uint8_t> p = file.read(file.root_of("blocks"));
  uint64_t branch = 0;
  while (p[10] == 0x01) {
    const uint16_t last = nodes_of(p).back();
    const uint64_t child = data_file::at<uint32_t>(p, last) | (uint64_t(data_file::at<uint16_t>(p, last + 4)) << 32);
    const std::vector<uint8_t> below = file.read(child);
    if (below[10] != 0x01) break;
    branch = child;
    p = below;
  }
  ASSERT_NE(branch, 0u);
  const std::vector<uint16_t> nodes = nodes_of(p);
  ASSERT_GE(nodes.size(), 2u);
  const uint64_t first = data_file::at<uint32_t>(p, nodes[0]);
  ASSERT_GT(first, 1u << 15);
  const std::string error =
      file.walk_error_with(branch, [&](auto& page) { std::memcpy(&page[nodes[1]], &page[nodes[0]], 4); });
  EXPECT_NE(error.find("table \"blocks\", page " + std::to_string(first) + ": page " + std::to_string(first) +
                       " is reached a second time"),
            std::string::npos)
      << error;
}

// Tables under the store's own names, flags and comparators, with values
// whose order differs between the comparators (a hash's last word first, an
// integer's high byte first, bytes in order): a walk that took the wrong
// comparator for one of them would refuse this intact store.
void fill_ordered(const std::string& folder) {
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 64 << 20);
  MDB_txn* txn;
  check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
  MDB_dbi spent, info, prunable, pool, properties, blocks;
  const unsigned I = MDB_INTEGERKEY, D = MDB_DUPSORT, F = MDB_DUPFIXED, C = MDB_CREATE;
  check_rc(mdb_dbi_open(txn, "spent_keys", I | D | F | C, &spent), "spent_keys");
  check_rc(mdb_set_dupsort(txn, spent, BlockchainLMDB::compare_hash32), "dupsort");
  check_rc(mdb_dbi_open(txn, "block_info", I | D | F | C, &info), "block_info");
  check_rc(mdb_set_dupsort(txn, info, BlockchainLMDB::compare_uint64), "dupsort");
  check_rc(mdb_dbi_open(txn, "txs_prunable", I | C, &prunable), "txs_prunable");
  check_rc(mdb_set_compare(txn, prunable, BlockchainLMDB::compare_uint64), "compare");
  check_rc(mdb_dbi_open(txn, "txpool_meta", C, &pool), "txpool_meta");
  check_rc(mdb_set_compare(txn, pool, BlockchainLMDB::compare_hash32), "compare");
  check_rc(mdb_dbi_open(txn, "properties", C, &properties), "properties");
  check_rc(mdb_set_compare(txn, properties, BlockchainLMDB::compare_string), "compare");
  check_rc(mdb_dbi_open(txn, "blocks", I | C, &blocks), "blocks");
  std::mt19937_64 random(175);
  auto bytes = [&random](size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  auto put = [&](MDB_dbi dbi, std::string k, std::string v) {
    MDB_val key{k.size(), &k[0]}, value{v.size(), &v[0]};
    check_rc(mdb_put(txn, dbi, &key, &value, 0), "put");
  };
  auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  // Key images under one key, many (a tree of their own) and few (inline).
  for (int i = 0; i < 600; ++i) put(spent, u64(0), bytes(32));
  for (int i = 0; i < 3; ++i) put(spent, u64(1), bytes(32));
  for (uint64_t h = 0; h < 300; ++h) put(info, u64(0), u64(h * 0x10001) + bytes(40));
  for (uint64_t i = 0; i < 300; ++i) put(prunable, u64(i * 0x10001), bytes(20));
  for (int i = 0; i < 200; ++i) put(pool, bytes(32), bytes(40));
  for (const char* name : {"alpha", "bravo", "delta", "gamma"}) put(properties, name, bytes(4));
  for (uint64_t i = 0; i < 1000; ++i) put(blocks, u64(i * 0x10001), bytes(60));
  check_rc(mdb_txn_commit(txn), "commit");
}

// Swaps `size` bytes at `a` and `b`.
void swap_bytes(std::vector<uint8_t>& p, size_t a, size_t b, size_t size) {
  std::swap_ranges(p.begin() + a, p.begin() + a + size, p.begin() + b);
}

class StoreOrder : public filled_store<fill_ordered> {};

// Keys and duplicates out of their table's order, each in a copy of the page
// it names: LMDB would search them with its comparator and miss what is there
// (a spent key image among them). The intact store walks clean, so no
// comparator is taken for another.
TEST_F(StoreOrder, KeysOutOfTheirTablesOrderAreRefusedWithEachComparator) {
  ASSERT_EQ(file.walk_error(), "<no exception>");
  const uint64_t images = page_of(folder, "spent_keys", key_of(uint64_t(0)));
  const uint64_t inline_images = page_of(folder, "spent_keys", key_of(uint64_t(1)));
  const uint64_t infos = page_of(folder, "block_info", key_of(uint64_t(0)));
  const uint64_t prunable = page_of(folder, "txs_prunable", key_of(uint64_t(0)));
  const uint64_t properties = page_of(folder, "properties", key_of(std::string("alpha")));
  const uint64_t branch = file.root_of("blocks"), pool = file.root_of("txpool_meta");
  ASSERT_EQ(file.read(branch)[10], 0x01);
  ASSERT_EQ(file.read(images)[10], 0x22) << "a page of packed key images";
  auto child = [&](unsigned i) {
    const std::vector<uint8_t> b = file.read(branch);
    const uint16_t at = nodes_of(b)[i];
    return data_file::at<uint32_t>(b, at) | (uint64_t(data_file::at<uint16_t>(b, at + 4)) << 32);
  };
  const uint64_t left = child(0), right = child(1);
  const uint64_t pool_leaf = file.read(pool)[10] == 0x02 ? pool : [&] {
    const std::vector<uint8_t> b = file.read(pool);
    const uint16_t at = nodes_of(b)[0];
    return uint64_t(data_file::at<uint32_t>(b, at));
  }();
  // The inline duplicates of key 1: the node whose key is 1.
  auto inline_at = [&](const std::vector<uint8_t>& p) {
    for (uint16_t at : nodes_of(p))
      if (data_file::at<uint16_t>(p, at + 6) == 8 && data_file::at<uint64_t>(p, at + 8) == 1) return size_t(at) + 16;
    ADD_FAILURE() << "no inline duplicates";
    return size_t(0);
  };
  auto keys = [](const std::vector<uint8_t>& p, unsigned a, unsigned b, size_t size) {
    std::vector<uint8_t> copy = p;
    swap_bytes(copy, nodes_of(p)[a] + 8, nodes_of(p)[b] + 8, size);
    return copy;
  };

  struct damage {
    const char* name;
    uint64_t page;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string table, text;
  };
  const std::vector<damage> damages = {
      // A key image's last word weighs most: eight bytes of it flipped.
      {"hash32 duplicates", images,
       [](auto& p) {
         for (size_t i = 16 + 5 * 32 + 24; i < 16 + 6 * 32; ++i) p[i] ^= 0xff;
       },
       "spent_keys duplicates", "is out of its table's order"},
      {"hash32 inline duplicates", inline_images,
       [&](auto& p) { swap_bytes(p, inline_at(p) + 16, inline_at(p) + 16 + 32, 32); }, "spent_keys",
       "'s duplicate 1 is out of its table's order"},
      {"uint64 duplicates", infos, [](auto& p) { swap_bytes(p, 16 + 2 * 48, 16 + 3 * 48, 8); }, "block_info duplicates",
       "key 3 is out of its table's order"},
      {"uint64 keys", prunable, [&](auto& p) { p = keys(p, 1, 2, 8); }, "txs_prunable",
       "the key of node 2 is out of its table's order"},
      {"hash32 keys", pool_leaf, [&](auto& p) { p = keys(p, 0, 1, 32); }, "txpool_meta",
       "the key of node 1 is out of its table's order"},
      {"string keys", properties, [&](auto& p) { p = keys(p, 0, 1, 5); }, "properties",
       "the key of node 1 is out of its table's order"},
      {"integer keys in a branch", branch, [&](auto& p) { p = keys(p, 1, 2, 8); }, "blocks",
       "the key of node 2 is out of its table's order"},
      {"a key the comparator cannot read", pool_leaf, [](auto& p) { p[nodes_of(p)[0] + 6] = 8; }, "txpool_meta",
       "the key of node 0 has 8 bytes, which its table's order cannot compare"},
      // A key, or a duplicate, twice in a row: LMDB's search finds one of them only.
      {"equal keys", prunable, [&](auto& p) { std::memcpy(&p[nodes_of(p)[2] + 8], &p[nodes_of(p)[1] + 8], 8); },
       "txs_prunable", "the key of node 2 is out of its table's order"},
      {"equal duplicates", images, [](auto& p) { std::memcpy(&p[16 + 6 * 32], &p[16 + 5 * 32], 32); },
       "spent_keys duplicates", "key 6 is out of its table's order"},
      {"equal inline duplicates", inline_images,
       [&](auto& p) { std::memcpy(&p[inline_at(p) + 16 + 32], &p[inline_at(p) + 16], 32); }, "spent_keys",
       "'s duplicate 1 is out of its table's order"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string error = file.walk_error_with(d.page, d.change);
    EXPECT_NE(error.find("is damaged: table \"" + d.table + "\", page " + std::to_string(d.page) + ": "),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(d.text), std::string::npos) << error;
  }

  // Each leaf in order on its own, the last key of one after the first of the
  // next: past the key of the branch node that leads to the next.
  const std::vector<uint8_t> a = file.read(left), b = file.read(right);
  std::vector<uint8_t> a2 = a, b2 = b;
  std::swap_ranges(a2.begin() + nodes_of(a).back() + 8, a2.begin() + nodes_of(a).back() + 16,
                   b2.begin() + nodes_of(b).front() + 8);
  file.write(left, a2);
  file.write(right, b2);
  const std::string error = file.walk_error();
  file.write(left, a);
  file.write(right, b);
  EXPECT_NE(error.find("table \"blocks\", page " + std::to_string(left) +
                       ": its last key is not below the key of the branch node after its own"),
            std::string::npos)
      << error;

  // A leaf's first key in order after the leaf before, but below its branch
  // node's key: LMDB's search for it takes the leaf before and misses it.
  const uint16_t separator = nodes_of(file.read(branch))[1];
  ASSERT_EQ(data_file::at<uint64_t>(file.read(branch), separator + 8), data_file::at<uint64_t>(b, nodes_of(b)[0] + 8));
  const std::string below = file.walk_error_with(right, [&](auto& p) {
    const uint64_t key = data_file::at<uint64_t>(p, nodes_of(p)[0] + 8) - 1;
    std::memcpy(&p[nodes_of(p)[0] + 8], &key, 8);
  });
  EXPECT_NE(below.find("table \"blocks\", page " + std::to_string(right) +
                       ": its first key is below the key of its branch node"),
            std::string::npos)
      << below;
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

// The store's own open walks the pages at every open, whatever the last stop
// was: a marker left by a store never closed, a clean stop or salvage.
class StoreOpenCheck : public chain_fixture {};

// Records and keys LMDB itself never writes, in the node's own store: the
// node's open of a table whose record is a plain value fails, a key of no
// bytes no search reaches, and a single duplicate too short for its table's
// order is compared past its end.
TEST_F(StoreOpenCheck, ARecordOrKeyLMDBNeverWritesIsRefused) {
  store_two_blocks();
  db.close();
  const data_file file(folder + "/data.mdb");
  ASSERT_EQ(file.walk_error(), "<no exception>");
  const std::pair<uint64_t, size_t> blocks = file.record_of("blocks");
  auto node_where = [&](uint64_t page, const std::function<bool(const std::vector<uint8_t>&, uint16_t)>& match) {
    const std::vector<uint8_t> p = file.read(page);
    for (uint16_t at : nodes_of(p))
      if (match(p, at)) return size_t(at);
    ADD_FAILURE() << "no such node in page " << page;
    return size_t(0);
  };
  const uint64_t properties = file.root_of("properties"), amounts = file.root_of("output_amounts");
  ASSERT_EQ(file.read(properties)[10], 0x02);
  ASSERT_EQ(file.read(amounts)[10], 0x02);
  const size_t version = node_where(properties, [](const auto& p, uint16_t at) {
    return data_file::at<uint16_t>(p, at + 6) == 8 && std::memcmp(&p[at + 8], "version", 8) == 0;
  });
  const size_t single =
      node_where(amounts, [](const auto& p, uint16_t at) { return data_file::at<uint16_t>(p, at + 4) == 0; });
  struct damage {
    const char* name;
    uint64_t page;
    size_t at;
    uint16_t value;
    std::string table, text;
  };
  const std::vector<damage> damages = {
      {"a table's record made a value", blocks.first, blocks.second - 6 - 8 + 4, 0, "catalogue",
       "holds a value where the record of a table of this program belongs"},
      {"an empty key", properties, version + 6, 0, "properties", "has an empty key, which LMDB never writes"},
      {"a duplicate too short for its order", amounts, single, 4, "output_amounts",
       "has 4 bytes, which its table's order cannot compare"},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string error = file.walk_error_with(d.page, [&](auto& p) { std::memcpy(&p[d.at], &d.value, 2); });
    EXPECT_NE(error.find("table \"" + d.table + "\", page " + std::to_string(d.page) + ": "), std::string::npos)
        << error;
    EXPECT_NE(error.find(d.text), std::string::npos) << error;
  }
  EXPECT_EQ(file.walk_error(), "<no exception>");
}

TEST_F(StoreOpenCheck, OpenRefusesACutOrDamagedFileWhateverTheLastStop) {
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
  for (int flags : {DB_OPEN_FAST, DB_OPEN_READ_ONLY, DB_OPEN_FAST | DB_OPEN_SALVAGE}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(open_error(flags), damage);
  }
  { std::ofstream left(marker); }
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

// A page LMDB allocates and frees within one commit is counted below the last
// page, put on the free list and never written: at the end of the map the file
// ends before it. A store left so opens, reads and takes blocks in either
// write mode; a file that ends before a page in use is still cut short.
TEST_F(StoreOpenCheck, FreePagesPastTheFileEndAreTakenAndPagesInUseThereAreNot) {
  store_two_blocks();
  db.close();
  const data_file file(folder + "/data.mdb");
  {
    raw_env env(folder);
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin");
    MDB_dbi scratch;
    check_rc(mdb_dbi_open(txn, "scratch", MDB_CREATE, &scratch), "scratch");
    std::string value(12 << 10, 'v');
    MDB_val k{3, const_cast<char*>("key")}, v{value.size(), &value[0]};
    check_rc(mdb_put(txn, scratch, &k, &v, 0), "put");
    check_rc(mdb_del(txn, scratch, &k, nullptr), "del");
    check_rc(mdb_drop(txn, scratch, 1), "drop");
    check_rc(mdb_txn_commit(txn), "commit");
  }
  const std::vector<uint8_t> m0 = file.read(0), m1 = file.read(1);
  const std::vector<uint8_t>& newer = data_file::at<uint64_t>(m1, 144) > data_file::at<uint64_t>(m0, 144) ? m1 : m0;
  const uint64_t last_page = data_file::at<uint64_t>(newer, 136);
  const uint64_t size = boost::filesystem::file_size(file.path);
  ASSERT_LT(size, (last_page + 1) * PAGE) << "LMDB wrote its free tail: its allocator changed";
  EXPECT_EQ(file.walk_error(), "<no exception>");

  const std::string source = dir.file("source.mdb");
  boost::filesystem::copy_file(file.path, source);
  for (int flags : {0, DB_OPEN_FASTEST}) {
    SCOPED_TRACE(flags);
    boost::filesystem::copy_file(source, file.path, boost::filesystem::copy_options::overwrite_existing);
    db.open(folder, flags);
    EXPECT_EQ(db.height(), 2u);
    EXPECT_EQ(db.top_block_hash(), get_block_hash(block1));
    const block next = make_block(get_block_hash(block1), 16, m.miner_tx(2, 1), {});
    EXPECT_EQ(store(next, {}, PREMINE + 3000), 3u);
    db.close();
    EXPECT_EQ(file.walk_error(), "<no exception>");
    db.open(folder, DB_OPEN_READ_ONLY);
    EXPECT_EQ(db.top_block_hash(), get_block_hash(next));
    db.close();
  }

  // Half the file: pages in use are gone with it.
  boost::filesystem::copy_file(source, file.path, boost::filesystem::copy_options::overwrite_existing);
  const uint64_t half = size / 2 / PAGE * PAGE;
  ASSERT_EQ(::truncate(file.path.c_str(), static_cast<off_t>(half)), 0);
  EXPECT_EQ(file.walk_error(), "The store file " + file.path + " is " + std::to_string(half) +
                                   " bytes, but the store needs " + std::to_string((last_page + 1) * PAGE) +
                                   " bytes (" + std::to_string(last_page + 1) +
                                   " pages of 4096 bytes): it is cut short");
}

// LMDB reads a table by its record's flags, whatever its open asks for: a
// known table of this schema version whose record gives other flags than the
// store's open is refused, naming the table and both flags, before its tree
// is walked in an order LMDB would not search it by. An older store keeps its
// older layout's flags until its conversion.
TEST_F(StoreOpenCheck, AKnownTableWhoseRecordGivesOtherFlagsIsRefused) {
  store_two_blocks();
  db.close();
  const data_file file(folder + "/data.mdb");
  ASSERT_EQ(file.walk_error(), "<no exception>");
  struct table {
    const char* name;
    uint16_t flags;
  };
  const std::vector<table> tables = {{"blocks", 0x08},       {"block_info", 0x1c},  {"spent_keys", 0x1c},
                                     {"txs_prunable", 0x08}, {"txpool_meta", 0x00}, {"properties", 0x00}};
  for (const table& t : tables) {
    const std::pair<uint64_t, size_t> r = file.record_of(t.name);
    ASSERT_EQ(data_file::at<uint16_t>(file.read(r.first), r.second + 4), t.flags) << t.name;
    for (uint16_t bit = 0x02; bit <= 0x40; bit <<= 1) {
      SCOPED_TRACE(std::string(t.name) + " ^ " + std::to_string(bit));
      const std::string error = file.walk_error_with(r.first, [&](auto& p) { p[r.second + 4] ^= bit; });
      std::ostringstream line;
      line << "is damaged: table \"catalogue\", page " << r.first << ": node ";
      std::ostringstream flags;
      flags << " (table \"" << t.name << "\") gives flags 0x" << std::hex << (t.flags ^ bit)
            << ", but the store opens that table with flags 0x" << t.flags;
      EXPECT_NE(error.find(line.str()), std::string::npos) << error;
      EXPECT_NE(error.find(flags.str()), std::string::npos) << error;
    }
  }

  // Integer keys read as bytes, and two of them swapped: the flags are named, not the order.
  const uint64_t leaf = page_of(folder, "blocks", key_of(uint64_t(0)));
  const std::pair<uint64_t, size_t> blocks = file.record_of("blocks");
  ASSERT_NE(leaf, blocks.first);
  const std::vector<uint8_t> intact_leaf = file.read(leaf), intact_record = file.read(blocks.first);
  std::vector<uint8_t> swapped = intact_leaf, cleared = intact_record;
  swap_bytes(swapped, nodes_of(swapped)[0] + 8, nodes_of(swapped)[1] + 8, 8);
  cleared[blocks.second + 4] = 0;
  file.write(leaf, swapped);
  file.write(blocks.first, cleared);
  const std::string error = file.walk_error();
  EXPECT_NE(error.find("(table \"blocks\") gives flags 0x0, but the store opens that table with flags 0x8"),
            std::string::npos)
      << error;

  // The same store at schema version 4: the walk goes on without an order for blocks.
  file.write(blocks.first, intact_record);
  raw_env(folder).put("properties", version_key(), u32_value(4), 0);
  const std::pair<uint64_t, size_t> moved = file.record_of("blocks");
  EXPECT_EQ(file.walk_error_with(moved.first, [&](auto& p) { p[moved.second + 4] = 0; }), "<no exception>");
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
  auto refusals = std::async(std::launch::async, [&] {
    const std::string walk = text_of<DB_ERROR>([&] { (void)store_check::walk(path); });
    test_store s;
    return std::make_pair(walk, text_of<DB_ERROR>([&] { s.open(folder, DB_OPEN_FAST); }));
  });
  // An open that waits for a writer fails here, released by writers, not by ctest's limit.
  if (refusals.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open of a FIFO waits for a writer";
    while (refusals.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  const std::pair<std::string, std::string> errors = refusals.get();
  EXPECT_EQ(errors.first, "The store file " + path + " is not a regular file");
  EXPECT_EQ(errors.second, errors.first);
}

// What cannot be opened at all (a socket) or is a device is named for what it
// is, in place of the data file or of the lock file.
TEST_F(StoreOpenCheck, ASocketOrADeviceInPlaceOfAStoreFileIsNamedSo) {
  db.close();
  const auto bind_socket = [](const std::string& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.size(), sizeof(address.sun_path)) << at;
    std::memcpy(address.sun_path, at.c_str(), at.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    ::close(fd);
  };
  const auto device = [](const std::string& at) { ASSERT_EQ(::symlink("/dev/null", at.c_str()), 0); };
  const std::string data = folder + "/data.mdb", lock = folder + "/lock.mdb";
  const std::string saved = folder + "/data.saved";
  ASSERT_EQ(::rename(data.c_str(), saved.c_str()), 0);
  for (const auto& [kind, make] :
       {std::pair<const char*, std::function<void(const std::string&)>>{"socket", bind_socket}, {"device", device}}) {
    SCOPED_TRACE(kind);
    make(data);
    EXPECT_EQ(text_of<DB_ERROR>([&] { (void)store_check::walk(data); }),
              "The store file " + data + " is not a regular file");
    ASSERT_EQ(::unlink(data.c_str()), 0);
    ASSERT_EQ(::rename(saved.c_str(), data.c_str()), 0);
    ::unlink(lock.c_str());
    make(lock);
    test_store s;
    // The device stands there through a link, which the node's own files never are.
    EXPECT_EQ(
        text_of<DB_ERROR>([&] { s.open(folder, DB_OPEN_FAST); }),
        "The store's lock file " + lock +
            (std::strcmp(kind, "device") == 0 ? " is a symbolic link: the node keeps its store only in files of its own"
                                              : " is not a regular file"));
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::rename(data.c_str(), saved.c_str()), 0);
  }
  ASSERT_EQ(::rename(saved.c_str(), data.c_str()), 0);
}

// A start opens the store more than once and walks it once: a file changed
// in place since its walk, of the same size and newest commit, is walked again.
TEST_F(StoreOpenCheck, AFileChangedInPlaceSinceItsWalkIsWalkedAgain) {
  store_two_blocks();
  db.close();
  const data_file file(folder + "/data.mdb");
  auto open_result = [&] {
    test_store s;
    const std::string error = text_of<DB_ERROR>([&] { s.open(folder, DB_OPEN_READ_ONLY); });
    s.close();
    return error;
  };
  ASSERT_EQ(open_result(), "<no exception>");
  const uint64_t leaf = page_of(folder, "blocks", key_of(uint64_t(0)));
  std::vector<uint8_t> changed = file.read(leaf);
  changed[16] = 20, changed[17] = 0;
  struct stat walked, now;
  ASSERT_EQ(::stat(file.path.c_str(), &walked), 0);
  // The file's time moves on with the clock's next tick.
  do {
    file.write(leaf, changed);
    ASSERT_EQ(::stat(file.path.c_str(), &now), 0);
  } while (now.st_mtim.tv_sec == walked.st_mtim.tv_sec && now.st_mtim.tv_nsec == walked.st_mtim.tv_nsec);
  const std::string damage = file.walk_error();
  ASSERT_NE(damage, "<no exception>");
  EXPECT_EQ(open_result(), damage);
}

// What the open remembers of its walks is one state a path: a file seen in
// many states (a fuzz run writes one at every input) leaves one entry, and a
// file unchanged since its walk is still not walked again, also after a walk
// of another path.
TEST_F(StoreOpenCheck, TheOpenRemembersOneWalkedStateAPath) {
  store_two_blocks();
  db.close();
  const std::string data = folder + "/data.mdb";
  store_check::walk_stats stats;
  (void)store_check::check_before_open(data, stats);
  const size_t remembered = store_check::remembered_walks();
  for (long i = 1; i <= 100; ++i) {
    // A state of its own: another modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
    stats = {};
    ASSERT_TRUE(store_check::check_before_open(data, stats)) << "state " << i << " not walked";
    EXPECT_GT(stats.pages, 0u);
    ASSERT_FALSE(store_check::check_before_open(data, stats)) << "state " << i << " walked twice";
  }
  EXPECT_EQ(store_check::remembered_walks(), remembered);

  const std::string other = dir.file("other");
  boost::filesystem::create_directories(other);
  boost::filesystem::copy_file(data, other + "/data.mdb");
  EXPECT_TRUE(store_check::check_before_open(other + "/data.mdb", stats));
  EXPECT_EQ(store_check::remembered_walks(), remembered + 1);
  EXPECT_FALSE(store_check::check_before_open(data, stats)) << "the first path's state forgotten";
}

// A close after a failed open is clean-up: it throws nothing, whatever failed.
TEST_F(StoreOpenCheck, ACloseAfterAFailedOpenThrowsNothing) {
  store_two_blocks();
  db.close();
  const std::string data = folder + "/data.mdb", lock = folder + "/lock.mdb";
  struct failure {
    const char* name;
    std::function<void()> make, undo;
  };
  const std::vector<uint8_t> meta0 = data_file(data).read(0);
  const std::vector<failure> failures = {
      {"a damaged page",
       [&] {
         std::vector<uint8_t> m = meta0;
         m[16] ^= 0xff;
         data_file(data).write(0, m);
       },
       [&] { data_file(data).write(0, meta0); }},
      {"LMDB's own open", [&] { boost::filesystem::remove(lock), boost::filesystem::create_directory(lock); },
       [&] { boost::filesystem::remove(lock); }},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.name);
    f.make();
    test_store s;
    EXPECT_THROW(s.open(folder, DB_OPEN_FAST), DB_ERROR);
    EXPECT_NO_THROW(s.close());
    EXPECT_FALSE(s.is_open());
    f.undo();
  }
  test_store never_opened;
  EXPECT_NO_THROW(never_opened.close());
  test_store s;
  s.open(folder, DB_OPEN_FAST);
  EXPECT_EQ(s.height(), 2u);
  s.close();
}

}  // namespace
