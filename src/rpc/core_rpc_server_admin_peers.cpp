// Sync reports, peer lists, public nodes and bans: all read from or applied
// to the P2P node server and its sync handler.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/block_queue.h"
#include "cryptonote_protocol/connection_info.h"
#include "tesso/hex.h"
#include "net/parse.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_tracker.h"
#include "rpc/core_rpc_server_helpers.h"
#include "rpc/tip_reads.h"
#include "tesso/span.h"
#include "tesso/string_tools.h"

namespace cryptonote {

using namespace rpc_helpers;
namespace {

// 127.0.0.1 as the address records hold it
std::uint32_t loopback_ip() {
  std::uint32_t ip = 0;
  tesso::string_tools::get_ip_int32_from_string(ip, "127.0.0.1");
  return ip;
}

peer make_peer(const nodetool::peerlist_entry& e) {
  peer p;
  p.id = e.id;
  p.rpc_port = e.rpc_port;
  p.rpc_credits_per_hash = e.rpc_credits_per_hash;
  p.last_seen = static_cast<std::uint64_t>(e.last_seen);
  p.pruning_seed = e.pruning_seed;
  switch (e.adr.get_type_id()) {
    case tesso::net_utils::address_type::ipv4: {
      const auto& a = e.adr.as<tesso::net_utils::ipv4_network_address>();
      p.host = tesso::string_tools::get_ip_string_from_int32(a.ip());
      p.ip = a.ip();
      p.port = a.port();
      break;
    }
    case tesso::net_utils::address_type::ipv6:
      p.host = e.adr.host_str();
      p.port = e.adr.port();
      break;
    default:
      p.host = e.adr.str();
      break;
  }
  return p;
}

}  // namespace

bool core_rpc_server::on_sync_info(const COMMAND_RPC_SYNC_INFO::request_t& req, COMMAND_RPC_SYNC_INFO::response_t& res,
                                   tesso::json_rpc::error&, const connection_context* ctx) {
  RPC_TRACKER(sync_info);
  if (!charge_payment(req, res, tracker, ctx, 2)) return true;
  crypto::hash top;
  m_core.get_blockchain_top(res.height, top);
  ++res.height;
  res.target_height = m_p2p.is_synchronized() ? 0 : m_core.get_target_blockchain_height();
  {
    const read_apart_from_answer protocol(rpc::sync_figures);
    res.next_needed_pruning_seed = m_p2p.get_next_needed_pruning_stripe().second;
  }
  for (connection_info& c : m_p2p.get_connections()) res.peers.push_back({std::move(c)});
  const block_queue& queue = m_p2p.get_block_queue();
  queue.foreach ([&](const block_queue::span& s) {
    COMMAND_RPC_SYNC_INFO::span out;
    out.start_block_height = s.start_block_height;
    out.nblocks = s.nblocks;
    out.connection_id = tesso::to_hex::string(tesso::as_byte_span(s.connection_id));
    out.rate = static_cast<std::uint32_t>(s.span_rate + 0.5f);
    out.speed = static_cast<std::uint32_t>(queue.get_speed(s.connection_id) * 100.0f + 0.5f);
    out.size = s.span_size;
    out.remote_address = s.origin_address.str();
    res.spans.push_back(std::move(out));
    return true;
  });
  res.overview = queue.get_overview(res.height);
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_connections(const COMMAND_RPC_GET_CONNECTIONS::request_t&,
                                         COMMAND_RPC_GET_CONNECTIONS::response_t& res, tesso::json_rpc::error&,
                                         const connection_context*) {
  RPC_TRACKER(get_connections);
  for (connection_info& c : m_p2p.get_connections()) res.connections.push_back(std::move(c));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_peer_list(const COMMAND_RPC_GET_PEER_LIST::request_t& req,
                                       COMMAND_RPC_GET_PEER_LIST::response_t& res, const connection_context*) {
  RPC_TRACKER(get_peer_list);
  std::vector<nodetool::peerlist_entry> white, gray;
  m_p2p.get_peerlist(white, gray, req.public_only);
  for (const auto& [from, to] : {std::pair{&white, &res.white_list}, std::pair{&gray, &res.gray_list}})
    for (const nodetool::peerlist_entry& e : *from)
      if (req.include_blocked || !m_p2p.is_host_blocked(e.adr, nullptr)) to->push_back(make_peer(e));
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_public_nodes(const COMMAND_RPC_GET_PUBLIC_NODES::request_t& req,
                                          COMMAND_RPC_GET_PUBLIC_NODES::response_t& res,
                                          const connection_context* ctx) {
  RPC_TRACKER(get_public_nodes);
  COMMAND_RPC_GET_PEER_LIST::request_t peer_req{};
  peer_req.public_only = false;
  peer_req.include_blocked = req.include_blocked;
  COMMAND_RPC_GET_PEER_LIST::response_t peers{};
  on_get_peer_list(peer_req, peers, ctx);
  res.status = peers.status;
  if (res.status != "OK") return true;
  auto take = [](const std::vector<peer>& from, std::vector<public_node>& to) {
    for (const peer& p : from)
      if (p.rpc_port != 0) to.push_back({p.host, p.last_seen, p.rpc_port, p.rpc_credits_per_hash});
  };
  if (req.white) take(peers.white_list, res.white);
  if (req.gray) take(peers.gray_list, res.gray);
  return true;
}

std::map<std::string, bool> core_rpc_server::get_public_nodes(std::uint32_t credits_per_hash_threshold) {
  COMMAND_RPC_GET_PUBLIC_NODES::request_t req{};
  req.gray = true;
  req.white = true;
  req.include_blocked = false;
  COMMAND_RPC_GET_PUBLIC_NODES::response_t res{};
  on_get_public_nodes(req, res, nullptr);
  std::map<std::string, bool> out;
  if (res.status != "OK") return out;
  for (const auto& [list, white] : {std::pair{&res.white, true}, std::pair{&res.gray, false}})
    for (const public_node& n : *list)
      if (n.rpc_credits_per_hash == 0 || n.rpc_credits_per_hash > credits_per_hash_threshold - 1)
        out.emplace(n.host + ":" + std::to_string(n.rpc_port), white);
  return out;
}

bool core_rpc_server::on_get_bans(const COMMAND_RPC_GETBANS::request_t&, COMMAND_RPC_GETBANS::response_t& res,
                                  tesso::json_rpc::error&, const connection_context*) {
  RPC_TRACKER(get_bans);
  const std::time_t now = std::time(nullptr);
  for (const auto& [host, until] : m_p2p.get_blocked_hosts()) {
    if (until <= now) continue;
    COMMAND_RPC_GETBANS::ban b;
    b.host = host;
    if (!tesso::string_tools::get_ip_int32_from_string(b.ip, host)) b.ip = 0;
    b.seconds = static_cast<std::uint32_t>(until - now);
    res.bans.push_back(std::move(b));
  }
  for (const auto& [subnet, until] : m_p2p.get_blocked_subnets()) {
    if (until <= now) continue;
    res.bans.push_back({subnet.host_str(), 0, static_cast<std::uint32_t>(until - now)});
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_bans(const COMMAND_RPC_SETBANS::request_t& req, COMMAND_RPC_SETBANS::response_t& res,
                                  tesso::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(set_bans);
  static const std::string never_banned = "Loopback addresses are never banned: ";
  for (const COMMAND_RPC_SETBANS::ban& b : req.bans) {
    tesso::net_utils::network_address address;
    if (!b.host.empty()) {
      const auto subnet = net::get_ipv4_subnet_address(b.host, false);
      if (subnet) {
        // every local peer and client is 127.0.0.1: never shut them out
        if (b.ban &&
            (subnet->is_loopback() || subnet->matches(tesso::net_utils::ipv4_network_address{loopback_ip(), 0})))
          return fail(error, -1, never_banned + b.host);
        if (b.ban)
          m_p2p.block_subnet(*subnet, b.seconds);
        else
          m_p2p.unblock_subnet(*subnet);
        continue;
      }
      auto parsed = net::get_network_address(b.host, 0);
      if (!parsed) return fail(error, -1, "Unsupported host/subnet type");
      address = std::move(*parsed);
    } else {
      if (b.ip == 0) return fail(error, -1, "No ip/host supplied");
      address = tesso::net_utils::ipv4_network_address{b.ip, 0};
    }
    if (b.ban && address.is_loopback()) return fail(error, -1, never_banned + address.host_str());
    if (b.ban)
      m_p2p.block_host(address, b.seconds, false);
    else
      m_p2p.unblock_host(address);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_banned(const COMMAND_RPC_BANNED::request_t& req, COMMAND_RPC_BANNED::response_t& res,
                                tesso::json_rpc::error& error, const connection_context*) {
  const auto address = net::get_network_address(req.address, 0);
  if (!address) return fail(error, -1, "Unsupported host type");
  std::time_t left = 0;
  res.banned = m_p2p.is_host_blocked(*address, &left);
  res.seconds = res.banned ? static_cast<std::uint32_t>(left) : 0;
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
