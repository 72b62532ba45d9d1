#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "blockchain_db/lmdb/db_lmdb_compare.h"
#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "blockchain_db/lmdb/store_check.h"
#include "common/util.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

constexpr uint64_t MIN_MAP_SIZE = 1ull << 30;
constexpr uint64_t DEFAULT_MAPSIZE_STEP = 1ull << 30;
constexpr uint64_t REQUIRED_FREE_SPACE = 1ull << 30;
constexpr uint64_t MIN_BATCH_GROWTH = 1ull << 29;
constexpr float RESIZE_PERCENT = 0.9f;
// Write-map mode: the blocks ahead of the pages in use that a write may fill
// through the map, allocated in steps as the store grows.
constexpr uint64_t WRITE_HEADROOM = 4ull << 20;
constexpr uint64_t ALLOCATION_STEP = 256ull << 10;

uint64_t mib(uint64_t bytes) { return bytes / 1048576; }

// Environments open in this process, so that a thread's read record never
// touches an environment that has been closed since it was made.
tools::mutex live_envs_mutex;
std::unordered_map<MDB_env*, uint64_t> live_envs GUARDED_BY(live_envs_mutex);
uint64_t next_env_generation GUARDED_BY(live_envs_mutex) = 1;

uint64_t register_env(MDB_env* env) {
  tools::lock_guard lock(live_envs_mutex);
  const uint64_t generation = next_env_generation++;
  live_envs[env] = generation;
  return generation;
}

void unregister_env(MDB_env* env) {
  tools::lock_guard lock(live_envs_mutex);
  live_envs.erase(env);
}

bool env_alive(MDB_env* env, uint64_t generation) {
  tools::lock_guard lock(live_envs_mutex);
  auto it = live_envs.find(env);
  return it != live_envs.end() && it->second == generation;
}

// LMDB starts a read transaction by taking the newest transaction id into the
// reader slot and then copying the meta page of that id's parity. A writer
// that commits twice in between rewrites that very page, so the reader gets a
// later snapshot than the one its slot protects (possibly a torn one), and its
// next read can go back in time. Renew until no commit came in between: once
// the newest id still equals ours, the page we copied was not rewritten.
// The tries are bounded whatever the ids are: ids that never settle (a commit
// number that wrapped) are an error, not a spin. No writer commits twice in
// the moment between a renew and its check that many times in a row.
constexpr unsigned PIN_TRIES = 1u << 16;

int pin_read_snapshot(MDB_txn* txn) {
  MDB_env* env = mdb_txn_env(txn);
  for (unsigned tries = 0;; ++tries) {
    if (tries == PIN_TRIES) return MDB_BAD_TXN;
    MDB_envinfo info;
    mdb_env_info(env, &info);
    const uint64_t newest = info.me_last_txnid, ours = mdb_txn_id(txn);
    if (newest == ours) return 0;
    // A writer process that died between its meta page and the lock table
    // leaves the newest id one ahead until the next commit. One commit alone
    // never rewrites our page, so after a while that state is taken as quiet.
    if (tries >= 64 && newest == ours + 1) return 0;
    mdb_txn_reset(txn);
    int rc = mdb_txn_renew(txn);
    if (rc == MDB_MAP_RESIZED) {
      lmdb_resized(env, 1);
      rc = mdb_txn_renew(txn);
    }
    if (rc) return rc;
  }
}

uint64_t commit_clock_ms() {
  return static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) /
         1000000;
}

}  // namespace

void lmdb_db_open(MDB_txn* txn, const char* name, int flags, MDB_dbi& dbi, const std::string& error_string) {
  if (int res = mdb_dbi_open(txn, name, flags, &dbi))
    throw0(DB_OPEN_FAILURE(error_string + " : " + mdb_strerror(res) + " - you may want to start with --db-salvage"));
}

std::string lmdb_error(const std::string& error_string, int mdb_res) { return error_string + mdb_strerror(mdb_res); }

int begin_with_retry(MDB_env* env, unsigned int flags, MDB_txn** txn) {
  int rc = mdb_txn_begin(env, nullptr, flags, txn);
  if (rc == MDB_MAP_RESIZED) {
    lmdb_resized(env, 1);
    rc = mdb_txn_begin(env, nullptr, flags, txn);
  }
  return rc;
}

int begin_with_retry(MDB_env* env, unsigned int flags, mdb_txn_safe& txn) {
  const int rc = begin_with_retry(env, flags, &txn.m_txn);
  if (rc == 0 && !(flags & MDB_RDONLY)) {
    txn.m_writes = true;
    mdb_txn_safe::open_writes.fetch_add(1);
  }
  return rc;
}

BlockchainDB* new_db() { return new BlockchainLMDB(); }

// --- per-thread read records --------------------------------------------------

mdb_threadinfo::~mdb_threadinfo() {
  // Cursors of a read transaction are the caller's to free, and closing one
  // never looks into its transaction, so they go even when the store closed.
  MDB_cursor** cursors = reinterpret_cast<MDB_cursor**>(&m_read_cursors);
  for (size_t i = 0; i < sizeof(m_read_cursors) / sizeof(MDB_cursor*); ++i)
    if (cursors[i]) mdb_cursor_close(cursors[i]);
  // A read transaction of a closed environment cannot be ended through LMDB:
  // its reader slot is gone with the environment, so the handle is dropped.
  const bool alive = m_env != nullptr && env_alive(m_env, m_env_generation);
  if (alive && m_read_txn) mdb_txn_abort(m_read_txn);
}

// --- transaction wrapper and resize gate -------------------------------------

tools::mutex mdb_txn_safe::gate_lock;
std::atomic<bool> mdb_txn_safe::gate_closed{false};
tools::condition_variable mdb_txn_safe::gate_changed;
std::atomic<int> mdb_txn_safe::gate_waiters{0};
std::atomic<void (*)()> mdb_txn_safe::between_count_and_gate{nullptr};
std::atomic<uint64_t> mdb_txn_safe::num_active_txns{0};
std::atomic<bool> mdb_txn_safe::resize_waiting{false};
std::atomic<int> mdb_txn_safe::open_writes{0};
std::atomic<uint64_t> mdb_txn_safe::file_changes{0};

void mdb_txn_safe::write_ended() {
  if (!m_writes) return;
  m_writes = false;
  // The change first: a reader that sees no open write sees the stamp move too.
  file_changes.fetch_add(1);
  open_writes.fetch_sub(1);
}

int& mdb_txn_safe::thread_counts() {
  thread_local int counts = 0;
  return counts;
}

mdb_txn_safe::mdb_txn_safe(const bool counted) : m_counted(counted) {
  if (!counted) return;
  // A resize waiting behind the gate waits for this thread's count already.
  // Otherwise the count goes up before the gate is looked at, without the
  // lock that every reader would share. Both are sequentially consistent, as
  // are the resize's closing of the gate and its reading of the count after
  // it: a wrapper that finds the gate open is counted before a resize that
  // closes it reads the count.
  num_active_txns.fetch_add(1);
  if (const auto hook = between_count_and_gate.load(std::memory_order_relaxed)) hook();
  if (thread_counts() == 0 && gate_closed.load()) {
    // Taken back, waking a resize that saw it, and added again under the lock once the gate opens.
    count_down(1);
    tools::unique_lock lock(gate_lock);
    if (gate_closed) {
      ++gate_waiters;
      while (gate_closed) gate_changed.wait(lock);
      --gate_waiters;
    }
    num_active_txns.fetch_add(1);
  }
  ++thread_counts();
}

mdb_txn_safe::~mdb_txn_safe() {
  if (!m_counted) return;
  MCTRACE(LOG_CAT, "mdb_txn_safe: destructor");
  if (m_read_info != nullptr) {
    mdb_txn_reset(m_read_info->m_read_txn);
    m_read_info->m_read_flags = mdb_rtxn_flags();
    --reads_open_here();
  } else if (m_txn != nullptr) {
    if (m_is_batch) {
      MCWARNING(
          LOG_CAT,
          "WARNING: mdb_txn_safe: m_txn is a batch txn and it's not NULL in destructor - calling mdb_txn_abort()");
    } else {
      MCTRACE(LOG_CAT, "mdb_txn_safe: m_txn not NULL in destructor - calling mdb_txn_abort()");
    }
    mdb_txn_abort(m_txn);
  }
  write_ended();
  count_down(1);
  --thread_counts();
}

void mdb_txn_safe::uncheck() {
  count_down(1);
  --thread_counts();
  m_counted = false;
}

void mdb_txn_safe::commit(std::string message) {
  if (m_invalidated) throw0(DB_ERROR("Cannot commit an invalidated LMDB write transaction"));
  const int result = mdb_txn_commit(m_txn);
  m_txn = nullptr;
  write_ended();
  if (result) {
    // Built only on failure: the default text does not fit a short string.
    if (message.empty()) message = "Failed to commit a transaction to the db";
    throw0(DB_ERROR(lmdb_error(message + ": ", result)));
  }
}

void mdb_txn_safe::abort() {
  MCTRACE(LOG_CAT, "mdb_txn_safe: abort()");
  if (m_txn != nullptr) {
    mdb_txn_abort(m_txn);
    m_txn = nullptr;
    write_ended();
  } else {
    MCWARNING(LOG_CAT, "WARNING: mdb_txn_safe: abort() called, but m_txn is NULL");
  }
}

uint64_t mdb_txn_safe::num_active_tx() const { return num_active_txns.load(); }

void mdb_txn_safe::prevent_new_txns() {
  tools::unique_lock lock(gate_lock);
  // Another resize holds it: this one waits its turn.
  while (gate_closed) gate_changed.wait(lock);
  gate_closed = true;
}

void mdb_txn_safe::wait_no_active_txns() {
  tools::unique_lock lock(gate_lock);
  // Set before the count is read, and the count falls before the flag is read
  // (both in the one order of sequentially consistent operations): the last
  // transaction to end sees the flag, or this read sees its end.
  resize_waiting = true;
  while (num_active_txns.load() > 0) gate_changed.wait(lock);
  resize_waiting = false;
}

void mdb_txn_safe::allow_new_txns() {
  {
    tools::lock_guard lock(gate_lock);
    gate_closed = false;
  }
  gate_changed.notify_all();
}

bool mdb_txn_safe::gate_is_closed() {
  tools::lock_guard lock(gate_lock);
  return gate_closed;
}

void mdb_txn_safe::count_down(uint64_t n) {
  if (num_active_txns.fetch_sub(n) != n || !resize_waiting.load()) return;
  // Taken once, so that the resize is asleep in its wait, or has not read the count yet.
  { tools::lock_guard lock(gate_lock); }
  gate_changed.notify_all();
}

void mdb_txn_safe::increment_txns(int i) {
  if (i < 0)
    count_down(static_cast<uint64_t>(-static_cast<int64_t>(i)));
  else
    num_active_txns.fetch_add(static_cast<uint64_t>(i));
}

void lmdb_resized(MDB_env* env, int caller_counted) {
  mdb_txn_safe::prevent_new_txns();
  auto reopen = on_scope_exit([] { mdb_txn_safe::allow_new_txns(); });

  MGINFO("LMDB map resize detected.");
  MDB_envinfo mei;
  mdb_env_info(env, &mei);
  const uint64_t old = mei.me_mapsize;

  if (caller_counted) {
    mdb_txn_safe::increment_txns(-1);
    mdb_txn_safe::wait_no_active_txns();
    mdb_txn_safe::increment_txns(1);
  } else {
    mdb_txn_safe::wait_no_active_txns();
  }

  const int result = mdb_env_set_mapsize(env, 0);
  mdb_txn_safe::file_changes.fetch_add(1);
  if (result) throw0(DB_ERROR(lmdb_error("Failed to set new mapsize: ", result)));

  mdb_env_info(env, &mei);
  MGINFO("LMDB Mapsize increased."
         << "  Old: " << mib(old) << "MiB"
         << ", New: " << mib(mei.me_mapsize) << "MiB");
}

// --- comparators ---------------------------------------------------------------

int BlockchainLMDB::compare_uint64(const MDB_val* a, const MDB_val* b) { return lmdb_compare::uint64(a, b); }

int BlockchainLMDB::compare_hash32(const MDB_val* a, const MDB_val* b) { return lmdb_compare::hash32(a, b); }

int BlockchainLMDB::compare_string(const MDB_val* a, const MDB_val* b) { return lmdb_compare::string(a, b); }

// --- object -------------------------------------------------------------------

BlockchainLMDB::BlockchainLMDB(bool batch_transactions)
    : m_db_folder("thishsouldnotexistbecauseitisgibberish"), m_batch_enabled(batch_transactions) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
}

BlockchainLMDB::~BlockchainLMDB() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_batch_in_progress) {
    try {
      batch_abort();
    } catch (...) {
    }
  }
  if (m_open) {
    try {
      close();
    } catch (const std::exception& e) {
      MCERROR(LOG_CAT, "Failed to close the chain store: " << e.what());
    }
  }
  m_thread_info.reset();
}

uint64_t (*BlockchainLMDB::free_space_probe)(const std::string& folder) = [](const std::string& folder) -> uint64_t {
  return boost::filesystem::space(folder).available;
};

void BlockchainLMDB::check_open() const {
  if (!m_open) throw0(DB_ERROR(NOT_OPEN));
}

// --- open ---------------------------------------------------------------------
//
// open runs these steps in order; each says what it leaves behind. A step that
// throws leaves no environment open.

namespace {

// The marker of a store in use: made when a writable open succeeds and
// removed by close, so a marker found at open means the last run never closed
// the store (a crash, a kill, a power cut) and its pages get walked.
constexpr const char* IN_USE_MARKER = "in_use";

// The environment flags that the open flags ask for.
unsigned int environment_flags(int db_flags) {
  unsigned int mdb_flags = MDB_NORDAHEAD;
  if (db_flags & DB_OPEN_FAST) mdb_flags |= MDB_NOSYNC;
  if (db_flags & DB_OPEN_FASTEST) mdb_flags = MDB_NORDAHEAD | MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC;
  if (db_flags & DB_OPEN_READ_ONLY) mdb_flags = MDB_RDONLY;
#ifdef MDB_PREVSNAPSHOT
  if (db_flags & DB_OPEN_SALVAGE) mdb_flags |= MDB_PREVSNAPSHOT;
#endif
  return mdb_flags;
}

// LMDB's lock table for `readers` slots: a header of two cache lines and the
// slots, one line each (a test holds this against LMDB's own file).
constexpr uint64_t LOCK_LINE = 64;

// What a new store's first start writes into its data file: the meta pages,
// a page for each table and the genesis block with its records, with room
// for LMDB's free-page records (a test holds it against a real first start).
constexpr uint64_t NEW_DATA_FILE_BYTES = 128ull << 10;

// The folder itself, or its nearest parent that exists; empty when none does.
std::string nearest_existing_folder(const std::string& folder) {
  boost::filesystem::path at(folder);
  boost::system::error_code ec;
  while (!at.empty() && !boost::filesystem::is_directory(at, ec)) at = at.parent_path();
  return at.string();
}

// The mount point of the volume holding the existing `path`: the last folder
// upwards on the same device.
std::string volume_of(const std::string& path) {
  boost::filesystem::path at = boost::filesystem::absolute(path);
  struct stat st;
  if (::stat(at.c_str(), &st) != 0) return path;
  while (at.has_parent_path() && at.parent_path() != at) {
    struct stat up;
    if (::stat(at.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
    at = at.parent_path();
  }
  return at.string();
}

// Gives more reader slots than LMDB's default to a machine with more threads.
int set_readers(MDB_env* env) {
  const unsigned threads = tools::get_max_concurrency();
  return threads > 110 ? mdb_env_set_maxreaders(env, threads + 16) : 0;
}

// Gives the file behind `fd` real blocks up to `size` bytes. A page of a
// sparse file that the disk cannot hold becomes SIGBUS when it is written
// through a map, so a map is only grown over blocks that exist. 0 or errno.
int allocate_ahead(int fd, uint64_t size, uint64_t from = 0) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (size <= from) return 0;
  const int result = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(size - from));
  // A failed allocation may have grown the file: it goes back to its size.
  if (result != 0 && ::ftruncate(fd, st.st_size) != 0)
    MCWARNING(LOG_CAT, "Cannot give the store file back its size: " << std::strerror(errno));
  return result;
}

// Only its name counts: made without truncating, and never through a link,
// so that no file another name leads to is emptied.
void mark_in_use(const std::string& folder) {
  const std::string path = (boost::filesystem::path(folder) / IN_USE_MARKER).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    MCWARNING(LOG_CAT, "Cannot mark the store in use at " << path << ": " << std::strerror(errno));
    return;
  }
  ::close(fd);
}

// The lock file is mapped, and LMDB grows it sparse and writes its header and
// reader slots through that map: on a full disk the first of those writes is
// SIGBUS. Its blocks are allocated here before LMDB opens it, on a file this
// node made or a regular one of its own (never through a link). Returns true
// when this call made it; throws when the disk has no room for it.
bool prepare_lock_file(const std::string& folder, uint64_t size) {
  const std::string path = (boost::filesystem::path(folder) / "lock.mdb").string();
  bool made = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;  // a read-only volume, say: LMDB's open says why, or opens it read-only
  struct stat st;
  int result = ::fstat(fd, &st) != 0 ? errno : 0;
  // Another process swapped in what the checks before refuse: left to them at the next start.
  if (result == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) result = EINVAL;
  if (result == 0) result = allocate_ahead(fd, std::max<uint64_t>(size, static_cast<uint64_t>(st.st_size)));
  ::close(fd);
  if (result == 0) return made;
  if (made) ::unlink(path.c_str());
  if (result == ENOSPC)
    throw0(DB_ERROR("No space left on the volume " + volume_of(folder) + " for the store's lock file " + path + " (" +
                    std::to_string(size) + " bytes)"));
  throw0(DB_ERROR("Cannot allocate the store's lock file " + path + " on the disk: " + std::strerror(result)));
}

// The flags and orders the store gives one of its own tables.
const lmdb_compare::table_layout& layout_of_table(const char* name) {
  const lmdb_compare::table_layout* t = lmdb_compare::layout_of(name, std::strlen(name));
  if (t == nullptr) throw0(DB_ERROR(std::string("No layout for the store's table ") + name));
  return *t;
}

bool writes_through_map(MDB_env* env) {
  unsigned int flags = 0;
  return mdb_env_get_flags(env, &flags) == 0 && (flags & MDB_WRITEMAP);
}

}  // namespace

namespace {

// The store's own two files are written only where this node made them: a
// symbolic or a hard link at either name would carry LMDB's writes into
// another file (an operator's, or another store's lock table). Judged without
// following a link; nothing when the name is free.
void check_own_file(const std::string& path, const std::string& what) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode))
    throw0(DB_ERROR(what + path + " is a symbolic link: the node keeps its store only in files of its own"));
  if (!S_ISREG(st.st_mode)) throw0(DB_ERROR(what + path + " is not a regular file"));
  if (st.st_nlink > 1)
    throw0(DB_ERROR(what + path + " has " + std::to_string(st.st_nlink) +
                    " names (a hard link): the node keeps its store only in files of its own"));
}

}  // namespace

uint64_t lock_file_bytes(unsigned readers) { return (static_cast<uint64_t>(readers) + 2) * LOCK_LINE; }

namespace {

// The reader slots an environment of this node gets.
unsigned store_readers() {
  MDB_env* env = nullptr;
  unsigned readers = 126;  // LMDB's default, should its environment not be made
  if (mdb_env_create(&env) == 0) {
    if (set_readers(env) == 0) mdb_env_get_maxreaders(env, &readers);
    mdb_env_close(env);
  }
  return readers;
}

}  // namespace

uint64_t new_store_bytes() { return lock_file_bytes(store_readers()) + NEW_DATA_FILE_BYTES; }

void prepare_store_lock_file(const std::string& folder) {
  (void)prepare_lock_file(folder, lock_file_bytes(store_readers()));
}

// Refuses what LMDB would refuse without naming the path or what stands
// there, links at the store's files, and files of the old layout one level
// up; nothing when each is as a store needs it (or not there).
void check_store_folder(const std::string& filename) {
  namespace fs = boost::filesystem;
  const fs::path direc(filename);
  struct stat st;
  // The folder itself may be a link: an operator's way to put the store on another disk.
  if (::stat(filename.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    throw0(DB_ERROR("The store's folder " + filename + " is " + tesso::file_io_utils::file_kind(st.st_mode) +
                    ", not a folder"));
  check_own_file((direc / "lock.mdb").string(), "The store's lock file ");
  check_own_file((direc / "data.mdb").string(), "The store file ");

  // Files of the old layout sat one level up.
  const fs::path old_files = direc.parent_path();
  if (fs::exists(old_files / "data.mdb") || fs::exists(old_files / "lock.mdb")) {
    MCWARNING(LOG_CAT, "Found existing LMDB files in " << old_files.string());
    MCWARNING(LOG_CAT, "Move "
                           << "data.mdb"
                           << " and/or "
                           << "lock.mdb"
                           << " to " << filename << ", or delete them, and then restart");
    // The start's end says this line alone: it names the files and the fix.
    throw DB_ERROR("The store's files of an old layout are in " + old_files.string() + ": move data.mdb and/or " +
                   "lock.mdb to " + filename + ", or delete them, and then restart");
  }
}

// Creates the folder, refuses files of the old layout one level up and makes
// an empty data file for a new store (so that a read-only open finds one).
// Returns true when this call made the data file.
bool BlockchainLMDB::open_prepare_folder(const std::string& filename) {
  namespace fs = boost::filesystem;
  const fs::path direc(filename);
  const bool new_store = !fs::exists(direc / "data.mdb") && !fs::is_symlink(direc / "data.mdb");
  if (new_store) open_check_room(filename);
  if (!fs::exists(direc)) {
    if (!fs::create_directories(direc)) throw0(DB_OPEN_FAILURE(std::string("Failed to create directory ") + filename));
    m_made.folder = true;
  }
  check_store_folder(filename);

  // No file compression to clear on this platform.
  if (new_store) {
    const int fd = ::open((direc / "data.mdb").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      throw0(DB_ERROR("Cannot make the store file " + (direc / "data.mdb").string() + ": " + std::strerror(errno)));
    ::close(fd);
    m_made.data_file = true;
  }

  const boost::optional<bool> is_hdd = tools::is_hdd(filename.c_str());
  if (is_hdd && *is_hdd)
    MCWARNING("global", "The blockchain is on a rotating drive: this will be very slow, use an SSD if possible");

  m_db_folder = filename;
  m_hf_dropped = false;
  return new_store;
}

// A new store's first start needs room for LMDB's lock table, the pages of
// every table and the genesis block: refused before anything is made when the
// volume has less, so that a full disk is said as such and leaves nothing.
void BlockchainLMDB::open_check_room(const std::string& filename) { check_new_store_room(filename); }

void check_new_store_room(const std::string& filename) {
  const std::string existing = nearest_existing_folder(filename);
  // Nothing to judge by, or nothing this node may write there: the making of the folder says why.
  if (existing.empty() || ::access(existing.c_str(), W_OK) != 0) return;
  struct statvfs volume {};
  if (::statvfs(existing.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) return;
  uint64_t available = 0;
  try {
    available = BlockchainLMDB::free_space_probe(existing);
  } catch (const std::exception&) {
    return;
  }
  const uint64_t needed = new_store_bytes();
  if (available >= needed) return;
  throw0(DB_ERROR("No space left on the volume " + volume_of(existing) + " for a new store in " + filename + ": " +
                  std::to_string(available) + " bytes free, a new store needs " + std::to_string(needed)));
}

void BlockchainLMDB::open_remove_made(const std::string& filename) {
  const boost::filesystem::path direc(filename);
  boost::system::error_code ec;
  if (m_made.lock_file) boost::filesystem::remove(direc / "lock.mdb", ec);
  if (m_made.data_file) boost::filesystem::remove(direc / "data.mdb", ec);
  if (m_made.folder) {
    boost::filesystem::remove(direc / IN_USE_MARKER, ec);
    boost::filesystem::remove(direc, ec);  // only when empty: a file put there meanwhile stays
  }
  m_made = made_by_open();
}

// An existing data file is read with plain reads before LMDB maps it, at
// every open whatever the last stop was: a file shorter than its meta pages
// describe or a damaged page is refused with DB_ERROR naming it. Salvage has
// no earlier snapshot to open with this LMDB: it is this same walk.
void BlockchainLMDB::open_check_data_file(const std::string& filename, bool made, int) {
  if (!made) check_store_file(filename);
}

void check_store_file(const std::string& folder) {
  const boost::filesystem::path path(folder);
  check_store_folder(folder);
  // No file, no store to check: the callers answer that case themselves.
  if (!boost::filesystem::exists(path / "data.mdb")) return;
  const bool unclean = boost::filesystem::exists(path / IN_USE_MARKER);
  const auto started = std::chrono::steady_clock::now();
  store_check::walk_stats stats;
  if (!store_check::check_before_open((path / "data.mdb").string(), stats)) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream line;
  line << (unclean ? "The store was not closed cleanly: its pages" : "The store's pages")
       << " were checked, all intact: " << stats.pages << " pages and " << stats.overflow_pages
       << " pages of large values in " << stats.tables << " trees, in " << ms << " ms";
  // Once a start, in the default log: what every start costs is in sight.
  if (unclean)
    MCWARNING(LOG_CAT, line.str());
  else
    MGINFO(line.str());
}

// Creates and opens the environment with the flags the open flags ask for
// and registers it.
void BlockchainLMDB::open_environment(const std::string& filename, int db_flags) {
  if (int result = mdb_env_create(&m_environment))
    throw0(DB_ERROR(lmdb_error("Failed to create lmdb environment: ", result)));
  try {
    if (int result = mdb_env_set_maxdbs(m_environment, 32))
      throw0(DB_ERROR(lmdb_error("Failed to set max number of dbs: ", result)));

    if (int result = set_readers(m_environment))
      throw0(DB_ERROR(lmdb_error("Failed to set max number of readers: ", result)));

    unsigned readers = 0;
    if (int result = mdb_env_get_maxreaders(m_environment, &readers))
      throw0(DB_ERROR(lmdb_error("Failed to read the number of readers: ", result)));
    if (prepare_lock_file(filename, lock_file_bytes(readers))) m_made.lock_file = true;

    if (int result = mdb_env_open(m_environment, filename.c_str(), environment_flags(db_flags), 0644))
      throw0(DB_ERROR(lmdb_error("Failed to open lmdb environment: ", result)));
  } catch (...) {
    close_environment();
    throw;
  }
  m_env_generation = register_env(m_environment);
  m_tip_memo = chain_tip_memo();
}

// Raises the map to the least size and grows it when it is nearly full. In
// write-map mode the file's blocks are then allocated for the pages in use
// and a first step beyond; false when the disk has no room for them (the
// environment stays open), and the store then writes through the file (as in
// fast mode), where a full disk is an error.
bool BlockchainLMDB::open_size_map() {
  MDB_envinfo mei;
  mdb_env_info(m_environment, &mei);
  if (mei.me_mapsize < MIN_MAP_SIZE) {
    if (int result = mdb_env_set_mapsize(m_environment, MIN_MAP_SIZE))
      throw0(DB_ERROR(lmdb_error("Failed to set max memory map size: ", result)));
    mdb_env_info(m_environment, &mei);
    MCINFO(LOG_CAT, "LMDB memory map size: " << mei.me_mapsize);
  }

  if (writes_through_map(m_environment)) {
    {
      tools::lock_guard lock(m_allocation_lock);
      m_allocated = 0;
    }
    if (const int result = allocate_for_writes(WRITE_HEADROOM)) {
      MCWARNING(LOG_CAT, "Cannot allocate the first " << mib(WRITE_HEADROOM) << " MiB of the store's map on the disk ("
                                                      << std::strerror(result)
                                                      << "): writing through the file instead, as --db-sync-mode "
                                                         "fast does");
      return false;
    }
  }

  if (need_resize()) {
    MCWARNING(LOG_CAT, "LMDB memory map needs to be resized, doing that now.");
    do_resize();
  }
  return true;
}

namespace {

// The line for a store that lacks a table this node keeps: salvage cannot
// bring a table back, so no hint of it.
std::string missing_table(const std::string& folder, const char* name) {
  const std::string file = (boost::filesystem::path(folder) / "data.mdb").string();
  const std::string what = name ? std::string("lacks the table ") + name + " that this node keeps"
                                : std::string("holds none of the tables this node keeps");
  return "The store file " + file + " " + what + ": it is not this node's store, or another program changed it";
}

// A read-only open makes no table: one missing is named, not answered by
// LMDB's refusal to create it in a read-only transaction.
void refuse_empty_environment(MDB_txn* txn, const std::string& folder) {
  MDB_dbi main;
  MDB_stat st;
  if (mdb_dbi_open(txn, nullptr, 0, &main) == 0 && mdb_stat(txn, main, &st) == 0 && st.ms_entries == 0)
    throw0(DB_ERROR(missing_table(folder, nullptr)));
}

}  // namespace

// Opens the policy tables and every chain table into their handles, with the
// flags and orders of their layouts, and drops the retired hard-fork heights
// table when writable. Read-only, nothing is made: a table missing is refused
// by name (all the policy tables missing is a store of before them).
void BlockchainLMDB::open_tables(MDB_txn* txn, bool read_only) {
  const unsigned int create = read_only ? 0 : MDB_CREATE;
  if (read_only) refuse_empty_environment(txn, m_db_folder);
  m_drav_policy.open = false;
  const auto policy_table = [&](const char* name, MDB_dbi& dbi, const char* what) {
    const int rc = mdb_dbi_open(txn, name, layout_of_table(name).flags | create, &dbi);
    if (rc == MDB_NOTFOUND && read_only) throw0(DB_ERROR(missing_table(m_db_folder, name)));
    drav_policy::db_check(rc, what);
  };
  const int states_rc = mdb_dbi_open(txn, "drav_policy_states_v1",
                                     layout_of_table("drav_policy_states_v1").flags | create, &m_drav_policy.states);
  if (states_rc == MDB_NOTFOUND && read_only) {
    MDB_dbi other;
    for (const char* name : {"drav_policy_locks_v1", "drav_policy_undo_v1"})
      if (mdb_dbi_open(txn, name, 0, &other) == 0)
        throw0(DB_ERROR(missing_table(m_db_folder, "drav_policy_states_v1")));
  } else {
    drav_policy::db_check(states_rc, "Open DRAV emission snapshots");
    policy_table("drav_policy_locks_v1", m_drav_policy.locks, "Open DRAV locks");
    policy_table("drav_policy_undo_v1", m_drav_policy.undo, "Open DRAV undo");
    m_drav_policy.open = true;
  }

  const auto table = [&](const char* name, MDB_dbi& dbi) {
    const lmdb_compare::table_layout& t = layout_of_table(name);
    if (read_only && mdb_dbi_open(txn, name, 0, &dbi) == MDB_NOTFOUND)
      throw0(DB_ERROR(missing_table(m_db_folder, name)));
    lmdb_db_open(txn, name, static_cast<int>(t.flags | create), dbi,
                 std::string("Failed to open db handle for m_") + name);
    if (t.keys) mdb_set_compare(txn, dbi, t.keys);
    if (t.dups) mdb_set_dupsort(txn, dbi, t.dups);
  };
  table("blocks", m_blocks);
  table("block_info", m_block_info);
  table("block_heights", m_block_heights);
  table("txs", m_txs);
  table("txs_pruned", m_txs_pruned);
  table("txs_prunable", m_txs_prunable);
  table("txs_prunable_hash", m_txs_prunable_hash);
  if (!read_only) table("txs_prunable_tip", m_txs_prunable_tip);
  table("tx_indices", m_tx_indices);
  table("tx_outputs", m_tx_outputs);
  table("output_txs", m_output_txs);
  table("output_amounts", m_output_amounts);
  table("spent_keys", m_spent_keys);
  table("txpool_meta", m_txpool_meta);
  table("txpool_blob", m_txpool_blob);
  table("alt_blocks", m_alt_blocks);
  if (!read_only) table("hf_starting_heights", m_hf_starting_heights);
  table("hf_versions", m_hf_versions);
  table("properties", m_properties);

  if (!read_only) {
    const int result = mdb_drop(txn, m_hf_starting_heights, 1);
    if (result && result != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error("Failed to drop m_hf_starting_heights: ", result)));
  }
}

// Reads the stored schema version: current (or a new store), older (to be
// converted) or one this program cannot use (a later one, a record too short
// to hold a version, or a chain without a version record).
BlockchainLMDB::stored_schema BlockchainLMDB::open_read_schema(MDB_txn* txn, uint32_t& version) {
  MDB_stat db_stats;
  if (int result = mdb_stat(txn, m_blocks, &db_stats))
    throw0(DB_ERROR(lmdb_error("Failed to query m_blocks: ", result)));
  const uint64_t chain_height = db_stats.ms_entries;
  MCDEBUG(LOG_CAT, "Setting m_height to: " << chain_height);

  MDB_val k = {sizeof("version"), const_cast<char*>("version")};
  MDB_val v;
  if (mdb_get(txn, m_properties, &k, &v) != 0) return chain_height > 0 ? stored_schema::unusable : stored_schema::none;
  // A value too short for a version cannot come from any known layout.
  if (v.mv_size < sizeof(version)) return stored_schema::unusable;
  std::memcpy(&version, v.mv_data, sizeof(version));
  if (version > LMDB_VERSION) {
    MCWARNING(LOG_CAT, "Existing lmdb database was made by a later version ("
                           << version << "). We don't know how it will change yet.");
    return stored_schema::unusable;
  }
  return version < LMDB_VERSION ? stored_schema::older : stored_schema::current;
}

// Hands a store of an older schema to the migrations, the store marked open
// while they run and closed again when one fails.
void BlockchainLMDB::open_migrate(uint32_t version) {
  m_open = true;
  try {
    migrate(version);
  } catch (...) {
    // The environment closes in open: a store left marked open would be
    // used, and closed again, without one.
    m_open = false;
    m_thread_info.reset();
    throw;
  }
}

// Ends the open: the version record of a new writable store, the commit,
// and the in-use marker. False (the environment closed) when the version
// cannot be written.
bool BlockchainLMDB::open_finish(mdb_txn_safe& txn, bool read_only, stored_schema schema) {
  if (!read_only && schema == stored_schema::none) {
    uint32_t version = LMDB_VERSION;
    MDB_val k = {sizeof("version"), const_cast<char*>("version")};
    MDB_val vv = {sizeof(version), &version};
    if (mdb_put(txn, m_properties, &k, &vv, 0)) {
      txn.abort();
      close_environment();
      MCERROR(LOG_CAT, "Failed to write version to database.");
      return false;
    }
  }
  txn.commit();
  m_open = true;
  if (!read_only) {
    mark_in_use(m_db_folder);
    publish_stored_tip();
  }
  return true;
}

void BlockchainLMDB::close_environment() {
  unregister_env(m_environment);
  mdb_env_close(m_environment);
  m_environment = nullptr;
}

void BlockchainLMDB::open(const std::string& filename, const int db_flags) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_open) throw0(DB_OPEN_FAILURE("Attempted to open db, but it's already open"));
  {
    tools::lock_guard lock(m_refusal_lock);
    m_write_refusal.clear();
  }

  m_made = made_by_open();
  bool made = false;
  try {
    made = open_prepare_folder(filename);
  } catch (...) {
    open_remove_made(filename);
    throw;
  }
  const bool read_only = db_flags & DB_OPEN_READ_ONLY;
  try {
    open_check_data_file(filename, made, db_flags);
    open_environment(filename, db_flags);
    if (!open_size_map()) {
      close_environment();
      open_environment(filename, (db_flags & ~DB_OPEN_FASTEST) | DB_OPEN_FAST);
      open_size_map();
    }

    mdb_txn_safe txn;
    if (int mdb_res = mdb_txn_begin(m_environment, nullptr, read_only ? MDB_RDONLY : 0, txn))
      throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", mdb_res)));
    open_tables(txn, read_only);

    uint32_t version = 0;
    const stored_schema schema = open_read_schema(txn, version);
    if (schema == stored_schema::older && read_only) {
      txn.abort();
      close_environment();
      MCFATAL(LOG_CAT, "Existing lmdb database needs to be converted, which cannot be done on a read-only database.");
      MCFATAL(LOG_CAT, "Please run tarvikd once to convert the database.");
      return;
    }
    if (schema == stored_schema::older) {
      txn.commit();
      open_migrate(version);
      mark_in_use(m_db_folder);
      publish_stored_tip();
      return;
    }
    if (schema == stored_schema::unusable) {
      txn.abort();
      close_environment();
      MCFATAL(LOG_CAT, "Existing lmdb database is incompatible with this version.");
      MCFATAL(LOG_CAT, "Please delete the existing database and resync.");
      return;
    }
    // A new store whose version could not be written is no store yet.
    if (!open_finish(txn, read_only, schema)) open_remove_made(filename);
  } catch (...) {
    close_environment();
    // A data file made by this open and never finished would pass for an
    // emptied store, or a foreign one, at the next start.
    open_remove_made(filename);
    throw;
  }
}

void BlockchainLMDB::close() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_batch_in_progress) {
    MCTRACE(LOG_CAT, "close() first calling batch_abort() due to active batch transaction");
    batch_abort();
  }
  // A store that failed to sync is closed all the same, and its marker stays for the next open's walk.
  // After a failed open there is nothing to sync: its clean-up says nothing.
  std::exception_ptr unsynced;
  if (m_open) {
    try {
      sync();
    } catch (...) {
      unsynced = std::current_exception();
    }
  }
  bool refused = false;
  {
    tools::lock_guard lock(m_refusal_lock);
    refused = !m_write_refusal.empty();
  }
  m_thread_info.reset();
  unsigned int env_flags = 0;
  const bool writable = m_environment && mdb_env_get_flags(m_environment, &env_flags) == 0 && !(env_flags & MDB_RDONLY);
  close_environment();
  // A clean stop: the next open need not walk the pages.
  if (writable && !unsynced && !refused) {
    boost::system::error_code ec;
    boost::filesystem::remove(boost::filesystem::path(m_db_folder) / IN_USE_MARKER, ec);
  }
  m_open = false;
  m_publishes_tip = false;
  publish_tip({});
  m_tip_memo = chain_tip_memo();
  if (unsynced) std::rethrow_exception(unsynced);
}

void BlockchainLMDB::reset() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  forget_tip();

  mdb_txn_safe txn;
  if (int result = begin_with_retry(m_environment, 0, txn))
    throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", result)));

  struct table {
    MDB_dbi dbi;
    const char* name;
  };
  const table chain_tables[] = {
      {m_blocks, "m_blocks"},
      {m_block_info, "m_block_info"},
      {m_block_heights, "m_block_heights"},
      {m_txs_pruned, "m_txs_pruned"},
      {m_txs_prunable, "m_txs_prunable"},
      {m_txs_prunable_hash, "m_txs_prunable_hash"},
      {m_txs_prunable_tip, "m_txs_prunable_tip"},
      {m_tx_indices, "m_tx_indices"},
      {m_tx_outputs, "m_tx_outputs"},
      {m_output_txs, "m_output_txs"},
      {m_output_amounts, "m_output_amounts"},
      {m_spent_keys, "m_spent_keys"},
  };
  for (const auto& t : chain_tables)
    if (int result = mdb_drop(txn, t.dbi, 0))
      throw0(DB_ERROR(lmdb_error(std::string("Failed to drop ") + t.name + ": ", result)));
  (void)mdb_drop(txn, m_hf_starting_heights, 0);
  if (int result = mdb_drop(txn, m_hf_versions, 0))
    throw0(DB_ERROR(lmdb_error("Failed to drop m_hf_versions: ", result)));
  if (int result = mdb_drop(txn, m_properties, 0))
    throw0(DB_ERROR(lmdb_error("Failed to drop m_properties: ", result)));

  if (m_drav_policy.open) {
    drav_policy::db_check(mdb_drop(txn, m_drav_policy.states, 0), "Reset DRAV policy table");
    drav_policy::db_check(mdb_drop(txn, m_drav_policy.locks, 0), "Reset DRAV policy table");
    drav_policy::db_check(mdb_drop(txn, m_drav_policy.undo, 0), "Reset DRAV policy table");
  }

  MDB_val k = {sizeof("version"), const_cast<char*>("version")};
  uint32_t version = LMDB_VERSION;
  MDB_val v = {sizeof(version), &version};
  if (int result = mdb_put(txn, m_properties, &k, &v, 0))
    throw0(DB_ERROR(lmdb_error("Failed to write version to database: ", result)));
  txn.commit();
  publish_tip({});
  m_batch_bytes = 0;
  m_batch_blocks = 0;
}

std::vector<std::string> BlockchainLMDB::get_filenames() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const boost::filesystem::path folder(m_db_folder);
  return {(folder / "data.mdb").string(), (folder / "lock.mdb").string()};
}

bool BlockchainLMDB::remove_data_file(const std::string& folder) const {
  const std::string filename = folder + "/data.mdb";
  try {
    boost::filesystem::remove(filename);
  } catch (const std::exception& e) {
    MCERROR(LOG_CAT, "Failed to remove " << filename << ": " << e.what());
    return false;
  }
  return true;
}

std::string BlockchainLMDB::get_db_name() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return std::string("lmdb");
}

BlockchainLMDB::file_stamp BlockchainLMDB::get_file_stamp() const {
  file_stamp stamp;
  // The writer's own thread reads its open transaction, which no stamp describes.
  if (!m_open || !m_environment || writes_here()) return stamp;
  // This process's count before LMDB's figures: a write that ends between them shows in the next stamp.
  stamp.env_generation = m_env_generation;
  stamp.changes = mdb_txn_safe::file_changes.load();
  // LMDB reads these from the map's meta pages, which a resize moves: counted, this read holds it off.
  mdb_txn_safe reading;
  MDB_envinfo info;
  if (mdb_env_info(m_environment, &info) != 0) return file_stamp{};
  stamp.txnid = info.me_last_txnid;
  stamp.mapsize = info.me_mapsize;
  return stamp;
}

uint64_t BlockchainLMDB::get_database_size() const { return get_database_size(get_file_stamp()); }

uint64_t BlockchainLMDB::get_database_size(const file_stamp& stamp) const {
  // The open data file asked through its descriptor: the same file as the path names, without looking the path
  // up again. Asked again only when the stamp moved, or while a write transaction of this process is open:
  // looked at after the stamp, a write that ended between them has moved the next stamp.
  mdb_filehandle_t fd;
  if (m_open && m_environment && mdb_env_get_fd(m_environment, &fd) == 0) {
    const bool writing = mdb_txn_safe::open_writes.load() > 0;
    // Each thread's last answer first, without the lock that every RPC
    // worker would share: a stamp names one open of one store.
    struct kept_size {
      file_stamp stamp;
      uint64_t size = 0;
    };
    static thread_local kept_size kept;
    if (!writing && stamp.env_generation != 0 && kept.stamp == stamp) return kept.size;
    if (!writing) {
      tools::lock_guard lock(m_size_lock);
      if (m_size_known && m_size_stamp == stamp) {
        if (stamp.env_generation != 0) kept = kept_size{stamp, m_size};
        return m_size;
      }
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      if (!writing && stamp.env_generation != 0) {
        kept = kept_size{stamp, size};
        tools::lock_guard lock(m_size_lock);
        m_size_known = true;
        m_size_stamp = stamp;
        m_size = size;
      }
      return size;
    }
  }
  boost::system::error_code ec;
  const uintmax_t size = boost::filesystem::file_size(boost::filesystem::path(m_db_folder) / "data.mdb", ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

bool BlockchainLMDB::is_read_only() const {
  unsigned int flags;
  if (int result = mdb_env_get_flags(m_environment, &flags))
    throw0(DB_ERROR(lmdb_error("Error getting database environment info: ", result)));
  return flags & MDB_RDONLY;
}

void BlockchainLMDB::fixup() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  BlockchainDB::fixup();
}

// --- map growth ------------------------------------------------------------------

bool BlockchainLMDB::map_needs_growth(uint64_t map_size, uint64_t size_used, uint64_t threshold_size) {
  if (threshold_size > 0) return map_size - size_used < threshold_size;
  return static_cast<double>(size_used) / static_cast<double>(map_size) > static_cast<double>(RESIZE_PERCENT);
}

bool BlockchainLMDB::need_resize(uint64_t threshold_size) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // The figures are read from the map's meta pages, which a resize on
  // another thread moves: counted, this read holds the resize off.
  mdb_txn_safe reading;
  MDB_envinfo mei;
  mdb_env_info(m_environment, &mei);
  MDB_stat mst;
  mdb_env_stat(m_environment, &mst);

  const uint64_t size_used = static_cast<uint64_t>(mst.ms_psize) * mei.me_last_pgno;
  MCDEBUG(LOG_CAT, "DB map size:     " << mei.me_mapsize);
  MCDEBUG(LOG_CAT, "Space used:      " << size_used);
  MCDEBUG(LOG_CAT, "Space remaining: " << mei.me_mapsize - size_used);
  MCDEBUG(LOG_CAT, "Size threshold:  " << threshold_size);
  char line[96];
  std::snprintf(line, sizeof(line), "Percent used: %.04f  Percent threshold: %.04f",
                100.0 * static_cast<double>(size_used) / static_cast<double>(mei.me_mapsize),
                100.0 * static_cast<double>(RESIZE_PERCENT));
  MCDEBUG(LOG_CAT, line);

  const bool grow = map_needs_growth(mei.me_mapsize, size_used, threshold_size);
  if (grow) MCINFO(LOG_CAT, (threshold_size > 0 ? "Threshold met (size-based)" : "Threshold met (percent-based)"));
  return grow;
}

void BlockchainLMDB::do_resize(uint64_t increase_size) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  tools::lock_guard lock(m_store_lock);

  try {
    const uint64_t available = free_space_probe(m_db_folder);
    if (available < REQUIRED_FREE_SPACE) {
      MCERROR(LOG_CAT, "!! WARNING: Insufficient free space to extend database !!: "
                           << mib(available) << " MB available, " << mib(REQUIRED_FREE_SPACE) << " MB needed");
      return;
    }
  } catch (...) {
    MCWARNING(LOG_CAT, "Unable to query free disk space.");
  }

  MDB_envinfo mei;
  mdb_env_info(m_environment, &mei);
  MDB_stat mst;
  mdb_env_stat(m_environment, &mst);

  uint64_t new_mapsize = mei.me_mapsize + (increase_size > 0 ? increase_size : DEFAULT_MAPSIZE_STEP);

  // Tested before the gate closes: a refusal must not leave it closed.
  if (m_write_txn != nullptr) {
    if (m_batch_in_progress) throw0(DB_ERROR("lmdb resizing not yet supported when batch transactions enabled!"));
    throw0(DB_ERROR("attempting resize with write transaction in progress, this should not happen!"));
  }
  // The resize would wait for this thread's own transaction, for ever.
  if (mdb_txn_safe::thread_counts() > 0)
    throw0(DB_ERROR("attempting resize in a thread that holds a transaction of the store"));

  mdb_txn_safe::prevent_new_txns();
  auto reopen = on_scope_exit([] { mdb_txn_safe::allow_new_txns(); });

  new_mapsize += new_mapsize % mst.ms_psize;

  mdb_txn_safe::wait_no_active_txns();
  // The file may change size below, even on a failure.
  auto changed = on_scope_exit([] { mdb_txn_safe::file_changes.fetch_add(1); });

  // Through a map the grown part stays sparse: each write start allocates the blocks it may fill.
  if (int result = mdb_env_set_mapsize(m_environment, new_mapsize))
    throw0(DB_ERROR(lmdb_error("Failed to set new mapsize: ", result)));

  MGINFO("LMDB Mapsize increased."
         << "  Old: " << mib(mei.me_mapsize) << "MiB"
         << ", New: " << mib(new_mapsize) << "MiB");
}

uint64_t BlockchainLMDB::get_estimated_batch_size(uint64_t batch_num_blocks, uint64_t batch_bytes) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  uint64_t threshold_size = 0;
  const uint64_t num_prev_blocks = 500;
  const uint64_t m_height = height();
  const uint64_t block_stop = m_height > 1 ? m_height - 1 : 0;
  const uint64_t block_start = block_stop >= num_prev_blocks ? m_height - num_prev_blocks : 0;
  MCDEBUG(LOG_CAT, "[" << __func__ << "] "
                       << "m_height: " << m_height << "  block_start: " << block_start
                       << "  block_stop: " << block_stop);

  uint64_t avg_block_size = 0;
  if (batch_bytes) {
    avg_block_size = batch_bytes / batch_num_blocks;
  } else if (m_height == 0) {
    MCDEBUG(LOG_CAT, "No existing blocks to check for average block size");
    avg_block_size = 4096;
  } else if (m_batch_blocks >= num_prev_blocks) {
    avg_block_size = m_batch_bytes / m_batch_blocks;
    MCDEBUG(LOG_CAT, "average block size across recent " << m_batch_blocks << " blocks: " << avg_block_size);
    m_batch_bytes = 0;
    m_batch_blocks = 0;
  } else {
    // One read for the window; a read this thread already has serves, and is
    // left open for its owner.
    const read_scope rs(*this);
    uint64_t total_block_size = 0;
    uint32_t num_blocks_used = 0;
    for (uint64_t block_num = block_start; block_num <= block_stop; ++block_num) {
      total_block_size += get_block_weight(block_num);
      ++num_blocks_used;
    }
    avg_block_size = total_block_size / (num_blocks_used ? num_blocks_used : 1);
    MCDEBUG(LOG_CAT, "average block size across recent " << num_blocks_used << " blocks: " << avg_block_size);
  }
  if (avg_block_size < 4096) avg_block_size = 4096;
  MCDEBUG(LOG_CAT, "estimated average block size for batch: " << avg_block_size);

  const float batch_safety_factor = 1.7f;
  const float batch_fudge_factor = batch_safety_factor * static_cast<float>(batch_num_blocks);
  const float min_block_size_factor = 5000.0f;
  const float batch_factor = std::max(min_block_size_factor, batch_fudge_factor);
  const float db_expand_factor = 4.5f;
  const float product = (static_cast<float>(avg_block_size) * db_expand_factor) * batch_factor;
  threshold_size = static_cast<uint64_t>(product);
  return threshold_size;
}

void BlockchainLMDB::check_and_resize_for_batch(uint64_t batch_num_blocks, uint64_t batch_bytes) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  MCTRACE(LOG_CAT, "[" << __func__ << "] "
                       << "checking DB size");
  uint64_t threshold_size = 0;
  uint64_t increase_size = 0;
  if (batch_num_blocks > 0) {
    threshold_size = get_estimated_batch_size(batch_num_blocks, batch_bytes);
    MCDEBUG(LOG_CAT, "calculated batch size: " << threshold_size);
    increase_size = std::max(threshold_size, MIN_BATCH_GROWTH);
    MCDEBUG(LOG_CAT, "increase size: " << increase_size);
  }
  if (need_resize(threshold_size)) {
    MGINFO("[batch] DB resize needed");
    do_resize(increase_size);
  }
}

// --- read transactions -------------------------------------------------------------

bool BlockchainLMDB::block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const {
  if (writes_here() && m_write_txn != nullptr) {
    *mtxn = m_write_txn->m_txn;
    *mcur = const_cast<mdb_txn_cursors*>(&m_write_cursors);
    return false;
  }
  mdb_threadinfo* tinfo = m_thread_info.get();
  bool usable = false;
  if (tinfo != nullptr && tinfo->m_read_txn != nullptr)
    usable = tinfo->m_env == m_environment && tinfo->m_env_generation == m_env_generation;
  if (usable) {
    if (tinfo->m_read_flags.m_txn_live) {
      *mtxn = tinfo->m_read_txn;
      *mcur = &tinfo->m_read_cursors;
      return false;
    }
    int rc = mdb_txn_renew(tinfo->m_read_txn);
    if (rc == MDB_MAP_RESIZED) {
      lmdb_resized(mdb_txn_env(tinfo->m_read_txn), 1);
      rc = mdb_txn_renew(tinfo->m_read_txn);
    }
    if (!rc) rc = pin_read_snapshot(tinfo->m_read_txn);
    if (rc) throw0(DB_ERROR_TXN_START(lmdb_error("Failed to renew a read transaction for the db: ", rc)));
  } else {
    tinfo = new mdb_threadinfo;
    m_thread_info.reset(tinfo);
    tinfo->m_env = m_environment;
    tinfo->m_env_generation = m_env_generation;
    int rc = mdb_txn_begin(m_environment, nullptr, MDB_RDONLY, &tinfo->m_read_txn);
    if (rc == MDB_MAP_RESIZED) {
      lmdb_resized(m_environment, 1);
      rc = mdb_txn_begin(m_environment, nullptr, MDB_RDONLY, &tinfo->m_read_txn);
    }
    if (!rc) rc = pin_read_snapshot(tinfo->m_read_txn);
    if (rc) {
      if (tinfo->m_read_txn) mdb_txn_abort(tinfo->m_read_txn);
      tinfo->m_read_txn = nullptr;
      throw0(DB_ERROR_TXN_START(lmdb_error("Failed to create a read transaction for the db: ", rc)));
    }
  }
  tinfo->m_read_flags.m_txn_live = true;
  *mtxn = tinfo->m_read_txn;
  *mcur = &tinfo->m_read_cursors;
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_snapshot_begun();
  return true;
}

bool BlockchainLMDB::block_rtxn_start() const {
  MDB_txn* mtxn;
  mdb_txn_cursors* mcur;
  bool ret;
  {
    mdb_txn_safe wrapper;
    ret = block_rtxn_start(&mtxn, &mcur);
    if (ret) {
      mdb_txn_safe::increment_txns(1);
      ++mdb_txn_safe::thread_counts();
      ++reads_open_here();
    }
  }
  return ret;
}

void BlockchainLMDB::block_rtxn_stop() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  mdb_threadinfo* tinfo = m_thread_info.get();
  if (tinfo != nullptr) {
    mdb_txn_reset(tinfo->m_read_txn);
    tinfo->m_read_flags = mdb_rtxn_flags();
  }
  mdb_txn_safe::increment_txns(-1);
  --mdb_txn_safe::thread_counts();
  --reads_open_here();
}

// A read transaction has nothing to undo: aborting it is stopping it.
void BlockchainLMDB::block_rtxn_abort() const { block_rtxn_stop(); }

BlockchainLMDB::read_scope::read_scope(const BlockchainLMDB& db) : checked((db.check_open(), true)) {
  if (db.block_rtxn_start(&m_txn, &m_cursors)) {
    txn.m_read_info = db.m_thread_info.get();
    ++reads_open_here();
  } else {
    txn.uncheck();
  }
}

MDB_cursor* BlockchainLMDB::read_cursor(const read_scope& rs, MDB_cursor* mdb_txn_cursors::*cursor,
                                        bool mdb_rtxn_flags::*flag, MDB_dbi dbi) const {
  MDB_cursor*& c = rs.m_cursors->*cursor;
  const bool write_set = rs.m_cursors == &m_write_cursors;
  if (c == nullptr) {
    if (int result = mdb_cursor_open(rs.m_txn, dbi, &c))
      throw0(DB_ERROR(lmdb_error("Failed to open cursor: ", result)));
    if (!write_set) m_thread_info->m_read_flags.*flag = true;
  } else if (!write_set && !(m_thread_info->m_read_flags.*flag)) {
    if (int result = mdb_cursor_renew(rs.m_txn, c)) throw0(DB_ERROR(lmdb_error("Failed to renew cursor: ", result)));
    m_thread_info->m_read_flags.*flag = true;
  }
  return c;
}

MDB_cursor* BlockchainLMDB::write_cursor(MDB_cursor* mdb_txn_cursors::*cursor, MDB_dbi dbi) {
  MDB_cursor*& c = m_write_cursors.*cursor;
  if (c == nullptr) {
    if (int result = mdb_cursor_open(m_write_txn->m_txn, dbi, &c))
      throw0(DB_ERROR(lmdb_error("Failed to open cursor: ", result)));
  }
  return c;
}

void BlockchainLMDB::reset_thread_read_txn() const {
  mdb_threadinfo* tinfo = m_thread_info.get();
  if (tinfo == nullptr) return;
  if (tinfo->m_read_flags.m_txn_live) mdb_txn_reset(tinfo->m_read_txn);
  tinfo->m_read_flags = mdb_rtxn_flags();
}

bool BlockchainLMDB::txn_here() const {
  // The writer's thread first: no other thread touches the writer's state.
  if (writes_here() && m_write_txn != nullptr) return true;
  const mdb_threadinfo* tinfo = m_thread_info.get();
  return tinfo != nullptr && tinfo->m_read_flags.m_txn_live && tinfo->m_env == m_environment &&
         tinfo->m_env_generation == m_env_generation;
}

BlockchainDB::chain_tip BlockchainLMDB::stored_tip() const {
  read_scope rs(*this);
  chain_tip tip;
  tip.height = untraced_height();
  if (tip.height != 0) tip.top = get_block_hash_from_height(tip.height - 1);
  return tip;
}

void BlockchainLMDB::commit_write_txn() {
  // In the transaction still: what the commit would leave.
  check_writer_rule();
  std::optional<chain_tip> moved;
  if (m_tip_moved) {
    try {
      moved = stored_tip();
    } catch (const DB_EXCEPTION& e) {
      // A top that cannot be read is not published: readers read the store for it from here on.
      MCERROR(LOG_CAT,
              "The new top could not be read before the commit (" << e.what() << "): it is read from the store");
      m_publishes_tip = false;
    }
  }
  m_tip_moved = false;
  m_write_txn->commit();
  if (moved) publish_tip(*moved);
}

void BlockchainLMDB::publish_stored_tip() {
  try {
    publish_tip(stored_tip());
    m_publishes_tip = true;
  } catch (const DB_EXCEPTION& e) {
    MCWARNING(LOG_CAT,
              "The store's top could not be read as it opened (" << e.what() << "): it is read from the store");
  }
}

// --- writes that bring their own transaction ------------------------------------------

void BlockchainLMDB::with_write_txn(const char* operation, bool reuse_single,
                                    const std::function<void(MDB_txn*)>& write) {
  // The open transaction is used only by the thread that owns it.
  const bool owner =
      writes_here() && m_write_txn != nullptr && m_write_txn->m_txn != nullptr && (m_batch_in_progress || reuse_single);
  if (owner) {
    // A write of its own transaction shows in the transaction number; one in
    // the writer's transaction does not, and only the writer's thread may
    // touch what the writer remembers.
    forget_tip();
    write(m_write_txn->m_txn);
    return;
  }
  // A second write transaction on the thread that holds one would wait for
  // that thread, that is for itself.
  if (writes_here() && m_write_txn != nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when write txn already exists in ") +
                              operation));
  prepare_write(WRITE_HEADROOM);
  mdb_txn_safe txn;
  if (int result = begin_with_retry(m_environment, 0, txn))
    throw0(
        DB_ERROR(lmdb_error(std::string("Failed to create a transaction for the db in ") + operation + ": ", result)));
  write(txn);
  check_writable();
  txn.commit();
}

// --- write transactions and batches --------------------------------------------------

void BlockchainLMDB::block_wtxn_start() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_batch_in_progress) {
    if (!writes_here())
      throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when batch txn already exists in ") +
                                __func__));
    if (m_write_txn == nullptr || m_write_txn->m_invalidated)
      throw0(DB_ERROR_TXN_START("Attempted to write in an unavailable or invalidated LMDB batch"));
    return;
  }
  if (m_write_txn != nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when write txn already exists in ") +
                              __func__));
  prepare_write(WRITE_HEADROOM, false);
  m_writer_thread = std::this_thread::get_id();
  m_write_txn = std::make_unique<mdb_txn_safe>();
  ++m_write_serial;
  if (int mdb_res = begin_with_retry(m_environment, 0, *m_write_txn)) {
    m_write_txn.reset();
    m_writer_thread = std::thread::id();
    throw0(DB_ERROR_TXN_START(lmdb_error("Failed to create a transaction for the db: ", mdb_res)));
  }
  m_write_cursors = mdb_txn_cursors();
  reset_thread_read_txn();
}

void BlockchainLMDB::block_wtxn_stop() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_write_txn == nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to stop write txn when no such txn exists in ") + __func__));
  if (!writes_here())
    throw0(DB_ERROR_TXN_START(std::string("Attempted to stop write txn from the wrong thread in ") + __func__));
  if (m_batch_in_progress) return;
  const uint64_t t0 = commit_clock_ms();
  // Refused, the transaction stays open for the caller's abort, as after a failed commit.
  check_writable(false);
  commit_write_txn();
  seed_memo_committed();
  time_commit1 += commit_clock_ms() - t0;
  m_write_txn.reset();
  m_writer_thread = std::thread::id();
  m_write_cursors = mdb_txn_cursors();
}

void BlockchainLMDB::block_wtxn_abort() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (m_write_txn == nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to abort write txn when no such txn exists in ") + __func__));
  if (!writes_here())
    throw0(DB_ERROR_TXN_START(std::string("Attempted to abort write txn from the wrong thread in ") + __func__));
  forget_tip();
  if (m_batch_in_progress) return;
  m_tip_moved = false;
  forget_writer_rule();
  m_write_txn.reset();
  m_writer_thread = std::thread::id();
  m_write_cursors = mdb_txn_cursors();
}

bool BlockchainLMDB::batch_start(uint64_t batch_num_blocks, uint64_t batch_bytes) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (!m_batch_enabled) throw0(DB_ERROR("batch transactions not enabled"));
  if (m_batch_in_progress) return false;
  if (m_batch_txn != nullptr) return false;
  if (m_write_txn != nullptr) throw0(DB_ERROR("batch transaction attempted, but m_write_txn already in use"));
  check_open();

  m_writer_thread = std::this_thread::get_id();
  try {
    // Before the transaction exists: a resize waits for every open one.
    check_and_resize_for_batch(batch_num_blocks, batch_bytes);
    prepare_write(std::max(WRITE_HEADROOM, 8 * batch_bytes));
  } catch (...) {
    m_writer_thread = std::thread::id();
    throw;
  }
  auto txn = std::make_unique<mdb_txn_safe>();
  if (int res = begin_with_retry(m_environment, 0, *txn)) {
    m_writer_thread = std::thread::id();
    throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", res)));
  }
  txn->m_is_batch = true;
  m_batch_txn = txn.get();
  m_write_txn = std::move(txn);
  ++m_write_serial;
  m_batch_in_progress = true;
  m_write_cursors = mdb_txn_cursors();
  reset_thread_read_txn();
  MCTRACE(LOG_CAT, "batch transaction: begin");
  return true;
}

void BlockchainLMDB::check_batch_owner() const {
  if (!m_batch_enabled) throw0(DB_ERROR("batch transactions not enabled"));
  if (!m_batch_in_progress || m_batch_txn == nullptr) throw1(DB_ERROR("batch transaction not in progress"));
  if (!writes_here()) throw1(DB_ERROR("batch transaction owned by other thread"));
  check_open();
}

void BlockchainLMDB::batch_stop() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_batch_owner();
  MCTRACE(LOG_CAT, "batch transaction: committing...");
  const uint64_t t0 = commit_clock_ms();
  try {
    check_writable();
    commit_write_txn();
  } catch (const std::exception&) {
    cleanup_batch();
    throw;
  }
  seed_memo_committed();
  time_commit1 += commit_clock_ms() - t0;
  cleanup_batch();
  MCTRACE(LOG_CAT, "batch transaction: end");
}

void BlockchainLMDB::batch_abort() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_batch_owner();
  forget_tip();
  m_tip_moved = false;
  forget_writer_rule();
  mdb_txn_safe* const batch = m_batch_txn;
  m_batch_txn = nullptr;
  batch->abort();
  m_write_txn.reset();
  m_writer_thread = std::thread::id();
  m_batch_in_progress = false;
  m_write_cursors = mdb_txn_cursors();
  MCTRACE(LOG_CAT, "batch transaction: aborted");
}

void BlockchainLMDB::batch_commit() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_batch_owner();
  MCTRACE(LOG_CAT, "batch transaction: committing...");
  const uint64_t t0 = commit_clock_ms();
  check_writable();
  commit_write_txn();
  time_commit1 += commit_clock_ms() - t0;
  MCTRACE(LOG_CAT, "batch transaction: committed");
  cleanup_batch();
}

void BlockchainLMDB::cleanup_batch() {
  m_batch_txn = nullptr;
  m_write_txn.reset();
  m_writer_thread = std::thread::id();
  m_batch_in_progress = false;
  m_write_cursors = mdb_txn_cursors();
}

void BlockchainLMDB::set_batch_transactions(bool batch_transactions) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (batch_transactions && m_batch_enabled)
    MCINFO(LOG_CAT, "batch transaction mode already enabled, but asked to enable batch mode");
  m_batch_enabled = batch_transactions;
  MCINFO(LOG_CAT, "batch transactions " << (m_batch_enabled ? "enabled" : "disabled"));
}

bool BlockchainLMDB::lock() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  return false;
}

void BlockchainLMDB::unlock() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
}

void BlockchainLMDB::sync() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  if (is_read_only()) return;
  if (int result = mdb_env_sync(m_environment, true)) {
    // The kernel may have dropped the pages it could not write: a later sync
    // that succeeds would not bring them back, so no later write is taken.
    const std::string why = lmdb_error("Failed to sync database: ", result);
    refuse_writes(why, "The store could not be synced to the disk (" + why + "): it takes no more writes");
    throw0(DB_ERROR(why));
  }
}

// --- writes the disk can keep ---------------------------------------------------------

void BlockchainLMDB::refuse_writes(const std::string& why, const std::string& line) {
  tools::lock_guard lock(m_refusal_lock);
  if (!m_write_refusal.empty()) return;
  m_write_refusal = why;
  MCERROR(LOG_CAT, line);
}

void BlockchainLMDB::check_writable(bool file_too) {
  {
    tools::lock_guard lock(m_refusal_lock);
    if (!m_write_refusal.empty()) throw DB_ERROR(m_write_refusal);
  }
  // A removed file keeps its blocks while it is open, and takes every write
  // into nothing that a restart could find.
  mdb_filehandle_t fd;
  struct stat st;
  if (file_too && m_environment != nullptr && mdb_env_get_fd(m_environment, &fd) == 0 && ::fstat(fd, &st) == 0 &&
      st.st_nlink == 0) {
    const std::string why = "the store file was removed";
    refuse_writes(why, "The store file " + (boost::filesystem::path(m_db_folder) / "data.mdb").string() +
                           " was removed while the node ran: the store takes no more writes");
    throw DB_ERROR(why);
  }
}

int BlockchainLMDB::allocate_for_writes(uint64_t headroom) {
  if (!writes_through_map(m_environment)) return 0;
  MDB_envinfo mei;
  MDB_stat mst;
  mdb_filehandle_t fd;
  if (mdb_env_info(m_environment, &mei) || mdb_env_stat(m_environment, &mst) || mdb_env_get_fd(m_environment, &fd))
    return EBADF;
  const uint64_t used = (static_cast<uint64_t>(mei.me_last_pgno) + 1) * mst.ms_psize;
  const uint64_t needed = std::min<uint64_t>(used + headroom, mei.me_mapsize);
  tools::lock_guard lock(m_allocation_lock);
  if (needed <= m_allocated) return 0;
  const uint64_t target =
      std::min<uint64_t>((needed + ALLOCATION_STEP - 1) / ALLOCATION_STEP * ALLOCATION_STEP, mei.me_mapsize);
  const int result = allocate_ahead(fd, target, m_allocated);
  if (result == 0) m_allocated = target;
  return result;
}

// Before a write transaction begins: it can be kept, and its pages have blocks to land on.
void BlockchainLMDB::prepare_write(uint64_t headroom, bool file_too) {
  check_writable(file_too);
  if (const int result = allocate_for_writes(headroom))
    throw0(DB_ERROR(std::string("Cannot allocate the store's map on the disk: ") + std::strerror(result)));
}

void BlockchainLMDB::safesyncmode(const bool onoff) {
  MCINFO(LOG_CAT, "switching safe mode " << (onoff ? "on" : "off"));
  // A refused switch leaves the store in its old mode, which still works.
  if (int result = mdb_env_set_flags(m_environment, MDB_NOSYNC | MDB_MAPASYNC, !onoff))
    MCERROR(LOG_CAT, lmdb_error("Failed to switch safe sync mode: ", result));
}

}  // namespace cryptonote
