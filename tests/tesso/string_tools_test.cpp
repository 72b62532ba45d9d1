#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tesso/string_tools.h"

namespace st = tesso::string_tools;

TEST(StringTools, Ipv4Text) {
  std::uint32_t ip = 0;
  ASSERT_TRUE(st::get_ip_int32_from_string(ip, "1.2.3.4"));
  EXPECT_EQ(ip & 0xff, 1u);
  EXPECT_EQ((ip >> 8) & 0xff, 2u);
  EXPECT_EQ((ip >> 16) & 0xff, 3u);
  EXPECT_EQ(ip >> 24, 4u);
  EXPECT_EQ(st::get_ip_string_from_int32(ip), "1.2.3.4");
  EXPECT_FALSE(st::get_ip_int32_from_string(ip, "255.255.255.255"));
  EXPECT_FALSE(st::get_ip_int32_from_string(ip, "256.1.1.1"));
  EXPECT_FALSE(st::get_ip_int32_from_string(ip, "example.org"));
}

TEST(StringTools, PeerText) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"1.2.3.4", true, 0},        {"1.2.3.4:32880", true, 32880}, {"1.2.3.4:", false, 0},
      {"1.2.3.4:65536", false, 0}, {"1.2.3.4:+5", false, 0},       {"host:80", false, 0},
      {"1.2.3.4:80:90", false, 0}, {"1.2.3.4:65535", true, 65535},
  };
  for (const auto& c : cases) {
    std::uint32_t ip = 0;
    std::uint16_t port = 7;
    EXPECT_EQ(st::parse_peer_from_string(ip, port, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(StringTools, UnsignedParsing) {
  std::uint64_t v = 5;
  EXPECT_TRUE(st::get_xtype_from_string(v, "18446744073709551615"));
  EXPECT_EQ(v, std::numeric_limits<std::uint64_t>::max());
  v = 5;
  for (const char* bad : {"18446744073709551616", "", " 1", "-1", "+1", "1.0", "0x10"}) {
    EXPECT_FALSE(st::get_xtype_from_string(v, bad)) << bad;
    EXPECT_EQ(v, 5u) << "output written on failure for " << bad;
  }
  EXPECT_TRUE(st::get_xtype_from_string(v, "007"));
  EXPECT_EQ(v, 7u);
  std::uint16_t p = 0;
  EXPECT_FALSE(st::get_xtype_from_string(p, "65536"));
}

TEST(StringTools, NumbersCaseAndPadding) {
  EXPECT_EQ(st::to_string_hex(255u), "ff");
  EXPECT_EQ(st::to_string_hex(0u), "0");
  EXPECT_EQ(st::num_to_string_fast(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(st::num_to_string_fast(42), "42");
  EXPECT_FALSE(st::compare_no_case("Keep-Alive", "keep-alive"));
  EXPECT_TRUE(st::compare_no_case("a", "ab"));
  EXPECT_TRUE(st::compare_no_case("ab", "ac"));
  EXPECT_EQ(st::pad_string("7", 3, '0', true), "007");
  EXPECT_EQ(st::pad_string("7", 3, '.', false), "7..");
  EXPECT_EQ(st::pad_string("12345", 3, '0', true), "12345");
  std::string t = " \t\n inner  text \r\n";
  EXPECT_EQ(st::trim(t), "inner  text");
  EXPECT_TRUE(st::validate_hex(4, "0aF9"));
  EXPECT_FALSE(st::validate_hex(4, "0aF"));
  EXPECT_FALSE(st::validate_hex(3, "0ag"));
}

TEST(StringTools, Extensions) {
  struct Case {
    const char* path;
    const char* ext;
    const char* cut;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz", "archive.tar"},
      {"dir.d/file", "", "dir.d/file"},
      {"name.", "", "name"},
      {".profile", "profile", ""},
      {"..", "", ".."},
      {"a/b.txt", "txt", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(st::get_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(st::cut_off_extension(c.path), c.cut) << c.path;
  }
}

TEST(StringTools, Utf) {
  EXPECT_TRUE(st::utf8_to_utf16("").empty());
  EXPECT_EQ(st::utf8_to_utf16("a\xc3\xa9\xe2\x82\xac"), std::u16string(u"a\u00e9\u20ac"));
  const std::u16string pair = st::utf8_to_utf16("\xf0\x9f\x98\x80");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0], 0xD83D);
  EXPECT_EQ(pair[1], 0xDE00);
  EXPECT_EQ(st::utf16_to_utf8(pair), "\xf0\x9f\x98\x80");
  // Malformed input: stray continuation, truncated sequence, overlong form, lone surrogate.
  EXPECT_EQ(st::utf8_to_utf16("\x80z"), std::u16string(u"\uFFFDz"));
  EXPECT_EQ(st::utf8_to_utf16("\xe2\x82"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(st::utf8_to_utf16("\xc0\xaf"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(st::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(StringTools, ModulePath) {
  st::set_module_name_and_folder("ignored");
  EXPECT_EQ(st::get_current_module_name(), "test_tesso");
  EXPECT_FALSE(st::get_current_module_folder().empty());
  EXPECT_EQ(st::get_current_module_path(), st::get_current_module_folder() + "/" + st::get_current_module_name());
}
