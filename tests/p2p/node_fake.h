/*
 * Lets a node_server run without a blockchain behind it. node_t binds the server template to
 * fake_payload, whose methods give fixed or test-chosen answers and count or store the call. The
 * notify handlers all end in record(), which notes the command number or throws on demand. The
 * node keeps using the payload it was constructed with, so a test can change its switches at any
 * time but must keep it alive longer than the node.
 */
#pragma once
// A payload handler that records what the node asks of it, and the node's
// options parsed as the daemon parses them.

#include <atomic>
#include <boost/program_options.hpp>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "p2p/net_node.h"
#include "helpers/parse_options.h"

namespace p2ptest {

namespace po = boost::program_options;
using tesso::net_utils::zone;

// Fixed answers: height 1 and already synchronized, so node code that asks the core never sees one
// that is still catching up.
struct fake_core final : cryptonote::i_core_events {
  std::uint64_t get_current_blockchain_height() const override { return 1; }
  bool is_synchronized() const override { return true; }
  void on_transactions_relayed(tesso::span<const cryptonote::blobdata>, cryptonote::relay_method) override {}
};

// Records what the node asks of its payload handler.
struct fake_payload {
  void stop() { ++stops; }
  bool on_idle() {
    ++idles;
    return true;
  }
  bool on_callback(cryptonote::cryptonote_connection_context&) {
    ++callbacks;
    return true;
  }
  void on_connection_close(cryptonote::cryptonote_connection_context&) { ++closes; }
  // Constant, so how many peers the node dials does not depend on the state of a sync.
  bool needs_new_sync_connections(zone) const { return false; }
  void set_max_out_peers(zone z, std::uint32_t count) {
    std::lock_guard<std::mutex> guard(lock);
    max_out[z] = count;
  }
  void set_no_sync(bool value) { no_sync = value; }
  fake_core& get_core() { return core; }
  bool get_payload_sync_data(cryptonote::CORE_SYNC_DATA& data) {
    // Copied without the lock: fill sync_data before the node can be asked for it.
    data = sync_data;
    return true;
  }
  // Takes the peer's pruning seed as the sync handler does; refuses when told to.
  bool process_payload_sync_data(const cryptonote::CORE_SYNC_DATA& data,
                                 cryptonote::cryptonote_connection_context& context, bool is_initial) {
    // The conditional picks one of the two counters by reference and increments it. It comes
    // before the refusal, so refused calls are counted too.
    ++(is_initial ? initial_syncs : later_syncs);
    if (refuse_sync_data) return false;
    context.m_pruning_seed = data.pruning_seed;
    return true;
  }
  // Only the second number matters to these tests: it is the stripe the peer choice filters by,
  // and 0 means no particular one.
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const { return {0, needed_stripe.load()}; }

  template <class request_t>
  int record(int command, request_t&) {
    // Thrown before the lock and the push, so a command that threw does not appear in `notified`.
    if (throw_in_handler) throw std::runtime_error("boom");
    std::lock_guard<std::mutex> guard(lock);
    notified.push_back(command);
    // The code for a handled command, which the node hands back to its caller unchanged.
    return 1;
  }
  int handle_notify_new_block(int c, cryptonote::NOTIFY_NEW_BLOCK::request& r,
                              cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_new_transactions(int c, cryptonote::NOTIFY_NEW_TRANSACTIONS::request& r,
                                     cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_get_objects(int c, cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request& r,
                                 cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_response_get_objects(int c, cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request& r,
                                  cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_chain(int c, cryptonote::NOTIFY_REQUEST_CHAIN::request& r,
                           cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_response_chain_entry(int c, cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request& r,
                                  cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_new_fluffy_block(int c, cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request& r,
                                     cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_fluffy_missing_tx(int c, cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX::request& r,
                                       cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_get_txpool_complement(int c, cryptonote::NOTIFY_GET_TXPOOL_COMPLEMENT::request& r,
                                          cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }

  std::uint32_t max_out_of(zone z) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = max_out.find(z);
    // A zone that was never given a limit yields a value no test sets, so it cannot be confused
    // with a limit of 0.
    return it == max_out.end() ? 0xdeadbeef : it->second;
  }

  fake_core core;
  cryptonote::CORE_SYNC_DATA sync_data{};
  std::atomic<bool> refuse_sync_data{false};
  std::atomic<std::uint32_t> needed_stripe{0};
  std::atomic<int> initial_syncs{0}, later_syncs{0};
  std::atomic<int> stops{0}, idles{0}, callbacks{0}, closes{0};
  std::atomic<bool> no_sync{false};
  bool throw_in_handler = false;
  // Guards max_out and notified. The counters and most switches are atomics instead;
  // throw_in_handler is a plain bool and has to be set before commands arrive.
  std::mutex lock;
  std::map<zone, std::uint32_t> max_out;
  std::vector<int> notified;
};

using node_t = nodetool::node_server<fake_payload>;

// The options as the daemon registers and parses them.
inline po::variables_map parse(const std::vector<std::string>& args) {
  // Only options registered here are accepted. init_options adds the node's own; the ones above it
  // belong to the core, but tests pass some of them, such as --data-dir and --testnet.
  po::options_description desc;
  command_line::add_arg(desc, cryptonote::arg_testnet_on);
  command_line::add_arg(desc, cryptonote::arg_stagenet_on);
  command_line::add_arg(desc, cryptonote::arg_regtest_on);
  command_line::add_arg(desc, cryptonote::arg_data_dir);
  node_t::init_options(desc);
  return zeld_test::parse_options(desc, args);
}

}  // namespace p2ptest
