// Forwarding of RPC requests to the bootstrap daemon while the local chain
// lags, and the configuration of that daemon.

#include <boost/thread/locks.hpp>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "checkpoints/checkpoints.h"
#include "common/perf_timer.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/abstract_http_client.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/bootstrap_daemon.h"
#include "rpc/core_rpc_server.h"
#include "rpc/tip_reads.h"
#include "tesso/storages/http_abstract_invoke.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

namespace {
constexpr std::chrono::milliseconds forward_timeout{15000};
constexpr std::chrono::seconds height_check_period{30};
constexpr std::uint64_t lag_to_forward = 10;
}  // namespace

std::string core_rpc_server::bootstrap_daemon_address() {
  if (!m_has_bootstrap_daemon.load(std::memory_order_acquire)) return {};
  tools::shared_lock lock(m_bootstrap_daemon_mutex);
  return m_bootstrap_daemon ? m_bootstrap_daemon->address() : std::string();
}

std::shared_ptr<i_bootstrap_daemon> core_rpc_server::bootstrap_daemon_for_call(bool& answer) {
  answer = false;
  // The lock covers the choice and a copy of the daemon only: the calls that
  // follow take up to the forward timeout, and a daemon replaced meanwhile
  // stays alive through the copy until they end.
  std::shared_ptr<i_bootstrap_daemon> daemon;
  bool check_height = false;
  if (!m_has_bootstrap_daemon.load(std::memory_order_acquire)) return nullptr;
  {
    tools::lock_guard lock(m_bootstrap_daemon_mutex);
    if (!m_bootstrap_daemon) return nullptr;
    if (!m_should_use_bootstrap_daemon) {
      MINFO("The local daemon is fully synced. Not switching back to the bootstrap daemon");
      return nullptr;
    }
    const auto now = std::chrono::system_clock::now();
    if (now - m_bootstrap_height_check_time > height_check_period) {
      // stored before asking, so a failed check also waits a period
      m_bootstrap_height_check_time = now;
      check_height = true;
    }
    daemon = m_bootstrap_daemon;
  }
  if (!check_height) return daemon;

  const auto heights = daemon->get_height();
  if (!heights) {
    MERROR("Failed to fetch bootstrap daemon height");
    return nullptr;
  }
  const std::uint64_t height = heights->first;
  if (height < heights->second) {
    MINFO("Bootstrap daemon is out of sync");
    answer = daemon->handle_result(false, {});
    return nullptr;
  }
  if (height < m_core.get_checkpoints().get_max_height()) {
    MINFO("Bootstrap daemon height is lower than the latest checkpoint");
    answer = daemon->handle_result(false, {});
    return nullptr;
  }
  if (!m_p2p.no_sync()) {
    const std::uint64_t local = [&] {
      const read_apart_from_answer choice(rpc::bootstrap_choice);
      return m_core.get_current_blockchain_height();
    }();
    const bool use = local + lag_to_forward < height;
    m_should_use_bootstrap_daemon = use;
    MINFO((use ? "Using" : "Not using") << " the bootstrap daemon (our height: " << local
                                        << ", bootstrap daemon's height: " << height << ")");
    if (!use) return nullptr;
  }
  return daemon;
}

bool core_rpc_server::bootstrap_call_stands(bool result, const std::string& command_name, const std::string& status) {
  m_was_bootstrap_ever_used = true;
  if (result && status != "PAYMENT REQUIRED" && status != "OK") {
    MINFO("Failing RPC " << command_name << " due to peer return status " << status);
    return false;
  }
  return result;
}

template <class COMMAND_TYPE>
bool core_rpc_server::use_bootstrap_daemon_if_necessary(const invoke_http_mode& mode, const std::string& command_name,
                                                        const typename COMMAND_TYPE::request_t& req,
                                                        typename COMMAND_TYPE::response_t& res, bool& r) {
  res.untrusted = false;
  bool answer = false;
  const std::shared_ptr<i_bootstrap_daemon> daemon = bootstrap_daemon_for_call(answer);
  if (!daemon) return answer;

  bool result = false;
  const auto send = [&](auto&& call) {
    if (!daemon->switch_server_if_needed()) return false;
    auto* transport = daemon->http_client();
    if (transport == nullptr) return false;
    return daemon->handle_result(call(*transport), res.status);
  };
  switch (mode) {
    case invoke_http_mode::JSON:
      result = send([&](tesso::net_utils::http::abstract_http_client& t) {
        return tesso::net_utils::invoke_http_json(command_name, req, res, t, forward_timeout, "POST");
      });
      break;
    case invoke_http_mode::BIN:
      result = send([&](tesso::net_utils::http::abstract_http_client& t) {
        return tesso::net_utils::invoke_http_bin(command_name, req, res, t, forward_timeout, "POST");
      });
      break;
    case invoke_http_mode::JSON_RPC:
      result = send([&](tesso::net_utils::http::abstract_http_client& t) {
        tesso::json_rpc::error error{};
        return tesso::net_utils::invoke_http_json_rpc("/json_rpc", command_name, req, res, error, t, forward_timeout,
                                                      "POST", "0");
      });
      break;
    default:
      MERROR("Unknown invoke_http_mode: " << static_cast<int>(mode));
      return false;
  }
  r = bootstrap_call_stands(result, command_name, res.status);
  // A local answer starts clean: nothing of a failed or refused remote
  // answer may show through it.
  if (!r) res = typename COMMAND_TYPE::response_t{};
  res.untrusted = true;
  return r;
}

#define FORWARDED(C)                                                                                               \
  template bool core_rpc_server::use_bootstrap_daemon_if_necessary<C>(const invoke_http_mode&, const std::string&, \
                                                                      const C::request_t&, C::response_t&, bool&);
FORWARDED(COMMAND_RPC_GET_INFO)
FORWARDED(COMMAND_RPC_GET_HEIGHT)
FORWARDED(COMMAND_RPC_GET_LIMIT)
FORWARDED(COMMAND_RPC_GET_OUTPUTS)
FORWARDED(COMMAND_RPC_GET_TRANSACTIONS)
FORWARDED(COMMAND_RPC_IS_KEY_IMAGE_SPENT)
FORWARDED(COMMAND_RPC_SEND_RAW_TX)
FORWARDED(COMMAND_RPC_GET_TRANSACTION_POOL)
FORWARDED(COMMAND_RPC_GET_ALT_BLOCKS_HASHES)
FORWARDED(COMMAND_RPC_GET_TRANSACTION_POOL_STATS)
FORWARDED(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES)
FORWARDED(COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN)
FORWARDED(COMMAND_RPC_GET_BLOCKS_FAST)
FORWARDED(COMMAND_RPC_GET_BLOCKS_BY_HEIGHT)
FORWARDED(COMMAND_RPC_GET_HASHES_FAST)
FORWARDED(COMMAND_RPC_GET_OUTPUTS_BIN)
FORWARDED(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES)
FORWARDED(COMMAND_RPC_GET_OUTPUT_DISTRIBUTION)
FORWARDED(COMMAND_RPC_GET_BLOCK)
FORWARDED(COMMAND_RPC_GET_LAST_BLOCK_HEADER)
FORWARDED(COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH)
FORWARDED(COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT)
FORWARDED(COMMAND_RPC_GET_BLOCK_HEADERS_RANGE)
FORWARDED(COMMAND_RPC_GETBLOCKTEMPLATE)
FORWARDED(COMMAND_RPC_ADD_AUX_POW)
FORWARDED(COMMAND_RPC_HARD_FORK_INFO)
FORWARDED(COMMAND_RPC_GET_VERSION)
FORWARDED(COMMAND_RPC_GET_BASE_FEE_ESTIMATE)
FORWARDED(COMMAND_RPC_GET_OUTPUT_HISTOGRAM)
FORWARDED(COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG)
FORWARDED(COMMAND_RPC_GET_DRAV_STAKE)
FORWARDED(COMMAND_RPC_ACCESS_INFO)
FORWARDED(COMMAND_RPC_ACCESS_SUBMIT_NONCE)
FORWARDED(COMMAND_RPC_ACCESS_PAY)
FORWARDED(COMMAND_RPC_ACCESS_ACCOUNT)
FORWARDED(COMMAND_RPC_ACCESS_DATA)
#undef FORWARDED

bool core_rpc_server::set_bootstrap_daemon(const std::string& address, const std::string& username_password,
                                           const std::string& proxy) {
  boost::optional<tesso::net_utils::http::login> credentials;
  const auto colon = username_password.find(':');
  if (colon != std::string::npos)
    credentials.emplace(username_password.substr(0, colon),
                        tesso::wipeable_string(username_password.substr(colon + 1)));
  return set_bootstrap_daemon(address, std::move(credentials), proxy);
}

void core_rpc_server::set_bootstrap_daemon_proxy(const std::string& proxy) {
  tools::lock_guard lock(m_bootstrap_daemon_mutex);
  m_bootstrap_daemon_proxy = proxy;
}

bool core_rpc_server::set_bootstrap_daemon(const std::string& address,
                                           boost::optional<tesso::net_utils::http::login> credentials,
                                           const std::string& proxy) {
  tools::lock_guard lock(m_bootstrap_daemon_mutex);
  const std::string& used_proxy = m_bootstrap_daemon_proxy.empty() ? proxy : m_bootstrap_daemon_proxy;
  // built whole before it replaces the current one, which a throw leaves in place
  std::unique_ptr<i_bootstrap_daemon> fresh;
  if (address.empty()) {
  } else if (m_bootstrap_factory) {
    fresh = m_bootstrap_factory(address, std::move(credentials), used_proxy);
  } else if (address == "auto") {
    fresh = std::make_unique<bootstrap_daemon>([this] { return get_public_nodes(0); }, false, used_proxy);
  } else {
    fresh = std::make_unique<bootstrap_daemon>(address, std::move(credentials), false, used_proxy);
  }
  m_bootstrap_daemon = std::move(fresh);
  m_should_use_bootstrap_daemon = static_cast<bool>(m_bootstrap_daemon);
  m_has_bootstrap_daemon.store(static_cast<bool>(m_bootstrap_daemon), std::memory_order_release);
  return true;
}

bool core_rpc_server::on_set_bootstrap_daemon(const COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t& req,
                                              COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t& res,
                                              const connection_context*) {
  PERF_TIMER(on_set_bootstrap_daemon);
  boost::optional<tesso::net_utils::http::login> credentials;
  if (!req.username.empty() || !req.password.empty())
    credentials.emplace(req.username, tesso::wipeable_string(req.password));
  try {
    set_bootstrap_daemon(req.address, std::move(credentials), req.proxy);
  } catch (const std::exception& e) {
    // the reason, never the request: it carries a password
    MERROR("Failed to set bootstrap daemon: " << e.what());
    res.status = e.what();
    return true;
  }
  res.status = "OK";
  return true;
}

}  // namespace cryptonote
