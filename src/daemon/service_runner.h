#pragma once
// Runs a built daemon as a service: the service manager's dispatcher gets the
// calling thread, the daemon runs on the service's own thread, and the
// manager's stop and shutdown controls stop it.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/service_control.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

namespace windows {

template <typename T_daemon>
class t_service_runner final {
 public:
  // Blocks while the manager drives the daemon. False when the process was
  // not started by the manager, or the service could not take controls; the
  // daemon has not run then.
  static bool run(std::string name, T_daemon daemon) {
    sp_instance.reset(new t_service_runner(std::move(name), std::move(daemon)));
    std::vector<char> table_name(sp_instance->m_name.begin(), sp_instance->m_name.end());
    table_name.push_back('\0');
    const platform::service_table_entry table[] = {{table_name.data(), &service_main}, {nullptr, nullptr}};
    const bool dispatched = platform::start_service_ctrl_dispatcher(table);
    if (!dispatched)
      MCERROR("daemon", "Couldn't start the service control dispatcher: " << platform::service_last_error());
    // A service entry that could not register its handler never ran the daemon.
    bool registered = false;
    {
      tools::lock_guard lock(sp_instance->m_status_mutex);
      registered = sp_instance->m_status_handle != nullptr;
    }
    const bool ran = dispatched && registered;
    // The daemon goes here, not in the static destructors after main.
    sp_instance.reset();
    return ran;
  }

  static void service_main(unsigned /*argc*/, char** /*argv*/) {
    t_service_runner& self = *sp_instance;
    const platform::service_status_handle handle =
        platform::register_service_ctrl_handler(self.m_name, &on_state_change_request);
    {
      // A stop control may reach the dispatcher's thread, which reports with
      // the handle, as soon as the handler is registered.
      tools::lock_guard lock(self.m_status_mutex);
      self.m_status_handle = handle;
    }
    if (!handle) return;
    self.report_status(platform::service_start_pending);
    self.report_status(platform::service_running, platform::service_accept_stop | platform::service_accept_shutdown);
    try {
      self.m_daemon.run(false);
    } catch (const std::exception& e) {
      // A stop that came before the run leaves nothing to run.
      MCERROR("daemon", "Service run ended: " << e.what());
    }
    self.stop_sequence();
    // The registration stays: the service can be started again until it is uninstalled.
  }

  static void on_state_change_request(std::uint32_t control) {
    if (control != platform::service_control_stop && control != platform::service_control_shutdown) return;
    sp_instance->stop_sequence();
  }

  static inline std::unique_ptr<t_service_runner> sp_instance;

 private:
  t_service_runner(std::string name, T_daemon daemon) : m_name(std::move(name)), m_daemon(std::move(daemon)) {}

  void report_status(std::uint32_t state, std::uint32_t accepted = 0) {
    // The service thread and the dispatcher's thread both report.
    tools::lock_guard lock(m_status_mutex);
    m_status.current_state = state;
    m_status.controls_accepted = accepted;
    platform::set_service_status(m_status_handle, m_status);
  }

  // Both the control handler and the service entry come here for one stop.
  // One at a time, so that each one's stop pending and stopped stay together;
  // the second finds the daemon torn down and does not stop it again.
  void stop_sequence() {
    tools::lock_guard lock(m_stop_mutex);
    report_status(platform::service_stop_pending);
    if (!m_daemon_stopped) {
      m_daemon_stopped = true;
      try {
        m_daemon.stop();
      } catch (const std::exception& e) {
        MCERROR("daemon", "Service stop failed: " << e.what());
      }
    }
    report_status(platform::service_stopped);
  }

  // Lock order: m_stop_mutex, then m_status_mutex (a stop reports).
  tools::mutex m_stop_mutex;
  tools::mutex m_status_mutex;
  platform::service_status_handle m_status_handle GUARDED_BY(m_status_mutex) = nullptr;
  platform::service_status m_status GUARDED_BY(m_status_mutex) = {
      platform::service_win32, platform::service_stopped, 0, 0, 0, 0, 0};
  const std::string m_name;
  // Unguarded: the daemon orders its own run and stop.
  T_daemon m_daemon;
  bool m_daemon_stopped GUARDED_BY(m_stop_mutex) = false;
};

}  // namespace windows
