#pragma once
// What the HTTP RPC server needs of the parts the daemon wires around it: the
// P2P node server (bans, sync state, advertised credits), RPC payment and the
// bootstrap daemon. An absent payment or bootstrap factory means the node
// offers no payment and no forwarding.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain_types/account_public_address.h"
#include "tesso/net/http_base.h"
#include "tesso/net/net_utils_base.h"
#include "net/peerlist_entry.h"

namespace tesso {
namespace net_utils {
namespace http {
class abstract_http_client;
}  // namespace http
}  // namespace net_utils
}  // namespace tesso

namespace cryptonote {

struct connection_info;
class block_queue;

struct i_rpc_node_server {
  virtual ~i_rpc_node_server() = default;
  // The node's ban filter, installed on every RPC server.
  virtual tesso::net_utils::i_connection_filter& connection_filter() = 0;
  // The sync handler's answer: false while no-sync mode is on.
  virtual bool is_synchronized() const = 0;
  // The "no-sync" option: the node does not synchronise its chain.
  virtual bool no_sync() const { return false; }
  virtual bool block_host(const tesso::net_utils::network_address& address, std::time_t seconds, bool add_only) = 0;
  virtual void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) = 0;
  // ---- node information
  virtual std::uint64_t get_public_outgoing_connections_count() = 0;
  // Incoming and outgoing together.
  virtual std::uint64_t get_public_connections_count() = 0;
  virtual std::uint64_t get_public_white_peers_count() = 0;
  virtual std::uint64_t get_public_gray_peers_count() = 0;
  virtual bool is_busy_syncing() = 0;
  // ---- mining, sync reports, peers, bans and limits
  virtual void change_max_out_public_peers(std::uint32_t count) = 0;
  virtual std::uint32_t get_max_out_public_peers() const = 0;
  virtual void change_max_in_public_peers(std::uint32_t count) = 0;
  virtual std::uint32_t get_max_in_public_peers() const = 0;
  // Starts the node's shutdown.
  virtual void send_stop_signal() = 0;
  // The sync handler's connections, its next needed pruning stripe (seed,
  // stripe) and its block queue.
  virtual std::list<connection_info> get_connections() = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const = 0;
  virtual const block_queue& get_block_queue() const = 0;
  // White and gray lists, of the public zone only or of every zone.
  virtual bool get_peerlist(std::vector<nodetool::peerlist_entry>& white, std::vector<nodetool::peerlist_entry>& gray,
                            bool public_only) = 0;
  virtual bool is_host_blocked(const tesso::net_utils::network_address& address, std::time_t* seconds_left) = 0;
  virtual bool unblock_host(const tesso::net_utils::network_address& address) = 0;
  virtual bool block_subnet(const tesso::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) = 0;
  virtual bool unblock_subnet(const tesso::net_utils::ipv4_network_subnet& subnet) = 0;
  // Host or subnet to the time its ban ends.
  virtual std::map<std::string, std::time_t> get_blocked_hosts() = 0;
  virtual std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() = 0;
};

struct i_rpc_payment {
  virtual ~i_rpc_payment() = default;
  virtual bool load(const std::string& directory) = 0;
  // An empty directory means the one given to `load`.
  virtual bool store(const std::string& directory) = 0;
  virtual bool on_idle() = 0;
};

// (payment address, difficulty, credits per payment)
using rpc_payment_factory =
    std::function<std::unique_ptr<i_rpc_payment>(const account_public_address&, std::uint64_t, std::uint64_t)>;

struct i_bootstrap_daemon {
  virtual ~i_bootstrap_daemon() = default;
  // "host:port" of the server in use, empty when none is chosen yet.
  virtual std::string address() const = 0;
  // (height, target height) of the remote, none when it gave no usable answer.
  virtual boost::optional<std::pair<std::uint64_t, std::uint64_t>> get_height() { return boost::none; }
  // False when there is no node to send a call to.
  virtual bool switch_server_if_needed() { return false; }
  // Records a call's outcome; returns `success`.
  virtual bool handle_result(bool success, const std::string& /*status*/) { return success; }
  // The transport of the calls; valid after switch_server_if_needed() gave true.
  virtual tesso::net_utils::http::abstract_http_client* http_client() { return nullptr; }
};

// (address or "auto", login, proxy); throws std::runtime_error for values it refuses.
using bootstrap_daemon_factory = std::function<std::unique_ptr<i_bootstrap_daemon>(
    const std::string&, boost::optional<tesso::net_utils::http::login>, const std::string&)>;

}  // namespace cryptonote
