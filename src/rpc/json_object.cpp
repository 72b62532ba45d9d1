#include "rpc/json_object.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>

namespace cryptonote {
namespace json {

namespace {

// The unsigned 32-bit test, then the narrowing test for 16 and 8 bits.
template <typename T>
void to_uint(const rapidjson::Value& src, T& dest) {
  if (!src.IsUint()) throw WRONG_TYPE("unsigned integer");
  const unsigned value = src.GetUint();
  if (value > std::numeric_limits<T>::max()) throw WRONG_TYPE("numeric overflow");
  dest = static_cast<T>(value);
}

// The signed narrowing test.
template <typename T, typename S>
void convert_numeric(S value, T& dest) {
  if (value < static_cast<S>(std::numeric_limits<T>::min())) throw WRONG_TYPE("numeric underflow");
  if (value > static_cast<S>(std::numeric_limits<T>::max())) throw WRONG_TYPE("numeric overflow");
  dest = static_cast<T>(value);
}

template <typename T>
void to_int(const rapidjson::Value& src, T& dest) {
  if (!src.IsInt()) throw WRONG_TYPE("integer");
  convert_numeric(src.GetInt(), dest);
}

boost::string_ref string_of(const rapidjson::Value& src) { return {src.GetString(), src.GetStringLength()}; }

}  // namespace

namespace detail {

std::uint64_t to_uint64(const rapidjson::Value& src, std::uint64_t max) {
  if (!src.IsUint64()) throw WRONG_TYPE("unsigned integer");
  const std::uint64_t value = src.GetUint64();
  if (value > max) throw WRONG_TYPE("numeric overflow");
  return value;
}

std::int64_t to_int64(const rapidjson::Value& src, std::int64_t min, std::int64_t max) {
  if (!src.IsInt64()) throw WRONG_TYPE("integer");
  const std::int64_t value = src.GetInt64();
  if (value < min) throw WRONG_TYPE("numeric underflow");
  if (value > max) throw WRONG_TYPE("numeric overflow");
  return value;
}

}  // namespace detail

void read_hex(const rapidjson::Value& src, tesso::span<std::uint8_t> dest) {
  if (!src.IsString()) throw WRONG_TYPE("string");
  if (!tesso::from_hex::to_buffer(dest, string_of(src))) throw BAD_INPUT();
}

void toJsonValue(writer& dest, boost::string_ref value) {
  dest.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void fromJsonValue(const rapidjson::Value& src, bool& dest) {
  if (!src.IsBool()) throw WRONG_TYPE("boolean");
  dest = src.GetBool();
}

void fromJsonValue(const rapidjson::Value& src, char& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, signed char& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, unsigned char& dest) { to_uint(src, dest); }
void fromJsonValue(const rapidjson::Value& src, short& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, unsigned short& dest) { to_uint(src, dest); }

void fromJsonValue(const rapidjson::Value& src, int& dest) {
  if (!src.IsInt()) throw WRONG_TYPE("integer");
  dest = src.GetInt();
}

void fromJsonValue(const rapidjson::Value& src, unsigned int& dest) {
  if (!src.IsUint()) throw WRONG_TYPE("unsigned integer");
  dest = src.GetUint();
}

void fromJsonValue(const rapidjson::Value& src, long& dest) {
  dest = static_cast<long>(
      detail::to_int64(src, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
}

void fromJsonValue(const rapidjson::Value& src, unsigned long& dest) {
  dest = static_cast<unsigned long>(detail::to_uint64(src, std::numeric_limits<unsigned long>::max()));
}

void fromJsonValue(const rapidjson::Value& src, long long& dest) {
  if (!src.IsInt64()) throw WRONG_TYPE("integer");
  dest = src.GetInt64();
}

void fromJsonValue(const rapidjson::Value& src, unsigned long long& dest) {
  if (!src.IsUint64()) throw WRONG_TYPE("unsigned integer");
  dest = src.GetUint64();
}

void fromJsonValue(const rapidjson::Value& src, std::string& dest) {
  if (!src.IsString()) throw WRONG_TYPE("string");
  dest.assign(src.GetString());
}

void toJsonValue(writer& dest, const std::vector<std::uint8_t>& value) {
  const std::string hex = tesso::to_hex::string(tesso::to_span(value));
  dest.String(hex.data(), static_cast<rapidjson::SizeType>(hex.size()));
}

void fromJsonValue(const rapidjson::Value& src, std::vector<std::uint8_t>& dest) {
  if (!src.IsString()) throw WRONG_TYPE("string");
  const boost::string_ref text = string_of(src);
  dest.resize(text.size() / 2);
  if (text.size() % 2) throw BAD_INPUT();
  if (!tesso::from_hex::to_buffer_unchecked(dest.data(), text)) throw BAD_INPUT();
}

// Inputs.

void toJsonValue(writer& dest, const txin_gen& value) {
  dest.StartObject();
  write_member(dest, "height", value.height);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_gen& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "height", dest.height);
}

void toJsonValue(writer& dest, const txin_to_script& value) {
  dest.StartObject();
  write_member(dest, "prev", value.prev);
  write_member(dest, "prevout", value.prevout);
  write_member(dest, "sigset", value.sigset);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_to_script& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "prev", dest.prev);
  read_member(src, "prevout", dest.prevout);
  read_member(src, "sigset", dest.sigset);
}

void toJsonValue(writer& dest, const txin_to_scripthash& value) {
  dest.StartObject();
  write_member(dest, "prev", value.prev);
  write_member(dest, "prevout", value.prevout);
  write_member(dest, "script", value.script);
  write_member(dest, "sigset", value.sigset);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_to_scripthash& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "prev", dest.prev);
  read_member(src, "prevout", dest.prevout);
  read_member(src, "script", dest.script);
  read_member(src, "sigset", dest.sigset);
}

void toJsonValue(writer& dest, const txin_to_key& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  write_member(dest, "key_offsets", value.key_offsets);
  write_member(dest, "key_image", value.k_image);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_to_key& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "amount", dest.amount);
  read_member(src, "key_offsets", dest.key_offsets);
  read_member(src, "key_image", dest.k_image);
}

void toJsonValue(writer& dest, const txin_from_stake& value) {
  dest.StartObject();
  write_member(dest, "transaction_id", value.transaction_id);
  write_member(dest, "output_index", value.output_index);
  write_member(dest, "authorization", value.authorization);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_from_stake& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "transaction_id", dest.transaction_id);
  read_member(src, "output_index", dest.output_index);
  read_member(src, "authorization", dest.authorization);
}

void add_input::operator()(const txin_gen& value) const { write_member(dest, "gen", value); }
void add_input::operator()(const txin_to_script& value) const { write_member(dest, "to_script", value); }
void add_input::operator()(const txin_to_scripthash& value) const { write_member(dest, "to_scripthash", value); }
void add_input::operator()(const txin_to_key& value) const { write_member(dest, "to_key", value); }
void add_input::operator()(const txin_from_stake& value) const { write_member(dest, "from_stake", value); }

void toJsonValue(writer& dest, const txin_variant& value) {
  dest.StartObject();
  boost::apply_visitor(add_input{dest}, value);
  dest.EndObject();
}

namespace {
template <typename T>
void read_alternative(const rapidjson::Value& src, txin_variant& dest) {
  T value{};
  fromJsonValue(src, value);
  dest = std::move(value);
}
}  // namespace

void fromJsonValue(const rapidjson::Value& src, txin_variant& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  if (src.MemberCount() != 1) throw MISSING_KEY("Invalid input object");
  const auto& member = *src.MemberBegin();
  const boost::string_ref name = string_of(member.name);
  if (name == "to_key") read_alternative<txin_to_key>(member.value, dest);
  else if (name == "from_stake") read_alternative<txin_from_stake>(member.value, dest);
  else if (name == "gen") read_alternative<txin_gen>(member.value, dest);
  else if (name == "to_script") read_alternative<txin_to_script>(member.value, dest);
  else if (name == "to_scripthash") read_alternative<txin_to_scripthash>(member.value, dest);
  // Any other name leaves the input as it was.
}

// Output targets.

void toJsonValue(writer& dest, const txout_to_script& value) {
  dest.StartObject();
  write_member(dest, "keys", value.keys);
  write_member(dest, "script", value.script);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txout_to_script& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "keys", dest.keys);
  read_member(src, "script", dest.script);
}

void toJsonValue(writer& dest, const txout_to_scripthash& value) {
  dest.StartObject();
  write_member(dest, "hash", value.hash);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txout_to_scripthash& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "hash", dest.hash);
}

void toJsonValue(writer& dest, const txout_to_key& value) {
  dest.StartObject();
  write_member(dest, "key", value.key);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txout_to_key& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "key", dest.key);
}

void toJsonValue(writer& dest, const txout_to_tagged_key& value) {
  dest.StartObject();
  write_member(dest, "key", value.key);
  write_member(dest, "view_tag", value.view_tag);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txout_to_tagged_key& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "key", dest.key);
  read_member(src, "view_tag", dest.view_tag);
}

void toJsonValue(writer& dest, const txout_to_stake& value) {
  dest.StartObject();
  write_member(dest, "key", value.key);
  write_member(dest, "view_tag", value.view_tag);
  write_member(dest, "principal", value.principal);
  write_member(dest, "term_days", value.term_days);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txout_to_stake& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  read_member(src, "key", dest.key);
  read_member(src, "view_tag", dest.view_tag);
  read_member(src, "principal", dest.principal);
  read_member(src, "term_days", dest.term_days);
}

namespace {
struct add_target : boost::static_visitor<void> {
  explicit add_target(writer& dest) : dest(dest) {}
  void operator()(const txout_to_script& value) const { write_member(dest, "to_script", value); }
  void operator()(const txout_to_scripthash& value) const { write_member(dest, "to_scripthash", value); }
  void operator()(const txout_to_key& value) const { write_member(dest, "to_key", value); }
  void operator()(const txout_to_tagged_key& value) const { write_member(dest, "to_tagged_key", value); }
  void operator()(const txout_to_stake& value) const { write_member(dest, "to_stake", value); }
  writer& dest;
};

template <typename T>
void read_target(const rapidjson::Value& src, txout_target_variant& dest) {
  T value{};
  fromJsonValue(src, value);
  dest = std::move(value);
}
}  // namespace

void toJsonValue(writer& dest, const tx_out& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  boost::apply_visitor(add_target{dest}, value.target);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, tx_out& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  if (src.MemberCount() != 2) throw MISSING_KEY("Invalid input object");
  for (const auto& member : src.GetObject()) {
    const boost::string_ref name = string_of(member.name);
    if (name == "amount") fromJsonValue(member.value, dest.amount);
    if (name == "to_key") read_target<txout_to_key>(member.value, dest.target);
    else if (name == "to_stake") read_target<txout_to_stake>(member.value, dest.target);
    else if (name == "to_tagged_key") read_target<txout_to_tagged_key>(member.value, dest.target);
    else if (name == "to_script") read_target<txout_to_script>(member.value, dest.target);
    else if (name == "to_scripthash") read_target<txout_to_scripthash>(member.value, dest.target);
  }
}

}  // namespace json
}  // namespace cryptonote
