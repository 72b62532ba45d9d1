/*
 * Resolves names through libunbound with the root trust anchors loaded, and turns raw record data
 * into text with a reader chosen per record type. The typed queries share one path, which reports
 * the DNSSEC verdict in two flags and leaves judging it to the caller. Two consumers build on the
 * TXT query: one extracts recipient addresses and hands them to a confirmer, the other asks
 * several names on the I/O pool and accepts a record set only when more than half of all names
 * agree. Those jobs and the waiting caller share a reference-counted state guarded by its own
 * lock.
 */
#include "common/dns_utils.h"

#include <arpa/inet.h>
#include <unbound.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "common/threadpool.h"
#include "crypto/random.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.dns"

namespace tools {

namespace {

constexpr int DNS_TYPE_A = 1;
constexpr int DNS_TYPE_TXT = 16;
constexpr int DNS_TYPE_AAAA = 28;
constexpr int DNS_TYPE_TLSA = 52;
constexpr int DNS_CLASS_IN = 1;

// Public resolvers that answer over TCP on port 53.
const char* const DEFAULT_DNS_PUBLIC_ADDR[] = {
    "194.150.168.168",  // CCC
    "80.67.169.12",     // FDN
    "89.233.43.71",     // UncensoredDNS
    "109.69.8.51",      // digitalcourage
    "193.58.251.251",   // SkyDNS
};

// The root zone's trust anchors (RSA/SHA-256, SHA-256 digests). 38696 is the
// key the root is rolling to: without it every answer turns bogus once 20326
// no longer signs the root keys.
const char* const* get_builtin_ds() {
  // The closing nullptr ends the list: add_anchors walks it without a count, so a new anchor goes
  // before it.
  static const char* const ds[] = {
      ". IN DS 19036 8 2 49AAC11D7B6F6446702E54A1607371607A1A41855200FD2CE1CDDE32F24E8FB5\n",
      ". IN DS 20326 8 2 E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D\n",
      ". IN DS 38696 8 2 683D2D0ACB8C9B712A1948B27F741219298D0A450D612C483AF444A4C0FB2B16\n",
      nullptr,
  };
  return ds;
}

void add_anchors(ub_ctx* ctx) {
  for (const char* const* ds = get_builtin_ds(); *ds != nullptr; ++ds) {
    MINFO("adding trust anchor: " << *ds);
    ub_ctx_add_ta(ctx, *ds);
  }
}

// The separator depends on the text so far, not on the position, so leading empty items leave no
// comma.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Used for log lines only: a type that reads "unknown" here is still queried.
const char* record_type_name(int type) {
  switch (type) {
    case DNS_TYPE_A:
      return "A";
    case DNS_TYPE_AAAA:
      return "AAAA";
    case DNS_TYPE_TXT:
      return "TXT";
    case DNS_TYPE_TLSA:
      return "TLSA";
    default:
      return "unknown";
  }
}

// Serialises the first call's build of the shared resolver; no field carries
// GUARDED_BY: once built it is used unlocked, as the resolver library's
// context may be queried from many threads at once.
tools::mutex instance_lock;

}  // namespace

// Has no destructor of its own, so its owner must delete the context before letting go of this
// struct. The destructor and the move assignment of DNSResolver both do.
struct DNSResolverData {
  ub_ctx* m_ub_context = nullptr;
};

boost::optional<std::string> ipv4_to_string(const char* src, std::size_t len) {
  if (len < 4) {
    MERROR("Invalid IPv4 address: " << std::string(src, len));
    return boost::none;
  }
  // Read as unsigned: where char is signed, the byte 192 would print as -64.
  const auto* b = reinterpret_cast<const unsigned char*>(src);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

boost::optional<std::string> ipv6_to_string(const char* src, std::size_t len) {
  if (len != 16) {
    MERROR("Invalid IPv6 address of " << len << " bytes");
    return boost::none;
  }
  // INET6_ADDRSTRLEN already counts the terminating zero.
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, src, text, sizeof(text)) == nullptr) return boost::none;
  return std::string(text);
}

boost::optional<std::string> txt_to_string(const char* src, std::size_t len) {
  if (len == 0) return boost::none;
  // The byte 5 followed by "hello" (len 6) gives "hello". A lone length byte (len 1) gives an
  // empty text, which still counts as a record, unlike len 0.
  return std::string(src + 1, len - 1);
}

boost::optional<std::string> tlsa_to_string(const char* src, std::size_t len) {
  // Usage, selector and matching type take one byte each, so 4 is the shortest data with any
  // association data. The result is binary and may contain zero bytes.
  if (len < 4) return boost::none;
  return std::string(src, len);
}

DNSResolver::DNSResolver() : m_data(std::make_unique<DNSResolverData>()) {
  std::vector<std::string> dns_public_addr;
  if (const char* env = std::getenv("DNS_PUBLIC")) {
    dns_public_addr = dns_utils::parse_dns_public(env);
    // Not fatal: the list stays empty and the system's configuration is used below.
    if (dns_public_addr.empty()) MERROR("Failed to parse DNS_PUBLIC");
  }

  m_data->m_ub_context = ub_ctx_create();
  if (m_data->m_ub_context == nullptr) {
    MERROR("Failed to create a DNS resolver context");
    // Leaves an object with a null context. It can still be used and destroyed: get_record then
    // finds nothing and reports both flags false.
    return;
  }
  ub_ctx* ctx = m_data->m_ub_context;
  if (!dns_public_addr.empty()) {
    MCINFO("global", "Using public DNS server(s): " << join(dns_public_addr) << " (TCP)");
    for (const auto& ip : dns_public_addr) ub_ctx_set_fwd(ctx, ip.c_str());
    // Forwarders from DNS_PUBLIC are reached over TCP alone, so both options are needed: one stops
    // UDP, the other keeps TCP on.
    ub_ctx_set_option(ctx, "do-udp:", "no");
    ub_ctx_set_option(ctx, "do-tcp:", "yes");
  } else {
    // A null file name makes libunbound read the system's default resolver and hosts files.
    ub_ctx_resolvconf(ctx, nullptr);
    ub_ctx_hosts(ctx, nullptr);
  }
  add_anchors(ctx);
}

DNSResolver::DNSResolver(const dns_config& config) : m_data(std::make_unique<DNSResolverData>()) {
  m_data->m_ub_context = ub_ctx_create();
  if (m_data->m_ub_context == nullptr) {
    MERROR("Failed to create a DNS resolver context");
    return;
  }
  ub_ctx* ctx = m_data->m_ub_context;
  // Options, zones and anchors have to be in place before the first query, because libunbound
  // fixes its configuration when it starts resolving.
  for (const auto& opt : config.options) ub_ctx_set_option(ctx, opt.first.c_str(), opt.second.c_str());
  // The final 0 turns priming off, so the given server is used as it stands instead of being asked
  // for the zone's name servers first.
  for (const auto& stub : config.stub_zones) ub_ctx_set_stub(ctx, stub.first.c_str(), stub.second.c_str(), 0);
  for (const auto& fwd : config.forwarders) ub_ctx_set_fwd(ctx, fwd.c_str());
  add_anchors(ctx);
  for (const auto& ta : config.trust_anchors) ub_ctx_add_ta(ctx, ta.c_str());
}

DNSResolver::~DNSResolver() {
  // After a move m_data is null, hence the first test.
  if (m_data && m_data->m_ub_context != nullptr) ub_ctx_delete(m_data->m_ub_context);
}

DNSResolver::DNSResolver(DNSResolver&&) noexcept = default;
// Written out because the defaulted version would destroy the old DNSResolverData without deleting
// its context. The source is left with a null m_data, which get_record and the destructor both
// accept.
DNSResolver& DNSResolver::operator=(DNSResolver&& other) noexcept {
  if (this != &other) {
    if (m_data && m_data->m_ub_context != nullptr) ub_ctx_delete(m_data->m_ub_context);
    m_data = std::move(other.m_data);
  }
  return *this;
}

DNSResolver DNSResolver::create() { return DNSResolver(); }

DNSResolver& DNSResolver::instance() {
  tools::lock_guard lock(instance_lock);
  static DNSResolver resolver;
  return resolver;
}

// Runs one blocking query and passes each raw record through the reader, dropping those it
// rejects. Both flags are cleared first, so the early returns cannot leave a caller's old values
// standing.
std::vector<std::string> DNSResolver::get_record(const std::string& url, int record_type, record_reader reader,
                                                 bool& dnssec_available, bool& dnssec_valid) {
  std::vector<std::string> addresses;
  dnssec_available = false;
  dnssec_valid = false;
  if (!m_data || m_data->m_ub_context == nullptr) return addresses;

  MDEBUG("Performing DNSSEC " << record_type_name(record_type) << " record query for " << url);
  ub_result* result = nullptr;
  if (ub_resolve(m_data->m_ub_context, url.c_str(), record_type, DNS_CLASS_IN, &result) != 0) {
    if (result != nullptr) ub_resolve_free(result);
    return addresses;
  }

  // A signed answer that checks out gives true/true, one that fails validation gives true/false,
  // and one from an unsigned zone, neither secure nor bogus, gives false/false.
  dnssec_available = result->secure || result->bogus;
  dnssec_valid = result->secure && !result->bogus;
  if (dnssec_available && !dnssec_valid)
    MWARNING("Invalid DNSSEC " << record_type_name(record_type) << " record signature for " << url << ": "
                               << (result->why_bogus != nullptr ? result->why_bogus : ""));
  if (result->havedata) {
    // The data array ends with a null pointer, and len runs parallel to it. Lengths are needed
    // because record data may contain zero bytes.
    for (std::size_t i = 0; result->data[i] != nullptr; ++i) {
      boost::optional<std::string> text = reader(result->data[i], static_cast<std::size_t>(result->len[i]));
      if (text) {
        MINFO("Found " << record_type_name(record_type) << " record for " << url);
        addresses.push_back(std::move(*text));
      }
    }
  }
  // The reader has copied the texts by now; the raw data goes away with the result.
  ub_resolve_free(result);
  return addresses;
}

std::vector<std::string> DNSResolver::get_txt_record(const std::string& url, bool& dnssec_available,
                                                     bool& dnssec_valid) {
  return get_record(url, DNS_TYPE_TXT, txt_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_ipv4(const std::string& url, bool& dnssec_available, bool& dnssec_valid) {
  return get_record(url, DNS_TYPE_A, ipv4_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_ipv6(const std::string& url, bool& dnssec_available, bool& dnssec_valid) {
  return get_record(url, DNS_TYPE_AAAA, ipv6_to_string, dnssec_available, dnssec_valid);
}

std::vector<std::string> DNSResolver::get_tlsa_tcp_record(boost::string_ref host, boost::string_ref port,
                                                          bool& dnssec_available, bool& dnssec_valid) {
  std::string name = "_";
  // Port "443" and host "example.com" give "_443._tcp.example.com". The sizes are passed along
  // because a string_ref need not end in a zero byte.
  name.append(port.data(), port.size()).append("._tcp.").append(host.data(), host.size());
  return get_record(name, DNS_TYPE_TLSA, tlsa_to_string, dnssec_available, dnssec_valid);
}

std::string DNSResolver::get_dns_format_from_oa_address(const std::string& oa_addr) {
  std::string addr = oa_addr;
  const auto at = addr.find('@');
  if (at != std::string::npos) addr[at] = '.';
  return addr;
}

namespace dns_utils {

std::vector<std::string> parse_dns_public(const char* s) {
  unsigned ip0, ip1, ip2, ip3;
  char c;
  std::vector<std::string> dns_public_addr;
  if (std::string(s) == "tcp") {
    dns_public_addr.assign(std::begin(DEFAULT_DNS_PUBLIC_ADDR), std::end(DEFAULT_DNS_PUBLIC_ADDR));
    MWARNING("Using default public DNS server(s): " << join(dns_public_addr) << " (TCP)");
  } else if (std::sscanf(s, "tcp://%u.%u.%u.%u%c", &ip0, &ip1, &ip2, &ip3, &c) == 4) {
    // %u also accepts numbers above 255, so the range needs its own check.
    if (ip0 > 255 || ip1 > 255 || ip2 > 255 || ip3 > 255) {
      MERROR("Invalid IP: " << s << ", using default");
    } else {
      dns_public_addr.emplace_back(s + 6);
    }
  } else {
    MERROR("Invalid DNS_PUBLIC contents, ignored");
  }
  return dns_public_addr;
}

std::string address_from_txt_record(const std::string& s) {
  const auto pos = s.find("oa1:tvk");
  if (pos == std::string::npos) return {};
  static const std::string key = "recipient_address=";
  // Searched from the tag onwards, so a key that stands before "oa1:tvk" is ignored.
  const auto pos2 = s.find(key, pos);
  if (pos2 == std::string::npos) return {};
  const auto start = pos2 + key.size();
  const auto end = s.find(';', start);
  // The closing ';' is required: without it a cut-off record could pass for a complete one.
  if (end == std::string::npos) return {};
  const auto len = end - start;
  // Only the length is tested, not the characters, so a match is a candidate and not a verified
  // address.
  if (len != 95 && len != 106) return {};
  return s.substr(start, len);
}

std::vector<std::string> addresses_from_url(const std::string& url, bool& dnssec_valid, const txt_lookup& lookup) {
  const std::string name = DNSResolver::get_dns_format_from_oa_address(url);
  // Start as false, so a supplied lookup that leaves the flags alone counts as not validated.
  bool dnssec_available = false;
  dnssec_valid = false;
  const std::vector<std::string> records =
      lookup ? lookup(name, dnssec_available, dnssec_valid)
             : DNSResolver::instance().get_txt_record(name, dnssec_available, dnssec_valid);
  // Matters for a supplied lookup, which could report valid without available; get_record sets
  // valid only together with available.
  dnssec_valid = dnssec_available && dnssec_valid;
  std::vector<std::string> addresses;
  for (const auto& rec : records) {
    std::string addr = address_from_txt_record(rec);
    if (!addr.empty()) addresses.push_back(std::move(addr));
  }
  return addresses;
}

std::string get_account_address_as_str_from_url(const std::string& url, bool& dnssec_valid,
                                                const address_confirmer& confirm, const txt_lookup& lookup) {
  const std::vector<std::string> addresses = addresses_from_url(url, dnssec_valid, lookup);
  if (addresses.empty()) {
    MERROR("wrong address: " << url);
    return {};
  }
  // The confirmer also gets addresses whose DNSSEC check failed, so it has to weigh dnssec_valid
  // itself. Its answer is returned unchanged.
  return confirm(url, addresses, dnssec_valid);
}

namespace {

// Shared with the jobs, which may outlive a call that stopped waiting.
struct txt_lookup_state {
  // Sized once for all names; each job writes only the slot of its own index. A slot whose job has
  // not answered keeps no records and false flags, which reads as a failed name.
  explicit txt_lookup_state(std::size_t n) : records(n), avail(n, false), valid(n, false) {}
  tools::mutex lock;
  tools::condition_variable done_cv;
  std::size_t done GUARDED_BY(lock) = 0;
  std::vector<std::set<std::string>> records GUARDED_BY(lock);
  // One byte per flag: the jobs of neighbouring names write them at the same time.
  std::deque<bool> avail GUARDED_BY(lock), valid GUARDED_BY(lock);
};

}  // namespace

bool load_txt_records_from_dns(std::vector<std::string>& good_records, const std::vector<std::string>& dns_urls,
                               const txt_lookup& lookup, std::chrono::milliseconds timeout) {
  const std::size_t n = dns_urls.size();
  // Must come first: with n = 0 the upper bound n - 1 below would wrap around.
  if (n == 0) return false;

  crypto::random_device rd;
  // Sets only the order in which the names are checked further down; each of them is visited
  // whatever the start.
  const std::size_t first_index = std::uniform_int_distribution<std::size_t>(0, n - 1)(rd);

  auto state = std::make_shared<txt_lookup_state>(n);
  threadpool& tpool = threadpool::getInstanceForIO();
  // Leaf jobs are always queued, never run on this thread, so the wait below
  // stays bounded however long one query takes.
  for (std::size_t i = 0; i < n; ++i) {
    // The job owns copies of the URL and the lookup and a share of the state, so it touches
    // nothing of this call's stack if it runs on after a timeout.
    tpool.submit(
        nullptr,
        [i, url = dns_urls[i], lookup, state]() {
          bool a = false, v = false;
          std::vector<std::string> texts;
          // A failed query must still reach the ++done below, or the caller would wait out the
          // whole timeout for it.
          try {
            texts = lookup ? lookup(url, a, v) : DNSResolver::instance().get_txt_record(url, a, v);
          } catch (const std::exception& e) {
            MWARNING("A DNS TXT query failed: " << e.what());
            a = v = false;
            texts.clear();
          }
          // Taken after the query, so slow lookups run side by side and the lock covers just the
          // storing.
          tools::lock_guard guard(state->lock);
          state->avail[i] = a;
          state->valid[i] = v;
          state->records[i].insert(texts.begin(), texts.end());
          ++state->done;
          state->done_cv.notify_all();
        },
        true);
  }

  std::vector<std::set<std::string>> records;
  std::deque<bool> avail, valid;
  {
    // One fixed deadline for the whole wait: a timeout restarted at each wake-up would grow with
    // every answer that trickles in.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    tools::unique_lock guard(state->lock);
    while (state->done != n)
      if (!state->done_cv.wait_until(guard, deadline)) break;
    if (state->done != n)
      MWARNING("DNS TXT queries timed out: " << (n - state->done) << "/" << n << " names did not answer");
    // A name that answers later writes into the shared state only.
    records = state->records;
    // These are copies, so the evaluation below needs no lock and late answers cannot change it.
    avail = state->avail;
    valid = state->valid;
  }

  std::size_t cur_index = first_index;
  // Goes round the ring once: with n = 3 and start 2 it visits 2, 0, 1. It ends because n is at
  // least 1.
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
  // This is what refuses a single name: with n = 1 the majority test below would ask for 1 match
  // and pass.
  if (num_valid_records < 2) {
    MWARNING("WARNING: no two valid DNS TXT records were received");
    return false;
  }

  // Counts whole sets, so the order and repetition of records within one answer do not matter: "a,
  // b" matches "b, a", but not "a" alone.
  std::map<std::set<std::string>, std::uint32_t> record_count;
  for (const auto& s : records)
    if (!s.empty()) ++record_count[s];

  // There is at least one entry, as two non-empty sets were counted above. On a tie the first
  // entry stays, which cannot matter: two different sets cannot both hold more than half of the
  // names.
  auto good = record_count.begin();
  for (auto it = record_count.begin(); it != record_count.end(); ++it)
    if (it->second > good->second) good = it;

  MDEBUG("Found " << good->second << "/" << n << " matching records from " << num_valid_records << " valid records");
  // Measured against all names, not just those that answered: 4 names need 3 matches, 5 need 3,
  // and 7 need 4, so three identical answers out of 7 fail even if the other four are silent.
  if (good->second < n / 2 + 1) {
    MWARNING("WARNING: no majority of DNS TXT records matched (only " << good->second << "/" << n << ")");
    return false;
  }

  // The output is first written here, after the last check. A set iterates in ascending order,
  // hence the sorted result.
  good_records.assign(good->first.begin(), good->first.end());
  return true;
}

}  // namespace dns_utils
}  // namespace tools
