/*
 * Turns transactions and blocks into bytes and back, derives their ids from those bytes, and
 * computes the checks, fees and weights that depend on them. Full parsing fills an object, lets
 * expand_transaction_1 restore fields derived from others, then drops cached hashes so that later
 * ids match the new content. Ids and blob sizes are cached inside the objects, even through const
 * references, so code that changes an object must invalidate it before asking for its id again. A
 * block id rests on the miner transaction's id. Failures come back as false, a fallback value or
 * an exception, depending on the function.
 */
#include "cryptonote_basic/cryptonote_format_utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <stdexcept>

#include "crypto/tree-hash.h"
#include "cryptonote_basic/block_reward.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/rctSerialization.h"
#include "serialization/binary_utils.h"
#include "serialization/varint.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {
namespace {

// Running totals read by get_hash_stats; being atomic, they lose no increments when several
// threads hash at once.
std::atomic<std::uint64_t> tx_hashes_calculated_count(0);
std::atomic<std::uint64_t> tx_hashes_cached_count(0);
std::atomic<std::uint64_t> block_hashes_calculated_count(0);
std::atomic<std::uint64_t> block_hashes_cached_count(0);

// The block-id exception: a block whose whole blob hashes to the first value is named by the second.
constexpr const char* kExceptionBlobHash = "8f3c1e5a7b29d4e06c13a95f2e7d8b4019c6a3f7e25b80d4c1a96e3f07b52d18";
constexpr const char* kExceptionBlockId = "d41c7e93a05f2b68e9c3417a5d26f0b8c37e19a4b62d85f03e7a1c9b4d60f2e5";
// calculate_block_hash looks at the whole-blob hash at this height, or when the miner input gives
// no height.
constexpr std::uint64_t kExceptionHeight = 202612;

constexpr const char* kTxinToKeyName = "N10cryptonote11txin_to_keyE";
constexpr const char* kTxinGenName = "N10cryptonote8txin_genE";

// A view, not a copy: the blob must stay alive as long as the span or an archive reading from it.
tesso::span<const std::uint8_t> bytes_of(const blobdata_ref& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

std::string hex_of(const crypto::hash& h) {
  return tesso::to_hex::string({reinterpret_cast<const std::uint8_t*>(h.data), sizeof h.data});
}

// The id as failure texts show it; a transaction that cannot be hashed shows a placeholder.
struct id_text {
  // Held by reference, so an id_text must not outlive its transaction; the uses here are
  // temporaries inside log statements.
  const transaction& tx;
};
std::ostream& operator<<(std::ostream& o, const id_text& t) {
  crypto::hash h{};
  // This goes through the cache, so printing an id can also store it in the transaction.
  if (get_transaction_hash(t.tx, h)) return o << h;
  return o << "<unknown id>";
}

crypto::hash hash_of(const std::string& s) { return crypto::cn_fast_hash(s.data(), s.size()); }

// Fills the table in ascending order, as std::binary_search needs: 1 to 9, then 10 to 90, and so
// on up to 9 * 10^18. That is 19 powers times 9 digits, 171 entries; the last slot takes 10^19,
// the one further value of this form that fits in 64 bits, since 2 * 10^19 is above the limit of
// about 1.8 * 10^19.
std::array<std::uint64_t, 172> make_decomposed_table() {
  std::array<std::uint64_t, 172> t{};
  std::size_t n = 0;
  std::uint64_t p = 1;
  for (int k = 0; k <= 18; ++k, p *= 10)
    for (std::uint64_t d = 1; d <= 9; ++d) t[n++] = d * p;
  t[n++] = 10000000000000000000ull;
  return t;
}
const std::array<std::uint64_t, 172> valid_decomposed_outputs = make_decomposed_table();

}  // namespace

// ---- Blobs ----

bool tx_to_blob(const transaction& tx, blobdata& b_blob) { return t_serializable_object_to_blob(tx, b_blob); }

// Drops the success flag. Code that must know whether writing worked, such as
// calculate_transaction_hash, calls the two-argument form instead.
blobdata tx_to_blob(const transaction& tx) {
  blobdata b;
  tx_to_blob(tx, b);
  return b;
}

bool block_to_blob(const block& b, blobdata& b_blob) { return t_serializable_object_to_blob(b, b_blob); }

blobdata block_to_blob(const block& b) {
  blobdata out;
  block_to_blob(b, out);
  return out;
}

// ---- Type names ----

const char* input_type_name(const txin_variant& in) {
  // Indexed by which(), so the entries must stay in the order of the variant's alternatives.
  // check_inputs_types_supported and is_coinbase rely on the same order through the bare indexes 3
  // and 0.
  static const char* const names[] = {kTxinGenName, "N10cryptonote14txin_to_scriptE",
                                      "N10cryptonote18txin_to_scripthashE", kTxinToKeyName,
                                      "N10cryptonote15txin_from_stakeE"};
  return names[in.which()];
}

const char* output_type_name(const txout_target_variant& target) {
  // Same rule as for the inputs: check_output_types uses index 2 for txout_to_key and 3 for
  // txout_to_tagged_key.
  static const char* const names[] = {"N10cryptonote15txout_to_scriptE", "N10cryptonote19txout_to_scripthashE",
                                      "N10cryptonote12txout_to_keyE", "N10cryptonote19txout_to_tagged_keyE",
                                      "N10cryptonote14txout_to_stakeE"};
  return names[target.which()];
}

// ---- Ids ----

void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h) {
  std::ostringstream s;
  binary_archive<true> a(s);
  // One serialize member serves both reading and writing and so is not const; with a writing
  // archive the cast lets a const prefix be written out.
  const_cast<transaction_prefix&>(tx).member_do_serialize(a);
  h = hash_of(s.str());
}

crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx) {
  crypto::hash h{};
  get_transaction_prefix_hash(tx, h);
  return h;
}

void get_blob_hash(const blobdata_ref& blob, crypto::hash& res) { crypto::cn_fast_hash(blob.data(), blob.size(), res); }

crypto::hash get_blob_hash(const blobdata_ref& blob) {
  crypto::hash h{};
  get_blob_hash(blob, h);
  return h;
}

void get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h) {
  crypto::tree_hash(tx_hashes.data(), tx_hashes.size(), h);
}

crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes) {
  crypto::hash h{};
  get_tx_tree_hash(tx_hashes, h);
  return h;
}

crypto::hash get_tx_tree_hash(const block& b) {
  std::vector<crypto::hash> ids;
  // The miner transaction's id comes first, followed by tx_hashes in block order, so the list has
  // at least one entry even for a block without other transactions. Changing the order would
  // change the root and with it the block id.
  ids.reserve(b.tx_hashes.size() + 1);
  crypto::hash h{};
  std::size_t blob_size = 0;
  // Asking for the size as well makes get_transaction_hash store it in the miner transaction next
  // to the id.
  if (!get_transaction_hash(b.miner_tx, h, &blob_size)) {
    MERROR("Failed to calculate transaction hash");
    throw std::runtime_error("Failed to calculate transaction hash");
  }
  ids.push_back(h);
  ids.insert(ids.end(), b.tx_hashes.begin(), b.tx_hashes.end());
  return get_tx_tree_hash(ids);
}

bool calculate_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob, crypto::hash& res) {
  // A version 1 id is one hash over the whole blob, so there is no separate prunable hash to give;
  // res is left untouched.
  if (t.version == 1) return false;
  const unsigned int unprunable_size = t.unprunable_size;
  // With the blob and a known split point, the bytes can be hashed in place. Otherwise, including
  // when unprunable_size is 0, the prunable part is serialized again below.
  if (blob && unprunable_size) {
    // Must come before the subtraction, which is unsigned and would wrap to a huge length.
    if (blob->size() < unprunable_size) {
      MERROR("Inconsistent transaction unprunable and blob sizes");
      return false;
    }
    // For example, a 2000-byte blob with unprunable_size 600 has its last 1400 bytes hashed.
    const size_t prunable_size = blob->size() - unprunable_size;
    // A miner transaction's prunable part is empty, and the store hashes it with every block.
    static const crypto::hash empty = crypto::cn_fast_hash(blob->data(), 0);
    if (prunable_size == 0)
      res = empty;
    else
      crypto::cn_fast_hash(blob->data() + unprunable_size, prunable_size, res);
    return true;
  }
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  // The counts of inputs and outputs and the ring size are passed in because the prunable part is
  // written with them as context, not on its own.
  auto& p = const_cast<rct::rctSigPrunable&>(t.rct_signatures.p);
  if (!p.serialize_rctsig_prunable(ar, t.rct_signatures.type, t.vin.size(), t.vout.size(), get_mixin(t)) ||
      !ar.good()) {
    MERROR("Failed to serialize rct signatures prunable");
    return false;
  }
  res = hash_of(ss.str());
  return true;
}

crypto::hash get_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob) {
  // A cached hash is returned as it stands, without looking at blob.
  if (t.is_prunable_hash_valid()) {
    ++tx_hashes_cached_count;
    return t.prunable_hash;
  }
  ++tx_hashes_calculated_count;
  crypto::hash res{};
  if (!calculate_transaction_prunable_hash(t, blob, res)) {
    MERROR("Failed to calculate tx prunable hash");
    throw std::runtime_error("Failed to calculate tx prunable hash");
  }
  t.set_prunable_hash(res);
  return res;
}

bool calculate_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size) {
  // The signatures are gone from a pruned transaction, so its id cannot come from its own bytes;
  // get_pruned_transaction_hash takes the missing hash as an argument.
  if (t.pruned) {
    MERROR("Cannot calculate the hash of a pruned transaction");
    return false;
  }
  blobdata blob;
  // An id must name the bytes of the transaction: one that cannot be written has none.
  if (!tx_to_blob(t, blob)) {
    MERROR("Failed to serialize transaction");
    return false;
  }
  if (t.version == 1) {
    if (blob_size) *blob_size = blob.size();
    res = hash_of(blob);
    return true;
  }

  // From version 2 on the id is a hash of three hashes: the prefix, the unprunable signature data,
  // and the prunable data. This lets the id be rebuilt after the last part has been dropped, from
  // its hash alone.
  crypto::hash hashes[3];
  get_transaction_prefix_hash(t, hashes[0]);
  const std::size_t prefix_size = t.prefix_size, unprunable_size = t.unprunable_size;
  // Keeps prefix_size <= unprunable_size <= blob size, so the length below cannot wrap and the
  // read stays inside the blob.
  if (prefix_size > unprunable_size || unprunable_size > blob.size()) {
    MERROR("Inconsistent transaction prefix, unprunable and blob sizes");
    return false;
  }
  crypto::cn_fast_hash(blob.data() + prefix_size, unprunable_size - prefix_size, hashes[1]);
  // Without signatures the third slot is the null hash. That differs from the hash of zero bytes
  // which calculate_transaction_prunable_hash gives for an empty prunable part, so the two must
  // not be swapped.
  if (t.rct_signatures.type == rct::RCTSigNull) {
    hashes[2] = crypto::null_hash;
  } else {
    const blobdata_ref ref(blob);
    if (!calculate_transaction_prunable_hash(t, &ref, hashes[2])) {
      MERROR("Failed to get tx prunable hash");
      return false;
    }
    // The store writes it with the transaction; keep it rather than hash the signatures again.
    t.set_prunable_hash(hashes[2]);
  }
  crypto::cn_fast_hash(hashes, sizeof hashes, res);
  if (blob_size) {
    if (!t.is_blob_size_valid()) t.set_blob_size(blob.size());
    *blob_size = t.blob_size;
  }
  return true;
}

bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size) {
  // The cached id is trusted to match the content, which is why the parsers invalidate it after
  // filling an object.
  if (t.is_hash_valid()) {
    res = t.hash;
    if (blob_size) {
      // The id can be cached without a size, for instance after get_pruned_transaction_hash, so
      // the size is worked out here on demand.
      if (!t.is_blob_size_valid()) t.set_blob_size(tx_to_blob(t).size());
      *blob_size = t.blob_size;
    }
    ++tx_hashes_cached_count;
    return true;
  }
  ++tx_hashes_calculated_count;
  // Nothing is cached on failure, so a later call tries again.
  if (!calculate_transaction_hash(t, res, blob_size)) return false;
  t.set_hash(res);
  if (blob_size) t.set_blob_size(*blob_size);
  return true;
}

bool get_transaction_hash(const transaction& t, crypto::hash& res) { return get_transaction_hash(t, res, nullptr); }

bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t& blob_size) {
  return get_transaction_hash(t, res, &blob_size);
}

crypto::hash get_transaction_hash(const transaction& t) {
  crypto::hash h = crypto::null_hash;
  if (!get_transaction_hash(t, h, nullptr)) {
    MERROR("Failed to calculate transaction hash");
    throw std::runtime_error("Failed to calculate transaction hash");
  }
  return h;
}

bool get_pruned_transaction_hash(const transaction& t, const crypto::hash& pruned_data_hash, crypto::hash& res) {
  // Version 1 ids cover the whole blob in one hash and cannot be put together from parts.
  if (t.version < 2) {
    MERROR("Hash for pruned v1 tx cannot be calculated");
    return false;
  }
  // The same three slots as in calculate_transaction_hash, but the second is hashed from a fresh
  // serialization of the signature base and the third comes from the caller. The result matches
  // the full transaction's id if pruned_data_hash is the hash of its prunable part.
  crypto::hash hashes[3];
  get_transaction_prefix_hash(t, hashes[0]);
  std::ostringstream ss;
  binary_archive<true> ar(ss);
  auto& base = const_cast<rct::rctSigBase&>(static_cast<const rct::rctSigBase&>(t.rct_signatures));
  if (!base.serialize_rctsig_base(ar, t.vin.size(), t.vout.size()) || !ar.good()) {
    MERROR("Failed to serialize rct signatures base");
    return false;
  }
  hashes[1] = hash_of(ss.str());
  hashes[2] = t.rct_signatures.type == rct::RCTSigNull ? crypto::null_hash : pruned_data_hash;
  crypto::cn_fast_hash(hashes, sizeof hashes, res);
  // From here on get_transaction_hash succeeds for this pruned transaction, since it finds the id
  // in the cache and does not reach the refusal in calculate_transaction_hash.
  t.set_hash(res);
  return true;
}

blobdata get_block_hashing_blob(const block& b) {
  // The cast to block_header keeps the miner transaction and the hash list out of the blob; they
  // are covered by the tree root appended next.
  blobdata blob = t_serializable_object_to_blob(static_cast<const block_header&>(b));
  const crypto::hash root = get_tx_tree_hash(b);
  blob.append(root.data, sizeof root.data);
  // The count includes the miner transaction: a block listing 3 hashes ends with the varint for 4.
  blob.append(tools::get_varint_data(b.tx_hashes.size() + 1));
  return blob;
}

bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob) {
  blobdata hashing_blob;
  try {
    hashing_blob = get_block_hashing_blob(b);
  } catch (const std::exception&) {
    return false;  // the miner transaction has no id; already logged
  }
  // The id hashes the blob with its length in front as a varint, so it differs from a plain hash
  // of get_block_hashing_blob's result.
  blobdata data = tools::get_varint_data(hashing_blob.size());
  data += hashing_blob;
  res = hash_of(data);

  const txin_gen* gen = b.miner_tx.vin.size() == 1 ? boost::get<txin_gen>(&b.miner_tx.vin[0]) : nullptr;
  // The usual way out. A block whose miner input is missing, doubled or of another type has no
  // height to compare and goes on to the exception check, so it cannot skip it.
  if (gen && gen->height != kExceptionHeight) return true;

  static const auto decode = [](const char* hex) {
    crypto::hash h{};
    tesso::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(h.data), sizeof h.data}, hex);
    return h;
  };
  static const crypto::hash exception_blob_hash = decode(kExceptionBlobHash);
  static const crypto::hash exception_block_id = decode(kExceptionBlockId);
  crypto::hash whole{};
  // The caller's blob saves writing the block out again; both paths hash the entire block, not the
  // shorter hashing blob.
  if (blob) {
    whole = get_blob_hash(*blob);
  } else {
    whole = hash_of(block_to_blob(b));
  }
  // The match replaces the id computed above.
  if (whole == exception_blob_hash) {
    res = exception_block_id;
    return true;
  }
  // The reverse case: a block with different bytes that computes to the reserved id is refused, so
  // that the id names one blob.
  if (res == exception_block_id) {
    MERROR("Block with block id for 202612 but incorrect block blob hash found!");
    res = crypto::null_hash;
    return false;
  }
  return true;
}

bool get_block_hash(const block& b, crypto::hash& res) {
  // Like transactions, a block returns its stored id without checking it against the content.
  if (b.is_hash_valid()) {
    res = b.hash;
    ++block_hashes_cached_count;
    return true;
  }
  ++block_hashes_calculated_count;
  if (!calculate_block_hash(b, res)) return false;
  b.set_hash(res);
  return true;
}

crypto::hash get_block_hash(const block& b) {
  crypto::hash h = crypto::null_hash;
  // The result flag is dropped; on failure calculate_block_hash leaves h null, so the null hash is
  // what the caller sees.
  get_block_hash(b, h);
  return h;
}

std::uint64_t get_block_height(const block& b) {
  // A miner transaction has exactly one input, and that input carries the height. Both failures
  // return 0, which is also a possible height, so a caller that must tell them apart has to check
  // the input itself.
  if (b.miner_tx.vin.size() != 1) {
    MERROR("wrong miner tx in block: " << get_block_hash(b) << ", b.miner_tx.vin.size() != 1");
    return 0;
  }
  const txin_gen* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  if (!gen) {
    MERROR("wrong variant type: " << input_type_name(b.miner_tx.vin[0]) << ", expected " << kTxinGenName);
    return 0;
  }
  return gen->height;
}

void get_hash_stats(std::uint64_t& tx_hashes_calculated, std::uint64_t& tx_hashes_cached,
                    std::uint64_t& block_hashes_calculated, std::uint64_t& block_hashes_cached) {
  // The four counters are read one after another, so under concurrent hashing they need not belong
  // to the same instant.
  tx_hashes_calculated = tx_hashes_calculated_count;
  tx_hashes_cached = tx_hashes_cached_count;
  block_hashes_calculated = block_hashes_calculated_count;
  block_hashes_cached = block_hashes_cached_count;
}

std::string short_hash_str(const crypto::hash& h) {
  const std::string s = hex_of(h);
  // 64 hex digits shrink to 20 characters: the first 8, four dots, the last 8.
  return s.substr(0, 8) + "...." + s.substr(s.size() - 8);
}

// ---- Outputs ----

bool get_output_public_key(const tx_out& out, crypto::public_key& output_public_key) {
  // Key, tagged key and stake outputs hold a public key; the two script kinds do not and fail
  // here, leaving output_public_key unchanged. expand_transaction_1 and check_outs_valid both
  // refuse a transaction on that result.
  if (const auto* k = boost::get<txout_to_key>(&out.target)) {
    output_public_key = k->key;
  } else if (const auto* t = boost::get<txout_to_tagged_key>(&out.target)) {
    output_public_key = t->key;
  } else if (const auto* s = boost::get<txout_to_stake>(&out.target)) {
    output_public_key = s->key;
  } else {
    MERROR("Unexpected output target type found: " << output_type_name(out.target));
    return false;
  }
  return true;
}

boost::optional<crypto::view_tag> get_output_view_tag(const tx_out& out) {
  if (const auto* t = boost::get<txout_to_tagged_key>(&out.target)) return t->view_tag;
  return boost::none;
}

void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                const crypto::view_tag& view_tag, tx_out& out) {
  out.amount = amount;
  // view_tag is ignored when use_view_tags is false.
  if (use_view_tags)
    out.target = txout_to_tagged_key(output_public_key, view_tag);
  else
    out.target = txout_to_key(output_public_key);
}

// ---- Parsing ----

bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx) {
  binary_archive<false> ar{bytes_of(tx_blob)};
  if (!serialization::serialize(ar, tx)) {
    MERROR("Failed to parse transaction from blob");
    return false;
  }
  // false asks for the proofs to be completed as well, since the full blob has been read.
  if (!expand_transaction_1(tx, false)) {
    MERROR("Failed to expand transaction data");
    return false;
  }
  // tx may have been used before; a leftover id would otherwise be returned for the new content.
  tx.invalidate_hashes();
  // Known from the input, so get_transaction_weight and get_transaction_blob_size need not
  // serialize the transaction again.
  tx.set_blob_size(tx_blob.size());
  return true;
}

bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx, crypto::hash& tx_hash) {
  if (!parse_and_validate_tx_from_blob(tx_blob, tx)) return false;
  return get_transaction_hash(tx, tx_hash);
}

bool parse_and_validate_tx_from_blob(const blobdata_ref& tx_blob, transaction& tx, crypto::hash& tx_hash,
                                     crypto::hash& tx_prefix_hash) {
  if (!parse_and_validate_tx_from_blob(tx_blob, tx, tx_hash)) return false;
  get_transaction_prefix_hash(tx, tx_prefix_hash);
  return true;
}

bool parse_and_validate_tx_base_from_blob(const blobdata_ref& tx_blob, transaction& tx) {
  binary_archive<false> ar{bytes_of(tx_blob)};
  bool ok = static_cast<transaction_prefix&>(tx).member_do_serialize(ar) && ar.good();
  // The signature base follows the prefix for versions other than 1 and when there are inputs.
  // Reading stops after it, so the proofs and ring signatures are not looked at.
  if (ok && tx.version != 1 && !tx.vin.empty())
    ok = tx.rct_signatures.serialize_rctsig_base(ar, tx.vin.size(), tx.vout.size()) && ar.good();
  if (!ok) {
    MERROR("Failed to parse transaction from blob");
    return false;
  }
  // Set before expansion, so that an error text there does not try to hash a transaction that was
  // read in part; without a cached id the placeholder is shown.
  tx.pruned = true;
  // true ends the expansion after the output keys, because no proofs were read that could be
  // completed.
  if (!expand_transaction_1(tx, true)) {
    MERROR("Failed to expand transaction data");
    return false;
  }
  tx.invalidate_hashes();
  return true;
}

bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& tx_blob, transaction_prefix& tx) {
  binary_archive<false> ar{bytes_of(tx_blob)};
  if (!tx.member_do_serialize(ar) || !ar.good()) {
    MERROR("Failed to parse transaction prefix from blob");
    return false;
  }
  return true;
}

bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b, crypto::hash* block_hash) {
  binary_archive<false> ar{bytes_of(b_blob)};
  if (!serialization::serialize(ar, b)) {
    MERROR("Failed to parse block from blob");
    return false;
  }
  b.invalidate_hashes();
  // The block id is built on the miner transaction's id, so a stale one there would give a wrong
  // block id even with the block's own cache cleared.
  b.miner_tx.invalidate_hashes();
  if (block_hash) {
    // Counted here because this path calls calculate_block_hash directly, to hand it the blob, and
    // so bypasses the count in get_block_hash.
    ++block_hashes_calculated_count;
    if (!calculate_block_hash(b, *block_hash, &b_blob)) {
      MERROR("Failed to calculate block hash");
      return false;
    }
    b.set_hash(*block_hash);
  }
  return true;
}

bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b) {
  return parse_and_validate_block_from_blob(b_blob, b, nullptr);
}

bool parse_and_validate_block_from_blob(const blobdata_ref& b_blob, block& b, crypto::hash& block_hash) {
  return parse_and_validate_block_from_blob(b_blob, b, &block_hash);
}

bool is_v1_tx(const blobdata_ref& tx_blob) {
  std::uint64_t version = 0;
  const char* first = tx_blob.data();
  const char* const last = tx_blob.data() + tx_blob.size();
  // Reads just the version varint at the front; the rest of the blob is not checked.
  if (tools::read_varint(first, last, version) < 0)
    throw std::runtime_error("Internal error getting transaction version");
  // Version 0 counts as version 1 here.
  return version <= 1;
}

namespace {

template <typename Proof>
bool expand_proof(transaction& tx, std::vector<Proof>& proofs, const char* family) {
  rct::rctSig& rv = tx.rct_signatures;
  // One aggregated proof covers all outputs, so neither none nor several are accepted.
  if (proofs.size() != 1) {
    MINFO("Failed to parse transaction from blob, bad " << family << " size in tx " << id_text{tx});
    return false;
  }
  Proof& proof = proofs[0];
  // Six entries in L cover one output and each further one doubles that, as in L = nlr + 6 in
  // get_pruned_transaction_weight. Fewer than six must be refused before the capacity is computed
  // from the length.
  if (proof.L.size() < 6) {
    MINFO("Failed to parse transaction from blob, bad " << family << " L size in tx " << id_text{tx});
    return false;
  }
  std::uint64_t max_outputs = 0;
  if constexpr (std::is_same<Proof, rct::BulletproofPlus>::value)
    max_outputs = rct::n_bulletproof_plus_max_amounts(proof);
  else
    max_outputs = rct::n_bulletproof_max_amounts(proof);
  // The capacity is a power of two and may exceed the output count, as with 3 outputs in a proof
  // for 4, but it may not fall short.
  if (max_outputs < tx.vout.size()) {
    MINFO("Failed to parse transaction from blob, bad " << family << " max outputs in tx " << id_text{tx});
    return false;
  }
  const std::size_t outputs = tx.vout.size();
  // V is filled from the output commitments in outPk, each multiplied by the inverse of eight.
  // Indexing outPk by output is sound because expand_transaction_1 has already matched its size to
  // vout.
  proof.V.resize(outputs);
  // A commitment that is not a point comes from the blob: refuse it rather than let the throw
  // escape the parser.
  try {
    for (std::size_t i = 0; i < outputs; ++i) proof.V[i] = rct::scalarmultKey(rv.outPk[i].mask, rct::INV_EIGHT);
  } catch (const std::exception&) {
    MINFO("Failed to parse transaction from blob, bad outPk commitment in tx " << id_text{tx});
    return false;
  }
  return true;
}

}  // namespace

bool expand_transaction_1(transaction& tx, bool base_only) {
  rct::rctSig& rv = tx.rct_signatures;
  // These have no commitments or proofs to complete, so they pass unchanged.
  if (tx.version < 2 || is_coinbase(tx) || rv.type == rct::RCTSigNull) return true;
  // The loop below and expand_proof index outPk by output number, so the sizes must agree first.
  if (rv.outPk.size() != tx.vout.size()) {
    MINFO("Failed to parse transaction from blob, bad outPk size in tx " << id_text{tx});
    return false;
  }
  for (std::size_t n = 0; n < tx.vout.size(); ++n) {
    crypto::public_key key;
    if (!get_output_public_key(tx.vout[n], key)) {
      MINFO("Failed to get output public key for output " << n << " in tx " << id_text{tx});
      return false;
    }
    // The output key is copied into the signature data, so both name the same destination for
    // output n.
    std::memcpy(rv.outPk[n].dest.bytes, key.data, sizeof key.data);
  }
  if (base_only) return true;
  if (rv.type == rct::RCTSigBulletproofPlus) return expand_proof(tx, rv.p.bulletproofs_plus, "bulletproofs_plus");
  if (rct::is_rct_bulletproof(rv.type)) return expand_proof(tx, rv.p.bulletproofs, "bulletproofs");
  // Other signature types need nothing beyond the output keys.
  return true;
}

// ---- Checks ----

bool check_inputs_types_supported(const transaction& tx) {
  for (const txin_variant& in : tx.vin) {
    // Index 3 is txin_to_key; a miner transaction, whose input has index 0, therefore fails.
    // Passing this check lets later code count on key inputs.
    if (in.which() != 3) {
      MERROR("wrong variant type: " << input_type_name(in) << ", expected " << kTxinToKeyName
                                    << ", in transaction id=" << id_text{tx});
      return false;
    }
  }
  return true;
}

bool check_outs_valid(const transaction& tx) {
  for (const tx_out& out : tx.vout) {
    crypto::public_key key;
    if (!get_output_public_key(out, key)) {
      MERROR("Failed to get output public key (output type: " << output_type_name(out.target)
                                                              << "), in transaction id=" << id_text{tx});
      return false;
    }
    // In version 1 the amount is public and must not be 0. Later versions may carry 0 here, so the
    // test does not apply to them.
    if (tx.version == 1 && out.amount == 0) {
      MWARNING("zero amount output in transaction id=" << id_text{tx});
      return false;
    }
    // Rejects a key that is not a valid curve point; this case returns false without a log line.
    if (!crypto::crypto_ops::check_key(key)) return false;
  }
  return true;
}

bool check_output_types(const transaction& tx, std::uint8_t hf_version) {
  // The output kinds allowed depend on the hard fork: plain keys before 15, plain or tagged at 15,
  // tagged alone from 16 on. Stake and script outputs fail at every version, and a transaction
  // without outputs passes.
  constexpr int to_key = 2, tagged = 3;
  for (const tx_out& out : tx.vout) {
    const int which = out.target.which();
    if (hf_version < 15) {
      if (which != to_key) {
        MERROR("wrong variant type: " << output_type_name(out.target)
                                      << ", expected txout_to_key in transaction id=" << id_text{tx});
        return false;
      }
    } else if (hf_version == 15) {
      if (which != to_key && which != tagged) {
        MERROR("wrong variant type: " << output_type_name(out.target)
                                      << ", expected txout_to_key or txout_to_tagged_key in transaction id="
                                      << id_text{tx});
        return false;
      }
      // Version 15 accepts both kinds but not mixed: comparing with the first output is enough to
      // make all of them equal.
      if (which != tx.vout[0].target.which()) {
        MERROR("non-matching variant types: " << output_type_name(out.target) << " and "
                                              << output_type_name(tx.vout[0].target) << ", "
                                              << "expected matching variant types in transaction id=" << id_text{tx});
        return false;
      }
    } else if (which != tagged) {
      MERROR("wrong variant type: " << output_type_name(out.target)
                                    << ", expected txout_to_tagged_key in transaction id=" << id_text{tx});
      return false;
    }
  }
  return true;
}

bool check_inputs_overflow(const transaction& tx) {
  std::uint64_t money = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = boost::get<txin_to_key>(&in);
    if (!k) {
      MERROR("wrong variant type: " << input_type_name(in) << ", expected " << kTxinToKeyName);
      return false;
    }
    // Unsigned addition wraps, so a sum smaller than one of its terms shows overflow: 2^64 - 1
    // plus 2 gives 1, which is below the running total.
    if (money > money + k->amount) return false;
    money += k->amount;
  }
  return true;
}

bool check_outs_overflow(const transaction& tx) {
  std::uint64_t money = 0;
  for (const tx_out& o : tx.vout) {
    if (money > money + o.amount) return false;
    money += o.amount;
  }
  return true;
}

bool check_money_overflow(const transaction& tx) { return check_inputs_overflow(tx) && check_outs_overflow(tx); }

bool get_inputs_money_amount(const transaction& tx, std::uint64_t& money) {
  // Reset first, so the caller's old value does not count. On failure money holds the sum of the
  // inputs before the bad one.
  money = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = boost::get<txin_to_key>(&in);
    if (!k) {
      MERROR("wrong variant type: " << input_type_name(in) << ", expected " << kTxinToKeyName);
      return false;
    }
    money += k->amount;
  }
  return true;
}

std::uint64_t get_outs_money_amount(const transaction& tx) {
  // Adds modulo 2^64; check_outs_overflow is the test that tells whether the sum is real.
  std::uint64_t outputs_amount = 0;
  for (const tx_out& o : tx.vout) outputs_amount += o.amount;
  return outputs_amount;
}

bool get_tx_fee(const transaction& tx, std::uint64_t& fee) {
  // Must come before the test for versions above 1, which would otherwise take version 3 and read
  // the fee from the signature data.
  if (tx.version == 3) {
    fee = tx.staking_fee;
    return true;
  }
  if (tx.version > 1) {
    fee = tx.rct_signatures.txnFee;
    return true;
  }
  // Version 1 states no fee; it is what the inputs hold beyond the outputs, so 100 in and 90 out
  // leave 10. Equal sums give a fee of 0.
  std::uint64_t amount_in = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* k = boost::get<txin_to_key>(&in);
    if (!k) {
      MERROR("unexpected type id in transaction");
      return false;
    }
    amount_in += k->amount;
  }
  const std::uint64_t amount_out = get_outs_money_amount(tx);
  // Keeps the unsigned subtraction below from wrapping into an enormous fee.
  if (amount_in < amount_out) {
    MERROR("transaction spend (" << amount_in << ") more than it has (" << amount_out << ")");
    return false;
  }
  fee = amount_in - amount_out;
  return true;
}

std::uint64_t get_tx_fee(const transaction& tx) {
  std::uint64_t fee = 0;
  // A failure gives 0, the same as a transaction without a fee; the two-argument form tells them
  // apart.
  if (!get_tx_fee(tx, fee)) return 0;
  return fee;
}

std::vector<std::uint64_t> relative_output_offsets_to_absolute(const std::vector<std::uint64_t>& off) {
  std::vector<std::uint64_t> res = off;
  // Each entry adds the absolute value before it, which is already final: 5, 3, 2 becomes 5, 8,
  // 10.
  for (std::size_t i = 1; i < res.size(); ++i) res[i] += res[i - 1];
  return res;
}

std::vector<std::uint64_t> absolute_output_offsets_to_relative(const std::vector<std::uint64_t>& off) {
  std::vector<std::uint64_t> res = off;
  // Also protects the loop below, whose starting index size() - 1 would wrap for an empty list.
  if (res.empty()) return res;
  // Differences are taken between neighbours in rising order, so unsorted input such as 10, 5, 8
  // is accepted and gives 5, 3, 2. Duplicates give 0, and the caller's order is not kept.
  std::sort(res.begin(), res.end());
  // Runs from the end so that res[i - 1] is still absolute when it is subtracted.
  for (std::size_t i = res.size() - 1; i != 0; --i) res[i] -= res[i - 1];
  return res;
}

bool is_valid_decomposed_amount(std::uint64_t amount) {
  // True for one nonzero digit followed by zeros, such as 7 or 300; 0 and 120 are not in the
  // table.
  return std::binary_search(valid_decomposed_outputs.begin(), valid_decomposed_outputs.end(), amount);
}

std::uint64_t power_integral(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 1;
  // One multiplication per unit of b, so b = 0 gives 1; results beyond 64 bits wrap.
  for (; b; --b) r *= a;
  return r;
}

bool is_coinbase(const transaction& tx) { return tx.vin.size() == 1 && tx.vin[0].which() == 0; }

bool operator==(const transaction& a, const transaction& b) {
  // Compares ids, not fields, and throws if either transaction has no id, as with a pruned one
  // that has none cached.
  return get_transaction_hash(a) == get_transaction_hash(b);
}

bool operator==(const block& a, const block& b) { return get_block_hash(a) == get_block_hash(b); }

// ---- Weights ----

std::uint64_t get_transaction_blob_size(const transaction& tx) {
  if (!tx.is_blob_size_valid()) tx.set_blob_size(tx_to_blob(tx).size());
  if (!tx.is_blob_size_valid()) {
    MERROR("BUG: blob size valid not set");
    throw std::runtime_error("BUG: blob size valid not set");
  }
  return tx.blob_size;
}

std::uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs) {
  constexpr std::size_t max_outputs = 16;
  const bool plus = rct::is_rct_bulletproof_plus(tx.rct_signatures.type);
  // Proof bytes charged per output, equal to half the size of a two-output proof: 32 * (6 + 2 * 7)
  // / 2 = 320 with the newer proof and 32 * (9 + 2 * 7) / 2 = 368 with the older.
  const std::uint64_t bp_base = plus ? 320 : 368;
  const std::uint64_t k = plus ? 6 : 9;
  // Up to two outputs the proof is as large as what is charged for, so nothing is added. This also
  // lets nlr start at 1 below.
  if (n_padded_outputs <= 2) return 0;
  std::uint64_t nlr = 1;
  while ((std::uint64_t{1} << nlr) < n_padded_outputs) ++nlr;
  if (tx.vout.size() > max_outputs) {
    const std::string msg = "maximum number of outputs is " + std::to_string(max_outputs) + " per transaction";
    MWARNING(msg);
    throw std::runtime_error(msg);
  }
  // An aggregated proof grows with the logarithm of the output count while checking it costs more
  // per output, so four fifths of the bytes saved are added back. With the newer proof and 4
  // padded outputs, nlr is 2, the proof takes 32 * (6 + 16) = 704 bytes, and (1280 - 704) * 4 / 5
  // gives 460.
  const std::uint64_t bp_size = 32 * (k + 2 * (nlr + 6));
  return (bp_base * n_padded_outputs - bp_size) * 4 / 5;
}

namespace {

std::uint64_t add_weight(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above a, which cannot wrap, instead of testing the sum afterwards.
  if (b > std::numeric_limits<std::uint64_t>::max() - a) {
    MWARNING("Weight overflow");
    throw std::runtime_error("Weight overflow");
  }
  return a + b;
}

}  // namespace

std::uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size) {
  // The largest 64-bit value marks an unsupported transaction; callers must not add to it or treat
  // it as a size.
  if (tx.pruned) {
    MERROR("get_transaction_weight does not support pruned txes");
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (tx.version < 2) return blob_size;
  const rct::rctSig& rv = tx.rct_signatures;
  const bool bp = rct::is_rct_bulletproof(rv.type), bpp = rct::is_rct_bulletproof_plus(rv.type);
  // Without an aggregated proof there are no savings to add back, so the weight is the blob size.
  if (!bp && !bpp) return blob_size;
  // The proof's capacity is used, not the number of outputs: 3 outputs in a proof for 4 are
  // charged as 4.
  const std::uint64_t n = bpp ? rct::n_bulletproof_plus_max_amounts(rv.p.bulletproofs_plus)
                              : rct::n_bulletproof_max_amounts(rv.p.bulletproofs);
  return add_weight(blob_size, get_transaction_weight_clawback(tx, n));
}

std::uint64_t get_transaction_weight(const transaction& tx) {
  const std::size_t blob_size = tx.is_blob_size_valid() ? tx.blob_size : tx_to_blob(tx).size();
  return get_transaction_weight(tx, blob_size);
}

std::uint64_t get_pruned_transaction_weight(const transaction& tx) {
  constexpr std::uint64_t unsupported = std::numeric_limits<std::uint64_t>::max();
  if (!tx.pruned) {
    MERROR("get_pruned_transaction_weight does not support non pruned txes");
    return unsupported;
  }
  if (tx.version < 2) {
    MERROR("get_pruned_transaction_weight does not support v1 txes");
    return unsupported;
  }
  const std::uint8_t type = tx.rct_signatures.type;
  // The sizes of the dropped parts can be computed for these three types, so other types are
  // refused.
  if (type != rct::RCTSigBulletproof2 && type != rct::RCTSigCLSAG && type != rct::RCTSigBulletproofPlus) {
    MERROR("Unsupported rct_signatures type in get_pruned_transaction_weight");
    return unsupported;
  }
  const txin_to_key* first = tx.vin.empty() ? nullptr : boost::get<txin_to_key>(&tx.vin[0]);
  if (!first) {
    MERROR("empty vin");
    return unsupported;
  }
  // Starts from the bytes still present and adds the sizes of the dropped proof and signatures, to
  // arrive at the weight without having them.
  const std::uint64_t S = tx_to_blob(tx).size();
  const std::uint64_t I = tx.vin.size();
  // The ring size of the first input stands for all inputs in the formulas below.
  const std::uint64_t r = first->key_offsets.size();
  // Rounds the output count up to a power of two, as proofs do: 3 outputs give nlr 2 and n 4. It
  // starts at 0 because a single output needs no doubling.
  std::uint64_t nlr = 0;
  while ((std::uint64_t{1} << nlr) < tx.vout.size()) ++nlr;
  const std::uint64_t n = std::uint64_t{1} << nlr;
  const std::uint64_t L = nlr + 6;
  const std::uint64_t k = type == rct::RCTSigBulletproofPlus ? 6 : 9;
  // Ring signature bytes for all inputs. With 2 inputs and rings of 16, the CLSAG form takes 32 *
  // 2 * 18 = 1152 bytes and the older one 2 * (1024 + 32) = 2112.
  const std::uint64_t R = rct::is_rct_clsag(type) ? 32 * I * (r + 2) : I * (64 * r + 32);
  const std::uint64_t base = S + 3 + 32 * (k + 2 * L) + R + 32 * I;
  // n is the padded count, as in get_transaction_weight, so both functions add the same clawback
  // for a proof of that capacity.
  return add_weight(base, get_transaction_weight_clawback(tx, n));
}

}  // namespace cryptonote
