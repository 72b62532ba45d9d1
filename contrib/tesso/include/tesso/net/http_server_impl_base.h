/*
 * Configures and drives a TCP server whose connections speak HTTP. init fills the one
 * configuration that the connection handlers share and binds the ports; run comes after it, and
 * send_stop_signal and the timed wait end the service. The class is request handler and connection
 * limit at once: it registers itself for both roles, and the limit questions it then receives go
 * back to that same configuration, where counts and limits sit under one lock. The derived class
 * supplies handle_http_request.
 */
#pragma once
// The HTTP server an RPC front derives from: one TCP server with its worker
// threads, the request handler, login, cross-origin list and the connection
// limits per host and in total.

#include <algorithm>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tesso/misc_log_ex.h"
#include "tesso/net/abstract_tcp_server2.h"
#include "tesso/net/http_protocol_handler.h"
#include "tesso/net/net_ssl.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/thread_annotations.h"

namespace tesso {

template <class t_child_class, class t_connection_context = net_utils::connection_context_base>
class http_server_impl_base : public net_utils::http::i_http_server_handler<t_connection_context>,
                              public net_utils::i_connection_limit {
 public:
  using random_source_t = std::function<void(std::uint64_t, std::uint8_t*)>;
  using net_server_t = net_utils::boosted_tcp_server<net_utils::http::http_custom_handler<t_connection_context>>;

  http_server_impl_base() : m_net_server(net_utils::e_connection_type_RPC) { m_net_server.spread_connections(true); }
  ~http_server_impl_base() override = default;

  // Inconsistent limits throw before anything is changed, while a failed bind only returns false
  // and leaves the configuration filled.
  bool init(random_source_t rng, const std::string& bind_port, const std::string& bind_ip,
            const std::string& bind_ipv6_address, bool use_ipv6, bool require_ipv4,
            std::vector<std::string> access_control_origins, boost::optional<net_utils::http::login> user,
            net_utils::ssl_options_t ssl_options, std::uint64_t max_public_ip_connections,
            std::uint64_t max_private_ip_connections, std::uint64_t max_connections,
            std::uint64_t response_soft_limit) {
    // Equal values pass: a total of 100 accepts a per-host limit of 100 and throws at 101. Each
    // per-host limit is compared with the total on its own, so 60 and 60 also fit under 100.
    if (max_connections < max_public_ip_connections)
      throw std::invalid_argument("Max public IP connections cannot be more than max connections");
    if (max_connections < max_private_ip_connections)
      throw std::invalid_argument("Max private IP connections cannot be more than max connections");

    auto& config = m_net_server.get_shared_state();
    {
      tools::lock_guard guard(config.m_lock);
      // The cast holds only if t_child_class is the class deriving from this one. The pointer is
      // not owned, so the workers must have stopped before the derived part is destroyed.
      config.m_phandler = static_cast<t_child_class*>(this);
      config.m_random_source = std::move(rng);
      config.m_root_folder.clear();
      // m_allowed_origins is kept sorted, so sorting has to precede the move.
      std::sort(access_control_origins.begin(), access_control_origins.end());
      config.m_allowed_origins = std::move(access_control_origins);
      // Each connection's handler builds its digest check from this value in its constructor;
      // without a login it gets a default http_server_auth.
      config.m_login = std::move(user);
      config.m_max_public_ip_connections = max_public_ip_connections;
      config.m_max_private_ip_connections = max_private_ip_connections;
      config.m_max_connections = max_connections;
      // Registration asks this limit again. With a limit of 25 and 24 open, two simultaneous
      // arrivals may both pass the first question, but only the one that registers first gets the
      // last place.
      config.m_admission = this;
    }
    m_net_server.set_response_soft_limit(static_cast<std::size_t>(response_soft_limit));
    m_net_server.install_connection_limit(this);

    MCINFO("global", "Binding on " << bind_ip << " (IPv4):" << bind_port);
    if (use_ipv6) MCINFO("global", "Binding on " << bind_ipv6_address << " (IPv6):" << bind_port);

    // IPv4 and IPv6 share one port number, hence bind_port twice.
    const bool res = m_net_server.init_server(bind_port, bind_ip, bind_port, bind_ipv6_address, use_ipv6, require_ipv4,
                                              std::move(ssl_options));
    if (!res) MCERROR("net.http", "Failed to bind server");
    return res;
  }

  bool run(std::size_t threads_count, bool wait = true) {
    MCINFO("net.http", "Run net_service loop( " << threads_count << " threads)...");
    if (m_net_server.run_server(threads_count, wait)) return true;
    MCERROR("net.http", "Failed to run net tcp server!");
    return false;
  }

  // Sends no stop signal itself, only waits with a bound of 5,000 ms.
  bool deinit() { return m_net_server.timed_wait_server_stop(5000); }
  bool timed_wait_server_stop(std::uint64_t ms) { return m_net_server.timed_wait_server_stop(ms); }
  void send_stop_signal() { m_net_server.send_stop_signal(); }
  std::uint32_t get_binded_port() const { return m_net_server.get_bound_port(); }

  // Not a pure query: at a limit, places of departed peers are given up first, and a refusal may
  // be logged. It never answers `wait`.
  bool is_host_limit(const net_utils::network_address& na) override {
    return m_net_server.get_shared_state().refuses(na);
  }
  // After `wait`, the caller asks through recheck, or calls abandon_wait when it gives up.
  net_utils::admission admit(const net_utils::network_address& na, bool may_wait) override {
    return m_net_server.get_shared_state().admit(na, may_wait);
  }
  net_utils::admission recheck(const net_utils::network_address& na, bool may_wait) override {
    return m_net_server.get_shared_state().recheck(na, may_wait);
  }
  void abandon_wait(const net_utils::network_address& na) override { m_net_server.get_shared_state().abandon_wait(na); }

 protected:
  net_server_t m_net_server;
};

}  // namespace tesso

// The HTTP server of the default connection context, its connections and
// their handler compile once, in the library (http_server_instances.cpp).
#define TESSO_HTTP_SERVER_INSTANCES(how)                                                                     \
  how template class tesso::net_utils::http::simple_http_connection_handler<                                 \
      tesso::net_utils::connection_context_base>;                                                            \
  how template class tesso::net_utils::http::http_custom_handler<tesso::net_utils::connection_context_base>; \
  how template class tesso::net_utils::connection<                                                           \
      tesso::net_utils::http::http_custom_handler<tesso::net_utils::connection_context_base>>;               \
  how template class tesso::net_utils::boosted_tcp_server<                                                   \
      tesso::net_utils::http::http_custom_handler<tesso::net_utils::connection_context_base>>;
// Including files only refer to these instances, so one source file must expand the macro without
// extern or linking fails. Another context type is instantiated where it is used.
TESSO_HTTP_SERVER_INSTANCES(extern)
