/*
 * Builds a database folder in an older layout straight through LMDB, borrowing just the
 * comparators of the store class. write_old_store opens a raw_env, begins one raw_writer
 * transaction on it and fills the tables from an old_chain; the schema version decides how long
 * the block_info records are. The rows become visible together at commit, so a step that throws
 * before it leaves no table behind. Small helpers turn integers and hashes into the byte strings
 * used as keys and values.
 */
#pragma once
// Stores of the older table layouts, written record by record with raw LMDB.

#include <boost/filesystem.hpp>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "raw_lmdb.h"

namespace zeld_test {

constexpr unsigned RAW_I = MDB_INTEGERKEY, RAW_IDF = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;

// One write transaction on a raw environment, with the tables it touches.
class raw_writer {
 public:
  explicit raw_writer(raw_env& env) { check_rc(mdb_txn_begin(env.env, nullptr, 0, &txn), "begin"); }
  ~raw_writer() {
    // Without a commit everything is rolled back here, also when a put throws half way.
    if (txn) mdb_txn_abort(txn);
  }
  raw_writer(const raw_writer&) = delete;
  raw_writer& operator=(const raw_writer&) = delete;

  // Opens (creating) a table; the comparators hold for this environment.
  MDB_dbi table(const char* name, unsigned flags = 0, MDB_cmp_func* cmp = nullptr, MDB_cmp_func* dupcmp = nullptr) {
    // A second call with the same name returns the cached handle and ignores its flags and
    // comparators, so the first call must give them.
    auto it = dbis.find(name);
    if (it != dbis.end()) return it->second;
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, name, flags | MDB_CREATE, &dbi), name);
    // LMDB wants comparators set before the table's data is first accessed, hence directly after
    // the open.
    if (cmp) mdb_set_compare(txn, dbi, cmp);
    if (dupcmp) mdb_set_dupsort(txn, dbi, dupcmp);
    return dbis[name] = dbi;
  }
  void put(MDB_dbi dbi, const std::string& key, const std::string& value) {
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
    // With flags 0, a table opened with MDB_DUPSORT gains another value under the key, while a
    // plain table has its value replaced.
    check_rc(mdb_put(txn, dbi, &k, &v, 0), "put");
  }
  void drop(const char* name) {
    MDB_dbi dbi;
    // There is no MDB_CREATE here, so a missing table is left alone; the 1 deletes the table
    // itself and not just its rows.
    if (mdb_dbi_open(txn, name, 0, &dbi) == 0) check_rc(mdb_drop(txn, dbi, 1), "drop");
    // The deleted table's handle is no longer valid, so table() must open the name afresh.
    dbis.erase(name);
  }
  void commit() {
    check_rc(mdb_txn_commit(txn), "commit");
    txn = nullptr;
  }

  MDB_txn* txn = nullptr;
  std::map<std::string, MDB_dbi> dbis;
};

// Little-endian bytes of unsigned 64-bit values, back to back.
inline std::string u64s(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t v : values) out.append(reinterpret_cast<const char*>(&v), sizeof(v));
  return out;
}
inline std::string bytes_of(const crypto::hash& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof(h)); }
inline uint64_t u64_from(const std::string& s, size_t offset) {
  uint64_t v;
  // Copies because the offset need not be aligned; offset + 8 must not exceed the string's size.
  std::memcpy(&v, s.data() + offset, sizeof(v));
  return v;
}

struct old_block {
  uint8_t major = 1;
  uint64_t timestamp = 0;
  uint64_t coins = 0;
  uint64_t weight = 0;
  uint64_t difficulty = 0;  // cumulative
  crypto::hash hash{};
  uint64_t rct_outputs = 0;       // cumulative, written from version 3 on
  uint64_t long_term_weight = 0;  // written from version 4 on
};

// The block_info record of a schema version (72, 80 or 88 bytes).
inline std::string old_info_record(unsigned version, uint64_t height, const old_block& b) {
  // The hash starts at offset 40, after five integers. Later versions append at 72 and 80, so
  // earlier offsets stay the same.
  std::string r = u64s({height, b.timestamp, b.coins, b.weight, b.difficulty}) + bytes_of(b.hash);
  if (version >= 3) r += u64s({b.rct_outputs});
  if (version >= 4) r += u64s({b.long_term_weight});
  return r;
}

struct old_chain {
  std::vector<old_block> blocks;
  std::vector<uint64_t> rct_output_heights;  // one amount-0 output per entry
  std::vector<std::string> whole_txs;        // version 1: "txs" by id
};

// A store of schema version 1 to 4 holding `chain`.
inline void write_old_store(const std::string& folder, unsigned version, const old_chain& chain) {
  using cryptonote::BlockchainLMDB;
  boost::filesystem::create_directories(folder);
  // Declared before the writer, so on exit the transaction ends first and the environment closes
  // after it.
  raw_env env(folder, 0, 1ull << 30);
  raw_writer w(env);
  const MDB_dbi blocks = w.table("blocks", RAW_I);
  const MDB_dbi info = w.table("block_info", RAW_IDF, nullptr, BlockchainLMDB::compare_uint64);
  const MDB_dbi heights = w.table("block_heights", RAW_IDF, nullptr, BlockchainLMDB::compare_hash32);
  const std::string zero = u64s({0});
  for (uint64_t h = 0; h < chain.blocks.size(); ++h) {
    const old_block& b = chain.blocks[h];
    w.put(blocks, u64s({h}), std::string(1, static_cast<char>(b.major)) + "block " + std::to_string(h));
    w.put(info, zero, old_info_record(version, h, b));
    w.put(heights, zero, bytes_of(b.hash) + u64s({h}));
  }
  const MDB_dbi amounts = w.table("output_amounts", RAW_IDF, nullptr, BlockchainLMDB::compare_uint64);
  for (uint64_t i = 0; i < chain.rct_output_heights.size(); ++i) {
    // 96 bytes: the index within the amount at 0, the output id at 8, filler at 16, a zero at 48,
    // the height at 56 and filler at 64. Index and id are both i because amount 0 is the sole
    // amount written.
    std::string r =
        u64s({i, i}) + std::string(32, '\x11') + u64s({0, chain.rct_output_heights[i]}) + std::string(32, '\x22');
    w.put(amounts, zero, r);
  }
  const MDB_dbi txs = w.table("txs", RAW_I);
  for (uint64_t i = 0; i < chain.whole_txs.size(); ++i) w.put(txs, u64s({i}), chain.whole_txs[i]);
  w.put(w.table("properties"), version_key(), u32_value(version));
  w.commit();
}

}  // namespace zeld_test
