/*
 * Builds peer addresses, peer list entries and connection contexts in memory, without opening a
 * socket. The one part that does real I/O is the scripted peer, which routes each invoked command
 * through a caller's function and sends back what that function wrote. The same struct turns its
 * listening port into an address to dial.
 */
#pragma once
// Peers for the node tests: documentation-range addresses that no test dials,
// fabricated connections, and a scripted levin peer on 127.0.0.1.

#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "helpers/wait.h"
#include "p2p/node_test_util.h"
#include "p2p/p2p_test_util.h"

namespace p2ptest {

using nodetool::p2p_connection_context;
using nodetool::peerlist_entry;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::network_address;

inline std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a | b << 8 | c << 16 | d << 24; }
inline network_address v4(unsigned a, unsigned b, unsigned c, unsigned d, std::uint16_t port) {
  return ipv4_network_address{ip4(a, b, c, d), port};
}
inline peerlist_entry entry(const network_address& adr, std::uint64_t id = 1, std::int64_t last_seen = 1000,
                            std::uint32_t seed = 0) {
  peerlist_entry pe{};
  pe.adr = adr;
  pe.id = id;
  pe.last_seen = last_seen;
  pe.pruning_seed = seed;
  return pe;
}
inline p2p_connection_context connection(const network_address& remote, bool incoming) {
  p2p_connection_context ctx;
  ctx.m_connection_id = boost::uuids::random_generator()();
  ctx.m_remote_address = remote;
  ctx.m_is_income = incoming;
  return ctx;
}
template <class pred_t>
bool eventually(pred_t pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return zeld_test::wait_until(pred, limit, std::chrono::milliseconds(10));
}

// A levin peer on 127.0.0.1 that answers as scripted.
struct scripted_peer {
  explicit scripted_peer(std::function<int(int, tesso::byte_stream&)> answer) {
    // The answer function is captured by copy, so it may be a temporary at the call.
    peer.cmd.on_invoke = [answer](int command, const std::string&, tesso::byte_stream& out, p2p_connection_context&) {
      return answer(command, out);
    };
  }
  template <class T>
  static int reply(const T& message, tesso::byte_stream& out) {
    // Pass the result on as the script's own return value; 1 reports success.
    const std::string bytes = to_binary(message);
    out.write(bytes.data(), bytes.size());
    return 1;
  }
  network_address address() const { return v4(127, 0, 0, 1, static_cast<std::uint16_t>(std::stoi(peer.port()))); }
  levin_test::node<p2p_connection_context> peer;
};

}  // namespace p2ptest
