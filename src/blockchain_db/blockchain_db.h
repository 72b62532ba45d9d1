#pragma once
// The chain store interface: every part of the node reaches the stored chain
// through these virtual operations. The LMDB store is the one implementation.

#include <atomic>
#include <boost/multiprecision/cpp_int.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/drav_policy_counters.h"
#include "crypto/hash.h"
#include "chain_types/rctTypes.h"
#include "blockchain_db/hard_fork_votes.h"
#include "tesso/span.h"
#include "common/thread_annotations.h"

namespace cryptonote {

typedef boost::multiprecision::uint128_t difficulty_type;

// Open flags of the chain store.
constexpr int DB_OPEN_SAFE = 1;
constexpr int DB_OPEN_FAST = 2;
constexpr int DB_OPEN_FASTEST = 4;
constexpr int DB_OPEN_READ_ONLY = 8;
constexpr int DB_OPEN_SALVAGE = 0x10;

enum blockchain_db_sync_mode { db_defaultsync = 0, db_sync = 1, db_async = 2, db_nosync = 3 };

extern const command_line::arg_descriptor<std::string> arg_db_sync_mode;
// Its words: [safe|fast|fastest][:sync|async][:<number>[blocks|bytes]].
bool is_db_sync_mode(const std::string& text);
extern const command_line::arg_descriptor<bool> arg_db_salvage;

// What the store options ask of the open flags and of the chain manager's syncing.
struct db_sync_options {
  int db_flags = DB_OPEN_FAST;
  blockchain_db_sync_mode sync_mode = db_defaultsync;
  uint64_t sync_threshold = 1;
  bool sync_on_blocks = true;
};

// False (after logging the bad token) when `db-sync-mode` cannot be read.
bool get_db_sync_options(const boost::program_options::variables_map& vm, db_sync_options& out);

#pragma pack(push, 1)
struct output_data_t {
  crypto::public_key pubkey;
  uint64_t unlock_time;
  uint64_t height;
  rct::key commitment;
};
#pragma pack(pop)
static_assert(sizeof(output_data_t) == 80, "output_data_t is a storage layout");

typedef std::pair<crypto::hash, uint64_t> tx_out_index;

enum class relay_method : std::uint8_t { none = 0, local, forwarded, stem, fluff, block };
enum class relay_category : std::uint8_t { broadcasted = 0, relayable, legacy, all };

bool matches_category(relay_method method, relay_category category) noexcept;

#pragma pack(push, 1)
struct txpool_tx_meta_t {
  crypto::hash max_used_block_id;
  crypto::hash last_failed_id;
  uint64_t weight;
  uint64_t fee;
  uint64_t max_used_block_height;
  uint64_t last_failed_height;
  uint64_t receive_time;
  uint64_t last_relayed_time;
  uint8_t kept_by_block;
  uint8_t relayed;
  uint8_t do_not_relay;
  uint8_t double_spend_seen : 1;
  uint8_t pruned : 1;
  uint8_t is_local : 1;
  uint8_t is_stem : 1;
  uint8_t is_forwarding : 1;
  uint8_t bf_padding : 3;
  uint8_t padding[76];

  // The method lives in five flags, at most one of them set.
  void set_relay_method(relay_method method) noexcept;
  relay_method get_relay_method() const noexcept;
  // True when `method` ranks above the stored one and replaced it.
  bool upgrade_relay_method(relay_method method) noexcept;
};

struct alt_block_data_t {
  uint64_t height;
  uint64_t block_weight;
  uint64_t cumulative_difficulty_low;
  uint64_t cumulative_difficulty_high;
  uint64_t already_generated_coins;
};
#pragma pack(pop)
static_assert(sizeof(txpool_tx_meta_t) == 192, "txpool_tx_meta_t is a storage layout");
static_assert(sizeof(alt_block_data_t) == 40, "alt_block_data_t is a storage layout");

// An alternative block's stored header; the cumulative difficulty is kept as two 64-bit halves.
alt_block_data_t make_alt_block_data(uint64_t height, uint64_t block_weight,
                                     const difficulty_type& cumulative_difficulty, uint64_t already_generated_coins);
difficulty_type alt_block_cumulative_difficulty(const alt_block_data_t& data);

class DB_EXCEPTION : public std::exception {
 public:
  explicit DB_EXCEPTION(const char* s) : m(s) {}
  explicit DB_EXCEPTION(const std::string& s) : m(s) {}
  ~DB_EXCEPTION() override = default;
  const char* what() const noexcept override { return m.c_str(); }

 private:
  std::string m;
};

#define ZELD_DB_EXCEPTION_KIND(name)                         \
  class name : public DB_EXCEPTION {                         \
   public:                                                   \
    explicit name(const char* s) : DB_EXCEPTION(s) {}        \
    explicit name(const std::string& s) : DB_EXCEPTION(s) {} \
  }

ZELD_DB_EXCEPTION_KIND(DB_ERROR);
ZELD_DB_EXCEPTION_KIND(DB_ERROR_TXN_START);
ZELD_DB_EXCEPTION_KIND(DB_OPEN_FAILURE);
ZELD_DB_EXCEPTION_KIND(BLOCK_DNE);
ZELD_DB_EXCEPTION_KIND(BLOCK_PARENT_DNE);
ZELD_DB_EXCEPTION_KIND(BLOCK_EXISTS);
ZELD_DB_EXCEPTION_KIND(TX_DNE);
ZELD_DB_EXCEPTION_KIND(TX_EXISTS);
ZELD_DB_EXCEPTION_KIND(OUTPUT_DNE);
ZELD_DB_EXCEPTION_KIND(KEY_IMAGE_EXISTS);

#undef ZELD_DB_EXCEPTION_KIND

// A stored block whose blob does not hash to the id the store keeps for it:
// the store is damaged. A store error like any other to those who catch them.
class DB_DAMAGED : public DB_ERROR {
 public:
  explicit DB_DAMAGED(const std::string& s) : DB_ERROR(s) {}
};

class BlockchainDB {
 protected:
  // Storage primitives, called by the composite operations of the base.
  virtual void add_block(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                         const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                         uint64_t num_rct_outs, const crypto::hash& blk_hash) = 0;
  virtual void remove_block() = 0;
  virtual uint64_t add_transaction_data(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& tx,
                                        const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) = 0;
  virtual void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) = 0;
  virtual uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const uint64_t& local_index,
                              const uint64_t unlock_time, const rct::key* commitment) = 0;
  virtual void add_tx_amount_output_indices(const uint64_t tx_id,
                                            const std::vector<uint64_t>& amount_output_indices) = 0;
  virtual void add_spent_key(const crypto::key_image& k_image) = 0;
  virtual void remove_spent_key(const crypto::key_image& k_image) = 0;
  // The forms the base's block write calls: the transaction by reference and
  // the block with its serialized bytes, so that a backend neither copies a
  // transaction nor serializes the block again. By default they call the
  // primitives above.
  virtual uint64_t add_transaction_records(const crypto::hash& blk_hash, const transaction& tx,
                                           const blobdata_ref& blob, const crypto::hash& tx_hash,
                                           const crypto::hash& tx_prunable_hash);
  virtual void add_block_records(const block& blk, const blobdata& blob, size_t block_weight,
                                 uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                 const uint64_t& coins_generated, uint64_t num_rct_outs, const crypto::hash& blk_hash);
  // The height the block being written goes to: a backend that read it as the write began answers from that.
  virtual uint64_t height_of_new_block() const { return height(); }

 public:
  BlockchainDB();
  virtual ~BlockchainDB();

  static void init_options(boost::program_options::options_description& desc);

  // Life cycle and transactions.
  virtual void open(const std::string& filename, const int db_flags = 0) = 0;
  virtual void close() = 0;
  virtual void sync() = 0;
  virtual void safesyncmode(const bool onoff) = 0;
  virtual void reset() = 0;
  virtual std::vector<std::string> get_filenames() const = 0;
  [[nodiscard]] virtual bool remove_data_file(const std::string& folder) const = 0;
  virtual std::string get_db_name() const = 0;
  [[nodiscard]] virtual bool lock() = 0;
  virtual void unlock() = 0;
  [[nodiscard]] virtual bool batch_start(uint64_t batch_num_blocks = 0, uint64_t batch_bytes = 0) = 0;
  virtual void batch_stop() = 0;
  virtual void batch_abort() = 0;
  virtual void set_batch_transactions(bool) = 0;
  virtual void block_wtxn_start() = 0;
  virtual void block_wtxn_stop() = 0;
  virtual void block_wtxn_abort() = 0;
  [[nodiscard]] virtual bool block_rtxn_start() const = 0;
  virtual void block_rtxn_stop() const = 0;
  virtual void block_rtxn_abort() const = 0;

  // Blocks.
  // Every stored block's vote goes to `votes`, which must be set (and outlive
  // its use here) before a block is stored.
  virtual void set_hard_fork(hard_fork_votes* votes);
  // `blk.second` is the block as block_to_blob writes it: that blob is stored
  // (its header and transaction hashes are checked against the block, the
  // bytes of the miner transaction between them are taken as they are); any
  // other blob is replaced by the block serialized again.
  virtual uint64_t add_block(const std::pair<block, blobdata>& blk, size_t block_weight,
                             uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                             const uint64_t& coins_generated, const std::vector<std::pair<transaction, blobdata>>& txs);
  virtual bool block_exists(const crypto::hash& h, uint64_t* height = nullptr) const = 0;
  virtual blobdata get_block_blob(const crypto::hash& h) const = 0;
  virtual block get_block(const crypto::hash& h) const;
  virtual uint64_t get_block_height(const crypto::hash& h) const = 0;
  virtual block_header get_block_header(const crypto::hash& h) const = 0;
  virtual blobdata get_block_blob_from_height(const uint64_t& height) const = 0;
  virtual block get_block_from_height(const uint64_t& height) const;
  // The reads of a stored block that is served or used check that its blob
  // parses and hashes to the id stored for it; a blob that does not throws
  // DB_DAMAGED naming the height (logged at error). get_block and
  // get_block_from_height check; this one also hands out the stored bytes.
  block get_checked_block_from_height(uint64_t height, blobdata& blob) const;
  static block checked_block(const blobdata& blob, const crypto::hash& id, uint64_t height);
  // The checks of a stored transaction's parts as a backend reads them, each
  // throwing DB_DAMAGED naming the transaction (logged at error) as the block
  // reads do. `height` is that of the transaction's block. The pruned part,
  // with the stored prunable hash, must give the transaction's id; a version 1
  // transaction has no prunable hash, so its two parts together must hash to
  // the id (its pruned part alone, `prunable` null, cannot be checked).
  static void check_pruned_tx(const crypto::hash& id, uint64_t height, const blobdata_ref& pruned,
                              const blobdata_ref* prunable, const crypto::hash* prunable_hash);
  // The prunable part of a transaction of version 2 or later must hash to its stored prunable hash.
  static void check_prunable_tx(const crypto::hash& id, uint64_t height, const blobdata_ref& prunable,
                                const crypto::hash& prunable_hash);
  // A transaction's list of output indices has one entry per output of its pruned part.
  static void check_output_index_count(uint64_t tx_id, const blobdata_ref& pruned, size_t count);
  // Every key image that the transactions of stored block `b` at `height`
  // spend is in the spent key images: a block applied whole left them there.
  // A transaction or key image that is not throws DB_DAMAGED naming the height.
  void check_spent_key_images(const block& b, uint64_t height) const;
  virtual uint64_t get_block_timestamp(const uint64_t& height) const = 0;
  virtual std::vector<uint64_t> get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const = 0;
  virtual uint64_t get_top_block_timestamp() const = 0;
  virtual size_t get_block_weight(const uint64_t& height) const = 0;
  virtual std::vector<uint64_t> get_block_weights(uint64_t start_height, size_t count) const = 0;
  virtual difficulty_type get_block_cumulative_difficulty(const uint64_t& height) const = 0;
  virtual difficulty_type get_block_difficulty(const uint64_t& height) const = 0;
  virtual void correct_block_cumulative_difficulties(
      const uint64_t& start_height, const std::vector<difficulty_type>& new_cumulative_difficulties) = 0;
  virtual uint64_t get_block_already_generated_coins(const uint64_t& height) const = 0;
  virtual drav_policy::counters get_block_drav_policy_counters(const uint64_t& height) const;
  virtual uint64_t get_block_long_term_weight(const uint64_t& height) const = 0;
  virtual std::vector<uint64_t> get_long_term_block_weights(uint64_t start_height, size_t count) const = 0;
  virtual crypto::hash get_block_hash_from_height(const uint64_t& height) const = 0;
  virtual std::vector<block> get_blocks_range(const uint64_t& h1, const uint64_t& h2) const = 0;
  virtual std::vector<crypto::hash> get_hashes_range(const uint64_t& h1, const uint64_t& h2) const = 0;
  virtual crypto::hash top_block_hash(uint64_t* block_height = nullptr) const = 0;
  // The top of the stored chain: `height` blocks, the last of them `top`
  // (zero on an empty chain).
  struct chain_tip {
    uint64_t height = 0;
    crypto::hash top{};
  };
  // The top as this thread sees it, read as one value. A backend that
  // publishes its top answers a thread outside its own transactions from
  // what the last commit published, beginning no read; this default reads
  // the store.
  virtual chain_tip current_tip() const;
  virtual block get_top_block() const = 0;
  virtual uint64_t height() const = 0;
  virtual void pop_block(block& blk, std::vector<transaction>& txs);

  // Transactions.
  virtual bool tx_exists(const crypto::hash& h) const = 0;
  virtual bool tx_exists(const crypto::hash& h, uint64_t& tx_id) const = 0;
  virtual uint64_t get_tx_unlock_time(const crypto::hash& h) const = 0;
  virtual transaction get_tx(const crypto::hash& h) const;
  virtual transaction get_pruned_tx(const crypto::hash& h) const;
  [[nodiscard]] virtual bool get_tx(const crypto::hash& h, transaction& tx) const;
  [[nodiscard]] virtual bool get_pruned_tx(const crypto::hash& h, transaction& tx) const;
  [[nodiscard]] virtual bool get_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  [[nodiscard]] virtual bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  [[nodiscard]] virtual bool get_pruned_tx_blobs_from(const crypto::hash& h, size_t count,
                                                      std::vector<blobdata>& bd) const = 0;
  [[nodiscard]] virtual bool get_blocks_from(
      uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count, size_t max_size,
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
      bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const = 0;
  [[nodiscard]] virtual bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  [[nodiscard]] virtual bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const = 0;
  virtual uint64_t get_tx_count() const = 0;
  virtual std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const = 0;
  virtual uint64_t get_tx_block_height(const crypto::hash& h) const = 0;

  // Outputs.
  virtual uint64_t get_num_outputs(const uint64_t& amount) const = 0;
  virtual uint64_t get_indexing_base() const;
  virtual output_data_t get_output_key(const uint64_t& amount, const uint64_t& index,
                                       bool include_commitment = true) const = 0;
  virtual tx_out_index get_output_tx_and_index_from_global(const uint64_t& index) const = 0;
  virtual tx_out_index get_output_tx_and_index(const uint64_t& amount, const uint64_t& index) const = 0;
  virtual void get_output_tx_and_index(const uint64_t& amount, const std::vector<uint64_t>& offsets,
                                       std::vector<tx_out_index>& indices) const = 0;
  virtual void get_output_key(const tesso::span<const uint64_t>& amounts, const std::vector<uint64_t>& offsets,
                              std::vector<output_data_t>& outputs, bool allow_partial = false) const = 0;
  // The block height and unlock time of the transaction that created output
  // `index` of `amount`. The output's record names that transaction, so one
  // missing from the transaction index throws DB_DAMAGED, not TX_DNE.
  uint64_t get_output_tx_block_height(uint64_t amount, uint64_t index) const;
  uint64_t get_output_tx_unlock_time(uint64_t amount, uint64_t index) const;
  virtual bool can_thread_bulk_indices() const = 0;
  virtual std::vector<std::vector<uint64_t>> get_tx_amount_output_indices(const uint64_t tx_id,
                                                                          size_t n_txes = 1) const = 0;

  // Key images.
  virtual bool has_key_image(const crypto::key_image& img) const = 0;

  // Pool.
  virtual void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& details) = 0;
  virtual void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& details) = 0;
  virtual uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const = 0;
  virtual bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const = 0;
  virtual void remove_txpool_tx(const crypto::hash& txid) = 0;
  [[nodiscard]] virtual bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const = 0;
  [[nodiscard]] virtual bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd,
                                                relay_category tx_category) const = 0;
  virtual blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const = 0;

  // Pruning.
  virtual void prune_outputs(uint64_t amount) = 0;
  virtual uint32_t get_blockchain_pruning_seed() const = 0;
  [[nodiscard]] virtual bool prune_blockchain(uint32_t pruning_seed = 0) = 0;
  [[nodiscard]] virtual bool update_pruning() = 0;
  [[nodiscard]] virtual bool check_pruning() = 0;

  // Largest block size seen.
  virtual uint64_t get_max_block_size() = 0;
  virtual void add_max_block_size(uint64_t sz) = 0;

  // Alternative blocks.
  virtual void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) = 0;
  [[nodiscard]] virtual bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) = 0;
  virtual void remove_alt_block(const crypto::hash& blkid) = 0;
  virtual uint64_t get_alt_block_count() = 0;
  virtual void drop_alt_blocks() = 0;

  // Walks: each stops when its callback returns false.
  virtual bool for_all_txpool_txes(
      std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
      bool include_blob = false, relay_category category = relay_category::broadcasted) const = 0;
  virtual bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const = 0;
  virtual bool for_blocks_range(const uint64_t& h1, const uint64_t& h2,
                                std::function<bool(uint64_t, const crypto::hash&, const block&)> f) const = 0;
  virtual bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                    bool pruned) const = 0;
  virtual bool for_all_outputs(
      std::function<bool(uint64_t amount, const crypto::hash& tx_hash, uint64_t height, size_t tx_idx)> f) const = 0;
  virtual bool for_all_outputs(uint64_t amount, const std::function<bool(uint64_t height)>& f) const = 0;
  virtual bool for_all_alt_blocks(
      std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
      bool include_blob = false) const = 0;

  // Hard forks.
  virtual void set_hard_fork_version(uint64_t height, uint8_t version) = 0;
  virtual uint8_t get_hard_fork_version(uint64_t height) const = 0;
  virtual void check_hard_fork_info() = 0;
  virtual void drop_hard_fork_info() = 0;

  // Statistics and maintenance.
  virtual std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> get_output_histogram(
      const std::vector<uint64_t>& amounts, bool unlocked, uint64_t recent_cutoff, uint64_t min_count) const = 0;
  [[nodiscard]] virtual bool get_output_distribution(uint64_t amount, uint64_t from_height, uint64_t to_height,
                                                     std::vector<uint64_t>& distribution, uint64_t& base) const = 0;
  virtual bool is_read_only() const = 0;
  virtual uint64_t get_database_size() const = 0;
  virtual void fixup();

  // Composite operations of the base, the same for any backend.
  bool is_open() const { return m_open; }
  void pop_block();
  void add_transaction(const crypto::hash& blk_hash, const std::pair<transaction, blobdata>& tx,
                       const crypto::hash* tx_hash_ptr = nullptr, const crypto::hash* tx_prunable_hash_ptr = nullptr);
  // add_transaction with the transaction and its blob apart.
  void add_transaction(const crypto::hash& blk_hash, const transaction& tx, const blobdata_ref& blob,
                       const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr);
  void add_transaction_storage(const crypto::hash& blk_hash, const std::pair<transaction, blobdata>& tx,
                               const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr,
                               bool allow_staking);
  void remove_transaction(const crypto::hash& tx_hash);
  // add_transaction_storage with the transaction and its blob apart.
  void add_transaction_storage(const crypto::hash& blk_hash, const transaction& tx, const blobdata_ref& blob,
                               const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr,
                               bool allow_staking);

  // Whether the pool transaction's relay method falls in the category; a
  // failed lookup is logged and answers false.
  bool txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category);

  void reset_stats();
  void show_stats();

  uint64_t get_num_calls() const { return num_calls; }
  uint64_t get_time_commit1() const { return time_commit1; }

 protected:
  uint64_t num_calls = 0;
  uint64_t time_blk_hash = 0;
  uint64_t time_add_block1 = 0;
  uint64_t time_add_transaction = 0;
  mutable std::atomic<uint64_t> time_tx_exists{0};  // advanced by readers on any thread
  uint64_t time_commit1 = 0;
  hard_fork_votes* m_hardfork = nullptr;
  bool m_open = false;
  // The amount indices of the transaction being stored: kept between transactions so that storing one allocates
  // nothing for them; only the single writer touches it.
  std::vector<uint64_t> m_amount_output_indices;

  // Key images that the chain whose block 0 has a given hash must hold once
  // it is longer than `above_height` blocks, as 64 hex digits each.
  struct spent_key_repair {
    uint64_t above_height;
    tesso::span<const char* const> key_images;
  };
  // The body of fixup past its read-only check, for that one chain.
  void repair_spent_keys(const char* genesis_hash_hex, std::initializer_list<spent_key_repair> repairs);

  // The top the last commit left, as a read begun now on another thread
  // would see it; a backend publishes it after each commit that moved it.
  chain_tip published_tip() const;
  void publish_tip(const chain_tip& tip);

 private:
  // Held for the copy alone, by the writer and by any reader.
  mutable tools::mutex m_tip_lock;
  chain_tip m_published_tip GUARDED_BY(m_tip_lock);

 public:
  // The chain manager holds it around `sync`; a map resize holds it too. It
  // keeps a flush off the store's map while the map is replaced, state of the
  // storage library, so no field here carries GUARDED_BY.
  tools::recursive_mutex m_store_lock;

  // ---- The writer rule ----
  // A process killed between two commits must find every transaction that a
  // chain change moved in the chain or in the pool. So a commit leaves each
  // transaction moved in it (one of a block stored or removed, or one taken
  // out of the pool for a block) in exactly one of the two; in neither only
  // when its writer dropped it by a decision of that same commit (the pool
  // refused it back, say). The writers say what they move and drop; the
  // backend checks it in its write transaction just before each commit, two
  // lookups per moved transaction, and a broken rule is one line naming the
  // writer and the transaction (see broken_rule).
  void writer_moved(const crypto::hash& txid);
  void writer_moved(const std::vector<crypto::hash>& txids);
  void writer_dropped(const crypto::hash& txid);
  // Names the writer of the moves made while it lives; the innermost wins.
  class writer_scope {
   public:
    writer_scope(BlockchainDB& db, const char* writer);
    ~writer_scope();
    writer_scope(const writer_scope&) = delete;
    writer_scope& operator=(const writer_scope&) = delete;

   private:
    BlockchainDB& m_db;
    const char* const m_previous;
  };

 protected:
  // The backend's: the open write's moves, checked just before its commit,
  // or forgotten with a write that is given up.
  void check_writer_rule();
  void forget_writer_rule();

 private:
  struct writer_move {
    crypto::hash txid;
    const char* writer;
  };
  mutable tools::mutex m_writer_rule_lock;
  std::vector<writer_move> m_writer_moves GUARDED_BY(m_writer_rule_lock);
  std::vector<crypto::hash> m_writer_drops GUARDED_BY(m_writer_rule_lock);
  const char* m_writer GUARDED_BY(m_writer_rule_lock) = nullptr;
};

// Holds the thread's read transaction or the single write transaction of a
// store for a scope. A write is ended with stop() where its caller can be told
// that the commit failed; the scope's end only catches what no stop reached:
// it commits (a failure logged only), or gives the write up while an exception
// leaves the scope, since a write cut short must not be committed.
class db_txn_guard {
 public:
  db_txn_guard(BlockchainDB* db, bool readonly)
      : m_store(db), m_readonly(readonly), m_live(false), m_exceptions(std::uncaught_exceptions()) {
    if (readonly) {
      m_live = db->block_rtxn_start();
    } else {
      db->block_wtxn_start();
      m_live = true;
    }
  }
  virtual ~db_txn_guard();
  db_txn_guard(const db_txn_guard&) = delete;
  db_txn_guard& operator=(const db_txn_guard&) = delete;

  // Ends the transaction. A commit that fails throws, its write given up first.
  void stop();
  bool live() const { return m_live; }

 private:
  void abort_write() noexcept;

  BlockchainDB* m_store;
  bool m_readonly;
  bool m_live;
  int m_exceptions;
};

struct db_rtxn_guard : public db_txn_guard {
  explicit db_rtxn_guard(BlockchainDB* db) : db_txn_guard(db, true) {}
};
struct db_wtxn_guard : public db_txn_guard {
  explicit db_wtxn_guard(BlockchainDB* db) : db_txn_guard(db, false) {}
};

// Read transactions of any store that this thread holds open now; the backend
// counts each it begins and ends. A map resize waits for them all.
int& reads_open_here() noexcept;

// The read rule of one answer (one call of an RPC or ZMQ server, one console
// command): its parts stand for one state of the chain only when the store is
// read in one snapshot. An answer_reads opened where the answer begins counts
// the read snapshots this thread begins under it; the second (a second
// db_rtxn_guard, or a read made outside the open one, which begins its own) is
// refused at once with the handler's name, fatal where the lock rule below is
// and logged elsewhere. Scopes nested in an open one (a handler calling another,
// a console command calling handlers in-process) belong to the outermost.
class answer_reads {
 public:
  explicit answer_reads(const char* handler) noexcept;
  ~answer_reads();
  answer_reads(const answer_reads&) = delete;
  answer_reads& operator=(const answer_reads&) = delete;

 private:
  bool m_outermost;
};

// Where an answer is whole across several snapshots by design, the snapshots
// begun while this is open are not refused; they still count, so that a
// snapshot begun after it ends, by an answer that had one, is. `reason` says
// why the answer is whole; it must outlive the object.
class several_snapshots_allowed {
 public:
  explicit several_snapshots_allowed(const char* reason) noexcept;
  ~several_snapshots_allowed();
  several_snapshots_allowed(const several_snapshots_allowed&) = delete;
  several_snapshots_allowed& operator=(const several_snapshots_allowed&) = delete;

 private:
  const char* m_outer_reason;
};

// A reading that belongs to no answer's state, made while one is open (the
// payment's check of the top a paid call is charged at): the snapshots begun
// while this is open are not counted for the answer. `reason` says why.
class read_apart_from_answer {
 public:
  explicit read_apart_from_answer(const char* reason) noexcept;
  ~read_apart_from_answer();
  read_apart_from_answer(const read_apart_from_answer&) = delete;
  read_apart_from_answer& operator=(const read_apart_from_answer&) = delete;

 private:
  const char* m_outer_reason;
};

// A backend calls it each time it begins a read snapshot on this thread, and
// for each read it answers as a snapshot begun then would (the published top).
void read_snapshot_begun();

// The take rule of a lock that a map resize may hold while it waits for every
// open read to end: a thread that takes it holding a read, and not holding it
// already, would wait for that resize while the resize waits for the read.
// It deadlocks only when a resize comes at that moment, so the take fails at
// once, resize or not: the process aborts in checked builds and where
// ZELD_TEST_FATAL_LOCK_RULES is set (the test runs), and the error is logged
// elsewhere. A take from inside a read begun under the same hold is sound.
// `Lock` names the lock in that error.
void refused_read_across_take(const char* lock_name);

// A broken internal rule, in one line: logged, and then the end of the
// process in checked builds and where ZELD_TEST_FATAL_LOCK_RULES is set.
void broken_rule(const std::string& line);

// Holds of one kind of lock (`Lock` names it) by this thread, of any instance.
template <class Lock>
int& holds_here() noexcept {
  thread_local int holds = 0;
  return holds;
}

// The order rule beside it: `TakenBefore`, when given, names the kind of lock
// taken after this one, so this one is never taken while the thread holds
// that kind and not this one already (a holder of this one may be waiting for
// that). It fails as the take rule does, whether or not another thread holds
// either now.
void refused_take_out_of_order(const char* lock_name, const char* held_name);

template <class Lock, class TakenBefore = void>
class no_read_across_take {
 public:
  void before_lock() const {
    if (reads_open_here() > 0 && !held_here()) refused_read_across_take(Lock::name);
    if constexpr (!std::is_void_v<TakenBefore>) {
      if (holds_here<TakenBefore>() > 0 && !held_here()) refused_take_out_of_order(Lock::name, TakenBefore::name);
    }
  }
  void locked() noexcept {
    ++holds_here<Lock>();
    if (m_depth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlocking() noexcept {
    --holds_here<Lock>();
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  }
  // Another thread's hold never reads as this thread's: only the holder
  // stores its own id.
  bool held_here() const noexcept { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::atomic<std::thread::id> m_owner{};
  // Takes of the holder not yet let go; touched by the holder alone.
  int m_depth = 0;
};

// The locks a resize may hold, each recursive and taken under the rules above:
// the chain lock, which every write of the store holds, and the pool's lock,
// which the pool's writes and a chain change that touches the pool take
// before it (so never under it).
struct chain_lock_name {
  static constexpr const char* name = "The chain lock";
};
struct pool_lock_name {
  static constexpr const char* name = "The pool's lock";
};
using resize_held_mutex = tools::checked_recursive_mutex<no_read_across_take<chain_lock_name>>;
using resize_held_pool_mutex = tools::checked_recursive_mutex<no_read_across_take<pool_lock_name, chain_lock_name>>;

// The one backend; the caller owns the store.
BlockchainDB* new_db();

}  // namespace cryptonote
