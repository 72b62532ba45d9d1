#pragma once
// What the levin layer needs of a P2P connection's sync record: its state in
// the sync protocol, the peer's reported height, and the body cap per command.

#include <cstdint>

#include "net/net_utils_base.h"

namespace cryptonote {

struct cryptonote_connection_context : public tesso::net_utils::connection_context_base {
  enum state { state_before_handshake = 0, state_synchronizing, state_standby, state_idle, state_normal };

  state m_state = state_before_handshake;
  std::uint64_t m_remote_blockchain_height = 0;

  bool handshake_complete() const noexcept { return m_state != state_before_handshake; }

  // The largest body a message of `command` may carry; commands without a
  // cap of their own get the largest value.
  static std::uint64_t get_max_bytes(int command) noexcept;
};

}  // namespace cryptonote
