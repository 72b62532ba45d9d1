#pragma once
// What the chain store's source files share: the logging throws, the single
// key of the fixed-size duplicate tables and the record layouts.

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

namespace cryptonote {
namespace lmdb_detail {

constexpr const char* LOG_CAT = "blockchain.db.lmdb";
constexpr const char* NOT_OPEN = "DB operation attempted on a not-open DB instance";

// The properties key of the stored pruning seed, written with its zero byte.
constexpr const char* PRUNING_SEED_KEY = "pruning_seed";

// Coins generated before height 1.
constexpr uint64_t PREMINE = 15000000000000000ull;

// A hash as 64 lowercase hex digits, and the same between '<' and '>'.
inline std::string hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }
inline std::string formatted(const crypto::hash& h) {
  std::ostringstream out;
  tesso::to_hex::formatted(out, tesso::as_byte_span(h));
  return out.str();
}

// Log at warning, then throw.
template <typename T>
[[noreturn]] void throw0(const T& e) {
  MCWARNING(LOG_CAT, e.what());
  throw e;
}

// Log at info, then throw.
template <typename T>
[[noreturn]] void throw1(const T& e) {
  MCINFO(LOG_CAT, e.what());
  throw e;
}

// Runs `f` when the scope ends, however it ends.
template <typename F>
struct scope_exit {
  F f;
  ~scope_exit() { f(); }
};
template <typename F>
scope_exit<F> on_scope_exit(F f) {
  return scope_exit<F>{f};
}

// Every record of a fixed-size duplicate table sits under this key.
inline const uint64_t zerokey = 0;
inline MDB_val zerokval = {sizeof(zerokey), const_cast<uint64_t*>(&zerokey)};

template <typename T>
MDB_val val_of(const T& v) {
  return MDB_val{sizeof(T), const_cast<T*>(&v)};
}

#pragma pack(push, 1)
struct block_info_record {
  uint64_t height;
  uint64_t timestamp;
  uint64_t generated_coins;
  uint64_t weight;
  uint64_t cumulative_difficulty_low;
  uint64_t cumulative_difficulty_high;
  crypto::hash hash;
  uint64_t cumulative_rct_outputs;
  uint64_t long_term_weight;
};

struct block_height_entry {
  crypto::hash hash;
  uint64_t height;
};

struct tx_data_t {
  uint64_t tx_id;
  uint64_t unlock_time;
  uint64_t block_height;
};

struct tx_index_record {
  crypto::hash key;
  tx_data_t data;
};

struct output_tx_entry {
  uint64_t output_id;
  crypto::hash tx_hash;
  uint64_t local_index;
};

struct plain_output_record {
  uint64_t amount_index;
  uint64_t output_id;
  crypto::public_key pubkey;
  uint64_t unlock_time;
  uint64_t height;
};

struct rct_output_record {
  uint64_t amount_index;
  uint64_t output_id;
  output_data_t data;
};
#pragma pack(pop)

static_assert(sizeof(block_info_record) == 96, "block info is a storage layout");
static_assert(sizeof(block_height_entry) == 40, "block height entry is a storage layout");
static_assert(sizeof(tx_index_record) == 56, "tx index is a storage layout");
static_assert(sizeof(output_tx_entry) == 48, "output tx entry is a storage layout");
static_assert(sizeof(plain_output_record) == 64, "plain output is a storage layout");
static_assert(sizeof(rct_output_record) == 96, "RingCT output is a storage layout");

// A stored fixed-size record read back; any other size means a damaged table.
template <typename T>
const T& record_of(const MDB_val& v, const char* what) {
  if (v.mv_size != sizeof(T))
    throw0(DB_ERROR(std::string("Unexpected size of a stored ") + what + " record: " + std::to_string(v.mv_size) +
                    " bytes"));
  return *static_cast<const T*>(v.mv_data);
}

}  // namespace lmdb_detail

// Opens (or with MDB_CREATE makes) a table; DB_OPEN_FAILURE built from
// `error_string` when LMDB refuses.
void lmdb_db_open(MDB_txn* txn, const char* name, int flags, MDB_dbi& dbi, const std::string& error_string);

// Whether the pruned transaction stored under a transaction id, found through
// a txs_pruned cursor, is of version 1 or below.
bool is_v1_tx(MDB_cursor* c_txs_pruned, MDB_val* tx_id);

}  // namespace cryptonote
