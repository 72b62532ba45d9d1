#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aesni.h"
#include "crypto/hash.h"
#include "crypto/slow-hash.h"
#include "slow_hash_test_util.h"

using slow_hash_test::to_hex;
namespace detail = crypto::slow_hash_detail;

namespace {

const std::string test1 = "This is a test";
const std::string test3 = "This is a test This is a test This is a test";
const std::string zeros64(64, '\0');

std::string slow_hash(const detail::options& o, const std::string& in, int variant, uint64_t height = 0,
                      bool prehashed = false) {
  char h[32];
  detail::cn_slow_hash_with(o, in.data(), in.size(), h, variant, prehashed ? 1 : 0, height);
  return to_hex(h, 32);
}

std::vector<detail::options> aes_paths() {
  std::vector<detail::options> paths = {{true, true}};
  if (aesni_supported()) paths.push_back({false, true});
  return paths;
}

struct Known {
  const std::string* input;
  int variant;
  uint64_t height;
  const char* hex;
};

const Known known[] = {
    {&test1, 0, 0, "a084f01d1437a09c6985401b60d43554ae105802c5f5d8a9b3253649c0be6605"},
    {nullptr, 0, 0, "eb14e8a833fac6fe9a43b57b336789c46ffe93f2868452240720607b14387e11"},
    {&test3, 1, 0, "0157c5ee188bbec8975285a3064ee92065217672fd69a1aebd0766c7b56ee0bd"},
    {&zeros64, 1, 0, "59d17bdc1eb83d4ead8b0b9a78edc1dcc1277e5ca757df85199dad2a6dfdd4f4"},
    {&test3, 2, 0, "353fdc068fd47b03c04b9431e005e00b68c2168a3cc7335c8b9b308156591a4f"},
    {&zeros64, 2, 0, "8ae1c43a96f70a37bbc42fb80aa6d36337e73a4fc44125981d09a2e02b6da9d5"},
    {&test3, 4, 1806260, "f759588ad57e758467295443a9bd71490abff8e9dad1b95b6bf2f5d0d78387bc"},
};

// Every known answer on the software path and, where the processor has them, the AES instructions.
TEST(SlowHash, KnownAnswersOnBothAesPaths) {
  const std::string empty;
  for (const detail::options& o : aes_paths()) {
    for (const Known& k : known) {
      EXPECT_EQ(slow_hash(o, k.input ? *k.input : empty, k.variant, k.height), k.hex)
          << "variant " << k.variant << (o.software_aes ? " software" : " hardware");
    }
  }
  if (!aesni_supported()) GTEST_SKIP() << "no AES instructions: only the software path was checked";
}

TEST(SlowHash, CompiledAndInterpretedProgramsAgree) {
  for (uint64_t height : {0ull, 1806261ull, 0xFFFFFFFFFFFFull}) {
    EXPECT_EQ(slow_hash({true, true}, test3, 4, height), slow_hash({true, false}, test3, 4, height)) << height;
  }
  EXPECT_EQ(slow_hash({false, false}, test3, 4, 1806260), known[6].hex);
}

TEST(SlowHash, VariantAliasesAndHeight) {
  const detail::options o = detail::process_options();
  const std::string v0 = slow_hash(o, test3, 0), v2 = slow_hash(o, test3, 2), v4 = slow_hash(o, test3, 4, 1806260);
  EXPECT_EQ(slow_hash(o, test3, -1), v0);
  EXPECT_EQ(slow_hash(o, test3, 3), v2);
  EXPECT_EQ(slow_hash(o, test3, 5, 1806260), v4);
  EXPECT_EQ(slow_hash(o, test3, 7, 1806260), v4);
  // Only variant 4 reads the height.
  EXPECT_EQ(slow_hash(o, test3, 0, 99), v0);
  EXPECT_EQ(slow_hash(o, test3, 1, 99), known[2].hex);
  EXPECT_EQ(slow_hash(o, test3, 2, 99), v2);
  EXPECT_NE(slow_hash(o, test3, 4, 1806261), v4);
}

TEST(SlowHash, PrehashedState) {
  const detail::options o = detail::process_options();
  keccak_state st;
  hash_process(&st, reinterpret_cast<const uint8_t*>(test3.data()), test3.size());
  const std::string state(reinterpret_cast<const char*>(st.b), sizeof st.b);
  for (int variant : {0, 2, 3, 4}) {
    EXPECT_EQ(slow_hash(o, state, variant, 1806260, true), slow_hash(o, test3, variant, 1806260)) << variant;
  }
  // Variant 1 takes its tweak from the bytes given, here state bytes, so the hashes differ.
  EXPECT_NE(slow_hash(o, state, 1, 0, true), known[2].hex);
}

TEST(SlowHash, PublicEntryMatchesItsOptions) {
  char h[32];
  cn_slow_hash(test1.data(), test1.size(), h, 0, 0, 0);
  EXPECT_EQ(to_hex(h, 32), known[0].hex);
}

// Runs fn in a child process and returns its exit status and everything it wrote to stderr.
std::pair<int, std::string> in_child(void (*fn)()) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    fn();
    _exit(0);
  }
  close(fds[1]);
  std::string err;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

TEST(SlowHash, Variant1NeedsFortyThreeBytes) {
  const auto [status, err] = in_child([] {
    char h[32];
    const std::string in(42, 'x');
    cn_slow_hash(in.data(), in.size(), h, 1, 0, 0);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Cryptonight variant 1 needs at least 43 bytes of data");
  EXPECT_EQ(err.size(), 53u);

  char h[32];
  const std::string in(43, 'x');
  cn_slow_hash(in.data(), in.size(), h, 1, 0, 0);
  EXPECT_NE(to_hex(h, 32), std::string(64, '0'));
}

// The compiled routine keeps a program register in RSP; signals arriving
// meanwhile must wait rather than land on that "stack".
TEST(SlowHash, SignalsDuringCompiledProgram) {
  const auto [status, err] = in_child([] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    const itimerval every_50us = {{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &every_50us, nullptr);
    for (int i = 0; i < 3; ++i) {
      if (slow_hash({true, true}, test3, 4, 1806260) != known[6].hex) _exit(3);
    }
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  });
  EXPECT_EQ(status, 0) << err;
}

// With executable memory refused, variant 4 falls back to the interpreter.
TEST(SlowHash, RefusedExecutableMemory) {
  const auto [status, err] = in_child([] {
    constexpr int set_mdwe = 65, refuse_exec_gain = 1;
    if (prctl(set_mdwe, refuse_exec_gain, 0L, 0L, 0L) != 0) _exit(42);
    if (slow_hash({true, true}, test3, 4, 1806260) != known[6].hex) _exit(3);
    // Fresh thread state: the page is allocated under the refusal too.
    slow_hash_free_state();
    if (slow_hash({true, true}, test3, 4, 1806260) != known[6].hex) _exit(4);
  });
  if (status == 42) GTEST_SKIP() << "this kernel cannot refuse executable memory";
  EXPECT_EQ(status, 0) << err;
}

TEST(SlowHash, IntegerSquareRoot) {
  // Exact floor(2 sqrt(2^64 + n)) - 2^33, from a 128-bit integer square root.
  auto exact = [](uint64_t n) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(1) << 66) + (static_cast<unsigned __int128>(n) << 2);
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (static_cast<unsigned __int128>(r) * r > v) --r;
    while (static_cast<unsigned __int128>(r + 1) * (r + 1) <= v) ++r;
    return r - (uint64_t(1) << 33);
  };
  std::vector<uint64_t> inputs = {0, 1, 2, 3, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 1ull << 32, 1ull << 63};
  // n just below and at the points where the root steps: (2^33 + r)^2 / 4 - 2^64.
  for (uint64_t r : {1ull, 2ull, 3ull, 12345ull, 0x1FFFFFFFFull, 0x100000000ull, 0xDEADBEEFull}) {
    const unsigned __int128 sq = static_cast<unsigned __int128>((1ull << 33) + r) * ((1ull << 33) + r);
    const uint64_t at = uint64_t((sq + 3) / 4 - (static_cast<unsigned __int128>(1) << 64));
    inputs.push_back(at);
    inputs.push_back(at - 1);
    inputs.push_back(at + 1);
  }
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 100000; ++i) inputs.push_back(x = x * 6364136223846793005ull + 1442695040888963407ull);
  for (uint64_t n : inputs) ASSERT_EQ(detail::integer_square_root(n), exact(n)) << n;
}

TEST(SlowHash, EnvironmentSwitches) {
  struct Row {
    const char* value;
    int if_unset, expected;
  };
  const Row rows[] = {{nullptr, 0, 0}, {nullptr, 1, 1}, {"0", 1, 0}, {"no", 1, 0},  {"", 0, 1},
                      {"No", 0, 1},    {"NO", 0, 1},    {"1", 0, 1}, {"yes", 0, 1}, {"00", 0, 1}};
  for (const Row& r : rows) {
    EXPECT_EQ(detail::env_switch(r.value, r.if_unset), r.expected) << (r.value ? r.value : "(unset)");
  }
}

// A fresh process, so the switches are still open; they are read once.
TEST(SlowHashDeathTest, SwitchesAreReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARVIK_USE_SOFTWARE_AES", "", 1);
        setenv("TARVIK_USE_CNV4_JIT", "no", 1);
        const detail::options first = detail::process_options();
        unsetenv("TARVIK_USE_SOFTWARE_AES");
        unsetenv("TARVIK_USE_CNV4_JIT");
        const detail::options later = detail::process_options();
        std::exit(first.software_aes && !first.jit && later.software_aes && !later.jit ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SlowHash, StateRelease) {
  const detail::options o = detail::process_options();
  const std::string before = slow_hash(o, test1, 0);
  slow_hash_free_state();
  slow_hash_free_state();
  cn_slow_hash_free_state();
  EXPECT_EQ(slow_hash(o, test1, 0), before);
  slow_hash_allocate_state();
  slow_hash_allocate_state();
  EXPECT_EQ(slow_hash(o, test3, 4, 1806260), known[6].hex);
  slow_hash_free_state();

  std::string on_thread;
  std::thread([&] { on_thread = slow_hash(o, test1, 0); }).join();
  EXPECT_EQ(on_thread, before);
  EXPECT_EQ(SetLockPagesPrivilege(nullptr, 1), 0);
}

}  // namespace
