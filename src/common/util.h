#pragma once
// File-level tools: one-step replacement, copies, SHA-256 digests, private
// files readable only by their owner, and exclusive lock files.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "crypto/hash.h"

namespace tools {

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
