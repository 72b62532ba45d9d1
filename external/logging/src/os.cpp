/*
 * Reads the logger's surroundings (environment, user, host, terminal), does its path work, and
 * opens the log file as an output stream. File::newFileStream makes a LogFileStream, whose open
 * gets a descriptor from LogPaths, checks what was really opened and only then hands it to a file
 * buffer. A failed open leaves its reason in m_error. The name builders append to a caller's
 * buffer that must already hold a zero-terminated string, since they start at its strlen.
 */
#include "grendax/os.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "grendax/str.h"

namespace el {
namespace base {
namespace utils {

std::string OS::getEnvironmentVariable(const char* variableName, const char* defaultVal, const char*) {
  const char* val = std::getenv(variableName);
  // A variable set to nothing counts as unset, so the default answers for both.
  if (val == nullptr || *val == '\0') return std::string(defaultVal);
  return std::string(val);
}

const char* OS::getWindowsEnvironmentVariable(const char* varname) { return std::getenv(varname); }

std::string OS::getBashOutput(const char*) { return std::string(); }

std::string OS::currentUser() {
  // Where USERNAME is absent the POSIX user-name variables stand in for it.
  if (std::getenv("USERNAME") != nullptr) return getEnvironmentVariable("USERNAME", "user");
  // Only presence is tested here: a USER that is set but empty yields "user", and LOGNAME is not
  // asked.
  if (std::getenv("USER") != nullptr) return getEnvironmentVariable("USER", "user");
  return getEnvironmentVariable("LOGNAME", "user");
}

std::string OS::currentHost() {
  if (std::getenv("COMPUTERNAME") != nullptr) return getEnvironmentVariable("COMPUTERNAME", "unknown-host");
  char name[256] = "";
  // The last byte of the zeroed array is kept out of the call, so the text ends in a zero byte
  // even if the host name had to be cut.
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "unknown-host";
  return std::string(name);
}

bool OS::termSupportsColor() { return termSupportsColor(getEnvironmentVariable("TERM", "")); }

bool OS::termSupportsColor(const std::string& term) {
  return term == "xterm" || term == "linux" || term == "screen" || term == "cygwin" || Str::endsWith(term, "-color") ||
         Str::endsWith(term, "-256color");
}

LogFileStream* File::newFileStream(const std::string& filename, std::string* error) {
  std::unique_ptr<LogFileStream> fs(new LogFileStream());
  if (fs->open(filename)) return fs.release();
  if (error != nullptr) *error = fs->error();
  return nullptr;
}

std::size_t File::getSizeOfFile(LogFileStream* fs) {
  // A device reports 0, which stays below a non-zero size limit, so it is not rolled.
  if (fs == nullptr || !fs->regular()) return 0;
  // A stream that cannot tell (its last write failed) has no size to roll on:
  // taken as the largest, every failed line would push a file out.
  const std::streamoff pos = fs->tellp();
  return pos < 0 ? 0 : static_cast<std::size_t>(pos);
}

bool File::pathExists(const char* path, bool considerFile) {
  if (path == nullptr) return false;
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  return considerFile || S_ISDIR(st.st_mode);
}

// Makes missing folders from the top down: "/var/log/app" tries "/var/", "/var/log/" and
// "/var/log/app/". A mkdir on a folder that already exists fails and is passed over, so only the
// last call decides the result.
bool File::createPath(const std::string& path) {
  if (path.empty()) return false;
  if (pathExists(path.c_str())) return true;
  std::string built = path[0] == '/' ? "/" : "";
  bool any = false;
  int status = -1;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // Doubled or trailing slashes give an empty part, which makes no folder.
    if (next > pos) {
      built += path.substr(pos, next - pos);
      built += "/";
      status = ::mkdir(built.c_str(), 0755);
      any = true;
    }
    pos = next + 1;
  }
  return any && status == 0;
}

// Returns 0 or an errno value; a target name that is taken is refused, not overwritten.
int File::renameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system or kernel without the flag: a link refuses a taken name too.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // Between link and unlink the file has both names, so at no point is it without one.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // The new name is taken back if the old one cannot go. errno is saved first, as the second
    // unlink may change it.
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

// Keeps the closing separator: "/var/log/a.log" gives "/var/log/" and "/a.log" gives "/". A name
// without a separator comes back whole, which TypedConfigurations::insertFile detects by comparing
// lengths.
std::string File::extractPathFromFilename(const std::string& fullPath, const char* separator) {
  if (fullPath.empty() || fullPath.find_first_of(separator) == std::string::npos) return fullPath;
  const std::size_t lastSlashAt = fullPath.find_last_of(separator);
  if (lastSlashAt == 0) return std::string(separator);
  return fullPath.substr(0, lastSlashAt + 1);
}

namespace {
// Keeps the last `limit` characters, marked with ".." unless they start a dotted name.
const char* applyLimit(const char* name, std::size_t limit, const char* bufLim, char** pos) {
  const std::size_t len = std::strlen(name);
  if (len >= limit) {
    // With limit 8, "abcdefghij" is first cut to "cdefghij"; three more characters then make way
    // for the mark, giving "..fghij".
    name += len - limit;
    if (name[0] != '.' && name[1] != '.') {
      name += 3;
      *pos = Str::addToBuff("..", *pos, bufLim);
    }
  }
  return name;
}
}  // namespace

void File::buildStrippedFilename(const char* filename, char buff[], const std::string& commonPrefix,
                                 std::size_t limit) {
  const char* bufLim = buff + kFilenameBufferSize;
  char* pos = buff + std::strlen(buff);
  if (!commonPrefix.empty() && std::strncmp(filename, commonPrefix.c_str(), commonPrefix.size()) == 0)
    filename += commonPrefix.size();
  filename = applyLimit(filename, limit, bufLim, &pos);
  Str::addToBuff(filename, pos, bufLim);
}

void File::buildBaseFilename(const std::string& fullPath, char buff[], std::size_t limit, const char* separator,
                             std::size_t buffSize) {
  const char* bufLim = buff + buffSize;
  char* pos = buff + std::strlen(buff);
  const char* filename = fullPath.c_str();
  const std::size_t lastSlashAt = fullPath.find_last_of(separator);
  // A slash at index 0 is not cut off, so "/a.log" stays as it is.
  if (lastSlashAt != std::string::npos && lastSlashAt != 0) filename += lastSlashAt + 1;
  filename = applyLimit(filename, limit, bufLim, &pos);
  Str::addToBuff(filename, pos, bufLim);
}

}  // namespace utils

namespace {

bool takesLines(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

std::string notRegular(const std::string& name) { return "The log file " + name + " is not a regular file"; }

std::string cannotOpen(const std::string& name, int error) {
  return "Cannot open the log file " + name + ": " + std::strerror(error);
}

}  // namespace

LogFileStream::~LogFileStream() = default;

// Tries the name without creating it: there is no O_CREAT, and the descriptor is closed again. An
// empty result means no refusal.
std::string LogFileStream::refusal(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    // A folder, or a pipe without a reader, fails the open with an errno of its own; the stat
    // turns that into the clearer reason.
    if (::stat(name.c_str(), &st) == 0 && !takesLines(st.st_mode)) return notRegular(name);
    // Nothing there yet (or a link to nothing): open makes it.
    return error == ENOENT ? std::string() : cannotOpen(name, error);
  }
  struct stat st {};
  std::string reason;
  if (::fstat(fd, &st) != 0)
    reason = cannotOpen(name, errno);
  else if (!takesLines(st.st_mode))
    reason = notRegular(name);
  ::close(fd);
  return reason;
}

bool LogFileStream::open(const std::string& name, std::ios::openmode mode) {
  // The stream must let go of the old buffer before reset destroys it. Destroying it also closes a
  // descriptor that is still open.
  rdbuf(nullptr);
  m_buf.reset();
  m_regular = false;
  m_rollRefused = false;
  // Without O_NONBLOCK a FIFO at the name would hold the open until a reader came;
  // with it, one without a reader fails at once.
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = LogPaths::process().openLog(name, flags, true, &m_error);
  if (fd < 0) {
    // Saved before the stat below can overwrite it.
    const int error = errno;
    if (!m_error.empty()) {
      setstate(std::ios::failbit);
      return false;
    }
    struct stat st {};
    m_error = ::stat(name.c_str(), &st) == 0 && !takesLines(st.st_mode) ? notRegular(name) : cannotOpen(name, error);
    setstate(std::ios::failbit);
    return false;
  }
  // What was opened, not what the name points to by now.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    m_error = cannotOpen(name, errno);
  } else if (!takesLines(st.st_mode)) {
    m_error = notRegular(name);
  } else if (S_ISREG(st.st_mode) && (mode & std::ios::trunc) && ::ftruncate(fd, 0) != 0) {
    m_error = cannotOpen(name, errno);
  } else {
    // Writes wait again, as on any file; and the stream starts at the end, so
    // that the size check sees the existing length at once.
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0 ||
        (S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_END) < 0))
      m_error = cannotOpen(name, errno);
  }
  if (!m_error.empty()) {
    ::close(fd);
    setstate(std::ios::failbit);
    return false;
  }
  // From here the buffer owns fd and closes it; the failure branch above has to close it by hand.
  std::unique_ptr<std::filebuf> buf(new __gnu_cxx::stdio_filebuf<char>(fd, std::ios::out | std::ios::app));
  if (!buf->is_open()) {
    m_error = cannotOpen(name, errno);
    ::close(fd);
    setstate(std::ios::failbit);
    return false;
  }
  m_buf = std::move(buf);
  m_regular = S_ISREG(st.st_mode);
  // Device and inode identify the file itself, so a roll can tell it from another file that has
  // since taken its name.
  m_id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  // Setting a buffer also clears the stream's error flags, so a reopen after a failure starts in a
  // good state.
  rdbuf(m_buf.get());
  return true;
}

bool LogFileStream::is_open() const { return m_buf != nullptr && m_buf->is_open(); }

void LogFileStream::close() {
  // filebuf::close returns null when the last flush fails or the file is already closed, so a
  // second close sets failbit too.
  if (m_buf == nullptr || m_buf->close() == nullptr) setstate(std::ios::failbit);
}

}  // namespace base
}  // namespace el
