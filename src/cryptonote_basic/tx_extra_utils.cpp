/*
 * Turns a transaction's extra bytes into a list of typed fields and back, and finds keys and
 * payment ids in them. Reading is one loop over an input archive that stops at the first field
 * that does not decode. Writing either appends a tag and body to the vector or rebuilds the whole
 * vector from a stream and assigns it at the end. Payment ids sit one level deeper, inside the
 * nonce string: a set helper builds that string, add_extra_nonce_to_tx_extra stores it, and the
 * matching get helper takes it apart. No state is kept between calls.
 */
#include "cryptonote_basic/tx_extra_utils.h"

#include <cstring>
#include <iterator>
#include <sstream>

#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "tesso/span.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

// A view, not a copy: the vector must stay alive and unchanged while an archive reads from it.
tesso::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& v) {
  return tesso::span<const std::uint8_t>(v.data(), v.size());
}

std::string extra_hex(const std::vector<std::uint8_t>& extra) { return tesso::to_hex::string(bytes_of(extra)); }

std::vector<std::uint8_t> to_bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

bool read_field(binary_archive<false>& ar, tx_extra_field& field) { return ::do_serialize(ar, field) && ar.good(); }

bool write_field(binary_archive<true>& ar, tx_extra_field& field) { return ::do_serialize(ar, field) && ar.good(); }

// Writes and removes every field of type T, keeping their relative order.
template <typename T>
bool pick(binary_archive<true>& ar, std::vector<tx_extra_field>& fields) {
  // Fields of other types stay in the list for later calls, so whatever remains after the last
  // call had no case of its own.
  auto it = fields.begin();
  while (it != fields.end()) {
    // Given a pointer, boost::get answers a type mismatch with null instead of throwing.
    if (boost::get<T>(&*it) != nullptr) {
      if (!write_field(ar, *it)) {
        MINFO("failed to serialize tx extra field");
        return false;
      }
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns, which is
      // already the next field.
      it = fields.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

}  // namespace

bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<tx_extra_field>& tx_extra_fields) {
  tx_extra_fields.clear();
  // No bytes at all is a valid extra without fields.
  if (tx_extra.empty()) return true;

  binary_archive<false> ar{bytes_of(tx_extra)};
  while (!ar.at_end()) {
    tx_extra_field field;
    if (!read_field(ar, field)) {
      MINFO("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
      return false;
    }
    // Added only once it is read in full. A 33-byte key field followed by a nonce whose length
    // runs past the end gives a list with the key, and false.
    tx_extra_fields.push_back(std::move(field));
  }
  if (!ar.good()) {
    MINFO("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
    return false;
  }
  return true;
}

bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted_tx_extra,
                   bool allow_partial) {
  if (tx_extra.empty()) {
    sorted_tx_extra.clear();
    return true;
  }

  std::vector<tx_extra_field> tx_extra_fields;
  std::size_t processed = 0;
  binary_archive<false> ar{bytes_of(tx_extra)};
  while (!ar.at_end()) {
    tx_extra_field field;
    if (!read_field(ar, field)) {
      MWARNING("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
      if (!allow_partial) return false;
      break;
    }
    tx_extra_fields.push_back(std::move(field));
    // Moves only after a complete field, so it is the offset of the first byte that was not
    // understood.
    processed = ar.position();
  }
  if (!ar.good()) {
    MWARNING("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
    // With allow_partial the failed state left by the bad field is expected here, and the fields
    // read before it are still sorted.
    if (!allow_partial) return false;
  }
  MTRACE("Sorted " << processed << "/" << tx_extra.size());

  std::ostringstream oss;
  binary_archive<true> nar(oss);
  // The order of these calls is the output order. Padding has to be last because its reader runs
  // to the end of the extra and fails on a nonzero byte.
  if (!pick<tx_extra_pub_key>(nar, tx_extra_fields)) return false;
  if (!pick<tx_extra_additional_pub_keys>(nar, tx_extra_fields)) return false;
  if (!pick<tx_extra_nonce>(nar, tx_extra_fields)) return false;
  if (!pick<tx_extra_merge_mining_tag>(nar, tx_extra_fields)) return false;
  if (!pick<tx_extra_opaque_data>(nar, tx_extra_fields)) return false;
  if (!pick<tx_extra_padding>(nar, tx_extra_fields)) return false;

  // A field type added to the variant without a call above ends here instead of vanishing from the
  // extra.
  if (!tx_extra_fields.empty()) {
    MERROR("tx_extra_fields not empty after sorting, someone forgot to add a case above");
    return false;
  }

  std::string oss_str = oss.str();
  // With a 33-byte key field and 5 unreadable bytes after it, processed is 33 and those 5 bytes
  // are copied behind the sorted fields.
  if (allow_partial && processed < tx_extra.size()) {
    MDEBUG("Appending unparsed data");
    oss_str.append(reinterpret_cast<const char*>(tx_extra.data()) + processed, tx_extra.size() - processed);
  }
  // The only assignment for a nonempty extra, so a false return leaves the output as it was, and
  // input and output may be the same vector.
  sorted_tx_extra = to_bytes(oss_str);
  return true;
}

// The type is compared with that of the structure held in the variant, so pass
// typeid(tx_extra_nonce), for example, not the typeid of tx_extra_field. Kept fields are decoded
// and encoded again in their old order.
bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type) {
  if (tx_extra.empty()) return true;

  std::ostringstream oss;
  binary_archive<true> nar(oss);
  binary_archive<false> ar{bytes_of(tx_extra)};
  while (!ar.at_end()) {
    tx_extra_field field;
    if (!read_field(ar, field)) {
      MINFO("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
      return false;
    }
    if (field.type() != type) write_field(nar, field);
  }
  if (!ar.good()) {
    MINFO("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
    return false;
  }
  tx_extra = to_bytes(oss.str());
  return true;
}

// Builds the field by hand: the tag and the 32 raw key bytes, 33 in all. It does not look for an
// earlier key, so a second call adds a second field, which pk_index 1 then finds.
bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key) {
  const auto* key = reinterpret_cast<const std::uint8_t*>(&tx_pub_key);
  tx_extra.reserve(tx_extra.size() + 1 + sizeof(crypto::public_key));
  tx_extra.push_back(TX_EXTRA_TAG_PUBKEY);
  tx_extra.insert(tx_extra.end(), key, key + sizeof(crypto::public_key));
  return true;
}

bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key) {
  return add_tx_pub_key_to_extra(tx.extra, tx_pub_key);
}

bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key) {
  return add_tx_pub_key_to_extra(tx.extra, tx_pub_key);
}

bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::string& extra_nonce) {
  // Tested before the first push_back, so a refused nonce leaves the extra unchanged. The reader
  // applies the same limit.
  if (extra_nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) {
    MERROR("extra nonce could be 255 bytes max");
    return false;
  }
  tx_extra.push_back(TX_EXTRA_NONCE);
  // Lengths to 127 take one varint byte and 128 to 255 take two, so a nonce of 200 bytes adds 203
  // to the extra.
  tools::write_varint(std::back_inserter(tx_extra), static_cast<std::uint64_t>(extra_nonce.size()));
  tx_extra.insert(tx_extra.end(), extra_nonce.begin(), extra_nonce.end());
  return true;
}

bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                    std::uint64_t mm_merkle_tree_depth) {
  if (mm_merkle_tree_depth >= 32) {
    MERROR("merge mining merkle tree depth should be less than 32");
    return false;
  }
  // Below 32 the depth is one varint byte, so the body is always 33 bytes.
  tx_extra.push_back(TX_EXTRA_MERGE_MINING_TAG);
  // Length prefix of the byte string that tx_extra_merge_mining_tag unpacks: one depth byte and 32
  // root bytes.
  tx_extra.push_back(1 + sizeof(crypto::hash));
  tx_extra.push_back(static_cast<std::uint8_t>(mm_merkle_tree_depth));
  const auto* root = reinterpret_cast<const std::uint8_t*>(mm_merkle_root.data);
  tx_extra.insert(tx_extra.end(), root, root + sizeof(crypto::hash));
  return true;
}

bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                         const std::vector<crypto::public_key>& additional_pub_keys) {
  tx_extra_field field = tx_extra_additional_pub_keys{additional_pub_keys};
  std::ostringstream oss;
  binary_archive<true> ar(oss);
  // Goes to a stream of its own first, so a failure adds nothing to tx_extra.
  if (!write_field(ar, field)) {
    MINFO("failed to serialize tx extra additional tx pub keys");
    return false;
  }
  const std::string s = oss.str();
  tx_extra.insert(tx_extra.end(), s.begin(), s.end());
  return true;
}

void set_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash& payment_id) {
  extra_nonce.clear();
  extra_nonce.push_back(TX_EXTRA_NONCE_PAYMENT_ID);
  extra_nonce.append(payment_id.data, sizeof payment_id.data);
}

void set_encrypted_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash8& payment_id) {
  extra_nonce.clear();
  extra_nonce.push_back(TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID);
  extra_nonce.append(payment_id.data, sizeof payment_id.data);
}

bool get_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash& payment_id) {
  // The marker and a full hash make 33 bytes. Requiring the exact length also makes it safe to
  // read the marker at index 0 of an empty nonce's successor check below.
  if (extra_nonce.size() != 1 + sizeof(crypto::hash)) return false;
  if (extra_nonce[0] != TX_EXTRA_NONCE_PAYMENT_ID) return false;
  std::memcpy(payment_id.data, extra_nonce.data() + 1, sizeof payment_id.data);
  return true;
}

bool get_encrypted_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash8& payment_id) {
  if (extra_nonce.size() != 1 + sizeof(crypto::hash8)) return false;
  if (extra_nonce[0] != TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID) return false;
  // Copied as stored: the id is still encrypted when it reaches the caller.
  std::memcpy(payment_id.data, extra_nonce.data() + 1, sizeof payment_id.data);
  return true;
}

// The index counts key fields alone: for key, nonce, key, index 1 gives the second key and index 2
// gives null_pkey.
crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index) {
  std::vector<tx_extra_field> tx_extra_fields;
  // A malformed extra still gives the fields before the fault, and the key
  // lookups use those: an extra is not refused for its tail here.
  (void)parse_tx_extra(tx_extra, tx_extra_fields);
  tx_extra_pub_key pub_key_field;
  if (!find_tx_extra_field_by_type(tx_extra_fields, pub_key_field, pk_index)) return crypto::null_pkey;
  return pub_key_field.pub_key;
}

crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index) {
  return get_tx_pub_key_from_extra(tx.extra, pk_index);
}

crypto::public_key get_tx_pub_key_from_extra(const transaction& tx, std::size_t pk_index) {
  return get_tx_pub_key_from_extra(tx.extra, pk_index);
}

std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra) {
  std::vector<tx_extra_field> tx_extra_fields;
  // As above: the fields before a fault count.
  (void)parse_tx_extra(tx_extra, tx_extra_fields);
  tx_extra_additional_pub_keys additional_pub_keys;
  // Takes the first such field and ignores later ones. An empty result can mean no field or a
  // field that lists no keys.
  if (!find_tx_extra_field_by_type(tx_extra_fields, additional_pub_keys)) return {};
  return additional_pub_keys.data;
}

template bool find_tx_extra_field_by_type<tx_extra_nonce>(const std::vector<tx_extra_field>&, tx_extra_nonce&,
                                                          std::size_t);
template bool find_tx_extra_field_by_type<tx_extra_pub_key>(const std::vector<tx_extra_field>&, tx_extra_pub_key&,
                                                            std::size_t);
template bool find_tx_extra_field_by_type<tx_extra_additional_pub_keys>(const std::vector<tx_extra_field>&,
                                                                        tx_extra_additional_pub_keys&, std::size_t);

std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx) {
  return get_additional_tx_pub_keys_from_extra(tx.extra);
}

}  // namespace cryptonote
