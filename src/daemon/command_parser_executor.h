#pragma once
// Turns the words after a console command name into one call of the command
// executor, printing a syntax message instead when they are wrong.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "common/password.h"
#include "tesso/net/net_ssl.h"

namespace cryptonote {
class core_rpc_server;
}

namespace daemonize {

class t_rpc_command_executor;

class t_command_parser_executor final {
 public:
  using args = std::vector<std::string>;

  t_command_parser_executor(std::uint32_t ip, std::uint16_t port, const boost::optional<tools::login>& login,
                            const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                            cryptonote::core_rpc_server* rpc_server);
  ~t_command_parser_executor();
  t_command_parser_executor(const t_command_parser_executor&) = delete;
  t_command_parser_executor& operator=(const t_command_parser_executor&) = delete;

  // Where start_mining resolves a name that is no address; empty means the
  // shared resolver.
  void set_address_lookup(tools::dns_utils::txt_lookup lookup) { m_address_lookup = std::move(lookup); }

  bool print_peer_list(const args& a);
  bool print_peer_list_stats(const args& a);
  bool save_blockchain(const args& a);
  bool show_hash_rate(const args& a);
  bool hide_hash_rate(const args& a);
  bool show_difficulty(const args& a);
  bool show_status(const args& a);
  bool print_connections(const args& a);
  bool print_net_stats(const args& a);
  bool print_blockchain_info(const args& a);
  bool set_log_level(const args& a);
  bool print_height(const args& a);
  bool print_block(const args& a);
  bool print_transaction(const args& a);
  bool is_key_image_spent(const args& a);
  bool print_transaction_pool_long(const args& a);
  bool print_transaction_pool_short(const args& a);
  bool print_transaction_pool_stats(const args& a);
  bool start_mining(const args& a);
  bool stop_mining(const args& a);
  bool mining_status(const args& a);
  bool stop_daemon(const args& a);
  bool print_status(const args& a);
  bool set_limit(const args& a);
  bool set_limit_up(const args& a);
  bool set_limit_down(const args& a);
  bool out_peers(const args& a);
  bool in_peers(const args& a);
  bool hard_fork_info(const args& a);
  bool show_bans(const args& a);
  bool ban(const args& a);
  bool unban(const args& a);
  bool banned(const args& a);
  bool flush_txpool(const args& a);
  bool output_histogram(const args& a);
  bool print_coinbase_tx_sum(const args& a);
  bool alt_chain_info(const args& a);
  bool print_blockchain_dynamic_stats(const args& a);
  bool update(const args& a);
  bool relay_tx(const args& a);
  bool sync_info(const args& a);
  bool pop_blocks(const args& a);
  bool rpc_payments(const args& a);
  bool version(const args& a);
  bool prune_blockchain(const args& a);
  bool check_blockchain_pruning(const args& a);
  bool set_bootstrap_daemon(const args& a);
  bool flush_cache(const args& a);

 private:
  std::unique_ptr<t_rpc_command_executor> m_executor;
  tools::dns_utils::txt_lookup m_address_lookup;
};

}  // namespace daemonize
