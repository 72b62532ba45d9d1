#pragma once
// Process-wide tools (concurrency limit, system description, console helpers)
// and file-level tools: one-step replacement, copies, SHA-256 digests,
// private files readable only by their owner, and exclusive lock files.

#include <sys/types.h>

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "common/thread_annotations.h"
#include "crypto/hash.h"

namespace tools {

// Never above the hardware thread count; 0 asks for that count.
void set_max_concurrency(unsigned n);
unsigned get_max_concurrency();

// One line describing the operating system.
std::string get_windows_version_display_string();
std::string get_os_version_string();

// One line typed at the terminal, terminator included; empty without a terminal.
std::string input_line_win();
void clear_screen();

// True for localhost names and loopback addresses, given alone or as a URL.
bool is_local_address(const std::string& address);

// Tor and I2P names; the comparison is case-sensitive.
bool is_privacy_preserving_network(const std::string& address);

// These have nothing to do here: they answer "done" or "unknown".
bool disable_core_dumps();
ssize_t get_lockable_memory();
void set_strict_default_file_permissions(bool strict);
boost::optional<bool> is_hdd(const char* path);

// Closes every descriptor from fd to 65,535.
void closefrom(int fd);

// Moves the replacement onto the replaced name in one step, whether or not
// that name exists or is read-only. Never throws.
std::error_code replace_file(const std::string& replacement_name, const std::string& replaced_name);

// Overwrites `to` when it exists; throws boost::filesystem::filesystem_error.
void copy_file(const std::string& from, const std::string& to);

bool sha256sum(const std::uint8_t* data, std::size_t len, crypto::hash& hash);
// SHA-256 of the SHA-256 digest.
bool sha256d(const std::uint8_t* data, std::size_t len, crypto::hash& hash);
// False for a missing, unreadable or shrinking file.
bool sha256sum(const std::string& filename, crypto::hash& hash);

// A new file only its owner may open, removed by name when the object goes.
class private_file {
 public:
  private_file() noexcept;
  // Takes over the stream (which may be null) and the name.
  private_file(std::FILE* handle, std::string filename) noexcept;
  private_file(private_file&& other) noexcept;
  private_file& operator=(private_file&& other) noexcept;
  private_file(const private_file&) = delete;
  private_file& operator=(const private_file&) = delete;
  ~private_file();

  // Fails (empty object) when the name exists. extra_flags are OR-ed into the open(2) flags.
  static private_file create(std::string filename, std::uint32_t extra_flags = 0);
  // Removes an existing file of that name first; a failed removal is logged.
  static private_file drop_and_recreate(std::string filename);

  std::FILE* handle() const noexcept { return m_handle.get(); }
  const std::string& filename() const noexcept { return m_filename; }

 private:
  struct close_file {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  void release() noexcept;

  std::unique_ptr<std::FILE, close_file> m_handle;
  std::string m_filename;
};

// Holds an exclusive lock on a file, also against other lockers in this
// process, for as long as it lives. It is made where there is none; a link at
// the name is never opened through (ELOOP for a symbolic one, EMLINK for a
// file of more than one name), nor what is no regular file (EINVAL). A failure is logged (a lock that another
// holds at info level, for its caller to explain) and leaves it unlocked.
class file_locker {
 public:
  explicit file_locker(const std::string& filename);
  file_locker(const file_locker&) = delete;
  file_locker& operator=(const file_locker&) = delete;
  ~file_locker();
  bool locked() const noexcept { return m_fd != -1; }
  // Why it holds no lock: std::errc::operation_would_block when another
  // locker has it, else the error of opening or locking the file.
  std::error_code error() const noexcept { return m_error; }
  // Whether a locker holds the file now, found without making or changing it:
  // a file that is not there is held by nobody.
  static bool held_elsewhere(const std::string& filename);

 private:
  int m_fd;
  std::error_code m_error;
};

// Runs first in main: the control signals to their own thread, logging to the
// console, locale, TLS library, resolver check.
bool on_startup();
// True when the locale could not convert paths and was reset to C.
bool sanitize_locale();
bool unbound_built_with_threads();

// Folder ids of the application-data folders; the others are unknown here.
constexpr int CSIDL_APPDATA = 0x1a;
constexpr int CSIDL_LOCAL_APPDATA = 0x1c;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
// UTF-8 path of the folder, created when asked; empty (and logged) on failure.
std::string get_special_folder_path(int nfolder, bool iscreate);
// Ends in "zeld-htp-regtest"; empty when no home folder is known. Never creates it.
std::string get_default_data_dir();
// Never throws; false when the folder could not be made, and then `error`
// holds the system's reason.
bool create_directories_if_necessary(const std::string& path);
bool create_directories_if_necessary(const std::string& path, std::error_code& error);

// Console break events (0 interrupt, 1 break, 2 console gone) for one handler.
class signal_handler {
 public:
  // The handler is stored before the events are connected, so an event arriving at once finds it.
  template <typename T>
  static bool register_handler(T t) {
    {
      // An event may arrive while a later registration replaces the handler.
      tools::lock_guard lock(m_mutex);
      m_handler = t;
    }
    return connect();
  }

  // 0 and 1 go to the handler (true); any other event is logged and answers
  // false, after which the process ends without saving.
  static bool win_handler(int event);
  // Calls the handler; calls never overlap.
  static void handle_signal(int event);

 private:
  static bool connect();
  static tools::mutex m_mutex;
  static std::function<void(int)> m_handler GUARDED_BY(m_mutex);
};

}  // namespace tools
