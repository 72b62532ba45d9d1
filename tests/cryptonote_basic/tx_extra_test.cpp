/*
 * Exercises the transaction extra, a byte string of tagged fields laid end to end. Small helpers
 * build single fields, operator+ joins them, and the tests then parse, sort, search or remove
 * fields and compare whole byte strings. Size limits are tried on the adder, the serializer and
 * the parser separately, since each can be reached without the others. Refused input is also
 * checked for what it leaves behind: the output, the extra and the log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cryptonote_basic/tx_extra_utils.h"
#include "logging/log_fixture.h"

using namespace cryptonote;
using bytes = std::vector<std::uint8_t>;

namespace {

// All 32 bytes equal the fill, so keys are easy to tell apart. They need not be valid curve
// points, as the tests only expect them to be carried along.
crypto::public_key key(std::uint8_t fill) {
  crypto::public_key k;
  std::memset(&k, fill, sizeof k);
  return k;
}

// Gives 33 bytes: the tag 01, then the key.
bytes key_field(std::uint8_t fill) {
  bytes out;
  add_tx_pub_key_to_extra(out, key(fill));
  return out;
}

bytes nonce_field(const std::string& nonce) {
  bytes out;
  // EXPECT, because ASSERT returns without a value and does not compile in a function that returns
  // one.
  EXPECT_TRUE(add_extra_nonce_to_tx_extra(out, nonce));
  return out;
}

// Lays the field out by hand as a check on the library's adder: tag 04, count, keys. The count is
// a single byte, which equals its varint form only below 128 keys.
bytes get_extra_of_keys(const std::vector<crypto::public_key>& keys) {
  bytes out{0x04, static_cast<std::uint8_t>(keys.size())};
  for (const auto& k : keys)
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&k), reinterpret_cast<const std::uint8_t*>(&k) + 32);
  return out;
}

// The left side is taken by value, so joining fields leaves the originals unchanged.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes one field the way sorting does: tag byte and body.
bool write_one(tx_extra_field field, bytes& out) {
  std::ostringstream oss;
  binary_archive<true> ar(oss);
  const bool ok = ::do_serialize(ar, field) && ar.good();
  const std::string s = oss.str();
  // Assigned on failure too, so the result has to be checked before the bytes are used.
  out.assign(s.begin(), s.end());
  return ok;
}

class TxExtra : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Failed parses are logged at Info, so the level must be low enough to let those records
    // through.
    el::Loggers::setCategories("*:TRACE", true);
  }
};

}  // namespace

TEST_F(TxExtra, EmptyExtra) {
  // Starts with one element to show that parsing clears earlier contents.
  std::vector<tx_extra_field> fields(1);
  EXPECT_TRUE(parse_tx_extra({}, fields));
  EXPECT_TRUE(fields.empty());
  bytes sorted{1, 2};
  EXPECT_TRUE(sort_tx_extra({}, sorted));
  EXPECT_TRUE(sorted.empty());
  bytes extra;
  EXPECT_TRUE(remove_field_from_tx_extra(extra, typeid(tx_extra_nonce)));
  EXPECT_TRUE(extra.empty());
}

TEST_F(TxExtra, Padding) {
  // The size counts the tag byte as well: a lone 00 is padding of size 1, and 254 more zeros make
  // 255, the largest accepted. Any other byte after the tag spoils the field.
  const struct {
    bytes extra;
    bool ok;
    std::uint64_t size;
  } cases[] = {
      {{0x00}, true, 1},
      {bytes{0x00} + bytes(254, 0), true, 255},
      {bytes{0x00} + bytes(255, 0), false, 0},
      {{0x00, 0x00, 0x05}, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<tx_extra_field> fields;
    ASSERT_EQ(parse_tx_extra(c.extra, fields), c.ok) << c.extra.size();
    if (!c.ok) continue;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(boost::get<tx_extra_padding>(fields[0]).size, c.size);
    bytes back;
    ASSERT_TRUE(write_one(fields[0], back));
    EXPECT_EQ(back, c.extra);
  }
  // Padding only at the end: a key after it is a non-zero byte.
  std::vector<tx_extra_field> fields;
  EXPECT_FALSE(parse_tx_extra(bytes{0x00} + key_field(1), fields));
  bytes out;
  // The writer keeps the same limit of 255 as the parser.
  EXPECT_FALSE(write_one(tx_extra_padding{256}, out));
}

TEST_F(TxExtra, NonceLimits) {
  // 200 bytes take a two-byte varint length.
  const std::string n200(200, 'z');
  const bytes e200 = nonce_field(n200);
  // One tag byte, two length bytes and 200 characters. The varint of 200 holds the low seven bits
  // 0x48 plus the continuation bit, giving C8, then 01, since 0x48 + 128 is 200.
  ASSERT_EQ(e200.size(), 203u);
  EXPECT_EQ(e200[0], 0x02);
  EXPECT_EQ(e200[1], 0xC8);
  EXPECT_EQ(e200[2], 0x01);
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(e200, fields));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(boost::get<tx_extra_nonce>(fields[0]).nonce, n200);

  // 255 bytes everywhere.
  const std::string n255(255, 'a');
  const bytes e255 = nonce_field(n255);
  ASSERT_TRUE(parse_tx_extra(e255, fields));
  bytes back;
  ASSERT_TRUE(write_one(tx_extra_nonce{n255}, back));
  // At the limit, the adder and the serializer must produce identical bytes.
  EXPECT_EQ(back, e255);

  // 256 bytes nowhere.
  const std::string n256(256, 'a');
  bytes extra = key_field(3);
  // Clears the capture, so the single record expected below can only come from the refused nonce.
  capture->take();
  EXPECT_FALSE(add_extra_nonce_to_tx_extra(extra, n256));
  EXPECT_EQ(extra, key_field(3));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "cn");
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].message, "extra nonce could be 255 bytes max");
  EXPECT_FALSE(write_one(tx_extra_nonce{n256}, back));
  // 80 02 is the varint of 256, and all 256 bytes follow. The size limit is therefore the only
  // ground for refusal.
  bytes raw{0x02, 0x80, 0x02};
  raw.insert(raw.end(), 256, 'a');
  EXPECT_FALSE(parse_tx_extra(raw, fields));
  // A length above what is left.
  EXPECT_FALSE(parse_tx_extra(bytes{0x02, 0x05, 'a', 'b'}, fields));
}

TEST_F(TxExtra, MergeMiningTag) {
  crypto::hash root;
  for (int i = 0; i < 32; ++i) root.data[i] = static_cast<char>(i);
  bytes extra;
  ASSERT_TRUE(add_mm_merkle_root_to_tx_extra(extra, root, 31));
  // Tag, length, a depth of one byte and a root of 32 bytes. The length 0x21 is 33 and covers
  // depth and root together.
  ASSERT_EQ(extra.size(), 35u);
  EXPECT_EQ(extra[0], 0x03);
  EXPECT_EQ(extra[1], 0x21);
  EXPECT_EQ(extra[2], 31);
  EXPECT_EQ(std::memcmp(&extra[3], root.data, 32), 0);

  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(extra, fields));
  const auto& tag = boost::get<tx_extra_merge_mining_tag>(fields.at(0));
  EXPECT_EQ(tag.depth, 31u);
  EXPECT_EQ(tag.merkle_root, root);

  // The writer's form is the adder's.
  bytes back;
  ASSERT_TRUE(write_one(tag, back));
  EXPECT_EQ(back, extra);

  // Readers take deeper trees; the adder does not.
  ASSERT_TRUE(write_one(tx_extra_merge_mining_tag{300, root}, back));
  // 300 needs two varint bytes, so the length is 2 + 32.
  EXPECT_EQ(back[1], 34);
  ASSERT_TRUE(parse_tx_extra(back, fields));
  EXPECT_EQ(boost::get<tx_extra_merge_mining_tag>(fields.at(0)).depth, 300u);
  bytes refused = key_field(1);
  // The adder takes 31, as above, and stops at 32, leaving the extra as it was.
  EXPECT_FALSE(add_mm_merkle_root_to_tx_extra(refused, root, 32));
  EXPECT_EQ(refused, key_field(1));

  // One byte too many or too few inside the blob.
  bytes longer{0x03, 0x22, 0x05};
  longer.insert(longer.end(), 33, 0x11);
  EXPECT_FALSE(parse_tx_extra(longer, fields));
  // 0x20 announces 32 bytes, which leaves 31 for the root after the depth.
  bytes shorter{0x03, 0x20, 0x05};
  shorter.insert(shorter.end(), 31, 0x11);
  EXPECT_FALSE(parse_tx_extra(shorter, fields));
  // A non-canonical depth varint.
  bytes padded_depth{0x03, 0x22, 0x85, 0x00};
  // 85 00 spells 5 in two bytes where 05 would do. The length 0x22 fits 2 + 32, so only the
  // spelling of the depth is wrong.
  padded_depth.insert(padded_depth.end(), 32, 0x11);
  EXPECT_FALSE(parse_tx_extra(padded_depth, fields));
}

TEST_F(TxExtra, BadFieldAfterKey) {
  const bytes extra = key_field(0x99) + bytes{0x07};
  std::vector<tx_extra_field> fields;
  capture->take();
  EXPECT_FALSE(parse_tx_extra(extra, fields));
  // Fields read before the bad tag stay in the list even though parsing fails; the key lookup
  // below depends on that.
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(boost::get<tx_extra_pub_key>(fields[0]).pub_key, key(0x99));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Info);
  EXPECT_EQ(records[0].message, "failed to deserialize extra field. extra = 01" + std::string(64, '9') + "07");

  // The lookup goes on with the fields it got, so a bad tail does not hide the key.
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 0), key(0x99));

  bytes sorted{0xaa};
  // Without permission for partial input, a bad field fails the sort and the output keeps its old
  // bytes.
  EXPECT_FALSE(sort_tx_extra(extra, sorted, false));
  EXPECT_EQ(sorted, bytes{0xaa});
  // With partial input allowed, the readable fields are sorted and the unread tail 07 is appended,
  // which here gives the input back.
  ASSERT_TRUE(sort_tx_extra(extra, sorted, true));
  EXPECT_EQ(sorted, extra);

  bytes removable = extra;
  // Removal offers no partial mode: one bad field stops it before the extra is changed.
  EXPECT_FALSE(remove_field_from_tx_extra(removable, typeid(tx_extra_pub_key)));
  EXPECT_EQ(removable, extra);
}

TEST_F(TxExtra, SortOrder) {
  const bytes n1 = nonce_field("first");
  const bytes n2 = nonce_field("second");
  bytes sorted;
  // Fields of one type keep their relative order: the first nonce stays ahead of the second.
  ASSERT_TRUE(sort_tx_extra(n1 + key_field(5) + n2, sorted));
  EXPECT_EQ(sorted, key_field(5) + n1 + n2);

  // Every type in its place: key, additional keys, nonce, merge-mining tag, opaque data, padding.
  bytes additional;
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(additional, {key(7), key(8)}));
  bytes mm;
  ASSERT_TRUE(add_mm_merkle_root_to_tx_extra(mm, crypto::hash{}, 2));
  const bytes opaque{0xDE, 0x02, 0xab, 0xcd};
  // Has to be last in the input, because padding takes in all the bytes that remain.
  const bytes padding{0x00, 0x00};
  ASSERT_TRUE(sort_tx_extra(opaque + mm + n1 + additional + key_field(5) + padding, sorted));
  EXPECT_EQ(sorted, key_field(5) + additional + n1 + mm + opaque + padding);
}

TEST_F(TxExtra, RemoveByType) {
  bytes extra = key_field(1) + nonce_field("n") + bytes{0x00, 0x00};
  ASSERT_TRUE(remove_field_from_tx_extra(extra, typeid(tx_extra_nonce)));
  // The remaining fields are written out again, and the padding comes back at its old size of two.
  EXPECT_EQ(extra, key_field(1) + bytes({0x00, 0x00}));

  // A bad second field leaves the extra as it was.
  const bytes bad = key_field(1) + bytes{0x02, 0x09, 'x'};
  extra = bad;
  EXPECT_FALSE(remove_field_from_tx_extra(extra, typeid(tx_extra_nonce)));
  EXPECT_EQ(extra, bad);
}

TEST_F(TxExtra, AdditionalKeys) {
  bytes extra;
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(extra, {}));
  // An empty list still writes a field: the tag and a count of zero.
  EXPECT_EQ(extra, (bytes{0x04, 0x00}));

  extra.clear();
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(extra, {key(1), key(2)}));
  ASSERT_EQ(extra.size(), 2u + 64u);
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(key_field(3) + extra),
            (std::vector<crypto::public_key>{key(1), key(2)}));
  EXPECT_TRUE(get_additional_tx_pub_keys_from_extra(key_field(3)).empty());

  // A count larger than the bytes that follow.
  std::vector<tx_extra_field> fields;
  // Three keys need 96 bytes, and 64 follow.
  EXPECT_FALSE(parse_tx_extra(bytes{0x04, 0x03} + bytes(64, 1), fields));
  // The count of 64 exceeds even the number of bytes left, 63.
  EXPECT_FALSE(parse_tx_extra(bytes{0x04, 0x40} + bytes(63, 1), fields));
}

TEST_F(TxExtra, LookupsByTypeAndIndex) {
  // The index counts only fields of the wanted type, so key 2 is at index 1 although it is the
  // third field.
  const bytes extra = key_field(1) + nonce_field("a") + key_field(2) + nonce_field("b");
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 0), key(1));
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 1), key(2));
  // A missing key gives the null key, not an exception, so callers have to compare against it.
  EXPECT_EQ(get_tx_pub_key_from_extra(extra, 2), crypto::null_pkey);
  EXPECT_EQ(get_tx_pub_key_from_extra(bytes{}, 0), crypto::null_pkey);

  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(extra, fields));
  // The marker text shows whether a failed search writes to its output.
  tx_extra_nonce nonce{"untouched"};
  ASSERT_TRUE(find_tx_extra_field_by_type(fields, nonce, 1));
  EXPECT_EQ(nonce.nonce, "b");
  nonce.nonce = "untouched";
  EXPECT_FALSE(find_tx_extra_field_by_type(fields, nonce, 2));
  EXPECT_EQ(nonce.nonce, "untouched");
  tx_extra_additional_pub_keys none;
  EXPECT_FALSE(find_tx_extra_field_by_type(fields, none));

  // The transaction forms work on its extra.
  transaction tx;
  ASSERT_TRUE(add_tx_pub_key_to_extra(tx, key(4)));
  // The cast passes the transaction as its prefix; both calls append to the same extra.
  ASSERT_TRUE(add_tx_pub_key_to_extra(static_cast<transaction_prefix&>(tx), key(6)));
  ASSERT_TRUE(add_additional_tx_pub_keys_to_extra(tx.extra, {key(8)}));
  EXPECT_EQ(tx.extra, key_field(4) + key_field(6) + get_extra_of_keys({key(8)}));
  EXPECT_EQ(get_tx_pub_key_from_extra(tx, 1), key(6));
  EXPECT_EQ(get_tx_pub_key_from_extra(static_cast<const transaction_prefix&>(tx)), key(4));
  EXPECT_EQ(get_additional_tx_pub_keys_from_extra(tx), std::vector<crypto::public_key>{key(8)});
}

TEST_F(TxExtra, PaymentIdNonces) {
  crypto::hash id;
  for (int i = 0; i < 32; ++i) id.data[i] = static_cast<char>(0xa0 + i);
  std::string nonce = "old";
  // Replaces the old text instead of appending to it. The 33 bytes are the sub-tag 00 and the
  // 32-byte id.
  set_payment_id_to_tx_extra_nonce(nonce, id);
  ASSERT_EQ(nonce.size(), 33u);
  EXPECT_EQ(nonce[0], 0x00);
  crypto::hash got{};
  ASSERT_TRUE(get_payment_id_from_tx_extra_nonce(nonce, got));
  EXPECT_EQ(got, id);
  crypto::hash8 short_got{};
  EXPECT_FALSE(get_encrypted_payment_id_from_tx_extra_nonce(nonce, short_got));

  crypto::hash8 short_id;
  std::memcpy(short_id.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  set_encrypted_payment_id_to_tx_extra_nonce(nonce, short_id);
  // The short form takes nine bytes: the sub-tag 01 and eight bytes of id.
  ASSERT_EQ(nonce, std::string("\x01\x01\x02\x03\x04\x05\x06\x07\x08", 9));
  ASSERT_TRUE(get_encrypted_payment_id_from_tx_extra_nonce(nonce, short_got));
  EXPECT_EQ(short_got, short_id);
  // The sub-tag and length keep the two forms apart, so each getter refuses a nonce of the other
  // kind.
  EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(nonce, got));

  // Wrong sub-tag or wrong length.
  EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(std::string(1, '\x01') + std::string(32, 'x'), got));
  // The sub-tag is right here, but nine bytes follow it instead of eight.
  EXPECT_FALSE(get_encrypted_payment_id_from_tx_extra_nonce(std::string(1, '\x01') + std::string(9, 'x'), short_got));

  // Round trip through the extra.
  const bytes extra = nonce_field(nonce);
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(extra, fields));
  tx_extra_nonce n;
  ASSERT_TRUE(find_tx_extra_field_by_type(fields, n));
  ASSERT_TRUE(get_encrypted_payment_id_from_tx_extra_nonce(n.nonce, short_got));
  EXPECT_EQ(short_got, short_id);
}

TEST_F(TxExtra, OpaqueDataAndUnknownTag) {
  std::vector<tx_extra_field> fields;
  // Tag DE, a length of 3, then the data, which is returned without its length.
  const bytes extra{0xDE, 0x03, 1, 2, 3};
  ASSERT_TRUE(parse_tx_extra(extra, fields));
  EXPECT_EQ(boost::get<tx_extra_opaque_data>(fields.at(0)).data, (bytes{1, 2, 3}));
  // Claims four bytes where three are left.
  EXPECT_FALSE(parse_tx_extra(bytes{0xDE, 0x04, 1, 2, 3}, fields));
  // No field type has the tag 05, and an unknown tag fails the parse instead of being skipped.
  EXPECT_FALSE(parse_tx_extra(bytes{0x05}, fields));
  EXPECT_FALSE(parse_tx_extra(bytes{0x01, 1, 2, 3}, fields));  // short key
}
