#pragma once
// What the HTTP RPC server asks of the P2P node server and the sync handler.

#include "rpc/rpc_server_links.h"

namespace cryptonote {
class core;
template <class t_core>
class t_cryptonote_protocol_handler;
}  // namespace cryptonote

namespace nodetool {
class node_server_base;
}  // namespace nodetool

namespace daemonize {

class rpc_node_link final : public cryptonote::i_rpc_node_server {
 public:
  using protocol_handler = cryptonote::t_cryptonote_protocol_handler<cryptonote::core>;

  rpc_node_link(nodetool::node_server_base& node, protocol_handler& protocol) : m_node(node), m_protocol(protocol) {}

  tesso::net_utils::i_connection_filter& connection_filter() override;
  bool is_synchronized() const override;
  bool no_sync() const override;
  bool block_host(const tesso::net_utils::network_address& address, std::time_t seconds, bool add_only) override;
  void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) override;
  std::uint64_t get_public_outgoing_connections_count() override;
  std::uint64_t get_public_connections_count() override;
  std::uint64_t get_public_white_peers_count() override;
  std::uint64_t get_public_gray_peers_count() override;
  bool is_busy_syncing() override;
  void change_max_out_public_peers(std::uint32_t count) override;
  std::uint32_t get_max_out_public_peers() const override;
  void change_max_in_public_peers(std::uint32_t count) override;
  std::uint32_t get_max_in_public_peers() const override;
  void send_stop_signal() override;
  std::list<cryptonote::connection_info> get_connections() override;
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override;
  const cryptonote::block_queue& get_block_queue() const override;
  bool get_peerlist(std::vector<nodetool::peerlist_entry>& white, std::vector<nodetool::peerlist_entry>& gray,
                    bool public_only) override;
  bool is_host_blocked(const tesso::net_utils::network_address& address, std::time_t* seconds_left) override;
  bool unblock_host(const tesso::net_utils::network_address& address) override;
  bool block_subnet(const tesso::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) override;
  bool unblock_subnet(const tesso::net_utils::ipv4_network_subnet& subnet) override;
  std::map<std::string, std::time_t> get_blocked_hosts() override;
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override;

 private:
  nodetool::node_server_base& m_node;
  protocol_handler& m_protocol;
};

}  // namespace daemonize
