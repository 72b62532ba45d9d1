/*
 * Splits URLs and request URIs into their parts. parse_url tries the bracketed IPv6 form first and
 * then the general one; both pass their regex groups to fill_url, which checks the port with
 * parse_port and hands the rest to parse_uri. parse_uri also works alone on a request line's URI
 * and splits the query into name and value pairs, without percent-decoding.
 */
#include "tesso/net/net_parse_helpers.h"

#include <boost/regex.hpp>
#include <limits>

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net"

namespace tesso {
namespace net_utils {

namespace {

// Two-state scan: "&" belongs to a name, "=" to a value.
void split_query(const std::string& query, http::fields_list& params) {
  // "a=1&b=2=3" gives (a, 1) and (b, 2=3), while "a&b=1" gives the single name "a&b".
  enum { name_state, value_state } state = name_state;
  std::string name;
  std::size_t piece = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (state == name_state && c == '=') {
      name = query.substr(piece, i - piece);
      piece = i + 1;
      state = value_state;
    } else if (state == value_state && c == '&') {
      params.emplace_back(std::move(name), query.substr(piece, i - piece));
      name.clear();
      piece = i + 1;
      state = name_state;
    }
  }
  // The last piece has no "&" to end it. A bare name gets an empty value, and a final value whose
  // name is empty is dropped.
  if (state == name_state) {
    if (piece < query.size()) params.emplace_back(query.substr(piece), std::string());
  } else if (!name.empty()) {
    params.emplace_back(std::move(name), query.substr(piece));
  }
}

const boost::regex& url_ipv6_expression() {
  static const boost::regex rexp_match_uri("^(([^:]*?)://)?(\\[(.*)\\](:(\\d+))?)(.*)?",
                                           boost::regex::icase | boost::regex::perl);
  return rexp_match_uri;
}

const boost::regex& url_expression() {
  static const boost::regex rexp_match_uri("^(([^:]*?)://)?(([^/:]*)(:(\\d+))?)(.*)?",
                                           boost::regex::icase | boost::regex::perl);
  return rexp_match_uri;
}

// Scheme, host, port and rest from a match whose groups are numbered alike.
bool fill_url(const boost::smatch& result, int host_group, http::url_content& content) {
  if (result[2].matched) content.scheme = result[2];
  if (result[host_group].matched) content.host = result[host_group];
  // Without a port in the text, content.port keeps the 0 its caller has set.
  if (result[6].matched && !parse_port(result[6], content.port)) return false;
  if (result[7].matched) {
    content.uri = result[7];
    parse_uri(content.uri, content.uri_parts);
  }
  return true;
}

}  // namespace

// The path up to the first '?' or '#', the query up to the next '#', the
// fragment to the end: read by hand, every request line passes here.
bool parse_uri(std::string uri, http::uri_content& content) {
  content.m_query_params.clear();
  // Whichever mark comes first decides: in "/a#b?c" the "?" belongs to the fragment.
  const std::size_t path_end = uri.find_first_of("?#");
  content.m_path.assign(uri, 0, path_end);
  std::size_t rest = path_end;
  if (rest != std::string::npos && uri[rest] == '?') {
    rest = uri.find('#', path_end + 1);
    // For "/a?x=1#f", path_end is 2 and rest is 6, so the query is the 3 characters "x=1".
    content.m_query.assign(uri, path_end + 1, rest == std::string::npos ? std::string::npos : rest - path_end - 1);
  }
  if (rest != std::string::npos) content.m_fragment.assign(uri, rest + 1, std::string::npos);
  if (!content.m_query.empty()) split_query(content.m_query, content.m_query_params);
  return true;
}

bool parse_url_ipv6(std::string url_str, http::url_content& content) {
  content.port = 0;
  boost::smatch result;
  if (!boost::regex_search(url_str, result, url_ipv6_expression(), boost::match_default)) {
    MINFO("[PARSE URI] regex not matched for uri: " << url_str);
    return false;
  }
  return fill_url(result, 4, content);
}

bool parse_url(std::string url_str, http::url_content& content) {
  if (parse_url_ipv6(url_str, content)) return true;
  content.port = 0;
  boost::smatch result;
  if (!boost::regex_search(url_str, result, url_expression(), boost::match_default)) return true;
  return fill_url(result, 4, content);
}

bool parse_port(const std::string& port_str, std::uint64_t& port) {
  // Set first, so each refusal below leaves the port at 0.
  port = 0;
  if (port_str.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (port_str[0] == '+' || port_str[0] == '-') {
    negative = port_str[0] == '-';
    i = 1;
  }
  if (i == port_str.size()) return false;
  std::uint64_t value = 0;
  for (; i < port_str.size(); ++i) {
    const char c = port_str[i];
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently and a very
    // long number could pass as a small port.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (negative) value = ~value + 1;  // two's complement, so "-0" is 0 and "-1" is refused
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace net_utils
}  // namespace tesso
