#include "net/tor_address.h"

#include <algorithm>
#include <cstring>

#include "net/base32_host.h"
#include "tesso/string_tools.h"

namespace net {
namespace {

constexpr const char tor_unknown_host[] = "<unknown tor host>";
constexpr const char tor_tld[] = ".onion";
constexpr std::size_t tor_tld_size = sizeof(tor_tld) - 1;
constexpr std::size_t tor_v2_length = 16;
constexpr std::size_t tor_v3_length = 56;
constexpr std::size_t tor_max_host = tor_v3_length + tor_tld_size;

static_assert(tor_max_host < tor_address::buffer_size, "the host and its terminator fit the buffer");
static_assert(sizeof(tor_unknown_host) <= tor_address::buffer_size, "the unknown text fits the buffer");

std::error_code tor_host_check(boost::string_ref host) noexcept {
  return detail::check_base32_host(host, tor_tld, tor_v3_length, tor_v2_length, error::invalid_tor_address);
}

}  // namespace

tor_address::tor_address() noexcept : tor_address(tor_unknown_host, 0) {}

tor_address::tor_address(boost::string_ref host, std::uint16_t port) noexcept : port_(port), host_{} {
  std::memcpy(host_, host.data(), std::min(host.size(), buffer_size - 1));
}

const char* tor_address::unknown_str() noexcept { return tor_unknown_host; }

expect<tor_address> tor_address::make(boost::string_ref address, std::uint16_t default_port) {
  boost::string_ref host = address;
  boost::string_ref port_text;
  const auto colon = address.rfind(':');
  if (colon != boost::string_ref::npos) {
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
  }

  std::string lower = host.to_string();
  detail::lower_ascii(lower);
  if (const std::error_code e = tor_host_check(lower)) return e;

  std::uint16_t port = default_port;
  if (!port_text.empty() && !tesso::string_tools::get_xtype_from_string(port, port_text.to_string()))
    return error::invalid_port_value;
  return tor_address{lower, port};
}

bool tor_address::_load(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent) {
  std::string host;
  std::uint16_t port = 0;
  const bool ok = detail::load_base32_host(src, hparent, tor_max_host, tor_unknown_host, tor_host_check, host, port);
  *this = ok ? tor_address{host, port} : tor_address{};
  return ok;
}

bool tor_address::store(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent) const {
  return detail::store_base32_host(dest, hparent, host_, port_);
}

bool tor_address::equal(const tor_address& rhs) const noexcept { return port_ == rhs.port_ && is_same_host(rhs); }

bool tor_address::less(const tor_address& rhs) const noexcept {
  const int order = std::strcmp(host_, rhs.host_);
  return order != 0 ? order < 0 : port_ < rhs.port_;
}

bool tor_address::is_same_host(const tor_address& rhs) const noexcept { return std::strcmp(host_, rhs.host_) == 0; }

std::string tor_address::str() const {
  std::string out{host_};
  if (port_ != 0) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

}  // namespace net
