#pragma once
// DNS lookups with DNSSEC verdicts, and TXT data accepted only when a majority
// of several names publish the same validated records.

#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// Record readers: the text of one record's raw data, or nothing to skip it.
boost::optional<std::string> ipv4_to_string(const char* src, std::size_t len);
boost::optional<std::string> ipv6_to_string(const char* src, std::size_t len);
// The data without the length byte of its first string.
boost::optional<std::string> txt_to_string(const char* src, std::size_t len);
// The record data unchanged: usage, selector, matching type and association data.
boost::optional<std::string> tlsa_to_string(const char* src, std::size_t len);

struct DNSResolverData;

// A resolver that reads nothing from the system: private networks and tests.
// A name outside every stub zone goes to the forwarders, or to the root
// servers when there are none, so a closed set-up names a forwarder.
struct dns_config {
  std::vector<std::pair<std::string, std::string>> stub_zones;  // zone, "address@port"
  std::vector<std::string> forwarders;                          // "address@port"
  std::vector<std::string> trust_anchors;                       // added after the built-in ones
  std::vector<std::pair<std::string, std::string>> options;     // "name:", value
};

class DNSResolver {
 public:
  using record_reader = boost::optional<std::string> (*)(const char*, std::size_t);

  // Uses the system's resolver configuration and hosts file, with the root
  // zone's trust anchors so every answer carries a DNSSEC verdict.
  // DNS_PUBLIC ("tcp" or "tcp://a.b.c.d") switches to public resolvers over TCP.
  DNSResolver();
  explicit DNSResolver(const dns_config& config);
  ~DNSResolver();
  DNSResolver(DNSResolver&&) noexcept;
  DNSResolver& operator=(DNSResolver&&) noexcept;
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  // The process-wide resolver, created on first use.
  static DNSResolver& instance();
  // A new resolver of the caller's own, configured like the shared one.
  static DNSResolver create();

  // The texts the reader accepted, in answer order, whatever the verdict: the
  // caller decides from the two flags. A failed resolution gives nothing and
  // both flags false.
  std::vector<std::string> get_record(const std::string& url, int record_type, record_reader reader,
                                      bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_ipv4(const std::string& url, bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_ipv6(const std::string& url, bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_txt_record(const std::string& url, bool& dnssec_available, bool& dnssec_valid);
  // Queries "_<port>._tcp.<host>".
  std::vector<std::string> get_tlsa_tcp_record(boost::string_ref host, boost::string_ref port, bool& dnssec_available,
                                               bool& dnssec_valid);

  // "user@domain" is published as "user.domain"; only the first "@" is replaced.
  static std::string get_dns_format_from_oa_address(const std::string& oa_addr);

 private:
  std::unique_ptr<DNSResolverData> m_data;
};

namespace dns_utils {

// One TXT query: the shared resolver's in the node, a stand-in in tests.
using txt_lookup =
    std::function<std::vector<std::string>(const std::string& url, bool& dnssec_available, bool& dnssec_valid)>;

// The forwarders named by a DNS_PUBLIC value; empty when it is rejected.
std::vector<std::string> parse_dns_public(const char* s);

// The address text of an "oa1:tvk" record, or "" when it holds none.
std::string address_from_txt_record(const std::string& s);
// Addresses of the name's TXT records, in answer order, whatever the verdict.
// An empty `lookup` means the shared resolver.
std::vector<std::string> addresses_from_url(const std::string& url, bool& dnssec_valid, const txt_lookup& lookup = {});
using address_confirmer =
    std::function<std::string(const std::string& url, const std::vector<std::string>& addresses, bool dnssec_valid)>;
// The address the confirmer picks, or "" (and the confirmer is not asked) when there is none.
std::string get_account_address_as_str_from_url(const std::string& url, bool& dnssec_valid,
                                                const address_confirmer& confirm, const txt_lookup& lookup = {});

// Queries every name in parallel on the I/O pool. True, with the records in
// ascending order, when at least two names answered with valid DNSSEC and more
// than half of all names returned the identical set; `records` is untouched
// otherwise. An empty `lookup` means the shared resolver. Names still
// unanswered after `timeout` count as failed, so an unreachable DNS cannot
// stall the caller.
constexpr std::chrono::milliseconds TXT_LOOKUP_TIMEOUT{20000};
bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& dns_urls,
                               const txt_lookup& lookup = {}, std::chrono::milliseconds timeout = TXT_LOOKUP_TIMEOUT);

}  // namespace dns_utils
}  // namespace tools
