#pragma once
// The block synchronisation handler: sync data in handshakes, the
// per-connection state machine, chain and block requests, serving blocks,
// block adding, relay and the peer policy. One instance per daemon; the node
// server holds it as its payload handler. The member definitions live in
// three .inl files, included only where the template is instantiated.
//
// Lock order: m_sync_lock (one block-adding run at a time, held for the whole
// run and across the core's own locks), then m_progress_lock. The chain's
// locks, then round_listener::lock, then m_found_rounds_lock: the chain tells
// of found rounds under its own. m_round_members_lock, m_buffer_mutex and
// m_max_out_peers_lock are taken alone and call out to nothing.

#include <atomic>
#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tesso/byte_slice.h"
#include "common/perf_timer.h"
#include "cryptonote_basic/connection_context.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_core/drav_update_notice.h"
#include "cryptonote_core/i_cryptonote_protocol.h"
#include "cryptonote_core/verification_context.h"
#include "cryptonote_protocol/block_queue.h"
#include "cryptonote_protocol/connection_info.h"
#include "cryptonote_protocol/cryptonote_protocol_handler-base.h"
#include "cryptonote_protocol/net_node_common.h"
#include "cryptonote_protocol/pool_supplement.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/thread_annotations.h"

namespace cryptonote {

// Where the handler reads the time. Tests replace it to run the 240 s, 20 s
// and 120 s rules without sleeping.
struct sync_clock {
  // UTC on the microsecond clock: request times and estimates.
  std::function<boost::posix_time::ptime()> utc;
  // C time in seconds: the connections' receive and send times.
  std::function<std::time_t()> seconds;
  // Nanoseconds on the tick clock: block-adding pass ends.
  std::function<std::uint64_t()> ticks_ns;

  static sync_clock system();
};

// Tests reach the private state through this, and nothing else does.
struct sync_handler_test_access;

namespace sync_steps {
enum class block_add_failure;
}

template <class t_core>
class t_cryptonote_protocol_handler : public i_cryptonote_protocol, public cryptonote_protocol_handler_base {
 public:
  using connection_context = cryptonote_connection_context;
  using endpoint_t = nodetool::i_p2p_endpoint<connection_context>;

  t_cryptonote_protocol_handler(t_core& rcore, endpoint_t* p_net_layout, bool offline = false);
  ~t_cryptonote_protocol_handler() override;
  t_cryptonote_protocol_handler(const t_cryptonote_protocol_handler&) = delete;
  t_cryptonote_protocol_handler& operator=(const t_cryptonote_protocol_handler&) = delete;

  // Life cycle.
  bool init(const boost::program_options::variables_map& vm);
  bool deinit();
  void set_p2p_endpoint(endpoint_t* p2p);
  void stop();
  bool on_idle();

  // Sync data of handshakes and timed syncs.
  bool get_payload_sync_data(CORE_SYNC_DATA& hshd);
  bool get_payload_sync_data(tesso::byte_slice& data);
  bool process_payload_sync_data(const CORE_SYNC_DATA& hshd, connection_context& context, bool is_initial);
  bool on_callback(connection_context& context);
  void on_connection_close(connection_context& context);

  // i_cryptonote_protocol.
  bool is_synchronized() const override { return !m_no_sync && m_synchronized; }
  bool relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request& arg, connection_context& exclude_context) override;
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg, const boost::uuids::uuid& source,
                          tesso::net_utils::zone zone, relay_method tx_relay) override;
  double get_avg_block_size() override;

  bool is_busy_syncing();
  bool no_sync() const { return m_no_sync; }
  void set_no_sync(bool value) { m_no_sync = value; }
  t_core& get_core() { return m_core; }
  const block_queue& get_block_queue() const { return m_block_queue; }

  // Notification handlers, one per command; each answers 1.
  int handle_notify_new_block(int command, NOTIFY_NEW_BLOCK::request& arg, connection_context& context);
  int handle_notify_new_transactions(int command, NOTIFY_NEW_TRANSACTIONS::request& arg, connection_context& context);
  int handle_request_get_objects(int command, NOTIFY_REQUEST_GET_OBJECTS::request& arg, connection_context& context);
  int handle_response_get_objects(int command, NOTIFY_RESPONSE_GET_OBJECTS::request& arg, connection_context& context);
  int handle_request_chain(int command, NOTIFY_REQUEST_CHAIN::request& arg, connection_context& context);
  int handle_response_chain_entry(int command, NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context);
  int handle_notify_new_fluffy_block(int command, NOTIFY_NEW_FLUFFY_BLOCK::request& arg, connection_context& context);
  int handle_request_fluffy_missing_tx(int command, NOTIFY_REQUEST_FLUFFY_MISSING_TX::request& arg,
                                       connection_context& context);
  int handle_notify_get_txpool_complement(int command, NOTIFY_GET_TXPOOL_COMPLEMENT::request& arg,
                                          connection_context& context);

  // Peer policy.
  void hit_score(connection_context& context, std::int32_t score);
  void drop_connection_with_score(connection_context& context, std::uint32_t score, bool flush_all_spans);
  void drop_connection(connection_context& context, bool add_fail, bool flush_all_spans);
  void drop_connection(const boost::uuids::uuid& id);
  void drop_connections(const tesso::net_utils::network_address address);
  bool kick_idle_peers();
  bool check_standby_peers();
  bool update_sync_search();
  bool should_drop_connection(connection_context& context, std::uint32_t next_stripe);
  bool needs_new_sync_connections(tesso::net_utils::zone zone) const;
  void set_max_out_peers(tesso::net_utils::zone zone, std::uint32_t count);
  std::uint32_t get_max_out_peers(tesso::net_utils::zone zone) const;
  void notify_new_stripe(connection_context& context, std::uint32_t stripe);

  // Reports.
  std::list<connection_info> get_connections();
  void log_connections();
  std::string get_peers_overview() const;
  std::uint64_t get_synchronizing_connections_count();
  std::string get_periodic_sync_estimate(std::uint64_t current_blockchain_height,
                                         std::uint64_t target_blockchain_height);
  std::uint64_t get_estimated_remaining_sync_seconds(std::uint64_t current_blockchain_height,
                                                     std::uint64_t target_blockchain_height);

  // Pruning stripes.
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const;
  bool should_ask_for_pruned_data(connection_context& context, std::uint64_t first_block_height, std::uint64_t nblocks,
                                  bool check_block_weights) const;

  // Download requests.
  bool request_missing_objects(connection_context& context, bool check_having_blocks, bool force_next_span = false);
  // Its steps; an empty answer leaves the decision to the next step.
  bool nothing_left_from(connection_context& context);
  std::optional<bool> pace_download(connection_context& context, bool& force_next_span);
  std::optional<bool> request_span(connection_context& context, bool force_next_span, std::uint64_t bp_fork_height);
  std::optional<bool> reserve_own_span(connection_context& context, std::uint64_t limit, std::uint64_t bp_fork_height,
                                       std::pair<std::uint64_t, std::uint64_t>& span, bool& nothing_to_request);
  bool post_span_request(connection_context& context, NOTIFY_REQUEST_GET_OBJECTS::request& req,
                         std::pair<std::uint64_t, std::uint64_t> span, bool is_next, std::size_t count,
                         std::uint64_t limit);
  bool request_chain_or_finish(connection_context& context);
  bool resume_adding_if_idle(connection_context& context);
  bool request_chain(connection_context& context);
  bool should_download_next_span(connection_context& context, bool standby);
  std::size_t skip_unneeded_hashes(connection_context& context, bool check_block_queue) const;
  bool on_connection_synchronized();

  // Block adding and the pool complement.
  int try_add_next_blocks(connection_context& context);
  bool request_txpool_complement(connection_context& context);

  // Tests run the time-bound rules on their own clock.
  void set_clock(sync_clock clock) { m_clock = std::move(clock); }

 private:
  friend struct sync_handler_test_access;

  // Runs its task when more than its interval has passed since the last run.
  struct interval_timer {
    std::uint64_t interval_us;
    std::uint64_t last_run_us = 0;
  };
  template <class F>
  void run_timer(interval_timer& timer, F&& task);

  template <class t_parameter>
  bool post_notify(typename t_parameter::request& arg, connection_context& context);
  void request_callback(connection_context& context);
  std::uint64_t now_us() const;
  void reset_download_counters();

  // The steps of process_payload_sync_data(): a false check refuses the sync
  // data, an empty answer leaves the decision to the next step.
  bool peer_fork_version_agrees(const CORE_SYNC_DATA& hshd, connection_context& context);
  bool peer_pruning_seed_valid(const CORE_SYNC_DATA& hshd, connection_context& context);
  void take_peer_height(const CORE_SYNC_DATA& hshd, connection_context& context);
  std::optional<bool> settle_without_sync(const CORE_SYNC_DATA& hshd, connection_context& context, bool is_initial,
                                          std::uint64_t target);
  void start_sync_towards(const CORE_SYNC_DATA& hshd, connection_context& context, bool is_initial);

  // The steps of handle_response_chain_entry(): each false answer has
  // dropped the peer.
  bool refuse_chain_entry(connection_context& context, const char* text, std::uint32_t score);
  bool chain_entry_awaited(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context);
  bool chain_entry_shape_valid(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context);
  bool take_chain_entry_heights(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context);
  std::uint64_t usable_chain_entry_ids(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context);
  bool expect_chain_entry_ids(const NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg, connection_context& context,
                              std::uint64_t usable);

  // Rounds: on a round network the core takes main-chain blocks only as a
  // whole round, so members are gathered before they reach it.
  struct round_member {
    block b;
    NOTIFY_NEW_FLUFFY_BLOCK::request arg;
    pool_supplement supplement;
  };
  bool round_position(const block& b, std::uint32_t& index, std::uint32_t& members) const;
  bool add_round(const std::vector<block>& round, pool_supplement& supplement);
  bool next_span_members(std::uint64_t height, std::size_t count, std::vector<block_complete_entry>& out) const;

  // Adding queued spans: one run over the queue, one span, and one member per
  // kind of span or outcome.
  enum class span_outcome { added, skipped, finished, waits_for_round, back_to_download, stop };
  struct queued_span;
  bool add_spans(connection_context& context, bool& force_next_span);
  span_outcome add_next_span(connection_context& context, bool& starting) REQUIRES(m_sync_lock);
  span_outcome span_without_parent(connection_context& context, const queued_span& span, const block& first,
                                   std::uint64_t previous_height);
  span_outcome add_round_span(connection_context& context, const queued_span& span);
  span_outcome add_block_span(connection_context& context, const queued_span& span);
  void drop_span_origin(const queued_span& span, bool deliverer_dropped_later);
  void punish_span(connection_context& context, const queued_span& span, sync_steps::block_add_failure failure,
                   bool bad_pow);
  void log_sync_progress(connection_context& context, std::uint64_t previous_height,
                         boost::posix_time::ptime span_start) REQUIRES(m_sync_lock);
  void pause_add_timer() {
    tools::lock_guard lock(m_progress_lock);
    m_add_timer.pause();
  }
  std::uint64_t remaining_sync_seconds(std::uint64_t current_blockchain_height, std::uint64_t target_blockchain_height)
      REQUIRES(m_progress_lock);
  int handle_fluffy_round_member(NOTIFY_NEW_FLUFFY_BLOCK::request& arg, connection_context& context, const block& b,
                                 const crypto::hash& id, std::uint32_t index, std::uint32_t members,
                                 pool_supplement& supplement);
  void request_chain_after_orphan(connection_context& context);
  void listen_for_rounds();
  void relay_found_rounds();

  // Rounds the chain took from elsewhere (a miner, an import) wait here for
  // the idle loop to relay them: the chain tells of them under its locks.
  struct round_listener {
    tools::mutex lock;
    t_cryptonote_protocol_handler* handler GUARDED_BY(lock) = nullptr;
  };

  // Set before the threads start (construction, init(), set_p2p_endpoint(),
  // a test's set_clock()), read alone afterwards.
  t_core& m_core;
  // The process's own; each in-process test node may have its own.
  drav_notice_holder* m_update_notice = &drav_notice_holder::process();
  nodetool::p2p_endpoint_stub<connection_context> m_p2p_stub;
  endpoint_t* m_p2p;
  std::uint64_t m_block_download_max_size = 0;
  bool m_sync_pruned_blocks = false;
  std::shared_ptr<round_listener> m_round_listener;
  sync_clock m_clock;

  // Atomics: flags and counters every connection thread reads and sets alone.
  std::atomic<bool> m_synchronized;
  std::atomic<bool> m_stopping;
  std::atomic<bool> m_no_sync;
  std::atomic<bool> m_want_txpool_complement;
  std::atomic<std::uint64_t> m_last_add_end_time{0};
  std::atomic<std::uint64_t> m_sync_spans_downloaded{0};
  std::atomic<std::uint64_t> m_sync_old_spans_downloaded{0};
  std::atomic<std::uint64_t> m_sync_bad_spans_downloaded{0};
  std::atomic<std::uint64_t> m_sync_download_chain_size{0};
  std::atomic<std::uint64_t> m_sync_download_objects_size{0};

  // One block-adding run at a time. It guards no field of its own: the queue
  // has its own lock; it is held for a run that may last seconds, which is why
  // the progress below has a lock of its own.
  tools::mutex m_sync_lock;
  // Threads inside m_sync_lock, for is_busy_syncing: asking it by a try of
  // the lock wrote the lock's line on every get_info, and made a syncing
  // thread's own try fail while it was held for the question.
  std::atomic<int> m_sync_holders{0};
  struct sync_hold {
    explicit sync_hold(std::atomic<int>& holders) : count(holders) { count.fetch_add(1, std::memory_order_acq_rel); }
    ~sync_hold() { count.fetch_sub(1, std::memory_order_acq_rel); }
    sync_hold(const sync_hold&) = delete;
    sync_hold& operator=(const sync_hold&) = delete;
    std::atomic<int>& count;
  };
  block_queue m_block_queue;

  // The idle thread's own: only on_idle() runs them.
  interval_timer m_idle_kick_timer{8000000};
  interval_timer m_standby_timer{100000};
  interval_timer m_sync_search_timer{101000000};

  std::unordered_map<tesso::net_utils::zone, std::uint32_t> m_max_out_peers GUARDED_BY(m_max_out_peers_lock);
  mutable tools::recursive_mutex m_max_out_peers_lock;

  // The sync's progress: set by the adding run and by a new sync's handshake,
  // read by the progress line, the estimates and the "synchronized" line.
  // Held a moment, never across a call out.
  tools::mutex m_progress_lock;
  tools::PerformanceTimer m_sync_timer GUARDED_BY(m_progress_lock);
  tools::PerformanceTimer m_add_timer GUARDED_BY(m_progress_lock);
  boost::posix_time::ptime m_sync_start_time GUARDED_BY(m_progress_lock);
  boost::posix_time::ptime m_period_start_time GUARDED_BY(m_progress_lock);
  std::uint64_t m_sync_start_height GUARDED_BY(m_progress_lock) = 0;
  // The previous progress line of this sync, the start of its rate's window.
  boost::posix_time::ptime m_progress_line_time GUARDED_BY(m_progress_lock);
  std::uint64_t m_progress_line_height GUARDED_BY(m_progress_lock) = 0;

  tools::mutex m_found_rounds_lock;
  std::vector<NOTIFY_NEW_FLUFFY_BLOCK::request> m_found_rounds GUARDED_BY(m_found_rounds_lock);
  tools::mutex m_round_members_lock;
  std::unordered_map<crypto::hash, round_member> m_round_members GUARDED_BY(m_round_members_lock);
  tools::mutex m_buffer_mutex;
  boost::circular_buffer<std::uint64_t> m_avg_buffer GUARDED_BY(m_buffer_mutex){10};
};

}  // namespace cryptonote
