#pragma once
// Blob conversions, transaction and block ids, blob parsing with the stateless checks, output
// accessors, fees, ring offsets and transaction weights.

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "serialization/binary_archive.h"

namespace cryptonote {

// Writes the object; the blob receives what was written even when the result is false.
template <class T>
bool t_serializable_object_to_blob(const T& to, blobdata& b_blob) {
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  const bool r = do_serialize(ar, const_cast<T&>(to));
  b_blob = ss.str();
  return r && ss.good();
}

template <class T>
blobdata t_serializable_object_to_blob(const T& to) {
  blobdata b;
  t_serializable_object_to_blob(to, b);
  return b;
}

bool tx_to_blob(const transaction& tx, blobdata& b_blob);
blobdata tx_to_blob(const transaction& tx);
bool block_to_blob(const block& b, blobdata& b_blob);
blobdata block_to_blob(const block& b);

// ---- Ids ----

void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h);
crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx);
void get_blob_hash(const blobdata_ref& blob, crypto::hash& res);
crypto::hash get_blob_hash(const blobdata_ref& blob);
void get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h);
crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes);
// Miner transaction id first, then the block's other transactions; throws when the miner id fails.
crypto::hash get_tx_tree_hash(const block& b);

// blob, when given, is the transaction's full blob; no cache, no counter.
bool calculate_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob, crypto::hash& res);
crypto::hash get_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob = nullptr);
bool calculate_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size);
bool get_transaction_hash(const transaction& t, crypto::hash& res);
bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t& blob_size);
bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size);
crypto::hash get_transaction_hash(const transaction& t);
// The id of a transaction holding only its prefix and RingCT base; caches it.
bool get_pruned_transaction_hash(const transaction& t, const crypto::hash& pruned_data_hash, crypto::hash& res);

// The proof-of-work input: header, tree root, transaction count.
blobdata get_block_hashing_blob(const block& b);
bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob = nullptr);
bool get_block_hash(const block& b, crypto::hash& res);
crypto::hash get_block_hash(const block& b);
std::uint64_t get_block_height(const block& b);
void get_hash_stats(std::uint64_t& tx_hashes_calculated, std::uint64_t& tx_hashes_cached,
                    std::uint64_t& block_hashes_calculated, std::uint64_t& block_hashes_cached);
// First and last 8 hex digits around "....".
std::string short_hash_str(const crypto::hash& h);

// ---- Outputs ----

bool get_output_public_key(const tx_out& out, crypto::public_key& output_public_key);
boost::optional<crypto::view_tag> get_output_view_tag(const tx_out& out);
void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                const crypto::view_tag& view_tag, tx_out& out);

// Type names of the union alternatives, as log lines show them.
const char* input_type_name(const txin_variant& in);
const char* output_type_name(const txout_target_variant& target);

// ---- Parsing and checks ----

[[nodiscard]] bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx);
[[nodiscard]] bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx, crypto::hash& tx_hash);
[[nodiscard]] bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx, crypto::hash& tx_hash,
                                                   crypto::hash& tx_prefix_hash);
// Prefix and RingCT base only; later bytes are ignored.
[[nodiscard]] bool parse_and_validate_tx_base_from_blob(const blobdata_ref& tx_blob, transaction& tx);
[[nodiscard]] bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& tx_blob, transaction_prefix& tx);
[[nodiscard]] bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b, crypto::hash* block_hash);
[[nodiscard]] bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b);
[[nodiscard]] bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b, crypto::hash& block_hash);
// Throws std::runtime_error when the blob does not start with a version.
bool is_v1_tx(const blobdata_ref& tx_blob);
// Restores what the wire form leaves out: outPk destination keys and the range proof commitments.
bool expand_transaction_1(transaction& tx, bool base_only);

bool check_inputs_types_supported(const transaction& tx);
bool check_outs_valid(const transaction& tx);
bool check_output_types(const transaction& tx, std::uint8_t hf_version);
bool check_money_overflow(const transaction& tx);
bool check_inputs_overflow(const transaction& tx);
bool check_outs_overflow(const transaction& tx);
bool get_inputs_money_amount(const transaction& tx, std::uint64_t& money);
std::uint64_t get_outs_money_amount(const transaction& tx);
bool get_tx_fee(const transaction& tx, std::uint64_t& fee);
std::uint64_t get_tx_fee(const transaction& tx);
std::vector<std::uint64_t> relative_output_offsets_to_absolute(const std::vector<std::uint64_t>& off);
std::vector<std::uint64_t> absolute_output_offsets_to_relative(const std::vector<std::uint64_t>& off);
bool is_valid_decomposed_amount(std::uint64_t amount);
std::uint64_t power_integral(std::uint64_t a, std::uint64_t b);

bool is_coinbase(const transaction& tx);
bool operator==(const transaction& a, const transaction& b);
bool operator==(const block& a, const block& b);

// ---- Weights ----

std::uint64_t get_transaction_blob_size(const transaction& tx);
std::uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size);
std::uint64_t get_transaction_weight(const transaction& tx);
std::uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs);
std::uint64_t get_pruned_transaction_weight(const transaction& tx);

}  // namespace cryptonote
