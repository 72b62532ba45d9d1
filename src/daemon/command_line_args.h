#pragma once
// The options the daemon front end declares itself: logging, proxy, public
// node, ZMQ and the run-mode switches. The node's services declare theirs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace daemonizer {

// "zeld-htp-regtest" in the application-data folder, absolute.
std::string get_default_data_dir();

extern const command_line::arg_descriptor<bool> arg_install_service;
extern const command_line::arg_descriptor<bool> arg_uninstall_service;
extern const command_line::arg_descriptor<bool> arg_start_service;
extern const command_line::arg_descriptor<bool> arg_stop_service;
extern const command_line::arg_descriptor<bool> arg_run_as_service;
extern const command_line::arg_descriptor<bool> arg_non_interactive;

}  // namespace daemonizer

namespace daemon_args {

constexpr const char config_file_name[] = "zeld-htp-regtest.conf";
constexpr const char log_file_name[] = "zeld-htp-regtest.log";
// Held by the running node in its data directory.
constexpr const char lock_file_name[] = "zeld-htp-regtest.lock";
constexpr const char default_zmq_rpc_bind_port[] = "32882";

// The per-network rule of config-file, log-file and zmq-rpc-bind-port;
// switches are (testnet, stagenet).
std::string resolve_config_file(std::array<bool, 2> switches, bool defaulted, std::string value);
std::string resolve_log_file(std::array<bool, 2> switches, bool defaulted, std::string value);
std::string resolve_zmq_rpc_bind_port(std::array<bool, 2> switches, bool defaulted, std::string value);
// Why a --log-level text is refused, with the rule it breaks; empty when the
// log set-up reads it whole.
std::string log_level_refusal(const std::string& text);

extern const command_line::arg_descriptor<std::string, false, true, 2> arg_config_file;
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_log_file;
extern const command_line::arg_descriptor<std::string> arg_log_level;
extern const command_line::arg_descriptor<std::uint64_t> arg_max_log_file_size;
extern const command_line::arg_descriptor<std::uint64_t> arg_max_log_files;
extern const command_line::arg_descriptor<unsigned> arg_max_concurrency;
extern const command_line::arg_descriptor<std::string> arg_proxy;
extern const command_line::arg_descriptor<bool> arg_proxy_allow_dns_leaks;
extern const command_line::arg_descriptor<bool> arg_public_node;
extern const command_line::arg_descriptor<std::string> arg_zmq_rpc_bind_ip;
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_zmq_rpc_bind_port;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_zmq_pub;
extern const command_line::arg_descriptor<bool> arg_zmq_rpc_external_bind_confirm;
extern const command_line::arg_descriptor<bool> arg_restricted_zmq_rpc;
extern const command_line::arg_descriptor<bool> arg_no_zmq;
extern const command_line::arg_descriptor<bool> arg_os_version;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_command;

}  // namespace daemon_args
