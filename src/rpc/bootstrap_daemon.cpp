/*
 * Keeps one HTTP client pointed at a remote node and asks that node for its chain heights. A
 * height request first lets switch_server_if_needed choose a server if the client is disconnected,
 * then posts the call and hands the outcome to handle_result. A failure there drops the connection
 * and charges the node in the selector, so the next request draws again. Without a selector, the
 * address given at construction stays in use.
 */
#include "rpc/bootstrap_daemon.h"

#include <chrono>
#include <stdexcept>

#include "tesso/misc_log_ex.h"
#include "tesso/net/net_ssl.h"
#include "net/parse.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/http_abstract_invoke.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc.bootstrap_daemon"

namespace cryptonote {

namespace {
constexpr std::chrono::milliseconds call_timeout{15000};
constexpr std::size_t auto_node_limit = 1000;
}  // namespace

// No server is set here: the first switch_server_if_needed call draws one. Having a selector is
// what marks automatic mode in the other methods.
bootstrap_daemon::bootstrap_daemon(std::function<std::map<std::string, bool>()> source, bool rpc_payment_enabled,
                                   const std::string& proxy)
    : m_rpc_payment_enabled(rpc_payment_enabled),
      m_selector(std::make_unique<bootstrap_node::selector_auto>(std::move(source), auto_node_limit)) {
  set_proxy(proxy);
}

bootstrap_daemon::bootstrap_daemon(const std::string& address,
                                   boost::optional<tesso::net_utils::http::login> credentials, bool rpc_payment_enabled,
                                   const std::string& proxy)
    : m_rpc_payment_enabled(rpc_payment_enabled) {
  set_proxy(proxy);
  if (!set_server(address, credentials)) throw std::runtime_error("invalid bootstrap daemon address or credentials");
}

std::string bootstrap_daemon::address() const noexcept {
  // Locking or building the string may throw, which noexcept would turn into termination; the
  // caller gets an empty address instead.
  try {
    return m_http_client.host_and_port();
  } catch (...) {
    return {};
  }
}

void bootstrap_daemon::set_proxy(const std::string& proxy) {
  // An empty proxy skips the parse and goes straight to the client.
  if (!proxy.empty() && !net::get_tcp_endpoint(proxy)) throw std::runtime_error("invalid proxy address format");
  if (!m_http_client.set_proxy(proxy)) throw std::runtime_error("failed to set proxy address");
}

bool bootstrap_daemon::set_server(const std::string& address,
                                  const boost::optional<tesso::net_utils::http::login>& credentials) {
  tesso::net_utils::ssl_options_t ssl{tesso::net_utils::ssl_support_t::autodetect};
  ssl.m_verification = tesso::net_utils::ssl_verify_mode_t::verify_system_roots;
  if (!m_http_client.set_server(address, credentials, std::move(ssl))) {
    MERROR("Failed to set bootstrap daemon address " << address);
    return false;
  }
  MINFO("Changed bootstrap daemon address to " << address);
  return true;
}

bool bootstrap_daemon::switch_server_if_needed() {
  // A connected client keeps its node, so a new one is drawn only after a disconnect.
  if (m_http_client.is_connected()) return true;
  if (!m_selector) return true;
  boost::optional<bootstrap_node::node_info> node;
  {
    // The mutex covers the draw alone; set_server runs after its release.
    tools::lock_guard lock(m_selector_mutex);
    node = m_selector->next_node();
  }
  if (!node) return false;
  return set_server(node->address, node->credentials);
}

bool bootstrap_daemon::handle_result(bool success, const std::string& status) {
  // A reply demanding payment counts as a failure although the transport worked, unless payment is
  // enabled.
  const bool failed = !success || (!m_rpc_payment_enabled && status == "PAYMENT REQUIRED");
  if (failed && m_selector) {
    // Names the node to charge, read before the client is disconnected and before the selector
    // mutex is taken.
    const std::string current = address();
    m_http_client.disconnect();
    tools::lock_guard lock(m_selector_mutex);
    m_selector->handle_result(current, false);
  }
  // The transport result goes back unchanged: "PAYMENT REQUIRED" with success true still returns
  // true, and get_height turns it away by its status check.
  return success;
}

boost::optional<std::pair<std::uint64_t, std::uint64_t>> bootstrap_daemon::get_height() {
  tesso::misc_utils::struct_init<COMMAND_RPC_GET_INFO::request_t> req{};
  tesso::misc_utils::struct_init<COMMAND_RPC_GET_INFO::response_t> res{};
  if (!switch_server_if_needed()) return boost::none;
  const bool ok = tesso::net_utils::invoke_http_json("/getinfo", req, res, m_http_client, call_timeout, "POST");
  if (!handle_result(ok, res.status)) return boost::none;
  if (res.status != "OK") return boost::none;
  return std::make_pair(res.height, res.target_height);
}

}  // namespace cryptonote
