#include "cryptonote_protocol/sync_steps.h"

#include <algorithm>
#include <iomanip>
#include <ios>
#include <sstream>

#include "tesso/hex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.cn"

namespace cryptonote {
namespace sync_steps {

namespace {

std::uint64_t average_kbps(std::uint64_t bytes, std::time_t seconds) {
  return seconds <= 0 ? 0 : (bytes / static_cast<std::uint64_t>(seconds)) >> 10;
}

}  // namespace

bool connection_table_row(const cryptonote_connection_context& context, const std::string& peer_id_text,
                          std::uint32_t support_flags, std::time_t now, std::ostream& out, speed_sums& sums) {
  const std::time_t age = now - context.m_started;
  const std::uint64_t avg_down = average_kbps(context.m_recv_cnt, age);
  const std::uint64_t avg_up = average_kbps(context.m_send_cnt, age);
  const double current_down = context.m_current_speed_down / 1024;
  const double current_up = context.m_current_speed_up / 1024;
  std::ostringstream flags;
  flags << std::hex << support_flags;
  const std::string traffic = std::to_string(context.m_recv_cnt) + "(" + std::to_string(now - context.m_last_recv) +
                              ")/" + std::to_string(context.m_send_cnt) + "(" +
                              std::to_string(now - context.m_last_send) + ")";
  out << std::left << std::setw(30)
      << std::string(context.m_is_income ? " [INC]" : "[OUT]") + context.m_remote_address.str() << std::setw(20)
      << peer_id_text << std::setw(20) << flags.str() << std::setw(30) << traffic << std::setw(25)
      << get_protocol_state_string(context.m_state) << std::setw(20) << std::to_string(age) << std::fixed
      << std::setw(12) << avg_down << std::setw(14) << current_down << std::setw(10) << avg_up << std::setw(13)
      << current_up << (context.m_remote_address.is_local() ? "[LAN]" : "")
      << (context.m_remote_address.is_loopback() ? "[LOCALHOST]" : "") << "\n";
  if (age > 1) {
    sums.avg_down += avg_down;
    sums.avg_up += avg_up;
  }
  sums.current_down += current_down;
  sums.current_up += current_up;
  return true;
}

bool connection_info_row(const cryptonote_connection_context& context, const std::string& peer_id_text,
                         std::uint32_t support_flags, std::time_t now, std::vector<connection_info>& out) {
  using tesso::net_utils::address_type;
  const auto& address = context.m_remote_address;
  connection_info info;
  info.incoming = context.m_is_income;
  info.address = address.str();
  info.host = address.host_str();
  const address_type type = address.get_type_id();
  if (type == address_type::ipv4 || type == address_type::ipv6) {
    info.ip = address.host_str();
    info.port = std::to_string(address.port());
  }
  info.rpc_port = context.m_rpc_port;
  info.rpc_credits_per_hash = context.m_rpc_credits_per_hash;
  info.peer_id = peer_id_text;
  info.support_flags = support_flags;
  info.recv_count = context.m_recv_cnt;
  info.send_count = context.m_send_cnt;
  info.recv_idle_time = now - std::max(context.m_started, context.m_last_recv.load());
  info.send_idle_time = now - std::max(context.m_started, context.m_last_send.load());
  info.state = get_protocol_state_string(context.m_state);
  info.live_time = now - context.m_started;
  info.localhost = address.is_loopback();
  info.local_ip = address.is_local();
  info.avg_download = average_kbps(context.m_recv_cnt, now - context.m_started);
  info.avg_upload = average_kbps(context.m_send_cnt, now - context.m_started);
  info.current_download = static_cast<std::uint64_t>(context.m_current_speed_down / 1024);
  info.current_upload = static_cast<std::uint64_t>(context.m_current_speed_up / 1024);
  info.connection_id = tesso::to_hex::string({context.m_connection_id.data, sizeof(context.m_connection_id.data)});
  info.ssl = context.m_ssl;
  info.height = context.m_remote_blockchain_height;
  info.pruning_seed = context.m_pruning_seed;
  info.address_type = static_cast<std::uint8_t>(type);
  out.push_back(std::move(info));
  return true;
}

void log_peer_state(const cryptonote_connection_context& context, const char* event) {
  MINFO(context << "[" << tesso::string_tools::to_string_hex(context.m_pruning_seed) << "] state: " << event
                << " in state " << get_protocol_state_string(context.m_state));
}

bool span_stall_check(const cryptonote_connection_context& holder,
                      const tesso::net_utils::connection_context_base& asking, std::int32_t dt, double S,
                      std::time_t now, bool& download) {
  const float idle = std::min(static_cast<float>(dt / 1000000), static_cast<float>(now - holder.m_last_recv));
  if (idle > 2.0f) {
    MDEBUG(asking << " we should download it as the downloading peer is stalling for "
                  << static_cast<long long>(now - holder.m_last_recv) << " seconds");
    download = true;
    return true;
  }
  float multiplier = 10.0f;
  if (dt > 4999999) {
    multiplier = 10.0f - static_cast<float>(dt - 5000000) * 8.75f / 25000000.0f;
    multiplier = std::min(10.0f, std::max(1.25f, multiplier));
  }
  if (static_cast<double>(0.8f) * S > holder.m_current_speed_down * multiplier) {
    MDEBUG(asking << " we should download it as we are substantially faster (" << S << " vs "
                  << holder.m_current_speed_down << ", multiplier " << multiplier << " after " << dt / 1000000
                  << " seconds)");
    download = true;
  }
  return true;
}

bool fluffy_relay_target(const cryptonote_connection_context& context, std::uint64_t peer_id,
                         const boost::uuids::uuid& excluded, relay_targets& targets) {
  if (peer_id == 0 || context.m_connection_id == excluded) return true;
  if (context.m_remote_address.get_type_id() == tesso::net_utils::address_type::invalid) return true;
  if (context.m_remote_address.get_zone() != tesso::net_utils::zone::public_) return true;
  MDEBUG(context << "RELAYING FLUFFY BLOCK TO PEER");
  targets.emplace_back(tesso::net_utils::zone::public_, context.m_connection_id);
  return true;
}

bool block_adding_drop(cryptonote_connection_context& context, block_add_failure failure, bool bad_pow,
                       const drop_with_score& drop) {
  std::uint32_t score = 1;
  switch (failure) {
    case block_add_failure::tx_parse:
      MERROR(context << "transaction parsing failed for 1 or more txs in NOTIFY_RESPONSE_GET_OBJECTS,dropping "
                        "connections");
      score = 0;
      break;
    case block_add_failure::verification:
      MINFO(context << "Block verification failed, dropping connection");
      score = bad_pow ? 10 : 1;
      break;
    case block_add_failure::orphaned:
      MINFO(context << "Block received at sync phase was marked as orphaned, dropping connection");
      break;
  }
  drop(context, score, true);
  return true;
}

bool synced_peer_drop(cryptonote_connection_context& context, std::size_t syncing, std::size_t synced,
                      std::uint32_t max_out_peers, const drop_with_score& drop) {
  MINFO(context << "dropping synced peer, " << syncing << " syncing, " << synced << " synced, " << max_out_peers
                << " max out peers");
  drop(context, 0, false);
  return true;
}

bool pool_complement_request(cryptonote_connection_context& context, const request_complement& request) {
  if (context.m_state == cryptonote_connection_context::state_before_handshake) {
    MDEBUG(context << "not ready, ignoring");
    return true;
  }
  if (request(context)) return false;
  MERROR(context << "Failed to request txpool complement");
  return true;
}

}  // namespace sync_steps
}  // namespace cryptonote
