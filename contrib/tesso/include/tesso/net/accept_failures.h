#pragma once
// What an operator sees of a listening socket whose accepts fail (out of
// descriptors, out of memory): the first failure of each kind at once, then
// one line a minute per kind while it lasts, and one line once an accept
// succeeds again. The server's own error lines are for developers and hidden
// at the default level.

#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {

class accept_failures {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds repeat_interval{60};

  // The line to log for this failure, or empty while the last one of its kind is recent.
  std::string failed(const boost::system::error_code& error, std::uint64_t connections, clock::time_point now);
  // The line to log when this success ends a run of failures, else empty.
  std::string succeeded(std::uint64_t connections, clock::time_point now);

 private:
  struct kind_t {
    clock::time_point logged{};
    std::uint64_t unlogged = 0;
  };
  std::atomic<bool> m_failing{false};  // keeps the lock off the path of every good accept
  tools::mutex m_lock;
  std::map<std::pair<std::string, int>, kind_t> m_kinds GUARDED_BY(m_lock);
  clock::time_point m_since GUARDED_BY(m_lock){};
  std::uint64_t m_failures GUARDED_BY(m_lock) = 0;
};

}  // namespace net_utils
}  // namespace tesso
