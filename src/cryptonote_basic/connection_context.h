#pragma once
// The sync protocol's record of one P2P connection: where the peer stands in
// the sync state machine, what is wanted from it and what it was asked for.
// The levin layer reads the state and the body cap per command.

#include <atomic>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/relaxed_atomic.h"

namespace cryptonote {

using tesso::relaxed_atomic;

struct cryptonote_connection_context : public tesso::net_utils::connection_context_base {
  enum state : std::int32_t {
    state_before_handshake = 0,
    state_synchronizing,
    state_standby,
    state_idle,
    state_normal
  };

  cryptonote_connection_context() = default;
  // The counters and flags that other threads set are copied by value; the
  // base part keeps the peer's identity and starts a fresh clock and traffic.
  cryptonote_connection_context(const cryptonote_connection_context& other);
  cryptonote_connection_context& operator=(const cryptonote_connection_context& other);

  relaxed_atomic<state> m_state{state_before_handshake};
  // Block hashes still wanted from the peer, in height order, with the weight it announced.
  std::vector<std::pair<crypto::hash, std::uint64_t>> m_needed_objects;
  std::vector<crypto::hash> m_expected_hashes;
  std::unordered_set<crypto::hash> m_requested_objects;
  relaxed_atomic<std::uint64_t> m_remote_blockchain_height{0};
  std::uint64_t m_last_response_height = 0;
  std::uint64_t m_expected_hashes_start = 0;
  relaxed_atomic<boost::posix_time::ptime> m_last_request_time;  // not_a_date_time while nothing is outstanding
  std::atomic<std::uint32_t> m_callback_request_count{0};
  crypto::hash m_last_known_hash{};
  relaxed_atomic<std::uint32_t> m_pruning_seed{0};
  relaxed_atomic<std::uint16_t> m_rpc_port{0};
  relaxed_atomic<std::uint32_t> m_rpc_credits_per_hash{0};
  relaxed_atomic<bool> m_anchor{false};
  std::int32_t m_score = 0;
  relaxed_atomic<std::int32_t> m_expect_response{0};
  std::uint64_t m_expect_height = 0;
  std::uint64_t m_num_requested = 0;
  std::atomic<std::uint32_t> m_new_stripe_notification{0};
  std::atomic<std::uint32_t> m_idle_peer_notification{0};

  bool handshake_complete() const noexcept { return m_state != state_before_handshake; }

  // Back to normal with nothing more wanted from or asked of the peer; the
  // list storage is given back, since a synced peer may stay for days.
  void set_state_normal();

  // The hash the peer's last chain entry gave for `height`, if it covered it.
  std::optional<crypto::hash> get_expected_hash(std::uint64_t height) const;

  // The largest body a message of `command` may carry; commands without a
  // cap of their own get the largest value.
  static std::uint64_t get_max_bytes(int command) noexcept;
};

// "before_handshake", "synchronizing", "standby", "idle", "normal", or "unknown".
const char* get_protocol_state_string(cryptonote_connection_context::state s) noexcept;

}  // namespace cryptonote
