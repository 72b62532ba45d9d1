#pragma once
// A fresh P-256 key and self-signed certificate for a test's TLS context. A
// server's own pair, 4096-bit RSA, costs seconds of CPU and tens of seconds
// on a loaded machine: a test that only needs some pair would mostly wait.

#include <openssl/bio.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <string>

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

// The text `write` puts into a memory BIO, e.g. a PEM_write_bio_* call.
template <class Write>
std::string pem_text(const Write& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(bio, &bytes);
  std::string text(bytes, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// A new pair's key and certificate in PEM; both empty when none was made.
struct ec_pem_pair {
  std::string key, certificate;
};

inline ec_pem_pair new_ec_pem_pair() {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ec_pem_pair out;
  if (!tesso::net_utils::create_ec_ssl_certificate(key, cert, NID_X9_62_prime256v1)) return out;
  out.key = pem_text([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  out.certificate = pem_text([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  EVP_PKEY_free(key);
  X509_free(cert);
  return out;
}

}  // namespace zeld_test
