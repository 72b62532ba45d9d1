/*
 * Checks the wiping helpers and the wipeable string down to the bytes left in memory, not just
 * their visible values. Several tests save a raw pointer into the storage, run an operation, then
 * read through that pointer to inspect bytes the object no longer counts as its contents. This
 * works only while the storage stays allocated, so they reserve capacity or supply the buffer
 * first. Misuse is checked twice: once for the exception text, and once for the log record that
 * goes with it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/log_fixture.h"
#include "tesso/memwipe.h"
#include "tesso/wipeable_string.h"

namespace {

using tesso::wipeable_string;

// Builds from pointer and length, so embedded zero bytes take part in comparisons instead of
// ending the text.
std::string text_of(const wipeable_string& s) { return std::string(s.data(), s.size()); }

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TEST(Memwipe, ZeroesAndReturnsPointer) {
  char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Wipes only the middle four bytes; the untouched 1, 2 and 7, 8 would reveal a write past either
  // end.
  EXPECT_EQ(memwipe(bytes + 2, 4), bytes + 2);
  const char expected[8] = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  EXPECT_EQ(memwipe(nullptr, 0), nullptr);  // length 0 touches nothing
}

struct record32 {
  unsigned char bytes[32];
};

TEST(Scrubbed, ZeroedOnDestruction) {
  // The test owns this aligned buffer, so its bytes can still be read after the object placed in
  // it has been destroyed.
  alignas(tools::scrubbed<record32>) unsigned char memory[sizeof(tools::scrubbed<record32>)];
  auto* key = new (memory) tools::scrubbed<record32>{};
  std::memset(key->bytes, 0xaa, sizeof(key->bytes));
  static_assert(sizeof(*key) == 32, "no added data");
  key->~scrubbed();
  EXPECT_TRUE(all_zero(reinterpret_cast<const char*>(memory), sizeof(memory)));
}

TEST(WipeableString, ConstructionForms) {
  std::string source(100, 's');  // long enough to live on the heap
  const char* const old_chars = source.data();
  const wipeable_string moved{std::move(source)};
  EXPECT_EQ(text_of(moved), std::string(100, 's'));
  EXPECT_TRUE(source.empty());
  EXPECT_TRUE(all_zero(old_chars, 100));  // still the string's own capacity

  const std::string kept("abc");
  EXPECT_EQ(text_of(wipeable_string{kept}), "abc");
  EXPECT_EQ(kept, "abc");
  // The plain literal form stops at the first zero byte and gives one character, while the form
  // with a length keeps all three.
  EXPECT_EQ(text_of(wipeable_string{"a\0b"}), "a");
  EXPECT_EQ(text_of(wipeable_string("a\0b", 3)), std::string("a\0b", 3));

  wipeable_string original{"secret"};
  wipeable_string copy{original};
  EXPECT_EQ(copy, original);
  wipeable_string taken{std::move(original)};
  EXPECT_EQ(text_of(taken), "secret");
  EXPECT_TRUE(original.empty());
}

TEST(WipeableString, AssignmentReplacesContents) {
  wipeable_string a{"first value"};
  const wipeable_string b{"second"};
  a = b;
  EXPECT_EQ(text_of(a), "second");
  a = wipeable_string{"a much longer third value"};
  EXPECT_EQ(text_of(a), "a much longer third value");

  wipeable_string c{"c"};
  a = std::move(c);
  EXPECT_EQ(text_of(a), "c");
  EXPECT_TRUE(c.empty());

  // Going through a reference makes both sides the same object. Self-move must keep the text,
  // unlike the move from c above, which empties its source.
  wipeable_string& alias = a;
  a = alias;
  a = std::move(alias);
  EXPECT_EQ(text_of(a), "c");
}

TEST(WipeableString, GrowthIsExactAndShrinkZeroes) {
  wipeable_string s;
  s.reserve(10);
  s += "abcdef";
  // Taken after reserve, since six bytes fit in the ten reserved and later steps can stay in this
  // block.
  const char* const storage = s.data();
  s.resize(3);
  EXPECT_EQ(text_of(s), "abc");
  EXPECT_TRUE(all_zero(storage + 3, 3));  // cut bytes zeroed in the spare capacity
  EXPECT_EQ(s.data(), storage);           // no reallocation while within capacity

  s.resize(5);
  EXPECT_EQ(text_of(s), std::string("abc\0\0", 5));

  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(all_zero(storage, 6));  // every byte ever written
}

TEST(WipeableString, AppendForms) {
  wipeable_string s{"ab"};
  s.push_back('c');
  s += 'd';
  s += std::string("ef");
  s += wipeable_string{"gh"};
  s += "ij";
  s.append("klmn", 2);
  EXPECT_EQ(text_of(s), "abcdefghijkl");

  // Appending itself survives the storage moving.
  s += s;
  EXPECT_EQ(text_of(s), "abcdefghijklabcdefghijkl");
  // The source lies inside the string's own buffer, so its bytes must be copied before any old
  // storage is released. Offset 3, length 2 adds "de".
  s.append(s.data() + 3, 2);
  EXPECT_EQ(text_of(s), "abcdefghijklabcdefghijklde");
}

TEST(WipeableString, PopBack) {
  wipeable_string s;
  s.reserve(2);
  s += "ab";
  const char* const storage = s.data();
  EXPECT_EQ(s.pop_back(), 'b');
  EXPECT_EQ(text_of(s), "a");
  EXPECT_EQ(storage[1], '\0');
  EXPECT_EQ(s.pop_back(), 'a');
  try {
    s.pop_back();
    FAIL() << "expected runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Popping from an empty string");
  }
  EXPECT_TRUE(s.empty());
}

TEST(WipeableString, AppendTooLargeThrows) {
  wipeable_string s{"x"};
  try {
    // With size 1, the total is the largest size_t value and does not wrap, so a check for
    // wraparound alone would miss it. The throw must also come before the two-byte literal is
    // read.
    s.append("y", static_cast<std::size_t>(-2));
    FAIL() << "expected runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Appended data too large");
  }
  EXPECT_EQ(text_of(s), "x");
}

TEST(WipeableString, Trim) {
  // Only spaces are trimmed, and only at the ends: the leading tab in the second case stays.
  const std::pair<const char*, const char*> cases[] = {
      {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"    ", ""}, {"", ""}, {"abc", "abc"}, {" x", "x"},
  };
  for (const auto& c : cases) {
    wipeable_string s{c.first};
    s.trim();
    EXPECT_EQ(text_of(s), c.second) << '"' << c.first << '"';
  }
}

TEST(WipeableString, Split) {
  struct split_case {
    const char* text;
    std::vector<std::string> fields;
  };
  // Runs of separators yield no empty fields, so blank input gives an empty list.
  const split_case cases[] = {
      {"  a bc ", {"a", "bc"}},     {"", {}}, {"   ", {}}, {"x\t\ny\v\f\rz", {"x", "y", "z"}},
      {"\xa0k\xff", {"\xa0k\xff"}},  // bytes above 0x7f are never white space
  };
  for (const auto& c : cases) {
    // The stale entry shows that split replaces the output vector's contents rather than adding to
    // them.
    std::vector<wipeable_string> fields{wipeable_string{"stale"}};
    wipeable_string{c.text}.split(fields);
    std::vector<std::string> got;
    for (const auto& f : fields) got.push_back(text_of(f));
    EXPECT_EQ(got, c.fields) << '"' << c.text << '"';
  }
}

TEST(WipeableString, ParseHex) {
  const auto bytes = wipeable_string{"0aFf"}.parse_hexstr();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(text_of(*bytes), "\x0a\xff");

  const auto empty = wipeable_string{""}.parse_hexstr();
  // Empty input is a success holding an empty string, distinct from the empty result that signals
  // bad input.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  EXPECT_FALSE(wipeable_string{"abc"}.parse_hexstr());
  EXPECT_FALSE(wipeable_string{"0g"}.parse_hexstr());
  // Two adjacent literals keep the digit 0 out of the octal escape. The length is even, so
  // rejection must come from the zero byte not being a hex digit.
  EXPECT_FALSE(wipeable_string("\0"
                               "0",
                               2)
                   .parse_hexstr());
}

class WipeableStringMisuse : public LogFixture {};

TEST_F(WipeableStringMisuse, LoggedInDefaultThenThrown) {
  el::Loggers::setCategories("default:ERROR", true);
  wipeable_string s;
  EXPECT_THROW(s.pop_back(), std::runtime_error);
  wipeable_string one{"1"};
  // Here 1 plus the largest size_t wraps to 0, the opposite case to the non-wrapping length tested
  // earlier.
  EXPECT_THROW(one.append("", static_cast<std::size_t>(-1)), std::runtime_error);
  const auto records = capture->take();
  // Stops the test on a wrong count, because the lines below index both records, in the order of
  // the calls.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].logger, "default");
  EXPECT_EQ(records[0].message, "Popping from an empty string");
  EXPECT_EQ(records[1].logger, "default");
  EXPECT_EQ(records[1].message, "Appended data too large");
}

}  // namespace
