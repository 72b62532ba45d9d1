#include "tesso/file_io_utils.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "grendax/os.h"

namespace tesso {
namespace file_io_utils {

bool is_file_exist(const std::string& path) { return boost::filesystem::exists(boost::filesystem::path(path)); }

namespace {

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes through a symbolic link to the file it names, as an in-place save would.
std::string resolve_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// A fresh name beside the target; the leading dot keeps it out of listings.
std::string temporary_name(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // stay under NAME_MAX with the suffix
  return folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(attempt) + ".tmp";
}

}  // namespace

bool save_string_to_file(const std::string& path, const std::string& content) {
  if (path.empty()) return false;
  const std::string target = resolve_target(path);

  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // An in-place save could not open a file we may not write to; neither may we replace it.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

  // Devices, pipes and the like are written as they are: renaming over them
  // would put a plain file in their place.
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_closer out{::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (out.fd < 0 || !write_all(out.fd, content.data(), content.size())) return false;
    const int fd = out.fd;
    out.fd = -1;
    return ::close(fd) == 0;
  }

  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_name(target, attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = !exists || ::fchmod(fd, existing.st_mode & 07777) == 0;
  ok = ok && write_all(fd, content.data(), content.size());
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

namespace {

// Reads st_size bytes: a file that grows meanwhile is read as it was.
int read_regular(int fd, std::size_t size, std::string& bytes) {
  bytes.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, &bytes[got], size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file shrank under us
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// To the writer's end (a pipe's, a terminal's), never holding more than max_size bytes.
int read_pipe(int fd, std::size_t max_size, const std::function<bool(int)>& wait, std::string& bytes) {
  char chunk[4096];
  for (;;) {
    if (!wait(fd)) return EINTR;
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > max_size - bytes.size()) return EFBIG;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

file_read read_file(const std::string& path, std::size_t max_size, const std::function<bool(int)>& wait) {
  file_read out;
  if (path.empty()) {
    out.error = ENOENT;
    return out;
  }
  // Opened without waiting: a FIFO or a device at the name must not hold the
  // caller (a start deaf to its stop signal) before the type check refuses it.
  const fd_closer file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    out.error = errno;
    // A socket cannot be opened at all: it is named for what it is.
    if (out.error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      out.error = EINVAL;
      out.kind = st.st_mode;
    }
    return out;
  }
  out.kind = st.st_mode;
  std::string bytes;
  if (wait && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
    out.error = read_pipe(file.fd, max_size, wait, bytes);
  else if (!S_ISREG(st.st_mode) || st.st_size < 0)
    out.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (static_cast<std::uint64_t>(st.st_size) > max_size)
    out.error = EFBIG;
  else
    out.error = read_regular(file.fd, static_cast<std::size_t>(st.st_size), bytes);
  if (out.error == 0) out.bytes = std::move(bytes);
  return out;
}

std::string read_failure_text(const file_read& read, std::size_t max_size) {
  if (read.error == EINVAL && read.kind != 0 && !S_ISREG(read.kind))
    return "is " + file_kind(read.kind) + ", not a file";
  return load_failure_text(read.error, max_size);
}

bool load_file_to_string(const std::string& path, std::string& target, std::size_t max_size) {
  file_read read = read_file(path, max_size);
  if (read.error != 0) {
    errno = read.error;
    return false;
  }
  target = std::move(read.bytes);
  return true;
}

std::string load_failure_text(int error, std::size_t max_size) {
  switch (error) {
    case EISDIR:
      return "is a folder, not a file";
    case EINVAL:
      return "is not a regular file";
    case EFBIG:
      return "is larger than " + std::to_string(max_size) + " bytes";
    default:
      return "cannot be read: " + std::generic_category().message(error);
  }
}

std::string not_a_file_text(mode_t mode) { return load_failure_text(S_ISDIR(mode) ? EISDIR : EINVAL, 0); }

std::string file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of an unknown kind";
}

std::string own_file_fault(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return not_a_file_text(st.st_mode);
  if (st.st_nlink > 1) return "is one of " + std::to_string(st.st_nlink) + " names of one file";
  return {};
}

int open_own_file(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st;
  const int error = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_nlink > 1 ? EMLINK : 0;
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return el::base::utils::File::renameNoReplace(from, to);
}

int sync_to_disk(const std::string& path) {
  const fd_closer file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return errno;
  return ::fsync(file.fd) == 0 ? 0 : errno;
}

}  // namespace file_io_utils
}  // namespace tesso
