#include "cryptonote_basic/account.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "crypto/keccak.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/address_text.h"
#include "tesso/wipeable_string.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "account"

namespace cryptonote {

namespace {

// Separates the key-stream hash from every other hash of these 32 bytes.
constexpr unsigned char key_stream_domain = 0x8b;

template <std::size_t N>
using secret_bytes = tesso::mlocked<tools::scrubbed<std::array<unsigned char, N>>>;

tesso::wipeable_string get_key_stream(const crypto::chacha_key& base_key, const crypto::chacha_iv& iv,
                                      std::size_t length) {
  crypto::chacha_key key;
  {
    secret_bytes<33> data;
    std::memcpy(data.data(), base_key.data(), 32);
    data[32] = key_stream_domain;
    cn_slow_hash(data.data(), data.size(), reinterpret_cast<char*>(key.data()), 0, 0, 0);
  }
  tesso::wipeable_string zero(std::string(length, '\0')), stream(std::string(length, '\0'));
  crypto::chacha20(zero.data(), length, key, iv, stream.data());
  return stream;
}

void xor_into(crypto::secret_key& k, const char* stream) {
  for (std::size_t i = 0; i < 32; ++i) k.data[i] ^= stream[i];
}

std::uint64_t local_midnight(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  const std::time_t v = std::mktime(&t);
  return v == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint64_t>(v);
}

[[noreturn]] void fail(const char* text) {
  MERROR(text);
  throw std::runtime_error(text);
}

}  // namespace

void account_keys::xor_with_key_stream(const crypto::chacha_key& key) {
  const tesso::wipeable_string stream = get_key_stream(key, encryption_iv, 64 + 32 * multisig_keys.size());
  const char* p = stream.data();
  xor_into(spend_secret_key, p);
  xor_into(view_secret_key, p + 32);
  for (std::size_t i = 0; i < multisig_keys.size(); ++i) xor_into(multisig_keys[i], p + 64 + 32 * i);
}

void account_keys::encrypt(const crypto::chacha_key& key) {
  crypto::generate_random_bytes_thread_safe(sizeof encryption_iv, encryption_iv.data);
  xor_with_key_stream(key);
}

void account_keys::decrypt(const crypto::chacha_key& key) { xor_with_key_stream(key); }

void account_keys::encrypt_viewkey(const crypto::chacha_key& key) {
  const tesso::wipeable_string stream = get_key_stream(key, encryption_iv, 64);
  xor_into(view_secret_key, stream.data() + 32);
}

void account_keys::decrypt_viewkey(const crypto::chacha_key& key) { encrypt_viewkey(key); }

hw::device& account_keys::get_device() const {
  if (device == nullptr) throw std::logic_error("account keys without a key device");
  return *device;
}

account_base::account_base() { set_null(); }

void account_base::set_null() {
  m_keys = account_keys();
  m_creation_timestamp = 0;
}

void account_base::deinit() {
  if (m_keys.device == nullptr) return;
  try {
    m_keys.device->disconnect();
  } catch (const std::exception& e) {
    MERROR("Device disconnect exception: " << e.what());
  }
}

void account_base::forget_spend_key() {
  m_keys.spend_secret_key = crypto::secret_key();
  m_keys.multisig_keys.clear();
}

void account_base::set_spend_key(const crypto::secret_key& spend_secret_key) {
  crypto::public_key pub;
  if (!crypto::crypto_ops::secret_key_to_public_key(spend_secret_key, pub) ||
      pub != m_keys.account_address.spend_public_key)
    fail("Unexpected derived public spend key");
  m_keys.spend_secret_key = spend_secret_key;
}

crypto::secret_key account_base::generate(const crypto::secret_key& recovery_key, bool recover, bool two_random) {
  const crypto::secret_key first = crypto::crypto_ops::generate_keys(m_keys.account_address.spend_public_key,
                                                                     m_keys.spend_secret_key, recovery_key, recover);
  crypto::secret_key second;
  keccak(reinterpret_cast<const std::uint8_t*>(&m_keys.spend_secret_key), 32, reinterpret_cast<std::uint8_t*>(&second),
         32);
  crypto::crypto_ops::generate_keys(m_keys.account_address.view_public_key, m_keys.view_secret_key, second,
                                    !two_random);
  m_creation_timestamp = recover ? local_midnight(2014, 6, 8) : static_cast<std::uint64_t>(std::time(nullptr));
  return first;
}

void account_base::create_from_keys(const account_public_address& address, const crypto::secret_key& spendkey,
                                    const crypto::secret_key& viewkey) {
  m_keys.account_address = address;
  m_keys.spend_secret_key = spendkey;
  m_keys.view_secret_key = viewkey;
  m_creation_timestamp = local_midnight(2014, 4, 15);
}

void account_base::create_from_viewkey(const account_public_address& address, const crypto::secret_key& viewkey) {
  create_from_keys(address, crypto::secret_key(), viewkey);
}

void account_base::create_from_device(const std::string& device_name) {
  hw::device& hwdev = hw::get_device(device_name);
  hwdev.set_name(device_name);
  create_from_device(hwdev);
}

void account_base::create_from_device(hw::device& hwdev) {
  m_keys.set_device(hwdev);
  MCDEBUG("device", "device type: " << typeid(hwdev).name());
  if (!hwdev.init()) fail("Device init failed");
  if (!hwdev.connect()) fail("Device connect failed");
  try {
    if (!hwdev.get_public_address(m_keys.account_address)) fail("Cannot get a device address");
    if (!hwdev.get_secret_keys(m_keys.view_secret_key, m_keys.spend_secret_key)) fail("Cannot get device secret");
  } catch (const std::exception&) {
    hwdev.disconnect();
    throw;
  }
  m_creation_timestamp = local_midnight(2014, 4, 15);
}

bool account_base::make_multisig(const crypto::secret_key& view_secret_key, const crypto::secret_key& spend_secret_key,
                                 const crypto::public_key& spend_public_key,
                                 const std::vector<crypto::secret_key>& multisig_keys) {
  m_keys.account_address.spend_public_key = spend_public_key;
  m_keys.view_secret_key = view_secret_key;
  m_keys.spend_secret_key = spend_secret_key;
  m_keys.multisig_keys = multisig_keys;
  return crypto::crypto_ops::secret_key_to_public_key(view_secret_key, m_keys.account_address.view_public_key);
}

std::string account_base::get_public_address_str(network_type nettype) const {
  return get_account_address_as_str(nettype, false, m_keys.account_address);
}

std::string account_base::get_public_integrated_address_str(const crypto::hash8& payment_id,
                                                            network_type nettype) const {
  return get_account_integrated_address_as_str(nettype, m_keys.account_address, payment_id);
}

}  // namespace cryptonote
