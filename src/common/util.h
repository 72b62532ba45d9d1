#pragma once
// Process-wide tools (concurrency limit, system description, console helpers)
// and file-level tools: one-step replacement, copies, SHA-256 digests,
// private files readable only by their owner, and exclusive lock files.

#include <sys/types.h>

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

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

}  // namespace tools
