#pragma once
// Who holds a local TCP port whose bind the system refused: a program that
// listens on it, or a connection that uses it as its own end (also one closed
// a moment ago, which the system keeps in TIME-WAIT for up to a minute).

#include <cstdint>
#include <string>

namespace platform {

struct port_holder {
  enum class kind { unknown, listener, connection };
  kind what = kind::unknown;
  // A connection's TCP state, as in "TIME-WAIT" or "ESTABLISHED".
  std::string state;
};

// What holds `port` on the IPv4 address `ip` (network byte order, as in
// sockaddr_in; 0 for any address): a listener before any connection, an open
// connection before one in TIME-WAIT. Unknown when the system lists no such
// socket (one bound that neither listens nor connects) or cannot be asked.
port_holder tcp_port_holder(std::uint32_t ip, std::uint16_t port);

// The same, read from the text of one socket table in the form of Linux's
// /proc/net/tcp (or, with `ipv6`, /proc/net/tcp6).
port_holder tcp_port_holder_in(const std::string& table, bool ipv6, std::uint32_t ip, std::uint16_t port);

}  // namespace platform
