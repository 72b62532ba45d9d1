// libFuzzer target over a store's data file through the open path: the check
// before LMDB maps it (the meta pages, the size they describe, the walk over
// every page of every tree), then, for a file the check accepts, the store's
// own writable open (its first write allocates from the free list) and a
// read of its blocks. Each input is a whole data file; it must be refused
// with a store error or opened and read, never crash LMDB or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/store_check.h"
#include "quiet_logs.h"

namespace {

// One scratch store folder for the run, removed when the run ends.
struct scratch_folder {
  std::string path;
  scratch_folder() {
    char name[] = "/tmp/fuzz_store_pages.XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    path = std::string(name) + "/lmdb";
    std::filesystem::create_directories(path);
  }
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
  }
};

const std::string& folder() {
  static const scratch_folder dir;
  return dir.path;
}

// The blocks a read goes through at most: enough for every seed's chain.
constexpr std::uint64_t READ_BLOCKS = 64;

void open_and_read(const std::string& path) {
  cryptonote::BlockchainLMDB db;
  try {
    db.open(path, cryptonote::DB_OPEN_FAST);
    if (db.is_open()) {
      const std::uint64_t height = db.height();
      for (std::uint64_t h = 0; h < height && h < READ_BLOCKS; ++h) (void)db.get_block_blob_from_height(h);
    }
  } catch (const cryptonote::DB_EXCEPTION&) {
  }
  db.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = folder();
  std::error_code ignored;
  for (const char* left : {"lock.mdb", "in_use"}) std::filesystem::remove(path + "/" + left, ignored);
  {
    std::ofstream out(path + "/data.mdb", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  // Walked here whatever the open remembers of earlier inputs of the same size.
  try {
    (void)cryptonote::store_check::walk(path + "/data.mdb");
  } catch (const cryptonote::DB_ERROR&) {
    return 0;
  }
  open_and_read(path);
  return 0;
}
