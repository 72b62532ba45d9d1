// The background mining controller, the power query and the controller's sleeps.

#include <boost/thread/thread.hpp>
#include <algorithm>
#include <chrono>

#include "common/platform/power_status.h"
#include "cryptonote_basic/miner.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "miner"

namespace cryptonote {

namespace {

constexpr std::uint64_t STARTED_SAMPLE_PERIOD_MS = 10000;
constexpr std::uint64_t AFTER_START_PAUSE_MS = 1000;
constexpr std::int64_t MIN_EXTRA_SLEEP_MS = 5;

}  // namespace

boost::logic::tribool miner::on_battery_power() {
  switch (platform::power_status()) {
    case platform::power_source::mains:
      return false;
    case platform::power_source::battery:
      return true;
    case platform::power_source::unknown:
      break;
  }
  MERROR("couldn't query power status");
  return boost::logic::indeterminate;
}

bool miner::background_sleep(std::uint64_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  tools::unique_lock lock(m_stop_mutex);
  while (!m_background_interrupt)
    if (!m_stop_cond.wait_until(lock, deadline)) break;
  return !m_background_interrupt;
}

bool miner::background_interrupted() {
  tools::lock_guard lock(m_stop_mutex);
  return m_background_interrupt;
}

void miner::stop_background_controller() {
  if (!m_background_mining_thread) return;
  {
    tools::lock_guard lock(m_stop_mutex);
    m_background_interrupt = true;
  }
  m_stop_cond.notify_all();
  m_background_mining_thread->join();
  m_background_mining_thread.reset();
  m_is_background_mining_started = false;
}

bool miner::background_worker_thread() {
  background_sources& src = m_background_sources;
  std::uint64_t prev_total = 0, prev_idle = 0, current_total = 0, current_idle = 0;
  std::uint64_t prev_process = 0, current_process = 0;

  if (!src.system_times(prev_total, prev_idle)) {
    MERROR("get_system_times call failed, background mining will NOT work!");
    return false;
  }

  // Only stop() ends the controller: the stop flag also blinks while the
  // thread-count autodetection restarts the workers.
  while (!background_interrupted()) {
    const std::uint64_t period_ms =
        m_is_background_mining_started ? STARTED_SAMPLE_PERIOD_MS : m_min_idle_seconds * 1000;
    if (!src.sleep(period_ms)) {
      MDEBUG("background miner thread interrupted ");
      continue;
    }

    bool on_ac_power = true;
    if (!m_ignore_battery) {
      const boost::logic::tribool on_battery = src.on_battery();
      on_ac_power = static_cast<bool>(!on_battery);  // indeterminate counts as not on mains
    }

    if (m_is_background_mining_started) {
      if (!src.system_times(current_total, current_idle)) {
        MERROR("get_system_times call failed");
        continue;
      }
      if (!src.process_time(current_process)) {
        MERROR("get_process_time call failed!");
        continue;
      }
      const unsigned idle_percentage = get_percent_of_total(current_idle - prev_idle, current_total - prev_total);
      const unsigned process_percentage =
          get_percent_of_total(current_process - prev_process, current_total - prev_total);
      MDEBUG("idle percentage is " << idle_percentage << "%, miner percentage is " << process_percentage
                                   << "%, ac power : " << on_ac_power);
      if (idle_percentage + process_percentage < m_idle_threshold || !on_ac_power) {
        MINFO("cpu is " << idle_percentage << "% idle, idle threshold is " << unsigned(m_idle_threshold)
                        << "%, ac power : " << on_ac_power
                        << ", background mining stopping, thanks for your contribution!");
        m_is_background_mining_started = false;
        prev_process = 0;
        current_process = 0;
      } else {
        prev_process = current_process;
        const std::int64_t tuned = std::max<std::int64_t>(
            MIN_EXTRA_SLEEP_MS, m_miner_extra_sleep.load() + (static_cast<std::int64_t>(process_percentage) -
                                                              static_cast<std::int64_t>(m_mining_target)));
        m_miner_extra_sleep = tuned;
        MDEBUG("m_miner_extra_sleep " << tuned);
      }
      prev_total = current_total;
      prev_idle = current_idle;
    } else if (on_ac_power) {
      if (!src.system_times(current_total, current_idle)) {
        MERROR("get_system_times call failed");
        continue;
      }
      const unsigned idle_percentage = get_percent_of_total(current_idle - prev_idle, current_total - prev_total);
      MDEBUG("idle percentage is " << idle_percentage);
      if (idle_percentage >= m_idle_threshold) {
        MINFO("cpu is " << idle_percentage << "% idle, idle threshold is " << unsigned(m_idle_threshold)
                        << "%, ac power : " << on_ac_power << ", background mining started, good luck!");
        {
          tools::lock_guard lock(m_is_background_mining_started_mutex);
          m_is_background_mining_started = true;
        }
        m_is_background_mining_started_cond.notify_all();
        // The process time is taken once the workers had a moment to start.
        if (!src.sleep(AFTER_START_PAUSE_MS)) return true;
        if (!src.process_time(prev_process)) {
          m_is_background_mining_started = false;
          MERROR("get_process_time call failed!");
        }
      }
      prev_total = current_total;
      prev_idle = current_idle;
    }
    // On battery, or with the power state unknown, nothing is sampled: the
    // next sample on mains spans the whole time since the last one.
  }
  return true;
}

}  // namespace cryptonote
