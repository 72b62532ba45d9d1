#include "daemon/service_operations.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/platform/service_control.h"
#include "common/scoped_message_writer.h"
#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon"

namespace windows {

namespace {

enum class message_tone { plain, success, failure };

void write_message(message_tone tone, const std::string& text) {
  switch (tone) {
    case message_tone::plain:
      tools::msg_writer() << text;
      break;
    case message_tone::success:
      tools::success_msg_writer() << text;
      break;
    case message_tone::failure:
      tools::fail_msg_writer() << text;
      break;
  }
}

constexpr std::chrono::milliseconds success_pause{1500};

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

pause_function g_pause = &sleep_pause;

std::string get_last_error() { return platform::service_last_error(); }

bool fail(const std::string& what) {
  write_message(message_tone::failure, what + get_last_error());
  return false;
}

bool succeed(const std::string& what) {
  write_message(message_tone::success, what);
  g_pause(success_pause);
  return true;
}

// Closes a manager or service handle on every way out.
class handle_guard {
 public:
  explicit handle_guard(platform::sc_handle handle) : m_handle(handle) {}
  ~handle_guard() {
    if (m_handle) platform::close_service_handle(m_handle);
  }
  handle_guard(const handle_guard&) = delete;
  handle_guard& operator=(const handle_guard&) = delete;
  platform::sc_handle get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  platform::sc_handle m_handle;
};

void relaunch_as_admin(const std::string& command, const std::string& arguments) {
  // This platform has no elevation: a process lacking the rights cannot gain them itself.
  (void)command;
  (void)arguments;
  write_message(message_tone::failure, std::string("Admin relaunch failed: ") + std::strerror(EPERM));
}

// Whether the arguments carry an RPC password, which the service record would keep in clear.
bool has_rpc_password(const std::string& arguments) {
  static const std::string option = "--rpc-login";
  const std::vector<std::string> args = platform::split_command_line(arguments);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::size_t eq = a.find('=');
    const std::string word = a.substr(0, eq);
    // The option parser takes unambiguous abbreviations too.
    if (word.size() < 7 || option.compare(0, word.size(), word) != 0) continue;
    const std::string value = eq != std::string::npos ? a.substr(eq + 1) : (i + 1 < args.size() ? args[i + 1] : "");
    if (value.find(':') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

pause_function set_pause_function(pause_function pause) {
  const pause_function previous = g_pause;
  g_pause = pause ? pause : &sleep_pause;
  return previous;
}

bool check_admin(bool& is_admin) {
  bool answer = false;
  if (!platform::service_admin_check(answer)) return fail("Permissions check failed: ");
  is_admin = answer;
  return true;
}

bool ensure_admin(const std::string& arguments) {
  bool is_admin = false;
  if (!check_admin(is_admin)) return false;
  if (is_admin) return true;
  relaunch_as_admin(tesso::string_tools::get_current_module_path(), arguments);
  return false;
}

bool install_service(const std::string& service_name, const std::string& arguments) {
  if (has_rpc_password(arguments)) {
    write_message(message_tone::failure,
                  "Refusing to store the RPC password in the service's command line: give rpc-login in the "
                  "configuration file or in RPC_LOGIN instead");
    return false;
  }
  // The path is quoted whole, so that a blank in it does not split it.
  std::string command = platform::quote_command_argument(tesso::string_tools::get_current_module_path());
  if (command.empty() || command.front() != '"') command = '"' + command + '"';
  command += arguments;

  handle_guard manager(platform::open_sc_manager(platform::sc_manager_connect | platform::sc_manager_create_service));
  if (!manager) return fail("Couldn't connect to service manager: ");
  handle_guard service(platform::create_service(manager.get(), service_name, service_name, 0,
                                                platform::service_win32_own_process, platform::service_demand_start,
                                                platform::service_error_normal, command));
  if (!service) return fail("Couldn't create service: ");
  return succeed("Service installed");
}

bool uninstall_service(const std::string& service_name) {
  handle_guard manager(platform::open_sc_manager(platform::sc_manager_connect));
  if (!manager) return fail("Couldn't connect to service manager: ");
  handle_guard service(
      platform::open_service(manager.get(), service_name, platform::service_delete | platform::service_query_status));
  if (!service) return fail("Couldn't find service: ");
  if (!platform::delete_service(service.get())) return fail("Couldn't uninstall service: ");
  return succeed("Service uninstalled");
}

bool start_service(const std::string& service_name) {
  write_message(message_tone::plain, "Starting service");
  handle_guard manager(platform::open_sc_manager(platform::sc_manager_connect));
  if (!manager) return fail("Couldn't connect to service manager: ");
  handle_guard service(platform::open_service(manager.get(), service_name, platform::service_start));
  if (!service) return fail("Couldn't find service: ");
  if (!platform::start_service(service.get())) return fail("Service start request failed: ");
  return succeed("Service started");
}

bool stop_service(const std::string& service_name) {
  write_message(message_tone::plain, "Stopping service");
  handle_guard manager(platform::open_sc_manager(platform::sc_manager_connect));
  if (!manager) return fail("Couldn't connect to service manager: ");
  handle_guard service(
      platform::open_service(manager.get(), service_name, platform::service_stop | platform::service_query_status));
  if (!service) return fail("Couldn't find service: ");
  platform::service_status status;
  if (!platform::control_service(service.get(), platform::service_control_stop, status))
    return fail("Couldn't request service stop: ");
  return succeed("Service stopped");
}

}  // namespace windows
