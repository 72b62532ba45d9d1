#pragma once
// Receiving block objects, adding downloaded spans to the chain and the pool
// supplements built from block entries.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <atomic>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/pruning.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_protocol/blob_text.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/pool_supplement.h"
#include "cryptonote_protocol/sync_steps.h"
#include "tesso/hex.h"
#include "tesso/span.h"
#include "tesso/string_tools.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"

namespace cryptonote {

namespace receive_detail {

inline std::uint64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// What a check of received objects found.
enum class objects_verdict { ok, stopped, rejected };

// The bytes of a response's blocks and their transactions.
inline std::uint64_t objects_blocks_size(const NOTIFY_RESPONSE_GET_OBJECTS::request& arg) {
  std::uint64_t blocks_size = 0;
  for (const block_complete_entry& entry : arg.blocks) {
    blocks_size += entry.block.size();
    for (const tx_blob_entry& tx : entry.txs) blocks_size += tx.blob.size();
  }
  return blocks_size;
}

// Each block parses, has one generating input, is the block the peer's
// listing named at its height, and follows the one before it: the first
// follows its listed parent, at no more than the expected height and above
// the genesis block. Each was asked for and carries as many transactions as
// it names; every block asked for came. Sets the first height and the last
// block's id. `stopping` ends the walk early.
template <class Context>
objects_verdict check_received_blocks(const NOTIFY_RESPONSE_GET_OBJECTS::request& arg, Context& context,
                                      const std::atomic<bool>& stopping, std::uint64_t& start_height,
                                      crypto::hash& previous) {
  start_height = std::numeric_limits<std::uint64_t>::max();
  block b;
  for (std::size_t i = 0; i < arg.blocks.size(); ++i) {
    if (stopping) return objects_verdict::stopped;
    const block_complete_entry& entry = arg.blocks[i];
    crypto::hash block_hash;
    if (!parse_and_validate_block_from_blob(entry.block, b, block_hash)) {
      MCERROR("net.cn", context << "sent wrong block: failed to parse and validate block: " << blob_text(entry.block)
                                << ", dropping connection");
      return objects_verdict::rejected;
    }
    const txin_gen* gen = b.miner_tx.vin.size() == 1 ? boost::get<txin_gen>(&b.miner_tx.vin[0]) : nullptr;
    if (!gen) {
      MCERROR("net.cn", context << "sent wrong block: block: miner tx does not have exactly one txin_gen input"
                                << blob_text(entry.block) << ", dropping connection");
      return objects_verdict::rejected;
    }
    const std::uint64_t block_height = gen->height;
    const auto expected = context.get_expected_hash(block_height);
    if (!expected || *expected != block_hash) {
      MCERROR("net.cn", context << "Sent invalid chain");
      return objects_verdict::rejected;
    }
    if (start_height != std::numeric_limits<std::uint64_t>::max()) {
      if (b.prev_id != previous) {
        MCERROR("net.cn", context << "Sent invalid chain");
        return objects_verdict::rejected;
      }
    } else {
      if (block_height > context.m_expect_height) {
        MCERROR("net.cn", context << "sent block ahead of expected height, dropping connection");
        return objects_verdict::rejected;
      }
      if (block_height == 0) {
        MCERROR("net.cn", context << "Sent invalid chain");
        return objects_verdict::rejected;
      }
      start_height = block_height;
      const auto parent = context.get_expected_hash(block_height - 1);
      if (!parent || *parent != b.prev_id) {
        MCERROR("net.cn", context << "Sent invalid chain");
        return objects_verdict::rejected;
      }
    }
    previous = block_hash;
    if (start_height + i != block_height) {
      MCERROR("net.cn", context << "Sent invalid chain");
      return objects_verdict::rejected;
    }
    if (context.m_requested_objects.find(block_hash) == context.m_requested_objects.end()) {
      MCERROR("net.cn", context << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id="
                                << tesso::to_hex::string(tesso::as_byte_span(get_blob_hash(entry.block)))
                                << " wasn't requested, dropping connection");
      return objects_verdict::rejected;
    }
    if (b.tx_hashes.size() != entry.txs.size()) {
      MCERROR("net.cn", context << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id="
                                << tesso::to_hex::string(tesso::as_byte_span(get_blob_hash(entry.block)))
                                << ", tx_hashes.size()=" << b.tx_hashes.size()
                                << " mismatch with block_complete_entry.m_txs.size()=" << entry.txs.size()
                                << ", dropping connection");
      return objects_verdict::rejected;
    }
    context.m_requested_objects.erase(block_hash);
  }

  if (!context.m_requested_objects.empty()) {
    MCERROR("net.cn", context << "returned not all requested objects (context.m_requested_objects.size()="
                              << context.m_requested_objects.size() << "), dropping connection");
    return objects_verdict::rejected;
  }
  return objects_verdict::ok;
}

// Pruned data only where it was asked for: without it no block is pruned or
// carries a weight and no transaction a prunable hash; with it a pruned
// block carries its weight.
template <class Context>
bool received_pruning_fits(const NOTIFY_RESPONSE_GET_OBJECTS::request& arg, const Context& context, bool pruned_asked) {
  if (!pruned_asked) {
    for (const block_complete_entry& entry : arg.blocks) {
      if (entry.pruned) {
        MCERROR("net.cn", context << "returned a pruned block, dropping connection");
        return false;
      }
      if (entry.block_weight) {
        MCERROR("net.cn", context << "returned a block weight for a non pruned block, dropping connection");
        return false;
      }
      for (const tx_blob_entry& tx : entry.txs)
        if (tx.prunable_hash != crypto::null_hash) {
          MCERROR("net.cn",
                  context << "returned at least one pruned object which we did not expect, dropping connection");
          return false;
        }
    }
    return true;
  }
  for (const block_complete_entry& entry : arg.blocks)
    if (entry.pruned && entry.block_weight == 0) {
      MCERROR("net.cn", context << "returned at least one pruned block with 0 weight, dropping connection");
      return false;
    }
  return true;
}

}  // namespace receive_detail

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_response_get_objects(int, NOTIFY_RESPONSE_GET_OBJECTS::request& arg,
                                                                       connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_RESPONSE_GET_OBJECTS (" << arg.blocks.size() << " blocks)");
  sync_steps::log_peer_state(context, "received objects");

  const boost::posix_time::ptime request_time = context.m_last_request_time;
  context.m_last_request_time = boost::posix_time::ptime(boost::date_time::not_a_date_time);

  if (context.m_expect_response != NOTIFY_RESPONSE_GET_OBJECTS::ID) {
    MCERROR("net.cn", context << "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection");
    drop_connection_with_score(context, 1, false);
    return 1;
  }
  context.m_expect_response = 0;

  const std::uint64_t blocks_size = receive_detail::objects_blocks_size(arg);
  // The sync speed counts the missed ids and a word of overhead too.
  const std::uint64_t size = blocks_size + arg.missed_ids.size() * sizeof(crypto::hash) + 8;
  {
    tools::lock_guard lock(m_buffer_mutex);
    m_avg_buffer.push_back(size);
  }
  ++m_sync_spans_downloaded;
  m_sync_download_objects_size += size;
  MCDEBUG("net.cn", context << " downloaded " << size << " bytes worth of blocks");

  // Every rejection below drops the peer and counts a bad span.
  const auto reject = [&](std::uint32_t score) {
    drop_connection_with_score(context, score, false);
    ++m_sync_bad_spans_downloaded;
    return 1;
  };

  if (arg.blocks.empty()) {
    MCERROR("net.cn", context << "sent wrong NOTIFY_HAVE_OBJECTS: no blocks");
    return reject(1);
  }

  const std::uint64_t height = arg.current_blockchain_height;
  if (height < context.m_last_response_height) {
    MCERROR("net.cn", context << "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height=" << height
                              << " < m_last_response_height=" << context.m_last_response_height
                              << ", dropping connection");
    return reject(0);
  }
  if (height < context.m_remote_blockchain_height) {
    MCINFO("net.cn", context << "Claims " << height << ", claimed " << context.m_remote_blockchain_height << " before");
    hit_score(context, 1);
  }
  context.m_remote_blockchain_height = height;
  if (m_core.get_target_blockchain_height() < height) m_core.set_target_blockchain_height(height);

  const boost::posix_time::ptime arrival = m_clock.utc();
  std::uint64_t start_height = 0;
  crypto::hash previous{};
  switch (receive_detail::check_received_blocks(arg, context, m_stopping, start_height, previous)) {
    case receive_detail::objects_verdict::ok:
      break;
    case receive_detail::objects_verdict::stopped:
      return 1;
    case receive_detail::objects_verdict::rejected:
      return reject(0);
  }
  const std::size_t count = arg.blocks.size();
  if (!receive_detail::received_pruning_fits(arg, context,
                                             should_ask_for_pruned_data(context, start_height, count, true)))
    return reject(0);

  MCDEBUG("net.cn", context << " Got NEW BLOCKS inside of "
                            << "handle_response_get_objects"
                            << ": size: " << count << ", blocks: " << start_height << " - "
                            << (start_height + count - 1) << " (pruning seed "
                            << tesso::string_tools::to_string_hex(context.m_pruning_seed) << ")");

  const std::int64_t dt = request_time.is_special() ? 0 : (arrival - request_time).total_microseconds();
  const float rate = static_cast<float>(size * 1e6 / (dt + 1));
  MCDEBUG("net.cn", context << " adding span: " << count << " at height " << start_height << ", " << dt / 1e6
                            << " seconds, " << rate / 1024 << " kB/s, size now "
                            << (m_block_queue.get_data_size() + blocks_size) / 1048576.f << " MB");
  m_block_queue.add_blocks(start_height, arg.blocks, context.m_connection_id, context.m_remote_address, rate,
                           blocks_size);
  context.m_last_known_hash = previous;

  if (!m_core.get_test_drop_download() || !m_core.get_test_drop_download_height()) return 1;
  try_add_next_blocks(context);
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::try_add_next_blocks(connection_context& context) {
  bool force_next_span = false;
  if (!add_spans(context, force_next_span)) return 1;
  if (!request_missing_objects(context, true, force_next_span)) {
    MCERROR("net.cn", context << "Failed to request missing objects, dropping connection");
    drop_connection_with_score(context, 0, false);
  }
  return 1;
}

// A span taken from the queue for adding.
template <class t_core>
struct t_cryptonote_protocol_handler<t_core>::queued_span {
  std::uint64_t start_height = 0;
  std::uint64_t last_height = 0;
  std::vector<block_complete_entry> blocks;
  boost::uuids::uuid connection_id{};
  tesso::net_utils::network_address origin;
};

// One adding run over the queued spans, under the sync lock; false when the
// caller must not ask for more afterwards.
template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::add_spans(connection_context& context, bool& force_next_span) {
  // Another connection's run adds these spans too: this one goes back to
  // downloading instead of waiting for it.
  if (!m_sync_lock.try_lock()) {
    MCINFO("net.cn", context << "Failed to lock m_sync_lock, going back to download");
    return true;
  }
  tools::lock_guard sync(m_sync_lock, std::adopt_lock);
  const sync_hold held(m_sync_holders);
  MCDEBUG("net.cn", context << " lock m_sync_lock, adding blocks to chain...");
  sync_steps::log_peer_state(context, "adding blocks");

  {
    m_core.pause_mine();
    const std::uint64_t start_height = m_core.get_current_blockchain_height();
    {
      tools::lock_guard progress(m_progress_lock);
      m_add_timer.resume();
      m_sync_start_time = m_clock.utc();
      m_sync_start_height = start_height;
      m_period_start_time = m_sync_start_time;
    }
    bool starting = true;
    auto run_guard = tesso::misc_utils::create_scope_leave_handler([&] {
      pause_add_timer();
      m_core.resume_mine();
      if (!starting) m_last_add_end_time = m_clock.ticks_ns();
    });

    bool adding = true;
    while (adding) {
      switch (add_next_span(context, starting)) {
        case span_outcome::added:
        case span_outcome::skipped:
          break;
        case span_outcome::finished:
        case span_outcome::waits_for_round:
          adding = false;
          break;
        case span_outcome::back_to_download:
          return true;
        case span_outcome::stop:
          return false;
      }
    }
  }

  sync_steps::log_peer_state(context, "stopping adding blocks");
  if (should_download_next_span(context, false)) {
    force_next_span = true;
  } else if (should_drop_connection(context, get_next_needed_pruning_stripe().first)) {
    if (!context.m_is_income) {
      m_p2p->add_used_stripe_peer(context);
      drop_connection_with_score(context, 0, false);
    }
    return false;
  }
  return true;
}

// The next span of the queue: skipped when old or unreadable, held back when
// its parent is not here yet, else added as rounds or block by block.
template <class t_core>
typename t_cryptonote_protocol_handler<t_core>::span_outcome t_cryptonote_protocol_handler<t_core>::add_next_span(
    connection_context& context, bool& starting) {
  const std::uint64_t previous_height = m_core.get_current_blockchain_height();
  queued_span span;
  if (!m_block_queue.get_next_span(span.start_height, span.blocks, span.connection_id, span.origin, true)) {
    MCDEBUG("net.cn", context << " no next span found, going back to download");
    return span_outcome::finished;
  }
  if (span.blocks.empty()) {
    MCERROR("net.cn", context << "Next span has no blocks");
    m_block_queue.remove_spans(span.connection_id, span.start_height);
    return span_outcome::skipped;
  }
  span.last_height = span.start_height + span.blocks.size() - 1;
  MCDEBUG("net.cn", context << " next span in the queue has blocks " << span.start_height << "-" << span.last_height
                            << ", we need " << previous_height);

  block first;
  crypto::hash last_block_hash;
  if (!parse_and_validate_block_from_blob(span.blocks.back().block, first, last_block_hash)) {
    MCERROR("net.cn", context << "Failed to parse block, but it should already have been parsed");
    m_block_queue.remove_spans(span.connection_id, span.start_height);
    return span_outcome::skipped;
  }
  if (m_core.have_block(last_block_hash)) {
    MCDEBUG("net.cn", context << "These are old blocks, ignoring: blocks " << span.start_height << " - "
                              << span.last_height << ", blockchain height " << m_core.get_current_blockchain_height());
    m_block_queue.remove_spans(span.connection_id, span.start_height);
    ++m_sync_old_spans_downloaded;
    return span_outcome::skipped;
  }
  if (!parse_and_validate_block_from_blob(span.blocks.front().block, first)) {
    MCERROR("net.cn", context << "Failed to parse block, but it should already have been parsed");
    m_block_queue.remove_spans(span.connection_id, span.start_height);
    return span_outcome::skipped;
  }
  if (!m_core.have_block(first.prev_id)) return span_without_parent(context, span, first, previous_height);

  const boost::posix_time::ptime span_start = m_clock.utc();
  if (starting) {
    starting = false;
    if (m_last_add_end_time) {
      const std::uint64_t idle_ns = m_clock.ticks_ns() - m_last_add_end_time;
      MCINFO("net.cn", context << "Restarting adding block after idle for " << idle_ns / 1e9 << " seconds");
    }
  }

  std::uint32_t member_index = 0, round_members = 0;
  const span_outcome outcome = round_position(first, member_index, round_members) ? add_round_span(context, span)
                                                                                  : add_block_span(context, span);
  if (outcome == span_outcome::stop) return outcome;
  log_sync_progress(context, previous_height, span_start);
  // A span kept for the rest of its last round sends the run back to download.
  return outcome;
}

// A span whose first block's parent is neither in the chain nor added yet.
template <class t_core>
typename t_cryptonote_protocol_handler<t_core>::span_outcome t_cryptonote_protocol_handler<t_core>::span_without_parent(
    connection_context& context, const queued_span& span, const block& first, std::uint64_t previous_height) {
  const std::uint64_t parent_height = m_block_queue.have_height(first.prev_id);
  if (parent_height != std::numeric_limits<std::uint64_t>::max() && parent_height + 1 != span.start_height) {
    MCERROR("net.cn",
            context << "Found incorrect height for " << first.prev_id << " provided by " << span.connection_id);
    drop_connection(span.connection_id);
    return span_outcome::stop;
  }
  if (m_block_queue.requested(first.prev_id)) {
    MCINFO("net.cn", context << " parent was requested, we'll get back to it");
    return span_outcome::finished;
  }
  if (span.start_height > previous_height) {
    if (should_drop_connection(context, get_next_needed_pruning_stripe().first)) {
      MCDEBUG("net.cn", context << "Got block with unknown parent which was not requested, but peer does not "
                                   "have that block - dropping connection");
      if (!context.m_is_income) m_p2p->add_used_stripe_peer(context);
      drop_connection_with_score(context, 0, true);
      return span_outcome::stop;
    }
    MCDEBUG("net.cn", context << "Got block with unknown parent which was not requested, but peer does not "
                                 "have that block - back to download");
    return span_outcome::back_to_download;
  }
  MCERROR("net.cn", context << "Got block with unknown parent which was not requested - querying block hashes");
  m_block_queue.remove_spans(span.connection_id, span.start_height);
  context.m_needed_objects.clear();
  context.m_last_response_height = 0;
  return span_outcome::back_to_download;
}

// Every node of a local network is 127.0.0.1: a bad span from one local peer
// costs that connection only, not all of them.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::drop_span_origin(const queued_span& span, bool deliverer_dropped_later) {
  if (!span.origin.is_loopback()) {
    drop_connections(span.origin);
    return;
  }
  m_block_queue.flush_spans(span.connection_id, true);
  if (!deliverer_dropped_later) drop_connection(span.connection_id);
}

// The delivering connection answers for a span that cannot be added.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::punish_span(connection_context& context, const queued_span& span,
                                                        sync_steps::block_add_failure failure, bool bad_pow) {
  drop_span_origin(span, true);
  const bool found =
      m_p2p->for_connection(span.connection_id, [&](connection_context& delivering, std::uint64_t, std::uint32_t) {
        return sync_steps::block_adding_drop(delivering, failure, bad_pow,
                                             [this](cryptonote_connection_context& c, std::uint32_t score, bool flush) {
                                               drop_connection_with_score(c, score, flush);
                                             });
      });
  if (!found) MCERROR("net.cn", context << "span connection id not found");
}

// A span of HTP round members, each round handed to the core whole.
template <class t_core>
typename t_cryptonote_protocol_handler<t_core>::span_outcome t_cryptonote_protocol_handler<t_core>::add_round_span(
    connection_context& context, const queued_span& span) {
  // Rounds go to the core whole, outside its per-block batch. A round
  // cut by the end of the span is completed from the next span; until
  // that one is here this span stays queued.
  std::vector<block_complete_entry> entries = span.blocks;
  bool complete = true;
  {
    block tail;
    std::uint32_t at = 0, count = 0;
    if (parse_and_validate_block_from_blob(entries.back().block, tail) && round_position(tail, at, count) &&
        at + 1 < count) {
      std::vector<block_complete_entry> rest;
      complete = next_span_members(span.last_height + 1, count - 1 - at, rest);
      if (complete) entries.insert(entries.end(), rest.begin(), rest.end());
    }
  }
  std::vector<block> round;
  pool_supplement supplement;
  std::uint64_t tx_count = 0;
  const std::uint64_t t0 = receive_detail::steady_ms();
  for (const block_complete_entry& entry : entries) {
    if (m_stopping) return span_outcome::stop;
    block b;
    crypto::hash id;
    std::uint32_t at = 0, count = 0;
    if (!parse_and_validate_block_from_blob(entry.block, b, id) || !round_position(b, at, count)) {
      MCERROR("net.cn", context << "Span holds a block that is no round member: " << blob_text(entry.block));
      m_block_queue.remove_spans(span.connection_id, span.start_height);
      punish_span(context, span, sync_steps::block_add_failure::verification, true);
      return span_outcome::stop;
    }
    // The first members of a round completed with the previous span.
    if (round.empty() && at != 0 && m_core.have_block(id)) continue;
    if (at != round.size()) {
      MCERROR("net.cn", context << "Span holds an incomplete round before block " << id);
      m_block_queue.remove_spans(span.connection_id, span.start_height);
      punish_span(context, span, sync_steps::block_add_failure::verification, false);
      return span_outcome::stop;
    }
    if (!make_full_pool_supplement_from_block_entry(entry, supplement)) {
      m_block_queue.remove_spans(span.connection_id, span.start_height);
      punish_span(context, span, sync_steps::block_add_failure::tx_parse, false);
      return span_outcome::stop;
    }
    round.push_back(std::move(b));
    if (round.size() < count) continue;
    if (!m_core.have_block(id)) {
      tx_count += round.back().tx_hashes.size();
      if (!add_round(round, supplement)) {
        MCERROR("net.cn", context << "Round ending in block " << id << " was not accepted");
        m_block_queue.remove_spans(span.connection_id, span.start_height);
        punish_span(context, span, sync_steps::block_add_failure::verification, false);
        return span_outcome::stop;
      }
    }
    round.clear();
    supplement = pool_supplement{};
  }
  MCDEBUG("net.cn", context << "Block process time (" << span.blocks.size() << " blocks, " << tx_count
                            << " txs): " << receive_detail::steady_ms() - t0 << " ms");
  if (!complete) {
    // Nothing can complete a round that ends the announced chain.
    bool followed = false;
    m_block_queue.foreach ([&](const block_queue::span& s) {
      followed = s.start_block_height == span.last_height + 1;
      return !followed;
    });
    if (!followed && m_core.get_target_blockchain_height() <= span.last_height + 1) {
      MCERROR("net.cn", context << "Span " << span.start_height << "-" << span.last_height
                                << " ends inside a round that nothing follows");
      m_block_queue.remove_spans(span.connection_id, span.start_height);
      punish_span(context, span, sync_steps::block_add_failure::verification, false);
      return span_outcome::stop;
    }
  }
  if (complete) {
    m_block_queue.remove_spans(span.connection_id, span.start_height);
  } else {
    MCDEBUG("net.cn", context << " span " << span.start_height << "-" << span.last_height
                              << " waits for the rest of its last round");
    return span_outcome::waits_for_round;
  }
  return span_outcome::added;
}

// A span of single blocks, added in one batch of the core.
template <class t_core>
typename t_cryptonote_protocol_handler<t_core>::span_outcome t_cryptonote_protocol_handler<t_core>::add_block_span(
    connection_context& context, const queued_span& span) {
  std::vector<block> parsed_blocks;
  if (!m_core.prepare_handle_incoming_blocks(span.blocks, parsed_blocks)) {
    MCERROR("net.cn", context << "Failure in prepare_handle_incoming_blocks");
    drop_span_origin(span, false);
    return span_outcome::stop;
  }
  if (!parsed_blocks.empty() && parsed_blocks.size() != span.blocks.size()) {
    m_core.cleanup_handle_incoming_blocks(false);
    MCERROR("net.cn", context << "Internal error: blocks.size() != block_entry.txs.size()");
    return span_outcome::stop;
  }

  bool keep_span = false;
  auto span_guard = tesso::misc_utils::create_scope_leave_handler([&] {
    if (!m_core.cleanup_handle_incoming_blocks(false))
      MCWARNING("net.cn", context << "Failure in cleanup_handle_incoming_blocks");
    else if (!keep_span)
      m_block_queue.remove_spans(span.connection_id, span.start_height);
  });

  std::uint64_t tx_count = 0, tx_ms = 0, block_ms = 0;
  for (std::size_t k = 0; k < span.blocks.size(); ++k) {
    if (m_stopping) {
      keep_span = true;
      return span_outcome::stop;
    }
    const block_complete_entry& entry = span.blocks[k];
    const std::uint64_t t0 = receive_detail::steady_ms();
    pool_supplement supplement;
    if (!make_full_pool_supplement_from_block_entry(entry, supplement)) {
      punish_span(context, span, sync_steps::block_add_failure::tx_parse, false);
      return span_outcome::stop;
    }
    const std::uint64_t t1 = receive_detail::steady_ms();
    block_verification_context bvc{};
    m_core.handle_incoming_block(entry.block, parsed_blocks.empty() ? nullptr : &parsed_blocks[k], bvc, supplement,
                                 false);
    if (bvc.m_verification_failed) {
      punish_span(context, span, sync_steps::block_add_failure::verification, bvc.m_bad_pow);
      return span_outcome::stop;
    }
    if (bvc.m_marked_as_orphaned) {
      punish_span(context, span, sync_steps::block_add_failure::orphaned, false);
      return span_outcome::stop;
    }
    tx_count += entry.txs.size();
    tx_ms += t1 - t0;
    block_ms += receive_detail::steady_ms() - t1;
  }
  MCDEBUG("net.cn", context << "Block process time (" << span.blocks.size() << " blocks, " << tx_count
                            << " txs): " << tx_ms + block_ms << " (" << tx_ms << "/" << block_ms << ") ms");
  span_guard.reset();
  return span_outcome::added;
}

// The sync progress line after a span that raised the chain.
template <class t_core>
void t_cryptonote_protocol_handler<t_core>::log_sync_progress(connection_context& context,
                                                              std::uint64_t previous_height,
                                                              boost::posix_time::ptime span_start) {
  const std::uint64_t current_height = m_core.get_current_blockchain_height();
  if (current_height <= previous_height) return;
  const std::uint64_t target = m_core.get_target_blockchain_height();
  const boost::posix_time::ptime now = m_clock.utc();
  const std::int64_t dt = (now - span_start).total_microseconds();
  // Blocks per second since the previous line: none on a sync's first line or after the chain shrank, and none
  // when no time passed, the window then staying open.
  std::string rate;
  std::uint64_t start_height = 0;
  {
    tools::lock_guard progress(m_progress_lock);
    start_height = m_sync_start_height;
    const bool window_open = !m_progress_line_time.is_special() && current_height > m_progress_line_height;
    const std::int64_t window_us = window_open ? (now - m_progress_line_time).total_microseconds() : 0;
    if (window_us > 0) {
      char text[48];
      std::snprintf(
          text, sizeof text, ", %.1f blocks/sec",
          static_cast<double>(current_height - m_progress_line_height) * 1e6 / static_cast<double>(window_us));
      rate = text;
    }
    if (current_height >= target) {
      m_progress_line_time = boost::posix_time::ptime(boost::date_time::not_a_date_time);
    } else if (!window_open || window_us != 0) {
      m_progress_line_time = now;
      m_progress_line_height = current_height;
    }
  }
  std::string progress;
  if (current_height < target) {
    std::uint64_t percent = current_height * 100 / target;
    if (percent == 100) percent = 99;
    progress = " (" + std::to_string(percent) + "%, " + std::to_string(target - current_height) + " left" + rate;
    const std::string estimate = get_periodic_sync_estimate(current_height, target);
    if (!estimate.empty()) {
      progress +=
          ", " + std::to_string((current_height - start_height) * 100 / (target - start_height)) + "% of total synced";
      progress += ", estimated " + estimate + " left";
    }
    progress += ")";
  }
  const std::uint32_t previous_stripe = tools::get_pruning_stripe(previous_height, target, 3);
  const std::uint32_t current_stripe = tools::get_pruning_stripe(current_height, target, 3);
  std::string timing;
  if (el::Loggers::allowed(el::Level::Info, "sync-info")) {
    timing = " (" + receive_detail::fixed6(dt / 1e6) + " sec, " +
             receive_detail::fixed6((current_height - previous_height) * 1e6 / dt) + " blocks/sec), " +
             receive_detail::fixed6(m_block_queue.get_data_size() / 1048576.f) + " MB queued in " +
             std::to_string(m_block_queue.get_num_filled_spans()) + " spans, stripe " +
             std::to_string(previous_stripe) + " -> " + std::to_string(current_stripe);
    if (el::Loggers::allowed(el::Level::Debug, "sync-info"))
      timing += ": " + m_block_queue.get_overview(current_height);
  }
  MCINFO("global", context << "Synced " << current_height << "/" << target << progress << timing);
  if (previous_stripe != current_stripe) notify_new_stripe(context, current_stripe);
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::next_span_members(std::uint64_t height, std::size_t count,
                                                              std::vector<block_complete_entry>& out) const {
  bool found = false;
  m_block_queue.foreach ([&](const block_queue::span& s) {
    if (s.start_block_height != height) return true;
    if (s.span_blocks.size() >= count) {
      out.assign(s.span_blocks.begin(), s.span_blocks.begin() + static_cast<std::ptrdiff_t>(count));
      found = true;
    }
    return false;
  });
  return found;
}

}  // namespace cryptonote
