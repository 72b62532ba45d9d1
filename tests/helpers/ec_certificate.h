#pragma once
// A fresh P-256 key and self-signed certificate for a test's TLS context. A
// server's own pair, 4096-bit RSA, costs seconds of CPU and tens of seconds
// on a loaded machine: a test that only needs some pair would mostly wait.

#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "tesso/net/net_ssl.h"

namespace zeld_test {

// Gives `ctx` the pair; false when it could not be made or used.
inline bool use_ec_certificate(boost::asio::ssl::context& ctx) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (!tesso::net_utils::create_ec_ssl_certificate(key, cert, NID_X9_62_prime256v1)) return false;
  const bool used =
      SSL_CTX_use_certificate(ctx.native_handle(), cert) == 1 && SSL_CTX_use_PrivateKey(ctx.native_handle(), key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return used;
}

}  // namespace zeld_test
