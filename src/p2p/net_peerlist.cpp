#include "p2p/net_peerlist.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <random>
#include <sstream>

#include "crypto/random.h"
#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"

namespace nodetool {

namespace {

// Runs op; an exception is logged under the operation's name and turns into false.
template <class Op>
bool guarded(const char* name, Op&& op) {
  try {
    return op();
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [" << name << "], what=" << e.what());
  } catch (...) {
    MCERROR("net", "Exception at [" << name << "], generic exception \"...\"");
  }
  return false;
}

// Keeps the stored pruning seed and RPC port where the new entry announces none.
peerlist_entry refreshed(const peerlist_entry& stored, const peerlist_entry& pe) {
  peerlist_entry n = pe;
  if (stored.pruning_seed && !pe.pruning_seed) n.pruning_seed = stored.pruning_seed;
  if (stored.rpc_port && !pe.rpc_port) n.rpc_port = stored.rpc_port;
  return n;
}

}  // namespace

bool peerlist_manager::init(peerlist_types&& peers, bool allow_local_ip) {
  tools::lock_guard lock(m_lock);
  if (!m_white.empty() || !m_gray.empty() || !m_anchor.empty()) return false;
  for (auto& pe : peers.white) m_white.insert(std::move(pe));
  for (auto& pe : peers.gray) m_gray.insert(std::move(pe));
  for (auto& ape : peers.anchor) m_anchor.insert(std::move(ape));
  m_allow_local_ip = allow_local_ip;
  publish_sizes();
  return true;
}

std::size_t peerlist_manager::get_white_count() const { return m_white_size.load(std::memory_order_relaxed); }

std::size_t peerlist_manager::get_gray_count() const { return m_gray_size.load(std::memory_order_relaxed); }

// However the change ends, a throw included. The lock is taken again (it is
// recursive): the analysis sees the lambda as a function of its own.
tesso::misc_utils::auto_scope_leave_caller peerlist_manager::sizes_published_on_leave() {
  return tesso::misc_utils::create_scope_leave_handler([this] {
    tools::lock_guard again(m_lock);
    publish_sizes();
  });
}

void peerlist_manager::publish_sizes() {
  // Written only when moved: the readers (every get_info) then share the
  // line unwritten.
  if (m_white_size.load(std::memory_order_relaxed) != m_white.size())
    m_white_size.store(m_white.size(), std::memory_order_relaxed);
  if (m_gray_size.load(std::memory_order_relaxed) != m_gray.size())
    m_gray_size.store(m_gray.size(), std::memory_order_relaxed);
}

bool peerlist_manager::admitted(const peerlist_entry& pe) const {
  if (pe.adr.is_loopback()) return false;
  return m_allow_local_ip || !pe.adr.is_local();
}

void peerlist_manager::trim(peers_indexed& list, std::size_t limit) {
  auto& by = list.get<by_time>();
  while (list.size() > limit) by.erase(by.begin());
}

bool peerlist_manager::append_with_peer_white(const peerlist_entry& pe, bool trust_last_seen) {
  return guarded("peerlist_manager::append_with_peer_white()", [&] {
    tools::lock_guard lock(m_lock);
    const auto published = sizes_published_on_leave();
    if (!admitted(pe)) return true;
    auto& white = m_white.get<by_addr>();
    const auto found = white.find(pe.adr);
    if (found != white.end()) {
      peerlist_entry n = refreshed(*found, pe);
      if (!trust_last_seen) n.last_seen = found->last_seen;
      white.replace(found, n);
    } else {
      evict_host_from_peerlist(true, pe);
      m_white.insert(pe);
      trim(m_white, P2P_LOCAL_WHITE_PEERLIST_LIMIT);
    }
    m_gray.get<by_addr>().erase(pe.adr);
    return true;
  });
}

// Without the exception guard, so that a batch can log and skip one failing entry.
bool peerlist_manager::add_gray(const peerlist_entry& pe) {
  if (!admitted(pe)) return true;
  if (m_white.get<by_addr>().count(pe.adr)) return true;
  auto& gray = m_gray.get<by_addr>();
  const auto found = gray.find(pe.adr);
  if (found != gray.end()) {
    // Received lists are not trusted for times.
    peerlist_entry n = refreshed(*found, pe);
    n.last_seen = found->last_seen;
    gray.replace(found, n);
  } else {
    m_gray.insert(pe);
    trim(m_gray, P2P_LOCAL_GRAY_PEERLIST_LIMIT);
  }
  return true;
}

bool peerlist_manager::append_with_peer_gray(const peerlist_entry& pe) {
  return guarded("peerlist_manager::append_with_peer_gray()", [&] {
    tools::lock_guard lock(m_lock);
    const auto published = sizes_published_on_leave();
    return add_gray(pe);
  });
}

bool peerlist_manager::merge_into_gray(const std::vector<peerlist_entry>& entries, const entry_filter& filter) {
  tools::lock_guard lock(m_lock);
  const auto published = sizes_published_on_leave();
  for (const peerlist_entry& pe : entries)
    guarded("peerlist_manager::append_with_peer_gray()", [&] {
      // Taken again (it is recursive): the analysis sees a lambda as a function of its own.
      tools::lock_guard again(m_lock);
      return (filter && !filter(pe)) || add_gray(pe);
    });
  trim(m_gray, P2P_LOCAL_GRAY_PEERLIST_LIMIT);
  return true;
}

bool peerlist_manager::append_with_peer_anchor(const anchor_peerlist_entry& ape) {
  return guarded("peerlist_manager::append_with_peer_anchor()", [&] {
    tools::lock_guard lock(m_lock);
    m_anchor.insert(ape);  // an existing anchor keeps its first_seen
    return true;
  });
}

bool peerlist_manager::set_peer_just_seen(peerid_type peer, const tesso::net_utils::network_address& addr,
                                          std::uint32_t pruning_seed, std::uint16_t rpc_port,
                                          std::uint32_t rpc_credits_per_hash) {
  return guarded("peerlist_manager::set_peer_just_seen()", [&] {
    tools::lock_guard lock(m_lock);
    peerlist_entry pe{};
    pe.adr = addr;
    pe.id = peer;
    pe.last_seen = static_cast<std::int64_t>(std::time(nullptr));
    pe.pruning_seed = pruning_seed;
    pe.rpc_port = rpc_port;
    pe.rpc_credits_per_hash = rpc_credits_per_hash;
    return append_with_peer_white(pe, true);
  });
}

bool peerlist_manager::get_peerlist_head(std::vector<peerlist_entry>& out, bool anonymize, std::uint32_t depth) {
  tools::lock_guard lock(m_lock);
  const std::size_t pick = anonymize ? m_white.size() : depth;
  out.reserve(out.size() + std::min(pick, m_white.size()));
  const auto& by = m_white.get<by_time>();
  std::size_t taken = 0;
  for (auto it = by.rbegin(); it != by.rend() && taken < pick; ++it, ++taken) out.push_back(*it);
  if (anonymize) {
    std::shuffle(out.begin(), out.end(), crypto::random_device{});
    if (out.size() > depth) out.resize(depth);
    for (peerlist_entry& pe : out) pe.last_seen = 0;
  }
  return true;
}

bool peerlist_manager::get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white) const {
  tools::lock_guard lock(m_lock);
  gray.insert(gray.end(), m_gray.get<by_addr>().begin(), m_gray.get<by_addr>().end());
  white.insert(white.end(), m_white.get<by_addr>().begin(), m_white.get<by_addr>().end());
  return true;
}

bool peerlist_manager::get_peerlist(peerlist_types& peers) const {
  tools::lock_guard lock(m_lock);
  peers.white.reserve(peers.white.size() + m_white.size());
  peers.gray.reserve(peers.gray.size() + m_gray.size());
  peers.anchor.reserve(peers.anchor.size() + m_anchor.size());
  peers.white.insert(peers.white.end(), m_white.get<by_addr>().begin(), m_white.get<by_addr>().end());
  peers.gray.insert(peers.gray.end(), m_gray.get<by_addr>().begin(), m_gray.get<by_addr>().end());
  peers.anchor.insert(peers.anchor.end(), m_anchor.get<by_addr>().begin(), m_anchor.get<by_addr>().end());
  return true;
}

bool peerlist_manager::get_random_gray_peer(peerlist_entry& pe) {
  return guarded("peerlist_manager::get_random_gray_peer()", [&] {
    tools::lock_guard lock(m_lock);
    if (m_gray.empty()) return false;
    std::uniform_int_distribution<std::size_t> draw(0, m_gray.size() - 1);
    crypto::random_device rng;
    const auto& by = m_gray.get<by_time>();
    pe = *std::next(by.rbegin(), static_cast<std::ptrdiff_t>(draw(rng)));
    return true;
  });
}

bool peerlist_manager::remove_from_peer_white(const peerlist_entry& pe) {
  return guarded("peerlist_manager::remove_from_peer_white()", [&] {
    tools::lock_guard lock(m_lock);
    const auto published = sizes_published_on_leave();
    m_white.get<by_addr>().erase(pe.adr);
    return true;
  });
}

bool peerlist_manager::remove_from_peer_gray(const peerlist_entry& pe) {
  return guarded("peerlist_manager::remove_from_peer_gray()", [&] {
    tools::lock_guard lock(m_lock);
    const auto published = sizes_published_on_leave();
    m_gray.get<by_addr>().erase(pe.adr);
    return true;
  });
}

bool peerlist_manager::remove_from_peer_anchor(const tesso::net_utils::network_address& addr) {
  return guarded("peerlist_manager::remove_from_peer_anchor()", [&] {
    tools::lock_guard lock(m_lock);
    m_anchor.get<by_addr>().erase(addr);
    return true;
  });
}

bool peerlist_manager::get_and_empty_anchor_peerlist(std::vector<anchor_peerlist_entry>& out) {
  return guarded("peerlist_manager::get_and_empty_anchor_peerlist()", [&] {
    tools::lock_guard lock(m_lock);
    const auto& by = m_anchor.get<by_time>();
    out.reserve(out.size() + by.size());
    out.insert(out.end(), by.begin(), by.end());
    m_anchor.clear();
    return true;
  });
}

bool peerlist_manager::filter(bool white, const entry_filter& pick) {
  return guarded("peerlist_manager::filter()", [&] {
    tools::lock_guard lock(m_lock);
    const auto published = sizes_published_on_leave();
    auto& by = (white ? m_white : m_gray).get<by_addr>();
    for (auto it = by.begin(); it != by.end();) {
      if (pick(*it))
        it = by.erase(it);
      else
        ++it;
    }
    return true;
  });
}

bool peerlist_manager::evict_host_from_peerlist(bool white, const peerlist_entry& pe) {
  return filter(white, [&pe](const peerlist_entry& e) { return e.adr.is_same_host(pe.adr); });
}

std::string print_peerlist_to_string(const std::vector<peerlist_entry>& list) {
  return print_peerlist_to_string(list, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string print_peerlist_to_string(const std::vector<peerlist_entry>& list, std::int64_t now) {
  std::ostringstream s;
  for (const peerlist_entry& pe : list) {
    s << peerid_to_string(pe.id) << '\t' << pe.adr.str();
    s << " \trpc port ";
    if (pe.rpc_port)
      s << pe.rpc_port;
    else
      s << '-';
    s << " \trpc credits per hash ";
    if (pe.rpc_credits_per_hash)
      s << pe.rpc_credits_per_hash;
    else
      s << '-';
    s << " \tpruning seed " << std::hex << pe.pruning_seed << std::dec << " \tlast_seen: ";
    if (pe.last_seen == 0) {
      s << "never";
    } else {
      const std::int64_t t = now - pe.last_seen;
      char ago[96];
      std::snprintf(ago, sizeof(ago), "d%" PRId64 ".h%" PRId64 ".m%" PRId64 ".s%" PRId64, t / 86400, (t % 86400) / 3600,
                    (t % 3600) / 60, t % 60);
      s << ago;
    }
    s << '\n';
  }
  return s.str();
}

}  // namespace nodetool
