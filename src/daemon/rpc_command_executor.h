#pragma once
// The console's commands. One executor either calls this node's own RPC
// handlers (the interactive console) or sends every command over HTTP to a
// running node (command-client mode). Each command prints its own result and
// failure; a failed request is printed, not returned.
//
// Kept light: the RPC server, the HTTP client and the message definitions are
// only forward-declared; the command pattern's definition is in
// rpc_command_executor_call.h, which only the executor's own units include.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "common/password.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"

namespace tesso {
namespace net_utils {
struct ssl_options_t;
struct connection_context_base;
}  // namespace net_utils
namespace json_rpc {
struct error;
}  // namespace json_rpc
}  // namespace tesso

namespace cryptonote {
class core_rpc_server;
struct account_public_address;
}  // namespace cryptonote

namespace tools {
class t_rpc_client;
}  // namespace tools

namespace daemonize {

class t_rpc_command_executor {
 public:
  // `ip` in network byte order. Without RPC mode `rpc_server` must be set.
  t_rpc_command_executor(std::uint32_t ip, std::uint16_t port, const boost::optional<tools::login>& login,
                         const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc = true,
                         cryptonote::core_rpc_server* rpc_server = nullptr);
  ~t_rpc_command_executor();
  t_rpc_command_executor(const t_rpc_command_executor&) = delete;
  t_rpc_command_executor& operator=(const t_rpc_command_executor&) = delete;

  // ---- status and synchronisation
  bool print_status();
  bool show_status();
  bool print_height();
  bool sync_info();
  bool stop_daemon();
  bool stop_mining();
  bool save_blockchain();

  // ---- network, peers and bandwidth
  bool print_connections();
  bool print_peer_list(bool white = true, bool gray = true, std::uint64_t limit = 0, bool pruned_only = false,
                       bool publicrpc_only = false);
  bool print_peer_list_stats();
  bool print_net_stats();
  bool in_peers(bool set, std::uint32_t limit);
  bool out_peers(bool set, std::uint32_t limit);
  bool get_limit();
  bool get_limit_up();
  bool get_limit_down();
  bool set_limit(std::int64_t limit_down, std::int64_t limit_up);

  // ---- blocks and chains
  bool print_block_by_hash(const crypto::hash& block_hash, bool include_hex);
  bool print_block_by_height(std::uint64_t height, bool include_hex);
  bool print_blockchain_info(std::int64_t start_block_index, std::uint64_t end_block_index);
  bool print_coinbase_tx_sum(std::uint64_t height, std::uint64_t count);
  bool hard_fork_info(std::uint8_t version);
  bool show_difficulty();
  bool pop_blocks(std::uint64_t num_blocks);
  bool prune_blockchain();
  bool check_blockchain_pruning();
  bool alt_chain_info(const std::string& tip, std::uint64_t above, std::uint64_t last_blocks);
  bool print_blockchain_dynamic_stats(std::uint64_t nblocks);

  // ---- transactions, pool and outputs
  bool print_transaction(const crypto::hash& transaction_hash, bool include_metadata, bool include_hex,
                         bool include_json);
  bool print_transaction_pool_long();
  bool print_transaction_pool_short();
  bool print_transaction_pool_stats();
  bool flush_txpool(const std::string& txid);
  bool relay_tx(const std::string& txid);
  bool is_key_image_spent(const crypto::key_image& ki);
  bool output_histogram(const std::vector<std::uint64_t>& amounts, std::uint64_t min_count, std::uint64_t max_count);

  // ---- mining, logging and administration
  bool start_mining(const cryptonote::account_public_address& address, std::uint64_t num_threads,
                    cryptonote::network_type nettype, bool do_background_mining = false, bool ignore_battery = false);
  bool mining_status();
  bool show_hash_rate();
  bool hide_hash_rate();
  bool set_log_level(std::int8_t level);
  bool set_log_categories(const std::string& categories);
  bool print_bans();
  bool ban(const std::string& address, std::int64_t seconds);
  bool unban(const std::string& address);
  bool banned(const std::string& address);
  bool set_bootstrap_daemon(const std::string& address, const std::string& username, const std::string& password,
                            const std::string& proxy);
  bool update(const std::string& command);
  bool flush_cache(bool bad_blocks);
  bool version();
  bool rpc_payments();

 private:
  using connection_context = tesso::net_utils::connection_context_base;
  // The two handler forms of the server: plain JSON paths, and JSON-RPC
  // methods, which also take the reply's error record.
  template <class Command>
  using handler_t = bool (cryptonote::core_rpc_server::*)(const typename Command::request_t&,
                                                          typename Command::response_t&, const connection_context*);
  template <class Command>
  using json_rpc_handler_t = bool (cryptonote::core_rpc_server::*)(const typename Command::request_t&,
                                                                   typename Command::response_t&,
                                                                   tesso::json_rpc::error&, const connection_context*);

  // One request of a command: over the client in RPC mode (path or method
  // from the console's call table), else straight to `handler`. True when it
  // was answered with "OK"; otherwise its one failure line has been printed.
  // Without `check_status` an in-process answer only needs the handler's true.
  template <class Command>
  bool invoke(const typename Command::request_t& req, typename Command::response_t& res,
              const std::string& fail_message, handler_t<Command> handler, bool check_status = true);
  template <class Command>
  bool invoke(const typename Command::request_t& req, typename Command::response_t& res,
              const std::string& fail_message, json_rpc_handler_t<Command> handler, bool check_status = true);

  // One /get_limit request behind get_limit, get_limit_up and get_limit_down.
  bool print_limits(bool down, bool up);

  std::unique_ptr<tools::t_rpc_client> m_rpc_client;  // null in process
  cryptonote::core_rpc_server* m_rpc_server;          // not owned; used in process only
  bool m_is_rpc;
};

}  // namespace daemonize
