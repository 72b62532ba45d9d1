#pragma once
// Per-connection HTTP/1.1 request handling of the RPC servers: request line,
// header block and Content-Length body are parsed from the received bytes,
// and each request is answered with one buffer through the connection.

#include <boost/optional.hpp>
#include <boost/regex.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tesso/net/connection_refusals.h"
#include "tesso/net/http_auth.h"
#include "tesso/net/http_base.h"
#include "tesso/net/net_utils_base.h"

namespace tesso {
namespace net_utils {
namespace http {

template <class t_connection_context = connection_context_base>
struct i_http_server_handler {
  virtual ~i_http_server_handler() = default;
  virtual bool handle_http_request(const http_request_info& query_info, http_response_info& response,
                                   t_connection_context& context) = 0;
  virtual bool init_server_thread() { return true; }
  virtual bool deinit_server_thread() { return true; }
};

// A connection's place under its server's connection limits, which its
// handler keeps; read and written under the configuration's lock.
struct connection_place {
  std::string host;
  i_service_endpoint* endpoint = nullptr;
  bool counted = false;
  bool closed = false;                        // its socket closed: never counted from then on
  std::list<connection_place*>::iterator at;  // in its host's places
};

// One per server, shared by all its connection handlers.
struct http_handler_config {
  // Whether a new incoming connection from `address` would pass a limit: the
  // total first, then its host's, and a host without an open connection is let
  // in below the total. At a limit, the connections whose peer has left
  // (which the node may not have read yet, its workers busy) give up their
  // places first; one whose peer shut its side but waits for an answer keeps
  // its place. A refusal is logged, once a period per host.
  bool refuses(const network_address& address) { return admit(address, false) == admission::refuse; }
  // As refuses, but with `may_wait` a limit still met says `wait`
  // (i_connection_limit::admit), not logged, while fewer connections wait
  // for it than there are places within it whose peers are leaving
  // (peer_end::leaving), and fewer than max_waiting wait in all.
  admission admit(const network_address& address, bool may_wait) { return decide(address, may_wait, false); }
  // A waiting connection asks again (i_connection_limit::recheck).
  admission recheck(const network_address& address, bool may_wait) { return decide(address, may_wait, true); }
  void abandon_wait(const network_address& address);
  // Waiting connections hold a descriptor each and ask the limit a few
  // times; a flood of them is refused at once past this. A wait serves only
  // a TLS close that one pass of the workers leaves unacted on, one waiter
  // a place: 32 covers that at a host's limit of 25 (private, by default),
  // and is 3% of the 1,024 descriptors many services run with.
  static constexpr std::uint64_t max_waiting = 32;
  // Counts a starting connection from `address` unless its socket closed
  // already; false when m_admission, asked for an incoming one, refuses it.
  bool take_place(connection_place& place, const network_address& address, bool incoming, i_service_endpoint* endpoint);
  // When its socket closes, or with its handler, whichever comes first.
  void give_up_place(connection_place& place, bool socket_closed);

  // The counts, the places, the limits and the folder. Held for a moment,
  // and no lock of a connection is taken under it: a connection gives up its
  // place with its own lock held, before its socket closes, so a counted
  // connection's socket stays open while it is held.
  tools::recursive_mutex m_lock;
  std::string m_root_folder GUARDED_BY(m_lock);
  std::unordered_map<std::string, std::uint64_t> m_host_connections GUARDED_BY(m_lock);
  std::uint64_t m_total_connections GUARDED_BY(m_lock) = 0;
  std::unordered_map<std::string, std::list<connection_place*>> m_host_places GUARDED_BY(m_lock);
  std::unordered_map<std::string, std::uint64_t> m_host_waiting GUARDED_BY(m_lock);
  std::uint64_t m_total_waiting GUARDED_BY(m_lock) = 0;
  std::uint64_t m_max_public_ip_connections GUARDED_BY(m_lock) = UINT64_MAX;
  std::uint64_t m_max_private_ip_connections GUARDED_BY(m_lock) = UINT64_MAX;
  std::uint64_t m_max_connections GUARDED_BY(m_lock) = UINT64_MAX;
  // Asked again when an incoming connection registers, in the same lock scope
  // as the count increase, so simultaneous starts cannot pass a limit.
  i_connection_limit* m_admission GUARDED_BY(m_lock) = nullptr;
  // Set (under the lock) before the server starts; every request reads them
  // without it.
  std::vector<std::string> m_allowed_origins;  // sorted; "*" allows every origin
  boost::optional<login> m_login;
  std::uint64_t m_max_request_bytes = UINT64_MAX;
  i_http_server_handler<connection_context_base>* m_phandler = nullptr;
  http_server_auth::random_source_t m_random_source;  // (count, buffer): digest nonces
  connection_refusals m_refusals;                     // its own lock

 private:
  admission decide(const network_address& address, bool may_wait, bool waiting);
  void uncount(connection_place& place) REQUIRES(m_lock);
  void end_wait(const std::string& host) REQUIRES(m_lock);
  // Gives up the places of the connections of `scope` (of every host when
  // null) whose peers are gone; says how many of the others' peers are
  // leaving, within the scope and from `host`.
  std::pair<std::uint64_t, std::uint64_t> sweep(const std::string* scope, const std::string& host) REQUIRES(m_lock);
};

namespace detail {
// The compiled request-line expression, shared by every connection.
const boost::regex& request_line_regex();
// A request line's parts, as the expression's groups give them; views into the text read.
struct request_line_parts {
  std::string_view line;  // the whole match, line end included
  std::string_view method, uri, major, minor;
  int method_group = 0;  // the expression's group of the method: 3 (OPTIONS) to 9 (TRACE)
};
// The request line found as the expression finds it. A plain line at the start of `text` is read by hand, since
// the expression costs more than the rest of a small request's parsing; anything else goes to the expression.
bool find_request_line(const std::string& text, request_line_parts& parts);
// Reads the first run of decimal digits of a Content-Length value.
bool get_len_from_content_lenght(const std::string& str, std::uint64_t& len);
// Status line and header lines of a response, blank line included; may trim
// the request's Connection value. `close_requested` says on entry whether the
// server closes after this answer anyway, and on return whether it closes:
// then the answer says "Connection: close".
bool keeps_alive(const http_request_info& query_info);
std::string build_response_header(const http_response_info& response, http_request_info& query_info,
                                  const std::vector<std::string>& allowed_origins, bool& close_requested);
// Header text for log lines: the values of Authorization fields are replaced,
// since a digest response lets a password be guessed offline.
std::string hide_credentials(std::string_view head);
// The default file handler, shared by every instantiation.
bool serve_file(const http_request_info& query_info, http_response_info& response, http_handler_config& config);
}  // namespace detail

bool analize_http_method(const boost::smatch& result, http_method& method, std::int32_t& http_ver_major,
                         std::int32_t& http_ver_minor);
bool analize_http_method(const detail::request_line_parts& parts, http_method& method, std::int32_t& http_ver_major,
                         std::int32_t& http_ver_minor);

template <class t_connection_context = connection_context_base>
class simple_http_connection_handler {
 public:
  using connection_context = t_connection_context;
  using config_type = http_handler_config;

  simple_http_connection_handler(i_service_endpoint* endpoint, config_type& config, t_connection_context& context);
  virtual ~simple_http_connection_handler();

  // Contract of the TCP connection.
  void start_protocol() { register_connection(); }
  void stop_protocol() {}
  // The socket is closed: the connection holds no place under the limits,
  // however long its handlers still run.
  void socket_closed();
  void handle_qued_callback() {}
  bool handle_recv(const void* data, std::size_t size);

  void register_connection();
  virtual bool thread_init() { return true; }
  virtual bool thread_deinit() { return true; }

 protected:
  enum machine_state : std::int32_t {
    state_request_line = 0,
    state_header = 1,
    state_body = 2,
    state_connection_close = 3,
    state_error = 4,
    state_discard_body = 5,  // the body of a refused request, read and dropped
  };
  enum body_type : std::int32_t { body_measured = 1, body_undefined = 5 };

  virtual bool handle_request(const http_request_info& query_info, http_response_info& response);

  bool handle_buff_in(std::string& buf);
  bool handle_invoke_query_line();
  bool analize_cached_request_header_and_invoke_state(std::size_t pos);
  bool handle_retriving_query_body();
  bool handle_request_and_send_response(http_request_info& query_info);
  std::string get_response_header(const http_response_info& response);
  // Answers `code` with `why` as a one-line text body and closes.
  void send_refusal(int code, const char* comment, const std::string& why);
  void send_bad_request(const std::string& why) { send_refusal(400, "Bad Request", why); }
  void send_too_large();
  void set_ready_state();

  std::string m_cache;
  machine_state m_state;
  body_type m_body_query_type;
  bool m_stop_handling;
  http_request_info m_query_info;
  std::uint64_t m_body_length;
  std::uint64_t m_body_remaining;
  config_type& m_config;
  bool m_close_requested;
  std::uint64_t m_leading_newlines;
  std::uint64_t m_bytes_received;
  i_service_endpoint* m_endpoint;
  t_connection_context& m_context;
  connection_place m_place;
  bool m_refused;  // over a limit at registration: closed, nothing handled
};

// What the RPC servers instantiate: every request but OPTIONS goes to the
// server's request handler, behind the digest check when a login is set.
template <class t_connection_context = connection_context_base>
class http_custom_handler : public simple_http_connection_handler<t_connection_context> {
  using base = simple_http_connection_handler<t_connection_context>;

 public:
  using connection_context = t_connection_context;
  using config_type = http_handler_config;

  http_custom_handler(i_service_endpoint* endpoint, config_type& config, t_connection_context& context)
      : base(endpoint, config, context),
        m_config(config),
        m_auth(config.m_login ? http_server_auth(*config.m_login, config.m_random_source) : http_server_auth()) {}

  bool thread_init() override { return m_config.m_phandler ? m_config.m_phandler->init_server_thread() : true; }
  bool thread_deinit() override { return m_config.m_phandler ? m_config.m_phandler->deinit_server_thread() : true; }

 protected:
  bool handle_request(const http_request_info& query_info, http_response_info& response) override;

  config_type& m_config;
  http_server_auth m_auth;  // per connection: nonce and count live as long as it
};

}  // namespace http
}  // namespace net_utils
}  // namespace tesso

#include "tesso/net/http_protocol_handler.inl"
#include "tesso/thread_annotations.h"
