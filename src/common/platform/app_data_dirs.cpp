/*
 * Picks the base folder for application data from the effective user and the environment, falling
 * back on the password database when HOME is not an absolute path.
 */
#include "common/platform/app_data_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {
std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with a null result, hence both tests. The folder's text lies
  // in buf, so it is returned as a copy.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}
}  // namespace

std::string common_app_data_dir() {
  if (::geteuid() == 0) return "/var/lib";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;  // relative values are to be ignored
  const std::string home = home_dir();
  return home.empty() ? std::string() : home + "/.local/share";
}

}  // namespace platform
