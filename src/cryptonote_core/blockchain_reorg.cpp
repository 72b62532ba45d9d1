// Switching the main chain to a heavier alternative chain, undoing a switch
// that failed, and the checkpoint rollback.

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "common/notify.h"
#include "common/util.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Moves the main chain onto another branch by popping blocks down to the branch's parent and
// adding the branch's blocks in order. If an ordinary switch fails at a block,
// rollback_blockchain_switching pops what was added and puts the old blocks back; listeners and
// miners are told only after success. A drav switch works inside a batch that is already running,
// undoes nothing itself and leaves the pool to be refilled later. Checkpoint enforcement uses the
// same rollback with nothing to put back, so it just shortens the chain.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// The last height at which a drav switch on MAINNET may gather a block's transactions from the
// pool and the popped blocks when the store has none for it.
constexpr std::uint64_t drav_fallback_height = 9999;

// What a drav switch keeps of a popped main-chain block.
struct popped_block {
  crypto::hash id{};
  alt_block_data_t header{};
  blobdata blob;
  // tx_ids[i] belongs to tx_blobs[i]. Both are filled in the block's own order and later paired by
  // position.
  std::vector<crypto::hash> tx_ids;
  std::vector<blobdata> tx_blobs;
};

// Clears a flag when the scope ends, whatever the way out.
class flag_scope {
 public:
  // The destructor writes false rather than the earlier value, so two scopes on the same flag must
  // not nest: the inner one would clear it for the outer.
  explicit flag_scope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~flag_scope() { m_flag = false; }
  // A copy would clear the flag when it went away, while the original scope was still running.
  flag_scope(const flag_scope&) = delete;
  flag_scope& operator=(const flag_scope&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

// alt_chain runs from the block right above the fork point to the new tip, and must be in that
// order because the blocks are added as they come. False means the switch did not happen.
bool Blockchain::switch_to_alternative_blockchain(std::list<block_extended_info>& alt_chain,
                                                  bool discard_disconnected_chain) {
  MTRACE("Blockchain::switch_to_alternative_blockchain");
  tools::lock_guard lock(m_chain_lock);
  m_difficulty_window_height = 0;
  m_difficulty_window_stale = true;

  // The height of the branch's tip decides for the whole branch. The emptiness test has to come
  // first, as back() on an empty list is undefined.
  if (!alt_chain.empty() && use_drav_branch(alt_chain.back().height))
    return switch_drav_branch(alt_chain, discard_disconnected_chain);

  if (alt_chain.empty()) {
    MERROR("switch_to_alternative_blockchain: empty chain passed");
    return false;
  }
  const crypto::hash& fork_parent = alt_chain.front().block.prev_id;
  // Must precede the first pop: the loop below ends only at this parent, so with an unknown one it
  // would take blocks off until the pop refuses the genesis block and throws.
  if (!m_db->block_exists(fork_parent)) {
    MERROR("Attempting to move to an alternate chain, but it doesn't appear to connect to the main chain!");
    return false;
  }

  // Listeners hear of the switch once it is done; a failed one tells them nothing.
  flag_scope switching(m_switching_chains);
  const BlockchainDB::writer_scope writer(*m_db, "a reorganisation");
  std::list<block> disconnected_chain;
  std::uint64_t popped = 0;
  while (m_db->top_block_hash() != fork_parent) {
    // Pops come newest first and push_front turns them round: popping 102, 101, 100 leaves the
    // list as 100, 101, 102, the order in which a rollback has to add them.
    disconnected_chain.push_front(pop_block_from_blockchain());
    ++popped;
  }

  // A pop does not renew the weight limit itself, so without this the first new block would be
  // measured against the limit of the old tip.
  update_next_cumulative_weight_limit();
  // With the fork parent on top, the height equals that of the branch's first block: a parent at
  // 99 gives 100.
  const std::uint64_t split_height = m_db->height();

  for (auto it = alt_chain.begin(); it != alt_chain.end(); ++it) {
    block_verification_context bvc{};
    // Both answers are needed, since a block can be handled without ending up on the main chain.
    if (handle_block_to_main_chain(it->block, bvc) && bvc.m_added_to_main_chain) continue;
    MERROR("Failed to switch to alternative blockchain");
    // A failed rollback is logged there; the switch fails either way.
    (void)rollback_blockchain_switching(disconnected_chain, split_height);
    // The blocks before the failing one were fine; their records stay.
    for (auto bad = it; bad != alt_chain.end(); ++bad) m_db->remove_alt_block(get_block_hash(bad->block));
    return false;
  }

  // The old blocks become alternative blocks, so the chain could later switch back to them. The
  // switch is already complete here, so a failure is only logged.
  if (!discard_disconnected_chain) {
    for (const block& old : disconnected_chain) {
      block_verification_context bvc{};
      pool_supplement supplement;
      if (!handle_alternative_block(old, get_block_hash(old), bvc, supplement))
        MERROR("Failed to push ex-main chain blocks to alternative chain ");
    }
  }

  // These blocks now stand in the main chain, so their alternative records go, but only after the
  // whole branch was accepted.
  for (const block_extended_info& bei : alt_chain) m_db->remove_alt_block(get_block_hash(bei.block));

  m_hardfork->reorganize_from_chain_height(split_height);

  const std::uint64_t new_height = m_db->height();
  if (m_reorg_notifier) {
    // Named strings keep the text alive while notify reads the c_str pointers. With a split at
    // 100, three blocks popped and a new height of 105, it reports 5 added and 3 removed.
    const std::string split = std::to_string(split_height);
    const std::string height = std::to_string(new_height);
    const std::string added = std::to_string(new_height - split_height);
    const std::string removed = std::to_string(popped);
    m_reorg_notifier->notify("%s", split.c_str(), "%h", height.c_str(), "%n", added.c_str(), "%d", removed.c_str(),
                             nullptr);
  }

  const crypto::hash seed_hash = get_block_id_by_height(rx_seedheight(new_height));
  crypto::hash tip_id{};
  // A failed hash costs only the miner notification; the switch stands.
  if (get_block_hash(alt_chain.back().block, tip_id))
    send_miner_notifications(new_height, seed_hash, tip_id, alt_chain.back().already_generated_coins);
  else
    MERROR("Failed to get block hash of an alternative chain's tip");

  // The height starts again at the split for each listener, which gets the branch's blocks one at
  // a time from the lowest up.
  for (const BlockNotifyCallback& notifier : m_block_notifiers) {
    std::uint64_t height = split_height;
    for (const block_extended_info& bei : alt_chain) notifier(height++, tesso::span<const block>(&bei.block, 1));
  }

  // Above version 11 the proof of work needs a RandomX seed, and the seed block may be another one
  // on the new branch.
  if (m_hardfork->get_current_version() > 11)
    rx_set_main_seedhash(reinterpret_cast<const char*>(seed_hash.data), tools::get_max_concurrency());

  MGINFO_GREEN("REORGANIZE SUCCESS! on height: " << split_height << ", new blockchain size: " << new_height);
  // The last entry is the old tip, at split_height + popped - 1: a split at 100 with 3 popped
  // gives 102. If the branch merely extended the chain, there is no old tip to report.
  if (!disconnected_chain.empty())
    MGINFO(zeld_htp::chain_switch_line(get_block_hash(disconnected_chain.back()), split_height + popped - 1,
                                       m_db->top_block_hash(), new_height - 1, popped));
  return true;
}

// rollback_height is a block count, not the height of the last block kept: 100 leaves blocks 0 to
// 99. original_chain must be lowest block first and may be empty, in which case the chain is only
// shortened.
bool Blockchain::rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height) {
  MTRACE("Blockchain::rollback_blockchain_switching");
  tools::lock_guard lock(m_chain_lock);
  // The loop below waits for exact equality, so a chain already shorter than the target would
  // never meet it and would be popped until the pop throws.
  if (m_db->height() < rollback_height) return true;

  m_difficulty_window_height = 0;
  m_difficulty_window_stale = true;
  while (m_db->height() != rollback_height) pop_block_from_blockchain();

  update_next_cumulative_weight_limit();
  m_hardfork->reorganize_from_chain_height(rollback_height);

  for (const block& bl : original_chain) {
    block_verification_context bvc{};
    // Stops at the first refused block, because those after it build on it.
    if (!handle_block_to_main_chain(bl, bvc) || !bvc.m_added_to_main_chain) {
      MERROR("PANIC! failed to add (again) block while chain switching during the rollback!");
      return false;
    }
  }

  m_hardfork->reorganize_from_chain_height(rollback_height);
  MINFO("Rollback to height " << rollback_height << " was successful.");
  if (!original_chain.empty()) MINFO("Restoration to previous blockchain successful as well.");
  return true;
}

void Blockchain::check_against_checkpoints(const checkpoints& points, bool enforce) {
  // Pool before chain, as every writer takes them: a sync batch holds the pool
  // lock while it runs, so this waits for it instead of writing inside it.
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard lock(m_chain_lock);
  // The map is sorted by height, so the lowest mismatch is met first and the loop may stop at the
  // first checkpoint beyond the chain.
  const std::map<std::uint64_t, crypto::hash>& pts = points.get_points();
  // A rollback cut short leaves nothing half done: the store goes back to
  // where it was and the derived state follows it.
  batch_guard batch(*this, batch_guard::chain_state | batch_guard::pool, "a checkpoint rollback");
  (void)batch.start();  // false: a caller's batch takes the rollback
  const std::uint64_t blockchain_height = m_db->height();
  for (const auto& pt : pts) {
    // An enforced rollback may have removed the blocks of later checkpoints.
    if (pt.first >= blockchain_height || pt.first >= m_db->height()) break;
    if (points.check_block(pt.first, m_db->get_block_hash_from_height(pt.first))) continue;
    if (enforce) {
      MERROR("Local blockchain failed to pass a checkpoint, rolling back!");
      // The genesis block cannot be replaced; anything above it can.
      if (pt.first == 0) continue;
      // A mismatch at height 50 rolls back to a count of 48, leaving blocks 0 to 47. At heights 1
      // to 3 the target is 1, so only the genesis block stays.
      std::list<block> empty;
      // Nothing is put back, so this rollback only pops.
      (void)rollback_blockchain_switching(empty, pt.first > 2 ? pt.first - 2 : 1);
    } else {
      // Without enforcement nothing is popped, and the loop goes on to later checkpoints, so the
      // warning can appear more than once.
      MERROR(
          "WARNING: local blockchain failed to pass a TarvikPulse checkpoint, and you could be on a fork. You "
          "should either sync up from scratch, OR download a fresh blockchain bootstrap, OR enable checkpoint "
          "enforcing with the --enforce-dns-checkpointing command-line option");
    }
  }
  batch.commit();
}

bool Blockchain::update_checkpoints(const std::string& file_path, bool check_dns) {
  // The pool's lock first, as the checks below take it: after the chain lock
  // it would wait for a sync batch that holds it and waits for the chain lock.
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard lock(m_chain_lock);
  if (!m_checkpoints.load_checkpoints_from_json(file_path)) return false;

  if (check_dns && !m_offline) {
    // When enforcing, DNS points join m_checkpoints and the last call acts on them; a failed load
    // then fails the update. Otherwise they stay in a separate object and can only cause warnings.
    if (m_enforce_dns_checkpoints) {
      if (!m_checkpoints.load_checkpoints_from_dns(MAINNET)) return false;
    } else {
      checkpoints dns_points;
      dns_points.load_checkpoints_from_dns(MAINNET);
      // True means the two sets agree, despite how the name reads.
      if (m_checkpoints.check_for_conflicts(dns_points))
        check_against_checkpoints(dns_points, false);
      else
        MERROR("One or more checkpoints fetched from DNS conflicted with existing checkpoints!");
    }
  }

  // The node's own checkpoints are enforced whatever the DNS settings were.
  check_against_checkpoints(m_checkpoints, true);
  return true;
}

// A false return after the first pop puts nothing back: the pops and additions are left in the
// running batch for the caller to deal with. That is why it does not start without an active batch
// in good state.
bool Blockchain::switch_drav_branch(std::list<block_extended_info>& alt_chain, bool discard_disconnected_chain) {
  if (!m_drav.batch_active || !m_batch_ok || alt_chain.empty()) return false;
  const crypto::hash& fork_parent = alt_chain.front().block.prev_id;
  if (!m_db->block_exists(fork_parent)) return false;

  // While this flag is set, pop_block_from_blockchain returns early and neither hands transactions
  // to the pool nor moves the pool's tip.
  flag_scope replay(m_branch_replay_active);
  const BlockchainDB::writer_scope writer(*m_db, "a drav branch switch");
  // Popped blocks are worth recording if they are to become alternative blocks or if their
  // transactions go back to the pool later.
  const bool keep_records = !discard_disconnected_chain || m_drav_rules.policy_active;

  std::vector<popped_block> popped;  // newest first
  std::vector<crypto::hash> popped_ids;
  while (m_db->top_block_hash() != fork_parent) {
    // Without the policy the switch keeps them out of the pool: dropped, unless the new chain has them.
    if (!m_drav_rules.policy_active)
      for (const crypto::hash& txid : m_db->get_top_block().tx_hashes) popped_ids.push_back(txid);
    if (keep_records) {
      popped_block record;
      std::uint64_t top_height = 0;
      record.id = m_db->top_block_hash(&top_height);
      // Weight, difficulty and coins are read by height from the main chain, so the record must be
      // complete before the pop below.
      record.header = make_alt_block_data(top_height, m_db->get_block_weight(top_height),
                                          m_db->get_block_cumulative_difficulty(top_height),
                                          m_db->get_block_already_generated_coins(top_height));
      const block top = m_db->get_top_block();
      record.blob = block_to_blob(top);
      record.tx_ids = top.tx_hashes;
      for (const crypto::hash& txid : top.tx_hashes) {
        blobdata blob;
        if (!m_db->get_tx_blob(txid, blob)) return false;
        record.tx_blobs.push_back(std::move(blob));
      }
      popped.push_back(std::move(record));
    }
    pop_block_from_blockchain();
  }
  update_next_cumulative_weight_limit();

  // The values point into the blobs held by popped, so that vector must not change, nor its blobs
  // be moved, until the last lookup in the loop below.
  std::unordered_map<crypto::hash, const blobdata*> popped_txs;
  for (const popped_block& record : popped)
    for (std::size_t i = 0; i < record.tx_ids.size(); ++i) popped_txs.emplace(record.tx_ids[i], &record.tx_blobs[i]);

  // The drav calls exist on the LMDB store; with another kind of store this cast throws
  // std::bad_cast.
  BlockchainLMDB& store = dynamic_cast<BlockchainLMDB&>(*m_db);
  for (const block_extended_info& bei : alt_chain) {
    const crypto::hash id = get_block_hash(bei.block);
    std::vector<blobdata> blobs;
    if (!store.get_drav_test_alt_transactions(id, blobs)) {
      // Gathering the transactions elsewhere is allowed only on MAINNET, up to the fallback
      // height, and for a block that has an alternative record.
      if (m_nettype != MAINNET || bei.height > drav_fallback_height || !m_db->get_alt_block(id, nullptr, nullptr))
        return false;
      for (const crypto::hash& txid : bei.block.tx_hashes) {
        blobdata blob;
        // The pool is asked first, then the popped blocks. Blobs are added in the order of
        // tx_hashes, and one found in neither place ends the switch.
        if (!m_tx_pool.get_transaction(txid, blob, relay_category::all)) {
          const auto it = popped_txs.find(txid);
          if (it != popped_txs.end()) blob = *it->second;
        }
        if (blob.empty()) return false;
        blobs.push_back(std::move(blob));
      }
    }
    pool_supplement supplement;
    if (!decode_drav_test_alt_transactions(bei.block, blobs, supplement)) return false;
    block_verification_context bvc{};
    if (!handle_block_to_main_chain(bei.block, id, bvc, supplement) || !bvc.m_added_to_main_chain) return false;
    // The branch came with its own cumulative difficulty; if the main chain arrives at another
    // total for the same block, the switch is refused.
    if (m_db->get_block_cumulative_difficulty(m_db->height() - 1) != bei.cumulative_difficulty) return false;
    m_db->remove_alt_block(id);
  }

  // Runs after the whole branch is in, so a transaction that the new chain includes again is not
  // reported as dropped. popped_ids is empty when the policy is active.
  for (const crypto::hash& txid : popped_ids)
    if (!m_db->tx_exists(txid)) m_db->writer_dropped(txid);
  // The alternative block is stored before the blobs are moved to the readd list; the other way
  // round it would be stored with emptied blobs.
  for (popped_block& record : popped) {
    if (!discard_disconnected_chain)
      store.add_drav_test_alt_block(record.id, record.header, record.blob, record.tx_blobs);
    if (m_drav_rules.policy_active)
      for (blobdata& blob : record.tx_blobs) m_drav_pool_readd_blobs.push_back(std::move(blob));
  }

  if (m_hardfork->get_current_version() > 11) {
    const crypto::hash seed_hash = get_block_id_by_height(rx_seedheight(m_db->height()));
    rx_set_main_seedhash(reinterpret_cast<const char*>(seed_hash.data), tools::get_max_concurrency());
  }
  // Tells that the pool still has to catch up, which applies only under the policy, where the
  // blobs were queued above.
  m_drav.pool_resync_pending = m_drav_rules.policy_active;
  return true;
}

}  // namespace cryptonote
