#include "daemon/start_checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/any.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "common/password.h"
#include "common/platform/port_holders.h"
#include "common/platform/terminal_keys.h"
#include "cryptonote_basic/miner.h"
#include "cryptonote_core/drav_update_notice.h"
#include "daemon/command_line_args.h"
#include "grendax/log_paths.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_args.h"
#include "tesso/file_io_utils.h"
#include "tesso/net/net_ssl.h"
#include "tesso/string_tools.h"

namespace bf = boost::filesystem;
namespace po = boost::program_options;

namespace daemonize {

namespace {

struct listen_port {
  std::string option;
  std::string value;  // as the option gave it
  std::string ip;
  std::uint16_t port;
};

// The ports the servers listen on, in the order they bind. Port 0, or none
// ("*" for the publisher), lets the system choose: such a port is never
// taken and never shared.
std::vector<listen_port> listen_ports(const po::variables_map& vm) {
  using cryptonote::core_rpc_server;
  const cryptonote::rpc_args::descriptors rpc_args;
  std::vector<listen_port> out;
  const auto add = [&out](const char* option, const std::string& value, const std::string& ip,
                          const std::string& port_text) {
    std::uint16_t port = 0;
    if (!tesso::string_tools::get_xtype_from_string(port, port_text) || port == 0) return;
    out.push_back({std::string("--") + option, value, ip.empty() ? "0.0.0.0" : ip, port});
  };
  const auto add_port = [&](const char* option, const std::string& ip, const std::string& port_text) {
    add(option, port_text, ip, port_text);
  };
  add_port(core_rpc_server::arg_rpc_bind_port.name, command_line::get_arg(vm, rpc_args.rpc_bind_ip),
           command_line::get_arg(vm, core_rpc_server::arg_rpc_bind_port));
  if (!command_line::is_arg_defaulted(vm, core_rpc_server::arg_rpc_restricted_bind_port))
    add_port(core_rpc_server::arg_rpc_restricted_bind_port.name,
             command_line::get_arg(vm, rpc_args.rpc_restricted_bind_ip),
             command_line::get_arg(vm, core_rpc_server::arg_rpc_restricted_bind_port));
  if (command_line::get_arg(vm, daemon_args::arg_no_zmq)) return out;
  add_port(daemon_args::arg_zmq_rpc_bind_port.name, command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_ip),
           command_line::get_arg(vm, daemon_args::arg_zmq_rpc_bind_port));
  // The option's own check admits no other tcp:// form.
  const std::string local_tcp = "tcp://127.0.0.1:";
  for (const std::string& endpoint : command_line::get_arg(vm, daemon_args::arg_zmq_pub))
    if (endpoint.compare(0, local_tcp.size(), local_tcp) == 0)
      add(daemon_args::arg_zmq_pub.name, endpoint, "127.0.0.1", endpoint.substr(local_tcp.size()));
  return out;
}

bool overlap(const listen_port& a, const listen_port& b) {
  return a.port == b.port && (a.ip == b.ip || a.ip == "0.0.0.0" || b.ip == "0.0.0.0");
}

// Binds and listens as the servers do, SO_REUSEADDR included (a port whose
// last accepted connections wait in TIME-WAIT is free to them; one another
// program's connection used as its own end is not), and closes at once.
// The errno of the failed step; 0 when it listened, or when the address is no
// IPv4 literal, which the server itself refuses with its reason.
int try_listen(const listen_port& where) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(where.port);
  if (::inet_pton(AF_INET, where.ip.c_str(), &address.sin_addr) != 1) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  int error = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
    error = errno;
  ::close(fd);
  return error;
}

std::string error_text(int error) { return std::generic_category().message(error); }

// The system refuses a port to a listener while another socket holds it: a
// listener, or a connection that uses it as its own end, also one closed a
// moment ago. The advice follows who holds it.
std::string held_port(const listen_port& where, const std::string& address) {
  sockaddr_in ip{};
  ::inet_pton(AF_INET, where.ip.c_str(), &ip.sin_addr);
  const platform::port_holder holder = platform::tcp_port_holder(ip.sin_addr.s_addr, where.port);
  // Setting that list replaces it: the advice is to add to it.
  const std::string reserve =
      "add the node's ports to those net.ipv4.ip_local_reserved_ports holds, keeping the ones there (see "
      "docs/running.md)";
  switch (holder.what) {
    case platform::port_holder::kind::listener:
      return "another program listens on " + address;
    case platform::port_holder::kind::connection:
      if (holder.state == "TIME-WAIT")
        return "a closed connection holds " + address +
               " (TIME-WAIT, for up to a minute); wait, give another port, or " + reserve;
      return "an open connection uses " + address + " as its own end (" + holder.state + "); give another port, or " +
             reserve;
    case platform::port_holder::kind::unknown:
      break;
  }
  return "cannot listen on " + address + ": " + error_text(EADDRINUSE);
}

}  // namespace

std::vector<el::base::KeptPlace> kept_places(const std::string& data_dir) {
  std::vector<std::string> names = cryptonote::core_rpc_server::generated_tls_files();
  // A node on another port than the network's keeps its peer state in a
  // folder named after the port: every such folder's is kept, whatever this
  // run's port.
  names.insert(names.end(), {daemon_args::lock_file_name, "p2pstate.bin", "+([0-9])/p2pstate.bin", "rpcpayments.bin",
                             "rpcpayments.bin.old"});
  return {{(bf::path(data_dir) / "lmdb").string(), {}, "in the chain store's folder"},
          {data_dir, names, "a file the node keeps in its data directory"}};
}

namespace {

// Every option whose value names a file the node reads or writes, or a
// program it runs: the one list the rule on the log's files reads, so that
// a new option of the kind is kept once it is added here.
enum class names { file, program, ipc_socket, miner_files };
struct file_option {
  const char* option;
  names kind;
  // Read by the start with no check of its own before (the configuration
  // file waits on a FIFO as its stop allows, the TLS files have theirs).
  bool read_unchecked;
};
constexpr file_option file_options[] = {
    {"config-file", names::file, false},
    {"rpc-ssl-private-key", names::file, false},
    {"rpc-ssl-certificate", names::file, false},
    {"rpc-ssl-ca-certificates", names::file, false},
    {"ban-list", names::file, true},
    {"extra-messages-file", names::miner_files, true},
    {"zmq-pub", names::ipc_socket, false},
    {"block-notify", names::program, false},
    {"reorg-notify", names::program, false},
    {"block-rate-notify", names::program, false},
};

// The option's values as given (or its default), a list's each.
std::vector<std::string> values_of(const po::variables_map& vm, const char* option) {
  const auto at = vm.find(option);
  if (at == vm.end() || at->second.empty()) return {};
  if (const auto* one = boost::any_cast<std::string>(&at->second.value())) return {*one};
  if (const auto* many = boost::any_cast<std::vector<std::string>>(&at->second.value())) return *many;
  return {};
}

}  // namespace

std::vector<option_file> option_files(const po::variables_map& vm) {
  std::vector<option_file> out;
  for (const file_option& entry : file_options) {
    const std::string named = std::string("the --") + entry.option;
    for (const std::string& value : values_of(vm, entry.option)) {
      if (value.empty()) continue;
      switch (entry.kind) {
        case names::file:
          out.push_back({entry.option, value, named + " file", entry.read_unchecked});
          break;
        case names::program:
          // The first word is the program, as the notification splits it.
          out.push_back({entry.option, value.substr(0, value.find_first_of(" \t")), named + " program", false});
          break;
        case names::ipc_socket:
          if (value.compare(0, 6, "ipc://") == 0)
            out.push_back({entry.option, value.substr(6), named + " socket", false});
          break;
        case names::miner_files:
          for (const auto& [file, what] : cryptonote::miner::option_files(vm))
            out.push_back({entry.option, file, what, entry.read_unchecked});
          break;
      }
    }
  }
  return out;
}

std::vector<el::base::KeptPlace> kept_places(const std::string& data_dir, const po::variables_map& vm) {
  std::vector<el::base::KeptPlace> places = kept_places(data_dir);
  // Beside those, the checkpoints file and the default log's record of its rolled files.
  for (const el::base::KeptPlace& place : kept_places(data_dir))
    if (place.folder == data_dir && !place.names.empty()) {
      places.push_back({data_dir, {"checkpoints.json"}, place.what});
      places.push_back({data_dir, {std::string(daemon_args::log_file_name) + ".rolled"}, place.what, true});
      break;
    }
  const auto add = [&places](const std::string& path, const std::string& what) {
    if (!path.empty()) places.push_back(el::base::LogPaths::fileKept(bf::absolute(path).string(), what));
  };
  add(cryptonote::drav_notice_public_key_path, "the update notice's key");
  add(cryptonote::drav_notice_file_path, "the update notice");
  for (const option_file& file : option_files(vm)) add(file.path, file.what);
  return places;
}

std::string read_file_refusal(const po::variables_map& vm) {
  for (const option_file& file : option_files(vm)) {
    struct stat st {};
    // Missing files are named by their readers; what else is there must not hold the start.
    if (!file.read_unchecked || ::stat(file.path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const std::string what = tesso::file_io_utils::file_kind(st.st_mode);
    if (file.what == std::string("the --") + file.option + " file")
      return "--" + file.option + " " + file.path + ": is " + what + ", not a file";
    return "--" + file.option + " " + values_of(vm, file.option.c_str()).front() + ": " + file.path + ", " + file.what +
           ", is " + what + ", not a file";
  }
  return {};
}

std::string log_on_kept_file(const std::string& log_file) {
  const std::optional<el::base::KeptHit> hit = el::base::LogPaths::process().kept(log_file);
  if (!hit) return {};
  return "that is " + hit->path + ", " + hit->what + "; give the path of a file of its own";
}

std::string listen_refusal(const po::variables_map& vm) {
  const std::vector<listen_port> ports = listen_ports(vm);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string named = ports[i].option + " " + ports[i].value + ": ";
    for (std::size_t j = 0; j < i; ++j)
      if (overlap(ports[j], ports[i]))
        return named + ports[j].option + " gives that port too; each server needs a port of its own";
  }
  for (const listen_port& where : ports) {
    const int error = try_listen(where);
    if (error == 0) continue;
    const std::string address = where.ip + ":" + std::to_string(where.port);
    const std::string named = where.option + " " + where.value + ": ";
    if (error == EADDRINUSE) return named + held_port(where, address);
    return named + "cannot listen on " + address + ": " + error_text(error);
  }
  return {};
}

std::string data_dir_refusal(const std::string& data_dir) {
  const std::string advice = "; give the path of a folder, or of one to be made";
  for (bf::path at = bf::absolute(data_dir); !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) {
      // Not there, or below what is no folder: the first that is there decides.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return {};  // what cannot be looked at is named by what meets it
    }
    if (S_ISDIR(st.st_mode)) return {};
    const std::string what = tesso::file_io_utils::file_kind(st.st_mode) + ", not a folder";
    if (at == bf::absolute(data_dir)) return "--data-dir " + data_dir + ": that is " + what + advice;
    return "--data-dir " + data_dir + ": " + at.string() + " on its path is " + what + advice;
  }
  return {};
}

std::string tls_file_refusal(const po::variables_map& vm) {
  const cryptonote::rpc_args::descriptors args;
  const auto ssl = cryptonote::rpc_args::process_ssl(vm, true);
  // Without TLS no file is read.
  if (!ssl || !*ssl) return {};
  const std::string& key = ssl->m_auth.m_private_key_path;
  const std::string& certificate = ssl->m_auth.m_certificate_path;
  const auto named = [](const char* option, const std::string& path) {
    return std::string("--") + option + " " + path;
  };
  // One alone would leave the server nothing to serve.
  if (key.empty() != certificate.empty()) {
    const bool has_key = !key.empty();
    return named(has_key ? args.rpc_ssl_private_key.name : args.rpc_ssl_certificate.name, has_key ? key : certificate) +
           ": --" + (has_key ? args.rpc_ssl_certificate.name : args.rpc_ssl_private_key.name) +
           " is not given; the key and the certificate go together";
  }
  using file_t = tesso::net_utils::ssl_file_fault::file_t;
  const tesso::net_utils::ssl_file_fault fault =
      ssl->own_files_fault(named(args.rpc_ssl_certificate.name, certificate));
  switch (fault.file) {
    case file_t::ca:
      return named(args.rpc_ssl_ca_certificates.name, ssl->m_ca_path) + ": " + fault.reason;
    case file_t::key:
      return named(args.rpc_ssl_private_key.name, key) + ": " + fault.reason;
    case file_t::certificate:
      return named(args.rpc_ssl_certificate.name, certificate) + ": " + fault.reason;
    case file_t::none:
      break;
  }
  // Without a pair of its own the node serves the one it keeps: its faults
  // are the data directory's (core_rpc_server::data_dir_pair_refusal).
  return {};
}

std::string complete_rpc_login(po::variables_map& vm) {
  const cryptonote::rpc_args::descriptors args;
  std::string source = std::string("--") + args.rpc_login.name;
  std::string text;
  if (command_line::has_arg(vm, args.rpc_login)) {
    text = command_line::get_arg(vm, args.rpc_login);
  } else {
    const char* env = std::getenv("RPC_LOGIN");
    if (env == nullptr || *env == '\0') return {};
    text = env;
    source = "RPC_LOGIN";
  }
  if (text.empty()) return source + " is empty: give user or user:password";
  const std::size_t colon = text.find(':');
  if (colon == 0) return "Username specified with " + source + " cannot be empty";
  // With its password, the servers take the login as it is.
  if (colon != std::string::npos) return {};
  const std::string user = text;
  auto login = tools::login::parse(std::move(text), true, &cryptonote::rpc_args::prompt_password);
  const std::string named = source + " " + user + ": ";
  if (!login) return named + "the password could not be read";
  const tesso::wipeable_string& password = login->password.password();
  if (password.empty())
    return named + (platform::stdin_is_terminal()
                        ? "the password is empty"
                        : "no password on standard input (give it as the first line there, or give user:password)");
  std::string full = user + ":" + std::string(password.data(), password.size());
  vm.erase(args.rpc_login.name);
  vm.emplace(args.rpc_login.name, po::variable_value(boost::any(std::move(full)), false));
  return {};
}

}  // namespace daemonize
