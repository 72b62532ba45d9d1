/*
 * Thins out log lines about refused RPC connections to one per host and repeat_interval, counting
 * what is left out. m_hosts holds the time and count for a host, and m_by_line lists the same
 * hosts with the oldest line first, so expired ones are found at the front. Both change together
 * under m_lock, and an empty string means nothing to log.
 */
#include "tesso/net/connection_refusals.h"

#include <sstream>

namespace tesso {
namespace net_utils {

constexpr std::chrono::seconds connection_refusals::repeat_interval;
constexpr std::size_t connection_refusals::max_hosts;

std::string connection_refusals::refused(const std::string& host, const std::string& why, clock::time_point now) {
  tools::lock_guard guard(m_lock);
  auto found = m_hosts.find(host);
  if (found != m_hosts.end() && now - found->second.logged < repeat_interval) {
    ++found->second.unlogged;
    return {};
  }
  std::ostringstream line;
  line << "RPC connection from " << host << " refused: " << why;
  if (found != m_hosts.end()) {
    if (found->second.unlogged)
      line << "; " << found->second.unlogged << " more from this host in the "
           << std::chrono::duration_cast<std::chrono::seconds>(now - found->second.logged).count() << " s before";
    found->second.logged = now;
    found->second.unlogged = 0;
    // splice moves the node itself, so the stored iterator stays valid and nothing is allocated.
    m_by_line.splice(m_by_line.end(), m_by_line, found->second.at);
    return line.str();
  }
  // Many hosts refused once each must not grow the table for good, nor many
  // refused within one interval.
  if (m_hosts.size() >= max_hosts) {
    const auto forget_oldest = [this]() REQUIRES(m_lock) {
      m_hosts.erase(m_by_line.front());
      m_by_line.pop_front();
    };
    while (!m_by_line.empty() && now - m_hosts.at(m_by_line.front()).logged >= repeat_interval) forget_oldest();
    // With all hosts still inside the interval, the oldest goes anyway and its count is lost.
    if (m_hosts.size() >= max_hosts) forget_oldest();
  }
  const auto placed = m_hosts.emplace(host, host_t{now, 0, m_by_line.end()}).first;
  try {
    placed->second.at = m_by_line.insert(m_by_line.end(), host);
  } catch (...) {
    // A map entry without a list node would break the pairing, so it is taken back.
    m_hosts.erase(placed);
    throw;
  }
  return line.str();
}

std::size_t connection_refusals::hosts_kept() {
  tools::lock_guard guard(m_lock);
  return m_hosts.size();
}

}  // namespace net_utils
}  // namespace tesso
