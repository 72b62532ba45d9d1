// Node summary, version and fork state, traffic totals, rate and peer limits,
// and drav stake positions.

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/drav_policy.h"
#include "cryptonote_basic/drav_policy_counters.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/drav_staking_funding_view.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/connection_basic.h"
#include "tesso/net/network_throttle.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/rpc_wide_value.h"
#include "rpc/tip_reads.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

using namespace rpc_helpers;

namespace {

constexpr std::uint64_t database_size_step = 5368709120ull;  // restricted callers see 5 GiB steps only
constexpr std::uint64_t premine_atomic = 15000000000000000ull;
constexpr std::uint64_t main_staking_activation_height = 10000;
constexpr std::uint64_t fake_staking_activation_height = 61;
constexpr std::uint32_t rpc_version = (3u << 16) | 17u;
constexpr bool version_is_release = false;
constexpr std::uint64_t default_limit_down_kbps = 32768;
constexpr std::uint64_t default_limit_up_kbps = 8192;

// This build carries no commit id.
std::string full_version() { return TARVIK_VERSION_FULL; }

void store_128(const difficulty_type& value, std::uint64_t& low, std::string& wide, std::uint64_t& top64) {
  store_wide_value(to_wide(value), low, wide, top64);
}

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// What values kept from the store are checked against; an empty stamp, which
// keeps nothing, for a store of another kind.
BlockchainLMDB::file_stamp stamp_of(const BlockchainLMDB* lmdb) {
  return lmdb ? lmdb->get_file_stamp() : BlockchainLMDB::file_stamp{};
}

// The tracker shows its table only as the earliest height per version.
// Versions and heights rise strictly along the table, so a version starts an
// entry exactly where the next version's earliest height differs.
std::vector<std::pair<std::uint8_t, std::uint64_t>> fork_table(const Blockchain& chain) {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> table;
  for (unsigned v = 1; v <= 255; ++v) {
    const std::uint64_t height = chain.get_earliest_ideal_height_for_version(static_cast<std::uint8_t>(v));
    if (height == ~0ull) break;
    const std::uint64_t next =
        v == 255 ? ~0ull : chain.get_earliest_ideal_height_for_version(static_cast<std::uint8_t>(v + 1));
    if (next != height) table.emplace_back(static_cast<std::uint8_t>(v), height);
  }
  return table;
}

// The version of the entry after the last one reached at `chain_height`.
std::uint8_t next_fork_version(const Blockchain& chain, std::uint64_t chain_height) {
  const auto table = fork_table(chain);
  for (std::size_t n = table.size(); n-- > 0;)
    if (table[n].second <= chain_height) return n + 1 == table.size() ? table[n].first : table[n + 1].first;
  return table.empty() ? 1 : table.front().first;
}

const char* nettype_name(network_type type) {
  switch (type) {
    case MAINNET:
      return "mainnet";
    case TESTNET:
      return "testnet";
    case STAGENET:
      return "stagenet";
    default:
      return "fakechain";
  }
}

}  // namespace

struct core_rpc_server::tip_info {
  std::uint64_t height = 0;
  crypto::hash top{};
  std::string top_block_hash;
  drav_policy::counters counters{};
  bool native = false;
  std::uint64_t mana_issued = 0;
  std::uint8_t hard_fork_version = 0;
  std::uint64_t difficulty = 0, difficulty_top64 = 0;
  std::string wide_difficulty;
  std::uint64_t target = 0;
  std::uint64_t tx_count = 0;
  std::uint64_t cumulative_difficulty = 0, cumulative_difficulty_top64 = 0;
  std::string wide_cumulative_difficulty;
  std::uint64_t block_weight_limit = 0, block_weight_median = 0;
  // From the tip's own snapshot, where the chain's timestamps fix it.
  std::optional<std::uint64_t> adjusted_time;
  // Rows of the store in the same snapshot, read again for each stamp: the
  // pool's size for each caller (unrestricted, restricted) and the number of
  // alternative blocks.
  std::uint64_t pool[2] = {0, 0};
  std::uint64_t alt_blocks = 0;
  // The store's stamp read before the tip was last found to be this one.
  BlockchainLMDB::file_stamp stamp;
};

// Checked against the tip whenever the store's stamp moved (any commit, by
// this process or another, moves it), so no path that moves the tip, a pop
// or a failed switch included, can leave it stale; everything else it holds
// is read once per tip. The database's size is not among them: the pool's
// writes move it too.
template <class Stamp>
const std::shared_ptr<const core_rpc_server::tip_info>& core_rpc_server::current_tip_info(const Stamp& stamp) {
  struct kept_tip {
    const core_rpc_server* server = nullptr;
    std::shared_ptr<const tip_info> info;
  };
  static thread_local kept_tip kept;
  if (stamp.env_generation != 0 && kept.server == this && kept.info && kept.info->stamp == stamp) return kept.info;
  kept.server = this;
  kept.info = find_tip_info(stamp);
  return kept.info;
}

// The tip, its store records and the chain's values beside it, as
// read_standing_tip reads them. Kept only when the tip stood still.
template <class Stamp>
std::shared_ptr<const core_rpc_server::tip_info> core_rpc_server::find_tip_info(const Stamp& stamp) {
  Blockchain& chain = m_core.get_blockchain();
  BlockchainDB& db = chain.get_db();
  const auto* lmdb = dynamic_cast<const BlockchainLMDB*>(&db);
  const bool stamped = stamp.env_generation != 0;
  if (stamped) {
    tools::lock_guard lock(m_tip_info_lock);
    if (m_tip_info && m_tip_info->stamp == stamp) return m_tip_info;
  }
  // A new record for the snapshot's tip; null with `same` set when the kept one stands for it.
  auto read_records = [&](bool again, std::shared_ptr<const tip_info>& same) -> std::shared_ptr<tip_info> {
    const rpc::tip_snapshot rtxn(db, again);
    const BlockchainDB::chain_tip tip = db.current_tip();
    if (tip.height == 0) return nullptr;
    // Any commit moves the stamp, a pool's among them: the counts are read for each.
    const std::uint64_t pool_all = db.get_txpool_tx_count(relay_category::all);
    const std::uint64_t pool_broadcast = db.get_txpool_tx_count(relay_category::broadcasted);
    const std::uint64_t alt_blocks = db.get_alt_block_count();
    const auto counted = [&](tip_info& t) {
      t.pool[0] = pool_all;
      t.pool[1] = pool_broadcast;
      t.alt_blocks = alt_blocks;
    };
    {
      tools::lock_guard lock(m_tip_info_lock);
      if (m_tip_info && m_tip_info->height == tip.height && m_tip_info->top == tip.top) {
        if (m_tip_info->stamp != stamp || !stamped) {
          auto restamped = std::make_shared<tip_info>(*m_tip_info);
          restamped->stamp = stamp;
          counted(*restamped);
          m_tip_info = std::move(restamped);
        }
        same = m_tip_info;
        return nullptr;
      }
    }
    auto info = std::make_shared<tip_info>();
    counted(*info);
    info->height = tip.height;
    info->top = tip.top;
    info->stamp = stamp;
    info->top_block_hash = tesso::to_hex::string(tesso::as_byte_span(tip.top));
    info->counters = db.get_block_drav_policy_counters(tip.height - 1);
    info->native = lmdb && lmdb->native_features();
    if (info->native) info->mana_issued = db.get_block_already_generated_coins(tip.height - 1);
    info->hard_fork_version = db.get_hard_fork_version(tip.height - 1);
    info->tx_count = minus_or_zero(db.get_tx_count(), tip.height);
    store_128(db.get_block_cumulative_difficulty(tip.height - 1), info->cumulative_difficulty,
              info->wide_cumulative_difficulty, info->cumulative_difficulty_top64);
    info->adjusted_time = chain.get_stored_adjusted_time(tip.height);
    return info;
  };
  // The records and then the chain's values; whether the top stood still meanwhile.
  auto read_all = [&](bool again, std::shared_ptr<const tip_info>& same, std::shared_ptr<tip_info>& info) {
    info = read_records(again, same);
    if (!info) return true;
    const several_snapshots_allowed beside(rpc::values_beside_tip);
    store_128(chain.get_difficulty_for_next_block(), info->difficulty, info->wide_difficulty, info->difficulty_top64);
    info->target = chain.get_difficulty_target();
    info->block_weight_limit = chain.get_current_cumulative_block_weight_limit();
    info->block_weight_median = chain.get_current_cumulative_block_weight_median();
    const BlockchainDB::chain_tip after = db.current_tip();
    return after.height == info->height && after.top == info->top;
  };
  std::shared_ptr<const tip_info> same;
  std::shared_ptr<tip_info> info;
  const bool stood = rpc::read_standing_tip(chain, [&](bool again) { return read_all(again, same, info); });
  if (same) return same;
  if (!info) return nullptr;
  // Only a writer that moves the top without the chain lock gets here: answered, and not kept.
  if (!stood) return info;
  tools::lock_guard lock(m_tip_info_lock);
  m_tip_info = info;
  return info;
}

// The file system is asked at most once a second: its query cost more than all
// other live values of get_info, and a second-old figure of what every write on
// the volume moves says as much. A failed query is not kept: the next asks again.
std::uint64_t core_rpc_server::cached_free_space() {
  const auto now = std::chrono::steady_clock::now();
  // Each worker's last answer first, so that the workers share no lock on
  // the way: the figure is then up to a second old on each of them.
  struct kept_space {
    const core_rpc_server* server = nullptr;
    std::chrono::steady_clock::time_point time{};
    std::uint64_t space = 0;
  };
  static thread_local kept_space kept;
  if (kept.server == this && now - kept.time < std::chrono::seconds(1)) return kept.space;
  tools::lock_guard lock(m_free_space_lock);
  if (!m_free_space_known || now - m_free_space_time >= std::chrono::seconds(1)) {
    m_free_space = m_core.get_free_space();
    m_free_space_time = now;
    m_free_space_known = true;
  }
  kept = kept_space{this, m_free_space_time, m_free_space};
  return m_free_space;
}

bool core_rpc_server::on_get_info(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                                  const connection_context* ctx) {
  RPC_TRACKER(get_info);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_INFO>(invoke_http_mode::JSON, "/getinfo", req, res, r)) {
    if (!(m_restricted && ctx)) {
      res.bootstrap_daemon_address = bootstrap_daemon_address();
      res.was_bootstrap_ever_used = true;
    }
    return r;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  const bool restricted = m_restricted && ctx != nullptr;
  Blockchain& chain = m_core.get_blockchain();
  const network_type nettype = m_core.get_network_type();

  // One stamp for the whole answer, read before the tip, the counts and the
  // size: a commit after it moves the next call's stamp. Each read of it is a
  // counted read of the store.
  const auto* lmdb = dynamic_cast<const BlockchainLMDB*>(&chain.get_db());
  const BlockchainLMDB::file_stamp stamp = stamp_of(lmdb);
  const std::shared_ptr<const tip_info>& tip = current_tip_info(stamp);
  if (!tip) return false;
  res.height = tip->height;
  res.top_block_hash = tip->top_block_hash;
  res.drav_policy_accounting_version = 1;
  res.drav_original_mined_atomic = tip->counters.original_mined;
  res.drav_staking_issued_atomic = tip->counters.staking_issued;
  res.drav_staking_reserved_atomic = tip->counters.staking_reserved;
  res.drav_safety_issued_atomic = tip->counters.safety_issued;
  if (tip->native)
    res.zeld_mana_issued_atomic = tip->mana_issued - premine_atomic - tip->counters.staking_issued -
                                  tip->counters.safety_issued - tip->counters.original_mined;
  std::uint64_t activation = main_staking_activation_height;
  if (nettype == MAINNET || nettype == FAKECHAIN) {
    if (nettype == FAKECHAIN) activation = fake_staking_activation_height;
    res.zeld_staking_activation_height = activation;
    res.zeld_rules_version = 1;
    res.zeld_lane_retarget_activation_height = zeld_htp::lane_retarget_activation_height();
    res.zeld_lane_retarget_not_before = zeld_htp::lane_retarget_activation_not_before();
  }
  res.drav_staking_active = res.height > activation && chain.allows_drav_staking_pool(tip->hard_fork_version);

  res.target_height = m_p2p.is_synchronized() ? 0 : m_core.get_target_blockchain_height();
  res.difficulty = tip->difficulty;
  res.wide_difficulty = tip->wide_difficulty;
  res.difficulty_top64 = tip->difficulty_top64;
  res.target = tip->target;
  res.tx_count = tip->tx_count;
  res.tx_pool_size = tip->pool[restricted];
  if (!restricted) {
    res.alt_blocks_count = tip->alt_blocks;
    res.outgoing_connections_count = m_p2p.get_public_outgoing_connections_count();
    res.incoming_connections_count =
        minus_or_zero(m_p2p.get_public_connections_count(), res.outgoing_connections_count);
    const int sockets = m_net_server.get_shared_state().m_sock_count.load();
    res.rpc_connections_count = sockets > 0 ? static_cast<std::uint64_t>(sockets - 1) : 0;
    res.white_peerlist_size = m_p2p.get_public_white_peers_count();
    res.grey_peerlist_size = m_p2p.get_public_gray_peers_count();
  }
  res.mainnet = nettype == MAINNET;
  res.testnet = nettype == TESTNET;
  res.stagenet = nettype == STAGENET;
  res.nettype = nettype_name(nettype);
  res.cumulative_difficulty = tip->cumulative_difficulty;
  res.wide_cumulative_difficulty = tip->wide_cumulative_difficulty;
  res.cumulative_difficulty_top64 = tip->cumulative_difficulty_top64;
  res.block_size_limit = res.block_weight_limit = tip->block_weight_limit;
  res.block_size_median = res.block_weight_median = tip->block_weight_median;
  // Below the window the local clock's, which reads nothing.
  res.adjusted_time = tip->adjusted_time ? *tip->adjusted_time : chain.get_adjusted_time(res.height);

  res.offline = m_core.is_offline();
  if (restricted) {
    res.start_time = 0;
    res.free_space = ~0ull;
    res.height_without_bootstrap = 0;
  } else {
    res.start_time = static_cast<std::uint64_t>(m_core.get_start_time());
    res.free_space = cached_free_space();
    res.height_without_bootstrap = res.height;
    res.bootstrap_daemon_address = bootstrap_daemon_address();
    res.was_bootstrap_ever_used = m_was_bootstrap_ever_used;
  }

  const std::uint64_t size = lmdb ? lmdb->get_database_size(stamp) : chain.get_db().get_database_size();
  if (restricted) {
    // a size above the last step would wrap to 0: the top step stands for it
    const std::uint64_t steps = size / database_size_step + (size % database_size_step ? 1 : 0);
    res.database_size = steps > ~0ull / database_size_step ? (~0ull / database_size_step) * database_size_step
                                                           : steps * database_size_step;
  } else {
    res.database_size = size;
    res.update_available = m_core.is_new_version_available();
    res.version = full_version();
  }

  res.synchronized = check_core_ready();
  res.busy_syncing = m_p2p.is_busy_syncing();
  res.restricted = restricted;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_info_json(const COMMAND_RPC_GET_INFO::request_t& req,
                                       COMMAND_RPC_GET_INFO::response_t& res, tesso::json_rpc::error& error,
                                       const connection_context* ctx) {
  if (!on_get_info(req, res, ctx) || res.status != "OK") {
    error.code = -5;
    error.message = res.status;
    return false;
  }
  return true;
}

bool core_rpc_server::on_get_version(const COMMAND_RPC_GET_VERSION::request_t& req,
                                     COMMAND_RPC_GET_VERSION::response_t& res, tesso::json_rpc::error&,
                                     const connection_context*) {
  RPC_TRACKER(get_version);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_VERSION>(invoke_http_mode::JSON_RPC, "get_version", req, res,
                                                                 r))
    return r;
  res.version = rpc_version;
  res.release = version_is_release;
  res.current_height = m_core.get_current_blockchain_height();
  res.target_height = m_p2p.is_synchronized() ? 0 : m_core.get_target_blockchain_height();
  for (const auto& entry : fork_table(m_core.get_blockchain())) res.hard_forks.push_back({entry.first, entry.second});
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req,
                                        COMMAND_RPC_HARD_FORK_INFO::response_t& res, tesso::json_rpc::error&,
                                        const connection_context* ctx) {
  RPC_TRACKER(hard_fork_info);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_HARD_FORK_INFO>(invoke_http_mode::JSON_RPC, "hard_fork_info", req,
                                                                    res, r))
    return r;
  if (!charge_payment(req, res, tracker, ctx, 1)) return true;
  Blockchain& chain = m_core.get_blockchain();
  const std::uint8_t version = req.version ? req.version : next_fork_version(chain, chain.get_db().height());
  res.version = chain.get_current_hard_fork_version();
  res.enabled =
      chain.get_hard_fork_voting_info(version, res.window, res.votes, res.threshold, res.earliest_height, res.voting);
  res.state = static_cast<std::uint32_t>(chain.get_hard_fork_state());
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_net_stats(const COMMAND_RPC_GET_NET_STATS::request_t&,
                                       COMMAND_RPC_GET_NET_STATS::response_t& res, const connection_context*) {
  RPC_TRACKER(get_net_stats);
  using tesso::net_utils::network_throttle_manager;
  res.start_time = static_cast<std::uint64_t>(m_core.get_start_time());
  {
    tools::lock_guard lock(network_throttle_manager::m_lock_get_global_throttle_in);
    network_throttle_manager::get_global_throttle_in().get_stats(res.total_packets_in, res.total_bytes_in);
  }
  {
    tools::lock_guard lock(network_throttle_manager::m_lock_get_global_throttle_out);
    network_throttle_manager::get_global_throttle_out().get_stats(res.total_packets_out, res.total_bytes_out);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_limit(const COMMAND_RPC_GET_LIMIT::request_t& req, COMMAND_RPC_GET_LIMIT::response_t& res,
                                   const connection_context*) {
  RPC_TRACKER(get_limit);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_LIMIT>(invoke_http_mode::JSON, "/get_limit", req, res, r))
    return r;
  using tesso::net_utils::connection_basic;
  res.limit_down = connection_basic::get_rate_down_limit();
  res.limit_up = connection_basic::get_rate_up_limit();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_limit(const COMMAND_RPC_SET_LIMIT::request_t& req, COMMAND_RPC_SET_LIMIT::response_t& res,
                                   const connection_context*) {
  RPC_TRACKER(set_limit);
  using tesso::net_utils::connection_basic;
  // One direction after the other: a refused upload value leaves the
  // download limit set just before in force, and the answer says it was refused.
  if (req.limit_down < -1) {
    res.status = "Invalid parameter";
    return true;
  }
  if (req.limit_down > 0)
    connection_basic::set_rate_down_limit(static_cast<std::uint64_t>(req.limit_down));
  else if (req.limit_down == -1)
    connection_basic::set_rate_down_limit(default_limit_down_kbps);
  if (req.limit_up < -1) {
    res.status = "Invalid parameter";
    return true;
  }
  if (req.limit_up > 0)
    connection_basic::set_rate_up_limit(static_cast<std::uint64_t>(req.limit_up));
  else if (req.limit_up == -1)
    connection_basic::set_rate_up_limit(default_limit_up_kbps);
  res.limit_down = static_cast<std::int64_t>(connection_basic::get_rate_down_limit());
  res.limit_up = static_cast<std::int64_t>(connection_basic::get_rate_up_limit());
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_out_peers(const COMMAND_RPC_OUT_PEERS::request_t& req, COMMAND_RPC_OUT_PEERS::response_t& res,
                                   const connection_context*) {
  RPC_TRACKER(out_peers);
  if (req.set) m_p2p.change_max_out_public_peers(req.out_peers);
  res.out_peers = m_p2p.get_max_out_public_peers();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_in_peers(const COMMAND_RPC_IN_PEERS::request_t& req, COMMAND_RPC_IN_PEERS::response_t& res,
                                  const connection_context*) {
  RPC_TRACKER(in_peers);
  if (req.set) m_p2p.change_max_in_public_peers(req.in_peers);
  res.in_peers = m_p2p.get_max_in_public_peers();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_drav_stake(const COMMAND_RPC_GET_DRAV_STAKE::request_t& req,
                                        COMMAND_RPC_GET_DRAV_STAKE::response_t& res, tesso::json_rpc::error& error,
                                        const connection_context* ctx) {
  RPC_TRACKER(get_drav_stake);
  bool r;
  if (use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_DRAV_STAKE>(invoke_http_mode::JSON_RPC, "get_drav_stake", req,
                                                                    res, r))
    return r;
  crypto::hash txid{};
  if (req.txid.size() != 64 || !parse_hash256(req.txid, txid)) {
    error.code = -1;
    error.message = "Expected a 32-byte transaction hash in hexadecimal";
    return false;
  }
  if (!charge_payment_min1(req, res, tracker, ctx, 1)) return true;
  try {
    BlockchainDB& db = m_core.get_blockchain().get_db();
    const auto* lmdb = dynamic_cast<const BlockchainLMDB*>(&db);
    if (!lmdb) throw std::runtime_error("the chain store is not the LMDB store");
    db_rtxn_guard rtxn(&db);
    res.height = db.height();
    res.tip_hash = tesso::to_hex::string(tesso::as_byte_span(db.top_block_hash()));
    drav_policy::stored_lock lock;
    res.found = lmdb->get_drav_stake_lock(drav_staking::outpoint(txid, req.output_index), lock);
    if (res.found) {
      const drav_staking::chain_funding_view view(db);
      res.chain_time = view.chain_time();
      res.principal_atomic = std::to_string(lock.principal);
      res.agreed_reward_atomic = std::to_string(lock.agreed_reward);
      res.opened_height = lock.opened_height;
      res.opened_at = lock.opened_at;
      res.unlock_at = lock.unlock_at;
      res.term_days = lock.term_days;
      res.settled = lock.settled;
      res.reward_claimable = !lock.settled && res.chain_time >= lock.unlock_at;
    }
  } catch (const std::exception& e) {
    MWARNING("Could not read DRAV staking position: " << e.what());
    error.code = -5;
    error.message = "Could not read the canonical DRAV staking position";
    return false;
  }
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
