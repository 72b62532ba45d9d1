/*
 * Copies, resets, writes and reads transactions and blocks, and keeps their cached hashes and
 * sizes in step with the contents. A copy takes over a cached value only if the source marks it
 * valid, and a read drops the caches first. In both directions the prefix comes before the
 * signatures or RingCT data, because its inputs and outputs decide how much follows. A false
 * return can leave the archive or the object partly filled, so the caller has to discard it.
 */
#include "cryptonote_basic/cryptonote_basic.h"

#include "ringct/rctSerialization.h"

namespace cryptonote {

void transaction_prefix::set_null() {
  version = 1;
  unlock_time = 0;
  staking_fee = 0;
  vin.clear();
  vout.clear();
  extra.clear();
}

// The cached hash, prunable hash and blob size get no value here; their false flags mark them as
// not yet readable.
transaction::transaction()
    : hash_valid(false),
      prunable_hash_valid(false),
      blob_size_valid(false),
      pruned(false),
      unprunable_size(0),
      prefix_size(0) {
  set_null();
}

transaction::transaction(const transaction& t)
    : transaction_prefix(t),
      hash_valid(false),
      prunable_hash_valid(false),
      blob_size_valid(false),
      signatures(t.signatures),
      rct_signatures(t.rct_signatures),
      pruned(t.pruned),
      unprunable_size(t.unprunable_size.load()),
      prefix_size(t.prefix_size.load()) {
  if (t.is_hash_valid()) set_hash(t.hash);
  if (t.is_blob_size_valid()) set_blob_size(t.blob_size);
  if (t.is_prunable_hash_valid()) set_prunable_hash(t.prunable_hash);
}

// The flags drop before the contents change, so the old hash is not offered for the new contents.
// If t is this same object, its flags are already down at the tests below and the caches end up
// empty.
transaction& transaction::operator=(const transaction& t) {
  transaction_prefix::operator=(t);
  set_hash_valid(false);
  set_prunable_hash_valid(false);
  set_blob_size_valid(false);
  if (this != &t) signatures = t.signatures;
  rct_signatures = t.rct_signatures;
  if (t.is_hash_valid()) set_hash(t.hash);
  if (t.is_prunable_hash_valid()) set_prunable_hash(t.prunable_hash);
  if (t.is_blob_size_valid()) set_blob_size(t.blob_size);
  pruned = t.pruned;
  unprunable_size = t.unprunable_size.load();
  prefix_size = t.prefix_size.load();
  return *this;
}

transaction::~transaction() = default;

void transaction::set_null() {
  transaction_prefix::set_null();
  signatures.clear();
  // Only the type: the RingCT vectors keep their contents, the type alone hides them.
  rct_signatures.type = rct::RCTSigNull;
  set_hash_valid(false);
  set_prunable_hash_valid(false);
  set_blob_size_valid(false);
  pruned = false;
  unprunable_size = 0;
  prefix_size = 0;
}

// The fields are public and writing one clears no flag, so code that edits a transaction after its
// hash was cached has to call this.
void transaction::invalidate_hashes() {
  set_hash_valid(false);
  set_prunable_hash_valid(false);
  set_blob_size_valid(false);
}

// The count is not on the wire: writer and reader both derive it from the key offsets. 11 offsets
// mean 11 signatures, a txin_gen means 0.
std::size_t transaction::get_signature_size(const txin_variant& tx_in) {
  if (const txin_to_key* k = boost::get<txin_to_key>(&tx_in)) return k->key_offsets.size();
  return 0;
}

std::size_t get_mixin(const transaction_prefix& tx) {
  if (tx.vin.empty()) return 0;
  if (const txin_to_key* k = boost::get<txin_to_key>(&tx.vin[0])) return k->key_offsets.size() - 1;
  return 0;
}

bool transaction::do_serialize_object(binary_archive<true>& ar) {
  const std::size_t start = ar.position();
  if (!member_do_serialize(ar) || !ar.good()) return false;
  // A difference of positions, since the transaction may sit inside a block: from 43 to 143 gives
  // 100.
  prefix_size = static_cast<unsigned int>(ar.position() - start);

  if (version == 1) {
    unprunable_size = prefix_size.load();
    if (!signatures.empty() && signatures.size() != vin.size()) return false;
    if (pruned || vin.empty()) return ar.good();
    for (std::size_t i = 0; i < vin.size(); ++i) {
      const std::size_t n = get_signature_size(vin[i]);
      // An empty list is accepted as long as no input needs a signature, as with a lone txin_gen;
      // a key input with 11 offsets fails here.
      if (signatures.empty()) {
        if (n != 0) return false;
        continue;
      }
      if (signatures[i].size() != n) return false;
      for (const crypto::signature& s : signatures[i]) ar.serialize_blob(&s, sizeof s);
      if (!ar.good()) return false;
    }
    return ar.good();
  }

  if (vin.empty()) return ar.good();
  if (!rct_signatures.serialize_rctsig_base(ar, vin.size(), vout.size()) || !ar.good()) return false;
  unprunable_size = static_cast<unsigned int>(ar.position() - start);
  if (pruned || rct_signatures.type == rct::RCTSigNull) return ar.good();
  if (!rct_signatures.p.serialize_rctsig_prunable(ar, rct_signatures.type, vin.size(), vout.size(), get_mixin(*this)))
    return false;
  return ar.good();
}

bool transaction::do_serialize_object(binary_archive<false>& ar) {
  invalidate_hashes();
  // For a read, pruned is an input: it is set beforehand to say that the blob leaves out the
  // signatures or the prunable section. Success clears it.
  const bool was_pruned = pruned;
  const std::size_t start = ar.position();
  if (!member_do_serialize(ar) || !ar.good()) return false;
  prefix_size = static_cast<unsigned int>(ar.position() - start);

  if (version == 1) {
    unprunable_size = prefix_size.load();
    signatures.clear();
    signatures.resize(vin.size());
    // Each input now has an empty signature vector, so writing a version 1 object with ring
    // members back needs pruned set again.
    if (was_pruned) {
      pruned = false;
      return true;
    }
    for (std::size_t i = 0; i < vin.size(); ++i) {
      const std::size_t n = get_signature_size(vin[i]);
      // The count comes from the blob: the bytes must be there before the room is made.
      if (!serialization::run_fits(ar.bytes_left(), n, sizeof(crypto::signature))) {
        ar.set_fail();
        return false;
      }
      signatures[i].resize(n);
      if (n) ar.serialize_blob(signatures[i].data(), n * sizeof(crypto::signature));
      if (!ar.good()) return false;
    }
  } else if (!vin.empty()) {
    if (!rct_signatures.serialize_rctsig_base(ar, vin.size(), vout.size()) || !ar.good()) return false;
    unprunable_size = static_cast<unsigned int>(ar.position() - start);
    if (!was_pruned && rct_signatures.type != rct::RCTSigNull) {
      if (!rct_signatures.p.serialize_rctsig_prunable(ar, rct_signatures.type, vin.size(), vout.size(),
                                                      get_mixin(*this)) ||
          !ar.good())
        return false;
    }
  }
  pruned = false;
  return ar.good();
}

block::block() : hash_valid(false) {}

block::block(const block& b) : block_header(b), hash_valid(false), miner_tx(b.miner_tx), tx_hashes(b.tx_hashes) {
  if (b.is_hash_valid()) set_hash(b.hash);
}

block& block::operator=(const block& b) {
  block_header::operator=(b);
  hash_valid.store(false);
  miner_tx = b.miner_tx;
  tx_hashes = b.tx_hashes;
  if (b.is_hash_valid()) set_hash(b.hash);
  return *this;
}

bool block::do_serialize_object(binary_archive<true>& ar) {
  if (!member_do_serialize(ar) || !ar.good()) return false;
  if (!miner_tx.do_serialize_object(ar) || !ar.good()) return false;
  if (!do_serialize(ar, tx_hashes) || !ar.good()) return false;
  // The limit is tested last, so an oversized list returns false with its bytes already written.
  return tx_hashes.size() <= CRYPTONOTE_MAX_TX_PER_BLOCK;
}

bool block::do_serialize_object(binary_archive<false>& ar) {
  set_hash_valid(false);
  if (!member_do_serialize(ar) || !ar.good()) return false;
  if (!miner_tx.do_serialize_object(ar) || !ar.good()) return false;
  std::size_t count = 0;
  ar.begin_array(count);
  if (!ar.good()) return false;
  // Tested before the hashes are read, so the blob's count cannot ask for unlimited room; exactly
  // 0x10000000 still passes.
  if (count > CRYPTONOTE_MAX_TX_PER_BLOCK) return false;
  return do_serialize_fixed_run(ar, tx_hashes, count) && ar.good();
}

}  // namespace cryptonote
