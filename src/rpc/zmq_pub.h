#pragma once
// Publishes new main-chain blocks, miner data and pool additions to ZeroMQ
// subscribers. Events arrive on the threads that change the chain or the
// pool; the XPUB socket belongs to the ZMQ server thread, so finished
// messages (or, for the pool, a short signal) cross over an inproc PAIR relay.

#include <boost/utility/string_ref.hpp>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tesso/byte_stream.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_core/txpool_event.h"
#include "net/zmq.h"
#include "rpc/zmq_server.h"
#include "tesso/span.h"
#include "common/thread_annotations.h"

namespace cryptonote {
class Blockchain;

namespace listener {

// Payload writers: one compact JSON value appended to `buf`.
void json_full_chain(tesso::byte_stream& buf, std::uint64_t height, tesso::span<const block> blocks);
void json_minimal_chain(tesso::byte_stream& buf, std::uint64_t height, tesso::span<const block> blocks);
void json_full_txpool(tesso::byte_stream& buf, tesso::span<const txpool_event> txes);
void json_minimal_txpool(tesso::byte_stream& buf, tesso::span<const txpool_event> txes);
void json_miner_data(tesso::byte_stream& buf, std::uint8_t major_version, std::uint64_t height,
                     const crypto::hash& prev_id, const crypto::hash& seed_hash, difficulty_type diff,
                     std::uint64_t median_weight, std::uint64_t already_generated_coins,
                     const std::vector<tx_block_template_backlog_entry>& tx_backlog);

class zmq_pub final : public rpc::ZmqServer::publisher {
 public:
  static constexpr const char txpool_signal[] = "tx_signal";  // sent without the terminator

  // Notifier objects for the chain manager; they hold the publisher weakly,
  // so a notifier outliving the ZMQ server only logs.
  struct chain_main {
    std::weak_ptr<zmq_pub> publisher_ref;
    void operator()(std::uint64_t height, tesso::span<const block> blocks) const;
  };
  struct miner_data {
    std::weak_ptr<zmq_pub> publisher_ref;
    void operator()(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                    const crypto::hash& seed_hash, difficulty_type diff, std::uint64_t median_weight,
                    std::uint64_t already_generated_coins,
                    const std::vector<tx_block_template_backlog_entry>& tx_backlog) const;
  };
  struct txpool_add {
    std::weak_ptr<zmq_pub> publisher_ref;
    void operator()(std::vector<txpool_event> txes) const;
  };

  // Connects the relay socket to ZmqServer::relay_endpoint on `context`.
  explicit zmq_pub(void* context);
  zmq_pub(const zmq_pub&) = delete;
  zmq_pub& operator=(const zmq_pub&) = delete;
  ~zmq_pub() override;

  // Server thread: one XPUB subscription message (flag byte, then prefix).
  bool sub_request(boost::string_ref message) override;
  // Server thread: moves one relay message onto the XPUB socket.
  bool relay_to_pub(void* relay, void* pub) override;
  // Waits (a bounded time) for room on the relay for the end mark, an empty
  // message (no publication is one); events after it are dropped with a line.
  bool close_relay() override;
  bool relay_closed() const override { return end_relayed.load(); }

  // Event threads. Each returns the number of messages handed to the relay
  // (or, for the pool, the number of batches queued).
  std::size_t send_chain_main(std::uint64_t height, tesso::span<const block> blocks);
  std::size_t send_miner_data(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                              const crypto::hash& seed_hash, difficulty_type diff, std::uint64_t median_weight,
                              std::uint64_t already_generated_coins,
                              const std::vector<tx_block_template_backlog_entry>& tx_backlog);
  std::size_t send_txpool_add(std::vector<txpool_event> txes);

 private:
  friend struct zmq_pub_test_access;

  // Event threads and the server thread meet here; the relay's own end is
  // sent on only under it, as a ZMQ socket is not safe to share.
  tools::mutex publisher_mutex;
  net::zmq::socket relay_socket GUARDED_BY(publisher_mutex);
  std::deque<std::vector<txpool_event>> pool_event_queue GUARDED_BY(publisher_mutex);
  std::array<std::size_t, 2> chain_subscriber_counts GUARDED_BY(publisher_mutex);
  std::array<std::size_t, 1> miner_subscriber_counts GUARDED_BY(publisher_mutex);
  std::array<std::size_t, 2> pool_subscriber_counts GUARDED_BY(publisher_mutex);
  bool relay_closing GUARDED_BY(publisher_mutex) = false;
  std::atomic<bool> end_relayed{false};
};

// Hands the three notifiers to the chain manager in the order pool, chain,
// miner; the chain keeps only weak references to `pub`.
void register_notifiers(Blockchain& chain, const std::shared_ptr<zmq_pub>& pub);

}  // namespace listener
}  // namespace cryptonote
