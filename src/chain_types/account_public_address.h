#pragma once
// The public half of an account: what an address text carries.

#include <cstdint>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/crypto.h"
#include "serialization/serialization.h"

namespace cryptonote {

struct account_public_address {
  crypto::public_key spend_public_key;
  crypto::public_key view_public_key;

  BEGIN_SERIALIZE_OBJECT()
  FIELD(spend_public_key);
  FIELD(view_public_key);
  END_SERIALIZE()

  bool operator==(const account_public_address& rhs) const {
    return spend_public_key == rhs.spend_public_key && view_public_key == rhs.view_public_key;
  }
  bool operator!=(const account_public_address& rhs) const { return !(*this == rhs); }
};

struct address_parse_info {
  account_public_address address;
  bool is_subaddress;
  bool has_payment_id;
  crypto::hash8 payment_id;
};

// The older fixed layouts of the hex address form; the checksum is the byte sum of what precedes it.
#pragma pack(push, 1)
struct public_address_outer_blob {
  std::uint8_t m_ver;
  account_public_address m_address;
  std::uint8_t check_sum;
};
struct public_integrated_address_outer_blob {
  std::uint8_t m_ver;
  account_public_address m_address;
  crypto::hash8 payment_id;
  std::uint8_t check_sum;
};
#pragma pack(pop)
static_assert(sizeof(public_address_outer_blob) == 66, "version, 64 key bytes, checksum");
static_assert(sizeof(public_integrated_address_outer_blob) == 74, "version, 64 key bytes, payment id, checksum");

}  // namespace cryptonote
