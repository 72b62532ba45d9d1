#include "common/dns_utils.h"

#include <unbound.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "common/threadpool.h"
#include "crypto/random.h"
#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.dns"

namespace tools {

namespace {

constexpr int DNS_TYPE_TXT = 16;
constexpr int DNS_CLASS_IN = 1;

// The root zone's trust anchors (key tags 19036 and 20326, RSA/SHA-256, SHA-256 digests).
const char* const* get_builtin_ds() {
  static const char* const ds[] = {
      ". IN DS 19036 8 2 49AAC11D7B6F6446702E54A1607371607A1A41855200FD2CE1CDDE32F24E8FB5\n",
      ". IN DS 20326 8 2 E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D\n",
      nullptr,
  };
  return ds;
}

const char* record_type_name(int type) {
  switch (type) {
    case 1: return "A";
    case 28: return "AAAA";
    case DNS_TYPE_TXT: return "TXT";
    case 52: return "TLSA";
    default: return "unknown";
  }
}

std::mutex instance_lock;

}  // namespace

struct DNSResolverData {
  ub_ctx* m_ub_context = nullptr;
};

boost::optional<std::string> txt_to_string(const char* src, std::size_t len) {
  if (len == 0) return boost::none;
  return std::string(src + 1, len - 1);
}

DNSResolver::DNSResolver() : m_data(std::make_unique<DNSResolverData>()) {
  m_data->m_ub_context = ub_ctx_create();
  if (m_data->m_ub_context == nullptr) {
    MERROR("Failed to create a DNS resolver context");
    return;
  }
  ub_ctx_resolvconf(m_data->m_ub_context, nullptr);
  ub_ctx_hosts(m_data->m_ub_context, nullptr);
  for (const char* const* ds = get_builtin_ds(); *ds != nullptr; ++ds) {
    MINFO("adding trust anchor: " << *ds);
    ub_ctx_add_ta(m_data->m_ub_context, *ds);
  }
}

DNSResolver::~DNSResolver() {
  if (m_data && m_data->m_ub_context != nullptr) ub_ctx_delete(m_data->m_ub_context);
}

DNSResolver& DNSResolver::instance() {
  std::lock_guard<std::mutex> lock(instance_lock);
  static DNSResolver resolver;
  return resolver;
}

std::vector<std::string> DNSResolver::get_record(const std::string& url, int record_type, record_reader reader,
                                                 bool& dnssec_available, bool& dnssec_valid) {
  std::vector<std::string> addresses;
  dnssec_available = false;
  dnssec_valid = false;
  if (m_data->m_ub_context == nullptr) return addresses;

  MDEBUG("Performing DNSSEC " << record_type_name(record_type) << " record query for " << url);
  ub_result* result = nullptr;
  if (ub_resolve(m_data->m_ub_context, url.c_str(), record_type, DNS_CLASS_IN, &result) != 0) {
    if (result != nullptr) ub_resolve_free(result);
    return addresses;
  }

  dnssec_available = result->secure || result->bogus;
  dnssec_valid = result->secure && !result->bogus;
  if (dnssec_available && !dnssec_valid)
    MWARNING("Invalid DNSSEC " << record_type_name(record_type) << " record signature for " << url << ": "
                               << (result->why_bogus != nullptr ? result->why_bogus : ""));
  if (result->havedata) {
    for (std::size_t i = 0; result->data[i] != nullptr; ++i) {
      boost::optional<std::string> text = reader(result->data[i], static_cast<std::size_t>(result->len[i]));
      if (text) {
        MINFO("Found " << record_type_name(record_type) << " record for " << url);
        addresses.push_back(std::move(*text));
      }
    }
  }
  ub_resolve_free(result);
  return addresses;
}

std::vector<std::string> DNSResolver::get_txt_record(const std::string& url, bool& dnssec_available,
                                                     bool& dnssec_valid) {
  return get_record(url, DNS_TYPE_TXT, txt_to_string, dnssec_available, dnssec_valid);
}

namespace dns_utils {

bool load_txt_records_from_dns(std::vector<std::string>& good_records, const std::vector<std::string>& dns_urls,
                               const txt_lookup& lookup) {
  const std::size_t n = dns_urls.size();
  if (n == 0) return false;

  std::vector<std::set<std::string>> records(n);
  // One byte per flag: the jobs of neighbouring names write them at the same time.
  std::deque<bool> avail(n, false), valid(n, false);

  crypto::random_device rd;
  const std::size_t first_index = std::uniform_int_distribution<std::size_t>(0, n - 1)(rd);

  threadpool& tpool = threadpool::getInstanceForIO();
  threadpool::waiter waiter(tpool);
  for (std::size_t i = 0; i < n; ++i) {
    tpool.submit(&waiter, [i, dns_urls, &lookup, &records, &avail, &valid]() {
      bool a = false, v = false;
      const std::vector<std::string> texts =
          lookup ? lookup(dns_urls[i], a, v) : DNSResolver::instance().get_txt_record(dns_urls[i], a, v);
      avail[i] = a;
      valid[i] = v;
      records[i].insert(texts.begin(), texts.end());
    });
  }
  if (!waiter.wait()) MWARNING("A DNS TXT query failed");

  std::size_t cur_index = first_index;
  do {
    const std::string& url = dns_urls[cur_index];
    if (!avail[cur_index]) {
      records[cur_index].clear();
      MDEBUG("DNSSEC not available for hostname: " << url << ", skipping.");
    }
    if (!valid[cur_index]) {
      records[cur_index].clear();
      MDEBUG("DNSSEC validation failed for hostname: " << url << ", skipping.");
    }
    cur_index = (cur_index + 1) % n;
  } while (cur_index != first_index);

  std::size_t num_valid_records = 0;
  for (const auto& s : records)
    if (!s.empty()) ++num_valid_records;
  if (num_valid_records < 2) {
    MWARNING("WARNING: no two valid DNS TXT records were received");
    return false;
  }

  std::map<std::set<std::string>, std::uint32_t> record_count;
  for (const auto& s : records)
    if (!s.empty()) ++record_count[s];

  auto good = record_count.begin();
  for (auto it = record_count.begin(); it != record_count.end(); ++it)
    if (it->second > good->second) good = it;

  MDEBUG("Found " << good->second << "/" << n << " matching records from " << num_valid_records << " valid records");
  if (good->second < n / 2 + 1) {
    MWARNING("WARNING: no majority of DNS TXT records matched (only " << good->second << "/" << n << ")");
    return false;
  }

  good_records.assign(good->first.begin(), good->first.end());
  return true;
}

}  // namespace dns_utils
}  // namespace tools
