// The conventions every RPC message shares, shown on the node status
// commands, and the wire form of those commands.

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/hash.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
using tesso::serialization::load_t_from_json;

namespace rpctest {
// Blob forms and an optional bool defaulting to true; no status command has them.
struct blob_record : rpc_response_base {
  // Travels as one string of exactly 32 raw bytes.
  crypto::hash txid;
  // Travels as one string with the hashes end to end: two of them make 64 bytes.
  std::vector<crypto::hash> block_ids;
  // Stands behind the blobs in the map, so its value shows whether a load went on after a bad
  // blob.
  std::uint64_t after = 0;
  // Starts as false although the map's default is true, so an untouched record writes this field.
  bool do_sanity_checks = false;
  KV_FIELDS(blob_record, KV_BASE(rpc_response_base), KV_BLOB(txid), KV_BLOBS(block_ids), KV(after),
            KV_OPT(do_sanity_checks, true))
};

// Bytes count up from the seed: 1 gives 1 to 32, 2 gives 2 to 33. No two positions in a hash
// match, so shifted bytes show.
crypto::hash hash_of(char seed) {
  crypto::hash h;
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<char>(seed + i);
  return h;
}
}  // namespace rpctest

using rpctest::top_keys;
using Keys = std::vector<std::string>;

// The tests count log lines per load, so they rely on each call of errors() handing over the lines
// gathered so far and leaving none for the next check.
class RpcMessages : public rpctest::RpcLogTest {};

TEST_F(RpcMessages, BaseRecordKeysGoOutInByteOrder) {
  struct_init<rpc_access_response_base> r;
  // Pins the sorted order of the keys, which holds whatever order the map declares.
  EXPECT_EQ(top_keys(rpctest::to_json(r)), (Keys{"credits", "status", "top_hash", "untrusted"}));
  // Plain fields are written at 0, false and empty alike.
  EXPECT_EQ(rpctest::to_json(r), R"({"credits":0,"status":"","top_hash":"","untrusted":false})");
}

TEST_F(RpcMessages, OptionalFieldsAreWrittenOnlyAwayFromTheirDefault) {
  struct_init<COMMAND_RPC_GET_INFO::response_t> info;
  Keys keys = top_keys(rpctest::to_json(info));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "block_weight_limit"), 0);
  std::string bin = rpctest::to_binary(info);
  // Binary output carries key names as plain text, so a byte search finds them. The plain field on
  // the next line proves that the search works.
  EXPECT_EQ(bin.find("block_weight_limit"), std::string::npos);
  EXPECT_NE(bin.find("block_size_limit"), std::string::npos);

  info.block_weight_limit = 600000;
  bin = rpctest::to_binary(info);
  struct_init<COMMAND_RPC_GET_INFO::response_t> back;
  ASSERT_TRUE(rpctest::from_binary(back, bin));
  EXPECT_EQ(back.block_weight_limit, 600000u);
  // A value other than the default goes in first; otherwise the 0 below could simply be what was
  // there before the load.
  back.block_weight_limit = 5;
  ASSERT_TRUE(load_t_from_json(back, "{}"));
  EXPECT_EQ(back.block_weight_limit, 0u);

  // Default true: absent when true, false written, missing loads true.
  rpctest::blob_record b;
  b.do_sanity_checks = true;
  keys = top_keys(rpctest::to_json(b));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "do_sanity_checks"), 0);
  // Away from the default now, so the field has to appear, even though false is the value a plain
  // bool starts with.
  b.do_sanity_checks = false;
  EXPECT_NE(rpctest::to_json(b).find("\"do_sanity_checks\":false"), std::string::npos);
  struct_init<rpctest::blob_record> fresh;
  ASSERT_TRUE(load_t_from_json(fresh, "{}"));
  EXPECT_TRUE(fresh.do_sanity_checks);
}

TEST_F(RpcMessages, EmptyObjectAndUnknownKeys) {
  struct_init<COMMAND_RPC_HARD_FORK_INFO::request_t> req;
  // The version inside the unknown object must not reach the request's own version, which stays 0.
  ASSERT_TRUE(load_t_from_json(req, R"({"unknown": [1, 2], "other": {"version": 9}})"));
  EXPECT_EQ(req.version, 0u);  // asks about the next version
  EXPECT_EQ(req.client, "");

  struct_init<COMMAND_RPC_SET_LIMIT::request_t> limits;
  ASSERT_TRUE(load_t_from_json(limits, "{}"));
  EXPECT_EQ(limits.limit_down, 0);
  EXPECT_EQ(limits.limit_up, 0);
  // Both limits are signed, so -1 has to arrive as it is.
  ASSERT_TRUE(load_t_from_json(limits, R"({"limit_up": -1, "limit_down": 8192})"));
  EXPECT_EQ(limits.limit_up, -1);
  EXPECT_EQ(limits.limit_down, 8192);

  // These requests must accept an empty body as well as one full of keys they do not know.
  for (const char* body : {"{}", R"({"anything": "x", "height": true})"}) {
    struct_init<COMMAND_RPC_GET_HEIGHT::request_t> h;
    EXPECT_TRUE(load_t_from_json(h, body));
    struct_init<COMMAND_RPC_GET_NET_STATS::request_t> n;
    EXPECT_TRUE(load_t_from_json(n, body));
    struct_init<COMMAND_RPC_GET_LIMIT::request_t> l;
    EXPECT_TRUE(load_t_from_json(l, body));
  }
  // Not JSON at all.
  struct_init<COMMAND_RPC_GET_HEIGHT::request_t> h;
  // Cut off after the colon: text that does not parse is reported by the return value, not by an
  // empty message.
  EXPECT_FALSE(load_t_from_json(h, "{\"a\":"));
  capture->take();
  EXPECT_TRUE(errors().empty());
}

TEST_F(RpcMessages, TextIntoNumbers) {
  struct_init<COMMAND_RPC_GET_INFO::response_t> info;
  // A 64-bit unsigned field takes digits in text and also a UTC time, which becomes seconds since
  // 1970: the start of January 2nd is one day, 86400.
  ASSERT_TRUE(load_t_from_json(info, R"({"height": "12345", "start_time": "1970-01-02T00:00:00Z"})"));
  EXPECT_EQ(info.height, 12345u);
  EXPECT_EQ(info.start_time, 86400u);

  struct_init<COMMAND_RPC_GET_VERSION::response_t> version;
  // The same digits are refused here, because version is a 32-bit field and the text conversion
  // does not apply to it.
  EXPECT_FALSE(load_t_from_json(version, R"({"version": "12345"})"));
  const std::string refusal =
      "WRONG DATA CONVERSION: from type=NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE to type j";
  // A refusal logs two lines, the conversion's own and then the one from the load that it ended.
  // The type names are mangled as by GCC or Clang with libstdc++, where j is unsigned int; another
  // standard library would spell the string type differently.
  EXPECT_EQ(errors(), (Keys{"net.http|" + refusal, "net.http|Exception on unserializing: " + refusal}));
}

// A refused value fails the load after the conversion's own line; what the
// map read before it stays, what comes after keeps its previous value.
TEST_F(RpcMessages, WrongKindOrRangeFailsTheLoad) {
  struct Case {
    const char* body;
    const char* conversion_line;
  };
  // In these lines y is unsigned long long, d is double and b is bool. JSON numbers are stored by
  // their form: 1 as unsigned, -1 as signed, 1.5 as double. A number is not turned into a bool or
  // a string. A null line means that the first message is not pinned.
  const Case cases[] = {
      {R"({"status": "OK", "credits": "lots"})", nullptr},  // digits only for uint64
      {R"({"status": "OK", "credits": -1})",
       "net.http|unexpected int value with signed storage value less than 0, and unsigned receiver value"},
      {R"({"status": "OK", "credits": 1.5})", "net.http|WRONG DATA CONVERSION: from type=d to type y"},
      {R"({"status": "OK", "untrusted": 1})", "net.http|WRONG DATA CONVERSION: from type=y to type b"},
      {R"({"status": 7})",
       "net.http|WRONG DATA CONVERSION: from type=y to type NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    struct_init<COMMAND_RPC_HARD_FORK_INFO::response_t> r;
    // A mark that would reveal the field being overwritten by the failed load.
    r.top_hash = "before";
    EXPECT_FALSE(load_t_from_json(r, c.body));
    const Keys lines = errors();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, so the rest of the line is free to vary.
    EXPECT_EQ(lines.back().rfind("net.http|Exception on unserializing: ", 0), 0u) << lines.back();
    if (c.conversion_line) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], c.conversion_line);
    }
    // Leaves out the case where status itself is the refused value.
    if (std::string(c.body).find("\"status\": \"OK\"") != std::string::npos) {
      EXPECT_EQ(r.status, "OK");
    }
    EXPECT_EQ(r.top_hash, "before");
  }

  // 256 into a uint8, 300 as a hard-fork version.
  for (const char* body : {R"({"version": 256})", R"({"version": 300})"}) {
    // The field is a uint8, so 255 is the largest value that fits and 256 is the first one
    // refused; it must not wrap round to 0.
    struct_init<COMMAND_RPC_HARD_FORK_INFO::request_t> req;
    EXPECT_FALSE(load_t_from_json(req, body));
    const Keys lines = errors();
    ASSERT_EQ(lines.size(), 2u);
    // The text has to start right behind the separator, whichever log channel stands before it.
    EXPECT_EQ(lines[0].find("uint value overhead: try to set value "), lines[0].find('|') + 1);
    EXPECT_NE(lines[0].find(" to type h with max possible value = 255"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("net.http|Exception on unserializing: uint value overhead", 0), 0u);
  }
}

TEST_F(RpcMessages, BlobsAndBlobLists) {
  rpctest::blob_record b;
  b.txid = rpctest::hash_of(1);
  b.block_ids = {rpctest::hash_of(2), rpctest::hash_of(3)};
  b.after = 9;
  struct_init<rpctest::blob_record> back;
  ASSERT_TRUE(rpctest::from_binary(back, rpctest::to_binary(b)));
  EXPECT_EQ(back.txid, b.txid);
  EXPECT_EQ(back.block_ids, b.block_ids);

  tesso::serialization::portable_storage ps;
  // One byte short of a hash. Unlike a refused number, a blob of the wrong size does not fail the
  // load: the member keeps the value from the round trip above, one line is logged and the later
  // fields are still read.
  ps.set_value("txid", std::string(31, 'a'), nullptr);
  ps.set_value("block_ids", std::string(64, 'b'), nullptr);
  ps.set_value("after", std::uint64_t(5), nullptr);
  // Emptied first, so the two entries found below must come from this load.
  back.block_ids.clear();
  ASSERT_TRUE(back.load(ps));
  EXPECT_EQ(back.txid, rpctest::hash_of(1));  // unchanged
  ASSERT_EQ(back.block_ids.size(), 2u);
  EXPECT_EQ(std::string(back.block_ids[0].data, 32), std::string(32, 'b'));
  EXPECT_EQ(back.after, 5u);
  EXPECT_EQ(errors(), (Keys{"serialization|unserialize_t_val_as_blob: size of N6crypto4hashE = 32, but stored blod "
                            "size = 31, value name = txid"}));

  // All 64 bytes differ, so the cut between the hashes is visible: 0 to 31 go to the first and 32
  // to 63 to the second. The leading zero byte also shows that the data is not cut off as a C
  // string would be.
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += static_cast<char>(i);
  ps.set_value("block_ids", sixty_four, nullptr);
  ASSERT_TRUE(back.load(ps));
  ASSERT_EQ(back.block_ids.size(), 2u);
  EXPECT_EQ(std::string(back.block_ids[0].data, 32), sixty_four.substr(0, 32));
  EXPECT_EQ(std::string(back.block_ids[1].data, 32), sixty_four.substr(32));
  // The storage still holds the 31-byte txid, so the load above logged its size again; that line
  // is dropped before the next check.
  errors();

  // 65 bytes leave a remainder of 1 after two hashes. The whole list is emptied, with no attempt
  // to keep the two complete ones, and the load still goes on to read after.
  ps.set_value("block_ids", sixty_four + "x", nullptr);
  ps.set_value("after", std::uint64_t(6), nullptr);
  ASSERT_TRUE(back.load(ps));
  EXPECT_TRUE(back.block_ids.empty());
  EXPECT_EQ(back.after, 6u);
  const Keys lines = errors();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, because the short txid logs its own line before this one.
  EXPECT_EQ(lines.back(),
            "serialization|size in blob 65 not have not zero modulo for sizeof(value_type) = 32, type "
            "N6crypto4hashE");
}

TEST_F(RpcMessages, GetInfoKeys) {
  struct_init<COMMAND_RPC_GET_INFO::response_t> info;
  const Keys keys = top_keys(rpctest::to_json(info));
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(Keys(keys.begin(), keys.begin() + 3), (Keys{"adjusted_time", "alt_blocks_count", "block_size_limit"}));
  // These optional fields all rest at their defaults in a fresh message and so must be absent.
  for (const char* opt :
       {"block_weight_limit", "block_weight_median", "drav_policy_accounting_version", "drav_original_mined_atomic",
        "zeld_mana_issued_atomic", "drav_staking_issued_atomic", "drav_staking_reserved_atomic",
        "drav_safety_issued_atomic", "drav_staking_active", "zeld_staking_activation_height", "zeld_rules_version"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), opt), 0) << opt;
  for (const char* plain : {"zeld_lane_retarget_activation_height", "zeld_lane_retarget_not_before", "credits",
                            "top_hash", "untrusted", "status", "wide_difficulty"})
    EXPECT_EQ(std::count(keys.begin(), keys.end(), plain), 1) << plain;
  // keys_of counts every named field, and 11 is the number of optional ones in the loop above. A
  // new optional field changes both the list and this number; a new plain field changes neither.
  EXPECT_EQ(keys.size(), rpctest::keys_of<COMMAND_RPC_GET_INFO::response_t>().size() - 11);

  // One optional bool and one optional number away from their defaults, to show that both are
  // written and read back.
  info.drav_staking_active = true;
  info.zeld_rules_version = 2;
  struct_init<COMMAND_RPC_GET_INFO::response_t> back;
  ASSERT_TRUE(load_t_from_json(back, rpctest::to_json(info)));
  EXPECT_TRUE(back.drav_staking_active);
  EXPECT_EQ(back.zeld_rules_version, 2u);
}

TEST_F(RpcMessages, GetVersionTable) {
  struct_init<COMMAND_RPC_GET_VERSION::response_t> v;
  // The major number sits in the upper 16 bits: 3 * 65536 + 14 = 196622, the number loaded at the
  // end of this test. The empty table adds no hard_forks key.
  v.version = (3u << 16) | 14u;
  EXPECT_EQ(top_keys(rpctest::to_json(v)), (Keys{"release", "status", "untrusted", "version"}));

  // The entries are given as version, then height, while the output sorts the keys and puts height
  // first.
  v.hard_forks = {{1, 0}, {16, 2689608}};
  const std::string json = rpctest::to_json(v);
  const auto objects = rpctest::json_object_keys(json);
  // Two table entries and the message around them, which comes last because its list is finished
  // when it closes.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0], (Keys{"height", "hf_version"}));
  EXPECT_EQ(objects[1], (Keys{"height", "hf_version"}));
  EXPECT_NE(json.find(R"("hard_forks":[{"height":0,"hf_version":1},{"height":2689608,"hf_version":16}])"),
            std::string::npos)
      << json;

  // Loading a body without the table empties one that held entries.
  ASSERT_TRUE(load_t_from_json(v, R"({"version": 196622})"));
  EXPECT_TRUE(v.hard_forks.empty());
  EXPECT_EQ(v.version, 196622u);
}

// Type codes: uint64 5, uint32 6, uint8 8, int64 1, string 10, bool 11, object 12; arrays +0x80.
TEST_F(RpcMessages, BinaryTypeCodes) {
  // A key is stored as one length byte followed by its name, with the type code right behind. The
  // length byte keeps "version" from matching the end of "hf_version", where an underscore stands
  // in that place. A missing key gives -1, which is no type code, and the unsigned cast keeps
  // codes from 0x80 up positive.
  auto code_after = [](const std::string& bin, const std::string& key) -> int {
    const std::string marker = std::string(1, static_cast<char>(key.size())) + key;
    const std::size_t at = bin.find(marker);
    return at == std::string::npos ? -1 : static_cast<unsigned char>(bin[at + marker.size()]);
  };
  struct_init<COMMAND_RPC_GET_VERSION::response_t> v;
  // One entry is enough to have the table written and to give the two inner keys something to be
  // found in.
  v.hard_forks = {{1, 0}};
  const std::string bin = rpctest::to_binary(v);
  EXPECT_EQ(code_after(bin, "version"), 6);
  EXPECT_EQ(code_after(bin, "hf_version"), 8);
  EXPECT_EQ(code_after(bin, "height"), 5);
  EXPECT_EQ(code_after(bin, "status"), 10);
  EXPECT_EQ(code_after(bin, "release"), 11);
  // An array of objects: 0x80 + 12 = 0x8C.
  EXPECT_EQ(code_after(bin, "hard_forks"), 0x8C);

  struct_init<COMMAND_RPC_SET_LIMIT::response_t> s;
  // The limit is a signed 64-bit field, so its code differs from the unsigned height above.
  EXPECT_EQ(code_after(rpctest::to_binary(s), "limit_up"), 1);
}
