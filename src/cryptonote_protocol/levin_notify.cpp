#include "cryptonote_protocol/levin_notify.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/functional/hash.hpp>
#include <boost/system/system_error.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "blockchain_db/blockchain_db.h"
#include "crypto/random.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "tesso/leb128.h"
#include "tesso/misc_log_ex.h"
#include "net/dandelionpp.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p.tx"

namespace cryptonote {
namespace levin {
namespace {

using clock = std::chrono::steady_clock;
using strand_t = boost::asio::strand<boost::asio::io_context::executor_type>;

constexpr std::chrono::seconds epoch_public{600};
constexpr std::chrono::seconds epoch_noise{300};
constexpr std::chrono::seconds epoch_range{30};
constexpr std::size_t stem_slots = 2;
constexpr std::size_t channel_count = 2;
constexpr unsigned fluff_percent = 20;
constexpr unsigned stem_attempts = 2;
constexpr std::chrono::seconds noise_min_interval{10};
constexpr std::chrono::seconds noise_range{5};
constexpr std::chrono::milliseconds fluff_step{250};
constexpr double fluff_mean_incoming = 20;
constexpr double fluff_mean_outgoing = 10;
constexpr std::size_t max_fragments = 20;
constexpr std::size_t fill_boundary = 1024;
constexpr std::size_t list_reserve = 100;

// A whole number of nanoseconds in [0, range], both ends included.
clock::duration random_duration(std::chrono::nanoseconds range) {
  crypto::random_device rng;
  const auto ns = std::uniform_int_distribution<std::uint64_t>{0, std::uint64_t(range.count())}(rng);
  return std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds{ns});
}

// A uniform integer in [0, 100) by the widening product, redrawn in the
// biased band, then compared with the fluff share.
bool draw_fluff_epoch() {
  __extension__ typedef unsigned __int128 uint128;
  crypto::random_device rng;
  for (;;) {
    const uint128 product = uint128(rng()) * 100;
    if (std::uint64_t(product) >= 16) return std::uint64_t(product >> 64) < fluff_percent;
  }
}

clock::duration fluff_delay(bool incoming) {
  crypto::random_device rng;
  std::poisson_distribution<unsigned> draw{incoming ? fluff_mean_incoming : fluff_mean_outgoing};
  return draw(rng) * fluff_step;
}

std::size_t varint_length(std::uint64_t value) { return tools::get_varint_data(value).size(); }

std::uint64_t get_median_remote_height(connections& p2p) {
  std::vector<std::uint64_t> heights;
  heights.reserve(list_reserve);
  p2p.foreach_connection([&heights](cryptonote_connection_context& context) {
    if (!context.m_is_income) heights.push_back(context.m_remote_blockchain_height);
    return true;
  });
  if (heights.empty()) return 0;
  std::sort(heights.begin(), heights.end());
  const std::size_t n = heights.size();
  return heights[n % 2 ? n / 2 : n / 2 - 1];
}

std::uint64_t get_blockchain_height(connections& p2p, const i_core_events* core) {
  const std::uint64_t height = core->get_current_blockchain_height();
  if (core->is_synchronized()) return height;
  return std::max(height, get_median_remote_height(p2p));
}

std::vector<boost::uuids::uuid> get_out_connections(connections& p2p, std::uint64_t height) {
  std::vector<boost::uuids::uuid> outs;
  outs.reserve(list_reserve);
  p2p.foreach_connection([&outs, height](cryptonote_connection_context& context) {
    if (!context.m_is_income && context.m_remote_blockchain_height >= height) outs.push_back(context.m_connection_id);
    return true;
  });
  MDEBUG("Found " << outs.size() << " out connections having height >= " << height);
  return outs;
}

tesso::levin::message_writer make_tx_message(std::vector<blobdata>&& txs, bool pad, bool fluff) {
  NOTIFY_NEW_TRANSACTIONS::request request{};
  request.txs = std::move(txs);
  request.dandelionpp_fluff = fluff;

  if (pad) {
    // A cheap estimate first, then one real store to trim what it missed.
    std::size_t bytes = 13 + varint_length(request.txs.size());
    for (const auto& tx : request.txs) bytes += varint_length(tx.size()) + tx.size();
    std::size_t fill = fill_boundary - (bytes % fill_boundary);
    const std::size_t overhead = 2 + varint_length(fill);
    fill = fill < overhead ? 0 : fill - overhead;
    request._.assign(fill, ' ');

    tesso::byte_slice scratch;
    if (!tesso::serialization::store_t_to_binary(request, scratch, 8192))
      throw std::runtime_error{"Failed to serialize to tesso binary format"};
    const std::size_t excess = scratch.size() % fill_boundary;
    if (excess > request._.size())
      request._.clear();
    else
      request._.resize(request._.size() - excess);
  }

  tesso::levin::message_writer out{8192};
  tesso::serialization::portable_storage storage;
  request.store(storage);
  if (!storage.store_to_binary(out.buffer)) throw std::runtime_error{"Failed to serialize to tesso binary format"};
  return out;
}

bool make_payload_send_txs(connections& p2p, std::vector<blobdata>&& txs, const boost::uuids::uuid& destination,
                           bool pad, bool fluff) {
  tesso::byte_slice message = make_tx_message(std::move(txs), pad, fluff).finalize_notify(NOTIFY_NEW_TRANSACTIONS::ID);
  return p2p.send(std::move(message), destination) == 1;
}

bool is_cancel(const boost::system::error_code& error) { return error == boost::asio::error::operation_aborted; }

}  // namespace

namespace detail {

struct noise_channel {
  explicit noise_channel(boost::asio::io_context& io)
      : current_message(),
        pending_messages(),
        channel_strand(io.get_executor()),
        send_timer(io),
        channel_connection() {}

  tesso::byte_slice current_message;               // rest of the message being sent
  std::deque<tesso::byte_slice> pending_messages;  // first entry is the one being sent
  strand_t channel_strand;
  boost::asio::steady_timer send_timer;
  boost::uuids::uuid channel_connection;  // nil: none
};

struct zone {
  struct context_t {
    std::vector<blobdata> queued_txs;
    clock::time_point flush_at = clock::time_point::max();
    bool is_incoming = false;
  };

  zone(boost::asio::io_context& io, std::shared_ptr<connections> p2p, tesso::byte_slice noise,
       tesso::net_utils::zone nzone, bool pad)
      : p2p_registry(std::move(p2p)),
        noise_message(std::move(noise)),
        epoch_timer(io),
        flush_timer(io),
        zone_strand(io.get_executor()),
        peer_contexts(),
        stem_map(),
        noise_channels(),
        mapped_count(0),
        pending_flushes(0),
        net_zone(nzone),
        pad_transactions(pad),
        fluff_epoch(false) {
    peer_contexts.max_load_factor(1.0f);
    if (!noise_message.empty())
      for (std::size_t i = 0; i < channel_count; ++i) noise_channels.emplace_back(io);
  }

  const std::shared_ptr<connections> p2p_registry;
  const tesso::byte_slice noise_message;
  boost::asio::steady_timer epoch_timer;
  boost::asio::steady_timer flush_timer;
  strand_t zone_strand;
  std::unordered_map<boost::uuids::uuid, context_t, boost::hash<boost::uuids::uuid>> peer_contexts;
  net::dandelionpp::connection_map stem_map;
  std::deque<noise_channel> noise_channels;
  std::atomic<std::uint64_t> mapped_count;
  std::uint32_t pending_flushes;
  const tesso::net_utils::zone net_zone;
  const bool pad_transactions;
  bool fluff_epoch;
};

}  // namespace detail

namespace {

using zone_ptr = std::shared_ptr<detail::zone>;

struct update_channel {
  zone_ptr zone;
  std::size_t channel;
  boost::uuids::uuid connection;

  void operator()() const {
    if (!zone) return;
    auto& target = zone->noise_channels.at(channel);
    target.channel_connection = connection;
    target.current_message = tesso::byte_slice{};
    if (connection.is_nil()) target.pending_messages.clear();
  }

  // Publishes the stem slots to the channels; on the zone strand.
  static void post(const zone_ptr& zone) {
    zone->mapped_count = zone->stem_map.size();
    if (zone->noise_message.empty()) return;
    std::size_t index = 0;
    for (const auto& id : zone->stem_map) {
      if (index == zone->noise_channels.size()) break;
      boost::asio::post(zone->noise_channels[index].channel_strand, update_channel{zone, index, id});
      ++index;
    }
  }
};

struct update_channels {
  zone_ptr zone;
  std::vector<boost::uuids::uuid> connections;

  void operator()() {
    if (zone && zone->stem_map.update(std::move(connections))) update_channel::post(zone);
  }
};

struct change_channels {
  zone_ptr zone;
  std::shared_ptr<net::dandelionpp::connection_map> map;  // shared: handlers are copied
  bool fluff;

  void operator()() const {
    if (!zone) return;
    if (zone->net_zone == tesso::net_utils::zone::public_)
      MDEBUG("Starting new Dandelion++ epoch: " << (fluff ? "fluff" : "stem"));
    zone->stem_map = std::move(*map);
    zone->fluff_epoch = fluff;
    update_channel::post(zone);
  }
};

struct queue_covert_notify {
  zone_ptr zone;
  std::shared_ptr<tesso::byte_slice> message;
  std::size_t channel;
  // Shared by both channels: the first that takes the batch tells the core.
  std::shared_ptr<const std::vector<blobdata>> txs;
  std::shared_ptr<std::atomic<bool>> reported;
  i_core_events* core;
  relay_method method;

  void operator()() const {
    if (!zone) return;
    auto& target = zone->noise_channels.at(channel);
    if (!target.channel_connection.is_nil()) {
      target.pending_messages.push_back(message->share());
      if (core && !reported->exchange(true)) core->on_transactions_relayed(tesso::to_span(*txs), method);
    } else if (channel == 0 && zone->mapped_count == 0) {
      MWARNING("Unable to send transaction(s) to " << tesso::net_utils::zone_to_string(zone->net_zone)
                                                   << " - no available outbound connections");
    }
  }
};

struct send_noise {
  zone_ptr zone;
  std::size_t channel;
  i_core_events* core;

  static void wait(clock::time_point start, const zone_ptr& zone, std::size_t channel, i_core_events* core) {
    auto& target = zone->noise_channels.at(channel);
    target.send_timer.expires_at(start + noise_min_interval + random_duration(noise_range));
    target.send_timer.async_wait(boost::asio::bind_executor(target.channel_strand, send_noise{zone, channel, core}));
  }

  void operator()(const boost::system::error_code& error) const {
    if (!zone || !zone->p2p_registry || zone->noise_message.empty()) return;
    if (error && !is_cancel(error)) throw boost::system::system_error{error, "send_noise timer failed"};

    const auto start = clock::now();
    auto& target = zone->noise_channels.at(channel);
    if (!target.channel_connection.is_nil()) {
      const std::size_t piece = zone->noise_message.size();
      tesso::byte_slice message;
      if (!target.current_message.empty()) {
        message = target.current_message.take_slice(piece);
      } else if (!target.pending_messages.empty()) {
        target.current_message = target.pending_messages.front().share();
        message = target.current_message.take_slice(piece);
      } else {
        message = zone->noise_message.share();
      }

      if (zone->p2p_registry->send(std::move(message), target.channel_connection) == 1) {
        if (!target.pending_messages.empty() && target.current_message.empty()) target.pending_messages.pop_front();
      } else {
        target.current_message = tesso::byte_slice{};
        target.channel_connection = boost::uuids::nil_uuid();
        const std::uint64_t height = get_blockchain_height(*zone->p2p_registry, core);
        auto outs = get_out_connections(*zone->p2p_registry, height);
        if (outs.empty())
          MWARNING("Unable to send transaction(s) to " << tesso::net_utils::zone_to_string(zone->net_zone)
                                                       << " - no suitable outbound connections at height " << height);
        boost::asio::post(zone->zone_strand, update_channels{zone, std::move(outs)});
      }
    }
    wait(start, zone, channel, core);
  }
};

struct fluff_flush {
  zone_ptr zone;

  static void queue(const zone_ptr& zone, clock::time_point flush_time) {
    ++zone->pending_flushes;
    zone->flush_timer.expires_at(flush_time);
    zone->flush_timer.async_wait(boost::asio::bind_executor(zone->zone_strand, fluff_flush{zone}));
  }

  void operator()(const boost::system::error_code& error) const {
    if (!zone || zone->pending_flushes == 0) return;
    if (--zone->pending_flushes != 0) return;  // only the latest wait acts
    if (!zone->p2p_registry) return;
    if (error && !is_cancel(error)) throw boost::system::system_error{error, "fluff_flush timer failed"};
    const bool forced = is_cancel(error);

    const auto now = clock::now();
    auto next = clock::time_point::max();
    std::vector<std::pair<boost::uuids::uuid, std::vector<blobdata>>> due;
    for (auto& entry : zone->peer_contexts) {
      auto& context = entry.second;
      if (context.queued_txs.empty()) {
        context.flush_at = clock::time_point::max();
      } else if (forced || context.flush_at <= now) {
        context.flush_at = clock::time_point::max();
        due.emplace_back(entry.first, std::move(context.queued_txs));
        context.queued_txs.clear();
      } else {
        next = std::min(next, context.flush_at);
      }
    }

    for (auto& send : due) {
      auto& txs = send.second;
      std::sort(txs.begin(), txs.end());
      txs.erase(std::unique(txs.begin(), txs.end()), txs.end());
      // A refused connection loses these; the next relay of the pool retries.
      make_payload_send_txs(*zone->p2p_registry, std::move(txs), send.first, zone->pad_transactions, true);
    }

    if (next != clock::time_point::max()) queue(zone, next);
  }
};

struct fluff_notify {
  zone_ptr zone;
  std::vector<blobdata> txs;
  boost::uuids::uuid source;
  i_core_events* core;
  relay_method method;

  // Queues `txs` for every eligible connection; false when none took them.
  static bool run(const zone_ptr& zone, tesso::span<const blobdata> txs, const boost::uuids::uuid& source) {
    if (!zone || !zone->p2p_registry || txs.empty()) return false;

    const auto now = clock::now();
    MDEBUG("Queueing " << txs.size() << " transaction(s) for Dandelion++ fluffing");

    const bool public_zone = zone->net_zone == tesso::net_utils::zone::public_;
    auto next = clock::time_point::max();
    bool queued = false;
    for (auto& entry : zone->peer_contexts) {
      auto& context = entry.second;
      if (entry.first == source) continue;
      if (!public_zone && context.is_incoming) continue;
      if (context.queued_txs.empty()) context.flush_at = now + fluff_delay(context.is_incoming);
      next = std::min(next, context.flush_at);
      context.queued_txs.insert(context.queued_txs.end(), txs.begin(), txs.end());
      queued = true;
    }

    if (!queued) {
      MWARNING("Unable to send transaction(s), no available connections");
      return false;
    }
    if (zone->pending_flushes == 0 || next < zone->flush_timer.expiry()) fluff_flush::queue(zone, next);
    return true;
  }

  void operator()() {
    if (run(zone, tesso::to_span(txs), source) && core) core->on_transactions_relayed(tesso::to_span(txs), method);
  }
};

struct dandelionpp_notify {
  zone_ptr zone;
  i_core_events* core;
  std::vector<blobdata> txs;
  boost::uuids::uuid source;
  relay_method method;

  void operator()() {
    if (!zone || !core || txs.empty()) return;

    if (!zone->fluff_epoch || method == relay_method::local) {
      for (unsigned attempt = 0; attempt < stem_attempts; ++attempt) {
        const boost::uuids::uuid stem = zone->stem_map.get_stem(source);
        if (!stem.is_nil() && make_payload_send_txs(*zone->p2p_registry, std::vector<blobdata>{txs}, stem,
                                                    zone->pad_transactions, false)) {
          core->on_transactions_relayed(tesso::to_span(txs), relay_method::stem);
          MDEBUG("Sent " << txs.size() << " transaction(s) to " << stem << " using Dandelion++ stem");
          return;
        }
        // Marks the lost stem nil and refills it, so that the source is assigned again.
        update_channels{zone,
                        get_out_connections(*zone->p2p_registry, get_blockchain_height(*zone->p2p_registry, core))}();
      }
      MERROR("Unable to send transaction(s) via Dandelion++ stem");
    }

    // A batch that could not be stemmed is public from here on, also when no
    // connection queues it: the node runs without peers, and its own
    // transactions must still reach its block templates.
    fluff_notify::run(zone, tesso::to_span(txs), source);
    core->on_transactions_relayed(tesso::to_span(txs), relay_method::fluff);
  }
};

struct start_epoch {
  zone_ptr zone;
  std::chrono::seconds min_epoch;
  std::chrono::seconds range;
  std::size_t stems;
  i_core_events* core;

  void operator()(const boost::system::error_code& error = {}) const {
    if (!zone || !zone->p2p_registry) return;
    if (error && !is_cancel(error)) throw boost::system::system_error{error, "start_epoch timer failed"};

    const bool fluffing = draw_fluff_epoch();
    const auto start = clock::now();
    auto outs = get_out_connections(*zone->p2p_registry, get_blockchain_height(*zone->p2p_registry, core));
    auto map = std::make_shared<net::dandelionpp::connection_map>(std::move(outs), stems);
    boost::asio::dispatch(zone->zone_strand, change_channels{zone, std::move(map), fluffing});

    zone->epoch_timer.expires_at(start + min_epoch + random_duration(range));
    zone->epoch_timer.async_wait(*this);
  }
};

}  // namespace

notify::notify(boost::asio::io_context& service, std::shared_ptr<connections> p2p, tesso::byte_slice noise,
               tesso::net_utils::zone zone, bool pad_txs, i_core_events& core)
    : zone_(std::make_shared<detail::zone>(service, std::move(p2p), std::move(noise), zone, pad_txs)), core_(&core) {
  if (!zone_->p2p_registry) throw std::logic_error{"cryptonote::levin::notify cannot have nullptr p2p argument"};

  const bool noise_enabled = !zone_->noise_message.empty();
  if (!noise_enabled && zone != tesso::net_utils::zone::public_) return;  // fluff only

  const auto now = clock::now();
  start_epoch{zone_, noise_enabled ? epoch_noise : epoch_public, epoch_range, stem_slots, core_}();
  for (std::size_t channel = 0; channel < zone_->noise_channels.size(); ++channel)
    send_noise::wait(now, zone_, channel, core_);
}

notify::~notify() noexcept = default;

notify::relay_status notify::get_status() const noexcept {
  if (!zone_) return {false, false, false};
  const bool noise_enabled = !zone_->noise_message.empty();
  const std::uint64_t mapped = zone_->mapped_count;
  const bool has_outgoing = noise_enabled ? mapped != 0 : zone_->p2p_registry->get_out_connections_count() != 0;
  return {noise_enabled, mapped >= channel_count, has_outgoing};
}

void notify::new_out_connection() {
  if (!zone_ || zone_->noise_message.empty() || zone_->mapped_count >= channel_count) return;
  auto outs = get_out_connections(*zone_->p2p_registry, get_blockchain_height(*zone_->p2p_registry, core_));
  boost::asio::dispatch(zone_->zone_strand, update_channels{zone_, std::move(outs)});
}

void notify::on_handshake_complete(const boost::uuids::uuid& id, bool is_incoming) {
  if (!zone_) return;
  boost::asio::dispatch(zone_->zone_strand, [zone = zone_, id, is_incoming] {
    detail::zone::context_t fresh;
    fresh.is_incoming = is_incoming;
    zone->peer_contexts[id] = std::move(fresh);
  });
}

void notify::on_connection_close(const boost::uuids::uuid& id) {
  if (!zone_) return;
  boost::asio::dispatch(zone_->zone_strand, [zone = zone_, id] { zone->peer_contexts.erase(id); });
}

void notify::run_epoch() {
  if (zone_) zone_->epoch_timer.cancel();
}

void notify::run_stems() {
  if (!zone_) return;
  for (auto& channel : zone_->noise_channels) channel.send_timer.cancel();
}

void notify::run_fluff() {
  if (zone_) zone_->flush_timer.cancel();
}

bool notify::send_txs(std::vector<blobdata> txs, const boost::uuids::uuid& source, relay_method tx_relay) {
  if (txs.empty()) return true;
  if (!zone_) return false;

  if (!zone_->noise_message.empty() && !zone_->noise_channels.empty()) {
    if (tx_relay == relay_method::stem) {
      MWARNING("Dandelion++ stem not supported over noise networks");
      tx_relay = relay_method::local;
    }
    auto shared_txs = std::make_shared<const std::vector<blobdata>>(std::move(txs));
    // Covert bodies are stem-flagged and never filled: the fragments pad them.
    auto message = std::make_shared<tesso::byte_slice>(
        tesso::levin::make_fragmented_notify(zone_->noise_message.size(), NOTIFY_NEW_TRANSACTIONS::ID,
                                             make_tx_message(std::vector<blobdata>{*shared_txs}, false, false)));
    if (max_fragments * zone_->noise_message.size() < message->size()) {
      MERROR("notify::send_txs provided message exceeding covert fragment size");
      return false;
    }
    auto reported = std::make_shared<std::atomic<bool>>(false);
    for (std::size_t channel = 0; channel < zone_->noise_channels.size(); ++channel)
      boost::asio::dispatch(zone_->noise_channels[channel].channel_strand,
                            queue_covert_notify{zone_, message, channel, shared_txs, reported, core_, tx_relay});
    return true;
  }

  switch (tx_relay) {
    case relay_method::local:
    case relay_method::forwarded:
    case relay_method::stem:
      if (zone_->net_zone == tesso::net_utils::zone::public_) {
        boost::asio::dispatch(zone_->zone_strand, dandelionpp_notify{zone_, core_, std::move(txs), source, tx_relay});
        return true;
      }
      [[fallthrough]];
    case relay_method::fluff:
      boost::asio::dispatch(zone_->zone_strand, fluff_notify{zone_, std::move(txs), source, core_, tx_relay});
      return true;
    default:
      return false;
  }
}

}  // namespace levin
}  // namespace cryptonote
