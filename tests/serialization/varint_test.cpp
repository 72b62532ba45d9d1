#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "serialization/binary_archive.h"
#include "serialization/varint.h"
#include "serialization/byte_helpers.h"

using test_bytes::from_hex;
using test_bytes::to_hex;

namespace {

template <typename T>
std::string write_one(T v) {
  std::ostringstream s;
  binary_archive<true> ar(s);
  ar.serialize_uvarint(v);
  EXPECT_TRUE(ar.good());
  return s.str();
}

struct read_result {
  bool good;
  std::uint64_t value;
  std::size_t consumed;
};

template <typename T>
read_result read_one(const std::string& bytes) {
  binary_archive<false> ar(tesso::strspan(bytes));
  T v = static_cast<T>(0x5a);
  ar.serialize_uvarint(v);
  return {ar.good(), v, ar.position()};
}

read_result read_width(unsigned width, const std::string& bytes) {
  switch (width) {
    case 8:
      return read_one<std::uint8_t>(bytes);
    case 16:
      return read_one<std::uint16_t>(bytes);
    case 32:
      return read_one<std::uint32_t>(bytes);
    default:
      return read_one<std::uint64_t>(bytes);
  }
}

}  // namespace

TEST(Varint, WritesShortestForm) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "80 01"},
      {255, "ff 01"},
      {300, "ac 02"},
      {16384, "80 80 01"},
      {4294967295u, "ff ff ff ff 0f"},
      {std::numeric_limits<std::uint64_t>::max(), "ff ff ff ff ff ff ff ff ff 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(write_one(c.first)), c.second) << c.first;
    EXPECT_EQ(to_hex(tools::get_varint_data(c.first)), c.second) << c.first;
  }
  // Narrow values use the same encoding.
  EXPECT_EQ(to_hex(write_one<std::uint8_t>(255)), "ff 01");
  EXPECT_EQ(to_hex(write_one<std::uint32_t>(300)), "ac 02");

  std::vector<unsigned char> out;
  tools::write_varint(std::back_inserter(out), std::uint64_t{16384});
  EXPECT_EQ(out, (std::vector<unsigned char>{0x80, 0x80, 0x01}));
}

TEST(Varint, ReadsUnderWidthRules) {
  const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    unsigned width;
    const char* hex;
    bool good;
    std::uint64_t value;  // checked when good
    std::size_t consumed;
  };
  const Case cases[] = {
      {64, "00", true, 0, 1},
      {64, "80 01", true, 128, 2},
      {64, "80 00", false, 0, 2},  // not the shortest form; the refused byte is consumed
      {64, "ac 02 ff", true, 300, 2},
      {64, "ff ff ff ff ff ff ff ff ff 01", true, max64, 10},
      {64, "ff ff ff ff ff ff ff ff ff 02", false, 0, 10},
      {64, "ff ff ff ff ff ff ff ff ff 00", false, 0, 10},
      {64, "ff ff ff ff ff ff ff ff ff 81 01", false, 0, 10},
      {32, "ff ff ff ff 0f", true, 4294967295u, 5},
      {32, "ff ff ff ff 10", false, 0, 5},
      {16, "ff ff 03", true, 65535, 3},
      {16, "ff ff 04", false, 0, 3},
      {8, "ff 01", true, 255, 2},
      {8, "80 01", true, 128, 2},
      {8, "80 02", false, 0, 2},
      {8, "7f", true, 127, 1},
      // Input that ends inside a varint keeps the bits read so far.
      {64, "80", true, 0, 1},
      {64, "ff", true, 127, 1},
      {64, "ac 82", true, 300, 2},
      // An empty input fails and consumes nothing.
      {64, "", false, 0, 0},
      {8, "", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = read_width(c.width, from_hex(c.hex));
    EXPECT_EQ(r.good, c.good) << c.width << "-bit " << c.hex;
    if (c.good) {
      EXPECT_EQ(r.value, c.value) << c.width << "-bit " << c.hex;
    }
    EXPECT_EQ(r.consumed, c.consumed) << c.width << "-bit " << c.hex;
  }
  EXPECT_EQ(read_width(64, "").value, 0u);  // the target is cleared even when nothing is there
}

TEST(Varint, RoundTripsEveryWidth) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t v = rng() >> (rng() % 64);
    const std::string w = write_one(v);
    const auto r = read_one<std::uint64_t>(w);
    ASSERT_TRUE(r.good);
    ASSERT_EQ(r.value, v);
    ASSERT_EQ(r.consumed, w.size());
    const auto r32 = read_one<std::uint32_t>(w);
    EXPECT_EQ(r32.good, v <= 0xffffffffu) << v;
    if (r32.good) {
      EXPECT_EQ(r32.value, v);
    }
  }
}

TEST(Varint, FreeReaderReportsErrors) {
  const std::string refused = from_hex("80 00 05");
  auto it = refused.begin();
  std::uint64_t v = 0;
  EXPECT_EQ(tools::read_varint(it, refused.end(), v), tools::VARINT_NOT_CANONICAL);
  EXPECT_EQ(it - refused.begin(), 2);

  const std::string big = from_hex("ff ff ff ff 10");
  auto it2 = big.begin();
  std::uint32_t v32 = 0;
  EXPECT_EQ(tools::read_varint(it2, big.end(), v32), tools::VARINT_OVERFLOW);

  const std::string empty;
  auto it3 = empty.begin();
  EXPECT_EQ(tools::read_varint(it3, empty.end(), v), tools::VARINT_EMPTY);

  const std::string ok = from_hex("ac 02");
  auto it4 = ok.begin();
  EXPECT_EQ(tools::read_varint(it4, ok.end(), v), 2);
  EXPECT_EQ(v, 300u);
}
