#include "cryptonote_protocol/sync_steps.h"

#include <algorithm>

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.cn"

namespace cryptonote {
namespace sync_steps {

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
