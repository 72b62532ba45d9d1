#pragma once
// The process-wide random generator: a Keccak state seeded from the operating system before any
// static initialiser runs, permuted before every draw. It is the only source of random bytes.

#include <stddef.h>
#include <stdint.h>

#include "crypto/keccak.h"
#include "tesso/thread_annotations.h"

#ifdef __cplusplus
namespace crypto {
// Held around every use of the generator's state.
tools::mutex& get_random_lock();
}  // namespace crypto

extern "C" {
#endif

// Seeding and wiping run by themselves before main and at exit.
void init_random(void);
void deinit_random(void);

void generate_random_bytes_not_thread_safe(size_t n, void* result) REQUIRES(crypto::get_random_lock());
void add_extra_entropy_not_thread_safe(const void* ptr, size_t bytes) REQUIRES(crypto::get_random_lock());

#ifdef __cplusplus
}

#include <limits>
#include <mutex>

namespace crypto {

void generate_random_bytes_thread_safe(std::uint64_t n, std::uint8_t* result);
void add_extra_entropy_thread_safe(const void* ptr, std::size_t bytes);

// A uniform scalar in 1 .. l-1 (32 bytes, little-endian).
void random32_unbiased(unsigned char* bytes);

// Standard uniform random bit generator over the process-wide stream.
struct random_device {
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() const;
};

namespace detail {
// Draws of 32 bytes at or above this bound are rejected by random32_unbiased.
extern const unsigned char random_scalar_limit[32];
// The draw and mix steps on a given state, so that the stream can be checked on a state of its own.
void random_state_draw(keccak_state& state, std::size_t n, void* result);
void random_state_mix(keccak_state& state, const void* ptr, std::size_t bytes);
}  // namespace detail

}  // namespace crypto
#endif
