#include "daemon/command_parser_executor.h"

#include <cstdlib>
#include <iostream>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/command_line.h"
#include "common/scoped_message_writer.h"
#include "cryptonote_basic/address_text.h"
#include "daemon/rpc_command_executor.h"
#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {

constexpr const char help_suffix[] = ". For more details, use the help command.";

// A refusal is an error line: a one-command run that printed one exits 1.
void syntax(const std::string& what) { tools::refusal_msg_writer() << "Invalid syntax: " << what << help_suffix; }
void no_parameters() { syntax("No parameters expected"); }
void too_many() { syntax("Too many parameters"); }
void one_parameter() { syntax("One parameter expected"); }
void at_least_one() { syntax("At least one parameter expected"); }
void unexpected(const std::string& word) { syntax("Unexpected parameter: " + word); }

// One or more decimal digits and nothing else, within 64 bits.
bool digit_string(const std::string& word, std::uint64_t& value) {
  return tesso::string_tools::get_xtype_from_string(value, word);
}

// The standard text-to-integer reading: leading blanks, a sign, digits up to
// the first other character; false without a digit or out of range.
template <class T>
bool decimal_integer(const std::string& word, T& value) {
  try {
    if constexpr (sizeof(T) <= sizeof(int))
      value = static_cast<T>(std::stoi(word));
    else
      value = static_cast<T>(std::stoll(word));
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

// An optional sign and digits only; "-" negates modulo 2^64.
bool try_whole_number(const std::string& word, std::uint64_t& value) {
  std::string digits = word;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  std::uint64_t v = 0;
  if (!digit_string(digits, v)) return false;
  value = negative ? std::uint64_t(0) - v : v;
  return true;
}

std::uint64_t whole_number(const std::string& word) {
  std::uint64_t value = 0;
  if (!try_whole_number(word, value))
    throw std::invalid_argument("bad lexical cast: source type value could not be interpreted as target");
  return value;
}

bool flag_word(const std::string& word, bool& value) {
  if (word == "true" || word == "1" || command_line::is_yes(word)) {
    value = true;
    return true;
  }
  if (word == "false" || word == "0" || command_line::is_no(word)) {
    value = false;
    return true;
  }
  return false;
}

}  // namespace

t_command_parser_executor::t_command_parser_executor(std::uint32_t ip, std::uint16_t port,
                                                     const boost::optional<tools::login>& login,
                                                     const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                                                     cryptonote::core_rpc_server* rpc_server)
    : m_executor(std::make_unique<t_rpc_command_executor>(ip, port, login, ssl_options, is_rpc, rpc_server)) {}

t_command_parser_executor::~t_command_parser_executor() = default;

// ---- commands without words

#define ZELD_NO_WORDS(parser, operation)                  \
  bool t_command_parser_executor::parser(const args& a) { \
    if (!a.empty()) {                                     \
      no_parameters();                                    \
      return true;                                        \
    }                                                     \
    return m_executor->operation();                       \
  }

ZELD_NO_WORDS(print_peer_list_stats, print_peer_list_stats)
ZELD_NO_WORDS(save_blockchain, save_blockchain)
ZELD_NO_WORDS(show_hash_rate, show_hash_rate)
ZELD_NO_WORDS(hide_hash_rate, hide_hash_rate)
ZELD_NO_WORDS(show_difficulty, show_difficulty)
ZELD_NO_WORDS(show_status, show_status)
ZELD_NO_WORDS(print_connections, print_connections)
ZELD_NO_WORDS(print_net_stats, print_net_stats)
ZELD_NO_WORDS(print_height, print_height)
ZELD_NO_WORDS(print_transaction_pool_long, print_transaction_pool_long)
ZELD_NO_WORDS(print_transaction_pool_short, print_transaction_pool_short)
ZELD_NO_WORDS(print_transaction_pool_stats, print_transaction_pool_stats)
ZELD_NO_WORDS(stop_mining, stop_mining)
ZELD_NO_WORDS(stop_daemon, stop_daemon)
ZELD_NO_WORDS(print_status, print_status)
ZELD_NO_WORDS(show_bans, print_bans)
ZELD_NO_WORDS(sync_info, sync_info)
ZELD_NO_WORDS(rpc_payments, rpc_payments)

#undef ZELD_NO_WORDS

bool t_command_parser_executor::mining_status(const args&) { return m_executor->mining_status(); }
bool t_command_parser_executor::version(const args&) { return m_executor->version(); }
bool t_command_parser_executor::check_blockchain_pruning(const args&) { return m_executor->check_blockchain_pruning(); }

// ---- the others

bool t_command_parser_executor::print_transaction(const args& a) {
  bool meta = false, hex = false, json = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "+meta")
      meta = true;
    else if (a[i] == "+hex")
      hex = true;
    else if (a[i] == "+json")
      json = true;
    else {
      unexpected(a[i]);
      return true;
    }
  }
  if (a.empty()) {
    at_least_one();
    return true;
  }
  crypto::hash hash;
  if (parse_hash256(a[0], hash))
    m_executor->print_transaction(hash, meta, hex, json);
  else
    syntax("Failed to parse tx id");
  return true;
}

bool t_command_parser_executor::is_key_image_spent(const args& a) {
  if (a.empty()) {
    at_least_one();
    return true;
  }
  crypto::hash hash;
  if (parse_hash256(a[0], hash)) {
    crypto::key_image image;
    static_assert(sizeof(image) == sizeof(hash), "a key image is 32 bytes");
    std::memcpy(&image, &hash, sizeof(image));
    m_executor->is_key_image_spent(image);
  } else {
    syntax("Failed to parse key image");
  }
  return true;
}

bool t_command_parser_executor::flush_txpool(const args& a) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  std::string txid;
  if (a.size() == 1) {
    crypto::hash hash;
    if (!parse_hash256(a[0], hash)) {
      syntax("Failed to parse tx id");
      return true;
    }
    txid = a[0];
  }
  return m_executor->flush_txpool(txid);
}

bool t_command_parser_executor::update(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  return m_executor->update(a[0]);
}

bool t_command_parser_executor::relay_tx(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  crypto::hash hash;
  if (!parse_hash256(a[0], hash)) {
    syntax("Failed to parse tx id");
    return true;
  }
  return m_executor->relay_tx(a[0]);
}

bool t_command_parser_executor::prune_blockchain(const args& a) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  if (a.size() == 1 && a[0] == "confirm") return m_executor->prune_blockchain();
  std::cout << "Warning: pruning from within tarvikd will not shrink the database file size." << std::endl
            << "Instead, parts of the file will be marked as free, so the file will not grow" << std::endl
            << "until that newly free space is used up. If you want a smaller file size now," << std::endl
            << "exit tarvikd and run tarvik-blockchain-prune (you will temporarily need more" << std::endl
            << "disk space for the database conversion though). If you are OK with the database" << std::endl
            << "file keeping the same size, re-run this command with the \"confirm\" parameter." << std::endl;
  return true;
}

bool t_command_parser_executor::flush_cache(const args& a) {
  std::string bad;
  bool refused = a.empty();
  for (const auto& word : a) {
    if (word != "bad-blocks") {
      bad = word;
      refused = true;
      break;
    }
  }
  if (refused) {
    tools::refusal_msg_writer() << "Invalid cache type: " << bad << "\nCache types: bad-blocks";
    return true;
  }
  return m_executor->flush_cache(true);
}

bool t_command_parser_executor::hard_fork_info(const args& a) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  std::uint8_t version = 0;
  if (a.size() == 1) {
    int value = 0;
    if (!decimal_integer(a[0], value)) {
      syntax("Failed to parse version number");
      return true;
    }
    if (value <= 0 || value > 255) {
      syntax("Unknown version number. Must be between 0 and 255");
      return true;
    }
    version = static_cast<std::uint8_t>(value);
  }
  return m_executor->hard_fork_info(version);
}

namespace {

template <class F>
bool limit_parser(const std::vector<std::string>& a, F set, bool (t_rpc_command_executor::*get)(),
                  t_rpc_command_executor& executor) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  if (a.empty()) return (executor.*get)();
  std::int64_t value = 0;
  if (!decimal_integer(a[0], value)) {
    syntax("Failed to parse limit");
    return true;
  }
  return set(value);
}

}  // namespace

bool t_command_parser_executor::set_limit(const args& a) {
  return limit_parser(
      a, [this](std::int64_t v) { return m_executor->set_limit(v, v); }, &t_rpc_command_executor::get_limit,
      *m_executor);
}

bool t_command_parser_executor::set_limit_up(const args& a) {
  return limit_parser(
      a, [this](std::int64_t v) { return m_executor->set_limit(0, v); }, &t_rpc_command_executor::get_limit_up,
      *m_executor);
}

bool t_command_parser_executor::set_limit_down(const args& a) {
  return limit_parser(
      a, [this](std::int64_t v) { return m_executor->set_limit(v, 0); }, &t_rpc_command_executor::get_limit_down,
      *m_executor);
}

bool t_command_parser_executor::out_peers(const args& a) {
  if (a.empty()) return m_executor->out_peers(false, 0);
  int value = 0;
  if (!decimal_integer(a[0], value)) {
    MERROR("stoi exception");
    syntax("Failed to parse number");
    return true;
  }
  return m_executor->out_peers(true, static_cast<std::uint32_t>(value));
}

bool t_command_parser_executor::in_peers(const args& a) {
  if (a.empty()) return m_executor->in_peers(false, 0);
  int value = 0;
  if (!decimal_integer(a[0], value)) {
    MERROR("stoi exception");
    tools::refusal_msg_writer() << "Invalid syntax: Failed to parse number.";
    return true;
  }
  return m_executor->in_peers(true, static_cast<std::uint32_t>(value));
}

bool t_command_parser_executor::unban(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  return m_executor->unban(a[0]);
}

bool t_command_parser_executor::banned(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  return m_executor->banned(a[0]);
}

bool t_command_parser_executor::set_bootstrap_daemon(const args& a) {
  std::string address, username, password, proxy;
  bool ok = false;
  if (!a.empty() && a[0] == "auto") {
    ok = a.size() <= 2;
    address = "auto";
    if (a.size() == 2) proxy = a[1];
  } else if (!a.empty() && a[0] == "none") {
    ok = a.size() == 1;
  } else if (!a.empty() && a.size() <= 4) {
    ok = true;
    address = a[0];
    if (a.size() == 2) proxy = a[1];
    if (a.size() >= 3) {
      username = a[1];
      password = a[2];
    }
    if (a.size() == 4) proxy = a[3];
  }
  if (!ok) {
    syntax("Wrong number of parameters");
    return true;
  }
  return m_executor->set_bootstrap_daemon(address, username, password, proxy);
}

bool t_command_parser_executor::ban(const args& a) {
  if (a.empty() || a.size() > 2) {
    syntax("Expects one or two parameters");
    return true;
  }
  std::int64_t seconds = 86400;
  if (a.size() == 2) {
    int value = 0;
    if (!decimal_integer(a[1], value)) {
      syntax("Failed to parse seconds");
      return true;
    }
    if (value <= 0) {
      tools::refusal_msg_writer() << "Seconds must be greater than 0.";
      return true;
    }
    seconds = value;
  }

  if (a[0].empty() || a[0][0] != '@') return m_executor->ban(a[0], seconds);

  // The node's own reader and parse of a ban list: a FIFO or a device at the
  // name is refused at once, a file past the list's bound unread.
  nodetool::ban_list list;
  try {
    list = nodetool::read_ban_list(a[0].substr(1));
  } catch (const std::runtime_error& e) {
    tools::refusal_msg_writer() << e.what();
    return true;
  }
  for (const std::string& line : list.invalid_lines)
    tools::refusal_msg_writer() << "Invalid IP address or IPv4 subnet: " << line;
  bool result = true;
  for (const auto& subnet : list.subnets) result &= m_executor->ban(subnet.str(), seconds);
  for (const auto& host : list.hosts) result &= m_executor->ban(host.host_str(), seconds);
  return result;
}

bool t_command_parser_executor::print_block(const args& a) {
  bool include_hex = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != "+hex") {
      unexpected(a[i]);
      return true;
    }
    include_hex = true;
  }
  if (a.empty()) {
    at_least_one();
    return true;
  }
  std::uint64_t height = 0;
  if (try_whole_number(a[0], height)) return m_executor->print_block_by_height(height, include_hex);
  crypto::hash hash;
  if (parse_hash256(a[0], hash)) return m_executor->print_block_by_hash(hash, include_hex);
  syntax("Failed to parse block height or hash");
  return true;
}

bool t_command_parser_executor::output_histogram(const args& a) {
  std::vector<std::uint64_t> amounts;
  std::uint64_t min_count = 3, max_count = 0;
  std::size_t others = 0;
  for (const auto& word : a) {
    if (!word.empty() && word[0] == '@') {
      amounts.push_back(whole_number(word.substr(1)));
    } else if (others == 0) {
      min_count = whole_number(word);
      ++others;
    } else if (others == 1) {
      max_count = whole_number(word);
      ++others;
    } else {
      syntax("More than two non-amount parameters");
      return true;
    }
  }
  return m_executor->output_histogram(amounts, min_count, max_count);
}

bool t_command_parser_executor::print_peer_list(const args& a) {
  if (a.size() > 3) {
    too_many();
    return true;
  }
  bool white = false, gray = false, pruned = false, publicrpc = false;
  std::uint64_t limit = 0;
  for (const auto& word : a) {
    std::uint64_t value = 0;
    if (word == "white")
      white = true;
    else if (word == "gray")
      gray = true;
    else if (word == "pruned")
      pruned = true;
    else if (word == "publicrpc")
      publicrpc = true;
    else if (digit_string(word, value))
      limit = value;
    else {
      unexpected(word);
      return true;
    }
  }
  return m_executor->print_peer_list(white || !gray, gray || !white, static_cast<std::size_t>(limit), pruned,
                                     publicrpc);
}

bool t_command_parser_executor::start_mining(const args& a) {
  if (a.empty()) {
    at_least_one();
    return true;
  }
  static const cryptonote::network_type networks[] = {cryptonote::MAINNET, cryptonote::TESTNET, cryptonote::STAGENET};
  cryptonote::address_parse_info info;
  cryptonote::network_type nettype = cryptonote::MAINNET;
  bool found = false;
  for (auto n : networks)
    if (cryptonote::get_account_address_from_str(info, n, a[0])) {
      nettype = n;
      found = true;
      break;
    }
  if (!found) {
    bool dnssec_valid = false;
    const std::string text = tools::dns_utils::get_account_address_as_str_from_url(
        a[0], dnssec_valid,
        [](const std::string&, const std::vector<std::string>& addresses, bool) { return addresses.front(); },
        m_address_lookup);
    if (!text.empty())
      for (auto n : networks)
        if (cryptonote::get_account_address_from_str(info, n, text)) {
          nettype = n;
          found = true;
          break;
        }
  }
  if (!found) {
    syntax("Target account address has wrong format");
    return true;
  }
  if (info.is_subaddress) {
    tools::fail_msg_writer() << "subaddress for mining reward is not yet supported!";
    return true;
  }
  if (nettype != cryptonote::MAINNET)
    std::cout << "Mining to a " << (nettype == cryptonote::TESTNET ? "testnet" : "stagenet")
              << " address, make sure this is intentional!" << std::endl;
  if (a.size() > 4) {
    too_many();
    return true;
  }
  bool background = false, ignore_battery = false;
  if (a.size() == 4 && !flag_word(a[3], ignore_battery)) {
    syntax("Invalid combination of parameters");
    return true;
  }
  if (a.size() >= 3 && !flag_word(a[2], background)) {
    syntax("Invalid combination of parameters");
    return true;
  }
  std::uint64_t threads = 1;
  if (a.size() >= 2) {
    std::uint64_t value = 0;
    if (a[1] == "auto" || a[1] == "autodetect")
      threads = 0;
    else if (digit_string(a[1], value))
      threads = value == 0 ? 1 : value;
  }
  m_executor->start_mining(info.address, threads, nettype, background, ignore_battery);
  return true;
}

bool t_command_parser_executor::alt_chain_info(const args& a) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  if (a.empty()) return m_executor->alt_chain_info("", 0, 0);
  const std::string& word = a[0];
  std::uint64_t value = 0;
  if (!word.empty() && word[0] == '>') {
    if (!digit_string(word.substr(1), value)) {
      syntax("Invalid above parameter");
      return true;
    }
    return m_executor->alt_chain_info("", value, 0);
  }
  if (!word.empty() && word[0] == '-') {
    if (!digit_string(word.substr(1), value)) {
      syntax("Invalid last_blocks parameter");
      return true;
    }
    return m_executor->alt_chain_info("", 0, value);
  }
  return m_executor->alt_chain_info(word, 0, 0);
}

bool t_command_parser_executor::print_blockchain_info(const args& a) {
  if (a.empty()) {
    at_least_one();
    return true;
  }
  if (a[0][0] == '-') {
    std::uint64_t magnitude = 0;
    if (!digit_string(a[0].substr(1), magnitude) ||
        magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      syntax("Wrong number of blocks");
      return true;
    }
    const std::int64_t start = static_cast<std::int64_t>(std::uint64_t(0) - magnitude);
    return m_executor->print_blockchain_info(start, magnitude);
  }
  std::uint64_t start = 0, end = 0;
  // A start past the signed range would reach the executor as a negative
  // number, that is as a count of blocks back from the top.
  if (!digit_string(a[0], start) || start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    syntax("Wrong starter block index parameter");
    return true;
  }
  if (a.size() >= 2 && !digit_string(a[1], end)) {
    syntax("Wrong end block index parameter");
    return true;
  }
  return m_executor->print_blockchain_info(static_cast<std::int64_t>(start), end);
}

bool t_command_parser_executor::pop_blocks(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  std::uint64_t count = 0;
  if (!try_whole_number(a[0], count)) {
    syntax("Number of blocks must be a number greater than 0");
    return true;
  }
  if (count == 0 || a[0][0] == '-') {
    syntax("Number of blocks must be greater than 0");
    return true;
  }
  return m_executor->pop_blocks(count);
}

bool t_command_parser_executor::print_coinbase_tx_sum(const args& a) {
  if (a.empty()) {
    at_least_one();
    return true;
  }
  std::uint64_t start = 0, count = 0;
  if (!digit_string(a[0], start)) {
    syntax("Wrong starter block height parameter");
    return true;
  }
  if (a.size() >= 2 && !digit_string(a[1], count)) {
    tools::refusal_msg_writer() << "wrong count parameter";
    return true;
  }
  return m_executor->print_coinbase_tx_sum(start, count);
}

bool t_command_parser_executor::print_blockchain_dynamic_stats(const args& a) {
  if (a.size() != 1) {
    one_parameter();
    return true;
  }
  std::uint64_t count = 0;
  if (!digit_string(a[0], count) || count == 0) {
    syntax("Wrong number of blocks");
    return true;
  }
  return m_executor->print_blockchain_dynamic_stats(count);
}

bool t_command_parser_executor::set_log_level(const args& a) {
  if (a.size() > 1) {
    too_many();
    return true;
  }
  if (a.empty()) return m_executor->set_log_categories("+");
  std::uint16_t level = 0;
  if (tesso::string_tools::get_xtype_from_string(level, a[0])) {
    if (level > 4) {
      syntax("Wrong number range, use: set_log <log_level_number_0-4>");
      return true;
    }
    return m_executor->set_log_level(static_cast<std::int8_t>(level));
  }
  return m_executor->set_log_categories(a[0]);
}

}  // namespace daemonize
