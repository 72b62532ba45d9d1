#include "daemon/public_rpc_port.h"

#include <stdexcept>
#include <string>

#include "common/command_line.h"
#include "daemon/command_line_args.h"
#include "misc_log_ex.h"
#include "net/parse.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_args.h"
#include "string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

std::uint16_t parse_public_rpc_port(const boost::program_options::variables_map& vm) {
  if (!command_line::get_arg(vm, daemon_args::arg_public_node)) return 0;

  const cryptonote::rpc_args::descriptors rpc_args;
  std::string address = command_line::get_arg(vm, rpc_args.rpc_bind_ip);
  std::string port_text;
  if (command_line::is_arg_defaulted(vm, cryptonote::core_rpc_server::arg_rpc_restricted_bind_port)) {
    if (!command_line::get_arg(vm, cryptonote::core_rpc_server::arg_restricted_rpc))
      throw std::runtime_error("restricted RPC mode is required");
    port_text = command_line::get_arg(vm, cryptonote::core_rpc_server::arg_rpc_bind_port);
  } else {
    port_text = command_line::get_arg(vm, cryptonote::core_rpc_server::arg_rpc_restricted_bind_port);
    address = command_line::get_arg(vm, rpc_args.rpc_restricted_bind_ip);
  }

  std::uint16_t port = 0;
  if (!tesso::string_tools::get_xtype_from_string(port, port_text))
    throw std::runtime_error("invalid RPC port " + port_text);

  const auto rpc_address = net::get_network_address(address, port);
  if (!rpc_address) throw std::runtime_error("failed to parse RPC bind address");
  if (rpc_address->get_zone() != tesso::net_utils::zone::public_)
    throw std::runtime_error(std::string(tesso::net_utils::zone_to_string(rpc_address->get_zone())) +
                             " network zone is not supported, please check RPC server bind address");

  if (rpc_address->is_loopback() || rpc_address->is_local())
    MCLOG_RED(el::Level::Warning, "daemon",
              "--public-node is enabled, but RPC server "
                  << rpc_address->str() << " may be unreachable from outside, please check RPC server bind address");
  return port;
}

}  // namespace daemonize
