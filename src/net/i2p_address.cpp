#include "net/i2p_address.h"

#include <algorithm>
#include <cstring>

#include "net/error.h"
#include "storages/portable_storage.h"

namespace net {
namespace {

constexpr const char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz234567";
constexpr const char unknown_host[] = "<unknown i2p host>";
constexpr const char tld[] = ".b32.i2p";
constexpr std::size_t tld_size = sizeof(tld) - 1;
constexpr std::size_t name_length = 52;
constexpr std::size_t max_host = name_length + tld_size;

static_assert(max_host < i2p_address::buffer_size, "the host and its terminator fit the buffer");

std::error_code host_check(boost::string_ref host) noexcept {
  if (host.size() < tld_size || !host.ends_with(tld)) return error::expected_top_level_domain;
  host.remove_suffix(tld_size);
  if (host.size() != name_length) return error::invalid_i2p_address;
  if (host.find_first_not_of(base32_alphabet) != boost::string_ref::npos) return error::invalid_i2p_address;
  return {};
}

void lower_ascii(std::string& text) noexcept {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
  lower_ascii(lower);
  if (const std::error_code e = host_check(lower)) return e;
  return i2p_address{lower};
}

bool i2p_address::_load(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent) {
  using cat = tesso::serialization::log_category::serialization;
  std::string host;
  std::uint16_t port = 0;
  src.get_value<std::string, cat>("host", host, hparent);
  // Read so that a value of the wrong kind still fails; the port itself means nothing.
  src.get_value<std::uint16_t, cat>("port", port, hparent);

  if (host.size() > max_host) {
    *this = i2p_address{};
    return false;
  }
  lower_ascii(host);
  if (host != unknown_host && host_check(host)) {
    *this = i2p_address{};
    return false;
  }
  *this = i2p_address{boost::string_ref{host}};
  return true;
}

bool i2p_address::store(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent) const {
  using cat = tesso::serialization::log_category::serialization;
  dest.set_value<std::string, cat>("host", std::string{host_}, hparent);
  dest.set_value<std::uint16_t, cat>("port", std::uint16_t{1}, hparent);
  return true;
}

bool i2p_address::equal(const i2p_address& rhs) const noexcept { return is_same_host(rhs); }

bool i2p_address::less(const i2p_address& rhs) const noexcept { return std::strcmp(host_, rhs.host_) < 0; }

bool i2p_address::is_same_host(const i2p_address& rhs) const noexcept { return std::strcmp(host_, rhs.host_) == 0; }

}  // namespace net
