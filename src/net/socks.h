#pragma once
// Non-blocking TCP connections through a SOCKS 4, 4a or 5 proxy. One request
// is prepared up front in the client's own buffer; the exchange then runs as
// a chain of asynchronous steps on the client's strand and ends in `done`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "net/parse.h"
#include "tesso/span.h"

namespace tesso {
namespace net_utils {
class ipv4_network_address;
class ipv6_network_address;
}  // namespace net_utils
}  // namespace tesso

namespace net {
class tor_address;
class i2p_address;

namespace socks {

enum class error : int {
  // SOCKS 5 reply codes
  general_failure = 1,
  not_allowed,
  network_unreachable,
  host_unreachable,
  connection_refused,
  ttl_expired,
  command_not_supported,
  address_type_not_supported,
  // SOCKS 4 reply codes 91-93, plus one so that they cannot collide with the above
  rejected = 92,
  identd_unreachable,
  identd_user_mismatch,
  // ours
  auth_failure = 257,
  short_read,
  short_write,
  unexpected_version,
};

// The one process-wide category, named "net::socks::error_category".
const boost::system::error_category& error_category() noexcept;

inline boost::system::error_code make_error_code(error value) noexcept {
  return boost::system::error_code{static_cast<int>(value), error_category()};
}

class client {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using strand_type = boost::asio::strand<boost::asio::any_io_executor>;

  static constexpr std::size_t buffer_capacity = 1024;

  // The socket may be unopened (connect_and_send) or already connected (send).
  client(socket_type&& proxy, version ver);
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  virtual ~client();

  // Called exactly once for every started exchange, on the strand.
  virtual void done(boost::system::error_code error, std::shared_ptr<client> self) = 0;

  version socks_version() const noexcept { return ver_; }
  socket_type& socket() noexcept { return proxy_; }
  socket_type take_socket() { return std::move(proxy_); }
  const strand_type& strand() const noexcept { return strand_; }

  // The last reply after `done` (a RESOLVE answer holds the IPv4 address in
  // bytes 4-7), or the prepared first message before the exchange.
  tesso::span<const std::uint8_t> buffer() const noexcept { return {buffer_, buffer_size_}; }

  // Each prepares the whole request; false leaves no request prepared
  // (or, for a version that cannot carry it, the previous one untouched).
  bool set_connect_command(const tesso::net_utils::ipv4_network_address& address,
                           const user_and_pass* userinfo = nullptr);
  bool set_connect_command(const tesso::net_utils::ipv6_network_address& address,
                           const user_and_pass* userinfo = nullptr);
  bool set_connect_command(boost::string_ref domain, std::uint16_t port, const user_and_pass* userinfo = nullptr);
  bool set_connect_command(const net::tor_address& address, const user_and_pass* userinfo = nullptr);
  bool set_connect_command(const net::i2p_address& address, const user_and_pass* userinfo = nullptr);
  bool set_resolve_command(boost::string_ref domain);

  // False, doing nothing, for a null client or one without a prepared request.
  static bool connect_and_send(std::shared_ptr<client> self, const boost::asio::ip::tcp::endpoint& proxy_address);
  static bool send(std::shared_ptr<client> self);

  // Steady-timer handler: an expiry (not a cancel) closes the socket on the
  // strand, which ends the pending step with operation_aborted.
  struct async_close {
    std::shared_ptr<client> self_;
    void operator()(boost::system::error_code error) const;
  };

 private:
  struct write;
  struct read;
  struct completed;
  struct process_v5;

  bool prepare_v5_prefix(const user_and_pass* userinfo);
  bool fail_prepare() noexcept;
  std::size_t prepared_size() const noexcept { return std::size_t(buffer_size_) + auth_size_ + connect_size_; }

  socket_type proxy_;
  strand_type strand_;
  std::uint16_t buffer_size_;   // first message, later the reply read
  std::uint16_t auth_size_;     // SOCKS 5 user-name/password message
  std::uint16_t connect_size_;  // SOCKS 5 connect request
  std::uint8_t buffer_[buffer_capacity];
  version ver_;
};

// Hands the outcome and the socket to `Handler`, called as
// handler(error_code, socket&&).
template <typename Handler>
class connect_client : public client {
  Handler handler_;

 public:
  connect_client(socket_type&& proxy, version ver, Handler&& handler)
      : client(std::move(proxy), ver), handler_(std::move(handler)) {}

  void done(boost::system::error_code error, std::shared_ptr<client>) override { handler_(error, take_socket()); }
};

}  // namespace socks
}  // namespace net

namespace boost {
namespace system {
template <>
struct is_error_code_enum<::net::socks::error> : std::true_type {};
}  // namespace system
}  // namespace boost
