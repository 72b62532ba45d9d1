// RandomX glue: every hash is checked against a direct call of the library
// with the same 32-byte key. Settings read from the environment are fixed per
// process, so those cases run in a child copy of this executable.

#include <gtest/gtest.h>
#include <randomx.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/rx-slow-hash-detail.h"
#include "crypto/rx-slow-hash.h"
#include "helpers/hex.h"
#include "logging/log_fixture.h"
#include "tesso/misc_log_ex.h"
#include "helpers/temp_path.h"
#include "helpers/wait.h"

// POSIX leaves this declaration to the program; run_child() copies the child's environment from
// it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace rxd = crypto::rx_detail;

// Its value names the entry of child_modes() to run. Where it is unset, the process is an ordinary
// test run.
const char* const CHILD_MODE_VAR = "ZELD_RX_TEST_CHILD";
// The variables the glue reads. They are removed from the parent at start and from what a child
// inherits, so a child sees only the values its test passes.
const char* const RX_VARS[] = {"TARVIK_RANDOMX_FULL_MEM", "TARVIK_RANDOMX_UMASK", "SEEDHASH_EPOCH_BLOCKS",
                               "SEEDHASH_EPOCH_LAG"};

// The parent must not pick up the developer's own settings.
[[maybe_unused]] const bool environment_cleared = [] {
  // A child keeps them, because there they are the case under test. This runs during static
  // initialisation, before main() and so before any test can make the glue read its settings.
  if (!std::getenv(CHILD_MODE_VAR))
    for (const char* v : RX_VARS) unsetenv(v);
  return true;
}();

const std::string ZERO_SEED(32, '\0');
// Exactly 32 characters, like the other seeds. rx_slow_hash gets a pointer without a length, while
// reference_hasher passes size(); with a longer string the two would use different keys.
const std::string SEED_A = "seed A of the RandomX glue tests";
const std::string SEED_B = "seed B of the RandomX glue tests";

const char* const TEST_INPUT = "This is a test";
// Fixed results under ZERO_SEED for TEST_INPUT and for empty input. A child reports its hash as
// text and the parent compares it with these, so neither needs a reference VM.
const char* const ZERO_SEED_TEST_HASH = "e8a394beb3a475b0c4f04a10cd59467be33a9b6b2009b3039a100e69cc9012b6";
const char* const ZERO_SEED_EMPTY_HASH = "536582394cbba53e9bd3c5162a0fe9a001e32ff2d7aee66a887ddec9775ad95d";

std::string to_hex(const char* p, std::size_t n) { return zeld_test::to_hex(p, n); }

// seed must hold at least 32 bytes, as its length is not passed on. The result is 64 hex digits.
std::string rx_hash(const std::string& seed, const std::string& data) {
  char out[32];
  rx_slow_hash(seed.data(), data.data(), data.size(), out);
  return to_hex(out, sizeof(out));
}

// Hashes straight through the library, as the reference for the glue.
class reference_hasher {
 public:
  // randomx_get_flags() does not include the full-memory flag, so the VM computes from the cache
  // alone and takes a null dataset.
  explicit reference_hasher(const std::string& key) {
    const randomx_flags flags = randomx_get_flags();
    cache_ = randomx_alloc_cache(flags);
    if (!cache_) throw std::runtime_error("reference cache");
    randomx_init_cache(cache_, key.data(), key.size());
    vm_ = randomx_create_vm(flags, cache_, nullptr);
    if (!vm_) throw std::runtime_error("reference vm");
  }
  // The VM reads the cache, so it goes first.
  ~reference_hasher() {
    randomx_destroy_vm(vm_);
    randomx_release_cache(cache_);
  }
  // The object owns both handles; a copy would release them a second time.
  reference_hasher(const reference_hasher&) = delete;
  reference_hasher& operator=(const reference_hasher&) = delete;

  // Const only on the surface: the VM's scratch memory changes with each hash, so one object
  // serves one thread at a time.
  std::string hash(const std::string& data) const {
    char out[32];
    randomx_calculate_hash(vm_, data.data(), data.size(), out);
    return to_hex(out, sizeof(out));
  }

 private:
  randomx_cache* cache_ = nullptr;
  randomx_vm* vm_ = nullptr;
};

// The seed thread does the switch, so the call returns before the new cache is ready, and a test
// that counts on the seed has to wait until it is settled. When the wait fails, ASSERT_TRUE leaves
// only this helper and the caller runs on with the failure recorded.
void set_main_seed_and_wait(const std::string& seed, std::uint64_t threads = 2) {
  rx_set_main_seedhash(seed.data(), threads);
  ASSERT_TRUE(zeld_test::wait_until([&] { return rxd::main_seed_settled(seed.data()); }, 60s, 10ms));
}

// Polls until the condition holds; gives up after a minute so that a fault
// fails the test instead of hanging it.
template <class F>
void wait_for(F done) {
  ASSERT_TRUE(zeld_test::wait_until(done, 60s, 1ms));
}

// Under a sanitizer the allocator maps large regions of its own around a
// large allocation, so no count of new mappings names the cache or dataset.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_allocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature test sits in its own nested #if because a preprocessor without that macro
// could not parse the call, even behind a defined() on the same line.
constexpr bool sanitized_allocator = true;
#else
constexpr bool sanitized_allocator = false;
#endif
#else
constexpr bool sanitized_allocator = false;
#endif

// ---- child processes ----

struct child_result {
  // Stays -1 if the child could not be started; a child ended by a signal gives 128 plus the
  // signal number.
  int exit_code = -1;
  std::map<std::string, std::string> values;  // "RX key=value" lines of stdout
  std::vector<std::string> logs;              // "RXLOG <level letter>:<message>" lines, in order
  std::string err;

  // Counts whole-line matches, level letter included, so "I:..." does not match the same text
  // logged as an error.
  std::size_t count_log(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : logs) n += l == line;
    return n;
  }
  // at() throws for a key the child never reported, which fails the test instead of reading as 0.
  std::uint64_t number(const std::string& key) const { return std::stoull(values.at(key)); }
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs this executable again on the RxChild.Run test with `mode` and the given
// variables (a null value leaves the variable out).
child_result run_child(const std::string& mode, const std::vector<std::pair<std::string, const char*>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    // Dropped even if the parent has them set, then added again below with the test's values. With
    // two entries of one name, getenv would find the inherited one first.
    bool ours = name == CHILD_MODE_VAR || name == "ZELD_RX_TEST_LOGS";
    for (const char* v : RX_VARS) ours = ours || name == v;
    if (!ours) env.push_back(kv);
  }
  env.push_back(std::string(CHILD_MODE_VAR) + "=" + mode);
  env.push_back("ZELD_RX_TEST_LOGS=1");
  for (const auto& [name, value] : vars)
    if (value) env.push_back(name + "=" + value);

  // mkstemp replaces the X's in place through data(), so out_path and err_path are the final names
  // and both strings must stay unchanged until the files are unlinked.
  std::string out_name = zeld_test::temp_template("rx_child_out_");
  std::string err_name = zeld_test::temp_template("rx_child_err_");
  char* out_path = out_name.data();
  char* err_path = err_name.data();
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  // Only the names are needed from here on; the child opens the files itself.
  close(out_fd);
  close(err_fd);

  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  // readlink writes no terminator and returns the length, so the string is cut to it. On failure
  // it becomes empty and there is no program to start.
  self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::vector<std::string> args = {self, "--gtest_filter=RxChild.Run"};
  // The pointers lead into the strings of args and env, so both vectors must be complete by now:
  // growing one would move its strings and leave argv or envp dangling.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files, not pipes. The parent reads nothing until waitpid returns, and a child
  // that filled a pipe would block for good.
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path, O_WRONLY | O_TRUNC, 0);
  pid_t pid = 0;
  child_result r;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 is recorded as 137, which no test here takes for a normal end.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::istringstream lines(read_file(out_path));
  for (std::string line; std::getline(lines, line);) {
    // "RXLOG " and "RX " cannot be confused, since their third characters differ. Lines with
    // neither prefix, such as the test framework's own output, are passed over.
    if (line.rfind("RXLOG ", 0) == 0) r.logs.push_back(line.substr(6));
    if (line.rfind("RX ", 0) != 0) continue;
    const auto eq = line.find('=');
    // For "RX hash=ab" the '=' is at 7, so the key is the 4 characters from 3, "hash", and the
    // value is "ab". A key reported twice keeps the later value.
    r.values[line.substr(3, eq - 3)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  r.err = read_file(err_path);
  unlink(out_path);
  unlink(err_path);
  return r;
}

// Writes the line that run_child() parses, so neither key nor value may contain a line break, and
// the key no '='. The flush gets it to the file even if the process ends abruptly afterwards.
void report(const std::string& key, const std::string& value) {
  std::printf("RX %s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}
void report(const std::string& key, std::uint64_t value) { report(key, std::to_string(value)); }

// Streams the child's "randomx" records to stdout as they come, so that even
// the record written just before the process ends is seen.
class printing_log_callback : public el::LogDispatchCallback {
 public:
  // The prefix and the level letter are what run_child() strips and count_log() compares; levels
  // other than error, info and debug show as '?'.
  void handle(const el::LogDispatchData* data) override {
    const el::Level level = data->logMessage()->level();
    const char letter = level == el::Level::Error   ? 'E'
                        : level == el::Level::Info  ? 'I'
                        : level == el::Level::Debug ? 'D'
                                                    : '?';
    std::printf("RXLOG %c:%s\n", letter, data->logMessage()->message().c_str());
    std::fflush(stdout);
  }
};

void print_randomx_logs() {
  auto& storage = el::base::Storage::getStorage();
  storage.installLogDispatchCallback<printing_log_callback>("rx-test-print");
  // Switches off the default handler, so that a record is not handled a second time next to the
  // printed line.
  if (auto* sink = storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback"))
    sink->setEnabled(false);
  el::Loggers::setCategories("randomx:DEBUG", true);
}

// Without reserved pages a large-page allocation fails, and the messages about that failure can be
// expected. A missing or unreadable file counts as none reserved.
bool no_huge_pages() {
  std::ifstream in("/proc/sys/vm/nr_hugepages");
  std::size_t n = 0;
  return !(in >> n) || n == 0;
}

std::string hex_of(const std::string& seed) { return to_hex(seed.data(), seed.size()); }

// Transparent huge pages on request at least ("always" or "madvise").
bool huge_pages_on_request() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  // The kernel puts the active mode in brackets, as in "always [madvise] never"; an unreadable
  // file gives false.
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// Reads smaps on its own (not through the glue's parser): how many private
// anonymous mappings of at least `min_bytes` there are, and how many of them
// the kernel may back with huge pages.
void report_large_mappings(const std::string& prefix, std::size_t min_bytes) {
  std::ifstream smaps("/proc/self/smaps");
  std::uint64_t found = 0, eligible = 0;
  bool counted = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    char name[256] = {};
    unsigned long inode = 1;
    // A mapping's header line fills start, end, permissions and inode, which makes 4; the name is
    // a fifth field that anonymous mappings lack. Attribute lines such as "Size:" do not have the
    // hex range and fall through to the branch below.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu %255s", &start, &end, perms, &inode, name) >= 4) {
      // Stays set until the next header, so that the THPeligible line further down is credited to
      // the mapping it belongs to. Named regions such as [heap] are left out by the empty name.
      counted = inode == 0 && name[0] == '\0' && std::strcmp(perms, "rw-p") == 0 && end - start >= min_bytes;
      found += counted;
    } else if (counted && line.rfind("THPeligible:", 0) == 0) {
      eligible += line.find('1') != std::string::npos;
    }
  }
  report(prefix + "_mappings", found);
  report(prefix + "_eligible", eligible);
}

// Keeps the address space just above what is mapped now plus `headroom`.
void limit_address_space(std::size_t headroom) {
  std::ifstream status("/proc/self/status");
  std::size_t vm_kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
  rlimit lim{};
  // VmSize is in KiB, the limit in bytes. Lowering the hard limit too means an ordinary process
  // cannot raise it again, so this is called only in children.
  lim.rlim_cur = lim.rlim_max = vm_kb * 1024 + headroom;
  setrlimit(RLIMIT_AS, &lim);
}

std::uint64_t mem_available_mib() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);)
    if (line.rfind("MemAvailable:", 0) == 0) return std::stoull(line.substr(13)) / 1024;
  // With no such field the answer is 0, and the heavy test is skipped.
  return 0;
}

// Bodies of the child processes by mode name. Each gets a process of its own because settings,
// main seed and dataset are process-wide; results leave through report() and the log lines, and
// the parent does the comparing.
const std::map<std::string, std::function<void()>>& child_modes() {
  static const std::map<std::string, std::function<void()>> modes = {
      {"settings",
       [] {
         report("epoch", rxd::seedhash_epoch_blocks());
         report("lag", rxd::seedhash_epoch_lag());
         report("disabled", static_cast<std::uint64_t>(rxd::disabled_flags()));
         // Epoch + lag + 1 is the first height that uses the second seed: with the defaults 2048 +
         // 64 + 1 = 2113 gives 2048.
         report("seed_after_epoch", rx_seedheight(rxd::seedhash_epoch_blocks() + rxd::seedhash_epoch_lag() + 1));
         // Changed only after the first reads. The values reported as "_later" must equal the
         // earlier ones, which shows that the environment is read once.
         setenv("SEEDHASH_EPOCH_BLOCKS", "512", 1);
         setenv("SEEDHASH_EPOCH_LAG", "8", 1);
         setenv("TARVIK_RANDOMX_UMASK", "1", 1);
         report("epoch_later", rxd::seedhash_epoch_blocks());
         report("lag_later", rxd::seedhash_epoch_lag());
         report("disabled_later", static_cast<std::uint64_t>(rxd::disabled_flags()));
       }},
      {"hash",
       [] {
         set_main_seed_and_wait(ZERO_SEED);
         report("hash", rx_hash(ZERO_SEED, TEST_INPUT));
         std::string other_thread;
         // VMs belong to threads, so this hash needs a second light VM on the same cache. It also
         // shows whether the fall-back notice is printed once per process.
         std::thread([&] { other_thread = rx_hash(ZERO_SEED, ""); }).join();
         report("hash_other_thread", other_thread);
         report("disabled", static_cast<std::uint64_t>(rxd::disabled_flags()));
         // A second switch, so that the parent can tell messages that come with every seed from
         // those that come once.
         set_main_seed_and_wait(SEED_A);
       }},
      {"pages",
       [] {
         // 256 MiB, the memory a RandomX cache takes; smaller mappings are not counted.
         const std::size_t cache_bytes = 256u << 20;
         // A sanitizer's allocator holds large mappings of its own: counts are
         // taken against what the process held before the cache.
         report_large_mappings("base", cache_bytes);
         report("before", rxd::anonymous_mappings(cache_bytes).size());
         set_main_seed_and_wait(ZERO_SEED);
         report("hash", rx_hash(ZERO_SEED, TEST_INPUT));
         report("after", rxd::anonymous_mappings(cache_bytes).size());
         report_large_mappings("cache", cache_bytes);
       }},
      {"stopped_build",
       [] {
         set_main_seed_and_wait(ZERO_SEED);
         // Static because the callback is a plain function pointer and its lambda can capture
         // nothing; atomic because several building threads ask through it.
         static std::atomic<int> asked{0};
         // Stops on the fourth look, which comes long before the build's end.
         const auto stop = [](void*) { return ++asked >= 4 ? 1 : 0; };
         rx_set_miner_thread_stoppable(1, 6, stop, nullptr);
         report("asked", static_cast<std::uint64_t>(asked.load()));
         report("dataset", rxd::has_dataset());
         // With the dataset dropped, the hash has to come from the light VM; the next line reports
         // that it exists.
         report("hash", rx_hash(ZERO_SEED, TEST_INPUT));
         report("light_vm", rxd::thread_vms().main_light);
         // Asked to stop before it starts: nothing is allocated or built.
         rx_set_miner_thread_stoppable(
             1, 6, [](void*) { return 1; }, nullptr);
         report("dataset_after_refusal", rxd::has_dataset());
       }},
      {"miner",
       [] {
         set_main_seed_and_wait(ZERO_SEED);
         rx_set_miner_thread(7, 2);
         report("miner", rx_get_miner_thread());
         // Starts at 1, so that the 0 the parent expects must have come from the call: the miner
         // number belongs to the thread that set it.
         std::uint32_t other = 1;
         std::thread([&] { other = rx_get_miner_thread(); }).join();
         report("miner_other_thread", other);
         report("dataset", rxd::has_dataset());
         report("hash_miner", rx_hash(ZERO_SEED, TEST_INPUT));
       }},
      {"no_memory_for_cache",
       [] {
         // 64 MiB leaves no room for the 256 MiB cache.
         limit_address_space(64u << 20);
         rx_hash(SEED_A, TEST_INPUT);
         // Reached only if the failed allocation did not end the process; the parent requires this
         // key to be missing.
         report("survived", "1");
       }},
      {"no_memory_for_dataset",
       [] {
         // 1.5 GiB is enough for the cache but not for a dataset of more than 2 GiB, so only the
         // second allocation fails.
         limit_address_space(1536u << 20);
         set_main_seed_and_wait(ZERO_SEED);
         report("dataset", rxd::has_dataset());
         report("hash", rx_hash(ZERO_SEED, TEST_INPUT));
       }},
      {"dataset",
       [] {
         // The dataset is 34078719 items of 64 bytes, about 2080 MiB. A 2048 MiB threshold
         // therefore counts it and leaves out the cache.
         report_large_mappings("dataset_base", 2048u << 20);
         // Registered before any main seed: the dataset waits for the first seed's cache.
         rx_set_miner_thread(1, 6);
         report("dataset_before_seed", rxd::has_dataset());

         // While the seed thread builds the dataset, hashes go to the light VM.
         rx_set_main_seedhash(ZERO_SEED.data(), 6);
         // "Current" holds as soon as the seed and its cache are in place, while "settled" also
         // waits for the dataset. The stretch between the two is the one to be tested.
         if (!zeld_test::wait_until([] { return rxd::main_seed_current(ZERO_SEED.data()); }, 60s, 1ms)) {
           std::fprintf(stderr, "the seed thread never took the main seed\n");
           // A separate exit code, because an assertion in this helper would let the rest of the
           // mode run without its precondition.
           std::exit(3);
         }
         const auto start = std::chrono::steady_clock::now();
         report("hash_during_build", rx_hash(ZERO_SEED, TEST_INPUT));
         // Asked right after the hash: if the build is still busy now, the hash was computed while
         // it ran.
         report("busy_after_hash", rxd::dataset_busy());
         report("ms_during", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - start)
                                                            .count()));
         report("light_vm", rxd::thread_vms().main_light);
         report("full_vm_during", rxd::thread_vms().main_full);

         // The same seed again starts no new switch; the call serves to wait for the dataset. Only
         // then can this thread get a full VM.
         set_main_seed_and_wait(ZERO_SEED, 6);
         report("hash_full", rx_hash(ZERO_SEED, ""));
         report("full_vm", rxd::thread_vms().main_full);
         report_large_mappings("dataset", 2048u << 20);
       }},
  };
  return modes;
}

}  // namespace

// Entry point of the child processes; skipped in a normal run.
TEST(RxChild, Run) {
  const char* mode = std::getenv(CHILD_MODE_VAR);
  if (!mode) GTEST_SKIP() << "runs only as a child of the other RandomX tests";
  const auto it = child_modes().find(mode);
  ASSERT_NE(it, child_modes().end()) << mode;
  // Comes before the mode's body, so that the first records of the glue are caught too.
  if (std::getenv("ZELD_RX_TEST_LOGS")) print_randomx_logs();
  it->second();
}

// Ties the installed library to a fixed vector. The other tests use that library as their
// reference, so a build with other parameters should fail here first.
TEST(RxLibrary, ReferenceVectorOfInstalledLibrary) {
  reference_hasher ref("test key 000");
  EXPECT_EQ(ref.hash(TEST_INPUT), "639183aae1bf4c9a35884cb46b09cad9175f04efd7684e7262a0ac1c2f0b4e3f");
}

// Above height 2112 the values follow (height - 65) & ~2047: 4160 gives 4095 and so 2048, 4161
// gives 4096. At 2112 the result is still 0, so a new seed comes into use 65 blocks after its own
// height.
TEST(RxSeedHeight, DefaultSchedule) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {1, 0},
      {2048, 0},
      {2112, 0},
      {2113, 2048},
      {3000, 2048},
      {4160, 2048},
      {4161, 4096},
      {6208, 4096},
      {6209, 6144},
      {UINT64_MAX, (UINT64_MAX - 65) & ~2047ull},
  };
  for (const auto& [height, seed] : cases) EXPECT_EQ(rx_seedheight(height), seed) << "height " << height;

  // Both start at 1, so a 0 read back must have been written.
  std::uint64_t seed = 1, next = 1;
  rx_seedheights(2049, &seed, &next);
  EXPECT_EQ(seed, 0u);
  // The next seed is the one in force 64 blocks on: 2049 + 64 = 2113 already belongs to seed 2048.
  // At 2113 both values agree.
  EXPECT_EQ(next, 2048u);
  rx_seedheights(2113, &seed, &next);
  EXPECT_EQ(seed, 2048u);
  EXPECT_EQ(next, 2048u);
}

TEST(RxSeedHeight, EnvironmentReadOncePerProcess) {
  struct env_case {
    const char* blocks;
    const char* lag;
    std::uint64_t epoch;
    std::uint64_t want_lag;
  };
  // A refused value gives the default, 2048 or 64. The values taken are powers of two: 1024 and 2
  // for blocks, 1 and 32 for the lag. 3 and 48 are none, while 1 and 4096 blocks and lags of 0,
  // 128 and -64 fall back as well.
  const env_case cases[] = {
      {"1024", nullptr, 1024, 64},  {"3", nullptr, 2048, 64},  {"1", nullptr, 2048, 64},   {"4096", nullptr, 2048, 64},
      {"0x800", nullptr, 2048, 64}, {"", nullptr, 2048, 64},   {"2", "1", 2, 1},           {nullptr, "32", 2048, 32},
      {nullptr, "0", 2048, 64},     {nullptr, "48", 2048, 64}, {nullptr, "128", 2048, 64}, {nullptr, "-64", 2048, 64},
  };
  for (const auto& c : cases) {
    const auto r = run_child("settings", {{"SEEDHASH_EPOCH_BLOCKS", c.blocks}, {"SEEDHASH_EPOCH_LAG", c.lag}});
    SCOPED_TRACE(std::string("blocks=") + (c.blocks ? c.blocks : "(unset)") + " lag=" + (c.lag ? c.lag : "(unset)"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.values.at("epoch"), std::to_string(c.epoch));
    EXPECT_EQ(r.values.at("lag"), std::to_string(c.want_lag));
    EXPECT_EQ(r.values.at("seed_after_epoch"), std::to_string(c.epoch));
    EXPECT_EQ(r.values.at("epoch_later"), r.values.at("epoch"));
    EXPECT_EQ(r.values.at("lag_later"), r.values.at("lag"));
  }
}

TEST(RxFlags, UmaskParsing) {
  // The base follows the prefix, so "0x8" and the octal "010" both give 8, and text after the
  // number is ignored. Without digits, below zero or at 2147483647 the result is 0, which disables
  // nothing; one less is still taken.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {nullptr, 0}, {"4", 4}, {"0x8", 8}, {"010", 8},        {"9 apples", 9},
      {"", 0},      {"x", 0}, {"-1", 0},  {"2147483647", 0}, {"2147483646", 2147483646},
  };
  for (const auto& [text, want] : cases) {
    const auto r = run_child("settings", {{"TARVIK_RANDOMX_UMASK", text}});
    SCOPED_TRACE(text ? text : "(unset)");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.values.at("disabled"), std::to_string(want));
    EXPECT_EQ(r.values.at("disabled_later"), r.values.at("disabled"));
  }
}

TEST(RxFlags, UmaskSwitchesOffJitAndDatasetKeepingTheHash) {
  {
    // In the library's flags 8 is the JIT compiler and 4, used below, the full-memory mode. Hashes
    // must not depend on either.
    const auto r = run_child("hash", {{"TARVIK_RANDOMX_UMASK", "0x8"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.values.at("disabled"), "8");
    EXPECT_EQ(r.values.at("hash"), ZERO_SEED_TEST_HASH);
    EXPECT_EQ(r.values.at("hash_other_thread"), ZERO_SEED_EMPTY_HASH);
    // Two seed switches, one notice each for the absent dataset and the VM fall-back.
    EXPECT_EQ(r.count_log("I:RandomX new main seed hash is " + hex_of(ZERO_SEED)), 1u);
    EXPECT_EQ(r.count_log("I:RandomX new main seed hash is " + hex_of(SEED_A)), 1u);
    EXPECT_EQ(r.count_log("I:RandomX main cache initialized"), 2u);
    EXPECT_EQ(r.count_log("I:RandomX dataset is not enabled by default. Use TARVIK_RANDOMX_FULL_MEM environment "
                          "variable to enable it."),
              1u);
    if (no_huge_pages()) {
      // One message although the cache is initialised twice: the second seed brings no new attempt
      // at large pages.
      EXPECT_EQ(r.count_log("D:Couldn't allocate RandomX cache using large pages"), 1u);
      EXPECT_EQ(r.count_log("D:Couldn't allocate RandomX light VM using large pages (will print only once)"), 1u);
    }
  }
  {
    // Even a mining thread, which ignores TARVIK_RANDOMX_FULL_MEM, gets no dataset.
    const auto r = run_child("miner", {{"TARVIK_RANDOMX_UMASK", "4"}, {"TARVIK_RANDOMX_FULL_MEM", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.values.at("dataset"), "0");
    EXPECT_EQ(r.values.at("miner"), "7");
    EXPECT_EQ(r.values.at("miner_other_thread"), "0");
    EXPECT_EQ(r.values.at("hash_miner"), ZERO_SEED_TEST_HASH);
    EXPECT_EQ(r.count_log("I:RandomX dataset is disabled by TARVIK_RANDOMX_UMASK environment variable."), 1u);
    EXPECT_EQ(r.count_log("I:RandomX dataset is not enabled by default. Use TARVIK_RANDOMX_FULL_MEM environment "
                          "variable to enable it."),
              0u);
  }
}

// The cache is found among the process's mappings and advised onto huge
// pages: in 4 KiB pages its reads miss the TLB and the exit that hands it back
// costs a node's stop tens of milliseconds.
TEST(RxMemory, CacheMayUseHugePages) {
  if (!no_huge_pages()) GTEST_SKIP() << "reserved huge pages take the cache, found by no mapping search";
  if (sanitized_allocator) GTEST_SKIP() << "a sanitizer's allocator maps regions of its own beside the cache";
  const auto r = run_child("pages", {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.values.at("hash"), ZERO_SEED_TEST_HASH);
  // The glue's own search must find exactly one new mapping of that size, and the independent
  // reading of smaps below has to agree.
  EXPECT_EQ(r.number("after") - r.number("before"), 1u);
  EXPECT_EQ(r.number("cache_mappings") - r.number("base_mappings"), 1u);
  if (huge_pages_on_request()) {
    EXPECT_EQ(r.number("cache_eligible") - r.number("base_eligible"), 1u);
  }
}

TEST(RxDataset, SlicesFollowTheThreadBudget) {
  const std::uint32_t items = static_cast<std::uint32_t>(randomx_dataset_item_count());
  // The expected slices below are computed for this count; with another dataset size they would
  // all be wrong.
  ASSERT_EQ(items, 34078719u);
  struct slice_case {
    std::uint64_t budget;
    std::vector<rxd::dataset_slice> want;
  };
  // Up to a budget of 3 there is one slice; 4 gives 2 and 10 gives 8. Each slice gets the
  // rounded-down share and the last one the remainder as well: 34078719 / 8 is 4259839 with 7 left
  // over, hence 4259846.
  const slice_case cases[] = {
      {0, {{0, items}}},
      {1, {{0, items}}},
      {2, {{0, items}}},
      {3, {{0, items}}},
      {4, {{0, 17039359}, {17039359, 17039360}}},
      {10,
       {{0, 4259839},
        {4259839, 4259839},
        {8519678, 4259839},
        {12779517, 4259839},
        {17039356, 4259839},
        {21299195, 4259839},
        {25559034, 4259839},
        {29818873, 4259846}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    // Fatal on purpose, since got has as many slots as the table expects and fill_dataset_slices
    // is not told the size.
    ASSERT_EQ(rxd::dataset_slice_count(c.budget), c.want.size());
    std::vector<rxd::dataset_slice> got(c.want.size());
    rxd::fill_dataset_slices(c.budget, items, got.data());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first) << "slice " << i;
      EXPECT_EQ(got[i].count, c.want[i].count) << "slice " << i;
    }
  }
}

TEST(RxSlowHash, MainSeedKnownValues) {
  set_main_seed_and_wait(ZERO_SEED);
  EXPECT_EQ(rx_hash(ZERO_SEED, TEST_INPUT), ZERO_SEED_TEST_HASH);
  EXPECT_EQ(rx_hash(ZERO_SEED, ""), ZERO_SEED_EMPTY_HASH);
  EXPECT_FALSE(rxd::has_dataset());
  const auto vms = rxd::thread_vms();
  EXPECT_FALSE(vms.main_full);
  EXPECT_TRUE(vms.main_light);
}

TEST(RxSlowHash, SecondarySeedsAndFreedState) {
  set_main_seed_and_wait(ZERO_SEED);
  const reference_hasher ref_a(SEED_A), ref_b(SEED_B);
  const std::string input = "secondary input";

  // Alternating two non-main seeds re-initialises the secondary cache each time.
  EXPECT_EQ(rx_hash(SEED_A, input), ref_a.hash(input));
  EXPECT_EQ(rx_hash(SEED_B, input), ref_b.hash(input));
  EXPECT_EQ(rx_hash(SEED_A, TEST_INPUT), ref_a.hash(TEST_INPUT));
  // The main VM is unaffected by the secondary seeds: both kinds exist side by side in this
  // thread.
  EXPECT_EQ(rx_hash(ZERO_SEED, TEST_INPUT), ZERO_SEED_TEST_HASH);
  auto vms = rxd::thread_vms();
  EXPECT_TRUE(vms.main_light);
  EXPECT_TRUE(vms.secondary_light);

  // Drops the VMs of the calling thread. The hashes after it must bring back whatever they need by
  // themselves.
  rx_slow_hash_free_state();
  vms = rxd::thread_vms();
  EXPECT_FALSE(vms.main_full || vms.main_light || vms.secondary_light);
  EXPECT_EQ(rx_hash(SEED_A, input), ref_a.hash(input));
  EXPECT_EQ(rx_hash(ZERO_SEED, ""), ZERO_SEED_EMPTY_HASH);
  EXPECT_TRUE(rxd::thread_vms().secondary_light);

  // A thread that never hashed has nothing to free, and can hash afterwards.
  std::string other_thread_hash;
  std::thread([&] {
    rx_slow_hash_allocate_state();
    rx_slow_hash_free_state();
    other_thread_hash = rx_hash(SEED_A, input);
    rx_slow_hash_free_state();
  }).join();
  EXPECT_EQ(other_thread_hash, ref_a.hash(input));
}

class RxLogs : public LogFixture {};

TEST_F(RxLogs, SecondarySeedAndRepeatedMainSeed) {
  set_main_seed_and_wait(ZERO_SEED);
  el::Loggers::setCategories("randomx:INFO", true);
  // Discards what the first switch logged, so the counts below start from nothing.
  capture->take();
  // 33 characters, one too many for a key, so the first 32 are cut out wherever it is used.
  const std::string seed_c = "seed C, only for the log messages";
  const std::string seed_d = "seed D, only for the log messages";

  const reference_hasher ref_c(seed_c.substr(0, 32));
  EXPECT_EQ(rx_hash(seed_c.substr(0, 32), TEST_INPUT), ref_c.hash(TEST_INPUT));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "RandomX new secondary seed hash is " + hex_of(seed_c.substr(0, 32)));
  EXPECT_EQ(records[1].message, "RandomX secondary cache updated");
  for (const auto& rec : records) {
    EXPECT_EQ(rec.logger, "randomx");
    EXPECT_EQ(rec.level, el::Level::Info);
  }
  // The secondary cache already holds this seed, so a second hash neither rebuilds it nor logs
  // anything.
  EXPECT_EQ(rx_hash(seed_c.substr(0, 32), ""), ref_c.hash(""));
  EXPECT_TRUE(capture->take().empty());

  const std::string d = seed_d.substr(0, 32);
  // Repeats the seed while the switch is under way and again once it is settled. Together these
  // five calls may cause one switch and one initialisation.
  rx_set_main_seedhash(d.data(), 2);
  rx_set_main_seedhash(d.data(), 2);
  set_main_seed_and_wait(d);
  rx_set_main_seedhash(d.data(), 2);
  set_main_seed_and_wait(d);
  std::size_t switches = 0, inits = 0;
  for (const auto& rec : capture->take()) {
    switches += rec.message == "RandomX new main seed hash is " + hex_of(d);
    inits += rec.message == "RandomX main cache initialized";
  }
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(inits, 1u);
}

TEST(RxSlowHash, HashingWhileTheMainSeedSwitches) {
  const std::string seeds[2] = {SEED_A, SEED_B};
  // The class cannot be copied; the array works because each temporary is constructed directly in
  // its element.
  const reference_hasher refs[2] = {reference_hasher(SEED_A), reference_hasher(SEED_B)};
  const std::string inputs[3] = {"", TEST_INPUT, std::string(200, 'x')};
  std::string want[2][3];
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < 3; ++i) want[s][i] = refs[s].hash(inputs[i]);

  set_main_seed_and_wait(SEED_A);
  std::atomic<bool> stop{false};
  std::atomic<int> hashes{0}, mismatches{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      for (int j = 0; !stop.load(); ++j) {
        // At any j half of the workers want each seed, so one group is on the main seed and the
        // other on the secondary. Within 6 rounds a worker covers all pairs of 2 seeds and 3
        // inputs.
        const int s = (t + j) % 2, i = j % 3;
        if (rx_hash(seeds[s], inputs[i]) != want[s][i]) ++mismatches;
        ++hashes;
      }
      rx_slow_hash_free_state();
    });
  }
  // Each switch is let settle, and the workers hash across it, before the next.
  for (int k = 1; k <= 6; ++k) {
    const int before = hashes.load();
    // Odd k selects SEED_B and even k SEED_A. As the test starts on A, each round is a real
    // change, and the last one ends on A.
    set_main_seed_and_wait(seeds[k % 2]);
    // 16 more hashes are an average of two per worker under the new seed.
    wait_for([&] { return hashes.load() >= before + 16; });
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(hashes.load(), 8);
  set_main_seed_and_wait(SEED_A);
  EXPECT_EQ(rx_hash(SEED_A, inputs[1]), want[0][1]);
}

// A reader-preferring lock would let threads that keep hashing under the old
// main seed hold the seed thread off for as long as they run.
TEST(RxSlowHash, SeedSwitchIsNotHeldOffBySteadyHashing) {
  set_main_seed_and_wait(SEED_A);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  std::atomic<int> hashing{0};
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      // The first hash is finished before the worker counts itself, so creating its VM is no
      // longer part of the race below.
      rx_hash(SEED_A, TEST_INPUT);
      ++hashing;
      while (!stop.load()) rx_hash(SEED_A, TEST_INPUT);
      rx_slow_hash_free_state();
    });
  // Every worker is hashing under the old seed when the switch comes.
  wait_for([&] { return hashing.load() == 8; });
  rx_set_main_seedhash(SEED_B.data(), 2);
  // The result is kept and checked after the join. Leaving the test with the threads still running
  // would end the whole process.
  const bool switched = zeld_test::wait_until([] { return rxd::main_seed_current(SEED_B.data()); }, 20s, 1ms);
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_TRUE(switched) << "the seed thread did not get its locks within 20 s";
  set_main_seed_and_wait(SEED_B);
}

TEST(RxAbort, CacheAllocationFailureEndsTheProcess) {
  const auto r = run_child("no_memory_for_cache", {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.values.count("survived"), 0u);
  EXPECT_NE(r.err.find("Couldn't allocate RandomX cache\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.count_log("E:Couldn't allocate RandomX cache"), 1u);
}

TEST(RxDataset, AllocationFailureFallsBackToLightVms) {
  // Set but empty: this still asks for the dataset, as the expected allocation error shows.
  const auto r = run_child("no_memory_for_dataset", {{"TARVIK_RANDOMX_FULL_MEM", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.values.at("dataset"), "0");
  EXPECT_EQ(r.values.at("hash"), ZERO_SEED_TEST_HASH);
  EXPECT_EQ(r.count_log("E:Couldn't allocate RandomX dataset"), 1u);
  if (no_huge_pages()) {
    EXPECT_EQ(r.count_log("D:Couldn't allocate RandomX dataset using large pages"), 1u);
  }
}

// A miner told to stop while the dataset is built does not wait the seconds
// the build takes: the build ends, the part-built dataset is dropped, and
// hashes still come right from the light VM.
TEST(RxDataset, StopEndsTheBuildAndDropsTheDataset) {
  const auto r = run_child("stopped_build", {});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto asked = std::stoul(r.values.at("asked"));
  // The callback says stop from the fourth question on, so fewer would mean that the build ended
  // for another reason.
  EXPECT_GE(asked, 4u);
  EXPECT_LE(asked, 8u) << "four slices, each looks once more at most after the stop";
  EXPECT_EQ(r.values.at("dataset"), "0");
  EXPECT_EQ(r.values.at("hash"), ZERO_SEED_TEST_HASH);
  EXPECT_EQ(r.values.at("light_vm"), "1");
  EXPECT_EQ(r.values.at("dataset_after_refusal"), "0");
  EXPECT_EQ(r.count_log("I:RandomX dataset build stopped; hashing goes on without it"), 1u);
  EXPECT_EQ(r.count_log("I:RandomX dataset initialized"), 0u);
}

// Builds the real 2 GiB dataset; skip with ZELD_SKIP_HEAVY_TESTS or a filter
// on "Heavy" when short of memory or time.
TEST(RxDatasetHeavy, LightVmDuringBuildThenFullVm) {
  if (std::getenv("ZELD_SKIP_HEAVY_TESTS")) GTEST_SKIP() << "ZELD_SKIP_HEAVY_TESTS is set";
  if (mem_available_mib() < 4096) GTEST_SKIP() << "needs 4 GiB of free memory";
  const auto r = run_child("dataset", {{"TARVIK_RANDOMX_FULL_MEM", "1"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Already there before any seed is known: registering the miner allocates the dataset, and the
  // first seed fills it.
  EXPECT_EQ(r.values.at("dataset_before_seed"), "1");
  EXPECT_EQ(r.values.at("hash_during_build"), ZERO_SEED_TEST_HASH);
  // Fails also when the build was faster than the hash; the printed time helps to tell that apart
  // from a real fault.
  EXPECT_EQ(r.values.at("busy_after_hash"), "1") << "hashed in " << r.values.at("ms_during") << " ms";
  EXPECT_EQ(r.values.at("light_vm"), "1");
  EXPECT_EQ(r.values.at("full_vm_during"), "0");
  // A different input from the one hashed during the build, so this value cannot be left over from
  // it.
  EXPECT_EQ(r.values.at("hash_full"), ZERO_SEED_EMPTY_HASH);
  EXPECT_EQ(r.values.at("full_vm"), "1");
  EXPECT_EQ(r.count_log("I:RandomX dataset initialized"), 1u);
  if (no_huge_pages() && !sanitized_allocator) {
    // Counted against the child's own reading before the allocation, so mappings the process
    // already had do not matter.
    EXPECT_EQ(r.number("dataset_mappings") - r.number("dataset_base_mappings"), 1u);
    if (huge_pages_on_request()) {
      EXPECT_EQ(r.number("dataset_eligible") - r.number("dataset_base_eligible"), 1u);
    }
  }
}
