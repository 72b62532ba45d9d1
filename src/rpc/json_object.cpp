#include "rpc/json_object.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_protocol/block_complete_entry.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/message_data_structs.h"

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

// RingCT.

namespace {

void require_object(const rapidjson::Value& src) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
}

void write_key64(writer& dest, boost::string_ref key, const rct::key64& keys) {
  dest.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  dest.StartArray();
  for (const rct::key& k : keys) toJsonValue(dest, k);
  dest.EndArray();
}

// Read at any length first, so a wrong count is told apart from a wrong key.
void read_key64(const rapidjson::Value& object, const char* key, rct::key64& dest) {
  rct::keyV keys;
  read_member(object, key, keys);
  if (keys.size() != 64) throw WRONG_TYPE("key64 (rct::key[64])");
  std::copy(keys.begin(), keys.end(), dest);
}

// Types 3 to 6 keep their pseudo outputs in the prunable part.
bool pseudo_outs_prunable(std::uint8_t type) { return type >= 3 && type <= 6; }

}  // namespace

void toJsonValue(writer& dest, const rct::ecdhTuple& value) {
  dest.StartObject();
  write_member(dest, "mask", value.mask);
  write_member(dest, "amount", value.amount);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::ecdhTuple& dest) {
  require_object(src);
  read_member(src, "mask", dest.mask);
  read_member(src, "amount", dest.amount);
}

void fromJsonValue(const rapidjson::Value& src, rct::ctkey& dest) {
  rct::key mask;
  fromJsonValue(src, mask);
  dest.dest = rct::key{};
  dest.mask = mask;
}

void toJsonValue(writer& dest, const rct::boroSig& value) {
  dest.StartObject();
  write_key64(dest, "s0", value.s0);
  write_key64(dest, "s1", value.s1);
  write_member(dest, "ee", value.ee);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::boroSig& dest) {
  require_object(src);
  read_key64(src, "s0", dest.s0);
  read_key64(src, "s1", dest.s1);
  read_member(src, "ee", dest.ee);
}

void toJsonValue(writer& dest, const rct::rangeSig& value) {
  dest.StartObject();
  write_member(dest, "asig", value.asig);
  write_key64(dest, "Ci", value.Ci);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::rangeSig& dest) {
  require_object(src);
  read_key64(src, "Ci", dest.Ci);
  const auto asig = src.FindMember("asig");
  if (asig == src.MemberEnd()) throw MISSING_KEY("asig");
  fromJsonValue(asig->value, dest.asig);
}

void toJsonValue(writer& dest, const rct::Bulletproof& value) {
  dest.StartObject();
  write_member(dest, "V", value.V);
  write_member(dest, "A", value.A);
  write_member(dest, "S", value.S);
  write_member(dest, "T1", value.T1);
  write_member(dest, "T2", value.T2);
  write_member(dest, "taux", value.taux);
  write_member(dest, "mu", value.mu);
  write_member(dest, "L", value.L);
  write_member(dest, "R", value.R);
  write_member(dest, "a", value.a);
  write_member(dest, "b", value.b);
  write_member(dest, "t", value.t);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::Bulletproof& dest) {
  require_object(src);
  read_member(src, "V", dest.V);
  read_member(src, "A", dest.A);
  read_member(src, "S", dest.S);
  read_member(src, "T1", dest.T1);
  read_member(src, "T2", dest.T2);
  read_member(src, "taux", dest.taux);
  read_member(src, "mu", dest.mu);
  read_member(src, "L", dest.L);
  read_member(src, "R", dest.R);
  read_member(src, "a", dest.a);
  read_member(src, "b", dest.b);
  read_member(src, "t", dest.t);
}

void toJsonValue(writer& dest, const rct::BulletproofPlus& value) {
  dest.StartObject();
  write_member(dest, "V", value.V);
  write_member(dest, "A", value.A);
  write_member(dest, "A1", value.A1);
  write_member(dest, "B", value.B);
  write_member(dest, "r1", value.r1);
  write_member(dest, "s1", value.s1);
  write_member(dest, "d1", value.d1);
  write_member(dest, "L", value.L);
  write_member(dest, "R", value.R);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::BulletproofPlus& dest) {
  require_object(src);
  read_member(src, "V", dest.V);
  read_member(src, "A", dest.A);
  read_member(src, "A1", dest.A1);
  read_member(src, "B", dest.B);
  read_member(src, "r1", dest.r1);
  read_member(src, "s1", dest.s1);
  read_member(src, "d1", dest.d1);
  read_member(src, "L", dest.L);
  read_member(src, "R", dest.R);
}

void toJsonValue(writer& dest, const rct::mgSig& value) {
  dest.StartObject();
  write_member(dest, "ss", value.ss);
  write_member(dest, "cc", value.cc);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::mgSig& dest) {
  require_object(src);
  read_member(src, "ss", dest.ss);
  read_member(src, "cc", dest.cc);
}

void toJsonValue(writer& dest, const rct::clsag& value) {
  dest.StartObject();
  write_member(dest, "s", value.s);
  write_member(dest, "c1", value.c1);
  write_member(dest, "D", value.D);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::clsag& dest) {
  require_object(src);
  read_member(src, "s", dest.s);
  read_member(src, "c1", dest.c1);
  read_member(src, "D", dest.D);
}

void toJsonValue(writer& dest, const rct::rctSig& value, bool pruned) {
  dest.StartObject();
  write_member(dest, "type", value.type);
  if (value.type != rct::RCTSigNull) {
    write_member(dest, "encrypted", value.ecdhInfo);
    dest.Key("commitments");
    dest.StartArray();
    for (const rct::ctkey& pk : value.outPk) toJsonValue(dest, pk.mask);
    dest.EndArray();
    write_member(dest, "fee", value.txnFee);
  }
  const rct::rctSigPrunable& p = value.p;
  const rct::keyV& pseudo_outs = pseudo_outs_prunable(value.type) ? p.pseudoOuts : value.pseudoOuts;
  // CLSAGs alone do not make a prunable part.
  if (!pruned && (!p.rangeSigs.empty() || !p.bulletproofs.empty() || !p.bulletproofs_plus.empty() ||
                  !p.MGs.empty() || !pseudo_outs.empty())) {
    dest.Key("prunable");
    dest.StartObject();
    write_member(dest, "range_proofs", p.rangeSigs);
    write_member(dest, "bulletproofs", p.bulletproofs);
    write_member(dest, "bulletproofs_plus", p.bulletproofs_plus);
    write_member(dest, "mlsags", p.MGs);
    write_member(dest, "clsags", p.CLSAGs);
    write_member(dest, "pseudo_outs", pseudo_outs);
    dest.EndObject();
  }
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rct::rctSig& dest) {
  require_object(src);
  read_member(src, "type", dest.type);
  if (dest.type != rct::RCTSigNull) {
    read_member(src, "encrypted", dest.ecdhInfo);
    read_member(src, "commitments", dest.outPk);
    read_member(src, "fee", dest.txnFee);
  }
  rct::rctSigPrunable& p = dest.p;
  rct::keyV& pseudo_outs = pseudo_outs_prunable(dest.type) ? p.pseudoOuts : dest.pseudoOuts;
  const auto prunable = src.FindMember("prunable");
  if (prunable == src.MemberEnd()) {
    p.rangeSigs.clear();
    p.bulletproofs.clear();
    p.bulletproofs_plus.clear();
    p.MGs.clear();
    p.CLSAGs.clear();
    pseudo_outs.clear();
    return;
  }
  const rapidjson::Value& part = prunable->value;
  require_object(part);
  // Detached while the part is read: a failure inside leaves it empty.
  rct::keyV outs = std::move(pseudo_outs);
  pseudo_outs.clear();
  read_member(part, "range_proofs", p.rangeSigs);
  read_member(part, "bulletproofs", p.bulletproofs);
  read_member(part, "bulletproofs_plus", p.bulletproofs_plus);
  read_member(part, "mlsags", p.MGs);
  read_member(part, "clsags", p.CLSAGs);
  read_member(part, "pseudo_outs", outs);
  pseudo_outs = std::move(outs);
}

// Transactions, blocks and block entries.

void toJsonValue(writer& dest, const transaction& value) {
  dest.StartObject();
  write_member(dest, "version", value.version);
  write_member(dest, "unlock_time", value.unlock_time);
  if (value.version == 3) write_member(dest, "staking_fee", value.staking_fee);
  write_member(dest, "inputs", value.vin);
  write_member(dest, "outputs", value.vout);
  write_member(dest, "extra", value.extra);
  if (!value.pruned) write_member(dest, "signatures", value.signatures);
  dest.Key("ringct");
  toJsonValue(dest, value.rct_signatures, value.pruned);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, transaction& dest) {
  require_object(src);
  read_member(src, "version", dest.version);
  read_member(src, "unlock_time", dest.unlock_time);
  if (dest.version == 3) read_member(src, "staking_fee", dest.staking_fee);
  else dest.staking_fee = 0;
  read_member(src, "inputs", dest.vin);
  read_member(src, "outputs", dest.vout);
  read_member(src, "extra", dest.extra);
  read_member(src, "ringct", dest.rct_signatures);

  const bool has_signatures = src.HasMember("signatures");
  if (has_signatures) read_member(src, "signatures", dest.signatures);

  // Nothing to verify with: no signatures and no prunable RingCT data.
  const rct::rctSig& rv = dest.rct_signatures;
  const rct::keyV& pseudo_outs = pseudo_outs_prunable(rv.type) ? rv.p.pseudoOuts : rv.pseudoOuts;
  if (!is_coinbase(dest) && rv.p.rangeSigs.empty() && rv.p.bulletproofs.empty() && rv.p.bulletproofs_plus.empty() &&
      rv.p.MGs.empty() && pseudo_outs.empty() && !has_signatures)
    dest.pruned = true;
}

void toJsonValue(writer& dest, const block& value) {
  dest.StartObject();
  write_member(dest, "major_version", value.major_version);
  write_member(dest, "minor_version", value.minor_version);
  write_member(dest, "timestamp", value.timestamp);
  write_member(dest, "prev_id", value.prev_id);
  write_member(dest, "nonce", value.nonce);
  write_member(dest, "miner_tx", value.miner_tx);
  write_member(dest, "tx_hashes", value.tx_hashes);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, block& dest) {
  require_object(src);
  read_member(src, "major_version", dest.major_version);
  read_member(src, "minor_version", dest.minor_version);
  read_member(src, "timestamp", dest.timestamp);
  read_member(src, "prev_id", dest.prev_id);
  read_member(src, "nonce", dest.nonce);
  read_member(src, "miner_tx", dest.miner_tx);
  read_member(src, "tx_hashes", dest.tx_hashes);
}

namespace {
// Raw bytes with their whole stored length, so a zero byte does not cut a
// serialized block or transaction short.
void read_raw(const rapidjson::Value& object, const char* key, std::string& dest) {
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd()) throw MISSING_KEY(key);
  if (!member->value.IsString()) throw WRONG_TYPE("string");
  dest.assign(member->value.GetString(), member->value.GetStringLength());
}
}  // namespace

void toJsonValue(writer& dest, const tx_blob_entry& value) {
  dest.StartObject();
  write_member(dest, "blob", value.blob);
  write_member(dest, "prunable_hash", value.prunable_hash);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, tx_blob_entry& dest) {
  require_object(src);
  read_raw(src, "blob", dest.blob);
  read_member(src, "prunable_hash", dest.prunable_hash);
}

void toJsonValue(writer& dest, const block_complete_entry& value) {
  dest.StartObject();
  write_member(dest, "block", value.block);
  write_member(dest, "transactions", value.txs);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, block_complete_entry& dest) {
  require_object(src);
  read_raw(src, "block", dest.block);
  read_member(src, "transactions", dest.txs);
}

void toJsonValue(writer& dest, const tx_block_template_backlog_entry& value) {
  dest.StartObject();
  write_member(dest, "id", value.id);
  write_member(dest, "weight", value.weight);
  write_member(dest, "fee", value.fee);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, tx_block_template_backlog_entry& dest) {
  require_object(src);
  read_member(src, "id", dest.id);
  read_member(src, "weight", dest.weight);
  read_member(src, "fee", dest.fee);
}

// RPC records.

void toJsonValue(writer& dest, const connection_info& value) {
  dest.StartObject();
  write_member(dest, "incoming", value.incoming);
  write_member(dest, "localhost", value.localhost);
  write_member(dest, "local_ip", value.local_ip);
  write_member(dest, "address_type", value.address_type);
  write_member(dest, "ip", value.ip);
  write_member(dest, "port", value.port);
  write_member(dest, "rpc_port", value.rpc_port);
  write_member(dest, "rpc_credits_per_hash", value.rpc_credits_per_hash);
  write_member(dest, "peer_id", value.peer_id);
  write_member(dest, "recv_count", value.recv_count);
  write_member(dest, "recv_idle_time", value.recv_idle_time);
  write_member(dest, "send_count", value.send_count);
  write_member(dest, "send_idle_time", value.send_idle_time);
  write_member(dest, "state", value.state);
  write_member(dest, "live_time", value.live_time);
  write_member(dest, "avg_download", value.avg_download);
  write_member(dest, "current_download", value.current_download);
  write_member(dest, "avg_upload", value.avg_upload);
  write_member(dest, "current_upload", value.current_upload);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, connection_info& dest) {
  require_object(src);
  read_member(src, "incoming", dest.incoming);
  read_member(src, "localhost", dest.localhost);
  read_member(src, "local_ip", dest.local_ip);
  read_member(src, "address_type", dest.address_type);
  read_member(src, "ip", dest.ip);
  read_member(src, "port", dest.port);
  read_member(src, "rpc_port", dest.rpc_port);
  read_member(src, "rpc_credits_per_hash", dest.rpc_credits_per_hash);
  read_member(src, "peer_id", dest.peer_id);
  read_member(src, "recv_count", dest.recv_count);
  read_member(src, "recv_idle_time", dest.recv_idle_time);
  read_member(src, "send_count", dest.send_count);
  read_member(src, "send_idle_time", dest.send_idle_time);
  read_member(src, "state", dest.state);
  read_member(src, "live_time", dest.live_time);
  read_member(src, "avg_download", dest.avg_download);
  read_member(src, "current_download", dest.current_download);
  read_member(src, "avg_upload", dest.avg_upload);
  read_member(src, "current_upload", dest.current_upload);
}

void toJsonValue(writer& dest, const rpc::peer& value) {
  dest.StartObject();
  write_member(dest, "id", value.id);
  write_member(dest, "ip", value.ip);
  write_member(dest, "port", value.port);
  write_member(dest, "rpc_port", value.rpc_port);
  write_member(dest, "rpc_credits_per_hash", value.rpc_credits_per_hash);
  write_member(dest, "last_seen", value.last_seen);
  write_member(dest, "pruning_seed", value.pruning_seed);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::peer& dest) {
  require_object(src);
  read_member(src, "id", dest.id);
  read_member(src, "ip", dest.ip);
  read_member(src, "port", dest.port);
  read_member(src, "rpc_port", dest.rpc_port);
  read_member(src, "rpc_credits_per_hash", dest.rpc_credits_per_hash);
  read_member(src, "last_seen", dest.last_seen);
  read_member(src, "pruning_seed", dest.pruning_seed);
}

void toJsonValue(writer& dest, const rpc::hard_fork_info& value) {
  dest.StartObject();
  write_member(dest, "version", value.version);
  write_member(dest, "enabled", value.enabled);
  write_member(dest, "window", value.window);
  write_member(dest, "votes", value.votes);
  write_member(dest, "threshold", value.threshold);
  write_member(dest, "voting", value.voting);
  write_member(dest, "state", value.state);
  write_member(dest, "earliest_height", value.earliest_height);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::hard_fork_info& dest) {
  require_object(src);
  read_member(src, "version", dest.version);
  read_member(src, "enabled", dest.enabled);
  read_member(src, "window", dest.window);
  read_member(src, "votes", dest.votes);
  read_member(src, "threshold", dest.threshold);
  read_member(src, "voting", dest.voting);
  read_member(src, "state", dest.state);
  read_member(src, "earliest_height", dest.earliest_height);
}

void toJsonValue(writer& dest, const rpc::output_amount_count& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  write_member(dest, "total_count", value.total_count);
  write_member(dest, "unlocked_count", value.unlocked_count);
  write_member(dest, "recent_count", value.recent_count);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::output_amount_count& dest) {
  require_object(src);
  read_member(src, "amount", dest.amount);
  read_member(src, "total_count", dest.total_count);
  read_member(src, "unlocked_count", dest.unlocked_count);
  read_member(src, "recent_count", dest.recent_count);
}

void toJsonValue(writer& dest, const rpc::output_amount_and_index& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  write_member(dest, "index", value.index);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::output_amount_and_index& dest) {
  require_object(src);
  read_member(src, "amount", dest.amount);
  read_member(src, "index", dest.index);
}

void toJsonValue(writer& dest, const rpc::output_key_mask_unlocked& value) {
  dest.StartObject();
  write_member(dest, "key", value.key);
  write_member(dest, "mask", value.mask);
  write_member(dest, "unlocked", value.unlocked);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::output_key_mask_unlocked& dest) {
  require_object(src);
  read_member(src, "key", dest.key);
  read_member(src, "mask", dest.mask);
  read_member(src, "unlocked", dest.unlocked);
}

void toJsonValue(writer& dest, const rpc::output_key_and_amount_index& value) {
  dest.StartObject();
  write_member(dest, "amount_index", value.amount_index);
  write_member(dest, "key", value.key);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::output_key_and_amount_index& dest) {
  require_object(src);
  read_member(src, "amount_index", dest.amount_index);
  read_member(src, "key", dest.key);
}

void toJsonValue(writer& dest, const rpc::amount_with_random_outputs& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  write_member(dest, "outputs", value.outputs);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::amount_with_random_outputs& dest) {
  require_object(src);
  read_member(src, "amount", dest.amount);
  read_member(src, "outputs", dest.outputs);
}

void toJsonValue(writer& dest, const rpc::error& value) {
  dest.StartObject();
  write_member(dest, "code", value.code);
  write_member(dest, "error_str", value.error_str);
  write_member(dest, "message", value.message);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::error& dest) {
  require_object(src);
  read_member(src, "code", dest.code);
  read_member(src, "error_str", dest.error_str);
  read_member(src, "message", dest.message);
}

void toJsonValue(writer& dest, const rpc::BlockHeaderResponse& value) {
  dest.StartObject();
  write_member(dest, "major_version", value.major_version);
  write_member(dest, "minor_version", value.minor_version);
  write_member(dest, "timestamp", value.timestamp);
  write_member(dest, "prev_id", value.prev_id);
  write_member(dest, "nonce", value.nonce);
  write_member(dest, "height", value.height);
  write_member(dest, "depth", value.depth);
  write_member(dest, "hash", value.hash);
  write_member(dest, "difficulty", value.difficulty);
  write_member(dest, "reward", value.reward);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::BlockHeaderResponse& dest) {
  require_object(src);
  read_member(src, "major_version", dest.major_version);
  read_member(src, "minor_version", dest.minor_version);
  read_member(src, "timestamp", dest.timestamp);
  read_member(src, "prev_id", dest.prev_id);
  read_member(src, "nonce", dest.nonce);
  read_member(src, "height", dest.height);
  read_member(src, "depth", dest.depth);
  read_member(src, "hash", dest.hash);
  read_member(src, "difficulty", dest.difficulty);
  read_member(src, "reward", dest.reward);
}

void toJsonValue(writer& dest, const rpc::output_distribution& value) {
  dest.StartObject();
  write_member(dest, "distribution", value.data.distribution);
  write_member(dest, "amount", value.amount);
  write_member(dest, "start_height", value.data.start_height);
  write_member(dest, "base", value.data.base);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::output_distribution& dest) {
  require_object(src);
  read_member(src, "distribution", dest.data.distribution);
  read_member(src, "amount", dest.amount);
  read_member(src, "start_height", dest.data.start_height);
  read_member(src, "base", dest.data.base);
}

namespace {
std::uint64_t top64(const difficulty_type& value) { return static_cast<std::uint64_t>(value >> 64); }
difficulty_type from_halves(std::uint64_t top, std::uint64_t low) {
  return (difficulty_type(top) << 64) | difficulty_type(low);
}
}  // namespace

void toJsonValue(writer& dest, const rpc::DaemonInfo& value) {
  dest.StartObject();
  write_member(dest, "height", value.height);
  write_member(dest, "target_height", value.target_height);
  write_member(dest, "top_block_height", value.top_block_height);
  write_member(dest, "difficulty", value.difficulty);
  write_member(dest, "difficulty_top64", top64(value.wide_difficulty));
  write_member(dest, "target", value.target);
  write_member(dest, "tx_count", value.tx_count);
  write_member(dest, "tx_pool_size", value.tx_pool_size);
  write_member(dest, "alt_blocks_count", value.alt_blocks_count);
  write_member(dest, "outgoing_connections_count", value.outgoing_connections_count);
  write_member(dest, "incoming_connections_count", value.incoming_connections_count);
  write_member(dest, "white_peerlist_size", value.white_peerlist_size);
  write_member(dest, "grey_peerlist_size", value.grey_peerlist_size);
  write_member(dest, "mainnet", value.mainnet);
  write_member(dest, "testnet", value.testnet);
  write_member(dest, "stagenet", value.stagenet);
  write_member(dest, "nettype", value.nettype);
  write_member(dest, "top_block_hash", value.top_block_hash);
  write_member(dest, "cumulative_difficulty", value.cumulative_difficulty);
  write_member(dest, "cumulative_difficulty_top64", top64(value.wide_cumulative_difficulty));
  write_member(dest, "block_size_limit", value.block_size_limit);
  write_member(dest, "block_weight_limit", value.block_weight_limit);
  write_member(dest, "block_size_median", value.block_size_median);
  write_member(dest, "block_weight_median", value.block_weight_median);
  write_member(dest, "adjusted_time", value.adjusted_time);
  write_member(dest, "start_time", value.start_time);
  write_member(dest, "version", value.version);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::DaemonInfo& dest) {
  require_object(src);
  std::uint64_t difficulty_top64 = 0;
  std::uint64_t cumulative_difficulty_top64 = 0;
  read_member(src, "height", dest.height);
  read_member(src, "target_height", dest.target_height);
  read_member(src, "top_block_height", dest.top_block_height);
  read_member(src, "difficulty", dest.difficulty);
  read_member(src, "difficulty_top64", difficulty_top64);
  read_member(src, "target", dest.target);
  read_member(src, "tx_count", dest.tx_count);
  read_member(src, "tx_pool_size", dest.tx_pool_size);
  read_member(src, "alt_blocks_count", dest.alt_blocks_count);
  read_member(src, "outgoing_connections_count", dest.outgoing_connections_count);
  read_member(src, "incoming_connections_count", dest.incoming_connections_count);
  read_member(src, "white_peerlist_size", dest.white_peerlist_size);
  read_member(src, "grey_peerlist_size", dest.grey_peerlist_size);
  read_member(src, "mainnet", dest.mainnet);
  read_member(src, "testnet", dest.testnet);
  read_member(src, "stagenet", dest.stagenet);
  read_member(src, "nettype", dest.nettype);
  read_member(src, "top_block_hash", dest.top_block_hash);
  read_member(src, "cumulative_difficulty", dest.cumulative_difficulty);
  read_member(src, "cumulative_difficulty_top64", cumulative_difficulty_top64);
  read_member(src, "block_size_limit", dest.block_size_limit);
  read_member(src, "block_weight_limit", dest.block_weight_limit);
  read_member(src, "block_size_median", dest.block_size_median);
  read_member(src, "block_weight_median", dest.block_weight_median);
  read_member(src, "adjusted_time", dest.adjusted_time);
  read_member(src, "start_time", dest.start_time);
  read_member(src, "version", dest.version);
  dest.wide_difficulty = from_halves(difficulty_top64, dest.difficulty);
  dest.wide_cumulative_difficulty = from_halves(cumulative_difficulty_top64, dest.cumulative_difficulty);
}

void toJsonValue(writer& dest, const rpc::transaction_info& value) {
  dest.StartObject();
  write_member(dest, "height", value.height);
  write_member(dest, "in_pool", value.in_pool);
  write_member(dest, "transaction", value.transaction);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::transaction_info& dest) {
  require_object(src);
  read_member(src, "height", dest.height);
  read_member(src, "in_pool", dest.in_pool);
  read_member(src, "transaction", dest.transaction);
}

void toJsonValue(writer& dest, const rpc::tx_in_pool& value) {
  dest.StartObject();
  write_member(dest, "tx", value.tx);
  write_member(dest, "tx_hash", value.tx_hash);
  write_member(dest, "blob_size", value.blob_size);
  write_member(dest, "weight", value.weight);
  write_member(dest, "fee", value.fee);
  write_member(dest, "max_used_block_hash", value.max_used_block_hash);
  write_member(dest, "max_used_block_height", value.max_used_block_height);
  write_member(dest, "kept_by_block", value.kept_by_block);
  write_member(dest, "last_failed_block_hash", value.last_failed_block_hash);
  write_member(dest, "last_failed_block_height", value.last_failed_block_height);
  write_member(dest, "receive_time", value.receive_time);
  write_member(dest, "last_relayed_time", value.last_relayed_time);
  write_member(dest, "relayed", value.relayed);
  write_member(dest, "do_not_relay", value.do_not_relay);
  write_member(dest, "double_spend_seen", value.double_spend_seen);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::tx_in_pool& dest) {
  require_object(src);
  read_member(src, "tx", dest.tx);
  read_member(src, "tx_hash", dest.tx_hash);
  read_member(src, "blob_size", dest.blob_size);
  read_member(src, "weight", dest.weight);
  read_member(src, "fee", dest.fee);
  read_member(src, "max_used_block_hash", dest.max_used_block_hash);
  read_member(src, "max_used_block_height", dest.max_used_block_height);
  read_member(src, "kept_by_block", dest.kept_by_block);
  read_member(src, "last_failed_block_hash", dest.last_failed_block_hash);
  read_member(src, "last_failed_block_height", dest.last_failed_block_height);
  read_member(src, "receive_time", dest.receive_time);
  read_member(src, "last_relayed_time", dest.last_relayed_time);
  read_member(src, "relayed", dest.relayed);
  read_member(src, "do_not_relay", dest.do_not_relay);
  read_member(src, "double_spend_seen", dest.double_spend_seen);
}

void toJsonValue(writer& dest, const rpc::block_with_transactions& value) {
  dest.StartObject();
  write_member(dest, "block", value.block);
  write_member(dest, "transactions", value.transactions);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, rpc::block_with_transactions& dest) {
  require_object(src);
  read_member(src, "block", dest.block);
  read_member(src, "transactions", dest.transactions);
}

void toJsonValue(writer& dest, const rapidjson::Value& value) { value.Accept(dest); }

}  // namespace json
}  // namespace cryptonote
