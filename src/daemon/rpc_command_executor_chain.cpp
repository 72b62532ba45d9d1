// The console's network, peer, bandwidth, block and chain commands.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>

#include "common/text_format.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/money_text.h"
#include "daemon/rpc_command_executor_call.h"
#include "tesso/hex.h"
#include "tesso/median.h"
#include "tesso/misc_time.h"
#include "tesso/span.h"

namespace daemonize {

using namespace cryptonote;

namespace {

constexpr std::uint32_t unlimited_peers = 4294967295u;
constexpr std::uint64_t white_list_capacity = 1000;
constexpr std::uint64_t gray_list_capacity = 5000;

void print_peer_limit(const char* direction, std::uint32_t limit) {
  tools::msg_writer() << "Max number of " << direction << " peers set to "
                      << (limit == unlimited_peers ? std::string("unlimited") : std::to_string(limit)) << std::endl;
}

// A wide number of an answer in decimal; a text that is no number is shown as
// it came.
std::string wide_decimal(const std::string& text) {
  difficulty_type value = 0;
  if (!parse_difficulty(text, value)) return text;
  std::ostringstream out;
  out << value;
  return out.str();
}

difficulty_type wide_value(const std::string& text) {
  difficulty_type value = 0;
  if (!parse_difficulty(text, value)) return 0;
  return value;
}

enum class range_pick { fetch, none, stop };

// Headers chosen by the chain height of an information read already made.
// The two are separate calls and the chain may move in between: a pop gets
// the range refused, and a switch to a chain at least as long answers it from
// that chain at the same heights. The range, which ends at the information's
// top, stands when `same_top` finds that top its last header; otherwise any
// refusal is dropped, the information read again and the range chosen anew.
// After a few tries the last refusal, or one line that the chain kept
// changing, stands. `pick(height)` sets the range, or says there is none, or
// has printed why it stops. False once a failure line has been printed or
// `pick` stopped.
template <class ReadInfo, class Height, class Pick, class ReadRange, class SameTop>
bool headers_by_height(ReadInfo read_info, Height height, Pick pick, ReadRange read_range, SameTop same_top) {
  const cryptonote::several_snapshots_allowed tied(range_tied_to_top);
  constexpr int tries = 4;
  for (int attempt = 1;; ++attempt) {
    const range_pick chosen = pick(height());
    if (chosen != range_pick::fetch) return chosen == range_pick::none;
    if (attempt == tries) {
      if (!read_range()) return false;
      if (same_top()) return true;
      tools::fail_msg_writer() << "Failed calling getblockheadersrange -- the chain kept changing between the calls";
      return false;
    }
    {
      tools::held_failures held;
      if (read_range() && same_top()) return true;
      held.drop();
    }
    // Outside the hold: when the node is gone, this failure is the one line.
    if (!read_info()) return false;
  }
}

// A range read after the information is of the same chain when its last
// header is the top the information named: the id, as a chain at least as
// long has blocks at the same heights.
bool ends_at_top(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& range,
                 const COMMAND_RPC_GET_INFO::response_t& info) {
  return !range.headers.empty() && range.headers.back().hash == info.top_block_hash;
}

void print_peer(const std::string& prefix, const peer& p, bool pruned_only, bool publicrpc_only) {
  if (pruned_only && p.pruning_seed == 0) return;
  if (publicrpc_only && p.rpc_port == 0) return;
  const std::string id = format_text("%016llx", static_cast<unsigned long long>(p.id));
  const std::string address = p.host + ":" + std::to_string(p.port);
  const std::string rpc_port = p.rpc_port ? std::to_string(p.rpc_port) : "-";
  const std::string credits =
      p.rpc_credits_per_hash ? format_text("%*.*f", 2, 2, p.rpc_credits_per_hash / static_cast<float>(16777216)) : "-";
  const std::string seed = format_text("%x", static_cast<unsigned>(p.pruning_seed));
  const std::string last_seen =
      p.last_seen == 0
          ? std::string("never")
          : tesso::misc_utils::get_time_interval_string(std::time(nullptr) - static_cast<std::time_t>(p.last_seen));
  tools::msg_writer() << format_text("%-10s %-25s %-25s %-5s %-5s %-4s %s", prefix.c_str(), id.c_str(), address.c_str(),
                                     rpc_port.c_str(), credits.c_str(), seed.c_str(), last_seen.c_str());
}

void print_block_header(const block_header_response& header) {
  tools::success_msg_writer() << "timestamp: " << header.timestamp << " ("
                              << tools::get_human_readable_timestamp(header.timestamp) << ")\n"
                              << "previous hash: " << header.prev_hash << "\n"
                              << "nonce: " << header.nonce << "\n"
                              << "is orphan: " << (header.orphan_status ? 1 : 0) << "\n"
                              << "height: " << header.height << "\n"
                              << "depth: " << header.depth << "\n"
                              << "hash: " << header.hash << "\n"
                              << "difficulty: " << wide_decimal(header.wide_difficulty) << "\n"
                              << "cumulative difficulty: " << wide_decimal(header.wide_cumulative_difficulty) << "\n"
                              << "POW hash: " << header.pow_hash << "\n"
                              << "block size: " << header.block_size << "\n"
                              << "block weight: " << header.block_weight << "\n"
                              << "long term weight: " << header.long_term_weight << "\n"
                              << "num txes: " << header.num_txes << "\n"
                              << "reward: " << print_money(header.reward) << "\n"
                              << "miner tx hash: " << header.miner_tx_hash;
}

// ", 990 v16, 10 v17" without the leading separator.
std::string version_counts(const std::array<std::uint32_t, 256>& counts) {
  std::string out;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    if (counts[v] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(counts[v]) + " v" + std::to_string(v);
  }
  return out;
}

}  // namespace

std::string get_human_time_ago(std::int64_t t, std::int64_t now) {
  if (t == now) return "now";
  const std::uint64_t dt = t > now ? static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(now)
                                   : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(t);
  std::string s;
  if (dt < 90)
    s = std::to_string(dt) + " seconds";
  else if (dt < 90 * 60)
    s = std::to_string(dt / 60) + " minutes";
  else if (dt < 36 * 3600)
    s = std::to_string(dt / 3600) + " hours";
  else
    s = std::to_string(dt / 86400) + " days";
  return s + " " + (t > now ? "in the future" : "ago");
}

// ---- network, peers and bandwidth -------------------------------------------

bool t_rpc_command_executor::print_connections() {
  rpc_client::request_of<COMMAND_RPC_GET_CONNECTIONS> req;
  rpc_client::response_of<COMMAND_RPC_GET_CONNECTIONS> res;
  if (!invoke<COMMAND_RPC_GET_CONNECTIONS>(req, res, "Unsuccessful", &core_rpc_server::on_get_connections)) return true;

  std::size_t host_width = 15;
  for (const auto& info : res.connections) host_width = std::max(host_width, 8 + info.address.size());

  std::ostringstream header;
  header << std::left << std::setw(host_width) << "Remote Host" << std::setw(8) << "Type" << std::setw(6) << "SSL"
         << std::setw(20) << "Peer id" << std::setw(20) << "Support Flags" << std::setw(30)
         << "Recv/Sent (inactive,sec)" << std::setw(25) << "State" << std::setw(20) << "Livetime(sec)" << std::setw(12)
         << "Down (kB/s)" << std::setw(14) << "Down(now)" << std::setw(10) << "Up (kB/s)" << std::setw(13) << "Up(now)"
         << "\n";
  tools::msg_writer() << header.str();

  for (const auto& info : res.connections) {
    const std::string address = (info.incoming ? "INC " : "OUT ") + info.address;
    const char* type = "invalid";
    switch (info.address_type) {
      case 1:
        type = "IPv4";
        break;
      case 2:
        type = "IPv6";
        break;
      case 3:
        type = "I2P";
        break;
      case 4:
        type = "Tor";
        break;
      default:
        break;
    }
    const std::string counts = std::to_string(info.recv_count) + "(" + std::to_string(info.recv_idle_time) + ")/" +
                               std::to_string(info.send_count) + "(" + std::to_string(info.send_idle_time) + ")";
    std::ostringstream line;
    line << std::left << std::setw(host_width) << address << std::setw(8) << type << std::setw(6)
         << (info.ssl ? "yes" : "no") << std::setw(20) << info.peer_id << std::setw(20) << info.support_flags
         << std::setw(30) << counts << std::setw(25) << info.state << std::setw(20) << info.live_time << std::setw(12)
         << info.avg_download << std::setw(14) << info.current_download << std::setw(10) << info.avg_upload
         << std::setw(13) << info.current_upload << (info.localhost ? "[LOCALHOST]" : "")
         << (info.local_ip ? "[LAN]" : "");
    tools::msg_writer() << line.str();
  }
  return true;
}

bool t_rpc_command_executor::print_peer_list(bool white, bool gray, std::uint64_t limit, bool pruned_only,
                                             bool publicrpc_only) {
  rpc_client::request_of<COMMAND_RPC_GET_PEER_LIST> req;
  rpc_client::response_of<COMMAND_RPC_GET_PEER_LIST> res;
  const std::string fail_message = "Couldn't retrieve peer list";
  req.public_only = false;
  req.include_blocked = true;
  if (m_is_rpc) {
    if (!m_rpc_client->rpc_request(req, res, "/get_peer_list", fail_message)) return false;
  } else if (!m_rpc_server->on_get_peer_list(req, res, nullptr) || res.status != "OK") {
    tools::fail_msg_writer() << fail_message;
    return false;
  }

  auto print_list = [&](const std::vector<peer>& list, const char* prefix) {
    const std::size_t n =
        limit == 0 ? list.size() : static_cast<std::size_t>(std::min<std::uint64_t>(limit, list.size()));
    for (std::size_t i = 0; i < n; ++i) print_peer(prefix, list[i], pruned_only, publicrpc_only);
  };
  if (white) print_list(res.white_list, "white");
  if (gray) print_list(res.gray_list, "gray");
  return true;
}

bool t_rpc_command_executor::print_peer_list_stats() {
  rpc_client::request_of<COMMAND_RPC_GET_PEER_LIST> req;
  rpc_client::response_of<COMMAND_RPC_GET_PEER_LIST> res;
  const std::string fail_message = "Couldn't retrieve peer list";
  req.public_only = false;
  req.include_blocked = true;
  if (m_is_rpc) {
    if (!m_rpc_client->rpc_request(req, res, "/get_peer_list", fail_message)) return false;
  } else if (!m_rpc_server->on_get_peer_list(req, res, nullptr) || res.status != "OK") {
    tools::fail_msg_writer() << fail_message;
    return false;
  }
  tools::msg_writer() << "White list size: " << res.white_list.size() << "/" << white_list_capacity << " ("
                      << res.white_list.size() * 100.0 / white_list_capacity << "%)" << std::endl
                      << "Gray list size: " << res.gray_list.size() << "/" << gray_list_capacity << " ("
                      << res.gray_list.size() * 100.0 / gray_list_capacity << "%)";
  return true;
}

bool t_rpc_command_executor::print_net_stats() {
  rpc_client::request_of<COMMAND_RPC_GET_NET_STATS> sreq;
  rpc_client::response_of<COMMAND_RPC_GET_NET_STATS> sres;
  rpc_client::request_of<COMMAND_RPC_GET_LIMIT> lreq;
  rpc_client::response_of<COMMAND_RPC_GET_LIMIT> lres;
  if (!invoke<COMMAND_RPC_GET_NET_STATS>(sreq, sres, "Unsuccessful", &core_rpc_server::on_get_net_stats)) return true;
  if (!invoke<COMMAND_RPC_GET_LIMIT>(lreq, lres, "Unsuccessful", &core_rpc_server::on_get_limit)) return true;

  const std::uint64_t seconds = static_cast<std::uint64_t>(std::time(nullptr)) - sres.start_time;
  // A limit of 0 has no share to show.
  auto side = [&](const char* word, std::uint64_t bytes, std::uint64_t packets, std::uint64_t limit_kb) {
    const std::uint64_t average = seconds == 0 ? 0 : bytes / seconds;
    const std::uint64_t limit = limit_kb * 1024;
    const std::string share = limit == 0 ? std::string("-") : format_text("%.2f%%", average * 100.0 / limit);
    tools::success_msg_writer() << format_text(
        "%s %llu bytes (%s) in %llu packets in %s, average %s/s = %s of the limit of %s/s", word,
        static_cast<unsigned long long>(bytes), tools::get_human_readable_bytes(bytes).c_str(),
        static_cast<unsigned long long>(packets), tools::get_human_readable_timespan(seconds).c_str(),
        tools::get_human_readable_bytes(average).c_str(), share.c_str(),
        tools::get_human_readable_bytes(limit).c_str());
  };
  side("Received", sres.total_bytes_in, sres.total_packets_in, lres.limit_down);
  side("Sent", sres.total_bytes_out, sres.total_packets_out, lres.limit_up);
  return true;
}

bool t_rpc_command_executor::in_peers(bool set, std::uint32_t limit) {
  rpc_client::request_of<COMMAND_RPC_IN_PEERS> req;
  rpc_client::response_of<COMMAND_RPC_IN_PEERS> res;
  req.set = set;
  req.in_peers = limit;
  if (invoke<COMMAND_RPC_IN_PEERS>(req, res, "Unsuccessful", &core_rpc_server::on_in_peers))
    print_peer_limit("in", res.in_peers);
  return true;
}

bool t_rpc_command_executor::out_peers(bool set, std::uint32_t limit) {
  rpc_client::request_of<COMMAND_RPC_OUT_PEERS> req;
  rpc_client::response_of<COMMAND_RPC_OUT_PEERS> res;
  req.set = set;
  req.out_peers = limit;
  if (invoke<COMMAND_RPC_OUT_PEERS>(req, res, "Unsuccessful", &core_rpc_server::on_out_peers))
    print_peer_limit("out", res.out_peers);
  return true;
}

bool t_rpc_command_executor::set_limit(std::int64_t limit_down, std::int64_t limit_up) {
  rpc_client::request_of<COMMAND_RPC_SET_LIMIT> req;
  rpc_client::response_of<COMMAND_RPC_SET_LIMIT> res;
  req.limit_down = limit_down;
  req.limit_up = limit_up;
  if (!invoke<COMMAND_RPC_SET_LIMIT>(req, res, "Couldn't set limit", &core_rpc_server::on_set_limit)) return true;
  tools::msg_writer() << "Set limit-down to " << res.limit_down << " kB/s";
  tools::msg_writer() << "Set limit-up to " << res.limit_up << " kB/s";
  return true;
}

bool t_rpc_command_executor::print_limits(bool down, bool up) {
  rpc_client::request_of<COMMAND_RPC_GET_LIMIT> req;
  rpc_client::response_of<COMMAND_RPC_GET_LIMIT> res;
  if (!invoke<COMMAND_RPC_GET_LIMIT>(req, res, "Couldn't get limit", &core_rpc_server::on_get_limit)) return true;
  if (down) tools::msg_writer() << "limit-down is " << res.limit_down << " kB/s";
  if (up) tools::msg_writer() << "limit-up is " << res.limit_up << " kB/s";
  return true;
}

bool t_rpc_command_executor::get_limit() { return print_limits(true, true); }

bool t_rpc_command_executor::get_limit_up() { return print_limits(false, true); }

bool t_rpc_command_executor::get_limit_down() { return print_limits(true, false); }

// ---- blocks and chains ------------------------------------------------------

namespace {
void print_block(const COMMAND_RPC_GET_BLOCK::response_t& res, bool include_hex) {
  if (include_hex) tools::success_msg_writer() << res.blob << std::endl;
  print_block_header(res.block_header);
  tools::success_msg_writer() << res.json << std::endl;
}
}  // namespace

bool t_rpc_command_executor::print_block_by_hash(const crypto::hash& block_hash, bool include_hex) {
  rpc_client::request_of<COMMAND_RPC_GET_BLOCK> req;
  rpc_client::response_of<COMMAND_RPC_GET_BLOCK> res;
  req.hash = tesso::to_hex::string(tesso::as_byte_span(block_hash));
  req.height = 0;
  req.fill_pow_hash = true;
  if (invoke<COMMAND_RPC_GET_BLOCK>(req, res, "Unsuccessful", &core_rpc_server::on_get_block))
    print_block(res, include_hex);
  return true;
}

bool t_rpc_command_executor::print_block_by_height(std::uint64_t height, bool include_hex) {
  rpc_client::request_of<COMMAND_RPC_GET_BLOCK> req;
  rpc_client::response_of<COMMAND_RPC_GET_BLOCK> res;
  req.height = height;
  req.fill_pow_hash = true;
  if (invoke<COMMAND_RPC_GET_BLOCK>(req, res, "Unsuccessful", &core_rpc_server::on_get_block))
    print_block(res, include_hex);
  return true;
}

bool t_rpc_command_executor::print_blockchain_info(std::int64_t start_block_index, std::uint64_t end_block_index) {
  rpc_client::request_of<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> req;
  rpc_client::response_of<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> res;
  req.start_height = static_cast<std::uint64_t>(start_block_index);
  req.end_height = end_block_index;
  req.fill_pow_hash = false;
  auto read_range = [&] {
    res = {};  // a handler in process adds to what an earlier try left
    return invoke<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(req, res, "Failed calling getblockheadersrange",
                                                       &core_rpc_server::on_get_block_headers_range);
  };
  if (start_block_index >= 0) {
    if (!read_range()) return true;
  } else {
    // Counted back from the top; the second number is then a count.
    rpc_client::request_of<COMMAND_RPC_GET_INFO> ireq;
    rpc_client::response_of<COMMAND_RPC_GET_INFO> ires;
    auto read_info = [&] {
      return invoke<COMMAND_RPC_GET_INFO>(ireq, ires, "Problem fetching info", &core_rpc_server::on_get_info);
    };
    if (!read_info()) return true;
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(start_block_index);
    auto pick = [&](std::uint64_t height) {
      if (back >= height) {
        tools::fail_msg_writer() << "start offset is larger than blockchain height";
        return range_pick::stop;
      }
      req.start_height = height - back;
      req.end_height = req.start_height + end_block_index - 1;
      // Up to the top at least, whose id ties the headers to the height read.
      if (end_block_index != 0 && req.end_height < height - 1) req.end_height = height - 1;
      return range_pick::fetch;
    };
    if (!headers_by_height(
            read_info, [&] { return ires.height; }, pick, read_range, [&] { return ends_at_top(res, ires); }))
      return true;
    if (end_block_index < res.headers.size()) res.headers.resize(static_cast<std::size_t>(end_block_index));
  }
  bool first = true;
  for (const auto& header : res.headers) {
    if (!first) tools::msg_writer() << "\n";
    first = false;
    tools::msg_writer() << "height: " << header.height << ", timestamp: " << header.timestamp << " ("
                        << tools::get_human_readable_timestamp(header.timestamp) << ")"
                        << ", size: " << header.block_size << ", weight: " << header.block_weight << " (long term "
                        << header.long_term_weight << "), transactions: " << header.num_txes << "\n"
                        << "major version: " << unsigned(header.major_version)
                        << ", minor version: " << unsigned(header.minor_version) << "\n"
                        << "block id: " << header.hash << ", previous block id: " << header.prev_hash << "\n"
                        << "difficulty: " << wide_decimal(header.wide_difficulty) << ", nonce " << header.nonce
                        << ", reward " << print_money(header.reward) << "\n";
  }
  return true;
}

bool t_rpc_command_executor::print_coinbase_tx_sum(std::uint64_t height, std::uint64_t count) {
  rpc_client::request_of<COMMAND_RPC_GET_COINBASE_TX_SUM> req;
  rpc_client::response_of<COMMAND_RPC_GET_COINBASE_TX_SUM> res;
  req.height = height;
  req.count = count;
  if (!invoke<COMMAND_RPC_GET_COINBASE_TX_SUM>(req, res, "Unsuccessful", &core_rpc_server::on_get_coinbase_tx_sum))
    return true;
  const difficulty_type emission = wide_value(res.wide_emission_amount);
  const difficulty_type fees = wide_value(res.wide_fee_amount);
  tools::msg_writer() << "Sum of coinbase transactions between block heights [" << height << ", " << (height + count)
                      << ") is " << print_money(emission + fees) << " consisting of " << print_money(emission)
                      << " in emissions, and " << print_money(fees) << " in fees";
  return true;
}

bool t_rpc_command_executor::hard_fork_info(std::uint8_t version) {
  rpc_client::request_of<COMMAND_RPC_HARD_FORK_INFO> req;
  rpc_client::response_of<COMMAND_RPC_HARD_FORK_INFO> res;
  req.version = version;
  if (!invoke<COMMAND_RPC_HARD_FORK_INFO>(req, res, "Unsuccessful", &core_rpc_server::on_hard_fork_info)) return true;
  const unsigned shown = version > 0 ? version : res.voting;
  tools::msg_writer() << "version " << shown << " " << (res.enabled ? "enabled" : "not enabled") << ", " << res.votes
                      << "/" << res.window << " votes, threshold " << res.threshold;
  tools::msg_writer() << "current version " << unsigned(res.version) << ", voting for version " << unsigned(res.voting);
  return true;
}

bool t_rpc_command_executor::show_difficulty() {
  rpc_client::request_of<COMMAND_RPC_GET_INFO> req;
  rpc_client::response_of<COMMAND_RPC_GET_INFO> res;
  if (!invoke<COMMAND_RPC_GET_INFO>(req, res, "Problem fetching info", &core_rpc_server::on_get_info)) return true;
  const difficulty_type difficulty = wide_value(res.wide_difficulty);
  const difficulty_type cumulative = wide_value(res.wide_cumulative_difficulty);
  // A target of 0 only comes from a misbehaving node: show no hash rate.
  const difficulty_type rate = res.target == 0 ? difficulty_type(0) : difficulty / res.target;
  tools::success_msg_writer() << "BH: " << res.height << ", TH: " << res.top_block_hash << ", DIFF: " << difficulty
                              << ", CUM_DIFF: " << cumulative << ", HR: " << rate << " H/s";
  return true;
}

bool t_rpc_command_executor::pop_blocks(std::uint64_t num_blocks) {
  rpc_client::request_of<COMMAND_RPC_POP_BLOCKS> req;
  rpc_client::response_of<COMMAND_RPC_POP_BLOCKS> res;
  req.nblocks = num_blocks;
  if (invoke<COMMAND_RPC_POP_BLOCKS>(req, res, "pop_blocks failed", &core_rpc_server::on_pop_blocks))
    tools::success_msg_writer() << "new height: " << res.height;
  return true;
}

bool t_rpc_command_executor::prune_blockchain() {
  rpc_client::request_of<COMMAND_RPC_PRUNE_BLOCKCHAIN> req;
  rpc_client::response_of<COMMAND_RPC_PRUNE_BLOCKCHAIN> res;
  req.check = false;
  if (invoke<COMMAND_RPC_PRUNE_BLOCKCHAIN>(req, res, "Unsuccessful", &core_rpc_server::on_prune_blockchain))
    tools::success_msg_writer() << "Blockchain pruned";
  return true;
}

bool t_rpc_command_executor::check_blockchain_pruning() {
  rpc_client::request_of<COMMAND_RPC_PRUNE_BLOCKCHAIN> req;
  rpc_client::response_of<COMMAND_RPC_PRUNE_BLOCKCHAIN> res;
  req.check = true;
  if (!invoke<COMMAND_RPC_PRUNE_BLOCKCHAIN>(req, res, "Unsuccessful", &core_rpc_server::on_prune_blockchain))
    return true;
  // The seed decides, not the answer's flag.
  if (res.pruning_seed)
    tools::success_msg_writer() << "Blockchain is pruned";
  else
    tools::success_msg_writer() << "Blockchain is not pruned";
  return true;
}

// ---- alternative chains and chain statistics --------------------------------

bool t_rpc_command_executor::alt_chain_info(const std::string& tip, std::uint64_t above, std::uint64_t last_blocks) {
  rpc_client::request_of<COMMAND_RPC_GET_INFO> ireq;
  rpc_client::response_of<COMMAND_RPC_GET_INFO> ires;
  rpc_client::request_of<COMMAND_RPC_GET_ALTERNATE_CHAINS> req;
  rpc_client::response_of<COMMAND_RPC_GET_ALTERNATE_CHAINS> res;
  // The chains' depths count from the main chain's height, another call's: a
  // switch in between moves chains to and from the main chain. So the chains
  // stand when read between two readings of one top; a few tries, then one line.
  const cryptonote::several_snapshots_allowed bracketed(chains_between_one_top);
  if (!invoke<COMMAND_RPC_GET_INFO>(ireq, ires, "Unsuccessful", &core_rpc_server::on_get_info)) return true;
  for (int attempt = 1;; ++attempt) {
    res = {};
    if (!invoke<COMMAND_RPC_GET_ALTERNATE_CHAINS>(req, res, "Unsuccessful", &core_rpc_server::on_get_alternate_chains,
                                                  false))
      return true;
    const std::string top = ires.top_block_hash;
    if (!invoke<COMMAND_RPC_GET_INFO>(ireq, ires, "Unsuccessful", &core_rpc_server::on_get_info)) return true;
    if (ires.top_block_hash == top) break;
    if (attempt == 4) {
      tools::fail_msg_writer() << "Unsuccessful -- the chain kept changing between the calls";
      return true;
    }
  }

  const std::uint64_t height = ires.height;
  auto start_of = [](const COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info& c) { return c.height - c.length + 1; };

  if (tip.empty()) {
    auto chains = res.chains;
    std::sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.height < b.height; });
    std::vector<const COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info*> kept;
    for (const auto& c : chains) {
      if (c.length <= above) continue;
      if (last_blocks != 0 && height - 1 - start_of(c) >= last_blocks) continue;
      kept.push_back(&c);
    }
    tools::msg_writer() << kept.size() << " alternate chains found:";
    for (const auto* c : kept) {
      const std::uint64_t start = start_of(*c);
      tools::msg_writer() << c->length << " blocks long, from height " << start << " (" << (height - start - 1)
                          << " deep), diff " << wide_decimal(c->wide_difficulty) << ": " << c->block_hash;
    }
    return true;
  }

  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  const auto found =
      std::find_if(res.chains.begin(), res.chains.end(), [&](const auto& c) { return c.block_hash == tip; });
  if (found == res.chains.end()) {
    tools::fail_msg_writer() << "Block hash " << tip << " is not the tip of any known alternate chain";
    return true;
  }
  const auto& chain = *found;
  const std::uint64_t start = start_of(chain);
  tools::success_msg_writer() << "Found alternate chain with tip " << tip;
  tools::msg_writer() << chain.length << " blocks long, from height " << start << " (" << (height - start - 1)
                      << " deep), diff " << wide_decimal(chain.wide_difficulty) << ":";
  for (const auto& hash : chain.block_hashes) tools::msg_writer() << "  " << hash;
  tools::msg_writer() << "Chain parent on main chain: " << chain.main_chain_parent_block;

  rpc_client::request_of<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH> hreq;
  rpc_client::response_of<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH> hres;
  hreq.hashes = chain.block_hashes;
  hreq.hashes.push_back(chain.main_chain_parent_block);
  hreq.fill_pow_hash = false;
  if (!invoke<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(hreq, hres, "Unsuccessful",
                                                    &core_rpc_server::on_get_block_header_by_hash, false))
    return true;
  if (hres.block_headers.size() != chain.length + 1) {
    tools::fail_msg_writer() << "Failed to get block header info for alt chain";
    return true;
  }
  std::uint64_t t0 = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t t1 = 0;
  for (const auto& header : hres.block_headers) {
    t0 = std::min(t0, header.timestamp);
    t1 = std::max(t1, header.timestamp);
  }
  const std::uint64_t dt = t1 - t0;
  const std::uint64_t age = t0 < now ? std::max(now - t0, dt) : dt;
  tools::msg_writer() << "Age: " << tools::get_human_readable_timespan(age);
  if (chain.length > 1) {
    tools::msg_writer() << "Time span: " << tools::get_human_readable_timespan(dt);
    if (hres.block_headers.back().difficulty != 0) {
      const float share = static_cast<float>(chain.length) * 6000.0f / static_cast<float>(dt);
      tools::msg_writer() << "Approximated " << static_cast<double>(share) << "% of network hash rate";
    } else {
      tools::fail_msg_writer() << "Bad cmumulative difficulty reported by dameon";
    }
  }
  return true;
}

bool t_rpc_command_executor::print_blockchain_dynamic_stats(std::uint64_t nblocks) {
  const cryptonote::several_snapshots_allowed figures(labelled_figures);
  const std::string fail_message = "Problem fetching info";
  rpc_client::request_of<COMMAND_RPC_GET_INFO> ireq;
  rpc_client::response_of<COMMAND_RPC_GET_INFO> ires;
  rpc_client::request_of<COMMAND_RPC_GET_BASE_FEE_ESTIMATE> freq;
  rpc_client::response_of<COMMAND_RPC_GET_BASE_FEE_ESTIMATE> fres;
  rpc_client::request_of<COMMAND_RPC_HARD_FORK_INFO> hfreq;
  rpc_client::response_of<COMMAND_RPC_HARD_FORK_INFO> hfres;
  freq.grace_blocks = 0;
  hfreq.version = 8;
  if (!invoke<COMMAND_RPC_GET_INFO>(ireq, ires, fail_message, &core_rpc_server::on_get_info)) return true;
  if (!invoke<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(freq, fres, fail_message, &core_rpc_server::on_get_base_fee_estimate))
    return true;
  if (!invoke<COMMAND_RPC_HARD_FORK_INFO>(hfreq, hfres, fail_message, &core_rpc_server::on_hard_fork_info)) return true;

  rpc_client::request_of<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> req;
  rpc_client::response_of<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> res;
  req.fill_pow_hash = false;
  std::uint64_t n = 0;
  auto pick = [&](std::uint64_t height) {
    n = std::min(nblocks, height);
    // An empty chain has nothing to average.
    if (n == 0) return range_pick::none;
    req.start_height = height - n;
    req.end_height = height - 1;
    return range_pick::fetch;
  };
  if (!headers_by_height(
          [&] { return invoke<COMMAND_RPC_GET_INFO>(ireq, ires, fail_message, &core_rpc_server::on_get_info); },
          [&] { return ires.height; }, pick,
          [&] {
            res = {};  // a handler in process adds to what an earlier try left
            return invoke<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(req, res, "Failed calling getblockheadersrange",
                                                               &core_rpc_server::on_get_block_headers_range);
          },
          [&] { return ends_at_top(res, ires); }))
    return true;

  tools::msg_writer() << "Height: " << ires.height << ", diff " << wide_decimal(ires.wide_difficulty) << ", cum. diff "
                      << wide_decimal(ires.wide_cumulative_difficulty) << ", target " << ires.target << " sec"
                      << ", dyn fee " << print_money(fres.fee) << "/" << (hfres.enabled ? "byte" : "kB");
  if (n == 0) return true;

  difficulty_type difficulty_sum = 0;
  double txes = 0;
  double rewards = 0;
  std::vector<std::uint64_t> weights;
  weights.reserve(n);
  std::array<std::uint32_t, 256> major{};
  std::array<std::uint32_t, 256> minor{};
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t latest = 0;
  for (const auto& header : res.headers) {
    difficulty_sum += wide_value(header.wide_difficulty);
    txes += static_cast<double>(header.num_txes);
    rewards += static_cast<double>(header.reward);
    weights.push_back(header.block_weight);
    ++major[header.major_version];
    ++minor[header.minor_version];
    earliest = std::min(earliest, header.timestamp);
    latest = std::max(latest, header.timestamp);
  }
  const difficulty_type avg_difficulty = difficulty_sum / n;
  const std::uint64_t per_block = latest >= earliest ? (latest - earliest) / n : 0;
  const double avg_txes = txes / n;
  const std::uint64_t avg_reward = static_cast<std::uint64_t>(rewards / n);
  const std::uint64_t median_weight = weights.empty() ? 0 : tesso::misc_utils::median(weights);
  tools::msg_writer() << "Last " << n << ": avg. diff " << avg_difficulty << ", " << per_block
                      << " avg sec/block, avg num txes " << avg_txes << ", avg. reward " << print_money(avg_reward)
                      << ", median block weight " << median_weight;
  tools::msg_writer() << "Block versions: " << version_counts(major);
  tools::msg_writer() << "Voting for: " << version_counts(minor);
  return true;
}

}  // namespace daemonize
