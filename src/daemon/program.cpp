#include "daemon/program.h"

// The option descriptors and the public port rule are compiled here too: they
// need the same option headers of the services.

#include <boost/filesystem/operations.hpp>
#include <boost/any.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional/optional.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/password.h"
#include "common/platform/terminal_keys.h"
#include "common/platform/volume_info.h"
#include "common/scoped_message_writer.h"
#include "common/util.h"
#include "cryptonote_basic/miner.h"
#include "cryptonote_core/cryptonote_core.h"
#include "grendax/os.h"
#include "daemon/command_line_args.h"
#include "daemon/command_server.h"
#include "daemon/daemon.h"
#include "daemon/daemonizer.h"
#include "daemon/executor.h"
#include "daemon/public_rpc_port.h"
#include "daemon/start_checks.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/mlog_stderr.h"
#include "net/parse.h"
#include "net/zmq.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_args.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace po = boost::program_options;
namespace bf = boost::filesystem;

namespace daemonizer {

std::string get_default_data_dir() {
  const std::string dir = tools::get_default_data_dir();
  return dir.empty() ? dir : boost::filesystem::absolute(dir).string();
}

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
// default data directory; without a home folder there is none, and no file.
std::string in_default_data_dir(const char* subfolder, const char* file) {
  const std::string dir = daemonizer::get_default_data_dir();
  if (dir.empty()) return dir;
  boost::filesystem::path p(dir);
  if (subfolder != nullptr) p /= subfolder;
  return (p / file).string();
}

std::string per_network(std::array<bool, 2> switches, bool defaulted, std::string value, const char* file) {
  if (switches[0] && defaulted) return in_default_data_dir("testnet", file);
  if (switches[1] && defaulted) return in_default_data_dir("stagenet", file);
  return value;
}

}  // namespace

std::string log_level_refusal(const std::string& text) {
  const std::string reason = mlog_log_refusal(text);
  if (reason.empty()) return reason;
  return reason + " (give a level 0 to 4, or a list of category:LEVEL such as *:INFO,net:DEBUG)";
}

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
const command_line::arg_descriptor<std::string> arg_log_level = {
    "log-level",
    "Log level 0 (the default) to 4, or a list of category:LEVEL (e.g. *:INFO,net:DEBUG), after a level and a comma "
    "or alone",
    "", false, &log_level_refusal};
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
    "zmq-rpc-bind-port",        "Port for ZMQ RPC server to listen on",
    default_zmq_rpc_bind_port,  {{&cryptonote::arg_testnet_on, &cryptonote::arg_stagenet_on}},
    &resolve_zmq_rpc_bind_port, false,
    &command_line::is_port};
const command_line::arg_descriptor<std::vector<std::string>> arg_zmq_pub = {
    "zmq-pub", "Address for ZMQ pub - tcp://127.0.0.1:port or ipc://path", &net::zmq::pub_endpoint_refusal};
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

namespace daemonize {

namespace {

constexpr const char banner[] = "ZELD Native 1.1.0 (mainnet)";
constexpr const char local_ip[] = "127.0.0.1";

bool is_fat32(const bf::path& path) {
  std::error_code error;
  const bool fat = platform::is_fat_volume(path.string(), error);
  if (error) MERROR("Failed to get '" << path.string() << "' filesystem name. Error code: " << error.value());
  return fat;
}

// The configuration parser's only state is the section a "[name]" line
// opens: the line with any comment and outer blanks removed.
std::string config_line_body(const std::string& line) {
  std::string body = line.substr(0, line.find('#'));
  const auto first = body.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return body.substr(first, body.find_last_not_of(" \t\r") - first + 1);
}

// The first line of the configuration file that fails to parse, and its
// error; line 0 when none does. One pass: each line is parsed alone under the
// section that holds it, and its values go into those of the lines before it
// as a whole-file store would put them, so a second occurrence fails on its
// line. Options the command line gives are parsed too, though their values
// go unused: a bad line is refused whatever wins over it.
struct config_error {
  std::size_t line = 0;
  std::exception_ptr error;
};

config_error first_config_error(const std::vector<std::string>& lines, const po::options_description& settings) {
  std::string section;
  std::map<std::string, boost::any> values;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string body = config_line_body(lines[i]);
    if (body.empty()) continue;  // blank or comment: nothing to parse
    if (body.size() > 1 && body.front() == '[' && body.back() == ']') {
      section = body + '\n';
      continue;
    }
    try {
      std::istringstream in(section + lines[i] + '\n');
      for (const po::option& option : po::parse_config_file<char>(in, settings).options) {
        try {
          settings.find(option.string_key, false).semantic()->parse(values[option.string_key], option.value, true);
        } catch (po::error_with_option_name& e) {
          // Named as a whole-file store names it.
          e.add_context(option.string_key, option.original_tokens.empty() ? "" : option.original_tokens.front(), 0);
          throw;
        }
      }
    } catch (const std::exception&) {
      return {i + 1, std::current_exception()};
    }
  }
  return {};
}

// A configuration is a page of settings; a megabyte holds tens of thousands
// of lines, and /dev/zero or a sparse file of gigabytes is refused unread.
constexpr std::size_t max_config_file_size = std::size_t{1} << 20;

// The file's lines, split as std::getline splits them; empty, or the words
// of why it cannot be read. Its bytes may be slow to come (a FIFO nobody
// writes to yet): a stop signal ends that wait, and the start with it.
std::string read_config_lines(const std::string& file, std::vector<std::string>& lines) {
  const tesso::file_io_utils::file_read read =
      tesso::file_io_utils::read_file(file, max_config_file_size, &platform::wait_readable);
  end_start_if_stop_requested();
  if (read.error != 0) return tesso::file_io_utils::read_failure_text(read, max_config_file_size);
  const std::string& text = read.bytes;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return {};
}

// Adds the file's settings to `vm`; false, with the file, the line and the
// reason on stderr, when the file cannot be used.
bool store_config_file(const std::string& file, const po::options_description& settings,
                       const po::options_description& all_options, po::variables_map& vm) {
  std::vector<std::string> lines;
  if (const std::string failure = read_config_lines(file, lines); !failure.empty()) {
    tell_start_failure("Can't read config file " + file + ": " + failure, false);
    return false;
  }
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  const config_error bad = first_config_error(lines, settings);
  const std::string where = bad.line ? file + ":" + std::to_string(bad.line) : file;
  std::string refusal;
  try {
    if (bad.error) std::rethrow_exception(bad.error);
    std::istringstream content(text);
    po::store(po::parse_config_file<char>(content, settings), vm);
    return true;
  } catch (const po::unknown_option& e) {
    const std::string name = e.get_option_name();
    if (all_options.find_nothrow(name, false) != nullptr)
      refusal =
          where + ": Option '" + name + "' is not allowed in the config file, please use it as a command line flag.";
    else
      refusal = where + ": Unrecognized option '" + name + "' in config file.";
  } catch (const std::exception& e) {
    refusal = where + ": Error parsing config file: " + e.what();
  }
  tell_start_failure(refusal, true);
  return false;
}

// Adds the settings of the configuration file, when there is one, to `vm`;
// false, with the reason on stderr, when a file named by --config-file is
// missing or the file cannot be used.
bool read_config_file(const po::options_description& settings, const po::options_description& all_options,
                      po::variables_map& vm) {
  const std::string config = command_line::get_arg(vm, daemon_args::arg_config_file);
  boost::system::error_code ec;
  const bf::file_status config_status = config.empty() ? bf::file_status() : bf::status(config, ec);
  if (!config.empty() && !ec && config_status.type() != bf::file_not_found)
    return store_config_file(config, settings, all_options, vm);
  if (command_line::is_arg_defaulted(vm, daemon_args::arg_config_file)) return true;
  tell_start_failure("Can't find config file " + config, true);
  return false;
}

// Runs the words as one console command against the node on rpc-bind-ip and
// rpc-bind-port.
int run_console_command(const po::variables_map& vm, const std::vector<std::string>& words) {
  const cryptonote::rpc_args::descriptors rpc_args;
  const std::string ip_text = command_line::get_arg(vm, rpc_args.rpc_bind_ip);
  const std::string port_text = command_line::get_arg(vm, cryptonote::core_rpc_server::arg_rpc_bind_port);
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  if (!tesso::string_tools::get_ip_int32_from_string(ip, ip_text)) {
    std::cerr << "Invalid IP: " << ip_text << std::endl;
    return 1;
  }
  if (!tesso::string_tools::get_xtype_from_string(port, port_text)) {
    std::cerr << "Invalid port: " << port_text << std::endl;
    return 1;
  }

  const tools::login::prompt_function prompt = [](bool verify) {
    return tools::password_container::prompt(verify, "Daemon client password");
  };
  boost::optional<tools::login> login;
  bool login_tried = false;
  if (command_line::has_arg(vm, rpc_args.rpc_login)) {
    login_tried = true;
    login = tools::login::parse(command_line::get_arg(vm, rpc_args.rpc_login), false, prompt);
  } else {
    const char* env = std::getenv("RPC_LOGIN");
    if (env != nullptr && *env != '\0') {
      login_tried = true;
      login = tools::login::parse(std::string(env), false, prompt);
    }
  }
  if (login_tried && !login) {
    std::cerr << "Failed to obtain password" << std::endl;
    return 1;
  }

  const auto ssl_options = cryptonote::rpc_args::process_ssl(vm, true);
  if (!ssl_options) return 1;
  // At the default level a failed call writes one line, its reason, which
  // the client's own failure line gives; what the libraries log on the way
  // (the unchecked certificate of every connection among it) shows from
  // --log-level 1 on.
  if (command_line::is_arg_defaulted(vm, daemon_args::arg_log_level)) mlog_set_categories("*:FATAL");

  // A command that printed a failure line failed, whatever its handler says;
  // the line goes to standard error, the answer alone to standard output.
  tools::print_failures_to_stderr();
  const std::uint64_t failures_before = tools::failure_lines_printed();
  t_command_server server(ip, port, login, *ssl_options, true, nullptr);
  if (!server.process_command_vec(words)) {
    // A command that failed has written its own line.
    if (!server.knows(words.front())) std::cerr << "Unknown command: " << words.front() << std::endl;
    return 1;
  }
  return tools::failure_lines_printed() == failures_before ? 0 : 1;
}

// The switches that only control the service: they run no node here.
bool controls_service(const po::variables_map& vm) {
  return command_line::get_arg(vm, daemonizer::arg_install_service) ||
         command_line::get_arg(vm, daemonizer::arg_uninstall_service) ||
         command_line::get_arg(vm, daemonizer::arg_start_service) ||
         command_line::get_arg(vm, daemonizer::arg_stop_service);
}

std::string in_use_by_another_node(const bf::path& data_dir) {
  return "Data directory " + data_dir.string() + " is in use by another node: stop it or give another --data-dir.";
}

// False, with the line on stderr, when another node holds the data directory:
// looked at before the ports, which that node would hold too, and before
// anything is made or written. Nothing is made here.
bool data_dir_free(const po::variables_map& vm, const bf::path& data_dir) {
  if (controls_service(vm)) return true;
  const std::string lock_file = (data_dir / daemon_args::lock_file_name).string();
  if (tools::file_locker::held_elsewhere(lock_file)) {
    tell_start_failure(in_use_by_another_node(data_dir), false);
    return false;
  }
  // The lock is opened only where it is the node's own file.
  const std::string fault = tesso::file_io_utils::own_file_fault(lock_file);
  if (fault.empty()) return true;
  tell_start_failure("The node's lock file " + lock_file + " " + fault + ": remove it, and the node makes its own",
                     false);
  return false;
}

// Takes the data directory's lock for the run, unless the options only control
// the service, whose own run takes it. False, with one line giving the cause,
// when the folder cannot be made or written or another node holds it.
bool lock_data_dir(const po::variables_map& vm, const bf::path& data_dir, std::unique_ptr<tools::file_locker>& lock) {
  if (controls_service(vm)) return true;
  const std::string dir = data_dir.string();
  std::error_code error;
  if (!tools::create_directories_if_necessary(dir, error)) {
    tell_start_failure("cannot create " + dir + ": " + error.message(), false);
    return false;
  }
  const std::string lock_file = (data_dir / daemon_args::lock_file_name).string();
  lock = std::make_unique<tools::file_locker>(lock_file);
  if (!lock->locked() && lock->error() == std::errc::operation_would_block) {
    tell_start_failure(in_use_by_another_node(data_dir), false);
    return false;
  }
  // A lock file left by an earlier run can be locked on a volume that is read-only now.
  if (const std::error_code unwritable = platform::directory_write_error(dir)) {
    tell_start_failure("cannot write " + dir + ": " + unwritable.message(), false);
    return false;
  }
  if (lock->locked()) return true;
  tell_start_failure("cannot lock " + lock_file + ": " + lock->error().message(), false);
  return false;
}

// False, with the reason on stderr, when the options cannot run a node or a
// command: the network switches, the start policy, the RPC servers' addresses
// and TLS options.
bool options_usable(const po::variables_map& vm) {
  try {
    cryptonote::core::get_network_type_from_args(vm);
  } catch (const std::runtime_error&) {
    tell_start_failure("Can't specify more than one of --tesnet and --stagenet and --regtest", false);
    return false;
  }

  const std::string policy_failure = start_policy_failure(vm);
  if (!policy_failure.empty()) {
    // The rule that failed follows the policy's fixed line.
    tell_start_failure(
        "ZELD network node requires its own data directory, native difficulty and local RPC.\n" + policy_failure,
        false);
    return false;
  }
  // Read only once the servers start, long after the core: refused here, before anything is opened.
  std::string rpc_failure = cryptonote::rpc_args::address_failure(vm);
  if (rpc_failure.empty()) rpc_failure = cryptonote::rpc_args::ssl_failure(vm, true);
  if (!rpc_failure.empty()) {
    tell_start_failure(rpc_failure, true);
    return false;
  }
  return true;
}

// Why the publisher would not bind an ipc:// endpoint: its folder is not
// there, or another program listens on its path. It binds long after the
// store and the servers are open. The data directory, made before, counts as
// there. Empty when every endpoint would bind.
std::string pub_folder_refusal(const po::variables_map& vm, const bf::path& data_dir) {
  for (const std::string& endpoint : command_line::get_arg(vm, daemon_args::arg_zmq_pub)) {
    const std::string refusal = net::zmq::ipc_folder_refusal(endpoint, data_dir.string());
    if (!refusal.empty()) return "--zmq-pub " + endpoint + " is refused: " + refusal;
  }
  return {};
}

// False, with the reason on stderr, when the publisher would not bind.
bool pub_folders_usable(const po::variables_map& vm, const bf::path& data_dir) {
  const std::string refusal = pub_folder_refusal(vm, data_dir);
  if (refusal.empty()) return true;
  tell_start_failure(refusal, true);
  return false;
}

// False, with the reason on stderr, when a server would fail late in the
// start: a TLS file that cannot be loaded, the data directory's pair,
// payment ledger or P2P state file that cannot be used, connection limits that do not go
// together, a port taken or shared, a login without a user name or a
// password; the hint follows an option's fault. The login's password is
// asked last, once the rest is known to be usable.
bool servers_usable(po::variables_map& vm) {
  if (controls_service(vm)) return true;
  std::string refusal = tls_file_refusal(vm);
  if (refusal.empty()) refusal = read_file_refusal(vm);
  // What the data directory holds is no option's mistake: no hint follows.
  bool option_at_fault = true;
  if (refusal.empty()) {
    refusal = cryptonote::core_rpc_server::data_dir_pair_refusal(vm);
    if (refusal.empty()) refusal = cryptonote::core_rpc_server::payment_ledger_refusal(vm);
    if (refusal.empty())
      refusal = nodetool::peerlist_storage::file_refusal(nodetool::node_server_base::state_file_of(vm));
    option_at_fault = refusal.empty();
  }
  if (refusal.empty()) refusal = cryptonote::core_rpc_server::connection_limits_refusal(vm);
  if (refusal.empty()) refusal = listen_refusal(vm);
  if (refusal.empty()) refusal = complete_rpc_login(vm);
  // A wait for the password that a stop signal ended is a stop, not a mistake.
  end_start_if_stop_requested();
  if (refusal.empty()) return true;
  tell_start_failure(refusal, option_at_fault);
  return false;
}

// Reads now what the services would read or refuse late, before the data
// directory, its lock or its log is made: the ban list and the miner's
// files, handed to their services as read here, and what the store's open
// would refuse. False after the line on stderr.
bool start_reads_usable(const po::variables_map& vm, start_reads& reads) {
  if (controls_service(vm)) return true;
  std::string refusal;
  if (!command_line::is_arg_defaulted(vm, nodetool::arg_ban_list)) {
    try {
      reads.bans = std::make_shared<const nodetool::ban_list>(
          nodetool::read_ban_list(command_line::get_arg(vm, nodetool::arg_ban_list)));
    } catch (const std::runtime_error& e) {
      refusal = e.what();
    }
  }
  if (refusal.empty()) {
    auto miner_files = std::make_shared<cryptonote::miner_files>();
    refusal = cryptonote::miner::read_files(vm, *miner_files);
    reads.miner_files = std::move(miner_files);
  }
  // What the data directory holds is no option's mistake: no hint follows.
  const bool option_at_fault = !refusal.empty();
  if (refusal.empty()) refusal = cryptonote::core::start_refusal(vm);
  if (refusal.empty()) return true;
  tell_start_failure(refusal, option_at_fault);
  return false;
}

// The log file's path: the default one in the data directory, a bare name
// there too, any other relative path from the working folder.
bf::path log_file_of(const po::variables_map& vm, const bf::path& data_dir) {
  bf::path path = data_dir / daemon_args::log_file_name;
  if (!command_line::is_arg_defaulted(vm, daemon_args::arg_log_file))
    path = command_line::get_arg(vm, daemon_args::arg_log_file);
  if (!path.has_parent_path()) path = bf::absolute(path, data_dir);
  return path;
}

// The absolute path, by its name alone, without a closing "/" or "/.".
std::string path_text(const bf::path& p) {
  std::string t = bf::absolute(p).lexically_normal().string();
  while (t.size() > 1 && (t.back() == '/' || (t.back() == '.' && t[t.size() - 2] == '/'))) t.pop_back();
  return t;
}

// Whether the folder of `file` is `folder` or lies in it, by their names.
bool lies_in(const bf::path& file, const bf::path& folder) {
  const std::string parent = path_text(file.parent_path());
  const std::string dir = path_text(folder);
  return parent == dir || parent.compare(0, dir.size() + 1, dir + "/") == 0;
}

// False, with the reason and the hint on stderr, when the log file cannot go
// where the options put it: something there takes no lines, the path is
// where the data directory goes (an empty --log-file names the data directory
// itself), which would leave a file there that every later start meets, or
// it is a file the node keeps there, which the log's lines would damage; or
// its record's name holds a kept file, or anything but a record the log wrote.
// Nothing is made here.
bool log_place_usable(const po::variables_map& vm, const bf::path& data_dir, const bf::path& log_file_path) {
  std::string refusal;
  // The default file lies in the data directory.
  if (!command_line::is_arg_defaulted(vm, daemon_args::arg_log_file)) {
    const std::string value = command_line::get_arg(vm, daemon_args::arg_log_file);
    const std::string given = "--log-file " + value + ": ";
    if (value.empty())
      refusal = "--log-file is empty: give the path of a file, or leave the option out";
    else if (path_text(log_file_path) == path_text(data_dir))
      refusal = given + "that is the data directory; give the path of a file";
    else if (lies_in(data_dir, log_file_path))
      refusal = given + "that folder holds the data directory " + data_dir.string() + "; give the path of a file";
    else if (const std::string kept = log_on_kept_file(log_file_path.string()); !kept.empty())
      refusal = given + kept;
  }
  if (refusal.empty()) refusal = el::base::LogFileStream::refusal(log_file_path.string());
  if (refusal.empty()) refusal = el::base::LogPaths::process().refuseRecord(log_file_path.string());
  if (refusal.empty()) return true;
  tell_start_failure(refusal, true);
  return false;
}

bool configure_log(const po::variables_map& vm, const bf::path& log_file_path) {
  std::string log_error;
  if (mlog_configure(log_file_path.string(), true, command_line::get_arg(vm, daemon_args::arg_max_log_file_size),
                     command_line::get_arg(vm, daemon_args::arg_max_log_files), &log_error))
    return true;
  tell_start_failure(log_error, true);
  return false;
}

// Opens the log and takes the data directory, neither before a refused log
// file could leave something behind: a log elsewhere is opened first; one in
// the data directory, which the lock may have to make, after (both were
// looked at by log_place_usable). False after the reason on stderr.
bool open_log_and_lock(const po::variables_map& vm, const bf::path& data_dir, const bf::path& log_file_path,
                       std::unique_ptr<tools::file_locker>& lock) {
  const bool in_data_dir = lies_in(log_file_path, data_dir);
  if (!in_data_dir && !configure_log(vm, log_file_path)) return false;
  if (!lock_data_dir(vm, data_dir, lock)) return false;
  return !in_data_dir || configure_log(vm, log_file_path);
}

}  // namespace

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

std::string start_policy_failure(const po::variables_map& vm) {
  const auto not_local = [](const char* option, const std::string& value) {
    return std::string("--") + option + " is " + (value.empty() ? std::string("empty") : value) + ", not " + local_ip +
           ".";
  };
  switch (cryptonote::core::get_network_type_from_args(vm)) {
    case cryptonote::MAINNET:
      break;
    case cryptonote::TESTNET:
      return "--testnet is given: only the main network runs.";
    case cryptonote::STAGENET:
      return "--stagenet is given: only the main network runs.";
    default:
      return "--regtest is given: only the main network runs.";
  }
  const auto difficulty = command_line::get_arg(vm, cryptonote::arg_fixed_difficulty);
  if (difficulty != 0) {
    std::ostringstream text;
    text << "--fixed-difficulty is " << difficulty << ": only the native difficulty runs.";
    return text.str();
  }
  if (command_line::is_arg_defaulted(vm, cryptonote::arg_data_dir))
    return "--data-dir is not given: the node needs its own data directory.";
  const std::string p2p_ip = command_line::get_arg(vm, nodetool::arg_p2p_bind_ip);
  if (p2p_ip != local_ip) return not_local(nodetool::arg_p2p_bind_ip.name, p2p_ip);
  if (command_line::get_arg(vm, nodetool::arg_p2p_use_ipv6))
    return std::string("--") + nodetool::arg_p2p_use_ipv6.name + " is given: only IPv4 on " + local_ip + " is allowed.";
  const cryptonote::rpc_args::descriptors rpc_args;
  const std::string rpc_ip = command_line::get_arg(vm, rpc_args.rpc_bind_ip);
  if (rpc_ip != local_ip) return not_local(rpc_args.rpc_bind_ip.name, rpc_ip);
  if (command_line::get_arg(vm, rpc_args.rpc_use_ipv6))
    return std::string("--") + rpc_args.rpc_use_ipv6.name + " is given: only IPv4 on " + local_ip + " is allowed.";
  if (!command_line::is_arg_defaulted(vm, cryptonote::core_rpc_server::arg_rpc_restricted_bind_port)) {
    const std::string restricted_ip = command_line::get_arg(vm, rpc_args.rpc_restricted_bind_ip);
    if (restricted_ip != local_ip) return not_local(rpc_args.rpc_restricted_bind_ip.name, restricted_ip);
  }
  // Looked at even with no-zmq: the policy is about what the options say.
  const std::string zmq_ip = command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_ip);
  if (zmq_ip != local_ip) return not_local(daemon_args::arg_zmq_rpc_bind_ip.name, zmq_ip);
  return {};
}

bool meets_start_policy(const po::variables_map& vm) { return start_policy_failure(vm).empty(); }

// The command line's options: those --help shows, and the hidden ones.
struct program_options {
  po::options_description cmd_only{"Options", po::options_description::m_default_line_length,
                                   po::options_description::m_default_line_length / 2};
  po::options_description cmd_sett{"Settings", po::options_description::m_default_line_length,
                                   po::options_description::m_default_line_length / 2};
  po::options_description hidden{"Hidden", po::options_description::m_default_line_length,
                                 po::options_description::m_default_line_length / 2};
  po::options_description all{"All", po::options_description::m_default_line_length,
                              po::options_description::m_default_line_length / 2};
  po::positional_options_description positional;

  program_options() {
    command_line::add_arg(cmd_only, command_line::arg_help);
    command_line::add_arg(cmd_only, command_line::arg_version);
    command_line::add_arg(cmd_only, daemon_args::arg_os_version);
    command_line::add_arg(cmd_only, daemon_args::arg_config_file);
    daemonizer::init_options(hidden, cmd_only);

    command_line::add_arg(cmd_sett, daemon_args::arg_log_file);
    command_line::add_arg(cmd_sett, daemon_args::arg_log_level);
    command_line::add_arg(cmd_sett, daemon_args::arg_max_log_file_size);
    command_line::add_arg(cmd_sett, daemon_args::arg_max_log_files);
    command_line::add_arg(cmd_sett, daemon_args::arg_max_concurrency);
    command_line::add_arg(cmd_sett, daemon_args::arg_proxy);
    command_line::add_arg(cmd_sett, daemon_args::arg_proxy_allow_dns_leaks);
    command_line::add_arg(cmd_sett, daemon_args::arg_public_node);
    command_line::add_arg(cmd_sett, daemon_args::arg_zmq_rpc_bind_ip);
    command_line::add_arg(cmd_sett, daemon_args::arg_zmq_rpc_bind_port);
    command_line::add_arg(cmd_sett, daemon_args::arg_zmq_pub);
    command_line::add_arg(cmd_sett, daemon_args::arg_zmq_rpc_external_bind_confirm);
    command_line::add_arg(cmd_sett, daemon_args::arg_restricted_zmq_rpc);
    command_line::add_arg(cmd_sett, daemon_args::arg_no_zmq);
    t_executor::init_options(cmd_sett);

    command_line::add_arg(hidden, daemon_args::arg_command);
    positional.add(daemon_args::arg_command.name, -1);

    cmd_only.add(cmd_sett);
    all.add(cmd_only).add(hidden);
  }
};

const po::options_description& every_option() {
  static const program_options options;
  return options.all;
}

int run_program(int argc, char* argv[]) {
  // Before anything else: a stop signal during the start ends it cleanly.
  take_stop_signals();
  po::variables_map vm;
  bool servers_started = false;
  try {
    tools::on_startup();
    tesso::string_tools::set_module_name_and_folder(argv[0]);

    const program_options options;
    const po::options_description& desc_cmd_only = options.cmd_only;
    const po::options_description& desc_cmd_sett = options.cmd_sett;
    const po::options_description& all_options = options.all;
    const po::positional_options_description& positional_options = options.positional;

    try {
      po::store(po::command_line_parser(argc, argv).options(all_options).positional(positional_options).run(), vm);
    } catch (const std::exception& e) {
      tell_start_failure(std::string("Failed to parse arguments: ") + e.what(), true);
      return 1;
    } catch (...) {
      tell_start_failure("Failed to parse arguments: unknown exception", true);
      return 1;
    }

    if (command_line::get_arg(vm, command_line::arg_help)) {
      std::cout << banner << std::endl << std::endl;
      std::cout << "Usage: " << argv[0] << " [options|settings] [daemon_command...]" << std::endl << std::endl;
      std::cout << desc_cmd_only << std::endl;
      return 0;
    }
    if (command_line::get_arg(vm, command_line::arg_version)) {
      std::cout << banner << std::endl;
      return 0;
    }
    if (command_line::get_arg(vm, daemon_args::arg_os_version)) {
      std::cout << "OS: " << tools::get_os_version_string() << std::endl;
      return 0;
    }

    if (!read_config_file(desc_cmd_sett, all_options, vm) || !options_usable(vm)) return 1;

    const bf::path data_dir = bf::absolute(command_line::get_arg(vm, cryptonote::arg_data_dir));
    // The volume holding the data directory, not the file system root:
    // mount points decide the file system here.
    if (is_fat32(data_dir))
      MERROR("Data directory resides on FAT32 volume that has 4GiB file size limit, blockchain might get corrupted.");

    po::notify(vm);

    // One command for a running node: the answer alone on standard output,
    // and nothing in the node's log file.
    const std::vector<std::string> command = command_line::get_arg(vm, daemon_args::arg_command);
    if (!command.empty()) {
      // A call ends at once on Ctrl-C: it has nothing to close.
      release_stop_signals();
      mlog_configure_stderr();
      if (!command_line::is_arg_defaulted(vm, daemon_args::arg_log_level))
        mlog_set_log(command_line::get_arg(vm, daemon_args::arg_log_level).c_str());
      return run_console_command(vm, command);
    }

    // A data directory that can be no folder fails everything after it.
    if (const std::string refusal = data_dir_refusal(command_line::get_arg(vm, cryptonote::arg_data_dir));
        !refusal.empty()) {
      tell_start_failure(refusal, true);
      return 1;
    }
    // Another node on the data directory is the cause of whatever else
    // would fail (its ports are taken), and the start touches nothing of it.
    if (!data_dir_free(vm, data_dir)) return 1;
    if (!pub_folders_usable(vm, data_dir)) return 1;
    // The log never writes, renames or removes what the node keeps.
    el::base::LogPaths::process().keep(kept_places(data_dir.string(), vm));
    // A log file that cannot be opened, or something else in its place, ends
    // the start before the store or a port is touched, or a password asked.
    const bf::path log_file_path = log_file_of(vm, data_dir);
    if (!log_place_usable(vm, data_dir, log_file_path)) return 1;
    // A stop that came meanwhile ends the start before a port is tried or a password asked.
    end_start_if_stop_requested();
    if (!servers_usable(vm)) return 1;
    start_reads reads;
    if (!start_reads_usable(vm, reads)) return 1;

    // The node owns its data directory for its whole run, before anything in
    // it is opened or written; a console command (above) only talks to a running node.
    end_start_if_stop_requested();
    std::unique_ptr<tools::file_locker> data_dir_lock;
    if (!open_log_and_lock(vm, data_dir, log_file_path, data_dir_lock)) return 1;

    if (!command_line::is_arg_defaulted(vm, daemon_args::arg_log_level))
      mlog_set_log(command_line::get_arg(vm, daemon_args::arg_log_level).c_str());

    tools::create_directories_if_necessary(data_dir.string());

    if (!command_line::is_arg_defaulted(vm, daemon_args::arg_max_concurrency))
      tools::set_max_concurrency(command_line::get_arg(vm, daemon_args::arg_max_concurrency));

    MGINFO(banner);
    MGINFO("Log file " << log_file_path.string());

    end_start_if_stop_requested();
    MINFO("Moving from main() into the daemonize now.");
    const std::uint16_t public_rpc_port = parse_public_rpc_port(vm);
    servers_started = !controls_service(vm);
    return daemonizer::daemonize(argc, const_cast<const char**>(argv), t_executor{public_rpc_port, std::move(reads)},
                                 vm)
               ? 0
               : 1;
  } catch (const start_interrupted&) {
    // Everything the start opened is closed by now.
    MGINFO("Node stopped.");
    return 0;
  } catch (const std::exception& e) {
    MERROR("Exception in main! " << e.what());
    // A port or a publisher's path taken after the checks above fails the
    // bind: the servers are closed by now, so the checks name whoever holds it.
    std::string cause;
    if (servers_started) cause = listen_refusal(vm);
    if (servers_started && cause.empty())
      cause = pub_folder_refusal(vm, bf::absolute(command_line::get_arg(vm, cryptonote::arg_data_dir)));
    tell_start_failure(cause.empty() ? e.what() : cause, false);
  } catch (...) {
    MERROR("Exception in main!");
    tell_start_failure(unknown_start_failure, false);
  }
  // A start that failed still answers a stop signal that came meanwhile.
  if (stop_requested()) MGINFO("Node stopped.");
  return 1;
}

}  // namespace daemonize
