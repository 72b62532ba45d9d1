#pragma once
// TLS settings carried by servers and clients, context building, generated
// certificates, peer verification and the blocking handshake.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tesso/net/tracked_socket.h"

namespace tesso {
namespace net_utils {

enum class ssl_support_t : std::uint8_t { disabled = 0, enabled = 1, autodetect = 2 };

enum class ssl_verify_mode_t : std::uint8_t {
  verify_none = 0,
  verify_system_roots = 1,
  verify_pinned_certificates = 2,
  verify_ca_chain = 3,
};

using ssl_stream = boost::asio::ssl::stream<tracked_socket>;

// Asked again and again while a key is generated, which ends soon after it
// answers true: a stop of the process need not wait for the whole
// generation. An exception from it counts as true.
using stop_predicate = std::function<bool()>;

// What create_context throws when its stop predicate ended the generation of
// the key; nothing is logged as an error then.
class key_generation_stopped final : public std::runtime_error {
 public:
  key_generation_stopped() : std::runtime_error("the generation of the key was stopped") {}
};

struct ssl_authentication_t {
  std::string m_private_key_path;
  std::string m_certificate_path;

  // Loads the key file and the certificate chain file; throws on failure,
  // and when the key is not the certificate's.
  void use_ssl_certificate(boost::asio::ssl::context& ssl_context) const;
};

// The first thing a server would find wrong with its own files: which file,
// and what is wrong with it, in words that follow the file's name.
struct ssl_file_fault {
  enum class file_t : std::uint8_t { none, ca, key, certificate };
  file_t file = file_t::none;
  std::string reason;

  explicit operator bool() const noexcept { return file != file_t::none; }
};

struct ssl_options_t {
  std::vector<std::vector<std::uint8_t>> m_fingerprints;  // sorted, for binary search
  std::string m_ca_path;
  ssl_authentication_t m_auth;
  ssl_support_t m_support;
  ssl_verify_mode_t m_verification;

  // Everything off: what the P2P node hands its server.
  ssl_options_t() noexcept : m_support(ssl_support_t::disabled), m_verification(ssl_verify_mode_t::verify_none) {}

  explicit ssl_options_t(ssl_support_t support) noexcept
      : m_support(support), m_verification(ssl_verify_mode_t::verify_system_roots) {}

  // Pinned certificates: TLS required, peers listed by fingerprint or in the CA file.
  ssl_options_t(std::vector<std::vector<std::uint8_t>> fingerprints, std::string ca_path);

  explicit operator bool() const noexcept { return m_support != ssl_support_t::disabled; }

  bool has_strong_verification(boost::string_ref host) const noexcept;
  bool has_fingerprint(boost::asio::ssl::verify_context& ctx) const;

  // A server context without a configured pair gets a generated one, whose
  // generation `stop` may end (key_generation_stopped); a client context
  // without one presents no certificate and generates nothing.
  boost::asio::ssl::context create_context(
      boost::asio::ssl::stream_base::handshake_type role = boost::asio::ssl::stream_base::server,
      const stop_predicate& stop = {}) const;

  // What a server built from these options would find wrong with its CA,
  // key and certificate files, judged by the loads create_context runs and
  // in its order, then whether a handshake can use the key at all. A key
  // that is not the certificate's is said of the key, naming the certificate
  // as `certificate_name`. The pair is judged only when both paths are
  // given. Logs nothing, throws nothing; keys are made only to name, for a
  // key no handshake can use, the types the server does serve.
  ssl_file_fault own_files_fault(const std::string& certificate_name) const;

  void configure(ssl_stream& socket, boost::asio::ssl::stream_base::handshake_type type,
                 const std::string& host = {}) const;

  // Drives `io` on the calling thread until the handshake ends or `timeout` passes.
  bool handshake(boost::asio::io_context& io, ssl_stream& socket, boost::asio::ssl::stream_base::handshake_type type,
                 boost::asio::const_buffer initial_data = {}, const std::string& host = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
};

bool ssl_support_from_string(ssl_support_t& ssl, boost::string_ref s);

// Peer certificates refused by a configured verification since the process
// began: a client compares it around a connect to tell that refusal from
// other failures to connect.
std::uint64_t refused_certificates() noexcept;

// True when the first bytes are the start of a single-record TLS ClientHello.
bool is_ssl(const unsigned char* data, std::size_t len);

// A key file that needs a pass phrase fails to load, instead of OpenSSL
// asking for one on the terminal, or on standard input without one.
void refuse_pass_phrases(boost::asio::ssl::context& ssl);

// A `stop` that answers true ends the key's generation: false, both left
// null, and no error logged.
bool create_rsa_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, const stop_predicate& stop = {});
bool create_ec_ssl_certificate(EVP_PKEY*& pkey, X509*& cert, int type);

// Writes base + ".key" (PKCS#8 PEM, 0400) and base + ".crt" (PEM, 0444),
// each synced to disk before it is closed.
boost::system::error_code store_ssl_keys(boost::asio::ssl::context& ssl, const boost::filesystem::path& base);

// SHA-256 of the context's own certificate as colon-separated upper-case hex
// pairs, the form fingerprint options take; "" when it holds no certificate.
std::string certificate_fingerprint(boost::asio::ssl::context& ssl);

// When the context's own certificate stops being valid, in seconds since 1970
// UTC; none when it holds no certificate.
boost::optional<std::time_t> certificate_not_after(boost::asio::ssl::context& ssl);

// Whether the context's own certificate has its private key beside it. A
// certificate loaded after a key that is not its own drops that key: the
// context then has a certificate that no handshake can prove.
bool has_own_private_key(boost::asio::ssl::context& ssl) noexcept;

}  // namespace net_utils
}  // namespace tesso
