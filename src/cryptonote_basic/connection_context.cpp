#include "cryptonote_basic/connection_context.h"

#include <limits>

namespace cryptonote {

// One field list, in the assignment below.
cryptonote_connection_context::cryptonote_connection_context(const cryptonote_connection_context& other)
    : connection_context_base(other.m_connection_id, other.m_remote_address, other.m_is_income, other.m_ssl) {
  *this = other;
}

cryptonote_connection_context& cryptonote_connection_context::operator=(const cryptonote_connection_context& other) {
  if (this == &other) return *this;
  static_cast<connection_context_base&>(*this) =
      connection_context_base(other.m_connection_id, other.m_remote_address, other.m_is_income, other.m_ssl);
  m_state = other.m_state;
  m_needed_objects = other.m_needed_objects;
  m_expected_hashes = other.m_expected_hashes;
  m_requested_objects = other.m_requested_objects;
  m_remote_blockchain_height = other.m_remote_blockchain_height;
  m_last_response_height = other.m_last_response_height;
  m_expected_hashes_start = other.m_expected_hashes_start;
  m_last_request_time = other.m_last_request_time;
  m_callback_request_count = other.m_callback_request_count.load();
  m_last_known_hash = other.m_last_known_hash;
  m_pruning_seed = other.m_pruning_seed;
  m_rpc_port = other.m_rpc_port;
  m_rpc_credits_per_hash = other.m_rpc_credits_per_hash;
  m_anchor = other.m_anchor;
  m_score = other.m_score;
  m_expect_response = other.m_expect_response;
  m_expect_height = other.m_expect_height;
  m_num_requested = other.m_num_requested;
  m_new_stripe_notification = other.m_new_stripe_notification.load();
  m_idle_peer_notification = other.m_idle_peer_notification.load();
  return *this;
}

void cryptonote_connection_context::set_state_normal() {
  m_state = state_normal;
  m_expected_hashes_start = 0;
  std::vector<std::pair<crypto::hash, std::uint64_t>>().swap(m_needed_objects);
  std::vector<crypto::hash>().swap(m_expected_hashes);
  m_requested_objects.clear();
}

std::optional<crypto::hash> cryptonote_connection_context::get_expected_hash(std::uint64_t height) const {
  if (height < m_expected_hashes_start) return std::nullopt;
  const std::uint64_t index = height - m_expected_hashes_start;
  if (index >= m_expected_hashes.size()) return std::nullopt;
  return m_expected_hashes[index];
}

std::uint64_t cryptonote_connection_context::get_max_bytes(int command) noexcept {
  switch (command) {
    case 1001:  // handshake
    case 1002:  // timed sync
      return 65536;
    case 1003:  // ping
    case 1007:  // support flags
      return 4096;
    case 2001:  // new block
    case 2002:  // new transactions
    case 2004:  // response get objects
      return 134217728;
    case 2003:  // request get objects
      return 2097152;
    case 2006:  // request chain
      return 524288;
    case 2007:  // response chain entry
    case 2008:  // new fluffy block
    case 2010:  // get txpool complement
      return 4194304;
    case 2009:  // request fluffy missing tx
      return 1048576;
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

const char* get_protocol_state_string(cryptonote_connection_context::state s) noexcept {
  switch (s) {
    case cryptonote_connection_context::state_before_handshake:
      return "before_handshake";
    case cryptonote_connection_context::state_synchronizing:
      return "synchronizing";
    case cryptonote_connection_context::state_standby:
      return "standby";
    case cryptonote_connection_context::state_idle:
      return "idle";
    case cryptonote_connection_context::state_normal:
      return "normal";
  }
  return "unknown";
}

}  // namespace cryptonote
