/*
 * Asks the kernel whether a path's volume is FAT and whether a directory accepts new files.
 */
#include "common/platform/volume_info.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cerrno>

namespace platform {

namespace {
// statfs(2) reports every FAT variant under the MS-DOS magic.
constexpr long msdos_super_magic = 0x4d44;
}  // namespace

bool is_fat_volume(const std::string& path, std::error_code& error) {
  error.clear();
  boost::system::error_code ec;
  // Made absolute so that the climb from a missing path ends at the root at the latest; a bare
  // relative name has no parent to climb to.
  boost::filesystem::path probe = boost::filesystem::absolute(path);
  while (probe.has_parent_path() && !boost::filesystem::exists(probe, ec)) probe = probe.parent_path();
  struct statfs info {};
  if (::statfs(probe.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return false;
  }
  return static_cast<long>(info.f_type) == msdos_super_magic;
}

std::error_code directory_write_error(const std::string& dir) {
  // Making a file in a directory needs search permission as well as write permission, hence both
  // bits.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return std::error_code(errno, std::system_category());
}

}  // namespace platform
