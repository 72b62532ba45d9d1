#pragma once
// Reading a store's first block without opening it for use, whatever its
// schema version: a store that open must first convert is refused read-only.

#include <cstdint>
#include <string>

namespace cryptonote {

// The stored bytes of block 0 of the store in `folder` (empty when the store
// has no block); false when the store or its blocks table cannot be read.
bool read_stored_first_block(const std::string& folder, std::string& blob);

// Refuses, with DB_ERROR naming the file, a `folder` that is no folder, a
// lock or data file in it that is no regular file, a symbolic link or a file
// of more than one name (a hard link), store files of the old layout
// beside it, or a data file in it shorter than its meta pages describe or
// with a damaged page, whatever the last stop was; nothing more when there is
// no data file. Both functions below run it first, so
// a start walks the store before any LMDB open of it.
void check_store_file(const std::string& folder);

// The checks of check_store_file before the data file's.
void check_store_folder(const std::string& folder);

// The size of LMDB's lock file for `readers` reader slots.
uint64_t lock_file_bytes(unsigned readers);

// The room a new store's first start needs on its volume: the lock file and
// the data file's first pages with the genesis block.
uint64_t new_store_bytes();

// Refuses, with DB_ERROR naming the volume, a new store in `folder` whose
// volume has less room than new_store_bytes(); judged from the nearest
// folder that exists, so that it can run before any is made.
void check_new_store_room(const std::string& folder);

// Gives the lock file of the store in `folder` its blocks before an LMDB
// open that may make it (LMDB makes it sparse); throws when there is no room.
void prepare_store_lock_file(const std::string& folder);

// True when the store in `folder` has a schema version older than this
// program's, which a writable open converts; false when it cannot be read.
bool stored_schema_is_older(const std::string& folder);

}  // namespace cryptonote
