#pragma once
// New blocks, fluffy blocks and their missing transactions, transaction
// notifications, relay and the pool complement.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/util.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_protocol/blob_text.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/pool_supplement.h"
#include "cryptonote_protocol/sync_steps.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/levin_base.h"
#include "tesso/storages/portable_storage.h"

namespace cryptonote {

// A core whose chain takes a whole HTP round from outside.
template <class C>
concept takes_whole_rounds = requires(C& c, const std::vector<block>& r, pool_supplement s) {
  c.get_blockchain().append_zeld_round(r, std::move(s));
};

namespace relay_detail {
// Set while this thread hands a round to the core, so that the chain's
// notice of it is not taken for a round found elsewhere.
inline thread_local bool adding_round = false;
}  // namespace relay_detail

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_block(int command, NOTIFY_NEW_BLOCK::request& arg,
                                                                   connection_context& context) {
  if (el::Loggers::allowed(el::Level::Info, "net.p2p.msg")) {
    block b;
    crypto::hash id;
    if (parse_and_validate_block_from_blob(arg.b.block, b, id))
      MCINFO("net.p2p.msg", context << "Received NOTIFY_NEW_BLOCK " << id << " (height "
                                    << arg.current_blockchain_height << ", " << arg.b.txs.size() << " txes)");
  }
  NOTIFY_NEW_FLUFFY_BLOCK::request fluffy;
  fluffy.b.pruned = arg.b.pruned;
  fluffy.b.block_weight = arg.b.block_weight;
  fluffy.b.block = std::move(arg.b.block);
  fluffy.b.txs = std::move(arg.b.txs);
  fluffy.current_blockchain_height = arg.current_blockchain_height;
  handle_notify_new_fluffy_block(command, fluffy, context);
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_fluffy_block(int, NOTIFY_NEW_FLUFFY_BLOCK::request& arg,
                                                                          connection_context& context) {
  if (context.m_state != cryptonote_connection_context::state_normal) return 1;
  if (!is_synchronized()) {
    MCDEBUG("net.cn", context << "Received new block while syncing, ignored");
    return 1;
  }
  // The size check comes first, so an oversized blob costs no parse.
  if (!m_core.check_incoming_block_size(arg.b.block)) {
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  block new_block;
  crypto::hash new_block_hash;
  if (!parse_and_validate_block_from_blob(arg.b.block, new_block, new_block_hash)) {
    MCERROR("net.cn", context << "sent wrong block: failed to parse and validate block: " << blob_text(arg.b.block)
                              << ", dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  MCINFO("net.p2p.msg", context << "Received NOTIFY_NEW_FLUFFY_BLOCK " << new_block_hash << " (height "
                                << arg.current_blockchain_height << ", " << arg.b.txs.size() << " txes)");

  m_core.pause_mine();
  auto resume = tesso::misc_utils::create_scope_leave_handler([this] { m_core.resume_mine(); });

  std::unordered_map<crypto::hash, std::uint64_t> tx_index;
  tx_index.reserve(new_block.tx_hashes.size());
  for (std::size_t i = 0; i < new_block.tx_hashes.size(); ++i) tx_index.emplace(new_block.tx_hashes[i], i);
  if (tx_index.size() < new_block.tx_hashes.size()) {
    MCERROR("net.cn",
            "sent bad block entry: there are duplicate tx hashes in parsed block: " << blob_text(arg.b.block));
    drop_connection_with_score(context, 0, false);
    return 1;
  }

  pool_supplement supplement;
  if (!make_pool_supplement_from_block_entry(arg.b.txs, tx_index, false, supplement)) {
    MCERROR("net.cn", context << "Failed to parse one or more transactions in fluffy block with ID " << new_block_hash
                              << ", dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }

  std::uint32_t member_index = 0, round_members = 0;
  if (round_position(new_block, member_index, round_members))
    return handle_fluffy_round_member(arg, context, new_block, new_block_hash, member_index, round_members, supplement);

  block_verification_context bvc{};
  const bool handled = m_core.handle_single_incoming_block(arg.b.block, &new_block, bvc, supplement, true);
  if (handled && !bvc.m_verification_failed) {
    if (bvc.m_added_to_main_chain) {
      arg.b.txs.clear();
      relay_block(arg, context);
    } else if (bvc.m_marked_as_orphaned) {
      request_chain_after_orphan(context);
    }
  } else if (bvc.m_missing_txs) {
    // Asked by position: 8 bytes a transaction instead of a 32-byte hash.
    std::vector<std::uint64_t> missing;
    missing.reserve(new_block.tx_hashes.size());
    for (std::size_t i = 0; i < new_block.tx_hashes.size(); ++i) {
      const crypto::hash& id = new_block.tx_hashes[i];
      if (m_core.pool_has_tx(id)) continue;
      std::vector<blobdata> found;
      std::vector<crypto::hash> missed;
      if (m_core.get_transactions({id}, found, missed, true) && missed.empty()) continue;
      missing.push_back(i);
    }
    MCDEBUG("net.cn", "We are missing " << missing.size() << " txes for this fluffy block");
    for (const std::uint64_t i : missing) MCDEBUG("net.cn", "  tx " << new_block.tx_hashes[i]);

    NOTIFY_REQUEST_FLUFFY_MISSING_TX::request request;
    request.block_hash = new_block_hash;
    request.current_blockchain_height = arg.current_blockchain_height;
    request.missing_tx_indices = std::move(missing);
    MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_FLUFFY_MISSING_TX: missing_tx_indices.size()="
                                  << request.missing_tx_indices.size());
    post_notify<NOTIFY_REQUEST_FLUFFY_MISSING_TX>(request, context);
  } else {
    MCWARNING("net.cn", context << "Block verification failed, dropping connection");
    drop_connection_with_score(context, bvc.m_bad_pow ? 10 : 1, false);
    return 1;
  }

  if (!m_core.update_checkpoints(false))
    MCERROR("net.cn", "One or more checkpoints loaded from json or dns conflicted with existing checkpoints.");
  return 1;
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::request_chain_after_orphan(connection_context& context) {
  context.m_needed_objects.clear();
  context.m_state = cryptonote_connection_context::state_synchronizing;
  NOTIFY_REQUEST_CHAIN::request chain;
  std::uint64_t expect_height = 0;
  m_core.get_short_chain_history(chain.block_ids, expect_height);
  context.m_expect_height = expect_height;
  handler_request_blocks_history(chain.block_ids);
  chain.prune = m_sync_pruned_blocks;
  context.m_last_request_time = m_clock.utc();
  context.m_expect_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << chain.block_ids.size());
  post_notify<NOTIFY_REQUEST_CHAIN>(chain, context);
  sync_steps::log_peer_state(context, "requesting chain");
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::round_position(const block& b, std::uint32_t& index,
                                                           std::uint32_t& members) const {
  if constexpr (takes_whole_rounds<t_core>) {
    const network_type net = m_core.get_network_type();
    if (net != MAINNET && net != FAKECHAIN) return false;
    return zeld_htp::block_round_position(b, index, members);
  } else {
    return false;
  }
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::add_round(const std::vector<block>& round, pool_supplement& supplement) {
  if constexpr (takes_whole_rounds<t_core>) {
    relay_detail::adding_round = true;
    const auto reset = tesso::misc_utils::create_scope_leave_handler([] { relay_detail::adding_round = false; });
    return m_core.get_blockchain().append_zeld_round(round, std::move(supplement));
  } else {
    return false;
  }
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::listen_for_rounds() {
  if constexpr (takes_whole_rounds<t_core>) {
    if (m_round_listener) return;
    m_round_listener = std::make_shared<round_listener>();
    {
      tools::lock_guard lock(m_round_listener->lock);
      m_round_listener->handler = this;
    }
    m_core.get_blockchain().add_block_notify(
        [listener = m_round_listener](std::uint64_t height, tesso::span<const block> members) {
          // The chain also tells of each member alone while the round is
          // still being written; only the notice of the committed round counts.
          if (relay_detail::adding_round || members.size() < 2) return;
          tools::lock_guard lock(listener->lock);
          t_cryptonote_protocol_handler* self = listener->handler;
          if (self == nullptr || !self->is_synchronized()) return;
          tools::lock_guard queue_lock(self->m_found_rounds_lock);
          // Without an idle loop to drain it (or while far behind) only the newest rounds matter.
          constexpr std::size_t max_found_members = 64;
          if (self->m_found_rounds.size() + members.size() > max_found_members) self->m_found_rounds.clear();
          for (const block& b : members) {
            NOTIFY_NEW_FLUFFY_BLOCK::request arg{};
            arg.b.block = block_to_blob(b);
            arg.current_blockchain_height = height + members.size();
            self->m_found_rounds.push_back(std::move(arg));
          }
        });
  }
}

template <class t_core>
void t_cryptonote_protocol_handler<t_core>::relay_found_rounds() {
  std::vector<NOTIFY_NEW_FLUFFY_BLOCK::request> found;
  {
    tools::lock_guard lock(m_found_rounds_lock);
    found.swap(m_found_rounds);
  }
  cryptonote_connection_context none{};
  for (NOTIFY_NEW_FLUFFY_BLOCK::request& arg : found) relay_block(arg, none);
}

// Members of a round travel as separate fluffy blocks, the transactions with
// the last one; the round goes to the core once every member is here.
template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_fluffy_round_member(NOTIFY_NEW_FLUFFY_BLOCK::request& arg,
                                                                      connection_context& context, const block& b,
                                                                      const crypto::hash& id, std::uint32_t index,
                                                                      std::uint32_t members,
                                                                      pool_supplement& supplement) {
  // Several peers relay the same round.
  if (m_core.have_block(id)) return 1;

  // Bounded: members of rounds that never complete are forgotten.
  constexpr std::size_t max_waiting_members = 64;
  std::vector<round_member> round(members);
  {
    tools::lock_guard lock(m_round_members_lock);
    if (m_round_members.size() >= max_waiting_members) m_round_members.clear();
    round_member& slot = m_round_members[id];
    // A second copy without the transactions the first brought keeps them.
    if (slot.supplement.txs_by_id.size() <= supplement.txs_by_id.size()) slot.supplement = std::move(supplement);
    slot.b = b;
    slot.arg.b.block = arg.b.block;
    slot.arg.b.pruned = arg.b.pruned;
    slot.arg.b.block_weight = arg.b.block_weight;
    slot.arg.current_blockchain_height = arg.current_blockchain_height;
    // Members may come out of order from different peers: from this one
    // forward to the last member, then back from there to the first.
    const auto member_at = [&](const round_member& m, std::uint32_t k) {
      std::uint32_t at = 0, count = 0;
      return zeld_htp::block_round_position(m.b, at, count) && at == k && count == members;
    };
    const round_member* last = &slot;
    for (std::uint32_t k = index + 1; k < members; ++k) {
      const crypto::hash previous = get_block_hash(last->b);
      const round_member* next = nullptr;
      for (const auto& [other_id, other] : m_round_members)
        if (other.b.prev_id == previous && member_at(other, k)) next = &other;
      if (next == nullptr) {
        MCDEBUG("net.cn", context << "Round member " << index + 1 << "/" << members << " " << id
                                  << " waits for the rest of its round");
        return 1;
      }
      last = next;
    }
    round[members - 1] = *last;
    for (std::uint32_t k = members - 1; k > 0; --k) {
      const auto it = m_round_members.find(round[k].b.prev_id);
      if (it == m_round_members.end() || !member_at(it->second, k - 1)) {
        MCDEBUG("net.cn", context << "Round of " << id << " is not complete yet");
        return 1;
      }
      round[k - 1] = it->second;
    }
  }

  std::vector<block> blocks;
  blocks.reserve(members);
  for (const round_member& m : round) blocks.push_back(m.b);
  std::uint64_t top_height = 0;
  crypto::hash top_id;
  m_core.get_blockchain_top(top_height, top_id);
  if (blocks.front().prev_id != top_id) {
    if (!m_core.have_block(blocks.front().prev_id)) {
      request_chain_after_orphan(context);
    } else {
      MCDEBUG("net.cn", context << "Round of " << id << " does not extend our top block, ignored");
    }
    return 1;
  }

  pool_supplement& txs = round.back().supplement;
  const block& last = blocks.back();
  std::vector<std::uint64_t> missing;
  for (std::size_t i = 0; i < last.tx_hashes.size(); ++i) {
    const crypto::hash& tx_id = last.tx_hashes[i];
    if (txs.txs_by_id.count(tx_id) || m_core.pool_has_tx(tx_id)) continue;
    std::vector<blobdata> found;
    std::vector<crypto::hash> missed;
    if (m_core.get_transactions({tx_id}, found, missed, true) && missed.empty()) continue;
    missing.push_back(i);
  }
  if (!missing.empty()) {
    MCDEBUG("net.cn", "We are missing " << missing.size() << " txes for this fluffy block");
    for (const std::uint64_t i : missing) MCDEBUG("net.cn", "  tx " << last.tx_hashes[i]);
    NOTIFY_REQUEST_FLUFFY_MISSING_TX::request request;
    request.block_hash = get_block_hash(last);
    request.current_blockchain_height = round.back().arg.current_blockchain_height;
    request.missing_tx_indices = std::move(missing);
    MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_FLUFFY_MISSING_TX: missing_tx_indices.size()="
                                  << request.missing_tx_indices.size());
    post_notify<NOTIFY_REQUEST_FLUFFY_MISSING_TX>(request, context);
    return 1;
  }

  if (!add_round(blocks, txs)) {
    // Another connection may have brought the same round first.
    if (m_core.have_block(id)) return 1;
    MCWARNING("net.cn", context << "Block verification failed, dropping connection");
    drop_connection_with_score(context, 1, false);
    return 1;
  }
  {
    tools::lock_guard lock(m_round_members_lock);
    for (const block& m : blocks) m_round_members.erase(get_block_hash(m));
  }
  for (round_member& m : round) {
    m.arg.b.txs.clear();
    relay_block(m.arg, context);
  }
  if (!m_core.update_checkpoints(false))
    MCERROR("net.cn", "One or more checkpoints loaded from json or dns conflicted with existing checkpoints.");
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_request_fluffy_missing_tx(
    int, NOTIFY_REQUEST_FLUFFY_MISSING_TX::request& arg, connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_FLUFFY_MISSING_TX (" << arg.missing_tx_indices.size()
                                << " txes), block hash " << arg.block_hash);
  if (context.m_state == cryptonote_connection_context::state_before_handshake) {
    MCERROR("net.cn", context << "Requested fluffy tx before handshake, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  block b;
  if (!m_core.get_block_by_hash(arg.block_hash, b)) {
    MCERROR("net.cn", context << "failed to find block: " << arg.block_hash << ", dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }

  NOTIFY_NEW_FLUFFY_BLOCK::request fluffy;
  fluffy.b.block = block_to_blob(b);
  fluffy.current_blockchain_height = arg.current_blockchain_height;

  const std::size_t count = b.tx_hashes.size();
  std::vector<bool> seen(count, false);
  std::vector<crypto::hash> wanted;
  wanted.reserve(arg.missing_tx_indices.size());
  for (const std::uint64_t index : arg.missing_tx_indices) {
    if (index >= count) {
      MCERROR("net.cn", context << "Failed to handle request NOTIFY_REQUEST_FLUFFY_MISSING_TX"
                                << ", request is asking for a tx whose index is out of bounds "
                                << ", tx index = " << index << ", block tx count " << count
                                << ", block_height = " << arg.current_blockchain_height << ", dropping connection");
      drop_connection_with_score(context, 0, false);
      return 1;
    }
    MCDEBUG("net.cn", "  tx " << b.tx_hashes[index]);
    if (seen[index]) {
      MCERROR("net.cn", context << "Failed to handle request NOTIFY_REQUEST_FLUFFY_MISSING_TX"
                                << ", request is asking for duplicate tx "
                                << ", tx index = " << index << ", block tx count " << count
                                << ", block_height = " << arg.current_blockchain_height << ", dropping connection");
      drop_connection_with_score(context, 1, false);
      return 1;
    }
    seen[index] = true;
    wanted.push_back(b.tx_hashes[index]);
  }

  std::vector<transaction> txs;
  std::vector<crypto::hash> missed;
  if (!m_core.get_transactions(wanted, txs, missed, false)) {
    MCERROR("net.cn", context << "Failed to handle request NOTIFY_REQUEST_FLUFFY_MISSING_TX, "
                              << "failed to get requested transactions");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  if (!missed.empty() || txs.size() != wanted.size()) {
    MCERROR("net.cn", context << "Failed to handle request NOTIFY_REQUEST_FLUFFY_MISSING_TX, " << missed.size()
                              << " requested transactions not found"
                              << ", dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  fluffy.b.txs.reserve(txs.size());
  for (const transaction& tx : txs) fluffy.b.txs.push_back(tx_blob_entry{tx_to_blob(tx), crypto::null_hash});

  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_FLUFFY_MISSING_TX: "
                                << ", txs.size()=" << fluffy.b.txs.size()
                                << ", rsp.current_blockchain_height=" << fluffy.current_blockchain_height);
  post_notify<NOTIFY_NEW_FLUFFY_BLOCK>(fluffy, context);
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_new_transactions(int, NOTIFY_NEW_TRANSACTIONS::request& arg,
                                                                          connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_NEW_TRANSACTIONS (" << arg.txs.size() << " txes)");

  // Duplicates are found by digest, whatever the connection's state.
  const bool log_included = el::Loggers::allowed(el::Level::Info, "net.p2p.msg");
  std::unordered_set<crypto::hash> digests;
  digests.reserve(arg.txs.size());
  for (const blobdata& blob : arg.txs) {
    if (log_included) {
      transaction tx;
      crypto::hash id;
      if (parse_and_validate_tx_from_blob(blob, tx, id)) MCINFO("net.p2p.msg", "Including transaction " << id);
    }
    crypto::hash digest{};
    if (!blob.empty()) tools::sha256sum(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size(), digest);
    if (!digests.insert(digest).second) {
      MCINFO("net.cn", context << "Duplicate transaction in notification, dropping connection");
      drop_connection_with_score(context, 0, false);
      return 1;
    }
  }

  if (context.m_state != cryptonote_connection_context::state_normal) return 1;
  if (!is_synchronized()) {
    MCDEBUG("net.cn", context << "Received new tx while syncing, ignored");
    return 1;
  }

  const tesso::net_utils::zone zone = context.m_remote_address.get_zone();
  relay_method tx_relay = zone == tesso::net_utils::zone::public_ ? relay_method::stem : relay_method::forwarded;
  if (arg.dandelionpp_fluff) tx_relay = relay_method::fluff;

  std::vector<blobdata> stem_txs;
  std::vector<blobdata> fluff_txs;
  (tx_relay == relay_method::fluff ? fluff_txs : stem_txs).reserve(arg.txs.size());
  for (blobdata& blob : arg.txs) {
    tx_verification_context tvc{};
    if (!m_core.handle_incoming_tx(blob, tvc, tx_relay, true)) {
      if (tvc.keep_peer) continue;
      MCINFO("net.cn", context << "Tx verification failed, dropping connection");
      drop_connection_with_score(context, 0, false);
      return 1;
    }
    switch (tvc.relay) {
      case relay_method::local:
      case relay_method::stem:
        stem_txs.push_back(std::move(blob));
        break;
      case relay_method::fluff:
      case relay_method::block:
        fluff_txs.push_back(std::move(blob));
        break;
      case relay_method::none:
      case relay_method::forwarded:
        break;
    }
  }

  if (!stem_txs.empty()) {
    arg.txs = std::move(stem_txs);
    arg.dandelionpp_fluff = false;
    relay_transactions(arg, context.m_connection_id, zone, relay_method::stem);
  }
  if (!fluff_txs.empty()) {
    arg.txs = std::move(fluff_txs);
    arg.dandelionpp_fluff = true;
    relay_transactions(arg, context.m_connection_id, zone, relay_method::fluff);
  }
  return 1;
}

template <class t_core>
int t_cryptonote_protocol_handler<t_core>::handle_notify_get_txpool_complement(
    int, NOTIFY_GET_TXPOOL_COMPLEMENT::request& arg, connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_GET_TXPOOL_COMPLEMENT (" << arg.hashes.size() << " txes)");
  if (context.m_state != cryptonote_connection_context::state_normal) return 1;
  std::vector<blobdata> txes;
  if (!m_core.get_txpool_complement(std::move(arg.hashes), txes)) {
    MCERROR("net.cn", context << "failed to get txpool complement");
    return 1;
  }
  NOTIFY_NEW_TRANSACTIONS::request answer;
  answer.txs = std::move(txes);
  answer.dandelionpp_fluff = false;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_NEW_TRANSACTIONS: "
                                << ", txs.size()=" << answer.txs.size());
  post_notify<NOTIFY_NEW_TRANSACTIONS>(answer, context);
  return 1;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request& arg,
                                                        connection_context& exclude_context) {
  sync_steps::relay_targets targets;
  const boost::uuids::uuid excluded = exclude_context.m_connection_id;
  m_p2p->for_each_connection([&](connection_context& context, std::uint64_t peer_id, std::uint32_t) {
    sync_steps::fluffy_relay_target(context, peer_id, excluded, targets);
    return true;
  });
  if (targets.empty()) return true;

  tesso::levin::message_writer out{32 * 1024};
  tesso::serialization::portable_storage storage;
  arg.store(storage);
  if (!storage.store_to_binary(out.buffer)) {
    MCERROR("net.cn", "Failed to serialize NOTIFY_NEW_FLUFFY_BLOCK");
    return true;
  }
  m_p2p->relay_notify_to_list(NOTIFY_NEW_FLUFFY_BLOCK::ID, std::move(out), std::move(targets));
  return true;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg,
                                                               const boost::uuids::uuid& source,
                                                               tesso::net_utils::zone zone, relay_method tx_relay) {
  std::vector<blobdata> txs = std::move(arg.txs);
  arg.txs.clear();
  return m_p2p->send_txs(std::move(txs), zone, source, tx_relay) != tesso::net_utils::zone::invalid;
}

template <class t_core>
bool t_cryptonote_protocol_handler<t_core>::request_txpool_complement(connection_context& context) {
  NOTIFY_GET_TXPOOL_COMPLEMENT::request request;
  if (!m_core.get_pool_transaction_hashes(request.hashes, false)) {
    MCERROR("net.cn", "Failed to get txpool hashes");
    return false;
  }
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_GET_TXPOOL_COMPLEMENT: hashes.size()=" << request.hashes.size());
  post_notify<NOTIFY_GET_TXPOOL_COMPLEMENT>(request, context);
  sync_steps::log_peer_state(context, "requesting txpool complement");
  return true;
}

}  // namespace cryptonote
