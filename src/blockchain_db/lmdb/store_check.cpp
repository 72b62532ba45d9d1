#include "blockchain_db/lmdb/store_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "blockchain_db/blockchain_db.h"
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
                   P_SUBP = 0x40, P_KEEP = 0x8000;
constexpr uint16_t F_BIGDATA = 0x01, F_SUBDATA = 0x02, F_DUPDATA = 0x04;
constexpr uint16_t T_DUPSORT = 0x04, T_DUPFIXED = 0x10;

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
  uint64_t root = NO_PAGE;
};

table_record read_record(const uint8_t* p) {
  table_record r;
  r.pad = at<uint32_t>(p, 0);
  r.flags = at<uint16_t>(p, 4);
  r.depth = at<uint16_t>(p, 6);
  r.root = at<uint64_t>(p, 40);
  return r;
}

struct meta {
  uint32_t page_size = 0;
  uint64_t last_page = 0;
  uint64_t txnid = 0;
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
  return why.str();
}

meta read_meta_fields(const uint8_t* p) {
  meta m;
  m.free_list = read_record(p + PAGE_HEADER + 24);
  m.catalogue = read_record(p + PAGE_HEADER + 24 + TABLE_RECORD);
  m.page_size = m.free_list.pad;
  m.last_page = at<uint64_t>(p, PAGE_HEADER + 24 + 2 * TABLE_RECORD);
  m.txnid = at<uint64_t>(p, PAGE_HEADER + 32 + 2 * TABLE_RECORD);
  return m;
}

std::string needs_text(uint64_t size, uint64_t needed) {
  return "is " + std::to_string(size) + " bytes, but the store needs " + std::to_string(needed) + " bytes";
}

// Both meta pages read and checked, and the newer one (LMDB's choice: the
// higher commit number, meta page 0 on a tie) returned.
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
  const meta first = read_meta_fields(page);
  if (read_at(fd, page, sizeof(page), first.page_size) < sizeof(page))
    refuse("The store file " + path + " " + needs_text(file_size, 2ull * first.page_size) +
           ": it is too short for its meta pages");
  fault = meta_fault(page, 1);
  if (!fault.empty()) refuse("The store file " + path + " is damaged: " + fault);
  const meta second = read_meta_fields(page);
  if (second.page_size != first.page_size)
    refuse("The store file " + path + " is damaged: its meta pages give page sizes " + std::to_string(first.page_size) +
           " and " + std::to_string(second.page_size));

  const bool second_newer = second.txnid > first.txnid;
  const meta& newer = second_newer ? second : first;
  const std::string name = std::string("meta page ") + (second_newer ? "1" : "0");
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
  const uint64_t needed = (newer.last_page + 1) * newer.page_size;
  if (file_size < needed)
    refuse("The store file " + path + " " + needs_text(file_size, needed) + " (" + std::to_string(newer.last_page + 1) +
           " pages of " + std::to_string(newer.page_size) + " bytes): it is cut short");
  return newer;
}

struct opened_file {
  file_handle file;
  uint64_t size = 0;
  meta newest;
};

void open_file(const std::string& path, opened_file& out) {
  out.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (out.file.fd < 0) refuse("Cannot open the store file " + path + ": " + errno_text(errno));
  struct stat st;
  if (::fstat(out.file.fd, &st) != 0)
    refuse("Cannot read the size of the store file " + path + ": " + errno_text(errno));
  out.size = static_cast<uint64_t>(st.st_size);
  out.newest = read_metas(out.file.fd, path, out.size);
}

// The walk over the trees. Each page is read once into a buffer of its level;
// every offset, size and page number is checked before it is followed. A page
// reached twice is damage too: no page belongs to two places of one commit.
class walker {
 public:
  walker(int fd, const std::string& path, const meta& m, bool catalogue_only)
      : m_fd(fd),
        m_path(path),
        m_meta(m),
        m_catalogue_only(catalogue_only),
        m_seen(m.last_page + 1, false),
        m_buffers(3 * MAX_DEPTH + 1) {}

  walk_stats run() {
    walk_tree("catalogue", m_meta.catalogue, kind::catalogue);
    if (m_catalogue_only) return m_stats;
    // The free list's record keeps the environment's flags where a table keeps its own.
    table_record free_list = m_meta.free_list;
    free_list.flags = 0;
    walk_tree("free list", free_list, kind::plain);
    return m_stats;
  }

 private:
  enum class kind { catalogue, plain, dups, fixed_dups };

  struct tree {
    std::string name;
    table_record record;
    kind what;
  };

  [[noreturn]] void damaged(const tree& t, uint64_t page, const std::string& what) const {
    refuse("The store file " + m_path + " is damaged: table \"" + t.name + "\", page " + std::to_string(page) + ": " +
           what);
  }

  bool page_in_file(uint64_t page) const { return page >= FIRST_TREE_PAGE && page <= m_meta.last_page; }

  void walk_tree(const std::string& name, const table_record& record, kind what) {
    const tree t{name, record, what};
    ++m_stats.tables;
    if (record.root == NO_PAGE) return;
    if (!page_in_file(record.root) || record.depth < 1 || record.depth > MAX_DEPTH)
      damaged(t, record.root,
              "its root lies outside the file's " + std::to_string(m_meta.last_page + 1) + " pages or its depth " +
                  std::to_string(record.depth) + " is impossible");
    walk_page(t, record.root, 1);
  }

  void mark(const tree& t, uint64_t page, uint64_t from) {
    if (m_seen[page]) damaged(t, from, "page " + std::to_string(page) + " is reached a second time");
    m_seen[page] = true;
  }

  void walk_page(const tree& t, uint64_t page, uint16_t level) {
    mark(t, page, page);
    // One buffer per page on the way down: a table's walk runs inside the
    // catalogue's, a set of duplicates' inside its table's.
    std::vector<uint8_t>& buffer = m_buffers[m_nesting];
    const uint32_t size = m_meta.page_size;
    buffer.resize(size);
    uint8_t* p = buffer.data();
    ++m_nesting;
    const auto up = lmdb_detail::on_scope_exit([this] { --m_nesting; });
    if (read_at(m_fd, p, size, page * size) < size) damaged(t, page, "the page lies past the end of the file");
    ++m_stats.pages;
    if (at<uint64_t>(p, 0) != page)
      damaged(t, page, "its header gives page number " + std::to_string(at<uint64_t>(p, 0)));
    const uint16_t flags = at<uint16_t>(p, 10) & ~(P_DIRTY | P_KEEP);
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
    if (flags & P_LEAF2) {
      if (uint64_t(count) * t.record.pad > size - PAGE_HEADER || t.record.pad == 0)
        damaged(t, page, std::to_string(count) + " keys of " + std::to_string(t.record.pad) + " bytes overrun it");
      return;
    }
    if (!leaf_level && count == 0) damaged(t, page, "a branch page without a node");
    for (unsigned i = 0; i < count; ++i) check_node(t, page, p, size, upper, i, level, leaf_level);
  }

  // The node's header and key within the page, then its data or its child.
  void check_node(const tree& t, uint64_t page, const uint8_t* p, uint32_t size, uint16_t upper, unsigned i,
                  uint16_t level, bool leaf) {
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
      walk_page(t, child, level + 1);
      return;
    }
    const uint32_t data_size = lo | (uint32_t(hi) << 16);
    if (nflags & ~(F_BIGDATA | F_SUBDATA | F_DUPDATA))
      damaged(t, page, node + " has unknown flags " + std::to_string(nflags));
    if (nflags & F_BIGDATA) {
      if (nflags != F_BIGDATA || t.what == kind::dups || t.what == kind::fixed_dups || (t.record.flags & T_DUPSORT) ||
          key_end + 8 > size)
        damaged(t, page, node + " is a large value where none can be");
      check_overflow(t, page, at<uint64_t>(p, key_end), data_size, node);
      return;
    }
    if (uint64_t(key_end) + data_size > size)
      damaged(t, page, node + "'s value of " + std::to_string(data_size) + " bytes overruns the page");
    const uint8_t* data = p + key_end;
    if (nflags == 0) {
      if (t.what == kind::dups && data_size != 0) damaged(t, page, node + " is a duplicate with a value");
      return;
    }
    if (nflags == F_SUBDATA) {
      if (t.what != kind::catalogue || data_size != TABLE_RECORD)
        damaged(t, page, node + " is a table record where none can be");
      check_table(t, page, node, std::string(reinterpret_cast<const char*>(n + NODE_HEADER), key_size),
                  read_record(data));
      return;
    }
    const bool dup_table = (t.what == kind::plain) && (t.record.flags & T_DUPSORT);
    if (!dup_table || !(nflags & F_DUPDATA)) damaged(t, page, node + " holds duplicates where none can be");
    const bool fixed = t.record.flags & T_DUPFIXED;
    if (nflags & F_SUBDATA) {
      if (data_size != TABLE_RECORD)
        damaged(t, page, node + "'s duplicates record has " + std::to_string(data_size) + " bytes");
      if (m_catalogue_only) return;
      walk_tree(t.name + " duplicates", read_record(data), fixed ? kind::fixed_dups : kind::dups);
      return;
    }
    check_sub_page(t, page, node, data, data_size, fixed);
  }

  // A table named in the catalogue: its record, then its tree.
  void check_table(const tree& t, uint64_t page, const std::string& node, std::string name, const table_record& r) {
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    const bool root_ok = r.root == NO_PAGE || page_in_file(r.root);
    if (!root_ok || r.depth > MAX_DEPTH || (r.root != NO_PAGE && r.depth == 0))
      damaged(t, page,
              node + " (table \"" + name + "\") gives root page " + std::to_string(r.root) + " of depth " +
                  std::to_string(r.depth) + " outside the file's " + std::to_string(m_meta.last_page + 1) + " pages");
    if (!m_catalogue_only) walk_tree(name, r, kind::plain);
  }

  // A few duplicates kept inside their node as a small page of their own.
  void check_sub_page(const tree& t, uint64_t page, const std::string& node, const uint8_t* sp, uint32_t size,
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
    if (fixed) {
      const uint16_t key_size = at<uint16_t>(sp, 8);
      if (key_size == 0 || uint64_t(count) * key_size > size - PAGE_HEADER)
        damaged(t, page, where + "overrun their node");
      return;
    }
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t offset = at<uint16_t>(sp, PAGE_HEADER + 2 * i);
      if (offset < upper || offset % 2 != 0 || uint32_t(offset) + NODE_HEADER > size ||
          uint32_t(offset) + NODE_HEADER + at<uint16_t>(sp, offset + 6) > size || at<uint16_t>(sp, offset + 4) != 0)
        damaged(t, page, where + "have a damaged entry " + std::to_string(i));
    }
  }

  // A large value's pages: in the file, marked as such, and as many as it needs.
  void check_overflow(const tree& t, uint64_t page, uint64_t first, uint32_t data_size, const std::string& node) {
    const std::string where = node + "'s large value at page " + std::to_string(first);
    if (!page_in_file(first)) damaged(t, page, where + " lies outside the file");
    uint8_t header[PAGE_HEADER];
    if (read_at(m_fd, header, sizeof(header), first * m_meta.page_size) < sizeof(header))
      damaged(t, page, where + " lies past the end of the file");
    const uint64_t pages = at<uint32_t>(header, 12);
    const uint64_t needed = (PAGE_HEADER - 1 + uint64_t(data_size)) / m_meta.page_size + 1;
    if (at<uint64_t>(header, 0) != first || (at<uint16_t>(header, 10) & ~(P_DIRTY | P_KEEP)) != P_OVERFLOW)
      damaged(t, page, where + ": that page is not the start of a large value");
    if (pages < needed || first + pages - 1 > m_meta.last_page)
      damaged(t, page,
              where + " spans " + std::to_string(pages) + " pages where " + std::to_string(needed) +
                  " are needed within the file");
    for (uint64_t i = 0; i < pages; ++i) mark(t, first + i, page);
    m_stats.overflow_pages += pages;
  }

  const int m_fd;
  const std::string& m_path;
  const meta& m_meta;
  const bool m_catalogue_only;
  std::vector<bool> m_seen;
  std::vector<std::vector<uint8_t>> m_buffers;
  size_t m_nesting = 0;
  walk_stats m_stats;
};

}  // namespace

void check_size(const std::string& data_file) {
  opened_file f;
  open_file(data_file, f);
  walker(f.file.fd, data_file, f.newest, true).run();
}

walk_stats walk(const std::string& data_file) {
  opened_file f;
  open_file(data_file, f);
  return walker(f.file.fd, data_file, f.newest, false).run();
}

bool check_before_open(const std::string& data_file, bool full, walk_stats& stats) {
  static tools::mutex lock;
  static std::set<std::tuple<std::string, uint64_t, uint64_t>> walked;
  opened_file f;
  open_file(data_file, f);
  const auto state = std::make_tuple(data_file, f.newest.txnid, f.size);
  tools::lock_guard guard(lock);
  if (!full || walked.count(state)) {
    walker(f.file.fd, data_file, f.newest, true).run();
    return false;
  }
  stats = walker(f.file.fd, data_file, f.newest, false).run();
  walked.insert(state);
  return true;
}

}  // namespace store_check
}  // namespace cryptonote
