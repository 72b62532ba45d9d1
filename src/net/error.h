#pragma once
// Error codes of the address types, the address and proxy parsers and the
// SOCKS connector.

#include <system_error>

namespace net {

enum class error : int {
  // 0 is success, never an error value.
  invalid_dnssec_response = 1,
  dns_record_not_retrieved,
  expected_top_level_domain,
  invalid_encoding,
  invalid_host_value,
  invalid_i2p_address,
  netmask_out_of_range,
  invalid_port_value,
  invalid_scheme,
  invalid_tor_address,
  unexpected_user_or_pass,
  address_not_supported,
};

// The one process-wide category, named "net::error_category".
const std::error_category& error_category() noexcept;

inline std::error_code make_error_code(error value) noexcept {
  return std::error_code{static_cast<int>(value), error_category()};
}

}  // namespace net

namespace std {
template <>
struct is_error_code_enum<::net::error> : true_type {};
}  // namespace std
