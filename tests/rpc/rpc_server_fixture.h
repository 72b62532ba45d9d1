/*
 * Starts RPC servers inside a test and lets the test look at what they did from the inside and
 * over HTTP. A test calls start(), which builds the options, makes an instance, initialises it and
 * runs it; a client then connects to the port it bound. The instances of one test share the same
 * core, node server and ledger record, so what one of them changes there shows through the others.
 * Log records pass from the capture into a list that the query helpers search again and again.
 * Servers must be stopped and destroyed before the core they serve, and both TearDown methods keep
 * to that order.
 */
#pragma once
// RPC server instances of one node core on 127.0.0.1, with a stand-in node
// server that keeps a real ban list, a small payment ledger or a real one,
// and the log lines of "daemon.rpc" captured.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/program_options.hpp>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "cryptonote_protocol/block_queue.h"
#include "cryptonote_protocol/connection_info.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/core_test_access.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "tesso/net/http_client.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_payment.h"

namespace cryptonote {

// Reaches the server's internal state. The bootstrap daemon pointer and its height check time are
// read under a shared lock and the time is written under an exclusive one, as running requests may
// touch them; the plain flags are read without a lock.
struct core_rpc_server_test_access {
  static std::vector<core_rpc_server::uri_route>& routes(core_rpc_server& s) { return s.m_uri_routes; }
  static std::vector<core_rpc_server::rpc_method>& methods(core_rpc_server& s) { return s.m_rpc_methods; }
  static bool has_payment(const core_rpc_server& s) { return static_cast<bool>(s.m_rpc_payment); }
  static bool free_loopback(const core_rpc_server& s) { return s.m_rpc_payment_allow_free_loopback; }
  static bool ban_disabled(const core_rpc_server& s) { return s.m_disable_rpc_ban; }
  static bool has_bootstrap(const core_rpc_server& s) {
    tools::shared_lock lock(s.m_bootstrap_daemon_mutex);
    return static_cast<bool>(s.m_bootstrap_daemon);
  }
  static bool should_use_bootstrap(const core_rpc_server& s) { return s.m_should_use_bootstrap_daemon; }
  static void set_should_use_bootstrap(core_rpc_server& s, bool on) { s.m_should_use_bootstrap_daemon = on; }
  static void set_height_check_time(core_rpc_server& s, std::chrono::system_clock::time_point t) {
    tools::lock_guard lock(s.m_bootstrap_daemon_mutex);
    s.m_bootstrap_height_check_time = t;
  }
  static std::chrono::system_clock::time_point height_check_time(const core_rpc_server& s) {
    tools::shared_lock lock(s.m_bootstrap_daemon_mutex);
    return s.m_bootstrap_height_check_time;
  }
  static bool was_bootstrap_ever_used(const core_rpc_server& s) { return s.m_was_bootstrap_ever_used; }
  static cryptonote::i_bootstrap_daemon* bootstrap(core_rpc_server& s) {
    tools::shared_lock lock(s.m_bootstrap_daemon_mutex);
    // The lock covers only the reading of the pointer. The server stays the owner, so the result
    // is good only while it keeps this daemon.
    return s.m_bootstrap_daemon.get();
  }
  // Read while no request runs.
  static const std::map<std::string, std::uint64_t>& scores(const core_rpc_server& s) NO_THREAD_SAFETY_ANALYSIS {
    return s.m_host_fails_score;
  }
  static tesso::net_utils::http::http_handler_config& config(core_rpc_server& s) {
    // A reference to the live settings, not a copy: a change made through it reaches the server
    // itself.
    return s.m_net_server.get_shared_state();
  }
};

}  // namespace cryptonote

namespace rpc_server_test {

namespace po = boost::program_options;
using cryptonote::core_rpc_server;
using cryptonote::core_rpc_server_test_access;
using tesso::net_utils::network_address;

// Bans by host text, as the node server keeps them.
class fake_node_server : public cryptonote::i_rpc_node_server, public tesso::net_utils::i_connection_filter {
 public:
  tesso::net_utils::i_connection_filter& connection_filter() override { return *this; }
  bool is_synchronized() const override { return synchronized; }
  bool no_sync() const override { return no_sync_mode; }
  bool block_host(const network_address& address, std::time_t seconds, bool add_only) override {
    std::lock_guard<std::mutex> guard(lock);
    // Each call is recorded, also for a host already banned: blocking one host twice leaves two
    // entries in bans and one in banned. The seconds are kept for tests to check, but no ban here
    // runs out.
    bans.push_back({address.host_str(), seconds, add_only});
    banned.insert(address.host_str());
    return true;
  }
  void set_rpc_credits_per_hash(std::uint32_t value) override { credits_per_hash = value; }
  std::uint64_t get_public_outgoing_connections_count() override { return outgoing; }
  std::uint64_t get_public_connections_count() override { return connections; }
  std::uint64_t get_public_white_peers_count() override { return white; }
  std::uint64_t get_public_gray_peers_count() override { return gray; }
  bool is_busy_syncing() override { return busy_syncing; }
  void change_max_out_public_peers(std::uint32_t count) override { max_out = count; }
  std::uint32_t get_max_out_public_peers() const override { return max_out; }
  void change_max_in_public_peers(std::uint32_t count) override { max_in = count; }
  std::uint32_t get_max_in_public_peers() const override { return max_in; }
  void send_stop_signal() override { ++stop_signals; }
  // nothing to report: no connections, peers or subnet bans here
  std::list<cryptonote::connection_info> get_connections() override { return {}; }
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override { return {0, 0}; }
  const cryptonote::block_queue& get_block_queue() const override { return queue; }
  bool get_peerlist(std::vector<nodetool::peerlist_entry>&, std::vector<nodetool::peerlist_entry>&, bool) override {
    return true;
  }
  bool is_host_blocked(const network_address& address, std::time_t*) override {
    std::lock_guard<std::mutex> guard(lock);
    // The time left is not written, so a caller must not read it from here.
    return banned.count(address.host_str()) != 0;
  }
  bool unblock_host(const network_address& address) override {
    std::lock_guard<std::mutex> guard(lock);
    // True only if the host was banned. The record in bans stays, as it lists the calls made and
    // not the present state.
    return banned.erase(address.host_str()) != 0;
  }
  bool block_subnet(const tesso::net_utils::ipv4_network_subnet&, std::time_t) override { return false; }
  bool unblock_subnet(const tesso::net_utils::ipv4_network_subnet&) override { return false; }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return {}; }
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override { return {}; }
  bool is_remote_host_allowed(const network_address& address, std::time_t* = nullptr) override {
    std::lock_guard<std::mutex> guard(lock);
    return banned.count(address.host_str()) == 0;
  }
  // For a server already running, whose connections ask is_remote_host_allowed on their threads.
  void set_banned(std::set<std::string> hosts) {
    std::lock_guard<std::mutex> guard(lock);
    // Replaces the whole set and leaves bans alone, so bans still holds nothing but block_host
    // calls.
    banned = std::move(hosts);
  }

  struct ban {
    std::string host;
    std::time_t seconds;
    bool add_only;
  };
  bool synchronized = true;
  bool no_sync_mode = false;
  std::mutex lock;  // bans and banned, which the server's threads reach too
  std::vector<ban> bans;
  std::set<std::string> banned;
  std::uint32_t credits_per_hash = 0;
  std::uint64_t outgoing = 0, connections = 0, white = 0, gray = 0;
  bool busy_syncing = false;
  std::uint32_t max_out = 12, max_in = 64;
  int stop_signals = 0;
  cryptonote::block_queue queue;
};

// What the server passed to its ledger. It lives outside the ledger, which the server owns, so a
// test can still read it once the server is gone. Instances share it: the address, difficulty and
// credits are those of the last ledger made, while loads and stores add up over all of them.
struct ledger_record {
  cryptonote::account_public_address address{};
  std::uint64_t difficulty = 0;
  std::uint64_t credits = 0;
  std::vector<std::string> loads;
  std::vector<std::string> stores;
};

class fake_ledger : public cryptonote::i_rpc_payment {
 public:
  explicit fake_ledger(ledger_record& record) : record_(record) {}
  bool load(const std::string& directory) override {
    record_.loads.push_back(directory);
    return true;
  }
  bool store(const std::string& directory) override {
    record_.stores.push_back(directory);
    return true;
  }
  bool on_idle() override { return true; }

 private:
  // Not owned: the record must outlive every ledger that writes to it.
  ledger_record& record_;
};

inline std::string fresh_address(cryptonote::network_type net, bool subaddress = false) {
  cryptonote::account_public_address a{};
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(a.spend_public_key, sec);
  // The second call overwrites the first secret key, and neither is handed out. The address is
  // well formed, but nothing can be spent from it.
  crypto::crypto_ops::generate_keys(a.view_public_key, sec);
  return cryptonote::get_account_address_as_str(net, subaddress, a);
}

class RpcServerTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // start-up refusals are fatal lines; the daemon's logging never aborts on them
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    // Sets what the log queries below can find: daemon.rpc from DEBUG up, global from INFO, the
    // rest from WARNING. A check for a lower line would find nothing, even if the code logs it.
    el::Loggers::setCategories("*:WARNING,daemon.rpc:DEBUG,global:INFO", true);
    // This fixture does not initialise the core, so no option sets the network type and it is
    // written directly.
    cryptonote::core_test_access::network_type(node) = cryptonote::FAKECHAIN;
  }
  void TearDown() override {
    for (auto& s : servers) {
      // Server threads use the node and p2p members, so each server is told to stop and given up
      // to 5000 ms before it is destroyed.
      s->send_stop_signal();
      s->timed_wait_server_stop(5000);
    }
    servers.clear();
    // Checked after the servers are gone, while the directory still exists, so a key written at
    // any point in the test is seen.
    EXPECT_TRUE(tls_asked || !boost::filesystem::exists(data.file("rpc_ssl.key")))
        << "the data directory's TLS key was made by a test that asked for no TLS";
    LogFixture::TearDown();
  }

  static po::options_description options() {
    po::options_description desc;
    // registered by the core in the daemon
    desc.add_options()("testnet", po::bool_switch(), "")("stagenet", po::bool_switch(), "")(
        "data-dir", po::value<std::string>(), "");
    core_rpc_server::init_options(desc);
    return desc;
  }

  // No TLS unless a test asks for it: the data directory's own pair is a
  // 4096-bit key, made at the first start that serves TLS.
  po::variables_map parse(std::vector<std::string> args) {
    const bool tls_given = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      // Matches the option itself, bare or with a value, but not longer names that begin alike:
      // "--rpc-ssl=enabled" counts, "--rpc-ssl-private-key=x" does not and still gets TLS
      // disabled.
      return a == "--rpc-ssl" || a.rfind("--rpc-ssl=", 0) == 0;
    });
    if (!tls_given) args.push_back("--rpc-ssl=disabled");
    // Stays set once any parse asked for TLS, so one such start lifts the key check for the whole
    // test.
    tls_asked = tls_asked || tls_given;
    // Added every time, so args must not name a data directory too: program_options throws when a
    // single-value option is given twice.
    args.push_back("--data-dir=" + data.path().string());
    const auto desc = options();
    po::variables_map vm;
    po::store(po::command_line_parser(args).options(desc).run(), vm);
    po::notify(vm);
    return vm;
  }

  // With `real_ledgers` set, the instance charges through a real credit ledger, the last one made kept in
  // `real_ledger`; else through the small one, which charges nothing.
  core_rpc_server& make() {
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    servers.push_back(
        std::make_unique<core_rpc_server>(node, p2p,
                                          [this](const cryptonote::account_public_address& a, std::uint64_t diff,
                                                 std::uint64_t credits) -> std::unique_ptr<cryptonote::i_rpc_payment> {
                                            // Read when the server calls this factory, not when
                                            // make() returns, so a test sets real_ledgers before
                                            // it starts the instance.
                                            if (real_ledgers) {
                                              auto real = std::make_unique<cryptonote::rpc_payment>(a, diff, credits);
                                              // Taken before ownership passes to the server; the
                                              // pointer is good only as long as that server keeps
                                              // its ledger.
                                              real_ledger = real.get();
                                              return real;
                                            }
                                            ledger.address = a;
                                            ledger.difficulty = diff;
                                            ledger.credits = credits;
                                            return std::make_unique<fake_ledger>(ledger);
                                          }));
    return *servers.back();
  }

  // One instance as the daemon starts it: bound to a free port unless one is given.
  core_rpc_server* start(std::vector<std::string> args, bool restricted = false, bool allow_payment = true,
                         const std::string& port = "0") {
    core_rpc_server& s = make();
    // A null result means that init or run refused. The instance stays in servers all the same, so
    // its log lines can be checked and TearDown still handles it.
    if (!s.init(parse(std::move(args)), restricted, port, allow_payment)) return nullptr;
    if (!s.run(2, false)) return nullptr;
    return &s;
  }

  // Messages of one level and category since the last call.
  std::vector<std::string> lines(el::Level level, const std::string& category = "daemon.rpc") {
    std::vector<std::string> out;
    // Goes through everything gathered since forget_lines(), so a second call returns the earlier
    // matches again along with the new ones.
    for (const auto& r : records_since())
      if (r.level == level && r.logger == category) out.push_back(r.message);
    return out;
  }
  std::vector<CapturedRecord> records_since() {
    // Taking empties the capture, so the records are kept in seen; otherwise a call to lines()
    // would use up what a later logged() looks for.
    auto fresh = capture->take();
    seen.insert(seen.end(), fresh.begin(), fresh.end());
    return seen;
  }
  void forget_lines() {
    // Both steps are needed: clearing seen alone would let records still waiting in the capture
    // turn up at the next query.
    capture->take();
    seen.clear();
  }
  bool logged(const std::string& text) {
    // Looks for a part of the message at any level and in any category, unlike lines().
    for (const auto& r : records_since())
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }

  zeld_test::temp_dir data;
  bool tls_asked = false;  // a test gave --rpc-ssl
  cryptonote::core node{nullptr};
  fake_node_server p2p;
  ledger_record ledger;
  bool real_ledgers = false;
  cryptonote::rpc_payment* real_ledger = nullptr;
  // Declared after the node, p2p and ledger it refers to: members are destroyed in reverse order,
  // so the servers go first.
  std::vector<std::unique_ptr<core_rpc_server>> servers;
  std::vector<CapturedRecord> seen;
};

inline po::variables_map regtest_options(const std::string& dir) {
  po::options_description desc;
  cryptonote::core::init_options(desc);
  const std::vector<std::string> args{"--regtest", "--data-dir=" + dir};
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// Instances in front of a regtest node with its chain on disk: they stop
// before the node is taken down.
class RegtestNodeTest : public RpcServerTest {
 protected:
  bool init_node() {
    // Remembered so that TearDown closes only a node that came up. The chain gets its own
    // directory below the one the servers use.
    node_ready = node.init(regtest_options(data.file("chain")), nullptr, nullptr, false);
    return node_ready;
  }
  void TearDown() override {
    // Repeated here because the base class would stop the servers only after deinit(), with
    // requests still able to reach a closed node. The base then finds an empty list and goes on to
    // its key check.
    for (auto& s : servers) {
      s->send_stop_signal();
      s->timed_wait_server_stop(5000);
    }
    servers.clear();
    if (node_ready) node.deinit();
    RpcServerTest::TearDown();
  }

  bool node_ready = false;
};

// One keep-alive client of an instance.
struct client {
  explicit client(std::uint32_t port) {
    // The port must be the one the server really bound, not the "0" that start() takes by default.
    http.set_server("127.0.0.1", std::to_string(port), boost::none, tesso::net_utils::ssl_options_t{});
  }
  const tesso::net_utils::http::http_response_info* get(const std::string& uri, const std::string& body = {},
                                                        const std::string& method = "POST") {
    const tesso::net_utils::http::http_response_info* info = nullptr;
    // Generous: a mining call hashes whole rounds, which on a loaded machine
    // takes more than ten seconds; a passing call answers long before this.
    if (!http.invoke(uri, method, body, std::chrono::seconds(60), &info)) return nullptr;
    // The response belongs to the http member, so read or copy it before the next call on this
    // client. Null means that no answer came.
    return info;
  }
  tesso::net_utils::http::http_simple_client http;
};

}  // namespace rpc_server_test
