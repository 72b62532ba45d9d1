/*
 * Opens the store's data file and keeps the descriptor, with a lock over the whole file, until
 * release() closes it; m_fd alone records whether the lock is held.
 */
#include "blockchain_db/store_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cryptonote {

store_file_lock::outcome store_file_lock::take(const std::string& folder) {
  if (locked()) return outcome::locked;
  const std::string path = folder + "/data.mdb";
  short type = F_WRLCK;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A write lock needs a descriptor open for writing, so a file that refuses that is reopened for
  // a shared lock.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    type = F_RDLCK;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }
  if (fd < 0) {
    // Nothing, or something other than a file: the store's own check says which.
    if (errno == ENOENT || errno == EISDIR || errno == ENXIO) return outcome::no_file;
    m_error = path + ": " + std::strerror(errno);
    return outcome::failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return outcome::no_file;
  }
  // Zeroed start and length cover the whole file however far it grows, and open file description
  // locks require a zero l_pid.
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    m_error = path + ": " + std::strerror(error);
    return error == EAGAIN || error == EACCES ? outcome::held_elsewhere : outcome::failed;
  }
  m_fd = fd;
  return outcome::locked;
}

void store_file_lock::release() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace cryptonote
