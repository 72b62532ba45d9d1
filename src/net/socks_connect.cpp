#include "net/socks_connect.h"

#include <boost/asio/ip/address_v6.hpp>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "net/error.h"
#include "tesso/net/net_utils_base.h"
#include "net/socks.h"
#include "tesso/string_tools.h"

namespace net {
namespace socks {
namespace {

struct future_socket {
  boost::promise<boost::asio::ip::tcp::socket> result_;

  void operator()(const boost::system::error_code& error, boost::asio::ip::tcp::socket&& socket) {
    if (error)
      result_.set_exception(boost::copy_exception(boost::system::system_error(error)));
    else
      result_.set_value(std::move(socket));
  }
};

bool parse_port(const std::string& text, std::uint16_t& port) noexcept {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + std::uint32_t(c - '0');
  }
  if (value > 0xFFFF) return false;
  port = std::uint16_t(value);
  return true;
}

}  // namespace

boost::unique_future<boost::asio::ip::tcp::socket> connector::operator()(const std::string& remote_host,
                                                                         const std::string& remote_port,
                                                                         boost::asio::steady_timer& timeout) const {
  if (!proxy_address) throw std::runtime_error("Unexpected nullptr of net::socks::endpoint");

  std::uint16_t port = 0;
  if (!parse_port(remote_port, port))
    throw std::system_error(net::error::invalid_port_value, "Remote port for socks proxy");

  future_socket handler{};
  boost::unique_future<boost::asio::ip::tcp::socket> result = handler.result_.get_future();
  const auto socks = std::make_shared<connect_client<future_socket>>(
      boost::asio::ip::tcp::socket{timeout.get_executor()}, proxy_address->ver, std::move(handler));

  const user_and_pass* const userinfo = &proxy_address->userinfo;
  bool prepared = false;
  std::uint32_t ip4 = 0;
  boost::system::error_code not_ipv6;
  const boost::asio::ip::address_v6 ip6 = boost::asio::ip::make_address_v6(remote_host, not_ipv6);
  if (tesso::string_tools::get_ip_int32_from_string(ip4, remote_host))
    prepared = socks->set_connect_command(tesso::net_utils::ipv4_network_address{ip4, port}, userinfo);
  else if (!not_ipv6)
    prepared = socks->set_connect_command(tesso::net_utils::ipv6_network_address{ip6, port}, userinfo);
  else
    prepared = socks->set_connect_command(remote_host, port, userinfo);

  if (!prepared || !client::connect_and_send(socks, proxy_address->address))
    throw std::system_error(net::error::invalid_host_value, "Address for socks proxy");

  timeout.async_wait(client::async_close{socks});
  return result;
}

}  // namespace socks
}  // namespace net
