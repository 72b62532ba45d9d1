#pragma once
// The node's HTTP/1.1 client: one connection to one server, a request at a
// time, responses with Content-Length, chunked or read-until-close bodies,
// and one resend after a digest challenge.

#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tesso/net/abstract_http_client.h"
#include "tesso/net/http_auth.h"
#include "tesso/net/http_base.h"
#include "tesso/net/net_helper.h"

namespace tesso {
namespace net_utils {

// Where body bytes end up.
struct i_target_handler {
  virtual ~i_target_handler() = default;
  virtual bool handle_target_data(std::string& piece) = 0;
};

// A hook between the body reader and the destination (a content decoder
// would sit here).
struct i_sub_handler {
  virtual ~i_sub_handler() = default;
  virtual bool update_in(std::string& piece) = 0;
  virtual void stop(std::string& collect) = 0;
  virtual bool update_and_stop(std::string& collect, bool& is_continue) {
    is_continue = true;
    const bool res = update_in(collect);
    if (res) stop(collect);
    return res;
  }
};

// Passes every piece on unchanged.
class do_nothing_sub_handler : public i_sub_handler {
 public:
  explicit do_nothing_sub_handler(i_target_handler* powner_filter) : m_powner_filter(powner_filter) {}
  bool update_in(std::string& piece) override { return m_powner_filter->handle_target_data(piece); }
  void stop(std::string&) override {}

 private:
  i_target_handler* m_powner_filter;
};

namespace http {

namespace http_client_limits {
constexpr std::size_t max_header_area = 100000;
// A chunk head (or the blank line after the last chunk) still incomplete
// after this many bytes is refused.
constexpr std::size_t max_chunk_head = 1024;
constexpr std::uint64_t default_max_body = std::uint64_t(256) << 20;
}  // namespace http_client_limits

namespace detail {
// Each logs its own failures in "net.http"; `header` is the cached header.
// Removes the status line from `header` on success.
bool analize_first_response_line(std::string& header, http_response_info& info);
bool parse_response_header(const std::string& header, http_header_info& info);
// Every character a digit, value within 64 bits.
bool parse_content_length(const std::string& text, std::uint64_t& len);
bool is_compressed_encoding(const std::string& content_encoding);
bool is_connection_close_field(const std::string& connection);
bool is_multipart_body(const http_header_info& head_info, std::string& boundary);

enum class chunk_head_status { incomplete, parsed, bad };
// Reads the size of the chunk head at the start of `cache`; `line_end` is
// the position just past its LF.
chunk_head_status get_chunk_head(std::string_view cache, std::uint64_t& size, std::size_t& line_end);
}  // namespace detail

template <typename net_client_type>
class http_simple_client_template : public i_target_handler, public abstract_http_client {
 public:
  enum reader_state : std::int32_t {
    reader_header = 0,
    reader_body_content_len = 1,
    reader_body_connection_close = 2,
    reader_body_chunked = 3,
    reader_done = 4,
    reader_error = 5,
  };
  enum chunked_state : std::int32_t { chunk_head = 0, chunk_body = 1 };

  http_simple_client_template();

  using abstract_http_client::set_server;
  void set_server(std::string host, std::string port, boost::optional<login> user, ssl_options_t ssl_options) override;
  void set_auto_connect(bool auto_connect) override {
    tools::lock_guard lock(m_lock);
    m_auto_connect = auto_connect;
  }
  bool connect(std::chrono::milliseconds timeout) override;
  bool disconnect() override;
  bool is_connected(bool* ssl = nullptr) override;

  virtual bool on_header(const http_response_info&) { return true; }

  bool invoke_get(const boost::string_ref uri, std::chrono::milliseconds timeout,
                  const std::string& body = std::string(), const http_response_info** ppresponse_info = nullptr,
                  const fields_list& additional_params = fields_list()) override;
  bool invoke(const boost::string_ref uri, const boost::string_ref method, const boost::string_ref body,
              std::chrono::milliseconds timeout, const http_response_info** ppresponse_info = nullptr,
              const fields_list& additional_params = fields_list()) override;
  bool invoke_post(const boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                   const http_response_info** ppresponse_info = nullptr,
                   const fields_list& additional_params = fields_list()) override;

  std::uint64_t get_bytes_sent() const override { return m_net_client.get_bytes_sent(); }
  std::uint64_t get_bytes_received() const override { return m_net_client.get_bytes_received(); }

  // Body bytes one response may deliver; more fails the response.
  void set_max_body_size(std::uint64_t bytes) {
    tools::lock_guard lock(m_lock);
    m_max_body_size = bytes;
  }

  bool handle_target_data(std::string& piece) override;

  net_client_type& get_net_client() noexcept { return m_net_client; }

 protected:
  bool handle_reciev(std::chrono::milliseconds timeout);
  bool handle_header(std::string& recv_buff, bool& need_more_data) REQUIRES(m_lock);
  bool handle_body_content_len(std::string& recv_buff, bool& need_more_data) REQUIRES(m_lock);
  bool handle_body_connection_close(std::string& recv_buff, bool& need_more_data) REQUIRES(m_lock);
  bool handle_body_body_chunked(std::string& recv_buff, bool& need_more_data) REQUIRES(m_lock);
  bool analize_cached_header_and_invoke_state() REQUIRES(m_lock);
  bool set_reply_content_encoder() REQUIRES(m_lock);
  bool check_chunked_encoding() REQUIRES(m_lock);
  // Counts body bytes against the limit; false (and the error state) past it.
  bool admit_body_bytes(std::uint64_t n) REQUIRES(m_lock);
  bool chunked_error() REQUIRES(m_lock);

  tools::recursive_mutex m_lock;
  // Used under m_lock, but not marked: its byte counters are atomic and read
  // without it (get_bytes_sent), and tests script it through get_net_client().
  net_client_type m_net_client;
  std::string m_server_host GUARDED_BY(m_lock);
  std::string m_server_port GUARDED_BY(m_lock);
  http_client_auth m_auth GUARDED_BY(m_lock);
  std::string m_header_cache GUARDED_BY(m_lock);
  // Filled under m_lock; its caller reads it after invoke returns (through
  // ppresponse_info), as the client serves one caller at a time.
  http_response_info m_response_info;
  std::uint64_t m_len_in_total GUARDED_BY(m_lock);
  std::uint64_t m_len_in_remain GUARDED_BY(m_lock);
  std::shared_ptr<i_sub_handler> m_content_handler GUARDED_BY(m_lock);
  reader_state m_state GUARDED_BY(m_lock);
  chunked_state m_chunked_state GUARDED_BY(m_lock);
  std::string m_chunked_cache GUARDED_BY(m_lock);
  bool m_auto_connect GUARDED_BY(m_lock);
  std::uint64_t m_max_body_size GUARDED_BY(m_lock);
  std::uint64_t m_body_bytes GUARDED_BY(m_lock);  // of the response being read
  bool m_body_abandoned GUARDED_BY(m_lock);       // done without reading all of the body
};

using http_simple_client = http_simple_client_template<blocked_mode_client>;

extern template class http_simple_client_template<blocked_mode_client>;

}  // namespace http
}  // namespace net_utils
}  // namespace tesso

#include "tesso/net/http_client.inl"
#include "tesso/thread_annotations.h"
