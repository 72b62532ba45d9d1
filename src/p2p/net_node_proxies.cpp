// The tx-proxy and anonymous-inbound values, and the connect operation of the
// zones that reach their network through a SOCKS proxy.

#include "p2p/net_node_proxies.h"

#include <boost/algorithm/string/split.hpp>
#include <functional>
#include <future>
#include <sstream>
#include <memory>
#include <utility>

#include "common/command_line.h"
#include "tesso/misc_log_ex.h"
#include "net/i2p_address.h"
#include "net/socks.h"
#include "net/tor_address.h"
#include "p2p/net_node.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace nodetool {

namespace {

using tesso::net_utils::address_type;
using tesso::net_utils::network_address;
using tesso::net_utils::zone;

constexpr std::size_t MAX_PROXY_OPTIONAL_FIELDS = 2;
constexpr const char DISABLE_NOISE[] = "disable_noise";

std::vector<std::string> split_fields(const std::string& value) {
  std::vector<std::string> fields;
  boost::algorithm::split(fields, value, [](char c) { return c == ','; });
  return fields;
}

// -1 for an empty field, else a count of 1 to 4294967295; 0 means the field is bad.
std::int64_t get_max_connections(const std::string& field) {
  if (field.empty()) return -1;
  if (field.size() > 10) return 0;
  std::uint64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return 0;
  return static_cast<std::int64_t>(value);
}

// The reason of the last refusal on this thread, for the option check to report.
thread_local std::string last_refusal;

bool refuse(const std::function<void(std::ostream&)>& say) {
  std::ostringstream text;
  say(text);
  last_refusal = text.str();
  MERROR(last_refusal);
  return false;
}

}  // namespace

bool parse_proxy(const std::string& value, proxy& set) {
  const std::string option = arg_tx_proxy.name;
  const std::vector<std::string> fields = split_fields(value);
  if (fields.front().empty()) {
    return refuse([&](std::ostream& out) { out << "No network type for --" << option; });
  }
  if (fields.size() < 2 || fields[1].empty()) {
    return refuse([&](std::ostream& out) { out << "No ip:port given for --" << option; });
  }
  set = proxy{};
  for (std::size_t i = 2; i < fields.size(); ++i) {
    if (i - 2 >= MAX_PROXY_OPTIONAL_FIELDS) {
      return refuse([&](std::ostream& out) { out << "Too many ',' characters given to --" << option; });
    }
    const std::string& field = fields[i];
    if (field == DISABLE_NOISE) {
      set.send_noise = false;
      continue;
    }
    // an empty field (a trailing comma) keeps what came before
    if (field.empty()) continue;
    set.max_connections = get_max_connections(field);
    if (set.max_connections == 0) {
      return refuse([&](std::ostream& out) { out << "Invalid max connections given to --" << option; });
    }
  }

  set.target_zone = tesso::net_utils::zone_from_string(fields[0]);
  if (set.target_zone != zone::tor && set.target_zone != zone::i2p) {
    return refuse([&](std::ostream& out) { out << "Invalid network for --" << option; });
  }

  const auto endpoint = net::socks::endpoint::get(fields[1]);
  if (!endpoint) {
    return refuse(
        [&](std::ostream& out) { out << "Invalid --" << option << " value: " << endpoint.error().message(); });
  }
  set.proxy_endpoint = *endpoint;
  return true;
}

bool parse_anonymous_inbound(const std::string& value, anonymous_inbound& set) {
  const std::string option = arg_anonymous_inbound.name;
  const std::vector<std::string> fields = split_fields(value);
  if (fields.front().empty()) {
    return refuse([&](std::ostream& out) { out << "No inbound address for --" << option; });
  }
  if (fields.size() < 2 || fields[1].empty()) {
    return refuse([&](std::ostream& out) { out << "No local ipv4:port given for --" << option; });
  }
  const std::size_t colon = fields[1].find(':');
  if (colon == std::string::npos) {
    return refuse([&](std::ostream& out) { out << "No local port given for --" << option; });
  }

  set = anonymous_inbound{};
  if (fields.size() > 2) {
    set.max_connections = get_max_connections(fields[2]);
    if (set.max_connections == 0) {
      return refuse([&](std::ostream& out) { out << "Invalid max connections given to --" << option; });
    }
  }

  auto address = net::get_network_address(fields[0], 0);
  if (address && address->get_type_id() == address_type::tor) {
    set.own_address = std::move(*address);
    set.default_remote = net::tor_address{};
  } else if (address && address->get_type_id() == address_type::i2p) {
    set.own_address = std::move(*address);
    set.default_remote = net::i2p_address{};
  } else {
    return refuse([&](std::ostream& out) {
      out << "Invalid inbound address (" << fields[0] << ") for --" << option << ": "
          << (address ? std::string{"invalid type"} : address.error().message());
    });
  }

  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  if (!tesso::string_tools::parse_peer_from_string(ip, port, fields[1])) {
    return refuse([&](std::ostream& out) { out << "Invalid ipv4:port given for --" << option; });
  }
  set.local_ip = fields[1].substr(0, colon);
  set.local_port = fields[1].substr(colon + 1);
  return true;
}

// The option parser's refusal names option and value, then this reason.
std::string tx_proxy_refusal(const std::string& value) {
  proxy set;
  return parse_proxy(value, set) ? std::string() : last_refusal;
}

std::string anonymous_inbound_refusal(const std::string& value) {
  anonymous_inbound set;
  return parse_anonymous_inbound(value, set) ? std::string() : last_refusal;
}

boost::optional<std::vector<proxy>> get_proxies(const boost::program_options::variables_map& vm) {
  std::vector<proxy> proxies;
  for (const std::string& value : command_line::get_arg(vm, arg_tx_proxy)) {
    proxies.emplace_back();
    if (!parse_proxy(value, proxies.back())) return boost::none;
  }
  return proxies;
}

boost::optional<std::vector<anonymous_inbound>> get_anonymous_inbounds(
    const boost::program_options::variables_map& vm) {
  std::vector<anonymous_inbound> inbounds;
  for (const std::string& value : command_line::get_arg(vm, arg_anonymous_inbound)) {
    inbounds.emplace_back();
    if (!parse_anonymous_inbound(value, inbounds.back())) return boost::none;
  }
  return inbounds;
}

namespace {

using socket_t = boost::asio::ip::tcp::socket;
using socks_result = std::pair<boost::system::error_code, socket_t>;

// The exchange's end, carried to the waiting thread. Destroyed unfulfilled
// (the client went away without an answer) it abandons the future.
struct notify {
  std::promise<socks_result> result;

  void operator()(const boost::system::error_code& error, socket_t&& socket) {
    result.set_value(socks_result{error, std::move(socket)});
  }
};

using socks_client = net::socks::connect_client<notify>;

bool start_socks(std::shared_ptr<net::socks::client> client, const net::socks::endpoint& proxy,
                 const network_address& remote) {
  const net::user_and_pass* userinfo = &proxy.userinfo;
  bool set = false;
  switch (remote.get_type_id()) {
    case address_type::tor:
      set = client->set_connect_command(remote.as<net::tor_address>(), userinfo);
      break;
    case address_type::i2p:
      set = client->set_connect_command(remote.as<net::i2p_address>(), userinfo);
      break;
    case address_type::ipv4:
      set = client->set_connect_command(remote.as<tesso::net_utils::ipv4_network_address>(), userinfo);
      break;
    case address_type::ipv6:
      if (proxy.ver == net::socks::version::socks5) {
        set = client->set_connect_command(remote.as<tesso::net_utils::ipv6_network_address>(), userinfo);
        break;
      }
      MERROR("Unsupported network address in socks_connect. Try socks5://");
      return false;
    default:
      MERROR("Unsupported network address in socks_connect. Try socks5://");
      return false;
  }
  if (!set || !net::socks::client::connect_and_send(std::move(client), proxy.address)) {
    MERROR("Unexpected failure to init socks client");
    return false;
  }
  return true;
}

}  // namespace

boost::optional<socket_t> socks_connect_internal(const std::function<bool()>& stopping, boost::asio::io_context& io,
                                                 const net::socks::endpoint& proxy, const network_address& remote,
                                                 std::chrono::milliseconds timeout) {
  notify handler{};
  std::future<socks_result> future = handler.result.get_future();
  auto client = std::make_shared<socks_client>(socket_t{io}, proxy.ver, std::move(handler));

  const auto close = [&client] {
    // shuts the proxy connection on the client's strand, if it is still open
    net::socks::client::async_close{std::move(client)}(boost::system::error_code{});
  };

  if (!start_socks(client, proxy, remote)) {
    close();
    return boost::none;
  }

  const auto start = std::chrono::steady_clock::now();
  while (future.wait_for(SOCKS_CONNECT_WAIT_SLICE) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() - start > timeout) {
      MERROR("Timeout on socks connect (" << proxy.address << " to " << remote.str() << ")");
      close();
      return boost::none;
    }
    if (stopping && stopping()) {
      close();
      return boost::none;
    }
  }

  try {
    socks_result result = future.get();
    if (!result.first) return std::move(result.second);
    MERROR("Failed to make socks connection to " << remote.str() << " (via " << proxy.address
                                                 << "): " << result.first.message());
  } catch (const std::future_error&) {
    // abandoned: the client ended without an answer
  }
  close();
  return boost::none;
}

boost::optional<p2p_connection_context> node_server_base::socks_connect(network_zone& zone,
                                                                        const network_address& remote,
                                                                        tesso::net_utils::ssl_support_t ssl_support) {
  auto& server = zone.m_server;
  auto socket = socks_connect_internal([&server] { return server.is_stop_signal_sent(); }, server.get_io_context(),
                                       zone.m_proxy, remote);
  if (!socket) return boost::none;
  p2p_connection_context context{};
  if (!server.add_connection(context, std::move(*socket), remote, ssl_support)) return boost::none;
  return context;
}

}  // namespace nodetool
