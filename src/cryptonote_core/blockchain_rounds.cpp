// HTP rounds on the main chain: a verified round appended on the tip, and a
// heavier branch of rounds adopted above a common ancestor, each inside one
// store batch that is committed whole or given up whole.

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/wall_clock.h"
#include "common/util.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

bool takes_rounds(network_type nettype) { return nettype == MAINNET || nettype == FAKECHAIN; }

std::uint64_t now_seconds() {
  const std::int64_t now = platform::wall_clock_seconds();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// The generation height of a block, or nothing when its miner transaction
// carries no single generation input (read without the parser's log line).
bool generation_height(const block& b, std::uint64_t& height) {
  if (b.miner_tx.vin.size() != 1) return false;
  const txin_gen* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  if (gen == nullptr) return false;
  height = gen->height;
  return true;
}

// Where a refused round would have started: its first member's own height, else the chain's.
std::uint64_t claimed_start(const std::vector<block>& round, std::uint64_t chain_height) {
  std::uint64_t height = chain_height;
  if (!round.empty()) (void)generation_height(round.front(), height);
  return height;
}

// The block path's flags of a refused member; it logged its own reason where it has one.
std::string block_path_refusal(const block_verification_context& bvc) {
  std::string flags;
  const auto add = [&](bool set, const char* name) {
    if (set) flags += (flags.empty() ? "" : ", ") + std::string(name);
  };
  add(bvc.m_verification_failed, "verification failed");
  add(bvc.m_bad_pow, "no verified proof of work");
  add(bvc.m_missing_txs, "missing transactions");
  return flags.empty() ? "no flag set" : flags;
}

// A store error (not a lookup that found nothing): the node's disk or store failed, not the round.
bool is_store_error(const std::exception& e) { return dynamic_cast<const DB_ERROR*>(&e) != nullptr; }

// A change the store could not keep: logged as such, its reason handed to the caller.
bool not_stored(const char* change, const std::string& why, std::string* store_failure) {
  MERROR("The node could not store " << change << ": " << why);
  if (store_failure) *store_failure = why;
  return false;
}

// A change committed whose sync failed: the disk may or may not hold it, so it is not acknowledged.
bool not_confirmed(const char* change, const std::string& why, std::string* store_failure, bool* unconfirmed) {
  MERROR("The node wrote " << change << ", but the disk did not confirm it: " << why);
  if (store_failure) *store_failure = why;
  if (unconfirmed) *unconfirmed = true;
  return false;
}

}  // namespace

bool Blockchain::write_zeld_round(const std::vector<block>& round, pool_supplement& supplement) {
  MTRACE("Blockchain::write_zeld_round");
  std::vector<difficulty_type> difficulties;
  std::string why;
  // A refused round says which check refused it: the checks themselves keep quiet. A round
  // the store failed to take was not refused, and its caller says so. The operator's
  // category, as for an accepted round: the default level shows both.
  // Named here, where the chain lock is known held: the lambda below runs under it too.
  const std::string* const store_failure = &m_store_failure;
  const auto refused = [&](const std::string& reason) {
    if (store_failure->empty())
      MCWARNING("global", zeld_htp::refused_round_line(round, claimed_start(round, m_db->height()), reason));
    return false;
  };
  if (!zeld_htp::verify_round(round, *m_db, now_seconds(), difficulties, &why)) return refused(why);
  // The verifier gives one difficulty per member; anything else is not a round we can write.
  if (difficulties.size() != round.size())
    return refused("the verifier gave " + std::to_string(difficulties.size()) + " difficulties");

  for (std::size_t i = 0; i < round.size(); ++i) {
    const crypto::hash id = get_block_hash(round[i]);
    m_verified_round_block_id = id;
    m_verified_round_difficulty = difficulties[i];
    block_verification_context bvc{};
    pool_supplement none;
    const bool last = i + 1 == round.size();
    if (!handle_block_to_main_chain(round[i], id, bvc, last ? supplement : none) || !bvc.m_added_to_main_chain)
      return refused("block checks: member " + std::to_string(i) + " <" +
                     tesso::to_hex::string(tesso::as_byte_span(id)) + "> (" + block_path_refusal(bvc) + ")");
  }
  return true;
}

bool Blockchain::append_zeld_round(const std::vector<block>& round, pool_supplement supplement,
                                   std::string* store_failure, bool* unconfirmed) {
  MTRACE("Blockchain::append_zeld_round");
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  m_store_failure.clear();
  const auto unstored = [&](const std::string& why) { return not_stored("a ZELD round", why, store_failure); };

  if (!takes_rounds(m_nettype)) {
    MCWARNING("global", zeld_htp::refused_round_line(round, claimed_start(round, m_db->height()),
                                                     "this network takes no HTP rounds"));
    return false;
  }

  const std::uint64_t start_height = m_db->height();
  std::uint64_t bytes = 0;
  for (const block& b : round) bytes += block_to_blob(b).size();
  for (const auto& entry : supplement.txs_by_id) bytes += entry.second.second.size();

  batch_guard batch(*this, batch_guard::chain_state | batch_guard::pool, "a ZELD round",
                    "Failed to restore ZELD round state: ");
  try {
    if (!batch.start(round.size(), bytes)) {
      MCWARNING("global", zeld_htp::refused_round_line(round, claimed_start(round, start_height),
                                                       "no store batch could be opened"));
      return false;
    }
  } catch (const std::exception& e) {
    // Nothing was opened, so there is nothing to give up.
    return unstored(e.what());
  }
  // Declared after the guard, so the entry is gone before a give-up runs.
  const auto forget_verified = tesso::misc_utils::create_scope_leave_handler([&]() REQUIRES(m_chain_lock) {
    m_verified_round_block_id = crypto::null_hash;
    m_verified_round_difficulty = 0;
  });

  try {
    if (!write_zeld_round(round, supplement)) return m_store_failure.empty() ? false : unstored(m_store_failure);
    // Out of the pool in the round's own commit: never in both.
    (void)flush_txes_from_pool(round.back().tx_hashes);  // a failure is logged there
  } catch (const std::exception& e) {
    if (is_store_error(e)) return unstored(e.what());
    MERROR("Failed to commit ZELD round: " << e.what());
    return false;
  }
  try {
    batch.commit();
  } catch (const std::exception& e) {
    return unstored(e.what());
  }

  m_verified_round_block_id = crypto::null_hash;
  m_verified_round_difficulty = 0;

  const std::string unsynced = after_round_commit(round, start_height);
  // In the chain, but maybe not on the disk: not acknowledged, and the node stops.
  if (!unsynced.empty()) return not_confirmed("a ZELD round", unsynced, store_failure, unconfirmed);
  return true;
}

void Blockchain::settle_branch_pool(const std::vector<std::pair<crypto::hash, blobdata>>& popped_txs,
                                    const std::vector<crypto::hash>& adopted_ids) {
  rescan_drav_tip();
  m_tx_pool.on_blockchain_dec(m_db->height(), m_db->top_block_hash());
  (void)flush_txes_from_pool(adopted_ids);  // a failure is logged there

  const std::uint8_t version = m_hardfork->get_current_version();
  for (const auto& [tx_id, blob] : popped_txs) {
    // In the branch, or back in the pool already.
    if (m_db->tx_exists(tx_id) || m_tx_pool.have_tx(tx_id, relay_category::all)) continue;
    transaction tx;
    crypto::hash parsed_id{};
    tx_verification_context tvc{};
    // One the branch makes invalid (its key image spent there again) the pool refuses: it is dropped.
    if (!parse_and_validate_tx_from_blob(blob, tx, parsed_id) || parsed_id != tx_id ||
        !m_tx_pool.add_tx(tx, tx_id, blob, get_transaction_weight(tx, blob.size()), tvc, relay_method::fluff, true,
                          version, 0))
      m_db->writer_dropped(tx_id);
  }
}

std::string Blockchain::after_round_commit(const std::vector<block>& round, std::uint64_t start_height) {
  const auto failed = [](const char* what, const std::exception& e) {
    MERROR("ZELD round committed, but " << what << " failed: " << e.what());
  };
  try {
    m_tx_pool.on_blockchain_inc(m_db->height(), m_db->top_block_hash());
    get_difficulty_for_next_block();
    invalidate_block_template_cache();
  } catch (const std::exception& e) {
    failed("post-commit reconciliation", e);
  }
  std::string unsynced;
  try {
    if (m_sync.mode != db_nosync) store_blockchain();  // a failure is logged there
    m_blocks_since_sync = 0;
  } catch (const std::exception& e) {
    unsynced = e.what();
  }
  try {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(m_db->height()));
    rx_set_main_seedhash(reinterpret_cast<const char*>(seed.data), tools::get_max_concurrency());
  } catch (const std::exception& e) {
    failed("the seed update", e);
  }
  // A round the disk did not confirm is told to no listener, as its submitter is not told "OK".
  if (!unsynced.empty()) return unsynced;
  const tesso::span<const block> members(round.data(), round.size());
  for (const BlockNotifyCallback& notifier : m_block_notifiers) {
    try {
      notifier(start_height, members);
    } catch (const std::exception& e) {
      failed("a notifier", e);
    }
  }
  try {
    MGINFO(zeld_htp::accepted_round_line(round, start_height,
                                         start_height ? m_db->get_block_timestamp(start_height - 1) : 0));
  } catch (const std::exception& e) {
    failed("the round's line", e);
  }
  return {};
}

bool Blockchain::adopt_zeld_branch(const crypto::hash& expected_top, std::vector<zeld_round_data>& branch,
                                   std::string* store_failure, bool* unconfirmed) {
  MTRACE("Blockchain::adopt_zeld_branch");
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  m_store_failure.clear();
  const auto unstored = [&](const std::string& why) { return not_stored("a ZELD branch", why, store_failure); };

  if (!takes_rounds(m_nettype)) return false;
  if (branch.empty() || branch.front().blocks.empty()) return false;
  // A copy: the caller's id may live in something the adoption changes.
  const crypto::hash old_top = expected_top;
  if (m_db->top_block_hash() != old_top) return false;
  const std::uint64_t old_height = m_db->height();
  const block& first = branch.front().blocks.front();
  std::uint64_t fork_height = 0;
  if (!generation_height(first, fork_height)) return false;
  if (fork_height == 0 || fork_height >= old_height) return false;
  if (m_db->get_block_hash_from_height(fork_height - 1) != first.prev_id) return false;
  if (!zeld_htp::can_pop_blocks(*m_db, old_height - fork_height)) return false;

  const difficulty_type old_difficulty = m_db->get_block_cumulative_difficulty(old_height - 1);
  // Given up, the store is back at old_top, which the pool is then told.
  batch_guard batch(*this, batch_guard::chain_state | batch_guard::pool, "a ZELD branch", "ZELD branch rollback: ");
  try {
    if (!batch.start(0, 0)) return false;
  } catch (const std::exception& e) {
    return unstored(e.what());
  }
  const auto end_replay = tesso::misc_utils::create_scope_leave_handler([&]() REQUIRES(m_chain_lock) {
    m_verified_round_block_id = crypto::null_hash;
    m_verified_round_difficulty = 0;
    m_branch_replay_active = false;
  });
  m_branch_replay_active = true;

  // Top block first, each block's transactions in its own order.
  std::vector<std::pair<crypto::hash, blobdata>> popped_txs;
  std::vector<crypto::hash> adopted_ids;
  try {
    while (m_db->height() > fork_height) {
      const block top = m_db->get_top_block();
      for (const crypto::hash& tx_id : top.tx_hashes) {
        popped_txs.emplace_back(tx_id, blobdata());
        if (!m_db->get_tx_blob(tx_id, popped_txs.back().second)) return false;
      }
      pop_block_from_blockchain();
    }
    update_next_cumulative_weight_limit();

    for (zeld_round_data& r : branch) {
      if (!write_zeld_round(r.blocks, r.supplement)) return m_store_failure.empty() ? false : unstored(m_store_failure);
      const std::vector<crypto::hash>& ids = r.blocks.back().tx_hashes;
      adopted_ids.insert(adopted_ids.end(), ids.begin(), ids.end());
    }

    const difficulty_type new_difficulty = m_db->get_block_cumulative_difficulty(m_db->height() - 1);
    const crypto::hash new_top = m_db->top_block_hash();
    const bool heavier = new_difficulty > old_difficulty;
    const bool tie_won = new_difficulty == old_difficulty && std::memcmp(new_top.data, old_top.data, 32) < 0;
    if (!heavier && !tie_won) return false;
    m_branch_replay_active = false;
    settle_branch_pool(popped_txs, adopted_ids);
  } catch (const std::exception& e) {
    if (is_store_error(e)) return unstored(e.what());
    MERROR("ZELD branch validation: " << e.what());
    return false;
  }
  try {
    batch.commit();
  } catch (const std::exception& e) {
    return unstored(e.what());
  }

  m_verified_round_block_id = crypto::null_hash;
  m_branch_replay_active = false;
  m_verified_round_difficulty = 0;

  try {
    MGINFO(zeld_htp::chain_switch_line(old_top, old_height - 1, m_db->top_block_hash(), m_db->height() - 1,
                                       old_height - fork_height));
  } catch (const std::exception& e) {
    MERROR("Committed ZELD branch reconciliation: " << e.what());
  }
  std::string unsynced;
  try {
    if (m_sync.mode != db_nosync) store_blockchain();  // a failure is logged there
    m_blocks_since_sync = 0;
  } catch (const std::exception& e) {
    unsynced = e.what();
  }
  // A branch the disk did not confirm is told to no listener, as its sender is not told "OK".
  if (!unsynced.empty()) return not_confirmed("a ZELD branch", unsynced, store_failure, unconfirmed);
  std::uint64_t round_height = fork_height;
  for (const zeld_round_data& r : branch) {
    const tesso::span<const block> members(r.blocks.data(), r.blocks.size());
    for (const BlockNotifyCallback& notifier : m_block_notifiers) {
      try {
        notifier(round_height, members);
      } catch (const std::exception& e) {
        MERROR("Committed ZELD branch notification: " << e.what());
      }
    }
    round_height += r.blocks.size();
  }
  return true;
}

}  // namespace cryptonote
