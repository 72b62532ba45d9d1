#pragma once
// Checks of a store's data file made with plain reads before LMDB maps it. A
// read through the map past the end of the file raises SIGBUS, and LMDB
// follows page numbers and node offsets as stored: a file cut short or a
// damaged page must be refused here, with a line that names it, instead.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cryptonote {
namespace store_check {

// What a walk visited, for its cost figures.
struct walk_stats {
  uint64_t tables = 0;          // trees walked, the catalogue and the free list among them
  uint64_t pages = 0;           // branch and leaf pages read
  uint64_t overflow_pages = 0;  // pages of large values, their first page read
};

// Reads both meta pages of `data_file`. Throws DB_ERROR with one line naming
// the file on an empty file or one too short for them, or on a meta page
// that LMDB would not take. Then walks the catalogue's own pages and checks
// each table record in it, which costs a few pages. A page in use that lies
// past the file's end is refused as a file cut short; free pages may lie
// there, as LMDB leaves the pages it freed within their commit unwritten.
void check_size(const std::string& data_file);

// check_size, then a walk over every page of every table's tree (the
// catalogue, the free list, each table and each set of duplicates), checking
// each page's header, bounds (against where its nodes lie), node offsets,
// node sizes, page numbers and large-value references before anything
// follows them, the order of the keys and duplicates of each table this
// program knows by its own comparator, and each free list record's commit,
// count and pages (in the file, and in no tree). Throws DB_ERROR naming the
// table and the page.
walk_stats walk(const std::string& data_file);

// What open runs on an existing data file: the full walk, unless this
// process's last walk of that path found the file in this very state (its
// device, inode, size, modification time and newest commit), since a start
// opens the store more than once. True when it walked, with what it saw in
// `stats`.
bool check_before_open(const std::string& data_file, walk_stats& stats);

// The paths whose last walked state check_before_open remembers (the tests
// watch it): one state a path, however often a file changes.
size_t remembered_walks();

}  // namespace store_check
}  // namespace cryptonote
