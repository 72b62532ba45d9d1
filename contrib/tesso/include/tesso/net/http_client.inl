#pragma once

#include <string_view>
#include <utility>

#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {
namespace http {

namespace detail {
inline void add_request_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}
}  // namespace detail

template <typename net_client_type>
http_simple_client_template<net_client_type>::http_simple_client_template()
    : m_net_client(),
      m_server_host(),
      m_server_port(),
      m_auth(),
      m_header_cache(),
      m_response_info(),
      m_len_in_total(0),
      m_len_in_remain(0),
      m_content_handler(),
      m_state(reader_header),
      m_chunked_state(chunk_head),
      m_chunked_cache(),
      m_auto_connect(true),
      m_max_body_size(http_client_limits::default_max_body),
      m_body_bytes(0),
      m_body_abandoned(false) {}

template <typename net_client_type>
void http_simple_client_template<net_client_type>::set_server(std::string host, std::string port,
                                                              boost::optional<login> user, ssl_options_t ssl_options) {
  tools::lock_guard lock(m_lock);
  disconnect();
  m_server_host = std::move(host);
  m_server_port = std::move(port);
  m_auth = user ? http_client_auth(std::move(*user)) : http_client_auth();
  m_net_client.set_ssl(std::move(ssl_options));
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::connect(std::chrono::milliseconds timeout) {
  tools::lock_guard lock(m_lock);
  return m_net_client.connect(m_server_host, m_server_port, timeout);
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::disconnect() {
  tools::lock_guard lock(m_lock);
  return m_net_client.disconnect();
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::is_connected(bool* ssl) {
  tools::lock_guard lock(m_lock);
  return m_net_client.is_connected(ssl);
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_target_data(std::string& piece) {
  tools::lock_guard lock(m_lock);
  m_response_info.m_body.append(piece);
  piece.clear();
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::invoke_get(const boost::string_ref uri,
                                                              std::chrono::milliseconds timeout,
                                                              const std::string& body,
                                                              const http_response_info** ppresponse_info,
                                                              const fields_list& additional_params) {
  tools::lock_guard lock(m_lock);
  return invoke(uri, "GET", body, timeout, ppresponse_info, additional_params);
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::invoke_post(const boost::string_ref uri, const std::string& body,
                                                               std::chrono::milliseconds timeout,
                                                               const http_response_info** ppresponse_info,
                                                               const fields_list& additional_params) {
  tools::lock_guard lock(m_lock);
  return invoke(uri, "POST", body, timeout, ppresponse_info, additional_params);
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::invoke(const boost::string_ref uri, const boost::string_ref method,
                                                          const boost::string_ref body,
                                                          std::chrono::milliseconds timeout,
                                                          const http_response_info** ppresponse_info,
                                                          const fields_list& additional_params) {
  tools::lock_guard lock(m_lock);
  if (!is_connected(nullptr)) {
    if (!m_auto_connect) {
      MCWARNING("net.http", "Auto connect attempt to " << m_server_host << ":" << m_server_port << " disabled");
      return false;
    }
    MCDEBUG("net.http", "Reconnecting...");
    if (!connect(timeout)) {
      MCDEBUG("net.http", "Failed to connect to " << m_server_host << ":" << m_server_port);
      return false;
    }
  }

  const std::string_view method_view(method.data(), method.size());
  const std::string_view uri_view(uri.data(), uri.size());
  std::string req_buff;
  req_buff.reserve(2048);
  req_buff.append(method_view).append(" ").append(uri_view).append(" HTTP/1.1\r\n");
  detail::add_request_field(req_buff, "Host", m_server_host);
  detail::add_request_field(req_buff, "Content-Length", std::to_string(body.size()));
  for (const auto& field : additional_params) detail::add_request_field(req_buff, field.first, field.second);

  for (unsigned attempt = 0; attempt < 2; ++attempt) {
    const std::size_t initial_size = req_buff.size();
    if (auto auth_field = m_auth.get_auth_field(method_view, uri_view))
      detail::add_request_field(req_buff, auth_field->first, auth_field->second);
    req_buff.append("\r\n");

    if (!m_net_client.send(req_buff, timeout) || (!body.empty() && !m_net_client.send(body, timeout))) {
      MCERROR("net.http", "HTTP_CLIENT: Failed to SEND");
      return false;
    }

    m_response_info.clear();
    m_state = reader_header;
    if (!handle_reciev(timeout)) return false;

    if (m_response_info.m_response_code != 401) {
      if (ppresponse_info) *ppresponse_info = std::addressof(m_response_info);
      return true;
    }

    const http_client_auth::status judgement = m_auth.handle_401(m_response_info);
    if (judgement == http_client_auth::challenge_unusable) {
      MCERROR("net.http", "Bad server response for authentication");
      return false;
    }
    req_buff.resize(initial_size);  // the old Authorization field goes
    if (judgement != http_client_auth::retry_with_new_keys) break;
  }
  MCERROR("net.http", "Client has incorrect username/password for server requiring authentication");
  return false;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_reciev(std::chrono::milliseconds timeout) {
  tools::lock_guard lock(m_lock);
  // Leftovers of an earlier response never reach this one.
  m_chunked_cache.clear();
  m_chunked_state = chunk_head;
  m_body_bytes = 0;
  m_body_abandoned = false;

  bool keep_handling = true;
  bool need_more_data = true;
  std::string recv_buffer;
  while (keep_handling) {
    if (need_more_data) {
      if (!m_net_client.recv(recv_buffer, timeout)) {
        MCERROR("net.http", "Unexpected recv fail");
        m_state = reader_error;
      } else if (recv_buffer.empty()) {
        // The server closed the connection.
        m_state = m_state == reader_body_connection_close ? reader_done : reader_error;
      }
      need_more_data = false;
    }
    switch (m_state) {
      case reader_header:
        keep_handling = handle_header(recv_buffer, need_more_data);
        break;
      case reader_body_content_len:
        keep_handling = handle_body_content_len(recv_buffer, need_more_data);
        break;
      case reader_body_connection_close:
        keep_handling = handle_body_connection_close(recv_buffer, need_more_data);
        break;
      case reader_body_chunked:
        keep_handling = handle_body_body_chunked(recv_buffer, need_more_data);
        break;
      case reader_done:
      case reader_error:
      default:
        keep_handling = false;
        break;
    }
  }
  m_header_cache.clear();
  if (m_state != reader_done) {
    MCTRACE("net.http", "Returning false because of wrong state machine. state: " << m_state);
    // The unread rest of this response would be taken for the next one.
    disconnect();
    return false;
  }
  const std::string& connection = m_response_info.m_header_info.m_connection;
  if (m_body_abandoned || (!connection.empty() && !string_tools::compare_no_case(connection, "close"))) disconnect();
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_header(std::string& recv_buff, bool& need_more_data) {
  // Only the new bytes (and the three before them) can complete the blank
  // line: a header trickled in byte by byte is not searched again each time.
  const std::size_t searched = m_header_cache.size();
  m_header_cache.append(recv_buff);
  recv_buff.clear();
  const std::size_t pos = m_header_cache.find("\r\n\r\n", searched < 3 ? 0 : searched - 3);
  if (pos == std::string::npos || pos + 4 > http_client_limits::max_header_area) {
    if (m_header_cache.size() > http_client_limits::max_header_area) {
      MCERROR("net.http", "HTTP response header is longer than " << http_client_limits::max_header_area << " bytes");
      m_state = reader_error;
      return false;
    }
    need_more_data = true;
    return true;
  }

  recv_buff.assign(m_header_cache, pos + 4, std::string::npos);
  m_header_cache.erase(pos + 4);
  if (!analize_cached_header_and_invoke_state()) {
    m_state = reader_error;
    return false;
  }
  if (!on_header(m_response_info)) {
    MCDEBUG("net.http", "Connection cancelled by on_header");
    m_body_abandoned = m_state != reader_done;
    m_state = reader_done;
    return false;
  }
  m_header_cache.clear();
  if (recv_buff.empty() && m_state != reader_done && m_state != reader_error) need_more_data = true;
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::analize_cached_header_and_invoke_state() {
  m_response_info.clear();
  detail::analize_first_response_line(m_header_cache, m_response_info);
  http_header_info& info = m_response_info.m_header_info;
  if (!detail::parse_response_header(m_header_cache, info)) {
    MCERROR("net.http",
            "http_stream_filter::analize_cached_reply_header_and_invoke_state(): failed to anilize reply "
            "header: "
                << m_header_cache);
    return false;
  }
  set_reply_content_encoder();

  m_len_in_total = 0;
  const bool length_valid =
      !info.m_content_length.empty() && detail::parse_content_length(info.m_content_length, m_len_in_total);
  if (!length_valid) m_len_in_total = 0;

  if (m_len_in_total != 0) {
    if (!info.m_transfer_encoding.empty()) return check_chunked_encoding();
    if (!admit_body_bytes(m_len_in_total)) return false;  // the whole announced body at once
    m_len_in_remain = m_len_in_total;
    m_state = reader_body_content_len;
    return true;
  }
  const std::int32_t code = m_response_info.m_response_code;
  if (code == 204 || code == 304 || (code >= 100 && code < 200)) {
    m_state = reader_done;
    return true;
  }
  if (!info.m_transfer_encoding.empty()) return check_chunked_encoding();
  if (info.m_content_length.empty()) {
    if (!info.m_connection.empty() && detail::is_connection_close_field(info.m_connection)) {
      m_state = reader_body_connection_close;
      return true;
    }
    std::string boundary;
    if (detail::is_multipart_body(info, boundary))
      MCERROR("net.http", "Unsupported MULTIPART BODY.");
    else
      MCERROR("net.http", "Undefined transfer type, consider http_body_transfer_connection_close method. header: "
                              << m_header_cache);
    m_state = reader_error;
    return false;
  }
  if (!length_valid) {
    MCERROR("net.http",
            "http_stream_filter::analize_cached_reply_header_and_invoke_state(): Failed to "
            "get_len_from_content_lenght();, m_query_info.m_content_length="
                << info.m_content_length);
    m_state = reader_error;
    return false;
  }
  m_state = reader_done;
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::set_reply_content_encoder() {
  m_content_handler = std::make_shared<do_nothing_sub_handler>(this);
  if (detail::is_compressed_encoding(m_response_info.m_header_info.m_content_encoding))
    MCERROR("net.http", "GZIP encoding not supported");
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::check_chunked_encoding() {
  std::string& encoding = m_response_info.m_header_info.m_transfer_encoding;
  string_tools::trim(encoding);
  if (string_tools::compare_no_case(encoding, "chunked")) {
    MCERROR("net.http", "Wrong Transfer-Encoding:" << encoding);
    m_state = reader_error;
    return false;
  }
  m_state = reader_body_chunked;
  m_chunked_state = chunk_head;
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::admit_body_bytes(std::uint64_t n) {
  if (n > m_max_body_size || m_body_bytes > m_max_body_size - n) {
    MCERROR("net.http", "HTTP response body is larger than the limit of " << m_max_body_size << " bytes");
    m_state = reader_error;
    return false;
  }
  m_body_bytes += n;
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_body_content_len(std::string& recv_buff,
                                                                           bool& need_more_data) {
  if (m_len_in_remain < recv_buff.size()) {
    MCERROR("net.http", "m_len_in_remain >= recv_buff.size()");
    m_state = reader_error;
    return false;
  }
  m_len_in_remain -= recv_buff.size();
  if (!m_content_handler->update_in(recv_buff)) {
    m_body_abandoned = m_len_in_remain != 0;
    m_state = reader_done;
    return false;
  }
  if (m_len_in_remain)
    need_more_data = true;
  else
    m_state = reader_done;
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_body_connection_close(std::string& recv_buff,
                                                                                bool& need_more_data) {
  if (recv_buff.empty()) {
    m_state = reader_done;
    return true;
  }
  need_more_data = true;
  if (!admit_body_bytes(recv_buff.size())) return false;
  m_content_handler->update_in(recv_buff);  // read on until the server closes
  return true;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::chunked_error() {
  MCERROR("net.http",
          "http_stream_filter::handle_chunked(*) Failed to get length from chunked head:" << m_chunked_cache);
  m_state = reader_error;
  return false;
}

template <typename net_client_type>
bool http_simple_client_template<net_client_type>::handle_body_body_chunked(std::string& recv_buff,
                                                                            bool& need_more_data) {
  m_chunked_cache.append(recv_buff);
  recv_buff.clear();
  // Decoded bytes leave the front of the cache once per call, not once per
  // chunk: a server sending tiny chunks would otherwise have the whole cache
  // moved for each of them.
  std::size_t pos = 0;
  struct drop_decoded {
    std::string& cache;
    std::size_t& pos;
    ~drop_decoded() { cache.erase(0, pos); }
  } drop{m_chunked_cache, pos};
  const auto fail = [&]() REQUIRES(m_lock) {
    m_chunked_cache.erase(0, pos);  // the message shows what is left
    pos = 0;
    return chunked_error();
  };
  // Waits for the rest of a head; a head that never ends is refused.
  const auto wait_for_more = [&](std::size_t head_bytes) REQUIRES(m_lock) {
    if (head_bytes > http_client_limits::max_chunk_head) return fail();
    need_more_data = true;
    return true;
  };

  for (;;) {
    const std::string_view rest = std::string_view(m_chunked_cache).substr(pos);
    if (rest.empty()) {
      need_more_data = true;
      return true;
    }
    if (m_chunked_state == chunk_body) {
      const std::size_t n = rest.size() < m_len_in_remain ? rest.size() : static_cast<std::size_t>(m_len_in_remain);
      std::string piece(rest.substr(0, n));
      pos += n;
      m_len_in_remain -= n;
      if (!admit_body_bytes(n)) return false;
      if (!m_content_handler->update_in(piece)) {
        m_state = reader_error;
        return false;
      }
      if (m_len_in_remain == 0) m_chunked_state = chunk_head;
      continue;
    }

    // The CR LF that ends each chunk's data.
    if (rest[0] == '\n') {
      ++pos;
      continue;
    }
    if (rest[0] == '\r') {
      pos += rest.size() > 1 && rest[1] == '\n' ? 2 : 1;
      continue;
    }

    std::uint64_t size = 0;
    std::size_t line_end = 0;
    switch (detail::get_chunk_head(rest, size, line_end)) {
      case detail::chunk_head_status::incomplete:
        return wait_for_more(rest.size());
      case detail::chunk_head_status::bad:
        return fail();
      case detail::chunk_head_status::parsed:
        break;
    }
    if (size != 0) {
      pos += line_end;
      m_len_in_remain = size;
      m_chunked_state = chunk_body;
      continue;
    }
    // Last chunk: only CRs, then the LF of the empty line; no trailer.
    std::size_t i = line_end;
    while (i < rest.size() && rest[i] == '\r') ++i;
    if (i == rest.size()) return wait_for_more(rest.size());
    if (rest[i] != '\n') {
      MCERROR("net.http", "http_stream_filter: Wrong last chunk terminator");
      return fail();
    }
    pos += i + 1;
    m_state = reader_done;
    return true;
  }
}

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
