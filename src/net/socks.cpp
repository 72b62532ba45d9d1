#include "net/socks.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/i2p_address.h"
#include "tesso/net/net_utils_base.h"
#include "net/tor_address.h"

namespace net {
namespace socks {
namespace {

constexpr std::uint8_t v4_connect_command = 0x01;
constexpr std::uint8_t v4_resolve_command = 0xF0;
constexpr std::uint8_t v4_granted = 90;
constexpr std::uint8_t v5_version = 0x05;
constexpr std::uint8_t v5_connect_command = 0x01;
constexpr std::uint8_t v5_no_auth = 0x00;
constexpr std::uint8_t v5_user_pass = 0x02;
constexpr std::uint8_t v5_auth_version = 0x01;
constexpr std::uint8_t v5_ipv4 = 0x01;
constexpr std::uint8_t v5_domain = 0x03;
constexpr std::uint8_t v5_ipv6 = 0x04;
constexpr std::size_t max_field = 255;
// 8 bytes of header, the empty user id's terminator and the name's.
constexpr std::size_t max_v4a_name = client::buffer_capacity - 10;

class socks_category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "net::socks::error_category"; }

  std::string message(int value) const override {
    switch (error(value)) {
      case error::general_failure:
        return "Socks general server failure";
      case error::not_allowed:
        return "Socks connection not allowed by ruleset";
      case error::network_unreachable:
        return "Socks network unreachable";
      case error::host_unreachable:
        return "Socks host unreachable";
      case error::connection_refused:
        return "Socks connection refused";
      case error::ttl_expired:
        return "Socks TTL expired";
      case error::command_not_supported:
        return "Socks command not supported";
      case error::address_type_not_supported:
        return "Socks address type not supported";
      case error::rejected:
        return "Socks request rejected or failed";
      case error::identd_unreachable:
        return "Socks request rejected because server cannot connect to identd on the client";
      case error::identd_user_mismatch:
        return "Socks request rejected because the client program and identd report different user-ids";
      case error::auth_failure:
        return "Socks authentication failure";
      case error::short_read:
        return "Socks boost::async_read read fewer bytes than expected";
      case error::short_write:
        return "Socks boost::async_write wrote fewer bytes than expected";
      case error::unexpected_version:
        return "Socks server returned unexpected version in reply";
    }
    return "Unknown net::socks::error";
  }

  boost::system::error_condition default_error_condition(int value) const noexcept override {
    using boost::system::errc::make_error_condition;
    namespace errc = boost::system::errc;
    switch (error(value)) {
      case error::network_unreachable:
        return make_error_condition(errc::host_unreachable);
      case error::connection_refused:
        return make_error_condition(errc::connection_refused);
      case error::short_read:
      case error::short_write:
        return make_error_condition(errc::io_error);
      case error::auth_failure:
        return boost::system::error_condition{value, *this};
      default:
        break;
    }
    if (1 <= value && value <= 260) return make_error_condition(errc::protocol_error);
    return boost::system::error_condition{value, *this};
  }
};

bool has_credentials(const user_and_pass* userinfo) noexcept {
  return userinfo != nullptr && (!userinfo->user.empty() || !userinfo->pass.empty());
}

std::uint8_t* put_port(std::uint8_t* out, std::uint16_t port) noexcept {
  *out++ = std::uint8_t(port >> 8);
  *out++ = std::uint8_t(port);
  return out;
}

std::uint8_t* put_bytes(std::uint8_t* out, const void* data, std::size_t size) noexcept {
  std::memcpy(out, data, size);
  return out + size;
}

bool is_v4_kind(version ver) noexcept {
  return ver == version::socks4 || ver == version::socks4a || ver == version::socks4a_resolve;
}

}  // namespace

const boost::system::error_category& error_category() noexcept {
  static const socks_category instance{};
  return instance;
}

client::client(socket_type&& proxy, version ver)
    : proxy_(std::move(proxy)),
      strand_(boost::asio::make_strand(proxy_.get_executor())),
      buffer_size_(0),
      auth_size_(0),
      connect_size_(0),
      buffer_{},
      ver_(ver) {}

client::~client() {
  if (proxy_.is_open()) {
    boost::system::error_code ignored;
    proxy_.close(ignored);
  }
}

bool client::fail_prepare() noexcept {
  buffer_size_ = auth_size_ = connect_size_ = 0;
  return false;
}

// Greeting and, with credentials, the user-name/password message.
bool client::prepare_v5_prefix(const user_and_pass* userinfo) {
  std::uint8_t* out = buffer_;
  *out++ = v5_version;
  if (!has_credentials(userinfo)) {
    *out++ = 1;
    *out++ = v5_no_auth;
    buffer_size_ = 3;
    auth_size_ = 0;
    return true;
  }
  if (userinfo->user.size() > max_field || userinfo->pass.size() > max_field) return fail_prepare();
  *out++ = 2;
  *out++ = v5_no_auth;
  *out++ = v5_user_pass;
  *out++ = v5_auth_version;
  *out++ = std::uint8_t(userinfo->user.size());
  out = put_bytes(out, userinfo->user.data(), userinfo->user.size());
  *out++ = std::uint8_t(userinfo->pass.size());
  out = put_bytes(out, userinfo->pass.data(), userinfo->pass.size());
  buffer_size_ = 4;
  auth_size_ = std::uint16_t(3 + userinfo->user.size() + userinfo->pass.size());
  return true;
}

bool client::set_connect_command(const tesso::net_utils::ipv4_network_address& address, const user_and_pass* userinfo) {
  const std::uint32_t ip = address.ip();  // already in network order in memory
  if (is_v4_kind(ver_)) {
    if (has_credentials(userinfo)) return false;
    std::uint8_t* out = buffer_;
    *out++ = 0x04;
    *out++ = v4_connect_command;
    out = put_port(out, address.port());
    out = put_bytes(out, &ip, 4);
    *out++ = 0;  // empty user id
    buffer_size_ = 9;
    auth_size_ = connect_size_ = 0;
    return true;
  }
  if (ver_ != version::socks5) return false;
  if (!prepare_v5_prefix(userinfo)) return false;
  std::uint8_t* out = buffer_ + buffer_size_ + auth_size_;
  *out++ = v5_version;
  *out++ = v5_connect_command;
  *out++ = 0;
  *out++ = v5_ipv4;
  out = put_bytes(out, &ip, 4);
  put_port(out, address.port());
  connect_size_ = 10;
  return true;
}

bool client::set_connect_command(const tesso::net_utils::ipv6_network_address& address, const user_and_pass* userinfo) {
  if (ver_ != version::socks5) return false;
  if (!prepare_v5_prefix(userinfo)) return false;
  std::uint8_t* out = buffer_ + buffer_size_ + auth_size_;
  *out++ = v5_version;
  *out++ = v5_connect_command;
  *out++ = 0;
  *out++ = v5_ipv6;
  out = put_bytes(out, address.bytes().data(), 16);  // the scope id stays local
  put_port(out, address.port());
  connect_size_ = 22;
  return true;
}

bool client::set_connect_command(boost::string_ref domain, std::uint16_t port, const user_and_pass* userinfo) {
  if (ver_ == version::socks4a || ver_ == version::socks4a_resolve) {
    if (has_credentials(userinfo)) return false;
    if (domain.size() > max_v4a_name) return fail_prepare();
    std::uint8_t* out = buffer_;
    *out++ = 0x04;
    *out++ = v4_connect_command;
    out = put_port(out, port);
    // 0.0.0.1 tells the proxy that a name follows the user id
    *out++ = 0;
    *out++ = 0;
    *out++ = 0;
    *out++ = 1;
    *out++ = 0;
    out = put_bytes(out, domain.data(), domain.size());
    *out++ = 0;
    buffer_size_ = std::uint16_t(domain.size() + 10);
    auth_size_ = connect_size_ = 0;
    return true;
  }
  if (ver_ != version::socks5) return false;
  if (domain.size() > max_field) return fail_prepare();
  if (!prepare_v5_prefix(userinfo)) return false;
  std::uint8_t* out = buffer_ + buffer_size_ + auth_size_;
  *out++ = v5_version;
  *out++ = v5_connect_command;
  *out++ = 0;
  *out++ = v5_domain;
  *out++ = std::uint8_t(domain.size());
  out = put_bytes(out, domain.data(), domain.size());
  put_port(out, port);
  connect_size_ = std::uint16_t(domain.size() + 7);
  return true;
}

bool client::set_connect_command(const net::tor_address& address, const user_and_pass* userinfo) {
  if (address.is_unknown()) return false;
  return set_connect_command(address.host_str(), address.port(), userinfo);
}

bool client::set_connect_command(const net::i2p_address& address, const user_and_pass* userinfo) {
  if (address.is_unknown()) return false;
  return set_connect_command(address.host_str(), net::i2p_address::port(), userinfo);
}

bool client::set_resolve_command(boost::string_ref domain) {
  if (ver_ != version::socks4a_resolve) return false;
  if (domain.size() > max_v4a_name) return fail_prepare();
  std::uint8_t* out = buffer_;
  *out++ = 0x04;
  *out++ = v4_resolve_command;
  out = put_port(out, 0);
  *out++ = 0;
  *out++ = 0;
  *out++ = 0;
  *out++ = 1;
  *out++ = 0;
  out = put_bytes(out, domain.data(), domain.size());
  *out++ = 0;
  buffer_size_ = std::uint16_t(domain.size() + 10);
  auth_size_ = connect_size_ = 0;
  return true;
}

// ---------------------------------------------------------------------------
// The exchange. Each step holds the client, so it lives until the chain ends.

struct client::completed {
  std::shared_ptr<client> self_;

  void operator()(const boost::system::error_code& ec, std::size_t bytes) {
    client& c = *self_;
    if (ec) return c.done(ec, std::move(self_));
    c.buffer_size_ = std::uint16_t(std::min(bytes, buffer_capacity));
    if (bytes < 8) return c.done(error::short_read, std::move(self_));
    if (c.buffer_[0] != 0) return c.done(error::unexpected_version, std::move(self_));
    if (c.buffer_[1] == v4_granted) return c.done({}, std::move(self_));
    c.done(boost::system::error_code{int(c.buffer_[1]) + 1, socks::error_category()}, std::move(self_));
  }
};

struct client::read {
  std::shared_ptr<client> self_;

  void operator()(const boost::system::error_code& ec, std::size_t bytes) {
    client& c = *self_;
    if (ec) return c.done(ec, std::move(self_));
    if (bytes < c.buffer_size_) return c.done(error::short_write, std::move(self_));
    c.buffer_size_ = 8;
    boost::asio::async_read(c.proxy_, boost::asio::buffer(c.buffer_, 8),
                            boost::asio::bind_executor(c.strand_, completed{std::move(self_)}));
  }
};

struct client::process_v5 {
  enum class state { greeting_written, method_read, auth_written, auth_read, connect_written, header_read, done };

  std::shared_ptr<client> self_;
  state state_;

  void operator()(const boost::system::error_code& ec, std::size_t bytes) {
    client& c = *self_;
    if (ec) return c.done(ec, std::move(self_));
    switch (state_) {
      case state::greeting_written:
        if (bytes < c.buffer_size_) return c.done(error::short_write, std::move(self_));
        return read_next(2, state::method_read);
      case state::method_read: {
        const std::uint8_t* reply = c.buffer_ + c.prepared_size();
        if (reply[0] != v5_version) return c.done(error::unexpected_version, std::move(self_));
        if (reply[1] == v5_no_auth) return write_connect();
        if (reply[1] != v5_user_pass || c.auth_size_ == 0) return c.done(error::auth_failure, std::move(self_));
        return write_next(c.buffer_ + c.buffer_size_, c.auth_size_, state::auth_written);
      }
      case state::auth_written:
        if (bytes < c.auth_size_) return c.done(error::short_write, std::move(self_));
        return read_next(2, state::auth_read);
      case state::auth_read: {
        const std::uint8_t* reply = c.buffer_ + c.prepared_size();
        if (reply[0] != v5_auth_version) return c.done(error::unexpected_version, std::move(self_));
        if (reply[1] != 0) return c.done(error::auth_failure, std::move(self_));
        return write_connect();
      }
      case state::connect_written:
        if (bytes < c.connect_size_) return c.done(error::short_write, std::move(self_));
        c.buffer_size_ = c.auth_size_ = c.connect_size_ = 0;
        return read_next(4, state::header_read);
      case state::header_read: {
        if (c.buffer_[0] != v5_version) return c.done(error::unexpected_version, std::move(self_));
        if (c.buffer_[1] != 0) {
          return c.done(boost::system::error_code{int(c.buffer_[1]), socks::error_category()}, std::move(self_));
        }
        std::size_t rest = 0;
        if (c.buffer_[3] == v5_ipv4)
          rest = 6;
        else if (c.buffer_[3] == v5_ipv6)
          rest = 18;
        else  // a bound name is not expected from a CONNECT
          return c.done(error::unexpected_version, std::move(self_));
        c.buffer_size_ = 4;
        return read_next(rest, state::done);
      }
      case state::done:
        c.buffer_size_ = std::uint16_t(std::min(4 + bytes, buffer_capacity));
        return c.done({}, std::move(self_));
    }
  }

  void write_connect() {
    client& c = *self_;
    write_next(c.buffer_ + c.buffer_size_ + c.auth_size_, c.connect_size_, state::connect_written);
  }

  void write_next(const std::uint8_t* data, std::size_t size, state next) {
    client& c = *self_;
    boost::asio::async_write(c.proxy_, boost::asio::buffer(data, size),
                             boost::asio::bind_executor(c.strand_, process_v5{std::move(self_), next}));
  }

  void read_next(std::size_t size, state next) {
    client& c = *self_;
    const std::size_t offset = c.prepared_size();
    if (buffer_capacity - offset < size) {
      state_ = state::done;
      throw std::runtime_error("Not enough room for reading socks v5 buffer");
    }
    boost::asio::async_read(c.proxy_, boost::asio::buffer(c.buffer_ + offset, size),
                            boost::asio::bind_executor(c.strand_, process_v5{std::move(self_), next}));
  }
};

struct client::write {
  std::shared_ptr<client> self_;

  void operator()(const boost::system::error_code& ec) {
    client& c = *self_;
    if (ec) return c.done(ec, std::move(self_));
    const auto first = boost::asio::buffer(c.buffer_, c.buffer_size_);
    if (c.ver_ == version::socks5) {
      boost::asio::async_write(
          c.proxy_, first,
          boost::asio::bind_executor(c.strand_, process_v5{std::move(self_), process_v5::state::greeting_written}));
    } else {
      boost::asio::async_write(c.proxy_, first, boost::asio::bind_executor(c.strand_, read{std::move(self_)}));
    }
  }
};

bool client::connect_and_send(std::shared_ptr<client> self, const boost::asio::ip::tcp::endpoint& proxy_address) {
  if (!self || self->buffer_size_ == 0) return false;
  client& c = *self;
  c.proxy_.async_connect(proxy_address, boost::asio::bind_executor(c.strand_, write{std::move(self)}));
  return true;
}

bool client::send(std::shared_ptr<client> self) {
  if (!self || self->buffer_size_ == 0) return false;
  client& c = *self;
  boost::asio::post(c.strand_, [self = std::move(self)]() mutable { write{std::move(self)}({}); });
  return true;
}

void client::async_close::operator()(boost::system::error_code ec) const {
  if (!self_ || ec == boost::system::errc::operation_canceled) return;
  std::shared_ptr<client> self = self_;
  client& c = *self;
  boost::asio::post(c.strand_, [self = std::move(self)] {
    if (!self->proxy_.is_open()) return;
    boost::system::error_code ignored;
    self->proxy_.shutdown(socket_type::shutdown_both, ignored);
    self->proxy_.close(ignored);
  });
}

}  // namespace socks
}  // namespace net
