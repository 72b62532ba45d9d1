#include "daemon/command_server.h"

#include <iostream>

#include "blockchain_db/blockchain_db.h"
#include "common/platform/console.h"
#include "daemon/version.h"

namespace daemonize {

namespace {

std::unique_ptr<tesso::console_input> input_or_stdin(std::unique_ptr<tesso::console_input> input) {
  return input ? std::move(input) : platform::standard_input_lines();
}

}  // namespace

std::string console_line_for_log(const std::string& line) {
  auto words = tesso::split_command_line(line);
  // Words: the command, the address, then user name and password when there
  // are three or four words after the command.
  if (words.size() >= 4 && words.size() <= 5 && words[0] == "set_bootstrap_daemon" && words[1] != "auto" &&
      words[1] != "none") {
    words[2] = "***";
    words[3] = "***";
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
  }
  return line;
}

t_command_server::t_command_server(std::uint32_t ip, std::uint16_t port, const boost::optional<tools::login>& login,
                                   const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                                   cryptonote::core_rpc_server* rpc_server, std::unique_ptr<tesso::console_input> input)
    : m_parser(ip, port, login, ssl_options, is_rpc, rpc_server),
      m_command_lookup(input_or_stdin(std::move(input))),
      m_is_rpc(is_rpc) {
  using args = std::vector<std::string>;
  using parser_op = bool (t_command_parser_executor::*)(const args&);
  auto set = [this](const std::string& name, parser_op op, const std::string& usage,
                    const std::string& description = "") {
    // One console command is one answer: in-process, the handlers it calls read under its scope.
    m_command_lookup.set_handler(
        name,
        [this, op, name](const args& a) {
          const cryptonote::answer_reads reads(name.c_str());
          return (m_parser.*op)(a);
        },
        usage, description);
  };
  using P = t_command_parser_executor;

  m_command_lookup.set_handler(
      "help", [this](const args& a) { return help(a); }, "help [<command>]",
      "Show the help section or the documentation about a <command>.");
  m_command_lookup.set_handler(
      "apropos", [this](const args& a) { return apropos(a); }, "apropos <keyword> [<keyword> ...]",
      "Search all command descriptions for keyword(s).");
  set("print_height", &P::print_height, "Print the local blockchain height.");
  set("print_pl", &P::print_peer_list, "print_pl [white] [gray] [pruned] [publicrpc] [<limit>]",
      "Print the current peer list.");
  set("print_pl_stats", &P::print_peer_list_stats, "Print the peer list statistics.");
  set("print_cn", &P::print_connections, "Print the current connections.");
  set("print_net_stats", &P::print_net_stats, "Print network statistics.");
  set("print_bc", &P::print_blockchain_info, "print_bc <begin_height> [<end_height>]",
      "Print the blockchain info in a given blocks range.");
  set("print_block", &P::print_block, "print_block <block_hash> | <block_height>", "Print a given block.");
  set("print_tx", &P::print_transaction, "print_tx <transaction_hash> [+hex] [+json]", "Print a given transaction.");
  set("is_key_image_spent", &P::is_key_image_spent, "is_key_image_spent <key_image>",
      "Print whether a given key image is in the spent key images set.");
  set("start_mining", &P::start_mining, "start_mining <addr> [<threads>|auto] [do_background_mining] [ignore_battery]",
      "Start mining for specified address. Defaults to 1 thread and no background mining. Use \"auto\" to autodetect "
      "optimal number of threads.");
  set("stop_mining", &P::stop_mining, "Stop mining.");
  set("mining_status", &P::mining_status, "Show current mining status.");
  set("print_pool", &P::print_transaction_pool_long, "Print the transaction pool using a long format.");
  set("print_pool_sh", &P::print_transaction_pool_short, "Print transaction pool using a short format.");
  set("print_pool_stats", &P::print_transaction_pool_stats, "Print the transaction pool's statistics.");
  set("show_hr", &P::show_hash_rate, "Start showing the current hash rate.");
  set("hide_hr", &P::hide_hash_rate, "Stop showing the hash rate.");
  set("save", &P::save_blockchain, "Save the blockchain.");
  set("set_log", &P::set_log_level, "set_log <level>|<{+,-,}categories>",
      "Change the current log level/categories where <level> is a number 0-4.");
  set("diff", &P::show_difficulty, "Show the current difficulty.");
  set("status", &P::show_status, "Show the current status.");
  set("stop_daemon", &P::stop_daemon, "Stop the daemon.");
  set("exit", &P::stop_daemon, "Stop the daemon.");
  set("print_status", &P::print_status, "Print the current daemon status.");
  set("limit", &P::set_limit, "limit [<kB/s>]", "Get or set the download and upload limit.");
  set("limit_up", &P::set_limit_up, "limit_up [<kB/s>]", "Get or set the upload limit.");
  set("limit_down", &P::set_limit_down, "limit_down [<kB/s>]", "Get or set the download limit.");
  set("out_peers", &P::out_peers, "out_peers <max_number>", "Set the <max_number> of out peers.");
  set("in_peers", &P::in_peers, "in_peers <max_number>", "Set the <max_number> of in peers.");
  set("hard_fork_info", &P::hard_fork_info, "hard_fork_info <version>",
      "Print the hard fork voting information. If given a version, prints whether is this version enabled.");
  set("bans", &P::show_bans, "Show the currently banned IPs.");
  set("ban", &P::ban, "ban [<IP>|@<filename>] [<seconds>]",
      "Ban a given <IP> or list of IPs from a file for a given amount of <seconds>.");
  set("unban", &P::unban, "unban <address>", "Unban a given <IP>.");
  set("banned", &P::banned, "banned <address>", "Check whether an <address> is banned.");
  set("flush_txpool", &P::flush_txpool, "flush_txpool [<txid>]",
      "Flush a transaction from the tx pool by its <txid>, or the whole tx pool.");
  set("output_histogram", &P::output_histogram, "output_histogram [@<amount>] <min_count> [<max_count>]",
      "Print the output histogram of outputs.");
  set("print_coinbase_tx_sum", &P::print_coinbase_tx_sum, "print_coinbase_tx_sum <start_height> [<block_count>]",
      "Print the sum of coinbase transactions.");
  set("alt_chain_info", &P::alt_chain_info, "alt_chain_info [blockhash]",
      "Print the information about alternative chains.");
  set("bc_dyn_stats", &P::print_blockchain_dynamic_stats, "bc_dyn_stats <last_block_count>",
      "Print the information about current blockchain dynamic state.");
  set("update", &P::update, "update (check|download)",
      "Check if an update is available, optionally downloads it if there is. Updating is not yet implemented.");
  set("relay_tx", &P::relay_tx, "relay_tx <txid>", "Relay a given transaction by its <txid>.");
  set("sync_info", &P::sync_info, "Print information about the blockchain sync state.");
  set("pop_blocks", &P::pop_blocks, "pop_blocks <nblocks>", "Remove blocks from end of blockchain");
  set("rpc_payments", &P::rpc_payments, "Print information about RPC payments.");
  set("version", &P::version, "Print version information.");
  set("prune_blockchain", &P::prune_blockchain, "prune_blockchain [confirm]", "Prune the blockchain.");
  set("check_blockchain_pruning", &P::check_blockchain_pruning, "Check the blockchain pruning.");
  set("set_bootstrap_daemon", &P::set_bootstrap_daemon,
      "set_bootstrap_daemon (auto | none | host[:port] [username] [password]) [proxy_ip:proxy_port]",
      "URL of a 'bootstrap' remote daemon that the connected wallets can use while this daemon is still not fully "
      "synced.\nUse 'auto' to enable automatic public nodes discovering and bootstrap daemon switching");
  set("flush_cache", &P::flush_cache, "flush_cache [bad-txs] [bad-blocks]", "Flush the specified cache(s).");

  m_command_lookup.set_log_filter(&console_line_for_log);
}

bool t_command_server::process_command_vec(const std::vector<std::string>& words) {
  return m_command_lookup.process_command_vec(words);
}

bool t_command_server::knows(const std::string& word) const {
  return !m_command_lookup.get_documentation({word}).first.empty();
}

bool t_command_server::process_command_str(const std::optional<std::string>& line) {
  return m_command_lookup.process_command_str(line);
}

bool t_command_server::start_handling(const exit_handler& exit) {
  if (m_is_rpc) return false;
  m_command_lookup.start_handling("", "Use \"help\" to list all commands and their usage\n", exit);
  return true;
}

void t_command_server::stop_handling() {
  if (m_is_rpc) return;
  m_command_lookup.stop_handling();
}

bool t_command_server::help(const std::vector<std::string>& args) {
  if (args.empty())
    std::cout << get_commands_str() << std::endl;
  else
    std::cout << get_command_usage(args) << std::endl;
  return true;
}

bool t_command_server::apropos(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << "Missing keyword" << std::endl;
    return true;
  }
  std::vector<std::string> found;
  for (const auto& [name, e] : m_command_lookup.commands()) {
    bool all = true;
    for (const auto& keyword : args)
      if (e.usage.find(keyword) == std::string::npos && e.description.find(keyword) == std::string::npos) {
        all = false;
        break;
      }
    if (all) found.push_back(e.usage);
  }
  if (found.empty()) {
    std::cout << "Nothing found" << std::endl;
    return true;
  }
  std::cout << std::endl;
  for (const auto& usage : found) std::cout << "  " << usage << std::endl;
  std::cout << std::endl;
  return true;
}

std::string t_command_server::get_commands_str() {
  std::string out =
      std::string("Vemora Coin Technology '") + TARVIK_RELEASE_NAME + "' (v" + TARVIK_VERSION_FULL + ")\n";
  out += "Commands: \n";
  out += m_command_lookup.get_usage();
  return out;
}

std::string t_command_server::get_command_usage(const std::vector<std::string>& args) {
  const auto [usage, description] = m_command_lookup.get_documentation(args);
  const std::string word = args.empty() ? std::string() : args.front();
  if (usage.empty()) return "Unknown command: " + word + "\n";
  const std::string usage_line = "  " + (description.empty() ? word : usage);
  const std::string text = tesso::indent_lines(description.empty() ? usage : description);
  return "Command usage: \n" + usage_line + "\n\nCommand description: \n" + text + "\n";
}

}  // namespace daemonize
