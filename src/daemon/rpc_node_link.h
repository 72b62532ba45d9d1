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
  bool block_host(const tesso::net_utils::network_address& address, std::time_t seconds, bool add_only) override;
  void set_rpc_credits_per_hash(std::uint32_t credits_per_hash) override;

 private:
  nodetool::node_server_base& m_node;
  protocol_handler& m_protocol;
};

}  // namespace daemonize
