#pragma once
// The sync handler over a small in-memory core and an endpoint that holds
// fake connections and records what the handler does with them: callbacks,
// sends, drops, fail scores and stripe bookkeeping. The clock is a value the
// test moves.
//
// To extend: add the core calls a handler method needs to test_core (plain
// fields, or a std::function hook when a test must steer the answer), and
// new endpoint records to recording_endpoint.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/network_type.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "logging/log_fixture.h"
#include "tesso/net/levin_base.h"
#include "tesso/storages/portable_storage.h"

namespace cryptonote {
// The handler's private state, for set-ups the public calls cannot reach.
struct sync_handler_test_access {
  // Returns the live queue, not a copy: changes made through it are what the handler sees next.
  template <class H>
  static block_queue& queue(H& h) {
    return h.m_block_queue;
  }
  template <class H>
  static void set_last_add_end_time(H& h, std::uint64_t t) {
    h.m_last_add_end_time = t;
  }
  // Takes the progress lock for the write, so it must not be called by a thread that already holds
  // that lock.
  template <class H>
  static void set_period_start_time(H& h, boost::posix_time::ptime t) {
    tools::lock_guard lock(h.m_progress_lock);
    h.m_period_start_time = t;
  }
  // Time and height are written under one lock, so a reader holding it cannot see a new time with
  // an old height.
  template <class H>
  static void set_sync_start(H& h, boost::posix_time::ptime t, std::uint64_t height) {
    tools::lock_guard lock(h.m_progress_lock);
    h.m_sync_start_time = t;
    h.m_sync_start_height = height;
  }
  // Only the address is stored; the holder has to outlive the handler's use of it.
  template <class H>
  static void set_update_notice(H& h, drav_notice_holder& holder) {
    h.m_update_notice = &holder;
  }
  // Hands out the mutex itself, so a test can hold it and see how the handler behaves while the
  // lock is taken.
  template <class H>
  static tools::mutex& sync_lock(H& h) {
    return h.m_sync_lock;
  }
};
}  // namespace cryptonote

namespace synctest {

using cryptonote::cryptonote_connection_context;
using state = cryptonote_connection_context::state;
using boost::posix_time::ptime;
using access = cryptonote::sync_handler_test_access;

// Writes n into the first eight bytes, lowest byte first, so hash_of(258) starts with 2, 1. The
// fixed last byte keeps hash_of(0) from being the all-zero hash, which get_block_id_by_height
// returns for a height past the top.
inline crypto::hash hash_of(std::uint64_t n) {
  crypto::hash h{};
  for (int i = 0; i < 8; ++i) h.data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  h.data[31] = 0x5a;
  return h;
}

// Same scheme as hash_of with four bytes; the fixed last byte keeps id_of(0) from being the nil
// uuid.
inline boost::uuids::uuid id_of(std::uint32_t n) {
  boost::uuids::uuid u{};
  for (int i = 0; i < 4; ++i) u.data[i] = static_cast<std::uint8_t>((n >> (8 * i)) & 0xff);
  u.data[15] = 0x77;
  return u;
}

// A main chain of made-up ids (index = height), alternative and invalid ids,
// and the node-wide values the handler asks for.
struct test_core {
  // Starts with a genesis id and must never be emptied: the top, history and supplement calls use
  // back(), front() and size() - 1 unchecked. Genesis is hash_of(1000000), so hash_of(0) is not on
  // the chain.
  std::vector<crypto::hash> chain{hash_of(1000000)};
  std::unordered_set<crypto::hash> alt_blocks;
  std::unordered_set<crypto::hash> invalid_blocks;
  std::uint64_t target_height = 0;
  std::uint32_t pruning_seed = 0;
  cryptonote::network_type nettype = cryptonote::FAKECHAIN;
  std::uint8_t ideal_version = 1;
  cryptonote::difficulty_type cumulative_difficulty = 0;
  std::size_t block_sync_size = 20;
  bool compiled_area = false;

  std::vector<bool> safesyncmode_calls;
  int synchronized_calls = 0;
  int stop_calls = 0;
  int idle_calls = 0;

  // An empty hook means the built-in answer is used; a set one replaces it entirely. The same
  // holds for supplement and prevalidate.
  std::function<bool(cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request&,
                     cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request&)>
      get_objects;
  std::function<bool(const std::list<crypto::hash>&, bool, cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request&)>
      supplement;
  std::function<std::uint64_t(std::uint64_t, const std::vector<crypto::hash>&, const std::vector<std::uint64_t>&)>
      prevalidate;

  // The id is made from the size before the push, so it matches the new block's height. On a fresh
  // chain extend(3) puts hash_of(1) to hash_of(3) at heights 1 to 3 and leaves a size of 4.
  void extend(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) chain.push_back(hash_of(chain.size()));
  }

  void stop() { ++stop_calls; }
  bool on_idle() {
    ++idle_calls;
    return true;
  }
  // This is the number of blocks, one more than the height get_blockchain_top reports: a fresh
  // chain gives 1 here and 0 there.
  std::uint64_t get_current_blockchain_height() const { return chain.size(); }
  std::uint64_t get_target_blockchain_height() const { return target_height; }
  void set_target_blockchain_height(std::uint64_t h) { target_height = h; }
  void get_blockchain_top(std::uint64_t& height, crypto::hash& top_id) const {
    height = chain.size() - 1;
    top_id = chain.back();
  }
  std::uint8_t get_ideal_hard_fork_version() const { return ideal_version; }
  std::uint8_t get_ideal_hard_fork_version(std::uint64_t) const { return ideal_version; }
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t) const { return 0; }
  cryptonote::difficulty_type get_block_cumulative_difficulty(std::uint64_t) const { return cumulative_difficulty; }
  std::uint32_t get_blockchain_pruning_seed() const { return pruning_seed; }
  cryptonote::network_type get_network_type() const { return nettype; }
  void safesyncmode(bool on) { safesyncmode_calls.push_back(on); }
  bool is_within_compiled_block_hash_area(std::uint64_t) const { return compiled_area; }
  bool has_block_weights(std::uint64_t, std::uint64_t) const { return true; }
  void on_synchronized() { ++synchronized_calls; }
  std::size_t get_block_sync_size(std::uint64_t) const { return block_sync_size; }

  // A linear scan, fine for short test chains; it also serves as the test for main chain
  // membership.
  std::optional<std::uint64_t> height_of(const crypto::hash& id) const {
    for (std::size_t i = 0; i < chain.size(); ++i)
      if (chain[i] == id) return i;
    return std::nullopt;
  }
  // Writes 0 for the main chain, 1 for an alternative block, 2 for an invalid one and -1 for an
  // unknown id. The main chain wins when an id is in several places. Invalid ids count as known,
  // so a caller that cares must look at where, not just at the result.
  bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const {
    int w = -1;
    if (height_of(id))
      w = 0;
    else if (alt_blocks.count(id))
      w = 1;
    else if (invalid_blocks.count(id))
      w = 2;
    if (where) *where = w;
    return w >= 0;
  }
  bool have_block(const crypto::hash& id, int* where = nullptr) const { return have_block_unlocked(id, where); }
  crypto::hash get_block_id_by_height(std::uint64_t h) const { return h < chain.size() ? chain[h] : crypto::hash{}; }
  // Newest first, then every power of two back, then genesis.
  bool get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& chain_height) const {
    chain_height = chain.size();
    std::uint64_t back = 1;
    std::uint64_t h = chain.size() - 1;
    while (true) {
      ids.push_back(chain[h]);
      if (h == 0) break;
      // Heights are unsigned, so the step is clamped to 0 instead of wrapping. With ten blocks the
      // list holds heights 9, 8, 6, 2, 0; genesis comes last and appears once.
      h = h > back ? h - back : 0;
      back *= 2;
    }
    return true;
  }
  std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& ids,
                                         const std::vector<std::uint64_t>& weights) {
    // Without a hook all offered hashes are accepted, whatever their height or weights.
    return prevalidate ? prevalidate(height, ids, weights) : ids.size();
  }
  bool handle_get_objects(cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                          cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request& rsp, cryptonote_connection_context&) {
    if (get_objects) return get_objects(arg, rsp);
    rsp.current_blockchain_height = chain.size();
    for (const crypto::hash& id : arg.blocks) {
      // An unknown id is reported as missed and does not fail the request, so one reply can mix
      // found and missed blocks.
      if (!height_of(id)) {
        rsp.missed_ids.push_back(id);
        continue;
      }
      cryptonote::block_complete_entry e{};
      e.pruned = arg.prune;
      e.block = std::string("block") + std::to_string(*height_of(id));
      // Pruned entries get a weight that reveals their height, 1007 for height 7, while full
      // entries carry 0. The blob is just a text label such as "block7", for tests that do not
      // parse it.
      e.block_weight = arg.prune ? 1000 + *height_of(id) : 0;
      rsp.blocks.push_back(e);
    }
    return true;
  }
  bool find_blockchain_supplement(const std::list<crypto::hash>& ids, bool clip_pruned,
                                  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const {
    if (supplement) return supplement(ids, clip_pruned, resp);
    // The list must end in our genesis id; an empty list or a foreign genesis is refused before
    // the response is touched.
    if (ids.empty() || ids.back() != chain.front()) return false;
    std::uint64_t start = 0;
    // Ids arrive newest first, so the first one found is the highest shared block. It opens the
    // reply itself: with five blocks and a match at height 3, the reply lists heights 3 and 4 with
    // a total of 5.
    for (const crypto::hash& id : ids)
      if (const auto h = height_of(id)) {
        start = *h;
        break;
      }
    resp.start_height = start;
    resp.total_height = chain.size();
    for (std::uint64_t h = start; h < chain.size(); ++h) resp.m_block_ids.push_back(chain[h]);
    return true;
  }
  // Blocks that came in as real blobs are returned as stored. Ids made by extend have no block
  // behind them, so an empty one is built whose timestamp equals its height, 12 for height 12.
  bool get_block_by_hash(const crypto::hash& id, cryptonote::block& b, bool* = nullptr) const {
    if (const auto stored = stored_blocks.find(id); stored != stored_blocks.end()) {
      b = stored->second;
      return true;
    }
    const auto h = height_of(id);
    if (!h) return false;
    b = cryptonote::block{};
    b.timestamp = *h;
    return true;
  }

  // Blocks and transactions for the receiving and relay side: real blobs,
  // checked against the chain's top, with scripted verdicts per block id.
  enum class verdict { add, fail, fail_bad_pow, orphan, missing_txs };
  // Ids without an entry count as add, which still has to pass the link and transaction checks in
  // handle_incoming_block.
  std::map<crypto::hash, verdict> verdicts;
  std::unordered_map<crypto::hash, cryptonote::block> stored_blocks;
  std::unordered_map<crypto::hash, cryptonote::transaction> chain_txs;
  std::unordered_set<crypto::hash> pool;  // ids the pool holds
  std::vector<crypto::hash> broadcast_pool;
  std::vector<cryptonote::blobdata> complement;
  bool complement_fails = false;
  bool pool_hashes_fail = false;
  bool drop_download = false;
  bool prepare_fails = false;
  bool cleanup_fails = false;
  bool get_transactions_fails = false;
  std::size_t max_block_blob = 1000000;
  int mine_paused = 0;  // pauses not yet resumed
  // Back at 0 when each successful prepare was matched by a cleanup; a test can check this after
  // an aborted sync.
  int batches_open = 0;
  int single_blocks = 0;
  std::vector<std::size_t> prepared;  // entries per prepared batch
  std::vector<bool> update_template;  // per handled block
  std::vector<std::size_t> supplement_sizes;
  // Offered transactions: (blob, method); the hook decides, else accepted as offered.
  std::vector<std::pair<cryptonote::blobdata, cryptonote::relay_method>> offered;
  std::function<bool(const cryptonote::blobdata&, cryptonote::tx_verification_context&, cryptonote::relay_method)>
      admit;
  // Called before each block is handled, with the count handled so far.
  std::function<void(std::size_t)> before_block;

  // The answer is the reverse of the flag: true by default, false once a test sets drop_download.
  bool get_test_drop_download() const { return !drop_download; }
  bool get_test_drop_download_height() const { return true; }
  void pause_mine() { ++mine_paused; }
  void resume_mine() { --mine_paused; }
  bool check_incoming_block_size(const cryptonote::blobdata& blob) const { return blob.size() <= max_block_blob; }
  bool update_checkpoints(bool = false) { return true; }
  bool prepare_handle_incoming_blocks(const std::vector<cryptonote::block_complete_entry>& entries,
                                      std::vector<cryptonote::block>&) {
    // A failed prepare neither records the batch nor opens it, so no cleanup is owed for it.
    if (prepare_fails) return false;
    prepared.push_back(entries.size());
    ++batches_open;
    return true;
  }
  bool cleanup_handle_incoming_blocks(bool = false) {
    // The batch is closed even when cleanup is told to fail, so the count shows that cleanup was
    // called and not how it went.
    --batches_open;
    return !cleanup_fails;
  }
  bool handle_incoming_block(const cryptonote::blobdata& blob, const cryptonote::block*,
                             cryptonote::block_verification_context& bvc, cryptonote::pool_supplement& sup,
                             bool update_miner_blocktemplate = true) {
    // update_template gets its entry after the hook runs, so the hook sees 0 for the first block.
    // The two pushes below come before any check, so rejected blocks are recorded too.
    if (before_block) before_block(update_template.size());
    update_template.push_back(update_miner_blocktemplate);
    supplement_sizes.push_back(sup.txs_by_id.size());
    cryptonote::block b;
    crypto::hash id;
    if (!cryptonote::parse_and_validate_block_from_blob(blob, b, id)) {
      bvc.m_verification_failed = true;
      return false;
    }
    // Scripted failures are applied before the lookup on the chain, so even a block already held
    // can be made to fail. An orphan verdict comes later and gives way to "already exists".
    const auto v = verdicts.find(id);
    const verdict what = v == verdicts.end() ? verdict::add : v->second;
    if (what == verdict::fail || what == verdict::fail_bad_pow) {
      bvc.m_verification_failed = true;
      bvc.m_bad_pow = what == verdict::fail_bad_pow;
      return false;
    }
    if (height_of(id)) {
      bvc.m_already_exists = true;
      return true;
    }
    // Known and orphaned blocks return true with only a flag set; callers must read the context to
    // tell them from an added block. A block is an orphan unless it links to the current top, so
    // blocks must be handed over in chain order.
    if (what == verdict::orphan || b.prev_id != chain.back()) {
      bvc.m_marked_as_orphaned = true;
      return true;
    }
    // Each transaction must be in the pool, the supplement or an earlier block. The missing_txs
    // verdict is tested inside this loop, so it needs a block that lists at least one transaction.
    for (const crypto::hash& tx : b.tx_hashes)
      if (what == verdict::missing_txs || (!pool.count(tx) && !sup.txs_by_id.count(tx) && !chain_txs.count(tx))) {
        bvc.m_verification_failed = true;
        bvc.m_missing_txs = true;
        return false;
      }
    // State changes start here, after the last check, so a refused block leaves chain and pool as
    // they were. Supplement transactions become available to get_transactions; those from the pool
    // are just removed, since the pool holds ids without bodies.
    for (auto& [txid, tx] : sup.txs_by_id) chain_txs[txid] = tx.first;
    for (const crypto::hash& tx : b.tx_hashes) pool.erase(tx);
    chain.push_back(id);
    stored_blocks[id] = b;
    bvc.m_added_to_main_chain = true;
    return true;
  }
  bool handle_single_incoming_block(const cryptonote::blobdata& blob, const cryptonote::block* b,
                                    cryptonote::block_verification_context& bvc, cryptonote::pool_supplement& sup,
                                    bool update_miner_blocktemplate = true) {
    // Goes through the batch path's handler as well, so single blocks also show up in
    // update_template and supplement_sizes.
    ++single_blocks;
    return handle_incoming_block(blob, b, bvc, sup, update_miner_blocktemplate);
  }
  bool pool_has_tx(const crypto::hash& id) const { return pool.count(id) != 0; }
  // Serves both parsed transactions and blobs. Ids not in chain_txs are added to missed and the
  // call still succeeds; only the flag makes it fail.
  template <class T>
  bool get_transactions(const std::vector<crypto::hash>& ids, std::vector<T>& txs, std::vector<crypto::hash>& missed,
                        bool = false) const {
    if (get_transactions_fails) return false;
    for (const crypto::hash& id : ids) {
      const auto it = chain_txs.find(id);
      if (it == chain_txs.end()) {
        missed.push_back(id);
        continue;
      }
      // Needs to be a compile-time branch: each push_back fits just one of the two element types.
      if constexpr (std::is_same_v<T, cryptonote::transaction>)
        txs.push_back(it->second);
      else
        txs.push_back(cryptonote::tx_to_blob(it->second));
    }
    return true;
  }
  bool handle_incoming_tx(const cryptonote::blobdata& blob, cryptonote::tx_verification_context& tvc,
                          cryptonote::relay_method method, bool) {
    // Recorded before the hook decides, so refused transactions are listed as well.
    offered.emplace_back(blob, method);
    if (admit) return admit(blob, tvc, method);
    tvc.relay = method;
    tvc.added_to_pool = true;
    return true;
  }
  bool get_pool_transaction_hashes(std::vector<crypto::hash>& ids, bool = false) const {
    if (pool_hashes_fail) return false;
    ids = broadcast_pool;
    return true;
  }
  bool get_txpool_complement(std::vector<crypto::hash> known, std::vector<cryptonote::blobdata>& txes) {
    if (complement_fails) return false;
    // Keeps the ids the handler claimed to know, for the test to inspect. A failing call returns
    // earlier and leaves the previous list in place.
    complement_known = std::move(known);
    txes = complement;
    return true;
  }
  std::vector<crypto::hash> complement_known;
};

// One fake connection as the node server holds it.
struct peer {
  cryptonote_connection_context context;
  std::uint64_t peer_id = 1;
  std::uint32_t support_flags = 1;
};

struct sent_notify {
  int command;
  boost::uuids::uuid to;
  // The levin header is already cut off, so the body can be loaded as it is.
  std::string body;  // the portable-storage payload
};

struct relayed_notify {
  int command;
  std::vector<std::pair<tesso::net_utils::zone, nodetool::connection_id_t>> to;
  std::string body;
};

struct sent_tx_batch {
  std::vector<cryptonote::blobdata> txs;
  tesso::net_utils::zone origin;
  nodetool::connection_id_t source;
  cryptonote::relay_method method;
};

struct recording_endpoint final : nodetool::i_p2p_endpoint<cryptonote_connection_context> {
  // A deque because push_back leaves references to existing elements valid: a peer& returned by
  // add survives later adds, which a vector would not promise.
  std::deque<peer> peers;
  std::vector<boost::uuids::uuid> callbacks;
  std::vector<boost::uuids::uuid> drops;
  std::map<std::string, unsigned> fail_scores;  // by host
  std::vector<sent_notify> sent;
  std::vector<boost::uuids::uuid> used_stripe_peers;
  int cleared_stripe_peers = 0;

  // The number n decides connection id, peer id and address, so it should be unique; find returns
  // the first match. It is shifted into the top byte of the address, so values below 256 give
  // different addresses, while 256 would repeat that of 0.
  peer& add(std::uint32_t n, state s = state::state_normal, std::uint32_t seed = 0, bool incoming = false) {
    peer p;
    p.context.m_connection_id = id_of(n);
    p.context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100000a + (n << 24), 18080};
    p.context.m_is_income = incoming;
    p.context.m_state = s;
    p.context.m_pruning_seed = seed;
    p.peer_id = n;
    peers.push_back(std::move(p));
    return peers.back();
  }
  peer* find(const boost::uuids::uuid& id) {
    for (peer& p : peers)
      if (p.context.m_connection_id == id) return &p;
    return nullptr;
  }
  std::vector<int> commands() const {
    std::vector<int> out;
    for (const auto& s : sent) out.push_back(s.command);
    return out;
  }

  std::vector<relayed_notify> relayed;
  std::vector<sent_tx_batch> tx_batches;
  tesso::net_utils::zone send_txs_zone = tesso::net_utils::zone::public_;  // what send_txs answers

  bool relay_notify_to_list(int command, tesso::levin::message_writer message,
                            std::vector<std::pair<tesso::net_utils::zone, nodetool::connection_id_t>> to) override {
    tesso::byte_slice bytes = message.finalize_notify(command);
    // The subtraction below relies on the finalized message being at least one header long.
    const std::size_t header = sizeof(tesso::levin::levin_header);
    relayed.push_back({command, std::move(to),
                       std::string(reinterpret_cast<const char*>(bytes.data()) + header, bytes.size() - header)});
    return true;
  }
  tesso::net_utils::zone send_txs(std::vector<cryptonote::blobdata> txs, tesso::net_utils::zone origin,
                                  const nodetool::connection_id_t& source, cryptonote::relay_method method) override {
    tx_batches.push_back({std::move(txs), origin, source, method});
    // The batch is recorded whatever zone is answered, so a test can change send_txs_zone to steer
    // the handler's reaction to the reply.
    return send_txs_zone;
  }
  bool invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                             const tesso::net_utils::connection_context_base& context) override {
    // The writer's buffer holds the payload after the header room.
    tesso::byte_slice bytes = message.finalize_notify(command);
    const std::size_t header = sizeof(tesso::levin::levin_header);
    sent.push_back({command, context.m_connection_id,
                    std::string(reinterpret_cast<const char*>(bytes.data()) + header, bytes.size() - header)});
    return true;
  }
  bool drop_connection(const tesso::net_utils::connection_context_base& context) override {
    // The peer stays in peers and is still visited by for_each_connection. A test that needs the
    // connection gone has to remove it.
    drops.push_back(context.m_connection_id);
    return true;
  }
  void request_callback(const tesso::net_utils::connection_context_base& context) override {
    // Nothing calls back into the handler from here; the test decides when, and whether, the
    // callback runs.
    callbacks.push_back(context.m_connection_id);
  }
  std::uint64_t get_public_connections_count() override { return peers.size(); }
  // Stops at the first callback that returns false. A callback must not add peers, since growing a
  // deque invalidates its iterators.
  void for_each_connection(const connection_callback& f) override {
    for (peer& p : peers)
      if (!f(p.context, p.peer_id, p.support_flags)) break;
  }
  // False means either that the id is unknown or that the callback itself returned false.
  bool for_connection(const nodetool::connection_id_t& id, const connection_callback& f) override {
    peer* p = find(id);
    return p ? f(p->context, p->peer_id, p->support_flags) : false;
  }
  bool block_host(tesso::net_utils::network_address, std::time_t, bool) override { return true; }
  bool unblock_host(const tesso::net_utils::network_address&) override { return true; }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return {}; }
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override { return {}; }
  bool add_host_fail(const tesso::net_utils::network_address& address, unsigned int score) override {
    // Scores add up per host, not per connection: 1 and then 5 for the same host reads 6.
    fail_scores[address.host_str()] += score;
    return true;
  }
  void add_used_stripe_peer(const cryptonote_connection_context& context) override {
    used_stripe_peers.push_back(context.m_connection_id);
  }
  void remove_used_stripe_peer(const cryptonote_connection_context&) override {}
  // Only counts the call; used_stripe_peers keeps its entries, as it does on removal, so it shows
  // the full order in which peers were added.
  void clear_used_stripe_peers() override { ++cleared_stripe_peers; }
};

using handler_t = cryptonote::t_cryptonote_protocol_handler<test_core>;

// Goes through the real option parser, so the handler finds values of the types it would get from
// a command line. The pruned switch takes no value: its presence alone turns it on.
inline boost::program_options::variables_map handler_options(std::uint64_t max_size = 0, bool pruned = false) {
  namespace po = boost::program_options;
  po::options_description desc;
  desc.add_options()("block-download-max-size", po::value<std::uint64_t>()->default_value(0), "")(
      "sync-pruned-blocks", po::bool_switch()->default_value(false), "");
  po::variables_map vm;
  std::vector<std::string> args{"--block-download-max-size=" + std::to_string(max_size)};
  if (pruned) args.push_back("--sync-pruned-blocks");
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// The messages captured since the last take; SYNC_TEST_DUMP echoes them.
inline std::vector<std::string> taken_lines(CaptureCallback& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.take()) out.push_back(r.message);
  // Echoing comes after the take, so setting the variable does not change what the test gets.
  if (std::getenv("SYNC_TEST_DUMP"))
    for (const auto& l : out) std::cerr << l << "\n";
  return out;
}

// A handler on a moving clock, with every sync category captured.
class HandlerTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Must come before make_handler, so that the categories are already on when the handler is
    // built.
    el::Loggers::setCategories("net.cn:DEBUG,net.p2p.msg:INFO,global:INFO,cn.block_queue:DEBUG,sync-info:INFO", true);
    make_handler();
  }

  void make_handler(bool offline = false, std::uint64_t max_size = 0, bool pruned = false) {
    // The old handler is destroyed before the new one is built, so two never share the core and
    // endpoint. Anything gathered there stays, which lets a test restart the handler on a grown
    // chain.
    handler.reset();
    handler = std::make_unique<handler_t>(core, &endpoint, offline);
    // The lambdas read the fixture's members at each call, so assigning to now, seconds or ticks
    // takes effect at once. The three are independent: a test has to move each one that the code
    // it exercises reads.
    handler->set_clock({[this] { return now; }, [this] { return seconds; }, [this] { return ticks; }});
    ASSERT_TRUE(handler->init(handler_options(max_size, pruned)));
    // Drops what construction and init logged, so lines() starts with the test's own actions.
    capture->take();
  }

  // Taking empties the capture, so a second call returns only newer messages. Keep the result when
  // several logged checks look at the same output.
  std::vector<std::string> lines() { return taken_lines(*capture); }
  bool logged(const std::vector<std::string>& all, const std::string& text) {
    for (const auto& l : all)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Core and endpoint are declared before the handler so that they are destroyed after it; the
  // handler is given both and may use them until its end.
  test_core core;
  recording_endpoint endpoint;
  std::unique_ptr<handler_t> handler;
  ptime now{boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(12)};
  // The same moment as now, in Unix seconds, when now is read as UTC.
  std::time_t seconds = 1772366400;
  std::uint64_t ticks = 1000000000000ull;
};

}  // namespace synctest

// The handler over the test core compiles once, in handler_instance.cpp.
extern template class cryptonote::t_cryptonote_protocol_handler<synctest::test_core>;
