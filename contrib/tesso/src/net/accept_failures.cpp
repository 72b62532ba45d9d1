/*
 * Decides which accept failures are worth a log line, so that a failing accept loop does not flood
 * the log. A failure yields a line when its error kind is new and then at most once per
 * repeat_interval; the first success ends the run, forgets the kinds and yields a closing line. An
 * empty string means there is nothing to log. m_failing marks a run and is set and cleared under
 * m_lock.
 */
#include "tesso/net/accept_failures.h"
#include "tesso/thread_annotations.h"

#include <sstream>

namespace tesso {
namespace net_utils {

constexpr std::chrono::seconds accept_failures::repeat_interval;

std::string accept_failures::failed(const boost::system::error_code& error, std::uint64_t connections,
                                    clock::time_point now) {
  tools::lock_guard guard(m_lock);
  if (!m_failing.exchange(true)) {
    m_since = now;
    m_failures = 0;
  }
  ++m_failures;
  // The value alone is ambiguous, as two categories can use the same number.
  const auto key = std::make_pair(std::string(error.category().name()), error.value());
  const auto found = m_kinds.find(key);
  std::ostringstream line;
  if (found == m_kinds.end()) {
    m_kinds.emplace(key, kind_t{now, 0});
    line << "Accept failed: " << error.message() << " (connections: " << connections
         << "); new clients wait until it succeeds again";
    return line.str();
  }
  kind_t& kind = found->second;
  ++kind.unlogged;
  if (now - kind.logged < repeat_interval) return {};
  line << "Accept still failing: " << error.message() << " (" << kind.unlogged << " more in "
       << std::chrono::duration_cast<std::chrono::seconds>(now - kind.logged).count()
       << " s; connections: " << connections << ")";
  kind.logged = now;
  kind.unlogged = 0;
  return line.str();
}

std::string accept_failures::succeeded(std::uint64_t connections, clock::time_point now) {
  if (!m_failing.load(std::memory_order_relaxed)) return {};
  tools::lock_guard guard(m_lock);
  // Two threads can both pass the unlocked check above; the exchange lets one of them report the
  // recovery.
  if (!m_failing.exchange(false)) return {};
  m_kinds.clear();
  std::ostringstream line;
  line << "Accept succeeds again (failures: " << m_failures << " in "
       << std::chrono::duration_cast<std::chrono::seconds>(now - m_since).count() << " s; connections: " << connections
       << ")";
  return line.str();
}

}  // namespace net_utils
}  // namespace tesso
