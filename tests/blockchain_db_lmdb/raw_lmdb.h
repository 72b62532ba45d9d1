/*
 * Gives tests byte-level access to an LMDB folder without going through the store class. A raw_env
 * owns the environment handle, and each of its methods begins and ends its own transaction, so no
 * state but the handle is carried between calls. Tables are read into sets of byte strings that
 * outlive the transaction, and failed LMDB calls are mostly turned into exceptions by check_rc.
 * map_of finds the address at which a file is mapped into this process.
 */
#pragma once
// Direct LMDB access for building fixture stores and inspecting what the store wrote.

#include <lmdb.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace zeld_test {

inline void check_rc(int rc, const char* what) {
  if (rc) throw std::runtime_error(std::string(what) + ": " + mdb_strerror(rc));
}

// Every (key, value) of table `dbi` in `txn`, as byte strings.
inline void read_rows(MDB_txn* txn, MDB_dbi dbi, std::set<std::pair<std::string, std::string>>& rows) {
  MDB_cursor* cur;
  check_rc(mdb_cursor_open(txn, dbi, &cur), "cursor");
  MDB_val k, v;
  // MDB_NEXT also steps through the duplicates of a key. The bytes are copied since LMDB's
  // pointers hold just within the transaction. The set orders rows by bytes, not by the table's
  // comparator: little-endian key 256 (00 01 ...) comes before key 1 (01 00 ...).
  for (MDB_cursor_op op = MDB_FIRST; mdb_cursor_get(cur, &k, &v, op) == 0; op = MDB_NEXT)
    rows.emplace(std::string(static_cast<const char*>(k.mv_data), k.mv_size),
                 std::string(static_cast<const char*>(v.mv_data), v.mv_size));
  mdb_cursor_close(cur);
}

// An environment opened straight on a store folder.
class raw_env {
 public:
  explicit raw_env(const std::string& folder, unsigned flags = 0, uint64_t map_size = 0) {
    check_rc(mdb_env_create(&env), "env_create");
    // Must come before the open; without it LMDB refuses named tables.
    check_rc(mdb_env_set_maxdbs(env, 32), "maxdbs");
    // A size of 0 leaves the choice to LMDB.
    if (map_size) check_rc(mdb_env_set_mapsize(env, map_size), "mapsize");
    check_rc(mdb_env_open(env, folder.c_str(), flags, 0644), "env_open");
  }
  ~raw_env() { mdb_env_close(env); }
  raw_env(const raw_env&) = delete;
  raw_env& operator=(const raw_env&) = delete;

  uint64_t map_size() const {
    MDB_envinfo info;
    mdb_env_info(env, &info);
    return info.me_mapsize;
  }

  // The names of the named tables.
  std::set<std::string> tables() const {
    std::set<std::string> names;
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_dbi main;
    // A null name opens the unnamed main table, whose keys are the names of the others.
    check_rc(mdb_dbi_open(txn, nullptr, 0, &main), "main");
    MDB_cursor* cur;
    check_rc(mdb_cursor_open(txn, main, &cur), "cursor");
    MDB_val k, v;
    for (int op = MDB_FIRST; mdb_cursor_get(cur, &k, &v, static_cast<MDB_cursor_op>(op)) == 0; op = MDB_NEXT)
      names.insert(std::string(static_cast<const char*>(k.mv_data), k.mv_size));
    mdb_cursor_close(cur);
    // Nothing was written, so abort is the plain way to end a read transaction.
    mdb_txn_abort(txn);
    return names;
  }

  // Entries of one table as (key, value) byte strings; empty when it does not exist.
  std::set<std::pair<std::string, std::string>> entries(const char* table) const {
    std::set<std::pair<std::string, std::string>> out;
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin");
    MDB_dbi dbi;
    // Opened without MDB_CREATE, so a missing table fails to open and the set stays empty. LMDB
    // takes the table's flags from the file.
    if (mdb_dbi_open(txn, table, 0, &dbi) == 0) read_rows(txn, dbi, out);
    mdb_txn_abort(txn);
    return out;
  }

  void put(const char* table, const std::string& key, const std::string& value, unsigned dbi_flags = MDB_CREATE) {
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    MDB_dbi dbi;
    // The caller's flags replace the default MDB_CREATE: to make a table with other flags,
    // MDB_CREATE must be passed along with them. create_table adds it by itself.
    check_rc(mdb_dbi_open(txn, table, dbi_flags, &dbi), "dbi_open");
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
    check_rc(mdb_put(txn, dbi, &k, &v, 0), "put");
    check_rc(mdb_txn_commit(txn), "commit");
  }

  void create_table(const char* table, unsigned dbi_flags = 0) {
    MDB_txn* txn;
    check_rc(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, table, dbi_flags | MDB_CREATE, &dbi), "dbi_open");
    check_rc(mdb_txn_commit(txn), "commit");
  }

  MDB_env* env = nullptr;
};

inline std::string u64_key(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }
inline std::string u32_value(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }
// The length 8 takes in the terminating NUL after the seven letters.
inline const std::string version_key() { return std::string("version", 8); }

// Where this process maps `file` (the first mapping of it): LMDB hands out
// values where they lie in its map.
inline const uint8_t* map_of(const std::string& file) {
  char resolved[PATH_MAX];
  // The kernel lists mappings by resolved path, so a relative path or a symlink would not match.
  if (!::realpath(file.c_str(), resolved)) throw std::runtime_error("no path " + file);
  const std::string real = resolved;
  std::ifstream maps("/proc/self/maps");
  // A line starts with "start-end" in hex and ends with the path; the digits before the '-' are
  // the address returned.
  for (std::string line; std::getline(maps, line);)
    if (line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0)
      return reinterpret_cast<const uint8_t*>(std::stoull(line.substr(0, line.find('-')), nullptr, 16));
  throw std::runtime_error("no map of " + real);
}

}  // namespace zeld_test
