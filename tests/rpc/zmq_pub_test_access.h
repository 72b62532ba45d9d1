#pragma once
// Reads and sets the publisher's counts, queue and relay socket directly.

#include <cstddef>
#include <mutex>
#include <vector>

#include "rpc/zmq_pub.h"

namespace cryptonote {
namespace listener {
struct zmq_pub_test_access {
  // In topic-name order: full chain, minimal chain, miner data, full pool, minimal pool.
  static std::vector<std::size_t> counts(zmq_pub& p) {
    tools::lock_guard lock{p.publisher_mutex};
    return {p.chain_subscriber_counts[0], p.chain_subscriber_counts[1], p.miner_subscriber_counts[0],
            p.pool_subscriber_counts[0], p.pool_subscriber_counts[1]};
  }
  static void set_all(zmq_pub& p, std::size_t value) {
    tools::lock_guard lock{p.publisher_mutex};
    p.chain_subscriber_counts.fill(value);
    p.miner_subscriber_counts.fill(value);
    p.pool_subscriber_counts.fill(value);
  }
  static bool closing(zmq_pub& p) {
    tools::lock_guard lock{p.publisher_mutex};
    return p.relay_closing;
  }
  static std::size_t queued(zmq_pub& p) {
    tools::lock_guard lock{p.publisher_mutex};
    return p.pool_event_queue.size();
  }
  static net::zmq::socket& relay(zmq_pub& p) { return p.relay_socket; }
};
}  // namespace listener
}  // namespace cryptonote
