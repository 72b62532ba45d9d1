#include "daemon/command_line_args.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/util.h"
#include "cryptonote_core/cryptonote_core_options.h"

namespace daemonizer {

std::string get_default_data_dir() { return boost::filesystem::absolute(tools::get_default_data_dir()).string(); }

const command_line::arg_descriptor<bool> arg_install_service = {"install-service", "Install Windows service", false};
const command_line::arg_descriptor<bool> arg_uninstall_service = {"uninstall-service", "Uninstall Windows service",
                                                                  false};
const command_line::arg_descriptor<bool> arg_start_service = {"start-service", "Start Windows service", false};
const command_line::arg_descriptor<bool> arg_stop_service = {"stop-service", "Stop Windows service", false};
const command_line::arg_descriptor<bool> arg_run_as_service = {"run-as-service",
                                                               "Hidden -- true if running as windows service", false};
const command_line::arg_descriptor<bool> arg_non_interactive = {"non-interactive", "Run non-interactive", false};

}  // namespace daemonizer

namespace daemon_args {

namespace {

// The test and stage network files lie in subfolders of a freshly computed
// default data directory.
std::string in_default_data_dir(const char* subfolder, const char* file) {
  boost::filesystem::path p(daemonizer::get_default_data_dir());
  if (subfolder != nullptr) p /= subfolder;
  return (p / file).string();
}

std::string per_network(std::array<bool, 2> switches, bool defaulted, std::string value, const char* file) {
  if (switches[0] && defaulted) return in_default_data_dir("testnet", file);
  if (switches[1] && defaulted) return in_default_data_dir("stagenet", file);
  return value;
}

}  // namespace

std::string resolve_config_file(std::array<bool, 2> switches, bool defaulted, std::string value) {
  return per_network(switches, defaulted, std::move(value), config_file_name);
}

std::string resolve_log_file(std::array<bool, 2> switches, bool defaulted, std::string value) {
  return per_network(switches, defaulted, std::move(value), log_file_name);
}

std::string resolve_zmq_rpc_bind_port(std::array<bool, 2> switches, bool defaulted, std::string value) {
  if (switches[0] && defaulted) return "41782";
  if (switches[1] && defaulted) return "51782";
  return value;
}

const command_line::arg_descriptor<std::string, false, true, 2> arg_config_file = {
    "config-file",
    "Specify configuration file",
    in_default_data_dir(nullptr, config_file_name),
    {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    &resolve_config_file};
const command_line::arg_descriptor<std::string, false, true, 2> arg_log_file = {
    "log-file",
    "Specify log file",
    in_default_data_dir(nullptr, log_file_name),
    {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    &resolve_log_file};
const command_line::arg_descriptor<std::string> arg_log_level = {"log-level", "", ""};
const command_line::arg_descriptor<std::uint64_t> arg_max_log_file_size = {
    "max-log-file-size", "Specify maximum log file size [B]", 104850000};
const command_line::arg_descriptor<std::uint64_t> arg_max_log_files = {
    "max-log-files", "Specify maximum number of rotated log files to be saved (no limit by setting to 0)", 50};
const command_line::arg_descriptor<unsigned> arg_max_concurrency = {
    "max-concurrency", "Max number of threads to use for a parallel job", 0};
const command_line::arg_descriptor<std::string> arg_proxy = {
    "proxy", "Network communication through proxy: [socks5://[user:pass@]]<socks-ip:port> i.e. \"127.0.0.1:9050\"", ""};
const command_line::arg_descriptor<bool> arg_proxy_allow_dns_leaks = {"proxy-allow-dns-leaks",
                                                                      "Allow DNS leaks outside of proxy", false};
const command_line::arg_descriptor<bool> arg_public_node = {
    "public-node",
    "Allow other users to use the node as a remote (restricted RPC mode, view-only commands) and advertise it over "
    "P2P",
    false};
const command_line::arg_descriptor<std::string> arg_zmq_rpc_bind_ip = {
    "zmq-rpc-bind-ip", "IP for ZMQ RPC server to listen on", "127.0.0.1"};
const command_line::arg_descriptor<std::string, false, true, 2> arg_zmq_rpc_bind_port = {
    "zmq-rpc-bind-port",
    "Port for ZMQ RPC server to listen on",
    default_zmq_rpc_bind_port,
    {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    &resolve_zmq_rpc_bind_port};
const command_line::arg_descriptor<std::vector<std::string>> arg_zmq_pub = {
    "zmq-pub", "Address for ZMQ pub - tcp://ip:port or ipc://path"};
const command_line::arg_descriptor<bool> arg_zmq_rpc_external_bind_confirm = {
    "confirm-zmq-rpc-external-bind", "Confirm zmq-rpc-bind-ip value is NOT a loopback (local) IP", false};
const command_line::arg_descriptor<bool> arg_restricted_zmq_rpc = {
    "restricted-zmq-rpc",
    "Restrict ZMQ RPC by disabling some sensitive methods; does not guarantee filtering of sensitive data", false};
const command_line::arg_descriptor<bool> arg_no_zmq = {"no-zmq", "Disable ZMQ RPC server", false};
const command_line::arg_descriptor<bool> arg_os_version = {"os-version", "OS for which this executable was compiled",
                                                           false};
const command_line::arg_descriptor<std::vector<std::string>> arg_command = {"daemon_command", "Hidden"};

}  // namespace daemon_args
