#include <gtest/gtest.h>

#include <string>

#include "crypto/hash.h"
#include "cryptonote_basic/base58.h"

using tools::base58::decode;
using tools::base58::decode_addr;
using tools::base58::encode;
using tools::base58::encode_addr;

TEST(Base58, EncodeKnownBlocks) {
  const struct {
    std::string data, text;
  } cases[] = {
      {"", ""},
      {std::string(1, '\0'), "11"},
      {"\xff", "5Q"},
      {std::string(8, '\0'), "11111111111"},
      {std::string(8, '\xff'), "jpXCZedGfVQ"},
      {"abc", "1ZiCa"},
      {std::string(9, '\xff'), "jpXCZedGfVQ5Q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.data), c.text);
    std::string back = "junk";
    ASSERT_TRUE(decode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.data) << c.text;
  }
}

TEST(Base58, EveryBlockLengthRoundTrips) {
  std::string data;
  for (int n = 0; n < 40; ++n) {
    std::string out;
    ASSERT_TRUE(decode(encode(data), out)) << n;
    EXPECT_EQ(out, data) << n;
    data.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Base58, DecodeRefusals) {
  const char* bad[] = {
      "5R",                   // 256 does not fit one byte
      "zzzzzzzzzzz",          // more than 64 bits
      "1",                    // length 1 mod 11
      "1111",                 // 4 mod 11
      "11111111",             // 8 mod 11
      "111111111111",         // 12 = 1 mod 11
      "1111111111111111111",  // 19 = 8 mod 11
      "10",
      "1O",
      "1I",
      "1l",
      "1 ",
      "1\x80",
      "1{",
  };
  for (const char* text : bad) {
    std::string out;
    EXPECT_FALSE(decode(text, out)) << text;
  }
  std::string out = "x";
  EXPECT_TRUE(decode("", out));
  EXPECT_EQ(out, "");
}

TEST(Base58, AddressEnvelope) {
  const std::string payload = "some payload bytes";
  const std::string text = encode_addr(0x42, payload);
  std::uint64_t tag = 0;
  std::string back;
  ASSERT_TRUE(decode_addr(text, tag, back));
  EXPECT_EQ(tag, 0x42u);
  EXPECT_EQ(back, payload);

  // A multi-byte tag survives as well.
  ASSERT_TRUE(decode_addr(encode_addr(300, payload), tag, back));
  EXPECT_EQ(tag, 300u);

  // A changed checksum byte fails.
  std::string raw;
  ASSERT_TRUE(decode(text, raw));
  raw.back() ^= 1;
  EXPECT_FALSE(decode_addr(encode(raw), tag, back));

  // Four bytes or fewer cannot hold a checksum and a tag.
  EXPECT_FALSE(decode_addr(encode("\x01\x02\x03\x04"), tag, back));
  EXPECT_FALSE(decode_addr("", tag, back));
  EXPECT_FALSE(decode_addr("0000", tag, back));
}

TEST(Base58, EnvelopeTagVarintRules) {
  auto with_checksum = [](const std::string& body) {
    const crypto::hash h = crypto::cn_fast_hash(body.data(), body.size());
    return encode(body + std::string(h.data, 4));
  };
  std::uint64_t tag = 7;
  std::string data = "x";
  // A tag that runs to the end of the body stands, with an empty payload.
  ASSERT_TRUE(decode_addr(with_checksum("\x81"), tag, data));
  EXPECT_EQ(tag, 1u);
  EXPECT_EQ(data, "");
  // A zero byte after the first is not canonical.
  EXPECT_FALSE(decode_addr(with_checksum(std::string("\x80\x00", 2)), tag, data));
  // More than 64 bits.
  EXPECT_FALSE(decode_addr(with_checksum(std::string(9, '\xff') + "\x02"), tag, data));
  ASSERT_TRUE(decode_addr(with_checksum(std::string(9, '\xff') + "\x01"), tag, data));
  EXPECT_EQ(tag, UINT64_MAX);
}
