#pragma once
// A peer on the Tor network: an onion name and a port, held in the value.

#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <string>

#include "common/expect.h"
#include "tesso/net/net_utils_base.h"

namespace tesso {
namespace serialization {
class portable_storage;
struct section;
}  // namespace serialization
}  // namespace tesso

namespace net {

class tor_address {
 public:
  static constexpr std::size_t buffer_size = 63;  // 56 base32 characters, ".onion" and the zero byte

  // The unknown address: port 0 and "<unknown tor host>".
  tor_address() noexcept;

  static const char* unknown_str() noexcept;

  // "<name>.onion[:<port>]", any case; without a port the default is used.
  static expect<tor_address> make(boost::string_ref address, std::uint16_t default_port = 0);

  bool _load(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent);
  bool store(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent) const;

  bool equal(const tor_address& rhs) const noexcept;
  bool less(const tor_address& rhs) const noexcept;
  bool is_same_host(const tor_address& rhs) const noexcept;

  bool is_unknown() const noexcept { return host_[0] == '<'; }

  std::string str() const;
  std::string host_str() const { return host_; }
  const char* host_c_str() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }

  static constexpr bool is_loopback() noexcept { return false; }
  static constexpr bool is_local() noexcept { return false; }
  static constexpr tesso::net_utils::address_type get_type_id() noexcept { return tesso::net_utils::address_type::tor; }
  static constexpr tesso::net_utils::zone get_zone() noexcept { return tesso::net_utils::zone::tor; }
  bool is_blockable() const noexcept { return !is_unknown(); }

 private:
  // host is checked and lower case, or the unknown text.
  tor_address(boost::string_ref host, std::uint16_t port) noexcept;

  std::uint16_t port_;
  char host_[buffer_size];
};

inline bool operator==(const tor_address& l, const tor_address& r) noexcept { return l.equal(r); }
inline bool operator!=(const tor_address& l, const tor_address& r) noexcept { return !l.equal(r); }
inline bool operator<(const tor_address& l, const tor_address& r) noexcept { return l.less(r); }

}  // namespace net
