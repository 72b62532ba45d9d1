#pragma once
// Fixed keys for the device tests, derived from fixed seeds so every run
// computes on the same curve points.

#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "cryptonote_basic/account.h"
#include "chain_types/rctTypes.h"
#include "device/device.hpp"

namespace device_test {

inline crypto::secret_key scalar(const std::string& seed) {
  crypto::secret_key k;
  crypto::hash_to_scalar(seed.data(), seed.size(), k);
  return k;
}

inline crypto::public_key pub_of(const crypto::secret_key& k) {
  crypto::public_key p;
  crypto::crypto_ops::secret_key_to_public_key(k, p);
  return p;
}

struct key_pair {
  crypto::secret_key sec;
  crypto::public_key pub;
};

inline key_pair pair(const std::string& seed) {
  key_pair kp{scalar(seed), {}};
  kp.pub = pub_of(kp.sec);
  return kp;
}

// On the software device.
inline cryptonote::account_keys account(const std::string& seed) {
  cryptonote::account_keys keys;
  keys.set_device(hw::get_device("default"));
  keys.spend_secret_key = scalar(seed + " spend");
  keys.view_secret_key = scalar(seed + " view");
  keys.account_address.spend_public_key = pub_of(keys.spend_secret_key);
  keys.account_address.view_public_key = pub_of(keys.view_secret_key);
  return keys;
}

// 32 bytes that do not decode to a curve point.
inline crypto::public_key not_a_point() {
  crypto::public_key p;
  std::memset(&p, 0, sizeof p);
  p.data[0] = 2;  // y = 2 has no x on the curve
  return p;
}

template <typename T>
const rct::key& rk(const T& v) {
  static_assert(sizeof(T) == 32, "32-byte records only");
  return reinterpret_cast<const rct::key&>(v);
}

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline std::string test_hex_of(const crypto::public_key& k) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : k.data) {
    const auto b = static_cast<unsigned char>(ch);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
}  // namespace device_test
