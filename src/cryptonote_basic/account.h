#pragma once
// The key material of one account, the device that computes with it, and the
// ways to create an account.

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/network_type.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "chain_types/account_public_address.h"
#include "device/device.hpp"
#include "tesso/misc_log_ex.h"

namespace cryptonote {

struct account_keys {
  account_public_address account_address{};
  crypto::secret_key spend_secret_key;
  crypto::secret_key view_secret_key;
  std::vector<crypto::secret_key> multisig_keys;
  // The device that computes with these keys; whoever makes the keys sets it.
  hw::device* device = nullptr;
  crypto::chacha_iv encryption_iv{};

  // Throws std::logic_error when no device was set.
  hw::device& get_device() const;
  void set_device(hw::device& hwdev) {
    device = &hwdev;
    MCDEBUG("device", "account_keys::set_device device type: " << typeid(hwdev).name());
  }

  // Secret keys in place: all of them, or the view key alone, which is the
  // view-key part of the stream of the last encrypt.
  void encrypt(const crypto::chacha_key& key);
  void decrypt(const crypto::chacha_key& key);
  void encrypt_viewkey(const crypto::chacha_key& key);
  void decrypt_viewkey(const crypto::chacha_key& key);

 private:
  void xor_with_key_stream(const crypto::chacha_key& key);
};

class account_base {
 public:
  account_base();

  crypto::secret_key generate(const crypto::secret_key& recovery_key = crypto::secret_key(), bool recover = false,
                              bool two_random = false);
  void create_from_device(const std::string& device_name);
  void create_from_device(hw::device& hwdev);
  // The device that computes with the keys, which set_null forgets.
  void set_device(hw::device& hwdev) { m_keys.set_device(hwdev); }
  void create_from_keys(const account_public_address& address, const crypto::secret_key& spendkey,
                        const crypto::secret_key& viewkey);
  void create_from_viewkey(const account_public_address& address, const crypto::secret_key& viewkey);
  bool make_multisig(const crypto::secret_key& view_secret_key, const crypto::secret_key& spend_secret_key,
                     const crypto::public_key& spend_public_key, const std::vector<crypto::secret_key>& multisig_keys);
  void set_spend_key(const crypto::secret_key& spend_secret_key);
  void forget_spend_key();
  void deinit();
  void set_null();

  const account_keys& get_keys() const { return m_keys; }
  std::string get_public_address_str(network_type nettype) const;
  std::string get_public_integrated_address_str(const crypto::hash8& payment_id, network_type nettype) const;
  std::uint64_t get_createtime() const { return m_creation_timestamp; }
  void set_createtime(std::uint64_t val) { m_creation_timestamp = val; }

  void encrypt_keys(const crypto::chacha_key& key) { m_keys.encrypt(key); }
  void decrypt_keys(const crypto::chacha_key& key) { m_keys.decrypt(key); }
  void encrypt_viewkey(const crypto::chacha_key& key) { m_keys.encrypt_viewkey(key); }
  void decrypt_viewkey(const crypto::chacha_key& key) { m_keys.decrypt_viewkey(key); }

 private:
  account_keys m_keys;
  std::uint64_t m_creation_timestamp = 0;
};

}  // namespace cryptonote
