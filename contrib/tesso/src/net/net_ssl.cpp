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

#include <openssl/bn.h>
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
  if (X509_sign(cert, pkey, EVP_sha256()) == 0) {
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

// Opens, restricts, writes with `write` and closes one file of the pair.
template <typename Write>
boost::system::error_code write_pem_file(const boost::filesystem::path& path, boost::filesystem::perms perms,
                                         Write write, bool is_key) {
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.string().c_str(), "wb"));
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
  boost::system::error_code ec;
  boost::filesystem::permissions(path, perms, ec);
  if (ec) return ec;
  if (write(file.get()) != 1) return ssl_error_code();
  if (std::fclose(file.release()) != 0) return errno_code();
  return {};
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
  refuse_pass_phrases(ssl_context);
  ERR_clear_error();
  try {
    ssl_context.use_private_key_file(m_private_key_path, boost::asio::ssl::context::pem);
  } catch (const boost::system::system_error&) {
    MERROR("Failed to load private key file '" << m_private_key_path << "' into SSL context");
    throw;
  }
  ERR_clear_error();
  ssl_context.use_certificate_chain_file(m_certificate_path);
  if (!has_own_private_key(ssl_context))
    fail("SSL private key file '" + m_private_key_path + "' is not the key of certificate file '" + m_certificate_path +
         "'");
}

boost::asio::ssl::context ssl_options_t::create_context(boost::asio::ssl::stream_base::handshake_type role,
                                                        const stop_predicate& stop) const {
  boost::asio::ssl::context ssl_context{boost::asio::ssl::context::tls};
  if (m_support == ssl_support_t::disabled) return ssl_context;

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

  switch (m_verification) {
    case ssl_verify_mode_t::verify_system_roots:
      load_system_roots(ctx);
      break;
    case ssl_verify_mode_t::verify_pinned_certificates:
      SSL_CTX_set_verify_depth(ctx, 0);
      [[fallthrough]];
    case ssl_verify_mode_t::verify_ca_chain:
      if (!m_ca_path.empty()) {
        const int ok = SSL_CTX_load_verify_locations(ctx, m_ca_path.c_str(), nullptr);
        if (ok != 1) {
          throw boost::system::system_error{
              boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
              "Failed to load user CA file at " + m_ca_path};
        }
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
