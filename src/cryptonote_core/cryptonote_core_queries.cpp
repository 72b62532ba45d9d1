// Queries and controls that the core answers through the chain manager, its
// store and fork tracker, the pool or the miner. None takes a core lock: the
// callee locks for itself.

#include "cryptonote_core/cryptonote_core.h"

namespace cryptonote {

// chain manager

bool core::update_blockchain_pruning() { return m_blockchain.update_blockchain_pruning(); }

// True says only that the call came back. Whether any difficulty changed does not reach the
// caller.
bool core::recalculate_difficulties() {
  m_blockchain.recalculate_difficulties();
  return true;
}

void core::set_enforce_dns_checkpoints(bool enforce_dns) { m_blockchain.set_enforce_dns_checkpoints(enforce_dns); }

bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<std::pair<blobdata, block>>& blocks,
                      std::vector<blobdata>& txs) const {
  return m_blockchain.get_blocks(start_offset, count, blocks, txs);
}

// Takes the same range arguments as the overload above but passes no transaction container, so the
// caller gets blocks and their blobs alone.
bool core::get_blocks(std::uint64_t start_offset, std::size_t count,
                      std::vector<std::pair<blobdata, block>>& blocks) const {
  return m_blockchain.get_blocks(start_offset, count, blocks);
}

// Fetches block and blob pairs into a local list and hands on the parsed halves. The result is
// appended, not replaced: a vector that already holds 2 blocks has 5 after a fetch of 3, so
// callers that want just this range must pass an empty one.
bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const {
  std::vector<std::pair<blobdata, block>> bs;
  // Returning before the copy loop leaves the caller's vector as it was when the fetch fails.
  if (!m_blockchain.get_blocks(start_offset, count, bs)) return false;
  for (const auto& b : bs) blocks.push_back(b.second);
  return true;
}

// This overload and the next differ only in the element type of txs. The caller's vector type
// therefore decides between raw blobs and parsed transactions, and a caller that only forwards
// bytes should pick blobs.
bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                            std::vector<crypto::hash>& missed_txs, bool pruned) const {
  return m_blockchain.get_transactions_blobs(txs_ids, txs, missed_txs, pruned);
}

bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                            std::vector<crypto::hash>& missed_txs, bool pruned) const {
  return m_blockchain.get_transactions(txs_ids, txs, missed_txs, pruned);
}

bool core::get_split_transactions_blobs(const std::vector<crypto::hash>& txs_ids,
                                        std::vector<std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>>& txs,
                                        std::vector<crypto::hash>& missed_txs) const {
  return m_blockchain.get_split_transactions_blobs(txs_ids, txs, missed_txs);
}

bool core::get_alternative_blocks(std::vector<block>& blocks) const {
  return m_blockchain.get_alternative_blocks(blocks);
}

std::size_t core::get_alternative_blocks_count() const { return m_blockchain.get_alternative_blocks_count(); }

bool core::set_genesis_block(const block& b) { return m_blockchain.reset_and_set_genesis_block(b); }

// Asks the chain alone. A key image used by a transaction still waiting in the pool is not seen
// here; are_key_images_spent_in_pool answers for that side.
bool core::is_key_image_spent(const crypto::key_image& key_im) const {
  return m_blockchain.have_tx_keyimg_as_spent(key_im);
}

std::size_t core::get_blockchain_total_transactions() const { return m_blockchain.get_total_transactions(); }

// total_height comes before start_height and both have the same type, so swapping them at a call
// site still compiles. output_indices is a pointer and is passed on as given, null included.
bool core::find_blockchain_supplement(const std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                      Blockchain::block_batch& blocks, std::uint64_t& total_height,
                                      std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                      std::size_t max_block_count, std::size_t max_tx_count,
                                      Blockchain::batch_output_indices* output_indices) const {
  return m_blockchain.find_blockchain_supplement(req_start_block, qblock_ids, blocks, total_height, start_height,
                                                 pruned, get_miner_tx_hash, max_block_count, max_tx_count,
                                                 output_indices);
}

// Three heights of one type follow each other: the first two are the requested range, the third is
// written by the chain manager. Keep the order when changing a call.
bool core::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                   std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                   std::uint64_t& base) const {
  return m_blockchain.get_output_distribution(amount, from_height, to_height, start_height, distribution, base);
}

bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const {
  return m_blockchain.get_tx_outputs_gindexs(tx_id, indexs);
}

// Returns a list of index lists, where the overload above fills one flat list for a single
// transaction.
bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                  std::vector<std::vector<std::uint64_t>>& indexs) const {
  return m_blockchain.get_tx_outputs_gindexs(tx_id, n_txes, indexs);
}

void core::safesyncmode(const bool onoff) { m_blockchain.safesyncmode(onoff); }

// Both bvc and extra_block_txs go down by non-const reference, so a caller must not count on the
// supplement being unchanged afterwards.
bool core::add_new_block(const block& b, block_verification_context& bvc, pool_supplement& extra_block_txs) {
  return m_blockchain.add_new_block(b, bvc, extra_block_txs);
}

crypto::hash core::get_tail_id() const { return m_blockchain.get_tail_id(); }

bool core::get_outs(const std::vector<Blockchain::output_ref>& outputs, bool get_txid,
                    std::vector<Blockchain::output_entry>& outs) const {
  return m_blockchain.get_outs(outputs, get_txid, outs);
}

void core::get_blockchain_top(std::uint64_t& height, crypto::hash& top_id) const {
  // One call yields the height and the id together. With two separate calls a new block could
  // arrive in between and pair the height of one block with the id of another.
  top_id = m_blockchain.get_tail_id(height);
}

bool core::have_block_unlocked(const crypto::hash& id, int* where) const {
  return m_blockchain.have_block_unlocked(id, where);
}

bool core::have_block(const crypto::hash& id, int* where) const { return m_blockchain.have_block(id, where); }

bool core::get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& chain_height) const {
  return m_blockchain.get_short_chain_history(ids, chain_height);
}

crypto::hash core::get_block_id_by_height(std::uint64_t height) const {
  return m_blockchain.get_block_id_by_height(height);
}

bool core::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const {
  return m_blockchain.get_block_by_hash(h, blk, orphan);
}

// As with recalculate_difficulties, the constant true carries no news of how much was flushed.
bool core::flush_invalid_blocks() {
  m_blockchain.flush_invalid_blocks();
  return true;
}

bool core::check_blockchain_pruning() { return m_blockchain.check_blockchain_pruning(); }

std::uint64_t core::prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                             const std::vector<std::uint64_t>& weights) {
  return m_blockchain.prevalidate_block_hashes(height, hashes, weights);
}

bool core::prune_blockchain(std::uint32_t pruning_seed) { return m_blockchain.prune_blockchain(pruning_seed); }

bool core::is_within_compiled_block_hash_area(std::uint64_t height) const {
  return m_blockchain.is_within_compiled_block_hash_area(height);
}

bool core::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const {
  return m_blockchain.has_block_weights(height, nblocks);
}

// The caller gets a reference, not a copy. Code that needs the set to survive a later
// set_checkpoints must copy it.
const checkpoints& core::get_checkpoints() const { return m_blockchain.get_checkpoints(); }

// The set is handed over by move, so the caller must treat its own object as emptied and not read
// it again.
void core::set_checkpoints(checkpoints&& chk_pts) { m_blockchain.set_checkpoints(std::move(chk_pts)); }

// store and fork tracker, read without the chain lock

difficulty_type core::get_block_cumulative_difficulty(std::uint64_t height) const {
  // The height goes to the store unchecked, so the caller should pass one that the chain has
  // reached.
  return m_blockchain.get_db().get_block_cumulative_difficulty(height);
}

// Read from the store each time and not remembered by the core, so it cannot drift from what the
// store holds after prune_blockchain.
std::uint32_t core::get_blockchain_pruning_seed() const { return m_blockchain.get_db().get_blockchain_pruning_seed(); }

std::uint8_t core::get_ideal_hard_fork_version() const { return m_blockchain.get_ideal_hard_fork_version(); }

std::uint8_t core::get_ideal_hard_fork_version(std::uint64_t height) const {
  return m_blockchain.get_ideal_hard_fork_version(height);
}

std::uint8_t core::get_hard_fork_version(std::uint64_t height) const {
  return m_blockchain.get_hard_fork_version(height);
}

std::uint64_t core::get_earliest_ideal_height_for_version(std::uint8_t version) const {
  return m_blockchain.get_earliest_ideal_height_for_version(version);
}

// pool

bool core::are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const {
  // Cleared first so that flags left from an earlier query cannot be taken for answers to this
  // one.
  spent.clear();
  return m_tx_pool.check_for_key_images(key_im, spent);
}

// The core does not decide who may see sensitive transactions. Here and in the listings below the
// flag is forwarded as given, so each caller has to choose it for its own audience.
std::size_t core::get_pool_transactions_count(bool include_sensitive_txes) const {
  return m_tx_pool.get_transactions_count(include_sensitive_txes);
}

bool core::get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes) const {
  // The listing has no failure to report through this method: an empty pool also ends in true, so
  // callers must look at the vector and not at the result.
  m_tx_pool.get_transactions(txs, include_sensitive_txes);
  return true;
}

bool core::get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes) const {
  // True here as well whatever the pool holds; an empty list is a normal answer.
  m_tx_pool.get_transaction_hashes(txs, include_sensitive_txes);
  return true;
}

// The caller picks the category here, while pool_has_tx below fixes it.
bool core::get_pool_transaction(const crypto::hash& id, blobdata& tx_blob, relay_category tx_category) const {
  return m_tx_pool.get_transaction(id, tx_blob, tx_category);
}

// Uses the legacy category, the same one add_new_tx uses for its duplicate check, so both agree on
// which pool transactions count as already known.
bool core::pool_has_tx(const crypto::hash& txid) const { return m_tx_pool.have_tx(txid, relay_category::legacy); }

std::string core::print_pool(bool short_format) const { return m_tx_pool.print_pool(short_format); }

// miner

void core::on_synchronized() { m_miner.on_synchronized(); }

bool core::update_miner_block_template() {
  // Tells the miner that the chain has moved. The constant true does not say whether a new
  // template was made.
  m_miner.on_block_chain_update();
  return true;
}

// the core's own

bool core::update_checkpoints(const bool) { return true; }

// Succeeds without touching any member, so a start-up sequence that checks its result simply goes
// on.
bool core::load_state_data() { return true; }

// Only stores the path. The file is neither opened nor checked here, so a wrong path does not show
// at this point.
void core::set_checkpoints_file_path(const std::string& path) { m_checkpoints_file = path; }

// Overwrites without comparing: setting 100 after 200 leaves 100. A caller that wants the target
// only to grow must compare before calling.
void core::set_target_blockchain_height(std::uint64_t target_blockchain_height) {
  m_target_height = target_blockchain_height;
}

// Returns the stored target as it stands. It is not measured against the chain's own height and
// may lie below it, so subtracting the two as unsigned numbers needs a check first.
std::uint64_t core::get_target_blockchain_height() const { return m_target_height; }

// A point in time, not a duration; a caller that wants the uptime subtracts this from the current
// time.
std::time_t core::get_start_time() const { return m_start_time; }

}  // namespace cryptonote
