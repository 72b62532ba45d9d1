#pragma once
// JSON forms of chain and RPC values: writers append compact JSON to a writer
// over a byte_stream, readers fill a value from a parsed document and throw a
// JSON_ERROR subclass when the shape is wrong. Readers never log or catch.

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tesso/byte_stream.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "tesso/hex.h"
#include "chain_types/rctTypes.h"
#include "tesso/span.h"

namespace cryptonote {
// Records whose JSON forms are declared here; their definitions stay out of
// this widely included header.
struct block_complete_entry;
struct tx_blob_entry;
struct tx_block_template_backlog_entry;
struct connection_info;
namespace rpc {
struct peer;
struct hard_fork_info;
struct output_amount_count;
struct output_amount_and_index;
struct output_key_mask_unlocked;
struct output_key_and_amount_index;
struct amount_with_random_outputs;
struct error;
struct BlockHeaderResponse;
struct output_distribution;
struct DaemonInfo;
struct transaction_info;
struct tx_in_pool;
struct block_with_transactions;
}  // namespace rpc

namespace json {

using writer = rapidjson::Writer<tesso::byte_stream>;

class JSON_ERROR : public std::exception {
 public:
  const char* what() const noexcept override { return m.c_str(); }

 protected:
  JSON_ERROR() = default;
  explicit JSON_ERROR(std::string message) : m(std::move(message)) {}

  std::string m;
};

class PARSE_FAIL : public JSON_ERROR {
 public:
  PARSE_FAIL() : JSON_ERROR("Failed to parse the json request") {}
};

class WRONG_TYPE : public JSON_ERROR {
 public:
  explicit WRONG_TYPE(const char* type) : JSON_ERROR(std::string("Json value has incorrect type, expected: ") + type) {}
};

class MISSING_KEY : public JSON_ERROR {
 public:
  explicit MISSING_KEY(const char* key) : JSON_ERROR(std::string("Key \"") + key + "\" missing from object.") {}
};

class BAD_INPUT : public JSON_ERROR {
 public:
  BAD_INPUT() : JSON_ERROR("An item failed to convert from json object to native object") {}
};

// Fixed-size byte records written as exactly two hex digits per byte.
template <typename T>
struct is_to_hex : std::false_type {};
template <>
struct is_to_hex<crypto::hash> : std::true_type {};
template <>
struct is_to_hex<crypto::public_key> : std::true_type {};
template <>
struct is_to_hex<crypto::key_image> : std::true_type {};
template <>
struct is_to_hex<crypto::signature> : std::true_type {};
template <>
struct is_to_hex<crypto::view_tag> : std::true_type {};
template <>
struct is_to_hex<rct::key> : std::true_type {};

}  // namespace json
}  // namespace cryptonote

namespace sfinae {
// Byte vectors are hex strings, not arrays.
template <typename T>
struct is_vector_like : std::false_type {};
template <typename T, typename A>
struct is_vector_like<std::vector<T, A>> : std::integral_constant<bool, !std::is_same<T, std::uint8_t>::value> {};
template <typename T>
struct is_vector_like<tesso::span<T>> : std::true_type {};
template <typename T, typename A>
struct is_vector_like<std::list<T, A>> : std::true_type {};

template <typename T>
struct is_map_like : std::false_type {};
template <typename K, typename V, typename H, typename E, typename A>
struct is_map_like<std::unordered_map<K, V, H, E, A>> : cryptonote::json::is_to_hex<K> {};
}  // namespace sfinae

namespace cryptonote {
namespace json {

// Fills a fixed-size span from a hex string of exactly twice its size.
void read_hex(const rapidjson::Value& src, tesso::span<std::uint8_t> dest);

// Primitives. Narrower integers are written through the 32-bit writers.
template <typename T>
typename std::enable_if<std::is_same<T, bool>::value>::type toJsonValue(writer& dest, T value) {
  dest.Bool(value);
}
template <typename T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type toJsonValue(writer& dest,
                                                                                                       T value) {
  if (std::is_signed<T>::value) {
    if (sizeof(T) <= sizeof(int))
      dest.Int(static_cast<int>(value));
    else
      dest.Int64(static_cast<std::int64_t>(value));
  } else {
    if (sizeof(T) <= sizeof(unsigned))
      dest.Uint(static_cast<unsigned>(value));
    else
      dest.Uint64(static_cast<std::uint64_t>(value));
  }
}
void toJsonValue(writer& dest, boost::string_ref value);
inline void toJsonValue(writer& dest, const std::string& value) { toJsonValue(dest, boost::string_ref(value)); }
inline void toJsonValue(writer& dest, const char* value) { toJsonValue(dest, boost::string_ref(value)); }

void fromJsonValue(const rapidjson::Value& src, bool& dest);
void fromJsonValue(const rapidjson::Value& src, char& dest);
void fromJsonValue(const rapidjson::Value& src, signed char& dest);
void fromJsonValue(const rapidjson::Value& src, unsigned char& dest);
void fromJsonValue(const rapidjson::Value& src, short& dest);
void fromJsonValue(const rapidjson::Value& src, unsigned short& dest);
void fromJsonValue(const rapidjson::Value& src, int& dest);
void fromJsonValue(const rapidjson::Value& src, unsigned int& dest);
void fromJsonValue(const rapidjson::Value& src, long& dest);
void fromJsonValue(const rapidjson::Value& src, unsigned long& dest);
void fromJsonValue(const rapidjson::Value& src, long long& dest);
void fromJsonValue(const rapidjson::Value& src, unsigned long long& dest);
// Up to the first NUL.
void fromJsonValue(const rapidjson::Value& src, std::string& dest);

// Byte vectors: lowercase hex of any even length.
void toJsonValue(writer& dest, const std::vector<std::uint8_t>& value);
void fromJsonValue(const rapidjson::Value& src, std::vector<std::uint8_t>& dest);

// Hex records, encoded on the stack: no allocation per value.
template <typename T>
typename std::enable_if<is_to_hex<T>::value>::type toJsonValue(writer& dest, const T& value) {
  char buffer[sizeof(T) * 2];
  tesso::to_hex::buffer_unchecked(buffer, tesso::as_byte_span(value));
  dest.String(buffer, sizeof(buffer));
}
template <typename T>
typename std::enable_if<is_to_hex<T>::value>::type fromJsonValue(const rapidjson::Value& src, T& dest) {
  read_hex(src, tesso::as_mut_byte_span(dest));
}

// Transaction inputs and outputs.
void toJsonValue(writer& dest, const txin_gen& value);
void toJsonValue(writer& dest, const txin_to_script& value);
void toJsonValue(writer& dest, const txin_to_scripthash& value);
void toJsonValue(writer& dest, const txin_to_key& value);
void toJsonValue(writer& dest, const txin_from_stake& value);
void toJsonValue(writer& dest, const txout_to_script& value);
void toJsonValue(writer& dest, const txout_to_scripthash& value);
void toJsonValue(writer& dest, const txout_to_key& value);
void toJsonValue(writer& dest, const txout_to_tagged_key& value);
void toJsonValue(writer& dest, const txout_to_stake& value);
void toJsonValue(writer& dest, const tx_out& value);
void toJsonValue(writer& dest, const txin_variant& value);

void fromJsonValue(const rapidjson::Value& src, txin_gen& dest);
void fromJsonValue(const rapidjson::Value& src, txin_to_script& dest);
void fromJsonValue(const rapidjson::Value& src, txin_to_scripthash& dest);
void fromJsonValue(const rapidjson::Value& src, txin_to_key& dest);
void fromJsonValue(const rapidjson::Value& src, txin_from_stake& dest);
void fromJsonValue(const rapidjson::Value& src, txout_to_script& dest);
void fromJsonValue(const rapidjson::Value& src, txout_to_scripthash& dest);
void fromJsonValue(const rapidjson::Value& src, txout_to_key& dest);
void fromJsonValue(const rapidjson::Value& src, txout_to_tagged_key& dest);
void fromJsonValue(const rapidjson::Value& src, txout_to_stake& dest);
void fromJsonValue(const rapidjson::Value& src, tx_out& dest);
void fromJsonValue(const rapidjson::Value& src, txin_variant& dest);

// Writes the held input's tag as a key, then its object; the caller opens
// and closes the enclosing object.
struct add_input : boost::static_visitor<void> {
  explicit add_input(writer& dest) : dest(dest) {}
  void operator()(const txin_gen& value) const;
  void operator()(const txin_to_script& value) const;
  void operator()(const txin_to_scripthash& value) const;
  void operator()(const txin_to_key& value) const;
  void operator()(const txin_from_stake& value) const;
  writer& dest;
};

// RingCT. The signature writer takes the owning transaction's pruned flag:
// a pruned signature carries no prunable part.
void toJsonValue(writer& dest, const rct::ecdhTuple& value);
void toJsonValue(writer& dest, const rct::boroSig& value);
void toJsonValue(writer& dest, const rct::rangeSig& value);
void toJsonValue(writer& dest, const rct::Bulletproof& value);
void toJsonValue(writer& dest, const rct::BulletproofPlus& value);
void toJsonValue(writer& dest, const rct::mgSig& value);
void toJsonValue(writer& dest, const rct::clsag& value);
void toJsonValue(writer& dest, const rct::rctSig& value, bool pruned);

// A commitment alone: the destination key becomes 32 zero bytes.
void fromJsonValue(const rapidjson::Value& src, rct::ctkey& dest);
void fromJsonValue(const rapidjson::Value& src, rct::ecdhTuple& dest);
void fromJsonValue(const rapidjson::Value& src, rct::boroSig& dest);
void fromJsonValue(const rapidjson::Value& src, rct::rangeSig& dest);
void fromJsonValue(const rapidjson::Value& src, rct::Bulletproof& dest);
void fromJsonValue(const rapidjson::Value& src, rct::BulletproofPlus& dest);
void fromJsonValue(const rapidjson::Value& src, rct::mgSig& dest);
void fromJsonValue(const rapidjson::Value& src, rct::clsag& dest);
void fromJsonValue(const rapidjson::Value& src, rct::rctSig& dest);

// Transactions, blocks and block entries.
void toJsonValue(writer& dest, const transaction& value);
void toJsonValue(writer& dest, const block& value);
void toJsonValue(writer& dest, const tx_blob_entry& value);
void toJsonValue(writer& dest, const block_complete_entry& value);
void toJsonValue(writer& dest, const tx_block_template_backlog_entry& value);

void fromJsonValue(const rapidjson::Value& src, transaction& dest);
void fromJsonValue(const rapidjson::Value& src, block& dest);
// "blob" and "block" are read with their whole stored length, zero bytes included.
void fromJsonValue(const rapidjson::Value& src, tx_blob_entry& dest);
void fromJsonValue(const rapidjson::Value& src, block_complete_entry& dest);
void fromJsonValue(const rapidjson::Value& src, tx_block_template_backlog_entry& dest);

// RPC records.
void toJsonValue(writer& dest, const connection_info& value);
void toJsonValue(writer& dest, const rpc::peer& value);
void toJsonValue(writer& dest, const rpc::hard_fork_info& value);
void toJsonValue(writer& dest, const rpc::output_amount_count& value);
void toJsonValue(writer& dest, const rpc::output_amount_and_index& value);
void toJsonValue(writer& dest, const rpc::output_key_mask_unlocked& value);
void toJsonValue(writer& dest, const rpc::output_key_and_amount_index& value);
void toJsonValue(writer& dest, const rpc::amount_with_random_outputs& value);
void toJsonValue(writer& dest, const rpc::error& value);
void toJsonValue(writer& dest, const rpc::BlockHeaderResponse& value);
void toJsonValue(writer& dest, const rpc::output_distribution& value);
void toJsonValue(writer& dest, const rpc::DaemonInfo& value);
void toJsonValue(writer& dest, const rpc::transaction_info& value);
void toJsonValue(writer& dest, const rpc::tx_in_pool& value);
void toJsonValue(writer& dest, const rpc::block_with_transactions& value);

void fromJsonValue(const rapidjson::Value& src, connection_info& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::peer& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::hard_fork_info& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::output_amount_count& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::output_amount_and_index& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::output_key_mask_unlocked& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::output_key_and_amount_index& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::amount_with_random_outputs& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::error& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::BlockHeaderResponse& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::output_distribution& dest);
// The 128-bit members are set only once every key has been read.
void fromJsonValue(const rapidjson::Value& src, rpc::DaemonInfo& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::transaction_info& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::tx_in_pool& dest);
void fromJsonValue(const rapidjson::Value& src, rpc::block_with_transactions& dest);

// An already parsed value written back as it was parsed (the echoed request id).
void toJsonValue(writer& dest, const rapidjson::Value& value);

// Overloads for further types are declared above this line, so that the
// container templates below see them.

template <typename T>
typename std::enable_if<sfinae::is_vector_like<T>::value>::type toJsonValue(writer& dest, const T& value) {
  dest.StartArray();
  for (const auto& item : value) toJsonValue(dest, item);
  dest.EndArray();
}

template <typename T, typename A>
typename std::enable_if<sfinae::is_vector_like<std::vector<T, A>>::value>::type fromJsonValue(
    const rapidjson::Value& src, std::vector<T, A>& dest) {
  if (!src.IsArray()) throw WRONG_TYPE("json array");
  dest.clear();
  dest.reserve(src.Size());
  for (const auto& item : src.GetArray()) {
    dest.emplace_back();
    fromJsonValue(item, dest.back());
  }
}

// Elements appended in array order.
template <typename T, typename A>
void fromJsonValue(const rapidjson::Value& src, std::list<T, A>& dest) {
  if (!src.IsArray()) throw WRONG_TYPE("json array");
  dest.clear();
  for (const auto& item : src.GetArray()) {
    dest.emplace_back();
    fromJsonValue(item, dest.back());
  }
}

template <typename T>
typename std::enable_if<sfinae::is_map_like<T>::value>::type toJsonValue(writer& dest, const T& value) {
  dest.StartObject();
  for (const auto& entry : value) {
    char key[sizeof(typename T::key_type) * 2];
    tesso::to_hex::buffer_unchecked(key, tesso::as_byte_span(entry.first));
    dest.Key(key, sizeof(key));
    toJsonValue(dest, entry.second);
  }
  dest.EndObject();
}

// With a repeated key the first member's value stays.
template <typename T>
typename std::enable_if<sfinae::is_map_like<T>::value>::type fromJsonValue(const rapidjson::Value& src, T& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  dest.clear();
  for (const auto& member : src.GetObject()) {
    typename T::key_type key;
    read_hex(member.name, tesso::as_mut_byte_span(key));
    typename T::mapped_type value{};
    fromJsonValue(member.value, value);
    dest.emplace(key, std::move(value));
  }
}

// Record members: the key is written byte for byte, and read by exact name.
template <typename T>
void write_member(writer& dest, boost::string_ref key, const T& value) {
  dest.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  toJsonValue(dest, value);
}

template <typename T>
void read_member(const rapidjson::Value& object, const char* key, T& field) {
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd()) throw MISSING_KEY(key);
  T value{};
  fromJsonValue(member->value, value);
  field = std::move(value);
}

namespace detail {
// The unsigned 64-bit test, then the range test of a target whose maximum is
// `max` (a 32-bit unsigned long).
std::uint64_t to_uint64(const rapidjson::Value& src, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());
// The signed 64-bit test, then the range test of [min, max] (a 32-bit long).
std::int64_t to_int64(const rapidjson::Value& src, std::int64_t min, std::int64_t max);
}  // namespace detail

}  // namespace json
}  // namespace cryptonote
