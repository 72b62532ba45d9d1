#include "grendax/os.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "grendax/str.h"

namespace el {
namespace base {
namespace utils {

std::string OS::getEnvironmentVariable(const char* variableName, const char* defaultVal, const char*) {
  const char* val = std::getenv(variableName);
  if (val == nullptr || *val == '\0') return std::string(defaultVal);
  return std::string(val);
}

const char* OS::getWindowsEnvironmentVariable(const char* varname) { return std::getenv(varname); }

std::string OS::getBashOutput(const char*) { return std::string(); }

std::string OS::currentUser() {
  // Where USERNAME is absent the POSIX user-name variables stand in for it.
  if (std::getenv("USERNAME") != nullptr) return getEnvironmentVariable("USERNAME", "user");
  if (std::getenv("USER") != nullptr) return getEnvironmentVariable("USER", "user");
  return getEnvironmentVariable("LOGNAME", "user");
}

std::string OS::currentHost() {
  if (std::getenv("COMPUTERNAME") != nullptr) return getEnvironmentVariable("COMPUTERNAME", "unknown-host");
  char name[256] = "";
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "unknown-host";
  return std::string(name);
}

bool OS::termSupportsColor() { return termSupportsColor(getEnvironmentVariable("TERM", "")); }

bool OS::termSupportsColor(const std::string& term) {
  return term == "xterm" || term == "linux" || term == "screen" || term == "cygwin" || Str::endsWith(term, "-color") ||
         Str::endsWith(term, "-256color");
}

std::fstream* File::newFileStream(const std::string& filename) {
  // Opened at its end so the size check sees the existing length at once.
  auto* fs = new std::fstream(filename.c_str(), std::fstream::out | std::fstream::app | std::fstream::ate);
  if (fs->is_open()) {
    fs->flush();
    return fs;
  }
  delete fs;
  return nullptr;
}

std::size_t File::getSizeOfFile(std::fstream* fs) {
  if (fs == nullptr) return 0;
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
  if (lastSlashAt != std::string::npos && lastSlashAt != 0) filename += lastSlashAt + 1;
  filename = applyLimit(filename, limit, bufLim, &pos);
  Str::addToBuff(filename, pos, bufLim);
}

}  // namespace utils
}  // namespace base
}  // namespace el
