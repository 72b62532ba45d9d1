/*
 * Models a transaction's extra as a run of tagged fields: a structure for each field kind, a
 * variant that holds one of them at a time, and the tag that selects the alternative. The
 * variant's serializer deals with the tag, so each structure reads or writes just its body, with
 * the same member serving both directions. A body that breaks a limit marks the archive as failed,
 * and whoever drives the archive must check that state before using the field.
 */
#pragma once
// The tagged fields inside a transaction's extra bytes, and their binary forms.

#include <boost/variant.hpp>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "serialization/crypto.h"
#include "serialization/serialization.h"
#include "serialization/variant.h"

#define TX_EXTRA_PADDING_MAX_COUNT 255
#define TX_EXTRA_NONCE_MAX_COUNT 255

#define TX_EXTRA_TAG_PADDING 0x00
#define TX_EXTRA_TAG_PUBKEY 0x01
#define TX_EXTRA_NONCE 0x02
#define TX_EXTRA_MERGE_MINING_TAG 0x03
#define TX_EXTRA_TAG_ADDITIONAL_PUBKEYS 0x04
#define TX_EXTRA_TAG_OPAQUE_DATA 0xDE

// First byte of a nonce's content, not a field tag: it tells a plain 32-byte payment id from an
// encrypted 8-byte one.
#define TX_EXTRA_NONCE_PAYMENT_ID 0x00
#define TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID 0x01

namespace cryptonote {

// Zero bytes to the very end of the extra; `size` counts the tag byte too.
struct tx_extra_padding {
  std::uint64_t size = 0;

  template <bool W, template <bool> class Archive>
  bool member_do_serialize(Archive<W>& ar) {
    if constexpr (W) {
      if (size > TX_EXTRA_PADDING_MAX_COUNT) {
        ar.set_fail();
        return false;
      }
      // The tag already stands for the first byte, so the count starts at 1: a size of 4 writes
      // three zeros.
      for (std::uint64_t i = 1; i < size; ++i) ar.serialize_uint(std::uint8_t{0});
      return ar.good();
    } else {
      size = 1;  // the tag
      while (ar.good() && !ar.at_end()) {
        // Tested before another byte is read, so 255 bytes with the tag still pass and a 256th
        // fails.
        if (size >= TX_EXTRA_PADDING_MAX_COUNT) {
          ar.set_fail();
          return false;
        }
        std::uint8_t zero = 0;
        ar.serialize_uint(zero);
        // A nonzero byte fails the field instead of ending it, so no other field can follow
        // padding.
        if (!ar.good() || zero != 0) {
          ar.set_fail();
          return false;
        }
        ++size;
      }
      return ar.good();
    }
  }
};

struct tx_extra_pub_key {
  crypto::public_key pub_key{};

  BEGIN_SERIALIZE()
  FIELD(pub_key);
  END_SERIALIZE()
};

struct tx_extra_nonce {
  std::string nonce;

  template <bool W, template <bool> class Archive>
  bool member_do_serialize(Archive<W>& ar) {
    FIELD(nonce);
    // Applies in both directions, after the string has gone through the archive: a writer that
    // fails here has already put out bytes, so its output must be dropped.
    if (nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) {
      ar.set_fail();
      return false;
    }
    return ar.good();
  }
};

// The body is a byte string that holds exactly a varint depth and the root.
struct tx_extra_merge_mining_tag {
  std::uint64_t depth = 0;
  crypto::hash merkle_root{};

  template <bool W, template <bool> class Archive>
  bool member_do_serialize(Archive<W>& ar) {
    if constexpr (W) {
      std::ostringstream oss;
      binary_archive<true> inner(oss);
      inner.serialize_uvarint(depth);
      inner.serialize_blob(merkle_root.data, sizeof merkle_root.data);
      if (!inner.good()) {
        ar.set_fail();
        return false;
      }
      std::string field = oss.str();
      return do_serialize(ar, field);
    } else {
      std::string field;
      if (!do_serialize(ar, field) || !ar.good()) return false;
      binary_archive<false> inner{tesso::strspan(field)};
      std::uint64_t d = 0;
      inner.serialize_uvarint(d);
      // The root must fill the rest exactly. A depth of 5 takes one varint byte, so the string is
      // 33 bytes long; 32 or 34 would fail.
      if (!inner.good() || inner.bytes_left() != sizeof merkle_root.data) {
        ar.set_fail();
        return false;
      }
      inner.serialize_blob(merkle_root.data, sizeof merkle_root.data);
      depth = d;
      return inner.good();
    }
  }
};

// The keys of a transaction's extra outputs, one per output when any output goes to a subaddress.
struct tx_extra_additional_pub_keys {
  std::vector<crypto::public_key> data;

  BEGIN_SERIALIZE()
  FIELD(data);
  END_SERIALIZE()
};

// An opaque byte string some miners put in the extra.
struct tx_extra_opaque_data {
  std::vector<std::uint8_t> data;

  BEGIN_SERIALIZE()
  FIELD(data);
  END_SERIALIZE()
};

// A default-constructed variant holds its first alternative, so a fresh field counts as padding
// until something is read into it.
typedef boost::variant<tx_extra_padding, tx_extra_pub_key, tx_extra_nonce, tx_extra_merge_mining_tag,
                       tx_extra_additional_pub_keys, tx_extra_opaque_data>
    tx_extra_field;

}  // namespace cryptonote

VARIANT_TAG(cryptonote::tx_extra_padding, TX_EXTRA_TAG_PADDING, "padding")
VARIANT_TAG(cryptonote::tx_extra_pub_key, TX_EXTRA_TAG_PUBKEY, "pubkey")
VARIANT_TAG(cryptonote::tx_extra_nonce, TX_EXTRA_NONCE, "nonce")
VARIANT_TAG(cryptonote::tx_extra_merge_mining_tag, TX_EXTRA_MERGE_MINING_TAG, "mm_tag")
VARIANT_TAG(cryptonote::tx_extra_additional_pub_keys, TX_EXTRA_TAG_ADDITIONAL_PUBKEYS, "additional_tx_keys")
VARIANT_TAG(cryptonote::tx_extra_opaque_data, TX_EXTRA_TAG_OPAQUE_DATA, "opaque_data")
