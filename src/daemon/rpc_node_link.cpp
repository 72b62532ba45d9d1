#include "daemon/rpc_node_link.h"

#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "p2p/net_node.h"

namespace daemonize {

tesso::net_utils::i_connection_filter& rpc_node_link::connection_filter() { return m_node; }

bool rpc_node_link::is_synchronized() const { return m_protocol.is_synchronized(); }

bool rpc_node_link::block_host(const tesso::net_utils::network_address& address, std::time_t seconds, bool add_only) {
  // Every local wallet, miner and node shares the loopback host.
  if (address.is_loopback()) return false;
  return m_node.block_host(address, seconds, add_only);
}

void rpc_node_link::set_rpc_credits_per_hash(std::uint32_t credits_per_hash) {
  m_node.set_rpc_credits_per_hash(credits_per_hash);
}

}  // namespace daemonize
