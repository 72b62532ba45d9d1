#include "tesso/net/http_client.h"
#include "tesso/string_tools.h"

#include <boost/regex.hpp>
#include <cctype>
#include <charconv>
#include <limits>

namespace tesso {
namespace net_utils {
namespace http {

namespace detail {

namespace {

bool is_white(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A decimal number that starts with a digit and fits an int32.
bool read_int(const std::string& text, std::size_t& pos, std::int32_t& out) {
  if (pos >= text.size() || !string_tools::is_ascii_digit(text[pos])) return false;
  std::size_t end = pos;
  while (end < text.size() && string_tools::is_ascii_digit(text[end])) ++end;
  const auto res = std::from_chars(text.data() + pos, text.data() + end, out);
  if (res.ec != std::errc{}) return false;
  pos = end;
  return true;
}

const boost::regex& gzip_regex() {
  static const boost::regex rexp_match_gzip("^.*?((gzip)|(deflate))", boost::regex::icase | boost::regex::normal);
  return rexp_match_gzip;
}

const boost::regex& close_regex() {
  static const boost::regex rexp_match_close("^\\s*close", boost::regex::icase | boost::regex::normal);
  return rexp_match_close;
}

const boost::regex& multipart_regex() {
  static const boost::regex rexp_match_multipart_type(
      "^\\s*multipart/([\\w\\-]+); boundary=((\"(.*?)\")|(\\\\\"(.*?)\\\\\")|([^\\s;]*))",
      boost::regex::icase | boost::regex::normal);
  return rexp_match_multipart_type;
}

}  // namespace

bool analize_first_response_line(std::string& header, http_response_info& info) {
  const auto fail = [&](std::size_t ptr, bool with_ptr) {
    if (with_ptr)
      MCERROR("net.http", "Invalid first response line: " << header << ", ptr: " << header.substr(ptr));
    else
      MCERROR("net.http", "Invalid first response line: " << header);
    return false;
  };
  if (header.compare(0, 5, "HTTP/") != 0) return fail(0, false);
  std::size_t pos = 5;
  std::int32_t major = 0, minor = 0;
  if (!read_int(header, pos, major)) return fail(0, false);
  info.m_http_ver_major = major;
  if (pos >= header.size() || header[pos] != '.') return fail(0, false);
  const std::size_t minor_at = ++pos;
  if (!read_int(header, pos, minor)) return fail(minor_at, true);
  info.m_http_ver_minor = minor;
  if (pos >= header.size() || !is_white(header[pos])) return fail(minor_at, true);
  while (pos < header.size() && is_white(header[pos])) ++pos;

  if (header.size() - pos < 3 || !string_tools::is_ascii_digit(header[pos]) ||
      !string_tools::is_ascii_digit(header[pos + 1]) || !string_tools::is_ascii_digit(header[pos + 2]))
    return fail(0, false);
  const int code = (header[pos] - '0') * 100 + (header[pos + 1] - '0') * 10 + (header[pos + 2] - '0');
  if (code < 100) return fail(0, false);
  pos += 3;
  if (pos >= header.size() || !is_white(header[pos])) return fail(0, false);
  ++pos;  // one white-space character; a CR counts, so the reason may be empty

  while (pos < header.size() && header[pos] != '\r' && header[pos] != '\n') ++pos;
  if (pos < header.size() && header[pos] == '\r') ++pos;
  if (pos >= header.size() || header[pos] != '\n') return fail(0, false);
  info.m_response_code = code;
  header.erase(0, pos + 1);
  return true;
}

bool parse_response_header(const std::string& header, http_header_info& info) {
  MCTRACE("net.http", "http_stream_filter::parse_cached_header(*)");
  const std::string_view cache(header);
  std::size_t start = 0;
  while (start < cache.size()) {
    const std::size_t lf = cache.find('\n', start);
    std::string_view name, value;
    if (lf == std::string_view::npos) {
      MCERROR("net.http", "http_stream_filter::parse_cached_header() invalid header in: " << header);
      return false;
    }
    const std::string_view line = cache.substr(start, lf - start);
    if (line.empty() || line == "\r") break;
    if (!parse_header_line(line, name, value)) {
      MCERROR("net.http", "http_stream_filter::parse_cached_header() invalid header in: " << header);
      return false;
    }
    store_header_field(info, name, value);
    start = lf + 1;
  }
  return true;
}

bool parse_content_length(const std::string& text, std::uint64_t& len) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!string_tools::is_ascii_digit(c)) return false;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), len);
  return res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

bool is_compressed_encoding(const std::string& content_encoding) {
  boost::smatch result;
  return boost::regex_search(content_encoding, result, gzip_regex(), boost::match_default) && result[0].matched;
}

bool is_connection_close_field(const std::string& connection) {
  boost::smatch result;
  return boost::regex_search(connection, result, close_regex(), boost::match_default) && result[0].matched;
}

bool is_multipart_body(const http_header_info& head_info, std::string& boundary) {
  boost::smatch result;
  if (!boost::regex_search(head_info.m_content_type, result, multipart_regex(), boost::match_default) ||
      !result[0].matched)
    return false;
  for (const int group : {4, 6, 7}) {
    if (result[group].matched) {
      boundary = result[group];
      return true;
    }
  }
  MCERROR("net.http", "Failed to match boundary in content-type=" << head_info.m_content_type);
  return false;
}

chunk_head_status get_chunk_head(std::string_view cache, std::uint64_t& size, std::size_t& line_end) {
  std::size_t digits = 0;
  std::size_t i = 0;
  for (;; ++i) {
    if (i == cache.size()) return chunk_head_status::incomplete;
    const char c = cache[i];
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      ++digits;
    } else if (c == '\r' || c == ' ') {
      continue;
    } else if (c == '\n') {
      break;
    } else {
      return chunk_head_status::bad;  // chunk extensions among others
    }
  }
  // The first `digits` characters, leading white space skipped, trailing
  // characters ignored.
  std::size_t p = 0;
  while (p < digits && is_white(cache[p])) ++p;
  const auto res = std::from_chars(cache.data() + p, cache.data() + digits, size, 16);
  if (res.ec != std::errc{} || res.ptr == cache.data() + p) return chunk_head_status::bad;
  line_end = i + 1;
  return chunk_head_status::parsed;
}

}  // namespace detail

template class http_simple_client_template<blocked_mode_client>;

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
