#pragma once
// Non-template base of every TCP connection: the server's shared state, the
// TLS stream over the socket, the handler strand, serial numbers and live
// socket counts, plus the process-wide rate limits and type-of-service value.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "tesso/net/net_ssl.h"

namespace tesso {
namespace net_utils {

enum t_connection_type { e_connection_type_NET = 0, e_connection_type_RPC = 1, e_connection_type_P2P = 2 };

std::string to_string(t_connection_type type);

struct connection_basic_shared_state {
  ssl_options_t m_ssl_options;
  boost::asio::ssl::context m_ssl_context;
  std::atomic<int> m_sock_count;
  std::atomic<int> m_sock_number;

  connection_basic_shared_state();
  virtual ~connection_basic_shared_state() = default;
};

class connection_basic_pimpl;

class connection_basic {
 public:
  connection_basic(boost::asio::io_context& context, boost::asio::ip::tcp::socket&& socket,
                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support);
  connection_basic(boost::asio::io_context& context, std::shared_ptr<connection_basic_shared_state> state,
                   ssl_support_t ssl_support);
  virtual ~connection_basic();

  connection_basic(const connection_basic&) = delete;
  connection_basic& operator=(const connection_basic&) = delete;

  connection_basic_shared_state& get_state() noexcept { return *m_state; }
  int get_serial() const noexcept;

  // Blocks until the outbound throttle advises no delay, then records the packet.
  void sleep_before_packet(std::size_t packet_size, int phase, int q_len);

  void do_send_handler_write(const void* ptr, std::size_t cb);
  void do_send_handler_write_from_queue(const boost::system::error_code& e, std::size_t cb, int q_len);

  static void set_rate_up_limit(std::uint64_t limit);
  static void set_rate_down_limit(std::uint64_t limit);
  static std::uint64_t get_rate_up_limit();
  static std::uint64_t get_rate_down_limit();
  static double get_sleep_time(std::size_t cb);
  static void set_tos_flag(int tos);
  static int get_tos_flag();
  static void save_limit_to_file(int limit);
  void logger_handle_net_read(std::size_t size);
  void logger_handle_net_write(std::size_t size);

 protected:
  std::shared_ptr<connection_basic_shared_state> m_state;

 public:
  std::unique_ptr<connection_basic_pimpl> m_impl;
  std::atomic<bool> m_was_shutdown;
  bool m_multithreaded;
  // A strand of its own: an io_context::strand shares one of a fixed few
  // with other connections, whose handlers then wait for this one's.
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  ssl_stream m_socket;
  ssl_support_t m_ssl_support;

 private:
  static ssl_stream make_stream(boost::asio::io_context& context, boost::asio::ip::tcp::socket&& socket,
                                const std::shared_ptr<connection_basic_shared_state>& state);
  std::string remote_address_text() const;
};

}  // namespace net_utils
}  // namespace tesso
