#pragma once
// The node's client of one remote node that answers RPC while the local
// chain lags: a fixed address with an optional login, or a node chosen
// among the public nodes that moves on after each failure.

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "net/http.h"
#include "tesso/net/http_base.h"
#include "rpc/bootstrap_node_selector.h"
#include "rpc/rpc_server_links.h"
#include "common/thread_annotations.h"

namespace cryptonote {

class bootstrap_daemon final : public i_bootstrap_daemon {
 public:
  // Automatic: nodes come from `source` (address to white/gray).
  bootstrap_daemon(std::function<std::map<std::string, bool>()> source, bool rpc_payment_enabled,
                   const std::string& proxy);
  // Fixed: throws std::runtime_error when the address does not parse.
  bootstrap_daemon(const std::string& address, boost::optional<tesso::net_utils::http::login> credentials,
                   bool rpc_payment_enabled, const std::string& proxy);
  bootstrap_daemon(const bootstrap_daemon&) = delete;
  bootstrap_daemon& operator=(const bootstrap_daemon&) = delete;

  std::string address() const noexcept override;
  boost::optional<std::pair<std::uint64_t, std::uint64_t>> get_height() override;
  bool handle_result(bool success, const std::string& status) override;
  bool switch_server_if_needed() override;
  tesso::net_utils::http::abstract_http_client* http_client() override { return &m_http_client; }

  // Throws std::runtime_error for a proxy that is not a numeric IP with a non-zero port.
  void set_proxy(const std::string& proxy);

  // The automatic selector, null in fixed mode; callers hold no other lock.
  template <class F>
  auto with_selector(F&& f) EXCLUDES(m_selector_mutex) {
    tools::lock_guard lock(m_selector_mutex);
    return f(static_cast<bootstrap_node::selector_auto*>(m_selector.get()));
  }

 private:
  // host and port read under the client's own lock
  struct client : net::http::client {
    std::string host_and_port() {
      tools::lock_guard lock(m_lock);
      return m_server_host.empty() ? std::string() : m_server_host + ":" + m_server_port;
    }
  };

  bool set_server(const std::string& address, const boost::optional<tesso::net_utils::http::login>& credentials);

  mutable client m_http_client;
  const bool m_rpc_payment_enabled;
  tools::mutex m_selector_mutex;
  // The pointer is set by the constructor alone; the selector it points to is used under the mutex.
  std::unique_ptr<bootstrap_node::selector> m_selector PT_GUARDED_BY(m_selector_mutex);
};

}  // namespace cryptonote
