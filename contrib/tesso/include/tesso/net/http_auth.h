#pragma once
// HTTP digest authentication (MD5 and MD5-sess, qop "auth" or none): the
// server's per-connection check with its 401 challenge, the client's answers
// to challenges, and the header value grammar both sides share.

#include <boost/optional/optional.hpp>
#include <boost/range/iterator_range_core.hpp>
#include <boost/range/join.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "tesso/net/http_base.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {
namespace http {

// Directives of one "Digest ..." value, as views into the parsed text: quotes
// removed, escapes left as they are, empty when absent.
struct auth_message {
  std::string_view algorithm;
  std::string_view cnonce;
  std::string_view nc;
  std::string_view nonce;
  std::string_view opaque;
  std::string_view qop;
  std::string_view realm;
  std::string_view response;
  std::string_view stale;
  std::string_view uri;
  std::string_view username;

  // Nothing unless the whole value matches; never throws, never allocates.
  static boost::optional<auth_message> parse(std::string_view value) noexcept;
};

// `"` value `"` as a character range, without copying and without escaping.
inline auto quoted_(std::string_view value) {
  static constexpr char quote[] = "\"";
  const auto q = boost::make_iterator_range(quote, quote + 1);
  return boost::join(boost::join(q, boost::make_iterator_range(value.data(), value.data() + value.size())), q);
}

// name=value, no spaces.
inline void add_first_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.push_back('=');
  out.append(value);
}

// ,name=range; `range` is usually a quoted_ range.
template <typename Range>
requires(!std::is_convertible_v<const Range&, std::string_view>) void add_field(std::string& out, std::string_view name,
                                                                                const Range& range) {
  out.push_back(',');
  out.append(name);
  out.push_back('=');
  out.append(boost::begin(range), boost::end(range));
}
inline void add_field(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(',');
  out.append(name);
  out.push_back('=');
  out.append(value);
}

// The realm of every challenge and digest.
inline constexpr std::string_view auth_realm = "czzdne-kdq";

// One per connection: the nonce and its request count belong to it.
class http_server_auth {
 public:
  using random_source_t = std::function<void(std::uint64_t, std::uint8_t*)>;

  struct session {
    explicit session(login user_login_) : user_login(std::move(user_login_)) {}

    login user_login;
    std::string nonce;                // of the last challenge
    std::uint32_t request_count = 0;  // requests with credentials since `nonce` was issued
  };

  // No login: everything is admitted.
  http_server_auth() = default;
  http_server_auth(login credentials, random_source_t random_source);

  bool has_login() const noexcept { return bool(active_session); }

  // Nothing: handle the request. A response: send it instead (a challenge).
  boost::optional<http_response_info> get_response(const http_request_info& request) {
    if (!active_session) return boost::none;
    return do_get_response(request);
  }

  // After a get_response that refused the credentials it was given: their
  // user name ("" when they could not be read). None after an admitted
  // request, a first challenge or one for an old nonce.
  const boost::optional<std::string>& refused_login() const noexcept { return refused_user; }

 private:
  boost::optional<http_response_info> do_get_response(const http_request_info& request);
  http_response_info challenge(bool stale);

  boost::optional<session> active_session;
  random_source_t random_source;
  boost::optional<std::string> refused_user;
};

// Refused logins, one line per client address a minute at most: a client
// guessing passwords must not fill the log.
class refused_login_log {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr clock::duration interval = std::chrono::minutes(1);

  // The line to log for this refusal, or "" when its address had one within
  // the interval; a line counts the refusals left out since the last one.
  std::string note(const std::string& address, std::string_view user, clock::time_point now);

 private:
  struct entry {
    clock::time_point logged;
    std::uint64_t left_out = 0;
  };
  tools::mutex lock;
  std::unordered_map<std::string, entry> addresses GUARDED_BY(lock);
};

// Logs a refused login at WARNING, through one process-wide refused_login_log.
void log_refused_login(const std::string& address, std::string_view user);

// Owned by one HTTP client; rebuilt whenever its server changes.
class http_client_auth {
 public:
  enum status : std::uint8_t { retry_with_new_keys = 0, credentials_rejected = 1, challenge_unusable = 2 };

  struct session;
  using generator_t = std::string (*)(const session&, std::string_view method, std::string_view uri);

  struct server_keys {
    std::string nonce;
    std::string opaque;
    std::string realm;
    generator_t generator = nullptr;  // set while a usable challenge is held
  };

  struct session {
    explicit session(login user_login_) : user_login(std::move(user_login_)) {}

    login user_login;
    server_keys keys;
    std::uint32_t request_count = 0;  // nc of the next request minus one
  };

  http_client_auth() = default;
  explicit http_client_auth(login credentials);

  bool has_login() const noexcept { return bool(active_session); }

  // ("Authorization", value) once a usable challenge is held.
  boost::optional<std::pair<std::string, std::string>> get_auth_field(std::string_view method, std::string_view uri) {
    if (!active_session) return boost::none;
    return do_get_auth_field(method, uri);
  }

  status handle_401(const http_response_info& response) {
    if (!active_session) return credentials_rejected;
    return do_handle_401(response);
  }

 private:
  boost::optional<std::pair<std::string, std::string>> do_get_auth_field(std::string_view method, std::string_view uri);
  status do_handle_401(const http_response_info& response);

  boost::optional<session> active_session;
};

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
