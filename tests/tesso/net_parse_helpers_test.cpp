/*
 * Checks the HTTP records and the parsers for request targets, URLs and ports, mostly through
 * tables of input and expected parts. Failing inputs are checked for their output values too, not
 * just for the return value. parse_uri is also compared with a regular expression that splits the
 * same text, and a log test shows that parse_url tries the bracketed address form before the plain
 * one.
 */
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <string>

#include "logging/log_fixture.h"
#include "tesso/net/http_base.h"
#include "tesso/net/net_parse_helpers.h"

using namespace tesso::net_utils;
using http::fields_list;

TEST(HttpRecords, ResetAndOrder) {
  http::http_request_info req;
  // Each field gets a value unlike its cleared state, so one that clear() leaves out would show.
  req.m_http_method = http::http_method_post;
  req.m_body = "x";
  req.m_http_ver_major = 1;
  req.m_header_info.m_other_fields.emplace_back("a", "1");
  req.clear();
  EXPECT_EQ(req.m_http_method, http::http_method_unknown);
  EXPECT_EQ(req.m_http_ver_major, 0);
  EXPECT_TRUE(req.m_body.empty());
  EXPECT_TRUE(req.m_header_info.m_other_fields.empty());

  http::http_response_info res;
  res.m_response_code = 200;
  res.m_body = "b";
  res.clear();
  EXPECT_EQ(res.m_response_code, 0);
  EXPECT_TRUE(res.m_body.empty());

  // Repeated names are kept in the order they were added, so this list does not behave like a map.
  fields_list f;
  f.emplace_back("k", "1");
  f.emplace_back("k", "2");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.front().second, "1");
  EXPECT_EQ(f.back().second, "2");
}

TEST(ParseUri, TargetsAndQueries) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
    const char* fragment;
    fields_list params;
  };
  // The first '#' ends the query, so in "/p#f?x=1" the '?' belongs to the fragment. A parameter
  // name runs to the next '=' and its value to the next '&', which is why "a&b=1" gives one
  // parameter named "a&b". An empty name, as in "=1", gives no parameter. Escapes and '+' stay
  // undecoded.
  const Case cases[] = {
      {"/", "/", "", "", {}},
      {"/q?a=1&b=2", "/q", "a=1&b=2", "", {{"a", "1"}, {"b", "2"}}},
      {"/q?a=1&b", "/q", "a=1&b", "", {{"a", "1"}, {"b", ""}}},
      {"/q?a", "/q", "a", "", {{"a", ""}}},
      {"/q?a=", "/q", "a=", "", {{"a", ""}}},
      {"/q?=1", "/q", "=1", "", {}},
      {"/q?a&b=1", "/q", "a&b=1", "", {{"a&b", "1"}}},
      {"/q?a=1=2", "/q", "a=1=2", "", {{"a", "1=2"}}},
      {"/q?a=%20+b", "/q", "a=%20+b", "", {{"a", "%20+b"}}},
      {"/p?x#y?z", "/p", "x", "y?z", {{"x", ""}}},
      {"/p#f?x=1", "/p", "", "f?x=1", {}},
      {"?a=1", "", "a=1", "", {{"a", "1"}}},
      {"", "", "", "", {}},
      {"/p?#", "/p", "", "", {}},
      {"/p##", "/p", "", "#", {}},
  };
  for (const auto& c : cases) {
    http::uri_content u;
    EXPECT_TRUE(parse_uri(c.target, u));
    EXPECT_EQ(u.m_path, c.path) << c.target;
    EXPECT_EQ(u.m_query, c.query) << c.target;
    EXPECT_EQ(u.m_fragment, c.fragment) << c.target;
    EXPECT_EQ(u.m_query_params, c.params) << c.target;
  }
}

// The parts read by hand are the ones the expression that used to read them
// finds, odd bytes included.
TEST(ParseUri, SameAsTheExpression) {
  // Group 1 is the path; groups 3 and 5 are query and fragment without their '?' and '#', which
  // groups 2 and 4 include. By default the dot also matches newlines and zero bytes, which some
  // targets contain.
  static const boost::regex expression("^([^?#]*)(\\?([^#]*))?(#(.*))?", boost::regex::icase | boost::regex::perl);
  // The target with zero bytes passes its length, 9, since a plain literal would end at the first
  // zero and leave "/a".
  const std::string targets[] = {"/",
                                 "/get_info",
                                 "/q?a=1&b=2#f",
                                 "/p#f?x",
                                 "?",
                                 "#",
                                 "?#",
                                 "/a\nb?c\nd#e\nf",
                                 std::string("/a\0b?c\0#\0", 9),
                                 "/p?q?r#s#t",
                                 "/%3F?%23=1",
                                 "/p?a=1&&b==2",
                                 "/\xff\x80?\xfe#\x01"};
  for (const std::string& target : targets) {
    http::uri_content by_hand;
    parse_uri(target, by_hand);
    http::uri_content expected;
    boost::smatch m;
    ASSERT_TRUE(boost::regex_search(target, m, expression, boost::match_default));
    expected.m_path = m[1];
    // A missing '?' and a bare one both end as an empty query, so the comparison does not tell
    // them apart.
    if (m[3].matched) expected.m_query = m[3];
    if (m[5].matched) expected.m_fragment = m[5];
    EXPECT_EQ(by_hand.m_path, expected.m_path) << target;
    EXPECT_EQ(by_hand.m_query, expected.m_query) << target;
    EXPECT_EQ(by_hand.m_fragment, expected.m_fragment) << target;
  }
}

TEST(ParseUrl, Forms) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    std::uint64_t port;
    const char* uri;
  };
  // A colon without digits after it starts the uri, as in ":abc". An oversized port fails for
  // "host:99999" but still leaves the host set. "[::1]:99999" is refused by the bracketed form and
  // then accepted by the plain one, which cuts at the first colon: host "[", uri "::1]:99999".
  const Case cases[] = {
      {"http://node.example:8080/p?q=1", true, "http", "node.example", 8080, "/p?q=1"},
      {"node.example", true, "", "node.example", 0, ""},
      {"node.example:abc", true, "", "node.example", 0, ":abc"},
      {"host:99999", false, "", "host", 0, ""},
      {"node.example?x=1", true, "", "node.example?x=1", 0, ""},
      {"[::1]:32881/p", true, "", "::1", 32881, "/p"},
      {"[::1]", true, "", "::1", 0, ""},
      {"https://[not an address]:1/x", true, "https", "not an address", 1, "/x"},
      {"[::1]:99999", true, "", "[", 0, "::1]:99999"},
  };
  for (const auto& c : cases) {
    http::url_content u;
    EXPECT_EQ(parse_url(c.url, u), c.ok) << c.url;
    EXPECT_EQ(u.scheme, c.scheme) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.uri, c.uri) << c.url;
  }
  http::url_content u;
  ASSERT_TRUE(parse_url("http://node.example:8080/p?q=1", u));
  EXPECT_EQ(u.uri_parts.m_path, "/p");
  EXPECT_EQ(u.uri_parts.m_query_params, (fields_list{{"q", "1"}}));
  // Called directly, the bracketed form does refuse the port, so the success in the table comes
  // from the fallback.
  EXPECT_FALSE(parse_url_ipv6("[::1]:99999", u));
}

TEST(ParsePort, Texts) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  // A leading sign is accepted as long as the value stays within 0 to 65535, so "+80" and "-0"
  // pass and "-1" fails. Spaces on either side fail. The last text exceeds 64 bits and must be
  // refused, not wrapped.
  const Case cases[] = {
      {"0", true, 0},
      {"+80", true, 80},
      {"-0", true, 0},
      {"65535", true, 65535},
      {"", false, 0},
      {"65536", false, 0},
      {"-1", false, 0},
      {" 80", false, 0},
      {"80 ", false, 0},
      {"+", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // Starting at 7 shows that a failed parse writes 0 and does not leave the old value.
    std::uint64_t port = 7;
    EXPECT_EQ(parse_port(c.text, port), c.ok) << c.text;
    EXPECT_EQ(port, c.value) << c.text;
  }
}

class ParseUrlLog : public LogFixture {};

TEST_F(ParseUrlLog, PlainUrlLogsTheBracketMissOnce) {
  el::Loggers::setCategories("net:INFO", true);
  http::url_content u;
  ASSERT_TRUE(parse_url("node.example:80", u));
  // The parse succeeds, yet the bracketed attempt that came first leaves one line in the log. A
  // second line would mean the plain form had logged a miss as well.
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "net");
  EXPECT_EQ(records[0].message, "[PARSE URI] regex not matched for uri: node.example:80");
}
