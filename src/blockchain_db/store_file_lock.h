#pragma once

#include <string>

namespace cryptonote {

// A node's hold on its store's data file for its whole run. The data
// directory's lock file can be removed under a running node; the data file
// cannot be, while the store lives, so a second node on the same store is
// refused whatever was done to the folder. An open file description lock:
// closing another descriptor of the same file in this process keeps it.
class store_file_lock {
 public:
  enum class outcome { locked, no_file, held_elsewhere, failed };

  store_file_lock() = default;
  store_file_lock(const store_file_lock&) = delete;
  store_file_lock& operator=(const store_file_lock&) = delete;
  ~store_file_lock() { release(); }

  // Locks `<folder>/data.mdb`: for writing, or for reading where the file is
  // read-only to this process (a writer elsewhere refuses both). A FIFO or
  // anything else but a regular file counts as no file, found without
  // blocking, for the store's own check to refuse. `error()` says why a
  // lock was not taken.
  outcome take(const std::string& folder);
  bool locked() const { return m_fd >= 0; }
  const std::string& error() const { return m_error; }
  void release();

 private:
  int m_fd = -1;
  std::string m_error;
};

}  // namespace cryptonote
