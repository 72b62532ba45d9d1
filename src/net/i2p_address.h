#pragma once
// A peer on the I2P network: a b32 name, held in the value. I2P has no ports;
// every address reports port 1.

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

class i2p_address {
 public:
  static constexpr std::size_t buffer_size = 61;  // 52 base32 characters, ".b32.i2p" and the zero byte

  // The unknown address: "<unknown i2p host>".
  i2p_address() noexcept;

  static const char* unknown_str() noexcept;

  // "<name>.b32.i2p", any case; anything after a ':' is ignored.
  static expect<i2p_address> make(boost::string_ref address);

  bool _load(tesso::serialization::portable_storage& src, tesso::serialization::section* hparent);
  bool store(tesso::serialization::portable_storage& dest, tesso::serialization::section* hparent) const;

  bool equal(const i2p_address& rhs) const noexcept;
  bool less(const i2p_address& rhs) const noexcept;
  bool is_same_host(const i2p_address& rhs) const noexcept;

  bool is_unknown() const noexcept { return host_[0] == '<'; }

  std::string str() const { return host_; }
  std::string host_str() const { return host_; }
  const char* host_c_str() const noexcept { return host_; }
  static constexpr std::uint16_t port() noexcept { return 1; }

  static constexpr bool is_loopback() noexcept { return false; }
  static constexpr bool is_local() noexcept { return false; }
  static constexpr tesso::net_utils::address_type get_type_id() noexcept { return tesso::net_utils::address_type::i2p; }
  static constexpr tesso::net_utils::zone get_zone() noexcept { return tesso::net_utils::zone::i2p; }
  bool is_blockable() const noexcept { return !is_unknown(); }

 private:
  // host is checked and lower case, or the unknown text.
  explicit i2p_address(boost::string_ref host) noexcept;

  char host_[buffer_size];
};

inline bool operator==(const i2p_address& l, const i2p_address& r) noexcept { return l.equal(r); }
inline bool operator!=(const i2p_address& l, const i2p_address& r) noexcept { return !l.equal(r); }
inline bool operator<(const i2p_address& l, const i2p_address& r) noexcept { return l.less(r); }

}  // namespace net
