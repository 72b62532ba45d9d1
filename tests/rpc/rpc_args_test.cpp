/*
 * Checks how rpc_args turns options into a server configuration: bind addresses, login, allowed
 * origins and TLS settings, along with the exact error logged for input it refuses. The usual path
 * is parse(), which registers the options and fills a variables map, then process() or
 * process_ssl(), whose empty result means refusal. The RpcArgs fixture captures the log and clears
 * RPC_LOGIN, because both the environment and standard input can supply a login. One test carries
 * the resulting TLS options into a real handshake, and the last covers the version string format.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/program_options/parsers.hpp>
#include <cstdio>
#include <stdio_ext.h>
#include <cstdlib>
#include <future>
#include <iostream>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "helpers/ec_certificate.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_version_str.h"

namespace po = boost::program_options;
using cryptonote::rpc_args;
using tesso::net_utils::ssl_options_t;
using tesso::net_utils::ssl_support_t;
using tesso::net_utils::ssl_verify_mode_t;

namespace {

// 64 hex digits, which is 32 bytes, the length of a SHA-256 digest. Its first byte is 00, so
// copies with another first digit sort after it.
const std::string fp_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Stands in for program start: registers the options, stores the arguments, then the configuration
// file. There is no program name in args. any_cert has to match the flag given to process(), which
// otherwise would look for an option that was never registered.
po::variables_map parse(std::vector<std::string> args, bool any_cert = true, const std::string& config_file = {}) {
  po::options_description desc;
  rpc_args::init_options(desc, any_cert);
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  // A value that is already stored is not replaced by a later store, so the command line has to go
  // in before the file.
  if (!config_file.empty()) po::store(po::parse_config_file<char>(config_file.c_str(), desc), vm);
  po::notify(vm);
  return vm;
}

// Holds RPC_LOGIN for one test and gives the old value back.
struct env_login {
  // A null value removes the variable, while an empty text sets it to empty; the login test tells
  // the two apart.
  explicit env_login(const char* value) {
    // Copied into a string at once, since the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv("RPC_LOGIN")) saved = std::string(old);
    if (value)
      setenv("RPC_LOGIN", value, 1);
    else
      unsetenv("RPC_LOGIN");
  }
  // Objects of this kind may nest: each gives back what it found, so the inner one must end first,
  // as scopes ensure.
  ~env_login() {
    if (saved)
      setenv("RPC_LOGIN", saved->c_str(), 1);
    else
      unsetenv("RPC_LOGIN");
  }
  // Empty when the variable was not set, in which case the destructor removes it again.
  boost::optional<std::string> saved;
};

// Standard input from a pipe holding `text`, restored at the end; counts what was left unread.
struct piped_stdin {
  // Replaces descriptor 0, so it reaches code that reads through stdio as well as through
  // std::cin.
  explicit piped_stdin(const std::string& text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The whole text is written before anyone reads it, so it has to fit in the pipe's buffer; a
    // long text would block here.
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the write end closed, a reader gets end of file after the text instead of waiting for
    // more.
    close(fds[1]);
    // The copy of the real standard input has to be made before dup2 overwrites descriptor 0.
    saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    reset();
  }
  ~piped_stdin() {
    dup2(saved, 0);
    close(saved);
    // Drops what was buffered from the pipe, now that the old input is back.
    reset();
  }
  // Nothing read ahead from one pipe may answer the next prompt.
  static void reset() {
    // Discards bytes that stdio has buffered; the next line clears an end-of-file state that would
    // make std::cin refuse further reads.
    __fpurge(stdin);
    std::cin.clear();
  }
  // Asks the kernel how many bytes wait in the pipe. Bytes that a reader has already buffered do
  // not count, so 6 for "typed\n" means that nobody read, and 0 that a prompt took the input.
  int unread() const {
    int n = 0;
    ioctl(0, FIONREAD, &n);
    return n;
  }
  int saved = -1;
};

// Each test here runs with a captured log and without RPC_LOGIN, so a login set in the developer's
// shell cannot change a result.
class RpcArgs : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  // The messages logged since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) {
      EXPECT_EQ(r.level, el::Level::Error) << r.message;
      EXPECT_EQ(r.logger, "default") << r.message;
      out.push_back(r.message);
    }
    return out;
  }
  // Lives as long as the fixture and puts the old value back after the test.
  env_login no_env{nullptr};
};

// The position in the list is checked as well as the name, because it sets the order of the help
// text. The any-cert option comes last, so the same list serves for both 16 and 17 options.
TEST_F(RpcArgs, RegistersSeventeenOptionsInHelpOrderOnce) {
  const std::vector<std::string> order = {"rpc-bind-ip",
                                          "rpc-bind-ipv6-address",
                                          "rpc-restricted-bind-ip",
                                          "rpc-restricted-bind-ipv6-address",
                                          "rpc-use-ipv6",
                                          "rpc-ignore-ipv4",
                                          "rpc-login",
                                          "confirm-external-bind",
                                          "rpc-access-control-origins",
                                          "rpc-ssl",
                                          "rpc-ssl-private-key",
                                          "rpc-ssl-certificate",
                                          "rpc-ssl-ca-certificates",
                                          "rpc-ssl-allowed-fingerprints",
                                          "rpc-ssl-allow-chained",
                                          "disable-rpc-ban",
                                          "rpc-ssl-allow-any-cert"};
  for (const bool any_cert : {false, true}) {
    po::options_description desc;
    rpc_args::init_options(desc, any_cert);
    ASSERT_EQ(desc.options().size(), any_cert ? 17u : 16u);
    for (std::size_t i = 0; i < desc.options().size(); ++i) EXPECT_EQ(desc.options()[i]->long_name(), order[i]);
    EXPECT_TRUE(errors().empty());

    // Registering again into the same description must add nothing and log one error for each
    // option already there.
    rpc_args::init_options(desc, any_cert);
    EXPECT_EQ(desc.options().size(), any_cert ? 17u : 16u);
    const auto lines = errors();
    ASSERT_EQ(lines.size(), desc.options().size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "Argument already exists: " + order[i]);
  }
  po::options_description desc;
  rpc_args::init_options(desc, true);
  // The false turns off matching by prefix, so the full name has to exist.
  EXPECT_EQ(desc.find("rpc-ssl-ca-certificates", false).description(),
            "Path to file containing concatenated PEM format certificate(s) to replace system CA(s).");
  EXPECT_EQ(desc.find("confirm-external-bind", false).description(),
            "Confirm rpc-bind-ip value is NOT a loopback (local) IP");
}

// Pins the configuration of a start without options. Note that require_ipv4 is the inverse of its
// switch: it is true until --rpc-ignore-ipv4 is given.
TEST_F(RpcArgs, DefaultsGiveLocalBindsAndAutodetectedTls) {
  const auto config = rpc_args::process(parse({}), true);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bind_ip, "127.0.0.1");
  EXPECT_EQ(config->bind_ipv6_address, "::1");
  EXPECT_EQ(config->restricted_bind_ip, "127.0.0.1");
  EXPECT_EQ(config->restricted_bind_ipv6_address, "::1");
  EXPECT_FALSE(config->use_ipv6);
  EXPECT_TRUE(config->require_ipv4);
  EXPECT_FALSE(config->disable_rpc_ban);
  EXPECT_FALSE(config->login);
  EXPECT_TRUE(config->access_control_origins.empty());
  EXPECT_EQ(config->ssl_options.m_support, ssl_support_t::autodetect);
  EXPECT_EQ(config->ssl_options.m_verification, ssl_verify_mode_t::verify_system_roots);
  EXPECT_TRUE(config->ssl_options.m_fingerprints.empty());
  EXPECT_TRUE(config->ssl_options.m_ca_path.empty());
  EXPECT_TRUE(config->ssl_options.m_auth.m_private_key_path.empty());
  EXPECT_TRUE(config->ssl_options.m_auth.m_certificate_path.empty());
  EXPECT_TRUE(errors().empty());

  const auto switched = rpc_args::process(parse({"--rpc-use-ipv6", "--rpc-ignore-ipv4", "--disable-rpc-ban"}), true);
  ASSERT_TRUE(switched);
  EXPECT_TRUE(switched->use_ipv6);
  EXPECT_FALSE(switched->require_ipv4);
  EXPECT_TRUE(switched->disable_rpc_ban);
}

// The two public binds need --confirm-external-bind for an address that is not loopback; the
// restricted binds accept any valid address without it. Square brackets around an IPv6 address are
// removed, and an empty text is passed on as it is.
TEST_F(RpcArgs, BindAddresses) {
  // Begins with a space because each row puts the option's name in front of it.
  const std::string external =
      " permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy instead. Override with "
      "--confirm-external-bind";
  struct row {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    // The defaults let a refused row end after its error text.
    std::string bind_ip = {}, bind_ipv6 = {}, restricted_ip = {}, restricted_ipv6 = {};
  };
  const std::vector<row> rows = {
      {{"--rpc-bind-ip", "0.0.0.0"}, "--rpc-bind-ip" + external},
      {{"--rpc-bind-ip", "0.0.0.0", "--confirm-external-bind"}, "", "0.0.0.0", "::1", "127.0.0.1", "::1"},
      {{"--rpc-bind-ip", "127.1.2.3"}, "", "127.1.2.3", "::1", "127.0.0.1", "::1"},
      {{"--rpc-bind-ip", "::1"}, "", "::1", "::1", "127.0.0.1", "::1"},
      {{"--rpc-bind-ip", "::ffff:127.0.0.1"}, "--rpc-bind-ip" + external},
      {{"--rpc-bind-ip", "localhost"}, "Invalid IP address given for --rpc-bind-ip"},
      {{"--rpc-bind-ip", ""}, "", "", "::1", "127.0.0.1", "::1"},
      {{"--rpc-bind-ipv6-address", ""}, "", "127.0.0.1", "", "127.0.0.1", "::1"},
      {{"--rpc-bind-ipv6-address", "[::1]"}, "", "127.0.0.1", "::1", "127.0.0.1", "::1"},
      {{"--rpc-bind-ipv6-address", "[fe80::1]"}, "--rpc-bind-ipv6-address" + external},
      {{"--rpc-bind-ipv6-address", "[fe80::1]", "--confirm-external-bind"},
       "",
       "127.0.0.1",
       "fe80::1",
       "127.0.0.1",
       "::1"},
      {{"--rpc-bind-ipv6-address", "["}, "Invalid IP address given for --rpc-bind-ipv6-address"},
      {{"--rpc-bind-ipv6-address", "::2"}, "--rpc-bind-ipv6-address" + external},
      {{"--rpc-restricted-bind-ip", "0.0.0.0"}, "", "127.0.0.1", "::1", "0.0.0.0", "::1"},
      {{"--rpc-restricted-bind-ip", "node.example"}, "Invalid IP address given for --rpc-restricted-bind-ip"},
      {{"--rpc-restricted-bind-ipv6-address", "[2001:db8::1]"}, "", "127.0.0.1", "::1", "127.0.0.1", "2001:db8::1"},
      {{"--rpc-restricted-bind-ipv6-address", "x::y"},
       "Invalid IP address given for --rpc-restricted-bind-ipv6-address"},
      // The first failing check is the only one reported.
      {{"--rpc-bind-ip", "bad", "--rpc-restricted-bind-ip", "bad"}, "Invalid IP address given for --rpc-bind-ip"},
  };
  for (const auto& r : rows) {
    // Joins the arguments into one text, so that a failure names the row it came from.
    std::string trace;
    for (const std::string& a : r.args) trace += (trace.empty() ? "" : " ") + a;
    SCOPED_TRACE(trace);
    const auto config = rpc_args::process(parse(r.args), true);
    // Read before the branch so that both outcomes leave an empty log for the next row.
    const auto lines = errors();
    if (!r.error.empty()) {
      EXPECT_FALSE(config);
      // Fatal, because the next line reads the first element.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], r.error);
      continue;
    }
    ASSERT_TRUE(config);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(config->bind_ip, r.bind_ip);
    EXPECT_EQ(config->bind_ipv6_address, r.bind_ipv6);
    EXPECT_EQ(config->restricted_bind_ip, r.restricted_ip);
    EXPECT_EQ(config->restricted_bind_ipv6_address, r.restricted_ipv6);
  }
}

// Covers where a login can come from and when it prompts. Each block has its own pipe or variable,
// so nothing carries over to the next. The number of unread bytes shows whether a prompt took
// place.
TEST_F(RpcArgs, LoginFromOptionOrEnvironment) {
  const std::string empty_user = "Username specified with --rpc-login cannot be empty";
  {
    piped_stdin input("typed\n");
    const auto config = rpc_args::process(parse({"--rpc-login", "alice:pa:ss"}), true);
    ASSERT_TRUE(config && config->login);
    // The text is split at the first colon, so "alice:pa:ss" gives the password "pa:ss".
    EXPECT_EQ(config->login->username, "alice");
    // Built from pointer and length, so the comparison does not depend on a terminating zero.
    EXPECT_EQ(std::string(config->login->password.password().data(), config->login->password.password().size()),
              "pa:ss");
    EXPECT_EQ(input.unread(), 6);  // no prompt
  }
  {
    piped_stdin input("typed\n");
    EXPECT_FALSE(rpc_args::process(parse({"--rpc-login", ":secret"}), true));
    EXPECT_EQ(errors(), std::vector<std::string>{empty_user});
    EXPECT_EQ(input.unread(), 6);
  }
  {
    // A bare user name asks for the password on standard input.
    piped_stdin input("typed\n");
    const auto config = rpc_args::process(parse({"--rpc-login", "bob"}), true);
    ASSERT_TRUE(config && config->login);
    EXPECT_EQ(config->login->username, "bob");
    EXPECT_EQ(std::string(config->login->password.password().data(), config->login->password.password().size()),
              "typed");
  }
  {
    // An empty text is a user name too: it prompts, then fails on the name.
    piped_stdin input("typed\n");
    EXPECT_FALSE(rpc_args::process(parse({"--rpc-login", ""}), true));
    EXPECT_EQ(errors(), std::vector<std::string>{empty_user});
    // The prompt has consumed the input although the user name is then refused.
    EXPECT_EQ(input.unread(), 0);
  }
  {
    env_login env("carol:pw");
    auto config = rpc_args::process(parse({}), true);
    ASSERT_TRUE(config && config->login);
    EXPECT_EQ(config->login->username, "carol");
    // The option wins over the variable, which still holds carol.
    config = rpc_args::process(parse({"--rpc-login", "dave:pw"}), true);
    ASSERT_TRUE(config && config->login);
    EXPECT_EQ(config->login->username, "dave");
  }
  {
    env_login env("");
    const auto config = rpc_args::process(parse({}), true);
    ASSERT_TRUE(config);
    // A variable that is set but empty counts as no login, whereas an empty --rpc-login is an
    // error.
    EXPECT_FALSE(config->login);
  }
  // A login failure is reported before any TLS option is looked at.
  EXPECT_FALSE(rpc_args::process(parse({"--rpc-login", ":x", "--rpc-ssl", "bogus"}), true));
  // An invalid --rpc-ssl value would add a line of its own, so a single message proves the order.
  EXPECT_EQ(errors(), std::vector<std::string>{empty_user});
}

// Splitting comes first and trimming second: " a , b " becomes " a " and " b ", then "a" and "b".
// Empty entries between or after commas are kept, while a wholly empty text gives no entry.
TEST_F(RpcArgs, OriginsAreSplitAndTrimmed) {
  struct row {
    std::string text;
    std::vector<std::string> origins;
  };
  const std::vector<row> rows = {
      {"", {}},
      {" a , b ", {"a", "b"}},
      {"a,", {"a", ""}},
      {"a,,b", {"a", "", "b"}},
      {"\thttp://x:1\t", {"http://x:1"}},
  };
  for (const auto& r : rows) {
    const auto config = rpc_args::process(parse({"--rpc-access-control-origins", r.text}), true);
    ASSERT_TRUE(config) << r.text;
    EXPECT_EQ(config->access_control_origins, r.origins) << r.text;
  }
}

// Shows which option decides when several are given. Fingerprints or a CA file switch TLS on,
// whatever --rpc-ssl says, and the any-cert flag overrides both of them but still leaves --rpc-ssl
// to be checked.
TEST_F(RpcArgs, TlsCombinations) {
  std::string sorted_a = fp_hex, sorted_b = fp_hex;
  // The copies begin with bytes f0 and 10 and are passed in that order further down, so the result
  // shows whether they were sorted.
  sorted_a[0] = 'f';
  sorted_b[0] = '1';
  std::string with_colons;
  // Puts a colon before each pair but the first: 00:11:22 and so on, 95 characters for the 32
  // bytes.
  for (std::size_t i = 0; i < fp_hex.size(); i += 2) with_colons += (i ? ":" : "") + fp_hex.substr(i, 2);
  const std::string length_error = "SHA-256 fingerprint should be 32 bytes long.";

  struct row {
    std::vector<std::string> args;
    bool ok;
    ssl_support_t support;
    ssl_verify_mode_t verify;
    std::size_t fingerprints;
    std::string error = {};
  };
  using S = ssl_support_t;
  using V = ssl_verify_mode_t;
  // Rows worth a look: "nonsense" passes beside a fingerprint because --rpc-ssl is not read then,
  // 40 digits are valid hex but make just 20 bytes, --rpc-ssl-allow-chained has no effect without
  // a CA file, and "zz" is never decoded under the any-cert flag.
  const std::vector<row> rows = {
      {{"--rpc-ssl", "disabled"}, true, S::disabled, V::verify_system_roots, 0},
      {{"--rpc-ssl", "enabled"}, true, S::enabled, V::verify_system_roots, 0},
      {{"--rpc-ssl", "Enabled"},
       false,
       {},
       {},
       0,
       "Invalid argument for rpc-ssl: \"Enabled\" (enabled, disabled or autodetect)"},
      {{"--rpc-ssl-allowed-fingerprints", fp_hex}, true, S::enabled, V::verify_pinned_certificates, 1},
      {{"--rpc-ssl-allowed-fingerprints", with_colons, "--rpc-ssl", "disabled"},
       true,
       S::enabled,
       V::verify_pinned_certificates,
       1},
      {{"--rpc-ssl-allowed-fingerprints", fp_hex, "--rpc-ssl", "nonsense"},
       true,
       S::enabled,
       V::verify_pinned_certificates,
       1},
      {{"--rpc-ssl-allowed-fingerprints", fp_hex.substr(0, 40)}, false, {}, {}, 0, length_error},
      {{"--rpc-ssl-allowed-fingerprints", ""}, false, {}, {}, 0, length_error},
      {{"--rpc-ssl-ca-certificates", "/etc/ca.pem"}, true, S::enabled, V::verify_pinned_certificates, 0},
      {{"--rpc-ssl-ca-certificates", "/etc/ca.pem", "--rpc-ssl-allow-chained"},
       true,
       S::enabled,
       V::verify_ca_chain,
       0},
      {{"--rpc-ssl-allow-chained"}, true, S::autodetect, V::verify_system_roots, 0},
      {{"--rpc-ssl-allow-any-cert", "--rpc-ssl-allowed-fingerprints", "zz", "--rpc-ssl-ca-certificates", "/x"},
       true,
       S::autodetect,
       V::verify_none,
       0},
      {{"--rpc-ssl-allow-any-cert", "--rpc-ssl", "Enabled"},
       false,
       {},
       {},
       0,
       "Invalid argument for rpc-ssl: \"Enabled\" (enabled, disabled or autodetect)"},
  };
  for (const auto& r : rows) {
    std::string trace;
    for (const std::string& a : r.args) trace += (trace.empty() ? "" : " ") + a;
    SCOPED_TRACE(trace);
    const auto ssl = rpc_args::process_ssl(parse(r.args), true);
    const auto lines = errors();
    if (!r.ok) {
      EXPECT_FALSE(ssl);
      EXPECT_EQ(lines, std::vector<std::string>{r.error});
      // The full process() has to refuse what process_ssl() refuses.
      EXPECT_FALSE(rpc_args::process(parse(r.args), true));
      // Throws away the error just logged a second time, which would otherwise be counted against
      // the next row.
      errors();
      continue;
    }
    ASSERT_TRUE(ssl);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(ssl->m_support, r.support);
    EXPECT_EQ(ssl->m_verification, r.verify);
    EXPECT_EQ(ssl->m_fingerprints.size(), r.fingerprints);
  }

  // Fingerprints come out sorted; key and certificate paths pass through untouched.
  const auto ssl =
      rpc_args::process_ssl(parse({"--rpc-ssl-allowed-fingerprints", sorted_a, "--rpc-ssl-allowed-fingerprints",
                                   sorted_b, "--rpc-ssl-certificate", "/c.pem"}),
                            true);
  ASSERT_TRUE(ssl);
  ASSERT_EQ(ssl->m_fingerprints.size(), 2u);
  // 0x10 comes first although it was given second.
  EXPECT_EQ(ssl->m_fingerprints[0][0], 0x10);
  EXPECT_EQ(ssl->m_fingerprints[1][0], 0xf0);
  // A certificate without a key is not refused at this stage.
  EXPECT_EQ(ssl->m_auth.m_private_key_path, "");
  EXPECT_EQ(ssl->m_auth.m_certificate_path, "/c.pem");

  // Without the any-cert flag that option is neither registered nor read.
  const auto plain = rpc_args::process_ssl(parse({"--rpc-ssl-ca-certificates", "/ca"}, false), false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->m_verification, V::verify_pinned_certificates);
}

// A malformed fingerprint is a clear start-up error, not an exception that ends the program.
TEST_F(RpcArgs, UndecodableFingerprintIsRefusedWithItsText) {
  for (const std::vector<std::string>& args : {
           // Three digits cannot form whole bytes. In the second row the first value decodes but
           // is too short, and the error still names the second, so decoding problems are reported
           // ahead of the length.
           std::vector<std::string>{"--rpc-ssl-allowed-fingerprints", "abc"},
           std::vector<std::string>{"--rpc-ssl-allowed-fingerprints", fp_hex.substr(0, 40),
                                    "--rpc-ssl-allowed-fingerprints", "0g"},
       }) {
    boost::optional<rpc_args> config;
    // Assigned inside the macro to a variable from outside, so that the result can be checked
    // after it.
    ASSERT_NO_THROW(config = rpc_args::process(parse(args), true));
    EXPECT_FALSE(config);
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    // Looks for the text at position 0 only, which leaves the wording of the decoder's reason
    // after the colon open.
    EXPECT_EQ(
        lines[0].rfind("Invalid fingerprint given for --rpc-ssl-allowed-fingerprints: \"" + args.back() + "\": ", 0),
        0u)
        << lines[0];
  }
}

// Options in the file are written without dashes and go through the same processing as arguments:
// the origins are trimmed and the login is split.
TEST_F(RpcArgs, ConfigurationFileAndCommandLine) {
  zeld_test::temp_dir dir;
  const std::string conf = dir.file("node.conf");
  zeld_test::write_raw(conf,
                       "rpc-bind-ip=127.0.0.9\n"
                       "rpc-access-control-origins= x ,y\n"
                       "rpc-login=erin:pw\n"
                       "rpc-ssl=disabled\n");
  const auto config = rpc_args::process(parse({"--rpc-bind-ip", "127.0.0.5"}, true, conf), true);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bind_ip, "127.0.0.5");  // the command line stored first wins
  EXPECT_EQ(config->access_control_origins, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(config->login);
  EXPECT_EQ(config->login->username, "erin");
  EXPECT_EQ(config->ssl_options.m_support, ssl_support_t::disabled);
}

// Computes the pin directly with OpenSSL, so the handshake test does not rely on the code it
// checks. The caller owns nothing afterwards: file and certificate are released here.
std::vector<std::uint8_t> fingerprint_of_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  // The check above does not stop the function, so a missing file returns an empty digest, which
  // the caller's length check catches.
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  // Room for the largest digest OpenSSL makes; cut down to the real size, 32 bytes for SHA-256,
  // once it is known.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest.data(), &size);
  X509_free(cert);
  digest.resize(size);
  return digest;
}

// Writes the high half of each byte, then the low half: A5 and 0F with ":" give "A5:0F". The
// digits are upper case, unlike fp_hex, so both spellings of a fingerprint get tested.
std::string hex_with_separator(const std::vector<std::uint8_t>& bytes, const char* separator) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += separator;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The pinned options drive a real handshake: the server's own fingerprint passes, another does not.
TEST_F(RpcArgs, PinnedFingerprintOptionsHandshake) {
  using boost::asio::ip::tcp;
  zeld_test::temp_dir dir;
  {
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls);
    ASSERT_TRUE(zeld_test::use_ec_certificate(ctx));
    // A false result means success, as this returns an error code. The files it writes under the
    // base name "server" are the .key and .crt used below.
    ASSERT_FALSE(tesso::net_utils::store_ssl_keys(ctx, dir.path() / "server"));
  }
  // The server accepts any client, which leaves the client's pin as the one thing that decides the
  // handshake.
  const auto server_options =
      rpc_args::process_ssl(parse({"--rpc-ssl", "enabled", "--rpc-ssl-allow-any-cert", "--rpc-ssl-private-key",
                                   dir.file("server.key"), "--rpc-ssl-certificate", dir.file("server.crt")}),
                            true);
  ASSERT_TRUE(server_options);
  const auto fingerprint = fingerprint_of_file(dir.file("server.crt"));
  ASSERT_EQ(fingerprint.size(), 32u);

  // Makes one connection with the given pin and returns whether the client's side succeeded.
  auto run = [&](const std::string& pin) {
    const auto client_options = rpc_args::process_ssl(parse({"--rpc-ssl-allowed-fingerprints", pin}), true);
    // Keeps a pin that fails to parse from passing as a refused handshake, since both return
    // false.
    EXPECT_TRUE(client_options);
    if (!client_options) return false;
    boost::asio::io_context server_io;
    // Port 0 lets the system choose a free one. The acceptor listens from here on, before the
    // thread starts, so the client can connect even if accept() has not been reached.
    tcp::acceptor acceptor(server_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    auto served = std::async(std::launch::async, [&] {
      // The thread has its own context and stream and uses server_io, while the client below runs
      // on io, so neither handshake drives the other's events.
      boost::asio::ssl::context ctx = server_options->create_context();
      tesso::net_utils::ssl_stream stream(server_io, ctx);
      acceptor.accept(stream.next_layer());
      return server_options->handshake(server_io, stream, boost::asio::ssl::stream_base::server, {}, {},
                                       std::chrono::seconds(10));
    });
    boost::asio::io_context io;
    boost::asio::ssl::context ctx = client_options->create_context(boost::asio::ssl::stream_base::client);
    tesso::net_utils::ssl_stream stream(io, ctx);
    stream.next_layer().connect(acceptor.local_endpoint());
    const bool ok =
        client_options->handshake(io, stream, boost::asio::ssl::stream_base::client, {}, {}, std::chrono::seconds(10));
    // Closed before waiting for the server, whose handshake may still be pending after a refusal
    // and would otherwise run to its ten-second limit.
    stream.next_layer().close();
    // Waits for the thread, which uses the local acceptor and context, and passes on an exception
    // thrown there. The server's own result is not used.
    served.get();
    return ok;
  };
  EXPECT_TRUE(run(hex_with_separator(fingerprint, ":")));
  auto other = fingerprint;
  // Flips one bit of the last byte. The pin keeps its length and still parses, so the refusal has
  // to come from comparing it with the certificate.
  other[31] ^= 0x80;
  EXPECT_FALSE(run(hex_with_separator(other, "")));
}

// The text must match from end to end: four numbers, then at most one tag, which is "release",
// "unknown" or nine lower-case hex digits. Tags of 8 or 10 digits fail, and so does 100 as the
// last number, although two-digit parts such as 99 and 10 pass. Spaces on either side are not
// trimmed.
TEST(RpcVersionString, FullMatchOfTheVersionAndItsBuildTag) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"1.2.5.1", true},
      {"1.2.5.1-release", true},
      {"1.2.5.1-0123456af", true},
      {"99.0.10.3", true},
      {"1.2.5.1-unknown", true},
      {"1.2.5.1-Unknown", false},
      {"1.2.5.1-unknown-0123456af", false},
      {"1.2.5", false},
      {"1.2.5.100", false},
      {"1.2.5.1-0123456AF", false},
      {"1.2.5.1-01234567", false},
      {"1.2.5.1-0123456789", false},
      {" 1.2.5.1", false},
      {"1.2.5.1 ", false},
      {"", false},
      {"1.2.5.1-", false},
      {"1.2.5.1.1", false},
  };
  for (const auto& [text, valid] : rows) EXPECT_EQ(cryptonote::rpc::is_version_string_valid(text), valid) << text;
}

}  // namespace
