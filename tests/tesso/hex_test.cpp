/*
 * Checks hex encoding and the strict and lenient decoders. The encoders write lower-case digits to
 * strings, raw buffers and streams, and refuse a length whose double would overflow. The strict
 * decoder takes only digit pairs and reports failure by its return value; the lenient one skips
 * separators between pairs and throws.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tesso/hex.h"
#include "tesso/wipeable_string.h"

namespace {

using tesso::from_hex;
using tesso::from_hex_locale;
using tesso::to_hex;

// Covers a zero byte, whose two digits must both appear, the highest byte, and one with different
// halves.
const std::uint8_t sample[] = {0x00, 0xff, 0x1a};

TEST(ToHex, StringForms) {
  EXPECT_EQ(to_hex::string(sample), "00ff1a");
  EXPECT_EQ(to_hex::string({}), "");

  const tesso::wipeable_string secret = to_hex::wipeable_string(sample);
  EXPECT_EQ(std::string(secret.data(), secret.size()), "00ff1a");

  char out[7] = "######";
  // Two bytes give four characters and no terminating zero: the last two marks stay, and the
  // string ends by the array's own zero.
  to_hex::buffer_unchecked(out, {sample, 2});
  EXPECT_STREQ(out, "00ff##");

  // Doubling the count would wrap: refused before anything is read.
  const tesso::span<const std::uint8_t> huge{sample, std::numeric_limits<std::size_t>::max() / 2 + 1};
  // Half the maximum plus one, doubled, wraps to 0. Without the refusal the result would be sized
  // for nothing while the span claims a huge count.
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0) {
        to_hex::string(huge);
      } else {
        to_hex::wipeable_string(huge);
      }
      ADD_FAILURE() << "form " << form;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "hex_view::to_string exceeded maximum size");
    }
  }
}

TEST(ToHex, StreamFormsIgnoreFormatting) {
  std::ostringstream out;
  out.width(20);
  out.fill('*');
  out << std::uppercase;
  // An ordinary insertion would pad the six digits with 14 stars and might change their case; none
  // of that may show.
  to_hex::buffer(out, sample);
  EXPECT_EQ(out.str(), "00ff1a");

  const std::uint8_t ab01[] = {0xab, 0x01};
  std::ostringstream f;
  to_hex::formatted(f, ab01);
  to_hex::formatted(f, {});
  EXPECT_EQ(f.str(), "<ab01><>");

  std::ostream detached{nullptr};
  to_hex::buffer(detached, sample);  // no buffer: nothing to write to
}

// A buffer with room for a fixed number of characters.
struct small_buf : std::streambuf {
  // Only room characters of the array are offered for writing, so room must not exceed 16. Past
  // them the default overflow() of std::streambuf refuses.
  explicit small_buf(std::size_t room) { setp(data, data + room); }
  std::string text() const { return std::string(pbase(), pptr()); }
  char data[16];
};

TEST(ToHex, StopsWhenTheBufferRefuses) {
  small_buf buf{3};
  std::ostream out{&buf};
  // With room for 3 of 6 characters the output stops in the middle of the second byte, after
  // "00f".
  to_hex::buffer(out, sample);
  EXPECT_EQ(buf.text(), "00f");
  EXPECT_TRUE(out.good());  // the stream's state is never touched
}

TEST(FromHex, ToString) {
  struct hex_case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  const hex_case cases[] = {
      {"0A1b", true, "\x0a\x1b"}, {"", true, ""},    {"abc", false, ""},
      {"0g", false, ""},          {"g0", false, ""}, {"ffFF00", true, std::string("\xff\xff\x00", 3)},
  };
  for (const hex_case& c : cases) {
    // Starts with other content to show that a successful decode replaces it, even with an empty
    // result.
    std::string out = "junk";
    EXPECT_EQ(from_hex::to_string(out, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  // Pairs before the bad one stay decoded.
  std::string partial;
  // 12 and 34 are decoded before the pair 5x fails, so a caller must look at the result before
  // using the string.
  EXPECT_FALSE(from_hex::to_string(partial, "12345x"));
  EXPECT_EQ(partial.substr(0, 2), "\x12\x34");
}

TEST(FromHex, FixedBufferNeedsExactLength) {
  const std::string hex64(64, 'a');
  std::array<std::uint8_t, 32> out{};
  EXPECT_TRUE(from_hex::to_buffer(tesso::to_mut_span(out), hex64));
  EXPECT_EQ(out[0], 0xaa);
  EXPECT_EQ(out[31], 0xaa);

  // 32 bytes need exactly 64 digits. Odd and even lengths on both sides are refused before the
  // first byte is written.
  for (std::size_t length : {63u, 65u, 66u, 62u}) {
    out.fill(0);
    EXPECT_FALSE(from_hex::to_buffer(tesso::to_mut_span(out), std::string(length, 'b'))) << length;
    EXPECT_EQ(out[0], 0) << length;
  }
  std::uint8_t raw[2] = {0, 0};
  EXPECT_TRUE(from_hex::to_buffer_unchecked(raw, "beEF"));
  EXPECT_EQ(raw[0], 0xbe);
  EXPECT_EQ(raw[1], 0xef);
}

TEST(FromHexLocale, LenientDecoding) {
  // Separators may stand before, between and after pairs, and either letter case is taken.
  EXPECT_EQ(from_hex_locale::to_vector("aa:BB cc\n"), (std::vector<std::uint8_t>{0xaa, 0xbb, 0xcc}));
  EXPECT_TRUE(from_hex_locale::to_vector(":: \t").empty());
  EXPECT_TRUE(from_hex_locale::to_vector("").empty());
  EXPECT_EQ(from_hex_locale::to_vector("\r\v\f01"), (std::vector<std::uint8_t>{0x01}));

  try {
    from_hex_locale::to_vector("abc");
    ADD_FAILURE();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Invalid hexadecimal input length");
  }
  // A separator inside a pair is an error: in "a b" the digit a has no partner next to it.
  for (const char* bad : {"a b", "zz", "a:b", "\xc3\xa9"}) {
    try {
      from_hex_locale::to_vector(bad);
      ADD_FAILURE() << bad;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "Invalid hexadecimal input");
    }
  }
}

}  // namespace
