#include "tesso/net/connection_refusals.h"

#include <iterator>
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
    found->second = host_t{now, 0};
    return line.str();
  }
  // Many hosts refused once each must not grow the table for good.
  if (m_hosts.size() >= max_hosts)
    for (auto it = m_hosts.begin(); it != m_hosts.end();)
      it = now - it->second.logged >= repeat_interval ? m_hosts.erase(it) : std::next(it);
  m_hosts.emplace(host, host_t{now, 0});
  return line.str();
}

}  // namespace net_utils
}  // namespace tesso
