#pragma once
// Account addresses as base58 text for a network, and 64-digit hex hashes.

#include <string>

#include "common/dns_utils.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "chain_types/account_public_address.h"

namespace cryptonote {

std::uint8_t get_account_address_checksum(const public_address_outer_blob& bl);
std::uint8_t get_account_integrated_address_checksum(const public_integrated_address_outer_blob& bl);

std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr);
std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                  const crypto::hash8& payment_id);

// Base58 text of any of the network's three kinds, or the older 132-digit hex form.
// False on any fault, with the reason in the log; `info` then holds no meaningful value.
bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str);

// As above, or else `str` read as a DNS name ("user@domain" or a host) whose
// address records `confirm` chooses from. An empty `lookup` means the shared resolver.
bool get_account_address_from_str_or_url(address_parse_info& info, network_type nettype, const std::string& str,
                                         const tools::dns_utils::address_confirmer& confirm,
                                         const tools::dns_utils::txt_lookup& lookup = {});

}  // namespace cryptonote

// Exactly 64 hex digits, either case; `hash` is untouched on failure.
bool parse_hash256(const std::string& str_hash, crypto::hash& hash);
