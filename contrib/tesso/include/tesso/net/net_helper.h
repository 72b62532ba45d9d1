#pragma once
// Blocking TCP and TLS client connections for one calling thread: each call
// starts asynchronous work on a private io_context and runs that context
// itself, one handler at a time, under a deadline that closes the socket.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/future.hpp>
#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tesso/net/net_ssl.h"

namespace tesso {
namespace net_utils {

// Resolves (IPv4 first, IPv6 only when IPv4 finds nothing) and starts one
// connect to the first endpoint. The caller runs the timer's io_context until
// the future is ready; expiry of `timeout` closes the connecting socket.
// Resolution blocks and is not bounded by the timer.
struct direct_connect {
  boost::unique_future<boost::asio::ip::tcp::socket> operator()(const std::string& addr, const std::string& port,
                                                                boost::asio::steady_timer& timeout) const;
};

class blocked_mode_client {
 public:
  using connector_fn = std::function<boost::unique_future<boost::asio::ip::tcp::socket>(
      const std::string&, const std::string&, boost::asio::steady_timer&)>;

  blocked_mode_client();
  ~blocked_mode_client();
  blocked_mode_client(const blocked_mode_client&) = delete;
  blocked_mode_client& operator=(const blocked_mode_client&) = delete;

  // Takes effect at the next connect. Context creation errors reach the caller.
  void set_ssl(ssl_options_t ssl_options);

  bool connect(const std::string& addr, const std::string& port, std::chrono::milliseconds timeout);
  bool disconnect();
  // True when every byte was written.
  bool send(boost::string_ref buff, std::chrono::milliseconds timeout);
  // At most 16384 bytes; an orderly close of the peer is true with an empty buffer.
  bool recv(std::string& buff, std::chrono::milliseconds timeout);
  // Ends the connection for good: every later recv fails at once.
  void shutdown();

  bool is_connected(bool* ssl = nullptr);
  std::uint64_t get_bytes_sent() const { return m_sent_total; }
  std::uint64_t get_bytes_received() const { return m_received_total; }

  void use_connector(connector_fn connector) { m_connector_fn = std::move(connector); }

  // Exposed for the owner's tests: the support mode in force.
  const ssl_options_t& ssl_options() const noexcept { return m_tls_options; }

 private:
  enum try_connect_result_t { try_ok = 0, try_failed = 1, try_ssl_refused = 2 };

  using stream_type = ssl_stream;

  try_connect_result_t try_connect(const std::string& addr, const std::string& port, std::chrono::milliseconds timeout);
  void shutdown_ssl();
  void check_deadline();
  void set_deadline(std::chrono::milliseconds timeout);
  void clear_deadline();
  // Runs ready handlers one at a time until `done` holds.
  template <typename Done>
  void pump(Done done);
  bool tls_in_use() const noexcept { return m_tls_options.m_support != ssl_support_t::disabled && !m_plain_fallback; }

  boost::asio::io_context m_io_context;
  boost::asio::ssl::context m_tls_context;
  std::shared_ptr<stream_type> m_stream;
  connector_fn m_connector_fn;
  ssl_options_t m_tls_options;
  bool m_is_connected;
  // Set when an autodetect handshake failed: this connection runs plain.
  bool m_plain_fallback;
  boost::asio::steady_timer m_deadline;
  std::atomic<std::uint8_t> m_shutdown_done;
  std::atomic<std::uint64_t> m_sent_total;
  std::atomic<std::uint64_t> m_received_total;
};

}  // namespace net_utils
}  // namespace tesso
