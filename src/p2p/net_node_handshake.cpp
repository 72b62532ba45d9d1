// The node's own levin commands and the periodic tasks that talk to peers.
//
// The handshake, the timed sync, the outgoing connection maker and the DNS
// blocklist are not part of this build yet: until they are, a peer that asks
// for a handshake or a timed sync is dropped (the answer a refused peer gets),
// no outgoing connection is made and no blocklist is read.

#include "misc_log_ex.h"
#include "p2p/net_node.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

int node_server_base::handle_handshake(int, COMMAND_HANDSHAKE::request&, COMMAND_HANDSHAKE::response&,
                                       p2p_connection_context& context) {
  MINFO(context << "handshake refused: this node takes no peers");
  drop_connection(context);
  return 1;
}

int node_server_base::handle_timed_sync(int, COMMAND_TIMED_SYNC::request&, COMMAND_TIMED_SYNC::response&,
                                        p2p_connection_context& context) {
  MINFO(context << "timed sync refused: this node takes no peers");
  drop_connection(context);
  return 1;
}

int node_server_base::handle_ping(int, COMMAND_PING::request&, COMMAND_PING::response& rsp,
                                  p2p_connection_context& context) {
  MDEBUG(context << "COMMAND_PING");
  rsp.status = "OK";
  rsp.peer_id = m_zones.at(context.m_remote_address.get_zone()).m_config.m_peer_id;
  return 1;
}

int node_server_base::handle_get_support_flags(int, COMMAND_REQUEST_SUPPORT_FLAGS::request&,
                                               COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp,
                                               p2p_connection_context& context) {
  rsp.support_flags = m_zones.at(context.m_remote_address.get_zone()).m_config.m_support_flags;
  return 1;
}

bool node_server_base::peer_sync_idle_maker() { return true; }

bool node_server_base::connections_maker() { return true; }

bool node_server_base::check_connection_and_handshake_with_peer(const tesso::net_utils::network_address&,
                                                                std::uint64_t) {
  return false;
}

bool node_server_base::update_dns_blocklist() {
  if (!m_use_dns_blocklist) return true;
  static std::once_flag warned;
  std::call_once(warned,
                 [] { MWARNING("The DNS blocklist is not available in this build; no host is blocked from it"); });
  return true;
}

}  // namespace nodetool
