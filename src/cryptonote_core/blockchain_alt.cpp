// Blocks off the main chain: checked without their inputs, kept in the
// store's alternative-block table, and switched to when their chain wins.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Takes in a block whose parent is not the main-chain tip, stores it with its running totals, and
// hands the branch over for a switch when it holds a checkpoint or has more cumulative difficulty
// than the main chain. The branch is rebuilt from stored rows by following parent ids, and that
// list then feeds the timestamp, difficulty, proof-of-work and switch steps. Weighing takes one of
// two routes: one puts supplied transactions into the pool, the other gathers their blobs to be
// stored beside the block. Two read-out methods at the end list stored blocks and group them by
// tip.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Both limits are compared with a strict greater-than, so block height 9999 does not pass the
// first test and 10000 does.
constexpr std::uint64_t drav_block_height = 9999;   // drav branch above this block height
// The store's height is a count, one more than the tip's height: a count of 10000 has its tip at
// 9999 and does not pass, while 10001 does.
constexpr std::uint64_t drav_chain_height = 10000;  // or above this main-chain height

std::string plain(const crypto::hash& id) { return tesso::to_hex::string(tesso::as_byte_span(id)); }

}  // namespace

// The second height test looks at the main chain, not the block. Once the main chain is long
// enough, even an alternative block at height 50 takes the drav route.
bool Blockchain::use_drav_branch(std::uint64_t height) const {
  return m_drav_rules.branch_enabled &&
         (m_nettype == FAKECHAIN || height > drav_block_height || m_db->height() > drav_chain_height);
}

// A true result does not mean the block joined the main chain: it is also returned for an orphan
// and for a block merely stored, so callers must read the flags in bvc. Some false results, such
// as a zero difficulty or a block already stored, set no flag. The caller above already holds the
// pool lock and the chain lock, so taking them again here relies on both being re-entrant.
bool Blockchain::handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                          pool_supplement& extra_block_txs) {
  MTRACE("Blockchain::handle_alternative_block");
  tools::lock_guard lock(m_chain_lock);
  // The cached difficulty window is dropped before any check, so this happens even for a block
  // that is rejected further down.
  m_difficulty_window_height = 0;
  m_difficulty_window_stale = true;

  // This is the height the block claims in its miner transaction. It serves the early checks up to
  // the fork version; from bei onward the height is counted from the parent instead.
  const std::uint64_t block_height = get_block_height(b);
  if (block_height == 0) {
    MCERROR("verify", "Block with id: " << plain(id) << " (as alternative), but miner tx says height is 0.");
    bvc.m_verification_failed = true;
    return false;
  }
  if (!m_checkpoints.is_alternative_block_allowed(get_current_blockchain_height(), block_height)) {
    MCERROR("verify", "Block with id: " << id << "\n can't be accepted for alternative chain, block height: "
                                        << block_height << "\n blockchain height: " << get_current_blockchain_height());
    bvc.m_verification_failed = true;
    return false;
  }
  const std::uint8_t hf_version = m_hardfork->get_ideal_version(block_height);
  if (!m_hardfork->check_for_height(b, block_height)) {
    MINFO("Block with id: " << id << "\nhas old version for height " << block_height);
    bvc.m_verification_failed = true;
    return false;
  }

  // prev_data is filled only if the parent is an alternative block. Later reads of it are
  // therefore guarded by alt_chain being non-empty, which is the same condition.
  alt_block_data_t prev_data{};
  const bool parent_in_alt = m_db->get_alt_block(b.prev_id, &prev_data, nullptr);
  const bool parent_in_main = m_db->block_exists(b.prev_id);
  if (!parent_in_alt && !parent_in_main) {
    // An orphan is reported through its own flag and a true return, without m_verification_failed,
    // and nothing is stored for it.
    bvc.m_marked_as_orphaned = true;
    MCERROR("verify", "Block recognized as orphaned and rejected, id = "
                          << id << ", height " << block_height << ", parent in alt " << parent_in_alt
                          << ", parent in main " << parent_in_main << " (parent " << b.prev_id << ", current top "
                          << get_tail_id() << ", chain height " << get_current_blockchain_height() << ")");
    return true;
  }

  // After this call an empty alt_chain means the parent is on the main chain and the block starts
  // a new branch. Otherwise the list runs from the fork upwards and its last entry is the parent.
  std::list<block_extended_info> alt_chain;
  std::vector<std::uint64_t> timestamps;
  if (!build_alt_chain(b.prev_id, alt_chain, timestamps, bvc)) return false;

  block_extended_info bei;
  bei.block = b;
  const std::uint64_t prev_height = alt_chain.empty() ? m_db->get_block_height(b.prev_id) : prev_data.height;
  bei.height = prev_height + 1;
  const std::uint64_t reward = get_outs_money_amount(b.miner_tx);
  // With the parent's count 5 below the cap, a reward of 3 gives a count 2 below the cap, while a
  // reward of 5 or 7 gives the cap itself. The sum is formed only after the comparison, so it
  // cannot wrap.
  const std::uint64_t prev_coins =
      alt_chain.empty() ? m_db->get_block_already_generated_coins(prev_height) : prev_data.already_generated_coins;
  // A count already at the cap stays there instead of wrapping the subtraction.
  bei.already_generated_coins =
      prev_coins < COIN_SUPPLY_CAP && reward < COIN_SUPPLY_CAP - prev_coins ? prev_coins + reward : COIN_SUPPLY_CAP;

  std::uint64_t median_ts = 0;
  if (!check_block_timestamp(timestamps, b, median_ts)) {
    MCERROR("verify", "Block with id: " << id << "\n for alternative chain, has invalid timestamp: " << b.timestamp);
    bvc.m_verification_failed = true;
    return false;
  }

  // A block that contradicts a checkpoint is refused here. One that matches sets the flag, which
  // forces a switch at the end whatever the difficulties are.
  bool is_a_checkpoint = false;
  if (!m_checkpoints.check_block(bei.height, id, is_a_checkpoint)) {
    MERROR("CHECKPOINT VALIDATION FAILED");
    bvc.m_verification_failed = true;
    return false;
  }

  // The target is worked out from the branch, with bei not yet in alt_chain. Zero counts as a
  // failed calculation and must not reach check_hash or the cumulative sum.
  const difficulty_type current_diff = get_next_difficulty_for_alternative_chain(alt_chain, bei);
  if (current_diff == 0) {
    MERROR("!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");
    return false;
  }

  // Proof of work is tested before the weighing step, because that step may add the block's
  // transactions to the pool. A block without enough work is turned away before it can cause that.
  const crypto::hash proof_of_work = alt_block_proof_of_work(alt_chain, bei);
  if (!check_hash(proof_of_work, current_diff)) {
    MCERROR("verify", "Block with id: " << id << "\n for alternative chain, does not have enough proof of work: "
                                        << proof_of_work << "\n expected difficulty: " << current_diff);
    bvc.m_verification_failed = true;
    bvc.m_bad_pow = true;
    return false;
  }

  if (!prevalidate_miner_transaction(b, bei.height, hf_version)) {
    MCERROR("verify", "Block with id: " << plain(id) << " (as alternative) has incorrect miner transaction.");
    bvc.m_verification_failed = true;
    return false;
  }

  // The tip's total is read before any switch can change the main chain. The new block's own total
  // is its parent's plus current_diff: a parent at 1000 and a difficulty of 50 give 1050.
  const difficulty_type main_chain_cumulative_difficulty = m_db->get_block_cumulative_difficulty(m_db->height() - 1);
  bei.cumulative_difficulty = alt_chain.empty()
                                  ? m_db->get_block_cumulative_difficulty(m_db->get_block_height(b.prev_id))
                                  : alt_chain.back().cumulative_difficulty;
  bei.cumulative_difficulty += current_diff;

  // These blobs are filled only on the drav route and are stored with the block below. Whichever
  // weigher runs sets the flags in bvc itself and writes the weight only on success, so a false
  // result just needs passing on.
  std::vector<blobdata> drav_tx_blobs;
  const bool drav = use_drav_branch(bei.height);
  if (drav ? !weigh_drav_alt_block(b, extra_block_txs, hf_version, bvc, drav_tx_blobs, bei.block_weight)
           : !weigh_alt_block(b, id, extra_block_txs, hf_version, bvc, bei.block_weight))
    return false;

  // The id is looked up before inserting, so an existing row is never written over from here. By
  // this point the weighing step has already run.
  if (m_db->get_alt_block(id, nullptr, nullptr)) {
    MERROR("insertion of new alternative block returned as it already exists");
    return false;
  }
  const alt_block_data_t data =
      make_alt_block_data(bei.height, bei.block_weight, bei.cumulative_difficulty, bei.already_generated_coins);
  // The drav row exists only in the LMDB store. With any other store the reference cast throws
  // std::bad_cast, which add_new_block catches and turns into a failed verification.
  if (drav)
    dynamic_cast<BlockchainLMDB&>(*m_db).add_drav_test_alt_block(id, data, block_to_blob(bei.block), drav_tx_blobs);
  else
    m_db->add_alt_block(id, data, block_to_blob(bei.block));
  // The block joins the list only now, after its row is stored and the steps that expect just its
  // ancestors are done. From here the list is never empty, so front() is valid and gives the
  // height where the branch leaves the main chain.
  alt_chain.push_back(bei);

  // No difficulty comparison is made here: a branch that reaches a checkpoint is switched to even
  // if it has less total work than the main chain.
  if (is_a_checkpoint) {
    MGINFO_GREEN("###### REORGANIZE on height: " << alt_chain.front().height << " of " << m_db->height() - 1
                                                 << ", checkpoint is found in alternative chain on height "
                                                 << bei.height);
    const bool switched = switch_to_alternative_blockchain(alt_chain, true);
    if (switched)
      bvc.m_added_to_main_chain = true;
    else
      bvc.m_verification_failed = true;
    return switched;
  }
  // The comparison is strict, so a tie keeps the current main chain. Against a main total of 1050,
  // a branch at 1050 is just stored and one at 1051 triggers the switch.
  if (main_chain_cumulative_difficulty < bei.cumulative_difficulty) {
    MGINFO_GREEN("###### REORGANIZE on height: " << alt_chain.front().height << " of " << m_db->height() - 1
                                                 << " with cum_difficulty " << main_chain_cumulative_difficulty
                                                 << "\n alternative blockchain size: " << alt_chain.size()
                                                 << " with cum_difficulty " << bei.cumulative_difficulty);
    const bool switched = switch_to_alternative_blockchain(alt_chain, false);
    if (switched)
      bvc.m_added_to_main_chain = true;
    else
      bvc.m_verification_failed = true;
    return switched;
  }
  MGINFO_BLUE("----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << bei.height << "\nid:\t" << id << "\nPoW:\t"
                                                            << proof_of_work << "\ndifficulty:\t" << current_diff);
  return true;
}

// Up to major version 11 the hash needs just the block and its height. Later versions also need
// the id of the block at the seed height, which must come from this block's own branch if the fork
// lies at or below that height.
crypto::hash Blockchain::alt_block_proof_of_work(const std::list<block_extended_info>& alt_chain,
                                                 const block_extended_info& bei) {
  crypto::hash proof_of_work{};
  if (bei.block.major_version <= 11) {
    proof_of_work = get_block_longhash(this, bei.block, bei.height, nullptr, 0);
  } else {
    crypto::hash seed_hash{};
    const std::uint64_t seed_height = rx_seedheight(bei.height);
    // An entry's prev_id is the id of the block one below it, so the seed id is read from the
    // entry at seed_height + 1 without hashing a block. With a seed height of 2048 and a branch
    // starting at 2040, the entry at 2049 supplies it. If the branch starts at 2049, block 2048 is
    // still shared and the main chain supplies it.
    if (!alt_chain.empty() && seed_height >= alt_chain.front().height) {
      for (const block_extended_info& entry : alt_chain) {
        if (entry.height == seed_height + 1) {
          seed_hash = entry.block.prev_id;
          break;
        }
      }
    } else {
      seed_hash = get_block_id_by_height(seed_height);
    }
    get_altblock_longhash(bei.block, proof_of_work, seed_hash);
  }
  return proof_of_work;
}

// Collects each transaction's full blob in the order of b.tx_hashes, then decodes them to check
// and weigh them. Unlike weigh_alt_block it adds nothing to the pool, and a transaction it cannot
// find is a failure rather than an unknown weight.
bool Blockchain::weigh_drav_alt_block(const block& b, const pool_supplement& extra_block_txs, std::uint8_t hf_version,
                                      block_verification_context& bvc, std::vector<blobdata>& tx_blobs,
                                      std::uint64_t& block_weight) {
  tx_blobs.reserve(b.tx_hashes.size());
  for (const crypto::hash& txid : b.tx_hashes) {
    blobdata blob;
    // The block's own supplement is tried first, then the store, and the pool only while the drav
    // policy is active.
    const auto entry = extra_block_txs.txs_by_id.find(txid);
    if (entry != extra_block_txs.txs_by_id.end()) {
      blob = entry->second.second;
    } else if (!m_db->get_tx_blob(txid, blob) &&
               !(m_drav_rules.policy_active && m_tx_pool.get_transaction(txid, blob, relay_category::all))) {
      bvc.m_missing_txs = true;
      return false;
    }
    tx_blobs.push_back(std::move(blob));
  }
  // Decoding moves the blobs out of the vector it is given, so it works on copies. tx_blobs has to
  // stay whole because the caller stores it with the block.
  std::vector<blobdata> copies = tx_blobs;
  pool_supplement decoded;
  if (!decode_drav_test_alt_transactions(b, copies, decoded)) {
    bvc.m_verification_failed = true;
    return false;
  }
  std::uint64_t weight = get_transaction_weight(b.miner_tx);
  const std::uint64_t limit = get_transaction_weight_limit(hf_version);
  for (const auto& entry : decoded.txs_by_id) {
    const std::uint64_t tx_weight = get_transaction_weight(entry.second.first, entry.second.second.size());
    // The second test keeps the sum from wrapping: with weight at UINT64_MAX - 10, a transaction
    // of weight 11 is refused and one of 10 still fits.
    if (tx_weight > limit || tx_weight > UINT64_MAX - weight) {
      bvc.m_verification_failed = true;
      return false;
    }
    weight += tx_weight;
  }
  block_weight = weight;
  return true;
}

// Moves the supplied transactions into the pool first, then adds up the weights from the pool and
// the store. The second loop depends on the first, since it never looks in the supplement.
bool Blockchain::weigh_alt_block(const block& b, const crypto::hash& id, pool_supplement& extra_block_txs,
                                 std::uint8_t hf_version, block_verification_context& bvc,
                                 std::uint64_t& block_weight) {
  tx_verification_context tvc{};
  if (!ver_non_input_consensus(extra_block_txs, tvc, hf_version)) {
    MCERROR("verify", "Transaction pool supplement verification failure for alt block " << id);
    bvc.m_verification_failed = true;
    return false;
  }

  // Held to the end of the weight count, on every exit.
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  for (auto& entry : extra_block_txs.txs_by_id) {
    const crypto::hash& txid = entry.first;
    transaction& tx = entry.second.first;
    tx_verification_context tx_tvc{};
    // Transactions already known are skipped, not refused; the weight loop below will find them
    // where they are.
    if (m_tx_pool.have_tx(txid, relay_category::legacy) || m_db->tx_exists(txid)) continue;
    if (!m_tx_pool.add_tx(tx, tx_tvc, relay_method::block, true, hf_version, hf_version) ||
        tx_tvc.verification_failed) {
      MCERROR("verify", "Transaction " << txid << " in pool supplement failed to enter main pool for alt block " << id);
      bvc.m_verification_failed = true;
      return false;
    }
    // add_tx can succeed without adding the transaction to the pool, so the event is sent only
    // when the flag says it was added. It goes out while the pool lock is held.
    if (tx_tvc.added_to_pool) {
      std::vector<txpool_event> event;
      event.push_back(txpool_event{tx, txid, entry.second.second.size(), get_transaction_weight(tx), true});
      notify_txpool_event(std::move(event));
    }
  }
  // Everything in the supplement is now in the pool or the store, or was accepted by add_tx. The
  // caller's own object is emptied, as it was passed by reference through add_new_block.
  extra_block_txs.txs_by_id.clear();

  // The miner transaction is in no pool, so it is counted from the block. If it weighs 100, the
  // next one 300 and a third is not found, the result is 0 and not 400: a partial sum is never
  // returned, and a stored weight of 0 stands for unknown.
  std::uint64_t weight = get_transaction_weight(b.miner_tx);
  for (const crypto::hash& txid : b.tx_hashes) {
    if (m_tx_pool.have_tx(txid, relay_category::legacy)) {
      // The pool row holds the weight the pool keeps for it.
      txpool_tx_meta_t meta;
      if (!m_db->get_txpool_tx_meta(txid, meta)) {
        MCERROR("verify", "Transaction is in the txpool, but metadata not found");
        bvc.m_verification_failed = true;
        return false;
      }
      weight += meta.weight;
      continue;
    }
    // The pruned blob is enough here, as get_pruned_transaction_weight works from the
    // transaction's base part.
    blobdata blob;
    if (m_db->get_pruned_tx_blob(txid, blob)) {
      transaction tx;
      if (!parse_and_validate_tx_base_from_blob(blob, tx)) {
        MCERROR("verify", "Block with id: " << plain(id) << " (as alternative) refers to unparsable transaction hash "
                                            << txid << ".");
        bvc.m_verification_failed = true;
        return false;
      }
      weight += get_pruned_transaction_weight(tx);
      continue;
    }
    // Found nowhere: the weight is not known, which is not a failure.
    weight = 0;
    break;
  }
  block_weight = weight;
  return true;
}

// Succeeds only if blob i decodes to an unpruned transaction whose id is b.tx_hashes[i], with no
// id twice. On failure, blobs handled so far have already been moved out and supplement is partly
// filled, so the caller must discard both.
bool Blockchain::decode_drav_test_alt_transactions(const block& b, std::vector<blobdata>& tx_blobs,
                                                   pool_supplement& supplement) {
  // The equal sizes make it valid to index b.tx_hashes with i below.
  if (tx_blobs.size() != b.tx_hashes.size()) return false;
  for (std::size_t i = 0; i < tx_blobs.size(); ++i) {
    // Size is checked before parsing, so an oversized blob costs no decoding work.
    if (tx_blobs[i].size() > get_max_tx_size()) return false;
    transaction tx;
    crypto::hash txid{};
    if (!parse_and_validate_tx_from_blob(tx_blobs[i], tx, txid) || tx.pruned || txid != b.tx_hashes[i] ||
        supplement.txs_by_id.count(txid))
      return false;
    supplement.txs_by_id.emplace(txid, std::make_pair(std::move(tx), std::move(tx_blobs[i])));
  }
  return true;
}

// Walks from prev_id back through the alternative table until an id is not found there, then
// checks that this last parent is on the main chain. Timestamps are gathered newest first, and
// complete_timestamps_vector carries on from the main-chain block where the branch starts.
bool Blockchain::build_alt_chain(const crypto::hash& prev_id, std::list<block_extended_info>& alt_chain,
                                 std::vector<std::uint64_t>& timestamps, block_verification_context&) const {
  timestamps.clear();
  crypto::hash id = prev_id;
  alt_block_data_t data{};
  blobdata blob;
  while (m_db->get_alt_block(id, &data, &blob)) {
    block_extended_info bei;
    if (!parse_and_validate_block_from_blob(blob, bei.block)) {
      MERROR("Failed to parse alt block");
      return false;
    }
    bei.height = data.height;
    bei.block_weight = data.block_weight;
    bei.cumulative_difficulty = alt_block_cumulative_difficulty(data);
    bei.already_generated_coins = data.already_generated_coins;
    timestamps.push_back(bei.block.timestamp);
    id = bei.block.prev_id;
    // Pushing to the front while walking backwards leaves the list in rising height order, with
    // the fork's first block at the front.
    alt_chain.push_front(std::move(bei));
  }

  if (alt_chain.empty()) {
    if (!m_db->block_exists(prev_id)) {
      MERROR("internal error: broken imperative condition: parent_in_main");
      return false;
    }
    (void)complete_timestamps_vector(m_db->get_block_height(prev_id), timestamps);
    return true;
  }

  const block_extended_info& front = alt_chain.front();
  // The branch must start at a height the main chain already has. With a store height of 100 the
  // tip is at 99, so a branch may start at 99 but not at 100.
  if (front.height >= m_db->height()) {
    MERROR("main blockchain wrong height");
    return false;
  }
  if (!m_db->block_exists(front.block.prev_id)) {
    MERROR("alternate chain does not appear to connect to main chain...");
    return false;
  }
  // Existing in the store is not enough: the parent must also sit exactly one height below. A
  // branch starting at 50 needs its parent to be main-chain block 49.
  if (m_db->get_block_hash_from_height(front.height - 1) != front.block.prev_id) {
    MERROR("alternative chain has wrong connection to main chain");
    return false;
  }
  (void)complete_timestamps_vector(m_db->get_block_height(front.block.prev_id), timestamps);
  return true;
}

// Found blocks are appended, so whatever the caller already has in the vector is kept. A row that
// does not parse is logged and skipped, and the result is still true.
bool Blockchain::get_alternative_blocks(std::vector<block>& blocks) const {
  MTRACE("Blockchain::get_alternative_blocks");
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());
  blocks.reserve(blocks.size() + m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [&blocks](const crypto::hash&, const alt_block_data_t&, const blobdata_ref* blob) {
        block bl;
        if (blob && parse_and_validate_block_from_blob(*blob, bl))
          blocks.push_back(std::move(bl));
        else
          MERROR("Failed to parse block from blob");
        // Returning true keeps the iteration going, so one unreadable row does not hide those
        // after it.
        return true;
      },
      true);
  return true;
}

// Returns one entry per tip, with ids running from the tip down to the first block after the fork.
// If B and D both build on A, and C on B, the tips are C and D, giving C, B, A and D, A: a shared
// ancestor appears in every chain that contains it.
std::vector<std::pair<Blockchain::block_extended_info, std::vector<crypto::hash>>> Blockchain::get_alternative_chains()
    const {
  std::unordered_map<crypto::hash, block_extended_info> alt_blocks;
  alt_blocks.reserve(m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [&alt_blocks](const crypto::hash&, const alt_block_data_t& data, const blobdata_ref* blob) {
        block_extended_info bei;
        if (!blob || !parse_and_validate_block_from_blob(*blob, bei.block)) {
          MERROR("Failed to parse block from blob");
          return true;
        }
        bei.height = data.height;
        bei.block_weight = data.block_weight;
        bei.cumulative_difficulty = alt_block_cumulative_difficulty(data);
        bei.already_generated_coins = data.already_generated_coins;
        alt_blocks.emplace(get_block_hash(bei.block), std::move(bei));
        return true;
      },
      true);

  // Every block that is some other block's parent is not a tip.
  std::unordered_set<crypto::hash> parents;
  for (const auto& entry : alt_blocks) parents.insert(entry.second.block.prev_id);

  std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> chains;
  for (const auto& entry : alt_blocks) {
    if (parents.count(entry.first)) continue;
    std::vector<crypto::hash> ids{entry.first};
    crypto::hash prev = entry.second.block.prev_id;
    // The walk ends at the first parent that is not among the loaded alternative blocks, and that
    // parent's id is not included.
    for (auto it = alt_blocks.find(prev); it != alt_blocks.end(); it = alt_blocks.find(prev)) {
      ids.push_back(prev);
      prev = it->second.block.prev_id;
    }
    chains.emplace_back(entry.second, std::move(ids));
  }
  return chains;
}

}  // namespace cryptonote
