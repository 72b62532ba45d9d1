#pragma once
// What the Tor and I2P address kinds share: their base32 host names, checked
// and lower-cased the same way, and stored as a "host" and "port" pair.

#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <string>
#include <system_error>

#include "net/error.h"
#include "tesso/storages/portable_storage.h"

namespace net {
namespace detail {

// `host` must end with `tld`, and the name before it must be one of the two
// lengths, in base32 (either case).
inline std::error_code check_base32_host(boost::string_ref host, boost::string_ref tld, std::size_t length,
                                         std::size_t other_length, error invalid) noexcept {
  static constexpr const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz234567";
  if (host.size() < tld.size() || !host.ends_with(tld)) return error::expected_top_level_domain;
  host.remove_suffix(tld.size());
  if (host.size() != length && host.size() != other_length) return invalid;
  if (host.find_first_not_of(alphabet) != boost::string_ref::npos) return invalid;
  return {};
}

inline void lower_ascii(std::string& text) noexcept {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Reads "host" and "port"; false for a host that is too long or not valid,
// unless it is the kind's own unknown text. The host comes back lower-cased.
template <typename HostCheck>
bool load_base32_host(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent,
                      std::size_t max_host, boost::string_ref unknown_host, HostCheck&& host_check, std::string& host,
                      std::uint16_t& port) {
  using cat = tesso::serialization::log_category::serialization;
  src.get_value<std::string, cat>("host", host, hparent);
  // Read even where the kind ignores it, so that a value of the wrong kind still fails.
  src.get_value<std::uint16_t, cat>("port", port, hparent);
  if (host.size() > max_host) return false;
  lower_ascii(host);
  return host == unknown_host || !host_check(host);
}

inline bool store_base32_host(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent,
                              const char* host, std::uint16_t port) {
  using cat = tesso::serialization::log_category::serialization;
  dest.set_value<std::string, cat>("host", std::string{host}, hparent);
  dest.set_value<std::uint16_t, cat>("port", std::uint16_t{port}, hparent);
  return true;
}

}  // namespace detail
}  // namespace net
