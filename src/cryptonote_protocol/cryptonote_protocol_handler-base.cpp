/*
 * Supplies a block size estimate with a floor and holds back replies to fit the node-wide outgoing
 * throttle. The throttle is shared, so its lock is taken for each question and for the final
 * count.
 */
#include "cryptonote_protocol/cryptonote_protocol_handler-base.h"

#include <algorithm>
#include <boost/chrono/duration.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include "tesso/misc_log_ex.h"
#include "tesso/net/network_throttle.h"

namespace cryptonote {

namespace {
constexpr double min_block_size = 500;
constexpr double max_sleep_ms = 3600 * 1000;
}  // namespace

cryptonote_protocol_handler_base::cryptonote_protocol_handler_base() = default;
cryptonote_protocol_handler_base::~cryptonote_protocol_handler_base() = default;

// A throwing get_avg_block_size() must be caught here, since an exception leaving a noexcept
// function ends the process.
double cryptonote_protocol_handler_base::estimate_one_block_size() noexcept {
  try {
    const double avg = get_avg_block_size();
    return avg > min_block_size ? avg : min_block_size;
  } catch (...) {
    return min_block_size;
  }
}

void cryptonote_protocol_handler_base::handler_request_blocks_history(std::list<crypto::hash>&) {}

void cryptonote_protocol_handler_base::handler_response_blocks_now(std::size_t packet_size) {
  using tesso::net_utils::network_throttle_manager;
  MCDEBUG("net.cn", "Packet size: " << packet_size);
  for (;;) {
    double delay = 0;
    {
      // The inner block frees the lock before the sleep, so other senders are not held up.
      tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
      delay = network_throttle_manager::get_global_throttle_out().get_sleep_time_after_tick(packet_size);
    }
    // Half the advised wait at a time, asking again after each: other traffic moves the advice.
    delay *= 0.5;
    // Written as a negation so that a NaN also ends the loop. An advised 3 s becomes 1.5 s, a
    // sleep of 1500 ms.
    if (!(delay > 0)) break;
    // Bounded so that a wild advice cannot overflow the conversion; the loop asks again anyway.
    const long ms = static_cast<long>(std::min(delay * 1000, max_sleep_ms));
    MCDEBUG("net.cn", "Sleeping for " << ms << " ms before packet_size=" << packet_size);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
  }
  // Counted only after the waiting, so the packet does not add to its own delay.
  tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
  network_throttle_manager::get_global_throttle_out().handle_trafic_tcp(packet_size);
}

}  // namespace cryptonote
