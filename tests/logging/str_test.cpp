#include <gtest/gtest.h>

#include <cstring>

#include "grendax/str.h"

using el::base::utils::Str;

TEST(LoggingStr, WildCardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"net.p2p", "net.*", true},
      {"net.", "net.*", true},
      {"net", "net.*", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"anything", "*", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "?", false},
      {"net.p2p.msg", "*p2p*", true},
      {"net.p2p", "*.zmq", false},
      {"aaab", "*a*b", true},
      {"aaa", "*a*b", false},
      {"daemon.rpc", "daemon.rpc", true},
      {"daemon.rpcx", "daemon.rpc", false},
      {"abcabd", "*abd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Str::wildCardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(LoggingStr, TrimAndAffixes) {
  std::string blank = " \t\n\v\f\r";
  EXPECT_EQ(Str::trim(blank), "");
  std::string empty;
  EXPECT_EQ(Str::rtrim(empty), "");
  std::string s = "  a b \t";
  EXPECT_EQ(Str::ltrim(s), "a b \t");
  EXPECT_EQ(Str::rtrim(s), "a b");
  std::string high = "\xa0x\xa0";  // bytes from 128 up are not white space
  EXPECT_EQ(Str::trim(high), "\xa0x\xa0");

  EXPECT_TRUE(Str::startsWith("abc", ""));
  EXPECT_TRUE(Str::startsWith("abc", "ab"));
  EXPECT_FALSE(Str::startsWith("ab", "abc"));
  EXPECT_TRUE(Str::endsWith("abc", "bc"));
  EXPECT_FALSE(Str::endsWith("bc", "abc"));
  EXPECT_TRUE(Str::endsWith("", ""));
}

TEST(LoggingStr, Replace) {
  std::string s = "aaa";
  EXPECT_EQ(Str::replaceAll(s, "a", "ba"), "bababa");
  s = "abc";
  EXPECT_EQ(Str::replaceAll(s, "", "x"), "abc");
  EXPECT_EQ(Str::replaceAll(s, "b", "b"), "abc");
  EXPECT_EQ(Str::replaceAll(s, 'b', 'B'), "aBc");

  std::string f = "no specifier";
  Str::replaceFirstWithEscape(f, "%msg", "X");
  EXPECT_EQ(f, "no specifier");
  f = "%%msg";
  Str::replaceFirstWithEscape(f, "%msg", "X");
  EXPECT_EQ(f, "%msg");
  f = "%%msg %msg";
  Str::replaceFirstWithEscape(f, "%msg", "X");
  EXPECT_EQ(f, "%msg X");
  f = "%msg %msg";
  Str::replaceFirstWithEscape(f, "%msg", "X");
  EXPECT_EQ(f, "X %msg");
}

TEST(LoggingStr, CaseAndCStrings) {
  std::string s = "net.P2p-\xe9";
  EXPECT_EQ(Str::toUpper(s), "NET.P2P-\xe9");
  EXPECT_TRUE(Str::cStringEq(nullptr, nullptr));
  EXPECT_FALSE(Str::cStringEq(nullptr, ""));
  EXPECT_TRUE(Str::cStringEq("ab", "ab"));
  EXPECT_FALSE(Str::cStringEq("ab", "abc"));
  EXPECT_TRUE(Str::cStringCaseEq("GLOBAL", "global"));
  EXPECT_TRUE(Str::cStringCaseEq(nullptr, nullptr));
  EXPECT_FALSE(Str::cStringCaseEq(nullptr, ""));
  EXPECT_FALSE(Str::cStringCaseEq("glob", "global"));
  EXPECT_TRUE(Str::contains("a:b", ':'));
  EXPECT_FALSE(Str::contains("ab", ':'));
}

TEST(LoggingStr, BoundedBuffers) {
  struct Case {
    std::size_t n;
    int len;
    bool pad;
    const char* out;
  };
  const Case cases[] = {
      {0, 3, true, "000"}, {123456789, 9, false, "23456789"},
      {7, 2, true, "07"},  {123, 2, true, "23"},
      {7, 2, false, "7"},  {5, 0, false, ""},
      {0, 0, false, "0"},  {42, 12, true, "00000042"},
  };
  for (const auto& c : cases) {
    char buf[32];
    char* end = Str::convertAndAddToBuff(c.n, c.len, buf, buf + sizeof buf, c.pad);
    EXPECT_STREQ(buf, c.out) << c.n << "/" << c.len;
    EXPECT_EQ(end, buf + std::strlen(c.out));
  }

  char one[1] = {'z'};
  EXPECT_EQ(Str::addToBuff("hello", one, one + 1), one + 1);
  EXPECT_EQ(one[0], 'h');

  char buf[8];
  char* p = Str::addToBuff("ab", buf, buf + sizeof buf);
  p = Str::addToBuff("cd", p, buf + sizeof buf);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(Str::addToBuff("x", buf + 8, buf + 8), buf + 8);  // already at the limit
  EXPECT_EQ(Str::clearBuff(buf, sizeof buf)[0], '\0');
}
