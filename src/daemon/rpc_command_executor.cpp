#include "daemon/rpc_command_executor.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/pruning.h"
#include "cryptonote_basic/difficulty.h"
#include "daemon/rpc_command_executor_call.h"
#include "daemon/version.h"
#include "tesso/string_tools.h"

namespace daemonize {

std::string make_error(const std::string& base, const std::string& status) {
  if (status == "OK") return base;
  return base + " -- " + status;
}

bool in_process_mining_status(cryptonote::core_rpc_server& server,
                              const cryptonote::COMMAND_RPC_MINING_STATUS::request_t& req,
                              cryptonote::COMMAND_RPC_MINING_STATUS::response_t& res, const std::string& fail_message,
                              bool& busy) {
  if (!server.on_mining_status(req, res, nullptr)) {
    tools::fail_msg_writer() << fail_message;
    return false;
  }
  if (res.status == "BUSY") {
    busy = true;
  } else if (res.status != "OK") {
    tools::fail_msg_writer() << make_error(fail_message, res.status);
    return false;
  }
  return true;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

namespace {
const char metric_prefixes[] = "kMGTPEZY";

// Counts the divisions by 1000 that bring the value below a million; false
// when even seven do not.
bool get_metric_prefix(cryptonote::difficulty_type hr, double& hr_d, char& prefix) {
  if (hr < 1000) {
    prefix = 0;
    return false;
  }
  std::size_t i = 0;
  while (hr >= 1000000 && i + 1 < sizeof(metric_prefixes) - 1) {
    hr /= 1000;
    ++i;
  }
  if (hr >= 1000000) return false;
  hr_d = hr.convert_to<double>() / 1000.0;
  prefix = metric_prefixes[i];
  return true;
}

// Short of its target the node never shows 100.0.
float sync_percentage(std::uint64_t height, std::uint64_t target) {
  const std::uint64_t divisor = target == 0 ? height : std::max(height, target);
  if (divisor == 0) return 100.0f;
  float pc = 100.0f * height / divisor;
  if (height < divisor && pc > 99.9f) return 99.9f;
  return pc;
}
}  // namespace

std::string get_mining_speed(cryptonote::difficulty_type hr) {
  double hr_d = 0;
  char prefix = 0;
  if (get_metric_prefix(hr, hr_d, prefix)) return format_text("%.2f %cH/s", hr_d, prefix);
  return format_text("%.0f H/s", hr.convert_to<double>());
}

t_rpc_command_executor::t_rpc_command_executor(std::uint32_t ip, std::uint16_t port,
                                               const boost::optional<tools::login>& login,
                                               const tesso::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                                               cryptonote::core_rpc_server* rpc_server)
    : m_rpc_client(nullptr), m_rpc_server(rpc_server), m_is_rpc(is_rpc) {
  if (is_rpc) {
    boost::optional<tesso::net_utils::http::login> http_login{};
    if (login) http_login.emplace(login->username, login->password.password());
    m_rpc_client = std::make_unique<tools::t_rpc_client>(ip, port, std::move(http_login), ssl_options);
  } else if (rpc_server == nullptr) {
    throw std::runtime_error("If not calling commands via RPC, rpc_server pointer must be non-null");
  }
}

t_rpc_command_executor::~t_rpc_command_executor() = default;

bool t_rpc_command_executor::print_status() {
  if (!m_is_rpc) {
    tools::success_msg_writer() << "print_status makes no sense in interactive mode";
    return true;
  }
  if (m_rpc_client->test_connection())
    tools::success_msg_writer() << TARVIK_PROGRAM_NAME " is running";
  else
    tools::fail_msg_writer() << TARVIK_PROGRAM_NAME " is NOT running";
  return true;
}

bool t_rpc_command_executor::stop_daemon() {
  cryptonote::rpc_client::request_of<cryptonote::COMMAND_RPC_STOP_DAEMON> req;
  cryptonote::rpc_client::response_of<cryptonote::COMMAND_RPC_STOP_DAEMON> res;
  if (invoke<cryptonote::COMMAND_RPC_STOP_DAEMON>(req, res, "Daemon did not stop",
                                                  &cryptonote::core_rpc_server::on_stop_daemon))
    tools::success_msg_writer() << "Stop signal sent";
  return true;
}

bool t_rpc_command_executor::stop_mining() {
  cryptonote::rpc_client::request_of<cryptonote::COMMAND_RPC_STOP_MINING> req;
  cryptonote::rpc_client::response_of<cryptonote::COMMAND_RPC_STOP_MINING> res;
  if (invoke<cryptonote::COMMAND_RPC_STOP_MINING>(req, res, "Mining did not stop",
                                                  &cryptonote::core_rpc_server::on_stop_mining))
    tools::success_msg_writer() << "Mining stopped";
  return true;
}

bool t_rpc_command_executor::save_blockchain() {
  cryptonote::rpc_client::request_of<cryptonote::COMMAND_RPC_SAVE_BC> req;
  cryptonote::rpc_client::response_of<cryptonote::COMMAND_RPC_SAVE_BC> res;
  if (invoke<cryptonote::COMMAND_RPC_SAVE_BC>(req, res, "Couldn't save blockchain",
                                              &cryptonote::core_rpc_server::on_save_bc))
    tools::success_msg_writer() << "Blockchain saved";
  return true;
}

bool t_rpc_command_executor::show_status() {
  const cryptonote::several_snapshots_allowed figures(labelled_figures);
  using namespace cryptonote;
  rpc_client::request_of<COMMAND_RPC_GET_INFO> ireq;
  rpc_client::response_of<COMMAND_RPC_GET_INFO> ires;
  rpc_client::request_of<COMMAND_RPC_HARD_FORK_INFO> hfreq;
  rpc_client::response_of<COMMAND_RPC_HARD_FORK_INFO> hfres;
  rpc_client::request_of<COMMAND_RPC_MINING_STATUS> mreq;
  rpc_client::response_of<COMMAND_RPC_MINING_STATUS> mres;
  const std::string fail_message = "Problem fetching info";
  hfreq.version = 0;

  if (!invoke<COMMAND_RPC_GET_INFO>(ireq, ires, fail_message, &core_rpc_server::on_get_info)) return true;
  if (!invoke<COMMAND_RPC_HARD_FORK_INFO>(hfreq, hfres, fail_message, &core_rpc_server::on_hard_fork_info)) return true;

  bool has_mining_info = true;
  bool mining_busy = false;
  if (m_is_rpc) {
    // A node that will not tell its mining state still gets its status line.
    has_mining_info = m_rpc_client->rpc_request(mreq, mres, "/mining_status", fail_message);
  } else {
    if (!in_process_mining_status(*m_rpc_server, mreq, mres, fail_message, mining_busy)) return true;
  }

  const std::time_t now = std::time(nullptr);
  const std::uint64_t net_height = std::max(ires.height, ires.target_height);

  std::string bootstrap_msg;
  if (ires.was_bootstrap_ever_used) {
    bootstrap_msg = ", bootstrapping from " + ires.bootstrap_daemon_address;
    if (ires.untrusted)
      bootstrap_msg +=
          format_text(", local height: %llu (%.1f%%)", static_cast<unsigned long long>(ires.height_without_bootstrap),
                      static_cast<double>(sync_percentage(ires.height_without_bootstrap, net_height)));
    else
      bootstrap_msg += " was used before";
  }

  // A target of 0 only comes from a misbehaving remote node: no fork note and
  // no hash rate rather than a division by zero.
  std::string fork_msg;
  const std::uint64_t earliest = hfres.earliest_height;
  if (earliest == net_height) {
    fork_msg = " (forking now)";
  } else if (earliest > net_height && ires.target != 0) {
    const std::uint64_t blocks_per_day = 86400 / ires.target;
    const std::uint64_t dblocks = earliest - net_height;
    if (dblocks <= 30)
      fork_msg = format_text(" (next fork in %u blocks)", static_cast<unsigned>(dblocks));
    else if (dblocks <= blocks_per_day / 2 && blocks_per_day / 24 != 0)
      fork_msg = format_text(" (next fork in %.1f hours)",
                             static_cast<double>(dblocks / static_cast<float>(blocks_per_day / 24)));
    else if (dblocks <= blocks_per_day * 30 && blocks_per_day != 0)
      fork_msg =
          format_text(" (next fork in %.1f days)", static_cast<double>(dblocks / static_cast<float>(blocks_per_day)));
  }

  difficulty_type net_hash = 0;
  difficulty_type difficulty = 0;
  if (ires.target != 0 && parse_difficulty(ires.wide_difficulty, difficulty)) net_hash = difficulty / ires.target;

  std::string mining_msg;
  if (!has_mining_info)
    mining_msg = "mining info unavailable";
  else if (mining_busy)
    mining_msg = "syncing";
  else if (mres.active)
    mining_msg =
        std::string(mres.is_background_mining_enabled ? "smart " : "") + "mining at " + get_mining_speed(mres.speed);
  else
    mining_msg = "not mining";

  const char* network = ires.testnet ? "testnet" : ires.stagenet ? "stagenet" : "mainnet";
  std::string line = format_text(
      "Height: %llu/%llu (%.1f%%) on %s%s, %s, net hash %s, v%u%s, %u(out)+%u(in) connections",
      static_cast<unsigned long long>(ires.height), static_cast<unsigned long long>(net_height),
      static_cast<double>(sync_percentage(ires.height, ires.target_height)), network, bootstrap_msg.c_str(),
      mining_msg.c_str(), get_mining_speed(net_hash).c_str(), static_cast<unsigned>(hfres.version), fork_msg.c_str(),
      static_cast<unsigned>(ires.outgoing_connections_count), static_cast<unsigned>(ires.incoming_connections_count));
  if (ires.start_time != 0) {
    const double uptime = static_cast<double>(now) - static_cast<double>(ires.start_time);
    line += format_text(", uptime %ud %uh %um %us", static_cast<unsigned>(std::floor(uptime / 60 / 60 / 24)),
                        static_cast<unsigned>(std::floor(std::fmod(uptime / 60 / 60, 24))),
                        static_cast<unsigned>(std::floor(std::fmod(uptime / 60, 60))),
                        static_cast<unsigned>(std::floor(std::fmod(uptime, 60))));
  }
  tools::success_msg_writer() << line;
  return true;
}

bool t_rpc_command_executor::print_height() {
  cryptonote::rpc_client::request_of<cryptonote::COMMAND_RPC_GET_HEIGHT> req;
  cryptonote::rpc_client::response_of<cryptonote::COMMAND_RPC_GET_HEIGHT> res;
  if (invoke<cryptonote::COMMAND_RPC_GET_HEIGHT>(req, res, "Unsuccessful", &cryptonote::core_rpc_server::on_get_height))
    tools::success_msg_writer() << res.height;
  return true;
}

bool t_rpc_command_executor::sync_info() {
  using namespace cryptonote;
  rpc_client::request_of<COMMAND_RPC_SYNC_INFO> req;
  rpc_client::response_of<COMMAND_RPC_SYNC_INFO> res;
  if (!invoke<COMMAND_RPC_SYNC_INFO>(req, res, "Unsuccessful", &core_rpc_server::on_sync_info)) return true;

  const std::uint64_t target = std::max(res.target_height, res.height);
  // An empty chain is its own target.
  const double pc = target == 0 ? 100.0 : 100.0 * res.height / target;
  tools::success_msg_writer() << "Height: " << res.height << ", target: " << target << " (" << pc << "%)";
  std::uint64_t download = 0;
  for (const auto& p : res.peers) download += p.info.current_download;
  tools::success_msg_writer() << "Downloading at " << download << " kB/s";
  if (res.next_needed_pruning_seed)
    tools::success_msg_writer() << "Next needed pruning seed: " << res.next_needed_pruning_seed;

  tools::success_msg_writer() << std::to_string(res.peers.size()) << " peers";
  tools::success_msg_writer() << "Remote Host                        Peer_ID   State   Prune_Seed          Height  DL "
                                 "kB/s, Queued Blocks / MB";
  for (const auto& p : res.peers) {
    const std::string address = tesso::string_tools::pad_string(p.info.address, 24);
    std::uint64_t nblocks = 0;
    std::uint64_t size = 0;
    for (const auto& s : res.spans) {
      if (s.connection_id == p.info.connection_id) {
        nblocks += s.nblocks;
        size += s.size;
      }
    }
    std::ostringstream seed;
    seed << std::hex << p.info.pruning_seed;
    tools::success_msg_writer() << address << "  " << p.info.peer_id << "  "
                                << tesso::string_tools::pad_string(p.info.state, 16) << "  "
                                << tesso::string_tools::pad_string(seed.str(), 8) << "  " << p.info.height << "  "
                                << p.info.current_download << " kB/s, " << nblocks << " blocks / " << size / 1e6
                                << " MB queued";
  }

  std::uint64_t total_size = 0;
  for (const auto& s : res.spans) total_size += s.size;
  tools::success_msg_writer() << std::to_string(res.spans.size()) << " spans, " << total_size / 1e6 << " MB";
  tools::success_msg_writer() << res.overview;
  for (const auto& s : res.spans) {
    const std::string address = tesso::string_tools::pad_string(s.remote_address, 24);
    const std::uint32_t seed = tools::get_pruning_seed(s.start_block_height, std::numeric_limits<std::uint64_t>::max(),
                                                       CRYPTONOTE_PRUNING_LOG_STRIPES);
    std::ostringstream line;
    line << address << "  " << s.nblocks << "/" << std::hex << seed << std::dec << " (" << s.start_block_height << " - "
         << (s.start_block_height + s.nblocks - 1);
    if (s.size == 0)
      line << ")  -";
    else
      line << ", " << static_cast<std::uint64_t>(s.size / 1000.0) << " kB)  "
           << static_cast<std::uint32_t>(s.rate / 1000.0) << " kB/s (" << s.speed / 100.0f << ")";
    tools::success_msg_writer() << line.str();
  }
  return true;
}

}  // namespace daemonize
