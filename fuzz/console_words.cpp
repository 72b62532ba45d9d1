// libFuzzer target over the operator console's words: the command table and
// the argument parsing that turns a line into one executor call. The executor
// here is a recording stand-in that sends nothing, so no node and no socket
// is needed; it checks what every parsed call hands it.
//
// Input: console lines separated by '\n'; after the first NUL byte, the
// lines that a "ban @<file>" reads and that a name given to start_mining
// resolves to (its TXT records).
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tesso/console_handler.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "daemon/command_server.h"
#include "daemon/rpc_command_executor.h"
#include "rpc/rpc_console_client.h"

// Its initializer below does more than quiet the logs.
#define ZELD_FUZZ_OWN_INITIALIZER
#include "quiet_logs.h"

namespace daemonize {

// The stand-in: every call is checked against the word rules and answered
// as a node would that printed its own failure.
namespace {
void expect(bool ok) {
  if (!ok) std::abort();
}
bool hash_text(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

t_rpc_command_executor::t_rpc_command_executor(std::uint32_t, std::uint16_t, const boost::optional<tools::login>&,
                                               const tesso::net_utils::ssl_options_t&, bool is_rpc,
                                               cryptonote::core_rpc_server* rpc_server)
    : m_rpc_client(nullptr), m_rpc_server(rpc_server), m_is_rpc(is_rpc) {}
t_rpc_command_executor::~t_rpc_command_executor() = default;

bool t_rpc_command_executor::print_status() { return true; }
bool t_rpc_command_executor::show_status() { return true; }
bool t_rpc_command_executor::print_height() { return true; }
bool t_rpc_command_executor::sync_info() { return true; }
bool t_rpc_command_executor::stop_daemon() { return true; }
bool t_rpc_command_executor::stop_mining() { return true; }
bool t_rpc_command_executor::save_blockchain() { return true; }
bool t_rpc_command_executor::print_connections() { return true; }
bool t_rpc_command_executor::print_peer_list(bool, bool, std::uint64_t, bool, bool) { return true; }
bool t_rpc_command_executor::print_peer_list_stats() { return true; }
bool t_rpc_command_executor::print_net_stats() { return true; }
bool t_rpc_command_executor::in_peers(bool, std::uint32_t) { return true; }
bool t_rpc_command_executor::out_peers(bool, std::uint32_t) { return true; }
bool t_rpc_command_executor::get_limit() { return true; }
bool t_rpc_command_executor::get_limit_up() { return true; }
bool t_rpc_command_executor::get_limit_down() { return true; }
bool t_rpc_command_executor::set_limit(std::int64_t, std::int64_t) { return true; }
bool t_rpc_command_executor::print_block_by_hash(const crypto::hash&, bool) { return true; }
bool t_rpc_command_executor::print_block_by_height(std::uint64_t, bool) { return true; }
bool t_rpc_command_executor::print_blockchain_info(std::int64_t start, std::uint64_t end) {
  // A negative start is the last blocks: its magnitude comes as the end.
  expect(start >= 0 || std::uint64_t(0) - static_cast<std::uint64_t>(start) == end);
  return true;
}
bool t_rpc_command_executor::print_coinbase_tx_sum(std::uint64_t, std::uint64_t) { return true; }
bool t_rpc_command_executor::hard_fork_info(std::uint8_t) { return true; }
bool t_rpc_command_executor::show_difficulty() { return true; }
bool t_rpc_command_executor::pop_blocks(std::uint64_t num_blocks) {
  expect(num_blocks > 0);
  return true;
}
bool t_rpc_command_executor::prune_blockchain() { return true; }
bool t_rpc_command_executor::check_blockchain_pruning() { return true; }
bool t_rpc_command_executor::alt_chain_info(const std::string&, std::uint64_t, std::uint64_t) { return true; }
bool t_rpc_command_executor::print_blockchain_dynamic_stats(std::uint64_t nblocks) {
  expect(nblocks > 0);
  return true;
}
bool t_rpc_command_executor::print_transaction(const crypto::hash&, bool, bool, bool) { return true; }
bool t_rpc_command_executor::print_transaction_pool_long() { return true; }
bool t_rpc_command_executor::print_transaction_pool_short() { return true; }
bool t_rpc_command_executor::print_transaction_pool_stats() { return true; }
bool t_rpc_command_executor::flush_txpool(const std::string& txid) {
  expect(txid.empty() || hash_text(txid));
  return true;
}
bool t_rpc_command_executor::relay_tx(const std::string& txid) {
  expect(hash_text(txid));
  return true;
}
bool t_rpc_command_executor::is_key_image_spent(const crypto::key_image&) { return true; }
bool t_rpc_command_executor::output_histogram(const std::vector<std::uint64_t>&, std::uint64_t, std::uint64_t) {
  return true;
}
bool t_rpc_command_executor::start_mining(const cryptonote::account_public_address&, std::uint64_t,
                                          cryptonote::network_type, bool, bool) {
  return true;
}
bool t_rpc_command_executor::mining_status() { return true; }
bool t_rpc_command_executor::show_hash_rate() { return true; }
bool t_rpc_command_executor::hide_hash_rate() { return true; }
bool t_rpc_command_executor::set_log_level(std::int8_t level) {
  expect(level >= 0 && level <= 4);
  return true;
}
bool t_rpc_command_executor::set_log_categories(const std::string&) { return true; }
bool t_rpc_command_executor::print_bans() { return true; }
bool t_rpc_command_executor::ban(const std::string&, std::int64_t seconds) {
  expect(seconds > 0);
  return true;
}
bool t_rpc_command_executor::unban(const std::string&) { return true; }
bool t_rpc_command_executor::banned(const std::string&) { return true; }
bool t_rpc_command_executor::set_bootstrap_daemon(const std::string&, const std::string&, const std::string&,
                                                  const std::string&) {
  return true;
}
bool t_rpc_command_executor::update(const std::string&) { return true; }
bool t_rpc_command_executor::flush_cache(bool) { return true; }
bool t_rpc_command_executor::version() { return true; }
bool t_rpc_command_executor::rpc_payments() { return true; }

}  // namespace daemonize

namespace {

// A console that never has a line: the words come from the fuzzer.
class no_input final : public tesso::console_input {
 public:
  wait_result wait(int) override { return wait_result::timeout; }
  read_result read_line(std::string&) override { return read_result::end; }
  void interrupt() override {}
};

int g_ban_fd = -1;               // the file "ban @..." reads: in memory, so no run leaves one behind
std::string g_ban_list;          // its path
std::vector<std::string> g_txt;  // the records a name resolves to

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

daemonize::t_command_server& server() {
  static daemonize::t_command_server* s = [] {
    auto* made = new daemonize::t_command_server(0x0100007f, 1, boost::none, tesso::net_utils::ssl_options_t{}, true,
                                                 nullptr, std::make_unique<no_input>());
    made->parser().set_address_lookup([](const std::string&, bool& available, bool& valid) {
      available = true;
      valid = true;
      return g_txt;
    });
    return made;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_logs();
  // Syntax messages and help texts go nowhere.
  std::cout.rdbuf(nullptr);
  g_ban_fd = ::memfd_create("bans", 0);
  if (g_ban_fd < 0) std::abort();
  g_ban_list = "/proc/self/fd/" + std::to_string(g_ban_fd);
  server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string console = input.substr(0, nul);
  const std::string extra = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  g_txt = lines_of(extra);
  bool bans_written = false;
  for (const std::string& line : lines_of(console)) {
    daemonize::console_line_for_log(line);
    std::vector<std::string> words = tesso::split_command_line(line);
    // A word that is no command only prints the whole command list, which
    // would cost more than all the parsing: such lines are left out.
    if (server().get_command_usage({words.front()}).rfind("Unknown command: ", 0) == 0) continue;
    // A ban list is read from the file this input brings, never from a path it names.
    if (words.size() >= 2 && words[0] == "ban" && !words[1].empty() && words[1][0] == '@') {
      if (!bans_written) {
        if (::ftruncate(g_ban_fd, 0) != 0 ||
            ::pwrite(g_ban_fd, extra.data(), extra.size(), 0) != static_cast<ssize_t>(extra.size()))
          std::abort();
        bans_written = true;
      }
      words[1] = "@" + g_ban_list;
    }
    try {
      server().process_command_vec(words);
    } catch (const std::exception&) {
      // refused as the console loop refuses it: a word that is no number
    }
  }
  return 0;
}
