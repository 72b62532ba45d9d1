#pragma once
// Which address of an account: major is the account, minor the address in it.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace cryptonote {

struct subaddress_index {
  std::uint32_t major;
  std::uint32_t minor;

  bool operator==(const subaddress_index& rhs) const { return major == rhs.major && minor == rhs.minor; }
  bool operator!=(const subaddress_index& rhs) const { return !(*this == rhs); }
  // {0, 0} is the account's main address.
  bool is_zero() const { return major == 0 && minor == 0; }
};

}  // namespace cryptonote

namespace std {
template <>
struct hash<cryptonote::subaddress_index> {
  std::size_t operator()(const cryptonote::subaddress_index& index) const noexcept {
    return (static_cast<std::size_t>(index.major) << 32) ^ index.minor;
  }
};
}  // namespace std
