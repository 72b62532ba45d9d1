#pragma once
// Plain records exchanged by the HTTP server, the digest authentication on
// both sides, the URL parser and the HTTP client.

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "tesso/wipeable_string.h"

namespace tesso {
namespace net_utils {
namespace http {

enum http_method : std::int32_t {
  http_method_options = 0,
  http_method_get = 1,
  http_method_post = 2,
  http_method_put = 3,
  http_method_head = 4,
  http_method_other = 5,
  http_method_unknown = 6,
};

// Insertion order kept, duplicates allowed.
using fields_list = std::list<std::pair<std::string, std::string>>;

struct http_header_info {
  std::string m_connection;
  std::string m_referer;
  std::string m_content_length;
  std::string m_content_type;
  std::string m_transfer_encoding;
  std::string m_content_encoding;
  std::string m_host;
  std::string m_cookie;
  std::string m_user_agent;
  std::string m_origin;
  fields_list m_other_fields;

  void clear() { *this = http_header_info{}; }
};

struct uri_content {
  std::string m_path;
  std::string m_query;
  std::string m_fragment;
  fields_list m_query_params;
};

struct url_content {
  std::string scheme;
  std::string host;
  std::string uri;
  std::uint64_t port = 0;
  uri_content uri_parts;
};

struct http_request_info {
  http_method m_http_method = http_method_unknown;
  std::string m_URI;
  std::string m_method_text;
  std::string m_request_line;
  std::string m_head_text;
  std::int32_t m_http_ver_major = 0;
  std::int32_t m_http_ver_minor = 0;
  http_header_info m_header_info;
  uri_content m_uri_content;
  std::uint64_t m_head_size = 0;
  std::string m_body;

  void clear() { *this = http_request_info{}; }
};

struct http_response_info {
  std::int32_t m_response_code = 0;
  std::string m_response_comment;
  fields_list m_additional_fields;
  std::string m_body;
  std::string m_mime_type;
  http_header_info m_header_info;
  std::int32_t m_http_ver_major = 0;
  std::int32_t m_http_ver_minor = 0;

  void clear() { *this = http_response_info{}; }
};

namespace detail {
// Protocol words: only A to Z folded, equal lengths only.
bool equal_no_case(std::string_view a, std::string_view b) noexcept;
// Splits one header line (without its LF); the views point into `line`.
bool parse_header_line(std::string_view line, std::string_view& name, std::string_view& value);
// CR, LF, NUL and the other control bytes but HTAB: a value holding one must
// never be copied into a header of ours.
bool has_control_byte(std::string_view value) noexcept;
// A recognised field replaces its slot's value; any other is appended.
void store_header_field(http_header_info& info, std::string_view name, std::string_view value);
}  // namespace detail

struct login {
  login() = default;
  login(std::string username_, wipeable_string password_)
      : username(std::move(username_)), password(std::move(password_)) {}

  std::string username;
  wipeable_string password;
};

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
