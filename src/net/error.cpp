/*
 * Gives net::error values their place in the std::error_code system: error_category hands out one
 * shared category object, which supplies the message text for a code and the portable condition it
 * compares equal to.
 */
#include "net/error.h"

#include <string>

namespace {

class net_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "net::error_category"; }

  std::string message(int value) const override {
    switch (static_cast<net::error>(value)) {
      case net::error::invalid_dnssec_response:
        return "Invalid response signature from DNSSEC enabled domain";
      case net::error::dns_record_not_retrieved:
        return "Failed to retrieve desired DNS record";
      case net::error::expected_top_level_domain:
        return "Expected top-level domain";
      case net::error::invalid_encoding:
        return "Invalid encoding";
      case net::error::invalid_host_value:
        return "Host value is not valid";
      case net::error::invalid_i2p_address:
        return "Invalid I2P address";
      case net::error::netmask_out_of_range:
        return "CIDR netmask outside of 0-32 range";
      case net::error::invalid_port_value:
        return "Invalid port value (expected 0-65535)";
      case net::error::invalid_scheme:
        return "Invalid/unsupported scheme was provided";
      case net::error::invalid_tor_address:
        return "Invalid Tor address";
      case net::error::unexpected_user_or_pass:
        return "User or pass was provided unexpectedly";
      case net::error::address_not_supported:
        return "Network address not supported";
    }
    // Reached by values outside the cases above, since an error code can carry an arbitrary int.
    return "Unknown net::error";
  }

  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<net::error>(value)) {
      // These two compare equal to std::errc::result_out_of_range, so callers can test for a range
      // error without knowing this category. Other values keep a condition of their own.
      case net::error::netmask_out_of_range:
      case net::error::invalid_port_value:
        return std::errc::result_out_of_range;
      default:
        break;
    }
    return std::error_condition{value, *this};
  }
};

}  // namespace

namespace net {

const std::error_category& error_category() noexcept {
  // Categories are compared by address, so there must be a single instance; a local static is
  // built on first use, even during static initialization elsewhere.
  static const net_category instance{};
  return instance;
}

}  // namespace net
