/*
 * Carries out the device interface's key operations in software, mostly by passing them to the
 * crypto library, so that callers can use one interface whatever device is behind it. Account keys
 * come in as arguments with each call, so opening, closing and locking have nothing to do. The
 * subaddress methods build on each other: index and view key give a scalar, the scalar gives the
 * spend key, and the spend key gives the full address. A registrar installed during static
 * initialisation later files one instance in the device registry under "default".
 */
#include "device/default/device_default.hpp"

#include <cstring>
#include <stdexcept>

#include "crypto/crypto-ops.h"
#include "crypto/hash.h"
#include "crypto/slow-hash.h"
#include "chain_types/subaddress_index.h"
#include "cryptonote_basic/account.h"
#include "device/device_registry.hpp"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "serialization"

namespace hw {
namespace core {

// Logs the text before throwing it, so the reason reaches the log even if a caller swallows the
// exception. Being noreturn, it lets the checks below go straight on without a return of their
// own.
[[noreturn]] void fail(const std::string& text) {
  MERROR(text);
  throw std::runtime_error(text);
}

namespace {

// Zero-filled, page-locked and wiped on every exit path.
template <std::size_t N>
using secret_bytes = tesso::mlocked<tools::scrubbed<std::array<unsigned char, N>>>;

// Eight bytes with the closing NUL, which is hashed too. The offsets in get_subaddress_secret_key
// count on that length, and any change here gives every nonzero subaddress a different key.
constexpr char subaddress_domain[8] = {'S', 'u', 'b', 'A', 'd', 'd', 'r', '\0'};
// Closes the hashed input of the chacha key, as the next constant does for the payment id pad. A
// different value would derive different keys, and data encrypted before could not be read.
constexpr unsigned char chacha_domain = 0x8c;
constexpr unsigned char payment_id_domain = 0x8d;

// Writes the lowest byte first whatever the host's byte order, so the same index hashes alike on
// every machine: 0x01020304 becomes 04 03 02 01.
void put_le32(unsigned char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Views the same 32 bytes as the other key type without copying, so the result must not outlive
// the key passed in.
const rct::key& as_rct(const crypto::public_key& k) { return reinterpret_cast<const rct::key&>(k); }
const rct::key& as_rct(const crypto::secret_key& k) {
  // The step through ec_scalar selects the scalar inside the secret key type, so the
  // reinterpretation starts at the key's own bytes.
  return reinterpret_cast<const rct::key&>(static_cast<const crypto::ec_scalar&>(k));
}

}  // namespace

device_default::device_default() = default;
device_default::~device_default() = default;

bool device_default::set_name(const std::string& n) {
  name = n;
  return true;
}
std::string device_default::get_name() const { return name; }

// There is no hardware to open or close, so these four succeed at once and can be called in any
// order.
bool device_default::init() { return true; }
bool device_default::release() { return true; }
bool device_default::connect() { return true; }
bool device_default::disconnect() { return true; }

bool device_default::set_mode(device_mode m) { return device::set_mode(m); }

// Nothing to exclude: the device keeps no state between operations.
void device_default::lock() {}
void device_default::unlock() {}
bool device_default::try_lock() { return true; }

// No account keys are held here, so there is nothing to hand out. Throwing, rather than returning
// false, keeps a caller from going on with an unfilled address.
bool device_default::get_public_address(cryptonote::account_public_address&) {
  throw std::runtime_error(unsupported_text("get_public_address", 114));
}

bool device_default::get_secret_keys(crypto::secret_key&, crypto::secret_key&) {
  throw std::runtime_error(unsupported_text("get_secret_keys", 117));
}

// Hashes view key, spend key and domain byte (32 + 32 + 1 = 65 bytes), then hashes the 32-byte
// result again until kdf_rounds hashes are done. With 3 rounds that is one hash of 65 bytes and
// two of 32; 0 and 1 both give a single hash. The same round count is needed to get the same key
// again.
bool device_default::generate_chacha_key(const cryptonote::account_keys& keys, crypto::chacha_key& key,
                                         std::uint64_t kdf_rounds) {
  secret_bytes<65> data;
  std::memcpy(data.data(), &keys.view_secret_key, 32);
  std::memcpy(data.data() + 32, &keys.spend_secret_key, 32);
  data[64] = chacha_domain;
  secret_bytes<32> pwd_hash;
  cn_slow_hash(data.data(), data.size(), reinterpret_cast<char*>(pwd_hash.data()), 0, 0, 0);
  for (std::uint64_t n = 1; n < kdf_rounds; ++n)
    cn_slow_hash(pwd_hash.data(), pwd_hash.size(), reinterpret_cast<char*>(pwd_hash.data()), 0, 0, 0);
  std::memcpy(key.data(), pwd_hash.data(), 32);
  return true;
}

bool device_default::derive_subaddress_public_key(const crypto::public_key& pub,
                                                  const crypto::key_derivation& derivation, std::size_t output_index,
                                                  crypto::public_key& derived_pub) {
  return crypto::crypto_ops::derive_subaddress_public_key(pub, derivation, output_index, derived_pub);
}

// Computes m as the hash to a scalar of domain, view key, major and minor index: 8 + 32 + 4 + 4 =
// 48 bytes. For index 1/2, bytes 40 to 43 are 01 00 00 00 and 44 to 47 are 02 00 00 00. The zero
// index gets no special treatment here; the public key methods below handle it before calling.
crypto::secret_key device_default::get_subaddress_secret_key(const crypto::secret_key& a,
                                                             const cryptonote::subaddress_index& index) {
  secret_bytes<48> data;
  std::memcpy(data.data(), subaddress_domain, sizeof subaddress_domain);
  std::memcpy(data.data() + 8, &a, 32);
  put_le32(data.data() + 40, index.major);
  put_le32(data.data() + 44, index.minor);
  crypto::secret_key m;
  crypto::hash_to_scalar(data.data(), data.size(), m);
  return m;
}

// Computes D = B + m*G, where B is the account's spend public key. The zero index stands for the
// main address, so B itself is returned.
crypto::public_key device_default::get_subaddress_spend_public_key(const cryptonote::account_keys& keys,
                                                                   const cryptonote::subaddress_index& index) {
  if (index.is_zero()) return keys.account_address.spend_public_key;
  const crypto::secret_key m = get_subaddress_secret_key(keys.view_secret_key, index);
  crypto::public_key M;
  crypto::crypto_ops::secret_key_to_public_key(m, M);
  const rct::key D = rct::addKeys(as_rct(keys.account_address.spend_public_key), as_rct(M));
  crypto::public_key out;
  std::memcpy(&out, &D, 32);
  return out;
}

// Gives the keys for minor indices from begin up to but not including end, in order, the same as
// one call per index to get_subaddress_spend_public_key. With begin equal to end the list is
// empty, though B must still decode.
std::vector<crypto::public_key> device_default::get_subaddress_spend_public_keys(const cryptonote::account_keys& keys,
                                                                                 std::uint32_t account,
                                                                                 std::uint32_t begin,
                                                                                 std::uint32_t end) {
  // Has to come before the reserve: the subtraction is unsigned, so 3 - 5 would wrap to
  // 4294967294.
  if (end < begin) fail("begin > end");
  std::vector<crypto::public_key> pkeys;
  pkeys.reserve(end - begin);
  const crypto::public_key& B = keys.account_address.spend_public_key;
  ge_p3 p3;
  if (ge_frombytes_vartime(&p3, reinterpret_cast<const unsigned char*>(&B)) != 0)
    fail("ge_frombytes_vartime failed to convert spend public key");
  // B is the same addend for each index, so it is decoded and put into the form ge_add takes once,
  // outside the loop.
  ge_cached cached;
  ge_p3_to_cached(&cached, &p3);

  for (std::uint32_t idx = begin; idx < end; ++idx) {
    const cryptonote::subaddress_index index{account, idx};
    // Keeps the list aligned with the indices: account 0 with range 0 to 3 yields B, then two
    // derived keys.
    if (index.is_zero()) {
      pkeys.push_back(B);
      continue;
    }
    const crypto::secret_key m = get_subaddress_secret_key(keys.view_secret_key, index);
    ge_p3 mG;
    ge_scalarmult_base(&mG, reinterpret_cast<const unsigned char*>(&m));
    ge_p1p1 sum;
    ge_add(&sum, &mG, &cached);
    ge_p3 D;
    ge_p1p1_to_p3(&D, &sum);
    crypto::public_key out;
    ge_p3_tobytes(reinterpret_cast<unsigned char*>(&out), &D);
    pkeys.push_back(out);
  }
  return pkeys;
}

// The view part is C = a*D, with a the view secret key, so D has to be derived first. The main
// address is returned as stored, since its view key is not formed from D.
cryptonote::account_public_address device_default::get_subaddress(const cryptonote::account_keys& keys,
                                                                  const cryptonote::subaddress_index& index) {
  if (index.is_zero()) return keys.account_address;
  const crypto::public_key D = get_subaddress_spend_public_key(keys, index);
  const rct::key C = rct::scalarmultKey(as_rct(D), as_rct(keys.view_secret_key));
  cryptonote::account_public_address address;
  address.spend_public_key = D;
  std::memcpy(&address.view_public_key, &C, 32);
  return address;
}

// False covers both a secret key that the conversion rejects and one that belongs to another
// public key.
bool device_default::verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) {
  crypto::public_key calculated;
  if (!crypto::crypto_ops::secret_key_to_public_key(secret_key, calculated)) return false;
  return calculated == public_key;
}

bool device_default::scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) {
  rct::scalarmultKey(aP, P, a);
  return true;
}

bool device_default::scalarmultBase(rct::key& aG, const rct::key& a) {
  rct::scalarmultBase(aG, a);
  return true;
}

// Adds modulo the group order, so the sum is again a reduced scalar.
bool device_default::sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) {
  sc_add(reinterpret_cast<unsigned char*>(&r), reinterpret_cast<const unsigned char*>(&a),
         reinterpret_cast<const unsigned char*>(&b));
  return true;
}

crypto::secret_key device_default::generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                                 const crypto::secret_key& recovery_key, bool recover) {
  return crypto::crypto_ops::generate_keys(pub, sec, recovery_key, recover);
}

bool device_default::generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                             crypto::key_derivation& derivation) {
  return crypto::crypto_ops::generate_key_derivation(pub, sec, derivation);
}

// Leaves the derivation untouched and reports success.
bool device_default::conceal_derivation(crypto::key_derivation&, const crypto::public_key&,
                                        const std::vector<crypto::public_key>&, const crypto::key_derivation&,
                                        const std::vector<crypto::key_derivation>&) {
  return true;
}

// The crypto call's outcome is not passed on here, so true says nothing about the input;
// derive_public_key below does return the library's result.
bool device_default::derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                                          crypto::ec_scalar& res) {
  crypto::crypto_ops::derivation_to_scalar(derivation, output_index, res);
  return true;
}

bool device_default::derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                       const crypto::secret_key& sec, crypto::secret_key& derived_sec) {
  crypto::crypto_ops::derive_secret_key(derivation, output_index, sec, derived_sec);
  return true;
}

bool device_default::derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                       const crypto::public_key& pub, crypto::public_key& derived_pub) {
  return crypto::crypto_ops::derive_public_key(derivation, output_index, pub, derived_pub);
}

bool device_default::secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) {
  return crypto::crypto_ops::secret_key_to_public_key(sec, pub);
}

bool device_default::generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                        crypto::key_image& image) {
  crypto::crypto_ops::generate_key_image(pub, sec, image);
  return true;
}

bool device_default::derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                                     crypto::view_tag& view_tag) {
  crypto::crypto_ops::derive_view_tag(derivation, output_index, view_tag);
  return true;
}

void device_default::generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                       const crypto::public_key& A, const boost::optional<crypto::public_key>& B,
                                       const crypto::public_key& D, const crypto::secret_key& r,
                                       crypto::signature& sig) {
  crypto::crypto_ops::generate_tx_proof(prefix_hash, R, A, B, D, r, sig);
}

// XORs the id with the first 8 bytes of a hash over the shared derivation and a domain byte.
// Running it twice with the same keys restores the id, so it also decrypts: 5a with pad byte 0f
// gives 55, and 55 with 0f gives 5a. On false the id is unchanged.
bool device_default::encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                                        const crypto::secret_key& secret_key) {
  crypto::key_derivation derivation;
  if (!generate_key_derivation(public_key, secret_key, derivation)) return false;
  unsigned char data[33];
  std::memcpy(data, &derivation, 32);
  data[32] = payment_id_domain;
  crypto::hash h;
  crypto::cn_fast_hash(data, sizeof data, h);
  // The derivation is a shared secret.
  memwipe(data, sizeof data);
  memwipe(&derivation, sizeof derivation);
  for (std::size_t i = 0; i < 8; ++i) payment_id.data[i] ^= h.data[i];
  // The hash holds the pad, and whoever has it can recover the id from its encrypted form.
  memwipe(&h, sizeof h);
  return true;
}

namespace {
// Does not own the device: the registry filled by register_all does, so the pointer is good for as
// long as that entry lives.
device_default* default_core_device = nullptr;
}

void register_all(std::map<std::string, std::unique_ptr<device>>& registry) {
  // A fresh device each time: one destroyed with a failed registry build is never filed again.
  std::unique_ptr<device> dev(new device_default());
  // Taken before the move into the registry, which leaves dev empty.
  default_core_device = static_cast<device_default*>(dev.get());
  default_core_device->set_name("default_core_device");
  registry.emplace("default", std::move(dev));
}

namespace {
// The variable exists for its initialiser: the comma expression installs the registrar while
// static objects are set up, then yields true.
const bool registered = (install_registrar(&register_all), true);
}  // namespace

// Named on the link line of every program that links this library, so that
// the object holding the registration above is never left out.
extern "C" void zeld_device_default_anchor() {}

}  // namespace core
}  // namespace hw
