/*
 * Holds what a connection needs whatever its protocol: the TLS stream over its socket, a serial
 * number, a share in a common state, and access to the process-wide throttles. Construction checks
 * the state, builds the stream on the shared TLS context and takes a number; destruction gives the
 * socket count back. Rate limits go to the global throttles, each under its own mutex, so a change
 * is not confined to one connection. sleep_before_packet waits for the out throttle and then books
 * the packet there.
 */
#include "tesso/net/connection_basic.h"

#include <boost/thread/thread.hpp>
#include <cmath>
#include <stdexcept>

#include "tesso/misc_log_ex.h"
#include "tesso/net/network_throttle.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.conn"

namespace tesso {
namespace net_utils {

class connection_basic_pimpl {
 public:
  explicit connection_basic_pimpl(const std::string& name) : m_throttle(name), m_peer_number(0) {}

  // Static, so set_tos_flag changes one value for the whole process rather than for a connection.
  static int m_default_tos;

  network_throttle_bw m_throttle;
  int m_peer_number;
};

int connection_basic_pimpl::m_default_tos = 0;

std::string to_string(t_connection_type type) {
  switch (type) {
    case e_connection_type_NET:
      return "NET";
    case e_connection_type_RPC:
      return "RPC";
    case e_connection_type_P2P:
      return "P2P";
  }
  return "UNKNOWN";
}

namespace {
// A fresh state holds a TLS 1.2-only context until the server installs its own.
boost::asio::ssl::context default_context() {
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tlsv12};
  ctx.set_options(boost::asio::ssl::context::no_compression);
  return ctx;
}
}  // namespace

connection_basic_shared_state::connection_basic_shared_state()
    : m_ssl_options(), m_ssl_context(default_context()), m_sock_count(0), m_sock_number(0) {}

ssl_stream connection_basic::make_stream(boost::asio::io_context& context, boost::asio::ip::tcp::socket&& socket,
                                         const std::shared_ptr<connection_basic_shared_state>& state) {
  // Runs inside the constructor's initialiser list, so a null state throws here before the
  // constructor body dereferences it.
  if (!state) {
    MERROR("state shared_ptr cannot be null");
    throw std::runtime_error("state shared_ptr cannot be null");
  }
  ssl_stream stream(std::move(socket), state->m_ssl_context);
  (void)context;
  return stream;
}

// Members initialise in their declared order, not in the order written here: m_state has to be
// declared before m_socket, whose initialiser reads it after the argument was moved from.
connection_basic::connection_basic(boost::asio::io_context& context, boost::asio::ip::tcp::socket&& socket,
                                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support)
    : m_state(std::move(state)),
      m_impl(new connection_basic_pimpl("peer")),
      m_was_shutdown(false),
      m_multithreaded(false),
      m_strand(boost::asio::make_strand(context)),
      m_socket(make_stream(context, std::move(socket), m_state)),
      m_ssl_support(ssl_support) {
  ++m_state->m_sock_count;
  // fetch_add returns the old value, so the first connection of a state is number 0. This number
  // goes up and is not given back, while m_sock_count falls again in the destructor.
  m_impl->m_peer_number = m_state->m_sock_number.fetch_add(1);
  MDEBUG("Spawned connection #" << m_impl->m_peer_number << " to " << remote_address_text()
                                << " currently we have sockets count:" << m_state->m_sock_count);
}

connection_basic::connection_basic(boost::asio::io_context& context,
                                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support)
    : connection_basic(context, boost::asio::ip::tcp::socket(context), std::move(state), ssl_support) {}

connection_basic::~connection_basic() {
  --m_state->m_sock_count;
  MDEBUG("Destructing connection #" << m_impl->m_peer_number << " to " << remote_address_text());
}

int connection_basic::get_serial() const noexcept { return m_impl->m_peer_number; }

std::string connection_basic::remote_address_text() const {
  std::string text = "?";
  try {
    boost::system::error_code ec;
    // With an error code the call does not throw; an unconnected socket gives a default endpoint,
    // printed as 0.0.0.0. The question mark is left when a step throws, which the catch swallows
    // so that the destructor can use this text.
    const auto endpoint = m_socket.next_layer().remote_endpoint(ec);
    text = endpoint.address().to_string();
  } catch (...) {
  }
  return text;
}

void connection_basic::set_rate_up_limit(std::uint64_t limit) {
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
  network_throttle_manager::get_global_throttle_out().set_target_speed(static_cast<double>(limit));
}

// The incoming limit covers two throttles. The inner block releases the first mutex before the
// second is taken, so the two are not held together and no lock order arises; a reader can see one
// changed before the other.
void connection_basic::set_rate_down_limit(std::uint64_t limit) {
  {
    boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
    network_throttle_manager::get_global_throttle_in().set_target_speed(static_cast<double>(limit));
  }
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_inreq);
  network_throttle_manager::get_global_throttle_inreq().set_target_speed(static_cast<double>(limit));
}

std::uint64_t connection_basic::get_rate_up_limit() {
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
  return static_cast<std::uint64_t>(network_throttle_manager::get_global_throttle_out().get_target_speed());
}

// The setter gives both incoming throttles one target, so this reads just the first.
std::uint64_t connection_basic::get_rate_down_limit() {
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
  return static_cast<std::uint64_t>(network_throttle_manager::get_global_throttle_in().get_target_speed());
}

double connection_basic::get_sleep_time(std::size_t cb) {
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
  return network_throttle_manager::get_global_throttle_out().get_sleep_time(cb);
}

void connection_basic::set_tos_flag(int tos) { connection_basic_pimpl::m_default_tos = tos; }

int connection_basic::get_tos_flag() { return connection_basic_pimpl::m_default_tos; }

void connection_basic::save_limit_to_file(int) {}

void connection_basic::logger_handle_net_read(std::size_t) {}

void connection_basic::logger_handle_net_write(std::size_t) {}

// Blocks the calling thread until the out throttle advises no more delay, then counts the packet.
// A round sleeps half the advice and asks again, because other connections can change the window
// meanwhile: advice of 0.5 s sleeps 250 ms.
void connection_basic::sleep_before_packet(std::size_t packet_size, int, int) {
  for (;;) {
    // Tested once a round, so a shutdown takes effect after the current sleep; the packet is then
    // not counted.
    if (m_was_shutdown) {
      MDEBUG("m_was_shutdown - so abort sleep");
      return;
    }
    double delay = 0;
    {
      // The lock covers just the question; held through the sleep it would stall the other users
      // of this throttle.
      boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
      delay = network_throttle_manager::get_global_throttle_out().get_sleep_time_after_tick(packet_size);
    }
    // A zero target makes the advice infinite: wait at most a second per round,
    // so the routine ends once the window has drained.
    const double half = delay * 0.5;
    // Written as a negation so that NaN ends the loop too.
    if (!(half > 0)) break;
    const int ms = std::isfinite(half) ? static_cast<int>(half * 1000) : 1000;
    MTRACE("Sleeping in "
           << "sleep_before_packet"
           << " for " << ms << " ms before packet_size=" << packet_size);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ms));
  }
  boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
  network_throttle_manager::get_global_throttle_out().handle_trafic_exact(packet_size);
}

void connection_basic::do_send_handler_write(const void*, std::size_t cb) {
  MTRACE("handler_write (direct) - before ASIO write, for packet=" << cb << " B (after sleep)");
}

void connection_basic::do_send_handler_write_from_queue(const boost::system::error_code&, std::size_t cb, int q_len) {
  MTRACE("handler_write (after write, from queue=" << q_len << ") - before ASIO write, for packet=" << cb
                                                   << " B (after sleep)");
}

}  // namespace net_utils
}  // namespace tesso
