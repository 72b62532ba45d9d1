#include "net/http.h"

#include <mutex>
#include <utility>

#include "net/parse.h"
#include "net/socks_connect.h"
#include "common/thread_annotations.h"

namespace net {
namespace http {

bool client::set_proxy(const std::string& address) {
  bool accepted = true;
  if (address.empty()) {
    tools::lock_guard lock(m_lock);
    m_net_client.use_connector(tesso::net_utils::direct_connect{});
  } else {
    expect<socks::endpoint> proxy = socks::endpoint::get(address);
    std::shared_ptr<socks::endpoint> shared;
    if (proxy)
      shared = std::make_shared<socks::endpoint>(std::move(proxy).value());
    else
      accepted = false;
    // An empty connector fails every connection: a bad setting must never
    // fall back to direct connections.
    tools::lock_guard lock(m_lock);
    m_net_client.use_connector(socks::connector{std::move(shared)});
  }
  disconnect();
  return accepted;
}

std::unique_ptr<tesso::net_utils::http::abstract_http_client> client_factory::create() {
  return std::unique_ptr<tesso::net_utils::http::abstract_http_client>(new client());
}

}  // namespace http
}  // namespace net
