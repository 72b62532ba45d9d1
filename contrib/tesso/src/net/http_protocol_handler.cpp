#include "tesso/net/http_protocol_handler.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {
namespace http {
namespace detail {

namespace {
char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

template <typename T>
bool to_number(const std::string& text, T& out) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  return res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

const boost::regex& content_length_regex() {
  static const boost::regex rexp_mach_field("\\d+", boost::regex::perl);
  return rexp_mach_field;
}

bool has_dot_dot_segment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

bool equal_no_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool parse_header_line(std::string_view line, std::string_view& name, std::string_view& value) {
  if (line.empty()) return false;
  if (line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  if (line.front() == ' ' || line.front() == '\t') return false;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  name = line.substr(0, colon);
  std::string_view rest = line.substr(colon + 1);
  const std::size_t first = rest.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    value = rest.substr(rest.size());
  } else {
    const std::size_t last = rest.find_last_not_of(" \t");
    value = rest.substr(first, last - first + 1);
  }
  return std::all_of(name.begin(), name.end(), is_token_char);
}

bool has_control_byte(std::string_view value) noexcept {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

void store_header_field(http_header_info& info, std::string_view name, std::string_view value) {
  std::string* const known[] = {&info.m_connection,
                                &info.m_referer,
                                &info.m_content_length,
                                &info.m_content_type,
                                &info.m_transfer_encoding,
                                &info.m_content_encoding,
                                &info.m_host,
                                &info.m_cookie,
                                &info.m_user_agent,
                                &info.m_origin};
  static constexpr std::string_view names[] = {
      "Connection",       "Referer", "Content-Length", "Content-Type", "Transfer-Encoding",
      "Content-Encoding", "Host",    "Cookie",         "User-Agent",   "Origin"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (equal_no_case(name, names[i])) {
      known[i]->assign(value);
      return;
    }
  }
  info.m_other_fields.emplace_back(std::string(name), std::string(value));
}

const boost::regex& request_line_regex() {
  // "^" matches after every LF, so a good line after a bad one is found.
  static const boost::regex rexp_match_command_line(
      "^(((OPTIONS)|(GET)|(HEAD)|(POST)|(PUT)|(DELETE)|(TRACE)) (\\S+) HTTP/(\\d+)\\.(\\d+))\r?\n",
      boost::regex::perl | boost::regex::icase);
  return rexp_match_command_line;
}

namespace {

// The length of the run of decimal digits at the start of `text`.
std::size_t digits_at(std::string_view text) noexcept {
  std::size_t n = 0;
  while (n < text.size() && string_tools::is_ascii_digit(text[n])) ++n;
  return n;
}

// The plain line: a method, one space, printable bytes, one space, HTTP/<digits>.<digits> and CRLF or LF, at the
// start of the text. Letters of the method and of "HTTP" in either case, as the expression takes them.
bool plain_request_line(std::string_view text, request_line_parts& parts) noexcept {
  static constexpr std::string_view methods[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view method = text.substr(0, space);
  int group = 0;
  for (std::size_t i = 0; i < std::size(methods); ++i)
    if (equal_no_case(method, methods[i])) {
      group = static_cast<int>(i) + 3;
      break;
    }
  if (!group) return false;
  std::size_t at = space + 1;
  const std::size_t uri_at = at;
  while (at < text.size() && text[at] > ' ' && text[at] < 0x7f) ++at;
  if (at == uri_at || at == text.size() || text[at] != ' ') return false;
  const std::string_view uri = text.substr(uri_at, at - uri_at);
  ++at;
  if (!equal_no_case(text.substr(at, 5), "HTTP/")) return false;
  at += 5;
  const std::size_t major = digits_at(text.substr(at));
  if (!major || at + major >= text.size() || text[at + major] != '.') return false;
  const std::size_t minor_at = at + major + 1;
  const std::size_t minor = digits_at(text.substr(minor_at));
  if (!minor) return false;
  std::size_t end = minor_at + minor;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end >= text.size() || text[end] != '\n') return false;
  parts.line = text.substr(0, end + 1);
  parts.method = method;
  parts.uri = uri;
  parts.major = text.substr(at, major);
  parts.minor = text.substr(minor_at, minor);
  parts.method_group = group;
  return true;
}

std::string_view group_view(const std::string& text, const boost::smatch& result, int i) {
  const auto& m = result[i];
  if (!m.matched) return std::string_view();
  return std::string_view(text.data() + (m.first - text.begin()), static_cast<std::size_t>(m.second - m.first));
}
}  // namespace

bool find_request_line(const std::string& text, request_line_parts& parts) {
  if (plain_request_line(text, parts)) return true;
  boost::smatch result;
  if (!boost::regex_search(text, result, request_line_regex(), boost::match_default) || !result[0].matched)
    return false;
  parts.line = group_view(text, result, 0);
  parts.method = group_view(text, result, 2);
  parts.uri = group_view(text, result, 10);
  parts.major = group_view(text, result, 11);
  parts.minor = group_view(text, result, 12);
  parts.method_group = 9;
  for (int g = 3; g < 9; ++g)
    if (result[g].matched) {
      parts.method_group = g;
      break;
    }
  return true;
}

bool get_len_from_content_lenght(const std::string& str, std::uint64_t& len) {
  // All digits, the usual value: the expression's first run is the whole of it.
  if (!str.empty() && digits_at(str) == str.size()) return to_number(str, len);
  boost::smatch result;
  if (!boost::regex_search(str, result, content_length_regex(), boost::match_default) || !result[0].matched)
    return false;
  return to_number(result[0].str(), len);
}

namespace {
// The date of the head, as strftime writes it, made once per second per thread.
std::string_view head_date() {
  struct cached {
    std::time_t second = -1;
    char text[64];
    std::size_t size = 0;
  };
  static thread_local cached c;
  const std::time_t now = std::time(nullptr);
  if (now != c.second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    c.size = std::strftime(c.text, sizeof(c.text), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    c.second = now;
  }
  return std::string_view(c.text, c.size);
}

template <class Int>
void append_number(std::string& buf, Int v) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof(digits), v);
  buf.append(digits, res.ptr);
}
}  // namespace

// Before 1.1 a connection ends after the answer unless the client asked to keep it.
bool keeps_alive(const http_request_info& query_info) {
  if (query_info.m_http_ver_major > 1 || (query_info.m_http_ver_major == 1 && query_info.m_http_ver_minor >= 1))
    return true;
  std::string_view tokens(query_info.m_header_info.m_connection);
  while (!tokens.empty()) {
    const std::size_t comma = tokens.find(',');
    std::string token(tokens.substr(0, comma));
    string_tools::trim(token);
    if (equal_no_case(token, "keep-alive")) return true;
    tokens.remove_prefix(comma == std::string_view::npos ? tokens.size() : comma + 1);
  }
  return false;
}

std::string build_response_header(const http_response_info& response, http_request_info& query_info,
                                  const std::vector<std::string>& allowed_origins, bool& close_requested) {
  std::string buf;
  // Room for the body too: the caller sends head and body as one string.
  buf.reserve(256 + response.m_response_comment.size() + response.m_mime_type.size() + response.m_body.size());
  buf += "HTTP/1.1 ";
  append_number(buf, response.m_response_code);
  buf += ' ';
  buf += response.m_response_comment;
  buf += "\r\nServer: Tesso-based\r\nContent-Length: ";
  append_number(buf, response.m_body.size());
  buf += "\r\n";
  if (!response.m_mime_type.empty()) {
    buf += "Content-Type: ";
    buf += response.m_mime_type;
    buf += "\r\n";
  }
  buf += "Last-Modified: ";
  buf += head_date();
  buf += "\r\nAccept-Ranges: bytes\r\n";

  string_tools::trim(query_info.m_header_info.m_connection);
  if (equal_no_case(query_info.m_header_info.m_connection, "close") || !keeps_alive(query_info)) close_requested = true;
  // A client that is not told sends its next request on a connection the server closes.
  if (close_requested) buf += "Connection: close\r\n";

  const std::string& origin = query_info.m_header_info.m_origin;
  if (!origin.empty() && !has_control_byte(origin)) {
    if (std::binary_search(allowed_origins.begin(), allowed_origins.end(), std::string("*")) ||
        std::binary_search(allowed_origins.begin(), allowed_origins.end(), origin)) {
      buf += "Access-Control-Allow-Origin: ";
      buf += origin;
      buf += "\r\nAccess-Control-Expose-Headers: www-authenticate\r\n";
      if (query_info.m_http_method == http_method_options)
        buf += "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With\r\n";
      buf += "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS\r\n";
    }
  }

  for (const auto& field : response.m_additional_fields) {
    buf += field.first;
    buf += ": ";
    buf += field.second;
    buf += "\r\n";
  }
  buf += "\r\n";
  return buf;
}

std::string hide_credentials(std::string_view head) {
  static constexpr std::string_view field = "authorization";
  std::string out;
  out.reserve(head.size());
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    end = end == std::string_view::npos ? head.size() : end + 1;
    const std::string_view line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equal_no_case(line.substr(0, colon), field)) {
      out.append(line.substr(0, colon + 1));
      out.append(" <hidden>");
      if (line.back() == '\n') out.append(line.size() > 1 && line[line.size() - 2] == '\r' ? "\r\n" : "\n");
    } else {
      out.append(line);
    }
    start = end;
  }
  return out;
}

bool serve_file(const http_request_info& query_info, http_response_info& response, http_handler_config& config) {
  std::string uri = query_info.m_uri_content.m_path;
  if (uri == "/") uri = "/index.html";

  std::string destination_file;
  {
    tools::lock_guard guard(config.m_lock);
    destination_file = config.m_root_folder + uri;
  }
  // never leave the folder
  const bool found =
      !has_dot_dot_segment(uri) && file_io_utils::load_file_to_string(destination_file, response.m_body, 1000000000);

  if (found) {
    MCDEBUG("net.http", " -->> " << query_info.m_request_line << "\r\n<<--OK");
    response.m_response_code = 200;
    response.m_response_comment = "OK";
    static const std::pair<const char*, const char*> types[] = {{"gif", "image/gif"},
                                                                {"jpg", "image/jpeg"},
                                                                {"html", "text/html"},
                                                                {"htm", "text/html"},
                                                                {"js", "application/x-javascript"},
                                                                {"css", "text/css"},
                                                                {"xml", "application/xml"},
                                                                {"svg", "image/svg+xml"}};
    const std::string ext = string_tools::get_extension(uri);
    for (const auto& t : types)
      if (equal_no_case(ext, t.first)) {
        response.m_mime_type = t.second;
        break;
      }
    return true;
  }

  const std::string& line = query_info.m_request_line;
  MCWARNING("net.http", "URI \"" << line.substr(0, line.size() >= 2 ? line.size() - 2 : 0) << "\" [" << destination_file
                                 << "] Not Found (404 )");
  response.m_body.clear();
  response.m_body =
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<html><head>\r\n<title>404 Not "
      "Found</title>\r\n</head><body>\r\n<h1>Not Found</h1>\r\n<p>The requested URL \r\n" +
      query_info.m_URI + "was not found on this server.</p>\r\n</body></html>\r\n";
  response.m_response_code = 404;
  response.m_response_comment = "Not found";
  response.m_mime_type = "text/html";
  return true;
}

}  // namespace detail

admission http_handler_config::decide(const network_address& address, bool may_wait, bool waiting) {
  enum class met { none, total, host };
  const std::string host = address.host_str();
  const bool is_private = address.is_loopback() || address.is_local();  // false for an address without a value
  std::ostringstream why;
  {
    tools::lock_guard guard(m_lock);
    if (waiting) end_wait(host);
    const std::uint64_t limit = is_private ? m_max_private_ip_connections : m_max_public_ip_connections;
    const auto limit_met = [&]() REQUIRES(m_lock) {
      if (m_total_connections >= m_max_connections) return met::total;
      const auto it = m_host_connections.find(host);
      return it != m_host_connections.end() && it->second >= limit ? met::host : met::none;
    };
    met found = limit_met();
    if (found == met::none) return admission::admit;
    const auto leaving = sweep(found == met::total ? nullptr : &host, host);
    found = limit_met();
    if (found == met::none) return admission::admit;
    // No more wait than places about to be given up: one that is owed an
    // answer keeps its place as long as the request takes.
    if (may_wait && m_total_waiting < max_waiting) {
      const auto it = m_host_waiting.find(host);
      const std::uint64_t ahead = found == met::total ? m_total_waiting : it == m_host_waiting.end() ? 0 : it->second;
      if (ahead < (found == met::total ? leaving.first : leaving.second)) {
        ++m_total_waiting;
        ++m_host_waiting[host];
        return admission::wait;
      }
    }
    if (found == met::total)
      why << m_total_connections << " open in all, at rpc-max-connections=" << m_max_connections;
    else
      why << m_host_connections.at(host) << " open from this host, at rpc-max-connections-per-"
          << (is_private ? "private" : "public") << "-ip=" << limit;
  }
  const std::string line = m_refusals.refused(host, why.str(), connection_refusals::clock::now());
  if (!line.empty()) MCWARNING("net.http.limits", line);
  return admission::refuse;
}

void http_handler_config::abandon_wait(const network_address& address) {
  const std::string host = address.host_str();
  tools::lock_guard guard(m_lock);
  end_wait(host);
}

void http_handler_config::end_wait(const std::string& host) {
  if (m_total_waiting) --m_total_waiting;
  const auto it = m_host_waiting.find(host);
  if (it == m_host_waiting.end()) return;
  if (it->second <= 1)
    m_host_waiting.erase(it);
  else
    --it->second;
}

bool http_handler_config::take_place(connection_place& place, const network_address& address, bool incoming,
                                     i_service_endpoint* endpoint) {
  tools::lock_guard guard(m_lock);
  if (place.closed || place.counted) return true;
  if (incoming && m_admission != nullptr && m_admission->is_host_limit(address)) return false;
  place.host = address.host_str();
  place.endpoint = endpoint;
  place.counted = true;
  auto& places = m_host_places[place.host];
  place.at = places.insert(places.end(), &place);
  ++m_host_connections[place.host];
  ++m_total_connections;
  return true;
}

void http_handler_config::give_up_place(connection_place& place, bool socket_closed) {
  try {
    tools::lock_guard guard(m_lock);
    if (socket_closed) place.closed = true;
    if (place.counted) uncount(place);
  } catch (...) {
  }
}

void http_handler_config::uncount(connection_place& place) {
  place.counted = false;
  const auto places = m_host_places.find(place.host);
  if (places != m_host_places.end()) {
    places->second.erase(place.at);
    if (places->second.empty()) m_host_places.erase(places);
  }
  if (m_total_connections) --m_total_connections;
  const auto it = m_host_connections.find(place.host);
  if (it == m_host_connections.end()) return;
  if (it->second <= 1)
    m_host_connections.erase(it);
  else
    --it->second;
}

std::pair<std::uint64_t, std::uint64_t> http_handler_config::sweep(const std::string* scope, const std::string& host) {
  std::pair<std::uint64_t, std::uint64_t> leaving{0, 0};
  const auto look = [&](std::list<connection_place*>& places) REQUIRES(m_lock) {
    for (auto it = places.begin(); it != places.end();) {
      connection_place& place = **it++;
      if (place.endpoint == nullptr) continue;
      const peer_end end = place.endpoint->peer_ended();
      if (end == peer_end::leaving) {
        ++leaving.first;
        if (place.host == host) ++leaving.second;
      } else if (end == peer_end::gone) {
        // The last place of a host takes its list with it: this loop ends with it.
        const bool last = it == places.end();
        uncount(place);
        if (last) return;
      }
    }
  };
  if (scope != nullptr) {
    const auto places = m_host_places.find(*scope);
    if (places != m_host_places.end()) look(places->second);
    return leaving;
  }
  for (auto at = m_host_places.begin(); at != m_host_places.end();) {
    auto& places = (at++)->second;
    look(places);
  }
  return leaving;
}

bool analize_http_method(const detail::request_line_parts& parts, http_method& method, std::int32_t& http_ver_major,
                         std::int32_t& http_ver_minor) {
  if (!detail::to_number(std::string(parts.major), http_ver_major)) return false;
  if (!detail::to_number(std::string(parts.minor), http_ver_minor)) return false;
  switch (parts.method_group) {
    case 3:
      method = http_method_options;
      break;
    case 4:
      method = http_method_get;
      break;
    case 5:
      method = http_method_head;
      break;
    case 6:
      method = http_method_post;
      break;
    case 7:
      method = http_method_put;
      break;
    default:
      method = http_method_other;
  }
  return true;
}

bool analize_http_method(const boost::smatch& result, http_method& method, std::int32_t& http_ver_major,
                         std::int32_t& http_ver_minor) {
  if (!detail::to_number(result[11].str(), http_ver_major)) return false;
  if (!detail::to_number(result[12].str(), http_ver_minor)) return false;
  if (result[3].matched)
    method = http_method_options;
  else if (result[4].matched)
    method = http_method_get;
  else if (result[5].matched)
    method = http_method_head;
  else if (result[6].matched)
    method = http_method_post;
  else if (result[7].matched)
    method = http_method_put;
  else
    method = http_method_other;
  return true;
}

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
