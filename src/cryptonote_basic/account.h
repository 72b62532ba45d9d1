#pragma once
// The key material of one account and the device that computes with it.

#include <typeinfo>
#include <vector>

#include "crypto/crypto.h"
#include "cryptonote_basic/account_public_address.h"
#include "device/device.hpp"
#include "misc_log_ex.h"

namespace cryptonote {

struct account_keys {
  account_public_address account_address{};
  crypto::secret_key spend_secret_key;
  crypto::secret_key view_secret_key;
  std::vector<crypto::secret_key> multisig_keys;
  hw::device* device = &hw::get_device("default");  // never null

  hw::device& get_device() const { return *device; }
  void set_device(hw::device& hwdev) {
    device = &hwdev;
    MCDEBUG("device", "account_keys::set_device device type: " << typeid(hwdev).name());
  }
};

}  // namespace cryptonote
