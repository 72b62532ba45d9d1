#pragma once
// Blocks and transactions in memory: inputs, output targets, the transaction with its cached id,
// prunable hash and blob size, and the block with its cached id. The wire form of each type sits
// with it; the transaction and block bodies live in cryptonote_basic.cpp.

#include <atomic>
#include <boost/variant.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "chain_types/rctTypes.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "serialization/crypto.h"
#include "serialization/serialization.h"
#include "serialization/variant.h"

namespace cryptonote {

// Most transaction hashes one block may list.
constexpr std::size_t CRYPTONOTE_MAX_TX_PER_BLOCK = 0x10000000;

struct txout_to_script {
  std::vector<crypto::public_key> keys;
  std::vector<std::uint8_t> script;

  BEGIN_SERIALIZE_OBJECT()
  FIELD(keys);
  FIELD(script);
  END_SERIALIZE()
};

struct txout_to_scripthash {
  crypto::hash hash{};

  BEGIN_SERIALIZE()
  FIELDS(hash);
  END_SERIALIZE()
};

struct txout_to_key {
  txout_to_key() = default;
  explicit txout_to_key(const crypto::public_key& k) : key(k) {}
  crypto::public_key key{};

  BEGIN_SERIALIZE()
  FIELDS(key);
  END_SERIALIZE()
};

struct txout_to_tagged_key {
  txout_to_tagged_key() = default;
  txout_to_tagged_key(const crypto::public_key& k, const crypto::view_tag& t) : key(k), view_tag(t) {}
  crypto::public_key key{};
  crypto::view_tag view_tag{};

  BEGIN_SERIALIZE_OBJECT()
  FIELD(key);
  FIELD(view_tag);
  END_SERIALIZE()
};

// A staked output: locked for term_days, rules with the staking policy.
struct txout_to_stake {
  crypto::public_key key{};
  crypto::view_tag view_tag{};
  std::uint64_t principal = 0;
  std::uint16_t term_days = 0;

  BEGIN_SERIALIZE_OBJECT()
  FIELD(key);
  FIELD(view_tag);
  VARINT_FIELD(principal);
  VARINT_FIELD(term_days);
  END_SERIALIZE()
};

// The input of a miner transaction.
struct txin_gen {
  std::uint64_t height = 0;

  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(height);
  END_SERIALIZE()
};

struct txin_to_script {
  crypto::hash prev{};
  std::uint64_t prevout = 0;
  std::vector<std::uint8_t> sigset;

  BEGIN_SERIALIZE_OBJECT()
  FIELD(prev);
  VARINT_FIELD(prevout);
  FIELD(sigset);
  END_SERIALIZE()
};

struct txin_to_scripthash {
  crypto::hash prev{};
  std::uint64_t prevout = 0;
  txout_to_script script;
  std::vector<std::uint8_t> sigset;

  BEGIN_SERIALIZE_OBJECT()
  FIELD(prev);
  VARINT_FIELD(prevout);
  FIELD(script);
  FIELD(sigset);
  END_SERIALIZE()
};

struct txin_to_key {
  std::uint64_t amount = 0;
  std::vector<std::uint64_t> key_offsets;  // relative ring member offsets
  crypto::key_image k_image{};

  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(amount);
  FIELD(key_offsets);
  FIELD(k_image);
  END_SERIALIZE()
};

// Claims a stake output back.
struct txin_from_stake {
  crypto::hash transaction_id{};
  std::uint64_t output_index = 0;
  crypto::signature authorization{};

  BEGIN_SERIALIZE_OBJECT()
  FIELD(transaction_id);
  VARINT_FIELD(output_index);
  FIELD(authorization);
  END_SERIALIZE()
};

typedef boost::variant<txin_gen, txin_to_script, txin_to_scripthash, txin_to_key, txin_from_stake> txin_variant;
typedef boost::variant<txout_to_script, txout_to_scripthash, txout_to_key, txout_to_tagged_key, txout_to_stake>
    txout_target_variant;

}  // namespace cryptonote

// Input tags are not the union indexes: the coinbase input is ff, the rest count from 00.
VARIANT_TAG(cryptonote::txin_gen, 0xff, "gen")
VARIANT_TAG(cryptonote::txin_to_script, 0x00, "script")
VARIANT_TAG(cryptonote::txin_to_scripthash, 0x01, "scripthash")
VARIANT_TAG(cryptonote::txin_to_key, 0x02, "key")
VARIANT_TAG(cryptonote::txin_from_stake, 0x03, "from_stake")
VARIANT_TAG(cryptonote::txout_to_script, 0x00, "script")
VARIANT_TAG(cryptonote::txout_to_scripthash, 0x01, "scripthash")
VARIANT_TAG(cryptonote::txout_to_key, 0x02, "key")
VARIANT_TAG(cryptonote::txout_to_tagged_key, 0x03, "tagged_key")
VARIANT_TAG(cryptonote::txout_to_stake, 0x04, "stake")

namespace cryptonote {

struct tx_out {
  std::uint64_t amount = 0;
  txout_target_variant target;

  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(amount);
  FIELD(target);
  END_SERIALIZE()
};

class transaction_prefix {
 public:
  std::uint64_t version;
  std::uint64_t unlock_time;
  std::uint64_t staking_fee;  // on the wire for version 3 only
  std::vector<txin_variant> vin;
  std::vector<tx_out> vout;
  std::vector<std::uint8_t> extra;

  transaction_prefix() { set_null(); }
  void set_null();

  BEGIN_SERIALIZE()
  VARINT_FIELD(version);
  if (version == 0 || version > 3) return false;
  VARINT_FIELD(unlock_time);
  if (version == 3) {
    VARINT_FIELD(staking_fee);
  } else if constexpr (!W) {
    staking_fee = 0;
  }
  FIELD(vin);
  FIELD(vout);
  FIELD(extra);
  END_SERIALIZE()
};

// Ring size minus one: the key offsets of the first input less one (wrapping when it has none),
// 0 when the first input is not a key input or there is none.
std::size_t get_mixin(const transaction_prefix& tx);

class transaction : public transaction_prefix {
 private:
  // Each flag guards the cached value beside it: the value is stored first, then the flag with
  // release ordering; readers test the flag with acquire ordering.
  mutable std::atomic<bool> hash_valid;
  mutable std::atomic<bool> prunable_hash_valid;
  mutable std::atomic<bool> blob_size_valid;

 public:
  // Version 1 ring signatures, one vector per input.
  std::vector<std::vector<crypto::signature>> signatures;
  rct::rctSig rct_signatures;

  mutable crypto::hash hash;
  mutable crypto::hash prunable_hash;
  mutable std::size_t blob_size;

  // Only the prefix and the RingCT base are held.
  bool pruned;

  // Byte lengths of the prefix, and of the prefix plus RingCT base, as last written or read.
  mutable std::atomic<unsigned int> unprunable_size;
  mutable std::atomic<unsigned int> prefix_size;

  transaction();
  transaction(const transaction& t);
  transaction& operator=(const transaction& t);
  virtual ~transaction();

  void set_null();
  void invalidate_hashes();

  bool is_hash_valid() const { return hash_valid.load(std::memory_order_acquire); }
  void set_hash_valid(bool v) const { hash_valid.store(v, std::memory_order_release); }
  bool is_prunable_hash_valid() const { return prunable_hash_valid.load(std::memory_order_acquire); }
  void set_prunable_hash_valid(bool v) const { prunable_hash_valid.store(v, std::memory_order_release); }
  bool is_blob_size_valid() const { return blob_size_valid.load(std::memory_order_acquire); }
  void set_blob_size_valid(bool v) const { blob_size_valid.store(v, std::memory_order_release); }

  void set_hash(const crypto::hash& h) const {
    hash = h;
    set_hash_valid(true);
  }
  void set_prunable_hash(const crypto::hash& h) const {
    prunable_hash = h;
    set_prunable_hash_valid(true);
  }
  void set_blob_size(std::size_t sz) const {
    blob_size = sz;
    set_blob_size_valid(true);
  }

  // Version 1 signatures an input carries.
  static std::size_t get_signature_size(const txin_variant& tx_in);

  // The full form, or the pruned form when pruned is set.
  bool do_serialize_object(binary_archive<true>& ar);
  // The full form; a pruned object skips the signatures or the prunable section.
  bool do_serialize_object(binary_archive<false>& ar);
};

struct block_header {
  std::uint8_t major_version = 0;
  std::uint8_t minor_version = 0;  // the hard-fork vote
  std::uint64_t timestamp = 0;
  crypto::hash prev_id{};
  std::uint32_t nonce = 0;

  BEGIN_SERIALIZE()
  VARINT_FIELD(major_version);
  VARINT_FIELD(minor_version);
  VARINT_FIELD(timestamp);
  FIELD(prev_id);
  FIELD(nonce);
  END_SERIALIZE()
};

class block : public block_header {
 private:
  mutable std::atomic<bool> hash_valid;

 public:
  transaction miner_tx;
  std::vector<crypto::hash> tx_hashes;
  mutable crypto::hash hash;

  block();
  block(const block& b);
  block& operator=(const block& b);

  bool is_hash_valid() const { return hash_valid.load(std::memory_order_acquire); }
  void set_hash_valid(bool v) const { hash_valid.store(v, std::memory_order_release); }
  void set_hash(const crypto::hash& h) const {
    hash = h;
    set_hash_valid(true);
  }
  void invalidate_hashes() { set_hash_valid(false); }

  bool do_serialize_object(binary_archive<true>& ar);
  bool do_serialize_object(binary_archive<false>& ar);
};

}  // namespace cryptonote
