#include "crypto/slow-hash.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "crypto/aesb.h"
#include "crypto/aesni.h"
#include "crypto/cryptonight_r_jit.h"
#include "crypto/hash-extra.h"
#include "crypto/hash.h"
#include "crypto/oaes_lib.h"
#include "crypto/rx-slow-hash.h"
#include "crypto/variant4_random_math.h"

namespace {

constexpr size_t memory = 1 << 21;  // 2 MiB scratchpad
constexpr size_t iterations = 1 << 19;
constexpr size_t block_mask = 0x1FFFF0;
constexpr size_t init_size = 128;  // the text: eight AES blocks
constexpr size_t jit_size = 4096;

// Programming errors and exhausted memory: nothing can continue, and exit handlers must not run.
[[noreturn]] void fatal(const char* msg, size_t len) {
  ssize_t ignored = write(STDERR_FILENO, msg, len);
  (void)ignored;
  _exit(1);
}
template <size_t N>
[[noreturn]] void fatal(const char (&msg)[N]) {
  fatal(msg, N - 1);
}

using extra_hash = void (*)(const void*, size_t, char*);
constexpr extra_hash extra_hashes[4] = {hash_extra_blake, hash_extra_groestl, hash_extra_jh, hash_extra_skein};

// Decided on first use, then kept for the life of the process (-1: not yet decided).
std::atomic<int> use{-1};
std::atomic<int> supported{-1};
std::atomic<int> use_v4_jit_flag{-1};

// ---- Per-thread state ----

struct ThreadState {
  uint8_t* scratchpad = nullptr;
  int scratchpad_virtual = 0;
  uint8_t* jit_block = nullptr;
  int jit_block_virtual = 0;
  uint8_t* jit_entry = nullptr;
  bool jit_executable = false;  // current protection of the code page
  ~ThreadState() { release(); }

  void allocate() {
    void* p = mmap(nullptr, memory, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
    if (p != MAP_FAILED) {
      scratchpad = static_cast<uint8_t*>(p);
      scratchpad_virtual = 1;
    } else {
      // Aligned to its size, so transparent huge pages can back it.
      scratchpad = static_cast<uint8_t*>(std::aligned_alloc(memory, memory));
      if (!scratchpad) fatal("Cryptonight scratchpad allocation failed\n");
      madvise(scratchpad, memory, MADV_HUGEPAGE);
      scratchpad_virtual = 0;
    }
    // Writable now; made executable (and no longer writable) once a routine is in it.
    p = mmap(nullptr, jit_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      jit_block = static_cast<uint8_t*>(p);
      jit_block_virtual = 1;
      jit_entry = jit_block;
    }
    jit_executable = false;
  }

  void release() {
    if (!scratchpad) return;
    if (scratchpad_virtual)
      munmap(scratchpad, memory);
    else
      std::free(scratchpad);
    if (jit_block) munmap(jit_block, jit_size);
    scratchpad = nullptr;
    scratchpad_virtual = 0;
    jit_block = nullptr;
    jit_block_virtual = 0;
    jit_entry = nullptr;
    jit_executable = false;
  }

  // Compiles program into the code page and makes it executable; false means interpret instead.
  bool compile(const v4_instruction* program) {
#if defined(__x86_64__)
    if (!jit_block) return false;
    if (jit_executable) {
      if (mprotect(jit_block, jit_size, PROT_READ | PROT_WRITE) != 0) return false;
      jit_executable = false;
    }
    if (v4_generate_JIT_code(program, jit_entry, jit_size) < 0) fatal("Error generating CryptonightR code\n");
    if (mprotect(jit_block, jit_size, PROT_READ | PROT_EXEC) != 0) return false;
    jit_executable = true;
    return true;
#else
    (void)program;
    return false;
#endif
  }
};

thread_local ThreadState thread_state;

// ---- 128-bit values as two little-endian words ----

struct u128 {
  uint64_t lo, hi;
};
inline u128 load(const uint8_t* p) {
  u128 v;
  std::memcpy(&v.lo, p, 8);
  std::memcpy(&v.hi, p + 8, 8);
  return v;
}
inline void store(uint8_t* p, u128 v) {
  std::memcpy(p, &v.lo, 8);
  std::memcpy(p + 8, &v.hi, 8);
}
inline u128 operator^(u128 x, u128 y) { return {x.lo ^ y.lo, x.hi ^ y.hi}; }
inline u128 operator+(u128 x, u128 y) { return {x.lo + y.lo, x.hi + y.hi}; }

inline void mul128(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  hi = static_cast<uint64_t>(p >> 64);
  lo = static_cast<uint64_t>(p);
}

}  // namespace

uint64_t crypto::slow_hash_detail::integer_square_root(uint64_t n) {
  uint64_t bits = (n >> 12) + 0x3FF0000000000000ull;
  double x;
  std::memcpy(&x, &bits, 8);
  x = std::sqrt(x);
  std::memcpy(&bits, &x, 8);
  uint64_t r = (bits - 0x3FF0000000000000ull) >> 19;
  const uint64_t s = r >> 1, e = r & 1;
  const uint64_t r2 = s * (s + e) + (r << 32);
  const bool too_big = r2 + e > n;
  const bool too_small = r2 + (1ull << 32) < n - s;
  return r - too_big + too_small;
}

namespace {

using crypto::slow_hash_detail::integer_square_root;

// ---- AES on the two paths; both give the same bytes ----

struct SoftAes {
  uint8_t keys[160];
  OAES_CTX* ctx = oaes_alloc();
  SoftAes() {
    if (!ctx) fatal("Cryptonight AES context allocation failed\n");
  }
  ~SoftAes() { oaes_free(&ctx); }
  SoftAes(const SoftAes&) = delete;
  SoftAes& operator=(const SoftAes&) = delete;

  void set_key(const uint8_t* key32) {
    if (oaes_key_import_data(ctx, key32, 32) != OAES_RET_SUCCESS) fatal("Cryptonight AES key expansion failed\n");
    std::memcpy(keys, static_cast<oaes_ctx*>(ctx)->key->exp_data, sizeof keys);
  }
  void encrypt_text(uint8_t* text) const {
    for (size_t i = 0; i < init_size; i += 16) aesb_pseudo_round(text + i, text + i, keys);
  }
  static u128 round(const uint8_t* block, u128 key) {
    uint8_t x[16], k[16];
    std::memcpy(x, block, 16);
    store(k, key);
    aesb_single_round(x, x, k);
    return load(x);
  }
};

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("aes,sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("aes,sse2")
#endif

struct HwAes {
  __m128i keys[10];
  void set_key(const uint8_t* key32) {
    alignas(16) uint8_t expanded[176];
    aes_expand_key(key32, expanded);
    for (int i = 0; i < 10; ++i) keys[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(expanded + 16 * i));
  }
  // The eight blocks are independent, so their rounds overlap in the pipeline.
  void encrypt_text(uint8_t* text) const {
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i));
    for (int r = 0; r < 10; ++r)
      for (int i = 0; i < 8; ++i) x[i] = _mm_aesenc_si128(x[i], keys[r]);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16 * i), x[i]);
  }
  static u128 round(const uint8_t* block, u128 key) {
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    x = _mm_aesenc_si128(x, _mm_set_epi64x(static_cast<long long>(key.hi), static_cast<long long>(key.lo)));
    return {static_cast<uint64_t>(_mm_cvtsi128_si64(x)),
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)))};
  }
};
#endif

// Neighbour shuffle at offset x: all three reads come before the writes.
template <bool Xor>
inline void shuffle(uint8_t* sp, size_t x, u128 a, u128 b, u128 b1, u128& c) {
  const u128 e1 = load(sp + (x ^ 0x10)), e2 = load(sp + (x ^ 0x20)), e3 = load(sp + (x ^ 0x30));
  store(sp + (x ^ 0x10), e3 + b1);
  store(sp + (x ^ 0x20), e1 + b);
  store(sp + (x ^ 0x30), e2 + a);
  if (Xor) c = c ^ e1 ^ e2 ^ e3;
}

struct Program {
  v4_instruction code[V4_PROGRAM_SIZE];
  v4_random_math_JIT_func jit = nullptr;
  void run(uint32_t* r) const {
    if (jit)
      jit(r);
    else
      v4_random_math_run(code, r);
  }
};

// Blocks the signals of this thread while a compiled routine runs: its body
// keeps a program register in RSP, so a signal frame pushed there would
// land on arbitrary memory.
class SignalsHeld {
 public:
  explicit SignalsHeld(bool hold) : held_(hold) {
    if (!held_) return;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  bool held_;
  sigset_t old_;
};

template <int V, class Aes>
#if defined(__x86_64__)
__attribute__((target("aes,sse2")))
#endif
void hash_core(keccak_state &state, uint8_t *sp, Aes &aes, uint64_t tweak, const Program *program) {
  alignas(16) uint8_t text[init_size];
  std::memcpy(text, state.b + 64, init_size);
  aes.set_key(state.b);
  for (size_t i = 0; i < memory; i += init_size) {
    aes.encrypt_text(text);
    std::memcpy(sp + i, text, init_size);
  }

  u128 a = load(state.b) ^ load(state.b + 32);
  u128 b = load(state.b + 16) ^ load(state.b + 48);
  u128 b1{};
  uint64_t division_result = 0, sqrt_result = 0;
  uint32_t r[V4_REG_COUNT] = {};
  if (V >= 2) {
    b1 = load(state.b + 64) ^ load(state.b + 80);
    division_result = state.w[12];
    sqrt_result = state.w[13];
  }
  if (V >= 4) {
    for (int i = 0; i < 4; ++i) std::memcpy(&r[i], state.b + 96 + 4 * i, 4);
  }

  for (size_t i = 0; i < iterations; ++i) {
    const size_t j = a.lo & block_mask;
    u128 c = Aes::round(sp + j, a);
    const u128 a_old = a;
    if (V >= 2) shuffle<V >= 4>(sp, j, a_old, b, b1, c);
    store(sp + j, c ^ b);
    if (V == 1) {
      const uint8_t t = sp[j + 11];
      const unsigned index = (((t >> 3) & 6) | (t & 1)) << 1;
      sp[j + 11] = uint8_t(t ^ ((0x75310 >> index) & 0x30));
    }

    const size_t j2 = c.lo & block_mask;
    u128 d = load(sp + j2);
    if (V == 2) {
      d.lo ^= division_result ^ (sqrt_result << 32);
      const uint32_t divisor = uint32_t(c.lo + (sqrt_result << 1)) | 0x80000001u;
      division_result = uint32_t(c.hi / divisor) + ((c.hi % divisor) << 32);
      sqrt_result = integer_square_root(c.lo + division_result);
    }
    if (V >= 4) {
      d.lo ^= uint64_t(r[0] + r[1]) | (uint64_t(r[2] + r[3]) << 32);
      r[4] = uint32_t(a.lo);
      r[5] = uint32_t(a.hi);
      r[6] = uint32_t(b.lo);
      r[7] = uint32_t(b1.lo);
      r[8] = uint32_t(b1.hi);
      program->run(r);
      a.lo ^= r[2] | (uint64_t(r[3]) << 32);
      a.hi ^= r[0] | (uint64_t(r[1]) << 32);
    }

    uint64_t hi, lo;
    mul128(c.lo, d.lo, hi, lo);
    if (V == 2) {
      u128 n1 = load(sp + (j2 ^ 0x10));
      n1.lo ^= hi;
      n1.hi ^= lo;
      store(sp + (j2 ^ 0x10), n1);
      const u128 n2 = load(sp + (j2 ^ 0x20));
      hi ^= n2.lo;
      lo ^= n2.hi;
    }
    if (V >= 2) shuffle<V >= 4>(sp, j2, a_old, b, b1, c);

    a.lo += hi;
    a.hi += lo;
    store(sp + j2, {a.lo, V == 1 ? a.hi ^ tweak : a.hi});
    a = a ^ d;
    b1 = b;
    b = c;
  }

  std::memcpy(text, state.b + 64, init_size);
  aes.set_key(state.b + 32);
  for (size_t i = 0; i < memory; i += init_size) {
    for (size_t k = 0; k < init_size; k += 16) store(text + k, load(text + k) ^ load(sp + i + k));
    aes.encrypt_text(text);
  }
  std::memcpy(state.b + 64, text, init_size);
}

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

template <class Aes>
void run_variant(int v, keccak_state& state, uint8_t* sp, uint64_t tweak, const Program* program) {
  Aes aes;
  switch (v) {
    case 0:
      hash_core<0>(state, sp, aes, tweak, program);
      break;
    case 1:
      hash_core<1>(state, sp, aes, tweak, program);
      break;
    case 2:
      hash_core<2>(state, sp, aes, tweak, program);
      break;
    default:
      hash_core<4>(state, sp, aes, tweak, program);
      break;
  }
}

}  // namespace

int crypto::slow_hash_detail::env_switch(const char* value, int if_unset) {
  if (!value) return if_unset;
  return std::strcmp(value, "0") == 0 || std::strcmp(value, "no") == 0 ? 0 : 1;
}

crypto::slow_hash_detail::options crypto::slow_hash_detail::process_options() {
  if (use.load(std::memory_order_relaxed) == -1)
    use.store(env_switch(std::getenv("TARVIK_USE_SOFTWARE_AES"), 0), std::memory_order_relaxed);
  bool software = use.load(std::memory_order_relaxed) == 1;
  if (!software) {
#if defined(__x86_64__)
    if (supported.load(std::memory_order_relaxed) == -1) supported.store(aesni_supported(), std::memory_order_relaxed);
    software = supported.load(std::memory_order_relaxed) == 0;
#else
    software = true;
#endif
  }
  if (use_v4_jit_flag.load(std::memory_order_relaxed) == -1)
    use_v4_jit_flag.store(env_switch(std::getenv("TARVIK_USE_CNV4_JIT"), 1), std::memory_order_relaxed);
  return {software, use_v4_jit_flag.load(std::memory_order_relaxed) == 1};
}

void crypto::slow_hash_detail::cn_slow_hash_with(const options& o, const void* data_in, size_t length, char* hash,
                                                 int variant, int prehashed, uint64_t height) {
  const uint8_t* data = static_cast<const uint8_t*>(data_in);
  ThreadState& ts = thread_state;
  if (!ts.scratchpad) ts.allocate();

  const int v = variant < 0 ? 0 : variant == 3 ? 2 : variant > 4 ? 4 : variant;

  keccak_state state;
  if (prehashed) {
    if (length != sizeof state.b) fatal("Cryptonight prehashed input must be a 200-byte state\n");
    std::memcpy(state.b, data, sizeof state.b);
  } else {
    hash_process(&state, data, length);
  }

  uint64_t tweak = 0;
  if (v == 1) {
    if (length < 43) fatal("Cryptonight variant 1 needs at least 43 bytes of data");
    uint64_t in;
    std::memcpy(&in, data + 35, 8);
    tweak = state.w[24] ^ in;
  }

  Program program;
  bool compiled = false;
  if (v >= 4) {
    v4_random_math_init(program.code, height);
    if (o.jit && ts.compile(program.code)) {
      program.jit = reinterpret_cast<v4_random_math_JIT_func>(ts.jit_entry);
      compiled = true;
    }
  }

  {
    SignalsHeld held(compiled);
#if defined(__x86_64__)
    if (!o.software_aes)
      run_variant<HwAes>(v, state, ts.scratchpad, tweak, &program);
    else
#endif
      run_variant<SoftAes>(v, state, ts.scratchpad, tweak, &program);
  }

  hash_permutation(&state);
  extra_hashes[state.b[0] & 3](&state, sizeof state.b, hash);
}

extern "C" void cn_slow_hash(const void* data, size_t length, char* hash, int variant, int prehashed, uint64_t height) {
  crypto::slow_hash_detail::cn_slow_hash_with(crypto::slow_hash_detail::process_options(), data, length, hash, variant,
                                              prehashed, height);
}

extern "C" void cn_slow_hash_allocate_state(void) {
  if (!thread_state.scratchpad) thread_state.allocate();
}

extern "C" void cn_slow_hash_free_state(void) { thread_state.release(); }

extern "C" void slow_hash_allocate_state(void) {
  cn_slow_hash_allocate_state();
  rx_slow_hash_allocate_state();
}

extern "C" void slow_hash_free_state(void) {
  cn_slow_hash_free_state();
  rx_slow_hash_free_state();
}

extern "C" int SetLockPagesPrivilege(void* process, int enable) {
  (void)process;
  (void)enable;
  return 0;
}
