#pragma once
// The 32-byte hash value and the fast hash (Keccak-256) that produces it.

#include <stddef.h>
#include <stdint.h>

#include "crypto/keccak.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_SIZE 32

// Keccak-256 with the original Keccak padding: the first 32 bytes of keccak1600.
void cn_fast_hash(const void* data, size_t length, char* hash);
// Keccak-f[1600] with 24 rounds.
void hash_permutation(keccak_state* state);
// Replaces the state by keccak1600 of the input; the old contents are not used.
void hash_process(keccak_state* state, const uint8_t* buf, size_t count);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <type_traits>

namespace crypto {

struct hash {
  char data[HASH_SIZE];
};

// A short value, such as an encrypted short payment id.
struct hash8 {
  char data[8];
};

static_assert(sizeof(hash) == HASH_SIZE && std::is_trivially_copyable<hash>::value, "hash is a plain 32-byte record");
static_assert(sizeof(hash8) == 8 && std::is_trivially_copyable<hash8>::value, "hash8 is a plain 8-byte record");

inline bool operator==(const hash& a, const hash& b) noexcept {
  return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}
inline bool operator!=(const hash& a, const hash& b) noexcept { return !(a == b); }
inline bool operator<(const hash& a, const hash& b) noexcept { return std::memcmp(a.data, b.data, sizeof a.data) < 0; }
inline bool operator==(const hash8& a, const hash8& b) noexcept {
  return std::memcmp(a.data, b.data, sizeof a.data) == 0;
}
inline bool operator!=(const hash8& a, const hash8& b) noexcept { return !(a == b); }

// "<" 64 hex digits ">", as log lines show ids.
std::ostream& operator<<(std::ostream& o, const hash& v);
std::ostream& operator<<(std::ostream& o, const hash8& v);

inline constexpr hash null_hash{};
inline constexpr hash8 null_hash8{};

// The C form stays callable unqualified from inside the namespace.
using ::cn_fast_hash;

inline void cn_fast_hash(const void* data, std::size_t length, hash& out) noexcept {
  ::cn_fast_hash(data, length, out.data);
}

inline hash cn_fast_hash(const void* data, std::size_t length) noexcept {
  hash h;
  ::cn_fast_hash(data, length, h.data);
  return h;
}

// The first 8 bytes read little-endian: hashes are uniform, so any 8 bytes spread well.
namespace detail {
inline std::size_t first_8_bytes_le(const char* data) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return static_cast<std::size_t>(v);
}
}  // namespace detail

}  // namespace crypto

namespace std {
template <>
struct hash<crypto::hash> {
  std::size_t operator()(const crypto::hash& h) const noexcept { return crypto::detail::first_8_bytes_le(h.data); }
};
template <>
struct hash<crypto::hash8> {
  std::size_t operator()(const crypto::hash8& h) const noexcept { return crypto::detail::first_8_bytes_le(h.data); }
};
}  // namespace std

#endif  // __cplusplus
