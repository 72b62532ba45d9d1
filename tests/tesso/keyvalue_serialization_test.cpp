/*
 * Pins how structs travel through portable_storage, its binary form and its JSON text, down to
 * exact bytes, return values and log lines. The first part calls the single-key helpers, then runs
 * whole field maps through store and load. The second part holds write_t_to_json, which works
 * straight from a field map, against the text of store_t_to_json as the reference. Tests on the
 * KeyValueSerialization fixture share a log capture that errors() empties. Type names in the
 * expected messages are mangled as GCC and libstdc++ do it, so those checks are tied to that ABI.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_json.h"
#include "tesso/serialization/keyvalue_serialization.h"

using namespace tesso::serialization;

namespace kvtest {
// A 32-byte record standing where a hash or key goes.
struct hash {
  unsigned char data[32];
};
inline bool operator==(const hash& a, const hash& b) { return std::memcmp(a.data, b.data, 32) == 0; }

// The sum is cut to one byte, so a high seed wraps: make_hash(0xF0) gives f0 to ff for i = 0 to
// 15, then 00 to 0f for the rest.
hash make_hash(unsigned char seed) {
  hash h;
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<unsigned char>(seed + i);
  return h;
}

struct peer {
  std::uint64_t id = 0;
  std::uint32_t ip = 0;
  std::string name;
  KV_FIELDS(peer, KV(id), KV(ip), KV(name))
};
inline bool operator==(const peer& a, const peer& b) { return a.id == b.id && a.ip == b.ip && a.name == b.name; }

using notice = std::array<std::uint8_t, 89>;

// The order of the map is also the order of reading: current_height comes before flag, and
// OptionalAndAbsentFields relies on it when flag is refused. A new field also needs a value in
// filled(), a line in expect_same() and its key in the sorted list of the round-trip test.
struct sync_like {
  hash top_id{};
  std::uint64_t current_height = 0;
  bool flag = false;
  std::string status;
  std::vector<hash> m_block_ids;
  std::vector<std::uint64_t> m_block_weights;
  std::vector<std::string> txs;
  std::vector<std::uint64_t> heights;
  std::vector<std::int32_t> spent_status;
  std::list<peer> peers;
  peer best;
  notice update_notice{};
  std::uint32_t pruning_seed = 0;
  storage_entry id;
  // The two forms with a default differ on store: pruning_seed is left out while it is 0, but
  // update_notice is written even when it is all zeros. On load both take their default if the key
  // is absent.
  KV_FIELDS(sync_like, KV_BLOB(top_id), KV(current_height), KV(flag), KV(status), KV_BLOBS(m_block_ids),
            KV_BLOBS(m_block_weights), KV(txs), KV(heights), KV(spent_status), KV(peers), KV(best),
            KV_BLOB_DEFAULT(update_notice, notice{}), KV_OPT(pruning_seed, 0), KV(id))
};
}  // namespace kvtest

namespace {
using kvtest::hash;
using kvtest::make_hash;

// A missing name throws here, so a key that was not stored stops the test at once. The reference
// points into ps and must not be used after that entry is removed.
const storage_entry& at(portable_storage& ps, const std::string& name) { return ps.root().m_named_entries.at(name); }
std::string stored_string(portable_storage& ps, const std::string& name) {
  return std::get<std::string>(at(ps, name).base());
}

kvtest::sync_like filled() {
  kvtest::sync_like s;
  s.top_id = make_hash(1);
  s.current_height = 3000000;
  s.flag = true;
  s.status = "OK";
  s.m_block_ids = {make_hash(10), make_hash(20), make_hash(0xF0)};
  s.m_block_weights = {1, 256, 18446744073709551615ull};
  s.txs = {std::string("\x00\x01\xff", 3), "tx2"};
  s.heights = {5, 6};
  s.spent_status = {0, 1, 2};
  s.peers = {{1, 0x0100007f, "a"}, {2, 0x0200007f, "b\"c"}};
  s.best = {9, 9, "best"};
  // The product passes 255 at i = 86, where 258 is cut to 2, so the notice holds high and low
  // bytes.
  for (std::size_t i = 0; i < s.update_notice.size(); ++i) s.update_notice[i] = static_cast<std::uint8_t>(i * 3);
  s.pruning_seed = 0x182;
  // The cast selects the 64-bit unsigned alternative. Variants holding different alternatives are
  // unequal, so an id that came back from JSON with another number type would fail expect_same().
  s.id = std::uint64_t(7);
  return s;
}

void expect_same(const kvtest::sync_like& a, const kvtest::sync_like& b) {
  EXPECT_EQ(a.top_id, b.top_id);
  EXPECT_EQ(a.current_height, b.current_height);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.m_block_ids, b.m_block_ids);
  EXPECT_EQ(a.m_block_weights, b.m_block_weights);
  EXPECT_EQ(a.txs, b.txs);
  EXPECT_EQ(a.heights, b.heights);
  EXPECT_EQ(a.spent_status, b.spent_status);
  EXPECT_EQ(a.peers, b.peers);
  EXPECT_EQ(a.best, b.best);
  EXPECT_EQ(a.update_notice, b.update_notice);
  EXPECT_EQ(a.pruning_seed, b.pruning_seed);
  EXPECT_EQ(a.id, b.id);
}
}  // namespace

class KeyValueSerialization : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:ERROR", true);
  }
  // Taking the records empties the capture, so a call returns just what was logged since the
  // previous one. The part before the bar is the log category.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.logger + "|" + r.message);
    return out;
  }
};

TEST_F(KeyValueSerialization, PackedBlobs) {
  portable_storage ps;
  EXPECT_TRUE(serialize_stl_container_pod_val_as_blob(std::vector<std::uint64_t>{1, 256}, ps, nullptr, "w"));
  // Each number takes eight bytes, lowest first: 1 becomes 01 and seven zeros, 256 becomes 00 01
  // and six zeros. The length 16 must be given because the literal contains zero bytes.
  EXPECT_EQ(stored_string(ps, "w"), std::string("\x01\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0", 16));

  const std::vector<hash> three = {make_hash(1), make_hash(2), make_hash(3)};
  EXPECT_TRUE(serialize_stl_container_pod_val_as_blob(three, ps, nullptr, "m_block_ids"));
  EXPECT_EQ(stored_string(ps, "m_block_ids").size(), 96u);
  std::vector<hash> v = {make_hash(9)};
  EXPECT_TRUE(unserialize_stl_container_pod_val_as_blob(v, ps, nullptr, "m_block_ids"));
  EXPECT_EQ(v, three);
  std::list<hash> l;
  EXPECT_TRUE(unserialize_stl_container_pod_val_as_blob(l, ps, nullptr, "m_block_ids"));
  EXPECT_EQ(std::vector<hash>(l.begin(), l.end()), three);

  // An empty blob is a whole number of records, namely none, so the read succeeds with an empty
  // container. An absent key empties the container too but returns false, as the end of this test
  // shows.
  ps.set_value("m_block_ids", std::string(), nullptr);
  EXPECT_TRUE(unserialize_stl_container_pod_val_as_blob(v, ps, nullptr, "m_block_ids"));
  EXPECT_TRUE(v.empty());

  v = three;
  // 33 = 32 + 1 leaves one byte over, so the blob cannot be cut into hashes. The three hashes in v
  // are lost although the read fails.
  ps.set_value("m_block_ids", std::string(33, 'x'), nullptr);
  EXPECT_FALSE(unserialize_stl_container_pod_val_as_blob(v, ps, nullptr, "m_block_ids"));
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(errors(), (std::vector<std::string>{"serialization|size in blob 33 not have not zero modulo for "
                                                "sizeof(value_type) = 32, type N6kvtest4hashE"}));

  // Empty containers write nothing and read back empty with false.
  EXPECT_TRUE(serialize_stl_container_pod_val_as_blob(std::vector<hash>(), ps, nullptr, "none"));
  EXPECT_TRUE(serialize_stl_container_t_val(std::vector<std::string>(), ps, nullptr, "none"));
  EXPECT_EQ(ps.root().m_named_entries.count("none"), 0u);
  v = three;
  EXPECT_FALSE(unserialize_stl_container_pod_val_as_blob(v, ps, nullptr, "none"));
  EXPECT_TRUE(v.empty());
}

TEST_F(KeyValueSerialization, RecordBlobs) {
  portable_storage ps;
  hash h = make_hash(5);
  EXPECT_TRUE(serialize_t_val_as_blob(h, ps, nullptr, "top_id"));
  EXPECT_EQ(stored_string(ps, "top_id"), std::string(reinterpret_cast<const char*>(h.data), 32));

  // A hex text, as a JSON client might send, is refused and the hash kept.
  ps.set_value("top_id", std::string(64, 'a'), nullptr);
  // A single record needs its exact size: 64 bytes would pass as a container of two hashes but are
  // refused here. Unlike the containers, the target keeps its old value on failure.
  EXPECT_FALSE(unserialize_t_val_as_blob(h, ps, nullptr, "top_id"));
  EXPECT_EQ(h, make_hash(5));
  EXPECT_EQ(errors(), (std::vector<std::string>{"serialization|unserialize_t_val_as_blob: size of N6kvtest4hashE = "
                                                "32, but stored blod size = 64, value name = top_id"}));

  // The update notice: 89 bytes round-trip; any other length falls back to zeros.
  kvtest::sync_like s = filled();
  portable_storage out;
  s.store(out);
  kvtest::sync_like back;
  ASSERT_TRUE(back.load(out));
  EXPECT_EQ(back.update_notice, s.update_notice);
  // No bytes, one too few and one too many. On the first pass back still holds the notice of s, so
  // finding zeros proves that the default overwrote it while load() went on to return true.
  for (std::size_t len : {0u, 88u, 90u}) {
    out.set_value("update_notice", std::string(len, 'x'), nullptr);
    EXPECT_TRUE(back.load(out));
    EXPECT_EQ(back.update_notice, kvtest::notice{});
    EXPECT_EQ(errors(), (std::vector<std::string>{"serialization|unserialize_t_val_as_blob: size of St5arrayIhLy89EE = "
                                                  "89, but stored blod size = " +
                                                  std::to_string(len) + ", value name = update_notice"}));
  }

  // A number under a blob key fails the message's whole load.
  out.set_value("top_id", std::uint64_t(1), nullptr);
  // The failed conversion logs once and throws; load() catches that, logs again and returns false,
  // hence two lines. Both carry net because the template argument sets the category for the whole
  // load.
  EXPECT_FALSE(back.load<log_category::net>(out));
  const std::string refusal =
      "WRONG DATA CONVERSION: from type=y to type NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
  EXPECT_EQ(errors(), (std::vector<std::string>{"net|" + refusal, "net|Exception on unserializing: " + refusal}));
}

TEST_F(KeyValueSerialization, ValueArrays) {
  portable_storage ps;
  ps.set_value("list", std::string("old"), nullptr);
  EXPECT_TRUE(serialize_stl_container_t_val(std::vector<std::uint64_t>{3, 2, 1}, ps, nullptr, "list"));
  std::vector<std::uint64_t> u;
  EXPECT_TRUE(unserialize_stl_container_t_val(u, ps, nullptr, "list"));
  EXPECT_EQ(u, (std::vector<std::uint64_t>{3, 2, 1}));

  std::vector<std::string> s = {"keep"};
  // Called on its own, the helper lets the conversion error escape as an exception; turning it
  // into false is the job of load(). The container is emptied all the same, so "keep" is gone.
  EXPECT_THROW(unserialize_stl_container_t_val(s, ps, nullptr, "list"), std::runtime_error);
  EXPECT_TRUE(s.empty());
  // Drops the lines of the failed conversion, so that the check for an empty log below speaks for
  // the three quiet keys alone.
  capture->take();

  // Not an array, or absent: empty and false, quietly.
  ps.set_value("scalar", std::uint64_t(1), nullptr);
  ps.open_section("sec", nullptr, true);
  for (const char* key : {"scalar", "sec", "absent"}) {
    u = {9};
    EXPECT_FALSE(unserialize_stl_container_t_val(u, ps, nullptr, key));
    EXPECT_TRUE(u.empty());
  }
  EXPECT_TRUE(errors().empty());

  EXPECT_FALSE(serialize_stl_container_t_val(std::vector<std::string>{"a"}, ps, nullptr, ""));
  EXPECT_EQ(errors(), (std::vector<std::string>{"serialization|failed to insert first value to storage"}));
  EXPECT_EQ(ps.root().m_named_entries.count(""), 0u);

  std::vector<std::int32_t> i = {-1, 5};
  EXPECT_TRUE(serialize_stl_container_t_val(i, ps, nullptr, "spent_status"));
  std::vector<std::int32_t> ib;
  EXPECT_TRUE(unserialize_stl_container_t_val(ib, ps, nullptr, "spent_status"));
  EXPECT_EQ(ib, i);
}

TEST_F(KeyValueSerialization, GenericEntriesAndReplacement) {
  portable_storage ps;
  using base_rw = kv_serialization_overloads_impl_is_base_serializable_types<true>;
  section sec;
  sec.m_named_entries.emplace("x", storage_entry(std::uint8_t(1)));
  // The section must be stored as a section itself, not wrapped in a further entry. Opening "id"
  // below with false, so without creating it, shows that it can be found by name.
  EXPECT_TRUE(base_rw::kv_serialize(storage_entry(sec), ps, nullptr, "id"));
  ASSERT_TRUE(std::holds_alternative<section>(at(ps, "id").base()));
  EXPECT_NE(ps.open_section("id", nullptr, false), nullptr);
  storage_entry back;
  EXPECT_TRUE(base_rw::kv_unserialize(back, ps, nullptr, "id"));
  EXPECT_EQ(back, storage_entry(sec));

  EXPECT_TRUE(base_rw::kv_serialize(std::uint32_t(5), ps, nullptr, "id"));
  EXPECT_EQ(std::get<std::uint32_t>(at(ps, "id").base()), 5u);
  EXPECT_TRUE(serialize_t_val_as_blob(make_hash(1), ps, nullptr, "id"));
  EXPECT_EQ(stored_string(ps, "id").size(), 32u);
}

TEST_F(KeyValueSerialization, FieldMapRoundTripsThroughBothForms) {
  const kvtest::sync_like s = filled();

  tesso::byte_slice blob;
  ASSERT_TRUE(store_t_to_binary(s, blob));
  kvtest::sync_like from_bin;
  ASSERT_TRUE(load_t_from_binary<log_category::net>(from_bin, tesso::span<const std::uint8_t>(blob.data(), blob.size()),
                                                    &default_levin_limits));
  expect_same(from_bin, s);

  std::string json;
  ASSERT_TRUE(store_t_to_json(s, json));
  kvtest::sync_like from_json;
  ASSERT_TRUE(load_t_from_json<log_category::net_http>(from_json, json));
  expect_same(from_json, s);  // "id" came back as uint64 as it went
  EXPECT_TRUE(errors().empty());

  // Keys go out in byte order whatever the map's order.
  portable_storage ps;
  s.store(ps);
  std::vector<std::string> keys;
  for (const auto& kv : ps.root().m_named_entries) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"best", "current_height", "flag", "heights", "id", "m_block_ids",
                                            "m_block_weights", "peers", "pruning_seed", "spent_status", "status",
                                            "top_id", "txs", "update_notice"}));
}

TEST_F(KeyValueSerialization, OptionalAndAbsentFields) {
  kvtest::sync_like fresh;
  portable_storage ps;
  fresh.store(ps);
  // Zero seed and empty containers are not written; the notice always is.
  EXPECT_EQ(ps.root().m_named_entries.count("pruning_seed"), 0u);
  EXPECT_EQ(ps.root().m_named_entries.count("txs"), 0u);
  EXPECT_EQ(ps.root().m_named_entries.count("peers"), 0u);
  EXPECT_EQ(stored_string(ps, "update_notice"), std::string(89, '\0'));

  // Absent keys leave plain fields alone and set optional ones to their default.
  kvtest::sync_like target = filled();
  portable_storage empty;
  empty.set_value("unknown", std::string("ignored"), nullptr);
  // Having none of the struct's keys is no error. Containers must still be emptied: a writer
  // leaves out an empty one, so keeping the old elements would make "now empty" impossible to pass
  // on.
  ASSERT_TRUE(target.load(empty));
  EXPECT_EQ(target.current_height, 3000000u);
  EXPECT_EQ(target.status, "OK");
  EXPECT_EQ(target.pruning_seed, 0u);
  EXPECT_TRUE(target.txs.empty());
  EXPECT_TRUE(target.peers.empty());
  EXPECT_EQ(target.update_notice, kvtest::notice{});

  // A refused value fails the load; fields read before it keep their values.
  portable_storage bad;
  bad.set_value("current_height", std::uint64_t(11), nullptr);
  // The entry holds an 8-bit integer and the field is a bool; even the value 1 is not converted.
  // By then current_height has been read, so it stays at 11.
  bad.set_value("flag", std::uint8_t(1), nullptr);
  EXPECT_FALSE(target.load<log_category::net>(bad));
  EXPECT_EQ(target.current_height, 11u);
  EXPECT_EQ(errors(), (std::vector<std::string>{"net|WRONG DATA CONVERSION: from type=h to type b",
                                                "net|Exception on unserializing: WRONG DATA CONVERSION: from type=h "
                                                "to type b"}));

  tesso::misc_utils::struct_init<kvtest::peer> p;
  EXPECT_EQ(p.id, 0u);
  EXPECT_TRUE(p.name.empty());
}

// ---- the JSON text straight from a field map ----
namespace kvjson {
struct record {
  unsigned char bytes[5];
};

struct leaf {
  std::int8_t small = 0;
  std::string text;
  KV_FIELDS(leaf, KV(text), KV(small))
};

// Declared out of name order, with every field form the walk knows.
struct mixed_base {
  std::uint16_t zeta = 0;
  double ratio = 0;
  KV_FIELDS(mixed_base, KV(zeta), KV(ratio))
};

struct mixed : mixed_base {
  std::uint64_t height = 0;
  std::int64_t delta = 0;
  bool flag = false;
  std::string Upper;  // capitals sort before lower case
  // The underscore is 0x5f and 'b' is 0x62, so a_b goes out before ab, while the map lists ab
  // first.
  std::string a_b, ab;
  record rec{};
  std::vector<record> recs;
  std::list<std::uint64_t> ids;
  std::vector<std::string> names;
  std::deque<bool> bits;
  std::vector<double> ratios;
  std::vector<leaf> leaves;
  leaf one;
  std::uint32_t opt = 7;
  std::string def = "d";
  storage_entry id;
  KV_FIELDS(mixed, KV(height), KV_BASE(mixed_base), KV(delta), KV(flag), KV(Upper), KV(ab), KV(a_b), KV_BLOB(rec),
            KV_BLOBS(recs), KV(ids), KV(names), KV(bits), KV(ratios), KV(leaves), KV_N("nested", one), KV_OPT(opt, 7u),
            KV_DEFAULT(def, std::string("d")), KV(id))
};

// Keys written under a condition: the object goes through a tree of its own.
struct conditional {
  std::uint32_t n = 0;
  leaf inner;
  KV_FIELDS(conditional, KV(n), KV(inner),
            KV_CUSTOM(
                [](const conditional& c, portable_storage& stg, portable_storage::hsection h) {
                  // For an even n the left side is already true and nothing is written; n = 1 adds
                  // the key "odd". The set of keys thus depends on the value and cannot be known
                  // from the type.
                  return c.n % 2 == 0 || stg.set_value("odd", std::string("yes"), h);
                },
                [](conditional&, portable_storage&, portable_storage::hsection) { return true; }))
};

// Two lines of one key: the tree's rules say which value stays.
struct twice {
  std::uint32_t first = 1;
  std::string second = "two";
  // Both lines write "k", first the number 1, then the string. The later write replaces the
  // earlier, so the object has a single "k" with the value "two".
  KV_FIELDS(twice, KV_N("k", first), KV_N("k", second))
};

// Its custom store writes JSON of its own in the middle of the outer write,
// whose other objects must not lose their fields.
struct outer {
  leaf l;
  std::uint32_t n = 0;
  KV_FIELDS(outer, KV(l), KV(n),
            KV_CUSTOM(
                [](const outer& o, portable_storage& stg, portable_storage::hsection h) {
                  std::string inner;
                  // This is a complete write inside a running one, so state the writer keeps for
                  // the outer object has to survive it. The text then goes out as an escaped
                  // string value, not as a nested object.
                  write_t_to_json(o.l, inner, 0, false);
                  return stg.set_value("inner", std::move(inner), h);
                },
                [](outer&, portable_storage&, portable_storage::hsection) { return true; }))
};

struct holder {
  std::vector<conditional> conds;
  twice dup;
  outer nest;
  mixed all;
  KV_FIELDS(holder, KV(conds), KV(dup), KV(nest), KV(all))
};
}  // namespace kvjson

namespace {
using namespace kvjson;

mixed filled_mixed() {
  mixed m;
  m.zeta = 65535;
  m.ratio = 1.0 / 3.0;
  m.height = std::numeric_limits<std::uint64_t>::max();
  m.delta = std::numeric_limits<std::int64_t>::min();
  m.flag = true;
  m.Upper = "caps";
  m.a_b = "under";
  m.ab = "ctl\x01\x1f\"\\/\b\f\n\r\t\v\xc3\xa9";
  for (int i = 0; i < 5; ++i) m.rec.bytes[i] = static_cast<unsigned char>(i * 60);
  m.recs = {m.rec, record{{'"', '\\', 0, 'z', 0x7f}}};
  m.ids = {0, 18446744073709551615ull};
  m.names = {"", "x/y"};
  m.bits = {true, false, true};
  m.ratios = {1e21, -0.0, 123456.7, 1e-7, 2.5};
  m.leaves = {leaf{-128, "a"}, leaf{127, ""}};
  m.one = {-1, "one"};
  m.opt = 8;
  m.def = "changed";
  // A digit held as a string must keep its quotes in the JSON and not turn into the number 7.
  m.id = storage_entry(std::string("7"));
  return m;
}

std::string tree_text(const holder& h, std::size_t indent, bool newlines) {
  std::string out;
  EXPECT_TRUE(store_t_to_json(h, out, indent, newlines));
  return out;
}

TEST(KeyValueJson, DirectTextIsTheTreesTextForEveryFieldForm) {
  holder empty;
  empty.conds.resize(1);  // an object nested in a list, odd and even
  holder full;
  full.all = filled_mixed();
  full.conds = {conditional{1, leaf{1, "i"}}, conditional{2, leaf{}}};
  full.nest = {leaf{5, "n"}, 9};
  std::string direct;
  for (const holder* h : {&empty, &full})
    for (const bool newlines : {true, false})
      for (const std::size_t indent : {0, 1}) {
        // The buffer still holds the text of the round before, so each write has to replace it,
        // not append.
        write_t_to_json(*h, direct, indent, newlines);
        EXPECT_EQ(direct, tree_text(*h, indent, newlines));
      }
  // The walk took the forms it meant to: the odd key of the custom map, the
  // second line of the doubled key, the optional written once it changed.
  write_t_to_json(full, direct, 0, false);
  EXPECT_NE(direct.find("\"odd\": \"yes\""), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"k\": \"two\""), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"opt\": 8"), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"ratio\": 0.333333"), std::string::npos) << direct;
  // Doubles come out with six significant digits: 123456.7 is rounded to 123457, and negative zero
  // keeps its sign. Equality of the two writers would not notice if both changed their format
  // together, so the text is fixed here.
  EXPECT_NE(direct.find("\"ratios\": [1e+21,-0,123457,1e-07,2.5]"), std::string::npos) << direct;
  write_t_to_json(empty, direct, 0, false);
  EXPECT_EQ(direct.find("\"opt\""), std::string::npos) << direct;
  EXPECT_EQ(direct.find("\"recs\""), std::string::npos) << direct;
}

TEST(KeyValueJson, ReplacesTheBuffer) {
  std::string out(1000, 'x');
  write_t_to_json(leaf{3, "t"}, out, 0, false);
  // Without newlines and at indent 0, two spaces still precede each key. "small" comes first
  // because keys are sorted, although the map of leaf lists text before it.
  EXPECT_EQ(out, "{  \"small\": 3,  \"text\": \"t\"}");
}
}  // namespace
