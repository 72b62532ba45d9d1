#pragma once
// The operator console's front: the table of console commands with their
// help texts, in process for an interactive node or over HTTP for one
// command given on the command line.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/password.h"
#include "tesso/console_handler.h"
#include "daemon/command_parser_executor.h"
#include "tesso/net/net_ssl.h"

namespace cryptonote {
class core_rpc_server;
}

namespace daemonize {

class t_command_server final {
 public:
  using exit_handler = std::function<void()>;

  // `input` is where the interactive console reads its lines (standard input
  // when none is given).
  t_command_server(std::uint32_t ip, std::uint16_t port, const boost::optional<tools::login>& login,
                   const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc = true,
                   cryptonote::core_rpc_server* rpc_server = nullptr,
                   std::unique_ptr<tesso::console_input> input = nullptr);
  t_command_server(const t_command_server&) = delete;
  t_command_server& operator=(const t_command_server&) = delete;

  // False for an unknown command or a handler that failed. No command list
  // follows: a script's caller reads one line on standard error, not 54 on
  // standard output.
  bool process_command_vec(const std::vector<std::string>& words);
  bool knows(const std::string& word) const;
  bool process_command_str(const std::optional<std::string>& line);

  // In process only: false in RPC mode, where nothing is started.
  bool start_handling(const exit_handler& exit = exit_handler());
  void stop_handling();

  bool help(const std::vector<std::string>& args);
  bool apropos(const std::vector<std::string>& args);
  std::string get_commands_str();
  std::string get_command_usage(const std::vector<std::string>& args);

  t_command_parser_executor& parser() { return m_parser; }

 private:
  t_command_parser_executor m_parser;
  tesso::console_handlers_binder m_command_lookup;
  bool m_is_rpc;
};

// The text a console line is logged as: the user name and password of
// set_bootstrap_daemon become "***".
std::string console_line_for_log(const std::string& line);

}  // namespace daemonize
