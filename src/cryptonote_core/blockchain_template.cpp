// Block templates for miners, the template cache and the miner data feed.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "common/platform/wall_clock.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/verification_context.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Builds the block a miner works on, either on the chain tip or on a block the caller names, and
// gathers the raw figures for miners that build their own. A template gets its header, difficulty,
// seed and reward counters first, then transactions from the pool, and last a miner transaction
// whose weight must match the weight it was built for. Templates on the tip are cached and reused
// while tip, address, nonce and pool cookie stay the same. The pool lock is taken before the chain
// lock throughout.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Below this version no seed is looked up and the seed hash stays null.
constexpr std::uint8_t first_seed_version = 12;
constexpr std::uint8_t drav_version = 17;
constexpr int balancing_tries = 10;
constexpr std::uint64_t max_original_mined = BASE_EMISSION_CAP;

// Other networks get a subsidy of 0, which leaves the expected reward as the pool worked it out.
bool pays_htp_subsidy(network_type nettype) { return nettype == MAINNET || nettype == FAKECHAIN; }

// Moves the emission counters over one block of an alternative chain.
// Staking changes inside the block are not replayed.
bool carry_counters(drav_policy::counters& c, std::uint8_t block_version) {
  // The issued amount is checked first so that the subtraction cannot wrap. With a cap of 100 and
  // 60 issued, a reserve of 40 passes and 41 is refused.
  if (c.original_mined > max_original_mined || c.staking_issued > STAKING_RESERVE_CAP ||
      c.staking_reserved > STAKING_RESERVE_CAP - c.staking_issued)
    return false;
  // Once the cap is reached there is no subsidy left to add; blocks of drav_version add the safety
  // reward instead, and other versions change nothing.
  if (c.original_mined == max_original_mined) {
    if (block_version != drav_version) return true;
    if (c.safety_issued > UINT64_MAX - SAFETY_REWARD) return false;
    c.safety_issued += SAFETY_REWARD;
    return true;
  }
  // The drav regime of the reward rule is the halving schedule.
  std::uint64_t subsidy = 0;
  // Passes drav_version whatever version the block has, and reads the counters as they stood
  // before this block.
  if (!get_block_reward(0, 0, 0, subsidy, drav_version, &c)) return false;
  c.original_mined += subsidy;
  return true;
}

// The miner transaction of a template whose transactions weigh `txs_weight`.
bool build_balanced_miner_tx(block& b, std::uint64_t height, std::size_t median_weight,
                             std::uint64_t already_generated_coins, std::size_t txs_weight, std::uint64_t fee,
                             const account_public_address& miner_address, const blobdata& ex_nonce,
                             const drav_policy::counters* counters_ptr, std::uint64_t subsidy) {
  // Up to 11 outputs before version 4, a single one from then on.
  const std::size_t max_outs = b.major_version < 4 ? 11 : 1;
  // The miner transaction's own weight is not known yet, so this first build uses the weight of
  // the others alone and serves to get an estimate.
  if (!construct_miner_tx(height, median_weight, already_generated_coins, txs_weight, fee, miner_address, b.miner_tx,
                          ex_nonce, max_outs, b.major_version, nullptr, counters_ptr, subsidy)) {
    MERROR("Failed to construct miner tx, first chance");
    return false;
  }

  // The miner transaction's weight is part of the block weight it is built
  // for, so it is rebuilt until both agree, padding the extra if needed.
  std::size_t cumulative_weight = txs_weight + get_transaction_weight(b.miner_tx);
  bool balanced = false;
  // Example with transactions of 1000 and a first miner transaction of 100: the target is 1100. If
  // the rebuild weighs 103, the target becomes 1103 and it is built again; if that one weighs 100,
  // three zero bytes of padding close the gap.
  for (int try_count = 0; try_count < balancing_tries && !balanced; ++try_count) {
    if (!construct_miner_tx(height, median_weight, already_generated_coins, cumulative_weight, fee, miner_address,
                            b.miner_tx, ex_nonce, max_outs, b.major_version, nullptr, counters_ptr, subsidy)) {
      MERROR("Failed to construct miner tx, second chance");
      return false;
    }
    const std::size_t coinbase_weight = get_transaction_weight(b.miner_tx);
    // Too heavy for the target: padding can only add weight, so the target is raised and the
    // transaction rebuilt.
    if (coinbase_weight > cumulative_weight - txs_weight) {
      cumulative_weight = txs_weight + coinbase_weight;
      continue;
    }
    if (coinbase_weight < cumulative_weight - txs_weight) {
      const std::size_t delta = cumulative_weight - txs_weight - coinbase_weight;
      b.miner_tx.extra.insert(b.miner_tx.extra.end(), delta, 0);
      // The extra was changed in place, so hashes cached for the old bytes must go.
      b.miner_tx.invalidate_hashes();
      if (cumulative_weight == txs_weight + get_transaction_weight(b.miner_tx)) {
        balanced = true;
        break;
      }
      // The extra's length prefix may have grown by a byte.
      if (cumulative_weight + 1 != txs_weight + get_transaction_weight(b.miner_tx)) {
        MERROR("unexpected case: cumulative_weight="
               << cumulative_weight << " + 1 is not equal txs_cumulative_weight=" << txs_weight
               << " + get_transaction_weight(b.miner_tx)=" << get_transaction_weight(b.miner_tx));
        return false;
      }
      b.miner_tx.extra.pop_back();
      b.miner_tx.invalidate_hashes();
      // Still fails at the boundary itself: 120 padded by 8 is 128 bytes and one over, while 127
      // bytes lose the prefix byte too and end one short.
      if (cumulative_weight == txs_weight + get_transaction_weight(b.miner_tx)) {
        MDEBUG("Setting extra for block: " << b.miner_tx.extra.size() << ", try_count=" << try_count);
        balanced = true;
        break;
      }
      MDEBUG("Miner tx creation has no luck with delta_extra size = " << delta << " and " << delta - 1);
      // Here delta is at least 1, so the subtraction cannot wrap.
      cumulative_weight += delta - 1;
      continue;
    }
    balanced = true;
  }
  if (!balanced) {
    MERROR("Failed to create_block_template with " << balancing_tries << " tries");
    return false;
  }
  // Last check that the weight used for the reward is the weight of the finished block.
  if (cumulative_weight != txs_weight + get_transaction_weight(b.miner_tx)) {
    MERROR("unexpected case: cumulative_weight="
           << cumulative_weight << " is not equal txs_cumulative_weight=" << txs_weight
           << " + get_transaction_weight(b.miner_tx)=" << get_transaction_weight(b.miner_tx));
    return false;
  }
  return true;
}

}  // namespace

// Clears the flag and leaves the old contents in place. create_block_template calls this with the
// chain lock already held, so the same thread must be able to take that lock twice.
void Blockchain::invalidate_block_template_cache() {
  tools::lock_guard lock(m_chain_lock);
  MDEBUG("Invalidating block template cache");
  m_template_cache_valid = false;
}

void Blockchain::cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                                      const difficulty_type& diff, std::uint64_t height, std::uint64_t expected_reward,
                                      std::uint64_t seed_height, const crypto::hash& seed_hash,
                                      std::uint64_t pool_cookie) {
  MDEBUG("Setting block template cache");
  // Filled by position, so the order here has to follow the fields of template_cache.
  m_cached_template =
      template_cache{b, address, nonce, diff, height, expected_reward, seed_height, seed_hash, pool_cookie};
  m_template_cache_valid = true;
}

bool Blockchain::create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                                       std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                       std::uint64_t& seed_height, crypto::hash& seed_hash) {
  // A null from_block means the chain tip, the one case that uses the cache.
  return create_block_template(b, nullptr, miner_address, di, height, expected_reward, ex_nonce, seed_height,
                               seed_hash);
}

// On failure the output arguments may already be partly written, so the caller should use them
// only when this returns true.
bool Blockchain::create_block_template(block& b, const crypto::hash* from_block,
                                       const account_public_address& miner_address, difficulty_type& diffic,
                                       std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                       std::uint64_t& seed_height, crypto::hash& seed_hash) {
  MTRACE("Blockchain::create_block_template");
  seed_hash = crypto::null_hash;

  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());

  const std::uint64_t now = static_cast<std::uint64_t>(platform::wall_clock_seconds());
  // A request for a named block neither reads the cache nor invalidates it.
  if (m_template_cache_valid && !from_block) {
    template_cache& cached = m_cached_template;
    const bool address_same = cached.address == miner_address;
    const bool nonce_same = cached.nonce == ex_nonce;
    const bool cookie_same = cached.pool_cookie == m_tx_pool.cookie();
    // The tip is compared as well, since a new block makes the template stale even if the pool did
    // not change.
    if (address_same && nonce_same && cookie_same && cached.b.prev_id == get_tail_id()) {
      MDEBUG("Using cached template");
      // The time only moves forward, and is stored back so that later hits do not return an older
      // one.
      if (cached.b.timestamp < now) cached.b.timestamp = now;
      b = cached.b;
      diffic = cached.difficulty;
      height = cached.height;
      expected_reward = cached.expected_reward;
      seed_height = cached.seed_height;
      seed_hash = cached.seed_hash;
      return true;
    }
    MDEBUG("Not using cached template: address " << address_same << ", nonce " << nonce_same << ", cookie "
                                                 << cookie_same << ", from_block " << 0);
    invalidate_block_template_cache();
  }

  // A block reused by the caller must not carry old transactions into this one.
  b = block();
  std::size_t median_weight = 0;
  std::uint64_t already_generated_coins = 0;
  std::optional<drav_policy::counters> counters;

  if (!from_block) {
    height = m_db->height();
    b.major_version = m_hardfork->get_current_version();
    b.minor_version = m_hardfork->get_ideal_version();
    b.prev_id = get_tail_id();
    // The limit is twice the median, so half of it is handed on as the median.
    median_weight = m_block_weight_limit / 2;
    diffic = get_difficulty_for_next_block();
    // An empty chain has no previous block, and height - 1 would wrap.
    already_generated_coins = height > 0 ? m_db->get_block_already_generated_coins(height - 1) : 0;
    counters = drav_reward_counters(height, b.major_version);
    if (m_hardfork->get_current_version() >= first_seed_version) {
      std::uint64_t next_seed_height = 0;
      rx_seedheights(height, &seed_height, &next_seed_height);
      seed_hash = get_block_id_by_height(seed_height);
    }
  } else if (!template_on_block(b, *from_block, diffic, height, seed_height, seed_hash, median_weight,
                                already_generated_coins, counters)) {
    return false;
  }

  // Set after the header is filled on either path, because the median check below works on the
  // finished header.
  b.timestamp = now;
  std::uint64_t median_ts = 0;
  // Only a clock behind the recent blocks moves the timestamp; a refusal for
  // lying in the future (another clock's view) leaves no median to use.
  if (!check_block_timestamp(b, median_ts) && median_ts > b.timestamp) b.timestamp = median_ts;

  if (diffic == 0) {
    MERROR("difficulty overhead.");
    return false;
  }

  const std::uint64_t subsidy = pays_htp_subsidy(m_nettype) ? zeld_htp::subsidy(height) : 0;
  // Points into the local optional, so it holds for this call only; null means that no counters
  // apply.
  const drav_policy::counters* counters_ptr = counters ? &*counters : nullptr;
  std::size_t txs_weight = 0;
  std::uint64_t fee = 0;
  // Picks the transactions and reports their total weight and fees, which the miner transaction is
  // then built from.
  if (!m_tx_pool.fill_block_template(b, median_weight, already_generated_coins, txs_weight, fee, expected_reward,
                                     b.major_version, counters_ptr, subsidy))
    return false;
  // Read under the same pool lock as the fill, so the cached cookie belongs to exactly these
  // transactions.
  const std::uint64_t pool_cookie = m_tx_pool.cookie();

  if (!build_balanced_miner_tx(b, height, median_weight, already_generated_coins, txs_weight, fee, miner_address,
                               ex_nonce, counters_ptr, subsidy))
    return false;

  // A subsidy replaces the figure from the pool: a subsidy of 50 with 2 in fees gives 52.
  if (subsidy != 0) expected_reward = subsidy + fee;
  if (!from_block)
    cache_block_template(b, miner_address, ex_nonce, diffic, height, expected_reward, seed_height, seed_hash,
                         pool_cookie);
  return true;
}

// Fills the header and the chain figures for a parent that may lie on the main chain or on an
// alternative one. An empty alt_chain marks the main chain case in all the branches below.
bool Blockchain::template_on_block(block& b, const crypto::hash& from_block, difficulty_type& diffic,
                                   std::uint64_t& height, std::uint64_t& seed_height, crypto::hash& seed_hash,
                                   std::size_t& median_weight, std::uint64_t& already_generated_coins,
                                   std::optional<drav_policy::counters>& counters) {
  const bool is_alt = m_db->get_alt_block(from_block, nullptr, nullptr);
  if (!is_alt && !m_db->block_exists(from_block)) {
    MERROR("Unknown from block");
    return false;
  }
  std::list<block_extended_info> alt_chain;
  std::vector<std::uint64_t> timestamps;
  block_verification_context bvc{};
  if (!build_alt_chain(from_block, alt_chain, timestamps, bvc)) return false;

  if (alt_chain.empty()) {
    block parent;
    if (!get_block_by_hash(from_block, parent)) {
      MERROR("From block not found");
      return false;
    }
    height = get_block_height(parent) + 1;
    if (m_hardfork->get_current_version() >= first_seed_version) {
      std::uint64_t next_seed_height = 0;
      rx_seedheights(height, &seed_height, &next_seed_height);
      seed_hash = get_block_id_by_height(seed_height);
    }
  } else {
    height = alt_chain.back().height + 1;
    std::uint64_t next_seed_height = 0;
    rx_seedheights(height, &seed_height, &next_seed_height);
    // The seed block lies below the fork, so the main chain has it. For an alternative chain
    // starting at 101, that holds for seed heights up to 100.
    if (alt_chain.front().height > seed_height) {
      seed_hash = get_block_id_by_height(seed_height);
    } else {
      for (const block_extended_info& bei : alt_chain) {
        // A block's id is found in its child's prev_id: with the chain running from 101 to 110 and
        // the seed at 104, block 105 names it.
        if (bei.height == seed_height + 1) {
          seed_hash = bei.block.prev_id;
          break;
        }
      }
    }
  }
  b.major_version = m_hardfork->get_ideal_version(height);
  b.minor_version = m_hardfork->get_ideal_version();
  b.prev_id = from_block;

  if (alt_chain.empty()) {
    median_weight = m_db->get_block_weight(height - 1);
    already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
    counters = drav_reward_counters(height, b.major_version);
  } else {
    const std::size_t w = alt_chain.back().block_weight;
    // Takes 95 percent of the last block's weight, rounded up: 1000 gives 950.
    median_weight = w - w / 20;
    already_generated_coins = alt_chain.back().already_generated_coins;
    // The store knows the counters only up to the fork, so they start at the first alternative
    // block's height and are carried over each block after that.
    counters = drav_reward_counters(alt_chain.front().height, b.major_version);
    if (counters)
      for (const block_extended_info& bei : alt_chain)
        if (!carry_counters(*counters, bei.block.major_version)) return false;
  }

  block_extended_info bei{};
  // Copied after the versions and the parent are set, so the difficulty is worked out for the
  // block as it will be built.
  bei.block = b;
  bei.height = alt_chain.empty() ? m_db->get_block_height(from_block) + 1 : alt_chain.back().height + 1;
  diffic = get_next_difficulty_for_alternative_chain(alt_chain, bei);
  return true;
}

// Returns the inputs of a template without building one: figures for the next block on the tip,
// plus the pool's backlog.
bool Blockchain::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                                crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                                std::uint64_t& already_generated_coins,
                                std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  // Pool before chain, as every writer takes them: no commit moves the top,
  // its records, the next difficulty or the backlog while they are read.
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());
  prev_id = m_db->top_block_hash(&height);
  // The store reports the top block's height and the caller wants the next one: a top at 99 gives
  // 100. It is at least 1 from here on, so height - 1 below cannot wrap and means the top block.
  ++height;
  major_version = m_hardfork->get_ideal_version(height);
  seed_hash = crypto::null_hash;
  // The current version decides whether there is a seed, the same test as for templates, while
  // major_version is the one meant for the new height.
  if (m_hardfork->get_current_version() >= first_seed_version) {
    std::uint64_t seed_height = 0;
    std::uint64_t next_seed_height = 0;
    rx_seedheights(height, &seed_height, &next_seed_height);
    seed_hash = get_block_id_by_height(seed_height);
  }
  difficulty = get_difficulty_for_next_block();
  median_weight = m_block_weight_median;
  already_generated_coins = m_db->get_block_already_generated_coins(height - 1);
  m_tx_pool.get_block_template_backlog(tx_backlog, false);
  return true;
}

}  // namespace cryptonote
