#pragma once
// The blocking HTTP client whose connections can go through a SOCKS proxy.

#include <memory>
#include <string>

#include "tesso/net/http_client.h"

namespace net {
namespace http {

class client : public tesso::net_utils::http::http_simple_client {
 public:
  // "" connects directly; anything else is a proxy setting. Text that does
  // not parse is refused with false, and every later connection then fails
  // rather than going out directly. Each call drops the live connection.
  bool set_proxy(const std::string& address) override;
};

class client_factory : public tesso::net_utils::http::http_client_factory {
 public:
  std::unique_ptr<tesso::net_utils::http::abstract_http_client> create() override;
};

}  // namespace http
}  // namespace net
