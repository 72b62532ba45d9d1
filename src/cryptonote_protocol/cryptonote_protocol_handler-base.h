#pragma once
// The sync handler's second base: the block size estimate of download
// planning, the hook on a chain request's ids and the pacing of replies
// against the node-wide outgoing limit.

#include <cstddef>
#include <list>

#include "crypto/hash.h"

namespace cryptonote {

class cryptonote_protocol_handler_base {
 public:
  cryptonote_protocol_handler_base();
  virtual ~cryptonote_protocol_handler_base();

  virtual double get_avg_block_size() = 0;
  // Never below 500 bytes, and 500 when the average cannot be had.
  virtual double estimate_one_block_size() noexcept;

  // Called with the ids of each chain request before it is sent; leaves them as they are.
  void handler_request_blocks_history(std::list<crypto::hash>& ids);
  // Waits until the global outgoing throttle allows `packet_size` bytes, then counts them.
  void handler_response_blocks_now(std::size_t packet_size);
};

}  // namespace cryptonote
