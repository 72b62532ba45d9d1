/*
 * Checks the binary form of portable_storage: exact bytes written, values read back, and malformed
 * or oversized input refused. Most reader tests skip the storage object and its header and give a
 * body straight to throwable_buffer_reader through read_body, which turns an exception into text
 * that can be compared. Tests of whole blobs go through store and load_blob, where a failure shows
 * only as false. In the hex bodies a varint keeps its width in the low two bits, so a count or
 * length of 1 is written 04 and 2 is written 08.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/storages/portable_storage_from_bin.h"
#include "tesso/storages/portable_storage_to_bin.h"
#include "helpers/hex.h"

using namespace tesso::serialization;

namespace {
// These nine bytes stand before every body that store writes, so the body starts at index 9.
const std::string header_hex = "011101010101020101";

// Upper-case spaced pairs, as the wire dumps in these tests are written.
std::string wire_hex(const std::uint8_t* p, std::size_t n) {
  std::string s = zeld_test::to_spaced_hex(std::string(reinterpret_cast<const char*>(p), n));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The bytes are copied out because the stream dies with this function. EXPECT is used since a
// fatal ASSERT cannot return from a function that gives back a value.
std::vector<std::uint8_t> store(portable_storage& ps) {
  tesso::byte_stream strm;
  EXPECT_TRUE(ps.store_to_binary(strm));
  return std::vector<std::uint8_t>(strm.data(), strm.data() + strm.size());
}

// With limits left null the blob is loaded without caps on objects, fields or strings.
bool load_blob(portable_storage& ps, const std::vector<std::uint8_t>& blob,
               const portable_storage::limits_t* limits = nullptr) {
  return ps.load_from_binary(tesso::span<const std::uint8_t>(blob.data(), blob.size()), limits);
}

// Reads a body (bytes after the header) and returns the error text or "".
std::string read_body(const std::vector<std::uint8_t>& body, const portable_storage::limits_t* limits = nullptr,
                      section* out = nullptr) {
  section local;
  section& target = out ? *out : local;
  // Only runtime_error becomes text; any other exception escapes and fails the calling test.
  try {
    throwable_buffer_reader reader(body.data(), body.size());
    // The limits must be set before read, because the reader charges them as it goes.
    if (limits) reader.set_limits(*limits);
    reader.read(target);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

std::string varint_hex(std::size_t v) {
  tesso::byte_stream strm;
  pack_varint(strm, v);
  return wire_hex(strm.data(), strm.size());
}

// A body of `depth` nested sections counting the root, the innermost holding `inner` (entry bytes).
std::vector<std::uint8_t> nested_body(int depth, const std::vector<std::uint8_t>& inner_entry) {
  std::vector<std::uint8_t> body;
  // The loop starts at 1 because the root already counts as one section. Depth 3 without an entry
  // gives 04 01 6F 0C twice and then 00: two sections named "o", each the only field of its
  // parent, and an empty one inside.
  for (int i = 1; i < depth; ++i) {
    body.insert(body.end(), {0x04, 0x01, 'o', 0x0C});
  }
  if (inner_entry.empty()) {
    body.push_back(0x00);
  } else {
    // This is a field count of 1 for the innermost section, so inner_entry must hold exactly one
    // complete entry.
    body.push_back(0x04);
    body.insert(body.end(), inner_entry.begin(), inner_entry.end());
  }
  return body;
}
}  // namespace

TEST(PortableStorageBinary, WritesExactBytesAndLoadsBack) {
  portable_storage ps;
  ps.set_value("s", std::string("hi"), nullptr);
  ps.set_value("a", std::uint32_t(7), nullptr);
  const auto blob = store(ps);
  // After the header, 08 is the field count 2. Fields are written in name order, not in the order
  // they were set: "a" has type 06 and four little-endian bytes, then "s" has type 0A, length 08
  // for two bytes, and the text.
  EXPECT_EQ(wire_hex(blob.data(), blob.size()), "01 11 01 01 01 01 02 01 01 08 01 61 06 07 00 00 00 01 73 0A 08 68 69");

  portable_storage back;
  // This field must vanish during the load, or the comparison of the roots below would fail.
  back.set_value("stale", true, nullptr);
  ASSERT_TRUE(load_blob(back, blob));
  EXPECT_EQ(back.root(), ps.root());

  portable_storage empty;
  const auto e = store(empty);
  EXPECT_EQ(wire_hex(e.data(), e.size()), "01 11 01 01 01 01 02 01 01 00");
  // Loading an empty root into a storage with fields must leave none of them behind.
  EXPECT_TRUE(load_blob(back, e));
  EXPECT_TRUE(back.root().m_named_entries.empty());
}

TEST(PortableStorageBinary, EveryKindRoundTrips) {
  portable_storage ps;
  ps.set_value("u64", std::uint64_t(18446744073709551615ull), nullptr);
  ps.set_value("u32", std::uint32_t(4000000000u), nullptr);
  ps.set_value("u16", std::uint16_t(65535), nullptr);
  ps.set_value("u8", std::uint8_t(255), nullptr);
  // The lowest value is written as a subtraction because 9223372036854775808 does not fit a signed
  // long long literal.
  ps.set_value("i64", std::int64_t(-9223372036854775807ll - 1), nullptr);
  ps.set_value("i32", std::int32_t(-5), nullptr);
  ps.set_value("i16", std::int16_t(-300), nullptr);
  ps.set_value("i8", std::int8_t(-1), nullptr);
  ps.set_value("d", 2.5, nullptr);
  ps.set_value("t", true, nullptr);
  // The explicit length keeps the leading zero byte; without it the string would end there and be
  // empty.
  ps.set_value("bin", std::string("\0\xff\x01", 3), nullptr);
  section* obj = ps.open_section("obj", nullptr, true);
  // 70000 bytes is past the 16383 that a two-byte varint can hold, so this also covers a four-byte
  // length.
  ps.set_value("inner", std::string(70000, 'z'), obj);
  harray a = ps.insert_first_value("bools", true, nullptr);
  ps.insert_next_value(a, false);
  a = ps.insert_first_value("strs", std::string(""), nullptr);
  ps.insert_next_value(a, std::string("two"));
  a = ps.insert_first_value("nums", std::int32_t(-1), nullptr);
  ps.insert_next_value(a, std::int32_t(2));
  a = ps.insert_first_value("dbl", 0.25, nullptr);
  section* child = nullptr;
  // The call points child at the new element, and insert_next_section moves it on to the next one.
  // The first element therefore has to be filled before the second is added, which stays empty
  // here.
  a = ps.insert_first_section("secs", child, nullptr);
  ps.set_value("x", std::uint8_t(1), child);
  ps.insert_next_section(a, child);
  // An array of arrays can only be read back when it is empty, so no element is added.
  ps.set_value("empty_arrays", array_entry(std::in_place_type<array_entry_t<array_entry>>), nullptr);
  ps.set_value("u16s", array_entry(std::in_place_type<array_entry_t<std::uint16_t>>), nullptr);
  // The elements are put straight into the stored tree, replacing the empty array set under this
  // name above.
  std::get<array_entry_t<std::uint16_t>>(std::get<array_entry>(ps.root().m_named_entries.at("u16s").base()).base())
      .m_elements = {1, 65535};

  const auto blob = store(ps);
  portable_storage back;
  ASSERT_TRUE(load_blob(back, blob));
  EXPECT_EQ(back.root(), ps.root());
  // Arrays of sections come back under the section tag the reader uses.
  EXPECT_EQ(std::get<array_entry>(back.root().m_named_entries.at("secs").base()).index(), array_entry::section_tag);
}

// Names are copied a fixed number of bytes at a time where the blob has them: each length around a string's
// inline room, as the last field (nothing after its value) and with 0 to 20 bytes of value after it.
TEST(PortableStorageBinary, NamesOfEveryLengthAtEveryDistanceFromTheEnd) {
  // 254 is the longest name the writer takes, and 15 and 16 lie on either side of a common inline
  // string capacity.
  for (const std::size_t len : {1, 7, 8, 9, 14, 15, 16, 17, 31, 254}) {
    for (std::size_t tail = 0; tail <= 20; ++tail) {
      portable_storage ps;
      ps.set_value("a", std::uint8_t(1), nullptr);
      std::string name(len, 'x');
      // The letters run from 'b' to 'y', so the name cannot clash with "a" or "z" and always sorts
      // between them. That keeps "z" the last field of the blob.
      for (std::size_t i = 0; i < len; ++i) name[i] = static_cast<char>('b' + i % 24);
      // A string shorter than 64 bytes has a one-byte length, so its value takes exactly tail
      // bytes: tail 5 gives one length byte and four characters. Tail 0 uses a bool instead.
      if (tail)
        ps.set_value(name, std::string(tail - 1, '\x7f'), nullptr);
      else
        ps.set_value(name, true, nullptr);
      section* inner = ps.open_section("z", nullptr, true);
      ps.set_value(name, std::uint16_t(9), inner);
      const auto blob = store(ps);
      // The same name again at the very end: inside "z", its value the blob's last bytes.
      portable_storage back;
      ASSERT_TRUE(load_blob(back, blob)) << len << " " << tail;
      EXPECT_EQ(back.root(), ps.root()) << len << " " << tail;
      ASSERT_TRUE(back.root().m_named_entries.contains(name)) << len << " " << tail;
      EXPECT_EQ(back.root().m_named_entries.find(name)->first, name);
      // Cut anywhere inside the last name: refused, never read past the end.
      const std::size_t last_name_at = blob.size() - 3 - len;
      // Three bytes follow the last name, one for its type and two for the uint16, which is why
      // the start is found from the end. The step grows with the name, from every byte for length
      // 1 to every 64th for length 254.
      for (std::size_t cut = last_name_at; cut < blob.size(); cut += 1 + len / 4) {
        // The shortened bytes get a vector of their own, so a read past the cut leaves the
        // allocation instead of landing in the rest of the blob.
        const std::vector<std::uint8_t> part(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(load_blob(back, part)) << len << " " << tail << " " << cut;
      }
    }
  }
}

TEST(PortableStorageBinary, ArraysOfSectionsAndOfArraysAsWritten) {
  portable_storage ps;
  array_entry sections;  // tag 0 holds sections too
  sections.sections()->m_elements.emplace_back();
  ps.set_value("a", std::move(sections), nullptr);
  array_entry nested(std::in_place_type<array_entry_t<array_entry>>);
  auto& outer = std::get<array_entry_t<array_entry>>(nested.base()).m_elements;
  outer.emplace_back(std::in_place_type<array_entry_t<std::uint8_t>>);
  std::get<array_entry_t<std::uint8_t>>(outer.back().base()).m_elements = {5};
  ps.set_value("n", std::move(nested), nullptr);
  const auto blob = store(ps);
  // The index skips the header. An array type is the element type plus 80: 8C 04 00 is one empty
  // section, and 8D 04 88 04 05 is an array holding one uint8 array, whose single element is 5.
  EXPECT_EQ(wire_hex(blob.data() + 9, blob.size() - 9), "08 01 61 8C 04 00 01 6E 8D 04 88 04 05");
  // The reader takes no non-empty array of arrays back.
  portable_storage back;
  EXPECT_FALSE(load_blob(back, blob));
}

// The low two bits give the width, 0 to 3 for 1, 2, 4 or 8 bytes, and the value sits above them in
// little-endian order. 300 becomes 300 * 4 + 1 = 1201, or 0x04B1, written B1 04. The values are
// picked around the points where the width must grow.
TEST(PortableStorageBinary, Varints) {
  EXPECT_EQ(varint_hex(0), "00");
  EXPECT_EQ(varint_hex(5), "14");
  EXPECT_EQ(varint_hex(63), "FC");
  EXPECT_EQ(varint_hex(64), "01 01");
  EXPECT_EQ(varint_hex(300), "B1 04");
  EXPECT_EQ(varint_hex(16383), "FD FF");
  EXPECT_EQ(varint_hex(16384), "02 00 01 00");
  EXPECT_EQ(varint_hex(1073741824), "03 00 00 00 01 00 00 00");
  EXPECT_EQ(varint_hex(4611686018427387903ull), "FF FF FF FF FF FF FF FF");
  tesso::byte_stream strm;
  try {
    // 2 to the power 62 is the first value that no longer fits beside the two width bits.
    pack_varint(strm, 4611686018427387904ull);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to pack varint - too big amount = 4611686018427387904");
  }

  // Any width reads: a count of 0 in eight bytes, and in two.
  EXPECT_EQ(read_body(zeld_test::from_hex("03 00 00 00 00 00 00 00")), "");
  EXPECT_EQ(read_body(zeld_test::from_hex("01 00")), "");
  // The first byte asks for eight bytes in all and itself counts as still unread, so the message
  // reports three remaining.
  EXPECT_EQ(read_body(zeld_test::from_hex("03 00 00")), " attempt to read 8 bytes from buffer with 3 bytes remained");
}

TEST(PortableStorageBinary, HeaderChecks) {
  portable_storage ps;
  ps.set_value("keep", true, nullptr);
  // Eight bytes are one short of a whole header.
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01")));
  EXPECT_TRUE(ps.root().m_named_entries.empty());                // cleared before any test
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex(header_hex)));  // body missing
  // This blob and the next two each change one header byte, the ninth, the fourth and the seventh,
  // to show that a mismatch anywhere along the header is refused.
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01 02 00")));
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex("01 11 01 02 01 01 02 01 01 00")));
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex("01 11 01 01 01 01 03 01 01 00")));
  EXPECT_TRUE(load_blob(ps, zeld_test::from_hex(header_hex + "00 DE AD BE EF")));  // trailing bytes ignored

  try {
    // An empty buffer is refused by the constructor, before any read is tried.
    throwable_buffer_reader r(nullptr, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "throwable_buffer_reader: sz==0");
  }
}

TEST(PortableStorageBinary, BodyRefusals) {
  const std::string name255(255, 'n');
  // Each body is one root section, and an empty error text means that it loads. In 04 01 62 0A 10
  // 41 42, one field "b" is a string whose length byte 10 means 4, but only two bytes follow. A
  // repeated name is refused even if both values are equal, and a nested section may reuse a name
  // from its parent.
  struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"08 01 61 0C 04 01 62 08 01 01 61 08 02", "duplicate key: a"},
      {"0C 01 62 08 01 01 61 08 02 01 62 08 03", "duplicate key: b"},
      {"04 00 08 01", "Section name is missing"},
      {"04 01 62 0B 02", std::string("Invalid bool value ") + '\x02'},
      {"04 01 62 8B 08 01 02", std::string("Invalid bool value ") + '\x02'},
      // The raw byte 00 ends the C string that what() gives.
      {"04 01 62 00", "unknown entry_type code = "},
      {"04 01 62 0E", std::string("unknown entry_type code = ") + '\x0E'},
      {"04 01 62 80 00", "unknown entry_type code = "},
      {"04 01 62 8E 00", std::string("unknown entry_type code = ") + '\x0E'},
      {"04 01 62 0D 05", "wrong type sequenses"},
      {"04 01 62 0D 85 04 01 00 00 00 00 00 00 00", ""},
      {"04 01 62 8D 00", ""},
      {"04 01 62 8D 04 85 00", "Reading array entry is not supported"},
      {"04 01 62 85 08", "Size sanity check failed"},  // padded to 15 bytes below
      {"04 01 62 8A 0C 00 00 00", "Size sanity check failed"},
      {"04 01 62 8A 0C 00 00 00 AA BB CC", ""},
      {"04 01 62 0A 03 50 D6 DC 01 00 00 00", "to big string len value in storage: 2000000000"},
      {"04 01 62 0A 10 41 42", "string len count value 4 goes out of remain storage len 2"},
      {"04 01 62 0A", "empty buff, expected place for varint"},
      {"04 01 62 06 01 02", " attempt to read 4 bytes from buffer with 2 bytes remained"},
      {"08 01 61 08 07 01 61 08 07", "duplicate key: a"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = zeld_test::from_hex(c.body);
    // Two uint64 values need 16 bytes, so 15 bytes after the five already there are one too few,
    // and the count is refused before elements are read.
    if (c.body == "04 01 62 85 08") bytes.resize(5 + 15, 0xAB);
    EXPECT_EQ(read_body(bytes), c.error) << c.body;
  }
  // The uint64 array with 16 bytes behind its count loads.
  std::vector<std::uint8_t> exact = zeld_test::from_hex("04 01 62 85 08");
  exact.resize(5 + 16, 0x01);
  EXPECT_EQ(read_body(exact), "");

  // A 255-byte name loads but cannot be written back.
  const std::string long_name = "\x04\xff" + name255 + "\x08\x01";
  portable_storage ps;
  std::vector<std::uint8_t> blob = zeld_test::from_hex(header_hex);
  blob.insert(blob.end(), long_name.begin(), long_name.end());
  ASSERT_TRUE(load_blob(ps, blob));
  tesso::byte_stream strm;
  // The length byte can express 255, which is why the load works, but the writer stops at 254.
  // store_to_binary reports this only as false, so pack_entry_to_buff is called directly below to
  // see the message.
  EXPECT_FALSE(ps.store_to_binary(strm));
  try {
    pack_entry_to_buff(strm, ps.root());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "storage_entry_name is too long: 255, val: " + name255);
  }
}

TEST(PortableStorageBinary, StringCapIsExact) {
  // 1999999999 passes the cap and then fails only on the missing bytes.
  EXPECT_EQ(read_body(zeld_test::from_hex("04 01 62 0A FF 4F D6 DC 01 00 00 00")),
            "string len count value 1999999999 goes out of remain storage len 0");
}

TEST(PortableStorageBinary, FailedLoadKeepsCompletedRootFields) {
  portable_storage ps;
  // The fields "a" and "b" are complete when "c" fails on a bool value of 05. A false result
  // therefore does not mean an empty root, and callers must not treat what is left as a whole
  // message.
  EXPECT_FALSE(load_blob(ps, zeld_test::from_hex(header_hex + "0C 01 61 08 01 01 62 08 02 01 63 0B 05")));
  EXPECT_EQ(ps.root().m_named_entries.size(), 2u);
}

TEST(PortableStorageBinary, DepthLimit) {
  // The root counts as the first section, so 32 here means 31 nested ones below it.
  EXPECT_EQ(read_body(nested_body(32, {})), "");
  EXPECT_EQ(read_body(nested_body(33, {})), "Wrong blob data in portable storage: recursion limitation (100) exceeded");
  // At the 31st section a string still reads; at the 32nd only fixed-width values do.
  const std::vector<std::uint8_t> str = {0x01, 's', 0x0A, 0x04, 'a'};
  // The number needs fewer levels than the string, so it still fits in the section where the
  // string is refused.
  const std::vector<std::uint8_t> num = {0x01, 'n', 0x08, 0x07};
  EXPECT_EQ(read_body(nested_body(31, str)), "");
  EXPECT_EQ(read_body(nested_body(32, str)),
            "Wrong blob data in portable storage: recursion limitation (100) exceeded");
  EXPECT_EQ(read_body(nested_body(32, num)), "");
  // A string array element in the 31st section takes the counter to exactly 100.
  const std::vector<std::uint8_t> arr = {0x01, 'a', 0x8A, 0x04, 0x00, 0x00};
  EXPECT_EQ(read_body(nested_body(30, arr)), "");
  EXPECT_EQ(read_body(nested_body(31, arr)),
            "Wrong blob data in portable storage: recursion limitation (100) exceeded");
}

TEST(PortableStorageBinary, DepthLimitThroughArrays) {
  // Chains of single-element object arrays: an element body runs 5 levels below its section, 6 when the array
  // sits behind code 13, so the deepest empty section read is the 19th or the 16th.
  struct Case {
    std::vector<std::uint8_t> link;
    int deepest;
  };
  const Case cases[] = {{{0x04, 0x01, 'o', 0x8C, 0x04}, 19}, {{0x04, 0x01, 'o', 0x0D, 0x8C, 0x04}, 16}};
  for (const Case& c : cases) {
    // Each chain is read at its deepest allowed length and one link further. The 19th section lies
    // 18 * 5 = 90 levels down and the 16th 15 * 6 = 90, while another link makes 95 or 96 and
    // leaves too little room below 100.
    for (int depth : {c.deepest, c.deepest + 1}) {
      std::vector<std::uint8_t> body;
      for (int i = 1; i < depth; ++i) body.insert(body.end(), c.link.begin(), c.link.end());
      // A field count of 0 closes the innermost section, so the whole body is well formed and only
      // depth can refuse it.
      body.push_back(0x00);
      EXPECT_EQ(read_body(body),
                depth == c.deepest ? "" : "Wrong blob data in portable storage: recursion limitation (100) exceeded")
          << depth;
    }
  }
}

TEST(PortableStorageBinary, LevinLimits) {
  // The exact caps are pinned because they decide which messages a peer can send; the bodies below
  // are built to meet each Levin cap exactly and then pass it by one.
  const auto* lim = &default_levin_limits;
  EXPECT_EQ(default_levin_limits.object_limit, 8192u);
  EXPECT_EQ(default_levin_limits.field_limit, 16384u);
  EXPECT_EQ(default_levin_limits.string_limit, 16384u);
  EXPECT_EQ(default_http_bin_limits.object_limit, 196608u);
  EXPECT_EQ(default_http_bin_limits.field_limit, 196608u);
  EXPECT_EQ(default_http_bin_limits.string_limit, 196608u);

  // One root field "a" holds n empty sections of one byte each. Exactly 8192 pass, which shows
  // that the root itself is not charged as an object.
  auto sections = [](std::size_t n) {
    tesso::byte_stream s;
    s.put(0x04);
    s.put(0x01);
    s.put('a');
    s.put(0x8C);
    pack_varint(s, n);
    for (std::size_t i = 0; i < n; ++i) s.put(0x00);
    return std::vector<std::uint8_t>(s.data(), s.data() + s.size());
  };
  EXPECT_EQ(read_body(sections(8192), lim), "");
  EXPECT_EQ(read_body(sections(8193), lim), "Too many objects");
  EXPECT_EQ(read_body(sections(8193)), "");

  // The same layout with empty strings, where each zero byte is a length of 0.
  auto strings = [](std::size_t n) {
    tesso::byte_stream s;
    s.put(0x04);
    s.put(0x01);
    s.put('a');
    s.put(0x8A);
    pack_varint(s, n);
    for (std::size_t i = 0; i < n; ++i) s.put(0x00);
    s.put_n(0, n);  // keeps the sanity check out of the way
    return std::vector<std::uint8_t>(s.data(), s.data() + s.size());
  };
  EXPECT_EQ(read_body(strings(16384), lim), "");
  EXPECT_EQ(read_body(strings(16385), lim), "Too many strings");
  EXPECT_EQ(read_body(strings(16385)), "");

  // Fields: one section declaring n - 1 entries below a root of one.
  auto fields = [](std::size_t n) {
    tesso::byte_stream s;
    s.put(0x04);
    s.put(0x01);
    s.put('o');
    s.put(0x0C);
    // The root field "o" is charged too, so n - 1 fields here bring the total to n. The cap is on
    // all sections together, not on each one.
    pack_varint(s, n - 1);
    for (std::size_t i = 0; i < n - 1; ++i) {
      // Numbers as names keep the fields distinct; a repeated name would fail as a duplicate
      // before the cap is reached.
      const std::string name = std::to_string(i);
      s.put(static_cast<std::uint8_t>(name.size()));
      s.write(name.data(), name.size());
      s.put(0x08);
      s.put(0x00);
    }
    return std::vector<std::uint8_t>(s.data(), s.data() + s.size());
  };
  EXPECT_EQ(read_body(fields(16384), lim), "");
  EXPECT_EQ(read_body(fields(16385), lim), "Too many object fields");
  EXPECT_EQ(read_body(fields(16385)), "");

  // Small caps: fields charged before they are read, objects and strings one by one.
  portable_storage::limits_t small{0, 3, 1};
  // The nested section passes the object cap of 0, and this is found before its own fields are
  // charged.
  EXPECT_EQ(read_body(zeld_test::from_hex("08 01 61 0C 08 01 62 08 01 01 63 08 01 01 7A 08 01"), &small),
            "Too many objects");
  small.object_limit = 5;
  // Two root fields and two in the section make 4 against a cap of 3, so the error comes when the
  // inner count is read.
  EXPECT_EQ(read_body(zeld_test::from_hex("08 01 61 0C 08 01 62 08 01 01 63 08 01 01 7A 08 01"), &small),
            "Too many object fields");
  small.object_limit = 0;
  // An array that declares no sections costs nothing, even with an object cap of 0.
  EXPECT_EQ(read_body(zeld_test::from_hex("04 01 61 8C 00"), &small), "");
  EXPECT_EQ(read_body(zeld_test::from_hex("04 01 61 8C 04 00"), &small), "Too many objects");
  // Empty strings count as well, so the second one passes the cap of 1.
  EXPECT_EQ(read_body(zeld_test::from_hex("08 01 61 0A 00 01 62 0A 00"), &small), "Too many strings");
}

TEST(PortableStorageBinary, ByteSliceForm) {
  portable_storage ps;
  ps.set_value("a", std::uint32_t(7), nullptr);
  tesso::byte_slice slice;
  // The slice form must give the same layout as the stream form: one field "a" after the same
  // header.
  ASSERT_TRUE(ps.store_to_binary(slice, 8192));
  EXPECT_EQ(wire_hex(slice.data(), slice.size()), "01 11 01 01 01 01 02 01 01 04 01 61 06 07 00 00 00");

  ps.set_value("big", std::uint64_t(1), nullptr);
  ps.set_value(std::string(300, 'n'), std::uint64_t(1), nullptr);
  tesso::byte_slice untouched;
  // The name of 300 characters is over the writer's cap, so this form too answers false rather
  // than letting the exception out.
  EXPECT_FALSE(ps.store_to_binary(untouched, 0));
}

// Mutated blobs never crash or read out of bounds (run under the sanitizers).
TEST(PortableStorageBinary, MutationsNeverCrash) {
  portable_storage ps;
  ps.set_value("h", std::string(32, '\x11'), nullptr);
  ps.set_value("n", std::uint64_t(300), nullptr);
  section* child = nullptr;
  harray a = ps.insert_first_section("list", child, nullptr);
  ps.set_value("t", true, child);
  ps.insert_next_section(a, child);
  harray s = ps.insert_first_value("strs", std::string("abc"), child);
  ps.insert_next_value(s, std::string("de"));
  harray d = ps.insert_first_value("dbl", 1.5, nullptr);
  ps.insert_next_value(d, 2.5);
  const auto blob = store(ps);

  // The fixed seed makes every run try the same blobs, so a failing case can be repeated.
  std::mt19937 rng(12345);
  std::size_t loaded = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> m = blob;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a size above zero. No edit can empty the vector, since cutting keeps
      // at least the byte at pos.
      const std::size_t pos = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[pos] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          m[pos] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          // The cut keeps pos + 1 bytes, so a later edit of the same blob always has something to
          // work on.
          m.resize(pos + 1);
          break;
        default:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
          break;
      }
    }
    portable_storage out;
    // The result of a single blob does not matter, as most edits may or may not break it; the caps
    // bound how much a damaged count can make the reader do.
    if (load_blob(out, m, &default_levin_limits)) ++loaded;
  }
  // Some edits only change a value, so a number of blobs must still load. Without this check a
  // reader that refused everything would pass.
  EXPECT_GT(loaded, 0u);
}
