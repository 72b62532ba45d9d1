#pragma once
// A fresh Ed25519 key pair in the raw 32-byte forms the update notice's
// signer and key file use.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zeld_test {

struct notice_key_pair {
  std::array<std::uint8_t, 32> priv{};
  std::array<std::uint8_t, 32> pub{};
};

inline notice_key_pair make_notice_keys() {
  notice_key_pair k;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                           &EVP_PKEY_free);
  std::size_t len = k.priv.size();
  EXPECT_TRUE(pkey && EVP_PKEY_get_raw_private_key(pkey.get(), k.priv.data(), &len) == 1 && len == 32);
  len = k.pub.size();
  EXPECT_TRUE(pkey && EVP_PKEY_get_raw_public_key(pkey.get(), k.pub.data(), &len) == 1 && len == 32);
  return k;
}

}  // namespace zeld_test
