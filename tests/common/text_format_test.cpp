#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "logging/log_fixture.h"

namespace {

using namespace tools;
using lines_t = std::vector<std::pair<std::string, std::size_t>>;

TEST(HumanReadable, Bytes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 kB"},
      {1536, "1.50 kB"},
      {1048575, "1024.00 kB"},
      {1048576, "1.00 MB"},
      {1073741824ull * 3 / 2, "1.50 GB"},
      {1ull << 40, "1.00 TB"},
      {1ull << 50, "1024.00 TB"},
      {~0ull, "16777216.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_human_readable_bytes(c.first), c.second) << c.first;
}

TEST(HumanReadable, Timespans) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 seconds"},
      {1, "1 seconds"},
      {59, "59 seconds"},
      {60, "1.0 minutes"},
      {90, "1.5 minutes"},
      {3599, "60.0 minutes"},
      {3600, "1.0 hours"},
      {86399, "24.0 hours"},
      {86400, "1.0 days"},
      {2635199, "30.5 days"},
      {2635200, "1.0 months"},
      {31557599, "1.0 years"},
      {3155759999ull, "100.0 years"},  // single precision: still below the last threshold
      {3155760000ull, "a long time"},
      {~0ull, "a long time"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_human_readable_timespan(c.first), c.second) << c.first;
}

TEST(HumanReadable, Timestamps) {
  EXPECT_EQ(get_human_readable_timestamp(1234567889), "<unknown>");
  EXPECT_EQ(get_human_readable_timestamp(1234567890), "2009-02-13 23:31:30");
  EXPECT_EQ(get_human_readable_timestamp(4102444800ull), "2100-01-01 00:00:00");
  EXPECT_EQ(get_human_readable_timestamp(~0ull), "<unknown>");
}

class TextWidth : public LogFixture {};

TEST_F(TextWidth, PrefixesAndWidths) {
  el::Loggers::setCategories("util:ERROR", true);
  EXPECT_EQ(get_string_prefix_by_width("abcde", 3), std::make_pair(std::string("abc"), std::size_t(3)));
  EXPECT_EQ(get_string_prefix_by_width("abcde", 0), std::make_pair(std::string(), std::size_t(0)));
  EXPECT_EQ(get_string_prefix_by_width("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", 3),
            std::make_pair(std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), std::size_t(3)));
  EXPECT_EQ(get_string_width("\xc3\xa9\xc3\xa8\xc3\xa0"), 3u);
  EXPECT_TRUE(capture->take().empty());

  const std::string broken = "ab\xc3";
  EXPECT_EQ(get_string_prefix_by_width(broken, 10), std::make_pair(broken, std::size_t(3)));
  EXPECT_EQ(get_string_width("\x80x"), 2u);
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].logger, "util");
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].message, "Invalid UTF-8");
}

TEST_F(TextWidth, Wrapping) {
  EXPECT_EQ(split_line_by_width("aaa bb c", 6), (lines_t{{"aaa bb", 6}, {"c", 1}}));
  EXPECT_EQ(split_line_by_width("abcdefghijkl", 5), (lines_t{{"abcde", 5}, {"fghij", 5}, {"kl", 2}}));
  EXPECT_EQ(split_line_by_width("a   b", 10), (lines_t{{"a b", 3}}));
  EXPECT_EQ(split_line_by_width("", 10), (lines_t{{"", 0}}));
  EXPECT_EQ(split_line_by_width("\xc3\xa9\xc3\xa9\xc3\xa9", 2), (lines_t{{"\xc3\xa9\xc3\xa9", 2}, {"\xc3\xa9", 1}}));
  // A budget of 0 ends: one word per line, nothing cut.
  EXPECT_EQ(split_line_by_width("ab cd", 0), (lines_t{{"ab", 2}, {"cd", 2}}));
  EXPECT_EQ(split_string_by_width("aaa bb\n\n\nc d", 6), (lines_t{{"aaa bb", 6}, {"c d", 3}}));
  EXPECT_EQ(split_string_by_width("abcdefg h", 0), (lines_t{{"abcdefg", 7}, {"h", 1}}));
}

TEST(TextTools, GlobToRegex) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.log", ".*.log"}, {"\\*", "\\*"}, {"?", "."}, {"\\\\*", "\\\\.*"}, {"a\\b?", "a\\b."}, {"\\?x", "\\?x"},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_to_regex(c.first), c.second) << c.first;
}

TEST(TextTools, VersionComparison) {
  EXPECT_LT(vercmp("1.2", "1.2.0"), 0);
  EXPECT_GT(vercmp("1.2.0", "1.2"), 0);
  EXPECT_GT(vercmp("1.10", "1.9"), 0);
  EXPECT_EQ(vercmp("1.2.4", "1.2.5.1"), -1);
  EXPECT_EQ(vercmp("1.2-3", "1.2.3"), 0);
  EXPECT_EQ(vercmp("1rc", "1"), 0);
  EXPECT_EQ(vercmp("", ""), 0);
  EXPECT_EQ(vercmp("7.3", "2.3"), 5);
  EXPECT_GT(vercmp("99999999999", "1"), 0);  // no overflow past int
}

TEST(TextTools, SubaddressLookahead) {
  const auto pair = parse_subaddress_lookahead("3:50");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, 3u);
  EXPECT_EQ(pair->second, 50u);
  const auto largest = parse_subaddress_lookahead("4294967295:0");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->first, 4294967295u);
  for (const char* bad : {"3:", ":50", "3:x", "4294967296:1", "1:2:3", "350", "", "+3:5", " 3:5"})
    EXPECT_FALSE(parse_subaddress_lookahead(bad)) << bad;
}

}  // namespace
