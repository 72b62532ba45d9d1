#include "rpc/core_rpc_server.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/thread/locks.hpp>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>
#include <utility>

#include "common/text_format.h"
#include "common/util.h"
#include "crypto/random.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/net_parse_helpers.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_payment.h"
#include "tesso/string_tools.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

namespace {

// The core registers the data directory; read raw, it is empty until given.
constexpr const char* core_data_dir_option = "data-dir";

constexpr std::uint64_t fail_score_threshold = 3;
constexpr std::uint64_t score_after_ban = 1;
constexpr std::time_t ban_seconds = 86400;
constexpr float credits_per_hash_scale = 16777216.0f;
constexpr std::uint64_t max_request_bytes = 1048576;
constexpr std::uint64_t payment_idle_period_ms = 60000;
// How long before its end a certificate is warned about at every start.
constexpr std::time_t certificate_warning_seconds = 30 * 86400;

std::string data_dir_of(const boost::program_options::variables_map& vm) {
  const auto it = vm.find(core_data_dir_option);
  if (it != vm.end() && !it->second.empty()) return it->second.as<std::string>();
  return tools::get_default_data_dir();
}

std::uint32_t credits_per_hash(std::uint64_t credits, std::uint64_t difficulty) {
  const float value = credits_per_hash_scale * static_cast<float>(credits) / static_cast<float>(difficulty);
  // a value past the 32-bit range would be undefined when converted
  if (!(value < 4294967296.0f)) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// "auto", nothing, or [scheme://]host[:port][/path] with a port that fits;
// the URL parser leaves a port it cannot read in the path, from its ':' on.
bool is_bootstrap_address(const std::string& text) {
  if (text.empty() || text == "auto") return true;
  tesso::net_utils::http::url_content url{};
  return tesso::net_utils::parse_url(text, url) && !url.host.empty() && (url.uri.empty() || url.uri.front() != ':');
}

// The fingerprint at every start, so that clients can pin it, and a warning
// while the certificate is expired or close to it: nothing renews it.
void log_tls_identity(bool restricted, boost::asio::ssl::context& context, const std::string& certificate_path,
                      const std::string& data_dir) {
  const char* const server = restricted ? "Restricted RPC" : "RPC";
  MGINFO(server << " TLS certificate SHA-256 fingerprint: " << tesso::net_utils::certificate_fingerprint(context));
  const boost::optional<std::time_t> not_after = tesso::net_utils::certificate_not_after(context);
  if (!not_after) return;
  const std::time_t now = std::time(nullptr);
  if (*not_after - now >= certificate_warning_seconds) return;
  const std::string when = tools::get_human_readable_timestamp(static_cast<std::uint64_t>(*not_after)) + " UTC";
  const bool generated = certificate_path == (boost::filesystem::path(data_dir) / "rpc_ssl.crt").string();
  std::ostringstream text;
  text << server << " TLS certificate " << certificate_path;
  if (*not_after <= now)
    text << " expired on " << when;
  else
    text << " expires on " << when << ", in "
         << tools::get_human_readable_timespan(static_cast<std::uint64_t>(*not_after - now));
  if (generated)
    text << ": to renew it, stop the node, remove rpc_ssl.key and rpc_ssl.crt from " << data_dir
         << " and start it again; a new pair is made, with a new fingerprint that pinned clients must be given";
  else
    text << ": replace it and its key (--rpc-ssl-certificate, --rpc-ssl-private-key)";
  MCLOG_RED(el::Level::Warning, "global", text.str());
}

// The pair is written under names of its own, synced, and renamed into
// place, the key first, each rename synced before the next: a start stopped
// or killed meanwhile leaves no file, and no part of one, under the names the
// server loads. One killed between the two renames left the key and, beside
// it, its whole certificate: the next start puts that in place.
struct pair_paths {
  explicit pair_paths(const std::string& base)
      : base(base),
        key(base + ".key"),
        crt(base + ".crt"),
        staged_base(base + ".new"),
        staged_key(base + ".new.key"),
        staged_crt(base + ".new.crt") {}
  std::string base, key, crt, staged_base, staged_key, staged_crt;
};

// The generated pair's names in the data directory, before their extensions.
constexpr const char* generated_pair_base = "rpc_ssl";

boost::system::error_code errno_error(int error) {
  return boost::system::error_code(error, boost::system::system_category());
}

// What the data directory's pair calls for at a start.
struct pair_plan {
  enum class step { use, complete, make, refuse } next;
  std::string refusal;     // for refuse: the one line naming the file and what to do
  bool one_alone = false;  // refused: the key or the certificate is there without the other
};

// The line for a key or a certificate kept without the other: `alone` is there, `missing` is not.
std::string lone_pair_file(const std::string& alone, const std::string& missing, const char* missing_what,
                           const std::string& data_dir) {
  namespace fs = boost::filesystem;
  const std::string alone_name = fs::path(alone).filename().string();
  const std::string missing_name = fs::path(missing).filename().string();
  const std::string remove = "remove " + alone_name + " from " + data_dir +
                             " to have a new pair made, or give --rpc-ssl-private-key and --rpc-ssl-certificate";
  boost::system::error_code ec;
  // An empty file has no other half to put back.
  if (fs::is_regular_file(alone, ec) && fs::file_size(alone, ec) == 0)
    return alone + ": is empty, and " + missing_name + " is not beside it; " + remove;
  return alone + ": is there without " + missing_what + " " + missing_name + "; put " + missing_what +
         " beside it as " + missing_name + ", or " + remove;
}

// A file under the served names may be an operator's: it is never replaced
// or removed, and one that cannot serve refuses the start until somebody
// acts. Only the staged names are the node's alone; what they hold is put
// in place only when it pairs with the key and serves.
pair_plan plan_pair(const pair_paths& pair, const std::string& data_dir, tesso::net_utils::ssl_options_t options) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  // A link to nothing counts as there: the pair is never made through it.
  const bool key = fs::exists(fs::symlink_status(pair.key, ec));
  const bool crt = fs::exists(fs::symlink_status(pair.crt, ec));
  if (!key && !crt) return {pair_plan::step::make, {}};
  if (!key) return {pair_plan::step::refuse, lone_pair_file(pair.crt, pair.key, "its key", data_dir), true};
  if (!crt && !fs::exists(pair.staged_crt, ec))
    return {pair_plan::step::refuse, lone_pair_file(pair.key, pair.crt, "its certificate", data_dir), true};
  const std::string& certificate = crt ? pair.crt : pair.staged_crt;
  options.m_auth.m_private_key_path = pair.key;
  options.m_auth.m_certificate_path = certificate;
  options.m_ca_path.clear();  // the options' own file, judged with the options
  const tesso::net_utils::ssl_file_fault fault = options.own_files_fault(certificate);
  if (!fault) return {crt ? pair_plan::step::use : pair_plan::step::complete, {}};
  const std::string& at = fault.file == tesso::net_utils::ssl_file_fault::file_t::key ? pair.key : certificate;
  const std::string names =
      fs::path(pair.key).filename().string() + " and " + fs::path(certificate).filename().string();
  return {pair_plan::step::refuse, at + ": " + fault.reason + "; remove " + names + " from " + data_dir +
                                       " to have a new pair made, or give --rpc-ssl-private-key and "
                                       "--rpc-ssl-certificate"};
}

// Each rename synced before the next, so that no later one lands first.
boost::system::error_code move_in(const std::string& from, const std::string& to, const std::string& folder) {
  if (const int error = tesso::file_io_utils::rename_no_replace(from, to)) return errno_error(error);
  return errno_error(tesso::file_io_utils::sync_to_disk(folder));
}

boost::system::error_code complete_interrupted_pair(const pair_paths& pair, const std::string& data_dir) {
  // Written by a start that may not have synced them.
  for (const std::string* written : {&pair.key, &pair.staged_crt})
    if (const int error = tesso::file_io_utils::sync_to_disk(*written)) return errno_error(error);
  const boost::system::error_code ec = move_in(pair.staged_crt, pair.crt, data_dir);
  if (!ec) MGINFO("Completed the RPC TLS pair that an ended start left: " << pair.crt);
  return ec;
}

// The error of the first failed step; none once both are in place.
boost::system::error_code store_pair(boost::asio::ssl::context& generated, const pair_paths& pair,
                                     const std::string& data_dir) {
  namespace fs = boost::filesystem;
  boost::system::error_code ec;
  // What an earlier start left before any rename: a 0400 key is not opened again.
  for (const std::string* staged : {&pair.staged_key, &pair.staged_crt}) fs::remove(*staged, ec);
  ec = tesso::net_utils::store_ssl_keys(generated, pair.staged_base);
  if (!ec) ec = move_in(pair.staged_key, pair.key, data_dir);
  if (!ec) ec = move_in(pair.staged_crt, pair.crt, data_dir);
  return ec;
}

// Points the options at the data directory's pair, made first when there is
// none; false when it cannot be used or made (`failure` then says why), or a
// stop ended its making.
bool use_data_dir_pair(tesso::net_utils::ssl_options_t& ssl_options, const std::string& data_dir, bool restricted,
                       const std::function<bool()>& stop_requested, std::string& failure) {
  const pair_paths pair((boost::filesystem::path(data_dir) / generated_pair_base).string());
  const pair_plan plan = plan_pair(pair, data_dir, ssl_options);
  const auto store_failed = [restricted, &pair, &failure](const boost::system::error_code& error) {
    failure = std::string("Failed to store HTTP SSL cert/key for ") + (restricted ? "restricted " : "") +
              "RPC server: " + error.message() + " (" + pair.base + ".key and .crt)";
    return false;
  };
  switch (plan.next) {
    case pair_plan::step::refuse:
      if (plan.one_alone)
        MFATAL(
            "Certificate (.crt) and private key (.key) files must both exist or both not exist at path: " << pair.base);
      failure = plan.refusal;
      return false;
    case pair_plan::step::complete:
      if (const auto error = complete_interrupted_pair(pair, data_dir)) return store_failed(error);
      break;
    case pair_plan::step::make:
      MGINFO("Generating the RPC TLS key and certificate (once)");
      try {
        boost::asio::ssl::context generated =
            ssl_options.create_context(boost::asio::ssl::stream_base::server, stop_requested);
        if (const auto error = store_pair(generated, pair, data_dir)) return store_failed(error);
      } catch (const tesso::net_utils::key_generation_stopped&) {
        MGINFO("A stop ended the generation of the RPC TLS key: nothing was written");
        return false;
      }
      break;
    case pair_plan::step::use:
      break;
  }
  ssl_options.m_auth.m_private_key_path = pair.key;
  ssl_options.m_auth.m_certificate_path = pair.crt;
  return true;
}

}  // namespace

std::string core_rpc_server::resolve_rpc_bind_port(std::array<bool, 2> switches, bool defaulted, std::string value) {
  if (switches[0]) return defaulted ? "41781" : value;
  if (switches[1]) return defaulted ? "51781" : value;
  return value;
}

const command_line::arg_descriptor<std::string, false, true, 2> core_rpc_server::arg_rpc_bind_port = {
    "rpc-bind-port",
    "Port for RPC server",
    "32881",
    {{&arg_testnet_on, &arg_stagenet_on}},
    &core_rpc_server::resolve_rpc_bind_port,
    false,
    &command_line::is_port};
const command_line::arg_descriptor<std::string> core_rpc_server::arg_rpc_restricted_bind_port = {
    "rpc-restricted-bind-port", "Port for restricted RPC server", "", false, &command_line::is_port};
const command_line::arg_descriptor<bool> core_rpc_server::arg_restricted_rpc = {
    "restricted-rpc", "Restrict RPC to view only commands and do not return privacy sensitive data in RPC calls",
    false};
const command_line::arg_descriptor<std::string> core_rpc_server::arg_bootstrap_daemon_address = {
    "bootstrap-daemon-address",
    "URL of a 'bootstrap' remote daemon that the connected wallets can use while this daemon is still not fully "
    "synced.\nUse 'auto' to enable automatic public nodes discovering and bootstrap daemon switching",
    "", false, &is_bootstrap_address};
const command_line::arg_descriptor<std::string> core_rpc_server::arg_bootstrap_daemon_login = {
    "bootstrap-daemon-login", "Specify username:password for the bootstrap daemon login", ""};
const command_line::arg_descriptor<std::string> core_rpc_server::arg_bootstrap_daemon_proxy = {
    "bootstrap-daemon-proxy", "<ip>:<port> socks proxy to use for bootstrap daemon connections", ""};
const command_line::arg_descriptor<std::string> core_rpc_server::arg_rpc_payment_address = {
    "rpc-payment-address", "Restrict RPC to clients sending micropayment to this address", ""};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_payment_difficulty = {
    "rpc-payment-difficulty", "Restrict RPC to clients sending micropayment at this difficulty", 1000};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_payment_credits = {
    "rpc-payment-credits", "Restrict RPC to clients sending micropayment, yields that many credits per payment", 100};
const command_line::arg_descriptor<bool> core_rpc_server::arg_rpc_payment_allow_free_loopback = {
    "rpc-payment-allow-free-loopback", "Allow free access from the loopback address (ie, the local host)", false};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_max_connections_per_public_ip = {
    "rpc-max-connections-per-public-ip", "Max RPC connections per public IP permitted", 3};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_max_connections_per_private_ip = {
    "rpc-max-connections-per-private-ip", "Max RPC connections per private and localhost IP permitted", 25};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_max_connections = {
    "rpc-max-connections", "Max RPC connections permitted", 100};
const command_line::arg_descriptor<std::uint64_t> core_rpc_server::arg_rpc_response_soft_limit = {
    "rpc-response-soft-limit", "Max response bytes that can be queued, enforced at next response attempt", 26214400};

std::string core_rpc_server::data_dir_pair_refusal(const boost::program_options::variables_map& vm) {
  const auto ssl = rpc_args::process_ssl(vm, true);
  if (!ssl || !*ssl || !ssl->m_auth.m_private_key_path.empty() || !ssl->m_auth.m_certificate_path.empty()) return {};
  const std::string data_dir = data_dir_of(vm);
  const pair_plan plan =
      plan_pair(pair_paths((boost::filesystem::path(data_dir) / generated_pair_base).string()), data_dir, *ssl);
  return plan.next == pair_plan::step::refuse ? plan.refusal : std::string();
}

std::string core_rpc_server::payment_ledger_refusal(const boost::program_options::variables_map& vm) {
  if (command_line::get_arg(vm, arg_rpc_payment_address).empty()) return {};
  return rpc_payment::ledger_refusal(data_dir_of(vm));
}

std::vector<std::string> core_rpc_server::generated_tls_files() {
  const pair_paths pair(generated_pair_base);
  return {pair.key, pair.crt, pair.staged_key, pair.staged_crt};
}

core_rpc_server::core_rpc_server(core& cr, i_rpc_node_server& p2p, rpc_payment_factory payment,
                                 bootstrap_daemon_factory bootstrap)
    : m_core(cr),
      m_p2p(p2p),
      m_payment_factory(std::move(payment)),
      m_bootstrap_factory(std::move(bootstrap)),
      m_uri_routes(build_uri_routes()),
      m_uri_index(index_uri_routes(m_uri_routes)),
      m_rpc_methods(build_rpc_methods()) {}

core_rpc_server::~core_rpc_server() {
  if (m_rpc_payment) {
    try {
      m_rpc_payment->store(std::string());
    } catch (...) {
    }
  }
}

void core_rpc_server::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_rpc_bind_port);
  command_line::add_arg(desc, arg_rpc_restricted_bind_port);
  command_line::add_arg(desc, arg_restricted_rpc);
  command_line::add_arg(desc, arg_bootstrap_daemon_address);
  command_line::add_arg(desc, arg_bootstrap_daemon_login);
  command_line::add_arg(desc, arg_bootstrap_daemon_proxy);
  rpc_args::init_options(desc, true);
  command_line::add_arg(desc, arg_rpc_payment_address);
  command_line::add_arg(desc, arg_rpc_payment_difficulty);
  command_line::add_arg(desc, arg_rpc_payment_credits);
  command_line::add_arg(desc, arg_rpc_payment_allow_free_loopback);
  command_line::add_arg(desc, arg_rpc_max_connections_per_public_ip);
  command_line::add_arg(desc, arg_rpc_max_connections_per_private_ip);
  command_line::add_arg(desc, arg_rpc_max_connections);
  command_line::add_arg(desc, arg_rpc_response_soft_limit);
}

std::string core_rpc_server::connection_limits_refusal(const boost::program_options::variables_map& vm) {
  const std::uint64_t max_total = command_line::get_arg(vm, arg_rpc_max_connections);
  for (const auto* per_host : {&arg_rpc_max_connections_per_public_ip, &arg_rpc_max_connections_per_private_ip})
    if (max_total < command_line::get_arg(vm, *per_host))
      return std::string(per_host->name) + " is bigger than " + arg_rpc_max_connections.name;
  return {};
}

bool core_rpc_server::check_core_ready() { return m_p2p.is_synchronized(); }

bool core_rpc_server::init(const boost::program_options::variables_map& vm, bool restricted, const std::string& port,
                           bool allow_rpc_payment, const std::string& proxy,
                           const std::function<bool()>& stop_requested) {
  m_init_failure.clear();
  const auto refuse = [this](const std::string& why) {
    MFATAL(why);
    m_init_failure = why;
    return false;
  };
  set_bootstrap_daemon_proxy(proxy);
  m_restricted = restricted;
  m_net_server.set_threads_prefix("RPC");
  m_net_server.set_connection_filter(&m_p2p.connection_filter());

  auto rpc_config = rpc_args::process(vm, true);
  if (!rpc_config) return false;

  std::string bind_ip = rpc_config->bind_ip;
  std::string bind_ipv6_address = rpc_config->bind_ipv6_address;
  if (restricted && !command_line::is_arg_defaulted(vm, arg_rpc_restricted_bind_port) &&
      command_line::get_arg(vm, arg_rpc_restricted_bind_port) == port) {
    bind_ip = rpc_config->restricted_bind_ip;
    bind_ipv6_address = rpc_config->restricted_bind_ipv6_address;
  }

  m_disable_rpc_ban = rpc_config->disable_rpc_ban;
  const std::string data_dir = data_dir_of(vm);
  const std::string address = command_line::get_arg(vm, arg_rpc_payment_address);
  if (!address.empty() && allow_rpc_payment) {
    if (!m_restricted && m_core.get_network_type() != FAKECHAIN) {
      return refuse(
          "RPC payment enabled, but server is not restricted, anyone can adjust their balance to bypass payment");
    }
    address_parse_info info;
    if (!get_account_address_from_str(info, m_core.get_network_type(), address)) {
      return refuse("Invalid payment address: " + address);
    }
    if (info.is_subaddress) {
      return refuse("Payment address may not be a subaddress: " + address);
    }
    const std::uint64_t diff = command_line::get_arg(vm, arg_rpc_payment_difficulty);
    const std::uint64_t credits = command_line::get_arg(vm, arg_rpc_payment_credits);
    if (diff == 0 || credits == 0) {
      return refuse("Payments difficulty and/or payments credits are 0, but a payment address was given");
    }
    // Without an accounting implementation a configured payment must not
    // silently turn into free access.
    if (!m_payment_factory) {
      return refuse("RPC payment is not available in this build, but a payment address was given");
    }
    m_rpc_payment_allow_free_loopback = command_line::get_arg(vm, arg_rpc_payment_allow_free_loopback);
    m_rpc_payment = m_payment_factory(info.address, diff, credits);
    try {
      m_rpc_payment->load(data_dir);
    } catch (const std::exception& e) {
      // Gone before this server's end would store it where the refusal points.
      m_rpc_payment.reset();
      return refuse(e.what());
    }
    m_p2p.set_rpc_credits_per_hash(credits_per_hash(credits, diff));
  }

  if (!m_rpc_payment) {
    std::uint32_t ip;
    if (tesso::string_tools::get_ip_int32_from_string(ip, bind_ip) && (ip & 0xff) != 127)
      MWARNING(
          "The RPC server is accessible from the outside, but no RPC payment was setup. RPC access will be free "
          "for all.");
  }

  set_bootstrap_daemon(command_line::get_arg(vm, arg_bootstrap_daemon_address),
                       command_line::get_arg(vm, arg_bootstrap_daemon_login),
                       command_line::get_arg(vm, arg_bootstrap_daemon_proxy));

  boost::optional<tesso::net_utils::http::login> http_login;
  if (rpc_config->login)
    http_login.emplace(std::move(rpc_config->login->username),
                       tesso::wipeable_string(rpc_config->login->password.password()));

  if (m_rpc_payment) {
    // the timer may outlive this object by a tick while the server stops
    std::weak_ptr<i_rpc_payment> payment = m_rpc_payment;
    m_net_server.register_idle_handler(
        [payment] {
          const auto live = payment.lock();
          return live ? live->on_idle() : false;
        },
        payment_idle_period_ms);
  }

  // One node, one TLS identity: every instance, restricted or not, serves the
  // pair kept in the data directory, made on the first start that needs it.
  auto& ssl_options = rpc_config->ssl_options;
  const bool tls = static_cast<bool>(ssl_options);
  // A server that pins no certificates and names no CA file asks its clients
  // for none, and this one never connects out: the system's roots, a large
  // file to parse at every start, would never be read.
  if (ssl_options.m_verification == tesso::net_utils::ssl_verify_mode_t::verify_system_roots &&
      ssl_options.m_fingerprints.empty() && ssl_options.m_ca_path.empty())
    ssl_options.m_verification = tesso::net_utils::ssl_verify_mode_t::verify_none;
  // A port the server would refuse ends the start before any key is needed.
  std::uint32_t port_number = 0;
  const bool port_valid = tesso::string_tools::get_xtype_from_string(port_number, port) && port_number <= 65535;
  std::string pair_failure;
  if (tls && port_valid && ssl_options.m_auth.m_certificate_path.empty() &&
      ssl_options.m_auth.m_private_key_path.empty() &&
      !use_data_dir_pair(ssl_options, data_dir, restricted, stop_requested, pair_failure))
    return pair_failure.empty() ? false : refuse(pair_failure);

  const std::string limits_refusal = connection_limits_refusal(vm);
  if (!limits_refusal.empty()) {
    return refuse(limits_refusal);
  }
  const std::uint64_t max_public = command_line::get_arg(vm, arg_rpc_max_connections_per_public_ip);
  const std::uint64_t max_private = command_line::get_arg(vm, arg_rpc_max_connections_per_private_ip);
  const std::uint64_t max_total = command_line::get_arg(vm, arg_rpc_max_connections);
  const std::uint64_t soft_limit = command_line::get_arg(vm, arg_rpc_response_soft_limit);

  const std::string certificate_path = ssl_options.m_auth.m_certificate_path;
  const bool inited = http_server_impl_base::init(
      [](std::uint64_t n, std::uint8_t* out) { crypto::generate_random_bytes_thread_safe(n, out); }, port, bind_ip,
      bind_ipv6_address, rpc_config->use_ipv6, rpc_config->require_ipv4, std::move(rpc_config->access_control_origins),
      std::move(http_login), std::move(ssl_options), max_public, max_private, max_total, soft_limit);

  {
    auto& config = m_net_server.get_shared_state();
    tools::lock_guard guard(config.m_lock);
    config.m_max_request_bytes = max_request_bytes;
  }

  if (inited && tls)
    log_tls_identity(restricted, m_net_server.get_shared_state().m_ssl_context, certificate_path, data_dir);
  return inited;
}

bool core_rpc_server::add_host_fail(const connection_context* ctx, unsigned int score) {
  if (ctx == nullptr || ctx->m_remote_address.get_type_id() == tesso::net_utils::address_type::invalid) return false;
  const auto& address = ctx->m_remote_address;
  if (!address.is_blockable()) return false;
  if (m_disable_rpc_ban) return false;
  // Every local client shares the loopback host: scoring it would let a few
  // failed wallet calls lock out the whole machine, P2P included.
  if (address.is_loopback()) return false;

  tools::lock_guard guard(m_host_fails_score_lock);
  const std::string host = address.host_str();
  const std::uint64_t fails = m_host_fails_score[host] += score;
  MDEBUG("Host " << host << " fail score=" << fails);
  if (fails > fail_score_threshold) {
    const auto it = m_host_fails_score.find(host);
    if (it == m_host_fails_score.end()) {
      MERROR("internal error");
      return false;
    }
    it->second = score_after_ban;
    m_p2p.block_host(address, ban_seconds, false);
  }
  return true;
}

}  // namespace cryptonote
