#pragma once
// One payment of a transaction being built. A plain record, so the key
// device can read it without linking transaction construction.

#include <cstdint>
#include <string>
#include <utility>

#include "chain_types/account_public_address.h"

namespace cryptonote {

struct tx_destination_entry {
  std::string text;  // carried with the destination; construction never reads it
  std::uint64_t amount = 0;
  account_public_address address{};
  bool to_subaddress = false;
  bool aux_flag = false;  // carried with the destination; construction never reads it

  tx_destination_entry() = default;
  tx_destination_entry(std::uint64_t a, const account_public_address& addr, bool is_subaddress)
      : amount(a), address(addr), to_subaddress(is_subaddress) {}
};

inline void swap(tx_destination_entry& a, tx_destination_entry& b) noexcept {
  using std::swap;
  swap(a.text, b.text);
  swap(a.amount, b.amount);
  swap(a.address, b.address);
  swap(a.to_subaddress, b.to_subaddress);
  swap(a.aux_flag, b.aux_flag);
}

}  // namespace cryptonote
