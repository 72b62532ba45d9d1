// RandomX glue: decides which cache, dataset and virtual machine a hash runs
// on; the algorithm itself is the RandomX library's.

#include "crypto/rx-slow-hash.h"
#include "crypto/rx-slow-hash-detail.h"

#include <randomx.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

namespace {

constexpr const char* CAT = "randomx";
constexpr std::size_t SEED_SIZE = 32;

constexpr std::int32_t FLAG_LARGE_PAGES = RANDOMX_FLAG_LARGE_PAGES;
constexpr std::int32_t FLAG_FULL_MEM = RANDOMX_FLAG_FULL_MEM;
constexpr std::int32_t FLAG_JIT = RANDOMX_FLAG_JIT;
constexpr std::int32_t FLAG_SECURE = RANDOMX_FLAG_SECURE;

// A reader-writer lock that lets a waiting writer in before new readers:
// glibc's default (and so std::shared_mutex) prefers readers, which would let
// steady hashing hold off a seed switch for ever. Constant-initialised and
// never destroyed, because detached seed threads may still use it while the
// process exits.
class rw_lock {
 public:
  constexpr rw_lock() = default;
  rw_lock(const rw_lock&) = delete;
  rw_lock& operator=(const rw_lock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

// A seed that can be compared without a lock; a torn read only makes the
// quick check answer wrongly, and every path checks again under its lock.
class seed_word {
 public:
  void store(const char* seed) {
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, seed + 8 * i, 8);
      words_[i].store(w, std::memory_order_relaxed);
    }
  }
  bool equals(const char* seed) const {
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, seed + 8 * i, 8);
      if (words_[i].load(std::memory_order_relaxed) != w) return false;
    }
    return true;
  }

 private:
  std::atomic<std::uint64_t> words_[4] = {};
};

seed_word main_seedhash;
std::atomic<int> main_seedhash_set{0};
std::atomic<randomx_cache*> main_cache{nullptr};
std::atomic<randomx_dataset*> main_dataset{nullptr};
rw_lock main_cache_lock;
rw_lock main_dataset_lock;

seed_word secondary_seedhash;
std::atomic<int> secondary_seedhash_set{0};
std::atomic<randomx_cache*> secondary_cache{nullptr};
rw_lock secondary_cache_lock;

// -1 until computed; computing one twice at once gives the same value.
std::atomic<std::int32_t> enabled_flags_value{-1};
std::atomic<std::int32_t> disabled_flags_value{-1};
std::atomic<std::int32_t> epoch_blocks_value{-1};
std::atomic<std::int32_t> epoch_lag_value{-1};
std::atomic<std::int32_t> full_mem_env_value{-1};

std::atomic<int> light_vm_large_pages_noted{0};
std::atomic<int> full_vm_large_pages_noted{0};
std::atomic<int> dataset_not_enabled_noted{0};
std::atomic<int> dataset_disabled_noted{0};

bool first_time(std::atomic<int>& noted) { return noted.exchange(1, std::memory_order_relaxed) == 0; }

struct thread_vm_set {
  randomx_vm* main_vm_full = nullptr;
  randomx_vm* main_vm_light = nullptr;
  randomx_vm* secondary_vm_light = nullptr;

  void release() {
    for (randomx_vm** vm : {&main_vm_full, &main_vm_light, &secondary_vm_light}) {
      if (*vm) {
        randomx_destroy_vm(*vm);
        *vm = nullptr;
      }
    }
  }
  ~thread_vm_set() { release(); }
};

thread_local std::uint32_t miner_thread = 0;
thread_local thread_vm_set tls_vms;

void log_seed(const char* fmt, const char* seed) {
  char hex[2 * SEED_SIZE + 1];
  tesso::to_hex::buffer_unchecked(hex, {reinterpret_cast<const std::uint8_t*>(seed), SEED_SIZE});
  hex[2 * SEED_SIZE] = '\0';
  minfo(CAT, fmt, hex);
}

// A power of two from low to high, else the fallback.
std::int32_t read_power_of_two(const char* name, std::int32_t low, std::int32_t high, std::int32_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  const int v = std::atoi(text);
  if (v < low || v > high || (v & (v - 1)) != 0) return fallback;
  return v;
}

std::uint64_t epoch_lag() {
  std::int32_t v = epoch_lag_value.load(std::memory_order_relaxed);
  if (v < 0) {
    v = read_power_of_two("SEEDHASH_EPOCH_LAG", 1, 64, 64);
    epoch_lag_value.store(v, std::memory_order_relaxed);
  }
  return static_cast<std::uint64_t>(v);
}

// The raw number, read once: the block sync span is capped by it too.
int epoch_blocks_setting() {
  static const int setting = [] {
    const char* text = std::getenv("SEEDHASH_EPOCH_BLOCKS");
    return text ? std::atoi(text) : 0;
  }();
  return setting;
}

std::uint64_t epoch_blocks() {
  std::int32_t v = epoch_blocks_value.load(std::memory_order_relaxed);
  if (v < 0) {
    const int setting = epoch_blocks_setting();
    v = setting < 2 || setting > 2048 || (setting & (setting - 1)) != 0 ? 2048 : setting;
    epoch_blocks_value.store(v, std::memory_order_relaxed);
  }
  return static_cast<std::uint64_t>(v);
}

std::int32_t get_enabled_flags() {
  std::int32_t v = enabled_flags_value.load(std::memory_order_relaxed);
  if (v < 0) {
    v = static_cast<std::int32_t>(randomx_get_flags());
    enabled_flags_value.store(v, std::memory_order_relaxed);
  }
  return v;
}

std::int32_t get_disabled_flags() {
  std::int32_t v = disabled_flags_value.load(std::memory_order_relaxed);
  if (v < 0) {
    v = 0;
    if (const char* text = std::getenv("TARVIK_RANDOMX_UMASK")) {
      char* end = nullptr;
      const long parsed = std::strtol(text, &end, 0);
      if (end != text && parsed >= 0 && parsed < 2147483647L) v = static_cast<std::int32_t>(parsed);
    }
    disabled_flags_value.store(v, std::memory_order_relaxed);
  }
  return v;
}

bool full_mem_requested() {
  std::int32_t v = full_mem_env_value.load(std::memory_order_relaxed);
  if (v < 0) {
    v = std::getenv("TARVIK_RANDOMX_FULL_MEM") ? 1 : 0;
    full_mem_env_value.store(v, std::memory_order_relaxed);
  }
  return v != 0;
}

// The disabled flags are cleared last from every flag word handed over.
randomx_flags lib_flags(std::int32_t flags) { return static_cast<randomx_flags>(flags & ~get_disabled_flags()); }

std::int32_t working_flags() { return get_enabled_flags() & ~get_disabled_flags(); }

// The cache (256 MiB) and the dataset (over 2 GiB) are read at random. In
// 4 KiB pages nearly every read misses the TLB, and the kernel takes tens of
// milliseconds per 256 MiB to hand them back when the process ends, which a
// node's stop waits for. Transparent huge pages, where the system grants them
// on request, avoid both; the advice is only a hint.
void advise_huge_pages(std::uintptr_t start, std::uintptr_t end) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  start &= ~(page - 1);
  end = (end + page - 1) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The library keeps the cache's address to itself, and the system allocator
// maps a block that large on its own: the mapping that appears during the
// allocation is the cache, before anything has been written to most of it.
constexpr std::size_t cache_mapping_min_bytes = 128u << 20;

void rx_alloc_cache(std::int32_t flags, std::atomic<randomx_cache*>& slot) {
  if (slot.load(std::memory_order_acquire)) return;
  randomx_cache* cache = randomx_alloc_cache(lib_flags(flags | FLAG_LARGE_PAGES));
  if (!cache) {
    mdebug(CAT, "Couldn't allocate RandomX cache using large pages");
    const auto before = crypto::rx_detail::anonymous_mappings(cache_mapping_min_bytes);
    cache = randomx_alloc_cache(lib_flags(flags));
    if (!cache) crypto::rx_detail::local_abort("Couldn't allocate RandomX cache");
    const auto after = crypto::rx_detail::anonymous_mappings(cache_mapping_min_bytes);
    for (const auto& m : after) {
      bool seen = false;
      for (const auto& b : before) seen = seen || (b.start == m.start && b.end == m.end);
      if (!seen) advise_huge_pages(m.start, m.end);
    }
  }
  slot.store(cache, std::memory_order_release);
}

// Caller holds main_dataset_lock exclusively.
void rx_alloc_dataset(std::int32_t flags, bool ignore_env) {
  if (main_dataset.load(std::memory_order_acquire)) return;
  if (get_disabled_flags() & FLAG_FULL_MEM) {
    if (first_time(dataset_disabled_noted))
      minfo(CAT, "RandomX dataset is disabled by TARVIK_RANDOMX_UMASK environment variable.");
    return;
  }
  if (!ignore_env && !full_mem_requested()) {
    if (first_time(dataset_not_enabled_noted))
      minfo(
          CAT,
          "RandomX dataset is not enabled by default. Use TARVIK_RANDOMX_FULL_MEM environment variable to enable it.");
    return;
  }
  randomx_dataset* dataset = randomx_alloc_dataset(lib_flags(flags | FLAG_LARGE_PAGES));
  if (!dataset) {
    mdebug(CAT, "Couldn't allocate RandomX dataset using large pages");
    dataset = randomx_alloc_dataset(lib_flags(flags));
    if (!dataset) {
      merror(CAT, "Couldn't allocate RandomX dataset");
      return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(randomx_get_dataset_memory(dataset));
    advise_huge_pages(start, start + randomx_dataset_item_count() * RANDOMX_DATASET_ITEM_SIZE);
  }
  main_dataset.store(dataset, std::memory_order_release);
}

// Who may end a dataset build early; none by default.
struct build_stop {
  int (*requested)(void*) = nullptr;
  void* arg = nullptr;

  bool now() const { return requested != nullptr && requested(arg) != 0; }
};

// Items built between two looks at the stop: about 5 ms of one core.
constexpr std::uint32_t dataset_build_step = 1u << 12;

void rx_seedthread(randomx_dataset* dataset, const crypto::rx_detail::dataset_slice* slice, randomx_cache* cache,
                   build_stop stop, std::atomic<bool>* stopped) {
  for (std::uint32_t done = 0; done < slice->count;) {
    if (stopped->load(std::memory_order_relaxed)) return;
    if (stop.now()) {
      stopped->store(true, std::memory_order_relaxed);
      return;
    }
    const std::uint32_t n = std::min(dataset_build_step, slice->count - done);
    randomx_init_dataset(dataset, cache, slice->first + done, n);
    done += n;
  }
}

// Caller holds main_dataset_lock exclusively and main_dataset exists. A build
// that stops early drops the dataset: a part-built one must not be hashed on.
void rx_init_dataset(std::uint64_t max_threads, build_stop stop = {}) {
  using crypto::rx_detail::dataset_slice;
  randomx_dataset* dataset = main_dataset.load(std::memory_order_acquire);
  const std::uint64_t n = crypto::rx_detail::dataset_slice_count(max_threads);
  dataset_slice* slices = new (std::nothrow) dataset_slice[n];
  if (!slices) crypto::rx_detail::local_abort("Couldn't allocate RandomX mining threadinfo");
  std::thread* threads = new (std::nothrow) std::thread[n];
  if (!threads) crypto::rx_detail::local_abort("Couldn't allocate RandomX mining threadlist");
  crypto::rx_detail::fill_dataset_slices(max_threads, static_cast<std::uint32_t>(randomx_dataset_item_count()), slices);

  std::atomic<bool> stopped{false};
  minfo(CAT, "RandomX dataset build started on %llu threads", static_cast<unsigned long long>(n));
  {
    std::shared_lock<rw_lock> cache_guard(main_cache_lock);
    randomx_cache* cache = main_cache.load(std::memory_order_acquire);
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      try {
        threads[i] = std::thread(rx_seedthread, dataset, &slices[i], cache, stop, &stopped);
      } catch (...) {
        crypto::rx_detail::local_abort("Couldn't start RandomX seed thread");
      }
    }
    rx_seedthread(dataset, &slices[n - 1], cache, stop, &stopped);
    for (std::uint64_t i = 0; i + 1 < n; ++i) threads[i].join();
  }

  delete[] threads;
  delete[] slices;
  if (stopped.load()) {
    main_dataset.store(nullptr, std::memory_order_release);
    randomx_release_dataset(dataset);
    minfo(CAT, "RandomX dataset build stopped; hashing goes on without it");
    return;
  }
  minfo(CAT, "RandomX dataset initialized");
}

void rx_init_light_vm(std::int32_t flags, randomx_vm** vm, randomx_cache* cache) {
  if (*vm) {
    // The cache may have been re-initialised since the last hash.
    randomx_vm_set_cache(*vm, cache);
    return;
  }
  if ((flags & FLAG_JIT) && !miner_thread) flags |= FLAG_SECURE;
  flags &= ~FLAG_FULL_MEM;
  *vm = randomx_create_vm(lib_flags(flags | FLAG_LARGE_PAGES), cache, nullptr);
  if (!*vm) {
    if (first_time(light_vm_large_pages_noted))
      mdebug(CAT, "Couldn't allocate RandomX light VM using large pages (will print only once)");
    *vm = randomx_create_vm(lib_flags(flags), cache, nullptr);
    if (!*vm) crypto::rx_detail::local_abort("Couldn't allocate RandomX light VM");
  }
}

// Caller holds main_dataset_lock shared. Null when no full VM can be had.
randomx_vm* rx_full_vm(std::int32_t flags) {
  if (tls_vms.main_vm_full) return tls_vms.main_vm_full;
  randomx_dataset* dataset = main_dataset.load(std::memory_order_acquire);
  if (!dataset || (get_disabled_flags() & FLAG_FULL_MEM)) return nullptr;
  if ((flags & FLAG_JIT) && !miner_thread) flags |= FLAG_SECURE;
  randomx_vm* vm = randomx_create_vm(lib_flags(flags | FLAG_LARGE_PAGES | FLAG_FULL_MEM), nullptr, dataset);
  if (!vm) {
    if (first_time(full_vm_large_pages_noted))
      mdebug(CAT, "Couldn't allocate RandomX full VM using large pages (will print only once)");
    vm = randomx_create_vm(lib_flags(flags | FLAG_FULL_MEM), nullptr, dataset);
    if (!vm) merror(CAT, "Couldn't allocate RandomX full VM");
  }
  tls_vms.main_vm_full = vm;
  return vm;
}

struct seed_thread_arg {
  char seed[SEED_SIZE];
  std::uint64_t max_threads;
};

void rx_set_main_seedhash_thread(seed_thread_arg* arg) {
  {
    std::unique_lock<rw_lock> dataset_guard(main_dataset_lock);
    {
      std::unique_lock<rw_lock> cache_guard(main_cache_lock);
      if (main_seedhash_set.load(std::memory_order_relaxed) && main_seedhash.equals(arg->seed)) {
        cache_guard.unlock();
        dataset_guard.unlock();
        delete arg;
        return;
      }
      main_seedhash.store(arg->seed);
      main_seedhash_set.store(1, std::memory_order_release);
      log_seed("RandomX new main seed hash is %s", arg->seed);

      const std::int32_t flags = working_flags();
      rx_alloc_dataset(flags, false);
      rx_alloc_cache(flags, main_cache);
      randomx_init_cache(main_cache.load(std::memory_order_relaxed), arg->seed, SEED_SIZE);
      minfo(CAT, "RandomX main cache initialized");
    }
    if (main_dataset.load(std::memory_order_acquire)) rx_init_dataset(arg->max_threads);
  }
  delete arg;
}

bool main_seed_is(const char* seed) {
  return main_seedhash_set.load(std::memory_order_acquire) && main_seedhash.equals(seed);
}

}  // namespace

namespace crypto {
namespace rx_detail {

std::uint64_t dataset_slice_count(std::uint64_t max_threads) { return max_threads < 4 ? 1 : max_threads - 2; }

void fill_dataset_slices(std::uint64_t max_threads, std::uint32_t item_count, dataset_slice* out) {
  const std::uint64_t n = dataset_slice_count(max_threads);
  const std::uint64_t delta = item_count / n;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    out[i].first = static_cast<std::uint32_t>(i * delta);
    out[i].count = static_cast<std::uint32_t>(delta);
  }
  out[n - 1].first = static_cast<std::uint32_t>((n - 1) * delta);
  out[n - 1].count = static_cast<std::uint32_t>(item_count - (n - 1) * delta);
}

std::uint64_t seedhash_epoch_blocks() { return epoch_blocks(); }
std::uint64_t seedhash_epoch_lag() { return epoch_lag(); }
std::int32_t enabled_flags() { return get_enabled_flags(); }
std::int32_t disabled_flags() { return get_disabled_flags(); }

bool has_dataset() { return main_dataset.load(std::memory_order_acquire) != nullptr; }

bool main_seed_current(const char* seedhash) { return main_seed_is(seedhash); }

bool main_seed_settled(const char* seedhash) {
  std::shared_lock<rw_lock> dataset_guard(main_dataset_lock);
  std::shared_lock<rw_lock> cache_guard(main_cache_lock);
  return main_seed_is(seedhash);
}

bool dataset_busy() {
  if (!main_dataset_lock.try_lock_shared()) return true;
  main_dataset_lock.unlock_shared();
  return false;
}

std::vector<mapping> anonymous_mappings(std::size_t min_bytes) {
  std::vector<mapping> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0, inode = 1;
    char perms[5] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu %n", &start, &end, perms, &inode, &name_at) != 4) continue;
    // Anonymous: no file and no name such as [heap] or [stack].
    if (inode != 0 || line.find_first_not_of(' ', static_cast<std::size_t>(name_at)) != std::string::npos) continue;
    if (std::strcmp(perms, "rw-p") != 0 || end - start < min_bytes) continue;
    out.push_back({start, end});
  }
  return out;
}

thread_vms_held thread_vms() {
  return {tls_vms.main_vm_full != nullptr, tls_vms.main_vm_light != nullptr, tls_vms.secondary_vm_light != nullptr};
}

void local_abort(const char* msg) {
  merror(CAT, "%s", msg);
  std::fputs(msg, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  _exit(1);
}

}  // namespace rx_detail
}  // namespace crypto

extern "C" {

int rx_seedhash_epoch_blocks_setting(void) { return epoch_blocks_setting(); }

uint64_t rx_seedheight(uint64_t height) {
  const uint64_t lag = epoch_lag();
  const uint64_t blocks = epoch_blocks();
  if (height <= blocks + lag) return 0;
  return (height - lag - 1) & ~(blocks - 1);
}

void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height) {
  *seed_height = rx_seedheight(height);
  *next_height = rx_seedheight(height + epoch_lag());
}

void rx_set_main_seedhash(const char* seedhash, uint64_t max_threads) {
  if (main_seed_is(seedhash)) return;
  seed_thread_arg* arg = new (std::nothrow) seed_thread_arg;
  if (!arg) crypto::rx_detail::local_abort("Couldn't allocate RandomX mining threadinfo");
  std::memcpy(arg->seed, seedhash, SEED_SIZE);
  arg->max_threads = max_threads;
  try {
    std::thread(rx_set_main_seedhash_thread, arg).detach();
  } catch (...) {
    crypto::rx_detail::local_abort("Couldn't start RandomX seed thread");
  }
}

void rx_slow_hash(const char* seedhash, const void* data, size_t length, char* result_hash) {
  const std::int32_t flags = working_flags();

  if (main_seed_is(seedhash)) {
    // Full VM only when the dataset is not being rebuilt: hashing never waits for that.
    if (main_dataset.load(std::memory_order_acquire) && main_dataset_lock.try_lock_shared()) {
      std::shared_lock<rw_lock> dataset_guard(main_dataset_lock, std::adopt_lock);
      if (main_seed_is(seedhash)) {
        if (randomx_vm* vm = rx_full_vm(flags)) {
          randomx_calculate_hash(vm, data, length, result_hash);
          return;
        }
      }
    } else {
      std::shared_lock<rw_lock> cache_guard(main_cache_lock);
      if (main_seed_is(seedhash)) {
        rx_init_light_vm(flags, &tls_vms.main_vm_light, main_cache.load(std::memory_order_acquire));
        randomx_calculate_hash(tls_vms.main_vm_light, data, length, result_hash);
        return;
      }
    }
  }

  if (!secondary_cache.load(std::memory_order_acquire)) {
    std::unique_lock<rw_lock> guard(secondary_cache_lock);
    if (!secondary_cache.load(std::memory_order_acquire)) {
      log_seed("RandomX new secondary seed hash is %s", seedhash);
      rx_alloc_cache(flags, secondary_cache);
      randomx_init_cache(secondary_cache.load(std::memory_order_relaxed), seedhash, SEED_SIZE);
      minfo(CAT, "RandomX secondary cache updated");
      secondary_seedhash.store(seedhash);
      secondary_seedhash_set.store(1, std::memory_order_release);
    }
  }

  {
    std::shared_lock<rw_lock> guard(secondary_cache_lock);
    if (secondary_seedhash_set.load(std::memory_order_acquire) && secondary_seedhash.equals(seedhash)) {
      rx_init_light_vm(flags, &tls_vms.secondary_vm_light, secondary_cache.load(std::memory_order_acquire));
      randomx_calculate_hash(tls_vms.secondary_vm_light, data, length, result_hash);
      return;
    }
  }

  std::unique_lock<rw_lock> guard(secondary_cache_lock);
  randomx_cache* cache = secondary_cache.load(std::memory_order_acquire);
  if (!(secondary_seedhash_set.load(std::memory_order_acquire) && secondary_seedhash.equals(seedhash))) {
    log_seed("RandomX new secondary seed hash is %s", seedhash);
    randomx_init_cache(cache, seedhash, SEED_SIZE);
    minfo(CAT, "RandomX secondary cache updated");
    secondary_seedhash.store(seedhash);
  }
  rx_init_light_vm(flags, &tls_vms.secondary_vm_light, cache);
  randomx_calculate_hash(tls_vms.secondary_vm_light, data, length, result_hash);
}

void rx_set_miner_thread(uint32_t value, uint64_t max_threads) {
  rx_set_miner_thread_stoppable(value, max_threads, nullptr, nullptr);
}

void rx_set_miner_thread_stoppable(uint32_t value, uint64_t max_threads, int (*stop_requested)(void*), void* arg) {
  miner_thread = value;
  const build_stop stop{stop_requested, arg};
  if (stop.now()) return;
  // Another miner thread's build holds this; when it stopped, so does this caller.
  std::unique_lock<rw_lock> dataset_guard(main_dataset_lock);
  if (main_dataset.load(std::memory_order_acquire) || stop.now()) return;
  rx_alloc_dataset(working_flags(), true);
  if (!main_dataset.load(std::memory_order_acquire)) return;
  // Without a main seed there is no cache to build from yet; the seed thread
  // builds the dataset when it sets the first seed, before anyone can use it.
  if (main_seedhash_set.load(std::memory_order_acquire)) rx_init_dataset(max_threads, stop);
}

uint32_t rx_get_miner_thread(void) { return miner_thread; }

void rx_slow_hash_allocate_state(void) {}

void rx_slow_hash_free_state(void) { tls_vms.release(); }

}  // extern "C"
