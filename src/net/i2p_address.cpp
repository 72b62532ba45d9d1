#include "net/i2p_address.h"

#include <algorithm>
#include <cstring>

#include "net/base32_host.h"

namespace net {
namespace {

constexpr const char unknown_host[] = "<unknown i2p host>";
constexpr const char tld[] = ".b32.i2p";
constexpr std::size_t tld_size = sizeof(tld) - 1;
constexpr std::size_t name_length = 52;
constexpr std::size_t max_host = name_length + tld_size;

static_assert(max_host < i2p_address::buffer_size, "the host and its terminator fit the buffer");

std::error_code host_check(boost::string_ref host) noexcept {
  return detail::check_base32_host(host, tld, name_length, name_length, error::invalid_i2p_address);
}

}  // namespace

i2p_address::i2p_address() noexcept : i2p_address(boost::string_ref{unknown_host}) {}

i2p_address::i2p_address(boost::string_ref host) noexcept : host_{} {
  std::memcpy(host_, host.data(), std::min(host.size(), buffer_size - 1));
}

const char* i2p_address::unknown_str() noexcept { return unknown_host; }

expect<i2p_address> i2p_address::make(boost::string_ref address) {
  // I2P has no ports: whatever follows the ':' is not looked at.
  std::string lower = address.substr(0, address.rfind(':')).to_string();
  detail::lower_ascii(lower);
  if (const std::error_code e = host_check(lower)) return e;
  return i2p_address{lower};
}

bool i2p_address::_load(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent) {
  std::string host;
  std::uint16_t port = 0;  // I2P has none
  const bool ok = detail::load_base32_host(src, hparent, max_host, unknown_host, host_check, host, port);
  *this = ok ? i2p_address{boost::string_ref{host}} : i2p_address{};
  return ok;
}

bool i2p_address::store(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent) const {
  return detail::store_base32_host(dest, hparent, host_, 1);
}

bool i2p_address::equal(const i2p_address& rhs) const noexcept { return is_same_host(rhs); }

bool i2p_address::less(const i2p_address& rhs) const noexcept { return std::strcmp(host_, rhs.host_) < 0; }

bool i2p_address::is_same_host(const i2p_address& rhs) const noexcept { return std::strcmp(host_, rhs.host_) == 0; }

}  // namespace net
