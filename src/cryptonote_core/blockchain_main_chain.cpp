// The main-chain block path: checks a block that extends the tip, gathers its
// transactions, writes it and tells the pool and the listeners.

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "common/util.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/drav_native_chain_writer.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// The future-version warning is shown once per process.
std::atomic<bool> seen_future_version{false};

constexpr std::uint8_t native_hf_version = 17;

using steady = std::chrono::steady_clock;

std::uint64_t elapsed_ms(steady::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - since).count());
}

void warn_future_version() {
  const char* stars = "**********************************************************************";
  MCWARNING("global", stars);
  MCWARNING("global", "A block was seen on the network with a version higher than the last");
  MCWARNING("global", "known one. This may be an old version of the daemon, and a software");
  MCWARNING("global", "update may be required to sync further. Try running: update check");
  MCWARNING("global", stars);
}

// One transaction of the block as it was found.
struct taken_record {
  bool taken = false;  // from the pool: goes back there on failure
  std::uint64_t weight = 0;
  crypto::hash id{};
};

}  // namespace

// One block on its way onto the main chain: what its checks learn, the
// transactions gathered for it and the write, in the order they happen.
struct Blockchain::main_chain_block {
  main_chain_block(Blockchain& chain, const block& bl, const crypto::hash& id, block_verification_context& bvc,
                   pool_supplement& extra_block_txs)
      : chain(chain), bl(bl), id(id), bvc(bvc), extra_block_txs(extra_block_txs) {}

  Blockchain& chain;
  const block& bl;
  const crypto::hash& id;
  block_verification_context& bvc;
  pool_supplement& extra_block_txs;
  const steady::time_point started = steady::now();

  std::uint64_t height = 0;
  std::uint8_t hf_version = 0;
  bool native = false;
  bool round_entry = false;
  bool round_member = false;
  bool replaying = false;

  difficulty_type current_diffic = 0;
  std::uint64_t difficulty_ms = 0;
  std::uint64_t pow_ms = 0;
  std::uint64_t block_ms = 0;
  crypto::hash proof_of_work{};
  bool precomputed = false;

  std::size_t coinbase_weight = 0;
  std::size_t cumulative_block_weight = 0;
  std::uint64_t fee_summary = 0;
  std::size_t pruned_count = 0;
  std::vector<std::pair<transaction, blobdata>> txs;
  std::vector<taken_record> taken;
  std::vector<txpool_event> pool_events;

  std::uint64_t base_reward = 0;
  std::uint64_t already_generated_coins = 0;
  difficulty_type cumulative_difficulty = 0;
  std::uint64_t new_height = 0;

  bool refuse() {
    bvc.m_verification_failed = true;
    return false;
  }
  // As refuse(), putting back into the pool what was taken from it first.
  bool refuse_and_return_taken() {
    bvc.m_verification_failed = true;
    return_taken();
    return false;
  }

  // The driver holds the lock of the chain it made the step on; this tells
  // the analysis that it is the step's chain's.
  void lock_held_by(const Blockchain& owner) const ASSERT_CAPABILITY(chain.m_chain_lock) {
    assert(&owner == &chain);
    (void)owner;
  }

  bool check_header() REQUIRES(chain.m_chain_lock);
  bool check_proof_of_work() REQUIRES(chain.m_chain_lock);
  bool check_miner_tx_and_supplement() REQUIRES(chain.m_chain_lock);
  bool gather_txs() REQUIRES(chain.m_chain_lock);
  bool gather_tx(const crypto::hash& tx_id) REQUIRES(chain.m_chain_lock);
  bool find_tx(const crypto::hash& tx_id, transaction& tx, blobdata& blob, std::size_t& tx_weight, std::uint64_t& fee,
               bool& pruned, bool& from_pool) REQUIRES(chain.m_chain_lock);
  bool settle_reward() REQUIRES(chain.m_chain_lock);
  bool write() REQUIRES(chain.m_chain_lock);
  void log_added() const;
  void announce() REQUIRES(chain.m_chain_lock);
  void return_taken();
};

// The block extends the tip, at a version and time the chain takes.
bool Blockchain::main_chain_block::check_header() {
  std::uint64_t top_height = 0;
  const crypto::hash top_id = chain.get_tail_id(top_height);
  // An empty store has a null top and top height -1: the genesis block gets 0.
  height = top_height + 1;

  if (bl.prev_id != top_id) {
    MCERROR("verify", "Block with id: " << id << "\nhas wrong prev_id: " << bl.prev_id << "\nexpected: " << top_id);
    return refuse();
  }

  if (!seen_future_version.load() && bl.major_version > chain.m_hardfork->get_ideal_version()) {
    if (!seen_future_version.exchange(true)) warn_future_version();
  }

  hf_version = chain.m_hardfork->get_current_version();
  native = hf_version == native_hf_version && chain.m_drav_rules.branch_enabled;
  round_entry = chain.m_verified_round_difficulty != 0;
  round_member = round_entry && chain.m_verified_round_block_id == id;
  replaying = chain.m_branch_replay_active;

  if (native && !chain.m_drav.batch_active && !round_entry) return refuse();

  if (!chain.m_hardfork->check(bl)) {
    MCERROR("verify", "Block with id: " << id << "\nhas old version: " << static_cast<unsigned>(bl.major_version)
                                        << "\ncurrent: " << static_cast<unsigned>(hf_version));
    return refuse();
  }

  std::uint64_t median_ts = 0;
  if (!chain.check_block_timestamp(bl, median_ts)) {
    MCERROR("verify", "Block with id: " << id << "\nhas invalid timestamp: " << bl.timestamp);
    return refuse();
  }
  return true;
}

// The next difficulty, met by the block's own proof of work or, on the
// networks of HTP rounds, by the verified round it belongs to; and the
// checkpoints.
bool Blockchain::main_chain_block::check_proof_of_work() {
  const steady::time_point difficulty_started = steady::now();
  current_diffic = chain.get_difficulty_for_next_block();
  difficulty_ms = elapsed_ms(difficulty_started);
  if (current_diffic == 0) {
    MERROR("!!!!!!!!! difficulty overhead !!!!!!!!!");
    return false;
  }

  const steady::time_point pow_started = steady::now();
  std::memset(&proof_of_work, 0xff, sizeof(proof_of_work));
  const bool round_rule = (chain.m_nettype == MAINNET || chain.m_nettype == FAKECHAIN) && height > 0;
  if (round_rule) {
    if (!round_member) {
      MCERROR("verify", "ZELD block requires a complete, verified HTP round");
      bvc.m_bad_pow = true;
      return refuse();
    }
    current_diffic = chain.m_verified_round_difficulty;
  } else {
    const auto it = chain.m_batch_pow_hashes.find(id);
    if (it != chain.m_batch_pow_hashes.end()) {
      proof_of_work = it->second;
      precomputed = true;
    } else {
      proof_of_work = get_block_longhash(&chain, bl, height, nullptr, 0);
    }
    if (!check_hash(proof_of_work, current_diffic)) {
      MCERROR("verify", "Block with id: " << id << "\ndoes not have enough proof of work: " << proof_of_work
                                          << " at height " << height << ", unexpected difficulty: " << current_diffic);
      bvc.m_bad_pow = true;
      return refuse();
    }
  }

  if (chain.m_checkpoints.is_in_checkpoint_zone(height) && !chain.m_checkpoints.check_block(height, id)) {
    MERROR("CHECKPOINT VALIDATION FAILED");
    return refuse();
  }
  pow_ms = elapsed_ms(pow_started);
  return true;
}

bool Blockchain::main_chain_block::check_miner_tx_and_supplement() {
  if (!chain.prevalidate_miner_transaction(bl, height, hf_version)) {
    MCERROR("verify", "Block with id: " << id << " failed to pass prevalidation");
    return refuse();
  }

  tx_verification_context tvc{};
  if (!native && !ver_non_input_consensus(extra_block_txs, tvc, hf_version)) {
    MCERROR("verify", "Pool supplement provided for block with id: " << id << " failed to pass validation");
    return refuse();
  }
  return true;
}

// Every transaction of the block, found and checked, with the fee and weight
// they add up to.
bool Blockchain::main_chain_block::gather_txs() {
  coinbase_weight = get_transaction_weight(bl.miner_tx);
  cumulative_block_weight = coinbase_weight;
  txs.reserve(bl.tx_hashes.size());
  taken.reserve(bl.tx_hashes.size());
  pool_events.reserve(bl.tx_hashes.size());

  for (const crypto::hash& tx_id : bl.tx_hashes)
    if (!gather_tx(tx_id)) return false;

  // A pruned block's weight is the one its hashes were checked against.
  if (pruned_count > 0) {
    if (height >= chain.m_blocks_hash_check.size() || chain.m_blocks_hash_check[height].second == 0) {
      MERROR("Block at " << height << " is pruned, but we do not have a weight for it");
      return false;
    }
    cumulative_block_weight = chain.m_blocks_hash_check[height].second;
  }
  return true;
}

// Where a transaction of the block comes from: the pool (taken out of it),
// the block's supplement, or on the native and round paths the pool read in
// place. False when nowhere has it.
bool Blockchain::main_chain_block::find_tx(const crypto::hash& tx_id, transaction& tx, blobdata& blob,
                                           std::size_t& tx_weight, std::uint64_t& fee, bool& pruned, bool& from_pool) {
  if (!native && !round_entry && !replaying) {
    bool relayed = false, do_not_relay = false, double_spend_seen = false;
    if (chain.m_tx_pool.take_tx(tx_id, tx, blob, tx_weight, fee, relayed, do_not_relay, double_spend_seen, pruned,
                                true)) {
      from_pool = true;
      return true;
    }
  }
  const auto entry = extra_block_txs.txs_by_id.find(tx_id);
  if (entry != extra_block_txs.txs_by_id.end()) {
    tx = entry->second.first;
    blob = std::move(entry->second.second);
    pruned = tx.pruned;
    tx_weight = pruned ? get_pruned_transaction_weight(tx) : get_transaction_weight(tx, blob.size());
    fee = get_tx_fee(tx);
    extra_block_txs.txs_by_id.erase(entry);
    pool_events.push_back(txpool_event{tx, tx_id, blob.size(), tx_weight, true});
    return true;
  }
  return false;
}

bool Blockchain::main_chain_block::gather_tx(const crypto::hash& tx_id) {
  if (chain.m_db->tx_exists(tx_id)) {
    MERROR("Block with id: " << id << " attempting to add transaction already in blockchain with id: " << tx_id);
    return refuse_and_return_taken();
  }

  txs.emplace_back();
  transaction& tx = txs.back().first;
  blobdata& blob = txs.back().second;
  std::size_t tx_weight = 0;
  std::uint64_t fee = 0;
  bool pruned = false;
  bool from_pool = false;

  bool found = find_tx(tx_id, tx, blob, tx_weight, fee, pruned, from_pool);
  if (!found && ((native && chain.m_drav_rules.policy_active) || round_entry) && !replaying &&
      chain.m_tx_pool.get_transaction(tx_id, blob, relay_category::all)) {
    crypto::hash parsed_id{};
    if (!parse_and_validate_tx_from_blob(blob, tx, parsed_id) || parsed_id != tx_id) return refuse();
    pruned = tx.pruned;
    tx_weight = get_transaction_weight(tx, blob.size());
    fee = get_tx_fee(tx);
    found = true;
  }
  if (!found) {
    txs.pop_back();
    if (extra_block_txs.txs_by_id.size() < bl.tx_hashes.size())
      MDEBUG("Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
    else
      MCERROR("verify", "Block with id: " << id << " has at least one unknown transaction with id: " << tx_id);
    bvc.m_missing_txs = true;
    return refuse_and_return_taken();
  }

  if (pruned) ++pruned_count;

  const bool staking = native && drav_staking::has_native_features(tx);
  if (native || round_entry) {
    tx_verification_context check_tvc{};
    const bool fits = !pruned && blob.size() <= get_max_tx_size() &&
                      tx_weight <= get_transaction_weight_limit(hf_version) &&
                      (staking || ver_non_input_consensus(tx, check_tvc, hf_version)) &&
                      fee <= UINT64_MAX - fee_summary && tx_weight <= SIZE_MAX - cumulative_block_weight;
    if (!fits) return refuse();
  }

  taken.push_back(taken_record{from_pool, tx_weight, tx_id});

  if (!staking) {
    tx_verification_context input_tvc{};
    if (!chain.check_tx_inputs(tx, input_tvc)) {
      MCERROR("verify",
              "Block with id: " << id << " has at least one transaction (id: " << tx_id << ") with wrong inputs.");
      // False only for an id already recorded (logged there); the refusal stands.
      (void)chain.add_block_as_invalid(bl, id);
      MCERROR("verify", "Block with id " << id << " added as invalid because of wrong inputs in transactions");
      return refuse_and_return_taken();
    }
  }

  fee_summary += fee;
  cumulative_block_weight += tx_weight;
  return true;
}

// The miner transaction's claim against the reward rule, and the coins
// generated up to this block.
bool Blockchain::main_chain_block::settle_reward() {
  already_generated_coins = height ? chain.m_db->get_block_already_generated_coins(height - 1) : 0;
  if (!native) {
    if (!chain.validate_miner_transaction(bl, cumulative_block_weight, fee_summary, base_reward,
                                          already_generated_coins, bvc.m_partial_reward, hf_version)) {
      MCERROR("verify", "Block with id: " << id << " has incorrect miner transaction");
      return refuse_and_return_taken();
    }
    if (!round_entry) {
      already_generated_coins = base_reward < COIN_SUPPLY_CAP - already_generated_coins
                                    ? already_generated_coins + base_reward
                                    : COIN_SUPPLY_CAP;
    } else if (base_reward > UINT64_MAX - already_generated_coins) {
      return refuse_and_return_taken();
    } else {
      already_generated_coins += base_reward;
    }
  } else {
    bvc.m_partial_reward = false;
    const drav_policy::counters counters = chain.m_db->get_block_drav_policy_counters(height - 1);
    // The bounds and the tail's room are checked by the reward rule itself.
    if (!get_block_reward(0, 0, 0, base_reward, native_hf_version, &counters)) return refuse();
  }

  cumulative_difficulty = current_diffic;
  if (height > 0) cumulative_difficulty += chain.m_db->get_block_cumulative_difficulty(height - 1);

  block_ms = elapsed_ms(started);
  if (precomputed) {
    block_ms += chain.m_batch_pow_time_per_block;
    pow_ms += chain.m_batch_pow_time_per_block;
  }
  return true;
}

// The block and its transactions into the store; a failed write fails the
// sync batch it belongs to.
bool Blockchain::main_chain_block::write() {
  try {
    const std::uint64_t long_term_block_weight = chain.get_next_long_term_block_weight(cumulative_block_weight);
    if (native) {
      std::vector<transaction> plain_txs;
      plain_txs.reserve(txs.size());
      for (const auto& entry : txs) plain_txs.push_back(entry.first);
      const std::uint64_t mana = round_entry ? zeld_htp::verified_mana_amount(bl) : 0;
      drav_staking::native_chain_writer::store_validated_in_batch(
          dynamic_cast<BlockchainLMDB&>(*chain.m_db), chain.m_nettype, bl, plain_txs, cumulative_block_weight,
          chain.m_block_weight_median, long_term_block_weight, cumulative_difficulty, chain.m_hardfork.get(), mana);
      new_height = chain.m_db->height();
      already_generated_coins = chain.m_db->get_block_already_generated_coins(new_height - 1);
      if (chain.m_drav_rules.policy_active && !round_entry) {
        for (const crypto::hash& tx_id : bl.tx_hashes)
          if (chain.m_db->txpool_has_tx(tx_id, relay_category::all)) chain.m_drav_pool_flush_txids.push_back(tx_id);
      }
    } else {
      new_height = chain.m_db->add_block(std::make_pair(bl, block_to_blob(bl)), cumulative_block_weight,
                                         long_term_block_weight, cumulative_difficulty, already_generated_coins, txs);
    }
    chain.m_db->writer_moved(bl.tx_hashes);
  } catch (const std::exception& e) {
    MERROR("Error adding block with hash: " << id << " to blockchain, what = " << e.what());
    chain.m_batch_ok = false;
    // The block passed its checks: a store error is the store's failure, not the block's.
    if (dynamic_cast<const DB_ERROR*>(&e) != nullptr) chain.m_store_failure = e.what();
    return refuse_and_return_taken();
  }
  return true;
}

void Blockchain::main_chain_block::log_added() const {
  MINFO("+++++ BLOCK SUCCESSFULLY ADDED\nid:\t"
        << id << "\nPoW:\t" << proof_of_work << "\nHEIGHT " << new_height - 1 << ", difficulty:\t" << current_diffic
        << "\nblock reward: " << print_money(fee_summary + base_reward) << "(" << print_money(base_reward) << " + "
        << print_money(fee_summary) << "), coinbase_weight: " << coinbase_weight << ", cumulative weight: "
        << cumulative_block_weight << ", " << block_ms << "(" << difficulty_ms << "/" << pow_ms << ")ms");
}

// The pool, the fork tracker's pool check, the miners and the block listeners
// learn of the new block. A round member leaves this to the round code, which
// finishes the round once, after its last member.
void Blockchain::main_chain_block::announce() {
  if (round_entry) return;

  if (!replaying) chain.m_tx_pool.on_blockchain_inc(new_height, id);
  chain.get_difficulty_for_next_block();
  chain.invalidate_block_template_cache();
  if (replaying) return;

  const std::uint8_t new_hf_version = chain.m_hardfork->get_current_version();
  if (new_hf_version != hf_version && new_height != 1) {
    MCINFO("global", "Validating txpool for v" << static_cast<unsigned>(new_hf_version));
    chain.m_tx_pool.validate(new_hf_version);
  }

  const crypto::hash seed_hash = chain.get_block_id_by_height(rx_seedheight(new_height));
  chain.notify_txpool_event(std::move(pool_events));
  if (!chain.m_switching_chains) {
    chain.send_miner_notifications(new_height, seed_hash, id, already_generated_coins);
    for (const BlockNotifyCallback& notifier : chain.m_block_notifiers)
      notifier(new_height - 1, tesso::span<const block>(&bl, 1));
  }

  if (chain.m_hardfork->get_current_version() > 11)
    rx_set_main_seedhash(reinterpret_cast<const char*>(seed_hash.data), tools::get_max_concurrency());
}

// Puts back into the pool what was taken out of it for this block.
void Blockchain::main_chain_block::return_taken() {
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i].taken) continue;
    tx_verification_context return_tvc{};
    if (chain.m_tx_pool.add_tx(txs[i].first, taken[i].id, txs[i].second, taken[i].weight, return_tvc,
                               relay_method::block, true, hf_version, hf_version))
      continue;
    MERROR("Failed to return taken transaction with hash: " << taken[i].id << " to tx_pool");
    chain.m_db->writer_dropped(taken[i].id);
  }
}

bool Blockchain::handle_block_to_main_chain(const block& bl, block_verification_context& bvc) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  const crypto::hash id = get_block_hash(bl);
  pool_supplement supplement;
  return handle_block_to_main_chain(bl, id, bvc, supplement);
}

bool Blockchain::handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                            pool_supplement& extra_block_txs) {
  MTRACE("Blockchain::handle_block_to_main_chain");
  main_chain_block step(*this, bl, id, bvc, extra_block_txs);
  tools::lock_guard lock(m_chain_lock);
  step.lock_held_by(*this);

  // A context that already failed would pass every check below and be written.
  if (bvc.m_verification_failed) {
    MERROR("Blocks that failed verification should not reach here");
    return false;
  }

  db_rtxn_guard rtxn_guard(m_db.get());
  if (!step.check_header() || !step.check_proof_of_work() || !step.check_miner_tx_and_supplement() ||
      !step.gather_txs() || !step.settle_reward())
    return false;
  rtxn_guard.stop();

  if (!step.write()) return false;
  update_next_cumulative_weight_limit();
  step.log_added();

  bvc.m_added_to_main_chain = true;
  ++m_blocks_since_sync;
  step.announce();
  return true;
}

}  // namespace cryptonote
