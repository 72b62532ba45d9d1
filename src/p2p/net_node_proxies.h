#pragma once
// The values of the tx-proxy and anonymous-inbound options, and the blocking
// SOCKS connect of the proxied zones. Only the option handling, the connect
// code and their tests include this.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/optional/optional.hpp>
#include <boost/program_options/variables_map.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesso/net/net_utils_base.h"
#include "net/parse.h"

namespace nodetool {

// One tx-proxy value: the outgoing side of a Tor or I2P zone.
struct proxy {
  std::int64_t max_connections = -1;
  net::socks::endpoint proxy_endpoint;
  tesso::net_utils::zone target_zone = tesso::net_utils::zone::invalid;
  bool send_noise = true;
};

// One anonymous-inbound value: where the hidden service hands its connections in.
struct anonymous_inbound {
  std::int64_t max_connections = -1;
  std::string local_ip;
  std::string local_port;
  tesso::net_utils::network_address own_address;
  tesso::net_utils::network_address default_remote;  // placeholder of the own address's kind
};

// One value each; false, with the reason logged, when it is bad.
bool parse_proxy(const std::string& value, proxy& set);
bool parse_anonymous_inbound(const std::string& value, anonymous_inbound& set);
// The option checks of the two: the same parse, refused at option parsing
// with its reason; empty when the value is taken.
std::string tx_proxy_refusal(const std::string& value);
std::string anonymous_inbound_refusal(const std::string& value);

// Nothing when any value is bad; the reason is logged.
boost::optional<std::vector<proxy>> get_proxies(const boost::program_options::variables_map& vm);
boost::optional<std::vector<anonymous_inbound>> get_anonymous_inbounds(const boost::program_options::variables_map& vm);

constexpr std::chrono::milliseconds SOCKS_CONNECT_TIMEOUT{45000};
constexpr std::chrono::milliseconds SOCKS_CONNECT_WAIT_SLICE{500};

// Opens a connection to `remote` through the proxy, the exchange running on
// `io`'s threads while the caller waits; `stopping` is asked once per wait
// slice. The proxy connection is closed on every path that returns nothing.
boost::optional<boost::asio::ip::tcp::socket> socks_connect_internal(
    const std::function<bool()>& stopping, boost::asio::io_context& io, const net::socks::endpoint& proxy,
    const tesso::net_utils::network_address& remote, std::chrono::milliseconds timeout = SOCKS_CONNECT_TIMEOUT);

}  // namespace nodetool
