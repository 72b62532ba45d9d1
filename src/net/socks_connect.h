#pragma once
// The blocking HTTP client's connector through a SOCKS proxy.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/future.hpp>
#include <memory>
#include <string>

#include "net/parse.h"

namespace net {
namespace socks {

// Copies share the proxy setting. Without one every call throws, so a bad
// setting can never turn into a direct connection.
struct connector {
  std::shared_ptr<endpoint> proxy_address;

  // The caller has set the timer's expiry; its expiry ends the exchange.
  // Bad input is thrown, proxy and SOCKS failures are stored in the future.
  boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& remote_host,
                                                                const std::string& remote_port,
                                                                boost::asio::steady_timer& timeout) const;
};

}  // namespace socks
}  // namespace net
