#pragma once
// The handler's life cycle, sync data, callbacks, peer policy, reports,
// pruning stripes, chain requests, block requests and serving blocks.

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_set>

#include "common/network_type.h"
#include "common/pruning.h"
#include "common/sync_weight.h"
#include "common/text_format.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/sync_steps.h"
#include "grendax/storage.h"
#include "grendax/vregistry.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/string_tools.h"

namespace cryptonote {

namespace sync_detail {

constexpr std::uint32_t stripes_log2 = 3;
constexpr std::size_t max_get_objects = 100;
constexpr std::uint64_t idle_limit_us = 240000000;
constexpr std::uint64_t unanswered_limit_us = 20000000;
constexpr std::uint32_t default_max_out_peers = 12;
constexpr std::size_t syncing_peer_floor = 2;
constexpr std::size_t filled_span_limit = 10;
constexpr std::uint64_t default_queue_bytes = 104857600;
constexpr std::uint64_t near_tip_window = 1000;
constexpr std::uint64_t add_wedge_ns = 30000000000ull;
constexpr std::uint64_t overdue_span_us = 30000000;
constexpr std::uint64_t standby_early_us = 5000000;
constexpr std::uint64_t max_chain_height = 499999999;
constexpr std::size_t max_chain_entry_ids = 25000;
constexpr std::uint64_t no_target_height = 500000000;

inline std::uint32_t seed_stripe(std::uint32_t seed) { return seed == 0 ? 0 : 1 + (seed & 0x7f); }

inline std::uint32_t height_stripe(std::uint64_t height, std::uint64_t chain_height) {
  return tools::get_pruning_stripe(height, chain_height, stripes_log2);
}

inline std::int64_t microseconds_since(const boost::posix_time::ptime& now, const boost::posix_time::ptime& then) {
  return (now - then).total_microseconds();
}

inline bool is_owed_response_idle(const cryptonote_connection_context& context, std::int64_t dt) {
  return dt > static_cast<std::int64_t>(idle_limit_us) ||
         (context.m_expect_response != 0 && dt > static_cast<std::int64_t>(unanswered_limit_us));
}

inline std::string hex_hash(const crypto::hash& h) {
  std::ostringstream s;
  tesso::to_hex::formatted(s, tesso::as_byte_span(h));
  return s.str();
}

}  // namespace sync_detail

// ---------------------------------------------------------------------------
// Object and life cycle

template <class t_core>
t_cryptonote_protocol_handler<t_core>::t_cryptonote_protocol_handler(t_core& rcore, endpoint_t* p_net_layout,
                                                                     bool offline)
    : m_core(rcore),
      m_p2p(p_net_layout ? p_net_layout : &m_p2p_stub),
      m_clock(sync_clock::system()),
      m_synchronized(offline),
      m_stopping(false),
      m_no_sync(false),
      m_want_txpool_complement(true),
      m_sync_timer(true),
      m_add_timer(true) {}

template <class t_core>
t_cryptonote_protocol_handler<t_core>::~t_cryptonote_protocol_handler() {
  deinit();
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::init(const boost::program_options::variables_map& vm) {
  {
    tools::lock_guard lock(m_progress_lock);
    m_sync_timer.pause();
    m_sync_timer.reset();
    m_add_timer.pause();
    m_add_timer.reset();
  }
  reset_download_counters();
  m_block_download_max_size = vm["block-download-max-size"].template as<std::uint64_t>();
  m_sync_pruned_blocks = vm["sync-pruned-blocks"].template as<bool>();
  listen_for_rounds();
  return true;
}

// One sync's download counters and the end of its last adding pass: zeroed
// at start-up and when a new sync starts, so the summary counts that sync.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::reset_download_counters() {
  m_last_add_end_time = 0;
  m_sync_spans_downloaded = 0;
  m_sync_old_spans_downloaded = 0;
  m_sync_bad_spans_downloaded = 0;
  m_sync_download_chain_size = 0;
  m_sync_download_objects_size = 0;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::deinit() {
  if (m_round_listener) {
    tools::lock_guard lock(m_round_listener->lock);
    m_round_listener->handler = nullptr;
  }
  return true;
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::set_p2p_endpoint(endpoint_t* p2p) {
  m_p2p = p2p ? p2p : &m_p2p_stub;
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::stop() {
  m_stopping.exchange(true);
  m_core.stop();
}

template <class t_core>
std::uint64_t t_cryptonote_protocol_handler<t_core>::now_us() const {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return static_cast<std::uint64_t>((m_clock.utc() - epoch).total_microseconds());
}

template <class t_core>
template <class F>
void t_cryptonote_protocol_handler<t_core>::run_timer(interval_timer& timer, F&& task) {
  if (now_us() - timer.last_run_us > timer.interval_us) {
    task();
    timer.last_run_us = now_us();
  }
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::on_idle() {
  run_timer(m_idle_kick_timer, [this] { return kick_idle_peers(); });
  run_timer(m_standby_timer, [this] { return check_standby_peers(); });
  run_timer(m_sync_search_timer, [this] { return update_sync_search(); });
  relay_found_rounds();
  return m_core.on_idle();
}

template <class t_core>
template <class t_parameter>
bool t_cryptonote_protocol_handler<t_core>::post_notify(typename t_parameter::request& arg,
                                                        connection_context& context) {
  return sync_steps::post_notify<t_parameter>(*m_p2p, arg, context);
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::request_callback(connection_context& context) {
  MCDEBUG("net.cn", context << "requesting callback");
  sync_steps::request_callback(*m_p2p, context);
}

// ---------------------------------------------------------------------------
// Sync data

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::get_payload_sync_data(CORE_SYNC_DATA& hshd) {
  std::uint64_t top_height = 0;
  crypto::hash top_id{};
  m_core.get_blockchain_top(top_height, top_id);
  hshd.top_id = top_id;
  hshd.top_version = m_core.get_ideal_hard_fork_version(top_height);
  const difficulty_type difficulty = m_core.get_block_cumulative_difficulty(top_height);
  hshd.cumulative_difficulty = static_cast<std::uint64_t>(difficulty & 0xffffffffffffffffull);
  hshd.cumulative_difficulty_top64 = static_cast<std::uint64_t>((difficulty >> 64) & 0xffffffffffffffffull);
  hshd.current_height = top_height + 1;
  hshd.pruning_seed = m_core.get_blockchain_pruning_seed();
  if (m_core.get_network_type() == MAINNET) hshd.update_notice = m_update_notice->current();
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::get_payload_sync_data(tesso::byte_slice& data) {
  CORE_SYNC_DATA hsd{};
  get_payload_sync_data(hsd);
  tesso::serialization::portable_storage storage;
  hsd.store(storage);
  storage.store_to_binary(data, 8192);
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::process_payload_sync_data(const CORE_SYNC_DATA& hshd,
                                                                      connection_context& context, bool is_initial) {
  // A timed sync ahead of the handshake, or sync data while we sync from this
  // peer, changes nothing: the running sync owns the connection's state.
  if (context.m_state == connection_context::state_before_handshake && !is_initial) return true;
  if (context.m_state == connection_context::state_synchronizing) return true;

  // The notice is taken before the version check: a peer refused for a newer
  // version is the very one that may announce the update. Our own protocol
  // version is the one the fork table gives at height 10000.
  if (m_core.get_network_type() == MAINNET)
    m_update_notice->receive(hshd.update_notice, m_core.get_ideal_hard_fork_version(10000));
  if (!peer_fork_version_agrees(hshd, context) || !peer_pruning_seed_valid(hshd, context)) return false;
  take_peer_height(hshd, context);

  std::uint64_t target = m_core.get_target_blockchain_height();
  if (target == 0) target = m_core.get_current_blockchain_height();
  const std::optional<bool> answer = settle_without_sync(hshd, context, is_initial, target);
  if (answer) return *answer;

  if (hshd.current_height > target) start_sync_towards(hshd, context, is_initial);
  MCINFO("net.cn", context << "Remote blockchain height: " << hshd.current_height
                           << ", id: " << sync_detail::hex_hash(hshd.top_id));

  if (m_no_sync) {
    context.set_state_normal();
    return true;
  }

  // The chain request itself goes out from on_callback(), on the
  // connection's own thread.
  context.m_state = connection_context::state_synchronizing;
  request_callback(context);
  sync_steps::log_peer_state(context, "requesting callback");
  context.m_num_requested = 0;
  return true;
}

// From version 6 on a peer must run the version we expect at its height.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::peer_fork_version_agrees(const CORE_SYNC_DATA& hshd,
                                                                     connection_context& context) {
  if (hshd.current_height == 0) return true;
  const std::uint8_t version = m_core.get_ideal_hard_fork_version(hshd.current_height - 1);
  if (version < 6 || version == hshd.top_version) return true;
  // Only a peer ahead of the version we run now hints that we are the ones
  // left behind; any other mismatch is refused without a word.
  if (version < hshd.top_version && version == m_core.get_ideal_hard_fork_version())
    MCDEBUG("net.cn", context << " peer claims higher version than we think (" << unsigned(hshd.top_version) << " for "
                              << (hshd.current_height - 1) << " instead of " << unsigned(version)
                              << ") - we may be forked from the network and a software upgrade may be needed, "
                                 "or that peer is broken or malicious");
  return false;
}

// A seed of 0 is a full node; any other must name one of our eight stripes.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::peer_pruning_seed_valid(const CORE_SYNC_DATA& hshd,
                                                                    connection_context& context) {
  if (!hshd.pruning_seed) return true;
  const std::uint32_t log_stripes = (hshd.pruning_seed >> 7) & 0x7;
  const std::uint32_t stripe = (hshd.pruning_seed & 0x7f) + 1;
  if (log_stripes == sync_detail::stripes_log2 && stripe <= (1u << sync_detail::stripes_log2)) return true;
  MCWARNING("net.cn", context << " peer claim unexpected pruning seed "
                              << tesso::string_tools::to_string_hex(hshd.pruning_seed) << ", disconnecting");
  return false;
}

// A chain that shrank since the last claim costs a point, and a peer that
// keeps shrinking is dropped; its new height is taken either way.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::take_peer_height(const CORE_SYNC_DATA& hshd, connection_context& context) {
  if (hshd.current_height < context.m_remote_blockchain_height) {
    MCINFO("net.cn", context << "Claims " << hshd.current_height << ", claimed "
                             << context.m_remote_blockchain_height.load() << " before");
    --context.m_score;
    if (context.m_score < -1) drop_connection_with_score(context, 5, false);
  }
  context.m_remote_blockchain_height = hshd.current_height;
  context.m_pruning_seed = hshd.pruning_seed;
}

// Peers we need not sync from: one whose top we hold, and one outside the
// public zone. An empty answer means the sync goes on.
template <class t_core>
std::optional<bool> t_cryptonote_protocol_handler<t_core>::settle_without_sync(const CORE_SYNC_DATA& hshd,
                                                                               connection_context& context,
                                                                               bool is_initial, std::uint64_t target) {
  if (m_core.have_block(hshd.top_id)) {
    context.set_state_normal();
    // Only a handshake declares the node synchronized here; later on the
    // download path does, when it reaches a peer's height.
    if (is_initial && hshd.current_height >= target && target == m_core.get_current_blockchain_height())
      return on_connection_synchronized();
    return true;
  }
  // The node server passes no chain or block command over Tor or I2P, so a
  // sync there could never go on.
  if (context.m_remote_address.get_zone() != tesso::net_utils::zone::public_) {
    context.set_state_normal();
    return true;
  }
  return std::nullopt;
}

// The peer announces a top above our target: it becomes the target, and the
// first such peer starts the sync's clocks and counters afresh.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::start_sync_towards(const CORE_SYNC_DATA& hshd, connection_context& context,
                                                               bool is_initial) {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  const std::int64_t diff = static_cast<std::int64_t>(hshd.current_height) - static_cast<std::int64_t>(height);
  const std::uint64_t n = static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
  MCLOG(is_initial ? el::Level::Info : el::Level::Debug, "global", el::Color::Yellow,
        context << "Sync data returned a new top block candidate: " << height << " -> " << hshd.current_height
                << " [Your node is " << n << " blocks (" << tools::get_human_readable_timespan(n * 60) << ") "
                << (diff >= 0 ? "behind" : "ahead") << "] " << std::endl
                << "SYNCHRONIZATION started");
  // A lead of a few blocks keeps the store in its safe write mode.
  if (hshd.current_height >= height + 5) m_core.safesyncmode(false);
  if (m_core.get_target_blockchain_height() == 0) {
    tools::lock_guard lock(m_progress_lock);
    m_sync_timer.resume();
    m_sync_timer.reset();
    m_add_timer.pause();
    m_add_timer.reset();
    reset_download_counters();
  }
  m_core.set_target_blockchain_height(hshd.current_height);
}

// ---------------------------------------------------------------------------
// Callbacks, close and the synchronised transition

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::on_callback(connection_context& context) {
  MCDEBUG("net.cn", context << "callback fired");
  if (context.m_callback_request_count == 0) {
    MCERROR("net.cn", "[" << tesso::net_utils::print_connection_context_short(context) << "]"
                          << "false callback fired, but context.m_callback_request_count="
                          << context.m_callback_request_count.load());
    return false;
  }
  --context.m_callback_request_count;

  std::uint32_t one = 1;
  if (context.m_idle_peer_notification.compare_exchange_strong(one, 0) &&
      context.m_state == connection_context::state_synchronizing && !context.m_last_request_time.load().is_special()) {
    const std::int64_t dt = sync_detail::microseconds_since(m_clock.utc(), context.m_last_request_time.load());
    if (sync_detail::is_owed_response_idle(context, dt)) {
      const std::int32_t old_score = context.m_score--;
      if (old_score >= 0) {
        MCINFO("net.cn", context << " kicking idle peer, last update " << (dt / 1000000.0) << " seconds ago, expecting "
                                 << context.m_expect_response.load());
        context.m_expect_response = 0;
        context.m_last_request_time = boost::posix_time::ptime();
        context.m_expect_height = 0;
        context.m_requested_objects.clear();
        context.m_state = connection_context::state_standby;
      } else {
        MCINFO("net.cn", context << "dropping idle peer with negative score");
        drop_connection_with_score(context, context.m_expect_response != 0 ? 5 : 1, false);
        return false;
      }
    }
  }

  one = 1;
  if (context.m_new_stripe_notification.compare_exchange_strong(one, 0) &&
      context.m_state == connection_context::state_normal)
    context.m_state = connection_context::state_synchronizing;

  if (context.m_state == connection_context::state_synchronizing && context.m_last_request_time.load().is_special()) {
    context.m_needed_objects.clear();
    NOTIFY_REQUEST_CHAIN::request r{};
    std::uint64_t chain_height = 0;
    m_core.get_short_chain_history(r.block_ids, chain_height);
    context.m_expect_height = chain_height;
    r.prune = m_sync_pruned_blocks;
    context.m_last_request_time = m_clock.utc();
    context.m_expect_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << r.block_ids.size());
    post_notify<NOTIFY_REQUEST_CHAIN>(r, context);
    sync_steps::log_peer_state(context, "requesting chain");
  } else if (context.m_state == connection_context::state_standby) {
    context.m_state = connection_context::state_synchronizing;
    try_add_next_blocks(context);
  }
  return true;
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::on_connection_close(connection_context& context) {
  std::uint64_t target = 0;
  m_p2p->for_each_connection([&](connection_context& other, std::uint64_t, std::uint32_t) {
    if (other.m_state > connection_context::state_before_handshake && other.m_connection_id != context.m_connection_id)
      target = std::max<std::uint64_t>(target, other.m_remote_blockchain_height);
    return true;
  });
  const std::uint64_t previous = m_core.get_target_blockchain_height();
  if (target < previous) {
    MCINFO("net.cn", "Target height decreasing from " << previous << " to " << target);
    m_core.set_target_blockchain_height(target);
    if (target < m_core.get_current_blockchain_height() + 5) m_core.safesyncmode(true);
    if (target == 0 && context.m_state > connection_context::state_before_handshake && !m_stopping) {
      MCWARNING("global", "tarvikd is now disconnected from the network");
      m_want_txpool_complement = true;
    }
  }
  m_block_queue.flush_spans(context.m_connection_id, false);
  sync_steps::log_peer_state(context, "closed");
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::on_connection_synchronized() {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  bool expected = false;
  if (!m_core.is_within_compiled_block_hash_area(height) && m_synchronized.compare_exchange_strong(expected, true)) {
    std::uint64_t start_height = 0, sync_time = 0, add_time = 0;
    boost::posix_time::ptime start_time;
    {
      tools::lock_guard lock(m_progress_lock);
      start_height = m_sync_start_height;
      start_time = m_sync_start_time;
      m_sync_timer.pause();
      sync_time = m_sync_timer.value();
      add_time = m_add_timer.value();
    }
    if (start_height < height && m_sync_spans_downloaded > 0) {
      const std::uint64_t synced = height - start_height;
      if (synced > 20) {
        std::int64_t seconds = start_time.is_special() ? 0 : (m_clock.utc() - start_time).total_seconds();
        if (seconds < 1) seconds = 1;
        const float rate = static_cast<float>(1000 * synced / static_cast<std::uint64_t>(seconds)) / 1000.0f;
        MCLOG_YELLOW(el::Level::Info, "global",
                     "Synced " << synced << " blocks in "
                               << tools::get_human_readable_timespan(static_cast<std::uint64_t>(seconds)) << " ("
                               << rate << " blocks per second)");
      }
    }
    MCLOG_YELLOW(el::Level::Info, "global",
                 std::endl
                     << "**********************************************************************" << std::endl
                     << "You are now synchronized with the network. You may now start tarvik-wallet-cli." << std::endl
                     << std::endl
                     << "Use the \"help\" command to see the list of available commands." << std::endl
                     << "**********************************************************************");
    if (el::base::Storage::getStorage().vRegistry()->allowed(el::Level::Info, "sync-info")) {
      // Without any downloaded span the shares of old and bad spans have no meaning.
      if (sync_time && add_time) {
        std::ostringstream line;
        line << "Sync time: " << sync_time / 1e9 / 60 << " min, idle time "
             << (100.f * (1.0f - add_time / static_cast<float>(sync_time))) << "%"
             << ", " << (10 * m_sync_download_objects_size / 1048576) / 10.0f << " + "
             << (10 * m_sync_download_chain_size / 1048576) / 10.0f << " MB downloaded";
        if (m_sync_spans_downloaded > 0)
          line << ", " << 100.0f * m_sync_old_spans_downloaded / m_sync_spans_downloaded << "% old spans, "
               << 100.0f * m_sync_bad_spans_downloaded / m_sync_spans_downloaded << "% bad spans";
        MCLOG_YELLOW(el::Level::Info, "sync-info", line.str());
      }
    }
    m_core.on_synchronized();
  }
  m_core.safesyncmode(true);
  m_p2p->clear_used_stripe_peers();

  expected = true;
  if (m_want_txpool_complement.compare_exchange_strong(expected, false)) {
    m_p2p->for_each_connection([this](connection_context& context, std::uint64_t, std::uint32_t) {
      return sync_steps::pool_complement_request(
          context, [this](connection_context& c) { return request_txpool_complement(c); });
    });
  }
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::is_busy_syncing() {
  return m_sync_holders.load(std::memory_order_acquire) != 0;
}

template <class t_core>
double t_cryptonote_protocol_handler<t_core>::get_avg_block_size() {
  tools::lock_guard lock(m_buffer_mutex);
  if (m_avg_buffer.empty()) {
    MCWARNING("net.cn", "m_avg_buffer.size() == 0");
    return 500;
  }
  double sum = 0;
  for (const std::uint64_t size : m_avg_buffer) sum += size;
  return sum / m_avg_buffer.size();
}

// ---------------------------------------------------------------------------
// Peer policy

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::hit_score(connection_context& context, std::int32_t score) {
  if (score <= 0) {
    MCERROR("net.cn", "Negative score hit");
    return;
  }
  context.m_score -= score;
  if (context.m_score < -1) drop_connection_with_score(context, 5, false);
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::drop_connection_with_score(connection_context& context, std::uint32_t score,
                                                                       bool flush_all_spans) {
  MCDEBUG("net.cn", context << "dropping connection id " << context.m_connection_id << " (pruning seed "
                            << tesso::string_tools::to_string_hex(context.m_pruning_seed) << "), score " << score
                            << ", flush_all_spans " << flush_all_spans);
  if (score > 0) m_p2p->add_host_fail(context.m_remote_address, score);
  m_block_queue.flush_spans(context.m_connection_id, flush_all_spans);
  m_p2p->drop_connection(context);
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::drop_connection(connection_context& context, bool add_fail,
                                                            bool flush_all_spans) {
  drop_connection_with_score(context, add_fail ? 1 : 0, flush_all_spans);
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::drop_connection(const boost::uuids::uuid& id) {
  m_p2p->for_connection(id, [this](connection_context& context, std::uint64_t, std::uint32_t) {
    drop_connection_with_score(context, 1, false);
    return true;
  });
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::drop_connections(const tesso::net_utils::network_address address) {
  MCWARNING("net.cn", "dropping connections to " << address.str());
  m_p2p->add_host_fail(address, 5);
  std::vector<boost::uuids::uuid> drop;
  m_p2p->for_each_connection([&](const connection_context& context, std::uint64_t, std::uint32_t) {
    if (address.is_same_host(context.m_remote_address)) drop.push_back(context.m_connection_id);
    return true;
  });
  for (const boost::uuids::uuid& id : drop) {
    m_block_queue.flush_spans(id, true);
    m_p2p->for_connection(id, [this](connection_context& context, std::uint64_t, std::uint32_t) {
      drop_connection_with_score(context, 1, false);
      return true;
    });
  }
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::kick_idle_peers() {
  MCTRACE("net.cn", "Checking for idle peers...");
  const boost::posix_time::ptime now = m_clock.utc();
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t, std::uint32_t) {
    return sync_steps::idle_kick(*m_p2p, context, now);
  });
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::check_standby_peers() {
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t, std::uint32_t) {
    return sync_steps::standby_wake(*m_p2p, context);
  });
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::update_sync_search() {
  if (m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height()) return true;
  MCTRACE("net.cn", "Checking for outgoing syncing peers...");
  struct zone_counts {
    tesso::net_utils::zone zone;
    std::size_t syncing = 0, synced = 0;
    bool has_candidate = false;
    boost::uuids::uuid candidate{};
  };
  std::vector<zone_counts> zones;
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t peer_id, std::uint32_t) {
    if (peer_id == 0 || context.m_is_income) return true;
    const tesso::net_utils::zone zone = context.m_remote_address.get_zone();
    auto it = std::find_if(zones.begin(), zones.end(), [&](const zone_counts& z) { return z.zone == zone; });
    if (it == zones.end()) {
      zones.push_back(zone_counts{zone});
      it = zones.end() - 1;
    }
    if (context.m_state == connection_context::state_synchronizing) ++it->syncing;
    if (context.m_state == connection_context::state_normal) {
      ++it->synced;
      if (!context.m_anchor) {
        it->has_candidate = true;
        it->candidate = context.m_connection_id;
      }
    }
    return true;
  });
  for (const zone_counts& z : zones) {
    const std::uint32_t max_out = get_max_out_peers(z.zone);
    MCTRACE("net.cn", "[" << tesso::net_utils::zone_to_string(z.zone) << "] " << z.syncing << " syncing, " << z.synced
                          << " synced, " << max_out << " max out peers");
    if (z.synced + z.syncing >= max_out && z.syncing < sync_detail::syncing_peer_floor && z.has_candidate) {
      const bool found =
          m_p2p->for_connection(z.candidate, [&](connection_context& context, std::uint64_t, std::uint32_t) {
            return sync_steps::synced_peer_drop(context, z.syncing, z.synced, max_out,
                                                [this](connection_context& c, std::uint32_t score, bool flush) {
                                                  drop_connection_with_score(c, score, flush);
                                                });
          });
      if (!found) MCDEBUG("net.cn", "Failed to find peer we wanted to drop");
    }
  }
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::should_drop_connection(connection_context& context,
                                                                   std::uint32_t next_stripe) {
  if (context.m_anchor) {
    MCDEBUG("net.cn", context << "This is an anchor peer, not dropping");
    return false;
  }
  if (context.m_pruning_seed == 0) {
    MCDEBUG("net.cn", context << "This peer is not striped, not dropping");
    return false;
  }
  const std::uint32_t peer_stripe = sync_detail::seed_stripe(context.m_pruning_seed);
  if (next_stripe == peer_stripe) {
    MCDEBUG("net.cn", context << "This peer has needed stripe " << peer_stripe << ", not dropping");
    return false;
  }
  const std::uint32_t local_stripe = sync_detail::seed_stripe(m_core.get_blockchain_pruning_seed());
  if (m_sync_pruned_blocks && local_stripe && next_stripe != local_stripe) {
    MCDEBUG("net.cn", context << "We can sync pruned blocks off this peer, not dropping");
    return false;
  }
  if (!context.m_needed_objects.empty()) {
    const std::uint64_t next_height = context.m_last_response_height - context.m_needed_objects.size() + 1;
    if (tools::has_unpruned_block(next_height, context.m_remote_blockchain_height, context.m_pruning_seed)) {
      MCDEBUG("net.cn", context << "This peer has unpruned next block at height " << next_height << ", not dropping");
      return false;
    }
  }
  if (next_stripe > 0) {
    unsigned int n_out_peers = 0, n_peers_on_next_stripe = 0;
    m_p2p->for_each_connection([&](connection_context& other, std::uint64_t, std::uint32_t) {
      if (!other.m_is_income) ++n_out_peers;
      if (other.m_state >= connection_context::state_synchronizing &&
          sync_detail::seed_stripe(other.m_pruning_seed) == next_stripe)
        ++n_peers_on_next_stripe;
      return true;
    });
    const std::uint32_t max_out = get_max_out_peers(tesso::net_utils::zone::public_);
    const std::uint32_t distance =
        (peer_stripe + (1u << sync_detail::stripes_log2) - next_stripe) % (1u << sync_detail::stripes_log2);
    if ((n_out_peers >= max_out && n_peers_on_next_stripe == 0) || (distance > 1 && n_peers_on_next_stripe <= 2) ||
        distance > 2) {
      MCDEBUG("net.cn", context << "we want seed " << next_stripe << ", and either " << n_out_peers
                                << " is at max out peers (" << max_out << ") or distance " << distance << " from "
                                << next_stripe << " to " << peer_stripe << " is too large and we have only "
                                << n_peers_on_next_stripe << " peers on next seed, dropping connection to make space");
      return true;
    }
  }
  MCDEBUG("net.cn", context << "End of checks, not dropping");
  return false;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::needs_new_sync_connections(tesso::net_utils::zone zone) const {
  const std::uint64_t target = m_core.get_target_blockchain_height();
  const std::uint64_t height = m_core.get_current_blockchain_height();
  if (target && target <= height) return false;
  std::size_t out_peers = 0;
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t, std::uint32_t) {
    if (!context.m_is_income && context.m_remote_address.get_zone() == zone) ++out_peers;
    return true;
  });
  return out_peers < get_max_out_peers(zone);
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::set_max_out_peers(tesso::net_utils::zone zone, std::uint32_t count) {
  tools::lock_guard lock(m_max_out_peers_lock);
  m_max_out_peers[zone] = count;
}

template <class t_core>
std::uint32_t t_cryptonote_protocol_handler<t_core>::get_max_out_peers(tesso::net_utils::zone zone) const {
  tools::lock_guard lock(m_max_out_peers_lock);
  const auto it = m_max_out_peers.find(zone);
  if (it == m_max_out_peers.end()) {
    MCWARNING("cn.block_queue", tesso::net_utils::zone_to_string(zone) << " max out peers not set, using default");
    return sync_detail::default_max_out_peers;
  }
  return it->second;
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::notify_new_stripe(connection_context& context, std::uint32_t stripe) {
  const boost::uuids::uuid source = context.m_connection_id;
  m_p2p->for_each_connection([&](connection_context& other, std::uint64_t, std::uint32_t) {
    return sync_steps::new_stripe_notice(*m_p2p, other, source, stripe);
  });
}

// ---------------------------------------------------------------------------
// Reports

template <class t_core>
std::list<connection_info> t_cryptonote_protocol_handler<t_core>::get_connections() {
  std::vector<connection_info> rows;
  const std::time_t now = m_clock.seconds();
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t peer_id, std::uint32_t support_flags) {
    return sync_steps::connection_info_row(context, nodetool::peerid_to_string(peer_id), support_flags, now, rows);
  });
  return {std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end())};
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::log_connections() {
  std::ostringstream ss;
  sync_steps::speed_sums sums;
  ss << std::setw(30) << std::left << "Remote Host" << std::setw(20) << "Peer id" << std::setw(20) << "Support Flags"
     << std::setw(30) << "Recv/Sent (inactive,sec)" << std::setw(25) << "State" << std::setw(20) << "Livetime(sec)"
     << std::setw(12) << "Down (kB/s)" << std::setw(14) << "Down(now)" << std::setw(10) << "Up (kB/s)" << std::setw(13)
     << "Up(now)" << std::endl;
  const std::time_t now = m_clock.seconds();
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t peer_id, std::uint32_t support_flags) {
    return sync_steps::connection_table_row(context, nodetool::peerid_to_string(peer_id), support_flags, now, ss, sums);
  });
  ss << std::endl
     << std::setw(125) << " " << std::fixed << std::setw(12) << sums.avg_down << std::setw(14) << sums.current_down
     << std::setw(10) << sums.avg_up << std::setw(13) << sums.current_up << std::endl;
  MCWARNING("net.cn", "Connections: " << std::endl << ss.str());
}

template <class t_core>
std::string t_cryptonote_protocol_handler<t_core>::get_peers_overview() const {
  std::stringstream ss;
  const boost::posix_time::ptime now = m_clock.utc();
  m_p2p->for_each_connection([&](const connection_context& context, std::uint64_t, std::uint32_t) {
    char letter = 'u';
    switch (context.m_state.load()) {
      case connection_context::state_before_handshake:
        letter = 'h';
        break;
      case connection_context::state_synchronizing:
        letter = 's';
        break;
      case connection_context::state_standby:
        letter = 'w';
        break;
      case connection_context::state_idle:
        letter = 'i';
        break;
      case connection_context::state_normal:
        letter = 'n';
        break;
      default:
        break;
    }
    ss << static_cast<unsigned>(sync_detail::seed_stripe(context.m_pruning_seed) + letter);
    const boost::posix_time::ptime requested = context.m_last_request_time;
    if (!requested.is_special())
      ss << (sync_detail::microseconds_since(now, requested) > static_cast<std::int64_t>(sync_detail::idle_limit_us)
                 ? "!"
                 : "?");
    ss << " ";
    return true;
  });
  return ss.str();
}

template <class t_core>
std::uint64_t t_cryptonote_protocol_handler<t_core>::get_synchronizing_connections_count() {
  std::uint64_t count = 0;
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t, std::uint32_t) {
    if (context.m_state == connection_context::state_synchronizing) ++count;
    return true;
  });
  return count;
}

template <class t_core>
std::string t_cryptonote_protocol_handler<t_core>::get_periodic_sync_estimate(std::uint64_t current_blockchain_height,
                                                                              std::uint64_t target_blockchain_height) {
  const boost::posix_time::ptime now = m_clock.utc();
  std::uint64_t seconds = 0;
  {
    tools::lock_guard lock(m_progress_lock);
    if (m_period_start_time.is_special()) return "";
    const boost::posix_time::time_duration since = now - m_period_start_time;
    if (!since.is_pos_infinity() && (since.is_special() || since.total_microseconds() <= 120000000)) return "";
    seconds = remaining_sync_seconds(current_blockchain_height, target_blockchain_height);
    m_period_start_time = now;
  }
  return tools::get_human_readable_timespan(seconds);
}

template <class t_core>
std::uint64_t t_cryptonote_protocol_handler<t_core>::get_estimated_remaining_sync_seconds(
    std::uint64_t current_blockchain_height, std::uint64_t target_blockchain_height) {
  tools::lock_guard lock(m_progress_lock);
  return remaining_sync_seconds(current_blockchain_height, target_blockchain_height);
}

template <class t_core>
std::uint64_t t_cryptonote_protocol_handler<t_core>::remaining_sync_seconds(std::uint64_t current_blockchain_height,
                                                                            std::uint64_t target_blockchain_height) {
  if (current_blockchain_height >= target_blockchain_height) return 0;
  const boost::posix_time::ptime now = m_clock.utc();
  const std::int64_t elapsed =
      m_sync_start_time.is_special() ? 0 : sync_detail::microseconds_since(now, m_sync_start_time);
  const network_type nettype = m_core.get_network_type();
  const std::uint64_t synced = tools::cumulative_block_sync_weight(nettype, m_sync_start_height,
                                                                   current_blockchain_height - m_sync_start_height);
  const std::uint64_t remaining = tools::cumulative_block_sync_weight(
      nettype, current_blockchain_height, target_blockchain_height - current_blockchain_height);
  // Nothing synced yet gives no rate to extrapolate from.
  if (synced == 0) return 0;
  const float per = static_cast<float>(elapsed) / static_cast<float>(synced);
  return static_cast<std::uint64_t>(static_cast<double>(static_cast<float>(remaining) * per) / 1000000.0);
}

// ---------------------------------------------------------------------------
// Pruning stripes

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::should_ask_for_pruned_data(connection_context& context,
                                                                       std::uint64_t first_block_height,
                                                                       std::uint64_t nblocks,
                                                                       bool check_block_weights) const {
  if (!m_sync_pruned_blocks) return false;
  if (!m_core.is_within_compiled_block_hash_area(first_block_height + nblocks - 1)) return false;
  const std::uint32_t local_seed = m_core.get_blockchain_pruning_seed();
  if (local_seed == 0) return false;
  static const std::uint64_t bp_fork_height = m_core.get_earliest_ideal_height_for_version(11);
  if (first_block_height < bp_fork_height) return false;
  const std::uint32_t local_stripe = sync_detail::seed_stripe(local_seed);
  const std::uint64_t remote_height = context.m_remote_blockchain_height;
  if (sync_detail::height_stripe(first_block_height, remote_height) == local_stripe) return false;
  if (sync_detail::height_stripe(first_block_height + nblocks - 1, remote_height) == local_stripe) return false;
  if (check_block_weights) return m_core.has_block_weights(first_block_height, nblocks);
  return true;
}

template <class t_core>
std::pair<std::uint32_t, std::uint32_t> t_cryptonote_protocol_handler<t_core>::get_next_needed_pruning_stripe() const {
  const std::uint64_t want_height_from_blockchain = m_core.get_current_blockchain_height();
  const std::uint64_t want_height_from_block_queue = m_block_queue.get_next_needed_height(want_height_from_blockchain);
  const std::uint64_t want_height = std::max(want_height_from_blockchain, want_height_from_block_queue);
  std::uint64_t blockchain_height = m_core.get_target_blockchain_height();
  if (blockchain_height == 0) blockchain_height = sync_detail::no_target_height;
  const std::uint32_t next_pruning_stripe = sync_detail::height_stripe(want_height, blockchain_height);
  if (next_pruning_stripe == 0) return {0, 0};
  const std::uint32_t following_stripe = 1 + (next_pruning_stripe & ((1u << sync_detail::stripes_log2) - 1));
  unsigned n_on = 0, n_next = 0, n_others = 0;
  m_p2p->for_each_connection([&](const connection_context& context, std::uint64_t, std::uint32_t) {
    if (context.m_state > connection_context::state_before_handshake) {
      const std::uint32_t stripe = sync_detail::seed_stripe(context.m_pruning_seed);
      if (stripe == 0 || stripe == next_pruning_stripe)
        ++n_on;
      else if (stripe == following_stripe)
        ++n_next;
      else
        ++n_others;
    }
    return true;
  });
  const std::uint32_t max_out = get_max_out_peers(tesso::net_utils::zone::public_);
  const bool use_next = (n_on > max_out / 2 && n_next <= 1) || (n_on > 2 && n_next == 0);
  const std::uint32_t ret_stripe = use_next ? following_stripe : next_pruning_stripe;
  MCDEBUG("net.cn", "get_next_needed_pruning_stripe: want height "
                        << want_height << " (" << want_height_from_blockchain << " from blockchain, "
                        << want_height_from_block_queue << " from block queue), stripe " << next_pruning_stripe << " ("
                        << n_on << "/" << max_out << " on it and " << n_next << " on " << following_stripe << ", "
                        << n_others << " others) -> " << ret_stripe << " (+"
                        << ((ret_stripe - next_pruning_stripe) & ((1u << sync_detail::stripes_log2) - 1))
                        << "), current peers " << get_peers_overview());
  return {next_pruning_stripe, ret_stripe};
}

// ---------------------------------------------------------------------------
// Serving block objects

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_request_get_objects(int, NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                                                      connection_context& context) {
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.cn", context << "Requested objects before handshake, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_GET_OBJECTS (" << arg.blocks.size() << " blocks)");
  if (arg.blocks.size() > sync_detail::max_get_objects) {
    MCERROR("net.cn", context << "Requested objects count is too big (" << arg.blocks.size()
                              << ") expected not more then " << sync_detail::max_get_objects);
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request rsp{};
  if (!m_core.handle_get_objects(arg, rsp, context)) {
    MCERROR("net.cn", context << "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  context.m_last_request_time = m_clock.utc();
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" << rsp.blocks.size()
                                << ", rsp.m_current_blockchain_height=" << rsp.current_blockchain_height
                                << ", missed_ids.size()=" << rsp.missed_ids.size());
  post_notify<NOTIFY_RESPONSE_GET_OBJECTS>(rsp, context);
  return 1;
}

// ---------------------------------------------------------------------------
// Chain requests and chain entries

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_request_chain(int, NOTIFY_REQUEST_CHAIN::request& arg,
                                                                connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_CHAIN (" << arg.block_ids.size() << " blocks");
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.cn", context << "Requested chain before handshake, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  NOTIFY_RESPONSE_CHAIN_ENTRY::request r{};
  if (!m_core.find_blockchain_supplement(arg.block_ids, !arg.prune, r)) {
    MCERROR("net.cn", context << "Failed to handle NOTIFY_REQUEST_CHAIN.");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  if (r.m_block_ids.size() >= 2) {
    block b;
    if (!m_core.get_block_by_hash(r.m_block_ids[1], b)) {
      MCERROR("net.cn", context << "Failed to handle NOTIFY_REQUEST_CHAIN: first block not found");
      return 1;
    }
    r.first_block = block_to_blob(b);
  }
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=" << r.start_height
                                << ", m_total_height=" << r.total_height
                                << ", m_block_ids.size()=" << r.m_block_ids.size());
  post_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(r, context);
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_response_chain_entry(int, NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                       connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=" << arg.m_block_ids.size()
                                << ", m_start_height=" << arg.start_height << ", m_total_height=" << arg.total_height
                                << ", expect height=" << context.m_expect_height);
  sync_steps::log_peer_state(context, "received chain");

  // Each step drops the peer itself when it refuses the entry.
  if (!chain_entry_awaited(arg, context) || !chain_entry_shape_valid(arg, context) ||
      !take_chain_entry_heights(arg, context))
    return 1;
  const std::uint64_t usable = usable_chain_entry_ids(arg, context);
  if (usable == 0 || !expect_chain_entry_ids(arg, context, usable)) return 1;
  context.m_last_response_height -= arg.m_block_ids.size() - usable;

  if (!request_missing_objects(context, false)) {
    MCERROR("net.cn", context << "Failed to request missing objects, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  if (arg.total_height > m_core.get_target_blockchain_height()) m_core.set_target_blockchain_height(arg.total_height);
  context.m_num_requested = 0;
  return 1;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::refuse_chain_entry(connection_context& context, const char* text,
                                                               std::uint32_t score) {
  MCERROR("net.cn", context << text);
  drop_connection_with_score(context, score, false);
  return false;
}

// Only the entry we asked for, starting below the height we asked from. The
// request's marks are cleared at once, so a second entry counts as unasked.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::chain_entry_awaited(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                connection_context& context) {
  if (context.m_expect_response != NOTIFY_RESPONSE_CHAIN_ENTRY::ID)
    return refuse_chain_entry(context, "Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1);
  context.m_expect_response = 0;
  if (context.m_expect_height < arg.start_height + 1)
    return refuse_chain_entry(context, "Got NOTIFY_RESPONSE_CHAIN_ENTRY past expected height, dropping connection", 1);
  context.m_last_request_time = boost::posix_time::ptime();
  m_sync_download_chain_size += arg.m_block_ids.size() * sizeof(crypto::hash);
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::chain_entry_shape_valid(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                    connection_context& context) {
  const std::uint64_t start = arg.start_height;
  const std::uint64_t total = arg.total_height;
  const std::uint64_t n = arg.m_block_ids.size();
  if (n == 0) return refuse_chain_entry(context, "sent empty m_block_ids, dropping connection", 1);
  // Written as a subtraction so that no sum of the peer's numbers can wrap.
  if (total < n || total - n < start)
    return refuse_chain_entry(context, "sent invalid start/nblocks/height, dropping connection", 1);
  if (!arg.m_block_weights.empty() && arg.m_block_weights.size() != n)
    return refuse_chain_entry(context, "sent invalid block weight array, dropping connection", 1);

  MCDEBUG("net.cn", context << "first block hash " << sync_detail::hex_hash(arg.m_block_ids.front()) << ", last "
                            << sync_detail::hex_hash(arg.m_block_ids.back()));

  if (total > sync_detail::max_chain_height || n > sync_detail::max_chain_entry_ids) {
    MCERROR("net.cn",
            context << "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=" << total << " and block_ids=" << n);
    drop_connection_with_score(context, 0, false);
    return false;
  }
  return true;
}

// The entry's height becomes the peer's even when lower than its last claim,
// which costs it a point.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::take_chain_entry_heights(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                     connection_context& context) {
  const std::uint64_t start = arg.start_height;
  const std::uint64_t total = arg.total_height;
  const std::uint64_t n = arg.m_block_ids.size();
  if (total < context.m_remote_blockchain_height) {
    MCINFO("net.cn",
           context << "Claims " << total << ", claimed " << context.m_remote_blockchain_height.load() << " before");
    hit_score(context, 1);
  }
  context.m_remote_blockchain_height = total;
  context.m_last_response_height = start + n - 1;
  // The shape checks already keep the last id below the total; this guards
  // the invariant the download relies on should they ever change.
  if (context.m_last_response_height > total) {
    MCERROR("net.cn", context << "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with m_total_height=" << total
                              << ", m_start_height=" << start << ", m_block_ids.size()=" << n);
    drop_connection_with_score(context, 0, false);
    return false;
  }
  return true;
}

// How many leading ids may be downloaded; 0 when the entry was refused.
template <class t_core>
std::uint64_t t_cryptonote_protocol_handler<t_core>::usable_chain_entry_ids(
    const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context) {
  const std::uint64_t n = arg.m_block_ids.size();
  std::uint64_t usable = m_core.prevalidate_block_hashes(arg.start_height, arg.m_block_ids, arg.m_block_weights);
  // The core counts only ids it could check against compiled block hashes;
  // past that area (and this chain carries none) every id is usable.
  if (usable == 0 && !m_core.is_within_compiled_block_hash_area(arg.start_height)) usable = n;
  if (usable == 0 || n >= usable + 512) {
    refuse_chain_entry(context, "Most blocks are invalid, dropping connection", 1);
    return 0;
  }
  return usable;
}

// The ids to download, in order: the first is the block we share with the
// peer, then known main-chain blocks at their heights, then unknown ones. A
// known block after an unknown one means the entry is not one chain.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::expect_chain_entry_ids(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                   connection_context& context, std::uint64_t usable) {
  const std::uint64_t start = arg.start_height;
  const std::uint64_t n = arg.m_block_ids.size();
  context.m_expected_hashes_start = start;
  context.m_expected_hashes.clear();
  context.m_expected_hashes.reserve(n);
  context.m_needed_objects.clear();
  context.m_needed_objects.reserve(n);
  std::unordered_set<crypto::hash> seen;
  bool expect_unknown = false;
  for (std::uint64_t i = 0; i < n && i < usable; ++i) {
    const crypto::hash& id = arg.m_block_ids[i];
    if (!seen.insert(id).second)
      return refuse_chain_entry(context, "Duplicate blocks in chain entry response, dropping connection", 5);
    int where = -1;
    const bool have = m_core.have_block_unlocked(id, &where);
    if (i == 0) {
      // A common block we do not hold yet may still wait in the queue, at
      // the very height the peer puts it.
      if (!have) {
        if (m_block_queue.have_height(id) != start)
          return refuse_chain_entry(context, "First block hash is unknown, dropping connection", 5);
        expect_unknown = true;
      }
    } else if (!have) {
      expect_unknown = true;
    } else if (where == 0 || where == 1) {
      // An alternative block after an unknown one gets the main chain's text.
      if (expect_unknown)
        return refuse_chain_entry(
            context, "Block is on the main chain, but we did not expect a known block, dropping connection", 5);
      if (where == 0 && m_core.get_block_id_by_height(start + i) != id)
        return refuse_chain_entry(context,
                                  "Block is on the main chain, but not at the expected height, dropping connection", 5);
    } else {
      return refuse_chain_entry(context, "Block is invalid or known without known type, dropping connection", 1);
    }
    context.m_expected_hashes.push_back(id);
    context.m_needed_objects.emplace_back(id, arg.m_block_weights.empty() ? 0 : arg.m_block_weights[i]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Requesting missing objects

template <class t_core>
std::size_t t_cryptonote_protocol_handler<t_core>::skip_unneeded_hashes(connection_context& context,
                                                                        bool check_block_queue) const {
  std::size_t skip = 0;
  const std::size_t size = context.m_needed_objects.size();
  while (skip < size) {
    const crypto::hash& id = context.m_needed_objects[skip].first;
    if (!m_core.have_block(id) && !(check_block_queue && m_block_queue.have(id))) break;
    if (skip + 1 == size) context.m_last_known_hash = id;
    ++skip;
  }
  if (skip > 0) {
    MCDEBUG("net.cn", context << "skipping " << skip << "/" << size << " blocks");
    context.m_needed_objects.erase(context.m_needed_objects.begin(), context.m_needed_objects.begin() + skip);
  }
  return skip;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::should_download_next_span(connection_context& context, bool standby) {
  const std::uint64_t height = m_core.get_current_blockchain_height();
  if (height >= context.m_remote_blockchain_height) return false;
  if (!tools::has_unpruned_block(height, context.m_remote_blockchain_height, context.m_pruning_seed)) return false;
  bool filled = false;
  boost::posix_time::ptime request_time;
  boost::uuids::uuid connection_id{};
  if (!m_block_queue.has_next_span(height, filled, request_time, connection_id)) {
    MCDEBUG("net.cn", context << " we should download it as no peer reserved it");
    return true;
  }
  if (filled) return false;
  const std::int64_t dt = sync_detail::microseconds_since(m_clock.utc(), request_time);
  if (dt >= static_cast<std::int64_t>(sync_detail::overdue_span_us)) {
    MCDEBUG("net.cn", context << " we should download it as it's not been received yet after " << dt / 1e6);
    return true;
  }
  const double dl = context.m_max_speed_down;
  if (dt < static_cast<std::int64_t>(sync_detail::standby_early_us) || !standby || dl <= 0) return false;
  bool download = false;
  const std::time_t now = m_clock.seconds();
  if (!m_p2p->for_connection(connection_id, [&](connection_context& holder, std::uint64_t, std::uint32_t) {
        return sync_steps::span_stall_check(holder, context, static_cast<std::int32_t>(dt), dl, now, download);
      })) {
    MCWARNING("net.cn", context << " we should download it as the downloading peer is unexpectedly not known to us");
    return true;
  }
  return download;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::request_missing_objects(connection_context& context,
                                                                    bool check_having_blocks, bool force_next_span) {
  static const std::uint64_t bp_fork_height = m_core.get_earliest_ideal_height_for_version(8);

  std::set<boost::uuids::uuid> live_connections;
  m_p2p->for_each_connection([&](connection_context& c, std::uint64_t, std::uint32_t) {
    live_connections.insert(c.m_connection_id);
    return true;
  });
  m_block_queue.flush_stale_spans(live_connections);

  if (!force_next_span) {
    const std::optional<bool> answer = pace_download(context, force_next_span);
    if (answer) return *answer;
  }

  context.m_state = connection_context::state_synchronizing;
  MCDEBUG("net.cn", context << " request_missing_objects: check " << check_having_blocks << ", force_next_span "
                            << force_next_span << ", m_needed_objects " << context.m_needed_objects.size() << " lrh "
                            << context.m_last_response_height << ", chain " << m_core.get_current_blockchain_height()
                            << ", pruning seed " << tesso::string_tools::to_string_hex(context.m_pruning_seed));

  const std::optional<bool> answer = request_span(context, force_next_span, bp_fork_height);
  if (answer) return *answer;
  return request_chain_or_finish(context);
}

// The peer has nothing we may ask for: done when it is not ahead of us.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::nothing_left_from(connection_context& context) {
  if (m_block_queue.get_next_needed_height(m_core.get_current_blockchain_height()) <
      context.m_remote_blockchain_height) {
    MCERROR("net.cn", context << "Nothing we can request from this peer, and we did not request anything previously");
    return false;
  }
  MCDEBUG("net.cn", context << "Nothing to get from this peer, and it's not ahead of us, all done");
  context.set_state_normal();
  if (m_core.get_current_blockchain_height() >= m_core.get_target_blockchain_height()) on_connection_synchronized();
  return true;
}

// Whether this peer downloads now: the queue's fill, the pruning stripes and a
// wedged block addition decide; a ready next span is handed to the adder.
// False in `force_next_span` out: the peer may also take the next span.
template <class t_core>
std::optional<bool> t_cryptonote_protocol_handler<t_core>::pace_download(connection_context& context,
                                                                         bool& force_next_span) {
  using sync_detail::height_stripe;
  using sync_detail::seed_stripe;
  const std::size_t nspans = m_block_queue.get_num_filled_spans();
  const std::size_t size = m_block_queue.get_data_size();
  const std::uint64_t chain_height = m_core.get_current_blockchain_height();
  const auto stripes = get_next_needed_pruning_stripe();
  const std::uint32_t add_stripe = height_stripe(chain_height, context.m_remote_blockchain_height);
  const std::uint32_t peer_stripe = seed_stripe(context.m_pruning_seed);
  const std::uint32_t local_stripe = seed_stripe(m_core.get_blockchain_pruning_seed());
  const std::uint64_t limit = m_block_download_max_size ? m_block_download_max_size : sync_detail::default_queue_bytes;

  if (skip_unneeded_hashes(context, true) > 0 && context.m_needed_objects.empty() && context.m_num_requested == 0)
    return nothing_left_from(context);

  const std::uint64_t next_needed = m_block_queue.get_next_needed_height(chain_height);
  const std::uint64_t next_block = context.m_needed_objects.empty()
                                       ? next_needed
                                       : context.m_last_response_height + 1 - context.m_needed_objects.size();
  const bool queue_proceed = nspans < sync_detail::filled_span_limit || size < limit;
  const bool stripe_condition = (m_sync_pruned_blocks && local_stripe && add_stripe != local_stripe) ||
                                add_stripe == 0 || peer_stripe == 0 || add_stripe == peer_stripe;
  const bool stripe_proceed_main =
      stripe_condition && std::min(next_block, next_needed) < chain_height + sync_detail::near_tip_window;
  const bool stripe_proceed_secondary =
      tools::has_unpruned_block(next_block, context.m_remote_blockchain_height, context.m_pruning_seed);
  const bool proceed = stripe_proceed_main || (queue_proceed && stripe_proceed_secondary);
  if (!stripe_proceed_main && !stripe_proceed_secondary &&
      should_drop_connection(context, height_stripe(next_block, context.m_remote_blockchain_height))) {
    if (!context.m_is_income) m_p2p->add_used_stripe_peer(context);
    return false;
  }
  MCDEBUG("net.cn", context << "proceed " << proceed << " (queue " << queue_proceed << ", stripe "
                            << stripe_proceed_main << "/" << stripe_proceed_secondary << "), " << stripes.first << "-"
                            << stripes.second << " needed, bc add stripe " << add_stripe << ", we have " << peer_stripe
                            << "), bc_height " << chain_height);
  MCDEBUG("net.cn", context << "  - next_block_height " << next_block << ", seed "
                            << tesso::string_tools::to_string_hex(context.m_pruning_seed) << ", next_needed_height "
                            << next_needed);
  MCDEBUG("net.cn", context << "  - last_response_height " << context.m_last_response_height
                            << ", m_needed_objects size " << context.m_needed_objects.size());

  if (stripe_proceed_main && should_download_next_span(context, true)) {
    MCDEBUG("net.cn", context << " we should try for that next span too, we think we could get it faster, resuming");
    force_next_span = true;
    sync_steps::log_peer_state(context, "resuming");
  } else if (proceed) {
    if (context.m_state != connection_context::state_standby) {
      MCDEBUG("net.cn", context << "Block queue is " << nspans << " and " << size << ", resuming");
      sync_steps::log_peer_state(context, "resuming");
    }
  } else {
    if (m_sync_lock.try_lock()) {
      tools::lock_guard lock(m_sync_lock, std::adopt_lock);
      const sync_hold held(m_sync_holders);
      bool filled = false;
      boost::posix_time::ptime time;
      boost::uuids::uuid connection_id{};
      if (m_block_queue.has_next_span(m_core.get_current_blockchain_height(), filled, time, connection_id) && filled) {
        MCDEBUG("net.cn", context << "No other thread is adding blocks, and next span needed is ready, resuming");
        sync_steps::log_peer_state(context, "resuming");
        context.m_state = connection_context::state_standby;
        sync_steps::request_callback(*m_p2p, context);
        return true;
      }
    }
    if (!context.m_is_income) {
      const std::uint64_t last_add_end = m_last_add_end_time;
      const std::uint64_t now = m_clock.ticks_ns();
      if (last_add_end && now >= last_add_end && now - last_add_end >= sync_detail::add_wedge_ns) {
        MCDEBUG("net.cn", context << (now - last_add_end) << " from " << last_add_end << " and " << now);
        MCDEBUG("net.cn", context << "Block addition seems to have wedged, dropping connection");
        return false;
      }
    }
    if (context.m_state != connection_context::state_standby) {
      if (!queue_proceed)
        MCDEBUG("net.cn", context << "Block queue is " << nspans << " and " << size << ", pausing");
      else if (!stripe_proceed_main && !stripe_proceed_secondary)
        MCDEBUG("net.cn", context << "We do not have the stripe required to download another block, pausing");
      context.m_state = connection_context::state_standby;
      sync_steps::log_peer_state(context, "pausing");
    }
    return true;
  }
  return std::nullopt;
}

// Asks the peer for the blocks of a span: the next span scheduled elsewhere
// when forced, else one reserved from the peer's own ids.
template <class t_core>
std::optional<bool> t_cryptonote_protocol_handler<t_core>::request_span(connection_context& context,
                                                                        bool force_next_span,
                                                                        std::uint64_t bp_fork_height) {
  bool nothing_to_request = context.m_needed_objects.empty() && !force_next_span;
  if (!nothing_to_request) {
    NOTIFY_REQUEST_GET_OBJECTS::request req{};
    const std::uint64_t limit = m_core.get_block_sync_size(m_core.get_current_blockchain_height());
    std::pair<std::uint64_t, std::uint64_t> span(0, 0);
    bool is_next = false;
    std::size_t count = 0;
    if (force_next_span) {
      std::vector<crypto::hash> hashes;
      boost::uuids::uuid span_connection_id{};
      boost::posix_time::ptime time;
      span = m_block_queue.get_next_span_if_scheduled(hashes, span_connection_id, time);
      if (span.second > 0) {
        is_next = true;
        req.blocks.reserve(hashes.size());
        for (const crypto::hash& id : hashes) {
          req.blocks.push_back(id);
          ++count;
          context.m_requested_objects.insert(id);
        }
        m_block_queue.reset_next_span_time(m_clock.utc());
      }
    }
    if (span.second == 0) {
      const std::optional<bool> answer = reserve_own_span(context, limit, bp_fork_height, span, nothing_to_request);
      if (answer) return answer;
    }
    if (!nothing_to_request) {
      if (span.second == 0 && !force_next_span) {
        MCDEBUG("net.cn", context << " still no span reserved, we may be in the corner case of next span scheduled "
                                     "and everything else scheduled/filled");
        std::vector<crypto::hash> hashes;
        boost::uuids::uuid span_connection_id{};
        boost::posix_time::ptime time;
        span = m_block_queue.get_next_span_if_scheduled(hashes, span_connection_id, time);
        if (span.second > 0 &&
            !tools::has_unpruned_block(span.first, context.m_remote_blockchain_height, context.m_pruning_seed))
          span = std::make_pair(0, 0);
        if (span.second > 0) {
          is_next = true;
          req.blocks.reserve(hashes.size());
          for (const crypto::hash& id : hashes) {
            req.blocks.push_back(id);
            ++count;
            context.m_requested_objects.insert(id);
            const auto it =
                std::find_if(context.m_needed_objects.begin(), context.m_needed_objects.end(),
                             [&](const std::pair<crypto::hash, std::uint64_t>& o) { return o.first == id; });
            if (it != context.m_needed_objects.end()) context.m_needed_objects.erase(it);
          }
        }
      }
      MCDEBUG("net.cn", context << " span: " << span.first << "/" << span.second << " (" << span.first << " - "
                                << (span.first + span.second - 1) << ")");
      // A next span we only hoped to take over is gone and this peer's own
      // list is used up: it may still have blocks past its last chain entry,
      // so ask for those below instead of dropping it.
      if (span.second == 0 && !(force_next_span && context.m_needed_objects.empty())) {
        const std::uint64_t chain_height = m_core.get_current_blockchain_height();
        const std::uint64_t best = std::max(chain_height, m_block_queue.get_next_needed_height(chain_height));
        if (best >= m_core.get_target_blockchain_height()) {
          context.set_state_normal();
          sync_steps::log_peer_state(context, "Nothing to do for now, switching to normal state");
          return true;
        }
        sync_steps::log_peer_state(context, "We can download nothing from this peer, dropping");
        return false;
      }
      if (span.second > 0) return post_span_request(context, req, span, is_next, count, limit);
    }
  }

  return std::nullopt;
}

// A span reserved from the ids the peer sent; gives up the ids when they do
// not fit the peer's last answer.
template <class t_core>
std::optional<bool> t_cryptonote_protocol_handler<t_core>::reserve_own_span(
    connection_context& context, std::uint64_t limit, std::uint64_t bp_fork_height,
    std::pair<std::uint64_t, std::uint64_t>& span, bool& nothing_to_request) {
  using sync_detail::height_stripe;
  using sync_detail::seed_stripe;
  MCDEBUG("net.cn", context << " span size is 0");
  if (context.m_last_response_height + 1 < context.m_needed_objects.size()) {
    MCERROR("net.cn", context << " ERROR: inconsistent context: lrh " << context.m_last_response_height << ", nos "
                              << context.m_needed_objects.size());
    context.m_needed_objects.clear();
    context.m_last_response_height = 0;
    nothing_to_request = true;
  } else {
    if (skip_unneeded_hashes(context, false) > 0 && context.m_needed_objects.empty() && context.m_num_requested == 0)
      return nothing_left_from(context);
    const std::uint64_t first = context.m_last_response_height + 1 - context.m_needed_objects.size();
    const std::uint32_t local_seed = m_core.get_blockchain_pruning_seed();
    const bool sync_pruned = m_sync_pruned_blocks && first >= bp_fork_height && local_seed != 0;
    span = m_block_queue.reserve_span(first, context.m_last_response_height, limit, context.m_connection_id,
                                      context.m_remote_address, sync_pruned, local_seed, context.m_pruning_seed,
                                      context.m_remote_blockchain_height, context.m_needed_objects, m_clock.utc());
    MCDEBUG("net.cn", context << " span from " << first << ": " << span.first << "/" << span.second);
    if (span.second > 0 && context.m_pruning_seed != 0) {
      const std::uint32_t stripe = height_stripe(span.first, context.m_remote_blockchain_height);
      if (stripe != seed_stripe(context.m_pruning_seed))
        MCDEBUG("net.cn", context << " starting early on next seed (" << span.first << "  with stripe " << stripe
                                  << ", context seed " << tesso::string_tools::to_string_hex(context.m_pruning_seed)
                                  << ")");
    }
  }
  return std::nullopt;
}

// The request for `span`, its ids taken from the peer's list unless it is the
// scheduled next span; false drops a peer that cannot serve it.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::post_span_request(connection_context& context,
                                                              NOTIFY_REQUEST_GET_OBJECTS::request& req,
                                                              std::pair<std::uint64_t, std::uint64_t> span,
                                                              bool is_next, std::size_t count, std::uint64_t limit) {
  using sync_detail::height_stripe;
  using sync_detail::seed_stripe;
  if (!is_next) {
    const std::uint64_t first_context_block_height =
        context.m_last_response_height + 1 - context.m_needed_objects.size();
    const std::uint64_t skip = span.first - first_context_block_height;
    if (skip > context.m_needed_objects.size()) {
      MCERROR("net.cn", "ERROR: skip " << skip << ", m_needed_objects " << context.m_needed_objects.size()
                                       << ", first_context_block_height" << first_context_block_height);
      return false;
    }
    context.m_needed_objects.erase(context.m_needed_objects.begin(), context.m_needed_objects.begin() + skip);
    if (context.m_needed_objects.size() < span.second) {
      MCERROR("net.cn", "ERROR: span " << span.first << "/" << span.second << ", m_needed_objects "
                                       << context.m_needed_objects.size());
      return false;
    }
    req.blocks.reserve(span.second);
    for (std::uint64_t i = 0; i < span.second; ++i) {
      const crypto::hash& id = context.m_needed_objects[i].first;
      req.blocks.push_back(id);
      ++count;
      context.m_requested_objects.insert(id);
    }
    context.m_needed_objects.erase(context.m_needed_objects.begin(), context.m_needed_objects.begin() + span.second);
  }
  req.prune = should_ask_for_pruned_data(context, span.first, span.second, true);
  const std::uint32_t peer_stripe = seed_stripe(context.m_pruning_seed);
  const std::uint32_t first_stripe = height_stripe(span.first, context.m_remote_blockchain_height);
  const std::uint32_t last_stripe = height_stripe(span.first + span.second - 1, context.m_remote_blockchain_height);
  if (!req.prune && context.m_pruning_seed != 0) {
    if (((first_stripe && first_stripe != peer_stripe) || (last_stripe && last_stripe != peer_stripe)) &&
        !m_sync_pruned_blocks) {
      MCDEBUG("net.cn", context << "We need full data, but the peer does not have it, dropping peer");
      return false;
    }
  }
  context.m_last_request_time = m_clock.utc();
  context.m_expect_height = span.first;
  context.m_expect_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" << req.blocks.size()
                                << "requested blocks count=" << count << " / " << limit << " from " << span.first
                                << ", first hash " << sync_detail::hex_hash(req.blocks.front()));
  MCDEBUG("net.cn", context << "Asking for " << (req.prune ? "pruned" : "full") << " data, start/end " << first_stripe
                            << "/" << last_stripe << ", ours " << seed_stripe(m_core.get_blockchain_pruning_seed())
                            << ", peer stripe " << peer_stripe);
  context.m_num_requested += req.blocks.size();
  post_notify<NOTIFY_REQUEST_GET_OBJECTS>(req, context);
  sync_steps::log_peer_state(context, "requesting objects");
  return true;
}

// No span to ask for: hand a ready span to the adder, ask for more chain, or
// end the sync with this peer.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::request_chain_or_finish(connection_context& context) {
  // Nothing to request from the ids we hold.
  context.m_needed_objects.clear();
  if (m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height() && resume_adding_if_idle(context))
    return true;
  if (context.m_last_response_height + 1 < context.m_remote_blockchain_height) return request_chain(context);

  if (context.m_last_response_height + 1 == context.m_remote_blockchain_height && context.m_needed_objects.empty() &&
      context.m_requested_objects.empty()) {
    context.set_state_normal();
    const std::uint64_t target = m_core.get_target_blockchain_height();
    if (context.m_remote_blockchain_height >= target) {
      if (m_core.get_current_blockchain_height() >= target) on_connection_synchronized();
    } else {
      MCINFO("net.cn", context << " we've reached this peer's blockchain height (theirs "
                               << context.m_remote_blockchain_height.load() << ", our target " << target);
    }
    return true;
  }

  MCERROR("net.cn", "request_missing_blocks final condition failed!"
                        << "\r\nm_last_response_height=" << context.m_last_response_height
                        << "\r\nm_remote_blockchain_height=" << context.m_remote_blockchain_height.load()
                        << "\r\nm_needed_objects.size()=" << context.m_needed_objects.size()
                        << "\r\nm_requested_objects.size()=" << context.m_requested_objects.size()
                        << "\r\non connection [" << tesso::net_utils::print_connection_context_short(context) << "]");
  return false;
}

// Downloaded spans wait in the queue while no thread adds them: this
// connection goes to add them from its callback. An adding run holds the
// lock for seconds, so a connection thread only tries it and never waits.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::resume_adding_if_idle(connection_context& context) {
  if (!m_sync_lock.try_lock()) return false;
  tools::lock_guard lock(m_sync_lock, std::adopt_lock);
  const sync_hold held(m_sync_holders);
  std::uint64_t start_height = 0;
  std::vector<block_complete_entry> blocks;
  boost::uuids::uuid span_connection_id{};
  tesso::net_utils::network_address span_origin;
  if (!m_block_queue.get_next_span(start_height, blocks, span_connection_id, span_origin, true)) return false;
  MCDEBUG("net.cn", context << "No other thread is adding blocks, resuming");
  sync_steps::log_peer_state(context, "will try to add blocks next");
  context.m_state = connection_context::state_standby;
  sync_steps::request_callback(*m_p2p, context);
  return true;
}

// Asks for the next chain entry from our short history. The last block we
// took from this peer leads the list: it may be queued but not yet added, so
// the entry may start above our own height, and the height check is opened.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::request_chain(connection_context& context) {
  NOTIFY_REQUEST_CHAIN::request r{};
  std::uint64_t chain_height = 0;
  m_core.get_short_chain_history(r.block_ids, chain_height);
  context.m_expect_height = chain_height;
  if (r.block_ids.empty()) {
    MCERROR("net.cn", context << "Short chain history is empty");
    return false;
  }
  if (context.m_last_known_hash != crypto::hash{} && context.m_last_known_hash != r.block_ids.front()) {
    context.m_expect_height = std::numeric_limits<std::uint64_t>::max();
    r.block_ids.push_front(context.m_last_known_hash);
  }
  handler_request_blocks_history(r.block_ids);
  r.prune = m_sync_pruned_blocks;
  context.m_last_request_time = m_clock.utc();
  context.m_expect_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << r.block_ids.size());
  post_notify<NOTIFY_REQUEST_CHAIN>(r, context);
  sync_steps::log_peer_state(context, "requesting chain");
  return true;
}

}  // namespace cryptonote
