// The walk before LMDB maps a store, judged by LMDB itself, both ways: every
// store LMDB writes through random runs of transactions, and each of its
// copies, is accepted; and every damaged node store the walk accepts, LMDB
// walks through each table both ways, writes to and reads back. LMDB runs
// the damaged stores in a child process, since one the walk should have
// refused can crash it. ZELD_STORE_CHECK_RUNS=N runs N times the stores and
// damages (ZELD_STORE_CHECK_SEED moves the seeds); ZELD_STORE_CHECK_KEEP names
// a folder that keeps each store the walk misjudges, for the fuzz seeds.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_compare.h"
#include "blockchain_db/lmdb/db_lmdb_internal.h"
#include "blockchain_db/lmdb/store_check.h"
#include "chain_fixture.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "raw_lmdb.h"

namespace store_check_lmdb {

using namespace cryptonote;
using namespace zeld_test;

constexpr uint32_t PAGE = 4096;  // the page size LMDB takes from this host
constexpr unsigned I = MDB_INTEGERKEY, D = MDB_DUPSORT, F = MDB_DUPFIXED;

unsigned env_number(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

unsigned runs() { return std::max(1u, env_number("ZELD_STORE_CHECK_RUNS", 1)); }
unsigned seed_base() { return env_number("ZELD_STORE_CHECK_SEED", 1); }

// A misjudged store, kept for the fuzz seeds when asked.
void keep(const std::string& file, const std::string& name) {
  const char* folder = std::getenv("ZELD_STORE_CHECK_KEEP");
  if (!folder || !*folder) return;
  boost::system::error_code ec;
  boost::filesystem::create_directories(folder, ec);
  boost::filesystem::copy_file(file, std::string(folder) + "/" + name,
                               boost::filesystem::copy_options::overwrite_existing, ec);
}

std::string walk_error(const std::string& file) {
  return text_of<DB_ERROR>([&] { (void)store_check::walk(file); });
}

template <typename T>
T get(const std::string& bytes, size_t at) {
  T v{};
  if (at <= bytes.size() && sizeof(T) <= bytes.size() - at) std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// The node's tables as its open gives them: flags and comparators.
using node_table = lmdb_compare::table_layout;

const node_table* node_table_of(const std::string& name) { return lmdb_compare::layout_of(name.data(), name.size()); }

// ---- LMDB's own walk, write and read back, for a child process ---------------------------------

using rows = std::vector<std::pair<std::string, std::string>>;

std::string text(const MDB_val& v) { return std::string(static_cast<const char*>(v.mv_data), v.mv_size); }

// Thrown in the child: what LMDB could not do.
struct lmdb_fault {
  std::string what;
};

void must(int rc, const std::string& what) {
  if (rc) throw lmdb_fault{what + ": " + mdb_strerror(rc)};
}

// Walks up to the end of the table, `rc` the step that ended it.
void must_end(int rc, const std::string& what) {
  if (rc != MDB_NOTFOUND) must(rc, what);
}

struct table_walk {
  std::string name;
  MDB_dbi dbi;
  unsigned flags;
  rows forward;
  std::vector<uint64_t> pages;  // the page each row's value lies in, when a map is given
};

bool same(const std::pair<std::string, std::string>& row, const MDB_val& k, const MDB_val& v) {
  return row.first.size() == k.mv_size && row.second.size() == v.mv_size &&
         (k.mv_size == 0 || std::memcmp(row.first.data(), k.mv_data, k.mv_size) == 0) &&
         (v.mv_size == 0 || std::memcmp(row.second.data(), v.mv_data, v.mv_size) == 0);
}

// The duplicates of the key under cursor `c`, both ways, against the rows
// from `at` on of the forward walk; `at` moves past them.
void walk_dups(MDB_cursor* c, const table_walk& t, size_t& at) {
  size_t count = 0, seen = 0;
  must(mdb_cursor_count(c, &count), t.name + ": count");
  // The moves by duplicate give the value alone: the key stays the current one.
  MDB_val k, v;
  must(mdb_cursor_get(c, &k, &v, MDB_GET_CURRENT), t.name + ": current key");
  int rc;
  const size_t from = at;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST_DUP); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT_DUP), ++seen)
    if (at >= t.forward.size() || !same(t.forward[at++], k, v))
      throw lmdb_fault{t.name + ": the walk by duplicate finds other rows"};
  must_end(rc, t.name + ": duplicates walk");
  const size_t width = seen ? t.forward[from].second.size() : 0;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_LAST_DUP); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_PREV_DUP))
    if (at == from || !same(t.forward[--at], k, v))
      throw lmdb_fault{t.name + ": the walk back by duplicate finds other rows"};
  must_end(rc, t.name + ": duplicates walk backward");
  if (at != from || seen != count)
    throw lmdb_fault{t.name + ": a key counts " + std::to_string(count) + " duplicates, walked " +
                     std::to_string(seen)};
  at = from + seen;
  if (!(t.flags & F) || count < 2) return;
  MDB_val multiple;
  size_t bytes = 0;
  must(mdb_cursor_get(c, &k, &v, MDB_FIRST_DUP), t.name + ": first duplicate");
  for (rc = mdb_cursor_get(c, &k, &multiple, MDB_GET_MULTIPLE); rc == 0;
       rc = mdb_cursor_get(c, &k, &multiple, MDB_NEXT_MULTIPLE))
    bytes += multiple.mv_size;
  must_end(rc, t.name + ": duplicates by page");
  if (bytes != count * width)
    throw lmdb_fault{t.name + ": duplicates by page give " + std::to_string(bytes) + " bytes, not " +
                     std::to_string(count) + " of " + std::to_string(width)};
  must(mdb_cursor_get(c, &k, &v, MDB_LAST_DUP), t.name + ": last duplicate");
}

// Every cursor walk of one table: forward, backward, by key and by
// duplicate both ways, the fixed duplicates by page, and a search for each
// key and each duplicate. Each walk must find the same rows.
void walk_table(MDB_txn* txn, table_walk& t, const uint8_t* map) {
  MDB_cursor* c;
  must(mdb_cursor_open(txn, t.dbi, &c), t.name + ": cursor");
  const auto close = lmdb_detail::on_scope_exit([c] { mdb_cursor_close(c); });
  MDB_val k, v;
  int rc;
  for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
    t.forward.emplace_back(text(k), text(v));
    if (map) t.pages.push_back(static_cast<uint64_t>(static_cast<const uint8_t*>(v.mv_data) - map) / PAGE);
  }
  must_end(rc, t.name + ": forward walk");
  size_t at = t.forward.size();
  for (rc = mdb_cursor_get(c, &k, &v, MDB_LAST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_PREV))
    if (at == 0 || !same(t.forward[--at], k, v))
      throw lmdb_fault{t.name + ": the backward walk finds other rows than the forward one"};
  must_end(rc, t.name + ": backward walk");
  if (at != 0) throw lmdb_fault{t.name + ": the backward walk finds fewer rows than the forward one"};
  MDB_stat st;
  must(mdb_stat(txn, t.dbi, &st), t.name + ": stat");
  if (st.ms_entries != t.forward.size())
    throw lmdb_fault{t.name + ": " + std::to_string(st.ms_entries) + " entries counted, " +
                     std::to_string(t.forward.size()) + " walked"};
  if (t.flags & D) {
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT_NODUP))
      walk_dups(c, t, at);
    must_end(rc, t.name + ": walk by key");
    if (at != t.forward.size()) throw lmdb_fault{t.name + ": the walk by key finds fewer rows"};
  }
  // A table the node does not open is in an order unknown here: LMDB's own search would miss in it.
  if (!node_table_of(t.name)) return;
  for (const auto& row : t.forward) {
    MDB_val key{row.first.size(), const_cast<char*>(row.first.data())};
    MDB_val value{row.second.size(), const_cast<char*>(row.second.data())};
    rc = mdb_cursor_get(c, &key, &value, (t.flags & D) ? MDB_GET_BOTH : MDB_SET_KEY);
    if (rc != 0 || !same(row, key, value)) throw lmdb_fault{t.name + ": a search misses a row the walk found"};
  }
}

// A table opened as the node opens it: its flags, which LMDB must keep, and its comparators.
void open_as_node(MDB_txn* txn, table_walk& t) {
  const node_table* n = node_table_of(t.name);
  must(mdb_dbi_open(txn, t.name.c_str(), n ? n->flags : 0, &t.dbi), t.name + ": open");
  must(mdb_dbi_flags(txn, t.dbi, &t.flags), t.name + ": flags");
  if (n && (t.flags & (I | D | F | MDB_INTEGERDUP | MDB_REVERSEKEY | MDB_REVERSEDUP)) != n->flags)
    throw lmdb_fault{t.name + ": LMDB gives it flags " + std::to_string(t.flags) + ", the node opens it with " +
                     std::to_string(n->flags)};
  if (n && n->keys) must(mdb_set_compare(txn, t.dbi, n->keys), t.name + ": comparator");
  if (n && n->dups) must(mdb_set_dupsort(txn, t.dbi, n->dups), t.name + ": comparator");
}

// Each table of the catalogue, opened as the node opens it.
std::vector<table_walk> walk_all(MDB_txn* txn, const uint8_t* map = nullptr) {
  std::vector<std::string> names;
  MDB_dbi main;
  must(mdb_dbi_open(txn, nullptr, 0, &main), "catalogue");
  {
    MDB_cursor* c;
    must(mdb_cursor_open(txn, main, &c), "catalogue cursor");
    MDB_val k, v;
    int rc;
    // A name with a zero byte in it is none the node opens, nor can LMDB's open take it.
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
      if (!std::memchr(k.mv_data, 0, k.mv_size)) names.push_back(text(k));
    mdb_cursor_close(c);
    must_end(rc, "catalogue walk");
  }
  std::vector<table_walk> out;
  for (const std::string& name : names) {
    table_walk t{name, 0, 0, {}, {}};
    open_as_node(txn, t);
    walk_table(txn, t, map);
    out.push_back(std::move(t));
  }
  return out;
}

using row_set = std::set<std::pair<std::string, std::string>>;

// Writes that land on the leaf holding the rows `landing` of table `t`:
// each of their values put again larger, which moves its node and at last
// splits the page; in a table of duplicates, duplicates put next to each of
// them (their first byte changed, which every order here weighs least) and
// one of them deleted.
void write_to_leaf(MDB_txn* txn, const table_walk& t, const std::vector<size_t>& landing, row_set& expected) {
  MDB_cursor* c;
  must(mdb_cursor_open(txn, t.dbi, &c), t.name + ": leaf cursor");
  const auto close = lmdb_detail::on_scope_exit([c] { mdb_cursor_close(c); });
  for (size_t n = 0; n < landing.size(); ++n) {
    const auto& row = t.forward[landing[n]];
    MDB_val key{row.first.size(), const_cast<char*>(row.first.data())};
    if (!(t.flags & D)) {
      const std::string grown(PAGE / 4 + row.second.size() % 64, 'g');
      MDB_val value{grown.size(), const_cast<char*>(grown.data())};
      must(mdb_put(txn, t.dbi, &key, &value, 0), t.name + ": put a larger value");
      expected.erase(row), expected.emplace(row.first, grown);
      continue;
    }
    // The first row's neighbours fill its page past its room.
    const size_t wanted = n == 0 ? PAGE / std::max<size_t>(row.second.size(), 8) + 1 : 2;
    size_t put = 0;
    for (unsigned d = 1; d < 256 && put < wanted && !row.second.empty(); ++d) {
      std::string near = row.second;
      near[0] = static_cast<char>(near[0] + d);
      MDB_val k = key, v{near.size(), &near[0]};
      const int found = mdb_cursor_get(c, &k, &v, MDB_GET_BOTH);
      if (found == 0) continue;
      must_end(found, t.name + ": look for a duplicate");
      MDB_val value{near.size(), &near[0]};
      must(mdb_put(txn, t.dbi, &key, &value, 0), t.name + ": put a duplicate next to one");
      expected.emplace(row.first, near);
      ++put;
    }
    if (n == 1) {
      MDB_val value{row.second.size(), const_cast<char*>(row.second.data())};
      must(mdb_del(txn, t.dbi, &key, &value), t.name + ": delete a duplicate of the leaf");
      expected.erase(row);
    }
  }
}

// One write to table `t`: the writes that land on the leaf of rows
// `landing`, then its first key deleted with all its duplicates and put
// back, and its last row deleted (a duplicate) or given a large value. The
// rows the table then holds are returned.
row_set write_to(MDB_txn* txn, const table_walk& t, const std::vector<size_t>& landing) {
  row_set expected(t.forward.begin(), t.forward.end());
  write_to_leaf(txn, t, landing, expected);
  MDB_cursor* c;
  must(mdb_cursor_open(txn, t.dbi, &c), t.name + ": write cursor");
  const auto close = lmdb_detail::on_scope_exit([c] { mdb_cursor_close(c); });
  const std::string first = t.forward.front().first;
  MDB_val k{first.size(), const_cast<char*>(first.data())}, v;
  must(mdb_cursor_get(c, &k, &v, MDB_SET), t.name + ": find the first key");
  must(mdb_cursor_del(c, (t.flags & D) ? MDB_NODUPDATA : 0), t.name + ": delete the first key");
  for (auto row = expected.lower_bound({first, ""}); row != expected.end() && row->first == first; ++row) {
    MDB_val key{row->first.size(), const_cast<char*>(row->first.data())};
    MDB_val value{row->second.size(), const_cast<char*>(row->second.data())};
    must(mdb_put(txn, t.dbi, &key, &value, 0), t.name + ": put the first key back");
  }
  const auto& last = t.forward.back();
  MDB_val key{last.first.size(), const_cast<char*>(last.first.data())};
  if (!expected.count(last)) return expected;
  if (t.flags & D) {
    MDB_val value{last.second.size(), const_cast<char*>(last.second.data())};
    must(mdb_del(txn, t.dbi, &key, &value), t.name + ": delete the last duplicate");
    expected.erase(last);
  } else {
    const std::string large(3 * PAGE, 'w');
    MDB_val value{large.size(), const_cast<char*>(large.data())};
    must(mdb_put(txn, t.dbi, &key, &value, 0), t.name + ": put a large value");
    expected.erase(last), expected.emplace(last.first, large);
  }
  return expected;
}

// The leaf below page `page` of the file in `folder`: the page itself, or
// for a branch its first child's, followed down the file's bytes.
uint64_t leaf_below(const std::string& folder, uint64_t page) {
  std::ifstream in(folder + "/data.mdb", std::ios::binary);
  for (unsigned depth = 0; depth < 32; ++depth) {
    std::string p(PAGE, '\0');
    in.seekg(static_cast<std::streamoff>(page * PAGE));
    if (!in.read(&p[0], PAGE) || !(get<uint16_t>(p, 10) & 0x01)) return page;
    const uint16_t node = get<uint16_t>(p, 16);
    page = get<uint32_t>(p, node) | (uint64_t(get<uint16_t>(p, node + 4)) << 32);
  }
  return page;
}

// LMDB's walk of the store in `folder`, a write to one table and a read of
// every table after it. The table is the one with rows in the leaf below
// page `page`, and the write lands on that leaf; or, when no table's rows
// lie there, the `turn`th of the node's tables with rows.
void lmdb_walk_write_read(const std::string& folder, unsigned turn, uint64_t page) {
  MDB_env* env;
  must(mdb_env_create(&env), "create");
  const auto close = lmdb_detail::on_scope_exit([env] { mdb_env_close(env); });
  must(mdb_env_set_maxdbs(env, 64), "maxdbs");
  must(mdb_env_open(env, folder.c_str(), MDB_NOSYNC, 0644), "open");
  MDB_txn* txn;
  must(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read");
  std::vector<table_walk> before = walk_all(txn, map_of(folder + "/data.mdb"));
  mdb_txn_abort(txn);
  std::vector<size_t> filled;
  for (size_t i = 0; i < before.size(); ++i)
    if (!before[i].forward.empty() && node_table_of(before[i].name)) filled.push_back(i);
  if (filled.empty()) return;
  size_t target = filled[turn % filled.size()];
  const uint64_t leaf = leaf_below(folder, page);
  std::vector<size_t> landing;
  for (size_t i : filled) {
    for (size_t r = 0; r < before[i].pages.size(); ++r)
      if (before[i].pages[r] == leaf) landing.push_back(r);
    if (!landing.empty()) {
      target = i;
      break;
    }
  }
  must(mdb_txn_begin(env, nullptr, 0, &txn), "write");
  for (table_walk& t : before) open_as_node(txn, t);
  row_set expected;
  try {
    expected = write_to(txn, before[target], landing);
  } catch (...) {
    mdb_txn_abort(txn);
    throw;
  }
  must(mdb_txn_commit(txn), "commit");
  must(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read after the write");
  const auto end = lmdb_detail::on_scope_exit([txn] { mdb_txn_abort(txn); });
  const std::vector<table_walk> after = walk_all(txn);
  if (after.size() != before.size()) throw lmdb_fault{"the write changed the catalogue"};
  for (size_t i = 0; i < after.size(); ++i) {
    const bool written = i == target;
    const bool same_rows = written ? row_set(after[i].forward.begin(), after[i].forward.end()) == expected &&
                                         after[i].forward.size() == expected.size()
                                   : after[i].forward == before[i].forward;
    if (!same_rows)
      throw lmdb_fault{after[i].name + (written ? ": the write left other rows than it wrote"
                                                : ": a write to " + before[target].name + " changed it")};
  }
}

// LMDB's walk, write and read of each store the `prepare(i)` of a child
// process writes into `folder`, for i in [0, count), the write landing below
// the page `prepare` returns: "" for each that ended
// well, else what failed or the signal that ended it. One child takes the
// stores in turn until one ends it; one that ends a child is run alone once
// more, so that a fault is put on the store that makes it.
std::vector<std::string> lmdb_verdicts(const std::string& folder, size_t count,
                                       const std::function<uint64_t(size_t)>& prepare) {
  std::vector<std::string> out(count);
  for (size_t next = 0; next < count;) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("no fork");
    if (child == 0) {
      ::close(pipe_ends[0]);
      for (size_t i = next; i < count; ++i) {
        std::string line = "S" + std::to_string(i) + "\n", fault;
        if (::write(pipe_ends[1], line.data(), line.size()) < 0) _exit(3);
        // A walk that loops ends here, not at ctest's limit.
        ::alarm(static_cast<unsigned>(60 * timeout_factor()));
        try {
          const uint64_t page = prepare(i);
          ::unlink((folder + "/lock.mdb").c_str());
          lmdb_walk_write_read(folder, static_cast<unsigned>(i), page);
        } catch (const lmdb_fault& f) {
          fault = f.what;
        } catch (const std::exception& e) {
          fault = e.what();
        }
        if (fault.empty()) continue;
        std::replace(fault.begin(), fault.end(), '\n', ' ');
        line = "F" + std::to_string(i) + " " + fault.substr(0, 400) + "\n";
        if (::write(pipe_ends[1], line.data(), line.size()) < 0) _exit(3);
      }
      _exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof(buffer))) != 0;)
      if (n > 0)
        report.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR)
        break;
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    size_t started = next;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      const size_t i = std::stoul(line.substr(1));
      if (line[0] == 'S') started = i;
      if (line[0] == 'F') out[i] = line.substr(line.find(' ') + 1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    const std::string end = WIFSIGNALED(status) ? std::string("LMDB ended with signal ") + strsignal(WTERMSIG(status))
                                                : "LMDB's child ended with status " + std::to_string(status);
    if (started == next || count == 1) {
      out[started] = end;
    } else {
      const std::string alone = lmdb_verdicts(folder, 1, [&](size_t) { return prepare(started); })[0];
      out[started] = alone.empty() ? end + " after the stores before it" : alone;
    }
    next = started + 1;
  }
  return out;
}

std::string lmdb_verdict(const std::string& folder) {
  return lmdb_verdicts(folder, 1, [](size_t) { return uint64_t(0); })[0];
}

// ---- every field of every record and page header -----------------------------------------------

constexpr uint64_t NO_PAGE = ~uint64_t(0);
constexpr uint16_t P_BRANCH = 0x01, P_LEAF2 = 0x20;
constexpr uint16_t F_BIGDATA = 0x01, F_SUBDATA = 0x02, F_DUPDATA = 0x04;

struct field {
  uint64_t page;
  uint32_t at;  // in the page
  uint8_t width;
  std::string name;
};

// The fields of the pages the newer meta page reaches, read from the store's
// bytes: the headers of all of them, every table, duplicates and free list
// record, and of the other nodes the first, second, middle and last of each page.
class field_map {
 public:
  explicit field_map(const std::string& image) : m_image(image) {
    for (unsigned m = 0; m < 2; ++m) meta(m);
    const size_t newer = get<uint64_t>(image, PAGE + 144) > get<uint64_t>(image, 144) ? PAGE : 0;
    walk(get<uint64_t>(image, newer + 80), tree::free_list, "free list", 0);
    walk(get<uint64_t>(image, newer + 128), tree::catalogue, "catalogue", 0);
  }
  const std::vector<field>& fields() const { return m_fields; }
  const std::vector<uint64_t>& pages() const { return m_pages; }

 private:
  enum class tree { free_list, catalogue, plain, dups };

  void add(uint64_t page, size_t at, uint8_t width, const std::string& name) {
    if (at + width <= PAGE) m_fields.push_back(field{page, static_cast<uint32_t>(at), width, name});
  }
  void header(uint64_t page, size_t at, const std::string& name, bool large) {
    add(page, at, 8, name + " page number");
    add(page, at + 8, 2, name + " pad");
    add(page, at + 10, 2, name + " flags");
    if (large) return add(page, at + 12, 4, name + " page count");
    add(page, at + 12, 2, name + " lower bound");
    add(page, at + 14, 2, name + " upper bound");
  }
  void record(uint64_t page, size_t at, const std::string& name) {
    add(page, at, 4, name + " pad");
    add(page, at + 4, 2, name + " flags");
    add(page, at + 6, 2, name + " depth");
    add(page, at + 8, 8, name + " branch pages");
    add(page, at + 16, 8, name + " leaf pages");
    add(page, at + 24, 8, name + " large pages");
    add(page, at + 32, 8, name + " entries");
    add(page, at + 40, 8, name + " root");
  }
  void meta(unsigned m) {
    const std::string name = "meta page " + std::to_string(m);
    header(m, 0, name, false);
    add(m, 16, 4, name + " magic");
    add(m, 20, 4, name + " version");
    add(m, 24, 8, name + " address");
    add(m, 32, 8, name + " map size");
    record(m, 40, name + " free list record");
    record(m, 88, name + " catalogue record");
    add(m, 136, 8, name + " last page");
    add(m, 144, 8, name + " commit");
  }
  uint16_t u16(size_t at) const { return get<uint16_t>(m_image, at); }

  void large(uint64_t first, const std::string& name) {
    if (first == 0 || (first + 1) * PAGE > m_image.size()) return;
    header(first, 0, name + "'s large value", true);
    const uint32_t count = get<uint32_t>(m_image, first * PAGE + 12);
    for (uint64_t p = first; p < first + count; ++p) m_pages.push_back(p);
  }

  // The nodes of a small page of duplicates kept inside a node.
  void sub_page(uint64_t page, size_t at, const std::string& name) {
    header(page, at, name, false);
    const size_t base = page * PAGE + at;
    if (u16(base + 10) & P_LEAF2) return add(page, at + 16, 1, name + " first byte");
    const unsigned count = (u16(base + 12) - 16u) / 2;
    for (unsigned i = 0; i < count && i < 64; ++i) {
      const size_t node = at + u16(base + 16 + 2 * i);
      const std::string what = name + " node " + std::to_string(i);
      add(page, at + 16 + 2 * i, 2, what + " offset");
      add(page, node, 2, what + " data size");
      add(page, node + 4, 2, what + " flags");
      add(page, node + 6, 2, what + " size");
    }
  }

  void walk(uint64_t page, tree kind, const std::string& name, uint32_t fixed) {
    if (page == NO_PAGE || (page + 1) * PAGE > m_image.size()) return;
    m_pages.push_back(page);
    const size_t base = page * PAGE;
    const std::string at_page = name + " page " + std::to_string(page);
    header(page, 0, at_page, false);
    const uint16_t flags = u16(base + 10), lower = u16(base + 12);
    const unsigned count = lower >= 16 ? (lower - 16u) / 2 : 0;
    if (flags & P_LEAF2) {
      add(page, 16, 1, at_page + " first key");
      if (count && fixed) add(page, 16 + size_t(count) * fixed - 1, 1, at_page + " last key");
      return;
    }
    const std::set<unsigned> sampled{0, 1, count / 2, count ? count - 1 : 0};
    for (unsigned i = 0; i < count; ++i) {
      const size_t node = u16(base + 16 + 2 * i);
      const uint16_t nflags = u16(base + node + 4), key_size = u16(base + node + 6);
      const size_t data = node + 8 + key_size;
      const std::string what = at_page + " node " + std::to_string(i);
      const bool structural = (flags & P_BRANCH) == 0 && (kind == tree::free_list || kind == tree::catalogue ||
                                                          (nflags & (F_BIGDATA | F_SUBDATA | F_DUPDATA)));
      if (sampled.count(i) || structural) {
        add(page, 16 + 2 * i, 2, what + " offset");
        add(page, node, 2, what + " low half");
        add(page, node + 2, 2, what + " high half");
        add(page, node + 4, 2, what + " flags");
        add(page, node + 6, 2, what + " key size");
        if (key_size) add(page, node + 8, 1, what + " key");
      }
      if (flags & P_BRANCH) {
        const uint64_t child = u16(base + node) | (uint64_t(u16(base + node + 2)) << 16) | (uint64_t(nflags) << 32);
        walk(child, kind, name, fixed);
        continue;
      }
      if (nflags & F_BIGDATA) {
        add(page, data, 8, what + " large value");
        const uint64_t first = get<uint64_t>(m_image, base + data);
        large(first, what);
        if (kind == tree::free_list) {
          add(first, 16, 8, what + " count");
          add(first, 24, 8, what + " first free page");
        }
      } else if (kind == tree::free_list) {
        add(page, node + 8, 8, what + " commit");
        add(page, data, 8, what + " count");
        const uint64_t n = get<uint64_t>(m_image, base + data);
        if (n) add(page, data + 8, 8, what + " first free page");
        if (n > 1) add(page, data + 8 * n, 8, what + " last free page");
      } else if (nflags & F_SUBDATA) {
        const bool table = kind == tree::catalogue;
        const std::string named = table ? std::string(&m_image[base + node + 8], key_size) : name + " duplicates";
        record(page, data, what + " (" + named + ") record");
        walk(get<uint64_t>(m_image, base + data + 40), table ? tree::plain : tree::dups, named,
             table ? 0 : get<uint32_t>(m_image, base + data));
      } else if (nflags & F_DUPDATA) {
        sub_page(page, data, what + " inline duplicates");
      } else if (sampled.count(i) && get<uint16_t>(m_image, base + node) > 0) {
        add(page, data, 1, what + " value");
      }
    }
  }

  const std::string& m_image;
  std::vector<field> m_fields;
  std::vector<uint64_t> m_pages;
};

// The values a field is given: 0, all ones, one more and one less, and a
// few of its bits flipped (each bit of a field of flags).
std::vector<uint64_t> changes_of(const field& f, uint64_t v) {
  std::set<uint64_t> out;
  const unsigned bits = 8u * f.width;
  const bool flags = f.name.size() > 5 && f.name.compare(f.name.size() - 5, 5, "flags") == 0;
  for (unsigned b = 0; b < bits; ++b)
    if (flags || b == 0 || b == 3 || b == 7 || b == 12 || b == bits - 1 || b == 40) out.insert(v ^ (uint64_t(1) << b));
  const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  for (uint64_t x : {uint64_t(0), mask, (v + 1) & mask, (v - 1) & mask}) out.insert(x);
  out.erase(v);
  return std::vector<uint64_t>(out.begin(), out.end());
}

// One change to a copy of a store: bytes written at `at` of the file.
struct mutant {
  uint64_t at;
  std::string bytes;
  std::string name;
};

std::vector<mutant> field_mutants(const std::string& image) {
  std::vector<mutant> out;
  const field_map map(image);
  for (const field& f : map.fields()) {
    const uint64_t at = f.page * PAGE + f.at;
    uint64_t v = 0;
    std::memcpy(&v, &image[at], f.width);
    std::vector<uint64_t> changes = changes_of(f, v);
    // A page's room closed: the upper bound at the lower one, below every node.
    // The lower bound is the field just before the upper one.
    if (f.name.size() > 11 && f.name.compare(f.name.size() - 11, 11, "upper bound") == 0 && at >= 2) {
      const uint16_t lower = get<uint16_t>(image, at - 2);
      if (lower != v && std::find(changes.begin(), changes.end(), lower) == changes.end()) changes.push_back(lower);
    }
    for (uint64_t x : changes) {
      std::string bytes(f.width, '\0');
      std::memcpy(&bytes[0], &x, f.width);
      out.push_back(mutant{at, bytes, f.name + " " + std::to_string(v) + " -> " + std::to_string(x)});
    }
  }
  return out;
}

// Random bytes over the pages in use: a few single bytes, or a run of them.
std::vector<mutant> random_mutants(const std::string& image, unsigned count, uint64_t seed) {
  std::vector<uint64_t> pages = field_map(image).pages();
  pages.push_back(0), pages.push_back(1);
  std::mt19937_64 random(seed);
  std::vector<mutant> out;
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t page = pages[random() % pages.size()];
    const bool run = random() % 4 == 0;
    const size_t size = run ? 8 + random() % 57 : 1 + random() % 3;
    const uint64_t at = page * PAGE + random() % (PAGE - size + 1);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    out.push_back(mutant{at, bytes,
                         "random bytes (seed " + std::to_string(seed) + ", " + std::to_string(i) + ") at page " +
                             std::to_string(page) + " offset " + std::to_string(at % PAGE) + ", " +
                             std::to_string(size) + " bytes"});
  }
  return out;
}

void write_at(const std::string& file, uint64_t at, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The node's own store of two blocks, grown through its own table handles
// to every shape a page takes: trees of several levels, large values, keys
// past 255 (whose bytes sort otherwise than their numbers), duplicates in a
// tree of their own and inline, then a commit that frees pages.
class StoreCheckByLMDB : public chain_fixture {
 protected:
  std::string node_store() {
    store_two_blocks();
    std::mt19937_64 random(20261229);
    auto bytes = [&random](size_t n) {
      std::string out(n, '\0');
      for (char& c : out) c = static_cast<char>(random());
      return out;
    };
    in_wtxn([&] {
      MDB_txn* txn = db.m_write_txn->m_txn;
      auto put = [&](MDB_dbi dbi, std::string k, std::string v) {
        MDB_val key{k.size(), &k[0]}, value{v.size(), &v[0]};
        check_rc(mdb_put(txn, dbi, &key, &value, 0), "put");
      };
      for (uint64_t h = 2; h < 300; ++h) put(db.m_blocks, u64_key(h), bytes(h % 60 == 0 ? 6000 : 70));
      // Fixed duplicates all have the size of those under their key already.
      auto dup_size = [&](MDB_dbi dbi, uint64_t key, size_t fallback) {
        MDB_cursor* c;
        check_rc(mdb_cursor_open(txn, dbi, &c), "cursor");
        const std::string k = u64_key(key);
        MDB_val mk{k.size(), const_cast<char*>(k.data())}, v{0, nullptr};
        const size_t size = mdb_cursor_get(c, &mk, &v, MDB_SET) == 0 ? v.mv_size : fallback;
        mdb_cursor_close(c);
        return size;
      };
      const size_t amount_size = dup_size(db.m_output_amounts, 0, 48);
      for (uint64_t i = 0; i < 200; ++i)
        put(db.m_output_amounts, u64_key(0), u64_key(1000 + i) + bytes(amount_size - 8));
      for (uint64_t i = 0; i < 3; ++i) put(db.m_output_amounts, u64_key(7), u64_key(i) + bytes(40));
      for (int i = 0; i < 150; ++i) put(db.m_spent_keys, u64_key(0), bytes(dup_size(db.m_spent_keys, 0, 32)));
      for (int i = 0; i < 40; ++i) put(db.m_txpool_meta, bytes(32), bytes(60));
      put(db.m_txpool_blob, bytes(32), bytes(5000));
    });
    in_wtxn([&] {
      MDB_txn* txn = db.m_write_txn->m_txn;
      for (uint64_t h = 100; h < 170; ++h) {
        const std::string k = u64_key(h);
        MDB_val key{k.size(), const_cast<char*>(k.data())};
        check_rc(mdb_del(txn, db.m_blocks, &key, nullptr), "del");
      }
    });
    db.close();
    return read_raw(folder + "/data.mdb");
  }
};

TEST_F(StoreCheckByLMDB, EveryDamageTheWalkAcceptsLMDBWalksWritesAndReadsBack) {
  const std::string image = node_store(), data = folder + "/data.mdb";
  ASSERT_EQ(walk_error(data), "<no exception>");
  ASSERT_EQ(lmdb_verdict(folder), "") << "LMDB's walk of the intact store";
  write_raw(data, image);

  // Every change of a record's flags and of a page's upper bound, and a
  // sample of the other fields' as large as a few seconds take, then random
  // bytes. Each write lands on the leaf below the page it changed.
  std::vector<mutant> mutants, others;
  for (mutant& m : field_mutants(image)) {
    const bool always =
        m.name.find("record flags") != std::string::npos || m.name.find("upper bound") != std::string::npos;
    (always ? mutants : others).push_back(std::move(m));
  }
  const size_t all_fields = mutants.size() + others.size();
  std::shuffle(others.begin(), others.end(), std::mt19937_64(seed_base()));
  others.resize(std::min<size_t>(others.size(), 1500 * runs()));
  mutants.insert(mutants.end(), others.begin(), others.end());
  const size_t fields = mutants.size();
  for (unsigned r = 0; r < runs(); ++r) {
    const std::vector<mutant> more = random_mutants(image, 300, seed_base() + r);
    mutants.insert(mutants.end(), more.begin(), more.end());
  }
  std::vector<const mutant*> accepted;
  for (const mutant& m : mutants) {
    const uint64_t page = m.at / PAGE * PAGE;
    write_at(data, m.at, m.bytes);
    if (walk_error(data) == "<no exception>") accepted.push_back(&m);
    write_at(data, page, image.substr(page, PAGE));
  }
  const std::vector<std::string> verdicts = lmdb_verdicts(folder, accepted.size(), [&](size_t i) {
    std::string changed = image;
    changed.replace(accepted[i]->at, accepted[i]->bytes.size(), accepted[i]->bytes);
    // Over the bytes the last write left, not truncated first: a file cut to
    // nothing and written again is flushed to the disk at its close.
    const int fd = ::open(data.c_str(), O_WRONLY);
    const bool written = fd >= 0 && ::pwrite(fd, changed.data(), changed.size(), 0) == ssize_t(changed.size()) &&
                         ::ftruncate(fd, static_cast<off_t>(changed.size())) == 0;
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write the store");
    return accepted[i]->at / PAGE;
  });
  size_t failed = 0;
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (verdicts[i].empty()) continue;
    const mutant& m = *accepted[i];
    if (++failed <= 20) ADD_FAILURE() << "the walk accepts " << m.name << ", but " << verdicts[i];
    std::string changed = image;
    changed.replace(m.at, m.bytes.size(), m.bytes);
    write_raw(folder + "/mutant", changed);
    keep(folder + "/mutant", "lmdb_mutant_" + std::to_string(m.at / PAGE) + "_" + std::to_string(m.at % PAGE));
  }
  EXPECT_EQ(failed, 0u);
  std::cout << "damaged node stores: " << mutants.size() << " (" << fields << " of single fields of " << all_fields
            << "), accepted by the walk " << accepted.size() << ", walked by LMDB " << verdicts.size()
            << ", failed in LMDB " << failed << "\n";
}

// ---- stores LMDB writes ------------------------------------------------------------------------

// A table a random run writes to: its flags, the comparators set on it, the
// size of its fixed duplicates and of its keys (0: of any size).
struct shape {
  const char* name;
  unsigned flags;
  MDB_cmp_func* keys;
  MDB_cmp_func* dups;
  uint32_t dup_width, key_width;
};

const std::vector<shape>& shapes() {
  using namespace lmdb_compare;
  static const std::vector<shape> all = {
      {"plain", 0, nullptr, nullptr, 0, 0},
      {"numbers", I, nullptr, nullptr, 0, 8},
      {"numbers4", I, nullptr, nullptr, 0, 4},
      {"dups", D, nullptr, nullptr, 0, 0},
      {"fixed", D | F, nullptr, nullptr, 24, 0},
      {"fixed_numbers", I | D | F, nullptr, nullptr, 40, 8},
      {"integer_dups", D | F | MDB_INTEGERDUP, nullptr, nullptr, 8, 0},
      {"integer_dups4", I | D | F | MDB_INTEGERDUP, nullptr, nullptr, 4, 8},
      // The node's names, flags and comparators, whose order the walk checks.
      {"blocks", I, nullptr, nullptr, 0, 8},
      {"txs_prunable", I, uint64, nullptr, 0, 8},
      {"spent_keys", I | D | F, nullptr, hash32, 32, 8},
      {"output_amounts", I | D | F, nullptr, uint64, 48, 8},
      {"txpool_meta", 0, hash32, nullptr, 0, 32},
      {"properties", 0, string, nullptr, 0, 0},
  };
  return all;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::string mixed_bytes(uint64_t n, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = mix(n * 131 + i);
    std::memcpy(&out[i], &v, std::min<size_t>(8, size - i));
  }
  return out;
}

std::string key_of(const shape& s, uint64_t n) {
  if (s.key_width == 8) return u64_key(n);
  if (s.key_width == 4) return u32_value(static_cast<uint32_t>(n));
  if (s.key_width == 32) return mixed_bytes(n, 32);
  return "k" + std::to_string(n) + std::string(mix(n) % 120, char('a' + n % 26));
}

std::string dup_of(const shape& s, uint64_t n) {
  if (s.flags & MDB_INTEGERDUP) return s.dup_width == 8 ? u64_key(n) : u32_value(static_cast<uint32_t>(n));
  if (s.dup_width == 48) return u64_key(n) + mixed_bytes(n, 40);
  if (s.dup_width) return mixed_bytes(n, s.dup_width);
  return std::string(mix(n) % 200, char('A' + n % 26)) + std::to_string(n);
}

// What a random run left, for the report and for the shapes it must reach.
struct run_figures {
  unsigned stores = 0, files = 0, accepted = 0, free_tails = 0, empty_records = 0, commits = 0, aborts = 0;
};

// A random run of transactions over one environment, `seed` deciding all.
class random_run {
 public:
  random_run(MDB_env* env, uint64_t seed, bool writemap) : m_env(env), m_random(seed), m_writemap(writemap) {
    const std::vector<shape>& all = shapes();
    for (size_t i = 0; i < all.size(); ++i)
      if (m_random() % 3 == 0 || m_tables.size() < 2) m_tables.push_back(&all[i]);
    m_keys = std::vector<uint64_t>{12, 200, 3000}[m_random() % 3];
  }
  ~random_run() {
    if (m_reader) mdb_txn_abort(m_reader);
  }

  void commits(unsigned count, run_figures& figures) {
    for (unsigned t = 0; t < count; ++t) {
      // A reader held across commits keeps the pages it sees from reuse.
      if (!m_reader && m_random() % 8 == 0)
        check_rc(mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_reader), "reader");
      else if (m_reader && m_random() % 6 == 0)
        mdb_txn_abort(m_reader), m_reader = nullptr;
      MDB_txn* txn;
      check_rc(mdb_txn_begin(m_env, nullptr, 0, &txn), "begin");
      bool full = false;
      try {
        full = !transaction(txn);
      } catch (...) {
        mdb_txn_abort(txn);
        throw;
      }
      if (full || m_random() % 8 == 0) {
        mdb_txn_abort(txn);
        ++figures.aborts;
      } else {
        check_rc(mdb_txn_commit(txn), "commit");
        ++figures.commits;
      }
    }
    if (m_reader) mdb_txn_abort(m_reader), m_reader = nullptr;
  }

 private:
  // The run's tables opened in `txn`, by shape.
  std::map<const shape*, MDB_dbi> open_all(MDB_txn* txn) {
    std::map<const shape*, MDB_dbi> out;
    for (const shape* s : m_tables) {
      MDB_dbi dbi;
      check_rc(mdb_dbi_open(txn, s->name, s->flags | MDB_CREATE, &dbi), s->name);
      if (s->keys) check_rc(mdb_set_compare(txn, dbi, s->keys), "compare");
      if (s->dups) check_rc(mdb_set_dupsort(txn, dbi, s->dups), "dupsort");
      out[s] = dbi;
    }
    return out;
  }

  // False when LMDB ran out of room, which ends the transaction.
  static bool ok(int rc, const char* what) {
    if (rc == MDB_MAP_FULL || rc == MDB_TXN_FULL) return false;
    if (rc != MDB_KEYEXIST && rc != MDB_NOTFOUND) check_rc(rc, what);
    return true;
  }

  std::string value(const shape& s, uint64_t n) {
    if (s.flags & D) return dup_of(s, n);
    const unsigned r = m_random() % 100;
    const size_t size = r < 40   ? m_random() % 33
                        : r < 80 ? 33 + m_random() % 600
                        : r < 94 ? 600 + m_random() % 2400
                                 : 3000 + m_random() % 14000;
    return std::string(size, char('a' + n % 26));
  }

  bool op(MDB_txn* txn, const shape& s, MDB_dbi dbi) {
    const uint64_t n = m_random() % m_keys;
    std::string k = key_of(s, n);
    MDB_val key{k.size(), &k[0]};
    const unsigned r = m_random() % 100;
    if (r < 55) {
      std::string v = value(s, m_random() % (4 * m_keys));
      MDB_val data{v.size(), &v[0]};
      const unsigned flags = m_random() % 10 ? 0 : (s.flags & D) ? MDB_NODUPDATA : MDB_NOOVERWRITE;
      return ok(mdb_put(txn, dbi, &key, &data, flags), "put");
    }
    if (r < 70) return ok(mdb_del(txn, dbi, &key, nullptr), "del");
    if (r < 80 && (s.flags & D)) {
      std::string v = dup_of(s, m_random() % (4 * m_keys));
      MDB_val data{v.size(), &v[0]};
      return ok(mdb_del(txn, dbi, &key, &data), "del dup");
    }
    if (r < 90) {
      // A run of rows deleted through a cursor, one duplicate or one key at a time.
      MDB_cursor* c;
      check_rc(mdb_cursor_open(txn, dbi, &c), "cursor");
      MDB_val v;
      int rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
      const unsigned flags = (s.flags & D) && m_random() % 2 ? MDB_NODUPDATA : 0;
      for (unsigned i = 0, count = 1 + m_random() % 40; rc == 0 && i < count; ++i) {
        rc = mdb_cursor_del(c, flags);
        if (rc == 0) rc = mdb_cursor_get(c, &key, &v, MDB_GET_CURRENT);
      }
      mdb_cursor_close(c);
      return ok(rc == EINVAL ? MDB_NOTFOUND : rc, "cursor del");
    }
    // A burst of rows in order: deep trees and full pages.
    for (uint64_t i = 0, count = 10 + m_random() % 60; i < count; ++i) {
      std::string bk = key_of(s, (n + i) % m_keys), bv = value(s, n * 7 + i);
      MDB_val bkey{bk.size(), &bk[0]}, data{bv.size(), &bv[0]};
      if (!ok(mdb_put(txn, dbi, &bkey, &data, 0), "burst")) return false;
    }
    return true;
  }

  // A large value put into a table of its own and deleted again, the table
  // dropped: its pages are allocated and freed in one transaction.
  bool scratch(MDB_txn* txn) {
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, "scratch", MDB_CREATE, &dbi), "scratch");
    std::string big(3000 + m_random() % 30000, 's');
    MDB_val k{7, const_cast<char*>("scratch")}, v{big.size(), &big[0]};
    if (!ok(mdb_put(txn, dbi, &k, &v, 0), "scratch put")) return false;
    if (!ok(mdb_del(txn, dbi, &k, nullptr), "scratch del")) return false;
    return ok(mdb_drop(txn, dbi, 1), "scratch drop");
  }

  bool ops(MDB_txn* txn, std::map<const shape*, MDB_dbi>& dbis, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const shape* s = m_tables[m_random() % m_tables.size()];
      if (!op(txn, *s, dbis[s])) return false;
    }
    return true;
  }

  bool transaction(MDB_txn* txn) {
    std::map<const shape*, MDB_dbi> dbis = open_all(txn);
    if (!ops(txn, dbis, 1 + m_random() % 40)) return false;
    const unsigned r = m_random() % 20;
    if (r == 0 && !m_writemap) {
      // Writes in a nested transaction, kept or given up.
      MDB_txn* nested;
      check_rc(mdb_txn_begin(m_env, txn, 0, &nested), "nested");
      if (!ops(nested, dbis, 1 + m_random() % 20) || m_random() % 2) {
        mdb_txn_abort(nested);
      } else {
        check_rc(mdb_txn_commit(nested), "nested commit");
      }
    } else if (r == 1) {
      const shape* s = m_tables[m_random() % m_tables.size()];
      if (!ok(mdb_drop(txn, dbis[s], m_random() % 2), "drop")) return false;
      return true;  // a dropped table's handle is closed
    } else if (r < 5) {
      return scratch(txn);
    }
    return true;
  }

  MDB_env* m_env;
  std::mt19937_64 m_random;
  const bool m_writemap;
  std::vector<const shape*> m_tables;
  uint64_t m_keys = 0;
  MDB_txn* m_reader = nullptr;
};

// An environment on `folder` (in it, or on folder/data.mdb without a folder of its own).
MDB_env* open_env(const std::string& folder, unsigned flags, uint64_t map_size) {
  MDB_env* env;
  check_rc(mdb_env_create(&env), "create");
  check_rc(mdb_env_set_maxdbs(env, 32), "maxdbs");
  check_rc(mdb_env_set_mapsize(env, map_size), "mapsize");
  const std::string path = (flags & MDB_NOSUBDIR) ? folder + "/data.mdb" : folder;
  const int rc = mdb_env_open(env, path.c_str(), flags, 0644);
  if (rc) mdb_env_close(env);
  check_rc(rc, "open");
  return env;
}

class StoreCheckOfLMDBStores : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }

  void judge(const std::string& file, uint64_t seed, const std::string& form, run_figures& figures) {
    ++figures.files;
    const std::string error = walk_error(file);
    if (error == "<no exception>") {
      ++figures.accepted;
      return;
    }
    ADD_FAILURE() << "seed " << seed << ", " << form << ": LMDB wrote it, the walk refuses it: " << error;
    keep(file, "lmdb_seed_" + std::to_string(seed) + "_" + form);
  }

  // What the run left that the walk has rules for: a file that ends before
  // pages that are free, and a free list record reserved and never filled.
  static void count_shapes(MDB_env* env, const std::string& file, run_figures& figures) {
    MDB_envinfo info;
    check_rc(mdb_env_info(env, &info), "info");
    if (boost::filesystem::file_size(file) < (info.me_last_pgno + 1) * PAGE) ++figures.free_tails;
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "read");
    MDB_cursor* c;
    check_rc(mdb_cursor_open(txn, 0, &c), "free list");
    MDB_val k, v;
    bool empty = false;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
      empty = empty || (v.mv_size > 8 && get<uint64_t>(text(v), 0) == 0);
    figures.empty_records += empty;
    mdb_cursor_close(c);
    mdb_txn_abort(txn);
  }

  // Both copies LMDB makes of the store in `env`, each judged.
  void copies(MDB_env* env, bool subdir, uint64_t seed, const std::string& layout, run_figures& figures) {
    for (const unsigned flags : {0u, unsigned(MDB_CP_COMPACT)}) {
      const std::string form = layout + (flags ? "_compact_copy" : "_copy");
      const std::string target = dir.file(form);
      boost::filesystem::create_directories(target);
      const std::string file = target + "/data.mdb";
      check_rc(mdb_env_copy2(env, (subdir ? target : file).c_str(), flags), "copy");
      judge(file, seed, form, figures);
      boost::filesystem::remove_all(target);
    }
  }

  // The store as a host with a larger address space leaves it after it
  // last opened it with a smaller map: LMDB reads the map size of the newer
  // meta page only, and overwrites the other at its next commit.
  void older_map_size(const std::string& store, uint64_t seed, run_figures& figures) {
    const std::string target = dir.file("moved");
    boost::filesystem::create_directories(target);
    boost::filesystem::copy_file(store, target + "/data.mdb");
    std::string metas(2 * PAGE, '\0');
    {
      std::ifstream in(store, std::ios::binary);
      in.read(&metas[0], static_cast<std::streamsize>(metas.size()));
    }
    const size_t older = get<uint64_t>(metas, PAGE + 144) > get<uint64_t>(metas, 144) ? 0 : PAGE;
    write_at(target + "/data.mdb", older + 32, u64_key(uint64_t(1) << 52));
    // Walked before LMDB's write, which rewrites the older meta page.
    judge(target + "/data.mdb", seed, "older_map_size", figures);
    EXPECT_EQ(lmdb_verdict(target), "") << "seed " << seed
                                        << ": LMDB refuses a store with another map size in its older meta page";
    boost::filesystem::remove_all(target);
  }

  void one_store(uint64_t seed, run_figures& figures) {
    std::mt19937_64 random(seed);
    const bool writemap = random() % 8 == 0, subdir = random() % 2;
    const unsigned flags = MDB_NOSYNC | MDB_NOTLS | (writemap ? MDB_WRITEMAP : 0) | (subdir ? 0 : MDB_NOSUBDIR);
    const unsigned commits = 5 + random() % 60;
    const std::string folder = dir.file("store");
    boost::filesystem::create_directories(folder);
    const std::string file = folder + "/data.mdb";
    ++figures.stores;
    {
      MDB_env* env = open_env(folder, flags, writemap ? 8 << 20 : 256 << 20);
      const auto close = lmdb_detail::on_scope_exit([env] { mdb_env_close(env); });
      random_run(env, mix(seed), writemap).commits(commits, figures);
      count_shapes(env, file, figures);
      judge(file, seed, subdir ? "store" : "store_without_folder", figures);
      copies(env, subdir, seed, subdir ? "folder" : "file", figures);
    }
    {
      // The same file in the other layout, and its copies from there.
      MDB_env* env = open_env(folder, (subdir ? MDB_NOSUBDIR : 0) | MDB_RDONLY, 256 << 20);
      const auto close = lmdb_detail::on_scope_exit([env] { mdb_env_close(env); });
      copies(env, !subdir, seed, subdir ? "file" : "folder", figures);
    }
    older_map_size(file, seed, figures);
    boost::filesystem::remove_all(folder);
  }

  temp_dir dir;
};

TEST_F(StoreCheckOfLMDBStores, EveryStoreLMDBWritesAndEachOfItsCopiesIsAccepted) {
  run_figures figures;
  const uint64_t first = seed_base() * 1000;
  for (uint64_t seed = first; seed < first + 40 * runs(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ASSERT_NO_FATAL_FAILURE(one_store(seed, figures));
  }
  std::cout << "stores written by LMDB: " << figures.stores << " (" << figures.commits << " commits, " << figures.aborts
            << " aborts), files walked " << figures.files << ", accepted " << figures.accepted
            << "; ending before free pages " << figures.free_tails << ", with a record reserved and never filled "
            << figures.empty_records << "\n";
  EXPECT_EQ(figures.accepted, figures.files);
  // The run's own seeds leave free pages past the file's end: a change of LMDB's allocator would show here.
  if (seed_base() == 1) {
    EXPECT_GT(figures.free_tails, 0u);
  }
}

}  // namespace store_check_lmdb
