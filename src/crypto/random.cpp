// The process-wide random generator.

#include "crypto/random.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <type_traits>

#include "crypto/crypto-ops.h"
#include "crypto/fatal-stop.h"
#include "crypto/hash.h"
#include "tesso/memwipe.h"
#include "tesso/thread_annotations.h"

namespace {

keccak_state state GUARDED_BY(crypto::get_random_lock());

bool less32(const unsigned char* k0, const unsigned char* k1) {
  for (int n = 31; n >= 0; --n) {
    if (k0[n] < k1[n]) return true;
    if (k0[n] > k1[n]) return false;
  }
  return false;
}

// Priority 101: after the runtime's own start-up, before every ordinary static initialiser.
__attribute__((constructor(101))) void seed_at_start() { init_random(); }
__attribute__((destructor(101))) void wipe_at_exit() { deinit_random(); }

}  // namespace

extern "C" {

// Seeding and wiping take the lock as every other use of the state does. It
// needs no construction and leaves nothing to destroy, so it is usable before
// the first static initialiser and after the last static destructor.
static_assert(std::is_trivially_destructible<tools::mutex>::value, "the generator's lock outlives static destructors");
void init_random(void) {
  tools::lock_guard guard(crypto::get_random_lock());
  unsigned char* out = state.b;
  size_t left = 32;
  while (left > 0) {
    const ssize_t n = getrandom(out, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) crypto_fatal_stop("Failed: getrandom(state, 32, 0)");
    out += n;
    left -= static_cast<size_t>(n);
  }
}

void deinit_random(void) {
  tools::lock_guard guard(crypto::get_random_lock());
  memwipe(&state, sizeof state);
}

void generate_random_bytes_not_thread_safe(size_t n, void* result) {
  crypto::detail::random_state_draw(state, n, result);
}

void add_extra_entropy_not_thread_safe(const void* ptr, size_t bytes) {
  crypto::detail::random_state_mix(state, ptr, bytes);
}

}  // extern "C"

namespace crypto {

namespace detail {

// 15 l: the largest multiple of the group order below 2^256, little-endian.
const unsigned char random_scalar_limit[32] = {0xe3, 0x6a, 0x67, 0x72, 0x8b, 0xce, 0x13, 0x29, 0x8f, 0x30, 0x82,
                                               0x8c, 0x0b, 0xa4, 0x10, 0x39, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0};

void random_state_draw(keccak_state& st, std::size_t n, void* result) {
  auto* out = static_cast<unsigned char*>(result);
  // Every draw starts with a permutation, so no output byte is ever a seed byte.
  while (n > 0) {
    hash_permutation(&st);
    const std::size_t k = n < KECCAK_BLOCKLEN ? n : KECCAK_BLOCKLEN;
    memcpy(out, st.b, k);
    out += k;
    n -= k;
  }
}

void random_state_mix(keccak_state& st, const void* ptr, std::size_t bytes) {
  const auto* in = static_cast<const unsigned char*>(ptr);
  while (bytes > 0) {
    hash_permutation(&st);
    const std::size_t k = bytes < KECCAK_BLOCKLEN ? bytes : KECCAK_BLOCKLEN;
    for (std::size_t i = 0; i < k; ++i) st.b[i] ^= in[i];
    in += k;
    bytes -= k;
  }
}

}  // namespace detail

tools::mutex& get_random_lock() {
  static tools::mutex lock;
  return lock;
}

void generate_random_bytes_thread_safe(std::uint64_t n, std::uint8_t* result) {
  tools::lock_guard guard(get_random_lock());
  generate_random_bytes_not_thread_safe(static_cast<size_t>(n), result);
}

void add_extra_entropy_thread_safe(const void* ptr, std::size_t bytes) {
  tools::lock_guard guard(get_random_lock());
  add_extra_entropy_not_thread_safe(ptr, bytes);
}

void random32_unbiased(unsigned char* bytes) {
  // Rejecting draws of 15 l or more keeps the reduction modulo l uniform.
  for (;;) {
    generate_random_bytes_thread_safe(32, bytes);
    if (!less32(bytes, detail::random_scalar_limit)) continue;
    sc_reduce32(bytes);
    if (sc_isnonzero(bytes)) return;
  }
}

random_device::result_type random_device::operator()() const {
  std::uint8_t b[8];
  generate_random_bytes_thread_safe(sizeof b, b);
  result_type v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace crypto
