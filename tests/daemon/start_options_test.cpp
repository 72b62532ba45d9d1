// The program's start-up as a user meets it: informational switches, the
// configuration file, the local-only start policy and where logging goes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/node_process.h"
#include "helpers/ec_certificate.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/net_ssl.h"

namespace {

using daemontest::local_args;
using daemontest::node_process;

constexpr const char policy_line[] =
    "ZELD network node requires its own data directory, native difficulty and local RPC.";
constexpr const char hint_line[] = "run tarvikd --help for the options\n";
// Options taken, a start with --public-node but no restricted RPC ends on the
// advertised port's rule, which says so on standard error.
constexpr const char public_node_line[] = "restricted RPC mode is required\n";

bool exists(const std::string& path) { return boost::filesystem::exists(path); }

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A start that gets past the look at its ports needs ports nobody holds: the
// default ones lie in the range the system gives outgoing connections, whose
// TIME_WAIT refuses them now and then. Each not named in `args` is added.
std::vector<std::string> with_free_ports(std::vector<std::string> args) {
  for (const std::string option : {"--rpc-bind-port", "--zmq-rpc-bind-port"}) {
    const bool named = std::any_of(args.begin(), args.end(),
                                   [&](const std::string& a) { return a == option || a.rfind(option + "=", 0) == 0; });
    if (!named) args = with(args, {option, std::to_string(daemontest::free_port())});
  }
  return args;
}

TEST(StartInformation, HelpComesFirstEvenWhenThePolicyWouldRefuse) {
  node_process node;
  ASSERT_EQ(node.run({"--help", "--testnet", "--p2p-bind-ip", "0.0.0.0"}), 0);
  const std::string expected_head = "ZELD Native 1.1.0 (mainnet)\n\nUsage: " + daemontest::program_path() +
                                    " [options|settings] [daemon_command...]\n\n";
  const std::string out = node.out();
  EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
  // Options, then the settings group inside it; hidden switches stay hidden.
  const auto options = out.find("Options:");
  const auto settings = out.find("Settings:");
  ASSERT_NE(options, std::string::npos);
  ASSERT_NE(settings, std::string::npos);
  EXPECT_LT(options, settings);
  EXPECT_NE(out.find("--install-service"), std::string::npos);
  EXPECT_NE(out.find("--zmq-rpc-bind-port"), std::string::npos);
  EXPECT_NE(out.find("--data-dir"), std::string::npos);
  EXPECT_EQ(out.find("--run-as-service"), std::string::npos);
  EXPECT_NE(out.find("--non-interactive"), std::string::npos);
  EXPECT_FALSE(exists(node.default_data_dir()));
}

TEST(StartInformation, VersionAndOsVersion) {
  node_process node;
  ASSERT_EQ(node.run({"--version", "--stagenet", "--testnet"}), 0);
  EXPECT_EQ(node.out(), "ZELD Native 1.1.0 (mainnet)\n");
  ASSERT_EQ(node.run({"--os-version"}), 0);
  const std::string out = node.out();
  EXPECT_EQ(out.rfind("OS: Linux ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
}

// A refused option prints its reason and one line pointing at --help, not
// the option list that would bury the reason.
TEST(StartInformation, BadArgumentsPrintTheReasonAndAHint) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"}, {"--max-log-files", "many"}, {"--rpc-bind-port=70000", "--data-dir", "x"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    node_process node;
    EXPECT_EQ(node.run(args), 1);
    const std::string err = node.err();
    EXPECT_EQ(err.rfind("Failed to parse arguments: ", 0), 0u) << err;
    EXPECT_NE(err.find(args.front().substr(2, args.front().find('=') - 2)), std::string::npos) << err;
    const auto first_end = err.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(err.substr(first_end + 1), "run tarvikd --help for the options\n");
    EXPECT_EQ(node.out(), "");
  }
}

// Each case starts the program in a fresh home; the first failing rule ends the start.
TEST(StartPolicy, Table) {
  struct start_case {
    const char* what;
    std::vector<std::string> args;  // after --data-dir D when with_data_dir
    bool with_data_dir;
    const char* stderr_line;  // nullptr: the policy passed
    const char* rule = "";    // the second line of a policy refusal
  };
  const char* network_line = "Can't specify more than one of --tesnet and --stagenet and --regtest";
  const std::vector<start_case> cases = {
      {"no options", {}, false, policy_line, "--data-dir is not given: the node needs its own data directory."},
      {"only data-dir", {}, true, policy_line, "--p2p-bind-ip is 0.0.0.0, not 127.0.0.1."},
      {"p2p on localhost",
       {"--p2p-bind-ip", "localhost"},
       true,
       policy_line,
       "--p2p-bind-ip is localhost, not 127.0.0.1."},
      {"p2p on 127.0.0.2",
       {"--p2p-bind-ip", "127.0.0.2"},
       true,
       policy_line,
       "--p2p-bind-ip is 127.0.0.2, not 127.0.0.1."},
      {"p2p on ::1", {"--p2p-bind-ip", "::1"}, true, policy_line, "--p2p-bind-ip is ::1, not 127.0.0.1."},
      {"p2p without data-dir",
       {"--p2p-bind-ip", "127.0.0.1"},
       false,
       policy_line,
       "--data-dir is not given: the node needs its own data directory."},
      {"p2p ipv6",
       {"--p2p-bind-ip", "127.0.0.1", "--p2p-use-ipv6"},
       true,
       policy_line,
       "--p2p-use-ipv6 is given: only IPv4 on 127.0.0.1 is allowed."},
      {"rpc elsewhere",
       {"--p2p-bind-ip", "127.0.0.1", "--rpc-bind-ip", "0.0.0.0"},
       true,
       policy_line,
       "--rpc-bind-ip is 0.0.0.0, not 127.0.0.1."},
      {"rpc ipv6",
       {"--p2p-bind-ip", "127.0.0.1", "--rpc-use-ipv6"},
       true,
       policy_line,
       "--rpc-use-ipv6 is given: only IPv4 on 127.0.0.1 is allowed."},
      {"restricted ip without its port",
       {"--p2p-bind-ip", "127.0.0.1", "--rpc-restricted-bind-ip", "0.0.0.0", "--public-node"},
       true,
       nullptr},
      {"restricted ip with its port",
       {"--p2p-bind-ip", "127.0.0.1", "--rpc-restricted-bind-ip", "0.0.0.0", "--rpc-restricted-bind-port", "32885"},
       true,
       policy_line,
       "--rpc-restricted-bind-ip is 0.0.0.0, not 127.0.0.1."},
      {"zmq elsewhere even with no-zmq",
       {"--p2p-bind-ip", "127.0.0.1", "--no-zmq", "--zmq-rpc-bind-ip", "0.0.0.0"},
       true,
       policy_line,
       "--zmq-rpc-bind-ip is 0.0.0.0, not 127.0.0.1."},
      {"fixed difficulty",
       {"--p2p-bind-ip", "127.0.0.1", "--fixed-difficulty", "5"},
       true,
       policy_line,
       "--fixed-difficulty is 5: only the native difficulty runs."},
      {"testnet alone",
       {"--p2p-bind-ip", "127.0.0.1", "--testnet"},
       true,
       policy_line,
       "--testnet is given: only the main network runs."},
      {"stagenet alone",
       {"--p2p-bind-ip", "127.0.0.1", "--stagenet"},
       true,
       policy_line,
       "--stagenet is given: only the main network runs."},
      {"regtest",
       {"--p2p-bind-ip", "127.0.0.1", "--regtest"},
       true,
       policy_line,
       "--regtest is given: only the main network runs."},
      {"two networks", {"--p2p-bind-ip", "127.0.0.1", "--testnet", "--stagenet"}, true, network_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node_process node;
    std::vector<std::string> args =
        c.with_data_dir ? std::vector<std::string>{"--data-dir", node.data_dir()} : std::vector<std::string>{};
    args = with(args, c.args);
    if (c.stderr_line == nullptr) {
      // Passing the policy is seen in what follows it: the public-node rule
      // refuses after logging has started in the data folder.
      EXPECT_EQ(node.run(with_free_ports(args)), 1);
      EXPECT_EQ(node.err(), public_node_line);
      EXPECT_NE(zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log").find("Exception in main! "),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(node.run(args), 1);
    const std::string second = *c.rule != '\0' ? std::string(c.rule) + "\n" : std::string();
    EXPECT_EQ(node.err(), std::string(c.stderr_line) + "\n" + second);
    // Nothing of a refused start stays behind.
    EXPECT_FALSE(exists(node.data_dir()));
    EXPECT_FALSE(exists(node.default_data_dir()));
  }
}

// Each error names the file and the line it comes from.
TEST(StartConfigFile, ErrorsOfTheFile) {
  struct file_case {
    const char* what;
    const char* content;
    int line;
    const char* message;  // after "<file>:<line>: "
    std::vector<std::string> args = {};
  };
  const std::vector<file_case> cases = {
      {"a command-line switch", "help=1\n", 1,
       "Option 'help' is not allowed in the config file, please use it as a command line flag.\n"},
      {"a service switch", "# comment\nlog-level=0\ninstall-service=1\n", 3,
       "Option 'install-service' is not allowed in the config file, please use it as a command line flag.\n"},
      {"the file itself", "config-file=/tmp/x\n", 1,
       "Option 'config-file' is not allowed in the config file, please use it as a command line flag.\n"},
      {"an unknown name", "log-level=0\n\nbogus=1\n", 3, "Unrecognized option 'bogus' in config file.\n"},
      {"a bad value", "max-log-files=many\n", 1,
       "Error parsing config file: the argument ('many') for option 'max-log-files' is invalid\n"},
      {"a port out of range", "log-level=0\nrpc-bind-port=70000\n", 2,
       "Error parsing config file: the argument ('70000') for option 'rpc-bind-port' is invalid\n"},
      {"a negative count", "max-concurrency=-1\n", 1,
       "Error parsing config file: the argument ('-1') for option 'max-concurrency' is invalid\n"},
      {"a second occurrence", "log-level=0\nlog-level=1\n", 2, "Error parsing config file: "},
      {"no value", "log-level=0\njust words\n", 2, "Error parsing config file: "},
      {"a name in a section", "log-level=0\n[p2p]\n# x\n\nbind=1\n", 5,
       "Unrecognized option 'p2p.bind' in config file.\n"},
      // The command line's value wins, but the file's bad value of it is still refused.
      {"a bad value the command line overrides",
       "max-log-files=5\nrpc-bind-port=abc\n",
       2,
       "Error parsing config file: the argument ('abc') for option 'rpc-bind-port' is invalid\n",
       {"--rpc-bind-port", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node_process node;
    const std::string file = node.path("node.conf");
    zeld_test::write_raw(file, c.content);
    std::vector<std::string> args = {"--config-file", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(node.run(args), 1);
    const std::string head = file + ":" + std::to_string(c.line) + ": " + c.message;
    if (head.back() == '\n')
      EXPECT_EQ(node.err(), head + hint_line);
    else
      EXPECT_EQ(node.err().rfind(head, 0), 0u) << node.err();
    EXPECT_EQ(node.err().substr(node.err().size() - std::strlen(hint_line)), hint_line);
    EXPECT_FALSE(exists(node.default_data_dir()));
  }
}

TEST(StartConfigFile, ExplicitMissingFileFailsDefaultMissingFileIsIgnored) {
  node_process node;
  const std::string missing = node.path("missing.conf");
  EXPECT_EQ(node.run({"--config-file", missing}), 1);
  EXPECT_EQ(node.err(), "Can't find config file " + missing + "\n" + hint_line);
  EXPECT_EQ(node.run({}), 1);
  EXPECT_EQ(node.err().rfind(std::string(policy_line) + "\n", 0), 0u);
}

TEST(StartConfigFile, TheDefaultFileIsReadAndTheCommandLineWins) {
  node_process node;
  boost::filesystem::create_directories(node.default_data_dir());
  const std::string file = node.default_data_dir() + "/zeld-htp-regtest.conf";
  // The file alone satisfies the policy; the command line then breaks it.
  zeld_test::write_raw(file, "data-dir=" + node.data_dir() + "\np2p-bind-ip=127.0.0.1\npublic-node=1\n");
  EXPECT_EQ(node.run({"--p2p-bind-ip", "0.0.0.0"}), 1);
  EXPECT_EQ(node.err(), std::string(policy_line) + "\n--p2p-bind-ip is 0.0.0.0, not 127.0.0.1.\n");
  EXPECT_EQ(node.run(with_free_ports({})), 1);
  EXPECT_EQ(node.err(), public_node_line);
  EXPECT_NE(zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log")
                .find("Exception in main! restricted RPC mode is required"),
            std::string::npos);

  // On the test network the default file lies in a subfolder, read before the policy refuses.
  node_process testnet;
  boost::filesystem::create_directories(testnet.default_data_dir() + "/testnet");
  zeld_test::write_raw(testnet.default_data_dir() + "/testnet/zeld-htp-regtest.conf", "bogus=1\n");
  EXPECT_EQ(testnet.run({"--testnet"}), 1);
  EXPECT_EQ(testnet.err(), testnet.default_data_dir() +
                               "/testnet/zeld-htp-regtest.conf:1: Unrecognized option "
                               "'bogus' in config file.\n" +
                               hint_line);
}

// Runs that pass the policy and end at the public-node rule, after logging has started.
TEST(StartLogFile, Placement) {
  {
    node_process node;
    EXPECT_EQ(node.run(with_free_ports(with(local_args(node), {"--public-node"}))), 1);
    const std::string log = zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log");
    EXPECT_NE(log.find("ZELD Native 1.1.0 (mainnet)"), std::string::npos);
    EXPECT_NE(log.find("Exception in main! restricted RPC mode is required"), std::string::npos);
    EXPECT_FALSE(exists(node.default_data_dir() + "/zeld-htp-regtest.log"));
  }
  {
    node_process node;
    EXPECT_EQ(node.run(with_free_ports(with(local_args(node), {"--public-node", "--log-file", "bare.log"}))), 1);
    EXPECT_TRUE(exists(node.data_dir() + "/bare.log"));
  }
  {
    node_process node;
    boost::filesystem::create_directories(node.path("logs"));
    // Relative to the working folder, which is the home here.
    EXPECT_EQ(node.run(with_free_ports(with(local_args(node), {"--public-node", "--log-file", "logs/node.log"}))), 1);
    EXPECT_TRUE(exists(node.path("logs/node.log")));
    EXPECT_FALSE(exists(node.data_dir() + "/zeld-htp-regtest.log"));
  }
}

TEST(StartPublicNode, RulesOfTheAdvertisedPort) {
  struct port_case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<port_case> cases = {
      {{"--public-node"}, "restricted RPC mode is required"},
      {{"--public-node", "--restricted-rpc", "--rpc-bind-port", ""}, "invalid RPC port "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    node_process node;
    EXPECT_EQ(node.run(with_free_ports(with(local_args(node), c.args))), 1);
    const std::string log = zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log");
    EXPECT_NE(log.find(std::string("Exception in main! ") + c.error + "\n"), std::string::npos) << log;
  }
}

TEST(StartConsoleWords, CheckedAfterThePolicy) {
  node_process node;
  EXPECT_EQ(node.run({"print_height"}), 1);
  EXPECT_EQ(node.err().rfind(std::string(policy_line) + "\n", 0), 0u);
  EXPECT_EQ(node.run(with(local_args(node), {"--rpc-bind-port", "abc", "print_height"})), 1);
  EXPECT_EQ(node.err().rfind("Failed to parse arguments: the argument ('abc') for option '--rpc-bind-port' is "
                             "invalid\n",
                             0),
            0u)
      << node.err();
}

// A bad value ends the start before anything is made: no data folder, no log, no store.
TEST(StartBadValues, RefusedWithTheOptionAndTheValue) {
  struct bad_case {
    const char* option;
    const char* value;
  };
  const std::vector<bad_case> cases = {
      {"--p2p-bind-port", "70000"},
      {"--p2p-bind-port", "abc"},
      {"--p2p-bind-port-ipv6", "65536"},
      {"--rpc-bind-port", "-1"},
      {"--rpc-bind-port", "+1"},
      {"--rpc-restricted-bind-port", " 1"},
      {"--rpc-restricted-bind-port", "70000"},
      {"--zmq-rpc-bind-port", "65536"},
      {"--p2p-external-port", "70000"},
      {"--zmq-pub", "tcp://127.0.0.1:70000"},
      {"--zmq-pub", "tcp://127.0.0.1:"},
      {"--add-peer", "127.0.0.1:70000"},
      {"--add-priority-node", "127.0.0.1:abc"},
      {"--add-exclusive-node", "[::1]:65536"},
      {"--seed-node", "127.0.0.1:-1"},
      {"--tx-proxy", "tor,127.0.0.1:notaport"},
      {"--tx-proxy", "tor,127.0.0.1:70000"},
      {"--anonymous-inbound", "x.onion,127.0.0.1:65536"},
      {"--bootstrap-daemon-address", "127.0.0.1:70000"},
      {"--bootstrap-daemon-address", "http://127.0.0.1:abc"},
      {"--db-sync-mode", "nonsense"},
      {"--check-updates", "sometimes"},
      {"--max-concurrency", "-1"},
      {"--max-log-files", "-5"},
      {"--block-sync-size", "-1"},
      {"--rpc-max-connections", "0x10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    node_process node;
    // "--option=value": a separate "-1" would be read as an option of its own
    EXPECT_EQ(node.run(with(local_args(node), {std::string(c.option) + "=" + c.value})), 1);
    const std::string expected =
        std::string("Failed to parse arguments: the argument ('") + c.value + "') for option '" + c.option + "'";
    // The reason, when the check gives one, follows on the same line.
    const std::string err = node.err();
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_FALSE(exists(node.data_dir()));
  }
  // The same options take their good values.
  node_process node;
  EXPECT_EQ(node.run(with_free_ports(
                with(local_args(node), {"--rpc-bind-port", "65535", "--zmq-pub", "tcp://127.0.0.1:*", "--add-peer",
                                        "127.0.0.1:0", "--db-sync-mode", "safe:sync:10blocks", "--check-updates",
                                        "disabled", "--bootstrap-daemon-address", "auto", "--public-node"}))),
            1);
  EXPECT_EQ(node.err(), public_node_line);
  EXPECT_NE(zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log")
                .find("Exception in main! restricted RPC mode is required"),
            std::string::npos);
}

// PEM texts of one key and its certificate, made once: the key plain and
// under a pass phrase.
struct tls_texts {
  std::string key;
  std::string locked_key;
  std::string certificate;
};

const tls_texts& tls_pair() {
  static const tls_texts texts = [] {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    tls_texts out;
    if (!tesso::net_utils::create_ec_ssl_certificate(key, certificate, NID_X9_62_prime256v1)) return out;
    out.key =
        zeld_test::pem_text([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    out.locked_key = zeld_test::pem_text([&](BIO* b) {
      char phrase[] = "a pass phrase";
      PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_128_cbc(), phrase, sizeof(phrase) - 1, nullptr, nullptr);
    });
    out.certificate = zeld_test::pem_text([&](BIO* b) { PEM_write_bio_X509(b, certificate); });
    EVP_PKEY_free(key);
    X509_free(certificate);
    return out;
  }();
  return texts;
}

// The TLS files the rows name, in the node's home: a good pair, a key under
// a pass phrase, a file that is no PEM and an empty one.
void write_tls_files(const node_process& node) {
  const tls_texts& texts = tls_pair();
  zeld_test::write_raw(node.path("node.key"), texts.key);
  zeld_test::write_raw(node.path("node.crt"), texts.certificate);
  zeld_test::write_raw(node.path("locked.key"), texts.locked_key);
  zeld_test::write_raw(node.path("junk.pem"), "not a PEM text\n");
  zeld_test::write_raw(node.path("empty.pem"), "");
  zeld_test::write_raw(node.path("chain.crt"), texts.certificate + texts.certificate);
  // Sparse: 2 GB that cost no disk, and a minute of a core to a reader without a bound.
  zeld_test::write_raw(node.path("big.pem"), "");
  ASSERT_EQ(::truncate(node.path("big.pem").c_str(), off_t{2} << 30), 0);
  ASSERT_EQ(::mkfifo(node.path("fifo.pem").c_str(), 0600), 0);
}

std::vector<std::string> tls_files(const std::string& key, const std::string& certificate) {
  return {"--rpc-ssl=enabled", "--rpc-ssl-private-key={home}/" + key, "--rpc-ssl-certificate={home}/" + certificate};
}

// Every option check, on the command line and in the configuration file. A
// refused value prints exactly its reason and the hint, before anything is
// made; a taken one goes on to the public-node rule, which ends the start
// once logging runs. Each run ends by itself: a check that is gone shows as
// a start that got that far, not as a run that never ends.
TEST(StartOptionChecks, TakenOrRefusedWithTheReason) {
  const std::string rule = " (give a level 0 to 4, or a list of category:LEVEL such as *:INFO,net:DEBUG)";
  const auto refused = [](const std::string& option, const std::string& value, const std::string& why) {
    return "the argument ('" + value + "') for option '" + option + "' is invalid: " + why;
  };
  const auto on_line = [&](const std::string& option, const std::string& value, const std::string& why) {
    return "Failed to parse arguments: " + refused("--" + option, value, why);
  };
  const auto in_file = [&](int line, const std::string& option, const std::string& value, const std::string& why) {
    return "{conf}:" + std::to_string(line) + ": Error parsing config file: " + refused(option, value, why);
  };
  const auto log_level = [&](const std::string& value, const std::string& why) {
    return on_line("log-level", value, why + rule);
  };
  const auto zmq_pub = [&](const std::string& value, const std::string& why) { return on_line("zmq-pub", value, why); };
  const std::string host_rule = "only ipc:// and tcp://127.0.0.1 are allowed";
  const std::string preset0 = mlog_get_default_categories(0);
  const std::string without_net = boost::replace_first_copy(preset0, ",net:FATAL", ",:FATAL");
  const std::string ssl_line = "Invalid argument for rpc-ssl: \"maybe\" (enabled, disabled or autodetect)";
  const std::string not_pem_key =
      "--rpc-ssl-private-key {home}/junk.pem: is not a PEM private key that opens without a pass phrase";
  const std::string empty_username = "Username specified with --rpc-login cannot be empty";
  const std::string empty_log = "--log-file is empty: give the path of a file, or leave the option out";
  const auto with_ca = [](std::vector<std::string> args, const std::string& ca) {
    args.push_back("--rpc-ssl-ca-certificates={home}/" + ca);
    return args;
  };
  struct check_case {
    std::vector<std::string> args;  // {home} stands for the home folder, the working one
    const char* file;               // the configuration file's text; nullptr for none
    std::string refusal;            // the first line ({conf}: the file); empty when taken
    std::string categories = {};    // taken: the list the log set-up ends with, when it logs it
    std::string data_dir = {};      // another --data-dir than the node's own
  };
  const std::vector<check_case> cases = {
      {{"--log-level=9"}, nullptr, log_level("9", "'9' is a number outside 0 to 4")},
      {{"--log-level=-1"}, nullptr, log_level("-1", "'-1' is a number outside 0 to 4")},
      {{"--log-level=x"}, nullptr, log_level("x", "'x' names no level")},
      {{"--log-level=3 "}, nullptr, log_level("3 ", "'3 ' names no level")},
      {{"--log-level=*:INFO,net"}, nullptr, log_level("*:INFO,net", "'net' names no level")},
      {{"--log-level=2,-net"}, nullptr, log_level("2,-net", "'-net' names no level")},
      {{"--log-level=net:LOUD"}, nullptr, log_level("net:LOUD", "'net:LOUD' has no known level")},
      {{"--log-level=net:Info"}, nullptr, log_level("net:Info", "'net:Info' has no known level")},
      {{"--log-level=:INFO"}, nullptr, log_level(":INFO", "':INFO' names no category")},
      {{"--log-level", ""},
       nullptr,
       "Failed to parse arguments: the argument for option '--log-level' is invalid: it is empty" + rule},
      {{"--log-level=4"}, nullptr, "", "*:TRACE"},
      {{"--log-level=+2"}, nullptr, "", "*:DEBUG"},
      {{"--log-level=*:INFO,net:DEBUG"}, nullptr, "", "*:INFO,net:DEBUG"},
      {{"--log-level=2,"}, nullptr, "", "*:DEBUG,"},
      {{"--log-level=,net:DEBUG"}, nullptr, "", preset0 + ",net:DEBUG"},
      {{"--log-level=9,net:DEBUG"}, nullptr, "", ""},  // no preset: not even the new list is logged
      {{"--log-level=+"}, nullptr, "", preset0},
      {{"--log-level=-net"}, nullptr, "", without_net},
      {{"--rpc-ssl=maybe"}, nullptr, ssl_line},
      {{"--rpc-ssl-allowed-fingerprints=abc"},
       nullptr,
       "Invalid fingerprint given for --rpc-ssl-allowed-fingerprints: \"abc\": Invalid hexadecimal input length"},
      {{"--rpc-ssl=autodetect"}, nullptr, ""},
      {{"--zmq-pub=tcp://0.0.0.0:32883"}, nullptr, zmq_pub("tcp://0.0.0.0:32883", host_rule)},
      {{"--zmq-pub=tcp://localhost:32883"}, nullptr, zmq_pub("tcp://localhost:32883", host_rule)},
      {{"--zmq-pub=garbage"}, nullptr, zmq_pub("garbage", host_rule)},
      {{"--zmq-pub=tcp://127.0.0.1:*", "--zmq-pub=tcp://127.0.0.1"},
       nullptr,
       zmq_pub("tcp://127.0.0.1", "a tcp:// endpoint needs a port 0 to 65535, or *")},
      {{"--zmq-pub=ipc://missing/pub"},
       nullptr,
       "--zmq-pub ipc://missing/pub is refused: the folder {home}/missing does not exist"},
      // The data directory is made before the publisher binds.
      {{"--zmq-pub=tcp://127.0.0.1:*", "--zmq-pub=ipc://{home}/data/pub", "--zmq-pub=ipc://pub"}, nullptr, ""},
      {{}, "log-level=9\n", in_file(1, "log-level", "9", "'9' is a number outside 0 to 4" + rule)},
      {{}, "log-level=0\nbogus-key=1\n", "{conf}:2: Unrecognized option 'bogus-key' in config file."},
      {{}, "rpc-ssl=maybe\n", ssl_line},
      {{}, "# a node\nzmq-pub=garbage\n", in_file(2, "zmq-pub", "garbage", host_rule)},
      {{},
       "zmq-pub=ipc://missing/pub\n",
       "--zmq-pub ipc://missing/pub is refused: the folder {home}/missing does not exist"},
      {{}, "log-level=-net\nzmq-pub=ipc://data/pub\n", "", without_net},
      // The TLS files are loaded as the servers load them.
      {tls_files("junk.pem", "node.crt"), nullptr, not_pem_key},
      {tls_files("empty.pem", "node.crt"), nullptr, "--rpc-ssl-private-key {home}/empty.pem: is empty"},
      {tls_files("node.key", "junk.pem"), nullptr,
       "--rpc-ssl-certificate {home}/junk.pem: is not a PEM certificate chain"},
      {tls_files("node.key", "empty.pem"), nullptr, "--rpc-ssl-certificate {home}/empty.pem: is empty"},
      {with_ca(tls_files("node.key", "node.crt"), "junk.pem"), nullptr,
       "--rpc-ssl-ca-certificates {home}/junk.pem: holds no PEM certificate"},
      {with_ca(tls_files("node.key", "node.crt"), "node.crt"), nullptr, ""},
      {tls_files("node.key", "chain.crt"), nullptr, ""},
      // Each read within its bound, nothing waited on.
      {tls_files("big.pem", "node.crt"), nullptr, "--rpc-ssl-private-key {home}/big.pem: is larger than 1048576 bytes"},
      {tls_files("node.key", "big.pem"), nullptr, "--rpc-ssl-certificate {home}/big.pem: is larger than 1048576 bytes"},
      {with_ca(tls_files("node.key", "node.crt"), "big.pem"), nullptr,
       "--rpc-ssl-ca-certificates {home}/big.pem: is larger than 4194304 bytes"},
      {tls_files("fifo.pem", "node.crt"), nullptr, "--rpc-ssl-private-key {home}/fifo.pem: is a FIFO, not a file"},
      {{}, "rpc-ssl=enabled\nrpc-ssl-private-key={home}/junk.pem\nrpc-ssl-certificate={home}/node.crt\n", not_pem_key},
      // The RPC servers' IPv6 addresses, which the start policy does not look at.
      {{"--rpc-bind-ipv6-address=garbage"}, nullptr, "Invalid IP address given for --rpc-bind-ipv6-address"},
      {{"--rpc-bind-ipv6-address=2001:db8::1"},
       nullptr,
       "--rpc-bind-ipv6-address permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy "
       "instead. Override with --confirm-external-bind"},
      {{"--rpc-restricted-bind-ipv6-address=[zz]"},
       nullptr,
       "Invalid IP address given for --rpc-restricted-bind-ipv6-address"},
      {{"--rpc-bind-ipv6-address=[::1]", "--rpc-restricted-bind-ipv6-address=2001:db8::1"}, nullptr, ""},
      // The connection limits: a host's may equal the whole, not exceed it.
      {{"--rpc-max-connections=2"}, nullptr, "rpc-max-connections-per-public-ip is bigger than rpc-max-connections"},
      {{"--rpc-max-connections=24"}, nullptr, "rpc-max-connections-per-private-ip is bigger than rpc-max-connections"},
      {{"--rpc-max-connections=25"}, nullptr, ""},
      {{"--rpc-max-connections-per-public-ip=101"},
       nullptr,
       "rpc-max-connections-per-public-ip is bigger than rpc-max-connections"},
      // A login's user name is never empty; its password may be.
      {{"--rpc-login=:secret"}, nullptr, empty_username},
      {{"--rpc-login=:"}, nullptr, empty_username},
      {{}, "rpc-login=:secret\n", empty_username},
      {{"--rpc-login=alice:"}, nullptr, ""},
      // The log file never goes where the data directory goes.
      {{"--log-file", ""}, nullptr, empty_log},
      {{}, "log-file=\n", empty_log},
      {{"--log-file={home}/data"},
       nullptr,
       "--log-file {home}/data: that is the data directory; give the path of a file"},
      {{"--log-file=data/."}, nullptr, "--log-file data/.: that is the data directory; give the path of a file"},
      {{"--log-file={home}"},
       nullptr,
       "--log-file {home}: that folder holds the data directory {home}/data; give the path of a file"},
      {{"--log-file={home}/absent"},
       nullptr,
       "--log-file {home}/absent: that folder holds the data directory {home}/absent/data; give the path of a file",
       "",
       "{home}/absent/data"},
      {{}, "log-level=0,net:DEBUG\n", "", preset0 + ",net:DEBUG"},
  };
  for (const auto& c : cases) {
    node_process node;
    const auto fill = [&](std::string text) {
      boost::replace_all(text, "{home}", node.home());
      boost::replace_all(text, "{conf}", node.path("node.conf"));
      return text;
    };
    write_tls_files(node);
    std::vector<std::string> args = with(local_args(node), {"--public-node"});
    if (!c.data_dir.empty()) args[1] = fill(c.data_dir);
    for (const std::string& arg : c.args) args.push_back(fill(arg));
    if (c.file != nullptr) {
      zeld_test::write_raw(node.path("node.conf"), fill(c.file));
      args = with(args, {"--config-file", node.path("node.conf")});
    }
    std::string what = c.file != nullptr ? c.file : "";
    for (const std::string& arg : c.args) what += " " + arg;
    SCOPED_TRACE(what);
    EXPECT_EQ(node.run(with_free_ports(args)), 1);
    if (!c.refusal.empty()) {
      EXPECT_EQ(node.err(), fill(c.refusal) + "\n" + hint_line);
      EXPECT_EQ(node.out(), "");
      EXPECT_FALSE(exists(node.data_dir()));
      EXPECT_FALSE(exists(node.path("absent")));
      continue;
    }
    EXPECT_EQ(node.err(), public_node_line);
    // Logging started in the data directory: the options were all taken.
    const std::string log = zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log");
    EXPECT_NE(log.find("New log categories: " + preset0 + "\n"), std::string::npos) << log;
    if (c.categories.empty()) continue;
    const std::string last = log.substr(log.rfind("New log categories: "));
    EXPECT_EQ(last.substr(0, last.find('\n')), std::string("New log categories: ") + c.categories);
    EXPECT_NE(log.find("Exception in main! restricted RPC mode is required"), std::string::npos);
  }
}

// A stop signal while the start waits on its configuration file (a FIFO
// that a writer holds open and never writes to) ends the start at once,
// before anything is made: the signal goes once the node holds the file
// open, and nothing but the signal can end the wait.
TEST(StartStopSignal, DuringTheFirstStepEndsTheStartBeforeAnythingIsMade) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    node_process node;
    const std::string fifo = node.path("node.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    node.start(with(local_args(node), {"--config-file", fifo}));
    int fd = -1;
    // Without a reader the open fails at once; the node that ends instead ends the wait.
    zeld_test::wait_until(
        [&] {
          fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0 || !node.alive();
        },
        std::chrono::seconds(60));
    ASSERT_GE(fd, 0) << node.err();
    node.signal(sig);
    EXPECT_EQ(node.wait_exit(), 0) << node.err();
    ::close(fd);
    EXPECT_EQ(node.err(), "");
    EXPECT_NE(node.out().find("Node stopped."), std::string::npos) << node.out();
    EXPECT_FALSE(exists(node.data_dir()));
  }
}

// A stop signal while the start waits for the password of --rpc-login on a
// pipe that stays open ends the start as a stop does, with nothing made.
TEST(StartStopSignal, WhileThePasswordIsAwaitedEndsTheStart) {
  if (!node_process::input_waits_known()) GTEST_SKIP() << "no system call numbers known for this machine";
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    node_process node;
    node.start(with_free_ports(with(local_args(node), {"--rpc-login", "alice"})), true);
    ASSERT_TRUE(
        zeld_test::wait_until([&] { return !node.alive() || node.waits_for_input(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(node.alive()) << node.err();
    node.signal(sig);
    EXPECT_EQ(node.wait_exit(), 0) << node.err();
    EXPECT_EQ(node.err(), "");
    EXPECT_NE(node.out().find("Node stopped."), std::string::npos) << node.out();
    EXPECT_FALSE(exists(node.data_dir()));
  }
}

// A TLS key under a pass phrase is refused at once, standard input open or
// not: OpenSSL is never let ask for the phrase there.
TEST(StartTlsFiles, AKeyUnderAPassPhraseIsRefusedWithoutAPrompt) {
  node_process node;
  write_tls_files(node);
  std::vector<std::string> args = with_free_ports(local_args(node));
  for (const std::string& arg : tls_files("locked.key", "node.crt"))
    args.push_back(boost::replace_all_copy(arg, "{home}", node.home()));
  node.start(args, true);
  EXPECT_EQ(node.wait_exit(), 1);
  EXPECT_EQ(node.err(), "--rpc-ssl-private-key " + node.path("locked.key") +
                            ": is not a PEM private key that opens without a pass phrase\n" + hint_line);
  EXPECT_FALSE(exists(node.data_dir()));
}

// The data folder belongs to one node: a held lock refuses the start before
// anything in the folder is written; a console command does not need it.
TEST(StartDataDirLock, HeldLockRefusesTheStartOnly) {
  node_process node;
  boost::filesystem::create_directories(node.data_dir());
  const std::string lock = node.data_dir() + "/zeld-htp-regtest.lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(node.run(with_free_ports(local_args(node))), 1);
  EXPECT_EQ(node.err(),
            "Data directory " + node.data_dir() + " is in use by another node: stop it or give another --data-dir.\n");
  EXPECT_FALSE(exists(node.data_dir() + "/zeld-htp-regtest.log"));
  EXPECT_FALSE(exists(node.data_dir() + "/lmdb"));

  // The same node started twice: its port is the holder's too, and its log
  // lies outside the folder. The lock is the one cause named, and neither a
  // new log nor one shared with the holder is made or written.
  const std::uint16_t port = daemontest::free_port();
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  zeld_test::write_raw(node.path("shared.log"), "the holder's line\n");
  const std::vector<std::vector<std::string>> runs = {{"--log-file", node.path("new.log")},
                                                      {"--log-file", node.path("shared.log")},
                                                      {"--rpc-bind-port", std::to_string(port)}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.back());
    EXPECT_EQ(node.run(with_free_ports(with(local_args(node), run))), 1);
    EXPECT_EQ(node.err(), "Data directory " + node.data_dir() +
                              " is in use by another node: stop it or give another --data-dir.\n");
  }
  EXPECT_FALSE(exists(node.path("new.log")));
  EXPECT_EQ(zeld_test::read_raw(node.path("shared.log")), "the holder's line\n");
  ::close(held);

  // it gets as far as asking a node that is not there, and leaves the node's log alone
  EXPECT_EQ(
      node.run(with(local_args(node), {"--rpc-bind-port", std::to_string(daemontest::free_port()), "print_height"})),
      1);
  EXPECT_EQ(node.err().find("in use"), std::string::npos) << node.err();
  EXPECT_EQ(node.out().find("in use"), std::string::npos) << node.out();
  EXPECT_FALSE(exists(node.data_dir() + "/zeld-htp-regtest.log"));
  ::close(fd);
}

TEST(StartServiceSwitches, WithoutRootEveryOperationFailsItsRelaunch) {
  // The program runs as "nobody" under root, else as the user: neither may manage services or gain the rights.
  for (const char* sw : {"--install-service", "--uninstall-service", "--start-service", "--stop-service"}) {
    SCOPED_TRACE(sw);
    node_process node;
    EXPECT_EQ(node.run(with({sw}, local_args(node))), 1);
    EXPECT_NE(node.out().find("Error: Admin relaunch failed: Operation not permitted\n"), std::string::npos)
        << node.out();
  }
}

}  // namespace
