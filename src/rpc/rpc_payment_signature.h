#pragma once
// Client id strings of paid RPC calls: the client's public key, a microsecond timestamp and a
// signature over that timestamp, 208 hex characters with no separators.

#include <cstdint>
#include <string>

#include "crypto/crypto.h"

namespace cryptonote {

std::string make_rpc_payment_signature(const crypto::secret_key& skey);
// True for a well-formed string whose signature verifies and whose timestamp is within 60 s of the
// clock; never throws.
bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& pkey, std::uint64_t& ts);

// The same with the clock given in microseconds since the epoch.
std::string make_rpc_payment_signature_at(const crypto::secret_key& skey, std::uint64_t now_us);
bool verify_rpc_payment_signature_at(const std::string& message, crypto::public_key& pkey, std::uint64_t& ts,
                                     std::uint64_t now_us);

}  // namespace cryptonote
