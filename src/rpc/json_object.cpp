/*
 * Converts blockchain types and RPC records to JSON through a rapidjson writer and back from
 * parsed rapidjson values. Scalars, strings and hex sit at the bottom. Above them, plain records
 * share one key list per type, which write_record walks to print members and read_record walks to
 * fill them. Tagged variants, RingCT signatures and transactions have hand-written pairs, because
 * their keys depend on the value. Readers report bad input by throwing and write straight into the
 * destination, so a failed read can leave a record partly updated.
 */
#include "rpc/json_object.h"

#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/get.hpp>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_basic/block_complete_entry.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/message_data_structs.h"

namespace cryptonote {
namespace json {

namespace {

// The unsigned 32-bit test, then the narrowing test for 16 and 8 bits.
template <typename T>
void to_uint(const rapidjson::Value& src, T& dest) {
  // IsUint is false for negatives, for fractions and for numbers above 32 bits. For an 8-bit
  // target, 300 therefore passes here and fails the next test as an overflow, while 5000000000
  // already fails here as a wrong type.
  if (!src.IsUint()) throw WRONG_TYPE("unsigned integer");
  const unsigned value = src.GetUint();
  if (value > std::numeric_limits<T>::max()) throw WRONG_TYPE("numeric overflow");
  dest = static_cast<T>(value);
}

// The signed narrowing test.
template <typename T, typename S>
void convert_numeric(S value, T& dest) {
  // The limits are widened to S rather than the value narrowed to T, because narrowing first would
  // hide the very overflow being tested. With an int source and a signed 8-bit target, -129
  // underflows, 128 overflows, and -128 and 127 pass.
  if (value < static_cast<S>(std::numeric_limits<T>::min())) throw WRONG_TYPE("numeric underflow");
  if (value > static_cast<S>(std::numeric_limits<T>::max())) throw WRONG_TYPE("numeric overflow");
  dest = static_cast<T>(value);
}

// Serves the signed types narrower than int, and plain char. Whether char reaches down to -128 or
// starts at 0 depends on the platform, and numeric_limits follows it.
template <typename T>
void to_int(const rapidjson::Value& src, T& dest) {
  if (!src.IsInt()) throw WRONG_TYPE("integer");
  convert_numeric(src.GetInt(), dest);
}

// Takes the stored length instead of searching for a terminator, so zero bytes inside the text are
// kept. The view points into the rapidjson value and must not outlive it, and the value must
// already be known to be a string.
boost::string_ref string_of(const rapidjson::Value& src) { return {src.GetString(), src.GetStringLength()}; }

}  // namespace

namespace detail {

// The caller passes the limit because the width of unsigned long differs by platform. With a limit
// of 4294967295, the value 5000000000 passes the type test and is then refused as an overflow;
// with the full 64-bit limit the second test can never fire.
std::uint64_t to_uint64(const rapidjson::Value& src, std::uint64_t max) {
  if (!src.IsUint64()) throw WRONG_TYPE("unsigned integer");
  const std::uint64_t value = src.GetUint64();
  if (value > max) throw WRONG_TYPE("numeric overflow");
  return value;
}

// Signed twin of to_uint64, with a bound at each end so that an error tells which side was
// crossed.
std::int64_t to_int64(const rapidjson::Value& src, std::int64_t min, std::int64_t max) {
  if (!src.IsInt64()) throw WRONG_TYPE("integer");
  const std::int64_t value = src.GetInt64();
  if (value < min) throw WRONG_TYPE("numeric underflow");
  if (value > max) throw WRONG_TYPE("numeric overflow");
  return value;
}

}  // namespace detail

// Decodes hex into a buffer whose size the caller has fixed. Nothing is resized here, unlike in
// the byte vector reader below, so whether the text suits the buffer is left to to_buffer, and its
// false result becomes BAD_INPUT.
void read_hex(const rapidjson::Value& src, tesso::span<std::uint8_t> dest) {
  if (!src.IsString()) throw WRONG_TYPE("string");
  if (!tesso::from_hex::to_buffer(dest, string_of(src))) throw BAD_INPUT();
}

// The length is passed along with the pointer, so the text needs no terminator and may contain
// zero bytes.
void toJsonValue(writer& dest, boost::string_ref value) {
  dest.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void fromJsonValue(const rapidjson::Value& src, bool& dest) {
  if (!src.IsBool()) throw WRONG_TYPE("boolean");
  dest = src.GetBool();
}

// The character types travel as JSON numbers, not as one-letter strings. They and the short types
// go through the narrowing helpers, since rapidjson has no accessor smaller than 32 bits.
void fromJsonValue(const rapidjson::Value& src, char& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, signed char& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, unsigned char& dest) { to_uint(src, dest); }
void fromJsonValue(const rapidjson::Value& src, short& dest) { to_int(src, dest); }
void fromJsonValue(const rapidjson::Value& src, unsigned short& dest) { to_uint(src, dest); }

// No range test follows, because IsInt already accepts just what an int can hold. The same holds
// for the unsigned int, long long and unsigned long long readers.
void fromJsonValue(const rapidjson::Value& src, int& dest) {
  if (!src.IsInt()) throw WRONG_TYPE("integer");
  dest = src.GetInt();
}

void fromJsonValue(const rapidjson::Value& src, unsigned int& dest) {
  if (!src.IsUint()) throw WRONG_TYPE("unsigned integer");
  dest = src.GetUint();
}

// long is 32 bits on Windows and 64 bits on most Unix-like systems. Passing its own limits to the
// 64-bit reader makes the cast lossless on both.
void fromJsonValue(const rapidjson::Value& src, long& dest) {
  dest = static_cast<long>(detail::to_int64(src, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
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

// Bytes become one hex string rather than an array of numbers: the two bytes 1 and 255 give
// "01ff". An empty vector gives an empty string.
void toJsonValue(writer& dest, const std::vector<std::uint8_t>& value) {
  const std::string hex = tesso::to_hex::string(tesso::to_span(value));
  dest.String(hex.data(), static_cast<rapidjson::SizeType>(hex.size()));
}

void fromJsonValue(const rapidjson::Value& src, std::vector<std::uint8_t>& dest) {
  if (!src.IsString()) throw WRONG_TYPE("string");
  const boost::string_ref text = string_of(src);
  // Two hex digits make one byte, so "01ff" sizes the vector to 2. The resize happens before the
  // text is checked, so the old contents of dest are not kept when the read fails.
  dest.resize(text.size() / 2);
  // Integer division drops an odd last digit: "abc" would get a one-byte buffer. Such text has to
  // be refused before the unchecked decoder is handed a bare pointer that carries no size.
  if (text.size() % 2) throw BAD_INPUT();
  if (!tesso::from_hex::to_buffer_unchecked(dest.data(), text)) throw BAD_INPUT();
}

namespace {

// Must run before a member lookup, since rapidjson asserts when FindMember is called on a value
// that is not an object.
void require_object(const rapidjson::Value& src) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
}

// key64 is a plain C array of 64 keys, so it is written element by element as a JSON array. The
// count is not written; read_key64 insists on it instead.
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
  // This test guards the copy below, which writes into a fixed array: a longer list would run past
  // its end and a shorter one would leave old keys behind. Nothing reaches dest until the count is
  // right.
  if (keys.size() != 64) throw WRONG_TYPE("key64 (rct::key[64])");
  std::copy(keys.begin(), keys.end(), dest);
}

// Raw bytes with their whole stored length, so a zero byte does not cut a
// serialized block or transaction short.
void read_raw(const rapidjson::Value& object, const char* key, std::string& dest) {
  const auto member = object.FindMember(key);
  // An absent key and a value of the wrong type raise different errors, so the lookup result has
  // to be tested before the value is touched.
  if (member == object.MemberEnd()) throw MISSING_KEY(key);
  if (!member->value.IsString()) throw WRONG_TYPE("string");
  dest.assign(member->value.GetString(), member->value.GetStringLength());
}

// A serialized block or transaction among a record's members.
template <typename S>
struct raw_text {
  // Only a reference is held, so the wrapper is meant to live no longer than the call it is passed
  // to.
  S& text;
};
// S is deduced as const when a record is being written and as non-const when it is being read,
// which lets the same line in a key list serve both walkers.
template <typename S>
raw_text<S> raw(S& text) {
  return {text};
}
// Lets the walkers recognise the wrapper at compile time, for a const string as well as a writable
// one.
template <typename T>
struct is_raw : std::false_type {};
template <typename S>
struct is_raw<raw_text<S>> : std::true_type {};

// A record's keys and members are listed once, in key order, and walked in
// either direction: members<T>::each(walker, value) hands every key with its
// member to the walker.
template <typename T>
struct members;

// Walker for output. It writes members only; the enclosing object is opened and closed by
// write_record.
struct member_writer {
  writer& dest;
  template <typename T>
  void operator()(const char* key, const T& value) const {
    // The choice has to be made at compile time: value.text does not exist on ordinary members, so
    // a run-time if would not compile. Raw text is unwrapped first and then written like any other
    // string.
    if constexpr (is_raw<T>::value)
      write_member(dest, key, value.text);
    else if constexpr (std::is_same<T, rct::key64>::value)
      write_key64(dest, key, value);
    else
      write_member(dest, key, value);
  }
};

// Walker for input. Keys are looked up by name, so the order of members in the incoming JSON does
// not matter.
struct member_reader {
  const rapidjson::Value& src;
  // The forwarding reference lets one operator take both a record's own members, which are
  // lvalues, and the temporary that raw() returns. Because T may then be a reference type, it is
  // stripped to U before the type tests, which would otherwise fail for lvalues.
  template <typename T>
  void operator()(const char* key, T&& field) const {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (is_raw<U>::value)
      read_raw(src, key, field.text);
    else if constexpr (std::is_same<U, rct::key64>::value)
      read_key64(src, key, field);
    else
      read_member(src, key, field);
  }
};

// Passing a const value makes V const inside each(), which is how the DaemonInfo list knows that
// it is being written. The members come out in the order of the key list, so reordering a list
// changes the JSON text.
template <typename T>
void write_record(writer& dest, const T& value) {
  dest.StartObject();
  members<T>::each(member_writer{dest}, value);
  dest.EndObject();
}

// Members are filled in place, one key after another. If a later key throws, the earlier ones
// already hold their new values, so a caller must not use the record after an exception.
template <typename T>
void read_record(const rapidjson::Value& src, T& value) {
  require_object(src);
  members<T>::each(member_reader{src}, value);
}

// Types 3 to 6 keep their pseudo outputs in the prunable part.
bool pseudo_outs_prunable(std::uint8_t type) { return type >= 3 && type <= 6; }

// Upper half of a 128-bit difficulty, as a plain 64-bit number. For a value of 2^64 + 5 it gives
// 1, and from_halves(1, 5) builds the value again.
std::uint64_t top64(const difficulty_type& value) { return static_cast<std::uint64_t>(value >> 64); }
difficulty_type from_halves(std::uint64_t top, std::uint64_t low) {
  return (difficulty_type(top) << 64) | difficulty_type(low);
}

// This and the specializations below share one shape: F is the walker and V the record, const or
// not. A key added here appears in the output and is asked for on input at the same time, so JSON
// written before the change lacks it.
template <>
struct members<txin_gen> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("height", v.height);
  }
};
template <>
struct members<txin_to_script> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("prev", v.prev);
    f("prevout", v.prevout);
    f("sigset", v.sigset);
  }
};
template <>
struct members<txin_to_scripthash> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("prev", v.prev);
    f("prevout", v.prevout);
    f("script", v.script);
    f("sigset", v.sigset);
  }
};
// The key "key_image" maps to the member k_image. The string is what other programs see, so the
// member can be renamed freely but the key cannot.
template <>
struct members<txin_to_key> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("amount", v.amount);
    f("key_offsets", v.key_offsets);
    f("key_image", v.k_image);
  }
};
template <>
struct members<txin_from_stake> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("transaction_id", v.transaction_id);
    f("output_index", v.output_index);
    f("authorization", v.authorization);
  }
};
template <>
struct members<txout_to_script> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("keys", v.keys);
    f("script", v.script);
  }
};
template <>
struct members<txout_to_scripthash> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("hash", v.hash);
  }
};
template <>
struct members<txout_to_key> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("key", v.key);
  }
};
template <>
struct members<txout_to_tagged_key> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("key", v.key);
    f("view_tag", v.view_tag);
  }
};
template <>
struct members<txout_to_stake> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("key", v.key);
    f("view_tag", v.view_tag);
    f("principal", v.principal);
    f("term_days", v.term_days);
  }
};
template <>
struct members<rct::ecdhTuple> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("mask", v.mask);
    f("amount", v.amount);
  }
};
template <>
struct members<rct::boroSig> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("s0", v.s0);
    f("s1", v.s1);
    f("ee", v.ee);
  }
};
// Some keys differ only in case, such as "A" and "a". rapidjson compares names exactly, so they
// stay separate and their case must be kept.
template <>
struct members<rct::Bulletproof> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("V", v.V);
    f("A", v.A);
    f("S", v.S);
    f("T1", v.T1);
    f("T2", v.T2);
    f("taux", v.taux);
    f("mu", v.mu);
    f("L", v.L);
    f("R", v.R);
    f("a", v.a);
    f("b", v.b);
    f("t", v.t);
  }
};
template <>
struct members<rct::BulletproofPlus> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("V", v.V);
    f("A", v.A);
    f("A1", v.A1);
    f("B", v.B);
    f("r1", v.r1);
    f("s1", v.s1);
    f("d1", v.d1);
    f("L", v.L);
    f("R", v.R);
  }
};
template <>
struct members<rct::mgSig> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("ss", v.ss);
    f("cc", v.cc);
  }
};
template <>
struct members<rct::clsag> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("s", v.s);
    f("c1", v.c1);
    f("D", v.D);
  }
};
// The miner transaction is nested in full, while the other transactions appear only as hashes.
// Their bodies travel elsewhere, for example in the "transactions" of block_with_transactions.
template <>
struct members<block> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("major_version", v.major_version);
    f("minor_version", v.minor_version);
    f("timestamp", v.timestamp);
    f("prev_id", v.prev_id);
    f("nonce", v.nonce);
    f("miner_tx", v.miner_tx);
    f("tx_hashes", v.tx_hashes);
  }
};
// The blob is binary, so it is wrapped to be read back with its stored length; the hash beside it
// takes the ordinary path.
template <>
struct members<tx_blob_entry> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("blob", raw(v.blob));
    f("prunable_hash", v.prunable_hash);
  }
};
// Only the block itself needs the raw wrapper here. Each element of txs is a tx_blob_entry, whose
// own key list wraps its blob. The JSON key for txs is "transactions".
template <>
struct members<block_complete_entry> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("block", raw(v.block));
    f("transactions", v.txs);
  }
};
template <>
struct members<tx_block_template_backlog_entry> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("id", v.id);
    f("weight", v.weight);
    f("fee", v.fee);
  }
};
template <>
struct members<connection_info> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("incoming", v.incoming);
    f("localhost", v.localhost);
    f("local_ip", v.local_ip);
    f("address_type", v.address_type);
    f("ip", v.ip);
    f("port", v.port);
    f("rpc_port", v.rpc_port);
    f("rpc_credits_per_hash", v.rpc_credits_per_hash);
    f("peer_id", v.peer_id);
    f("recv_count", v.recv_count);
    f("recv_idle_time", v.recv_idle_time);
    f("send_count", v.send_count);
    f("send_idle_time", v.send_idle_time);
    f("state", v.state);
    f("live_time", v.live_time);
    f("avg_download", v.avg_download);
    f("current_download", v.current_download);
    f("avg_upload", v.avg_upload);
    f("current_upload", v.current_upload);
  }
};
template <>
struct members<rpc::peer> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("id", v.id);
    f("ip", v.ip);
    f("port", v.port);
    f("rpc_port", v.rpc_port);
    f("rpc_credits_per_hash", v.rpc_credits_per_hash);
    f("last_seen", v.last_seen);
    f("pruning_seed", v.pruning_seed);
  }
};
template <>
struct members<rpc::hard_fork_info> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("version", v.version);
    f("enabled", v.enabled);
    f("window", v.window);
    f("votes", v.votes);
    f("threshold", v.threshold);
    f("voting", v.voting);
    f("state", v.state);
    f("earliest_height", v.earliest_height);
  }
};
template <>
struct members<rpc::output_amount_count> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("amount", v.amount);
    f("total_count", v.total_count);
    f("unlocked_count", v.unlocked_count);
    f("recent_count", v.recent_count);
  }
};
template <>
struct members<rpc::output_amount_and_index> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("amount", v.amount);
    f("index", v.index);
  }
};
template <>
struct members<rpc::output_key_mask_unlocked> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("key", v.key);
    f("mask", v.mask);
    f("unlocked", v.unlocked);
  }
};
template <>
struct members<rpc::output_key_and_amount_index> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("amount_index", v.amount_index);
    f("key", v.key);
  }
};
template <>
struct members<rpc::amount_with_random_outputs> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("amount", v.amount);
    f("outputs", v.outputs);
  }
};
template <>
struct members<rpc::error> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("code", v.code);
    f("error_str", v.error_str);
    f("message", v.message);
  }
};
template <>
struct members<rpc::BlockHeaderResponse> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("major_version", v.major_version);
    f("minor_version", v.minor_version);
    f("timestamp", v.timestamp);
    f("prev_id", v.prev_id);
    f("nonce", v.nonce);
    f("height", v.height);
    f("depth", v.depth);
    f("hash", v.hash);
    f("difficulty", v.difficulty);
    f("reward", v.reward);
  }
};
// The fields of the nested data member are lifted to the same level as the amount, so the JSON
// holds four sibling keys and no "data" object.
template <>
struct members<rpc::output_distribution> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("distribution", v.data.distribution);
    f("amount", v.amount);
    f("start_height", v.data.start_height);
    f("base", v.data.base);
  }
};
template <>
struct members<rpc::transaction_info> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("height", v.height);
    f("in_pool", v.in_pool);
    f("transaction", v.transaction);
  }
};
// Pool facts such as the hash, weight and fee are carried as stored; the walk does not derive them
// from "tx".
template <>
struct members<rpc::tx_in_pool> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("tx", v.tx);
    f("tx_hash", v.tx_hash);
    f("blob_size", v.blob_size);
    f("weight", v.weight);
    f("fee", v.fee);
    f("max_used_block_hash", v.max_used_block_hash);
    f("max_used_block_height", v.max_used_block_height);
    f("kept_by_block", v.kept_by_block);
    f("last_failed_block_hash", v.last_failed_block_hash);
    f("last_failed_block_height", v.last_failed_block_height);
    f("receive_time", v.receive_time);
    f("last_relayed_time", v.last_relayed_time);
    f("relayed", v.relayed);
    f("do_not_relay", v.do_not_relay);
    f("double_spend_seen", v.double_spend_seen);
  }
};
template <>
struct members<rpc::block_with_transactions> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    f("block", v.block);
    f("transactions", v.transactions);
  }
};

// The 128-bit difficulties travel as their low member plus a "_top64"
// number, and are set only once every key has been read.
template <>
struct members<rpc::DaemonInfo> {
  template <typename F, typename V>
  static void each(const F& f, V& v) {
    // These locals give the walker something to refer to for keys that have no member of their
    // own. When writing they hold the halves to print; when reading their starting values are
    // overwritten by the f calls below.
    std::uint64_t difficulty_top64 = top64(v.wide_difficulty);
    std::uint64_t cumulative_difficulty_top64 = top64(v.wide_cumulative_difficulty);
    f("height", v.height);
    f("target_height", v.target_height);
    f("top_block_height", v.top_block_height);
    f("difficulty", v.difficulty);
    f("difficulty_top64", difficulty_top64);
    f("target", v.target);
    f("tx_count", v.tx_count);
    f("tx_pool_size", v.tx_pool_size);
    f("alt_blocks_count", v.alt_blocks_count);
    f("outgoing_connections_count", v.outgoing_connections_count);
    f("incoming_connections_count", v.incoming_connections_count);
    f("white_peerlist_size", v.white_peerlist_size);
    f("grey_peerlist_size", v.grey_peerlist_size);
    f("mainnet", v.mainnet);
    f("testnet", v.testnet);
    f("stagenet", v.stagenet);
    f("nettype", v.nettype);
    f("top_block_hash", v.top_block_hash);
    f("cumulative_difficulty", v.cumulative_difficulty);
    f("cumulative_difficulty_top64", cumulative_difficulty_top64);
    f("block_size_limit", v.block_size_limit);
    f("block_weight_limit", v.block_weight_limit);
    f("block_size_median", v.block_size_median);
    f("block_weight_median", v.block_weight_median);
    f("adjusted_time", v.adjusted_time);
    f("start_time", v.start_time);
    f("version", v.version);
    // When writing, V is const and these assignments would not compile, so the branch is dropped.
    // When reading, it must stay after the f calls, because it joins the low members and the
    // "_top64" locals they filled: a top of 2 and a low of 7 give 2 * 2^64 + 7.
    if constexpr (!std::is_const<V>::value) {
      v.wide_difficulty = from_halves(difficulty_top64, v.difficulty);
      v.wide_cumulative_difficulty = from_halves(cumulative_difficulty_top64, v.cumulative_difficulty);
    }
  }
};

// One alternative of a tagged variant, read into a fresh value.
template <typename T, typename Variant>
void read_alternative(const rapidjson::Value& src, Variant& dest) {
  // The variant is assigned only after the whole alternative has been read, so an exception on the
  // way leaves dest holding its former value.
  T value{};
  fromJsonValue(src, value);
  dest = std::move(value);
}

}  // namespace

// Defines the writer and reader pair for one type. It needs a members<type> specialization above
// it, and suits only types whose keys are the same for every value.
#define ZELD_JSON_RECORD(type)                                                     \
  void toJsonValue(writer& dest, const type& value) { write_record(dest, value); } \
  void fromJsonValue(const rapidjson::Value& src, type& dest) { read_record(src, dest); }

// Inputs.

ZELD_JSON_RECORD(txin_gen)
ZELD_JSON_RECORD(txin_to_script)
ZELD_JSON_RECORD(txin_to_scripthash)
ZELD_JSON_RECORD(txin_to_key)
ZELD_JSON_RECORD(txin_from_stake)

void add_input::operator()(const txin_gen& value) const { write_member(dest, "gen", value); }
// Each overload writes one member whose name tells the alternative. These names must stay equal to
// the strings compared in the txin_variant reader, or written inputs could not be read back.
void add_input::operator()(const txin_to_script& value) const { write_member(dest, "to_script", value); }
void add_input::operator()(const txin_to_scripthash& value) const { write_member(dest, "to_scripthash", value); }
void add_input::operator()(const txin_to_key& value) const { write_member(dest, "to_key", value); }
void add_input::operator()(const txin_from_stake& value) const { write_member(dest, "from_stake", value); }

// The visitor adds a single tagged member, so a key input becomes {"to_key": {...}}. Opening and
// closing the object is done here because the visitor does neither.
void toJsonValue(writer& dest, const txin_variant& value) {
  dest.StartObject();
  boost::apply_visitor(add_input{dest}, value);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, txin_variant& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  // The one member's name selects the alternative, so an object with none or with several has no
  // clear meaning and is refused. The test also guarantees that MemberBegin below points at a real
  // member.
  if (src.MemberCount() != 1) throw MISSING_KEY("Invalid input object");
  const auto& member = *src.MemberBegin();
  const boost::string_ref name = string_of(member.name);
  if (name == "to_key")
    read_alternative<txin_to_key>(member.value, dest);
  else if (name == "from_stake")
    read_alternative<txin_from_stake>(member.value, dest);
  else if (name == "gen")
    read_alternative<txin_gen>(member.value, dest);
  else if (name == "to_script")
    read_alternative<txin_to_script>(member.value, dest);
  else if (name == "to_scripthash")
    read_alternative<txin_to_scripthash>(member.value, dest);
  // Any other name leaves the input as it was.
}

// Output targets.

ZELD_JSON_RECORD(txout_to_script)
ZELD_JSON_RECORD(txout_to_scripthash)
ZELD_JSON_RECORD(txout_to_key)
ZELD_JSON_RECORD(txout_to_tagged_key)
ZELD_JSON_RECORD(txout_to_stake)

namespace {
// Output counterpart of add_input. Its tags are the ones that the tx_out reader compares against.
struct add_target : boost::static_visitor<void> {
  explicit add_target(writer& dest) : dest(dest) {}
  void operator()(const txout_to_script& value) const { write_member(dest, "to_script", value); }
  void operator()(const txout_to_scripthash& value) const { write_member(dest, "to_scripthash", value); }
  void operator()(const txout_to_key& value) const { write_member(dest, "to_key", value); }
  void operator()(const txout_to_tagged_key& value) const { write_member(dest, "to_tagged_key", value); }
  void operator()(const txout_to_stake& value) const { write_member(dest, "to_stake", value); }
  writer& dest;
};
}  // namespace

// The target's tag sits beside the amount instead of inside a "target" object: {"amount": 5,
// "to_key": {...}}.
void toJsonValue(writer& dest, const tx_out& value) {
  dest.StartObject();
  write_member(dest, "amount", value.amount);
  boost::apply_visitor(add_target{dest}, value.target);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, tx_out& dest) {
  if (!src.IsObject()) throw WRONG_TYPE("json object");
  // One member for the amount and one for the target. Since the target's name is not known
  // beforehand, the members are looped over rather than looked up, and may come in either order.
  if (src.MemberCount() != 2) throw MISSING_KEY("Invalid input object");
  for (const auto& member : src.GetObject()) {
    const boost::string_ref name = string_of(member.name);
    if (name == "amount") fromJsonValue(member.value, dest.amount);
    if (name == "to_key")
      read_alternative<txout_to_key>(member.value, dest.target);
    else if (name == "to_stake")
      read_alternative<txout_to_stake>(member.value, dest.target);
    else if (name == "to_tagged_key")
      read_alternative<txout_to_tagged_key>(member.value, dest.target);
    else if (name == "to_script")
      read_alternative<txout_to_script>(member.value, dest.target);
    else if (name == "to_scripthash")
      read_alternative<txout_to_scripthash>(member.value, dest.target);
  }
}

// RingCT.

ZELD_JSON_RECORD(rct::ecdhTuple)
ZELD_JSON_RECORD(rct::boroSig)
ZELD_JSON_RECORD(rct::Bulletproof)
ZELD_JSON_RECORD(rct::BulletproofPlus)
ZELD_JSON_RECORD(rct::mgSig)
ZELD_JSON_RECORD(rct::clsag)

void fromJsonValue(const rapidjson::Value& src, rct::ctkey& dest) {
  // Only the mask half of a ctkey is in the JSON, as a bare key, because "commitments" is written
  // from pk.mask alone. The dest half is zeroed so that a reused object does not keep an old key
  // beside the new mask.
  rct::key mask;
  fromJsonValue(src, mask);
  dest.dest = rct::key{};
  dest.mask = mask;
}

// Written by hand rather than through a key list because the two directions differ: "asig" is
// written first, but "Ci" is read first.
void toJsonValue(writer& dest, const rct::rangeSig& value) {
  dest.StartObject();
  write_member(dest, "asig", value.asig);
  write_key64(dest, "Ci", value.Ci);
  dest.EndObject();
}

// "Ci" is looked up first, so an object lacking both names it.
void fromJsonValue(const rapidjson::Value& src, rct::rangeSig& dest) {
  require_object(src);
  read_key64(src, "Ci", dest.Ci);
  read_member(src, "asig", dest.asig);
}

void toJsonValue(writer& dest, const rct::rctSig& value, bool pruned) {
  dest.StartObject();
  write_member(dest, "type", value.type);
  // A null signature has no amounts, commitments or fee to show, so "type" stands without them.
  // The reader makes the same test and does not ask for these keys.
  if (value.type != rct::RCTSigNull) {
    write_member(dest, "encrypted", value.ecdhInfo);
    dest.Key("commitments");
    dest.StartArray();
    // Only the commitment of each output key is printed, which is the form that the ctkey reader
    // expects.
    for (const rct::ctkey& pk : value.outPk) toJsonValue(dest, pk.mask);
    dest.EndArray();
    write_member(dest, "fee", value.txnFee);
  }
  const rct::rctSigPrunable& p = value.p;
  // The pseudo outputs live in one of two places depending on the type: type 2 uses the list in
  // the signature itself, type 5 the one in p. In the JSON they are under "prunable" in both
  // cases.
  const rct::keyV& pseudo_outs = pseudo_outs_prunable(value.type) ? p.pseudoOuts : value.pseudoOuts;
  // CLSAGs alone do not make a prunable part.
  if (!pruned && (!p.rangeSigs.empty() || !p.bulletproofs.empty() || !p.bulletproofs_plus.empty() || !p.MGs.empty() ||
                  !pseudo_outs.empty())) {
    dest.Key("prunable");
    dest.StartObject();
    // Once the object is open, all six keys are written, empty lists included, since the reader
    // asks for all six whenever "prunable" is present.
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
  // The type has to be read first: it decides whether the next three keys are expected and,
  // further down, which list receives the pseudo outputs.
  read_member(src, "type", dest.type);
  if (dest.type != rct::RCTSigNull) {
    read_member(src, "encrypted", dest.ecdhInfo);
    read_member(src, "commitments", dest.outPk);
    read_member(src, "fee", dest.txnFee);
  }
  rct::rctSigPrunable& p = dest.p;
  rct::keyV& pseudo_outs = pseudo_outs_prunable(dest.type) ? p.pseudoOuts : dest.pseudoOuts;
  const auto prunable = src.FindMember("prunable");
  // No "prunable" key means a pruned signature or one with nothing to prune. The lists are emptied
  // so that a reused dest does not carry proofs from an earlier read, which would also mislead the
  // pruned test in the transaction reader.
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
  // Empty while the part is read, so a failure inside leaves it empty.
  pseudo_outs.clear();
  rct::keyV outs;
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
  // The fee exists only in version 3, so the key is left out for the others, and the reader tests
  // the same version before asking for it.
  if (value.version == 3) write_member(dest, "staking_fee", value.staking_fee);
  write_member(dest, "inputs", value.vin);
  write_member(dest, "outputs", value.vout);
  write_member(dest, "extra", value.extra);
  // The key is written even when the list is empty, because its mere presence tells the reader
  // that the transaction is not pruned.
  if (!value.pruned) write_member(dest, "signatures", value.signatures);
  // The key is written separately because the RingCT writer takes the pruned flag as a third
  // argument, which write_member has no place for.
  dest.Key("ringct");
  toJsonValue(dest, value.rct_signatures, value.pruned);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& src, transaction& dest) {
  require_object(src);
  // Comes before the rest because the version decides whether "staking_fee" must be there. For
  // another version the fee is reset to 0, so that a reused dest does not keep an old one.
  read_member(src, "version", dest.version);
  read_member(src, "unlock_time", dest.unlock_time);
  if (dest.version == 3)
    read_member(src, "staking_fee", dest.staking_fee);
  else
    dest.staking_fee = 0;
  read_member(src, "inputs", dest.vin);
  read_member(src, "outputs", dest.vout);
  read_member(src, "extra", dest.extra);
  read_member(src, "ringct", dest.rct_signatures);

  // Absence is legal here, unlike for the keys above, and it is remembered because the test below
  // depends on whether the key was there, not on how many signatures it held.
  const bool has_signatures = src.HasMember("signatures");
  if (has_signatures) read_member(src, "signatures", dest.signatures);

  // Nothing to verify with: no signatures and no prunable RingCT data.
  const rct::rctSig& rv = dest.rct_signatures;
  const rct::keyV& pseudo_outs = pseudo_outs_prunable(rv.type) ? rv.p.pseudoOuts : rv.pseudoOuts;
  // A coinbase is left out because it spends no earlier output and so lacks proofs even when
  // whole. For example, a pruned type 5 transaction arrives with neither "signatures" nor
  // "prunable", every list is empty, and it is marked pruned. An unpruned one carries at least
  // "signatures": [], which is enough to stop the marking.
  if (!is_coinbase(dest) && rv.p.rangeSigs.empty() && rv.p.bulletproofs.empty() && rv.p.bulletproofs_plus.empty() &&
      rv.p.MGs.empty() && pseudo_outs.empty() && !has_signatures)
    dest.pruned = true;
}

// A block's miner_tx goes through the hand-written transaction pair above, so the version and
// pruning rules apply inside blocks too.
ZELD_JSON_RECORD(block)
ZELD_JSON_RECORD(tx_blob_entry)
ZELD_JSON_RECORD(block_complete_entry)
ZELD_JSON_RECORD(tx_block_template_backlog_entry)

// RPC records.

ZELD_JSON_RECORD(connection_info)
ZELD_JSON_RECORD(rpc::peer)
ZELD_JSON_RECORD(rpc::hard_fork_info)
ZELD_JSON_RECORD(rpc::output_amount_count)
ZELD_JSON_RECORD(rpc::output_amount_and_index)
ZELD_JSON_RECORD(rpc::output_key_mask_unlocked)
ZELD_JSON_RECORD(rpc::output_key_and_amount_index)
ZELD_JSON_RECORD(rpc::amount_with_random_outputs)
ZELD_JSON_RECORD(rpc::error)
ZELD_JSON_RECORD(rpc::BlockHeaderResponse)
ZELD_JSON_RECORD(rpc::output_distribution)
ZELD_JSON_RECORD(rpc::transaction_info)
ZELD_JSON_RECORD(rpc::tx_in_pool)
ZELD_JSON_RECORD(rpc::block_with_transactions)
ZELD_JSON_RECORD(rpc::DaemonInfo)

#undef ZELD_JSON_RECORD

void toJsonValue(writer& dest, const rapidjson::Value& value) { value.Accept(dest); }

}  // namespace json
}  // namespace cryptonote
