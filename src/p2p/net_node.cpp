/*
 * Builds the node's network zones, takes them from start to stop and runs the periodic work
 * between. init reads the options, loads the stored peer lists, hands each zone its share and
 * binds the listening servers; run then starts a counting thread and serves until the server
 * stops, with idle_worker called about once a second to start whichever task is due. Shutdown
 * takes send_stop_signal, which ends the servers, and deinit, which joins the counting thread and
 * saves the peer lists. The zones share the public zone's I/O context, so that zone is made first
 * and destroyed last.
 */
#include "p2p/net_node.h"

#include <boost/thread/thread.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "common/util.h"
#include "crypto/random.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

namespace {

constexpr const char* P2P_NET_DATA_FILENAME = "p2pstate.bin";
constexpr std::size_t P2P_WORKER_THREADS = 10;
// In bytes and for each worker thread: 5 * 1024 * 1024, so ten workers reserve 50 MiB of stack
// between them.
constexpr std::size_t P2P_WORKER_STACK = 5242880;
constexpr std::uint64_t P2P_INVOKE_TIMEOUT_MS = 120000;
// The pace at which idle_worker is called, hence the finest step its timers can have: a task with
// a shorter period would still run about once a second.
constexpr std::uint64_t P2P_IDLE_PERIOD_MS = 1000;
constexpr std::uint64_t US_PER_S = 1000000;

// Both zone constructors call this, so a zone starts with the same values whichever way it is
// made. The two connection limits are not set here and stay at their initial 0.
void set_config_defaults(node_server_base::config_t& config) noexcept {
  auto& net = config.m_net_config;
  net.connection_timeout_ms = 5000;
  net.ping_timeout_ms = 2000;
  net.handshake_interval_s = 60;
  net.max_packet_size = 50000000;
  net.config_id = 0;
  net.peers_in_handshake = 250;
  config.m_support_flags = 0;
}

std::uint64_t wall_clock_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

node_server_base::network_zone::network_zone() : m_server(tesso::net_utils::e_connection_type_P2P) {
  set_config_defaults(m_config);
}

node_server_base::network_zone::network_zone(boost::asio::io_context& public_service)
    : m_server(public_service, tesso::net_utils::e_connection_type_P2P) {
  set_config_defaults(m_config);
}

// A last run of 0 makes a task due on the first idle pass, since the time since the epoch exceeds
// any of these intervals. The peer list save and the incoming check are stamped with the present
// instead: the save first comes after 1800 s, the check after 3600 s, when peers have had time to
// connect.
node_server_base::node_server_base(std::unique_ptr<i_payload_handler> payload)
    : m_dns_seed_hosts{"seeds.tarvikpulse.org"},
      m_payload(std::move(payload)),
      m_timed_sync_timer{0, 60 * US_PER_S},
      m_connections_maker_timer{0, 1 * US_PER_S},
      m_peerlist_store_timer{0, 1800 * US_PER_S},
      m_gray_housekeeping_timer{0, 60 * US_PER_S},
      m_incoming_check_timer{0, 3600 * US_PER_S},
      m_dns_blocklist_timer{0, 7000 * US_PER_S} {
  // one reading for both, so that the save and the check keep their distance
  const std::uint64_t built = wall_clock_us();
  m_peerlist_store_timer.last_run_us = built;
  m_incoming_check_timer.last_run_us = built;
}

node_server_base::~node_server_base() {
  // the other zones run on the public zone's I/O context: they go first
  for (auto it = m_zones.begin(); it != m_zones.end();) {
    if (it->first != tesso::net_utils::zone::public_)
      it = m_zones.erase(it);
    else
      ++it;
  }
  m_zones.clear();
  if (m_peer_count_thread) m_peer_count_thread->detach();
}

// An empty m_clock_us means the system clock. The constructor stamps its two timers from the
// system clock directly, so a clock set afterwards is compared with real time.
std::uint64_t node_server_base::now_us() const { return m_clock_us ? m_clock_us() : wall_clock_us(); }

std::time_t node_server_base::now_s() const { return m_clock_s ? m_clock_s() : std::time(nullptr); }

// Returns the zone's entry, made on first use. The public zone is created along the way if it is
// missing, because the new server needs its I/O context. Entries of a std::map do not move, so the
// references stay good as zones are added. Asked for the public zone on an empty map, the emplace
// finds the key just taken and returns that entry.
node_server_base::network_zone& node_server_base::add_zone(tesso::net_utils::zone zone) {
  const auto found = m_zones.find(zone);
  if (found != m_zones.end()) return found->second;
  network_zone& public_zone = m_zones[tesso::net_utils::zone::public_];
  // Built in place from its key and context: a network_zone can be neither copied nor moved.
  return m_zones
      .emplace(std::piecewise_construct, std::forward_as_tuple(zone),
               std::forward_as_tuple(public_zone.m_server.get_io_context()))
      .first->second;
}

// The notifier works on the zone's own server, through its I/O context and connection registry, so
// the zone must be in the map first. The noise is moved in: each zone needs a slice of its own.
void node_server_base::build_notifier(tesso::net_utils::zone key, network_zone& zone, tesso::byte_slice noise,
                                      bool pad_txs) {
  zone.m_notifier = cryptonote::levin::notify{
      zone.m_server.get_io_context(), zone.m_server.get_shared_state_ptr(), std::move(noise), key, pad_txs,
      payload().get_core_events()};
}

// When several network switches are set, testnet wins over stagenet and stagenet over regtest.
std::string node_server_base::data_folder_of(const boost::program_options::variables_map& vm) {
  std::string folder = command_line::get_arg(vm, cryptonote::arg_data_dir);
  // A node on another port than its network's keeps its state apart, so two
  // of them may share a data directory.
  const cryptonote::network_type type = command_line::get_arg(vm, cryptonote::arg_testnet_on)    ? cryptonote::TESTNET
                                        : command_line::get_arg(vm, cryptonote::arg_stagenet_on) ? cryptonote::STAGENET
                                        : command_line::get_arg(vm, cryptonote::arg_regtest_on)  ? cryptonote::FAKECHAIN
                                                                                                 : cryptonote::MAINNET;
  // Compared as text with the network's default port. On a match the data directory itself is
  // used; with port 20000 on a network that has another default, the state goes to "<data
  // dir>/20000". Regtest keeps the plain directory whatever its port.
  const std::string port = command_line::get_arg(vm, arg_p2p_bind_port);
  if (type != cryptonote::FAKECHAIN && port != std::to_string(cryptonote::get_config(type).p2p_port))
    folder += "/" + port;
  return folder;
}

// init_config and store_config build the same path from m_data_folder; the three must stay in
// step, or callers of this one look at a file the node does not use.
std::string node_server_base::state_file_of(const boost::program_options::variables_map& vm) {
  return data_folder_of(vm) + "/" + P2P_NET_DATA_FILENAME;
}

// The order matters: the options create the zones, the proxy then overrides what they set for the
// public one, the stored state is loaded before the peer lists take it, and binding comes last. On
// false the steps already done are not undone.
bool node_server_base::init(const boost::program_options::variables_map& vm, const std::string& proxy,
                            bool proxy_dns_leaks_allowed) {
  if (!handle_command_line(vm)) {
    MERROR("Failed to handle command line");
    return false;
  }

  if (!proxy.empty()) {
    const auto endpoint = net::socks::endpoint::get(proxy);
    if (!endpoint) {
      MERROR("Failed to parse proxy: " << proxy << " - " << endpoint.error().message());
      return false;
    }
    network_zone& public_zone = m_zones[tesso::net_utils::zone::public_];
    public_zone.m_connect = &socks_connect;
    public_zone.m_proxy = *endpoint;
    public_zone.m_can_pingback = false;
    // names looked up outside the proxy would tell who runs this node
    m_use_dns_seeds = m_use_dns_seeds && proxy_dns_leaks_allowed;
    // The flag can switch a DNS use off but not on: with leaks allowed, each setting keeps the
    // value the options gave it.
    m_use_dns_blocklist = m_use_dns_blocklist && proxy_dns_leaks_allowed;
  }

  // Regtest falls into the last branch and carries the mainnet's network id.
  if (m_nettype == cryptonote::TESTNET)
    m_network_id = cryptonote::get_config(cryptonote::TESTNET).network_id;
  else if (m_nettype == cryptonote::STAGENET)
    m_network_id = cryptonote::get_config(cryptonote::STAGENET).network_id;
  else
    m_network_id = cryptonote::get_config(cryptonote::MAINNET).network_id;

  m_data_folder = data_folder_of(vm);
  // The public zone must exist by now, since at() throws for a missing one.
  network_zone& public_zone = m_zones.at(tesso::net_utils::zone::public_);

  if (!init_config()) {
    MERROR("Failed to init config.");
    return false;
  }

  for (auto& zone : m_zones) {
    if (!zone.second.m_peerlist.init(m_peerlist_storage.take_zone(zone.first), m_allow_local_ip)) {
      MERROR("Failed to init peerlist.");
      return false;
    }
  }

  // A peer's zone must be in the map already: at() throws otherwise.
  for (const auto& peer : m_command_line_peers)
    m_zones.at(peer.adr.get_zone()).m_peerlist.append_with_peer_white(peer, false);

  public_zone.m_server.set_threads_prefix("P2P");

  // An offline node has its peer lists but binds nothing, so its listening ports stay 0.
  if (m_offline) return true;

  m_ssl_support = tesso::net_utils::ssl_support_t::disabled;
  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    registry_t& registry = zone.registry();
    registry.set_commands_handler(this);
    registry.m_invoke_timeout_ms = P2P_INVOKE_TIMEOUT_MS;

    // The handler and timeout above are set for every zone, as connections the node opens itself
    // need them too. Without a bind address there is nothing to listen on, and the filter and
    // limit are skipped as well.
    if (zone.m_bind_ip.empty()) continue;

    zone.m_server.install_connection_filter(this);
    zone.m_server.install_connection_limit(this);
    MINFO("Binding (IPv4) on " << zone.m_bind_ip << ":" << zone.m_port);
    // Both stay empty unless IPv6 is on and the zone has an IPv6 address; init_server gets them
    // either way.
    std::string ipv6_addr;
    std::string ipv6_port;
    if (!zone.m_bind_ipv6.empty() && m_use_ipv6) {
      ipv6_addr = zone.m_bind_ipv6;
      ipv6_port = zone.m_port_ipv6;
      MINFO("Binding (IPv6) on " << ipv6_addr << ":" << ipv6_port);
    }
    tesso::net_utils::ssl_options_t ssl_options{};
    if (!zone.m_server.init_server(zone.m_port, zone.m_bind_ip, ipv6_port, ipv6_addr, m_use_ipv6, m_require_ipv4,
                                   std::move(ssl_options))) {
      MERROR("Failed to bind server");
      return false;
    }
  }

  // Read back from the server, so it has to follow the bind.
  m_listening_port = public_zone.m_server.get_bound_port();
  MINFO("Net service bound (IPv4) to " << public_zone.m_bind_ip << ":" << m_listening_port);
  if (m_use_ipv6) {
    m_listening_port_ipv6 = public_zone.m_server.get_bound_port_ipv6();
    MINFO("Net service bound (IPv6) to " << public_zone.m_bind_ipv6 << ":" << m_listening_port_ipv6);
  }
  if (m_external_port) MDEBUG("External port defined as " << m_external_port);
  return true;
}

// A state file that yields no storage is no error: the lists then start empty. An exception makes
// init fail. The peer id is drawn anew on each call and is not part of what store_config writes,
// so it changes with every start.
bool node_server_base::init_config() {
  try {
    auto storage = peerlist_storage::open(m_data_folder + "/" + P2P_NET_DATA_FILENAME);
    if (storage) m_peerlist_storage = std::move(*storage);

    network_zone& public_zone = m_zones[tesso::net_utils::zone::public_];
    public_zone.m_config.m_support_flags = 1;
    std::uint64_t id = 0;
    crypto::generate_random_bytes_thread_safe(sizeof(id), reinterpret_cast<std::uint8_t*>(&id));
    public_zone.m_config.m_peer_id = id;
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [node_server::init_config], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [node_server::init_config], generic exception \"...\"");
  }
  return false;
}

// Gathers the lists of all zones into one set and writes them to a single file. The periodic
// caller ignores a failure and tries again a period later; deinit passes it on to its caller.
bool node_server_base::store_config() {
  try {
    if (!tools::create_directories_if_necessary(m_data_folder)) {
      MWARNING("Failed to create data directory \"" << m_data_folder);
      return false;
    }
    peerlist_types active{};
    for (auto& zone : m_zones) zone.second.m_peerlist.get_peerlist(active);

    const std::string path = m_data_folder + "/" + P2P_NET_DATA_FILENAME;
    if (!m_peerlist_storage.store(path, active)) {
      MWARNING("Failed to save config to file " << path);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [node_server::store], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [node_server::store], generic exception \"...\"");
  }
  return false;
}

// Blocks until the server loop ends, so the counting thread and idle handlers are set up before
// it. init must have succeeded first.
bool node_server_base::run() {
  auto thread = std::make_unique<boost::thread>([this] { peer_count_loop(); });
  if (m_peer_count_thread) m_peer_count_thread->detach();
  m_peer_count_thread = std::move(thread);

  network_zone& public_zone = m_zones.at(tesso::net_utils::zone::public_);
  // Registering on the public server is enough for all zones, because the others run on its I/O
  // context.
  public_zone.m_server.register_idle_handler([this] { return idle_worker(); }, P2P_IDLE_PERIOD_MS);
  public_zone.m_server.register_idle_handler([this] { return payload().on_idle(); }, P2P_IDLE_PERIOD_MS);

  MINFO("Run net_service loop( " << P2P_WORKER_THREADS << " threads)...");
  boost::thread::attributes attrs;
  attrs.set_stack_size(P2P_WORKER_STACK);
  if (!public_zone.m_server.run_server(P2P_WORKER_THREADS, true, attrs)) MERROR("Failed to run net tcp server!");

  MINFO("net_service loop stopped.");
  return true;
}

// Refreshes each zone's peer counts about once a second. It counts in locals and stores the totals
// at the end, so a reader of the atomics does not see a count half done.
void node_server_base::peer_count_loop() {
  MDEBUG("Thread monitor number of peers - start");
  network_zone& public_zone = m_zones.at(tesso::net_utils::zone::public_);
  while (!m_closing && !public_zone.m_server.is_stop_signal_sent()) {
    for (auto& zone : m_zones) {
      std::uint32_t in = 0;
      std::uint32_t out = 0;
      zone.second.registry().foreach_connection([&](p2p_connection_context& context) {
        if (context.m_is_income)
          ++in;
        else
          ++out;
        return true;
      });
      zone.second.m_in_peer_count = in;
      zone.second.m_out_peer_count = out;
    }
    try {
      boost::this_thread::sleep_for(boost::chrono::seconds(1));
    } catch (const boost::thread_interrupted&) {
      break;
    }
  }
  MDEBUG("Thread monitor number of peers - done");
}

bool node_server_base::idle_worker() {
  // The last run is stamped after the task, so a period counts from its end: a 60 s task that
  // starts at 100 s and takes 5 s is next due once the clock passes 165 s. Tasks run one after
  // another, and a slow one delays those below it.
  const auto run_task = [this](periodic_timer& timer, std::uint64_t period_us, auto&& task) {
    if (now_us() - timer.last_run_us > timer.interval_us) {
      task();
      timer.last_run_us = now_us();
      timer.interval_us = period_us;
    }
  };
  run_task(m_timed_sync_timer, 60 * US_PER_S, [this] { peer_sync_idle_maker(); });
  run_task(m_connections_maker_timer, 1 * US_PER_S, [this] { connections_maker(); });
  run_task(m_gray_housekeeping_timer, 60 * US_PER_S, [this] { gray_peerlist_housekeeping(); });
  run_task(m_peerlist_store_timer, 1800 * US_PER_S, [this] { store_config(); });
  run_task(m_incoming_check_timer, 3600 * US_PER_S, [this] { check_incoming_connections(); });
  run_task(m_dns_blocklist_timer, 7000 * US_PER_S, [this] { update_dns_blocklist(); });
  return true;
}

// Tries one random gray peer per zone and run, so at most about 1440 a day in each zone. A peer
// that completes the handshake moves to the white list and one that fails is dropped. Zones still
// looking for sync connections are passed over, and so is everything when exclusive peers are set.
bool node_server_base::gray_peerlist_housekeeping() {
  if (m_offline) return true;
  if (!m_exclusive_peers.empty()) return true;

  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    if (payload().needs_new_sync_connections(entry.first)) continue;
    if (zone.m_server.is_stop_signal_sent()) return false;
    if (zone.m_connect == nullptr) continue;

    peerlist_entry pe{};
    if (!zone.m_peerlist.get_random_gray_peer(pe)) continue;

    if (check_connection_and_handshake_with_peer(pe.adr, pe.last_seen)) {
      zone.m_peerlist.set_peer_just_seen(pe.id, pe.adr, pe.pruning_seed, pe.rpc_port, pe.rpc_credits_per_hash);
      MDEBUG("PEER PROMOTED TO WHITE PEER LIST IP address: " << pe.adr.host_str()
                                                             << " Peer ID: " << peerid_to_string(pe.id));
    } else {
      zone.m_peerlist.remove_from_peer_gray(pe);
      MDEBUG("PEER EVICTED FROM GRAY PEER LIST: address: " << pe.adr.host_str()
                                                           << " Peer ID: " << peerid_to_string(pe.id));
    }
  }
  return true;
}

// Only logs, and changes nothing. Having no incoming peers is a warning when the node could accept
// them, but a plain notice when its port is hidden or its incoming limit is 0.
bool node_server_base::check_incoming_connections() {
  if (m_offline) return true;
  const auto public_zone = m_zones.find(tesso::net_utils::zone::public_);
  if (public_zone == m_zones.end()) return true;
  if (get_incoming_connections_count(public_zone->second) != 0) return true;
  if (m_hide_my_port || public_zone->second.m_config.m_net_config.max_in_connections == 0)
    MCLOG(el::Level::Info, "global", el::Color::Default,
          "Incoming connections disabled, enable them for full connectivity");
  else
    MCLOG(el::Level::Warning, "global", el::Color::Default,
          "No incoming connections - check firewalls/routers allow port " << m_listening_port);
  return true;
}

bool node_server_base::send_stop_signal() {
  // The exchange lets one caller through; later ones return at once, perhaps before the first has
  // finished.
  if (m_stop_signal_sent.exchange(true)) {
    MDEBUG("[node] Stop signal already sent");
    return true;
  }

  MDEBUG("[node] stopping server payload handler");
  payload().stop();

  MDEBUG("[node] marking net servers as stopping");
  // All zones are marked before any connection is closed; the mark also ends peer_count_loop and
  // stops gray_peerlist_housekeeping from trying further peers.
  for (auto& zone : m_zones) zone.second.m_server.mark_stop_signal_sent();

  MDEBUG("[node] closing connections");
  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    zone.m_server.close_server_connections();
    // The ids are collected first and closed after the walk, so that no close changes the registry
    // from inside its own callback.
    std::vector<connection_id_t> ids;
    zone.registry().foreach_connection([&ids](p2p_connection_context& context) {
      ids.push_back(context.m_connection_id);
      return true;
    });
    for (const auto& id : ids) {
      MDEBUG("Closing connection " << id);
      zone.registry().close(id, true);
      MDEBUG("Closed connection " << id);
    }
  }

  MDEBUG("[node] stopping net server io_contexts");
  // Last, because handlers queued by the closes above need a running context to be served.
  for (auto& zone : m_zones) zone.second.m_server.stop_io_context();

  MDEBUG("[node] Stop signal sent");
  return true;
}

void node_server_base::kill() {
  MCINFO("net", "Killing the net_node");
  // Set before the interrupt, so the loop ends at its next test even if it is counting rather than
  // sleeping.
  m_closing = true;
  if (m_peer_count_thread) {
    // its one-second sleep is an interruption point: no need to wait it out
    m_peer_count_thread->interrupt();
    m_peer_count_thread->join();
  }
  MCINFO("net", "Joined extra background net_node threads");
}

// The counting thread is joined before the save. The result tells only whether the peer lists were
// written.
bool node_server_base::deinit() {
  kill();
  return store_config();
}

}  // namespace nodetool
