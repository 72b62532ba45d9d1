#pragma once
// A one-time key pair, such as that of an owned output.

#include "crypto/crypto.h"

namespace cryptonote {

struct keypair {
  crypto::public_key pub;
  crypto::secret_key sec;
};

}  // namespace cryptonote
