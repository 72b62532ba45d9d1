#pragma once
// The record of one peer connection that the sync handler fills and the RPC
// reports; its field map is the RPC's.

#include <cstdint>
#include <string>

#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {

// One P2P connection. `ssl` is shown by the console but has no key: a
// connection_info read from a message always has it false.
struct connection_info {
  using kv_log_category = tesso::serialization::log_category::net_http;
  bool incoming = false;
  bool localhost = false;
  bool local_ip = false;
  bool ssl = false;
  std::string address;
  std::string host;
  std::string ip;
  std::string port;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::string peer_id;
  std::uint64_t recv_count = 0;
  std::uint64_t recv_idle_time = 0;
  std::uint64_t send_count = 0;
  std::uint64_t send_idle_time = 0;
  std::string state;
  std::uint64_t live_time = 0;
  std::uint64_t avg_download = 0;
  std::uint64_t current_download = 0;
  std::uint64_t avg_upload = 0;
  std::uint64_t current_upload = 0;
  std::uint32_t support_flags = 0;
  std::string connection_id;
  std::uint64_t height = 0;
  std::uint32_t pruning_seed = 0;
  std::uint8_t address_type = 0;
  KV_FIELDS(connection_info, KV(incoming), KV(localhost), KV(local_ip), KV(address), KV(host), KV(ip), KV(port),
            KV(rpc_port), KV(rpc_credits_per_hash), KV(peer_id), KV(recv_count), KV(recv_idle_time), KV(send_count),
            KV(send_idle_time), KV(state), KV(live_time), KV(avg_download), KV(current_download), KV(avg_upload),
            KV(current_upload), KV(support_flags), KV(connection_id), KV(height), KV(pruning_seed), KV(address_type))
};

}  // namespace cryptonote
