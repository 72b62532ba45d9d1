#pragma once
// What the sync handler, the relay and the RPC may do with the node's
// connections, and the stand-in with fixed answers they hold until a node
// is attached.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/connection_context.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/net_utils_base.h"

namespace cryptonote {
enum class relay_method : std::uint8_t;
}

namespace nodetool {

using connection_id_t = boost::uuids::uuid;

// 16 lower-case hexadecimal digits, zero-padded.
std::string peerid_to_string(std::uint64_t id);

template <class t_connection_context>
struct i_p2p_endpoint {
  using connection_callback = std::function<bool(t_connection_context&, std::uint64_t, std::uint32_t)>;

  virtual bool relay_notify_to_list(int command, tesso::levin::message_writer message,
                                    std::vector<std::pair<tesso::net_utils::zone, connection_id_t>> connections) = 0;
  virtual tesso::net_utils::zone send_txs(std::vector<cryptonote::blobdata> txs, tesso::net_utils::zone origin,
                                          const connection_id_t& source, cryptonote::relay_method tx_relay) = 0;
  virtual bool invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                                     const tesso::net_utils::connection_context_base& context) = 0;
  virtual bool drop_connection(const tesso::net_utils::connection_context_base& context) = 0;
  virtual void request_callback(const tesso::net_utils::connection_context_base& context) = 0;
  virtual std::uint64_t get_public_connections_count() = 0;
  virtual void for_each_connection(const connection_callback& f) = 0;
  virtual bool for_connection(const connection_id_t& id, const connection_callback& f) = 0;
  virtual bool block_host(tesso::net_utils::network_address address, std::time_t seconds, bool only_extend) = 0;
  virtual bool unblock_host(const tesso::net_utils::network_address& address) = 0;
  virtual std::map<std::string, std::time_t> get_blocked_hosts() = 0;
  virtual std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() = 0;
  virtual bool add_host_fail(const tesso::net_utils::network_address& address, unsigned int score) = 0;
  virtual void add_used_stripe_peer(const t_connection_context& context) = 0;
  virtual void remove_used_stripe_peer(const t_connection_context& context) = 0;
  virtual void clear_used_stripe_peers() = 0;

 protected:
  ~i_p2p_endpoint() = default;
};

template <class t_connection_context>
struct p2p_endpoint_stub final : public i_p2p_endpoint<t_connection_context> {
  using connection_callback = typename i_p2p_endpoint<t_connection_context>::connection_callback;

  bool relay_notify_to_list(int, tesso::levin::message_writer,
                            std::vector<std::pair<tesso::net_utils::zone, connection_id_t>>) override {
    return false;
  }
  tesso::net_utils::zone send_txs(std::vector<cryptonote::blobdata>, tesso::net_utils::zone, const connection_id_t&,
                                  cryptonote::relay_method) override {
    return tesso::net_utils::zone::invalid;
  }
  bool invoke_notify_to_peer(int, tesso::levin::message_writer,
                             const tesso::net_utils::connection_context_base&) override {
    return true;
  }
  bool drop_connection(const tesso::net_utils::connection_context_base&) override { return false; }
  void request_callback(const tesso::net_utils::connection_context_base&) override {}
  std::uint64_t get_public_connections_count() override { return 0; }
  void for_each_connection(const connection_callback&) override {}
  bool for_connection(const connection_id_t&, const connection_callback&) override { return false; }
  bool block_host(tesso::net_utils::network_address, std::time_t, bool) override { return true; }
  bool unblock_host(const tesso::net_utils::network_address&) override { return true; }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return {}; }
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override { return {}; }
  bool add_host_fail(const tesso::net_utils::network_address&, unsigned int) override { return true; }
  void add_used_stripe_peer(const t_connection_context&) override {}
  void remove_used_stripe_peer(const t_connection_context&) override {}
  void clear_used_stripe_peers() override {}
};

}  // namespace nodetool
