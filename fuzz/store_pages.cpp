// libFuzzer target over the check of a store's data file before LMDB maps
// it: the meta pages, the size they describe, and the walk over every page
// of every tree. Each input is a whole data file; it must be walked or
// refused with a store error, never read outside the file or a page.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/store_check.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("data.mdb", 0);
  if (fd < 0) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  try {
    (void)cryptonote::store_check::walk(path);
  } catch (const cryptonote::DB_ERROR&) {
  }
  return 0;
}
