#pragma once
// The service manager the node's service operations talk to. On this platform
// it is a registry folder of service records: one record per service (its
// configuration and its last status), a control channel (a FIFO) per running
// service, and a process started from the recorded command line. The calls
// keep the shape of the manager's interface: handles with rights, a dispatcher
// that the service process hands its main thread to, status reports and
// controls.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Rights on the manager and on a service.
constexpr std::uint32_t sc_manager_connect = 0x0001;
constexpr std::uint32_t sc_manager_create_service = 0x0002;
constexpr std::uint32_t service_query_status = 0x0004;
constexpr std::uint32_t service_start = 0x0010;
constexpr std::uint32_t service_stop = 0x0020;
constexpr std::uint32_t service_pause_continue = 0x0040;
constexpr std::uint32_t service_interrogate = 0x0080;
constexpr std::uint32_t service_delete = 0x10000;

// Service types, start types, error controls.
constexpr std::uint32_t service_win32_own_process = 0x10;
constexpr std::uint32_t service_win32 = 0x30;
constexpr std::uint32_t service_demand_start = 3;
constexpr std::uint32_t service_error_normal = 1;

// States.
constexpr std::uint32_t service_stopped = 1;
constexpr std::uint32_t service_start_pending = 2;
constexpr std::uint32_t service_stop_pending = 3;
constexpr std::uint32_t service_running = 4;

// Controls, and the bits that accept them.
constexpr std::uint32_t service_control_stop = 1;
constexpr std::uint32_t service_control_pause = 2;
constexpr std::uint32_t service_control_interrogate = 4;
constexpr std::uint32_t service_control_shutdown = 5;
constexpr std::uint32_t service_accept_stop = 1;
constexpr std::uint32_t service_accept_pause_continue = 2;
constexpr std::uint32_t service_accept_shutdown = 4;

struct service_status {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

// What the registry holds for one service.
struct service_record {
  std::string name;
  std::string display_name;
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::uint32_t error_control = 0;
  std::string account;  // "LocalSystem" for the local system account
  std::string command_line;
  service_status status;
  // Every state the service process reported since it was last started, in order.
  std::vector<std::uint32_t> reported_states;
  long pid = 0;                          // the service process, 0 before the first start
  unsigned long long process_start = 0;  // its start time, so that a reused pid is not taken for it
};

// The registry folder: $ZELD_SERVICE_REGISTRY, else "/var/lib/zeld-services".
std::string service_registry_folder();
// The environment entry that hands a started service the path of its control channel.
constexpr const char service_control_channel_variable[] = "ZELD_SERVICE_CONTROL";

// Text of the calling thread's last failure of the calls below.
std::string service_last_error();

// Whether the process may manage services: the effective user is root. The
// environment entry ZELD_TEST_NOT_ADMIN (any value) answers "no" for tests.
bool service_admin_check(bool& is_admin);

// Opaque handle to the manager or to one service.
struct sc_object;
using sc_handle = sc_object*;

// Null on failure (see service_last_error).
sc_handle open_sc_manager(std::uint32_t desired_access);
// An empty account is the local system account.
sc_handle create_service(sc_handle manager, const std::string& name, const std::string& display_name,
                         std::uint32_t desired_access, std::uint32_t service_type, std::uint32_t start_type,
                         std::uint32_t error_control, const std::string& command_line,
                         const std::string& account = std::string());
sc_handle open_service(sc_handle manager, const std::string& name, std::uint32_t desired_access);
bool delete_service(sc_handle service);
// Starts the recorded command line as a process of its own session.
bool start_service(sc_handle service);
// Passes a control to the running service; `status` gets the last reported status.
bool control_service(sc_handle service, std::uint32_t control, service_status& status);
bool close_service_handle(sc_handle handle);
// Handles not yet closed in this process.
std::size_t open_service_handle_count();

// The record of a service in a registry folder; false when there is none.
bool read_service_record(const std::string& folder, const std::string& name, service_record& record);

// A record file's text ("key=value" lines, unknown keys and other lines
// skipped) and back. The record's name is always `name`, the service whose
// file the text is, never the text's own name line.
void parse_service_record(const std::string& name, const std::string& text, service_record& record,
                          bool& delete_pending);
std::string format_service_record(const service_record& record, bool delete_pending);

// The service process's side.
using service_main_function = void (*)(unsigned argc, char** argv);
struct service_table_entry {
  const char* name;
  service_main_function proc;
};
using service_handler_function = void (*)(std::uint32_t control);
struct service_status_object;
using service_status_handle = service_status_object*;

// Runs the first entry's main on a thread of its own and passes the controls
// that arrive on the control channel to the registered handler, on the
// calling thread. Returns once the service reported it stopped and its main
// has returned; false at once when no control channel was handed over.
bool start_service_ctrl_dispatcher(const service_table_entry* table);
// Null outside a dispatcher, or for another service's name.
service_status_handle register_service_ctrl_handler(const std::string& name, service_handler_function handler);
// Writes the status into the service's record.
bool set_service_status(service_status_handle handle, const service_status& status);

// Command lines: an argument without blanks, quotes or backslashes stays as
// it is; any other is put in double quotes with `"` and `\` escaped by a
// backslash. Splitting reverses it.
std::string quote_command_argument(const std::string& argument);
std::vector<std::string> split_command_line(const std::string& command_line);

}  // namespace platform
