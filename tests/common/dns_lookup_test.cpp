// Resolver set-up, record readers, address records and the bounded agreement
// wait, all without a DNS query.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_utils.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace {

class DnsLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
    capture->take();
  }
  void TearDown() override {
    unsetenv("DNS_PUBLIC");
    LogFixture::TearDown();
  }
  // "logger|message" of every line at or above INFO, anchors left out.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) {
      if (r.level == el::Level::Debug || r.level == el::Level::Trace) continue;
      if (r.message.rfind("adding trust anchor: ", 0) == 0) continue;
      out.push_back(r.logger + "|" + r.message);
    }
    return out;
  }
};

const std::string kDefaults = "194.150.168.168, 80.67.169.12, 89.233.43.71, 109.69.8.51, 193.58.251.251";

}  // namespace

TEST_F(DnsLog, DnsPublicValues) {
  using tools::dns_utils::parse_dns_public;
  struct {
    const char* value;
    std::vector<std::string> servers;
    std::string log;
  } const cases[] = {
      {"tcp",
       {"194.150.168.168", "80.67.169.12", "89.233.43.71", "109.69.8.51", "193.58.251.251"},
       "net.dns|Using default public DNS server(s): " + kDefaults + " (TCP)"},
      {"tcp://192.0.2.1", {"192.0.2.1"}, ""},
      {"tcp://0.0.0.255", {"0.0.0.255"}, ""},
      {"tcp://192.0.2.1:53", {}, "net.dns|Invalid DNS_PUBLIC contents, ignored"},
      {"tcp://192.0.2", {}, "net.dns|Invalid DNS_PUBLIC contents, ignored"},
      {"udp", {}, "net.dns|Invalid DNS_PUBLIC contents, ignored"},
      {"", {}, "net.dns|Invalid DNS_PUBLIC contents, ignored"},
      {"tcp ", {}, "net.dns|Invalid DNS_PUBLIC contents, ignored"},
      {"tcp://192.0.2.300", {}, "net.dns|Invalid IP: tcp://192.0.2.300, using default"},
      {"tcp://256.0.0.1", {}, "net.dns|Invalid IP: tcp://256.0.0.1, using default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dns_public(c.value), c.servers) << c.value;
    const std::vector<std::string> expected =
        c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log};
    EXPECT_EQ(lines(), expected) << c.value;
  }
}

TEST_F(DnsLog, DnsPublicChoosesTheResolverConfiguration) {
  // Construction sends no query, so naming forwarders here is safe.
  struct {
    const char* value;
    std::vector<std::string> log;
  } const cases[] = {
      {"tcp",
       {"net.dns|Using default public DNS server(s): " + kDefaults + " (TCP)",
        "global|Using public DNS server(s): " + kDefaults + " (TCP)"}},
      {"tcp://192.0.2.1", {"global|Using public DNS server(s): 192.0.2.1 (TCP)"}},
      {"udp", {"net.dns|Invalid DNS_PUBLIC contents, ignored", "net.dns|Failed to parse DNS_PUBLIC"}},
      {"tcp://192.0.2.300",
       {"net.dns|Invalid IP: tcp://192.0.2.300, using default", "net.dns|Failed to parse DNS_PUBLIC"}},
  };
  for (const auto& c : cases) {
    setenv("DNS_PUBLIC", c.value, 1);
    tools::DNSResolver r = tools::DNSResolver::create();
    EXPECT_EQ(lines(), c.log) << c.value;
  }
  unsetenv("DNS_PUBLIC");
  tools::DNSResolver r;
  EXPECT_TRUE(lines().empty());
}

TEST_F(DnsLog, RecordReaders) {
  const std::string a("\xc0\x00\x02\xff", 4);
  EXPECT_EQ(tools::ipv4_to_string(a.data(), a.size()), boost::optional<std::string>("192.0.2.255"));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(tools::ipv4_to_string("abc", 3), boost::none);
  EXPECT_EQ(lines(), std::vector<std::string>{"net.dns|Invalid IPv4 address: abc"});

  const std::string v6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
  EXPECT_EQ(tools::ipv6_to_string(v6.data(), v6.size()), boost::optional<std::string>("2001:db8::1"));
  EXPECT_EQ(tools::ipv6_to_string(v6.data(), 15), boost::none);
  lines();

  const std::string tlsa("\x03\x01\x01\xab", 4);
  EXPECT_EQ(tools::tlsa_to_string(tlsa.data(), 4), boost::optional<std::string>(tlsa));
  EXPECT_EQ(tools::tlsa_to_string(tlsa.data(), 3), boost::none);
  EXPECT_TRUE(lines().empty());
}

TEST(DnsAddress, UserAtDomainBecomesADnsName) {
  EXPECT_EQ(tools::DNSResolver::get_dns_format_from_oa_address("user@domain"), "user.domain");
  EXPECT_EQ(tools::DNSResolver::get_dns_format_from_oa_address("a@b@c"), "a.b@c");
  EXPECT_EQ(tools::DNSResolver::get_dns_format_from_oa_address("host.example"), "host.example");
}

TEST(DnsAddress, AddressFromOneRecord) {
  const std::string a95(95, 'T'), a106(106, 'I');
  const std::string key = "recipient_address=";
  struct {
    std::string record, address;
  } const cases[] = {
      {"oa1:tvk " + key + a95 + ";", a95},
      {"x oa1:tvk; recipient_name=me; " + key + a106 + "; tx_description=y;", a106},
      {"oa1:tvk " + key + a95.substr(1) + ";", ""},
      {"oa1:tvk " + key + a95 + "T;", ""},
      {"oa1:tvk " + key + a95, ""},
      {key + a95 + "; oa1:tvk", ""},                         // the key only before the prefix
      {"oa1:tvk " + key + "short; " + key + a95 + ";", ""},  // only the first key counts
      {"oa1:btc " + key + a95 + ";", ""},
      {"OA1:TVK " + key + a95 + ";", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::dns_utils::address_from_txt_record(c.record), c.address) << c.record;
}

TEST_F(DnsLog, AddressLookupWithConfirmation) {
  const std::string a95(95, 'T'), b95(95, 'U');
  std::vector<std::string> records;
  bool avail = true, valid = true;
  std::string asked;
  auto lookup = [&](const std::string& name, bool& a, bool& v) {
    asked = name;
    a = avail;
    v = valid;
    return records;
  };
  int confirmations = 0;
  std::vector<std::string> offered;
  bool offered_valid = false;
  auto confirm = [&](const std::string& url, const std::vector<std::string>& addresses, bool dnssec_valid) {
    ++confirmations;
    EXPECT_EQ(url, "user@example.test");
    offered = addresses;
    offered_valid = dnssec_valid;
    return addresses.back();
  };

  records = {"oa1:tvk recipient_address=" + a95 + ";", "v=spf1", "oa1:tvk recipient_address=" + b95 + ";",
             "oa1:tvk recipient_address=" + a95 + ";"};
  bool dnssec_valid = false;
  EXPECT_EQ(tools::dns_utils::get_account_address_as_str_from_url("user@example.test", dnssec_valid, confirm, lookup),
            a95);
  EXPECT_EQ(asked, "user.example.test");
  EXPECT_EQ(offered, (std::vector<std::string>{a95, b95, a95}));
  EXPECT_TRUE(offered_valid);
  EXPECT_TRUE(dnssec_valid);

  // Unsigned or bogus: the addresses still come back, flagged.
  for (const auto& flags : {std::make_pair(false, false), std::make_pair(true, false)}) {
    avail = flags.first;
    valid = flags.second;
    dnssec_valid = true;
    EXPECT_EQ(tools::dns_utils::addresses_from_url("user@example.test", dnssec_valid, lookup).size(), 3u);
    EXPECT_FALSE(dnssec_valid);
  }
  lines();

  records = {"oa1:tvk recipient_address=" + a95.substr(1) + ";", "plain text"};
  confirmations = 0;
  EXPECT_EQ(tools::dns_utils::get_account_address_as_str_from_url("user@example.test", dnssec_valid, confirm, lookup),
            "");
  EXPECT_EQ(confirmations, 0);
  EXPECT_EQ(lines(), std::vector<std::string>{"net.dns|wrong address: user@example.test"});
}

TEST_F(DnsLog, AgreementWaitIsBounded) {
  // The stand-in for an unreachable server: answers only once released, after
  // the call has given up; it owns everything it touches.
  struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> finished{0};
  };
  auto g = std::make_shared<gate>();
  auto lookup = [g](const std::string& name, bool& a, bool& v) {
    a = v = true;
    if (name == "slow") {
      std::unique_lock<std::mutex> lock(g->m);
      g->cv.wait(lock, [&] { return g->open; });
    }
    ++g->finished;
    return std::vector<std::string>{name == "slow" ? "late" : "r"};
  };

  std::vector<std::string> out = {"kept"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      tools::dns_utils::load_txt_records_from_dns(out, {"fast1", "slow"}, lookup, std::chrono::milliseconds(200)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, zeld_test::scaled(std::chrono::seconds(5)));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});

  // The silent name counts as failed; the others still decide.
  EXPECT_TRUE(tools::dns_utils::load_txt_records_from_dns(out, {"fast1", "slow", "fast2", "fast3"}, lookup,
                                                          std::chrono::milliseconds(200)));
  EXPECT_EQ(out, std::vector<std::string>{"r"});

  {
    std::lock_guard<std::mutex> lock(g->m);
    g->open = true;
  }
  g->cv.notify_all();
  EXPECT_TRUE(zeld_test::wait_until([&] { return g->finished >= 6; }, std::chrono::seconds(5)))
      << "lookups ended: " << g->finished;
  EXPECT_EQ(g->finished, 6);
}
