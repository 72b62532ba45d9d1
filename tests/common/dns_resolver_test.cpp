// The resolver against a real signed zone: NSD serves it on 127.0.0.1 and
// every name, the root included, is routed there, so nothing leaves the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_utils.h"
#include "helpers/ports.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace {

const std::string kAddr95(95, 'T');
const std::string kAddr106(106, 'I');
const std::string kTlsaHex = "030101" + std::string(64, 'a');

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), p) != nullptr) out += buf;
  if (pclose(p) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

int free_port() { return zeld_test::free_port(); }

bool tcp_connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

// A signed zone "zeldtest." and an unsigned "plaintest.", both served by one NSD.
class nsd_server {
 public:
  nsd_server() {
    const std::string d = dir_.path().string();
    write("zeldtest.zone",
          "$ORIGIN zeldtest.\n$TTL 3600\n"
          "@ IN SOA ns.zeldtest. admin.zeldtest. 1 3600 900 604800 300\n"
          "@ IN NS ns.zeldtest.\n"
          "ns IN A 127.0.0.1\n"
          "txt IN TXT \"abc\"\n"
          "a IN A 192.0.2.7\n"
          "v6 IN AAAA 2001:db8::1\n"
          "_443._tcp.h IN TLSA " +
              kTlsaHex.substr(0, 2) + " " + kTlsaHex.substr(2, 2) + " " + kTlsaHex.substr(4, 2) + " " +
              kTlsaHex.substr(6) +
              "\n"
              "cp1 IN TXT \"r1\"\ncp1 IN TXT \"r2\"\n"
              "cp2 IN TXT \"r2\"\ncp2 IN TXT \"r1\"\n"
              "cp3 IN TXT \"r1\"\ncp3 IN TXT \"r2\"\n"
              "user IN TXT \"oa1:tvk recipient_address=" +
              kAddr95 +
              "; recipient_name=u;\"\n"
              "user IN TXT \"v=spf1 -all\"\n");
    write("plaintest.zone",
          "$ORIGIN plaintest.\n$TTL 3600\n"
          "@ IN SOA ns.plaintest. admin.plaintest. 1 3600 900 604800 300\n"
          "@ IN NS ns.plaintest.\n"
          "ns IN A 127.0.0.1\n"
          "txt IN TXT \"abc\"\n"
          "cp4 IN TXT \"r1\"\ncp4 IN TXT \"r2\"\n");
    const std::string key = run("cd '" + d + "' && ldns-keygen -a ECDSAP256SHA256 -k zeldtest. 2>/dev/null");
    if (key.empty() ||
        run("cd '" + d + "' && ldns-signzone zeldtest.zone " + key + " >/dev/null 2>&1 && echo ok") != "ok")
      return;
    ds_ = zeld_test::read_raw(dir_.file(key + ".ds"));
    while (!ds_.empty() && ds_.back() == '\n') ds_.pop_back();

    port_ = free_port();
    write("nsd.conf",
          "server:\n"
          "  ip-address: 127.0.0.1\n  port: " +
              std::to_string(port_) +
              "\n"
              "  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n  server-count: 1\n  verbosity: 1\n"
              "  zonesdir: \"" +
              d +
              "\"\n"
              "  database: \"\"\n"
              "  zonelistfile: \"" +
              d +
              "/zone.list\"\n"
              "  xfrdfile: \"" +
              d +
              "/xfrd.state\"\n"
              "  pidfile: \"" +
              d +
              "/nsd.pid\"\n"
              "  logfile: \"" +
              d +
              "/nsd.log\"\n"
              "remote-control:\n  control-enable: no\n"
              "zone:\n  name: zeldtest.\n  zonefile: \"" +
              d +
              "/zeldtest.zone.signed\"\n"
              "zone:\n  name: plaintest.\n  zonefile: \"" +
              d + "/plaintest.zone\"\n");
    const std::string conf = dir_.file("nsd.conf");
    pid_ = fork();
    if (pid_ == 0) {
      // An earlier test in this process may have blocked the stop signals; nsd must see SIGTERM.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execlp("nsd", "nsd", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Serving once the log says so: the sockets open before the zones are read.
    if (!zeld_test::wait_until([&] { return log().find("nsd started") != std::string::npos; }, std::chrono::seconds(10),
                               std::chrono::milliseconds(25)))
      ADD_FAILURE() << "nsd never logged that it started; its log:\n" << log();
  }
  ~nsd_server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool running() const { return pid_ > 0 && !ds_.empty() && tcp_connects(port_); }
  std::string log() const { return zeld_test::read_raw(dir_.file("nsd.log")); }

  // Everything goes to the local server, and only from the loopback address.
  tools::dns_config config(const std::vector<std::string>& anchors, const std::string& insecure) const {
    tools::dns_config c;
    const std::string at = "127.0.0.1@" + std::to_string(port_);
    c.stub_zones = {{"zeldtest.", at}, {"plaintest.", at}};
    c.forwarders = {at};  // the root too: it refuses, nothing goes out
    c.trust_anchors = anchors;
    c.options = {{"outgoing-interface:", "127.0.0.1"},
                 {"do-ip6:", "no"},
                 {"do-not-query-localhost:", "no"},
                 {"domain-insecure:", insecure}};
    return c;
  }
  const std::string& ds() const { return ds_; }

 private:
  void write(const std::string& name, const std::string& text) { zeld_test::write_raw(dir_.file(name), text); }

  zeld_test::temp_dir dir_;
  std::string ds_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The last digest digit changed: the zone's keys no longer match.
std::string wrong_ds(std::string ds) {
  ds.back() = ds.back() == '0' ? '1' : '0';
  return ds;
}

class DnsSignedZone : public LogFixture {
 protected:
  static void SetUpTestSuite() { server = new nsd_server(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
    ASSERT_TRUE(server->running()) << "nsd did not start: " << server->log();
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Warning && r.logger == "net.dns") out.push_back(r.message);
    return out;
  }
  static nsd_server* server;
};
nsd_server* DnsSignedZone::server = nullptr;

struct verdict {
  std::vector<std::string> records;
  bool available, valid;
};

verdict txt(tools::DNSResolver& r, const std::string& name) {
  verdict v{{}, true, true};
  v.records = r.get_txt_record(name, v.available, v.valid);
  return v;
}

}  // namespace

TEST_F(DnsSignedZone, SecureAnswersCarryBothFlags) {
  tools::DNSResolver r(server->config({server->ds()}, "plaintest."));

  verdict v = txt(r, "txt.zeldtest.");
  EXPECT_EQ(v.records, std::vector<std::string>{"abc"});
  EXPECT_TRUE(v.available);
  EXPECT_TRUE(v.valid);

  // A signed name without records of the type: validated, but empty.
  v = txt(r, "a.zeldtest.");
  EXPECT_TRUE(v.records.empty());
  EXPECT_TRUE(v.available);
  EXPECT_TRUE(v.valid);

  bool a = false, ok = false;
  EXPECT_EQ(r.get_ipv4("a.zeldtest.", a, ok), std::vector<std::string>{"192.0.2.7"});
  EXPECT_TRUE(a && ok);
  a = ok = false;
  EXPECT_EQ(r.get_ipv6("v6.zeldtest.", a, ok), std::vector<std::string>{"2001:db8::1"});
  EXPECT_TRUE(a && ok);
  a = ok = false;
  const std::vector<std::string> tlsa = r.get_tlsa_tcp_record("h.zeldtest.", "443", a, ok);
  EXPECT_TRUE(a && ok);
  ASSERT_EQ(tlsa.size(), 1u);
  EXPECT_EQ(tlsa[0].size(), kTlsaHex.size() / 2);
  EXPECT_EQ(tlsa[0].substr(0, 3), std::string("\x03\x01\x01", 3));

  // An unsigned zone declared insecure: records, no verdict.
  v = txt(r, "txt.plaintest.");
  EXPECT_EQ(v.records, std::vector<std::string>{"abc"});
  EXPECT_FALSE(v.available);
  EXPECT_FALSE(v.valid);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(DnsSignedZone, WrongAnchorGivesBogusRecordsAndAWarning) {
  tools::DNSResolver r(server->config({wrong_ds(server->ds())}, "plaintest."));
  capture->take();
  const verdict v = txt(r, "txt.zeldtest.");
  EXPECT_EQ(v.records, std::vector<std::string>{"abc"});
  EXPECT_TRUE(v.available);
  EXPECT_FALSE(v.valid);
  const std::vector<std::string> w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("Invalid DNSSEC TXT record signature for txt.zeldtest.: ", 0), 0u) << w[0];
}

TEST_F(DnsSignedZone, InsecureDomainGivesNeitherFlag) {
  tools::DNSResolver r(server->config({}, "zeldtest."));
  const verdict v = txt(r, "txt.zeldtest.");
  EXPECT_EQ(v.records, std::vector<std::string>{"abc"});
  EXPECT_FALSE(v.available);
  EXPECT_FALSE(v.valid);
}

TEST_F(DnsSignedZone, ThreeSignedNamesOutOfFourAgree) {
  tools::DNSResolver r(server->config({server->ds()}, "plaintest."));
  auto lookup = [&r](const std::string& url, bool& a, bool& v) { return r.get_txt_record(url, a, v); };
  std::vector<std::string> out;
  ASSERT_TRUE(tools::dns_utils::load_txt_records_from_dns(
      out, {"cp1.zeldtest.", "cp2.zeldtest.", "cp4.plaintest.", "cp3.zeldtest."}, lookup));
  EXPECT_EQ(out, (std::vector<std::string>{"r1", "r2"}));

  out = {"kept"};
  EXPECT_FALSE(tools::dns_utils::load_txt_records_from_dns(
      out, {"cp1.zeldtest.", "cp4.plaintest.", "txt.plaintest.", "cp3.zeldtest."}, lookup));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST_F(DnsSignedZone, AddressRecordsOfAUserAtDomainName) {
  tools::DNSResolver r(server->config({server->ds()}, "plaintest."));
  auto lookup = [&r](const std::string& url, bool& a, bool& v) { return r.get_txt_record(url, a, v); };
  bool valid = false;
  EXPECT_EQ(tools::dns_utils::addresses_from_url("user@zeldtest.", valid, lookup), std::vector<std::string>{kAddr95});
  EXPECT_TRUE(valid);

  tools::DNSResolver bogus(server->config({wrong_ds(server->ds())}, "plaintest."));
  auto bogus_lookup = [&bogus](const std::string& url, bool& a, bool& v) { return bogus.get_txt_record(url, a, v); };
  valid = true;
  EXPECT_EQ(tools::dns_utils::addresses_from_url("user@zeldtest.", valid, bogus_lookup),
            std::vector<std::string>{kAddr95});
  EXPECT_FALSE(valid);
}
