/*
 * Turns whole blocks into an ordered series of store calls, takes them off the tip again, and
 * checks what comes back from the store against its hashes. add_block stores the miner
 * transaction, then the listed transactions, then the block's own records, and tells the hard-fork
 * tracker last; pop_block removes the block first and then its transactions in reverse. Reads that
 * find stored bytes at odds with their ids end in one damage error. Beside this sit guards over
 * shared state: per-thread counting of the snapshots behind one answer, a transaction guard that
 * commits or aborts at scope exit, and lists of moved transactions that are later compared with
 * the chain and the pool.
 */
#include "blockchain_db/blockchain_db.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "ringct/rctOps.h"
#include "serialization/binary_utils.h"
#include "tesso/checked_build.h"
#include "tesso/hex.h"
#include "tesso/leb128.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace cryptonote {

BlockchainDB::BlockchainDB() = default;

BlockchainDB::~BlockchainDB() = default;

// Keeps the pointer without owning it, so the tracker must outlive its use here. add_block refuses
// to run while it is null.
void BlockchainDB::set_hard_fork(hard_fork_votes* votes) { m_hardfork = votes; }

// Asks the store itself, whereas published_tip returns the value last handed to publish_tip
// without reading the store.
BlockchainDB::chain_tip BlockchainDB::current_tip() const {
  chain_tip tip;
  uint64_t top_height = 0;
  tip.top = top_block_hash(&top_height);
  tip.height = top_height + 1;  // an empty chain answers one below 0
  return tip;
}

// Returns a copy made under the lock, so the hash and the height come from the same publish_tip
// call.
BlockchainDB::chain_tip BlockchainDB::published_tip() const {
  tools::lock_guard lock(m_tip_lock);
  return m_published_tip;
}

void BlockchainDB::publish_tip(const chain_tip& tip) {
  tools::lock_guard lock(m_tip_lock);
  m_published_tip = tip;
}

// Gives out a reference to the calling thread's own counter, so callers change it in place without
// a lock. It starts at 0 on each new thread.
int& reads_open_here() noexcept {
  thread_local int reads = 0;
  return reads;
}

// Logs the line, then returns or ends the process. A checked build aborts in every case; otherwise
// the environment variable decides by its first character: unset, empty, "0" and "01" return, "1"
// aborts. Code after a call must therefore cope with the rule having been broken.
void broken_rule(const std::string& line) {
  MERROR(line);
#if defined(TESSO_CHECKED_BUILD)
  constexpr bool checked_build = true;
#else
  constexpr bool checked_build = false;
#endif
  const char* fatal = std::getenv("ZELD_TEST_FATAL_LOCK_RULES");
  if (!checked_build && (fatal == nullptr || *fatal == '\0' || *fatal == '0')) return;
  // The log may not reach its file before the end.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::abort();
}

namespace {

// This thread's open answer: trivially built, so that a snapshot's count costs no guard.
struct answer_state {
  const char* handler;  // null while no answer is open
  int snapshots;
  const char* allowed;  // the innermost open allowance's reason
  const char* apart;    // the innermost open reading apart's reason
  bool refused;
};
// The state belongs to the thread, so no lock is needed, and a snapshot begun on another thread
// does not count towards this thread's answer.
answer_state& answer_here() noexcept {
  thread_local answer_state state{};
  return state;
}

}  // namespace

// Just words the report; the caller has already found the breach, and carries on if broken_rule
// returns.
void refused_read_across_take(const char* lock_name) {
  broken_rule(std::string(lock_name) +
              " was taken inside a read transaction begun outside that hold: a map resize holding the "
              "lock would wait for that read for ever");
}

void refused_take_out_of_order(const char* lock_name, const char* held_name) {
  auto lower = [](std::string name) {
    // Lowers the first letter so that a name fit to open the sentence also reads well inside it.
    // The cast matters because tolower is undefined for a negative char.
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
  };
  broken_rule(std::string(lock_name) + " was taken by a holder of " + lower(held_name) + ": every taker takes " +
              lower(lock_name) + " first, so a holder of it waiting for " + lower(held_name) +
              " and this take would wait for each other for ever");
}

// A nested answer leaves the state alone, so its snapshots count against the outermost handler.
// For example, an outer and an inner handler that begin one snapshot each make two, and the report
// names the outer one.
answer_reads::answer_reads(const char* handler) noexcept : m_outermost(answer_here().handler == nullptr) {
  if (m_outermost) answer_here() = answer_state{handler, 0, nullptr, nullptr, false};
}

answer_reads::~answer_reads() {
  if (m_outermost) answer_here() = answer_state{};
}

// Saves the reason in force and puts it back at scope end, so allowances nest if they close in
// reverse order. Opening the outermost answer resets the whole state, so an allowance has to be
// opened inside the answer it is meant for.
several_snapshots_allowed::several_snapshots_allowed(const char* reason) noexcept
    : m_outer_reason(answer_here().allowed) {
  answer_here().allowed = reason;
}

several_snapshots_allowed::~several_snapshots_allowed() { answer_here().allowed = m_outer_reason; }

// Snapshots begun in this scope are not counted at all, while those under
// several_snapshots_allowed are counted but not reported. One plain snapshot and one apart leave
// the count at 1; one plain, one allowed and then another plain reach 3, and the last is reported.
read_apart_from_answer::read_apart_from_answer(const char* reason) noexcept : m_outer_reason(answer_here().apart) {
  answer_here().apart = reason;
}

read_apart_from_answer::~read_apart_from_answer() { answer_here().apart = m_outer_reason; }

void read_snapshot_begun() {
  answer_state& answer = answer_here();
  if (answer.handler == nullptr || answer.apart != nullptr) return;
  // Refused once an answer: its later snapshots add nothing to the fault.
  if (++answer.snapshots < 2 || answer.allowed != nullptr || answer.refused) return;
  answer.refused = true;
  broken_rule(std::string("The answer of ") + answer.handler +
              " began a second read snapshot of the store: its parts may stand for two states of the chain");
}

namespace {
// Uses the steady clock because its readings are subtracted from each other: a change of the wall
// clock must not give a negative step, which would wrap in the unsigned totals.
uint64_t clock_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

namespace {

// Where the miner transaction sits in a block blob: after the header and
// before the count of transaction hashes and the hashes. True when the header
// and the hashes in `blob` are the block's, byte for byte; `miner` is then the
// bytes between them.
bool block_blob_frames(const block& b, const blobdata& blob, blobdata_ref& miner) {
  // The header as its serialization writes it (three varints, the parent hash, the nonce little-endian), built
  // here without a stream.
  char head[3 * tools::VARINT_MAX_BYTES + sizeof(crypto::hash) + sizeof(uint32_t)];
  char* head_end = head;
  tools::write_varint(head_end, static_cast<uint64_t>(b.major_version));
  tools::write_varint(head_end, static_cast<uint64_t>(b.minor_version));
  tools::write_varint(head_end, b.timestamp);
  std::memcpy(head_end, &b.prev_id, sizeof(crypto::hash));
  head_end += sizeof(crypto::hash);
  // Shifts the bytes out one by one so the order does not depend on the machine: 0x01020304 is
  // written as 04 03 02 01.
  for (size_t i = 0; i < sizeof(uint32_t); ++i) *head_end++ = static_cast<char>(b.nonce >> (8 * i));
  const size_t head_size = static_cast<size_t>(head_end - head);

  char count[tools::VARINT_MAX_BYTES];
  char* count_end = count;
  tools::write_varint(count_end, static_cast<uint64_t>(b.tx_hashes.size()));
  const size_t count_size = static_cast<size_t>(count_end - count);
  const size_t hashes_size = b.tx_hashes.size() * sizeof(crypto::hash);

  // Leaves at least one byte for the miner transaction and keeps the subtraction below from
  // wrapping. With a 43-byte header, a 1-byte count and two 32-byte hashes, a blob of 108 bytes is
  // refused, and one of 200 leaves 92 for the miner transaction.
  if (blob.size() <= head_size + count_size + hashes_size) return false;
  const size_t miner_size = blob.size() - head_size - count_size - hashes_size;
  const char* tail = blob.data() + head_size + miner_size;
  if (std::memcmp(blob.data(), head, head_size) != 0 || std::memcmp(tail, count, count_size) != 0) return false;
  // With no hashes the vector's data pointer may be null, which memcmp must not be given even for
  // a length of zero.
  if (hashes_size != 0 && std::memcmp(tail + count_size, b.tx_hashes.data(), hashes_size) != 0) return false;
  // This is a view into the blob, not a copy, so it is valid only while that blob is alive and
  // unchanged.
  miner = blobdata_ref(blob).substr(head_size, miner_size);
  return true;
}

// Formatted only when the trace is on.
std::string formatted_hash(const crypto::hash& h) {
  std::ostringstream hex;
  tesso::to_hex::formatted(hex, tesso::as_byte_span(h));
  return hex.str();
}

}  // namespace

// Returns the height the block was stored at. Nothing here undoes the writes made before a throw,
// so the caller needs a surrounding write transaction that it can give up.
uint64_t BlockchainDB::add_block(const std::pair<block, blobdata>& blck, size_t block_weight,
                                 uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                 const uint64_t& coins_generated,
                                 const std::vector<std::pair<transaction, blobdata>>& txs) {
  const block& blk = blck.first;
  // Only the counts are compared. txs[i] is stored under tx_hashes[i] without being hashed again,
  // so the caller must pass the transactions in the block's order.
  if (blk.tx_hashes.size() != txs.size()) throw std::runtime_error("Inconsistent tx/hashes sizes");
  // Checked before anything is written: a block the tracker never sees would
  // leave the fork state behind the chain.
  if (m_hardfork == nullptr) throw DB_ERROR("No hard-fork tracker was set before storing a block");

  // Read before anything is stored, while it still names the new block's own height; after the
  // write it would be one further on.
  const uint64_t prev_height = height_of_new_block();

  // One reading of the clock ends a step and starts the next.
  const uint64_t t0 = clock_ms();
  const crypto::hash blk_hash = get_block_hash(blk);
  const uint64_t t1 = clock_ms();
  time_blk_hash += t1 - t0;

  // The blob that comes with the block is stored, and the miner
  // transaction's bytes are taken from it. A blob whose header or hashes are
  // not the block's is replaced by the block serialized here; a block that
  // does not serialize whole keeps the miner transaction's own serialization.
  const blobdata* block_blob = &blck.second;
  // Declared at this level because miner_blob may be a view into either of them and is used after
  // the branch below has ended.
  blobdata own_blob, own_miner_blob;
  blobdata_ref miner_blob;
  if (!block_blob_frames(blk, blck.second, miner_blob)) {
    block_blob = &own_blob;
    if (!block_to_blob(blk, own_blob) || !block_blob_frames(blk, own_blob, miner_blob)) {
      own_miner_blob = tx_to_blob(blk.miner_tx);
      miner_blob = own_miner_blob;
    }
  }
  // The transactions, their blobs, inputs, outputs and commitments sit in separate heap blocks that the caller
  // wrote long before: their first reads are fetched together rather than one miss after another, the objects
  // first, then what they point to.
  for (const auto& tx : txs) {
    __builtin_prefetch(&tx.first);
    __builtin_prefetch(&tx.first.rct_signatures.outPk);
    __builtin_prefetch(&tx.second);
  }
  for (const auto& tx : txs) {
    // This loop reads the transaction objects to find their buffers, which is why the objects were
    // requested first. An empty vector may give a null pointer here; a prefetch is only a hint and
    // does not fault on it.
    __builtin_prefetch(tx.first.vin.data());
    __builtin_prefetch(tx.first.vout.data());
    __builtin_prefetch(tx.first.rct_signatures.outPk.data());
    __builtin_prefetch(tx.second.data());
  }
  // No hash is passed because the block does not list the miner transaction's hash, so it is
  // computed on the way.
  add_transaction(blk_hash, blk.miner_tx, miner_blob, nullptr, nullptr);
  // Every output of a version 2 miner transaction counts, even with a clear amount, because it is
  // stored under amount 0. With one such output and two transactions of two zero-amount outputs
  // each, the block adds 1 + 4 = 5.
  uint64_t num_rct_outs = blk.miner_tx.version == 2 ? blk.miner_tx.vout.size() : 0;
  for (size_t i = 0; i < txs.size(); ++i) {
    add_transaction(blk_hash, txs[i], &blk.tx_hashes[i]);
    for (const tx_out& out : txs[i].first.vout)
      if (out.amount == 0) ++num_rct_outs;
  }
  const uint64_t t2 = clock_ms();
  time_add_transaction += t2 - t1;

  add_block_records(blk, *block_blob, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated,
                    num_rct_outs, blk_hash);
  time_add_block1 += clock_ms() - t2;

  // Reached only when all the store calls above have returned, so a block that failed to store
  // does not move the fork state.
  m_hardfork->block_stored(blk, prev_height);
  ++num_calls;
  return prev_height;
}

uint64_t BlockchainDB::add_transaction_records(const crypto::hash& blk_hash, const transaction& tx,
                                               const blobdata_ref& blob, const crypto::hash& tx_hash,
                                               const crypto::hash& tx_prunable_hash) {
  return add_transaction_data(blk_hash, std::make_pair(tx, blob), tx_hash, tx_prunable_hash);
}

void BlockchainDB::add_block_records(const block& blk, const blobdata& blob, size_t block_weight,
                                     uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                     const uint64_t& coins_generated, uint64_t num_rct_outs,
                                     const crypto::hash& blk_hash) {
  add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, num_rct_outs, blk_hash);
}

void BlockchainDB::add_transaction(const crypto::hash& blk_hash, const std::pair<transaction, blobdata>& tx,
                                   const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr) {
  add_transaction(blk_hash, tx.first, tx.second, tx_hash_ptr, tx_prunable_hash_ptr);
}

// The ordinary way in: transactions with staking features are refused here, and the storage step
// runs with staking switched off. Its stake branches take effect only for a caller that passes
// allow_staking as true itself.
void BlockchainDB::add_transaction(const crypto::hash& blk_hash, const transaction& tx, const blobdata_ref& blob,
                                   const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr) {
  if (drav_staking::has_native_features(tx)) throw DB_ERROR("Native staking transaction admission is not implemented");
  add_transaction_storage(blk_hash, tx, blob, tx_hash_ptr, tx_prunable_hash_ptr, false);
}

void BlockchainDB::add_transaction_storage(const crypto::hash& blk_hash, const std::pair<transaction, blobdata>& txp,
                                           const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr,
                                           bool allow_staking) {
  add_transaction_storage(blk_hash, txp.first, txp.second, tx_hash_ptr, tx_prunable_hash_ptr, allow_staking);
}

// Stores the spent key images, then the transaction's records, then its outputs, and last the list
// of output indices, which needs the id returned with the records. A throw part way leaves the
// earlier writes in place for the caller's transaction to discard.
void BlockchainDB::add_transaction_storage(const crypto::hash& blk_hash, const transaction& tx,
                                           const blobdata_ref& blob, const crypto::hash* tx_hash_ptr,
                                           const crypto::hash* tx_prunable_hash_ptr, bool allow_staking) {
  crypto::hash tx_hash;
  if (tx_hash_ptr) {
    tx_hash = *tx_hash_ptr;
  } else {
    tx_hash = get_transaction_hash(tx);
    MCTRACE("blockchain.db", "null tx_hash_ptr - needed to compute: " << formatted_hash(tx_hash));
  }
  // Stays null for version 1, whose id covers the whole transaction as one piece instead of
  // separately hashed parts.
  crypto::hash prunable_hash{};
  if (tx.version > 1) {
    if (tx_prunable_hash_ptr)
      prunable_hash = *tx_prunable_hash_ptr;
    else
      prunable_hash = get_transaction_prunable_hash(tx, &blob);
  }

  bool miner_tx = false;
  for (const txin_variant& in : tx.vin) {
    if (const txin_to_key* key_in = boost::get<txin_to_key>(&in)) {
      add_spent_key(key_in->k_image);
    } else if (boost::get<txin_gen>(&in)) {
      // Remembered for the output loop, where outputs of a version 2 miner transaction are stored
      // differently from those of an ordinary one.
      miner_tx = true;
    } else if (boost::get<txin_from_stake>(&in) && allow_staking && tx.version == 3) {
      // a stake claim spends no key image
    } else {
      MCINFO("blockchain.db", "Unsupported input type, aborting transaction addition");
      throw std::runtime_error("Unexpected input type, aborting");
    }
  }

  const uint64_t tx_id = add_transaction_records(blk_hash, tx, blob, tx_hash, prunable_hash);

  // A member buffer is reused so that its memory survives from one transaction to the next; assign
  // resets both length and contents. Two calls on the same object must therefore not overlap.
  std::vector<uint64_t>& amount_output_indices = m_amount_output_indices;
  amount_output_indices.assign(tx.vout.size(), 0);
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    const tx_out& out = tx.vout[i];
    if (boost::get<txout_to_stake>(&out.target)) {
      if (!allow_staking) throw DB_ERROR("Stake output on ordinary transaction storage path");
      // A stake output is not passed to add_output and so has no index. The largest value marks
      // its place, which keeps one entry for each output, as check_output_index_count expects.
      amount_output_indices[i] = std::numeric_limits<uint64_t>::max();
    } else if ((miner_tx && tx.version == 2) || (allow_staking && tx.version == 3)) {
      // Stored as RingCT outputs: amount 0 and the commitment of the clear amount.
      tx_out rct_out = out;
      // The commitment is made from the clear amount in out, because the copy is about to lose it:
      // an output of 600 is stored with amount 0 and zeroCommit(600).
      const rct::key commitment = rct::zeroCommit(out.amount);
      rct_out.amount = 0;
      amount_output_indices[i] = add_output(tx_hash, rct_out, i, tx.unlock_time, &commitment);
    } else {
      // A signature with fewer commitments than outputs leaves the rest without one.
      const rct::key* commitment = nullptr;
      if (tx.version > 1 && i < tx.rct_signatures.outPk.size()) commitment = &tx.rct_signatures.outPk[i].mask;
      amount_output_indices[i] = add_output(tx_hash, out, i, tx.unlock_time, commitment);
    }
  }
  add_tx_amount_output_indices(tx_id, amount_output_indices);
}

// Appends the transactions to txs in reverse block order without clearing it first; a block
// listing A, B, C yields C, B, A. The miner transaction is removed too but is not appended, as the
// caller has it in blk.
void BlockchainDB::pop_block(block& blk, std::vector<transaction>& txs) {
  blk = get_top_block();
  remove_block();
  for (auto it = blk.tx_hashes.rbegin(); it != blk.tx_hashes.rend(); ++it) {
    transaction tx;
    // Falls back to the pruned form when the whole transaction is not there. This has to come
    // before remove_transaction, which deletes what is being read.
    if (!get_tx(*it, tx) && !get_pruned_tx(*it, tx))
      throw DB_ERROR("Failed to get pruned or unpruned transaction from the db");
    txs.push_back(std::move(tx));
    remove_transaction(*it);
  }
  remove_transaction(get_transaction_hash(blk.miner_tx));
}

// The pruned form is enough because it holds the inputs, so this also works where the prunable
// part is gone. An unknown hash throws before anything is removed. Miner and stake inputs recorded
// no key image, so there is none to take back for them.
void BlockchainDB::remove_transaction(const crypto::hash& tx_hash) {
  const transaction tx = get_pruned_tx(tx_hash);
  for (const txin_variant& in : tx.vin)
    if (const txin_to_key* key_in = boost::get<txin_to_key>(&in)) remove_spent_key(key_in->k_image);
  remove_transaction_data(tx_hash, tx);
}

void BlockchainDB::pop_block() {
  block blk;
  std::vector<transaction> txs;
  pop_block(blk, txs);
}

namespace {

// The store keeps no checksums: a blob altered on disk is found only by hashing it.
bool parse_stored_block(const blobdata& blob, const crypto::hash& id, block& b) {
  crypto::hash actual;
  if (!parse_and_validate_block_from_blob(blob, b, actual)) return false;
  // Handed out as a plain read: a caller that changes the block must not find the stored ids cached.
  b.invalidate_hashes();
  b.miner_tx.invalidate_hashes();
  // The id was computed during the parse, before the cached hashes were dropped. On a mismatch b
  // has been filled all the same, so callers must discard it when this returns false.
  return actual == id;
}

std::string hex_of(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// Every read that finds the store damaged says so through here.
[[noreturn]] void throw_damaged(const std::string& what) {
  const std::string text = "The store is damaged: " + what;
  MCERROR("blockchain.db", text);
  throw DB_DAMAGED(text);
}

[[noreturn]] void throw_damaged(uint64_t height, const crypto::hash& id) {
  throw_damaged("the block at height " + std::to_string(height) + " does not match its stored id " + hex_of(id));
}

std::string tx_named(const crypto::hash& id, uint64_t height) {
  return "the transaction " + hex_of(id) + " of the block at height " + std::to_string(height);
}

crypto::hash hash_of(const blobdata_ref& bytes) { return crypto::cn_fast_hash(bytes.data(), bytes.size()); }

}  // namespace

// Returns normally when the stored parts hash to the id, and throws the damage error otherwise. A
// failed parse and a wrong hash both fall through to the throw at the end.
void BlockchainDB::check_pruned_tx(const crypto::hash& id, uint64_t height, const blobdata_ref& pruned,
                                   const blobdata_ref* prunable, const crypto::hash* prunable_hash) {
  // Parsed as a pruned transaction: the prefix and, after inputs, the RingCT base, with nothing left over.
  transaction tx;
  // Must be set before parsing: it tells the serialization to stop ahead of the prunable part,
  // which these bytes do not contain.
  tx.pruned = true;
  const tesso::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(pruned.data()), pruned.size());
  if (serialization::parse_binary(bytes, tx)) {
    if (tx.version == 1) {
      // A version 1 id is the hash of all the bytes together, so without the prunable part there
      // is nothing to compare and the check passes.
      if (prunable == nullptr) return;
      blobdata whole;
      whole.reserve(pruned.size() + prunable->size());
      whole.append(pruned).append(*prunable);
      if (hash_of(whole) == id) return;
    } else {
      if (prunable_hash == nullptr) throw_damaged(tx_named(id, height) + " has no stored prunable hash");
      // The id of a later version hashes the hashes of its three parts.
      const std::size_t prefix = tx.prefix_size;
      // prefix_size was filled in by the parse above and splits the bytes in two: with a prefix of
      // 100 in 160 bytes, bytes 0 to 99 and 100 to 159 are hashed apart. A transaction without
      // RingCT signatures uses the null hash as its third part.
      crypto::hash parts[3] = {hash_of(pruned.substr(0, prefix)), hash_of(pruned.substr(prefix)),
                               tx.rct_signatures.type == rct::RCTSigNull ? crypto::null_hash : *prunable_hash};
      if (crypto::cn_fast_hash(parts, sizeof parts) == id) return;
    }
  }
  throw_damaged(tx_named(id, height) + " does not match its id");
}

// Completes check_pruned_tx for later versions: that one ties the stored prunable hash to the
// transaction id, and this one ties the prunable bytes to that hash.
void BlockchainDB::check_prunable_tx(const crypto::hash& id, uint64_t height, const blobdata_ref& prunable,
                                     const crypto::hash& prunable_hash) {
  if (hash_of(prunable) != prunable_hash)
    throw_damaged(tx_named(id, height) + " has a prunable part that does not match its stored prunable hash " +
                  hex_of(prunable_hash));
}

// Parsing the prefix is enough to count the outputs. Stake outputs are included, since they take
// up an entry in the stored list as well.
void BlockchainDB::check_output_index_count(uint64_t tx_id, const blobdata_ref& pruned, size_t count) {
  transaction_prefix prefix;
  const std::string named = "the transaction with store id " + std::to_string(tx_id);
  if (!parse_and_validate_tx_prefix_from_blob(pruned, prefix)) throw_damaged(named + " does not parse");
  if (prefix.vout.size() != count)
    throw_damaged(named + " has " + std::to_string(count) + " output indices stored for its " +
                  std::to_string(prefix.vout.size()) + " outputs");
}

// Checks one direction: each key image spent by the block's listed transactions must be stored. It
// does not look for stored key images that no transaction spends.
void BlockchainDB::check_spent_key_images(const block& b, uint64_t height) const {
  // The miner transaction spends nothing.
  for (const crypto::hash& id : b.tx_hashes) {
    transaction tx;
    if (!get_pruned_tx(id, tx)) throw_damaged(tx_named(id, height) + " is not stored");
    for (const txin_variant& in : tx.vin) {
      const txin_to_key* key_in = boost::get<txin_to_key>(&in);
      if (key_in != nullptr && !has_key_image(key_in->k_image))
        throw_damaged("the key image " + tesso::to_hex::string(tesso::as_byte_span(key_in->k_image)) + " that " +
                      tx_named(id, height) + " spends is not among the spent key images");
    }
  }
}

namespace {

template <class Read>
uint64_t read_output_tx(const BlockchainDB& db, uint64_t amount, uint64_t index, Read read) {
  // Kept outside the try so that a failed lookup of the output itself reaches the caller
  // unchanged. Only a transaction that a stored output names, but the index lacks, is reported as
  // damage.
  const crypto::hash tx = db.get_output_tx_and_index(amount, index).first;
  try {
    return (db.*read)(tx);
  } catch (const TX_DNE&) {
    throw_damaged("the output " + std::to_string(index) + " of amount " + std::to_string(amount) +
                  " names the transaction " + hex_of(tx) + ", which the transaction index does not hold");
  }
}

}  // namespace

uint64_t BlockchainDB::get_output_tx_block_height(uint64_t amount, uint64_t index) const {
  return read_output_tx(*this, amount, index, &BlockchainDB::get_tx_block_height);
}

uint64_t BlockchainDB::get_output_tx_unlock_time(uint64_t amount, uint64_t index) const {
  return read_output_tx(*this, amount, index, &BlockchainDB::get_tx_unlock_time);
}

block BlockchainDB::checked_block(const blobdata& blob, const crypto::hash& id, uint64_t height) {
  block b;
  if (!parse_stored_block(blob, id, b)) throw_damaged(height, id);
  return b;
}

block BlockchainDB::get_block(const crypto::hash& h) const {
  const blobdata bd = get_block_blob(h);
  block b;
  // The height is looked up only to name it.
  if (!parse_stored_block(bd, h, b)) throw_damaged(get_block_height(h), h);
  return b;
}

block BlockchainDB::get_checked_block_from_height(uint64_t height, blobdata& blob) const {
  blob = get_block_blob_from_height(height);
  // The blob and the id come from separate lookups by the same height, so a fault in either one
  // shows up as a mismatch. The caller keeps the raw bytes that were checked through the blob
  // argument.
  return checked_block(blob, get_block_hash_from_height(height), height);
}

block BlockchainDB::get_block_from_height(const uint64_t& height) const {
  blobdata blob;
  return get_checked_block_from_height(height, blob);
}

// False means that the transaction is not stored. A blob that is stored but does not parse throws
// instead, so the two cases cannot be confused.
bool BlockchainDB::get_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  if (!get_tx_blob(h, bd)) return false;
  if (!parse_and_validate_tx_from_blob(bd, tx))
    throw DB_ERROR("Failed to parse transaction from blob retrieved from the db");
  return true;
}

bool BlockchainDB::get_pruned_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  if (!get_pruned_tx_blob(h, bd)) return false;
  if (!parse_and_validate_tx_base_from_blob(bd, tx))
    throw DB_ERROR("Failed to parse transaction base from blob retrieved from the db");
  return true;
}

// For callers to whom a missing transaction is an error: the false of the other overload becomes
// TX_DNE.
transaction BlockchainDB::get_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_tx(h, tx))
    throw TX_DNE(std::string("tx with hash ") + tesso::to_hex::string(tesso::as_byte_span(h)) + " not found in db");
  return tx;
}

transaction BlockchainDB::get_pruned_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_pruned_tx(h, tx))
    throw TX_DNE(std::string("pruned tx with hash ") + tesso::to_hex::string(tesso::as_byte_span(h)) +
                 " not found in db");
  return tx;
}

drav_policy::counters BlockchainDB::get_block_drav_policy_counters(const uint64_t& height) const {
  const block b = get_block_from_height(height);
  if (b.major_version > 16) throw DB_ERROR("Backend lacks persistent DRAV post-fork emission counters");
  // A total below the subtracted constant wraps to a huge value, which the next check refuses
  // along with totals that are too high. For example, 20000000000000000 gives 5000000000000000,
  // while 10000000000000000 wraps and throws. The highest total accepted is 100000000000000000.
  const uint64_t mined = get_block_already_generated_coins(height) - 15000000000000000ull;
  if (mined > 85000000000000000ull) throw DB_ERROR("Invalid legacy DRAV generated amount");
  drav_policy::counters c;
  c.original_mined = mined;
  return c;
}

uint64_t BlockchainDB::get_indexing_base() const { return 0; }

// Splits the difficulty into two 64-bit halves for the fixed record: 2^64 + 5 is kept as high 1
// and low 5. alt_block_cumulative_difficulty joins them again.
alt_block_data_t make_alt_block_data(uint64_t height, uint64_t block_weight,
                                     const difficulty_type& cumulative_difficulty, uint64_t already_generated_coins) {
  alt_block_data_t data{};
  data.height = height;
  data.block_weight = block_weight;
  data.cumulative_difficulty_low = static_cast<uint64_t>(cumulative_difficulty & 0xffffffffffffffffull);
  data.cumulative_difficulty_high = static_cast<uint64_t>(cumulative_difficulty >> 64);
  data.already_generated_coins = already_generated_coins;
  return data;
}

difficulty_type alt_block_cumulative_difficulty(const alt_block_data_t& data) {
  // The high half is widened before the shift, because shifting a 64-bit value by 64 is undefined.
  return (difficulty_type(data.cumulative_difficulty_high) << 64) | data.cumulative_difficulty_low;
}

// The legacy category leaves out the local, forwarded and stem methods, and broadcasted leaves out
// none as well. A category value outside the enumeration matches nothing.
bool matches_category(relay_method method, relay_category category) noexcept {
  switch (category) {
    case relay_category::broadcasted:
      return method == relay_method::fluff || method == relay_method::block;
    case relay_category::relayable:
      return method != relay_method::none;
    case relay_category::legacy:
      return method == relay_method::none || method == relay_method::fluff || method == relay_method::block;
    case relay_category::all:
      return true;
  }
  return false;
}

// Clears all five flags before setting at most one, so that no earlier method lingers. Fluff is
// stored as no flag at all, which get_relay_method reads back as fluff.
void txpool_tx_meta_t::set_relay_method(relay_method method) noexcept {
  kept_by_block = 0;
  do_not_relay = 0;
  is_local = 0;
  is_stem = 0;
  is_forwarding = 0;
  switch (method) {
    case relay_method::none:
      do_not_relay = 1;
      break;
    case relay_method::local:
      is_local = 1;
      break;
    case relay_method::forwarded:
      is_forwarding = 1;
      break;
    case relay_method::stem:
      is_stem = 1;
      break;
    case relay_method::block:
      kept_by_block = 1;
      break;
    case relay_method::fluff:
      break;
  }
}

relay_method txpool_tx_meta_t::get_relay_method() const noexcept {
  // Counts the flags in use. The first two are compared with zero so that any nonzero value counts
  // once. A count of 0 is the stored form of fluff, and a record with two or more flags is read as
  // fluff too.
  const unsigned set = (kept_by_block != 0) + (do_not_relay != 0) + is_local + is_forwarding + is_stem;
  if (set != 1) return relay_method::fluff;
  if (kept_by_block) return relay_method::block;
  if (do_not_relay) return relay_method::none;
  if (is_local) return relay_method::local;
  if (is_forwarding) return relay_method::forwarded;
  return relay_method::stem;
}

// Relies on the declared order of relay_method, so reordering its values would change which moves
// are allowed. An equal or lower method changes nothing and returns false.
bool txpool_tx_meta_t::upgrade_relay_method(relay_method method) noexcept {
  if (method <= get_relay_method()) return false;
  set_relay_method(method);
  return true;
}

// A missing entry and a failed lookup both answer false after a log line, even for the category
// that matches all methods.
bool BlockchainDB::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) {
  txpool_tx_meta_t meta{};
  try {
    if (!get_txpool_tx_meta(tx_hash, meta)) {
      MCERROR("blockchain.db", "Failed to get tx meta from txpool");
      return false;
    }
  } catch (const std::exception& e) {
    MCERROR("blockchain.db", "Failed to get tx meta from txpool: " << e.what());
    return false;
  }
  return matches_category(meta.get_relay_method(), category);
}

namespace {

// The chain these lists belong to is not one this node runs, so they stay
// empty; fixup keeps its batch and map check all the same.
const char* const FIXUP_GENESIS_HASH = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr tesso::span<const char* const> key_images_202612{};
constexpr tesso::span<const char* const> key_images_685498{};

template <typename T>
T from_hex_text(const char* hex) {
  T out;
  if (!tesso::from_hex::to_buffer(tesso::as_mut_byte_span(out), hex))
    throw DB_ERROR(std::string("Invalid hex in fixup list: ") + hex);
  return out;
}

}  // namespace

void BlockchainDB::fixup() {
  if (is_read_only()) {
    MCINFO("blockchain.db", "Database is opened read only - skipping fixup check");
    return;
  }
  repair_spent_keys(FIXUP_GENESIS_HASH, {{202612, key_images_202612}, {685498, key_images_685498}});
}

void BlockchainDB::repair_spent_keys(const char* genesis_hash_hex, std::initializer_list<spent_key_repair> repairs) {
  const crypto::hash genesis_hash = from_hex_text<crypto::hash>(genesis_hash_hex);
  set_batch_transactions(true);
  // False when a batch is already open: the repair writes inside it.
  (void)batch_start();
  if (get_block_hash_from_height(0) == genesis_hash) {
    for (const spent_key_repair& repair : repairs) {
      // Applies a list only once the chain has grown past its height: for 202612, a chain height
      // of 202612 is skipped and 202613 is repaired.
      if (height() <= repair.above_height) continue;
      for (const char* hex : repair.key_images) {
        const crypto::key_image k_image = from_hex_text<crypto::key_image>(hex);
        // Skipping the key images already present lets the repair run again on the same store
        // without adding them twice.
        if (has_key_image(k_image)) continue;
        std::ostringstream shown;
        tesso::to_hex::formatted(shown, tesso::as_byte_span(k_image));
        MCINFO("blockchain.db", "Fixup: adding missing spent key " << shown.str());
        add_spent_key(k_image);
      }
    }
  }
  batch_stop();
}

void BlockchainDB::reset_stats() {
  num_calls = 0;
  time_blk_hash = 0;
  time_add_block1 = 0;
  time_add_transaction = 0;
  time_tx_exists = 0;
  time_commit1 = 0;
}

void BlockchainDB::show_stats() {
  MCINFO("blockchain.db", std::endl
                              << "*********************************" << std::endl
                              << "num_calls: " << num_calls << std::endl
                              << "time_blk_hash: " << time_blk_hash << "ms" << std::endl
                              << "time_tx_exists: " << time_tx_exists.load() << "ms" << std::endl
                              << "time_add_block1: " << time_add_block1 << "ms" << std::endl
                              << "time_add_transaction: " << time_add_transaction << "ms" << std::endl
                              << "time_commit1: " << time_commit1 << "ms" << std::endl
                              << "*********************************" << std::endl);
}

void db_txn_guard::stop() {
  if (!m_live) return;
  // Cleared before the store is called, so a stop that throws is not tried again by the
  // destructor, and a second call does nothing.
  m_live = false;
  if (m_readonly) {
    m_store->block_rtxn_stop();
    return;
  }
  try {
    m_store->block_wtxn_stop();
  } catch (...) {
    // A failed commit gives up the write before the error travels on, so the caller does not have
    // to abort it.
    abort_write();
    throw;
  }
}

// Logs a failed abort instead of throwing, because it runs while another error is already being
// handled.
void db_txn_guard::abort_write() noexcept {
  try {
    m_store->block_wtxn_abort();
  } catch (const std::exception& e) {
    MCWARNING("blockchain.db", "Failed to abort the write transaction: " << e.what());
  }
}

// A failed stop must not leave the destructor: it is logged and the write is
// given up, so no transaction is left open behind the guard.
db_txn_guard::~db_txn_guard() {
  if (!m_live) return;
  // More exceptions in flight than m_exceptions holds means the scope is being left by a throw, so
  // a half-done write is aborted, not committed. Comparing counts, and not just testing for any
  // exception, lets a guard used inside a destructor during unwinding still commit.
  if (!m_readonly && std::uncaught_exceptions() > m_exceptions) {
    m_live = false;
    abort_write();
    return;
  }
  try {
    stop();
  } catch (const std::exception& e) {
    MCWARNING("blockchain.db", "Failed to end a store transaction at scope exit: " << e.what());
  }
}

// ---- The writer rule ----

void BlockchainDB::writer_moved(const crypto::hash& txid) {
  tools::lock_guard lock(m_writer_rule_lock);
  // Stores the pointer to the writer's name, not a copy of the text, so names must stay valid
  // until the check has run; string literals do.
  m_writer_moves.push_back(writer_move{txid, m_writer});
}

void BlockchainDB::writer_moved(const std::vector<crypto::hash>& txids) {
  tools::lock_guard lock(m_writer_rule_lock);
  for (const crypto::hash& txid : txids) m_writer_moves.push_back(writer_move{txid, m_writer});
}

// Notes that the transaction was removed on purpose, so that check_writer_rule accepts finding it
// in neither place.
void BlockchainDB::writer_dropped(const crypto::hash& txid) {
  tools::lock_guard lock(m_writer_rule_lock);
  m_writer_drops.push_back(txid);
}

// Reads the old name and sets the new one under a single hold of the lock; the destructor puts the
// old one back, so scopes nest. The name belongs to the store object, not the thread, so moves
// recorded by other threads meanwhile carry it too.
BlockchainDB::writer_scope::writer_scope(BlockchainDB& db, const char* writer)
    : m_db(db), m_previous([&db, writer] {
        tools::lock_guard lock(db.m_writer_rule_lock);
        const char* previous = db.m_writer;
        db.m_writer = writer;
        return previous;
      }()) {}

BlockchainDB::writer_scope::~writer_scope() {
  tools::lock_guard lock(m_db.m_writer_rule_lock);
  m_db.m_writer = m_previous;
}

// Empties both lists without looking at the store, so the next check covers just the moves
// recorded after this call.
void BlockchainDB::forget_writer_rule() {
  tools::lock_guard lock(m_writer_rule_lock);
  m_writer_moves.clear();
  m_writer_drops.clear();
}

// Checks that each moved transaction is now in exactly one place, the chain or the pool, or in
// neither if it was dropped. It has to run after the moves have taken effect in the store, as it
// judges by what lookups find there.
void BlockchainDB::check_writer_rule() {
  std::vector<writer_move> moves;
  std::vector<crypto::hash> drops;
  {
    tools::lock_guard lock(m_writer_rule_lock);
    if (m_writer_moves.empty()) {
      // Drops matter only as an excuse for a move, so without moves they are discarded and do not
      // excuse a later one.
      m_writer_drops.clear();
      return;
    }
    // Both lists are taken out under the lock and worked on after its release, so store lookups do
    // not hold up threads that are recording moves.
    moves.swap(m_writer_moves);
    drops.swap(m_writer_drops);
  }
  // Any consistent order of the bytes would do, but the sorts and the binary search must share it,
  // or drops would be missed.
  const auto before = [](const crypto::hash& a, const crypto::hash& b) { return std::memcmp(&a, &b, sizeof a) < 0; };
  std::sort(drops.begin(), drops.end(), before);
  // Each transaction once, named with its first writer.
  std::stable_sort(moves.begin(), moves.end(),
                   [&](const writer_move& a, const writer_move& b) { return before(a.txid, b.txid); });
  // Equal ids are adjacent after the sort, and unique keeps the first of each run: A by one
  // writer, B, then A by another becomes A by the first, then B.
  moves.erase(std::unique(moves.begin(), moves.end(),
                          [](const writer_move& a, const writer_move& b) { return a.txid == b.txid; }),
              moves.end());
  for (const writer_move& move : moves) {
    bool in_chain = false, in_pool = false;
    try {
      in_chain = tx_exists(move.txid);
      in_pool = txpool_has_tx(move.txid, relay_category::all);
    } catch (const std::exception& e) {
      MERROR("The writer rule could not look up transaction " << formatted_hash(move.txid) << ": " << e.what());
      // A failed lookup proves nothing either way, so this move is passed over and the rest are
      // still checked.
      continue;
    }
    const bool dropped = std::binary_search(drops.begin(), drops.end(), move.txid, before);
    // Exactly one place passes, and so does neither place when a drop was recorded. Being in both
    // is reported even with a drop, because a drop explains only an absence.
    if (in_chain != in_pool || (!in_chain && dropped)) continue;
    broken_rule("Writer rule: " + std::string(move.writer ? move.writer : "a writer outside any named change") +
                " committed " + formatted_hash(move.txid) +
                (in_chain ? " both in the chain and in the pool" : " neither in the chain nor in the pool"));
  }
}

}  // namespace cryptonote
