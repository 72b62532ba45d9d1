#include "rpc/json_object.h"

#include <gtest/gtest.h>

#include "json_test_util.h"

#include <boost/variant/get.hpp>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
using namespace jsontest;

TEST(JsonObject, ErrorClassesCarryExactTexts) {
  EXPECT_STREQ(json::PARSE_FAIL().what(), "Failed to parse the json request");
  EXPECT_EQ(json::BAD_INPUT().what(), bad_input);
  EXPECT_EQ(json::WRONG_TYPE("string").what(), wrong_type("string"));
  EXPECT_STREQ(json::MISSING_KEY("height").what(), "Key \"height\" missing from object.");
  EXPECT_EQ(error_of<txin_gen>("{\"heigh\":5,\"Height\":5}"), "Key \"height\" missing from object.");
}

TEST(JsonObject, HashIsLowercaseHexOfExactLength) {
  const crypto::hash h = hash_of(H);
  EXPECT_EQ(write(h), in_quotes(H));

  std::string upper = H;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(read<crypto::hash>(in_quotes(upper)) == h);

  std::string with_g = H;
  with_g[10] = 'g';
  for (const std::string& bad : {H.substr(1), H + "0", with_g})
    EXPECT_EQ(error_of<crypto::hash>(in_quotes(bad)), bad_input) << bad;
  for (const char* kind : {"5", "null", "[]", "{}", "true"})
    EXPECT_EQ(error_of<crypto::hash>(kind), wrong_type("string")) << kind;
}

TEST(JsonObject, IntegerAndBooleanTable) {
  struct row {
    const char* target;
    std::function<void(const rapidjson::Value&)> reader;
    const char* text;
    std::string expected;  // "" when the value reads
  };
  auto reader_of = [](auto sample) {
    return [](const rapidjson::Value& v) {
      decltype(sample) x{};
      json::fromJsonValue(v, x);
    };
  };
  // A 32-bit unsigned long and long, as the tests of that width.
  auto u32_long = [](const rapidjson::Value& v) { json::detail::to_uint64(v, 4294967295u); };
  auto i32_long = [](const rapidjson::Value& v) { json::detail::to_int64(v, -2147483648LL, 2147483647LL); };

  const std::vector<row> rows = {
      {"unsigned char", reader_of((unsigned char)0), "255", ""},
      {"unsigned char", reader_of((unsigned char)0), "256", wrong_type("numeric overflow")},
      {"unsigned char", reader_of((unsigned char)0), "-1", wrong_type("unsigned integer")},
      {"unsigned short", reader_of((unsigned short)0), "65536", wrong_type("numeric overflow")},
      {"unsigned int", reader_of(0u), "4294967295", ""},
      {"unsigned int", reader_of(0u), "4294967296", wrong_type("unsigned integer")},
      {"32-bit unsigned long", u32_long, "4294967296", wrong_type("numeric overflow")},
      {"32-bit long", i32_long, "-2147483649", wrong_type("numeric underflow")},
      {"32-bit long", i32_long, "2147483648", wrong_type("numeric overflow")},
      {"unsigned long", reader_of(0ul), "18446744073709551615", ""},
      {"unsigned long", reader_of(0ul), "18446744073709551616", wrong_type("unsigned integer")},
      {"unsigned long long", reader_of(0ull), "-1", wrong_type("unsigned integer")},
      {"long long", reader_of(0ll), "-9223372036854775808", ""},
      {"long long", reader_of(0ll), "9223372036854775808", wrong_type("integer")},
      {"int", reader_of(0), "2147483648", wrong_type("integer")},
      {"short", reader_of((short)0), "-32768", ""},
      {"short", reader_of((short)0), "-32769", wrong_type("numeric underflow")},
      {"short", reader_of((short)0), "40000", wrong_type("numeric overflow")},
      {"short", reader_of((short)0), "3000000000", wrong_type("integer")},
      {"signed char", reader_of((signed char)0), "-129", wrong_type("numeric underflow")},
      {"char", reader_of((char)0), "128", wrong_type("numeric overflow")},
      {"unsigned long long", reader_of(0ull), "5.0", wrong_type("unsigned integer")},
      {"unsigned char", reader_of((unsigned char)0), "5e0", wrong_type("unsigned integer")},
      {"long", reader_of(0l), "5.0", wrong_type("integer")},
      {"short", reader_of((short)0), "5e0", wrong_type("integer")},
      {"int", reader_of(0), "null", wrong_type("integer")},
      {"unsigned int", reader_of(0u), "\"5\"", wrong_type("unsigned integer")},
      {"boolean", reader_of(false), "true", ""},
      {"boolean", reader_of(false), "1", wrong_type("boolean")},
      {"boolean", reader_of(false), "\"true\"", wrong_type("boolean")},
      {"boolean", reader_of(false), "null", wrong_type("boolean")},
  };
  for (const row& r : rows) {
    parsed p{std::string("[") + r.text + "]"};
    std::string got;
    try {
      r.reader(p.doc[0]);
    } catch (const json::JSON_ERROR& e) {
      got = e.what();
    }
    EXPECT_EQ(got, r.expected) << r.target << " given " << r.text;
  }

  // Values that read arrive whole.
  EXPECT_EQ(read_item<unsigned char>("255"), 255);
  EXPECT_EQ(read_item<long long>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(read_item<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_item<short>("-32768"), -32768);
  EXPECT_EQ(read_item<std::uint32_t>("4294967295"), 4294967295u);
}

TEST(JsonObject, IntegersAndBooleansWrittenPlain) {
  EXPECT_EQ(write(std::vector<std::uint64_t>{0, UINT64_MAX}), "[0,18446744073709551615]");
  EXPECT_EQ(write(std::vector<std::int64_t>{INT64_MIN}), "[-9223372036854775808]");
  EXPECT_EQ(write(std::vector<short>{-5}), "[-5]");
  EXPECT_EQ(write(std::vector<std::uint16_t>{65535}), "[65535]");
  EXPECT_EQ(write(std::vector<bool>{true, false}), "[true,false]");
}

TEST(JsonObject, ByteVectorsAreHex) {
  EXPECT_TRUE(read<std::vector<std::uint8_t>>("\"\"").empty());
  EXPECT_EQ(read<std::vector<std::uint8_t>>("\"00Ff10\""), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("\"abc\""), bad_input);
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("\"zz\""), bad_input);
  EXPECT_EQ(error_of<std::vector<std::uint8_t>>("2"), wrong_type("string"));
  EXPECT_EQ(write(std::vector<std::uint8_t>{}), "\"\"");
  EXPECT_EQ(write(std::vector<std::uint8_t>{0xab, 0x01}), "\"ab01\"");
}

TEST(JsonObject, StringsEscapeOnWriteAndStopAtNulOnRead) {
  const std::string text = std::string("a\"b\\c\td") + '\x01' + '\xc3' + '\n';
  EXPECT_EQ(write(text), std::string("\"a\\\"b\\\\c\\td\\u0001") + '\xc3' + "\\n\"");
  // Raw bytes, NUL included, pass through the writer.
  EXPECT_EQ(write(std::string("x\0y", 3)), "\"x\\u0000y\"");

  EXPECT_EQ(read<std::string>("\"ab\\u0000cd\""), "ab");
  EXPECT_EQ(read<std::string>(std::string("\"\xc3\xa9 x\"")), "\xc3\xa9 x");
  EXPECT_EQ(error_of<std::string>("5"), wrong_type("string"));
  EXPECT_EQ(error_of<std::string>("null"), wrong_type("string"));
}

TEST(JsonObject, SequencesAndMaps) {
  EXPECT_EQ(write(std::vector<crypto::hash>{}), "[]");
  EXPECT_EQ(write(std::unordered_map<crypto::hash, std::uint64_t>{}), "{}");
  EXPECT_TRUE(read<std::vector<crypto::hash>>("[]").empty());
  EXPECT_EQ(error_of<std::vector<std::uint64_t>>("{}"), wrong_type("json array"));
  EXPECT_EQ(error_of<std::vector<std::vector<std::uint64_t>>>("[[1],2]"), wrong_type("json array"));
  EXPECT_EQ(error_of<std::vector<std::uint64_t>>("[1,-2]"), wrong_type("unsigned integer"));

  const std::string other(64, 'e');
  auto map = read<std::unordered_map<crypto::hash, std::uint64_t>>("{" + in_quotes(H) + ":1," + in_quotes(other) +
                                                                   ":2," + in_quotes(H) + ":3}");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(hash_of(H)), 1u);
  EXPECT_EQ(map.at(hash_of(other)), 2u);
  EXPECT_EQ(write(std::unordered_map<crypto::hash, std::uint64_t>{{hash_of(H), 9}}), "{" + in_quotes(H) + ":9}");

  EXPECT_EQ((error_of<std::unordered_map<crypto::hash, std::uint64_t>>("{\"00\":1}")), bad_input);
  EXPECT_EQ((error_of<std::unordered_map<crypto::hash, std::uint64_t>>("[]")), wrong_type("json object"));

  using images = std::unordered_map<crypto::key_image, std::vector<crypto::hash>>;
  const images nested = read<images>("{" + in_quotes(other) + ":[" + in_quotes(H) + "]}");
  EXPECT_EQ(write(nested), "{" + in_quotes(other) + ":[" + in_quotes(H) + "]}");
}

// The examples are written byte for byte, and read back to the same text.
TEST(JsonObject, InputAndOutputExamplesRoundTrip) {
  const std::vector<std::string> inputs = {
      "{\"gen\":{\"height\":5}}",
      "{\"to_key\":{\"amount\":0,\"key_offsets\":[120,7,33],\"key_image\":" + in_quotes(H) + "}}",
      "{\"from_stake\":{\"transaction_id\":" + in_quotes(H) + ",\"output_index\":1,\"authorization\":" + in_quotes(S) +
          "}}",
      "{\"to_script\":{\"prev\":" + in_quotes(H) + ",\"prevout\":3,\"sigset\":\"0a0b\"}}",
      "{\"to_scripthash\":{\"prev\":" + in_quotes(H) + ",\"prevout\":4,\"script\":{\"keys\":[" + in_quotes(H) +
          "],\"script\":\"ff\"},\"sigset\":\"\"}}",
      "{\"to_key\":{\"amount\":0,\"key_offsets\":[],\"key_image\":" + in_quotes(H) + "}}",
  };
  for (const std::string& text : inputs) EXPECT_EQ(write(read<txin_variant>(text)), text);

  const txin_variant gen = read<txin_variant>(inputs[0]);
  EXPECT_EQ(boost::get<txin_gen>(gen).height, 5u);
  const txin_variant ring = read<txin_variant>(inputs[1]);
  EXPECT_EQ(boost::get<txin_to_key>(ring).key_offsets, (std::vector<std::uint64_t>{120, 7, 33}));
  const txin_variant claim = read<txin_variant>(inputs[2]);
  EXPECT_EQ(boost::get<txin_from_stake>(claim).output_index, 1u);
  EXPECT_EQ(tesso::to_hex::string(tesso::as_byte_span(boost::get<txin_from_stake>(claim).authorization)), S);

  const std::vector<std::string> outputs = {
      "{\"amount\":0,\"to_tagged_key\":{\"key\":" + in_quotes(H) + ",\"view_tag\":" + in_quotes(T) + "}}",
      "{\"amount\":0,\"to_stake\":{\"key\":" + in_quotes(H) + ",\"view_tag\":" + in_quotes(T) +
          ",\"principal\":5000000000,\"term_days\":90}}",
      "{\"amount\":7,\"to_key\":{\"key\":" + in_quotes(H) + "}}",
      "{\"amount\":1,\"to_scripthash\":{\"hash\":" + in_quotes(H) + "}}",
      "{\"amount\":2,\"to_script\":{\"keys\":[],\"script\":\"\"}}",
  };
  for (const std::string& text : outputs) EXPECT_EQ(write(read<tx_out>(text)), text);

  const tx_out stake = read<tx_out>(outputs[1]);
  const auto& target = boost::get<txout_to_stake>(stake.target);
  EXPECT_EQ(target.principal, 5000000000u);
  EXPECT_EQ(target.term_days, 90u);
  EXPECT_EQ(static_cast<unsigned char>(target.view_tag.data), 0xa5);
  EXPECT_EQ(read<tx_out>(outputs[2]).amount, 7u);
}

TEST(JsonObject, StakingFieldRanges) {
  auto stake_out = [](const std::string& view_tag, const std::string& principal, const std::string& term) {
    return "{\"amount\":0,\"to_stake\":{\"key\":" + in_quotes(H) + ",\"view_tag\":" + in_quotes(view_tag) +
           ",\"principal\":" + principal + ",\"term_days\":" + term + "}}";
  };
  EXPECT_EQ(read<tx_out>(stake_out(T, "1", "65535")).amount, 0u);
  EXPECT_EQ(error_of<tx_out>(stake_out(T, "1", "65536")), wrong_type("numeric overflow"));
  EXPECT_EQ(error_of<tx_out>(stake_out(T, "1", "4294967296")), wrong_type("unsigned integer"));
  EXPECT_EQ(error_of<tx_out>(stake_out(T, "-1", "90")), wrong_type("unsigned integer"));
  EXPECT_EQ(error_of<tx_out>(stake_out("a", "1", "90")), bad_input);
  EXPECT_EQ(error_of<tx_out>(stake_out("a5b", "1", "90")), bad_input);

  const std::string claim_with_hash_sized_authorization = "{\"from_stake\":{\"transaction_id\":" + in_quotes(H) +
                                                          ",\"output_index\":1,\"authorization\":" + in_quotes(H) +
                                                          "}}";
  EXPECT_EQ(error_of<txin_variant>(claim_with_hash_sized_authorization), bad_input);
}

TEST(JsonObject, InputShapes) {
  EXPECT_EQ(error_of<txin_variant>("{}"), invalid_object);
  EXPECT_EQ(error_of<txin_variant>("{\"gen\":{\"height\":1},\"to_key\":{}}"), invalid_object);
  EXPECT_EQ(error_of<txin_variant>("[]"), wrong_type("json object"));
  EXPECT_EQ(error_of<txin_variant>("{\"to_key\":{\"amount\":0,\"key_offsets\":5,\"key_image\":" + in_quotes(H) + "}}"),
            wrong_type("json array"));
  EXPECT_EQ(error_of<txin_variant>("{\"to_key\":{\"amount\":0,\"key_image\":" + in_quotes(H) + "}}"),
            "Key \"key_offsets\" missing from object.");
  EXPECT_EQ(error_of<txin_variant>("{\"to_script\":{\"prev\":" + in_quotes(H) + ",\"prevout\":3,\"sigset\":\"abc\"}}"),
            bad_input);
  EXPECT_EQ(error_of<txin_variant>("{\"gen\":5}"), wrong_type("json object"));

  // An unknown tag reads and leaves the input as it was.
  parsed p{"{\"to_keys\":{\"amount\":3}}"};
  txin_variant in = txin_gen{42};
  json::fromJsonValue(p.doc, in);
  EXPECT_EQ(boost::get<txin_gen>(in).height, 42u);

  // A failed read keeps the fields read before the failure.
  parsed q{"{\"amount\":9,\"key_offsets\":[1,2],\"key_image\":\"00\"}"};
  txin_to_key partial;
  EXPECT_THROW(json::fromJsonValue(q.doc, partial), json::BAD_INPUT);
  EXPECT_EQ(partial.amount, 9u);
  EXPECT_EQ(partial.key_offsets.size(), 2u);
}

TEST(JsonObject, OutputShapes) {
  const std::string key = "{\"key\":" + in_quotes(H) + "}";
  EXPECT_EQ(error_of<tx_out>("{\"amount\":7,\"to_key\":" + key + ",\"extra\":1}"), invalid_object);
  EXPECT_EQ(error_of<tx_out>("{\"amount\":7}"), invalid_object);
  EXPECT_EQ(error_of<tx_out>("5"), wrong_type("json object"));

  // A target with one unknown member reads; the amount stays.
  parsed p{"{\"to_key\":" + key + ",\"amout\":7}"};
  tx_out out;
  out.amount = 11;
  json::fromJsonValue(p.doc, out);
  EXPECT_EQ(out.amount, 11u);
  EXPECT_TRUE(boost::get<txout_to_key>(out.target).key ==
              boost::get<txout_to_key>(read<tx_out>("{\"amount\":0,\"to_key\":" + key + "}").target).key);

  // Two target tags: both read in order, the second stays.
  const tx_out two = read<tx_out>("{\"to_key\":" + key + ",\"to_scripthash\":{\"hash\":" + in_quotes(H) + "}}");
  EXPECT_EQ(two.target.which(), 1);
}

}  // namespace
