// The RPC server's reports and controls over the real node server and sync handler.

#include "daemon/rpc_node_link.h"

#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "p2p/net_node.h"

namespace daemonize {

std::uint64_t rpc_node_link::get_public_outgoing_connections_count() {
  return m_node.get_public_outgoing_connections_count();
}
std::uint64_t rpc_node_link::get_public_connections_count() { return m_node.get_public_connections_count(); }
std::uint64_t rpc_node_link::get_public_white_peers_count() { return m_node.get_public_white_peers_count(); }
std::uint64_t rpc_node_link::get_public_gray_peers_count() { return m_node.get_public_gray_peers_count(); }
bool rpc_node_link::is_busy_syncing() { return m_protocol.is_busy_syncing(); }

void rpc_node_link::change_max_out_public_peers(std::uint32_t count) { m_node.change_max_out_public_peers(count); }
std::uint32_t rpc_node_link::get_max_out_public_peers() const { return m_node.get_max_out_public_peers(); }
void rpc_node_link::change_max_in_public_peers(std::uint32_t count) { m_node.change_max_in_public_peers(count); }
std::uint32_t rpc_node_link::get_max_in_public_peers() const { return m_node.get_max_in_public_peers(); }
void rpc_node_link::send_stop_signal() { m_node.send_stop_signal(); }

std::list<cryptonote::connection_info> rpc_node_link::get_connections() { return m_protocol.get_connections(); }
std::pair<std::uint32_t, std::uint32_t> rpc_node_link::get_next_needed_pruning_stripe() const {
  return m_protocol.get_next_needed_pruning_stripe();
}
const cryptonote::block_queue& rpc_node_link::get_block_queue() const { return m_protocol.get_block_queue(); }

bool rpc_node_link::get_peerlist(std::vector<nodetool::peerlist_entry>& white,
                                 std::vector<nodetool::peerlist_entry>& gray, bool public_only) {
  return m_node.get_peerlist(white, gray, public_only);
}
bool rpc_node_link::is_host_blocked(const tesso::net_utils::network_address& address, std::time_t* seconds_left) {
  return m_node.is_host_blocked(address, seconds_left);
}
bool rpc_node_link::unblock_host(const tesso::net_utils::network_address& address) {
  return m_node.unblock_host(address);
}
bool rpc_node_link::block_subnet(const tesso::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) {
  return m_node.block_subnet(subnet, seconds);
}
bool rpc_node_link::unblock_subnet(const tesso::net_utils::ipv4_network_subnet& subnet) {
  return m_node.unblock_subnet(subnet);
}
std::map<std::string, std::time_t> rpc_node_link::get_blocked_hosts() { return m_node.get_blocked_hosts(); }
std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> rpc_node_link::get_blocked_subnets() {
  return m_node.get_blocked_subnets();
}

}  // namespace daemonize
