#include "rpc/rpc_args.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <exception>
#include <locale>
#include <string>

#include "common/i18n.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

namespace cryptonote {

namespace {

// "[::1]" names the address "::1"; anything holding a bracket loses its first and last character.
std::string strip_brackets(std::string address) {
  if (address.find('[') == std::string::npos) return address;
  return address.size() >= 2 ? address.substr(1, address.size() - 2) : std::string();
}

// Why `address` cannot be listened on: no literal, or an external address
// not confirmed; empty when it can.
std::string bind_address_failure(const std::string& address, const char* option, bool loopback_required,
                                 bool confirmed) {
  boost::system::error_code ec;
  const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, ec);
  if (ec) return rpc_args::tr("Invalid IP address given for --") + std::string(option);
  if (loopback_required && !parsed.is_loopback() && !confirmed)
    return "--" + std::string(option) +
           rpc_args::tr(
               " permits inbound unencrypted external connections. Consider SSH tunnel or SSL "
               "proxy instead. Override with --") +
           "confirm-external-bind";
  return {};
}

// Reads the listening addresses into `config`; why one cannot be used, or empty.
std::string read_addresses(const boost::program_options::variables_map& vm, const rpc_args::descriptors& arg,
                           rpc_args& config) {
  config.bind_ip = command_line::get_arg(vm, arg.rpc_bind_ip);
  config.bind_ipv6_address = command_line::get_arg(vm, arg.rpc_bind_ipv6_address);
  config.restricted_bind_ip = command_line::get_arg(vm, arg.rpc_restricted_bind_ip);
  config.restricted_bind_ipv6_address = command_line::get_arg(vm, arg.rpc_restricted_bind_ipv6_address);
  const bool confirmed = command_line::get_arg(vm, arg.confirm_external_bind);
  // An address given is checked, even one that its brackets leave empty.
  const bool given[] = {!config.bind_ip.empty(), !config.bind_ipv6_address.empty(), !config.restricted_bind_ip.empty(),
                        !config.restricted_bind_ipv6_address.empty()};
  config.bind_ipv6_address = strip_brackets(std::move(config.bind_ipv6_address));
  config.restricted_bind_ipv6_address = strip_brackets(std::move(config.restricted_bind_ipv6_address));
  // The restricted instance may listen anywhere; its addresses are only parsed.
  const struct {
    const std::string& address;
    const char* option;
    bool loopback_required;
  } addresses[] = {{config.bind_ip, arg.rpc_bind_ip.name, true},
                   {config.bind_ipv6_address, arg.rpc_bind_ipv6_address.name, true},
                   {config.restricted_bind_ip, arg.rpc_restricted_bind_ip.name, false},
                   {config.restricted_bind_ipv6_address, arg.rpc_restricted_bind_ipv6_address.name, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!given[i]) continue;
    const std::string failure =
        bind_address_failure(addresses[i].address, addresses[i].option, addresses[i].loopback_required, confirmed);
    if (!failure.empty()) return failure;
  }
  return {};
}

// None, with the reason in `failure`, when the TLS options cannot be used.
boost::optional<tesso::net_utils::ssl_options_t> do_process_ssl(const boost::program_options::variables_map& vm,
                                                                const rpc_args::descriptors& arg, bool any_cert_option,
                                                                std::string& failure) {
  using tesso::net_utils::ssl_options_t;
  using tesso::net_utils::ssl_support_t;
  using tesso::net_utils::ssl_verify_mode_t;

  ssl_options_t ssl_options{ssl_support_t::enabled};
  bool ssl_required = false;

  if (any_cert_option && command_line::get_arg(vm, arg.rpc_ssl_allow_any_cert)) {
    ssl_options.m_verification = ssl_verify_mode_t::verify_none;
  } else {
    std::string ca_path = command_line::get_arg(vm, arg.rpc_ssl_ca_certificates);
    const std::vector<std::string> texts = command_line::get_arg(vm, arg.rpc_ssl_allowed_fingerprints);

    // Every entry is decoded before any length is judged. A malformed entry is an
    // operator's typo: refuse it with its name instead of ending start-up.
    std::vector<std::vector<std::uint8_t>> fingerprints;
    fingerprints.reserve(texts.size());
    for (const std::string& text : texts) {
      try {
        fingerprints.push_back(tesso::from_hex_locale::to_vector(text));
      } catch (const std::exception& e) {
        failure = std::string("Invalid fingerprint given for --") + arg.rpc_ssl_allowed_fingerprints.name + ": \"" +
                  text + "\": " + e.what();
        return boost::none;
      }
    }
    for (const auto& fingerprint : fingerprints) {
      if (fingerprint.size() != 32) {
        failure = "SHA-256 fingerprint should be 32 bytes long.";
        return boost::none;
      }
    }

    if (!fingerprints.empty() || !ca_path.empty()) {
      ssl_required = true;
      ssl_options = ssl_options_t{std::move(fingerprints), std::move(ca_path)};
      if (command_line::get_arg(vm, arg.rpc_ssl_allow_chained))
        ssl_options.m_verification = ssl_verify_mode_t::verify_ca_chain;
    }
  }

  // Pinned peers need TLS whatever rpc-ssl says.
  if (!ssl_required) {
    const std::string mode = command_line::get_arg(vm, arg.rpc_ssl);
    if (!tesso::net_utils::ssl_support_from_string(ssl_options.m_support, mode)) {
      failure = std::string("Invalid argument for ") + arg.rpc_ssl.name + ": \"" + mode +
                "\" (enabled, disabled or autodetect)";
      return boost::none;
    }
  }

  ssl_options.m_auth.m_private_key_path = command_line::get_arg(vm, arg.rpc_ssl_private_key);
  ssl_options.m_auth.m_certificate_path = command_line::get_arg(vm, arg.rpc_ssl_certificate);
  return {std::move(ssl_options)};
}

}  // namespace

rpc_args::descriptors::descriptors()
    : rpc_bind_ip{"rpc-bind-ip", rpc_args::tr("Specify IP to bind RPC server"), "127.0.0.1"},
      rpc_bind_ipv6_address{"rpc-bind-ipv6-address", rpc_args::tr("Specify IPv6 address to bind RPC server"), "::1"},
      rpc_restricted_bind_ip{"rpc-restricted-bind-ip", rpc_args::tr("Specify IP to bind restricted RPC server"),
                             "127.0.0.1"},
      rpc_restricted_bind_ipv6_address{"rpc-restricted-bind-ipv6-address",
                                       rpc_args::tr("Specify IPv6 address to bind restricted RPC server"), "::1"},
      rpc_use_ipv6{"rpc-use-ipv6", rpc_args::tr("Allow IPv6 for RPC"), false},
      rpc_ignore_ipv4{"rpc-ignore-ipv4", rpc_args::tr("Ignore unsuccessful IPv4 bind for RPC"), false},
      rpc_login{"rpc-login", rpc_args::tr("Specify username[:password] required for RPC server"), "", true},
      confirm_external_bind{"confirm-external-bind",
                            rpc_args::tr("Confirm rpc-bind-ip value is NOT a loopback (local) IP"), false},
      rpc_access_control_origins{
          "rpc-access-control-origins",
          rpc_args::tr("Specify a comma separated list of origins to allow cross origin resource sharing"), ""},
      rpc_ssl{"rpc-ssl", rpc_args::tr("Enable SSL on RPC connections: enabled|disabled|autodetect"), "autodetect"},
      rpc_ssl_private_key{"rpc-ssl-private-key", rpc_args::tr("Path to a PEM format private key"), ""},
      rpc_ssl_certificate{"rpc-ssl-certificate", rpc_args::tr("Path to a PEM format certificate"), ""},
      rpc_ssl_ca_certificates{
          "rpc-ssl-ca-certificates",
          rpc_args::tr("Path to file containing concatenated PEM format certificate(s) to replace system CA(s)."), ""},
      rpc_ssl_allowed_fingerprints{"rpc-ssl-allowed-fingerprints",
                                   rpc_args::tr("List of certificate fingerprints to allow")},
      rpc_ssl_allow_chained{"rpc-ssl-allow-chained",
                            rpc_args::tr("Allow user (via --rpc-ssl-certificates) chain certificates"), false},
      rpc_ssl_allow_any_cert{"rpc-ssl-allow-any-cert", rpc_args::tr("Allow any peer certificate"), false},
      disable_rpc_ban{"disable-rpc-ban", rpc_args::tr("Do not ban hosts on RPC errors"), false} {}

const char* rpc_args::tr(const char* str) { return i18n_translate(str, "cryptonote::rpc_args"); }

boost::optional<tools::password_container> rpc_args::prompt_password(bool verify) {
  return tools::password_container::prompt(verify, "RPC server password", true);
}

void rpc_args::init_options(boost::program_options::options_description& desc, bool any_cert_option) {
  const descriptors arg{};
  command_line::add_arg(desc, arg.rpc_bind_ip);
  command_line::add_arg(desc, arg.rpc_bind_ipv6_address);
  command_line::add_arg(desc, arg.rpc_restricted_bind_ip);
  command_line::add_arg(desc, arg.rpc_restricted_bind_ipv6_address);
  command_line::add_arg(desc, arg.rpc_use_ipv6);
  command_line::add_arg(desc, arg.rpc_ignore_ipv4);
  command_line::add_arg(desc, arg.rpc_login);
  command_line::add_arg(desc, arg.confirm_external_bind);
  command_line::add_arg(desc, arg.rpc_access_control_origins);
  command_line::add_arg(desc, arg.rpc_ssl);
  command_line::add_arg(desc, arg.rpc_ssl_private_key);
  command_line::add_arg(desc, arg.rpc_ssl_certificate);
  command_line::add_arg(desc, arg.rpc_ssl_ca_certificates);
  command_line::add_arg(desc, arg.rpc_ssl_allowed_fingerprints);
  command_line::add_arg(desc, arg.rpc_ssl_allow_chained);
  command_line::add_arg(desc, arg.disable_rpc_ban);
  if (any_cert_option) command_line::add_arg(desc, arg.rpc_ssl_allow_any_cert);
}

boost::optional<rpc_args> rpc_args::process(const boost::program_options::variables_map& vm, bool any_cert_option) {
  const descriptors arg{};
  rpc_args config{};

  config.use_ipv6 = command_line::get_arg(vm, arg.rpc_use_ipv6);
  config.require_ipv4 = !command_line::get_arg(vm, arg.rpc_ignore_ipv4);
  config.disable_rpc_ban = command_line::get_arg(vm, arg.disable_rpc_ban);

  const std::string address_failure = read_addresses(vm, arg, config);
  if (!address_failure.empty()) {
    MERROR(address_failure);
    return boost::none;
  }

  boost::optional<std::string> login_text;
  if (command_line::has_arg(vm, arg.rpc_login)) {
    login_text = command_line::get_arg(vm, arg.rpc_login);
  } else {
    const char* env_login = std::getenv("RPC_LOGIN");
    if (env_login != nullptr && *env_login != '\0') login_text = std::string(env_login);
  }
  if (login_text) {
    config.login = tools::login::parse(std::move(*login_text), true, &rpc_args::prompt_password);
    if (!config.login) return boost::none;
    if (config.login->username.empty()) {
      MERROR(tr("Username specified with --") << arg.rpc_login.name << tr(" cannot be empty"));
      return boost::none;
    }
  }

  const std::string origins = command_line::get_arg(vm, arg.rpc_access_control_origins);
  if (!origins.empty()) {
    boost::split(config.access_control_origins, origins, boost::is_any_of(","));
    for (std::string& origin : config.access_control_origins) boost::trim(origin, std::locale::classic());
  }

  std::string failure;
  auto ssl_options = do_process_ssl(vm, arg, any_cert_option, failure);
  if (!ssl_options) {
    MERROR(failure);
    return boost::none;
  }
  config.ssl_options = std::move(*ssl_options);

  return {std::move(config)};
}

boost::optional<tesso::net_utils::ssl_options_t> rpc_args::process_ssl(const boost::program_options::variables_map& vm,
                                                                       bool any_cert_option) {
  const descriptors arg{};
  std::string failure;
  auto ssl_options = do_process_ssl(vm, arg, any_cert_option, failure);
  if (!ssl_options) MERROR(failure);
  return ssl_options;
}

std::string rpc_args::address_failure(const boost::program_options::variables_map& vm) {
  rpc_args config{};
  return read_addresses(vm, descriptors{}, config);
}

std::string rpc_args::ssl_failure(const boost::program_options::variables_map& vm, bool any_cert_option) {
  const descriptors arg{};
  std::string failure;
  do_process_ssl(vm, arg, any_cert_option, failure);
  return failure;
}

}  // namespace cryptonote
