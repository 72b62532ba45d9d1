#pragma once
// Which outputs belong to an account, and the one-time keys and key images of
// the owned ones. Every operation on the account's secrets goes through its
// key device.

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "cryptonote_basic/account.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "chain_types/keypair.h"
#include "chain_types/subaddress_index.h"
#include "device/device.hpp"
#include "tesso/wipeable_string.h"

namespace cryptonote {

// Subaddress spend public key -> the index it was made for.
using subaddress_table = std::unordered_map<crypto::public_key, subaddress_index>;

// The address that received an output and the derivation that matched.
struct subaddress_receive_info {
  subaddress_index index;
  crypto::key_derivation derivation;
};

// Cheap pre-check: false only when the output's view tag rules the account
// out. Without a tag nothing can be ruled out. hwdev may be null.
bool out_can_be_to_acc(const boost::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                       std::size_t output_index, hw::device* hwdev = nullptr);

// Main address only; the additional key of the output's index is tried when
// the transaction key does not match.
bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                   const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_pub_keys,
                   std::size_t output_index, const boost::optional<crypto::view_tag>& view_tag_opt = boost::none);

// Against every address of the table, with the derivations the caller made.
boost::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_table& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const boost::optional<crypto::view_tag>& view_tag_opt = boost::none);

// Appends the indices of the owned outputs to outs (not cleared) and sets
// money to their sum.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     const std::vector<crypto::public_key>& additional_tx_pub_keys, std::vector<std::size_t>& outs,
                     std::uint64_t& money);
// Reads the transaction keys from the extra.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                     std::uint64_t& money);

bool generate_key_image_helper(const account_keys& ack, const subaddress_table& subaddresses,
                               const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                               const std::vector<crypto::public_key>& additional_tx_public_keys,
                               std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                               hw::device& hwdev);
// A view-only account gets the output key and a zero secret. Throws
// std::runtime_error only when a multisig point sum meets a key that does
// not decode.
bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                       const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                       const subaddress_index& received_index, keypair& in_ephemeral,
                                       crypto::key_image& ki, hw::device& hwdev);

// key + (or −) the slow hash of the passphrase, modulo the group order.
crypto::secret_key encrypt_key(crypto::secret_key key, const tesso::wipeable_string& passphrase);
crypto::secret_key decrypt_key(crypto::secret_key key, const tesso::wipeable_string& passphrase);

}  // namespace cryptonote
