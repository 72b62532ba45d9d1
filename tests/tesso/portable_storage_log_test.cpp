// What the portable storage writes to the log, and under which category.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <string>
#include <vector>

#include "tesso/byte_stream.h"
#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_serialization_overloads.h"
#include "tesso/storages/portable_storage.h"
#include "tesso/storages/portable_storage_from_json.h"
#include "helpers/hex.h"

using namespace tesso::serialization;
using el::Level;

namespace {
// The name typeid gives an array_entry_t of std::string under the Itanium C++ ABI with libstdc++'s
// newer string. The comparisons below are exact, so another ABI or standard library needs other
// text here.
const std::string string_array_name =
    "N5tesso13serialization13array_entry_tINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEE";

// The span only points at the blob's bytes, so the vector has to outlive the call. No limits
// argument is passed.
bool load(portable_storage& ps, const std::vector<std::uint8_t>& blob) {
  return ps.load_from_binary(tesso::span<const std::uint8_t>(blob.data(), blob.size()));
}
}  // namespace

// Turns captured log records into strings that the tests compare whole. The tests call lines()
// after a group of operations and expect just the records made since the call before, so an extra
// lines() between an operation and its check would swallow what the check looks for.
class PortableStorageLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Set after the base class has done its own set-up, so that this level is the one in force.
    // TextIntoUint64 needs trace records to arrive.
    el::Loggers::setCategories("*:TRACE", true);
  }
  // The records, as "logger|level|message".
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) {
      // Any level other than these three becomes "?", so a record at an unforeseen level shows up
      // as a mismatch instead of being dropped.
      const char* lvl = r.level == Level::Error     ? "E"
                        : r.level == Level::Warning ? "W"
                        : r.level == Level::Trace   ? "T"
                                                    : "?";
      out.push_back(r.logger + "|" + lvl + "|" + r.message);
    }
    return out;
  }
};

TEST_F(PortableStorageLog, GuardsAndArrayTypeMismatches) {
  portable_storage ps;
  ps.set_value("s", std::string("text"), nullptr);
  EXPECT_EQ(ps.insert_new_section("s", &ps.root()), nullptr);
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The wording
  // after "what=" is left open.
  EXPECT_EQ(got[0].rfind("serialization|E|Exception at [portable_storage::insert_new_section], what=", 0), 0u)
      << got[0];

  // The array holds uint64 values, yet both messages name the array of strings: the text reports
  // the array type that the offered value would have needed, not the type found. The category
  // comes from the second template argument and is "default" when that is left out.
  harray u = ps.insert_first_value("u", std::uint64_t(1), nullptr);
  EXPECT_FALSE(ps.insert_next_value(u, std::string("x")));
  EXPECT_FALSE((ps.insert_next_value<std::string, log_category::net>(u, std::string("x"))));
  EXPECT_EQ(lines(), (std::vector<std::string>{"default|E|unexpected type in insert_next_value: " + string_array_name,
                                               "net|E|unexpected type in insert_next_value: " + string_array_name}));

  // Here the reported name is the type the array really holds, the reverse of the
  // insert_next_value message above.
  harray strs = ps.insert_first_value("strs", std::string("a"), nullptr);
  section* child = nullptr;
  EXPECT_FALSE(ps.insert_next_section(strs, child));
  EXPECT_EQ(lines(), (std::vector<std::string>{"serialization|E|unexpected type(not 'section') in insert_next_section, "
                                               "type: " +
                                               string_array_name}));

  // Null handles, empty names, absent names and empty arrays are quiet.
  EXPECT_FALSE(ps.insert_next_value(nullptr, std::uint64_t(1)));
  EXPECT_FALSE(ps.insert_next_section(nullptr, child));
  EXPECT_FALSE(ps.set_value("", true, nullptr));
  EXPECT_EQ(ps.insert_first_value("", std::uint64_t(1), nullptr), nullptr);
  std::uint64_t v = 0;
  EXPECT_EQ(ps.get_first_value("absent", v, nullptr), nullptr);
  EXPECT_TRUE(lines().empty());
}

TEST_F(PortableStorageLog, ConversionCategories) {
  portable_storage ps;
  // One value for each way a conversion can fail: -1 has no unsigned counterpart, 300 is above the
  // uint8 maximum of 255, 2^40 = 1099511627776 is above the int32 maximum of 2147483647, and a
  // double does not convert to a string.
  ps.set_value("neg", std::int64_t(-1), nullptr);
  ps.set_value("big", std::int32_t(300), nullptr);
  ps.set_value("u", std::uint64_t(1ull << 40), nullptr);
  ps.set_value("d", 1.0, nullptr);

  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
  std::int32_t i32 = 0;
  std::string s;
  // Refusals and sign-only tests follow the reading module.
  EXPECT_THROW((ps.get_value<std::uint64_t, log_category::net>("neg", u64, nullptr)), std::runtime_error);
  EXPECT_THROW((ps.get_value<std::uint64_t, log_category::net_http>("neg", u64, nullptr)), std::runtime_error);
  EXPECT_THROW((ps.get_value<std::string, log_category::net_http>("d", s, nullptr)), std::runtime_error);
  // Narrowing tests: signed targets "net.http", unsigned targets "net".
  EXPECT_THROW((ps.get_value<std::uint8_t, log_category::net_http>("big", u8, nullptr)), std::runtime_error);
  // Both narrowing reads name the module opposite to the category expected below, so a record that
  // followed the reading module would fail the comparison.
  EXPECT_THROW((ps.get_value<std::int32_t, log_category::net>("u", i32, nullptr)), std::runtime_error);
  // The single letters are typeid names: d is double, h unsigned char, i int. The order of the
  // records is the order of the calls above.
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "net|E|unexpected int value with signed storage value less than 0, and unsigned receiver value",
                "net.http|E|unexpected int value with signed storage value less than 0, and unsigned receiver value",
                "net.http|E|WRONG DATA CONVERSION: from type=d to type "
                "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                "net|E|int value overhead: try to set value 300 to type h with max possible value = 255",
                "net.http|E|uint value overhead: try to set value 1099511627776 to type i with max possible value = "
                "2147483647",
            }));

  // Switched off, the record goes but the error stays.
  el::Loggers::setCategories("*:FATAL", true);
  // A plain try block is used because the message itself is compared. ADD_FAILURE reports the case
  // where nothing is thrown, which the handler would not notice.
  try {
    ps.get_value<std::uint64_t, log_category::net>("neg", u64, nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unexpected int value with signed storage value less than 0, and unsigned receiver value");
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(PortableStorageLog, TextIntoUint64) {
  portable_storage ps;
  ps.set_value("n", std::string("12"), nullptr);
  ps.set_value("bad", std::string("12a"), nullptr);
  // This is 2^64, one more than a uint64 can hold. It consists of digits only, unlike "12a", and
  // the two fail differently: "12a" logs an error and throws std::runtime_error, while this one
  // ends in boost::bad_lexical_cast with just the trace line. That exception derives from
  // std::bad_cast, so a handler for std::runtime_error does not catch it.
  ps.set_value("huge", std::string("18446744073709551616"), nullptr);
  std::uint64_t v = 0;
  // Read on behalf of net_http, but the trace record is still expected under "net".
  ASSERT_TRUE((kv_serialization_overloads_impl_is_base_serializable_types<true>::kv_unserialize<log_category::net_http>(
      v, ps, nullptr, "n")));
  EXPECT_EQ(v, 12u);
  EXPECT_THROW(ps.get_value("bad", v, nullptr), std::runtime_error);
  EXPECT_THROW(ps.get_value("huge", v, nullptr), boost::bad_lexical_cast);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "net|T|Converting std::string to uint64_t. Source: 12",
                         "net|T|Converting std::string to uint64_t. Source: 12a",
                         "net|E|WRONG DATA CONVERSION: from type=NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE "
                         "to type y",
                         "net|T|Converting std::string to uint64_t. Source: 18446744073709551616",
                     }));
}

TEST_F(PortableStorageLog, BinaryLoadAndStore) {
  portable_storage ps;
  // The blobs fail at successive stages. The first has eight bytes where the header needs nine,
  // the next two have a complete header with a wrong version or signature, the fourth stops right
  // after a good header, and the last repeats a key.
  EXPECT_FALSE(load(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01")));
  EXPECT_FALSE(load(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01 02 00")));
  EXPECT_FALSE(load(ps, zeld_test::from_hex("01 11 01 02 01 01 02 01 01 00")));
  EXPECT_FALSE(load(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01 01")));
  EXPECT_FALSE(load(ps, zeld_test::from_hex("01 11 01 01 01 01 02 01 01 08 01 61 08 01 01 61 08 02")));
  // Five loads give six records, since the duplicate key is logged when it is found and again when
  // load_from_binary catches the exception and returns false. The version is appended as a raw
  // character, hence '\x02' and not the digit 2.
  EXPECT_EQ(
      lines(),
      (std::vector<std::string>{
          "serialization|E|portable_storage: wrong binary format, packet size = 8 less than expected "
          "sizeof(storage_block_header)=9",
          std::string("serialization|E|portable_storage: wrong binary format - unknown format ver = ") + '\x02',
          "serialization|E|portable_storage: wrong binary format - signature mismatch",
          "serialization|E|Exception at [portable_storage::load_from_binary], what=throwable_buffer_reader: sz==0",
          "serialization|E|duplicate key: a",
          "serialization|E|Exception at [portable_storage::load_from_binary], what=duplicate key: a",
      }));

  portable_storage big;
  // set_value accepts this name. Its length is refused only on storing, so a tree that was built
  // without errors can still fail to serialize.
  big.set_value(std::string(255, 'n'), true, nullptr);
  tesso::byte_stream strm;
  EXPECT_FALSE(big.store_to_binary(strm));
  const std::string text = "storage_entry_name is too long: 255, val: " + std::string(255, 'n');
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "serialization|E|" + text,
                         "serialization|E|Exception at [portable_storage::store_to_binary], what=" + text,
                     }));
}

TEST_F(PortableStorageLog, JsonLoad) {
  portable_storage ps;
  // The literal is well-formed but exceeds the range of a double. load_from_json turns the
  // exception into a log line and a false result.
  EXPECT_FALSE(ps.load_from_json("{\"a\":1e999}"));
  // "Invalid number" is raised without a line of its own.
  EXPECT_EQ(lines(), (std::vector<std::string>{"serialization|E|Failed to parse json, what: Invalid number: 1e999"}));

  EXPECT_FALSE(ps.load_from_json("{\"a\":nul}"));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"serialization|E|Unknown value keyword nul",
                                      "serialization|E|Failed to parse json, what: Unknown value keyword nul"}));

  // An unknown escape is a warning only, and the load still succeeds. After C++ unescaping the
  // parser sees a single backslash followed by q.
  EXPECT_TRUE(ps.load_from_json("{\"a\":\"\\q\"}"));
  EXPECT_EQ(lines(), (std::vector<std::string>{"serialization|W|Unknown escape sequence :\"\\q\""}));

  // A long body is quoted in full by the error, but only its head is logged.
  const std::string body = "{\"a\":@" + std::string(5000, 'x');
  // The handler is called directly because load_from_json does not let the exception out, and the
  // full message is needed here.
  std::string::const_iterator it = body.begin();
  try {
    json::run_handler<portable_storage>(nullptr, it, body.end(), ps, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // The five characters {"a": are consumed before the error, so the quotation begins at the @
    // sign.
    EXPECT_EQ(e.what(), "Wrong JSON character at: " + body.substr(5));
  }
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(got[0].size(), 1200u);
  // The logged size is that of the whole message: 25 characters of fixed text plus the 5001 quoted
  // ones make 5026.
  EXPECT_NE(got[0].find("(5026 bytes)"), std::string::npos) << got[0];
}
