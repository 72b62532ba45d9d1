#include "tesso/net/net_ssl.h"
#include "tesso/misc_time.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.ssl"

namespace tesso {
namespace net_utils {

namespace {

constexpr long kCertificateLifetime = 15724800;  // 182 days, in seconds
constexpr int kRsaBits = 4096;
constexpr const char* kCipherList =
    "ECDHE-ECDSA-CHACHA20-POLY1305-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256";

[[noreturn]] void fail(const std::string& text) {
  MERROR(text);
  throw std::runtime_error(text);
}

std::atomic<std::uint64_t> refused_certificate_count{0};

// Lexicographic over unsigned bytes, a shorter prefix first.
bool fingerprint_less(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The platform's trusted roots: on this system, OpenSSL's default verify locations.
void load_system_roots(SSL_CTX* ctx) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return;
  if (X509_STORE_set_default_paths(store) != 1) {
    ERR_clear_error();  // no roots found is not an error of ours
  }
  SSL_CTX_set_cert_store(ctx, store);  // the context takes ownership
}

// 64 random bits: certificates of one issuer that share a serial are taken
// for the same certificate by clients that remember what they have seen.
bool set_random_serial(X509* cert) {
  BIGNUM* serial = BN_new();
  bool ok = serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
  if (ok && BN_is_zero(serial)) ok = BN_one(serial) == 1;  // serials are positive
  ok = ok && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  return ok;
}

// The certificate steps shared by the RSA and EC generators; takes ownership of pkey.
bool make_self_signed(EVP_PKEY*& pkey_out, X509*& cert_out, EVP_PKEY* pkey) {
  X509* cert = X509_new();
  if (cert == nullptr) {
    MERROR("Failed to create new X509 certificate");
    EVP_PKEY_free(pkey);
    return false;
  }
  if (!set_random_serial(cert)) {
    MERROR("Error setting certificate serial number");
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return false;
  }
  X509_gmtime_adj(X509_get_notBefore(cert), 0);
  X509_gmtime_adj(X509_get_notAfter(cert), kCertificateLifetime);
  if (X509_set_pubkey(cert, pkey) != 1) {
    MERROR("Error setting pubkey on certificate");
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return false;
  }
  X509_NAME* name = X509_get_subject_name(cert);
  X509_set_issuer_name(cert, name);
  // EdDSA keys hash inside their own signature and take no digest.
  char digest[64] = {};
  const bool takes_digest =
      EVP_PKEY_get_default_digest_name(pkey, digest, sizeof digest) != 2 || std::string(digest) != "UNDEF";
  if (X509_sign(cert, pkey, takes_digest ? EVP_sha256() : nullptr) == 0) {
    MERROR("Error signing certificate");
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return false;
  }
  pkey_out = pkey;
  cert_out = cert;
  return true;
}

// OpenSSL calls this at each step of the prime search, about once a
// millisecond of a 4096-bit generation; after a 0 it ends the search at its
// next primality round, a few steps on.
struct keygen_stop {
  const stop_predicate* stop;
  bool stopped;
};

extern "C" int keygen_step(EVP_PKEY_CTX* ctx) {
  auto* state = static_cast<keygen_stop*>(EVP_PKEY_CTX_get_app_data(ctx));
  if (state->stopped) return 0;  // asked once: the answer holds until the search ends
  try {
    state->stopped = (*state->stop)();
  } catch (...) {
    state->stopped = true;  // nothing may unwind through OpenSSL's frames
  }
  return state->stopped ? 0 : 1;
}

bool generate_rsa_certificate(EVP_PKEY*& pkey, X509*& cert, const stop_predicate& stop, bool& stopped) {
  MINFO("Generating SSL certificate");
  pkey = nullptr;
  cert = nullptr;
  stopped = false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  if (ctx == nullptr) {
    MERROR("Failed to create new private key");
    return false;
  }
  BIGNUM* exponent = BN_new();
  if (exponent == nullptr) {
    MERROR("Error allocating exponent");
    EVP_PKEY_CTX_free(ctx);
    return false;
  }
  keygen_stop state{&stop, false};
  if (stop) {
    EVP_PKEY_CTX_set_app_data(ctx, &state);
    EVP_PKEY_CTX_set_cb(ctx, keygen_step);
  }
  EVP_PKEY* key = nullptr;
  const bool generated = BN_set_word(exponent, RSA_F4) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
                         EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kRsaBits) == 1 &&
                         EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  BN_free(exponent);
  EVP_PKEY_CTX_free(ctx);
  if (!generated) {
    stopped = state.stopped;
    if (stopped)
      ERR_clear_error();  // the library's record of the abandoned search
    else
      MERROR("Error generating RSA private key");
    EVP_PKEY_free(key);
    return false;
  }
  return make_self_signed(pkey, cert, key);
}

struct file_closer {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};

boost::system::error_code errno_code() { return boost::system::error_code(errno, boost::system::system_category()); }

boost::system::error_code ssl_error_code() {
  return boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
}

// The file at `path` opened for writing from its start, made when it is not
// there; null, errno set, when a link stands at the name (its bytes are left
// as they were) or what is no regular file.
std::FILE* open_own_file(const std::string& path) {
  const int fd = file_io_utils::open_own_file(path, O_WRONLY | O_CREAT);
  if (fd < 0) return nullptr;
  std::FILE* file = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file != nullptr) return file;
  const int error = errno;
  ::close(fd);
  errno = error;
  return nullptr;
}

// Opens, restricts, writes with `write` and closes one file of the pair.
template <typename Write>
boost::system::error_code write_pem_file(const boost::filesystem::path& path, boost::filesystem::perms perms,
                                         Write write, bool is_key) {
  std::unique_ptr<std::FILE, file_closer> file(open_own_file(path.string()));
  if (!file) {
    const boost::system::error_code ec = errno_code();
    if (is_key) {
      if (file_io_utils::is_file_exist(path.string()))
        MERROR("Permission denied to overwrite SSL private key file: '" << path.string() << "'");
      else
        MERROR("Could not open SSL private key file for writing: '" << path.string() << "'");
    }
    return ec;
  }
  if (::fchmod(::fileno(file.get()), static_cast<mode_t>(perms)) != 0) return errno_code();
  if (write(file.get()) != 1) return ssl_error_code();
  // On disk before the caller renames or reports it stored.
  if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) return errno_code();
  if (std::fclose(file.release()) != 0) return errno_code();
  return {};
}

// The protocol versions, the cipher list and the hardening options of every
// context that has TLS on.
void apply_protocol_settings(boost::asio::ssl::context& ssl_context) {
  ssl_context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                          boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                          boost::asio::ssl::context::no_tlsv1_1);
  SSL_CTX* const ctx = ssl_context.native_handle();
  if (ctx == nullptr) fail("Failed to get SSL context");
  SSL_CTX_set_cipher_list(ctx, kCipherList);

  SSL_CTX_clear_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
}

// A key or a certificate chain is a few kilobytes (a chain of ten RSA-16384
// certificates stays under 100 KB); a CA bundle holds the roots of the
// world, some 200 KB on this system. Four and sixteen times that: enough for
// any real file, and a sparse file of gigabytes is refused unread.
constexpr std::size_t max_pem_file_size = std::size_t{1} << 20;
constexpr std::size_t max_ca_file_size = std::size_t{4} << 20;

struct bio_free {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using bio_ptr = std::unique_ptr<BIO, bio_free>;

// The file's bytes through the one reader, OpenSSL given them and never the
// name: it would read whatever stands there, for as long as it lasts.
file_io_utils::file_read read_pem(const std::string& path, std::size_t max_size) {
  return file_io_utils::read_file(path, max_size);
}

bio_ptr memory_bio(const std::string& bytes) {
  return bio_ptr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

boost::system::error_code read_error(const file_io_utils::file_read& read) {
  return boost::system::error_code(read.error, boost::system::system_category());
}

// The certificates and revocation lists of a PEM bundle, into the context's store.
boost::system::error_code load_ca_file(SSL_CTX* ctx, const std::string& path) {
  const file_io_utils::file_read read = read_pem(path, max_ca_file_size);
  if (read.error != 0) return read_error(read);
  ERR_clear_error();
  const bio_ptr bio = memory_bio(read.bytes);
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  X509_STORE* const store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added > 0) {
    ERR_clear_error();
    return {};
  }
  const boost::system::error_code error = ssl_error_code();
  ERR_clear_error();
  return error ? error : boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// As the library's own file load: the pass phrase asked through the context's callback.
boost::system::error_code use_private_key(SSL_CTX* ctx, const std::string& path) {
  const file_io_utils::file_read read = read_pem(path, max_pem_file_size);
  if (read.error != 0) return read_error(read);
  const bio_ptr bio = memory_bio(read.bytes);
  EVP_PKEY* const key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, SSL_CTX_get_default_passwd_cb(ctx),
                                                      SSL_CTX_get_default_passwd_cb_userdata(ctx))
                            : nullptr;
  const bool used = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  return used ? boost::system::error_code() : ssl_error_code();
}

// The first certificate is the server's, the rest its chain, as the
// library's chain file load takes them.
boost::system::error_code use_certificate_chain(SSL_CTX* ctx, const std::string& path) {
  const file_io_utils::file_read read = read_pem(path, max_pem_file_size);
  if (read.error != 0) return read_error(read);
  const bio_ptr bio = memory_bio(read.bytes);
  X509* const leaf = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  const bool used = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  if (!used || SSL_CTX_clear_chain_certs(ctx) != 1) return ssl_error_code();
  while (X509* const link = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    if (SSL_CTX_add0_chain_cert(ctx, link) != 1) {
      X509_free(link);
      return ssl_error_code();
    }
  // The end of the bundle reads as "no start line"; anything else is a fault in it.
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE) return ssl_error_code();
  ERR_clear_error();
  return {};
}

enum class pair_load : std::uint8_t { loaded, key, certificate, not_its_key };

// The key first, then the chain: OpenSSL judges a certificate beside its key
// otherwise than alone, so this one order is the server's and its checks'.
pair_load load_pair(boost::asio::ssl::context& ssl_context, const ssl_authentication_t& auth,
                    boost::system::error_code& error) {
  refuse_pass_phrases(ssl_context);
  ERR_clear_error();
  error = use_private_key(ssl_context.native_handle(), auth.m_private_key_path);
  if (error) return pair_load::key;
  ERR_clear_error();
  error = use_certificate_chain(ssl_context.native_handle(), auth.m_certificate_path);
  if (error) return pair_load::certificate;
  return has_own_private_key(ssl_context) ? pair_load::loaded : pair_load::not_its_key;
}

// Why `path` cannot be read as a file; empty when it reads and holds a byte.
std::string read_failure(const std::string& path, std::size_t max_size) {
  const file_io_utils::file_read read = read_pem(path, max_size);
  if (read.error != 0) return file_io_utils::read_failure_text(read, max_size);
  return read.bytes.empty() ? "is empty" : "";
}

// A certificate that reads well but whose key or signature is too weak for
// the library's security level: the reason, or empty for any other failure.
std::string security_level_refusal(const boost::system::error_code& error) {
  if (error.category() != boost::asio::error::get_ssl_category()) return {};
  const auto code = static_cast<unsigned long>(error.value());
  const int reason = ERR_GET_REASON(code);
  if (ERR_GET_LIB(code) != ERR_LIB_SSL ||
      (reason != SSL_R_EE_KEY_TOO_SMALL && reason != SSL_R_CA_KEY_TOO_SMALL && reason != SSL_R_CA_MD_TOO_WEAK))
    return {};
  const char* const text = ERR_reason_error_string(code);
  return std::string("is refused by the TLS library's security level: ") + (text != nullptr ? text : "too weak");
}

// As OpenSSL names the type, with the curve of an EC key: "RSA", "EC P-256",
// "ED25519".
std::string key_type_name(EVP_PKEY* key) {
  const char* const type = EVP_PKEY_get0_type_name(key);
  std::string name = type != nullptr ? type : "unknown";
  char group[80] = {};
  std::size_t length = 0;
  if (EVP_PKEY_is_a(key, "EC") &&
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1) {
    const int nid = OBJ_txt2nid(group);
    const char* const nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
    name += std::string(" ") + (nist != nullptr ? nist : group);
  }
  ERR_clear_error();
  return name;
}

struct ssl_ctx_free {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct ssl_free {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct pkey_free {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct pkey_ctx_free {
  void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

// One more step of a handshake; false once it failed.
bool handshake_step(SSL* ssl, bool& done) {
  const int result = SSL_do_handshake(ssl);
  if (result == 1) {
    done = true;
    return true;
  }
  const int error = SSL_get_error(ssl, result);
  return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// Whether a client reaches the context's own key: a whole handshake in
// memory between a session of `server` and a client as the library makes one
// by default. The server picks the version (TLS 1.2 for a key TLS 1.3 cannot
// sign with, where the cipher list decides), the suite and the signature
// scheme as it does for any client.
bool handshake_uses_own_key(SSL_CTX* server) {
  const std::unique_ptr<SSL_CTX, ssl_ctx_free> client_ctx(SSL_CTX_new(TLS_client_method()));
  if (!client_ctx) return false;
  const std::unique_ptr<SSL, ssl_free> client(SSL_new(client_ctx.get()));
  const std::unique_ptr<SSL, ssl_free> session(SSL_new(server));
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  if (!client || !session || BIO_new_bio_pair(&client_end, 0, &server_end, 0) != 1) return false;
  SSL_set_bio(client.get(), client_end, client_end);
  SSL_set_bio(session.get(), server_end, server_end);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(session.get());
  bool client_done = false;
  bool server_done = false;
  // Each round moves the handshake a flight, or a buffer's worth of one, on.
  for (int round = 0; round < 64 && !(client_done && server_done); ++round) {
    if (!client_done && !handshake_step(client.get(), client_done)) break;
    if (!server_done && !handshake_step(session.get(), server_done)) break;
  }
  ERR_clear_error();
  return client_done && server_done;
}

// A new key of the type named as OpenSSL names it, `bits` long or on the
// curve `group`; DSA makes its parameters first.
EVP_PKEY* generate_key(const char* type, unsigned bits, const char* group) {
  std::unique_ptr<EVP_PKEY, pkey_free> params;
  if (std::string(type) == "DSA") {
    const std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_paramgen(ctx.get(), &made) != 1)
      return nullptr;
    params.reset(made);
  }
  const std::unique_ptr<EVP_PKEY_CTX, pkey_ctx_free> ctx(
      params ? EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr)
             : EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return nullptr;
  if (!params && bits != 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1) return nullptr;
  if (group != nullptr && EVP_PKEY_CTX_set_group_name(ctx.get(), group) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  return EVP_PKEY_generate(ctx.get(), &key) == 1 ? key : nullptr;
}

bool has_auth(SSL_CTX* ctx, int auth_nid) {
  STACK_OF(SSL_CIPHER)* const ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; ciphers != nullptr && i < sk_SSL_CIPHER_num(ciphers); ++i)
    if (SSL_CIPHER_get_auth_nid(sk_SSL_CIPHER_value(ciphers, i)) == auth_nid) return true;
  return false;
}

// The key types a server context made as create_context makes one serves:
// each is tried with a key of its own, made here, by the handshakes that
// judge a configured key. DSA is tried only when a cipher of the list signs
// with it (TLS 1.3 has none that does): its parameters alone take seconds.
std::vector<std::string> served_key_types() {
  struct candidate {
    const char* type;
    unsigned bits;
    const char* group;
  };
  static constexpr candidate candidates[] = {
      {"RSA", 2048, nullptr}, {"RSA-PSS", 2048, nullptr}, {"DSA", 2048, nullptr},  {"EC", 0, "P-256"},
      {"EC", 0, "P-384"},     {"EC", 0, "P-521"},         {"ED25519", 0, nullptr}, {"ED448", 0, nullptr},
  };
  std::vector<std::string> served;
  for (const candidate& c : candidates) {
    boost::asio::ssl::context ssl_context{boost::asio::ssl::context::tls};
    apply_protocol_settings(ssl_context);
    SSL_CTX* const ctx = ssl_context.native_handle();
    if (std::string(c.type) == "DSA" && !has_auth(ctx, NID_auth_dss)) continue;
    EVP_PKEY* key = generate_key(c.type, c.bits, c.group);
    EVP_PKEY* own = nullptr;
    X509* cert = nullptr;
    if (key == nullptr || !make_self_signed(own, cert, key)) {
      ERR_clear_error();
      continue;
    }
    const std::string name = key_type_name(own);
    const bool used =
        SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, own) == 1 && handshake_uses_own_key(ctx);
    X509_free(cert);
    EVP_PKEY_free(own);
    ERR_clear_error();
    if (used) served.push_back(name);
  }
  return served;
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

ssl_options_t::ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path)
    : m_fingerprints(std::move(fingerprints)),
      m_ca_path(std::move(ca_path)),
      m_support(ssl_support_t::enabled),
      m_verification(ssl_verify_mode_t::verify_pinned_certificates) {
  std::sort(m_fingerprints.begin(), m_fingerprints.end(), fingerprint_less);
}

bool ssl_support_from_string(ssl_support_t& ssl, boost::string_ref s) {
  if (s == "enabled")
    ssl = ssl_support_t::enabled;
  else if (s == "disabled")
    ssl = ssl_support_t::disabled;
  else if (s == "autodetect")
    ssl = ssl_support_t::autodetect;
  else
    return false;
  return true;
}

bool is_ssl(const unsigned char* data, std::size_t len) {
  if (len < 9) return false;
  MDEBUG("SSL detection buffer, " << len << " bytes: " << unsigned(data[0]) << " " << unsigned(data[1]) << " "
                                  << unsigned(data[2]) << " " << unsigned(data[3]) << " " << unsigned(data[4]) << " "
                                  << unsigned(data[5]) << " " << unsigned(data[6]) << " " << unsigned(data[7]) << " "
                                  << unsigned(data[8]));
  const unsigned record_length = data[3] * 256u + data[4];
  const unsigned handshake_length = data[7] * 256u + data[8];
  return data[0] == 0x16 && data[1] == 3 && data[5] == 1 && data[6] == 0 && record_length == handshake_length + 4;
}

bool ssl_options_t::has_strong_verification(boost::string_ref host) const noexcept {
  // Onion and I2P addresses authenticate the peer themselves.
  if (host.ends_with(".onion") || host.ends_with(".i2p")) return true;
  return m_verification == ssl_verify_mode_t::verify_pinned_certificates ||
         m_verification == ssl_verify_mode_t::verify_ca_chain;
}

bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, const stop_predicate& stop) {
  bool stopped = false;
  return generate_rsa_certificate(pkey, cert, stop, stopped);
}

// The EC steps use the key-level interface that OpenSSL 3 marks as deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int type) {
  MINFO("Generating SSL certificate");
  pkey = nullptr;
  cert = nullptr;
  EC_KEY* ec = EC_KEY_new();
  if (ec == nullptr) {
    MERROR("Error allocating EC private key");
    return false;
  }
  EC_GROUP* group = EC_GROUP_new_by_curve_name(type);
  if (group == nullptr) {
    MERROR("Error getting EC group " << type);
    EC_KEY_free(ec);
    return false;
  }
  EC_GROUP_set_asn1_flag(group, OPENSSL_EC_NAMED_CURVE);
  EC_GROUP_set_point_conversion_form(group, POINT_CONVERSION_UNCOMPRESSED);
  if (EC_GROUP_check(group, nullptr) != 1) {
    MERROR("Group failed check: " << ERR_reason_error_string(ERR_get_error()));
    EC_GROUP_free(group);
    EC_KEY_free(ec);
    return false;
  }
  const bool group_set = EC_KEY_set_group(ec, group) == 1;
  EC_GROUP_free(group);
  if (!group_set) {
    MERROR("Error setting EC group");
    EC_KEY_free(ec);
    return false;
  }
  if (EC_KEY_generate_key(ec) != 1) {
    MERROR("Error generating EC private key");
    EC_KEY_free(ec);
    return false;
  }
  EVP_PKEY* key = EVP_PKEY_new();
  if (key == nullptr || EVP_PKEY_assign_EC_KEY(key, ec) != 1) {
    MERROR("Error assigning EC private key");
    EVP_PKEY_free(key);
    EC_KEY_free(ec);
    return false;
  }
  return make_self_signed(pkey, cert, key);
}
#pragma GCC diagnostic pop

void refuse_pass_phrases(boost::asio::ssl::context& ssl) {
  ssl.set_password_callback([](std::size_t, boost::asio::ssl::context::password_purpose) { return std::string(); });
}

void ssl_authentication_t::use_ssl_certificate(boost::asio::ssl::context& ssl_context) const {
  boost::system::error_code error;
  switch (load_pair(ssl_context, *this, error)) {
    case pair_load::loaded:
      return;
    case pair_load::key:
      MERROR("Failed to load private key file '" << m_private_key_path << "' into SSL context");
      throw boost::system::system_error(error, "use_private_key_file");
    case pair_load::certificate:
      throw boost::system::system_error(error, "use_certificate_chain_file");
    case pair_load::not_its_key:
      break;
  }
  fail("SSL private key file '" + m_private_key_path + "' is not the key of certificate file '" + m_certificate_path +
       "'");
}

ssl_file_fault ssl_options_t::own_files_fault(const std::string& certificate_name) const {
  using file_t = ssl_file_fault::file_t;
  if (m_support == ssl_support_t::disabled) return {};
  boost::asio::ssl::context ssl_context{boost::asio::ssl::context::tls};
  apply_protocol_settings(ssl_context);
  // The system's roots, the other trust, never fail a start.
  const bool ca = !m_ca_path.empty() && (m_verification == ssl_verify_mode_t::verify_pinned_certificates ||
                                         m_verification == ssl_verify_mode_t::verify_ca_chain);
  const bool pair = !m_auth.m_private_key_path.empty() && !m_auth.m_certificate_path.empty();
  const std::tuple<file_t, const std::string*, std::size_t> files[] = {
      {file_t::ca, ca ? &m_ca_path : nullptr, max_ca_file_size},
      {file_t::key, pair ? &m_auth.m_private_key_path : nullptr, max_pem_file_size},
      {file_t::certificate, pair ? &m_auth.m_certificate_path : nullptr, max_pem_file_size}};
  for (const auto& [which, path, max_size] : files) {
    if (path == nullptr) continue;
    std::string reason = read_failure(*path, max_size);
    if (!reason.empty()) return {which, std::move(reason)};
  }
  if (ca && load_ca_file(ssl_context.native_handle(), m_ca_path)) return {file_t::ca, "holds no PEM certificate"};
  if (!pair) return {};
  boost::system::error_code error;
  const pair_load loaded = load_pair(ssl_context, m_auth, error);
  ERR_clear_error();
  switch (loaded) {
    case pair_load::key:
      return {file_t::key, "is not a PEM private key that opens without a pass phrase"};
    case pair_load::certificate: {
      std::string too_weak = security_level_refusal(error);
      return {file_t::certificate, too_weak.empty() ? "is not a PEM certificate chain" : std::move(too_weak)};
    }
    case pair_load::not_its_key:
      return {file_t::key, "is not the key of " + certificate_name};
    case pair_load::loaded:
      break;
  }
  SSL_CTX* const ctx = ssl_context.native_handle();
  if (handshake_uses_own_key(ctx)) return {};
  const std::vector<std::string> served = served_key_types();
  return {file_t::key,
          "is a key of type " + key_type_name(SSL_CTX_get0_privatekey(ctx)) +
              ", which no TLS handshake of the server can use; " +
              (served.empty() ? "it serves no key type here" : "it serves keys of type " + listed(served))};
}

boost::asio::ssl::context ssl_options_t::create_context(boost::asio::ssl::stream_base::handshake_type role,
                                                        const stop_predicate& stop) const {
  boost::asio::ssl::context ssl_context{boost::asio::ssl::context::tls};
  if (m_support == ssl_support_t::disabled) return ssl_context;

  apply_protocol_settings(ssl_context);
  SSL_CTX* const ctx = ssl_context.native_handle();

  switch (m_verification) {
    case ssl_verify_mode_t::verify_system_roots:
      load_system_roots(ctx);
      break;
    case ssl_verify_mode_t::verify_pinned_certificates:
      SSL_CTX_set_verify_depth(ctx, 0);
      [[fallthrough]];
    case ssl_verify_mode_t::verify_ca_chain:
      if (!m_ca_path.empty()) {
        const boost::system::error_code error = load_ca_file(ctx, m_ca_path);
        if (error) throw boost::system::system_error{error, "Failed to load user CA file at " + m_ca_path};
      }
      break;
    case ssl_verify_mode_t::verify_none:
      break;
  }

  const bool no_key = m_auth.m_private_key_path.empty();
  const bool no_cert = m_auth.m_certificate_path.empty();
  if (no_key != no_cert) fail("private key and certificate must be either both given or both empty");

  const bool key_exists = file_io_utils::is_file_exist(m_auth.m_private_key_path);
  const bool cert_exists = file_io_utils::is_file_exist(m_auth.m_certificate_path);
  if (key_exists && !cert_exists)
    fail("private key is present, but certificate file '" + m_auth.m_certificate_path + "' is missing");
  if (cert_exists && !key_exists)
    fail("certificate is present, but private key file '" + m_auth.m_private_key_path + "' is missing");

  if (!no_key) {
    m_auth.use_ssl_certificate(ssl_context);
    return ssl_context;
  }
  // A client is asked for a certificate only by a pinning server, which
  // would not know a freshly generated one either.
  if (role == boost::asio::ssl::stream_base::client) return ssl_context;

  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  bool stopped = false;
  if (!generate_rsa_certificate(pkey, cert, stop, stopped)) {
    if (stopped) throw key_generation_stopped();
    fail("Failed to create certificate");
  }
  if (SSL_CTX_use_certificate(ctx, cert) != 1) {
    X509_free(cert);
    EVP_PKEY_free(pkey);
    fail("Failed to use generated certificate");
  }
  if (SSL_CTX_use_PrivateKey(ctx, pkey) != 1) {
    MERROR("Failed to use generated RSA private key for RSA");
    X509_free(cert);
    EVP_PKEY_free(pkey);
    fail("Failed to use any generated certificate");
  }
  // The context holds its own references now.
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return ssl_context;
}

std::uint64_t refused_certificates() noexcept { return refused_certificate_count.load(std::memory_order_relaxed); }

void ssl_options_t::configure(ssl_stream& socket, boost::asio::ssl::stream_base::handshake_type type,
                              const std::string& host) const {
  socket.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));

  if (type == boost::asio::ssl::stream_base::client && !host.empty())
    SSL_set_tlsext_host_name(socket.native_handle(), host.c_str());

  const bool no_verification =
      m_verification == ssl_verify_mode_t::verify_none ||
      (type == boost::asio::ssl::stream_base::server && m_fingerprints.empty() && m_ca_path.empty());
  if (no_verification) {
    socket.set_verify_mode(boost::asio::ssl::verify_none);
    return;
  }

  socket.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
  socket.set_verify_callback([this, host](bool preverified, boost::asio::ssl::verify_context& ctx) {
    if (preverified) {
      if (m_verification != ssl_verify_mode_t::verify_system_roots) return true;
      if (host.empty()) return true;
      if (boost::asio::ssl::host_name_verification(host)(preverified, ctx)) return true;
    }
    if (has_fingerprint(ctx)) return true;
    if (m_support == ssl_support_t::autodetect) {
      MWARNING("SSL peer has not been verified");
      return true;
    }
    refused_certificate_count.fetch_add(1, std::memory_order_relaxed);
    MERROR("SSL certificate is not in the allowed list, connection dropped");
    return false;
  });
}

bool ssl_options_t::has_fingerprint(boost::asio::ssl::verify_context& ctx) const {
  if (m_fingerprints.empty()) return false;
  X509_STORE_CTX* const sctx = ctx.native_handle();
  if (sctx == nullptr) {
    MERROR("Error getting verify_context handle");
    return false;
  }
  STACK_OF(X509)* const chain = X509_STORE_CTX_get0_chain(sctx);
  X509* const cert = (chain != nullptr && sk_X509_num(chain) > 0) ? sk_X509_value(chain, 0) : nullptr;
  if (cert == nullptr) {
    MERROR("No certificate found in verify_context");
    return false;
  }
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest.data(), &size) != 1) {
    MERROR("Failed to create certificate fingerprint");
    return false;
  }
  digest.resize(size);
  return std::binary_search(m_fingerprints.begin(), m_fingerprints.end(), digest, fingerprint_less);
}

bool ssl_options_t::handshake(boost::asio::io_context& io, ssl_stream& socket,
                              boost::asio::ssl::stream_base::handshake_type type,
                              boost::asio::const_buffer initial_data, const std::string& host,
                              std::chrono::milliseconds timeout) const {
  configure(socket, type, host);
  if (io.stopped()) io.restart();

  // Both handlers may outlive this frame when the context is stopped by
  // somebody else, so they share the state by ownership.
  struct state_t {
    tools::mutex lock;
    tools::condition_variable cond;
    boost::system::error_code result GUARDED_BY(lock);
    bool timer_pending GUARDED_BY(lock) = true;
    bool handshake_pending GUARDED_BY(lock) = true;
    bool timer_cancelled GUARDED_BY(lock) = false;
    bool handshake_cancelled GUARDED_BY(lock) = false;
  };
  const auto state = std::make_shared<state_t>();
  auto strand = boost::asio::make_strand(io);
  const auto timer = std::make_shared<boost::asio::steady_timer>(io);

  timer->expires_at(tesso::misc_utils::steady_deadline_after(timeout));

  timer->async_wait([state, timer, &socket](const boost::system::error_code&) {
    bool cancel_handshake = false;
    {
      tools::lock_guard guard(state->lock);
      state->timer_pending = false;
      state->cond.notify_all();
      if (!state->timer_cancelled) {
        state->handshake_cancelled = true;
        cancel_handshake = true;
      }
    }
    if (cancel_handshake) {
      boost::system::error_code ignored;
      socket.next_layer().cancel(ignored);
    }
  });

  boost::asio::post(strand, [state, timer, strand, &socket, type, initial_data] {
    socket.async_handshake(
        type, initial_data,
        boost::asio::bind_executor(strand, [state, timer](const boost::system::error_code& ec, std::size_t) {
          bool cancel_timer = false;
          {
            tools::lock_guard guard(state->lock);
            state->handshake_pending = false;
            state->cond.notify_all();
            state->result = ec;
            if (!state->handshake_cancelled) {
              state->timer_cancelled = true;
              cancel_timer = true;
            }
          }
          if (cancel_timer) timer->cancel();
        }));
  });

  // The handlers run here unless another thread drives `io` too; then the
  // bounded run lets this loop see their result within a step.
  const auto done = [&] {
    tools::lock_guard guard(state->lock);
    return !state->timer_pending && !state->handshake_pending;
  };
  while (!io.stopped() && !done()) io.run_one_for(std::chrono::milliseconds(30));

  boost::system::error_code result;
  {
    tools::lock_guard guard(state->lock);
    result = state->result;
    // Stopped from outside before either handler ran: report it as aborted.
    if (state->handshake_pending && !result) result = boost::asio::error::operation_aborted;
  }

  if (result) {
    boost::system::error_code ignored;
    socket.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.next_layer().close(ignored);
    MERROR("SSL handshake failed, connection dropped: " << result.message());
    return false;
  }
  MDEBUG("SSL handshake success");
  return true;
}

boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const boost::filesystem::path& base) {
  SSL_CTX* const ctx = ssl.native_handle();
  if (ctx == nullptr) {
    MERROR("Context is null");
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
  if (base.empty()) {
    MERROR("Need filename");
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> session(SSL_new(ctx), &SSL_free);
  if (!session) return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  EVP_PKEY* const key = SSL_get_privatekey(session.get());
  X509* const cert = SSL_get_certificate(session.get());
  if (key == nullptr || cert == nullptr)
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);

  boost::filesystem::path key_path = base;
  key_path += ".key";
  boost::system::error_code ec = write_pem_file(
      key_path, boost::filesystem::owner_read,
      [key](std::FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); }, true);
  if (ec) return ec;

  boost::filesystem::path cert_path = base;
  cert_path += ".crt";
  return write_pem_file(
      cert_path, boost::filesystem::owner_read | boost::filesystem::group_read | boost::filesystem::others_read,
      [cert](std::FILE* f) { return PEM_write_X509(f, cert); }, false);
}

std::string certificate_fingerprint(boost::asio::ssl::context& ssl) {
  SSL_CTX* const ctx = ssl.native_handle();
  X509* const cert = ctx == nullptr ? nullptr : SSL_CTX_get0_certificate(ctx);
  if (cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (unsigned int i = 0; i < size; ++i) {
    if (i != 0) out += ':';
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xf];
  }
  return out;
}

boost::optional<std::time_t> certificate_not_after(boost::asio::ssl::context& ssl) {
  SSL_CTX* const ctx = ssl.native_handle();
  X509* const cert = ctx == nullptr ? nullptr : SSL_CTX_get0_certificate(ctx);
  if (cert == nullptr) return boost::none;
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return boost::none;
  return ::timegm(&tm);
}

bool has_own_private_key(boost::asio::ssl::context& ssl) noexcept {
  SSL_CTX* const ctx = ssl.native_handle();
  const bool own = ctx != nullptr && SSL_CTX_get0_certificate(ctx) != nullptr && SSL_CTX_check_private_key(ctx) == 1;
  ERR_clear_error();
  return own;
}

}  // namespace net_utils
}  // namespace tesso
