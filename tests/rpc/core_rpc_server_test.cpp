// The RPC server's options, its start-up checks, TLS files, connection limits
// with real sockets from 127.0.0.1 and the host fail scores.

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "common/command_line.h"
#include "helpers/ec_certificate.h"
#include "helpers/ports.h"
#include "helpers/socket_read.h"
#include "helpers/wait.h"
#include "rpc_server_fixture.h"

namespace {

using namespace rpc_server_test;
using boost::asio::ip::tcp;
using tesso::net_utils::ipv4_network_address;

// Binary mode keeps the bytes exact, as the results are compared with PEM text. A file that cannot
// be opened gives an empty string and no failure, so a caller for whom absence matters has to
// check that separately.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An address that does not parse is reported, and the function goes on with 0. The port hardly
// matters to the callers, since limits and fail scores are kept under the host alone.
network_address ipv4(const char* dotted, std::uint16_t port = 4000) {
  std::uint32_t ip = 0;
  EXPECT_TRUE(tesso::string_tools::get_ip_int32_from_string(ip, dotted));
  return ipv4_network_address(ip, port);
}

// A context with a nil id and no socket behind it, enough for calls that only look at the remote
// address.
tesso::net_utils::connection_context_base context_of(const network_address& address) {
  return tesso::net_utils::connection_context_base(boost::uuids::uuid{}, address, true, false);
}

// ---------------------------------------------------------------------------
// Options

TEST_F(RpcServerTest, OptionsRegisterInOrderAroundTheSharedRpcOptions) {
  po::options_description desc;
  core_rpc_server::init_options(desc);
  const auto& all = desc.options();
  // The server's own 6 options come first, then the 17 shared ones, then 8 more, 31 in total. The
  // shared block therefore fills positions 6 to 22 and the tail starts at 23; an option added to
  // any block moves the indices used below.
  ASSERT_EQ(all.size(), 6u + 17u + 8u);
  const std::vector<std::string> head = {"rpc-bind-port",          "rpc-restricted-bind-port",
                                         "restricted-rpc",         "bootstrap-daemon-address",
                                         "bootstrap-daemon-login", "bootstrap-daemon-proxy"};
  const std::vector<std::string> tail = {"rpc-payment-address",
                                         "rpc-payment-difficulty",
                                         "rpc-payment-credits",
                                         "rpc-payment-allow-free-loopback",
                                         "rpc-max-connections-per-public-ip",
                                         "rpc-max-connections-per-private-ip",
                                         "rpc-max-connections",
                                         "rpc-response-soft-limit"};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(all[i]->long_name(), head[i]);
  // Of the shared block only the two ends are checked by name, which is enough to show where it
  // begins and stops.
  EXPECT_EQ(all[6]->long_name(), "rpc-bind-ip");
  EXPECT_EQ(all[22]->long_name(), "rpc-ssl-allow-any-cert");
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(all[23 + i]->long_name(), tail[i]);
  EXPECT_NE(desc.find("rpc-bind-port", false).format_parameter().find("32881, 41781 if 'testnet', 51781 if 'stagenet'"),
            std::string::npos);
  EXPECT_EQ(desc.find("rpc-max-connections-per-private-ip", false).description(),
            "Max RPC connections per private and localhost IP permitted");

  // a second registration keeps the first and says so
  forget_lines();
  core_rpc_server::init_options(desc);
  // The second call must leave the 31 options as they were; a duplicate name would make later
  // parsing ambiguous.
  EXPECT_EQ(desc.options().size(), all.size());
  EXPECT_TRUE(logged("Argument already exists: rpc-bind-port"));
}

TEST_F(RpcServerTest, BindPortFollowsTheNetworkUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* port;
  };
  // With both network flags the testnet port wins. A port given by hand is kept even when it
  // equals the main default: "--stagenet" with 32881 stays 32881 and does not become 51781, so the
  // rule asks whether the option was given and not which value it has.
  const Case cases[] = {
      {{"--testnet"}, "41781"},
      {{"--stagenet"}, "51781"},
      {{"--testnet", "--stagenet"}, "41781"},
      {{"--testnet", "--rpc-bind-port=5000"}, "5000"},
      {{"--stagenet", "--rpc-bind-port=32881"}, "32881"},
      {{}, "32881"},
  };
  for (const Case& c : cases) {
    const auto vm = parse(c.args);
    EXPECT_EQ(command_line::get_arg(vm, core_rpc_server::arg_rpc_bind_port), c.port) << c.args.size();
    // no network brings a restricted instance of its own
    EXPECT_EQ(command_line::get_arg(vm, core_rpc_server::arg_rpc_restricted_bind_port), "");
  }
}

TEST_F(RpcServerTest, FreshServerHoldsNothingAndStoresNothing) {
  {
    // The inner block ends the life of the reference together with the server, which
    // `servers.clear()` destroys on the block's last line.
    core_rpc_server& s = make();
    EXPECT_FALSE(core_rpc_server_test_access::has_payment(s));
    EXPECT_FALSE(core_rpc_server_test_access::has_bootstrap(s));
    EXPECT_FALSE(core_rpc_server_test_access::ban_disabled(s));
    EXPECT_FALSE(core_rpc_server_test_access::free_loopback(s));
    EXPECT_TRUE(core_rpc_server_test_access::scores(s).empty());
    p2p.synchronized = false;  // no-sync mode
    EXPECT_FALSE(s.check_core_ready());
    p2p.synchronized = true;
    EXPECT_TRUE(s.check_core_ready());
    servers.clear();
  }
  // Looked at only after the server is gone, because an instance with payment stores its ledger
  // when it is destroyed. One without payment must not.
  EXPECT_TRUE(ledger.stores.empty());
}

// ---------------------------------------------------------------------------
// Start-up checks

TEST_F(RpcServerTest, ConnectionLimitsMustFitTheTotal) {
  struct Case {
    std::vector<std::string> args;
    const char* fatal;  // empty: starts
  };
  // Equal limits are allowed, larger ones are not. The last two rows show the private default at
  // work: a total of 25 starts and 24 does not. In the third row that default of 25 exceeds the
  // total of 24 as well, yet a single line is expected, the one for the public limit, so the
  // public check comes first and ends the start.
  const Case cases[] = {
      {{}, ""},
      {{"--rpc-max-connections=25", "--rpc-max-connections-per-public-ip=25"}, ""},
      {{"--rpc-max-connections=24", "--rpc-max-connections-per-public-ip=25"},
       "rpc-max-connections-per-public-ip is bigger than rpc-max-connections"},
      {{"--rpc-max-connections=25"}, ""},
      {{"--rpc-max-connections=24"}, "rpc-max-connections-per-private-ip is bigger than rpc-max-connections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[0]);
    forget_lines();
    const bool started = start(c.args) != nullptr;
    const auto fatal = lines(el::Level::Fatal);
    if (*c.fatal == '\0') {
      EXPECT_TRUE(started);
      EXPECT_TRUE(fatal.empty());
    } else {
      EXPECT_FALSE(started);
      ASSERT_EQ(fatal.size(), 1u);
      EXPECT_EQ(fatal[0], c.fatal);
    }
  }
}

// Goes through bad settings, a working set-up and a ledger path that cannot be used. All addresses
// are made for the fake chain, the network on which an unrestricted instance may take payment.
TEST_F(RpcServerTest, PaymentSetUpAndItsRefusals) {
  const std::string address = fresh_address(cryptonote::FAKECHAIN);
  const std::string sub = fresh_address(cryptonote::FAKECHAIN, true);
  struct Case {
    std::vector<std::string> args;
    std::string fatal;
  };
  const Case refused[] = {
      {{"--rpc-payment-address=nonsense"}, "Invalid payment address: nonsense"},
      {{"--rpc-payment-address=" + sub}, "Payment address may not be a subaddress: " + sub},
      {{"--rpc-payment-address=" + address, "--rpc-payment-difficulty=0"},
       "Payments difficulty and/or payments credits are 0, but a payment address was given"},
      {{"--rpc-payment-address=" + address, "--rpc-payment-credits=0"},
       "Payments difficulty and/or payments credits are 0, but a payment address was given"},
  };
  for (const Case& c : refused) {
    forget_lines();
    EXPECT_EQ(start(c.args), nullptr);
    const auto fatal = lines(el::Level::Fatal);
    // Exactly one line for each refusal: the first problem found ends the start. The size is
    // asserted before the line is read, since index 0 of an empty list would be out of bounds.
    ASSERT_EQ(fatal.size(), 1u) << c.fatal;
    EXPECT_EQ(fatal[0], c.fatal);
  }

  // The fake chain takes payment on an unrestricted instance.
  core_rpc_server* s = start({"--rpc-payment-address=" + address, "--rpc-payment-allow-free-loopback"});
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(core_rpc_server_test_access::has_payment(*s));
  EXPECT_TRUE(core_rpc_server_test_access::free_loopback(*s));
  EXPECT_EQ(ledger.difficulty, 1000u);
  EXPECT_EQ(ledger.credits, 100u);
  EXPECT_EQ(ledger.loads, std::vector<std::string>{data.path().string()});
  // The rate grows with credits divided by difficulty. The 1 to 1 case below gives 16777216, so
  // the defaults of 100 credits and difficulty 1000 give a tenth of it, 1677721.6, cut to the
  // whole number 1677721.
  EXPECT_EQ(p2p.credits_per_hash, 1677721u);

  ASSERT_NE(start({"--rpc-payment-address=" + address, "--rpc-payment-credits=1", "--rpc-payment-difficulty=1"}),
            nullptr);
  EXPECT_EQ(p2p.credits_per_hash, 16777216u);

  // the wrapper destroys its instances: each stores with the remembered directory
  ledger.stores.clear();
  servers.clear();
  // Two instances were running with payment, so there are two entries. The list was emptied just
  // before so that nothing recorded earlier is counted.
  EXPECT_EQ(ledger.stores, (std::vector<std::string>{"", ""}));

  // A ledger that is no regular file is refused before the start and by the
  // init itself, which keeps the line and never writes there.
  const std::string fifo = data.file("rpcpayments.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both ends held open: a write, had one been tried, would neither block nor
  // vanish, and an empty pipe reads as EAGAIN.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The reading end has to be open first: opening a FIFO for writing with O_NONBLOCK fails with
  // ENXIO while nobody has it open for reading.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string line = "The RPC payment ledger " + fifo + " is not a regular file";
  // One set of parsed options serves both the check before the start and `init`, so the two can be
  // held to the same line.
  const auto vm = parse({"--rpc-payment-address=" + address});
  EXPECT_EQ(core_rpc_server::payment_ledger_refusal(vm), line);
  EXPECT_EQ(core_rpc_server::payment_ledger_refusal(parse({})), "");
  real_ledgers = true;
  forget_lines();
  core_rpc_server& refusing = make();
  EXPECT_FALSE(refusing.init(vm, false, "0", true));
  EXPECT_EQ(refusing.init_failure(), line);
  EXPECT_EQ(lines(el::Level::Fatal), std::vector<std::string>{line});
  // The server is destroyed before the pipe is read, because destruction is another moment at
  // which a ledger gets stored. Reading earlier would miss such a write.
  servers.clear();
  char byte = 0;
  errno = 0;
  // With the writing end still open, an empty pipe gives -1 and EAGAIN. Had that end been closed,
  // the read would return 0, and had a byte been written, 1.
  EXPECT_EQ(::read(reader, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN) << "the refused ledger was written";
  ::close(writer);
  ::close(reader);
}

TEST_F(RpcServerTest, PaymentNeedsARestrictedInstanceOutsideTheFakeChain) {
  // Set on the core before any server starts. The address below is made for the same network, as
  // one of another network would be refused as invalid before the rule about restriction is
  // reached.
  cryptonote::core_test_access::network_type(node) = cryptonote::MAINNET;
  const std::string address = fresh_address(cryptonote::MAINNET);
  EXPECT_EQ(start({"--rpc-payment-address=" + address}), nullptr);
  const auto fatal = lines(el::Level::Fatal);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0],
            "RPC payment enabled, but server is not restricted, anyone can adjust their balance to bypass payment");

  // the restricted instance takes it, an integrated address giving its public address
  cryptonote::address_parse_info plain{};
  ASSERT_TRUE(cryptonote::get_account_address_from_str(plain, cryptonote::MAINNET, address));
  crypto::hash8 pid{};
  pid.data[0] = 7;
  // An integrated address is a public address joined with a payment id. The id is not zero, so the
  // check against `plain.address` below shows that the server kept only the public part.
  const std::string integrated =
      cryptonote::get_account_integrated_address_as_str(cryptonote::MAINNET, plain.address, pid);
  forget_lines();
  core_rpc_server* s = start({"--rpc-payment-address=" + integrated}, true);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(core_rpc_server_test_access::has_payment(*s));
  EXPECT_TRUE(ledger.address == plain.address);
  EXPECT_TRUE(lines(el::Level::Fatal).empty());

  // the "core" instance while a restricted port is given: silently without payment
  forget_lines();
  s = start({"--rpc-payment-address=" + address, "--rpc-restricted-bind-port=1"}, false, false);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(core_rpc_server_test_access::has_payment(*s));
  EXPECT_TRUE(lines(el::Level::Fatal).empty());
  EXPECT_TRUE(lines(el::Level::Warning).empty());
}

TEST_F(RpcServerTest, PaymentWithoutAnAccountingImplementationRefusesToStart) {
  // Built with the node and the p2p layer alone, without anything to do the payment accounting.
  // The address itself is valid, so the refusal comes from that absence, and `has_payment` must
  // stay false after it.
  auto& s = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p));
  EXPECT_FALSE(s.init(parse({"--rpc-payment-address=" + fresh_address(cryptonote::FAKECHAIN)}), false, "0", true));
  EXPECT_FALSE(core_rpc_server_test_access::has_payment(s));
  EXPECT_EQ(lines(el::Level::Fatal).size(), 1u);
}

TEST_F(RpcServerTest, OutsideBindWithoutPaymentWarnsAndBindFailureIsReported) {
  // an unusable port keeps 0.0.0.0 from ever being bound
  core_rpc_server& outside = make();
  // The order inside `init` shows in what is left behind after the failed bind: the warning about
  // free access has been logged and the request cap is in place, so neither may depend on the bind
  // succeeding.
  EXPECT_FALSE(outside.init(parse({"--rpc-bind-ip=0.0.0.0", "--confirm-external-bind"}), false, "notaport", true));
  EXPECT_EQ(lines(el::Level::Warning),
            std::vector<std::string>{"The RPC server is accessible from the outside, but no RPC payment was setup. "
                                     "RPC access will be free for all."});
  EXPECT_EQ(lines(el::Level::Error, "net.http"), std::vector<std::string>{"Failed to bind server"});
  // the request cap is set whatever binding gave
  EXPECT_EQ(core_rpc_server_test_access::config(outside).m_max_request_bytes, 1048576u);

  forget_lines();
  ASSERT_NE(start({}), nullptr);
  // The default bind address is loopback, so there is no access from outside to warn about.
  EXPECT_TRUE(lines(el::Level::Warning).empty());
}

TEST_F(RpcServerTest, RestrictedBindAddressOnlyOnTheRestrictedPort) {
  // The port is held on both addresses, so that every start fails at its bind
  // after saying where it binds.
  boost::asio::io_context io;
  const std::string port = std::to_string(zeld_test::free_port());
  const std::string other = std::to_string(zeld_test::free_port());
  // The two acceptors have to stay alive through the loop. If one were released, a start that
  // binds to its address would succeed and `init` would no longer return false.
  boost::asio::ip::tcp::acceptor held1(io,
                                       {boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(std::stoi(port))});
  boost::asio::ip::tcp::acceptor held2(io,
                                       {boost::asio::ip::make_address("127.0.0.2"), std::uint16_t(std::stoi(port))});
  struct Case {
    std::vector<std::string> args;
    bool restricted;
    std::string bound;
  };
  // The extra address is used when two things hold together: the instance is restricted, and the
  // port it is given equals the restricted port option. Row 1 has both and binds on 127.0.0.2. Row
  // 2 names another port, row 3 none, and row 4 is not restricted; these three stay on 127.0.0.1.
  const Case cases[] = {
      {{"--rpc-restricted-bind-port=" + port}, true, "Binding on 127.0.0.2 (IPv4):" + port},
      {{"--rpc-restricted-bind-port=" + other}, true, "Binding on 127.0.0.1 (IPv4):" + port},
      {{}, true, "Binding on 127.0.0.1 (IPv4):" + port},
      {{"--rpc-restricted-bind-port=" + port}, false, "Binding on 127.0.0.1 (IPv4):" + port},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    args.push_back("--rpc-restricted-bind-ip=127.0.0.2");
    forget_lines();
    core_rpc_server& s = make();
    EXPECT_FALSE(s.init(parse(args), c.restricted, port, true));
    std::vector<std::string> binding;
    for (const std::string& line : lines(el::Level::Info, "global"))
      if (line.rfind("Binding on ", 0) == 0) binding.push_back(line);
    EXPECT_EQ(binding, std::vector<std::string>{c.bound});
    EXPECT_EQ(s.is_restricted(), c.restricted);
  }
}

TEST_F(RpcServerTest, BootstrapDaemonIsConfiguredAndItsRefusalEndsStartUp) {
  struct call {
    std::string address, user, password, proxy;
    bool has_login;
  };
  // Filled by the factory below, one entry for each client it builds. The factory throws for "bad"
  // before it records anything, so the size counts successful builds only.
  std::vector<call> calls;
  struct remote : cryptonote::i_bootstrap_daemon {
    std::string address() const override { return "node.example:32881"; }
  };
  auto factory = [&](const std::string& address, boost::optional<tesso::net_utils::http::login> login,
                     const std::string& proxy) -> std::unique_ptr<cryptonote::i_bootstrap_daemon> {
    if (address == "bad") throw std::runtime_error("invalid bootstrap daemon address or credentials");
    calls.push_back({address, login ? login->username : "",
                     login ? std::string(login->password.data(), login->password.size()) : "", proxy,
                     static_cast<bool>(login)});
    return std::make_unique<remote>();
  };
  auto& s = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p, nullptr, factory));
  ASSERT_TRUE(s.init(parse({"--bootstrap-daemon-address=auto", "--bootstrap-daemon-login=user:pa:ss",
                            "--bootstrap-daemon-proxy=127.0.0.1:9050"}),
                     false, "0", true, "127.0.0.1:9999"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, "auto");
  EXPECT_TRUE(calls[0].has_login);
  // The login is split at its first colon: "user:pa:ss" gives the user "user" and the password
  // "pa:ss", so a password may contain colons and a user name may not.
  EXPECT_EQ(calls[0].user, "user");
  EXPECT_EQ(calls[0].password, "pa:ss");
  EXPECT_EQ(calls[0].proxy, "127.0.0.1:9999");  // the daemon's proxy wins
  EXPECT_TRUE(core_rpc_server_test_access::should_use_bootstrap(s));

  // an empty address removes it; a login without a colon is no login
  s.set_bootstrap_daemon("", "", "");
  EXPECT_FALSE(core_rpc_server_test_access::has_bootstrap(s));
  EXPECT_FALSE(core_rpc_server_test_access::should_use_bootstrap(s));
  s.set_bootstrap_daemon("node.example:32881", "justauser", "");
  // Two and not three: the call with the empty address removed the client without asking the
  // factory for a new one.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].has_login);

  auto& refused = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p, nullptr, factory));
  // The factory's exception passes through `init` to the caller. A caller that only looks at the
  // returned bool will not see this refusal.
  EXPECT_THROW(refused.init(parse({"--bootstrap-daemon-address=bad"}), false, "0", true), std::runtime_error);
  // without a factory the node's own client is built: "auto" waits for its first call, a bad proxy is refused
  auto& bare = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p));
  EXPECT_TRUE(bare.init(parse({"--bootstrap-daemon-address=auto"}), false, "0", true));
  EXPECT_TRUE(core_rpc_server_test_access::has_bootstrap(bare));
  // The address is empty until "auto" has picked a node, which happens at the first call, so
  // starting up needs no network.
  EXPECT_EQ(core_rpc_server_test_access::bootstrap(bare)->address(), "");
  auto& proxied = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p));
  EXPECT_THROW(proxied.init(parse({"--bootstrap-daemon-address=auto", "--bootstrap-daemon-proxy=localhost:9050"}),
                            false, "0", true),
               std::runtime_error);
}

// A raw connection from 127.0.0.1 that knows whether the server serves it.
class raw_connection {
 public:
  explicit raw_connection(std::uint32_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  }
  // A request answered means the server counted and serves this connection.
  bool served() { return ask().rfind("HTTP/1.1 200", 0) == 0; }
  // The first bytes of the answer to one request; empty when the server hung up.
  std::string ask() {
    // "{}" is no valid JSON-RPC call, but its error comes with HTTP 200, which is all that
    // `served` looks for. No "Connection: close" is sent, so the connection stays open afterwards
    // and goes on counting against the limits until `close` or the destructor.
    const std::string request = "POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(request), ec);
    // A refused connection can show in two ways: the write fails, or it still succeeds locally and
    // the read then finds the stream ended. Both give an empty string.
    if (ec) return {};
    return zeld_test::read_some_within(socket_.native_handle(), 512, std::chrono::seconds(5));
  }
  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  // Declared before the socket because the socket is built on it; members are destroyed in reverse
  // order, so the context also goes last.
  boost::asio::io_context io_;
  tcp::socket socket_;
};

TEST_F(RpcServerTest, LoginIsRequiredOfEveryRequest) {
  core_rpc_server* s = start({"--rpc-login=alice:secret", "--rpc-ssl=disabled"});
  ASSERT_NE(s, nullptr);
  raw_connection anonymous(s->get_binded_port());
  EXPECT_EQ(anonymous.ask().rfind("HTTP/1.1 401", 0), 0u);

  client alice(s->get_binded_port());
  // Sets the credentials before the first request. The same kind of request without them was
  // answered 401 just above.
  alice.http.set_server("127.0.0.1", std::to_string(s->get_binded_port()),
                        tesso::net_utils::http::login("alice", tesso::wipeable_string("secret")),
                        tesso::net_utils::ssl_options_t{});
  const auto* info = alice.get("/json_rpc", "{}");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_response_code, 200);
}

// ---------------------------------------------------------------------------
// TLS files

// The certificate a TLS client is shown on 127.0.0.1:port, as PEM.
std::string presented_certificate(std::uint32_t port) {
  boost::asio::io_context io;
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  // The server's certificate is one it made for itself, which no authority vouches for. The helper
  // wants to see what is presented, not to judge it, so verification is off.
  ctx.set_verify_mode(boost::asio::ssl::verify_none);
  boost::asio::ssl::stream<tcp::socket> stream(io, ctx);
  stream.next_layer().connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  stream.handshake(boost::asio::ssl::stream_base::client);
  // This call hands over a reference that has to be released with X509_free.
  X509* cert = SSL_get_peer_certificate(stream.native_handle());
  if (cert == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied into `pem` before the BIO
  // is freed.
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

// SHA-256 of a PEM certificate, as "AB:CD:...".
std::string pem_fingerprint(const std::string& pem) {
  // The BIO only views the bytes of `pem` and does not copy them. Text that holds no readable
  // certificate ends in an empty string.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest, &size);
  X509_free(cert);
  std::string out;
  // Room for a colon, two hex digits and the terminating zero.
  char pair[4];
  // Every byte but the first brings its colon along, so there is none at either end. SHA-256 has
  // 32 bytes: 64 digits and 31 colons make the 95 characters the test asserts.
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
    out += pair;
  }
  return out;
}

// What happened to the pair's files in `folder` since the watch began, in
// order: "moved in", "written" (made or changed in place) or "removed", each
// followed by the name.
class pair_file_watch {
 public:
  // Events are collected from here on, so the watch has to exist before the server it observes is
  // started. If inotify is not available the descriptor stays negative and `events` returns an
  // empty list, which then fails the caller's comparison.
  explicit pair_file_watch(const std::string& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE);
  }
  ~pair_file_watch() { ::close(m_fd); }
  // The object owns its descriptor; a copy would close it a second time.
  pair_file_watch(const pair_file_watch&) = delete;
  pair_file_watch& operator=(const pair_file_watch&) = delete;

  std::vector<std::string> events() {
    std::vector<std::string> out;
    // The bytes are read as inotify_event records, so the buffer needs the alignment of that type.
    // As the descriptor does not block, the loop ends once no event is waiting.
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        // Records vary in length: a fixed header, then `len` bytes of name. The step forward comes
        // before the filter below, since a `continue` taken first would look at the same record
        // forever.
        at += sizeof(inotify_event) + e->len;
        const std::string name = e->len ? e->name : "";
        // Staged names such as "rpc_ssl.new.crt" are left out. What counts is how the final names
        // come into being, so a file staged and then renamed shows as one "moved in".
        if (name != "rpc_ssl.key" && name != "rpc_ssl.crt") continue;
        const char* what = (e->mask & IN_MOVED_TO) ? "moved in " : (e->mask & IN_DELETE) ? "removed " : "written ";
        out.push_back(what + name);
      }
    }
    return out;
  }

 private:
  int m_fd;
};

// The steps build on one another. The pair made by the first start is what the later ones must
// present, then the certificate is moved away and put back, and at the end the key is removed.
// Their order cannot be changed.
TEST_F(RpcServerTest, GeneratedTlsKeyIsStoredOnceAndReused) {
  const std::string crt = data.file("rpc_ssl.crt");
  const std::string key = data.file("rpc_ssl.key");

  // whichever instance starts first makes the node's one pair, each file
  // whole under its name, the key first
  forget_lines();
  pair_file_watch watch(data.path().string());
  core_rpc_server* first = start({"--rpc-ssl=enabled"}, true);
  ASSERT_NE(first, nullptr);
  // A "written" entry here would mean that a final name was visible while its content was still
  // being filled in.
  EXPECT_EQ(watch.events(), (std::vector<std::string>{"moved in rpc_ssl.key", "moved in rpc_ssl.crt"}));
  ASSERT_TRUE(boost::filesystem::exists(crt));
  ASSERT_TRUE(boost::filesystem::exists(key));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The key may be read by its owner and by nobody else, and not even the owner may write to it.
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  const std::string stored = read_file(crt);
  EXPECT_EQ(presented_certificate(first->get_binded_port()), stored);
  const std::string fingerprint = pem_fingerprint(stored);
  ASSERT_EQ(fingerprint.size(), 95u);
  auto global = lines(el::Level::Info, "global");
  EXPECT_EQ(std::count(global.begin(), global.end(), "Generating the RPC TLS key and certificate (once)"), 1);
  EXPECT_EQ(
      std::count(global.begin(), global.end(), "Restricted RPC TLS certificate SHA-256 fingerprint: " + fingerprint),
      1);

  for (const bool restricted : {false, true}) {
    forget_lines();
    core_rpc_server* again = start({"--rpc-ssl=enabled"}, restricted);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(read_file(crt), stored);
    EXPECT_EQ(presented_certificate(again->get_binded_port()), stored);
    global = lines(el::Level::Info, "global");
    // Zero this time, for both kinds of instance: the pair on disk is used and no new one is made.
    // Only the label in front of the fingerprint differs between them.
    EXPECT_EQ(std::count(global.begin(), global.end(), "Generating the RPC TLS key and certificate (once)"), 0);
    EXPECT_EQ(std::count(global.begin(), global.end(),
                         std::string(restricted ? "Restricted RPC" : "RPC") +
                             " TLS certificate SHA-256 fingerprint: " + fingerprint),
              1);
  }

  // A start killed between the two renames left the certificate beside the
  // key: the next one puts it in place.
  boost::filesystem::rename(crt, data.file("rpc_ssl.new.crt"));
  core_rpc_server* completed = start({"--rpc-ssl=enabled"});
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(presented_certificate(completed->get_binded_port()), stored);
  EXPECT_FALSE(boost::filesystem::exists(data.file("rpc_ssl.new.crt")));

  boost::filesystem::remove(key);
  forget_lines();
  EXPECT_EQ(start({"--rpc-ssl=enabled"}), nullptr);
  const auto fatal = lines(el::Level::Fatal);
  // A certificate without its key is not replaced by a new pair. The start fails with the general
  // line first and then one that names the file at fault.
  ASSERT_EQ(fatal.size(), 2u);
  EXPECT_EQ(fatal[0], "Certificate (.crt) and private key (.key) files must both exist or both not exist at path: " +
                          data.file("rpc_ssl"));
  EXPECT_EQ(fatal[1].rfind(crt + ": is there without its key rpc_ssl.key; ", 0), 0u) << fatal[1];
}

// The pair's files in the data directory, by name, with their bytes.
std::map<std::string, std::string> pair_files(const boost::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The prefix takes in the staged "rpc_ssl.new" files as well, so comparing two of these maps
    // also shows a leftover or a missing staged file.
    if (name.rfind("rpc_ssl", 0) == 0) out[name] = read_file(entry.path().string());
  }
  return out;
}

// The data directory's pair planted as a kill or a lost write leaves it:
// each refused in the one line the start's check gives too, naming the file
// and what to do; nothing renamed, removed or written, and the next start
// meets the same.
TEST_F(RpcServerTest, ABrokenDataDirectoryPairIsRefusedAsItIs) {
  // Both pairs are well formed, so putting the certificate of `b` beside the key of `a` gives
  // files that are each readable but do not belong together.
  const zeld_test::ec_pem_pair a = zeld_test::new_ec_pem_pair();
  const zeld_test::ec_pem_pair b = zeld_test::new_ec_pem_pair();
  ASSERT_FALSE(a.key.empty() || b.key.empty());
  const std::string dir = data.path().string();
  const std::string key = data.file("rpc_ssl.key"), crt = data.file("rpc_ssl.crt");
  const std::string staged = data.file("rpc_ssl.new.crt");
  const auto advice = [&](const char* certificate) {
    return std::string("; remove rpc_ssl.key and ") + certificate + " from " + dir +
           " to have a new pair made, or give --rpc-ssl-private-key and --rpc-ssl-certificate";
  };
  // A file alone is logged first as the server has always said it.
  const std::string one_alone =
      "Certificate (.crt) and private key (.key) files must both exist or both not exist at path: " +
      data.file("rpc_ssl");
  const auto remove_alone = [&](const char* name) {
    return std::string("remove ") + name + " from " + dir +
           " to have a new pair made, or give --rpc-ssl-private-key and --rpc-ssl-certificate";
  };
  // `files` is both what is planted and what must still be there afterwards. `alone` marks a file
  // without its partner, for which the general line is logged before `line`.
  struct planted {
    const char* what;
    std::map<std::string, std::string> files;
    std::string line;
    bool alone = false;
  };
  // With both files empty it is the key that is named, so the key is looked at first. A staged
  // certificate is considered beside a key, while a staged key beside a certificate is not: that
  // last row is refused as a certificate without its key, even though the two match.
  const planted rows[] = {
      {"a foreign staged certificate beside the key",
       {{"rpc_ssl.key", a.key}, {"rpc_ssl.new.crt", b.certificate}},
       key + ": is not the key of " + staged + advice("rpc_ssl.new.crt")},
      {"an empty staged certificate beside the key",
       {{"rpc_ssl.key", a.key}, {"rpc_ssl.new.crt", ""}},
       staged + ": is empty" + advice("rpc_ssl.new.crt")},
      {"a foreign certificate",
       {{"rpc_ssl.key", a.key}, {"rpc_ssl.crt", b.certificate}},
       key + ": is not the key of " + crt + advice("rpc_ssl.crt")},
      {"an empty key",
       {{"rpc_ssl.key", ""}, {"rpc_ssl.crt", a.certificate}},
       key + ": is empty" + advice("rpc_ssl.crt")},
      {"an empty certificate",
       {{"rpc_ssl.key", a.key}, {"rpc_ssl.crt", ""}},
       crt + ": is empty" + advice("rpc_ssl.crt")},
      {"both empty", {{"rpc_ssl.key", ""}, {"rpc_ssl.crt", ""}}, key + ": is empty" + advice("rpc_ssl.crt")},
      {"the key alone",
       {{"rpc_ssl.key", a.key}},
       key + ": is there without its certificate rpc_ssl.crt; put its certificate beside it as rpc_ssl.crt, or " +
           remove_alone("rpc_ssl.key"),
       true},
      {"an empty key alone",
       {{"rpc_ssl.key", ""}},
       key + ": is empty, and rpc_ssl.crt is not beside it; " + remove_alone("rpc_ssl.key"),
       true},
      {"the certificate beside a staged key",
       {{"rpc_ssl.crt", a.certificate}, {"rpc_ssl.new.key", a.key}},
       crt + ": is there without its key rpc_ssl.key; put its key beside it as rpc_ssl.key, or " +
           remove_alone("rpc_ssl.crt"),
       true},
  };
  for (const planted& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears what the previous row planted, staged files included, so that each row meets only its
    // own.
    for (const auto& file : pair_files(data.path())) boost::filesystem::remove(data.file(file.first));
    for (const auto& file : row.files) zeld_test::write_raw(data.file(file.first), file.second);
    // The second round meets the files as the first refusal left them. The same line, the same log
    // and the same bytes show that a refusal changes nothing on disk.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(core_rpc_server::data_dir_pair_refusal(parse({"--rpc-ssl=enabled"})), row.line);
      forget_lines();
      EXPECT_EQ(start({"--rpc-ssl=enabled"}), nullptr);
      const std::vector<std::string> logged =
          row.alone ? std::vector<std::string>{one_alone, row.line} : std::vector<std::string>{row.line};
      EXPECT_EQ(lines(el::Level::Fatal), logged);
      EXPECT_EQ(pair_files(data.path()), row.files);
    }
  }
  // Named pairs, or no TLS, leave the kept one unread.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--rpc-ssl=disabled"}, {"--rpc-ssl-private-key=" + key, "--rpc-ssl-certificate=" + crt}})
    EXPECT_EQ(core_rpc_server::data_dir_pair_refusal(parse(args)), "");
}

// A stop during the key's generation ends it: init fails with nothing
// written and no error.
TEST_F(RpcServerTest, StopDuringTheKeyGenerationWritesNothing) {
  int asked = 0;
  core_rpc_server& s = make();
  forget_lines();
  // The predicate says stop from its fifth call on, so the generation has begun by then and is
  // ended from within, not refused at the start.
  EXPECT_FALSE(s.init(parse({"--rpc-ssl=enabled"}), false, "0", true, {}, [&asked] { return ++asked >= 5; }));
  EXPECT_GE(asked, 5) << "the generation did not ask the predicate";
  for (const auto& entry : boost::filesystem::directory_iterator(data.path()))
    EXPECT_NE(entry.path().filename().string().rfind("rpc_ssl", 0), 0u) << entry.path();
  // Every logger is looked through, so a complaint from the TLS or HTTP layer about the missing
  // files would count as well.
  for (const auto& r : records_since())
    for (const el::Level bad : {el::Level::Fatal, el::Level::Error, el::Level::Warning})
      EXPECT_NE(r.level, bad) << r.logger << ": " << r.message;
  const auto info = lines(el::Level::Info, "global");
  EXPECT_NE(std::find(info.begin(), info.end(), "A stop ended the generation of the RPC TLS key: nothing was written"),
            info.end());
  EXPECT_EQ(s.init_failure(), "") << "a stop is no failure";
}

TEST_F(RpcServerTest, UnwritableDataDirectoryFailsTheTlsStart) {
  // a data directory below a plain file cannot take the files, root or not
  std::ofstream(data.file("plain")) << "x";
  core_rpc_server& s = make();
  auto args = std::vector<std::string>{"--rpc-ssl=enabled"};
  auto vm = parse(args);
  // `insert` on the options map keeps an entry that is already there, so the old value has to be
  // erased or the new directory would be ignored.
  vm.erase("data-dir");
  vm.insert({"data-dir", po::variable_value(data.file("plain") + "/sub", false)});
  EXPECT_FALSE(s.init(vm, false, "0", true));
  const auto fatal = lines(el::Level::Fatal);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].rfind("Failed to store HTTP SSL cert/key for RPC server: ", 0), 0u) << fatal[0];
  // The line the start's end says names where the pair was to go.
  EXPECT_EQ(s.init_failure(), fatal[0]);
  EXPECT_NE(fatal[0].find(" (" + data.file("plain") + "/sub/rpc_ssl.key and .crt)"), std::string::npos) << fatal[0];
}

// ---------------------------------------------------------------------------
// Connection limits

bool wait_for_count(tesso::net_utils::http::http_handler_config& config, std::uint64_t total) {
  // The server notices a closed connection on its own threads, some time after the client has
  // closed it, so the count is polled. The lock is taken anew at each look, which lets the server
  // change the count in between.
  return zeld_test::wait_until([&] {
    tools::lock_guard guard(config.m_lock);
    return config.m_total_connections == total;
  });
}

TEST_F(RpcServerTest, PerHostAndTotalLimitsOnRealConnections) {
  core_rpc_server* s =
      start({"--rpc-ssl=disabled", "--rpc-max-connections=5", "--rpc-max-connections-per-private-ip=3"});
  ASSERT_NE(s, nullptr);
  auto& config = core_rpc_server_test_access::config(*s);
  std::vector<std::unique_ptr<raw_connection>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<raw_connection>(s->get_binded_port()));
    EXPECT_TRUE(open.back()->served()) << i;
  }
  raw_connection fourth(s->get_binded_port());
  EXPECT_FALSE(fourth.served());

  open[0]->close();
  // Without this wait the new connection could arrive while the closed one is still counted and be
  // refused. The count of 2 also shows that the refused fourth connection was never added.
  ASSERT_TRUE(wait_for_count(config, 2));
  raw_connection again(s->get_binded_port());
  EXPECT_TRUE(again.served());
}

TEST_F(RpcServerTest, TotalLimitRefusesLoopbackToo) {
  // Both limits per host are lowered along with the total, since a start is refused when either of
  // them is larger than it.
  core_rpc_server* s = start({"--rpc-ssl=disabled", "--rpc-max-connections=2", "--rpc-max-connections-per-private-ip=2",
                              "--rpc-max-connections-per-public-ip=2"});
  ASSERT_NE(s, nullptr);
  raw_connection a(s->get_binded_port()), b(s->get_binded_port());
  EXPECT_TRUE(a.served());
  EXPECT_TRUE(b.served());
  raw_connection c(s->get_binded_port());
  EXPECT_FALSE(c.served());
}

TEST_F(RpcServerTest, PerHostLimitZeroStillLetsTheFirstConnectionIn) {
  // A limit of 0 works like a limit of 1: the first connection finds none counted for its host and
  // gets in, the second finds one and is refused.
  core_rpc_server* s = start({"--rpc-ssl=disabled", "--rpc-max-connections-per-private-ip=0"});
  ASSERT_NE(s, nullptr);
  raw_connection first(s->get_binded_port());
  EXPECT_TRUE(first.served());
  raw_connection second(s->get_binded_port());
  EXPECT_FALSE(second.served());
}

TEST_F(RpcServerTest, SimultaneousConnectionsCannotPassTheLimit) {
  core_rpc_server* s =
      start({"--rpc-ssl=disabled", "--rpc-max-connections=4", "--rpc-max-connections-per-private-ip=4"});
  ASSERT_NE(s, nullptr);
  std::vector<std::unique_ptr<raw_connection>> burst;
  // All sixteen connect before any of them asks, and they then ask from sixteen threads at once.
  // However they interleave, exactly four may get an answer. `burst` is not resized after this, so
  // the threads can hold references to its elements.
  for (int i = 0; i < 16; ++i) burst.push_back(std::make_unique<raw_connection>(s->get_binded_port()));
  std::vector<std::thread> askers;
  std::atomic<int> served{0};
  for (auto& c : burst)
    askers.emplace_back([&served, &c] {
      if (c->served()) ++served;
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(served.load(), 4);
  auto& config = core_rpc_server_test_access::config(*s);
  tools::lock_guard guard(config.m_lock);
  EXPECT_LE(config.m_total_connections, 4u);
}

// An endpoint without a network, through which a protocol handler can be driven by hand. It says
// yes to everything and remembers only whether the handler asked to be closed.
struct closing_endpoint : tesso::net_utils::i_service_endpoint {
  bool do_send(tesso::byte_slice) override { return true; }
  bool close(bool) override {
    closed = true;
    return true;
  }
  bool send_done() override { return true; }
  bool call_run_once_service_io() override { return true; }
  bool request_callback() override { return true; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  boost::asio::io_context io;
  bool closed = false;
};

// Others may register between the accept-time test and this connection's
// own registration: the test is taken again with the count increase.
TEST_F(RpcServerTest, RegistrationTakesTheLimitTestWithTheCountIncrease) {
  core_rpc_server* s = start({"--rpc-max-connections=5", "--rpc-max-connections-per-private-ip=2"});
  ASSERT_NE(s, nullptr);
  auto& config = core_rpc_server_test_access::config(*s);
  // Takes the lock itself, so the blocks that plant counts end, and release it, before this is
  // called. Looking up the host with [] adds it with 0 when it is missing.
  auto counts = [&config] {
    tools::lock_guard guard(config.m_lock);
    return std::make_pair(config.m_total_connections, config.m_host_connections["127.0.0.1"]);
  };
  auto ctx = context_of(ipv4("127.0.0.1"));
  {
    tools::lock_guard guard(config.m_lock);
    // Two connections already registered against a limit of two, as if both had got in after this
    // one passed the test at accept time.
    config.m_host_connections["127.0.0.1"] = 2;
    config.m_total_connections = 2;
  }
  {
    closing_endpoint endpoint;
    tesso::net_utils::http::http_custom_handler<> late(&endpoint, config, ctx);
    // The handler finds the limit reached, closes the endpoint and adds nothing. It must also
    // remember that it was never counted: the check after this block shows that its destruction
    // does not lower the 2 that belong to others.
    late.start_protocol();
    EXPECT_TRUE(endpoint.closed);
    EXPECT_EQ(counts(), std::make_pair(std::uint64_t(2), std::uint64_t(2)));
    const std::string request = "POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    EXPECT_FALSE(late.handle_recv(request.data(), request.size()));
  }
  EXPECT_EQ(counts(), std::make_pair(std::uint64_t(2), std::uint64_t(2)));
  {
    tools::lock_guard guard(config.m_lock);
    config.m_host_connections["127.0.0.1"] = 1;
    config.m_total_connections = 1;
  }
  {
    closing_endpoint endpoint;
    tesso::net_utils::http::http_custom_handler<> in_time(&endpoint, config, ctx);
    // With one place free the count goes from 1 to 2, and the handler's destructor takes it back
    // to 1 at the end of the block.
    in_time.start_protocol();
    EXPECT_FALSE(endpoint.closed);
    EXPECT_EQ(counts(), std::make_pair(std::uint64_t(2), std::uint64_t(2)));
  }
  EXPECT_EQ(counts(), std::make_pair(std::uint64_t(1), std::uint64_t(1)));
  // The remaining counts were planted and no connection will ever take them back, so they are
  // cleared by hand.
  tools::lock_guard guard(config.m_lock);
  config.m_host_connections.clear();
  config.m_total_connections = 0;
}

TEST_F(RpcServerTest, HostLimitClassesAddressesAsPrivateOrPublic) {
  core_rpc_server* s = start(
      {"--rpc-max-connections=5", "--rpc-max-connections-per-public-ip=1", "--rpc-max-connections-per-private-ip=2"});
  ASSERT_NE(s, nullptr);
  auto& config = core_rpc_server_test_access::config(*s);
  struct Case {
    network_address address;
    std::uint64_t live;  // connections of that host already counted
    bool refused;
  };
  const Case cases[] = {
      {ipv4("192.0.2.1"), 0, false}, {ipv4("192.0.2.1"), 1, true},  {ipv4("10.0.0.1"), 1, false},
      {ipv4("10.0.0.1"), 2, true},   {ipv4("127.0.0.1"), 1, false}, {ipv4("127.0.0.1"), 2, true},
      {network_address{}, 1, true},  // an address without a value is public
  };
  for (const Case& c : cases) {
    // The lock is held across the call, because `is_host_limit` reads the counts planted here.
    tools::lock_guard guard(config.m_lock);
    config.m_host_connections.clear();
    // A host with no connections is left out of the map and not entered with 0, so the first row
    // also covers a host that was never seen.
    if (c.live) config.m_host_connections[c.address.host_str()] = c.live;
    config.m_total_connections = c.live;
    EXPECT_EQ(s->is_host_limit(c.address), c.refused) << c.address.host_str() << " " << c.live;
  }
  tools::lock_guard guard(config.m_lock);
  config.m_host_connections.clear();
  // No connection is counted for the host itself, so this refusal comes from the total of 5 alone.
  config.m_total_connections = 5;
  EXPECT_TRUE(s->is_host_limit(ipv4("127.0.0.1")));
  config.m_total_connections = 0;
}

// ---------------------------------------------------------------------------
// Fail scores

TEST_F(RpcServerTest, FailScoresBanPastThreeAndStartAgainAtOne) {
  core_rpc_server* s = start({});
  ASSERT_NE(s, nullptr);
  const auto ctx = context_of(ipv4("192.0.2.1"));
  forget_lines();
  // Each call adds one by default. Three fails are still tolerated; the ban comes when the score
  // passes 3, at the fourth.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s->add_host_fail(&ctx));
  EXPECT_TRUE(p2p.bans.empty());
  EXPECT_EQ(lines(el::Level::Debug),
            (std::vector<std::string>{"Host 192.0.2.1 fail score=1", "Host 192.0.2.1 fail score=2",
                                      "Host 192.0.2.1 fail score=3"}));
  forget_lines();
  EXPECT_TRUE(s->add_host_fail(&ctx));
  EXPECT_EQ(lines(el::Level::Debug), std::vector<std::string>{"Host 192.0.2.1 fail score=4"});
  ASSERT_EQ(p2p.bans.size(), 1u);
  EXPECT_EQ(p2p.bans[0].host, "192.0.2.1");
  // 86400 seconds are one day.
  EXPECT_EQ(p2p.bans[0].seconds, 86400);
  EXPECT_FALSE(p2p.bans[0].add_only);
  // A ban puts the score back to 1 and not to 0, so the next fail makes it 2, and three more fails
  // after a ban are enough for the next one.
  EXPECT_EQ(core_rpc_server_test_access::scores(*s).at("192.0.2.1"), 1u);
  forget_lines();
  EXPECT_TRUE(s->add_host_fail(&ctx));
  EXPECT_EQ(lines(el::Level::Debug), std::vector<std::string>{"Host 192.0.2.1 fail score=2"});

  const auto other = context_of(ipv4("198.51.100.7"));
  // A single call may add more than one. Five passes the threshold at once, and the score
  // afterwards is again 1, with nothing of the excess carried over.
  EXPECT_TRUE(s->add_host_fail(&other, 5));
  ASSERT_EQ(p2p.bans.size(), 2u);
  EXPECT_EQ(p2p.bans[1].host, "198.51.100.7");
  EXPECT_EQ(core_rpc_server_test_access::scores(*s).at("198.51.100.7"), 1u);
}

TEST_F(RpcServerTest, FailScoresIgnoreLoopbackMissingAddressesAndDisabledBans) {
  core_rpc_server* s = start({});
  ASSERT_NE(s, nullptr);
  // every local client would share one score and one ban
  const auto local = context_of(ipv4("127.0.0.1"));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s->add_host_fail(&local));
  // A context whose address has no value, and a null context, give false. There is no host to keep
  // a score for in either case.
  const auto none = context_of(network_address{});
  EXPECT_FALSE(s->add_host_fail(&none));
  EXPECT_FALSE(s->add_host_fail(nullptr));

  core_rpc_server* off = start({"--disable-rpc-ban"});
  ASSERT_NE(off, nullptr);
  const auto remote = context_of(ipv4("192.0.2.1"));
  // Ten fails are well past the threshold, so with bans disabled the score must not even be
  // counted, as the empty map below shows.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(off->add_host_fail(&remote));
  EXPECT_TRUE(core_rpc_server_test_access::scores(*s).empty());
  EXPECT_TRUE(core_rpc_server_test_access::scores(*off).empty());
  EXPECT_TRUE(p2p.bans.empty());
}

TEST_F(RpcServerTest, BannedHostsAreFilteredBeforeTheLimits) {
  core_rpc_server* s = start({"--rpc-ssl=disabled"});
  ASSERT_NE(s, nullptr);
  // Set before the connection is made, since the filter is asked when one arrives. After the ban
  // is lifted a new connection is opened for the same reason: the first one has been hung up on.
  p2p.set_banned({"127.0.0.1"});
  raw_connection refused(s->get_binded_port());
  EXPECT_FALSE(refused.served());
  p2p.set_banned({});
  raw_connection admitted(s->get_binded_port());
  EXPECT_TRUE(admitted.served());
}

TEST_F(RpcServerTest, OversizedRequestIsRefusedWith413) {
  core_rpc_server* s = start({"--rpc-ssl=disabled"});
  ASSERT_NE(s, nullptr);
  client c(s->get_binded_port());
  // One byte more than the cap of 1048576, the smallest body that has to be refused.
  const std::string big(1048577, 'x');
  const auto* refused = c.get("/json_rpc", big);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->m_response_code, 413);
  EXPECT_EQ(refused->m_body, "request larger than 1048576 bytes\n");
  client fresh(s->get_binded_port());
  // A million blanks lie just under the cap. They hold no JSON, but a body that cannot be parsed
  // is answered with HTTP 200 and an error envelope, so the 200 shows that the size was accepted.
  const std::string fits(1000000, ' ');
  const auto* info = fresh.get("/json_rpc", fits);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_response_code, 200);
}

}  // namespace
