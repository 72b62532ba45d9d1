#pragma once
// What an operator sees of the RPC servers' connection limits: the first
// refusal of a host at once, then at most one line a minute for that host
// while it goes on being refused, with the number refused in between.

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {

class connection_refusals {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds repeat_interval{60};
  // The most hosts kept. A new one past it forgets those without a line in
  // the last interval, or else the one whose line is the oldest.
  static constexpr std::size_t max_hosts = 1024;

  // The line to log for a refusal of `host` (`why` names the limit), or
  // empty while the host's last line is recent.
  std::string refused(const std::string& host, const std::string& why, clock::time_point now);
  std::size_t hosts_kept();

 private:
  struct host_t {
    clock::time_point logged{};
    std::uint64_t unlogged = 0;
    std::list<std::string>::iterator at;  // in m_by_line
  };
  tools::mutex m_lock;
  std::unordered_map<std::string, host_t> m_hosts GUARDED_BY(m_lock);
  std::list<std::string> m_by_line GUARDED_BY(m_lock);  // the hosts by their last line, the oldest first
};

}  // namespace net_utils
}  // namespace tesso
