// Seed nodes, which give a zone its first peers, and the blocklist that DNS
// TXT records publish.

#include <boost/algorithm/string/split.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/dns_utils.h"
#include "crypto/random.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "tesso/misc_log_ex.h"
#include "net/parse.h"
#include "p2p/net_node.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

namespace {

using tesso::net_utils::network_address;
using tesso::net_utils::zone;

// The network has no public seed host of its own yet: the fallback is a
// reserved documentation address, so a node that goes online dials nothing real.
constexpr const char IP_SEED[] = "203.0.113.80";

constexpr const char* TOR_SEEDS[] = {
    "gjb42jdav6kzla6kympbljyrc637ogsfjg4zyrw7ao7tlpfqzvi3ocqu.onion:32880",
    "i37ykfwdpma5znqhy6jpgk5gw37nql3z2w4hme6qurp42aupw43oymli.onion:32880",
    "urqi2q6nizz5sxc7tyyotc4v3ijantprpkv44sml5sqczdbprp3iitwm.onion:32880",
    "7zai3goyud3a4l2p65vnfwvijpqchsrfbc4jmzmsqqmaml6cylpiis3j.onion:32880",
    "dyidgqeusl3tat4ewkgypvs75hjep3e2u4hina4bjalylr4auf2xtbnq.onion:32880",
    "riugx4226gk2fnprfrt3aqotg32wmwuric4sybluzm6b57c2swcst4rz.onion:32880",
};

constexpr const char* I2P_SEEDS[] = {
    "p2jy6ancfk64vin4u5cl7rsgxlv3igv33qsclmxtauv5exycxxsq.b32.i2p",
    "ynccwbanezwkmik4aaglg7lbib537wndumaoswct7os5o6crlzna.b32.i2p",
    "fcyvftmbgqjhuuc5ydlq4mfuzvso3bs5cc3fhru2oe3do5oxydra.b32.i2p",
};

constexpr std::size_t DNS_SEED_STACK_SIZE = 1048576;
constexpr std::size_t MIN_WANTED_SEED_NODES = 12;
constexpr std::time_t DNS_BLOCKLIST_LIFETIME = 691200;

std::uint16_t seed_p2p_port(cryptonote::network_type type) { return cryptonote::get_config(type).p2p_port; }

// Every local peer and client of this node is on 127.0.0.1.
bool covers_loopback(const tesso::net_utils::ipv4_network_subnet& subnet) {
  using tesso::net_utils::ipv4_network_subnet;
  const std::uint8_t bytes[4] = {127, 0, 0, 0};
  std::uint32_t loopback = 0;  // network order, as the subnets hold it
  std::memcpy(&loopback, bytes, sizeof(loopback));
  const std::uint8_t common = subnet.mask() < 8 ? subnet.mask() : 8;
  return ipv4_network_subnet::apply_mask(subnet.ip(), common) == ipv4_network_subnet::apply_mask(loopback, common);
}

}  // namespace

bool node_server_base::connect_to_seed(zone zone_id) {
  network_zone& zone = m_zones.at(zone_id);
  // Held across the connection tries: a second caller waits for this one's seeds.
  tools::lock_guard seed_lock(zone.m_seed_lock);
  const std::uint16_t default_port = seed_p2p_port(m_nettype);

  if (!zone.m_seeds_ready) {
    zone.m_seeds_ready = true;
    for (const std::string& seed : get_seed_nodes(zone_id)) {
      MDEBUG("Seed node: " << seed);
      zone.m_seed_nodes.push_back(net::get_network_address(seed, default_port).value());
    }
    MDEBUG("Number of seed nodes: " << zone.m_seed_nodes.size());
  }

  if (zone.m_seed_nodes.empty() || m_offline || !m_exclusive_peers.empty()) return true;

  crypto::random_device rd;
  std::size_t index = std::uniform_int_distribution<std::size_t>(0, zone.m_seed_nodes.size() - 1)(rd);
  std::size_t tries = 0;
  bool seed_in_use = false;
  for (;;) {
    if (zone.m_server.is_stop_signal_sent()) return false;

    peerlist_entry pe{};
    pe.adr = zone.m_seed_nodes[index];
    if (is_peer_used(pe))
      seed_in_use = true;
    else if (try_to_connect_and_handshake_with_new_peer(pe.adr, true, 0, white, 0))
      break;

    // each seed once from the random start, then the start seed again
    if (++tries <= zone.m_seed_nodes.size()) {
      index = (index + 1) % zone.m_seed_nodes.size();
      continue;
    }

    if (zone_id == zone::public_ && !m_fallback_seeds_added.test_and_set()) {
      MWARNING("Failed to connect to any of seed peers, trying fallback seeds");
      const std::size_t first_fallback = zone.m_seed_nodes.size();
      for (const std::string& seed : get_ip_seed_nodes()) {
        MDEBUG("Fallback seed node: " << seed);
        append_net_address(zone.m_seed_nodes, seed, default_port);
      }
      if (zone.m_seed_nodes.size() == first_fallback) {
        MWARNING("No fallback seeds, continuing without seeds");
        break;
      }
      // the counter goes on: each fallback seed gets one try
      index = first_fallback;
      continue;
    }

    if (!seed_in_use) MWARNING("Failed to connect to any of seed peers, continuing without seeds");
    break;
  }
  return true;
}

std::set<std::string> node_server_base::get_seed_nodes(zone zone_id) {
  switch (zone_id) {
    case zone::public_:
      return get_dns_seed_nodes();
    case zone::tor:
      if (m_nettype == cryptonote::MAINNET) return {std::begin(TOR_SEEDS), std::end(TOR_SEEDS)};
      return {};
    case zone::i2p:
      if (m_nettype == cryptonote::MAINNET) return {std::begin(I2P_SEEDS), std::end(I2P_SEEDS)};
      return {};
    default:
      break;
  }
  throw std::logic_error("Bad zone given to get_seed_nodes");
}

std::set<std::string> node_server_base::get_dns_seed_nodes() {
  if (!m_exclusive_peers.empty() || m_offline) return {};
  if (m_nettype == cryptonote::TESTNET || m_nettype == cryptonote::STAGENET) return get_ip_seed_nodes();
  if (m_nettype == cryptonote::FAKECHAIN) return {};
  if (!m_use_dns_seeds) {
    m_fallback_seeds_added.test_and_set();
    return get_ip_seed_nodes();
  }

  // Shared with the lookup threads; one that outlives the wait finds it gone.
  struct frame_t {
    tools::mutex lock;
    std::vector<std::vector<std::string>> results GUARDED_BY(lock);
  };
  auto frame = std::make_shared<frame_t>();
  {
    tools::lock_guard guard(frame->lock);
    frame->results.resize(m_dns_seed_hosts.size());
  }

  using lookup_t = std::function<std::vector<std::string>(const std::string&, bool&, bool&)>;
  const lookup_t lookup =
      m_ipv4_lookup ? m_ipv4_lookup : lookup_t{[](const std::string& host, bool& available, bool& valid) {
        return tools::DNSResolver::instance().get_ipv4(host, available, valid);
      }};

  boost::thread::attributes attrs;
  attrs.set_stack_size(DNS_SEED_STACK_SIZE);
  std::vector<boost::thread> threads;
  threads.reserve(m_dns_seed_hosts.size());
  for (std::size_t i = 0; i < m_dns_seed_hosts.size(); ++i) {
    std::weak_ptr<frame_t> weak = frame;
    threads.emplace_back(attrs, [weak, host = m_dns_seed_hosts[i], i, lookup] {
      MDEBUG("dns_threads[" << i << "] created for: " << host);
      std::vector<std::string> found;
      try {
        bool available = false;
        bool valid = false;  // the DNSSEC verdict does not matter for seeds
        found = lookup(host, available, valid);
      } catch (const std::exception& e) {
        MWARNING("dns_threads[" << i << "] failed: " << e.what());
      }
      MINFO("dns_threads[" << i << "] addr_str: " << host << "  number of results: " << found.size());
      if (const auto shared = weak.lock()) {
        tools::lock_guard guard(shared->lock);
        shared->results[i] = std::move(found);
      }
    });
  }

  MDEBUG("dns_threads created, now waiting for completion or timeout of " << m_dns_seed_deadline_ms << "ms");
  const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(m_dns_seed_deadline_ms);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].try_join_until(deadline)) {
      MWARNING("dns_threads[" << i << "] timed out");
      threads[i].detach();
    }
  }

  std::set<std::string> seeds;
  const std::string port = ":" + std::to_string(seed_p2p_port(m_nettype));
  {
    tools::lock_guard guard(frame->lock);
    for (std::size_t i = 0; i < frame->results.size(); ++i) {
      MDEBUG("DNS lookup for " << m_dns_seed_hosts[i] << ": " << frame->results[i].size() << " results");
      for (const auto& address : frame->results[i]) seeds.insert(address + port);
    }
  }

  if (seeds.size() < MIN_WANTED_SEED_NODES) {
    if (seeds.empty())
      MINFO("DNS seed node lookup either timed out or failed, falling back to defaults");
    else
      MINFO("Not enough DNS seed nodes found, using fallback defaults too");
    const auto fallback = get_ip_seed_nodes();
    seeds.insert(fallback.begin(), fallback.end());
    m_fallback_seeds_added.test_and_set();
  }
  return seeds;
}

std::set<std::string> node_server_base::get_ip_seed_nodes() const {
  if (m_nettype == cryptonote::FAKECHAIN) return {};
  return {std::string{IP_SEED} + ":" + std::to_string(seed_p2p_port(m_nettype))};
}

bool node_server_base::update_dns_blocklist() {
  if (!m_use_dns_blocklist || m_nettype != cryptonote::MAINNET) return true;

  static const std::vector<std::string> dns_urls = {"blocklist1.tarvikpulse.org", "blocklist2.tarvikpulse.org",
                                                    "blocklist3.tarvikpulse.org", "blocklist4.tarvikpulse.org",
                                                    "blocklist5.tarvikpulse.org", "blocklist6.tarvikpulse.org",
                                                    "blocklist7.tarvikpulse.org"};

  std::vector<std::string> records;
  if (!tools::dns_utils::load_txt_records_from_dns(records, dns_urls, m_txt_lookup)) return true;

  unsigned added = 0;
  for (const std::string& record : records) {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, record, [](char c) { return c == ';'; });
    for (const std::string& piece : pieces) {
      if (piece.empty()) continue;

      // Remote data never bans this node's own peers and clients, and never
      // shortens a ban the operator set: both bans only extend.
      const auto subnet = net::get_ipv4_subnet_address(piece, false);
      if (subnet) {
        if (covers_loopback(*subnet)) {
          MWARNING("Loopback subnet from DNS blocklist skipped: " << piece);
          continue;
        }
        block_subnet(*subnet, DNS_BLOCKLIST_LIFETIME, true);
        ++added;
        continue;
      }
      auto address = net::get_network_address(piece, 0);
      if (address) {
        if (address->is_loopback()) {
          MWARNING("Loopback address from DNS blocklist skipped: " << piece);
          continue;
        }
        block_host(std::move(*address), DNS_BLOCKLIST_LIFETIME, true);
        ++added;
        continue;
      }
      MWARNING("Invalid IP address or subnet from DNS blocklist: "
               << piece << " - " << address.error().category().name() << ":" << address.error().value());
    }
  }
  if (added > 0) MINFO(added << " addresses added to the blocklist");
  return true;
}

}  // namespace nodetool
