/*
 * Publishes chain, miner and txpool events to ZMQ subscribers as "topic:payload" messages with
 * JSON payloads. sub_request keeps a subscriber count per topic, and payloads are built just for
 * topics whose count is not zero. Chain and miner messages cross the relay socket finished, while
 * a txpool batch waits in pool_event_queue and a short signal crosses in its place, so
 * relay_to_pub builds its JSON on the reading side. publisher_mutex guards the counts, the queue
 * and the sends into the relay. close_relay puts an empty message in as the end mark, and the
 * senders refuse events after it.
 */
#include "rpc/zmq_pub.h"

#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tesso/byte_slice.h"
#include "common/expect.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"
#include "rpc/json_object.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.zmq"

namespace cryptonote {
namespace listener {
namespace {

// Both the sending and the comparing side use this length, which leaves out the array's last
// element.
constexpr std::size_t txpool_signal_size = sizeof(zmq_pub::txpool_signal) - 1;
// How long close_relay waits for room on a full relay, in steps of a millisecond.
constexpr int end_signal_tries = 2000;

// Ties a topic name to the function that writes its payload. F is a function type, so the writers
// of one table share a signature and make_messages can call them with the same arguments.
template <typename F>
struct topic_context {
  const char* topic_name;
  F* write_payload;
};

using chain_writer = void(tesso::byte_stream&, std::uint64_t, tesso::span<const block>);
using miner_writer = decltype(json_miner_data);
using txpool_writer = void(tesso::byte_stream&, tesso::span<const txpool_event>);

// Each table is sorted by name: subscription matching relies on it.
constexpr const topic_context<chain_writer> chain_contexts[] = {{"json-full-chain_main", json_full_chain},
                                                                {"json-minimal-chain_main", json_minimal_chain}};
// Entry i of a table goes with element i of its subscriber counts, so a new topic needs its sorted
// place here and a wider count array wherever one is declared.
constexpr const topic_context<miner_writer> miner_contexts[] = {{"json-full-miner_data", json_miner_data}};
constexpr const topic_context<txpool_writer> txpool_contexts[] = {{"json-full-txpool_add", json_full_txpool},
                                                                  {"json-minimal-txpool_add", json_minimal_txpool}};

// The run of entries whose name begins with `prefix`, as [first, last).
template <typename T, std::size_t N>
std::pair<std::size_t, std::size_t> matching(const T (&table)[N], boost::string_ref prefix) {
  // Names that begin with the prefix sort at or after it and stand side by side, so the search for
  // the first and a walk from there find them all. In chain_contexts "json-minimal" gives [1, 2),
  // "json" gives [0, 2), and an empty prefix matches the whole table.
  const T* first =
      std::lower_bound(std::begin(table), std::end(table), prefix,
                       [](const T& entry, boost::string_ref p) { return boost::string_ref{entry.topic_name} < p; });
  const T* last = first;
  while (last != std::end(table) && boost::string_ref{last->topic_name}.starts_with(prefix)) ++last;
  return {std::size_t(first - std::begin(table)), std::size_t(last - std::begin(table))};
}

// One subscription may cover several topics, so the whole range moves by one. Counts stop at both
// ends: an unsubscribe at 0 leaves 0 instead of wrapping round to a huge number that would look
// like subscribers.
template <std::size_t N>
void apply(std::array<std::size_t, N>& counts, std::pair<std::size_t, std::size_t> range, bool subscribe) {
  for (std::size_t i = range.first; i < range.second; ++i) {
    if (subscribe) {
      if (counts[i] != std::numeric_limits<std::size_t>::max()) ++counts[i];
    } else if (counts[i] != 0) {
      --counts[i];
    }
  }
}

void write_topic(tesso::byte_stream& buf, const char* topic) {
  buf.write(topic, std::strlen(topic));
  buf.put(':');
}

// Writes topic, ':' and payload for every table entry with subscribers into
// one buffer, then cuts it into per-entry slices that share the storage.
template <typename T, std::size_t N, typename... Args>
std::array<tesso::byte_slice, N> make_messages(const T (&table)[N], const std::array<std::size_t, N>& counts,
                                               const Args&... args) {
  tesso::byte_stream buf;
  std::array<std::size_t, N> lengths{};
  for (std::size_t i = 0; i < N; ++i) {
    // The length stays 0 for a topic without subscribers, which later becomes an empty slice that
    // send_messages skips.
    if (counts[i] == 0) continue;
    const std::size_t start = buf.size();
    write_topic(buf, table[i].topic_name);
    table[i].write_payload(buf, args...);
    lengths[i] = buf.size() - start;
  }
  std::array<tesso::byte_slice, N> out;
  tesso::byte_slice all{std::move(buf), true};
  // Slices are cut from the front in table order, the order in which they were written. With
  // counts {0, 3} the first slice is empty and the second holds the whole buffer.
  for (std::size_t i = 0; i < N; ++i) out[i] = all.take_slice(lengths[i]);
  return out;
}

// Gives the number of messages the socket accepted. A failed one is logged and not tried again,
// and the rest still go out; ZMQ_DONTWAIT keeps a full socket from blocking the caller.
template <std::size_t N>
std::size_t send_messages(void* socket, std::array<tesso::byte_slice, N>& messages) {
  std::size_t sent = 0;
  for (tesso::byte_slice& message : messages) {
    if (message.empty()) continue;
    const expect<void> result = net::zmq::send(std::move(message), socket, ZMQ_DONTWAIT);
    if (result)
      ++sent;
    else
      MERROR("Failed to send ZMQ/Pub message: " << result.error().message());
  }
  return sent;
}

template <std::size_t N>
bool any(const std::array<std::size_t, N>& counts) {
  return std::any_of(counts.begin(), counts.end(), [](std::size_t c) { return c != 0; });
}

void write_hash(json::writer& dest, const crypto::hash& id) { json::toJsonValue(dest, id); }

// A notifier runs inside the chain manager's block path, which must not
// be cut short by a publication that could not be built.
template <typename F>
void guarded(const std::weak_ptr<zmq_pub>& ref, F&& send) {
  // The shared pointer is held until the send is over, so the publisher cannot be destroyed in the
  // middle of it.
  const std::shared_ptr<zmq_pub> pub = ref.lock();
  if (!pub) {
    MERROR("Unable to send ZMQ/Pub - ZMQ server destroyed");
    return;
  }
  try {
    send(*pub);
  } catch (const std::exception& e) {
    MERROR("ZMQ/Pub failure: " << e.what());
  }
}
}  // namespace

// The unnamed height is there to fit chain_writer, the signature shared with json_minimal_chain.
void json_full_chain(tesso::byte_stream& buf, std::uint64_t, tesso::span<const block> blocks) {
  json::writer dest{buf};
  json::toJsonValue(dest, blocks);
}

void json_minimal_chain(tesso::byte_stream& buf, std::uint64_t height, tesso::span<const block> blocks) {
  json::writer dest{buf};
  dest.StartObject();
  dest.Key("first_height");
  dest.Uint64(height);
  dest.Key("first_prev_id");
  // send_chain_main turns empty spans away, so the null hash serves direct callers; without the
  // test blocks[0] would read past the end.
  write_hash(dest, blocks.empty() ? crypto::null_hash : blocks[0].prev_id);
  dest.Key("ids");
  dest.StartArray();
  for (const block& b : blocks) {
    crypto::hash id = crypto::null_hash;
    if (!get_block_hash(b, id)) {
      MERROR("ZMQ/Pub failure: get_block_hash");
      id = crypto::null_hash;  // keeps one entry per block
    }
    write_hash(dest, id);
  }
  dest.EndArray();
  dest.EndObject();
}

void json_full_txpool(tesso::byte_stream& buf, tesso::span<const txpool_event> txes) {
  json::writer dest{buf};
  dest.StartArray();
  // Events not marked for broadcast are left out. A batch with none marked still makes a message,
  // whose payload is an empty array.
  for (const txpool_event& event : txes)
    if (event.broadcast) json::toJsonValue(dest, event.tx);
  dest.EndArray();
}

void json_minimal_txpool(tesso::byte_stream& buf, tesso::span<const txpool_event> txes) {
  json::writer dest{buf};
  dest.StartArray();
  for (const txpool_event& event : txes) {
    if (!event.broadcast) continue;
    std::uint64_t fee = 0;
    // A transaction whose fee cannot be worked out stays in the list with fee 0.
    if (!get_tx_fee(event.tx, fee)) fee = 0;
    dest.StartObject();
    dest.Key("id");
    write_hash(dest, event.id);
    dest.Key("blob_size");
    dest.Uint64(event.blob_size);
    dest.Key("weight");
    dest.Uint64(event.weight);
    dest.Key("fee");
    dest.Uint64(fee);
    dest.EndObject();
  }
  dest.EndArray();
}

void json_miner_data(tesso::byte_stream& buf, std::uint8_t major_version, std::uint64_t height,
                     const crypto::hash& prev_id, const crypto::hash& seed_hash, difficulty_type diff,
                     std::uint64_t median_weight, std::uint64_t already_generated_coins,
                     const std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  json::writer dest{buf};
  dest.StartObject();
  dest.Key("major_version");
  dest.Int(major_version);
  dest.Key("height");
  dest.Uint64(height);
  dest.Key("prev_id");
  write_hash(dest, prev_id);
  dest.Key("seed_hash");
  write_hash(dest, seed_hash);
  dest.Key("difficulty");
  // The difficulty goes out as a string, not a JSON number. It needs a named variable because the
  // string_ref points into it.
  const std::string difficulty = hex(diff);
  json::toJsonValue(dest, boost::string_ref{difficulty});
  dest.Key("median_weight");
  dest.Uint64(median_weight);
  dest.Key("already_generated_coins");
  dest.Uint64(already_generated_coins);
  dest.Key("tx_backlog");
  dest.StartArray();
  for (const tx_block_template_backlog_entry& entry : tx_backlog) json::toJsonValue(dest, entry);
  dest.EndArray();
  dest.EndObject();
}

// Before C++17 a static constexpr array needs this definition outside the class once its address
// is used, as the send and memcmp calls here do.
constexpr const char zmq_pub::txpool_signal[];

namespace {
// An event after the end mark would never leave the relay.
bool closed_for(bool closing) {
  if (closing) MERROR("Unable to send ZMQ/Pub - ZMQ server stopping");
  return closing;
}
}  // namespace

zmq_pub::zmq_pub(void* context)
    : relay_socket(),
      pool_event_queue(),
      chain_subscriber_counts{},
      miner_subscriber_counts{},
      pool_subscriber_counts{} {
  if (context == nullptr) throw std::logic_error("ZMQ context cannot be NULL");
  // A PAIR socket has a single peer and delivers in order. The matching of signals to queued
  // batches and the place of the end mark both depend on that.
  relay_socket.reset(zmq_socket(context, ZMQ_PAIR));
  if (!relay_socket) detail::expect::throw_(net::zmq::get_error_code(), "Failed to create relay socket", nullptr, 0);
  // On a throw from here the destructor below does not run, but relay_socket is a finished member
  // and is still destroyed.
  if (zmq_connect(relay_socket.get(), rpc::ZmqServer::relay_endpoint) != 0)
    detail::expect::throw_(net::zmq::get_error_code(), "Failed to connect relay socket", nullptr, 0);
}

zmq_pub::~zmq_pub() {
  tools::lock_guard lock{publisher_mutex};
  // Batches whose signals were not relayed by now are dropped unsent.
  pool_event_queue.clear();
  relay_socket.reset();
}

// The first byte is the flag, 1 to subscribe and 0 to unsubscribe, and the rest is a topic prefix.
// Flag 1 with "json-minimal" raises the second chain count and the second txpool count; a flag
// with no prefix covers all five topics. An empty message, another flag or a prefix that matches
// nothing returns false and changes no count.
bool zmq_pub::sub_request(boost::string_ref message) {
  if (!message.empty()) {
    const char flag = message[0];
    const boost::string_ref prefix = message.substr(1);
    const auto chains = matching(chain_contexts, prefix);
    const auto miners = matching(miner_contexts, prefix);
    const auto txpools = matching(txpool_contexts, prefix);
    const std::size_t chain_count = chains.second - chains.first;
    const std::size_t miner_count = miners.second - miners.first;
    const std::size_t txpool_count = txpools.second - txpools.first;

    if ((chain_count || miner_count || txpool_count) && (flag == 0 || flag == 1)) {
      MDEBUG("Client " << (flag ? "subscribed" : "unsubscribed") << " to " << chain_count << " chain topic(s), "
                       << miner_count << " miner topic(s) and " << txpool_count << " txpool topic(s)");
      // The tables are constant and were searched without the lock; it is needed for the counts
      // alone, and one hold makes the three changes appear together.
      tools::lock_guard lock{publisher_mutex};
      apply(chain_subscriber_counts, chains, flag == 1);
      apply(miner_subscriber_counts, miners, flag == 1);
      apply(pool_subscriber_counts, txpools, flag == 1);
      return true;
    }
  }
  MERROR("Invalid ZMQ/Sub message");
  return false;
}

// Handles one relay message, which is the end mark, a txpool signal, or a finished message to pass
// on unchanged. Call it when the relay has something to read: the receive does not wait, and an
// empty relay counts as an error and gives false.
bool zmq_pub::relay_to_pub(void* relay, void* pub) {
  zmq_msg_t msg;
  zmq_msg_init(&msg);
  const expect<void> received = net::zmq::retry_op(zmq_msg_recv, &msg, relay, ZMQ_DONTWAIT);
  if (!received) {
    zmq_msg_close(&msg);
    MERROR("Error relaying ZMQ/Pub: " << received.error().message());
    return false;
  }

  // Told by its size alone: the data of a message that goes on is not read here.
  if (zmq_msg_size(&msg) == 0) {
    zmq_msg_close(&msg);
    end_relayed = true;
    return true;
  }
  // The size is compared first, so memcmp does not read beyond a shorter message.
  if (zmq_msg_size(&msg) == txpool_signal_size &&
      std::memcmp(zmq_msg_data(&msg), txpool_signal, txpool_signal_size) == 0) {
    zmq_msg_close(&msg);
    std::vector<txpool_event> batch;
    std::array<std::size_t, 2> counts{};
    {
      // The signal can arrive before its batch is queued, but send_txpool_add holds this mutex
      // across both steps, so taking it waits for the batch.
      tools::lock_guard lock{publisher_mutex};
      if (pool_event_queue.empty()) return false;
      batch = std::move(pool_event_queue.front());
      // The batch leaves the queue even when nobody subscribes any more; otherwise the next signal
      // would be paired with this old batch.
      pool_event_queue.pop_front();
      counts = pool_subscriber_counts;
    }
    // The JSON is built after the lock is released, so senders do not wait for it.
    if (any(counts)) {
      const tesso::span<const txpool_event> events{batch.data(), batch.size()};
      std::array<tesso::byte_slice, 2> messages = make_messages(txpool_contexts, counts, events);
      send_messages(pub, messages);
      MDEBUG("Sent txpool ZMQ/Pub");
    }
    return true;
  }

  // A successful send hands the content over to ZMQ, and msg needs no close. After a failure it
  // still belongs to this function and must be closed.
  const expect<void> sent = net::zmq::retry_op(zmq_msg_send, &msg, pub, ZMQ_DONTWAIT);
  if (!sent) {
    zmq_msg_close(&msg);
    MERROR("Error relaying ZMQ/Pub: " << sent.error().message());
    return false;
  }
  MDEBUG("Sent chain_main ZMQ/Pub");
  return true;
}

// Returns how many messages entered the relay, at most one per chain topic, which says nothing yet
// of delivery to subscribers.
std::size_t zmq_pub::send_chain_main(std::uint64_t height, tesso::span<const block> blocks) {
  if (blocks.empty()) return 0;
  std::array<std::size_t, 2> counts;
  {
    tools::lock_guard lock{publisher_mutex};
    // Works on a copy so that the JSON is built without the lock. Someone who subscribes to a
    // further topic meanwhile is not served with this event.
    counts = chain_subscriber_counts;
  }
  if (!any(counts)) return 0;

  std::array<tesso::byte_slice, 2> messages = make_messages(chain_contexts, counts, height, blocks);
  tools::lock_guard lock{publisher_mutex};
  // Tested under the same hold as the send, so close_relay cannot place its end mark between the
  // two.
  if (closed_for(relay_closing)) return 0;
  return send_messages(relay_socket.get(), messages);
}

std::size_t zmq_pub::send_miner_data(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                                     const crypto::hash& seed_hash, difficulty_type diff, std::uint64_t median_weight,
                                     std::uint64_t already_generated_coins,
                                     const std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  // Follows the same steps as send_chain_main: copy the counts, build unlocked, then lock again to
  // test for closing and send.
  std::array<std::size_t, 1> counts;
  {
    tools::lock_guard lock{publisher_mutex};
    counts = miner_subscriber_counts;
  }
  if (!any(counts)) return 0;

  std::array<tesso::byte_slice, 1> messages =
      make_messages(miner_contexts, counts, major_version, height, prev_id, seed_hash, diff, median_weight,
                    already_generated_coins, tx_backlog);
  tools::lock_guard lock{publisher_mutex};
  if (closed_for(relay_closing)) return 0;
  return send_messages(relay_socket.get(), messages);
}

// Returns 1 for a queued batch, however many topics or transactions it serves, and 0 when nothing
// was queued. The batch is taken by value so that it can be moved into the queue.
std::size_t zmq_pub::send_txpool_add(std::vector<txpool_event> txes) {
  if (txes.empty()) return 0;
  tools::lock_guard lock{publisher_mutex};
  if (!any(pool_subscriber_counts) || closed_for(relay_closing)) return 0;

  // The signal and the batch go in under one lock, so the k-th signal the
  // server reads belongs to the k-th batch queued.
  for (;;) {
    // zmq_send_const does not copy the bytes, which suits txpool_signal because it lives as long
    // as the program.
    if (zmq_send_const(relay_socket.get(), txpool_signal, txpool_signal_size, ZMQ_DONTWAIT) >= 0) break;
    if (zmq_errno() == EINTR) continue;
    MERROR("ZMQ/Pub failure, relay queue error: " << net::zmq::get_error_code().message());
    // Leaving before the push keeps signals and batches in step: a full relay loses this batch,
    // but later ones still match their signals.
    return 0;
  }
  pool_event_queue.push_back(std::move(txes));
  return 1;
}

// Ends the relay with an empty message, which arrives behind everything sent before it. Returns
// true once the mark is in, also on a repeated call, which sends no second one. After false
// relay_closing is still unset, so senders go on as before and the call may be repeated.
bool zmq_pub::close_relay() {
  for (int tries = 0;; ++tries) {
    {
      tools::lock_guard lock{publisher_mutex};
      if (relay_closing) return true;
      if (zmq_send(relay_socket.get(), nullptr, 0, ZMQ_DONTWAIT) >= 0) {
        // Set in the same hold as the send, so no event can follow the mark.
        relay_closing = true;
        return true;
      }
      // A full relay (EAGAIN) or an interrupted call (EINTR) is worth another try; other errors
      // end the attempt at once.
      if (zmq_errno() != EAGAIN && zmq_errno() != EINTR) {
        MERROR("ZMQ/Pub failure, cannot end the relay: " << net::zmq::get_error_code().message());
        return false;
      }
    }
    // The lock is left meanwhile: the server thread takes it to relay a pool batch.
    if (tries == end_signal_tries) {
      MERROR("ZMQ/Pub failure, the relay stayed full: it was not ended");
      return false;
    }
    // With a limit of 2000 there are 2001 attempts and 2000 sleeps between them, so giving up
    // takes at least two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The number sent is ignored: the chain gets no word of a failure, which shows in the log alone.
void zmq_pub::chain_main::operator()(std::uint64_t height, tesso::span<const block> blocks) const {
  guarded(publisher_ref, [&](zmq_pub& pub) { pub.send_chain_main(height, blocks); });
}

void zmq_pub::miner_data::operator()(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                                     const crypto::hash& seed_hash, difficulty_type diff, std::uint64_t median_weight,
                                     std::uint64_t already_generated_coins,
                                     const std::vector<tx_block_template_backlog_entry>& tx_backlog) const {
  guarded(publisher_ref, [&](zmq_pub& pub) {
    pub.send_miner_data(major_version, height, prev_id, seed_hash, diff, median_weight, already_generated_coins,
                        tx_backlog);
  });
}

// The batch is moved on to the publisher; if that is gone, guarded logs it and the batch is
// discarded here.
void zmq_pub::txpool_add::operator()(std::vector<txpool_event> txes) const {
  guarded(publisher_ref, [&](zmq_pub& pub) { pub.send_txpool_add(std::move(txes)); });
}

// Each event looks the publisher up again through guarded, so a notifier that outlives it logs an
// error instead of touching a destroyed object.
void register_notifiers(Blockchain& chain, const std::shared_ptr<zmq_pub>& pub) {
  chain.set_txpool_notify(zmq_pub::txpool_add{pub});
  chain.add_block_notify(zmq_pub::chain_main{pub});
  chain.add_miner_notify(zmq_pub::miner_data{pub});
}

}  // namespace listener
}  // namespace cryptonote
