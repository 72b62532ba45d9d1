/*
 * Gives points, scalars and signatures their own fixed-size byte records and declares the
 * operations on them as static functions. Data runs from a key pair to a derivation shared by two
 * parties; together with an output index that yields a scalar for the one-time output keys, and
 * also a view tag. An output's secret key in turn yields its key image and its signatures. Byte
 * comparison, printing and hashing let the records serve in containers and logs.
 */
#pragma once
// Key types and the key operations on them: key pairs, derivations, output keys, view tags,
// key images, signatures, ring signatures and transaction proofs.

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <type_traits>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "tesso/memwipe.h"
#include "tesso/mlocker.h"

namespace crypto {

// Raw bytes only: holding one does not mean that they decode to a curve point. The types derived
// from it convert to ec_point but not to each other, so a key image cannot be passed where a
// public key is wanted.
struct ec_point {
  char data[32];
};

// Same layout as ec_point but unrelated to it, so that the compiler refuses a scalar in place of a
// point.
struct ec_scalar {
  char data[32];
};

struct public_key : ec_point {};

// Locked in memory while it lives and wiped when it goes.
using secret_key = tesso::mlocked<tools::scrubbed<ec_scalar>>;

// 8 r A, shared by sender and receiver.
struct key_derivation : ec_point {};

struct key_image : ec_point {};

struct signature {
  ec_scalar c, r;
};

// One byte has 256 values, so an unrelated output matches by chance about once in 256 times; a
// match is a hint, not proof of ownership.
struct view_tag {
  char data;
};

// The comparisons below run memcmp over sizeof(T), so padding would bring indeterminate bytes into
// them. The secret_key term also ensures that the locking and wiping wrappers add no members.
static_assert(sizeof(ec_point) == 32 && sizeof(ec_scalar) == 32 && sizeof(public_key) == 32 &&
                  sizeof(key_derivation) == 32 && sizeof(key_image) == 32 && sizeof(signature) == 64 &&
                  sizeof(view_tag) == 1 && sizeof(secret_key) == 32,
              "key types are plain byte records without padding");

// Constant-initialised, so static objects in any source file may read it while they are being
// built. null_skey is set up at run time and gives no such guarantee across files.
inline constexpr public_key null_pkey{};
// Created and locked at start-up, wiped and unlocked at exit.
extern const secret_key null_skey;

// Hs: the fast hash of the data reduced modulo l.
void hash_to_scalar(const void* data, std::size_t length, ec_scalar& res);

class crypto_ops {
 public:
  crypto_ops() = delete;

  [[nodiscard]] static bool check_key(const public_key& key);
  static bool secret_key_to_public_key(const secret_key& sec, public_key& pub);
  // Returns the secret before reduction; sec is its residue and pub its public key.
  static secret_key generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key = secret_key(),
                                  bool recover = false);
  // Each side passes the other's public key and its own secret. With R = rG and A = aG both get
  // the same point: for r = 2 and a = 3, 8 r A and 8 a R are both 48G.
  static bool generate_key_derivation(const public_key& key1, const secret_key& key2, key_derivation& derivation);
  // The index separates outputs that share one derivation; without it they would all get the same
  // scalar.
  static void derivation_to_scalar(const key_derivation& derivation, std::uint64_t output_index, ec_scalar& res);
  // Adds the derived scalar times G to base. derive_secret_key adds the same scalar to the base
  // secret, so with equal derivation and index the two results form a key pair.
  static bool derive_public_key(const key_derivation& derivation, std::uint64_t output_index, const public_key& base,
                                public_key& derived_key);
  static void derive_secret_key(const key_derivation& derivation, std::uint64_t output_index, const secret_key& base,
                                secret_key& derived_key);
  // Runs derive_public_key backwards: subtracting the scalar times G from out_key leaves the base
  // key, which the receiver can look up among its own subaddresses.
  static bool derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                           std::uint64_t output_index, public_key& derived_key);
  // Lets a receiver compare one byte before doing the costlier point arithmetic for an output.
  static void derive_view_tag(const key_derivation& derivation, std::uint64_t output_index, view_tag& vt);
  // The image depends on the key pair alone, so spending the same output twice shows the same
  // image.
  static void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image);
  static void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec, signature& sig);
  [[nodiscard]] static bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig);

  // pubs holds pointers to the n ring members; sec is the key of member sec_index.
  static void generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                                      std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                                      signature* sig);
  // sig must hold pubs_count entries, one for each ring member, in the order of pubs. No signer
  // index is taken: the check covers the ring as a whole.
  [[nodiscard]] static bool check_ring_signature(const hash& prefix_hash, const key_image& image,
                                                 const public_key* const* pubs, std::size_t pubs_count,
                                                 const signature* sig);

  // Proves knowledge of r with D = rA and R = rG, or R = rB when B is given, as for a subaddress.
  static void generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                                const boost::optional<public_key>& B, const public_key& D, const secret_key& r,
                                signature& sig);
  static void generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                                   const boost::optional<public_key>& B, const public_key& D, const secret_key& r,
                                   signature& sig);
  // A signature holds just c and r and does not record which generator made it, so the caller has
  // to supply the version.
  [[nodiscard]] static bool check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                                           const boost::optional<public_key>& B, const public_key& D,
                                           const signature& sig, int version);
};

// The order is that of the bytes from the first on, not of the little-endian numbers: 256 (00 01
// ...) sorts before 1 (01 00 ...). Two different point types still compare, through the ec_point
// overload.
#define CRYPTO_BYTEWISE_COMPARE(T)                                                                        \
  inline bool operator==(const T& a, const T& b) noexcept { return std::memcmp(&a, &b, sizeof(T)) == 0; } \
  inline bool operator!=(const T& a, const T& b) noexcept { return !(a == b); }                           \
  inline bool operator<(const T& a, const T& b) noexcept { return std::memcmp(&a, &b, sizeof(T)) < 0; }
CRYPTO_BYTEWISE_COMPARE(ec_point)
CRYPTO_BYTEWISE_COMPARE(ec_scalar)
CRYPTO_BYTEWISE_COMPARE(public_key)
CRYPTO_BYTEWISE_COMPARE(key_derivation)
CRYPTO_BYTEWISE_COMPARE(key_image)
CRYPTO_BYTEWISE_COMPARE(signature)
CRYPTO_BYTEWISE_COMPARE(view_tag)
#undef CRYPTO_BYTEWISE_COMPARE

// "<" 64 hex digits ">", as log lines show keys. Secret keys have no such form.
std::ostream& operator<<(std::ostream& o, const ec_point& v);
std::ostream& operator<<(std::ostream& o, const ec_scalar& v);
std::ostream& operator<<(std::ostream& o, const public_key& v);
std::ostream& operator<<(std::ostream& o, const key_derivation& v);
std::ostream& operator<<(std::ostream& o, const key_image& v);
std::ostream& operator<<(std::ostream& o, const signature& v);
std::ostream& operator<<(std::ostream& o, const view_tag& v);

}  // namespace crypto

namespace std {
// Key bytes are already well spread, so a prefix serves as the hash without further mixing. Equal
// keys have equal bytes and thus equal hashes, as unordered containers require.
template <>
struct hash<crypto::public_key> {
  std::size_t operator()(const crypto::public_key& k) const noexcept {
    return crypto::detail::first_8_bytes_le(k.data);
  }
};
template <>
struct hash<crypto::key_image> {
  std::size_t operator()(const crypto::key_image& k) const noexcept { return crypto::detail::first_8_bytes_le(k.data); }
};
}  // namespace std
