/*
 * Pins the byte format of the binary archive by comparing written blobs with exact hex, then
 * reading blobs back, including cut, oversized and malformed ones. Small structs declare their
 * fields once with the serialize macros, and that one declaration drives both writing and reading.
 * Most tests go through dump_binary and parse_binary; where the state after a failure matters,
 * they drive a binary_archive directly and look at good(), position(), bytes_left() and at_end().
 * Failure shows in two ways, a false return and a failed archive, and the tests check that the two
 * can differ.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "serialization/binary_utils.h"
#include "serialization/containers.h"
#include "serialization/crypto.h"
#include "serialization/serialization.h"
#include "serialization/variant.h"
#include "serialization/byte_helpers.h"

using test_bytes::from_hex;
using test_bytes::to_hex;

namespace {

struct record {
  std::uint8_t version = 0;
  std::uint64_t amount = 0;
  std::uint32_t flags = 0;
  crypto::hash id{};
  std::vector<std::uint64_t> offsets;
  std::string extra;

  // The order here is the order on the wire, with no names or padding between fields. Moving a
  // field, or swapping VARINT_FIELD and FIELD on an integer, changes the bytes.
  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(version);
  VARINT_FIELD(amount);
  FIELD(flags);
  FIELD(id);
  FIELD(offsets);
  FIELD(extra);
  END_SERIALIZE()
};

// The round-trip tests rely on this, so a field added to record but not compared here could be
// lost on reading without a test failing.
bool operator==(const record& a, const record& b) {
  return a.version == b.version && a.amount == b.amount && a.flags == b.flags && a.id == b.id &&
         a.offsets == b.offsets && a.extra == b.extra;
}

// Takes a non-const reference because the same serialize code also reads into the object. A failed
// dump is reported but does not stop the test, so the caller still gets whatever the blob holds.
template <typename T>
std::string write(T& v) {
  std::string blob;
  EXPECT_TRUE(serialization::dump_binary(v, blob));
  return blob;
}

crypto::hash hash_of_byte(unsigned char b) {
  crypto::hash h{};
  std::memset(h.data, b, sizeof h.data);
  return h;
}

}  // namespace

TEST(BinaryArchive, ObjectLayoutAndRoundTrip) {
  record r;
  r.version = 200;
  r.amount = 300;
  r.flags = 0x01020304;
  r.id = hash_of_byte(0xab);
  r.offsets = {1, 128};
  r.extra = "xy";
  const std::string blob = write(r);
  // Version 200 takes two bytes, c8 01, although it is a uint8_t, because it is a varint; 300 is
  // ac 02. The flags are four fixed bytes, lowest first. Then come the 32 hash bytes, the offsets
  // as count 02 with 01 and 80 01, and the string as length 02 with its characters.
  EXPECT_EQ(to_hex(blob), "c8 01 ac 02 04 03 02 01 " + to_hex(std::string(32, '\xab')) + " 02 01 80 01 02 78 79");

  record back;
  ASSERT_TRUE(serialization::parse_binary(blob, back));
  EXPECT_EQ(back, r);
}

TEST(BinaryArchive, WholeInputAndLeadingReads) {
  record r;
  r.extra = "abc";
  const std::string blob = write(r) + '\x00';
  record back;
  // The single zero byte appended after the record is enough to fail the whole-input read.
  EXPECT_FALSE(serialization::parse_binary(blob, back));
  EXPECT_TRUE(serialization::parse_binary_leading(blob, back));
  EXPECT_EQ(back, r);

  // A truncated blob fails either way.
  const std::string cut = blob.substr(0, blob.size() - 3);
  // The cut removes the added zero and "bc", so the string announces three characters and only one
  // is left.
  EXPECT_FALSE(serialization::parse_binary_leading(cut, back));
}

namespace {
// With a varint as its sole field, the end of the input can fall inside that varint.
struct tail_record {
  std::uint64_t v = 0;
  BEGIN_SERIALIZE()
  VARINT_FIELD(v);
  END_SERIALIZE()
};
}  // namespace

TEST(BinaryArchive, VarintCutAtEndOfWholeInputIsAccepted) {
  // Chain consensus keeps the partial value of a varint cut by the end of the input.
  tail_record t;
  // The byte 82 still has its continuation bit set, yet the value stands: 0x2c + (2 << 7) = 44 +
  // 256 = 300.
  EXPECT_TRUE(serialization::parse_binary(from_hex("ac 82"), t));
  EXPECT_EQ(t.v, 300u);
}

TEST(BinaryArchive, FixedWidthIntegersAndBlobs) {
  std::ostringstream s;
  binary_archive<true> w(s);
  w.serialize_uint(std::uint8_t{0xfe});
  w.serialize_uint(std::uint32_t{0x01020304});
  w.serialize_uint(std::uint64_t{0x1122334455667788});
  EXPECT_EQ(w.position(), 13u);
  EXPECT_EQ(to_hex(s.str()), "fe 04 03 02 01 88 77 66 55 44 33 22 11");

  const std::string three = from_hex("01 02 03");
  binary_archive<false> r(tesso::strspan(three));
  std::uint64_t v = 99;
  r.serialize_uint(v);
  // Three bytes cannot fill eight, so the value becomes 0 rather than keeping 99 or a partial
  // number, and the three bytes are consumed.
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(r.good());
  EXPECT_EQ(r.position(), 3u);
  EXPECT_TRUE(r.at_end());

  const std::string two = from_hex("aa bb");
  binary_archive<false> b(tesso::strspan(two));
  unsigned char buf[4] = {1, 2, 3, 4};
  // Unlike the integer above, a short blob read keeps the bytes it did get.
  b.serialize_blob(buf, sizeof buf);
  EXPECT_FALSE(b.good());
  EXPECT_EQ(buf[0], 0xaa);
  EXPECT_EQ(buf[1], 0xbb);
  EXPECT_EQ(buf[2], 3);  // the rest is left as it was
  EXPECT_EQ(b.bytes_left(), 0u);
}

TEST(BinaryArchive, FailedArchiveStaysFailedAndReportsNoBytesLeft) {
  const std::string bytes = from_hex("80 00 05 06 07");
  binary_archive<false> ar(tesso::strspan(bytes));
  std::uint64_t v = 0;
  // 80 00 is a varint whose last byte adds nothing, a longer form of 0, and it is refused.
  ar.serialize_uvarint(v);
  EXPECT_FALSE(ar.good());
  // Three bytes are in fact unread, but a failed archive reports none; at_end() goes by the
  // position and so stays false.
  EXPECT_EQ(ar.bytes_left(), 0u);
  EXPECT_FALSE(ar.at_end());
  std::uint8_t b = 0;
  ar.serialize_uint(b);  // still consumes
  EXPECT_EQ(b, 5);
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(ar.position(), 3u);

  std::ostringstream s;
  binary_archive<true> w(s);
  EXPECT_TRUE(w.good());
  w.set_fail();
  EXPECT_FALSE(w.good());
}

TEST(BinaryArchive, Strings) {
  std::string s = "hello";
  EXPECT_EQ(to_hex(write(s)), "05 68 65 6c 6c 6f");

  std::string target = "unchanged";
  const std::string too_long = from_hex("06 68 65 6c 6c 6f");
  binary_archive<false> ar(tesso::strspan(too_long));
  EXPECT_FALSE(do_serialize(ar, target));
  EXPECT_FALSE(ar.good());
  // The length 6 exceeds the five bytes left, and the string is not touched, whereas a vector in
  // the same case is emptied.
  EXPECT_EQ(target, "unchanged");

  std::string empty = "x";
  EXPECT_TRUE(serialization::parse_binary(from_hex("00"), empty));
  EXPECT_EQ(empty, "");
}

TEST(BinaryArchive, ContainerCounts) {
  // Count 5 with 4 bytes left fails at once and leaves the container empty.
  std::vector<std::uint64_t> v = {9, 9};
  const std::string short_input = from_hex("05 01 02 03 04");
  binary_archive<false> ar(tesso::strspan(short_input));
  EXPECT_FALSE(do_serialize(ar, v));
  EXPECT_FALSE(ar.good());
  EXPECT_TRUE(v.empty());
  // Only the count byte was consumed; no element was tried.
  EXPECT_EQ(ar.position(), 1u);

  // A count that does not read leaves the container untouched.
  std::vector<std::uint64_t> kept = {9};
  EXPECT_FALSE(serialization::parse_binary(std::string(), kept));
  EXPECT_EQ(kept, std::vector<std::uint64_t>{9});

  std::vector<std::uint64_t> none;
  std::vector<crypto::hash> no_hashes;
  std::vector<unsigned char> no_bytes;
  EXPECT_EQ(to_hex(write(none)), "00");
  EXPECT_EQ(to_hex(write(no_hashes)), "00");
  EXPECT_EQ(to_hex(write(no_bytes)), "00");
}

TEST(BinaryArchive, ElementRules) {
  // A byte vector has the form of a string; 64-bit elements are varints; hashes are 32-byte blobs.
  std::vector<unsigned char> bytes = {'h', 'i'};
  std::string str = "hi";
  EXPECT_EQ(write(bytes), write(str));

  std::vector<std::uint64_t> ints = {0, 300};
  EXPECT_EQ(to_hex(write(ints)), "02 00 ac 02");

  std::vector<crypto::hash> hashes = {hash_of_byte(1), hash_of_byte(2)};
  const std::string blob = write(hashes);
  // One count byte and 2 * 32 hash bytes, with nothing between the elements.
  EXPECT_EQ(blob.size(), 65u);

  std::vector<crypto::hash> back;
  ASSERT_TRUE(serialization::parse_binary(blob, back));
  EXPECT_EQ(back, hashes);
  std::vector<unsigned char> bytes_back;
  ASSERT_TRUE(serialization::parse_binary(write(str), bytes_back));
  EXPECT_EQ(bytes_back, bytes);

  // A bad element stops the read.
  std::vector<std::uint64_t> bad;
  EXPECT_FALSE(serialization::parse_binary(from_hex("02 01 80 00"), bad));
}

TEST(BinaryArchive, ReservationFollowsBytesLeft) {
  std::vector<crypto::hash> hashes;
  // 320 bytes hold at most 10 hashes of 32 bytes, so the claimed million is not reserved. The
  // upper bounds are loose because a vector may reserve more than it is asked for.
  serialization::detail::do_reserve(hashes, 1000000, 320);
  EXPECT_GE(hashes.capacity(), 10u);
  EXPECT_LT(hashes.capacity(), 1000u);

  std::vector<std::uint64_t> ints;
  // A varint element can be as short as one byte, so 80 bytes allow 80 elements here.
  serialization::detail::do_reserve(ints, 1000000, 80);
  EXPECT_GE(ints.capacity(), 80u);
  EXPECT_LT(ints.capacity(), 1000u);

  std::vector<unsigned char> bytes;
  serialization::detail::do_reserve(bytes, 5, 0);  // at least one, never more than asked
  EXPECT_GE(bytes.capacity(), 1u);
  EXPECT_LT(bytes.capacity(), 5u);

  // A hash vector whose count fits the bytes only as single bytes: the count passes, the
  // reservation is a thirty-second of it, and the read fails at the first short element.
  std::string hostile = tools::get_varint_data(std::uint64_t{4096}) + std::string(4096, '\x01');
  std::vector<crypto::hash> target;
  EXPECT_FALSE(serialization::parse_binary(hostile, target));
  // 4096 / 32 is 128 hashes; the factor 2 leaves room for the vector to grow once.
  EXPECT_LE(target.capacity(), 4096u / 32 * 2);
}

TEST(BinaryArchive, MapsAndSets) {
  serializable_map<std::uint64_t, std::uint64_t> m{{7, 1}, {300, 2}};
  const std::string blob = write(m);
  // After the map's count, each pair carries its own count of 02 before key and value: 02 07 01,
  // then 02 ac 02 02.
  EXPECT_EQ(to_hex(blob), "02 02 07 01 02 ac 02 02");

  // Key 7 twice: the first value stays and the read goes on.
  serializable_map<std::uint64_t, std::uint64_t> dup;
  ASSERT_TRUE(serialization::parse_binary(from_hex("03 02 07 01 02 07 05 02 08 09"), dup));
  EXPECT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup.at(7), 1u);
  EXPECT_EQ(dup.at(8), 9u);

  // A pair whose count is 3 is refused while the archive stays good.
  const std::string three = from_hex("01 03 07 01 00");
  binary_archive<false> ar(tesso::strspan(three));
  serializable_map<std::uint64_t, std::uint64_t> refused;
  EXPECT_FALSE(do_serialize(ar, refused));
  // A caller that checks only good() would miss this refusal, so the return value has to be
  // checked too.
  EXPECT_TRUE(ar.good());

  std::unordered_set<std::uint64_t> set{5, 1u << 20};
  std::unordered_set<std::uint64_t> set_back;
  ASSERT_TRUE(serialization::parse_binary(write(set), set_back));
  // The set's iteration order is unspecified, so the test compares the sets and not the bytes.
  EXPECT_EQ(set_back, set);
  std::unordered_set<std::uint64_t> set_dup;
  ASSERT_TRUE(serialization::parse_binary(from_hex("03 05 05 06"), set_dup));
  EXPECT_EQ(set_dup, (std::unordered_set<std::uint64_t>{5, 6}));
}

namespace {
struct client_record {
  std::uint64_t credits = 0;
  std::string name;
  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(credits);
  FIELD(name);
  END_SERIALIZE()
};
}  // namespace

TEST(BinaryArchive, HashKeyedMap) {
  serializable_unordered_map<crypto::hash, client_record> m;
  m[hash_of_byte(3)] = {42, "a"};
  m[hash_of_byte(4)] = {7, "bc"};
  const std::string blob = write(m);
  EXPECT_EQ(blob.size(), 1u + 2 * (1 + 32 + 1 + 1) + 1 + 2);  // count; per entry: 02, key, credits, name

  serializable_unordered_map<crypto::hash, client_record> back;
  ASSERT_TRUE(serialization::parse_binary(blob, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at(hash_of_byte(3)).credits, 42u);
  EXPECT_EQ(back.at(hash_of_byte(4)).name, "bc");
}

namespace {
struct sig64 {
  unsigned char bytes[64];
};
}  // namespace
// Makes a sig64 its 64 raw bytes on the wire, with no length in front.
BLOB_SERIALIZER(sig64)

namespace {
struct signed_thing {
  std::uint64_t count = 0;
  std::vector<sig64> sigs;
  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(count);
  // The run stores no length, so count must be declared, and thus read, before it. Both the return
  // value and the archive state are checked, as either can signal a failure.
  if (!do_serialize_fixed_run(ar, sigs, static_cast<std::size_t>(count)) || !ar.good()) return false;
  END_SERIALIZE()
};
}  // namespace

TEST(BinaryArchive, FixedCountRuns) {
  signed_thing t;
  t.count = 2;
  t.sigs.resize(2);
  std::memset(t.sigs[0].bytes, 1, 64);
  std::memset(t.sigs[1].bytes, 2, 64);
  const std::string blob = write(t);
  EXPECT_EQ(blob.size(), 1u + 128u);  // no count or separator for the run

  signed_thing back;
  ASSERT_TRUE(serialization::parse_binary(blob, back));
  ASSERT_EQ(back.sigs.size(), 2u);
  EXPECT_EQ(back.sigs[1].bytes[63], 2);

  // A run longer than the input fails before the vector is sized.
  signed_thing hostile;
  const std::string huge = tools::get_varint_data(std::uint64_t{1} << 40) + std::string(100, '\0');
  // The count claims 2^40 signatures with 100 bytes behind it, fewer than two of them.
  EXPECT_FALSE(serialization::parse_binary(huge, hostile));
  EXPECT_TRUE(hostile.sigs.empty());

  // The writer refuses a run whose length differs from its count.
  t.count = 3;
  std::string partial;
  // Count 3 over two signatures would give a blob that could not be read back.
  EXPECT_FALSE(serialization::dump_binary(t, partial));
}

namespace {
struct alt_gen {
  std::uint64_t height = 0;
  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(height);
  END_SERIALIZE()
};
struct alt_key {
  crypto::hash key{};
  BEGIN_SERIALIZE_OBJECT()
  FIELD(key);
  END_SERIALIZE()
};
// Its tag is 0x00, so a missing tag byte, read as 0, selects a real alternative and the failure
// has to come from the body.
struct alt_zero {
  std::uint64_t n = 0;
  BEGIN_SERIALIZE_OBJECT()
  VARINT_FIELD(n);
  END_SERIALIZE()
};
using test_variant = boost::variant<alt_gen, alt_key, alt_zero>;
}  // namespace
VARIANT_TAG(alt_gen, 0xff, "gen")
VARIANT_TAG(alt_key, 0x02, "key")
VARIANT_TAG(alt_zero, 0x00, "zero")

TEST(BinaryArchive, Variants) {
  std::vector<test_variant> v = {alt_gen{100}, alt_key{hash_of_byte(9)}};
  const std::string blob = write(v);
  // Count 02, then tag ff with height 64 (100), then tag 02 and the first byte of the key.
  EXPECT_EQ(to_hex(blob.substr(0, 5)), "02 ff 64 02 09");

  std::vector<test_variant> back;
  ASSERT_TRUE(serialization::parse_binary(blob, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(boost::get<alt_gen>(back[0]).height, 100u);
  EXPECT_EQ(boost::get<alt_key>(back[1]).key, hash_of_byte(9));

  // Unknown tag; a body that fails; a tag byte that is missing (reads as 0, then the body fails).
  for (const char* hex : {"05 01", "02 09 09", ""}) {
    const std::string bytes = from_hex(hex);
    binary_archive<false> ar(tesso::strspan(bytes));
    test_variant t = alt_gen{1};
    EXPECT_FALSE(do_serialize(ar, t)) << hex;
    EXPECT_FALSE(ar.good()) << hex;
  }
}
