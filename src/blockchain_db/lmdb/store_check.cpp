#include "blockchain_db/lmdb/store_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/db_lmdb_compare.h"
#include "blockchain_db/lmdb/db_lmdb_internal.h"
#include "common/thread_annotations.h"

namespace cryptonote {
namespace store_check {

namespace {

// The data file's layout as LMDB 0.9 writes it on a 64-bit host. Every page
// starts with a 16-byte header: its number (8 bytes), a pad (2), its flags (2),
// then either the node area's lower and upper bounds (2 + 2) or, on the first
// page of a large value, its page count (4). The node offsets follow the
// header; the nodes themselves lie between the upper bound and the page end.
constexpr uint32_t PAGE_HEADER = 16;
constexpr uint32_t NODE_HEADER = 8;  // data size low and high, flags, key size
constexpr uint32_t META_MAGIC = 0xBEEFC0DE;
constexpr uint32_t DATA_VERSION = 1;
constexpr uint64_t NO_PAGE = ~uint64_t(0);
constexpr uint64_t FIRST_TREE_PAGE = 2;  // pages 0 and 1 are the meta pages
constexpr uint32_t TABLE_RECORD = 48;
constexpr uint32_t META_BYTES = PAGE_HEADER + 4 + 4 + 8 + 8 + 2 * TABLE_RECORD + 8 + 8;
constexpr uint16_t MAX_DEPTH = 32;

constexpr uint16_t P_BRANCH = 0x01, P_LEAF = 0x02, P_OVERFLOW = 0x04, P_META = 0x08, P_DIRTY = 0x10, P_LEAF2 = 0x20,
                   P_SUBP = 0x40;
constexpr uint16_t F_BIGDATA = 0x01, F_SUBDATA = 0x02, F_DUPDATA = 0x04;
constexpr uint16_t T_DUPSORT = 0x04, T_INTEGERKEY = 0x08, T_DUPFIXED = 0x10, T_INTEGERDUP = 0x20;
// The flags LMDB writes in a meta page's free list and catalogue records. The
// free list's field also keeps the low half of the flags the environment was
// made with: of those only a file without a folder and a fixed map address
// persist, and nothing reads them back.
constexpr uint16_t FREE_LIST_FLAGS = T_INTEGERKEY, CATALOGUE_FLAGS = 0;
constexpr uint16_t ENVIRONMENT_FLAGS = MDB_NOSUBDIR | MDB_FIXEDMAP;
// No store commits this often: at a million commits a second it takes two
// thousand years. Near 2^64 a commit number would wrap.
constexpr uint64_t MAX_TXNID = uint64_t(1) << 56;

template <typename T>
T at(const uint8_t* p, size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof(v));
  return v;
}

// A table's record, as a meta page and the catalogue hold it.
struct table_record {
  uint32_t pad = 0;  // page size in the free list's record; key size of fixed-size duplicates
  uint16_t flags = 0;
  uint16_t depth = 0;
  uint64_t entries = 0;
  uint64_t root = NO_PAGE;
};

table_record read_record(const uint8_t* p) {
  table_record r;
  r.pad = at<uint32_t>(p, 0);
  r.flags = at<uint16_t>(p, 4);
  r.depth = at<uint16_t>(p, 6);
  r.entries = at<uint64_t>(p, 32);
  r.root = at<uint64_t>(p, 40);
  return r;
}

struct meta {
  unsigned index = 0;
  uint32_t page_size = 0;
  uint64_t last_page = 0;
  uint64_t txnid = 0;
  uint64_t map_size = 0;
  table_record free_list, catalogue;
};

struct file_handle {
  int fd = -1;
  ~file_handle() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void refuse(const std::string& line) { throw DB_ERROR(line); }

std::string errno_text(int e) { return std::strerror(e); }

// A full read at `offset`; short only at the end of the file.
size_t read_at(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DB_ERROR("Cannot read the store file at offset " + std::to_string(offset + done) + ": " +
                     errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool power_of_two_page(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// LMDB maps a meta page's whole map size at its open, and a commit carries
// it on: a size no address space here holds fails there with ENOMEM, which
// points at the memory, not at the file. A free range of that size is
// asked for and given back. Under a limit on the address space the answer
// says nothing of the file, so none is asked for.
bool mappable(uint64_t size) {
  if (size == 0) return true;  // LMDB then maps the size the pages need
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  if (size > std::numeric_limits<size_t>::max()) return false;
  void* range =
      ::mmap(nullptr, static_cast<size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return false;
  ::munmap(range, static_cast<size_t>(size));
  return true;
}

bool known_free_list_flags(uint16_t flags) { return flags == 0 || (flags & ~ENVIRONMENT_FLAGS) == FREE_LIST_FLAGS; }

// One meta page as LMDB checks it when it opens the file, and its records as
// far as they can be checked without the tree.
std::string meta_fault(const uint8_t* p, unsigned index) {
  std::ostringstream why;
  if (!(at<uint16_t>(p, 10) & P_META))
    why << "meta page " << index << " is not a meta page (flags 0x" << std::hex << at<uint16_t>(p, 10) << ")";
  else if (at<uint32_t>(p, PAGE_HEADER) != META_MAGIC)
    why << "meta page " << index << " has a wrong magic number";
  else if (at<uint32_t>(p, PAGE_HEADER + 4) != DATA_VERSION)
    why << "meta page " << index << " has file format version " << at<uint32_t>(p, PAGE_HEADER + 4);
  else if (!power_of_two_page(at<uint32_t>(p, PAGE_HEADER + 24)))
    why << "meta page " << index << " has page size " << at<uint32_t>(p, PAGE_HEADER + 24);
  if (!why.str().empty()) return why.str();
  // LMDB keeps commit t in meta page t & 1 and its readers take that page, so
  // a commit number of the other parity would have them read trees that were
  // never walked. Both pages hold 0 before the first commit.
  const uint64_t txnid = at<uint64_t>(p, PAGE_HEADER + 32 + 2 * TABLE_RECORD);
  const uint16_t free_flags = at<uint16_t>(p, PAGE_HEADER + 28), main_flags = at<uint16_t>(p, PAGE_HEADER + 76);
  if (txnid > MAX_TXNID)
    why << "meta page " << index << " gives commit number " << txnid << ", which no store reaches";
  else if (txnid != 0 && (txnid & 1) != index)
    why << "meta page " << index << " holds commit " << txnid << ", which belongs in meta page " << (txnid & 1);
  else if (!known_free_list_flags(free_flags) || main_flags != CATALOGUE_FLAGS)
    why << "meta page " << index << " gives the free list flags 0x" << std::hex << free_flags
        << " and the catalogue flags 0x" << main_flags << ", which LMDB never writes";
  return why.str();
}

meta read_meta_fields(const uint8_t* p, unsigned index) {
  meta m;
  m.index = index;
  m.free_list = read_record(p + PAGE_HEADER + 24);
  m.catalogue = read_record(p + PAGE_HEADER + 24 + TABLE_RECORD);
  m.page_size = m.free_list.pad;
  m.last_page = at<uint64_t>(p, PAGE_HEADER + 24 + 2 * TABLE_RECORD);
  m.txnid = at<uint64_t>(p, PAGE_HEADER + 32 + 2 * TABLE_RECORD);
  m.map_size = at<uint64_t>(p, PAGE_HEADER + 16);
  return m;
}

std::string needs_text(uint64_t size, uint64_t needed) {
  return "is " + std::to_string(size) + " bytes, but the store needs " + std::to_string(needed) + " bytes";
}

// Both meta pages read and checked, and the newer one (LMDB's choice: the
// higher commit number, meta page 0 on a tie) returned. The file may end
// before the last page: LMDB leaves a page it allocated and freed within one
// commit unwritten, and never reads a free page. The walk refuses a file
// that ends before a page in use.
meta read_metas(int fd, const std::string& path, uint64_t file_size) {
  const uint64_t least = 2 * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (file_size == 0)
    refuse("The store file " + path + " is empty (0 bytes), but a store needs at least " + std::to_string(least) +
           " bytes: its two meta pages");
  uint8_t page[META_BYTES];
  if (read_at(fd, page, sizeof(page), 0) < sizeof(page))
    refuse("The store file " + path + " " + needs_text(file_size, least) + ": it is too short for its meta pages");
  std::string fault = meta_fault(page, 0);
  if (!fault.empty()) refuse("The store file " + path + " is damaged: " + fault);
  const meta first = read_meta_fields(page, 0);
  if (read_at(fd, page, sizeof(page), first.page_size) < sizeof(page))
    refuse("The store file " + path + " " + needs_text(file_size, 2ull * first.page_size) +
           ": it is too short for its meta pages");
  fault = meta_fault(page, 1);
  if (!fault.empty()) refuse("The store file " + path + " is damaged: " + fault);
  const meta second = read_meta_fields(page, 1);
  if (second.page_size != first.page_size)
    refuse("The store file " + path + " is damaged: its meta pages give page sizes " + std::to_string(first.page_size) +
           " and " + std::to_string(second.page_size));

  const bool second_newer = second.txnid > first.txnid;
  const meta& newer = second_newer ? second : first;
  const std::string name = std::string("meta page ") + (second_newer ? "1" : "0");
  // LMDB maps the newer page's size and overwrites the older page at its next commit.
  if (!mappable(newer.map_size))
    refuse("The store file " + path + " is damaged: " + name + " gives map size " + std::to_string(newer.map_size) +
           " bytes, which this process cannot map");
  // Beyond 2^40 pages no file can be; below it the size needed cannot overflow.
  if (newer.last_page < 1 || newer.last_page > (uint64_t(1) << 40))
    refuse("The store file " + path + " is damaged: " + name + " gives last page " + std::to_string(newer.last_page));
  for (const table_record* r : {&newer.free_list, &newer.catalogue}) {
    const bool root_ok = r->root == NO_PAGE || (r->root >= FIRST_TREE_PAGE && r->root <= newer.last_page);
    if (!root_ok || r->depth > MAX_DEPTH)
      refuse("The store file " + path + " is damaged: " + name + " gives a " +
             (r == &newer.catalogue ? "catalogue" : "free list") + " root page " + std::to_string(r->root) +
             " of depth " + std::to_string(r->depth) + " outside its " + std::to_string(newer.last_page + 1) +
             " pages");
  }
  return newer;
}

struct opened_file {
  file_handle file;
  uint64_t size = 0;
  meta newest;
};

void open_file(const std::string& path, opened_file& out) {
  // Without O_NONBLOCK a FIFO in the file's place would hold the open until a writer came.
  out.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (out.file.fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all: it is named for what it is.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      refuse("The store file " + path + " is not a regular file");
    refuse("Cannot open the store file " + path + ": " + errno_text(error));
  }
  struct stat st;
  if (::fstat(out.file.fd, &st) != 0)
    refuse("Cannot read the size of the store file " + path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) refuse("The store file " + path + " is not a regular file");
  out.size = static_cast<uint64_t>(st.st_size);
  out.newest = read_metas(out.file.fd, path, out.size);
}

// The pages a walk reached, in blocks of 2^15 pages made as pages in them are
// reached: its size follows the pages read, never a meta page's claim.
class page_set {
 public:
  // False when `page` was in the set already.
  bool insert(uint64_t page) {
    const uint64_t id = page >> BLOCK_SHIFT;
    if (id != m_last_id || m_last == nullptr) {
      std::unique_ptr<uint64_t[]>& bits = m_blocks[id];
      if (!bits) bits.reset(new uint64_t[BLOCK_WORDS]());
      m_last_id = id;
      m_last = bits.get();
    }
    const uint64_t bit = page & (BLOCK_PAGES - 1), mask = uint64_t(1) << (bit % 64);
    uint64_t& word = m_last[bit / 64];
    if (word & mask) return false;
    word |= mask;
    ++m_size;
    return true;
  }

  uint64_t size() const { return m_size; }

  // The lowest page of [first, last] in the set, or NO_PAGE.
  uint64_t first_in(uint64_t first, uint64_t last) const {
    const uint64_t from = first >> BLOCK_SHIFT, to = last >> BLOCK_SHIFT;
    uint64_t found = NO_PAGE;
    const auto scan = [&](uint64_t id, const uint64_t* bits) {
      const uint64_t base = id << BLOCK_SHIFT;
      const uint64_t lo = std::max(first, base) - base, hi = std::min(last, base + BLOCK_PAGES - 1) - base;
      for (uint64_t w = lo / 64; w <= hi / 64; ++w) {
        uint64_t word = bits[w];
        if (w == lo / 64) word &= ~uint64_t(0) << (lo % 64);
        if (w == hi / 64 && hi % 64 != 63) word &= (uint64_t(1) << (hi % 64 + 1)) - 1;
        if (word) return std::min(found, base + w * 64 + uint64_t(__builtin_ctzll(word)));
      }
      return found;
    };
    // A long claimed run looks only at the blocks that exist.
    if (to - from < m_blocks.size()) {
      for (uint64_t id = from; id <= to && found == NO_PAGE; ++id) {
        const auto it = m_blocks.find(id);
        if (it != m_blocks.end()) found = scan(id, it->second.get());
      }
    } else {
      for (const auto& block : m_blocks)
        if (block.first >= from && block.first <= to) found = scan(block.first, block.second.get());
    }
    return found;
  }

 private:
  static constexpr unsigned BLOCK_SHIFT = 15;
  static constexpr uint64_t BLOCK_PAGES = uint64_t(1) << BLOCK_SHIFT, BLOCK_WORDS = BLOCK_PAGES / 64;
  std::unordered_map<uint64_t, std::unique_ptr<uint64_t[]>> m_blocks;
  uint64_t m_last_id = 0;
  uint64_t* m_last = nullptr;
  uint64_t m_size = 0;
};

// LMDB's own orders for the tables that use no comparator of the store's.
int compare_integer(const MDB_val* a, const MDB_val* b) {
  if (a->mv_size == 4) {
    const uint32_t x = at<uint32_t>(static_cast<const uint8_t*>(a->mv_data), 0),
                   y = at<uint32_t>(static_cast<const uint8_t*>(b->mv_data), 0);
    return x < y ? -1 : x > y;
  }
  const uint64_t x = at<uint64_t>(static_cast<const uint8_t*>(a->mv_data), 0),
                 y = at<uint64_t>(static_cast<const uint8_t*>(b->mv_data), 0);
  return x < y ? -1 : x > y;
}

int compare_bytes(const MDB_val* a, const MDB_val* b) {
  const int c = std::memcmp(a->mv_data, b->mv_data, std::min(a->mv_size, b->mv_size));
  if (c) return c;
  return a->mv_size < b->mv_size ? -1 : a->mv_size > b->mv_size;
}

// How the keys (or the duplicates) of a tree are sorted; no comparator for a
// table this program does not know, whose order is not checked.
struct order {
  MDB_cmp_func* compare = nullptr;
  uint32_t width = 0;    // the bytes the comparator reads
  bool integer = false;  // LMDB's integer keys: 4 or 8 bytes, all of one size
};

constexpr order BY_BYTES{compare_bytes, 0, false}, BY_INTEGER{compare_integer, 0, true},
    BY_UINT64{lmdb_compare::uint64, 8, false}, BY_HASH32{lmdb_compare::hash32, 32, false},
    BY_STRING{lmdb_compare::string, 0, false};

// An order the open sets, as the walk compares by it; none for an order the
// walk does not know.
order order_of(MDB_cmp_func* compare, bool integer) {
  if (compare == nullptr) return integer ? BY_INTEGER : BY_BYTES;
  if (compare == lmdb_compare::uint64) return BY_UINT64;
  if (compare == lmdb_compare::hash32) return BY_HASH32;
  if (compare == lmdb_compare::string) return BY_STRING;
  return {};
}

// One of the store's tables with the flags and orders its open gives it.
struct known_table {
  uint16_t flags = 0;
  order keys, dups;
};

bool known(const std::string& name, known_table& out) {
  const lmdb_compare::table_layout* t = lmdb_compare::layout_of(name.data(), name.size());
  if (t == nullptr) return false;
  out.flags = static_cast<uint16_t>(t->flags);
  out.keys = order_of(t->keys, t->flags & T_INTEGERKEY);
  out.dups = (t->flags & T_DUPSORT) ? order_of(t->dups, t->flags & T_INTEGERDUP) : order{};
  return true;
}

// The flags LMDB writes in the record of a key's duplicates that have a tree
// of their own: fixed sizes as the table's, integers as integer keys.
uint16_t dup_record_flags(uint16_t table_flags) {
  if (!(table_flags & T_DUPFIXED)) return 0;
  return T_DUPFIXED | ((table_flags & T_INTEGERDUP) ? T_INTEGERKEY : 0);
}

// The walk over the trees. Each page is read once into a buffer of its level;
// every offset, size and page number is checked before it is followed, and
// the keys of each page (and each set of duplicates) are checked to be in
// their table's order, as LMDB keeps them. A page reached twice is damage
// too: no page belongs to two places of one commit, nor is a page in use free.
class walker {
 public:
  walker(int fd, const std::string& path, uint64_t file_size, const meta& m, bool catalogue_only)
      : m_fd(fd),
        m_path(path),
        m_file_size(file_size),
        m_meta(m),
        m_catalogue_only(catalogue_only),
        m_buffers(3 * MAX_DEPTH + 1) {}

  walk_stats run() {
    walk_tree("catalogue", m_meta.catalogue, kind::catalogue, BY_BYTES, {}, NO_PAGE);
    if (!m_catalogue_only) {
      // The properties first: their schema version tells an older layout's flags from damage.
      for (const named_table& t : m_tables)
        if (t.name == "properties") walk_table(t);
      for (const named_table& t : m_tables) {
        check_flags(t);
        if (t.name != "properties") walk_table(t);
      }
      // The free list's record keeps the environment's flags where a table keeps its own.
      table_record free_list = m_meta.free_list;
      free_list.flags = 0;
      walk_tree("free list", free_list, kind::free_list, BY_INTEGER, {}, NO_PAGE);
      check_free_pages();
    }
    check_large_values();
    if (!m_catalogue_only) check_every_page_held();
    return m_stats;
  }

 private:
  enum class kind { catalogue, plain, dups, fixed_dups, free_list };

  struct tree {
    std::string name;
    table_record record;
    kind what;
    order keys, dups;
    std::vector<uint8_t> last_key;  // the last key of the leaf before, for the order across leaves
    bool has_last = false;
    // The keys of the branch nodes above the page walked: its keys are at
    // least `low` and below `high` (none when data is null).
    MDB_val low{0, nullptr}, high{0, nullptr};
    uint64_t entries = 0;  // the records its leaves hold, each duplicate one
  };

  // A large value's pages, checked against every other page once all are known.
  struct large_run {
    uint64_t first, count, from;
    std::string table;
  };

  struct free_page {
    uint64_t page, leaf;
  };

  // A table's record as the catalogue holds it, walked once the catalogue is.
  struct named_table {
    std::string name, shown;  // as stored, and with unprintable bytes as '?'
    table_record record;
    uint64_t page;
    std::string node;
  };

  [[noreturn]] void damaged(const std::string& table, uint64_t page, const std::string& what) const {
    refuse("The store file " + m_path + " is damaged: table \"" + table + "\", page " + std::to_string(page) + ": " +
           what);
  }
  [[noreturn]] void damaged(const tree& t, uint64_t page, const std::string& what) const {
    damaged(t.name, page, what);
  }

  bool page_in_file(uint64_t page) const { return page >= FIRST_TREE_PAGE && page <= m_meta.last_page; }

  // Pages in use, [first, first + count), within the file's bytes; both are
  // at most the last page + 1, which is below 2^41.
  void need_written(uint64_t first, uint64_t count) const {
    if ((first + count) * m_meta.page_size <= m_file_size) return;
    const uint64_t needed = (m_meta.last_page + 1) * m_meta.page_size;
    refuse("The store file " + m_path + " " + needs_text(m_file_size, needed) + " (" +
           std::to_string(m_meta.last_page + 1) + " pages of " + std::to_string(m_meta.page_size) +
           " bytes): it is cut short");
  }

  // A tree, and its record's count of entries against those its leaves
  // hold: LMDB keeps that count as it writes, answers it as the table's size
  // and, for a set of duplicates with a tree of its own, deletes the whole
  // set when a delete brings it to 0. The record lies in page `held_in`,
  // named when the counts differ, or in the newer meta page when that is
  // NO_PAGE. The entries are returned.
  uint64_t walk_tree(const std::string& name, const table_record& record, kind what, const order& keys,
                     const order& dups, uint64_t held_in) {
    tree t{name, record, what, keys, dups, {}, false, {0, nullptr}, {0, nullptr}, 0};
    ++m_stats.tables;
    if (record.root != NO_PAGE) {
      if (!page_in_file(record.root) || record.depth < 1 || record.depth > MAX_DEPTH)
        damaged(t, record.root,
                "its root lies outside the file's " + std::to_string(m_meta.last_page + 1) + " pages or its depth " +
                    std::to_string(record.depth) + " is impossible");
      walk_page(t, record.root, 1);
    }
    if (t.entries != record.entries) {
      const std::string what_is = "its record counts " + std::to_string(record.entries) +
                                  " entries, but its tree holds " + std::to_string(t.entries);
      if (held_in == NO_PAGE)
        refuse("The store file " + m_path + " is damaged: meta page " + std::to_string(m_meta.index) + " gives the " +
               name + " " + std::to_string(record.entries) + " entries, but its tree holds " +
               std::to_string(t.entries));
      damaged(t, held_in, what_is);
    }
    return t.entries;
  }

  void mark(const tree& t, uint64_t page, uint64_t from) {
    if (!m_seen.insert(page)) damaged(t, from, "page " + std::to_string(page) + " is reached a second time");
  }

  void walk_page(tree& t, uint64_t page, uint16_t level) {
    mark(t, page, page);
    // One buffer per page on the way down: a table's walk runs inside the
    // catalogue's, a set of duplicates' inside its table's.
    std::vector<uint8_t>& buffer = m_buffers[m_nesting];
    const uint32_t size = m_meta.page_size;
    buffer.resize(size);
    uint8_t* p = buffer.data();
    ++m_nesting;
    const auto up = lmdb_detail::on_scope_exit([this] { --m_nesting; });
    need_written(page, 1);
    if (read_at(m_fd, p, size, page * size) < size) damaged(t, page, "the page lies past the end of the file");
    ++m_stats.pages;
    if (at<uint64_t>(p, 0) != page)
      damaged(t, page, "its header gives page number " + std::to_string(at<uint64_t>(p, 0)));
    // LMDB clears the flags of a page in a write before it writes it; one it
    // reads marked dirty it takes for its own copy and writes through the map.
    const uint16_t flags = at<uint16_t>(p, 10);
    const bool leaf_level = level == t.record.depth;
    const uint16_t leaf_flags = t.what == kind::fixed_dups ? (P_LEAF | P_LEAF2) : P_LEAF;
    if (flags != (leaf_level ? leaf_flags : P_BRANCH)) {
      std::ostringstream why;
      why << "its flags 0x" << std::hex << at<uint16_t>(p, 10) << std::dec << " are not those of a "
          << (leaf_level ? "leaf" : "branch") << " page at level " << level << " of " << t.record.depth;
      damaged(t, page, why.str());
    }
    const uint16_t lower = at<uint16_t>(p, 12), upper = at<uint16_t>(p, 14);
    if (lower < PAGE_HEADER || lower > upper || upper > size || (lower - PAGE_HEADER) % 2 != 0)
      damaged(t, page,
              "its bounds " + std::to_string(lower) + ".." + std::to_string(upper) + " do not fit a page of " +
                  std::to_string(size) + " bytes");
    const unsigned count = (lower - PAGE_HEADER) / 2;
    // LMDB frees a root that empties and merges any other page that falls
    // below a node; its cursors read the last node of a page unchecked.
    if (count == 0) damaged(t, page, leaf_level ? "a leaf page without a node" : "a branch page without a node");
    if (flags & P_LEAF2) {
      if (uint64_t(count) * t.record.pad > size - PAGE_HEADER || t.record.pad == 0)
        damaged(t, page, std::to_string(count) + " keys of " + std::to_string(t.record.pad) + " bytes overrun it");
      check_packed_bounds(t, page, "its", lower, upper, size, count, t.record.pad);
      check_fixed_order(t, page, "key", p + PAGE_HEADER, t.record.pad, count, t.keys, true);
      t.entries += count;
      return;
    }
    for (unsigned i = 0; i < count; ++i) check_node(t, page, p, size, upper, i, leaf_level);
    check_node_order(t, page, p, count, leaf_level);
    check_laid_out(t, page, node_extents(p, count, leaf_level), "its", "node", upper);
    if (leaf_level) return;
    // LMDB's search takes the child of the last node whose key is at most
    // the one it looks for: each child's keys lie from its node's key up to
    // the next node's, and the first child's from the bound above it.
    const MDB_val low = t.low, high = t.high;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t* n = p + at<uint16_t>(p, PAGE_HEADER + 2 * i);
      if (i > 0) t.low = MDB_val{at<uint16_t>(n, 6), const_cast<uint8_t*>(n + NODE_HEADER)};
      if (i + 1 < count) {
        const uint8_t* next = p + at<uint16_t>(p, PAGE_HEADER + 2 * (i + 1));
        t.high = MDB_val{at<uint16_t>(next, 6), const_cast<uint8_t*>(next + NODE_HEADER)};
      } else {
        t.high = high;
      }
      walk_page(t, at<uint32_t>(n, 0) | (uint64_t(at<uint16_t>(n, 4)) << 32), level + 1);
    }
    t.low = low, t.high = high;
  }

  // Where each node of a page lies: its header, its key and, in a leaf, its
  // value in the page (or the number of its large value's first page).
  static std::vector<std::pair<uint32_t, uint32_t>> node_extents(const uint8_t* p, unsigned count, bool leaf) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t offset = at<uint16_t>(p, PAGE_HEADER + 2 * i);
      const uint8_t* n = p + offset;
      const uint32_t data =
          (at<uint16_t>(n, 4) & F_BIGDATA) ? 8 : at<uint16_t>(n, 0) | (uint32_t(at<uint16_t>(n, 2)) << 16);
      out.emplace_back(offset, offset + NODE_HEADER + at<uint16_t>(n, 6) + (leaf ? data : 0));
    }
    return out;
  }

  // No node overlaps another: LMDB moves the nodes below one it deletes or
  // resizes by that node's size, and a node that reaches into the next
  // would take part of it along. And the lowest node lies at the upper
  // bound, as in every page LMDB wrote in the runs that showed it: LMDB
  // sizes a page's room by its bounds, and its writes into a page whose
  // upper bound lies below its nodes crashed it or lost rows. A gap higher
  // up is room lost, which LMDB itself leaves in free list leaves. `whose`
  // begins the line: "its" or a sub-page's node.
  void check_laid_out(const tree& t, uint64_t page, std::vector<std::pair<uint32_t, uint32_t>> extents,
                      const std::string& whose, const std::string& what, uint16_t upper) const {
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
      if (extents[i - 1].second > extents[i].first)
        damaged(t, page,
                "the " + what + " at offset " + std::to_string(extents[i - 1].first) + " reaches into the " + what +
                    " at offset " + std::to_string(extents[i].first));
    if (!extents.empty() && extents.front().first != upper)
      damaged(t, page,
              whose + " upper bound " + std::to_string(upper) + " lies below the lowest " + what + ", at offset " +
                  std::to_string(extents.front().first));
  }

  // Keys of one size packed after the header: LMDB keeps the bounds as if
  // each had an offset, so the room between them is the room the keys
  // leave, and its writes into the page trust that room.
  void check_packed_bounds(const tree& t, uint64_t page, const std::string& whose, uint16_t lower, uint16_t upper,
                           uint32_t size, unsigned count, uint32_t key_size) const {
    const uint64_t room = size - PAGE_HEADER - uint64_t(count) * key_size;
    if (uint64_t(upper - lower) != room)
      damaged(t, page,
              whose + " bounds " + std::to_string(lower) + ".." + std::to_string(upper) + " leave " +
                  std::to_string(upper - lower) + " bytes free, but " + std::to_string(count) + " keys of " +
                  std::to_string(key_size) + " bytes leave " + std::to_string(room));
  }

  // A leaf's keys within the bounds the branch nodes above it give.
  void check_bounds(const tree& t, uint64_t page, const order& o, const MDB_val& first, const MDB_val& last) const {
    const auto differ = [&o](const MDB_val& a, const MDB_val& b) { return o.integer && a.mv_size != b.mv_size; };
    if (t.low.mv_data && (differ(t.low, first) || o.compare(&t.low, &first) > 0))
      damaged(t, page, "its first key is below the key of its branch node");
    if (t.high.mv_data && (differ(last, t.high) || o.compare(&last, &t.high) >= 0))
      damaged(t, page, "its last key is not below the key of the branch node after its own");
  }

  // A key the tree's comparator can read: as wide as it reads, an integer key
  // of 4 or 8 bytes and of its tree's size.
  void check_width(const tree& t, uint64_t page, const order& o, const MDB_val& key, const char* what,
                   unsigned i) const {
    const bool fits = o.integer ? (key.mv_size == 4 || key.mv_size == 8) : key.mv_size >= o.width;
    if (!fits)
      damaged(t, page,
              std::string(what) + " " + std::to_string(i) + " has " + std::to_string(key.mv_size) +
                  " bytes, which its table's order cannot compare");
  }

  void check_after(const tree& t, uint64_t page, const order& o, const MDB_val& before, const MDB_val& key,
                   const char* what, unsigned i) const {
    check_width(t, page, o, key, what, i);
    if ((o.integer && before.mv_size != key.mv_size) || o.compare(&before, &key) >= 0)
      damaged(t, page, std::string(what) + " " + std::to_string(i) + " is out of its table's order");
  }

  void remember_last(tree& t, const MDB_val& key) {
    const uint8_t* k = static_cast<const uint8_t*>(key.mv_data);
    t.last_key.assign(k, k + key.mv_size);
    t.has_last = true;
  }

  // Each node's key after the one before it; a leaf's first after the last
  // key of the leaf before. A branch page's first key is never compared: LMDB
  // leaves it empty.
  void check_node_order(tree& t, uint64_t page, const uint8_t* p, unsigned count, bool leaf) {
    if (t.keys.compare == nullptr) return;
    MDB_val before{0, nullptr}, first{0, nullptr};
    for (unsigned i = leaf ? 0 : 1; i < count; ++i) {
      const uint8_t* n = p + at<uint16_t>(p, PAGE_HEADER + 2 * i);
      const MDB_val key{at<uint16_t>(n, 6), const_cast<uint8_t*>(n + NODE_HEADER)};
      if (i == (leaf ? 0u : 1u)) {
        first = key;
        check_width(t, page, t.keys, key, "the key of node", i);
        if (leaf && t.has_last) {
          const MDB_val last{t.last_key.size(), t.last_key.data()};
          check_after(t, page, t.keys, last, key, "the key of node", i);
        }
      } else {
        check_after(t, page, t.keys, before, key, "the key of node", i);
      }
      before = key;
    }
    if (!leaf || count == 0) return;
    check_bounds(t, page, t.keys, first, before);
    remember_last(t, before);
  }

  // Keys of one size packed one after another, as fixed-size duplicates are.
  void check_fixed_order(tree& t, uint64_t page, const char* what, const uint8_t* keys, uint32_t key_size,
                         unsigned count, const order& o, bool across_leaves) {
    if (o.compare == nullptr || count == 0) return;
    MDB_val before{key_size, const_cast<uint8_t*>(keys)};
    check_width(t, page, o, before, what, 0);
    if (across_leaves && t.has_last) {
      const MDB_val last{t.last_key.size(), t.last_key.data()};
      check_after(t, page, o, last, before, what, 0);
    }
    const MDB_val first = before;
    for (unsigned i = 1; i < count; ++i) {
      const MDB_val key{key_size, const_cast<uint8_t*>(keys + uint64_t(i) * key_size)};
      check_after(t, page, o, before, key, what, i);
      before = key;
    }
    if (!across_leaves) return;
    check_bounds(t, page, o, first, before);
    remember_last(t, before);
  }

  // The node's header and key within the page, then its data or the number of its child.
  void check_node(tree& t, uint64_t page, const uint8_t* p, uint32_t size, uint16_t upper, unsigned i, bool leaf) {
    const uint16_t offset = at<uint16_t>(p, PAGE_HEADER + 2 * i);
    const std::string node = "node " + std::to_string(i);
    if (offset < upper || offset % 2 != 0 || uint32_t(offset) + NODE_HEADER > size)
      damaged(t, page,
              node + " at offset " + std::to_string(offset) + " lies outside the node area " + std::to_string(upper) +
                  ".." + std::to_string(size));
    const uint8_t* n = p + offset;
    const uint16_t lo = at<uint16_t>(n, 0), hi = at<uint16_t>(n, 2), nflags = at<uint16_t>(n, 4),
                   key_size = at<uint16_t>(n, 6);
    const uint32_t key_end = offset + NODE_HEADER + key_size;
    if (key_end > size) damaged(t, page, node + "'s key of " + std::to_string(key_size) + " bytes overruns the page");
    if (!leaf) {
      const uint64_t child = lo | (uint64_t(hi) << 16) | (uint64_t(nflags) << 32);
      if (!page_in_file(child))
        damaged(t, page,
                node + " points to page " + std::to_string(child) + ", outside the file's " +
                    std::to_string(m_meta.last_page + 1) + " pages");
      return;
    }
    const uint32_t data_size = lo | (uint32_t(hi) << 16);
    if (nflags & ~(F_BIGDATA | F_SUBDATA | F_DUPDATA))
      damaged(t, page, node + " has unknown flags " + std::to_string(nflags));
    if (t.what == kind::free_list) {
      if (uint64_t(key_end) + ((nflags & F_BIGDATA) ? 8 : data_size) > size)
        damaged(t, page, node + "'s value of " + std::to_string(data_size) + " bytes overruns the page");
      check_free_record(t, page, node, n, p + key_end, data_size);
      ++t.entries;
      return;
    }
    if (nflags & F_BIGDATA) {
      if (nflags != F_BIGDATA || t.what == kind::dups || t.what == kind::fixed_dups || (t.record.flags & T_DUPSORT) ||
          key_end + 8 > size)
        damaged(t, page, node + " is a large value where none can be");
      check_overflow(t, page, at<uint64_t>(p, key_end), data_size, node);
      ++t.entries;
      return;
    }
    if (uint64_t(key_end) + data_size > size)
      damaged(t, page, node + "'s value of " + std::to_string(data_size) + " bytes overruns the page");
    const uint8_t* data = p + key_end;
    // LMDB's put refuses a key of no bytes; a branch's first key alone is empty.
    if (key_size == 0 && (t.what == kind::plain || t.what == kind::catalogue))
      damaged(t, page, node + " has an empty key, which LMDB never writes");
    if (nflags == 0) {
      if (t.what == kind::dups && data_size != 0) damaged(t, page, node + " is a duplicate with a value");
      // The node opens each of its tables by name, which LMDB refuses for a plain value.
      if (t.what == kind::catalogue &&
          lmdb_compare::layout_of(reinterpret_cast<const char*>(n + NODE_HEADER), key_size) != nullptr)
        damaged(t, page, node + " holds a value where the record of a table of this program belongs");
      // A key's only duplicate, kept in its node, is compared by the duplicates' order.
      if ((t.record.flags & T_DUPSORT) && t.dups.compare)
        check_width(t, page, t.dups, MDB_val{data_size, const_cast<uint8_t*>(p + key_end)}, "the duplicate of node", i);
      if (t.what == kind::plain && t.name == "properties") read_version(n, key_size, data, data_size);
      ++t.entries;
      return;
    }
    if (nflags == F_SUBDATA) {
      if (t.what != kind::catalogue || data_size != TABLE_RECORD)
        damaged(t, page, node + " is a table record where none can be");
      check_table(t, page, node, std::string(reinterpret_cast<const char*>(n + NODE_HEADER), key_size),
                  read_record(data));
      ++t.entries;
      return;
    }
    const bool dup_table = (t.what == kind::plain) && (t.record.flags & T_DUPSORT);
    if (!dup_table || !(nflags & F_DUPDATA)) damaged(t, page, node + " holds duplicates where none can be");
    const bool fixed = t.record.flags & T_DUPFIXED;
    if (nflags & F_SUBDATA) {
      if (data_size != TABLE_RECORD)
        damaged(t, page, node + "'s duplicates record has " + std::to_string(data_size) + " bytes");
      if (m_catalogue_only) return;
      const table_record dups = read_record(data);
      // LMDB's cursors take these flags as a table's own: with duplicates of duplicates they follow a null cursor.
      if (dups.flags != dup_record_flags(t.record.flags)) {
        std::ostringstream why;
        why << node << "'s duplicates record gives flags 0x" << std::hex << dups.flags << ", where the table's flags 0x"
            << t.record.flags << " give 0x" << dup_record_flags(t.record.flags);
        damaged(t, page, why.str());
      }
      // LMDB deletes a key whose last duplicate goes, and never turns a tree of them back into a sub-page.
      if (dups.root == NO_PAGE) damaged(t, page, node + "'s duplicates have no tree");
      t.entries += walk_tree(t.name + " duplicates", dups, fixed ? kind::fixed_dups : kind::dups, t.dups, {}, page);
      return;
    }
    t.entries += check_sub_page(t, page, node, data, data_size, fixed);
  }

  // A table named in the catalogue: its record here, its tree once the
  // catalogue is walked.
  void check_table(const tree& t, uint64_t page, const std::string& node, const std::string& name,
                   const table_record& r) {
    std::string shown = name;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    const bool root_ok = r.root == NO_PAGE || page_in_file(r.root);
    if (!root_ok || r.depth > MAX_DEPTH || (r.root != NO_PAGE && r.depth == 0))
      damaged(t, page,
              node + " (table \"" + shown + "\") gives root page " + std::to_string(r.root) + " of depth " +
                  std::to_string(r.depth) + " outside the file's " + std::to_string(m_meta.last_page + 1) + " pages");
    if (!m_catalogue_only) m_tables.push_back(named_table{name, shown, r, page, node});
  }

  // A table's tree, in the order its flags and this program's comparators
  // give it when its flags are the open's; other flags are those of an older
  // layout (see check_flags) or of a table this program does not make.
  void walk_table(const named_table& t) {
    known_table k;
    const bool ordered = known(t.name, k) && k.flags == t.record.flags;
    walk_tree(t.shown, t.record, kind::plain, ordered ? k.keys : order{}, ordered ? k.dups : order{}, t.page);
  }

  // LMDB reads a table by its record's flags, whatever the open asks, and the
  // node's reads assume the open's. A store of this schema version holds its
  // tables with those; an older one may hold a table in the layout its
  // conversion reads by the record's flags.
  void check_flags(const named_table& t) const {
    known_table k;
    if (!known(t.name, k) || k.flags == t.record.flags || m_version != LMDB_VERSION) return;
    std::ostringstream why;
    why << t.node << " (table \"" << t.shown << "\") gives flags 0x" << std::hex << t.record.flags
        << ", but the store opens that table with flags 0x" << k.flags;
    damaged("catalogue", t.page, why.str());
  }

  // The schema version the properties table holds, when it holds one.
  void read_version(const uint8_t* n, uint16_t key_size, const uint8_t* data, uint32_t data_size) {
    static const char KEY[] = "version";
    if (key_size != sizeof(KEY) || std::memcmp(n + NODE_HEADER, KEY, sizeof(KEY)) != 0 || data_size < 4) return;
    m_version = at<uint32_t>(data, 0);
  }

  // A few duplicates kept inside their node as a small page of their own;
  // their number is returned.
  unsigned check_sub_page(tree& t, uint64_t page, const std::string& node, const uint8_t* sp, uint32_t size,
                          bool fixed) {
    const std::string where = node + "'s inline duplicates ";
    if (size < PAGE_HEADER) damaged(t, page, where + "have no room for their header");
    const uint16_t flags = at<uint16_t>(sp, 10) & ~P_DIRTY;
    if (flags != (P_LEAF | P_SUBP | (fixed ? P_LEAF2 : 0)))
      damaged(t, page, where + "have flags " + std::to_string(at<uint16_t>(sp, 10)));
    const uint16_t lower = at<uint16_t>(sp, 12), upper = at<uint16_t>(sp, 14);
    if (lower < PAGE_HEADER || lower > upper || upper > size || (lower - PAGE_HEADER) % 2 != 0)
      damaged(t, page,
              where + "have bounds " + std::to_string(lower) + ".." + std::to_string(upper) + " in " +
                  std::to_string(size) + " bytes");
    const unsigned count = (lower - PAGE_HEADER) / 2;
    // The delete of a key's last duplicate deletes its node.
    if (count == 0) damaged(t, page, where + "hold no duplicate");
    const std::string entry = node + "'s duplicate";
    if (fixed) {
      const uint16_t key_size = at<uint16_t>(sp, 8);
      if (key_size == 0 || uint64_t(count) * key_size > size - PAGE_HEADER)
        damaged(t, page, where + "overrun their node");
      check_packed_bounds(t, page, node + "'s inline duplicates'", lower, upper, size, count, key_size);
      check_fixed_order(t, page, entry.c_str(), sp + PAGE_HEADER, key_size, count, t.dups, false);
      return count;
    }
    MDB_val before{0, nullptr};
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t offset = at<uint16_t>(sp, PAGE_HEADER + 2 * i);
      if (offset < upper || offset % 2 != 0 || uint32_t(offset) + NODE_HEADER > size ||
          uint32_t(offset) + NODE_HEADER + at<uint16_t>(sp, offset + 6) > size || at<uint16_t>(sp, offset + 4) != 0 ||
          at<uint32_t>(sp, offset) != 0)
        damaged(t, page, where + "have a damaged entry " + std::to_string(i));
      if (t.dups.compare == nullptr) continue;
      const MDB_val value{at<uint16_t>(sp, offset + 6), const_cast<uint8_t*>(sp + offset + NODE_HEADER)};
      if (i == 0)
        check_width(t, page, t.dups, value, entry.c_str(), i);
      else
        check_after(t, page, t.dups, before, value, entry.c_str(), i);
      before = value;
    }
    check_laid_out(t, page, node_extents(sp, count, true), node + "'s inline duplicates'", "inline duplicate", upper);
    return count;
  }

  // A large value's pages: in the file, marked as such, and as many as it
  // needs. A run may be longer than its value (LMDB rewrites a value in place
  // when it fits), so a run is kept whole and checked against the other
  // pages at the end, never page by page.
  void check_overflow(const tree& t, uint64_t page, uint64_t first, uint32_t data_size, const std::string& node) {
    const std::string where = node + "'s large value at page " + std::to_string(first);
    if (!page_in_file(first)) damaged(t, page, where + " lies outside the file");
    need_written(first, 1);
    uint8_t header[PAGE_HEADER];
    if (read_at(m_fd, header, sizeof(header), first * m_meta.page_size) < sizeof(header))
      damaged(t, page, where + " lies past the end of the file");
    const uint64_t pages = at<uint32_t>(header, 12);
    const uint64_t needed = (PAGE_HEADER - 1 + uint64_t(data_size)) / m_meta.page_size + 1;
    if (at<uint64_t>(header, 0) != first || at<uint16_t>(header, 10) != P_OVERFLOW)
      damaged(t, page, where + ": that page is not the start of a large value");
    if (pages < needed || first + pages - 1 > m_meta.last_page)
      damaged(t, page,
              where + " spans " + std::to_string(pages) + " pages where " + std::to_string(needed) +
                  " are needed within the file");
    need_written(first, pages);
    m_runs.push_back(large_run{first, pages, page, t.name});
    m_stats.overflow_pages += pages;
  }

  // A free list record: the commit that freed its pages (at most the
  // store's), then a count and as many page numbers, each in the file, in
  // strictly descending order. LMDB takes them as they are when it next
  // allocates, and finds a run of free pages by its two ends alone. A
  // record it reserved and then had no page left to fill with keeps a
  // count of 0 and its whole room, which LMDB reads as no page.
  void check_free_record(const tree& t, uint64_t page, const std::string& node, const uint8_t* n, const uint8_t* data,
                         uint32_t data_size) {
    const uint16_t nflags = at<uint16_t>(n, 4), key_size = at<uint16_t>(n, 6);
    if (key_size != 8)
      damaged(t, page, node + "'s key of " + std::to_string(key_size) + " bytes is not a commit number");
    const uint64_t freed_by = at<uint64_t>(n, NODE_HEADER);
    if (freed_by == 0 || freed_by > m_meta.txnid)
      damaged(t, page,
              node + " is a record of commit " + std::to_string(freed_by) + ", not one of the store's " +
                  std::to_string(m_meta.txnid) + " commits");
    if (nflags != 0 && nflags != F_BIGDATA) damaged(t, page, node + " is not a free list record");
    if (data_size < 8 || data_size % 8 != 0)
      damaged(t, page, node + "'s record of " + std::to_string(data_size) + " bytes is not a count and its pages");
    const uint32_t size = m_meta.page_size;
    const uint64_t entries = data_size / 8 - 1;
    std::vector<uint8_t> chunk;
    const uint8_t* bytes = data;
    uint64_t first = NO_PAGE, before = NO_PAGE;
    if (nflags == F_BIGDATA) {
      first = at<uint64_t>(data, 0);
      check_overflow(t, page, first, data_size, node);
    }
    // A large record is read a piece at a time, so that its size costs no memory.
    constexpr uint64_t PIECE = 8192;
    for (uint64_t done = 0; done <= entries;) {
      const uint64_t take = std::min<uint64_t>(PIECE, entries + 1 - done);
      if (first != NO_PAGE) {
        chunk.resize(take * 8);
        if (read_at(m_fd, chunk.data(), chunk.size(), first * size + PAGE_HEADER + done * 8) < chunk.size())
          damaged(t, page, node + "'s large value lies past the end of the file");
        bytes = chunk.data();
      } else {
        bytes = data + done * 8;
      }
      for (uint64_t i = 0; i < take; ++i) {
        const uint64_t v = at<uint64_t>(bytes, i * 8);
        if (done + i == 0) {
          // A record reserved and left unfilled lists no page, whatever its room.
          if (v == 0) return;
          if (v != entries)
            damaged(t, page,
                    node + " counts " + std::to_string(v) + " free pages in a record with room for " +
                        std::to_string(entries));
        } else if (!page_in_file(v)) {
          damaged(t, page,
                  node + " lists free page " + std::to_string(v) + ", outside the file's " +
                      std::to_string(m_meta.last_page + 1) + " pages");
        } else if (before != NO_PAGE && v >= before) {
          damaged(t, page,
                  node + " lists free page " + std::to_string(v) + " after page " + std::to_string(before) +
                      ", out of the descending order LMDB keeps");
        } else {
          m_free.push_back(free_page{v, page});
          before = v;
        }
      }
      done += take;
    }
  }

  // Once every tree is walked: no free page is in use or free twice.
  void check_free_pages() {
    for (const free_page& f : m_free)
      if (!m_seen.insert(f.page))
        damaged("free list", f.leaf,
                "it lists page " + std::to_string(f.page) + " as free, but that page is in use or free already");
  }

  void check_large_values() {
    std::sort(m_runs.begin(), m_runs.end(), [](const large_run& a, const large_run& b) { return a.first < b.first; });
    for (size_t i = 0; i < m_runs.size(); ++i) {
      const large_run& r = m_runs[i];
      const std::string where = "its large value at page " + std::to_string(r.first);
      if (i > 0 && m_runs[i - 1].first + m_runs[i - 1].count > r.first)
        damaged(r.table, r.from, where + " overlaps the large value at page " + std::to_string(m_runs[i - 1].first));
      const uint64_t used = m_seen.first_in(r.first, r.first + r.count - 1);
      if (used != NO_PAGE)
        damaged(r.table, r.from, where + " spans page " + std::to_string(used) + ", which is in use elsewhere");
    }
  }

  // LMDB hands out a page from the free list or past the last page, and every
  // commit puts the pages it frees on the free list: each page between the
  // meta pages and the last page is in a tree or free. A last page beyond
  // them is a claim no commit made (a sparse file can back it).
  void check_every_page_held() const {
    uint64_t held = m_seen.size();
    for (const large_run& r : m_runs) held += r.count;
    const uint64_t pages = m_meta.last_page + 1 - FIRST_TREE_PAGE;
    if (held != pages)
      refuse("The store file " + m_path + " is damaged: its newer meta page gives last page " +
             std::to_string(m_meta.last_page) + ", but its trees and its free list hold " + std::to_string(held) +
             " of the " + std::to_string(pages) + " pages after the meta pages");
  }

  const int m_fd;
  const std::string& m_path;
  const uint64_t m_file_size;
  const meta& m_meta;
  const bool m_catalogue_only;
  page_set m_seen;
  std::vector<large_run> m_runs;
  std::vector<free_page> m_free;
  std::vector<std::vector<uint8_t>> m_buffers;
  size_t m_nesting = 0;
  walk_stats m_stats;
  std::vector<named_table> m_tables;
  uint32_t m_version = ~uint32_t(0);  // the properties' schema version, once read
};

}  // namespace

void check_size(const std::string& data_file) {
  opened_file f;
  open_file(data_file, f);
  walker(f.file.fd, data_file, f.size, f.newest, true).run();
}

walk_stats walk(const std::string& data_file) {
  opened_file f;
  open_file(data_file, f);
  return walker(f.file.fd, data_file, f.size, f.newest, false).run();
}

namespace {
// A start opens the store several times; a file that no write has touched
// since its walk is not walked again. One state a path: once a file changed,
// what its walk in an earlier state found tells nothing, so a process that
// sees a path in many states (a fuzz run) remembers one of them.
struct walked_files {
  // Device, inode, newest commit, size, modification time (seconds, nanoseconds).
  using file_state = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, int64_t, int64_t>;
  tools::mutex lock;
  std::map<std::string, file_state> last GUARDED_BY(lock);
};

walked_files& walked() {
  static walked_files files;
  return files;
}
}  // namespace

bool check_before_open(const std::string& data_file, walk_stats& stats) {
  opened_file f;
  open_file(data_file, f);
  struct stat st;
  if (::fstat(f.file.fd, &st) != 0)
    refuse("Cannot read the state of the store file " + data_file + ": " + errno_text(errno));
  const walked_files::file_state state =
      std::make_tuple(uint64_t(st.st_dev), uint64_t(st.st_ino), f.newest.txnid, f.size, int64_t(st.st_mtim.tv_sec),
                      int64_t(st.st_mtim.tv_nsec));
  walked_files& files = walked();
  tools::lock_guard guard(files.lock);
  const auto known = files.last.find(data_file);
  if (known != files.last.end() && known->second == state) return false;
  stats = walker(f.file.fd, data_file, f.size, f.newest, false).run();
  // In place when the path is known: a walk of a known path allocates nothing.
  if (known != files.last.end())
    known->second = state;
  else
    files.last.emplace(data_file, state);
  return true;
}

size_t remembered_walks() {
  walked_files& files = walked();
  tools::lock_guard guard(files.lock);
  return files.last.size();
}

}  // namespace store_check
}  // namespace cryptonote
