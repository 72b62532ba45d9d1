#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include "helpers/ec_certificate.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "tesso/hex.h"
#include "tesso/net/net_ssl.h"

using namespace tesso::net_utils;
namespace fs = boost::filesystem;
using boost::asio::ip::tcp;
using boost::asio::ssl::stream_base;

namespace {

using zeld_test::temp_dir;

std::vector<std::uint8_t> der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  std::vector<std::uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

std::vector<std::uint8_t> fingerprint_of(X509* cert) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest.data(), &size);
  digest.resize(size);
  return digest;
}

X509* read_cert(const fs::path& path) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// One key pair for the whole suite, stored as a server stores its own.
class SslFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new temp_dir;
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls);
    ASSERT_TRUE(zeld_test::use_ec_certificate(ctx));
    ASSERT_FALSE(store_ssl_keys(ctx, dir_->path() / "server"));
    key_ = (dir_->path() / "server.key").string();
    crt_ = (dir_->path() / "server.crt").string();
    X509* cert = read_cert(crt_);
    ASSERT_NE(cert, nullptr);
    fingerprint_ = fingerprint_of(cert);
    X509_free(cert);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    key_.clear();
  }

  static ssl_options_t server_options(ssl_support_t support = ssl_support_t::enabled) {
    ssl_options_t o(support);
    o.m_verification = ssl_verify_mode_t::verify_none;
    o.m_auth.m_private_key_path = key_;
    o.m_auth.m_certificate_path = crt_;
    return o;
  }

  static temp_dir* dir_;
  static std::string key_, crt_;
  static std::vector<std::uint8_t> fingerprint_;
};
temp_dir* SslFiles::dir_ = nullptr;

// Gives other suites the key pair, making it when they run alone.
struct SslFilesAccess : SslFiles {
  static const std::string& key() {
    if (key_.empty()) SetUpTestSuite();
    return key_;
  }
  static ssl_options_t server() { return server_options(); }
  void TestBody() override {}
};
std::string SslFiles::key_, SslFiles::crt_;
std::vector<std::uint8_t> SslFiles::fingerprint_;

// A TLS server on 127.0.0.1 that accepts one connection and handshakes it.
struct one_shot_server {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::future<bool> result;

  explicit one_shot_server(ssl_options_t options, std::chrono::milliseconds answer_after = {}) {
    result = std::async(std::launch::async, [this, answer_after, options = std::move(options)] {
      boost::asio::ssl::context ctx = options.create_context();
      ssl_stream stream(io, ctx);
      acceptor.accept(stream.next_layer());
      std::this_thread::sleep_for(answer_after);  // pacing: a server slow to answer, as the test asks
      return options.handshake(io, stream, stream_base::server, {}, {}, std::chrono::seconds(5));
    });
  }
  unsigned short port() const { return acceptor.local_endpoint().port(); }
};

bool client_handshake(const ssl_options_t& options, unsigned short port, const std::string& host = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  boost::asio::io_context io;
  boost::asio::ssl::context ctx = options.create_context(stream_base::client);
  ssl_stream stream(io, ctx);
  stream.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  return options.handshake(io, stream, stream_base::client, {}, host, timeout);
}

}  // namespace

TEST(NetSsl, SupportFromString) {
  struct Case {
    const char* text;
    bool ok;
    ssl_support_t value;
  };
  const Case cases[] = {
      {"enabled", true, ssl_support_t::enabled},
      {"disabled", true, ssl_support_t::disabled},
      {"autodetect", true, ssl_support_t::autodetect},
      {"Enabled", false, {}},
      {" enabled", false, {}},
      {"auto", false, {}},
      {"", false, {}},
      {"enabled ", false, {}},
  };
  for (const auto& c : cases) {
    ssl_support_t out = static_cast<ssl_support_t>(7);
    EXPECT_EQ(ssl_support_from_string(out, c.text), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : static_cast<ssl_support_t>(7)) << c.text;
  }
}

TEST(NetSsl, ClientHelloDetection) {
  const std::array<unsigned char, 9> hello{22, 3, 1, 0, 200, 1, 0, 0, 196};
  EXPECT_TRUE(is_ssl(hello.data(), hello.size()));
  EXPECT_FALSE(is_ssl(hello.data(), 8));
  auto changed = [&](std::size_t i, unsigned char v) {
    auto copy = hello;
    copy[i] = v;
    return is_ssl(copy.data(), copy.size());
  };
  EXPECT_TRUE(changed(2, 3));     // minor version is not examined
  EXPECT_FALSE(changed(4, 201));  // record length no longer matches
  EXPECT_FALSE(changed(6, 1));    // handshake longer than 64 KiB
  EXPECT_FALSE(changed(0, 23));
  EXPECT_FALSE(changed(5, 2));
  const char get[] = "GET / HTTP/1.1\r\n";
  EXPECT_FALSE(is_ssl(reinterpret_cast<const unsigned char*>(get), sizeof get - 1));
}

TEST(NetSsl, StrongVerification) {
  const ssl_verify_mode_t modes[] = {ssl_verify_mode_t::verify_none, ssl_verify_mode_t::verify_system_roots,
                                     ssl_verify_mode_t::verify_pinned_certificates, ssl_verify_mode_t::verify_ca_chain};
  for (auto mode : modes) {
    ssl_options_t o(ssl_support_t::enabled);
    o.m_verification = mode;
    const bool strong_mode =
        mode == ssl_verify_mode_t::verify_pinned_certificates || mode == ssl_verify_mode_t::verify_ca_chain;
    EXPECT_TRUE(o.has_strong_verification("abc.onion"));
    EXPECT_TRUE(o.has_strong_verification(".onion"));
    EXPECT_TRUE(o.has_strong_verification("abc.i2p"));
    EXPECT_TRUE(o.has_strong_verification(".i2p"));
    EXPECT_EQ(o.has_strong_verification("abc.ONION"), strong_mode);
    EXPECT_EQ(o.has_strong_verification("abconion"), strong_mode);
    EXPECT_EQ(o.has_strong_verification("example.org"), strong_mode);
  }
}

TEST(NetSsl, OptionConstructions) {
  const ssl_options_t empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.m_verification, ssl_verify_mode_t::verify_none);

  const ssl_options_t autodetect(ssl_support_t::autodetect);
  EXPECT_TRUE(autodetect);
  EXPECT_EQ(autodetect.m_verification, ssl_verify_mode_t::verify_system_roots);

  const ssl_options_t pinned({{3, 1}, {1, 2}, {1}, {0xff}, {1, 2}}, "ca.pem");
  EXPECT_EQ(pinned.m_support, ssl_support_t::enabled);
  EXPECT_EQ(pinned.m_verification, ssl_verify_mode_t::verify_pinned_certificates);
  EXPECT_EQ(pinned.m_ca_path, "ca.pem");
  const std::vector<std::vector<std::uint8_t>> sorted{{1}, {1, 2}, {1, 2}, {3, 1}, {0xff}};
  EXPECT_EQ(pinned.m_fingerprints, sorted);
}

TEST(NetSsl, DisabledContextHasNoCertificate) {
  boost::asio::ssl::context ctx = ssl_options_t(ssl_support_t::disabled).create_context();
  EXPECT_EQ(SSL_CTX_get0_certificate(ctx.native_handle()), nullptr);
  EXPECT_EQ(SSL_CTX_get0_privatekey(ctx.native_handle()), nullptr);
}

// The key is the same with a stop predicate in place, which the generation asks as it goes.
TEST(NetSsl, GeneratedCertificate) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  int asked = 0;
  ASSERT_TRUE(create_rsa_ssl_certificate(key, cert, [&asked] { return ++asked < 0; }));
  EXPECT_GT(asked, 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial) || BN_is_zero(serial));
  EXPECT_LE(BN_num_bits(serial), 64);
  BN_free(serial);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  EXPECT_EQ(days * 86400L + seconds, 15724800L);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert)), 0);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_get_ext_count(cert), 0);
  EXPECT_EQ(X509_get_version(cert), 0);
  EXPECT_EQ(X509_verify(cert, key), 1);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Each generated certificate has a serial of its own, and its end can be read back.
TEST(NetSsl, GeneratedSerialsDifferAndTheEndIsRead) {
  std::vector<std::string> serials;
  for (int i = 0; i < 3; ++i) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ASSERT_TRUE(create_ec_ssl_certificate(key, cert, NID_X9_62_prime256v1));
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    serials.emplace_back(hex);
    OPENSSL_free(hex);
    BN_free(serial);

    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls);
    EXPECT_FALSE(certificate_not_after(ctx)) << "no certificate yet";
    ASSERT_EQ(SSL_CTX_use_certificate(ctx.native_handle(), cert), 1);
    const auto end = certificate_not_after(ctx);
    ASSERT_TRUE(end);
    const std::time_t expected = std::time(nullptr) + 15724800;
    EXPECT_LE(std::abs(static_cast<long>(*end - expected)), 60L);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(std::unique(serials.begin(), serials.end()), serials.end()) << serials[0];
}

TEST_F(SslFiles, StoredFilesAndReload) {
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  ASSERT_EQ(::stat(crt_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  std::ifstream key_file(key_);
  std::string first_line;
  std::getline(key_file, first_line);
  EXPECT_EQ(first_line, "-----BEGIN PRIVATE KEY-----");  // unencrypted PKCS#8

  boost::asio::ssl::context ctx = server_options().create_context();
  X509* stored = read_cert(crt_);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(der_of(SSL_CTX_get0_certificate(ctx.native_handle())), der_of(stored));
  X509_free(stored);
}

// A client without a configured pair presents nothing, so it makes no key;
// with one it loads it like a server does.
TEST_F(SslFiles, ClientContextGeneratesNothing) {
  for (const auto support : {ssl_support_t::enabled, ssl_support_t::autodetect}) {
    boost::asio::ssl::context ctx = ssl_options_t(support).create_context(stream_base::client);
    EXPECT_EQ(SSL_CTX_get0_certificate(ctx.native_handle()), nullptr);
    EXPECT_EQ(SSL_CTX_get0_privatekey(ctx.native_handle()), nullptr);
    EXPECT_EQ(certificate_fingerprint(ctx), "");
  }
  boost::asio::ssl::context with_pair = server_options().create_context(stream_base::client);
  ASSERT_NE(SSL_CTX_get0_certificate(with_pair.native_handle()), nullptr);
  EXPECT_EQ(fingerprint_of(SSL_CTX_get0_certificate(with_pair.native_handle())), fingerprint_);
}

TEST_F(SslFiles, FingerprintTextReadsBackAsThePin) {
  boost::asio::ssl::context ctx = server_options().create_context();
  const std::string text = certificate_fingerprint(ctx);
  ASSERT_EQ(text.size(), 32u * 3 - 1);
  for (std::size_t i = 2; i < text.size(); i += 3) EXPECT_EQ(text[i], ':') << text;
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
  EXPECT_EQ(tesso::from_hex_locale::to_vector(text), fingerprint_);
}

TEST_F(SslFiles, StoreRefusesToOverwriteReadOnlyKey) {
  // Root may write to a 0400 file, so the check runs in a child without privileges.
  temp_dir dir;
  fs::permissions(dir.path(), fs::all_all);
  boost::asio::ssl::context ctx = server_options().create_context();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    if (store_ssl_keys(ctx, dir.path() / "pair")) _exit(11);
    const auto crt_time = fs::last_write_time(dir.path() / "pair.crt");
    const boost::system::error_code second = store_ssl_keys(ctx, dir.path() / "pair");
    if (second.value() != EACCES) _exit(12);
    if (fs::last_write_time(dir.path() / "pair.crt") != crt_time) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SslFiles, StoreNeverWritesThroughALinkAtAName) {
  temp_dir dir;
  boost::asio::ssl::context ctx = server_options().create_context();
  const std::string notes = (dir.path() / "notes").string();
  const std::string text = "an operator's notes\n";
  std::ofstream(notes) << text;
  const fs::perms mode = fs::status(notes).permissions();
  const struct {
    const char* name;
    bool hard;
    int error;
  } rows[] = {{"symbolic.key", false, ELOOP},
              {"hard.key", true, EMLINK},
              {"symbolic-crt.crt", false, ELOOP},
              {"hard-crt.crt", true, EMLINK}};
  for (const auto& row : rows) {
    const fs::path at = dir.path() / row.name;
    ASSERT_EQ(row.hard ? ::link(notes.c_str(), at.c_str()) : ::symlink(notes.c_str(), at.c_str()), 0);
    fs::path base = at;
    base.replace_extension();
    EXPECT_EQ(store_ssl_keys(ctx, base).value(), row.error) << row.name;
    std::ifstream in(notes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << row.name;
    EXPECT_EQ(fs::status(notes).permissions(), mode) << row.name;
    fs::remove(at);
  }
}

TEST_F(SslFiles, StoreArgumentErrors) {
  boost::asio::ssl::context disabled = ssl_options_t().create_context();
  EXPECT_EQ(store_ssl_keys(disabled, ""), boost::system::errc::invalid_argument);
  temp_dir dir;
  EXPECT_EQ(store_ssl_keys(disabled, dir.path() / "none"), boost::system::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "none.key"));
}

TEST_F(SslFiles, KeyAndCertificatePathErrors) {
  temp_dir dir;
  const std::string missing = (dir.path() / "missing").string();
  struct Case {
    std::string key, crt, what;
  };
  const Case cases[] = {
      {key_, "", "private key and certificate must be either both given or both empty"},
      {"", crt_, "private key and certificate must be either both given or both empty"},
      {key_, missing, "private key is present, but certificate file '" + missing + "' is missing"},
      {missing, crt_, "certificate is present, but private key file '" + missing + "' is missing"},
  };
  for (const auto& c : cases) {
    ssl_options_t o(ssl_support_t::enabled);
    o.m_auth.m_private_key_path = c.key;
    o.m_auth.m_certificate_path = c.crt;
    try {
      o.create_context();
      ADD_FAILURE() << "no error for " << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  ssl_options_t neither(ssl_support_t::enabled);
  neither.m_auth.m_private_key_path = missing;
  neither.m_auth.m_certificate_path = missing + ".crt";
  EXPECT_THROW(neither.create_context(), boost::system::system_error);

  ssl_options_t bad_ca({}, missing);
  try {
    bad_ca.create_context();
    ADD_FAILURE() << "bad CA file accepted";
  } catch (const boost::system::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to load user CA file at " + missing), std::string::npos);
  }
}

// A key and a certificate of different pairs, of one key type or two: the
// load refuses them, where the certificate alone would have stayed, without a
// key, in a context that no handshake can use.
TEST_F(SslFiles, AKeyThatIsNotTheCertificatesIsRefused) {
  temp_dir dir;
  // Writes the pair as PEM files and frees it.
  const auto write_pair = [&](const std::string& base, EVP_PKEY* key, X509* cert) {
    std::FILE* k = std::fopen((dir.path() / (base + ".key")).string().c_str(), "wb");
    std::FILE* c = std::fopen((dir.path() / (base + ".crt")).string().c_str(), "wb");
    const bool written = key != nullptr && cert != nullptr && k != nullptr && c != nullptr &&
                         PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                         PEM_write_X509(c, cert) == 1;
    if (k != nullptr) std::fclose(k);
    if (c != nullptr) std::fclose(c);
    EVP_PKEY_free(key);
    X509_free(cert);
    return written;
  };
  const auto write_ec_pair = [&](const std::string& base) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    return create_ec_ssl_certificate(key, cert, NID_X9_62_prime256v1) && write_pair(base, key, cert);
  };
  // A key of another type than the suite's EC one, which OpenSSL keeps in a slot of its own.
  const auto write_ed25519_pair = [&](const std::string& base) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509* cert = X509_new();
    const bool signed_ = key != nullptr && cert != nullptr && X509_set_version(cert, 2) == 1 &&
                         ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
                         X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
                         X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr &&
                         X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, nullptr) > 0;
    return write_pair(base, key, cert) && signed_;
  };
  ASSERT_TRUE(write_ec_pair("one"));
  ASSERT_TRUE(write_ec_pair("two"));
  ASSERT_TRUE(write_ed25519_pair("ed"));
  const auto in_dir = [&](const char* name) { return (dir.path() / name).string(); };
  const std::pair<std::string, std::string> mismatched[] = {
      {in_dir("one.key"), in_dir("two.crt")},
      {key_, in_dir("ed.crt")},
      {in_dir("ed.key"), crt_},
  };
  for (const auto& pair : mismatched) {
    SCOPED_TRACE(pair.first + " " + pair.second);
    ssl_options_t o = server_options();
    o.m_auth.m_private_key_path = pair.first;
    o.m_auth.m_certificate_path = pair.second;
    for (const auto role : {stream_base::server, stream_base::client}) {
      try {
        o.create_context(role);
        ADD_FAILURE() << "a mismatched pair loaded";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "SSL private key file '" + pair.first + "' is not the key of certificate file '" + pair.second + "'");
      }
    }
  }
  ssl_options_t own = server_options();
  own.m_auth.m_private_key_path = in_dir("one.key");
  own.m_auth.m_certificate_path = in_dir("one.crt");
  boost::asio::ssl::context ctx = own.create_context();
  EXPECT_TRUE(has_own_private_key(ctx));
  EXPECT_NE(SSL_CTX_get0_privatekey(ctx.native_handle()), nullptr);
}

// OpenSSL would ask for a key's pass phrase on the terminal, or read it from
// standard input without one, and hold the start there: such a key fails to
// load, and standard input (here a pipe holding the very phrase) is left unread.
TEST_F(SslFiles, AKeyUnderAPassPhraseFailsWithoutAsking) {
  const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (tty >= 0) {
    ::close(tty);
    GTEST_SKIP() << "a terminal would be asked";
  }
  temp_dir dir;
  const std::string locked = (dir.path() / "locked.key").string();
  std::FILE* in = std::fopen(key_.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(key, nullptr);
  char phrase[] = "a pass phrase\n";
  std::FILE* out = std::fopen(locked.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(PEM_write_PKCS8PrivateKey(out, key, EVP_aes_128_cbc(), phrase, sizeof(phrase) - 2, nullptr, nullptr), 1);
  std::fclose(out);
  EVP_PKEY_free(key);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::write(fds[1], phrase, sizeof(phrase) - 1), static_cast<ssize_t>(sizeof(phrase) - 1));
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ::dup2(fds[0], STDIN_FILENO);
  ssl_options_t o = server_options();
  o.m_auth.m_private_key_path = locked;
  EXPECT_THROW(o.create_context(), boost::system::system_error);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  char left[64] = {};
  EXPECT_EQ(::read(fds[0], left, sizeof(left)), static_cast<ssize_t>(sizeof(phrase) - 1));
  EXPECT_STREQ(left, phrase);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A key and its self-signed certificate of the type `newkey` names (openssl
// req's -newkey), made in `dir` with the command line as an operator makes them.
bool openssl_pair(const temp_dir& dir, const std::string& name, const std::string& newkey) {
  const std::string command = "cd '" + dir.path().string() + "' && openssl req -x509 -newkey " + newkey +
                              " -nodes -keyout " + name + ".key -out " + name + ".crt -subj /CN=zeld -days 2" +
                              " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

ssl_options_t pair_options(const temp_dir& dir, const std::string& name) {
  ssl_options_t o(ssl_support_t::enabled);
  o.m_verification = ssl_verify_mode_t::verify_none;
  o.m_auth.m_private_key_path = dir.file(name + ".key");
  o.m_auth.m_certificate_path = dir.file(name + ".crt");
  return o;
}

// Whether a client as the library makes one by default gets through a
// handshake with a server built from `options`, over 127.0.0.1.
bool default_client_served(const ssl_options_t& options) {
  one_shot_server server(options);
  boost::asio::io_context io;
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  ctx.set_verify_mode(boost::asio::ssl::verify_none);
  ssl_stream stream(io, ctx);
  boost::system::error_code ec;
  stream.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()), ec);
  if (!ec) stream.handshake(stream_base::client, ec);
  const bool served = server.result.get();
  return !ec && served;
}

// Each key type is judged as a real handshake over a socket finds it: the
// key types no handshake can use (DSA and ED448 with this cipher list, an EC
// key on a curve clients do not offer) refused on the key, naming its type
// and exactly the types that the handshakes served.
TEST(SslOwnFiles, KeyTypesAreJudgedAsAHandshakeFindsThem) {
  temp_dir dir;
  const std::string params = dir.file("dsa.params");
  ASSERT_EQ(std::system(("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out '" + params +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  struct kind {
    std::string name, newkey, type;
  };
  const kind kinds[] = {
      {"rsa", "rsa:2048", "RSA"},
      {"rsa-pss", "rsa-pss -pkeyopt rsa_keygen_bits:2048", "RSA-PSS"},
      {"dsa", "dsa:" + params, "DSA"},
      {"p256", "ec -pkeyopt ec_paramgen_curve:P-256", "EC P-256"},
      {"p384", "ec -pkeyopt ec_paramgen_curve:P-384", "EC P-384"},
      {"p521", "ec -pkeyopt ec_paramgen_curve:P-521", "EC P-521"},
      {"ed25519", "ed25519", "ED25519"},
      {"ed448", "ed448", "ED448"},
      {"k256", "ec -pkeyopt ec_paramgen_curve:secp256k1", "EC secp256k1"},
  };
  std::vector<std::string> served;
  std::vector<std::pair<std::string, ssl_file_fault>> refused;
  for (const kind& k : kinds) {
    SCOPED_TRACE(k.type);
    ASSERT_TRUE(openssl_pair(dir, k.name, k.newkey));
    const ssl_options_t options = pair_options(dir, k.name);
    const bool real = default_client_served(options);
    const ssl_file_fault fault = options.own_files_fault("the certificate");
    EXPECT_EQ(static_cast<bool>(fault), !real) << fault.reason;
    if (real)
      served.push_back(k.type);
    else
      refused.emplace_back(k.type, fault);
  }
  for (const char* type : {"RSA", "EC P-256", "EC P-384", "ED25519"})
    EXPECT_NE(std::find(served.begin(), served.end(), type), served.end()) << type;
  std::string listed;
  for (std::size_t i = 0; i < served.size(); ++i)
    listed += (i == 0 ? "" : i + 1 == served.size() ? " and " : ", ") + served[i];
  std::vector<std::string> refused_types;
  for (const auto& r : refused) {
    refused_types.push_back(r.first);
    EXPECT_EQ(r.second.file, ssl_file_fault::file_t::key) << r.first;
    EXPECT_EQ(r.second.reason, "is a key of type " + r.first +
                                   ", which no TLS handshake of the server can use; it serves keys of type " + listed);
  }
  EXPECT_EQ(refused_types, (std::vector<std::string>{"DSA", "ED448", "EC secp256k1"}));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Each file as the server's load meets it, in its order (the CA file, the
// key, the chain), said of the file at fault; a certificate the library's
// security level refuses says so, where it reads as PEM well.
TEST(SslOwnFiles, EachFileIsSaidOfAsTheLoadFindsIt) {
  temp_dir dir;
  ASSERT_TRUE(openssl_pair(dir, "one", "ec -pkeyopt ec_paramgen_curve:P-256"));
  ASSERT_TRUE(openssl_pair(dir, "two", "ec -pkeyopt ec_paramgen_curve:P-256"));
  ASSERT_TRUE(openssl_pair(dir, "weak", "rsa:512"));
  zeld_test::write_raw(dir.file("junk.pem"), "not a PEM text\n");
  zeld_test::write_raw(dir.file("empty.pem"), "");
  using file_t = ssl_file_fault::file_t;
  struct row {
    std::string key, certificate, ca;
    file_t file;
    std::string reason;
  };
  // A 512-bit key is below every security level but 0.
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> plain(SSL_CTX_new(TLS_method()), &SSL_CTX_free);
  const bool weak_refused = SSL_CTX_get_security_level(plain.get()) > 0;
  const row rows[] = {
      {"one.key", "one.crt", "", file_t::none, ""},
      {"one.key", "one.crt", "one.crt", file_t::none, ""},
      {"one.key", "two.crt", "", file_t::key, "is not the key of the certificate"},
      {"junk.pem", "one.crt", "", file_t::key, "is not a PEM private key that opens without a pass phrase"},
      {"one.key", "junk.pem", "", file_t::certificate, "is not a PEM certificate chain"},
      {"empty.pem", "one.crt", "", file_t::key, "is empty"},
      {"one.key", "missing.crt", "", file_t::certificate, "cannot be read: No such file or directory"},
      {"one.key", "one.crt", "junk.pem", file_t::ca, "holds no PEM certificate"},
      {"junk.pem", "junk.pem", "empty.pem", file_t::ca, "is empty"},
      {"junk.pem", "junk.pem", "one.crt", file_t::key, "is not a PEM private key that opens without a pass phrase"},
      {"weak.key", "weak.crt", "", weak_refused ? file_t::certificate : file_t::none,
       weak_refused ? "is refused by the TLS library's security level: ee key too small" : ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key + " " + r.certificate + " " + r.ca);
    ssl_options_t o = r.ca.empty() ? ssl_options_t(ssl_support_t::enabled) : ssl_options_t({}, dir.file(r.ca));
    if (r.ca.empty()) o.m_verification = ssl_verify_mode_t::verify_none;
    o.m_auth.m_private_key_path = dir.file(r.key);
    o.m_auth.m_certificate_path = dir.file(r.certificate);
    const ssl_file_fault fault = o.own_files_fault("the certificate");
    EXPECT_EQ(fault.file, r.file);
    EXPECT_EQ(fault.reason, r.reason);
    // The server's own load agrees.
    bool loads = true;
    try {
      o.create_context();
    } catch (const std::exception&) {
      loads = false;
    }
    EXPECT_EQ(loads, r.file == file_t::none);
  }
}

TEST_F(SslFiles, PinnedFingerprint) {
  {
    one_shot_server server(server_options());
    EXPECT_TRUE(client_handshake(ssl_options_t({fingerprint_}, ""), server.port()));
    EXPECT_TRUE(server.result.get());
  }
  {
    auto other = fingerprint_;
    other[0] ^= 1;
    one_shot_server server(server_options());
    EXPECT_FALSE(client_handshake(ssl_options_t({other}, ""), server.port()));
    EXPECT_FALSE(server.result.get());
  }
}

TEST_F(SslFiles, UnboundedTimeoutDoesNotExpireAtOnce) {
  // 300 years in the clock's nanoseconds would wrap into the past
  for (const std::chrono::milliseconds timeout :
       {std::chrono::milliseconds(std::chrono::hours(24 * 365 * 300)), std::chrono::milliseconds::max()}) {
    // a server slow to answer, so a deadline already past would end the handshake
    one_shot_server server(server_options(), std::chrono::milliseconds(300));
    EXPECT_TRUE(client_handshake(ssl_options_t({fingerprint_}, ""), server.port(), {}, timeout)) << timeout.count();
    EXPECT_TRUE(server.result.get());
  }
}

TEST_F(SslFiles, SelfSignedServerAgainstSystemRoots) {
  {
    one_shot_server server(server_options());
    EXPECT_TRUE(client_handshake(ssl_options_t(ssl_support_t::autodetect), server.port(), "localhost"));
    EXPECT_TRUE(server.result.get());
  }
  {
    one_shot_server server(server_options());
    EXPECT_FALSE(client_handshake(ssl_options_t(ssl_support_t::enabled), server.port(), "localhost"));
    EXPECT_FALSE(server.result.get());
  }
}

TEST_F(SslFiles, ServerWithPinsRequiresClientCertificate) {
  ssl_options_t pinned_server({fingerprint_}, "");
  pinned_server.m_auth = server_options().m_auth;
  one_shot_server server(pinned_server);
  // A client context with no certificate at all.
  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
  ssl_stream stream(io, ctx);
  stream.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
  ssl_options_t client(ssl_support_t::enabled);
  client.m_verification = ssl_verify_mode_t::verify_none;
  client.handshake(io, stream, stream_base::client, {}, {}, std::chrono::seconds(5));
  EXPECT_FALSE(server.result.get());
}

TEST_F(SslFiles, SystemRootsServerAsksForNoCertificate) {
  ssl_options_t roots_server = server_options();
  roots_server.m_verification = ssl_verify_mode_t::verify_system_roots;
  one_shot_server server(roots_server);
  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
  ssl_stream stream(io, ctx);
  stream.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
  ssl_options_t client(ssl_support_t::enabled);
  client.m_verification = ssl_verify_mode_t::verify_none;
  EXPECT_TRUE(client.handshake(io, stream, stream_base::client, {}, {}, std::chrono::seconds(5)));
  EXPECT_TRUE(server.result.get());
}

TEST_F(SslFiles, HandshakeTimesOutAgainstSilentPeer) {
  boost::asio::io_context server_io;
  tcp::acceptor acceptor(server_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(server_io);

  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
  ssl_stream stream(io, ctx);
  stream.next_layer().connect(acceptor.local_endpoint());
  acceptor.accept(peer);  // accepted, but never answers

  ssl_options_t client(ssl_support_t::enabled);
  client.m_verification = ssl_verify_mode_t::verify_none;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.handshake(io, stream, stream_base::client, {}, {}, std::chrono::milliseconds(200)));
  const auto took = std::chrono::steady_clock::now() - start;
  // a loaded machine may end the wait late, but the silent peer would hold a
  // handshake without a limit for good
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, zeld_test::scaled(std::chrono::seconds(10)));
  EXPECT_FALSE(stream.next_layer().is_open());
}

TEST_F(SslFiles, SniCarriesHostWithoutVerification) {
  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
  ssl_stream stream(io, ctx);
  stream.next_layer().open(tcp::v4());
  ssl_options_t client(ssl_support_t::enabled);
  client.m_verification = ssl_verify_mode_t::verify_none;
  client.configure(stream, stream_base::client, "node.example");
  const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
  ASSERT_NE(sni, nullptr);
  EXPECT_STREQ(sni, "node.example");
}

// The verification outcomes an operator reads in the log.
class SslMessages : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.ssl:DEBUG", true);
  }
  bool logged(el::Level level, const std::string& text) {
    for (const auto& r : capture->take())
      if (r.logger == "net.ssl" && r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
  }
};

// A stop predicate that answers true ends the key's generation (OpenSSL heeds
// it at its next primality round, a few steps on; a whole generation asks it
// 750 to 4,000 times): nothing made, no error logged and none left queued,
// and create_context tells the stop from a failure. One that throws counts
// as true.
TEST_F(SslMessages, AStopEndsTheKeyGeneration) {
  int asked = 0;
  const stop_predicate third_step = [&asked] { return ++asked >= 3; };
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  EXPECT_FALSE(create_rsa_ssl_certificate(key, cert, third_step));
  EXPECT_EQ(asked, 3) << "asked again after it answered true";
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(cert, nullptr);

  // Only the third answer is true: the stop holds until the search ends.
  asked = 0;
  const stop_predicate third_only = [&asked] { return ++asked == 3; };
  EXPECT_THROW(ssl_options_t(ssl_support_t::enabled).create_context(stream_base::server, third_only),
               key_generation_stopped);
  EXPECT_EQ(asked, 3);

  EXPECT_FALSE(create_rsa_ssl_certificate(key, cert, []() -> bool { throw std::runtime_error("no answer"); }));
  EXPECT_EQ(key, nullptr);
  for (const auto& r : capture->take()) EXPECT_NE(r.level, el::Level::Error) << r.message;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SslMessages, VerificationOutcomes) {
  if (SslFilesAccess::key().empty()) GTEST_SKIP() << "key pair not made";
  {
    one_shot_server server(SslFilesAccess::server());
    EXPECT_TRUE(client_handshake(ssl_options_t(ssl_support_t::autodetect), server.port(), "localhost"));
    server.result.get();
    EXPECT_TRUE(logged(el::Level::Warning, "SSL peer has not been verified"));
  }
  {
    one_shot_server server(SslFilesAccess::server());
    EXPECT_FALSE(client_handshake(ssl_options_t(ssl_support_t::enabled), server.port(), "localhost"));
    server.result.get();
    const auto records = capture->take();
    auto has = [&](el::Level level, const std::string& text) {
      return std::any_of(records.begin(), records.end(),
                         [&](const CapturedRecord& r) { return r.level == level && r.message.rfind(text, 0) == 0; });
    };
    EXPECT_TRUE(has(el::Level::Error, "SSL certificate is not in the allowed list, connection dropped"));
    EXPECT_TRUE(has(el::Level::Error, "SSL handshake failed, connection dropped: "));
  }
  const std::array<unsigned char, 9> hello{22, 3, 1, 0, 200, 1, 0, 0, 196};
  is_ssl(hello.data(), hello.size());
  EXPECT_TRUE(logged(el::Level::Debug, "SSL detection buffer, 9 bytes: 22 3 1 0 200 1 0 0 196"));
  is_ssl(hello.data(), 8);
  EXPECT_TRUE(capture->take().empty());
}
