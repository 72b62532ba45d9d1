#pragma once
// Reading, sorting, trimming and extending a transaction's extra bytes.

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/tx_extra.h"

namespace cryptonote {

// Fields in byte order; on false the list holds the fields read before the bad one.
[[nodiscard]] bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra,
                                  std::vector<tx_extra_field>& tx_extra_fields);
// Canonical order: pub_key, additional keys, nonces, merge-mining tags, opaque data, padding.
// With allow_partial, bytes after the last readable field are kept at the end as they were.
bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted_tx_extra,
                   bool allow_partial = false);
// Drops every field of the given structure type; the extra is untouched on false.
bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type);

bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key);
bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key);
bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key);
bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::string& extra_nonce);
bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                    std::uint64_t mm_merkle_tree_depth);
bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                         const std::vector<crypto::public_key>& additional_pub_keys);

void set_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash& payment_id);
void set_encrypted_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash8& payment_id);
bool get_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash& payment_id);
bool get_encrypted_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash8& payment_id);

// The index-th field of type T (counting from 0); `field` is untouched on false.
template <typename T>
bool find_tx_extra_field_by_type(const std::vector<tx_extra_field>& tx_extra_fields, T& field, std::size_t index = 0) {
  for (const auto& f : tx_extra_fields) {
    if (const T* p = boost::get<T>(&f)) {
      if (index == 0) {
        field = *p;
        return true;
      }
      --index;
    }
  }
  return false;
}

// Fields before a bad one still count; null_pkey when there is no such key.
crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index = 0);
crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index = 0);
crypto::public_key get_tx_pub_key_from_extra(const transaction& tx, std::size_t pk_index = 0);
std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra);
std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx);

}  // namespace cryptonote
