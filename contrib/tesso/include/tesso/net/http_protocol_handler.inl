#pragma once

#include <algorithm>
#include <iterator>
#include <utility>

#include "tesso/byte_slice.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/net_parse_helpers.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {
namespace http {

namespace http_limits {
constexpr std::uint64_t max_leading_newlines = 8;
constexpr std::size_t max_request_line = 9000;
constexpr std::size_t max_header_area = 100000;
}  // namespace http_limits

template <class t_connection_context>
simple_http_connection_handler<t_connection_context>::simple_http_connection_handler(i_service_endpoint* endpoint,
                                                                                     config_type& config,
                                                                                     t_connection_context& context)
    : m_state(state_request_line),
      m_body_query_type(body_undefined),
      m_stop_handling(false),
      m_body_length(0),
      m_body_remaining(0),
      m_config(config),
      m_close_requested(false),
      m_leading_newlines(0),
      m_bytes_received(0),
      m_endpoint(endpoint),
      m_context(context),
      m_refused(false) {}

// A connection whose socket was never closed here (its server stopped
// without it) gives up its place with the handler.
template <class t_connection_context>
simple_http_connection_handler<t_connection_context>::~simple_http_connection_handler() {
  m_config.give_up_place(m_place, false);
}

template <class t_connection_context>
void simple_http_connection_handler<t_connection_context>::socket_closed() {
  m_config.give_up_place(m_place, true);
}

template <class t_connection_context>
void simple_http_connection_handler<t_connection_context>::register_connection() {
  if (m_config.take_place(m_place, m_context.m_remote_address, m_context.m_is_income, m_endpoint)) return;
  m_refused = true;
  // Not under the configuration's lock: the connection takes it with its own held.
  if (m_endpoint != nullptr) m_endpoint->close();
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_recv(const void* data, std::size_t size) {
  if (m_refused) return false;
  std::string buf(static_cast<const char*>(data), size);
  const bool res = handle_buff_in(buf);
  if (m_close_requested && m_state != state_discard_body) return false;
  return res;
}

template <class t_connection_context>
void simple_http_connection_handler<t_connection_context>::set_ready_state() {
  m_stop_handling = false;
  m_state = state_request_line;
  m_body_query_type = body_undefined;
  m_query_info.clear();
  m_body_length = 0;
  m_leading_newlines = 0;
  m_bytes_received = 0;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_buff_in(std::string& buf) {
  if (m_state == state_discard_body) {
    // A peer that is still sending when the connection closes would get a
    // reset instead of the answer.
    m_body_remaining -= std::min<std::uint64_t>(m_body_remaining, buf.size());
    return m_body_remaining != 0;
  }
  m_bytes_received += buf.size();
  if (m_config.m_max_request_bytes < m_bytes_received) {
    MCERROR("net.http", "simple_http_connection_handler::handle_buff_in: Too much data: got " << m_bytes_received);
    send_too_large();
    return false;
  }

  if (m_cache.empty())
    m_cache.swap(buf);
  else
    m_cache.append(buf);

  m_stop_handling = false;
  while (!m_stop_handling) {
    switch (m_state) {
      case state_request_line: {
        // Pipelined requests wait while the answers before them back up:
        // the connection calls again once they went out.
        if (m_cache.empty() || (m_endpoint != nullptr && m_endpoint->output_backlogged())) {
          m_stop_handling = true;
          break;
        }
        const std::size_t first = m_cache.find_first_not_of("\r\n");
        if (first != 0) {
          const std::size_t skipped = first == std::string::npos ? m_cache.size() : first;
          m_leading_newlines += skipped;
          if (m_leading_newlines > http_limits::max_leading_newlines) {
            MCERROR("net.http", "simple_http_connection_handler::handle_buff_out: Too many starting newlines");
            m_state = state_error;
            return false;
          }
          m_cache.erase(0, skipped);
        }
        if (m_cache.empty()) {
          m_stop_handling = true;
          break;
        }
        if (m_cache.find('\n') != std::string::npos) {
          handle_invoke_query_line();
        } else {
          m_stop_handling = true;
          if (m_cache.size() > http_limits::max_request_line) {
            MCERROR("net.http", m_context << "simple_http_connection_handler::handle_buff_out: Too long URI line");
            m_state = state_error;
            return false;
          }
        }
        break;
      }
      case state_header: {
        std::size_t end = m_cache.find("\r\n\r\n");
        // A request without header fields: its blank line follows the request line at once.
        if (m_cache.compare(0, 2, "\r\n") == 0) {
          end = 2;
        } else if (!m_cache.empty() && m_cache.front() == '\n') {
          end = 1;
        } else if (end != std::string::npos) {
          end += 4;
        } else {
          end = m_cache.find("\n\n");
          if (end != std::string::npos) end += 2;
        }
        if (end == std::string::npos) {
          m_stop_handling = true;
          if (m_cache.size() > http_limits::max_header_area) {
            MCERROR("net.http", m_context << "simple_http_connection_handler::handle_buff_in: Too long header area");
            m_state = state_error;
            return false;
          }
          break;
        }
        if (!analize_cached_request_header_and_invoke_state(end)) return false;
        // a failed answer to a zero-length body closes at the next read
        if (m_state == state_error) return true;
        break;
      }
      case state_body:
        if (!handle_retriving_query_body()) return false;
        // A body still incomplete waits for the next read; an answer that
        // failed closes the connection at the next read, as without pipelining.
        if (m_state != state_request_line) return true;
        break;
      case state_connection_close:
        return false;
      case state_error:
      default:
        MCERROR("net.http", m_context << "simple_http_connection_handler::handle_char_out: Error state!!!");
        return false;
    }
    // Nothing is parsed after a response that closes the connection.
    if (m_close_requested) return true;
    if (m_cache.empty()) m_stop_handling = true;
  }
  return true;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_invoke_query_line() {
  detail::request_line_parts result;
  if (!detail::find_request_line(m_cache, result)) {
    MCERROR("net.http",
            m_context << "simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(): "
                         "Failed to match first line: "
                      << detail::hide_credentials(m_cache));
    m_state = state_error;
    return false;
  }
  if (!analize_http_method(result, m_query_info.m_http_method, m_query_info.m_http_ver_major,
                           m_query_info.m_http_ver_minor)) {
    MCERROR("net.http", "Failed to analyze method");
    m_state = state_error;
    return false;
  }
  m_query_info.m_URI = result.uri;
  parse_uri(m_query_info.m_URI, m_query_info.m_uri_content);
  m_query_info.m_method_text = result.method;
  m_query_info.m_request_line = result.line;
  const std::size_t end = static_cast<std::size_t>(result.line.data() - m_cache.data()) + result.line.size();
  if (end >= m_cache.size())
    m_cache.clear();
  else
    m_cache.erase(0, end);
  m_state = state_header;
  return true;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(
    std::size_t pos) {
  MCTRACE("net.http", "HTTP HEAD:\r\n" << detail::hide_credentials(std::string_view(m_cache).substr(0, pos)));
  m_query_info.m_head_size = pos;
  m_query_info.m_head_text = m_cache.substr(0, pos);
  http_header_info& info = m_query_info.m_header_info;
  info.clear();

  const auto fail = [&] {
    MCERROR("net.http", m_context << "simple_http_connection_handler<t_connection_context>::"
                                     "analize_cached_request_header_and_invoke_state(): failed to anilize request "
                                     "header: "
                                  << detail::hide_credentials(m_cache));
    m_state = state_error;
    return false;
  };

  if (pos > std::min(m_cache.size(), http_limits::max_header_area)) return fail();

  const std::string_view cache(m_cache);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = cache.find('\n', start);
    if (lf == std::string_view::npos || lf >= pos) break;
    const std::string_view line = cache.substr(start, lf - start);
    if (line.empty() || line == "\r") break;
    std::string_view name, value;
    if (!detail::parse_header_line(line, name, value)) return fail();
    if (detail::has_control_byte(value)) {
      MCERROR("net.http", m_context << "control byte in the value of header field " << name << ": answered 400");
      send_bad_request("control byte in the value of header field " + std::string(name));
      return false;
    }
    detail::store_header_field(info, name, value);
    start = lf + 1;
  }

  m_cache.erase(0, pos);

  // Chunked bodies are not decoded; reading on would take the chunks for the next request.
  if (!info.m_transfer_encoding.empty()) {
    MCERROR("net.http", m_context << "request with Transfer-Encoding " << info.m_transfer_encoding << ": answered 411");
    send_refusal(411, "Length Required", "Transfer-Encoding is not supported; send a Content-Length");
    return false;
  }

  if (!info.m_content_length.empty()) {
    m_state = state_body;
    m_body_query_type = body_measured;
    if (!detail::get_len_from_content_lenght(info.m_content_length, m_body_length)) {
      MCERROR("net.http", m_context << "simple_http_connection_handler<t_connection_context>::"
                                       "analize_cached_request_header_and_invoke_state(): Failed to "
                                       "get_len_from_content_lenght();, m_query_info.m_content_length="
                                    << info.m_content_length);
      m_state = state_error;
      return false;
    }
    if (m_body_length > m_config.m_max_request_bytes) {
      MCERROR("net.http", m_context << "request body of " << m_body_length << " bytes refused");
      const std::uint64_t unread = m_body_length - std::min<std::uint64_t>(m_body_length, m_cache.size());
      send_too_large();
      // Read the rest of a body of sane size, so that the answer arrives.
      if (unread == 0 || unread / 64 > m_config.m_max_request_bytes) return false;
      m_cache.clear();
      m_body_remaining = unread;
      m_state = state_discard_body;
      m_stop_handling = true;
      return true;
    }
    if (!m_body_length) {
      if (handle_request_and_send_response(m_query_info))
        set_ready_state();
      else
        m_state = state_error;
    }
    m_body_remaining = m_body_length;
  } else {
    handle_request_and_send_response(m_query_info);
    set_ready_state();
  }
  return true;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_retriving_query_body() {
  if (m_body_remaining < m_cache.size()) {
    m_query_info.m_body.append(m_cache, 0, static_cast<std::size_t>(m_body_remaining));
    m_cache.erase(0, static_cast<std::size_t>(m_body_remaining));
    m_body_remaining = 0;
  } else {
    m_body_remaining -= m_cache.size();
    m_query_info.m_body.append(m_cache);
    m_cache.clear();
  }
  if (m_body_remaining) {
    m_stop_handling = true;
    return true;
  }
  if (handle_request_and_send_response(m_query_info))
    set_ready_state();
  else
    m_state = state_error;
  return true;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_request_and_send_response(
    http_request_info& query_info) {
  http_response_info response{};
  bool res = true;
  if (query_info.m_http_method == http_method_options) {
    response.m_response_code = 200;
    response.m_response_comment = "OK";
  } else {
    res = handle_request(query_info, response);
    // A failed answer to a request with a body leaves the parser in its error state.
    if (response.m_response_code == 500 || (!res && m_body_query_type == body_measured)) m_close_requested = true;
  }

  std::string message = get_response_header(response);
  MCTRACE("net.http", "HTTP_RESPONSE_HEAD: << \r\n" << message);
  if (query_info.m_http_method != http_method_head) message += response.m_body;
  // Nothing read after this request: its answer is all the peer is owed.
  if (m_cache.empty()) m_endpoint->next_send_answers_all();
  m_endpoint->do_send(byte_slice{std::move(message)});
  m_endpoint->send_done();
  return res;
}

// Nothing of the refused request is echoed: its fields are dropped first.
template <class t_connection_context>
void simple_http_connection_handler<t_connection_context>::send_refusal(int code, const char* comment,
                                                                        const std::string& why) {
  m_query_info.m_header_info.clear();
  m_query_info.m_header_info.m_connection = "close";
  http_response_info response{};
  response.m_response_code = code;
  response.m_response_comment = comment;
  response.m_mime_type = "text/plain";
  response.m_body = why + "\n";
  std::string message = get_response_header(response);
  message += response.m_body;
  m_endpoint->do_send(byte_slice{std::move(message)});
  m_endpoint->send_done();
  m_state = state_connection_close;
  m_close_requested = true;
}

template <class t_connection_context>
void simple_http_connection_handler<t_connection_context>::send_too_large() {
  send_refusal(413, "Request Entity Too Large",
               "request larger than " + std::to_string(m_config.m_max_request_bytes) + " bytes");
}

template <class t_connection_context>
std::string simple_http_connection_handler<t_connection_context>::get_response_header(
    const http_response_info& response) {
  bool close = m_close_requested;
  std::string header = detail::build_response_header(response, m_query_info, m_config.m_allowed_origins, close);
  if (close) {
    m_state = state_connection_close;
    m_close_requested = true;
  }
  return header;
}

template <class t_connection_context>
bool simple_http_connection_handler<t_connection_context>::handle_request(const http_request_info& query_info,
                                                                          http_response_info& response) {
  return detail::serve_file(query_info, response, m_config);
}

template <class t_connection_context>
bool http_custom_handler<t_connection_context>::handle_request(const http_request_info& query_info,
                                                               http_response_info& response) {
  if (!m_config.m_phandler) {
    MCERROR("net.http", "m_config.m_phandler is NULL!!!!");
    return false;
  }
  if (boost::optional<http_response_info> challenge = m_auth.get_response(query_info)) {
    if (const auto& user = m_auth.refused_login())
      log_refused_login(this->m_context.m_remote_address.host_str(), *user);
    response = std::move(*challenge);
    return true;
  }
  response.m_mime_type = "text/plain";
  response.m_response_code = 200;
  response.m_response_comment = "OK";
  response.m_body.clear();
  return m_config.m_phandler->handle_http_request(query_info, response, this->m_context);
}

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
