#pragma once
// DNS lookups with DNSSEC verdicts, and TXT data accepted only when a majority
// of several names publish the same validated records.

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tools {

// The text of a TXT record: the data without the length byte of its first string.
boost::optional<std::string> txt_to_string(const char* src, std::size_t len);

struct DNSResolverData;

class DNSResolver {
 public:
  using record_reader = boost::optional<std::string> (*)(const char*, std::size_t);

  // Uses the system's resolver configuration and hosts file, with the root
  // zone's trust anchors so every answer carries a DNSSEC verdict.
  DNSResolver();
  ~DNSResolver();
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  // The process-wide resolver, created on first use.
  static DNSResolver& instance();

  // The texts the reader accepted, in answer order, whatever the verdict: the
  // caller decides from the two flags. A failed resolution gives nothing and
  // both flags false.
  std::vector<std::string> get_record(const std::string& url, int record_type, record_reader reader,
                                      bool& dnssec_available, bool& dnssec_valid);
  std::vector<std::string> get_txt_record(const std::string& url, bool& dnssec_available, bool& dnssec_valid);

 private:
  std::unique_ptr<DNSResolverData> m_data;
};

namespace dns_utils {

// One TXT query: the shared resolver's in the node, a stand-in in tests.
using txt_lookup =
    std::function<std::vector<std::string>(const std::string& url, bool& dnssec_available, bool& dnssec_valid)>;

// Queries every name in parallel on the I/O pool. True, with the records in
// ascending order, when at least two names answered with valid DNSSEC and more
// than half of all names returned the identical set; `records` is untouched
// otherwise. An empty `lookup` means the shared resolver.
bool load_txt_records_from_dns(std::vector<std::string>& records, const std::vector<std::string>& dns_urls,
                               const txt_lookup& lookup = {});

}  // namespace dns_utils
}  // namespace tools
