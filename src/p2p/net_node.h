#pragma once
// The node's presence on the peer-to-peer network: one zone per network
// (public, I2P, Tor), each with its levin server, peer lists and relay
// notifier; the option handling, the run loop and its periodic tasks, bans
// and limits, the command dispatch and the services the sync handler, the
// relay and the RPC call.
//
// Everything but the payload handler's own calls is compiled once in the
// net_node*.cpp files: node_server<T> only wraps its handler in an adapter.
// Pulls in Boost.Asio through the TCP server: only network code includes it.
//
// Locks of node_server_base, in the order they are taken:
//   1. m_fail_scores_lock: m_fail_scores; a score over the limit bans the
//      host while it is held;
//   2. m_ban_lock: m_host_bans and m_subnet_bans; a ban closes the host's
//      connections and drops it from the peer lists while it is held, and a
//      peer list is merged under it;
//   3. m_failed_addrs_lock: m_failed_addrs, asked from inside that merge;
//   then the connection registry's and each peer list's own locks.
//   m_used_stripe_peers_mutex: m_used_stripe_peers, taken alone;
//   network_zone::m_seed_lock: the zone's seed list and m_seeds_ready.
// The zones map is filled before the run loop starts and not changed after.
// The RPC server's host-score lock may be held when it asks for a ban.

#include <array>
#include <atomic>
#include <boost/optional/optional.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/thread/thread.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tesso/byte_stream.h"
#include "common/command_line.h"
#include "common/thread_annotations.h"
#include "common/network_type.h"
#include "cryptonote_basic/connection_context.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_core/i_core_events.h"
#include "cryptonote_protocol/levin_notify.h"
#include "tesso/net/abstract_tcp_server2.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "tesso/net/net_utils_base.h"
#include "net/p2p_connection_context.h"
#include "net/parse.h"
#include "cryptonote_protocol/net_node_common.h"
#include "p2p/net_peerlist.h"
#include "p2p/p2p_protocol_defs.h"
#include "tesso/span.h"

namespace nodetool {

using p2p_connection_context = p2p_connection_context_t<cryptonote::cryptonote_connection_context>;

// A ban that never ends: the settings' bans, and a ban whose end would overflow.
inline constexpr std::time_t BAN_FOREVER = std::numeric_limits<std::time_t>::max();

extern const command_line::arg_descriptor<std::string> arg_p2p_bind_ip;
extern const command_line::arg_descriptor<std::string> arg_p2p_bind_ipv6_address;
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port;
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_p2p_bind_port_ipv6;
extern const command_line::arg_descriptor<bool> arg_p2p_use_ipv6;
extern const command_line::arg_descriptor<bool> arg_p2p_ignore_ipv4;
extern const command_line::arg_descriptor<std::uint32_t> arg_p2p_external_port;
extern const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_tx_proxy;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_anonymous_inbound;
extern const command_line::arg_descriptor<std::string> arg_ban_list;
extern const command_line::arg_descriptor<bool> arg_p2p_hide_my_port;
extern const command_line::arg_descriptor<bool> arg_no_sync;
extern const command_line::arg_descriptor<bool> arg_enable_dns_blocklist;
extern const command_line::arg_descriptor<bool> arg_no_igd;
extern const command_line::arg_descriptor<std::string> arg_igd;
extern const command_line::arg_descriptor<std::int64_t> arg_out_peers;
extern const command_line::arg_descriptor<std::int64_t> arg_in_peers;
extern const command_line::arg_descriptor<int> arg_tos_flag;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate_up;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate_down;
extern const command_line::arg_descriptor<std::int64_t> arg_limit_rate;
extern const command_line::arg_descriptor<bool> arg_pad_transactions;
extern const command_line::arg_descriptor<std::uint32_t> arg_max_connections_per_ip;

// Resolves s (host[:port]) and appends every address it names.
bool append_net_address(std::vector<tesso::net_utils::network_address>& seed_nodes, const std::string& s,
                        std::uint16_t default_port);

// The --ban-list file as read: its subnets and hosts, and the lines that are
// neither, for the node to log when it takes the list.
struct ban_list {
  std::vector<tesso::net_utils::ipv4_network_subnet> subnets;
  std::vector<tesso::net_utils::network_address> hosts;
  std::vector<std::string> invalid_lines;
};

// 16 MiB: a million lines of addresses or subnets, past any list an operator
// keeps (a /8 subnet a line covers IPv4 in 256); a bigger file is a mistake.
constexpr std::size_t ban_list_max_size = 16 << 20;

// Reads and parses the file, one host or IPv4 subnet a line, a '#' starting a
// comment. Throws, naming the file and the cause, when it is missing or
// cannot be read (never waiting on what stands there, nor past its bound).
ban_list read_ban_list(const std::string& path);

// True when the command may not be served on (or sent to) the address's zone.
bool is_filtered_command(const tesso::net_utils::network_address& address, int command);

// What the node needs of its payload handler; node_server<T> adapts T to it.
struct i_payload_handler {
  virtual ~i_payload_handler() = default;
  virtual void stop() = 0;
  virtual bool on_idle() = 0;
  virtual bool on_callback(cryptonote::cryptonote_connection_context& context) = 0;
  virtual void on_connection_close(cryptonote::cryptonote_connection_context& context) = 0;
  virtual bool needs_new_sync_connections(tesso::net_utils::zone zone) const = 0;
  virtual void set_max_out_peers(tesso::net_utils::zone zone, std::uint32_t count) = 0;
  virtual void set_no_sync(bool value) = 0;
  virtual cryptonote::i_core_events& get_core_events() = 0;
  virtual bool get_payload_sync_data(cryptonote::CORE_SYNC_DATA& data) = 0;
  virtual bool process_payload_sync_data(const cryptonote::CORE_SYNC_DATA& data,
                                         cryptonote::cryptonote_connection_context& context, bool is_initial) = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const = 0;

  virtual int handle_notify_new_block(int command, cryptonote::NOTIFY_NEW_BLOCK::request& arg,
                                      cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_notify_new_transactions(int command, cryptonote::NOTIFY_NEW_TRANSACTIONS::request& arg,
                                             cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_request_get_objects(int command, cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                         cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_response_get_objects(int command, cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request& arg,
                                          cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_request_chain(int command, cryptonote::NOTIFY_REQUEST_CHAIN::request& arg,
                                   cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_response_chain_entry(int command, cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                          cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_notify_new_fluffy_block(int command, cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request& arg,
                                             cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_request_fluffy_missing_tx(int command, cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX::request& arg,
                                               cryptonote::cryptonote_connection_context& context) = 0;
  virtual int handle_notify_get_txpool_complement(int command, cryptonote::NOTIFY_GET_TXPOOL_COMPLEMENT::request& arg,
                                                  cryptonote::cryptonote_connection_context& context) = 0;
};

template <class t_payload_net_handler>
class payload_handler_adapter final : public i_payload_handler {
 public:
  explicit payload_handler_adapter(t_payload_net_handler& handler) : m_handler(handler) {}

  void stop() override { m_handler.stop(); }
  bool on_idle() override { return m_handler.on_idle(); }
  bool on_callback(cryptonote::cryptonote_connection_context& context) override {
    return m_handler.on_callback(context);
  }
  void on_connection_close(cryptonote::cryptonote_connection_context& context) override {
    m_handler.on_connection_close(context);
  }
  bool needs_new_sync_connections(tesso::net_utils::zone zone) const override {
    return m_handler.needs_new_sync_connections(zone);
  }
  void set_max_out_peers(tesso::net_utils::zone zone, std::uint32_t count) override {
    m_handler.set_max_out_peers(zone, count);
  }
  void set_no_sync(bool value) override { m_handler.set_no_sync(value); }
  cryptonote::i_core_events& get_core_events() override { return m_handler.get_core(); }
  bool get_payload_sync_data(cryptonote::CORE_SYNC_DATA& data) override {
    return m_handler.get_payload_sync_data(data);
  }
  bool process_payload_sync_data(const cryptonote::CORE_SYNC_DATA& data,
                                 cryptonote::cryptonote_connection_context& context, bool is_initial) override {
    return m_handler.process_payload_sync_data(data, context, is_initial);
  }
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override {
    return m_handler.get_next_needed_pruning_stripe();
  }

#define ZELD_P2P_FORWARD(name, message)                                                                        \
  int name(int command, cryptonote::message::request& arg, cryptonote::cryptonote_connection_context& context) \
      override {                                                                                               \
    return m_handler.name(command, arg, context);                                                              \
  }
  ZELD_P2P_FORWARD(handle_notify_new_block, NOTIFY_NEW_BLOCK)
  ZELD_P2P_FORWARD(handle_notify_new_transactions, NOTIFY_NEW_TRANSACTIONS)
  ZELD_P2P_FORWARD(handle_request_get_objects, NOTIFY_REQUEST_GET_OBJECTS)
  ZELD_P2P_FORWARD(handle_response_get_objects, NOTIFY_RESPONSE_GET_OBJECTS)
  ZELD_P2P_FORWARD(handle_request_chain, NOTIFY_REQUEST_CHAIN)
  ZELD_P2P_FORWARD(handle_response_chain_entry, NOTIFY_RESPONSE_CHAIN_ENTRY)
  ZELD_P2P_FORWARD(handle_notify_new_fluffy_block, NOTIFY_NEW_FLUFFY_BLOCK)
  ZELD_P2P_FORWARD(handle_request_fluffy_missing_tx, NOTIFY_REQUEST_FLUFFY_MISSING_TX)
  ZELD_P2P_FORWARD(handle_notify_get_txpool_complement, NOTIFY_GET_TXPOOL_COMPLEMENT)
#undef ZELD_P2P_FORWARD

 private:
  t_payload_net_handler& m_handler;
};

class node_server_base;
class node_server_test_access;

class node_server_base : public tesso::levin::levin_commands_handler<p2p_connection_context>,
                         public i_p2p_endpoint<cryptonote::cryptonote_connection_context>,
                         public tesso::net_utils::i_connection_filter,
                         public tesso::net_utils::i_connection_limit {
 public:
  using server_t = tesso::net_utils::boosted_tcp_server<tesso::levin::async_protocol_handler<p2p_connection_context>>;
  using registry_t = tesso::levin::async_protocol_handler_config<p2p_connection_context>;
  using connection_callback = i_p2p_endpoint<cryptonote::cryptonote_connection_context>::connection_callback;

  // The list a connection attempt comes from; logged as its number.
  enum PeerType { anchor = 0, white, gray };

  struct network_config {
    std::atomic<std::uint32_t> max_out_connections{0};
    std::atomic<std::uint32_t> max_in_connections{0};
    std::uint32_t connection_timeout_ms = 0;
    std::uint32_t ping_timeout_ms = 0;
    std::uint32_t handshake_interval_s = 0;
    std::uint32_t max_packet_size = 0;
    std::uint32_t config_id = 0;
    std::uint32_t peers_in_handshake = 0;
  };

  struct config_t {
    network_config m_net_config;
    std::uint64_t m_peer_id = 1;
    std::uint32_t m_support_flags = 0;
  };

  struct network_zone;
  using connect_func = boost::optional<p2p_connection_context>(network_zone&, const tesso::net_utils::network_address&,
                                                               tesso::net_utils::ssl_support_t);

  struct network_zone {
    // The public zone: a server with an I/O context of its own.
    network_zone();
    // Any other zone: a server on the public zone's I/O context.
    explicit network_zone(boost::asio::io_context& public_service);
    network_zone(const network_zone&) = delete;
    network_zone& operator=(const network_zone&) = delete;

    registry_t& registry() { return m_server.get_shared_state(); }

    connect_func* m_connect = nullptr;
    server_t m_server;
    std::vector<tesso::net_utils::network_address> m_seed_nodes GUARDED_BY(m_seed_lock);
    std::string m_bind_ip;
    std::string m_bind_ipv6;
    std::string m_port;
    std::string m_port_ipv6;
    cryptonote::levin::notify m_notifier;
    tesso::net_utils::network_address m_own_address;
    peerlist_manager m_peerlist;
    config_t m_config;
    net::socks::endpoint m_proxy;
    std::atomic<std::uint32_t> m_out_peer_count{0};
    std::atomic<std::uint32_t> m_in_peer_count{0};
    // Plain, not reader-writer: every taker writes or may write.
    tools::mutex m_seed_lock;
    bool m_can_pingback = false;
    bool m_seeds_ready GUARDED_BY(m_seed_lock) = false;
  };

  // wall-clock microseconds; 0 in last_run_us means never run
  struct periodic_timer {
    std::uint64_t last_run_us;
    std::uint64_t interval_us;
  };

  explicit node_server_base(std::unique_ptr<i_payload_handler> payload);
  node_server_base(const node_server_base&) = delete;
  node_server_base& operator=(const node_server_base&) = delete;
  ~node_server_base() override;

  static void init_options(boost::program_options::options_description& desc);
  // Where the options put the node's P2P state: the data directory, or a
  // folder in it named after the port.
  static std::string data_folder_of(const boost::program_options::variables_map& vm);
  static std::string state_file_of(const boost::program_options::variables_map& vm);

  bool init(const boost::program_options::variables_map& vm, const std::string& proxy = {},
            bool proxy_dns_leaks_allowed = false);
  bool run();
  bool send_stop_signal();
  void kill();
  bool deinit();
  bool store_config();
  bool init_config();
  network_zone& add_zone(tesso::net_utils::zone zone);
  bool idle_worker();
  bool gray_peerlist_housekeeping();
  bool check_incoming_connections();

  bool handle_command_line(const boost::program_options::variables_map& vm);
  // The --ban-list the start read already: handle_command_line bans what it
  // lists and does not open the file again.
  void use_ban_list(ban_list list) { m_given_ban_list = std::move(list); }
  bool parse_peers_and_add_to_container(const boost::program_options::variables_map& vm,
                                        const command_line::arg_descriptor<std::vector<std::string>>& arg,
                                        std::vector<tesso::net_utils::network_address>& container);
  bool parse_peers_and_add_to_container(const boost::program_options::variables_map& vm,
                                        const command_line::arg_descriptor<std::vector<std::string>>& arg,
                                        std::list<tesso::net_utils::network_address>& container);
  bool set_tos_flag(const boost::program_options::variables_map& vm, int flag);
  bool set_rate_up_limit(const boost::program_options::variables_map& vm, std::int64_t limit);
  bool set_rate_down_limit(const boost::program_options::variables_map& vm, std::int64_t limit);
  bool set_rate_limit(const boost::program_options::variables_map& vm, std::int64_t limit);
  bool set_max_in_peers(network_zone& zone, std::int64_t max);
  bool set_max_out_peers(network_zone& zone, std::int64_t max);
  std::uint32_t get_max_in_public_peers() const;
  std::uint32_t get_max_out_public_peers() const;
  void change_max_in_public_peers(std::uint64_t count);
  void change_max_out_public_peers(std::uint64_t count);
  void set_rpc_port(std::uint16_t rpc_port) { m_rpc_port = rpc_port; }
  void set_rpc_credits_per_hash(std::uint32_t credits) { m_rpc_credits_per_hash = credits; }

  // levin commands handler
  int invoke(int command, const tesso::span<const std::uint8_t> body, tesso::byte_stream& response,
             p2p_connection_context& context) override;
  int notify(int command, const tesso::span<const std::uint8_t> body, p2p_connection_context& context) override;
  void callback(p2p_connection_context& context) override;
  void on_connection_new(p2p_connection_context& context) override;
  void on_connection_close(p2p_connection_context& context) override;
  int handle_invoke_map(bool is_notify, int command, const tesso::span<const std::uint8_t> body,
                        tesso::byte_stream& response, p2p_connection_context& context, bool& handled);

  // endpoint services
  virtual std::uint64_t get_public_connections_count() override;
  virtual bool block_host(tesso::net_utils::network_address address, std::time_t seconds, bool only_extend) override;
  virtual bool unblock_host(const tesso::net_utils::network_address& address) override;
  // With only_extend a ban that already runs longer is kept as it is.
  virtual bool block_subnet(const tesso::net_utils::ipv4_network_subnet& subnet, std::time_t seconds,
                            bool only_extend = false);
  virtual bool unblock_subnet(const tesso::net_utils::ipv4_network_subnet& subnet);
  virtual bool is_host_blocked(const tesso::net_utils::network_address& address, std::time_t* seconds_left);
  virtual std::map<std::string, std::time_t> get_blocked_hosts() override;
  virtual std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override;
  virtual void add_used_stripe_peer(const cryptonote::cryptonote_connection_context& context) override;
  virtual void remove_used_stripe_peer(const cryptonote::cryptonote_connection_context& context) override;
  virtual void clear_used_stripe_peers() override;
  virtual bool relay_notify_to_list(
      int command, tesso::levin::message_writer message,
      std::vector<std::pair<tesso::net_utils::zone, connection_id_t>> connections) override;
  virtual tesso::net_utils::zone send_txs(std::vector<cryptonote::blobdata> txs, tesso::net_utils::zone origin,
                                          const connection_id_t& source, cryptonote::relay_method tx_relay) override;
  virtual bool invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                                     const tesso::net_utils::connection_context_base& context) override;
  virtual bool drop_connection(const tesso::net_utils::connection_context_base& context) override;
  virtual void request_callback(const tesso::net_utils::connection_context_base& context) override;
  virtual void for_each_connection(const connection_callback& f) override;
  virtual bool for_connection(const connection_id_t& id, const connection_callback& f) override;
  virtual bool add_host_fail(const tesso::net_utils::network_address& address, unsigned int score) override;
  virtual bool is_remote_host_allowed(const tesso::net_utils::network_address& address,
                                      std::time_t* seconds_left = nullptr) override;
  virtual bool is_host_limit(const tesso::net_utils::network_address& address) override;

  void record_addr_failed(const tesso::net_utils::network_address& address);
  bool is_addr_recently_failed(const tesso::net_utils::network_address& address);
  bool has_too_many_connections(const tesso::net_utils::network_address& address);

  std::uint32_t get_this_peer_port() const { return m_listening_port; }
  std::uint64_t get_public_white_peers_count();
  std::uint64_t get_public_gray_peers_count();
  // White and gray lists of the public zone only, or of every zone.
  bool get_peerlist(std::vector<peerlist_entry>& white, std::vector<peerlist_entry>& gray, bool public_only);
  std::uint64_t get_public_outgoing_connections_count();
  std::uint64_t get_incoming_connections_count();
  std::uint64_t get_incoming_connections_count(network_zone& zone);
  std::uint64_t get_outgoing_connections_count();
  std::uint64_t get_outgoing_connections_count(network_zone& zone);
  std::string print_connections_container();
  bool log_connections();

  // The connect operation of the public zone.
  static boost::optional<p2p_connection_context> public_connect(network_zone& zone,
                                                                const tesso::net_utils::network_address& address,
                                                                tesso::net_utils::ssl_support_t ssl_support);
  // The connect operation of a zone reached through its SOCKS proxy.
  static boost::optional<p2p_connection_context> socks_connect(network_zone& zone,
                                                               const tesso::net_utils::network_address& address,
                                                               tesso::net_utils::ssl_support_t ssl_support);

  // The node's own commands.
  int handle_handshake(int command, COMMAND_HANDSHAKE::request& arg, COMMAND_HANDSHAKE::response& rsp,
                       p2p_connection_context& context);
  int handle_timed_sync(int command, COMMAND_TIMED_SYNC::request& arg, COMMAND_TIMED_SYNC::response& rsp,
                        p2p_connection_context& context);
  int handle_ping(int command, COMMAND_PING::request& arg, COMMAND_PING::response& rsp,
                  p2p_connection_context& context);
  int handle_get_support_flags(int command, COMMAND_REQUEST_SUPPORT_FLAGS::request& arg,
                               COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp, p2p_connection_context& context);

  // Periodic tasks of the idle worker that the handshake, connection-making and
  // blocklist code provide.
  bool peer_sync_idle_maker();
  bool connections_maker();
  bool update_dns_blocklist();
  bool check_connection_and_handshake_with_peer(const tesso::net_utils::network_address& address,
                                                std::uint64_t last_seen_stamp);

  // Handshake and timed sync.
  bool get_local_node_data(basic_node_data& node_data, const network_zone& zone);
  bool do_handshake_with_peer(peerid_type& pi, p2p_connection_context& context, bool just_take_peerlist = false);
  bool do_peer_timed_sync(const tesso::net_utils::connection_context_base& context, peerid_type peer_id);
  bool handle_remote_peerlist(const std::vector<peerlist_entry>& peerlist,
                              const tesso::net_utils::connection_context_base& context);
  bool sanitize_peerlist(std::vector<peerlist_entry>& peerlist);

  // Ping-back and support flags.
  bool try_ping(basic_node_data& node_data, p2p_connection_context& context, std::function<void()> callback);
  bool try_get_support_flags(const p2p_connection_context& context,
                             std::function<void(p2p_connection_context&, std::uint32_t)> callback);

  // Outgoing connections.
  bool make_expected_connections_count(network_zone& zone, PeerType type, std::uint64_t expected);
  bool make_new_connection_from_anchor_peerlist(const std::vector<anchor_peerlist_entry>& anchors);
  bool make_new_connection_from_peerlist(network_zone& zone, bool use_white_list);
  bool try_to_connect_and_handshake_with_new_peer(const tesso::net_utils::network_address& address,
                                                  bool just_take_peerlist = false, std::uint64_t last_seen_stamp = 0,
                                                  PeerType peer_type = white, std::uint64_t first_seen_stamp = 0);
  bool connect_to_seed(tesso::net_utils::zone zone);
  std::set<std::string> get_seed_nodes(tesso::net_utils::zone zone);
  std::set<std::string> get_dns_seed_nodes();
  std::set<std::string> get_ip_seed_nodes() const;
  bool is_peer_used(const peerlist_entry& peer);
  bool is_peer_used(const anchor_peerlist_entry& peer);
  bool is_addr_connected(const tesso::net_utils::network_address& peer);
  bool is_priority_node(const tesso::net_utils::network_address& address);

  // An index in 0..max_index, strongly biased towards 0.
  static std::uint64_t get_random_index_with_fixed_probability(std::uint64_t max_index);
  // The same for a given draw x in 0..16*max_index.
  static std::uint64_t fixed_probability_index(std::uint64_t x, std::uint64_t max_index);

  bool is_offline() const noexcept { return m_offline; }
  cryptonote::network_type get_nettype() const noexcept { return m_nettype; }
  const std::string& get_data_folder() const noexcept { return m_data_folder; }

 protected:
  i_payload_handler& payload() { return *m_payload; }

  std::vector<std::string> m_dns_seed_hosts;
  bool m_limit_up_set = false;
  bool m_limit_down_set = false;
  std::string m_data_folder;
  std::uint32_t m_listening_port = 0;
  std::uint32_t m_listening_port_ipv6 = 0;
  std::uint32_t m_external_port = 0;
  std::uint16_t m_rpc_port = 0;
  std::uint32_t m_rpc_credits_per_hash = 0;
  bool m_allow_local_ip = false;
  bool m_hide_my_port = false;
  bool m_offline = false;
  bool m_use_ipv6 = false;
  bool m_require_ipv4 = true;
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_stop_signal_sent{false};
  std::unique_ptr<boost::thread> m_peer_count_thread;
  std::unique_ptr<i_payload_handler> m_payload;
  peerlist_storage m_peerlist_storage;
  periodic_timer m_timed_sync_timer;
  periodic_timer m_connections_maker_timer;
  periodic_timer m_peerlist_store_timer;
  periodic_timer m_gray_housekeeping_timer;
  periodic_timer m_incoming_check_timer;
  periodic_timer m_dns_blocklist_timer;
  std::list<tesso::net_utils::network_address> m_priority_peers;
  std::vector<tesso::net_utils::network_address> m_exclusive_peers;
  std::atomic_flag m_fallback_seeds_added = ATOMIC_FLAG_INIT;
  std::vector<peerlist_entry> m_command_line_peers;
  std::map<tesso::net_utils::zone, network_zone> m_zones;
  tools::recursive_mutex m_failed_addrs_lock;
  std::map<std::string, std::time_t> m_failed_addrs GUARDED_BY(m_failed_addrs_lock);
  tools::recursive_mutex m_ban_lock;
  std::map<std::string, std::time_t> m_host_bans GUARDED_BY(m_ban_lock);
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> m_subnet_bans GUARDED_BY(m_ban_lock);
  tools::recursive_mutex m_fail_scores_lock;
  std::map<std::string, std::uint64_t> m_fail_scores GUARDED_BY(m_fail_scores_lock);
  tools::mutex m_used_stripe_peers_mutex;
  std::array<std::list<tesso::net_utils::network_address>, 8> m_used_stripe_peers GUARDED_BY(m_used_stripe_peers_mutex);
  boost::uuids::uuid m_network_id{};
  cryptonote::network_type m_nettype = cryptonote::MAINNET;
  tesso::net_utils::ssl_support_t m_ssl_support = tesso::net_utils::ssl_support_t::disabled;
  bool m_use_dns_seeds = true;
  bool m_use_dns_blocklist = false;
  std::uint32_t m_max_conns_per_ip = 1;

 private:
  friend class node_server_test_access;

  void peer_count_loop();
  void build_notifier(tesso::net_utils::zone key, network_zone& zone, tesso::byte_slice noise, bool pad_txs);
  // The steps of handle_command_line, in its order.
  void read_public_zone_options(const boost::program_options::variables_map& vm, bool pad_txs);
  bool add_command_line_peers(const boost::program_options::variables_map& vm);
  bool add_listed_nodes(const boost::program_options::variables_map& vm);
  void apply_ban_list(const ban_list& list);
  void read_connection_limits(const boost::program_options::variables_map& vm);
  bool add_proxy_zones(const boost::program_options::variables_map& vm, bool pad_txs);
  bool add_anonymous_inbounds(const boost::program_options::variables_map& vm);
  int handle_payload_notify(bool is_notify, int command, const tesso::span<const std::uint8_t> body,
                            p2p_connection_context& context, bool& handled);
  std::uint64_t now_us() const;
  std::time_t now_s() const;

  // Test-only: kept from every option and configuration key.
  bool m_keep_online_for_tests = false;
  boost::optional<ban_list> m_given_ban_list;
  // Test-only: the host every ping-back dials, whatever the peer's address.
  std::string m_pingback_host_for_tests;
  std::function<std::uint64_t()> m_clock_us;
  std::function<std::time_t()> m_clock_s;
  // Test-only stand-ins for the DNS: A records of the seed names and TXT
  // records of the blocklist names (empty: the shared resolver).
  std::function<std::vector<std::string>(const std::string&, bool&, bool&)> m_ipv4_lookup;
  std::function<std::vector<std::string>(const std::string&, bool&, bool&)> m_txt_lookup;
  std::uint64_t m_dns_seed_deadline_ms = 20000;
};

template <class t_payload_net_handler>
class node_server : public node_server_base {
 public:
  explicit node_server(t_payload_net_handler& payload_handler)
      : node_server_base(std::make_unique<payload_handler_adapter<t_payload_net_handler>>(payload_handler)),
        m_payload_handler(payload_handler) {}

  t_payload_net_handler& get_payload_object() { return m_payload_handler; }

 private:
  t_payload_net_handler& m_payload_handler;
};

}  // namespace nodetool

// The node's server, its connections and their levin handler compile once,
// in net_node_server.cpp.
#define ZELD_P2P_SERVER_INSTANCES(how)                                                              \
  how template class tesso::levin::async_protocol_handler<nodetool::p2p_connection_context>;        \
  how template class tesso::levin::async_protocol_handler_config<nodetool::p2p_connection_context>; \
  how template class tesso::net_utils::connection<                                                  \
      tesso::levin::async_protocol_handler<nodetool::p2p_connection_context>>;                      \
  how template class tesso::net_utils::boosted_tcp_server<                                          \
      tesso::levin::async_protocol_handler<nodetool::p2p_connection_context>>;
ZELD_P2P_SERVER_INSTANCES(extern)
