#include "daemon/daemon.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/platform/control_signals.h"
#include "common/platform/terminal_keys.h"
#include "common/util.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "daemon/command_line_args.h"
#include "daemon/command_server.h"
#include "daemon/rpc_node_link.h"
#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"
#include "rpc/daemon_handler.h"
#include "rpc/rpc_payment.h"
#include "rpc/zmq_pub.h"
#include "rpc/zmq_server.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace po = boost::program_options;

namespace daemonize {

namespace {

using protocol_handler = cryptonote::t_cryptonote_protocol_handler<cryptonote::core>;
using node_server = nodetool::node_server<protocol_handler>;

constexpr unsigned rpc_worker_threads = 2;
constexpr unsigned rpc_stop_wait_ms = 5000;

}  // namespace

class t_protocol final {
 public:
  t_protocol(const po::variables_map& vm, cryptonote::core& core, bool offline) : m_protocol(core, nullptr, offline) {
    end_start_if_stop_requested();
    MGINFO("Initializing cryptonote protocol...");
    if (!m_protocol.init(vm)) throw std::runtime_error("Failed to initialize cryptonote protocol.");
    MGINFO("Cryptonote protocol initialized OK");
  }
  t_protocol(const t_protocol&) = delete;
  t_protocol& operator=(const t_protocol&) = delete;
  ~t_protocol() {
    MGINFO("Stopping cryptonote protocol...");
    try {
      m_protocol.deinit();
      m_protocol.set_p2p_endpoint(nullptr);
      MGINFO("Cryptonote protocol stopped successfully");
    } catch (...) {
      MERROR("Failed to stop cryptonote protocol!");
    }
  }

  protocol_handler& get() { return m_protocol; }

 private:
  protocol_handler m_protocol;
};

class t_core final {
 public:
  t_core(const po::variables_map& vm, cryptonote::core& core,
         std::shared_ptr<const cryptonote::miner_files> miner_files)
      : m_core(core), m_vm_copy(vm) {
    end_start_if_stop_requested();
    MGINFO("Initializing core...");
    if (miner_files) m_core.get_miner().use_files(std::move(miner_files));
    const bool proxy_defaulted = command_line::is_arg_defaulted(m_vm_copy, daemon_args::arg_proxy);
    const bool dns_leaks = command_line::get_arg(m_vm_copy, daemon_args::arg_proxy_allow_dns_leaks);
    if (proxy_defaulted && dns_leaks)
      MCLOG_RED(el::Level::Warning, "daemon", "--proxy-allow-dns-leaks is enabled, but --proxy is not specified.");
    // The core's own line for the failure is what the start's end says.
    if (!m_core.init(m_vm_copy, nullptr, nullptr, proxy_defaulted || dns_leaks))
      throw std::runtime_error(m_core.init_failure().empty() ? "Failed to initialize core" : m_core.init_failure());
    MGINFO("Core initialized OK");
    MGINFO("Chain height " << m_core.get_current_blockchain_height() << ", top block " << m_core.get_tail_id());
  }
  t_core(const t_core&) = delete;
  t_core& operator=(const t_core&) = delete;
  ~t_core() {
    MGINFO("Deinitializing core...");
    try {
      // The store's last sync failed: its writes since the one before may not be on the disk.
      if (!m_core.deinit() && m_close_failed != nullptr) *m_close_failed = true;
      m_core.set_cryptonote_protocol(nullptr);
    } catch (...) {
      MERROR("Failed to deinitialize core...");
    }
  }

  cryptonote::core& get() { return m_core; }
  // Where the destructor records a store that could not be closed cleanly.
  void report_close_failure_to(std::atomic<bool>* flag) { m_close_failed = flag; }

 private:
  std::atomic<bool>* m_close_failed = nullptr;
  cryptonote::core& m_core;
  // The core reads its options for as long as it lives.
  po::variables_map m_vm_copy;
};

class t_p2p final {
 public:
  t_p2p(const po::variables_map& vm, t_protocol& protocol, const nodetool::ban_list* bans) : m_server(protocol.get()) {
    end_start_if_stop_requested();
    MGINFO("Initializing p2p server...");
    if (bans != nullptr) m_server.use_ban_list(*bans);
    if (!m_server.init(vm, command_line::get_arg(vm, daemon_args::arg_proxy),
                       command_line::get_arg(vm, daemon_args::arg_proxy_allow_dns_leaks)))
      throw std::runtime_error("Failed to initialize p2p server.");
    MGINFO("p2p server initialized OK");
  }
  t_p2p(const t_p2p&) = delete;
  t_p2p& operator=(const t_p2p&) = delete;
  ~t_p2p() {
    MGINFO("Deinitializing p2p...");
    try {
      m_server.deinit();
    } catch (...) {
      MERROR("Failed to deinitialize p2p...");
    }
  }

  node_server& get() { return m_server; }

  void run() {
    MGINFO("Starting p2p net loop...");
    m_server.run();
    MGINFO("p2p net loop stopped");
  }

 private:
  node_server m_server;
};

class t_rpc final {
 public:
  t_rpc(const po::variables_map& vm, t_core& core, rpc_node_link& node, bool restricted, const std::string& port,
        std::string description, bool allow_payment)
      : m_server(core.get(), node, payment_factory()), m_description(std::move(description)) {
    end_start_if_stop_requested();
    MGINFO("Initializing " << m_description << " RPC server...");
    if (!m_server.init(vm, restricted, port, allow_payment, command_line::get_arg(vm, daemon_args::arg_proxy),
                       &stop_requested)) {
      // A stop during the key's generation ended that generation.
      end_start_if_stop_requested();
      const std::string& cause = m_server.init_failure();
      throw std::runtime_error(cause.empty() ? "Failed to initialize " + m_description + " RPC server." : cause);
    }
    MGINFO(m_description << " RPC server initialized OK on port: " << m_server.get_binded_port());
  }
  t_rpc(const t_rpc&) = delete;
  t_rpc& operator=(const t_rpc&) = delete;
  ~t_rpc() {
    MGINFO("Deinitializing " << m_description << " RPC server...");
    // A run that ended by an exception skipped the stop: no worker may
    // outlive the server it serves.
    m_server.send_stop_signal();
    m_server.timed_wait_server_stop(rpc_stop_wait_ms);
  }

  bool run() {
    MGINFO("Starting " << m_description << " RPC server...");
    if (!m_server.run(rpc_worker_threads, false)) return false;
    MGINFO(m_description << " RPC server started ok");
    return true;
  }

  void stop() {
    MGINFO("Stopping " << m_description << " RPC server...");
    m_server.send_stop_signal();
    m_server.timed_wait_server_stop(rpc_stop_wait_ms);
  }

  cryptonote::core_rpc_server& get() { return m_server; }
  const std::string& description() const { return m_description; }

 private:
  static cryptonote::rpc_payment_factory payment_factory() {
    return [](const cryptonote::account_public_address& address, std::uint64_t difficulty, std::uint64_t credits) {
      return std::make_unique<cryptonote::rpc_payment>(address, difficulty, credits);
    };
  }

  cryptonote::core_rpc_server m_server;
  std::string m_description;
};

// ---- the RPC server's view of the node (compiled here: it needs the same service headers)

tesso::net_utils::i_connection_filter& rpc_node_link::connection_filter() { return m_node; }

bool rpc_node_link::is_synchronized() const { return m_protocol.is_synchronized(); }

bool rpc_node_link::no_sync() const { return m_protocol.no_sync(); }

bool rpc_node_link::block_host(const tesso::net_utils::network_address& address, std::time_t seconds, bool add_only) {
  // Every local wallet, miner and node shares the loopback host.
  if (address.is_loopback()) return false;
  return m_node.block_host(address, seconds, add_only);
}

void rpc_node_link::set_rpc_credits_per_hash(std::uint32_t credits_per_hash) {
  m_node.set_rpc_credits_per_hash(credits_per_hash);
}

struct t_zmq final {
  t_zmq(cryptonote::core& core, node_server& p2p, bool restricted) : handler(core, p2p, restricted), server(handler) {}

  cryptonote::rpc::DaemonHandler handler;
  cryptonote::rpc::ZmqServer server;  // its destructor joins a running server thread
};

namespace {

// "[::1]" is checked as "::1"; IPv6 first, then dotted IPv4.
void check_zmq_bind_address(const std::string& value, bool external_confirmed) {
  std::string text = value;
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  boost::system::error_code ec;
  bool loopback = false;
  const auto v6 = boost::asio::ip::make_address_v6(text, ec);
  if (!ec) {
    loopback = v6.is_loopback();
  } else {
    const auto v4 = boost::asio::ip::make_address_v4(text, ec);
    if (ec) throw std::runtime_error("Invalid IP address given for --zmq-rpc-bind-ip");
    loopback = (v4.to_uint() >> 24) == 127;
  }
  if (!loopback && !external_confirmed)
    throw std::runtime_error(
        "--zmq-rpc-bind-ip permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy "
        "instead. Override with --confirm-zmq-rpc-external-bind");
}

void warn_unused_zmq_options(const po::variables_map& vm) {
  const auto warn = [](const char* option) {
    MWARNING("WARN: --" << option << " has no effect because --no-zmq was specified");
  };
  if (command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_port) != daemon_args::default_zmq_rpc_bind_port)
    warn(daemon_args::arg_zmq_rpc_bind_port.name);
  if (command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_ip) != "127.0.0.1")
    warn(daemon_args::arg_zmq_rpc_bind_ip.name);
  if (command_line::get_arg(vm, daemon_args::arg_zmq_rpc_external_bind_confirm))
    warn(daemon_args::arg_zmq_rpc_external_bind_confirm.name);
  if (command_line::get_arg(vm, daemon_args::arg_restricted_zmq_rpc)) warn(daemon_args::arg_restricted_zmq_rpc.name);
  if (!command_line::get_arg(vm, daemon_args::arg_zmq_pub).empty()) warn(daemon_args::arg_zmq_pub.name);
}

// Every start runs offline: peer options are taken and checked, and nothing
// connects to them.
void warn_offline_peer_options(const po::variables_map& vm) {
  std::string given;
  for (const auto* option : {&nodetool::arg_p2p_add_peer, &nodetool::arg_p2p_add_priority_node,
                             &nodetool::arg_p2p_add_exclusive_node, &nodetool::arg_p2p_seed_node}) {
    if (command_line::get_arg(vm, *option).empty()) continue;
    given += std::string(given.empty() ? "--" : ", --") + option->name;
  }
  if (!given.empty())
    MCWARNING("global", "This node runs offline and will not connect to the peers given with " << given);
}

}  // namespace

class t_internals final {
 public:
  t_internals(const po::variables_map& vm, const start_reads& reads)
      : core_object(std::make_unique<cryptonote::core>(nullptr)),
        protocol(vm, *core_object, true),
        core(vm, *core_object, reads.miner_files),
        p2p(vm, protocol, reads.bans.get()),
        node_link(p2p.get(), protocol.get()) {
    warn_offline_peer_options(vm);
    protocol.get().set_p2p_endpoint(&p2p.get());
    core.get().set_cryptonote_protocol(&protocol.get());

    const bool restricted = command_line::get_arg(vm, cryptonote::core_rpc_server::arg_restricted_rpc);
    const std::string main_port = command_line::get_arg(vm, cryptonote::core_rpc_server::arg_rpc_bind_port);
    const bool restricted_port_defaulted =
        command_line::is_arg_defaulted(vm, cryptonote::core_rpc_server::arg_rpc_restricted_bind_port);
    rpcs.items.push_back(
        std::make_unique<t_rpc>(vm, core, node_link, restricted, main_port, "core", restricted_port_defaulted));
    if (!restricted_port_defaulted) {
      const std::string restricted_port =
          command_line::get_arg(vm, cryptonote::core_rpc_server::arg_rpc_restricted_bind_port);
      rpcs.items.push_back(std::make_unique<t_rpc>(vm, core, node_link, true, restricted_port, "restricted", true));
    }

    end_start_if_stop_requested();
    if (command_line::get_arg(vm, daemon_args::arg_no_zmq)) {
      warn_unused_zmq_options(vm);
      return;
    }
    const std::string zmq_ip = command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_ip);
    const std::string zmq_port = command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_port);
    if (!zmq_ip.empty())
      check_zmq_bind_address(zmq_ip, command_line::get_arg(vm, daemon_args::arg_zmq_rpc_external_bind_confirm));
    zmq =
        std::make_unique<t_zmq>(core.get(), p2p.get(), command_line::get_arg(vm, daemon_args::arg_restricted_zmq_rpc));
    if (!zmq->server.init_rpc(zmq_ip, zmq_port))
      throw std::runtime_error("Failed to add TCP socket(" + zmq_ip + ":" + zmq_port + ") to ZMQ RPC Server");
    MGINFO("ZMQ RPC server listening on tcp://" << zmq_ip << ":" << zmq_port);
    const std::vector<std::string> pub_addresses = command_line::get_arg(vm, daemon_args::arg_zmq_pub);
    if (!pub_addresses.empty()) {
      const auto pub = zmq->server.init_pub<cryptonote::listener::zmq_pub>(
          tesso::span<const std::string>(pub_addresses.data(), pub_addresses.size()));
      if (!pub) throw std::runtime_error("Failed to initialize zmq_pub");
      cryptonote::listener::register_notifiers(core.get().get_blockchain(), pub);
      // As bound: a subscriber learns here the port the system chose for "0" or "*".
      for (const std::string& endpoint : zmq->server.pub_endpoints()) MGINFO("ZMQ publisher listening on " << endpoint);
    }
    end_start_if_stop_requested();
  }

  // Destroyed in list order, "core" first.
  struct rpc_list {
    rpc_list() = default;
    rpc_list(const rpc_list&) = delete;
    rpc_list& operator=(const rpc_list&) = delete;
    ~rpc_list() {
      for (auto& rpc : items) rpc.reset();
    }
    std::vector<std::unique_ptr<t_rpc>> items;
  };

  // The protocol handler is built over the core before the core is
  // initialised: the object exists first, its wrapper initialises it.
  std::unique_ptr<cryptonote::core> core_object;
  t_protocol protocol;
  t_core core;
  t_p2p p2p;
  rpc_node_link node_link;
  rpc_list rpcs;
  std::unique_ptr<t_zmq> zmq;
};

namespace {

// The flags of the one run that a console break event reaches; none between runs.
struct break_flags {
  std::atomic<bool> stop{false};
  std::atomic<bool> shutdown{false};
  // The watcher sleeps on this until a break or the end of the run; console
  // break events arrive on a thread of their own, never in a signal handler.
  // The mutex guards no field: it only keeps a raise from falling between the
  // watcher's test and its sleep. The flags are atomic, being read without it.
  tools::mutex mutex;
  tools::condition_variable raised;

  void raise(bool with_shutdown) {
    tools::lock_guard lock(mutex);
    if (with_shutdown) shutdown = true;
    stop = true;
    raised.notify_all();
  }
  void wait() {
    tools::unique_lock lock(mutex);
    while (!stop.load()) raised.wait(lock);
  }
};
tools::mutex break_target_mutex;
break_flags* break_target GUARDED_BY(break_target_mutex) = nullptr;
// Kept for the whole process: a run that begins after a signal stops at once.
std::atomic<bool> stop_signal_seen{false};

void on_console_break(int) {
  stop_signal_seen = true;
  // A start waiting for a password gives the wait up and ends as stopped.
  platform::end_input_waits();
  tools::lock_guard lock(break_target_mutex);
  if (break_target == nullptr) return;
  break_target->raise(true);
}

void register_break_handler() {
  static std::once_flag registered;
  std::call_once(registered, [] { tools::signal_handler::register_handler(&on_console_break); });
}

void set_break_target(break_flags* flags) {
  register_break_handler();
  tools::lock_guard lock(break_target_mutex);
  break_target = flags;
  if (stop_signal_seen) flags->raise(true);
}

void clear_break_target(break_flags* flags) {
  tools::lock_guard lock(break_target_mutex);
  if (break_target == flags) break_target = nullptr;
}

}  // namespace

void take_stop_signals() { register_break_handler(); }

void release_stop_signals() { platform::install_control_handler(nullptr); }

bool stop_requested() { return stop_signal_seen; }

const char* start_interrupted::what() const noexcept { return "the start was ended by a stop signal"; }

void end_start_if_stop_requested() {
  if (!stop_signal_seen) return;
  MGINFO("A stop signal came during the start: closing what was opened");
  throw start_interrupted();
}

void tell_start_failure(const std::string& cause, bool option_at_fault) {
  std::cerr << cause << std::endl;
  if (option_at_fault) std::cerr << "run tarvikd --help for the options" << std::endl;
}

struct t_daemon::run_control {
  // One teardown at a time. No field carries GUARDED_BY: the graph it keeps
  // whole (t_daemon::mp_internals) is released only under it, but a run reads
  // the graph without it while `running` holds every stop back.
  tools::mutex stop_mutex;
  tools::mutex state_mutex;
  tools::condition_variable run_left;
  bool running GUARDED_BY(state_mutex) = false;
  std::thread::id run_thread GUARDED_BY(state_mutex);
  // Atomic: set by the run's thread, read by whichever thread releases the graph.
  std::atomic<bool> stopped_cleanly{false};     // a run went through its whole stop sequence
  std::atomic<bool> store_close_failed{false};  // the release found the store's last sync failed
};

void t_daemon::init_options(po::options_description& option_spec) {
  cryptonote::core::init_options(option_spec);
  node_server::init_options(option_spec);
  cryptonote::core_rpc_server::init_options(option_spec);
}

t_daemon::t_daemon(const po::variables_map& vm, std::uint16_t public_rpc_port, const start_reads& reads)
    : mp_internals(std::make_unique<t_internals>(vm, reads)),
      mp_control(std::make_unique<run_control>()),
      m_public_rpc_port(public_rpc_port) {
  mp_internals->core.report_close_failure_to(&mp_control->store_close_failed);
}

t_daemon::t_daemon(t_daemon&& other) noexcept = default;
t_daemon& t_daemon::operator=(t_daemon&& other) noexcept = default;
t_daemon::~t_daemon() { release_graph(); }

void t_daemon::release_graph() {
  if (!mp_internals) return;
  mp_internals.reset();
  if (mp_control->stopped_cleanly) MGINFO("Node stopped.");
}

bool t_daemon::release() {
  if (!mp_control) return true;
  {
    tools::lock_guard stop_lock(mp_control->stop_mutex);
    release_graph();
  }
  return !mp_control->store_close_failed;
}

bool t_daemon::run(bool interactive) {
  if (!mp_control) throw std::runtime_error("Can't run stopped daemon");
  {
    // A stop on another thread either released the graph before, or waits for this run.
    tools::lock_guard stop_lock(mp_control->stop_mutex);
    if (!mp_internals) throw std::runtime_error("Can't run stopped daemon");
    tools::lock_guard lock(mp_control->state_mutex);
    mp_control->running = true;
    mp_control->run_thread = std::this_thread::get_id();
  }

  break_flags flags;
  std::thread watcher;
  try {
    watcher = std::thread([this, &flags] {
      flags.wait();
      if (!flags.shutdown) return;
      try {
        stop_p2p();
      } catch (const std::exception& e) {
        MERROR(e.what());
      }
    });
  } catch (...) {
    tools::lock_guard lock(mp_control->state_mutex);
    mp_control->running = false;
    mp_control->run_left.notify_all();
    throw;
  }

  struct leave_run {
    t_daemon& daemon;
    break_flags& flags;
    std::thread& watcher;
    ~leave_run() {
      clear_break_target(&flags);
      flags.raise(false);
      watcher.join();
      tools::lock_guard lock(daemon.mp_control->state_mutex);
      daemon.mp_control->running = false;
      daemon.mp_control->run_left.notify_all();
    }
  } leave{*this, flags, watcher};

  set_break_target(&flags);

  // Until the P2P loop runs, a failure ends the start.
  bool starting = true;
  try {
    t_internals& graph = *mp_internals;
    for (auto& rpc : graph.rpcs.items)
      // A server without workers would hold its port and answer nobody.
      if (!rpc->run()) throw std::runtime_error("Failed to start " + rpc->description() + " RPC server");

    // Destroyed as soon as this block is left, which joins its threads.
    std::unique_ptr<t_command_server> console;
    if (interactive && !graph.rpcs.items.empty()) {
      console = std::make_unique<t_command_server>(0, 0, boost::none, tesso::net_utils::ssl_options_t{}, false,
                                                   &graph.rpcs.items.front()->get());
      console->start_handling([this] {
        try {
          stop_p2p();
        } catch (const std::exception& e) {
          MERROR(e.what());
        }
      });
    }

    if (graph.zmq)
      graph.zmq->server.run();
    else
      MINFO("ZMQ server disabled");

    if (m_public_rpc_port != 0) {
      MGINFO("Public RPC port " << m_public_rpc_port << " will be advertised to other peers over P2P");
      graph.p2p.get().set_rpc_port(m_public_rpc_port);
    }

    starting = false;
    graph.p2p.run();

    if (console) console->stop_handling();
    // Once the RPC servers are stopped no write is acknowledged any more; the
    // ZMQ server then sends what every acknowledged one published.
    for (auto& rpc : graph.rpcs.items) rpc->stop();
    if (graph.zmq) graph.zmq->server.stop();
    // Said once the graph is released, after every line its teardown writes.
    mp_control->stopped_cleanly = true;
    // A stop for a store that could not be synced is a clean stop of a failed run.
    if (graph.core.get().get_blockchain().store_failed()) {
      MERROR("The node stopped because its store could not be synced to the disk");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    MFATAL("Uncaught exception! " << e.what());
    if (starting) tell_start_failure(e.what(), false);
  } catch (...) {
    MFATAL("Uncaught exception!");
    if (starting) tell_start_failure(unknown_start_failure, false);
  }
  return false;
}

bool t_daemon::try_stop() {
  if (!mp_control) return false;
  tools::lock_guard stop_lock(mp_control->stop_mutex);
  if (!mp_internals) return false;
  {
    tools::lock_guard lock(mp_control->state_mutex);
    if (mp_control->running && mp_control->run_thread == std::this_thread::get_id())
      throw std::runtime_error("Can't stop a daemon from inside its own run");
  }
  mp_internals->p2p.get().send_stop_signal();
  for (auto& rpc : mp_internals->rpcs.items) rpc->stop();
  {
    // The run's stop sequence still touches the ZMQ part and the RPC servers.
    tools::unique_lock lock(mp_control->state_mutex);
    while (mp_control->running) mp_control->run_left.wait(lock);
  }
  release_graph();
  return true;
}

void t_daemon::stop() {
  if (!try_stop()) throw std::runtime_error("Can't stop stopped daemon");
}

void t_daemon::stop_p2p() {
  if (!mp_internals) throw std::runtime_error("Can't send stop signal to a stopped daemon");
  mp_internals->p2p.get().send_stop_signal();
}

}  // namespace daemonize
