#pragma once
// Options shared by every HTTP RPC server instance: listen addresses, login,
// cross-origin list, host bans and TLS settings.

#include <boost/optional/optional.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/password.h"
#include "tesso/net/net_ssl.h"

namespace cryptonote {

struct rpc_args {
  struct descriptors {
    descriptors();
    descriptors(const descriptors&) = delete;
    descriptors& operator=(const descriptors&) = delete;

    const command_line::arg_descriptor<std::string> rpc_bind_ip;
    const command_line::arg_descriptor<std::string> rpc_bind_ipv6_address;
    const command_line::arg_descriptor<std::string> rpc_restricted_bind_ip;
    const command_line::arg_descriptor<std::string> rpc_restricted_bind_ipv6_address;
    const command_line::arg_descriptor<bool> rpc_use_ipv6;
    const command_line::arg_descriptor<bool> rpc_ignore_ipv4;
    const command_line::arg_descriptor<std::string> rpc_login;
    const command_line::arg_descriptor<bool> confirm_external_bind;
    const command_line::arg_descriptor<std::string> rpc_access_control_origins;
    const command_line::arg_descriptor<std::string> rpc_ssl;
    const command_line::arg_descriptor<std::string> rpc_ssl_private_key;
    const command_line::arg_descriptor<std::string> rpc_ssl_certificate;
    const command_line::arg_descriptor<std::string> rpc_ssl_ca_certificates;
    const command_line::arg_descriptor<std::vector<std::string>> rpc_ssl_allowed_fingerprints;
    const command_line::arg_descriptor<bool> rpc_ssl_allow_chained;
    const command_line::arg_descriptor<bool> rpc_ssl_allow_any_cert;
    const command_line::arg_descriptor<bool> disable_rpc_ban;
  };

  // Passes texts through the "cryptonote::rpc_args" translation context.
  static const char* tr(const char* str);

  static void init_options(boost::program_options::options_description& desc, bool any_cert_option = false);

  // The checked options, or none after one error line in "default".
  static boost::optional<rpc_args> process(const boost::program_options::variables_map& vm,
                                           bool any_cert_option = false);

  static boost::optional<tesso::net_utils::ssl_options_t> process_ssl(const boost::program_options::variables_map& vm,
                                                                      bool any_cert_option = false);
  // The login prompt of a user name given without its password.
  static boost::optional<tools::password_container> prompt_password(bool verify);

  // Why process would refuse a listening address, without logging it; empty when it would not.
  static std::string address_failure(const boost::program_options::variables_map& vm);

  // Why process_ssl would refuse the options, without logging it; empty when it would not.
  static std::string ssl_failure(const boost::program_options::variables_map& vm, bool any_cert_option = false);

  std::string bind_ip;
  std::string bind_ipv6_address;
  std::string restricted_bind_ip;
  std::string restricted_bind_ipv6_address;
  bool use_ipv6 = false;
  bool require_ipv4 = false;
  std::vector<std::string> access_control_origins;
  boost::optional<tools::login> login;
  tesso::net_utils::ssl_options_t ssl_options{tesso::net_utils::ssl_support_t::enabled};
  bool disable_rpc_ban = false;
};

}  // namespace cryptonote
