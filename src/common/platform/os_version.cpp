/*
 * Joins four uname fields with spaces, then replaces line breaks inside them so the text stays on
 * one line.
 */
#include "common/platform/os_version.h"

#include <sys/utsname.h>

namespace platform {

std::string os_version_string() {
  struct utsname u;
  if (::uname(&u) != 0) return std::string();
  std::string out = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace platform
