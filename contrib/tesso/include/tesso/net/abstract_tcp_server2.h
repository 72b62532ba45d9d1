#pragma once
// Asynchronous TCP server and its connections, a template over the protocol
// handler. Only network code includes this header: it pulls in Boost.Asio.
//
// A protocol handler provides:
//   typedef ... connection_context;   // derives from connection_context_base
//   typedef ... config_type;          // shared by all connections of a server
//   handler(i_service_endpoint*, config_type&, connection_context&);
//   void start_protocol();  void stop_protocol();
//   void socket_closed();   // once, with the connection's lock held: take no lock that is held while a
//                           // connection's is taken
//   bool handle_recv(const void* data, size_t size);  void handle_qued_callback();

#include <array>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "tesso/byte_slice.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/accept_failures.h"
#include "tesso/net/connection_basic.h"
#include "tesso/net/connection_state.h"
#include "tesso/net/context_load.h"
#include "tesso/net/net_ssl.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/net/network_throttle.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {

// A step that goes on from the handler queuing it (the protocol handler after
// a read, a write's completion after the handler's send): asio keeps it on the
// queuing thread instead of waking another thread for it, which costs a wake-up
// of a sleeping thread on every request and gains nothing, since the queuing
// thread is about to be free. The handler's executor (a strand) still holds.
template <class Handler>
struct continued {
  Handler handler;
  template <class... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }
  template <class... Args>
  void operator()(Args&&... args) const {
    handler(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(continued*) { return true; }
};

template <class Handler>
continued<typename std::decay<Handler>::type> continuation(Handler&& handler) {
  return {std::forward<Handler>(handler)};
}

template <class t_protocol_handler>
class boosted_tcp_server;

template <class t_protocol_handler>
class connection : public boost::enable_shared_from_this<connection<t_protocol_handler>>,
                   private boost::noncopyable,
                   public i_service_endpoint,
                   public connection_basic {
 public:
  using connection_ptr = boost::shared_ptr<connection<t_protocol_handler>>;
  using t_connection_context = typename t_protocol_handler::connection_context;
  using duration_t = std::chrono::steady_clock::duration;

  // Idle time-outs; the defaults are the node's, tests shorten them.
  struct timeouts_t {
    std::chrono::milliseconds local{1800000};
    std::chrono::milliseconds remote{300000};
    std::chrono::milliseconds new_local{1200000};
    std::chrono::milliseconds new_remote{10000};
  };

  struct shared_state : connection_basic_shared_state, t_protocol_handler::config_type {
    shared_state() = default;
    i_connection_filter* filter = nullptr;
    i_connection_limit* limit = nullptr;
    std::size_t response_soft_limit = 104857600;
    // Unsent output past either bound stops a connection's reading until half
    // of it has gone out, so one peer that reads nothing costs no worker.
    std::size_t backlog_bytes = 1 << 20;
    std::size_t backlog_chunks = 64;
    timeouts_t timeouts;
    // Set once the server's io_context stops: nothing a waiter waits for can
    // happen any more, so no wait may go on.
    std::atomic<bool> waits_released{false};
    // How long a new connection at a limit waits for connections whose peers
    // ended owed nothing (a TLS close still unread, or read and not yet acted
    // on) to give up their places, asking again after admission_step, then
    // after twice as long each time, up to 64 ms; 0 refuses it at once.
    std::chrono::milliseconds admission_wait{250};
    std::chrono::milliseconds admission_step{2};
    // For tests: runs on the thread that read the end of a peer's input (a
    // close, TLS's too, or a reset) before the connection acts on it.
    std::function<void()> on_input_end;
    // For tests: a write of several steps ends its connection, as its owner's
    // close does, between its first two, where a cancel finds no step to abort.
    std::atomic<bool> end_between_write_steps{false};
  };

  connection(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& sock,
             std::shared_ptr<shared_state> state, t_connection_type connection_type, ssl_support_t ssl_support,
             t_connection_context&& initial_context = t_connection_context{});
  connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state,
             t_connection_type connection_type, ssl_support_t ssl_support,
             t_connection_context&& initial_context = t_connection_context{});
  ~connection() override;

  bool start(bool is_income, bool is_multithreaded);
  bool start(bool is_income, bool is_multithreaded, network_address real_remote);

  void get_context(t_connection_context& context_) {
    guard_t guard(m_conn_state.mutex);
    context_ = m_context;
  }
  void save_dbg_log();
  void set_connection_type(t_connection_type type) {
    guard_t guard(m_conn_state.mutex);
    m_connection_type = type;
  }

  bool send(byte_slice message);

  // i_service_endpoint
  bool do_send(byte_slice message) override { return send(std::move(message)); }
  bool close(bool wait = false) override;
  bool send_done() override { return true; }
  bool output_backlogged() override;
  // Without the connection's lock: its handler's configuration keeps the
  // socket open while it asks (the handler is told of the close first).
  peer_end peer_ended() override;
  void next_send_answers_all() override;
  bool call_run_once_service_io() override;
  bool request_callback() override;
  boost::asio::io_context& get_io_context() override { return m_io_context; }
  bool add_ref() override;
  bool release() override;

  // Inspection, for the owner's diagnostics and for tests.
  using status_t = conn_state::status_t;
  static constexpr status_t not_started = conn_state::not_started;
  static constexpr status_t running = conn_state::running;
  static constexpr status_t interrupted = conn_state::interrupted;
  static constexpr status_t terminating = conn_state::terminating;
  static constexpr status_t finished = conn_state::finished;
  status_t status() {
    guard_t guard(m_conn_state.mutex);
    return m_conn_state.status;
  }
  std::chrono::steady_clock::time_point idle_deadline() {
    guard_t guard(m_conn_state.mutex);
    return m_conn_state.deadline;
  }
  bool is_tls_active() {
    guard_t guard(m_conn_state.mutex);
    return m_conn_state.tls != conn_state::tls::off;
  }
  // Sizes of the queued chunks, in the order they go out.
  std::vector<std::size_t> queued_chunk_sizes() {
    guard_t guard(m_conn_state.mutex);
    std::vector<std::size_t> out;
    for (auto it = m_conn_state.write_queue.rbegin(); it != m_conn_state.write_queue.rend(); ++it)
      out.push_back(it->size());
    return out;
  }
  bool reading_paused() {
    guard_t guard(m_conn_state.mutex);
    return m_conn_state.input == conn_state::input::paused;
  }
  // The receive side is shut (a refusing handler) while queued output drains.
  bool reading_closed() {
    guard_t guard(m_conn_state.mutex);
    return m_conn_state.input == conn_state::input::closed;
  }
  // The peer has shut its sending side or reset, read by the node or not.
  bool peer_closed() override;
  // Started, and waiting at a limit for connections whose peers closed to
  // give up their places (shared_state::admission_wait).
  bool admission_waits() const noexcept { return m_admission_waits.load(); }
  t_protocol_handler& handler() noexcept { return m_handler; }
  // Per-host registry of started connections (one per template instance).
  static unsigned int host_connections(const std::string& host);
  static void set_host_connections(const std::string& host, unsigned int count);

 private:
  friend class boosted_tcp_server<t_protocol_handler>;

  struct timers_t {
    explicit timers_t(boost::asio::io_context& io) : general(io), throttle_in(io), throttle_out(io) {}
    boost::asio::steady_timer general;
    boost::asio::steady_timer throttle_in;
    boost::asio::steady_timer throttle_out;
  };

  // Everything below the mutex is read and written under it; the machines
  // and their table are in connection_state.h. The read buffer is not: it
  // belongs to the pending read, then to the handler's receive step.
  struct state_t {
    tools::mutex mutex;
    std::condition_variable_any cond;
    status_t status GUARDED_BY(mutex) = not_started;
    bool connected GUARDED_BY(mutex) = false;  // the socket is open
    conn_state::op_state handshake GUARDED_BY(mutex);
    conn_state::op_state read GUARDED_BY(mutex);
    conn_state::op_state write GUARDED_BY(mutex);
    conn_state::op_state shutdown GUARDED_BY(mutex);
    conn_state::op_state throttle_in GUARDED_BY(mutex);
    conn_state::op_state throttle_out GUARDED_BY(mutex);
    conn_state::op_state starting GUARDED_BY(mutex);   // the handler's start_protocol runs
    conn_state::op_state receiving GUARDED_BY(mutex);  // the handler is given input
    conn_state::timer general GUARDED_BY(mutex) = conn_state::timer::idle;
    // When the connection is idle for too long. The timer may wake earlier
    // and wait on: moving a pending wait later would cancel and re-arm it
    // on every read and write.
    std::chrono::steady_clock::time_point deadline GUARDED_BY(mutex){};
    conn_state::tls tls GUARDED_BY(mutex) = conn_state::tls::off;
    conn_state::input input GUARDED_BY(mutex) = conn_state::input::open;
    bool input_deferred GUARDED_BY(mutex) = false;  // the handler left input for when the output drains
    conn_state::handler handler GUARDED_BY(mutex) = conn_state::handler::active;
    std::size_t refs GUARDED_BY(mutex) = 0;
    std::size_t callbacks GUARDED_BY(mutex) = 0;
    network_throttle in_throttle GUARDED_BY(mutex){"speed_in", "throttle_speed_in"};
    network_throttle out_throttle GUARDED_BY(mutex){"speed_out", "throttle_speed_out"};
    std::array<std::uint8_t, 8192> read_buffer{};
    std::deque<byte_slice> write_queue GUARDED_BY(mutex);
    std::size_t queued_bytes GUARDED_BY(mutex) = 0;
    // What peer_ended reads without the lock. The bytes of plain output
    // queued, counted before they are written, against what the socket has
    // written since the start (out_base); for TLS, whose queue holds plain
    // text, whether the queue holds anything, written with each change of it.
    static constexpr std::uint64_t no_base = std::numeric_limits<std::uint64_t>::max();
    std::atomic<std::uint64_t> out_total{0};
    std::uint64_t out_base = 0;  // set before out_total first grows, read after it did
    std::atomic<bool> tls_unsent{false};
    bool settle_with_send GUARDED_BY(mutex) = false;
    // For peer_ended over TLS, whose input is settled only when the stream
    // reads again: the handshake is done; the handler was given input that
    // no answer queued since covers; the bytes taken when one last did.
    std::atomic<bool> tls_up{false};
    std::atomic<bool> owes{false};
    std::atomic<std::uint64_t> answered_bytes{0};
  };

  using lock_t = tools::unique_lock<tools::mutex>;
  using guard_t = tools::lock_guard<tools::mutex>;
  shared_state& sstate() { return static_cast<shared_state&>(connection_basic::get_state()); }
  tracked_socket& tcp_socket() { return m_socket.next_layer(); }

  bool start_internal(bool is_income, bool is_multithreaded, boost::optional<network_address> real_remote);
  // Asks the limit again after a step, until it admits the connection or the
  // wait's end, when it is refused.
  void wait_for_admission(bool is_multithreaded, network_address address, duration_t step,
                          std::chrono::steady_clock::time_point until);
  static constexpr duration_t max_admission_step = std::chrono::milliseconds(64);
  bool begin(bool is_income, bool is_multithreaded, const network_address& address);
  unsigned int host_count(int delta);
  duration_t get_default_timeout() REQUIRES(m_conn_state.mutex);
  // The helpers below run with the state's lock held. cancel_handler lets it go while the
  // handler's stop runs.
  void start_timer(duration_t duration, bool add = false) REQUIRES(m_conn_state.mutex);
  void async_wait_timer() REQUIRES(m_conn_state.mutex);
  void start_handshake() REQUIRES(m_conn_state.mutex);
  void start_read() REQUIRES(m_conn_state.mutex);
  void handle_read(std::size_t bytes, bool direct = false) REQUIRES(m_conn_state.mutex);
  void on_read_done(const boost::system::error_code& ec, std::size_t bytes) EXCLUDES(m_conn_state.mutex);
  void on_write_done(const boost::system::error_code& ec, std::size_t bytes) EXCLUDES(m_conn_state.mutex);
  void on_throttle_wait(bool in, const boost::system::error_code& ec) EXCLUDES(m_conn_state.mutex);
  void start_write() REQUIRES(m_conn_state.mutex);
  // Asked by a write before its first step (under the lock) and after each.
  std::size_t next_write_step(const boost::system::error_code& ec, std::size_t sent, std::size_t size);
  void start_shutdown() REQUIRES(m_conn_state.mutex);
  void cancel_socket() REQUIRES(m_conn_state.mutex);
  void shutdown_socket(boost::asio::socket_base::shutdown_type how) REQUIRES(m_conn_state.mutex);
  void cancel_handler() REQUIRES(m_conn_state.mutex);
  void interrupt() REQUIRES(m_conn_state.mutex);
  void terminate() REQUIRES(m_conn_state.mutex);
  void terminate_async();
  void on_interrupted() REQUIRES(m_conn_state.mutex);
  void on_terminating() REQUIRES(m_conn_state.mutex);
  void state_status_check() REQUIRES(m_conn_state.mutex);
  bool anything_pending() const REQUIRES(m_conn_state.mutex);
  bool socket_busy() const REQUIRES(m_conn_state.mutex);
  bool backlogged() const REQUIRES(m_conn_state.mutex);
  bool drained() const REQUIRES(m_conn_state.mutex);
  void continue_reading() REQUIRES(m_conn_state.mutex);
  void set_status(conn_state::status_event event) REQUIRES(m_conn_state.mutex);
  void close_socket() REQUIRES(m_conn_state.mutex);
  void queue_changed() REQUIRES(m_conn_state.mutex) {
    m_conn_state.tls_unsent = m_conn_state.tls != conn_state::tls::off && !m_conn_state.write_queue.empty();
  }

  // Set by the constructor; the context outlives the connection.
  boost::asio::io_context& m_io_context;
  t_connection_type m_connection_type GUARDED_BY(m_conn_state.mutex);
  // The handler's record. The connection writes its identity in start, before
  // any step runs, and its traffic counters, which are atomic, under the lock.
  t_connection_context m_context;
  // Set by the constructor; the TLS stream's steps run on this strand.
  boost::asio::strand<boost::asio::io_context::executor_type> m_io_strand;
  // Armed and cancelled under the lock; their waits complete on the context.
  timers_t m_timers;
  connection_ptr m_self GUARDED_BY(m_conn_state.mutex);
  bool m_is_local GUARDED_BY(m_conn_state.mutex) = false;
  // Set by start, under the lock, before the connection is counted; the count's end reads it in the destructor.
  std::string m_host_key;
  std::atomic<bool> m_admission_waits{false};
  state_t m_conn_state;
  t_protocol_handler m_handler;
};

template <class t_protocol_handler>
class boosted_tcp_server : private boost::noncopyable {
 public:
  using connection_ptr = boost::shared_ptr<connection<t_protocol_handler>>;
  using t_connection_context = typename t_protocol_handler::connection_context;
  using shared_state = typename connection<t_protocol_handler>::shared_state;

  explicit boosted_tcp_server(t_connection_type connection_type);
  boosted_tcp_server(boost::asio::io_context& external_io_context, t_connection_type connection_type);
  ~boosted_tcp_server();

  void create_server_type_map();

  bool init_server(std::uint32_t port, const std::string& address = "0.0.0.0", std::uint32_t port_ipv6 = 0,
                   const std::string& address_ipv6 = "::", bool use_ipv6 = false, bool require_ipv4 = true,
                   ssl_options_t ssl_options = ssl_options_t{});
  bool init_server(const std::string& port, const std::string& address = "0.0.0.0", const std::string& port_ipv6 = "",
                   const std::string& address_ipv6 = "::", bool use_ipv6 = false, bool require_ipv4 = true,
                   ssl_options_t ssl_options = ssl_options_t{});

  bool run_server(std::size_t threads_count, bool wait = true,
                  const boost::thread::attributes& attrs = boost::thread::attributes());
  bool timed_wait_server_stop(std::uint64_t wait_mseconds);
  void send_stop_signal();
  bool mark_stop_signal_sent();
  void close_server_connections();
  void stop_io_context();

  bool is_stop_signal_sent() const noexcept { return m_stop_requested; }
  void set_threads_prefix(const std::string& prefix_name);
  const std::string& get_threads_prefix() const noexcept { return m_threads_prefix; }

  void set_connection_filter(i_connection_filter* filter) { install_connection_filter(filter); }
  void install_connection_filter(i_connection_filter* filter) { m_state->filter = filter; }
  void install_connection_limit(i_connection_limit* limit) { m_state->limit = limit; }
  void assign_default_remote(network_address remote) { m_default_remote = std::move(remote); }
  void set_response_soft_limit(std::size_t limit) { m_state->response_soft_limit = limit; }
  // Each worker thread runs an io_context of its own, and the accepted
  // connections go to them in turn: the workers then take no common queue
  // lock and do not wake each other at every step of a request. A watcher
  // hands a context whose every runner has been in a handler for a tick (a
  // proof of work, a large answer) to one of a few standing rescuer threads,
  // which runs the context's ready work meanwhile, if there is any, while a
  // worker is free for it. Set before run_server, on a server that owns its
  // io_context.
  void spread_connections(bool on) { m_spread = on && m_own_io_context; }
  // Whether the watcher sleeps until a handler starts (no handler ran for a while).
  bool watcher_sleeps() const noexcept { return m_bell.parked.load(); }
  // For tests: threads this server started, its watcher's ticks, the
  // contexts handed to a rescuer, and the handlers rescuers ran.
  std::uint64_t threads_started() const noexcept { return m_threads_started.load(); }
  std::uint64_t watcher_ticks() const noexcept { return m_watcher_ticks.load(); }
  std::uint64_t rescues() const noexcept { return m_rescues.load(); }
  // Rescuers at work now.
  unsigned rescuers_at_work() const noexcept { return m_rescuing.load(); }
  std::uint64_t rescued_handlers() const noexcept {
    std::uint64_t n = 0;
    for (const auto& load : m_loads) n += load->rescued.load();
    return n;
  }
  std::uint32_t get_bound_port() const noexcept { return m_port_ipv4; }
  std::uint32_t get_bound_port_ipv6() const noexcept { return m_port_ipv6; }
  typename t_protocol_handler::config_type& protocol_config() { return *m_state; }
  shared_state& get_shared_state() { return *m_state; }
  // For owners that must keep the registry alive, such as a relay notifier.
  std::shared_ptr<shared_state> get_shared_state_ptr() const { return m_state; }
  boost::asio::io_context& get_io_context() { return m_io_context; }
  std::size_t server_owned_connections() {
    tools::lock_guard<tools::mutex> guard(m_connections_mutex);
    return connections_.size();
  }
  // connect_async attempts whose callback may still run.
  std::size_t pending_connects() const noexcept { return m_pending_connects->load(); }

  enum try_connect_result_t { CONNECT_OK = 0, CONNECT_FAILED = 1, CONNECT_TLS_UNAVAILABLE = 2 };

  bool connect(const std::string& adr, const std::string& port, std::uint32_t conn_timeout, t_connection_context& cn,
               const std::string& bind_ip = "0.0.0.0", ssl_support_t ssl_support = ssl_support_t::autodetect);
  template <class t_callback>
  bool connect_async(const std::string& adr, const std::string& port, std::uint32_t conn_timeout, const t_callback& cb,
                     const std::string& bind_ip = "0.0.0.0", ssl_support_t ssl_support = ssl_support_t::autodetect,
                     t_connection_context&& initial = t_connection_context{});
  bool add_connection(t_connection_context& out, boost::asio::ip::tcp::socket&& sock, network_address real_remote,
                      ssl_support_t ssl_support = ssl_support_t::autodetect);

  struct idle_callback_conext_base {
    explicit idle_callback_conext_base(boost::asio::io_context& io) : m_timer(io) {}
    virtual ~idle_callback_conext_base() = default;
    virtual bool call_handler() { return true; }
    boost::asio::deadline_timer m_timer;
  };

  template <class t_handler>
  struct idle_callback_conext : public idle_callback_conext_base {
    idle_callback_conext(boost::asio::io_context& io, t_handler h, std::uint64_t period)
        : idle_callback_conext_base(io), m_handler(std::move(h)), m_period(period) {}
    bool call_handler() override { return m_handler(); }
    t_handler m_handler;
    std::uint64_t m_period;
  };

  template <class t_handler>
  bool register_idle_handler(const t_handler& t_callback, std::uint64_t timeout_ms) {
    boost::shared_ptr<idle_callback_conext<t_handler>> ptr(
        new idle_callback_conext<t_handler>(m_io_context, t_callback, timeout_ms));
    ptr->m_timer.expires_from_now(boost::posix_time::milliseconds(timeout_ms));
    ptr->m_timer.async_wait([this, ptr](const boost::system::error_code&) { global_timer_handler<t_handler>(ptr); });
    return true;
  }

  template <class t_handler>
  bool global_timer_handler(boost::shared_ptr<idle_callback_conext<t_handler>> ptr) {
    // cancelled or expired alike: the handler decides whether it runs again
    if (!ptr->call_handler()) return true;
    ptr->m_timer.expires_from_now(boost::posix_time::milliseconds(ptr->m_period));
    ptr->m_timer.async_wait([this, ptr](const boost::system::error_code&) { global_timer_handler<t_handler>(ptr); });
    return true;
  }

 private:
  struct worker {
    worker() : io_context(), work(boost::asio::make_work_guard(io_context)) {}
    explicit worker(int concurrency_hint)
        : io_context(concurrency_hint), work(boost::asio::make_work_guard(io_context)) {}
    boost::asio::io_context io_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  };

  // A standing rescuer: parked until the watcher hands it a held-up context.
  struct rescuer {
    static constexpr std::size_t parked = static_cast<std::size_t>(-1);
    boost::thread thread;
    tools::mutex lock;
    tools::condition_variable wake;
    std::size_t context GUARDED_BY(lock) = parked;
    bool quit GUARDED_BY(lock) = false;
    // Handed a context and not back yet: the watcher sets it, the rescuer clears it.
    std::atomic<bool> busy{false};
  };

  bool worker_thread(std::size_t context);
  // The spread servers' watcher, and its rescuers.
  void watch_contexts() EXCLUDES(m_threads_lock);
  std::vector<rescuer*> start_rescuers() EXCLUDES(m_threads_lock);
  bool hand_over(const std::vector<rescuer*>& pool, std::size_t context);
  void park_rescuer(rescuer& r);
  void rescue(std::size_t context, rescuer& r);
  void join_rescuers() EXCLUDES(m_threads_lock);
  // Handlers that workers run now, on their own contexts.
  unsigned worker_handlers() const;
  boost::asio::io_context& worker_context(std::size_t worker);
  void run_context(boost::asio::io_context& io);
  void worker_ended() EXCLUDES(m_threads_lock);
  // Workers other than the caller that have not reached their end.
  std::size_t others_running() const REQUIRES(m_threads_lock) {
    return m_workers_running - (worker_of() == this ? 1 : 0);
  }
  // Waits, up to `deadline` unless `unbounded`, until no worker but the
  // caller's own runs; true once none does.
  bool wait_workers_end(std::chrono::steady_clock::time_point deadline, bool unbounded) EXCLUDES(m_threads_lock);
  void join_ended_workers() EXCLUDES(m_threads_lock, m_join_lock);
  // The server this thread works for, if it is a worker of one.
  static const void*& worker_of() {
    thread_local const void* server = nullptr;
    return server;
  }
  void handle_accept_ipv4(const boost::system::error_code& e);
  void handle_accept_ipv6(const boost::system::error_code& e);
  void handle_accept(const boost::system::error_code& e, bool ipv6 = false);
  connection_ptr new_connection(ssl_support_t ssl_support, t_connection_context&& ctx = t_connection_context{});
  connection_ptr accepted_connection(ssl_support_t ssl_support);
  try_connect_result_t try_connect(connection_ptr new_connection_l, const std::string& adr, const std::string& port,
                                   boost::asio::ip::tcp::socket& sock_,
                                   const boost::asio::ip::tcp::endpoint& remote_endpoint, const std::string& bind_ip,
                                   std::uint32_t conn_timeout);
  void track(const connection_ptr& conn);
  static bool bind_local(boost::asio::ip::tcp::socket& sock, const std::string& bind_ip);

  // Set by the constructor; read only.
  std::map<std::string, t_connection_type> m_server_type_map;
  // The pointer is set by the constructor; the state has its own rules.
  std::shared_ptr<shared_state> m_state;
  std::unique_ptr<worker> m_own_io_context;
  // The contexts of workers 1..n-1 when connections are spread (worker 0 runs
  // m_io_context); their connections go before them, the server's own after.
  // Made by run_server before any worker starts, and kept to the end.
  std::vector<std::unique_ptr<worker>> m_worker_contexts;
  // One per worker's context, made with the contexts; each record is atomic.
  std::vector<std::unique_ptr<context_load>> m_loads;
  watcher_bell m_bell;
  // Set before run_server.
  bool m_spread = false;
  std::atomic<std::size_t> m_next_context{1};
  boost::asio::io_context& m_io_context;
  // The listening side: opened by init_server before the workers run, then
  // touched only by its own accept handlers, one in flight per acceptor.
  boost::asio::ip::tcp::acceptor m_acceptor_ipv4;
  boost::asio::ip::tcp::acceptor m_acceptor_ipv6;
  boost::asio::steady_timer m_accept_retry_ipv4;
  boost::asio::steady_timer m_accept_retry_ipv6;
  connection_ptr m_pending_connection_ipv4;
  connection_ptr m_pending_connection_ipv6;
  accept_failures m_accept_failures;  // its own lock
  // Set before the server runs.
  network_address m_default_remote;
  std::atomic<bool> m_stop_requested;
  // What init_server was given and bound: it runs before the workers, or
  // for a restart once they all ended.
  std::uint32_t m_port_ipv4;
  std::uint32_t m_port_ipv6;
  std::string m_address_ipv4;
  std::string m_address_ipv6;
  bool m_ipv6_enabled;
  bool m_ipv4_required;
  // Set before run_server; read only while the workers run.
  std::string m_threads_prefix;
  std::size_t m_worker_count;
  t_connection_type m_connection_type;
  tools::recursive_mutex m_threads_lock;
  std::vector<boost::shared_ptr<boost::thread>> m_threads GUARDED_BY(m_threads_lock);
  // Started and not yet at their end; the waits for a stop watch this, not
  // the threads, so that none holds a lock while a worker runs.
  std::size_t m_workers_running GUARDED_BY(m_threads_lock) = 0;
  std::condition_variable_any m_worker_ended;
  // The watcher's rescuers; it starts them and joins them before its own end.
  std::vector<std::unique_ptr<rescuer>> m_rescuers GUARDED_BY(m_threads_lock);
  // Rescuers handed a context now.
  std::atomic<unsigned> m_rescuing{0};
  std::atomic<std::uint64_t> m_rescues{0};
  std::atomic<std::uint64_t> m_threads_started{0};
  std::atomic<std::uint64_t> m_watcher_ticks{0};
  // One thread at a time joins the workers: two joining one boost::thread at
  // once free its state under the other's wait. The node's stop and its run's
  // teardown both wait for the same servers. Its holder joins only workers at
  // their end, so it is held for a moment; a second stopper waits for it and
  // so returns only once the workers are gone. It guards no field: the
  // threads it joins were taken off m_threads, under m_threads_lock, first.
  tools::mutex m_join_lock;
  std::atomic<std::uint32_t> m_next_thread_number;
  tools::mutex m_connections_mutex;
  std::set<connection_ptr> connections_ GUARDED_BY(m_connections_mutex);
  // Shared with the attempts: an io_context the server does not own may free their handlers later.
  std::shared_ptr<std::atomic<std::size_t>> m_pending_connects = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace net_utils
}  // namespace tesso

namespace boost {
namespace asio {
template <class Handler, class Executor>
struct associated_executor<tesso::net_utils::continued<Handler>, Executor> {
  using type = associated_executor_t<Handler, Executor>;
  static type get(const tesso::net_utils::continued<Handler>& h, const Executor& e = Executor()) noexcept {
    return associated_executor<Handler, Executor>::get(h.handler, e);
  }
};
}  // namespace asio
}  // namespace boost

#include "tesso/net/abstract_tcp_server2.inl"
