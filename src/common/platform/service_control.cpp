#include "common/platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/spawn.h"
#include "tesso/file_io_utils.h"
#include "common/thread_annotations.h"

namespace platform {

namespace {

constexpr const char default_registry_folder[] = "/var/lib/zeld-services";
constexpr const char local_system_account[] = "LocalSystem";

thread_local std::string t_last_error;

std::string errno_text(int error) {
  char buf[256];
  // The GNU form returns the text, which need not be in buf.
  return ::strerror_r(error, buf, sizeof buf);
}

bool fail_errno(int error) {
  t_last_error = errno_text(error);
  return false;
}

bool fail_text(const char* text) {
  t_last_error = text;
  return false;
}

std::atomic<std::size_t> g_open_handles{0};

// A service name as a file name: the characters that could mean something to
// a path or a shell are written as %XX.
std::string escape_name(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string record_path(const std::string& folder, const std::string& name) {
  return folder + "/" + escape_name(name) + ".service";
}

std::string channel_path(const std::string& folder, const std::string& name) {
  return folder + "/" + escape_name(name) + ".control";
}

// Every change of a record is a read, a change and a write under this lock,
// whichever process makes it.
class registry_lock {
 public:
  explicit registry_lock(const std::string& folder) {
    m_fd = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(m_fd);
        m_fd = -1;
        return;
      }
    }
  }
  ~registry_lock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  registry_lock(const registry_lock&) = delete;
  registry_lock& operator=(const registry_lock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

std::string escape_value(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescape_value(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      out += value[i] == 'n' ? '\n' : value[i];
    } else {
      out += value[i];
    }
  }
  return out;
}

struct stored_record {
  service_record record;
  bool delete_pending = false;
};

}  // namespace

std::string format_service_record(const service_record& r, bool delete_pending) {
  std::ostringstream out;
  out << "name=" << escape_value(r.name) << '\n'
      << "display_name=" << escape_value(r.display_name) << '\n'
      << "service_type=" << r.service_type << '\n'
      << "start_type=" << r.start_type << '\n'
      << "error_control=" << r.error_control << '\n'
      << "account=" << escape_value(r.account) << '\n'
      << "command_line=" << escape_value(r.command_line) << '\n'
      << "status.service_type=" << r.status.service_type << '\n'
      << "status.current_state=" << r.status.current_state << '\n'
      << "status.controls_accepted=" << r.status.controls_accepted << '\n'
      << "status.win32_exit_code=" << r.status.win32_exit_code << '\n'
      << "status.service_specific_exit_code=" << r.status.service_specific_exit_code << '\n'
      << "status.check_point=" << r.status.check_point << '\n'
      << "status.wait_hint=" << r.status.wait_hint << '\n'
      << "reported_states=";
  for (std::size_t i = 0; i < r.reported_states.size(); ++i) out << (i ? "," : "") << r.reported_states[i];
  out << '\n'
      << "pid=" << r.pid << '\n'
      << "process_start=" << r.process_start << '\n'
      << "delete_pending=" << (delete_pending ? 1 : 0) << '\n';
  return out.str();
}

namespace {

std::uint32_t to_u32(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

void parse_service_record(const std::string& name, const std::string& text, service_record& r, bool& delete_pending) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "name")
      r.name = unescape_value(value);
    else if (key == "display_name")
      r.display_name = unescape_value(value);
    else if (key == "service_type")
      r.service_type = to_u32(value);
    else if (key == "start_type")
      r.start_type = to_u32(value);
    else if (key == "error_control")
      r.error_control = to_u32(value);
    else if (key == "account")
      r.account = unescape_value(value);
    else if (key == "command_line")
      r.command_line = unescape_value(value);
    else if (key == "status.service_type")
      r.status.service_type = to_u32(value);
    else if (key == "status.current_state")
      r.status.current_state = to_u32(value);
    else if (key == "status.controls_accepted")
      r.status.controls_accepted = to_u32(value);
    else if (key == "status.win32_exit_code")
      r.status.win32_exit_code = to_u32(value);
    else if (key == "status.service_specific_exit_code")
      r.status.service_specific_exit_code = to_u32(value);
    else if (key == "status.check_point")
      r.status.check_point = to_u32(value);
    else if (key == "status.wait_hint")
      r.status.wait_hint = to_u32(value);
    else if (key == "reported_states") {
      std::istringstream states(value);
      std::string state;
      while (std::getline(states, state, ','))
        if (!state.empty()) r.reported_states.push_back(to_u32(state));
    } else if (key == "pid")
      r.pid = std::strtol(value.c_str(), nullptr, 10);
    else if (key == "process_start")
      r.process_start = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "delete_pending")
      delete_pending = value == "1";
  }
  // The file the text came from names the service: a damaged or edited name
  // line must not send the next write of this record to another file.
  r.name = name;
}

namespace {

bool load_record(const std::string& folder, const std::string& name, stored_record& stored) {
  const std::string path = record_path(folder, name);
  std::string text;
  errno = 0;
  if (!tesso::file_io_utils::load_file_to_string(path, text, 1 << 20)) return fail_errno(errno ? errno : EIO);
  parse_service_record(name, text, stored.record, stored.delete_pending);
  return true;
}

bool save_record(const std::string& folder, const stored_record& stored) {
  errno = 0;
  if (!tesso::file_io_utils::save_string_to_file(record_path(folder, stored.record.name),
                                                 format_service_record(stored.record, stored.delete_pending)))
    return fail_errno(errno ? errno : EIO);
  return true;
}

// The start time of a process in clock ticks since boot, 0 when it is gone or a zombie.
unsigned long long process_start_time(long pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The command name may hold blanks and parentheses; the fields follow the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X" || state == "x") return 0;
  std::string skip;
  for (int field = 4; field < 22; ++field) fields >> skip;
  unsigned long long start = 0;
  if (!(fields >> start)) return 0;
  return start;
}

bool process_alive(const service_record& r) {
  if (r.pid <= 0) return false;
  const unsigned long long start = process_start_time(r.pid);
  return start != 0 && start == r.process_start;
}

bool service_active(const service_record& r) { return r.status.current_state != service_stopped && process_alive(r); }

}  // namespace

struct sc_object {
  bool is_manager = false;
  int dir_fd = -1;
  std::string folder;
  std::string name;
  std::uint32_t rights = 0;
};

std::string service_registry_folder() {
  const char* env = std::getenv("ZELD_SERVICE_REGISTRY");
  return env && *env ? env : default_registry_folder;
}

std::string service_last_error() { return t_last_error; }

bool service_admin_check(bool& is_admin) {
  is_admin = ::geteuid() == 0 && std::getenv("ZELD_TEST_NOT_ADMIN") == nullptr;
  return true;
}

sc_handle open_sc_manager(std::uint32_t desired_access) {
  const std::string folder = service_registry_folder();
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return fail_errno(errno), nullptr;
  if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR), nullptr;
  // Every operation writes to the registry, reading it alone is not enough.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail_errno(errno), nullptr;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno), nullptr;
  auto* handle = new sc_object{true, fd, folder, std::string(), desired_access};
  ++g_open_handles;
  return handle;
}

sc_handle create_service(sc_handle manager, const std::string& name, const std::string& display_name,
                         std::uint32_t desired_access, std::uint32_t service_type, std::uint32_t start_type,
                         std::uint32_t error_control, const std::string& command_line, const std::string& account) {
  if (!manager || !manager->is_manager || name.empty()) return fail_errno(EINVAL), nullptr;
  if (!(manager->rights & sc_manager_create_service)) return fail_errno(EACCES), nullptr;
  registry_lock lock(manager->folder);
  if (!lock.held()) return fail_errno(errno), nullptr;
  const std::string path = record_path(manager->folder, name);
  // Made first, empty and private: the record keeps this mode when its content is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return (errno == EEXIST ? fail_text("service already exists") : fail_errno(errno)), nullptr;
  ::close(fd);
  stored_record stored;
  service_record& r = stored.record;
  r.name = name;
  r.display_name = display_name;
  r.service_type = service_type;
  r.start_type = start_type;
  r.error_control = error_control;
  r.account = account.empty() ? local_system_account : account;
  r.command_line = command_line;
  r.status.service_type = service_type;
  r.status.current_state = service_stopped;
  if (!save_record(manager->folder, stored)) {
    const std::string error = t_last_error;
    ::unlink(path.c_str());
    t_last_error = error;
    return nullptr;
  }
  auto* handle = new sc_object{false, -1, manager->folder, name, desired_access};
  ++g_open_handles;
  return handle;
}

sc_handle open_service(sc_handle manager, const std::string& name, std::uint32_t desired_access) {
  if (!manager || !manager->is_manager || name.empty()) return fail_errno(EINVAL), nullptr;
  if (!(manager->rights & sc_manager_connect)) return fail_errno(EACCES), nullptr;
  struct stat st;
  if (::stat(record_path(manager->folder, name).c_str(), &st) != 0) return fail_errno(errno), nullptr;
  auto* handle = new sc_object{false, -1, manager->folder, name, desired_access};
  ++g_open_handles;
  return handle;
}

bool delete_service(sc_handle service) {
  if (!service || service->is_manager) return fail_errno(EINVAL);
  if (!(service->rights & service_delete)) return fail_errno(EACCES);
  registry_lock lock(service->folder);
  if (!lock.held()) return fail_errno(errno);
  stored_record stored;
  if (!load_record(service->folder, service->name, stored)) return false;
  if (stored.delete_pending) return fail_text("the service has been marked for deletion");
  // A running service goes when it reports that it stopped; until then it can still be stopped.
  if (service_active(stored.record)) {
    stored.delete_pending = true;
    return save_record(service->folder, stored);
  }
  if (::unlink(record_path(service->folder, service->name).c_str()) != 0) return fail_errno(errno);
  ::unlink(channel_path(service->folder, service->name).c_str());
  return true;
}

bool start_service(sc_handle service) {
  if (!service || service->is_manager) return fail_errno(EINVAL);
  if (!(service->rights & service_start)) return fail_errno(EACCES);
  registry_lock lock(service->folder);
  if (!lock.held()) return fail_errno(errno);
  stored_record stored;
  if (!load_record(service->folder, service->name, stored)) return false;
  if (stored.delete_pending) return fail_text("the service has been marked for deletion");
  // Also while a stopped instance is still finishing: two would share one data directory.
  if (process_alive(stored.record)) return fail_text("an instance of the service is already running");

  const std::string channel = channel_path(service->folder, service->name);
  struct stat st;
  if (::lstat(channel.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(channel.c_str());
  if (::mkfifo(channel.c_str(), 0600) != 0 && errno != EEXIST) return fail_errno(errno);

  const std::vector<std::string> argv = split_command_line(stored.record.command_line);
  if (argv.empty() || argv[0].empty()) return fail_text("the service has no command line");
  tools::spawn_options options;
  options.extra_environment.push_back(std::string(service_control_channel_variable) + "=" + channel);
  options.new_session = true;
  options.null_stdio = true;
  long pid = 0;
  options.started_pid = &pid;
  errno = 0;
  if (tools::spawn(argv[0].c_str(), argv, false, options) != 0) return fail_errno(errno ? errno : ENOEXEC);

  service_record& r = stored.record;
  r.status = service_status{};
  r.status.service_type = r.service_type;
  r.status.current_state = service_start_pending;
  r.reported_states.clear();
  r.pid = pid;
  r.process_start = process_start_time(pid);
  return save_record(service->folder, stored);
}

bool control_service(sc_handle service, std::uint32_t control, service_status& status) {
  if (!service || service->is_manager) return fail_errno(EINVAL);
  std::uint32_t right = 0;
  std::uint32_t accept = 0;
  switch (control) {
    case service_control_stop:
      right = service_stop;
      accept = service_accept_stop;
      break;
    case service_control_shutdown:
      right = service_stop;
      accept = service_accept_shutdown;
      break;
    case service_control_pause:
      right = service_pause_continue;
      accept = service_accept_pause_continue;
      break;
    case service_control_interrogate:
      right = service_interrogate;
      break;
    default:
      return fail_errno(EINVAL);
  }
  if (!(service->rights & right)) return fail_errno(EACCES);
  stored_record stored;
  if (!load_record(service->folder, service->name, stored)) return false;
  status = stored.record.status;
  if (!service_active(stored.record)) return fail_text("the service has not been started");
  if (accept != 0 && !(stored.record.status.controls_accepted & accept))
    return fail_text("the service cannot accept the control at this time");
  const int fd = ::open(channel_path(service->folder, service->name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? fail_text("the service has not been started") : fail_errno(errno);
  const std::string line = std::to_string(control) + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) return fail_errno(written < 0 ? error : EAGAIN);
  return true;
}

bool close_service_handle(sc_handle handle) {
  if (!handle) return fail_errno(EINVAL);
  if (handle->dir_fd >= 0) ::close(handle->dir_fd);
  delete handle;
  --g_open_handles;
  return true;
}

std::size_t open_service_handle_count() { return g_open_handles.load(); }

bool read_service_record(const std::string& folder, const std::string& name, service_record& record) {
  stored_record stored;
  if (!load_record(folder, name, stored)) return false;
  record = stored.record;
  return true;
}

// The service process's side: one dispatcher per process.
struct service_status_object {};

namespace {

struct dispatcher_state {
  tools::mutex mutex;
  bool active GUARDED_BY(mutex) = false;
  bool stopped GUARDED_BY(mutex) = false;
  std::string folder GUARDED_BY(mutex);
  std::string name GUARDED_BY(mutex);
  service_handler_function handler GUARDED_BY(mutex) = nullptr;
  int wake_fd GUARDED_BY(mutex) = -1;
};

dispatcher_state& dispatcher() {
  static dispatcher_state state;
  return state;
}

service_status_object g_status_object;

void wake(int fd) {
  const std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool start_service_ctrl_dispatcher(const service_table_entry* table) {
  if (!table || !table[0].name || !table[0].proc) return fail_errno(EINVAL);
  const char* channel = std::getenv(service_control_channel_variable);
  if (!channel || !*channel) return fail_text("the service process could not connect to the service controller");

  // Read and write, so that the channel never reads as closed between two stop requests.
  const int fd = ::open(channel, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    return fail_text("the service process could not connect to the service controller");
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(fd);
    return fail_errno(error);
  }

  dispatcher_state& d = dispatcher();
  {
    tools::lock_guard lock(d.mutex);
    if (d.active) {
      ::close(fd);
      ::close(wake_fd);
      return fail_text("the service controller dispatcher is already running");
    }
    d.active = true;
    d.stopped = false;
    d.folder = parent_of(channel);
    d.name = table[0].name;
    d.handler = nullptr;
    d.wake_fd = wake_fd;
  }

  const std::string service_name = table[0].name;
  std::vector<char> name(service_name.begin(), service_name.end());
  name.push_back('\0');
  char* argv[] = {name.data(), nullptr};
  std::atomic<bool> main_done{false};
  const service_main_function proc = table[0].proc;
  std::thread service;
  try {
    service = std::thread([&] {
      proc(1, argv);
      main_done = true;
      wake(wake_fd);
    });
  } catch (const std::exception&) {
    tools::lock_guard lock(d.mutex);
    d.active = false;
    d.wake_fd = -1;
    ::close(fd);
    ::close(wake_fd);
    return fail_errno(EAGAIN);
  }

  std::string pending;
  for (;;) {
    {
      tools::lock_guard lock(d.mutex);
      if (d.stopped) break;
    }
    if (main_done) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd, &count, sizeof count);
      continue;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
      service_handler_function handler;
      {
        tools::lock_guard lock(d.mutex);
        handler = d.handler;
      }
      if (handler) handler(to_u32(line));
    }
  }

  // The service's own steps after its last report run to their end before the process may.
  service.join();
  {
    tools::lock_guard lock(d.mutex);
    d.active = false;
    d.handler = nullptr;
    d.wake_fd = -1;
  }
  ::close(fd);
  ::close(wake_fd);
  return true;
}

service_status_handle register_service_ctrl_handler(const std::string& name, service_handler_function handler) {
  dispatcher_state& d = dispatcher();
  tools::lock_guard lock(d.mutex);
  if (!d.active) return fail_text("the service is not run by the service controller"), nullptr;
  if (name != d.name) return fail_text("the service does not exist in this process"), nullptr;
  d.handler = handler;
  return &g_status_object;
}

bool set_service_status(service_status_handle handle, const service_status& status) {
  if (handle != &g_status_object) return fail_errno(EINVAL);
  dispatcher_state& d = dispatcher();
  std::string folder;
  std::string name;
  int wake_fd = -1;
  {
    tools::lock_guard lock(d.mutex);
    if (!d.active) return fail_text("the service is not run by the service controller");
    folder = d.folder;
    name = d.name;
    wake_fd = d.wake_fd;
  }
  bool ok = false;
  {
    registry_lock lock(folder);
    stored_record stored;
    if (!lock.held()) {
      fail_errno(errno);
    } else if (load_record(folder, name, stored)) {
      service_record& r = stored.record;
      r.status = status;
      r.reported_states.push_back(status.current_state);
      r.pid = ::getpid();
      r.process_start = process_start_time(r.pid);
      if (status.current_state == service_stopped && stored.delete_pending) {
        ok = ::unlink(record_path(folder, name).c_str()) == 0 || fail_errno(errno);
        ::unlink(channel_path(folder, name).c_str());
      } else {
        ok = save_record(folder, stored);
      }
    }
  }
  if (status.current_state == service_stopped) {
    tools::lock_guard lock(d.mutex);
    d.stopped = true;
    wake(wake_fd);
  }
  return ok;
}

std::string quote_command_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\"\\'") == std::string::npos) return argument;
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> split_command_line(const std::string& command_line) {
  std::vector<std::string> args;
  std::string current;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    const char c = command_line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < command_line.size()) {
        current += command_line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) args.push_back(current);
      current.clear();
      in_word = false;
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) args.push_back(current);
  return args;
}

}  // namespace platform
