// Definitions of the connection and server templates; included by abstract_tcp_server2.h.

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <functional>
#include <limits>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sstream>
#include <thread>

#include "tesso/misc_language.h"

namespace tesso {
namespace net_utils {

namespace tcp_detail {

inline network_address address_from_endpoint(const boost::asio::ip::tcp::endpoint& ep) {
  if (ep.address().is_v4())
    return network_address{ipv4_network_address{
        boost::asio::detail::socket_ops::host_to_network_long(ep.address().to_v4().to_uint()), ep.port()}};
  return network_address{ipv6_network_address{ep.address().to_v6(), ep.port()}};
}

inline const char* ssl_mode_text(ssl_support_t mode) {
  switch (mode) {
    case ssl_support_t::disabled:
      return "disabled";
    case ssl_support_t::enabled:
      return "enabled";
    case ssl_support_t::autodetect:
      return "autodetection";
  }
  return "unknown";
}

}  // namespace tcp_detail

#define TCP_CATCH_ENTRY(location, return_val)                                       \
  catch (const std::exception& ex) {                                                \
    MCERROR("net", "Exception at [" << location << "], what=" << ex.what());        \
    return return_val;                                                              \
  }                                                                                 \
  catch (...) {                                                                     \
    MCERROR("net", "Exception at [" << location << "], generic exception \"...\""); \
    return return_val;                                                              \
  }

// ---------------------------------------------------------------------------------------------
// connection

template <class T>
connection<T>::connection(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& sock,
                          std::shared_ptr<shared_state> state, t_connection_type connection_type,
                          ssl_support_t ssl_support, t_connection_context&& initial_context)
    : connection_basic(io_context, std::move(sock), state, ssl_support),
      m_io_context(io_context),
      m_connection_type(connection_type),
      m_context(std::move(initial_context)),
      m_io_strand(boost::asio::make_strand(io_context)),
      m_timers(io_context),
      m_handler(this, *state, m_context) {}

template <class T>
connection<T>::connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state,
                          t_connection_type connection_type, ssl_support_t ssl_support,
                          t_connection_context&& initial_context)
    : connection(io_context, boost::asio::ip::tcp::socket(io_context), std::move(state), connection_type, ssl_support,
                 std::move(initial_context)) {}

template <class T>
connection<T>::~connection() {
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.status == finished) {
    lock.unlock();
    try {
      host_count(-1);
    } catch (...) {
    }
  }
}

template <class T>
struct host_registry_t {
  tools::mutex mutex;
  std::map<std::string, unsigned int> counts GUARDED_BY(mutex);
  static host_registry_t& get() {
    static host_registry_t registry;
    return registry;
  }
};

template <class T>
unsigned int connection<T>::host_connections(const std::string& host) {
  auto& reg = host_registry_t<T>::get();
  tools::lock_guard guard(reg.mutex);
  auto it = reg.counts.find(host);
  return it == reg.counts.end() ? 0 : it->second;
}

template <class T>
void connection<T>::set_host_connections(const std::string& host, unsigned int count) {
  auto& reg = host_registry_t<T>::get();
  tools::lock_guard guard(reg.mutex);
  reg.counts[host] = count;
}

template <class T>
unsigned int connection<T>::host_count(int delta) {
  auto& reg = host_registry_t<T>::get();
  tools::lock_guard guard(reg.mutex);
  unsigned int& val = reg.counts[m_host_key];
  if (delta > 0) {
    MCTRACE("net", "New connection from host " << m_host_key << ": " << val);
    if (val > std::numeric_limits<unsigned int>::max() - static_cast<unsigned int>(delta)) {
      MCERROR("net", "Count would wrap");
      throw std::runtime_error("Count would wrap");
    }
  } else if (delta < 0) {
    MCTRACE("net", "Closed connection from host " << m_host_key << ": " << val);
    if (val < static_cast<unsigned int>(-delta)) {
      MCERROR("net", "Count would go negative");
      throw std::runtime_error("Count would go negative");
    }
  }
  val += delta;
  return val;
}

template <class T>
typename connection<T>::duration_t connection<T>::get_default_timeout() {
  // The host's count matters only on a crowded server: it is asked under
  // the registry's lock, which every connection of the process shares.
  unsigned shift = 0;
  if (sstate().m_sock_count > 120) {
    unsigned int n = 0;
    try {
      n = host_count(0);
    } catch (const std::exception& e) {
      MERROR("Failed to count the connections of " << m_host_key << ": " << e.what());
    } catch (...) {
      MERROR("Failed to count the connections of " << m_host_key);
    }
    shift = n >= 1 ? std::min(n - 1, 8u) : 0;
  }
  const auto& t = sstate().timeouts;
  const std::uint64_t ms = static_cast<std::uint64_t>(m_is_local ? t.local.count() : t.remote.count());
  return std::chrono::duration_cast<duration_t>(std::chrono::milliseconds(ms >> shift));
}

template <class T>
void connection<T>::set_status(conn_state::status_event event) {
  conn_state::apply(m_conn_state.status, event);
}

template <class T>
void connection<T>::start_timer(duration_t duration, bool add) {
  const duration_t timeout = get_default_timeout();
  const auto now = std::chrono::steady_clock::now();
  if (add) duration += m_conn_state.deadline - now;
  duration = std::min(timeout, duration);
  auto expiry = now;
  if (duration > duration_t::zero() && std::chrono::steady_clock::time_point::max() - now < duration)
    expiry = std::chrono::steady_clock::time_point::max();
  else if (duration < duration_t::zero() && now - std::chrono::steady_clock::time_point::min() < -duration)
    expiry = std::chrono::steady_clock::time_point::min();
  else
    expiry = now + duration;
  m_conn_state.deadline = expiry;
  if (m_conn_state.general != conn_state::timer::idle) {
    // A wait that wakes no later than the deadline waits on to it when it wakes.
    if (m_conn_state.general == conn_state::timer::waiting && m_timers.general.expiry() <= expiry) return;
    conn_state::apply(m_conn_state.general, conn_state::timer_event::move);
    m_timers.general.expires_at(expiry);
  } else {
    m_timers.general.expires_at(expiry);
    async_wait_timer();
  }
}

template <class T>
void connection<T>::async_wait_timer() {
  if (m_conn_state.general != conn_state::timer::idle) return;
  conn_state::apply(m_conn_state.general, conn_state::timer_event::arm);
  auto self = this->shared_from_this();
  m_timers.general.async_wait([this, self](const boost::system::error_code&) {
    boost::asio::post(m_io_strand, [this, self] {
      lock_t lock(m_conn_state.mutex);
      const conn_state::timer was = m_conn_state.general;
      conn_state::apply(m_conn_state.general, conn_state::timer_event::wake);
      if (was == conn_state::timer::moving) {
        async_wait_timer();
      } else if (was == conn_state::timer::stopping) {
        if (m_conn_state.status == interrupted)
          on_interrupted();
        else if (m_conn_state.status == terminating)
          on_terminating();
      } else if (std::chrono::steady_clock::now() < m_conn_state.deadline) {
        m_timers.general.expires_at(m_conn_state.deadline);
        async_wait_timer();
      } else if (m_conn_state.status == running) {
        interrupt();
      } else if (m_conn_state.status == interrupted) {
        terminate();
      }
    });
  });
}

template <class T>
bool connection<T>::start(bool is_income, bool is_multithreaded) {
  return start_internal(is_income, is_multithreaded, boost::none);
}

template <class T>
bool connection<T>::start(bool is_income, bool is_multithreaded, network_address real_remote) {
  return start_internal(is_income, is_multithreaded, std::move(real_remote));
}

template <class T>
bool connection<T>::start_internal(bool is_income, bool is_multithreaded,
                                   boost::optional<network_address> real_remote) {
  network_address address;
  if (real_remote) {
    address = std::move(*real_remote);
  } else {
    boost::system::error_code ec;
    const auto ep = tcp_socket().remote_endpoint(ec);
    if (ec) return false;
    address = tcp_detail::address_from_endpoint(ep);
  }
  // The filter and the host limit walk the connection registry, whose lock is held while a
  // connection's own lock is taken: ask them before taking ours.
  auto& state = sstate();
  if (state.filter && !state.filter->is_remote_host_allowed(address, nullptr)) return false;
  if (is_income && state.limit) {
    const admission a = state.limit->admit(address, state.admission_wait.count() > 0);
    if (a == admission::refuse) return false;
    if (a == admission::wait) {
      wait_for_admission(is_multithreaded, std::move(address), state.admission_step,
                         std::chrono::steady_clock::now() + state.admission_wait);
      return true;
    }
  }
  return begin(is_income, is_multithreaded, address);
}

// A connection whose peer ended owed nothing gives up its place once the
// node has read the end (a TLS close is input until then) and acted on it,
// which waits behind the other work of the node's threads: the new
// connection at the limit waits for that a bounded time, on a timer, holding
// no thread. Its steps double, so that it asks the limit a few times.
template <class T>
void connection<T>::wait_for_admission(bool is_multithreaded, network_address address, duration_t step,
                                       std::chrono::steady_clock::time_point until) {
  m_admission_waits = true;
  m_timers.general.expires_after(step);
  m_timers.general.async_wait([this, self = this->shared_from_this(), is_multithreaded, address = std::move(address),
                               step, until](const boost::system::error_code& ec) mutable {
    auto& state = sstate();
    admission a = admission::refuse;
    if (ec || state.waits_released)
      state.limit->abandon_wait(address);
    else
      a = state.limit->recheck(address, std::chrono::steady_clock::now() < until);
    if (a == admission::wait) {
      wait_for_admission(is_multithreaded, std::move(address), std::min<duration_t>(2 * step, max_admission_step),
                         until);
      return;
    }
    if (a != admission::admit || !begin(true, is_multithreaded, address)) {
      boost::system::error_code ignored;
      tcp_socket().close(ignored);
    }
    m_admission_waits = false;  // once started or closed
  });
}

template <class T>
bool connection<T>::begin(bool is_income, bool is_multithreaded, const network_address& address) {
  auto& state = sstate();
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.status != not_started) return false;
  boost::system::error_code ec;
  if (address.get_type_id() == ipv4_network_address::get_type_id()) {
    const int tos = get_tos_flag();
    ec.clear();
    if (::setsockopt(tcp_socket().native_handle(), IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) return false;
  }
  tcp_socket().set_option(boost::asio::ip::tcp::no_delay(false), ec);
  if (ec) return false;
  m_multithreaded = is_multithreaded;

  const bool tls_mode_enabled = m_ssl_support == ssl_support_t::enabled;
  static_cast<connection_context_base&>(m_context) =
      connection_context_base(boost::uuids::random_generator()(), address, is_income, tls_mode_enabled);

  m_host_key = address.host_str();
  try {
    host_count(1);
  } catch (const std::exception& e) {
    MERROR("Failed to count the connection of " << m_host_key << ": " << e.what());
  } catch (...) {
    MERROR("Failed to count the connection of " << m_host_key);
  }
  std::chrono::milliseconds first;
  const auto& t = state.timeouts;
  if (address.is_loopback()) {
    m_is_local = true;
    first = t.new_local;
  } else {
    m_is_local = address.is_local();
    first = m_is_local ? t.new_local : t.new_remote;
  }
  // An outgoing TLS connection finished its client handshake before start.
  if (m_ssl_support == ssl_support_t::disabled)
    m_conn_state.tls = conn_state::tls::off;
  else if (!is_income)
    m_conn_state.tls = conn_state::tls::established;
  else
    m_conn_state.tls = tls_mode_enabled ? conn_state::tls::required : conn_state::tls::undecided;
  m_conn_state.connected = true;
  set_status(conn_state::status_event::start);
  start_timer(std::chrono::duration_cast<duration_t>(first), false);

  m_conn_state.starting.start();
  lock.unlock();
  m_handler.start_protocol();
  lock.lock();
  m_conn_state.starting.complete();

  if (m_conn_state.status == interrupted)
    on_interrupted();
  else if (m_conn_state.status == terminating)
    on_terminating();
  else if (is_income && m_conn_state.tls != conn_state::tls::off)
    start_handshake();
  else
    start_read();
  return true;
}

// A connection that requires TLS, or whose first bytes were a TLS record,
// shakes hands; one that may speak either reads nine bytes to tell.
template <class T>
void connection<T>::start_handshake() {
  if (m_conn_state.handshake.pending()) return;
  auto self = this->shared_from_this();
  if (m_conn_state.tls == conn_state::tls::required || m_conn_state.tls == conn_state::tls::detected) {
    m_conn_state.handshake.start();
    sstate().m_ssl_options.configure(m_socket, boost::asio::ssl::stream_base::server);
    const std::size_t initial = m_conn_state.tls == conn_state::tls::required ? 0 : 9;
    auto done = boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t) {
      lock_t lock(m_conn_state.mutex);
      if (m_conn_state.handshake.complete()) {
        state_status_check();
      } else if (ec) {
        close_socket();
        if (m_conn_state.status == running) interrupt();
      } else {
        conn_state::apply(m_conn_state.tls, conn_state::tls_event::handshaken);
        m_conn_state.tls_up = true;
        start_write();
        start_read();
      }
    });
    // Started on the strand: a cancel before the start completes it, as for a read.
    boost::asio::post(m_io_strand, [this, initial, done = std::move(done)]() mutable {
      {
        lock_t lock(m_conn_state.mutex);
        if (!m_conn_state.handshake.cancelling()) {
          m_socket.async_handshake(boost::asio::ssl::stream_base::server,
                                   boost::asio::buffer(m_conn_state.read_buffer.data(), initial), std::move(done));
          return;
        }
      }
      done(boost::asio::error::operation_aborted, 0);
    });
    return;
  }
  m_conn_state.read.start();
  boost::asio::async_read(
      tcp_socket(), boost::asio::buffer(m_conn_state.read_buffer.data(), 9),
      boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t bytes) {
        lock_t lock(m_conn_state.mutex);
        if (m_conn_state.read.complete()) {
          state_status_check();
        } else if (ec) {
          if (m_conn_state.status == running || m_conn_state.status == interrupted) terminate();
        } else if (is_ssl(m_conn_state.read_buffer.data(), bytes)) {
          conn_state::apply(m_conn_state.tls, conn_state::tls_event::detected);
          start_handshake();
        } else {
          conn_state::apply(m_conn_state.tls, conn_state::tls_event::plain);
          // anything queued while the mode was undecided can go out now
          start_write();
          handle_read(bytes);
        }
      }));
}

template <class T>
void connection<T>::start_read() {
  if (m_conn_state.throttle_in.pending() || m_conn_state.read.pending() || m_conn_state.receiving.pending() ||
      m_conn_state.input == conn_state::input::closed)
    return;
  auto self = this->shared_from_this();
  if (m_connection_type == e_connection_type_P2P) {
    double delay;
    {
      tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_in);
      delay = network_throttle_manager::get_global_throttle_in().get_sleep_time_after_tick(1);
    }
    delay = std::min(delay, 1.0);
    if (delay > 0) {
      m_timers.throttle_in.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
      m_conn_state.throttle_in.start();
      m_timers.throttle_in.async_wait(
          [this, self](const boost::system::error_code& ec) { on_throttle_wait(true, ec); });
      return;
    }
  }
  m_conn_state.read.start();
  if (m_conn_state.tls != conn_state::tls::off) {
    // The TLS stream's steps all run on the I/O strand, the reads' among them.
    // A cancel that comes before the step starts finds no socket operation to
    // abort: the step sees it, and completes as cancelled without starting.
    auto done = continuation(boost::asio::bind_executor(
        m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t n) { on_read_done(ec, n); }));
    boost::asio::post(m_io_strand, [this, done = std::move(done)]() mutable {
      {
        lock_t lock(m_conn_state.mutex);
        if (!m_conn_state.read.cancelling()) {
          m_socket.async_read_some(boost::asio::buffer(m_conn_state.read_buffer), std::move(done));
          return;
        }
      }
      done(boost::asio::error::operation_aborted, 0);
    });
    return;
  }
  // A plain read completes on the handler's strand: the handler then takes
  // the bytes in the same step, with no second pass through the strand's
  // queue and the io_context's on every request.
  tcp_socket().async_read_some(boost::asio::buffer(m_conn_state.read_buffer),
                               continuation(boost::asio::bind_executor(
                                   m_strand, [this, self = std::move(self)](const boost::system::error_code& ec,
                                                                            std::size_t n) { on_read_done(ec, n); })));
}

template <class T>
void connection<T>::on_throttle_wait(bool in, const boost::system::error_code& ec) {
  auto self = this->shared_from_this();
  {
    lock_t lock(m_conn_state.mutex);
    conn_state::op_state& wait = in ? m_conn_state.throttle_in : m_conn_state.throttle_out;
    if (!wait.cancelling() && !ec) {
      wait.complete();
      // the output may have backed up while the read waited
      if (in)
        continue_reading();
      else
        start_write();
      return;
    }
  }
  boost::asio::post(m_io_strand, [this, self, in] {
    lock_t lock(m_conn_state.mutex);
    conn_state::op_state& wait = in ? m_conn_state.throttle_in : m_conn_state.throttle_out;
    if (wait.complete())
      state_status_check();
    else if (m_conn_state.status == running)
      interrupt();
  });
}

template <class T>
void connection<T>::on_read_done(const boost::system::error_code& ec, std::size_t n) {
  if (ec && ec != boost::asio::error::operation_aborted && sstate().on_input_end) sstate().on_input_end();
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.read.complete()) {
    state_status_check();
    return;
  }
  // A plain peer that shut only its sending side still reads: the output
  // under way goes out whole, then the connection closes (on_write_done), as
  // after a handler that refused more input.
  // Over TLS a peer's end without its close notification reads as a
  // truncated stream: its answer goes out all the same.
  const bool ended = ec == boost::asio::error::eof ||
                     (m_conn_state.tls != conn_state::tls::off && ec == boost::asio::ssl::error::stream_truncated);
  if (ended && m_conn_state.status == running && !m_conn_state.write_queue.empty()) {
    conn_state::apply(m_conn_state.input, conn_state::input_event::refuse);
    return;
  }
  if (ec) {
    if (m_conn_state.status == running || m_conn_state.status == interrupted) terminate();
    return;
  }
  m_conn_state.in_throttle.handle_trafic_exact(n);
  const double down = m_conn_state.in_throttle.get_current_speed();
  m_context.m_current_speed_down = down;
  if (down > m_context.m_max_speed_down) m_context.m_max_speed_down = down;
  if (m_connection_type == e_connection_type_P2P) {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_in);
    network_throttle_manager::get_global_throttle_in().handle_trafic_exact(n);
  }
  logger_handle_net_read(n);
  m_context.m_last_recv = std::time(nullptr);
  m_context.m_recv_cnt = m_context.m_recv_cnt + n;  // one writer: the lock's holder
  start_timer(std::chrono::duration_cast<duration_t>(std::chrono::microseconds(200) * n), true);
  handle_read(n, true);
}

// The handler runs without the lock, on the connection's strand. A handler
// that refuses input while output is still queued shuts only the receive
// side, so that its last answer goes out before the close. A read that
// completed on that strand runs it at once (`direct`); input left for later
// goes through the strand's queue, so that handlers never nest.
template <class T>
void connection<T>::handle_read(std::size_t bytes, bool direct) {
  m_conn_state.receiving.start();
  if (m_conn_state.tls != conn_state::tls::off) m_conn_state.owes.store(true, std::memory_order_release);
  auto step = [this, self = this->shared_from_this(), bytes] {
    bool ok = false;
    try {
      const handler_scope busy;
      ok = m_handler.handle_recv(m_conn_state.read_buffer.data(), bytes);
    } catch (const std::exception& e) {
      MCERROR("net", "Exception at [m_handler.handle_recv], what=" << e.what());
      ok = false;
    } catch (...) {
      MCERROR("net", "Exception at [m_handler.handle_recv], generic exception \"...\"");
      ok = false;
    }
    lock_t lock(m_conn_state.mutex);
    if (ok && m_conn_state.status != interrupted && m_conn_state.status != terminating) {
      m_conn_state.receiving.complete();
      continue_reading();
      return;
    }
    boost::asio::post(m_io_strand, [this, self, ok] {
      lock_t lock(m_conn_state.mutex);
      m_conn_state.receiving.complete();
      if (m_conn_state.status == interrupted) {
        on_interrupted();
      } else if (m_conn_state.status == terminating) {
        on_terminating();
      } else if (!ok) {
        if (m_conn_state.write.pending()) {
          boost::system::error_code ec;
          tcp_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ec);
          if (m_conn_state.input != conn_state::input::closed)
            conn_state::apply(m_conn_state.input, conn_state::input_event::refuse);
          if (!ec && m_conn_state.write.pending()) return;
        }
        if (m_conn_state.status == running) interrupt();
      } else if (m_conn_state.status == running) {
        interrupt();
      }
    });
  };
  if (direct && m_strand.running_in_this_thread()) {
    m_conn_state.mutex.unlock();
    try {
      step();
    } catch (...) {
      m_conn_state.mutex.lock();
      throw;
    }
    m_conn_state.mutex.lock();
    return;
  }
  // Deferred: the reading thread is about to be free and takes it on.
  boost::asio::defer(m_strand, std::move(step));
}

template <class T>
bool connection<T>::backlogged() const {
  auto& shared = const_cast<connection*>(this)->sstate();
  return m_conn_state.queued_bytes > shared.backlog_bytes || m_conn_state.write_queue.size() > shared.backlog_chunks;
}

template <class T>
bool connection<T>::drained() const {
  auto& shared = const_cast<connection*>(this)->sstate();
  return m_conn_state.queued_bytes <= shared.backlog_bytes / 2 &&
         m_conn_state.write_queue.size() <= shared.backlog_chunks / 2;
}

// After the handler took a chunk, or once a backlog drained: read on, give the
// handler the input it left, or wait for the writes while the output is
// backlogged. Nothing waits on a thread: the write completion resumes. A
// handler that refused input is given none again.
template <class T>
void connection<T>::continue_reading() {
  if (m_conn_state.status != running || m_conn_state.receiving.pending() ||
      m_conn_state.input == conn_state::input::closed)
    return;
  if (backlogged()) {
    conn_state::apply(m_conn_state.input, conn_state::input_event::backlog);
    return;
  }
  conn_state::apply(m_conn_state.input, conn_state::input_event::drain);
  if (m_conn_state.input_deferred) {
    m_conn_state.input_deferred = false;
    handle_read(0);
    return;
  }
  start_read();
}

template <class T>
bool connection<T>::output_backlogged() {
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.status != running) return true;
  if (!backlogged()) return false;
  m_conn_state.input_deferred = true;
  return true;
}

// Never waits for room. A sender that waited would hold its thread, often a
// worker whose writes are the ones it waits for; the reading stops instead
// (continue_reading). The length of the queue alone never ends a connection:
// a peer that reads, however slowly, drains it, and one that makes no write
// progress is closed by the idle timer. Only the byte bound, a guard for the
// process's memory, refuses more.
template <class T>
bool connection<T>::send(byte_slice message) {
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.status != running || m_conn_state.handshake.pending()) return false;
  if (message.size() > std::numeric_limits<std::size_t>::max() - m_conn_state.queued_bytes) return false;
  if (m_conn_state.queued_bytes > sstate().response_soft_limit) {
    MCDEBUG("net", m_context << "send queue full (" << m_conn_state.write_queue.size() << " chunks, "
                             << m_conn_state.queued_bytes << " bytes), closing the connection");
    terminate_async();
    return false;
  }
  if (m_conn_state.tls == conn_state::tls::off) {
    // What the socket wrote before the first output: the kernel may count the opening.
    // Only a server's connection limits ask peer_ended: without them no base is taken,
    // two system calls less for each connection, and a peer with output is never gone.
    if (m_conn_state.out_total.load() == 0 &&
        (sstate().limit == nullptr || !tcp_socket().written(m_conn_state.out_base)))
      m_conn_state.out_base = state_t::no_base;
    m_conn_state.out_total += message.size();
  }
  if (m_connection_type == e_connection_type_RPC || message.size() <= 65536) {
    m_conn_state.queued_bytes += message.size();
    m_conn_state.write_queue.emplace_front(std::move(message));
  } else {
    while (message.size()) {
      byte_slice chunk = message.take_slice(32768);
      m_conn_state.queued_bytes += chunk.size();
      m_conn_state.write_queue.emplace_front(std::move(chunk));
    }
  }
  queue_changed();
  // Settled once the output that answers them is counted, before it is
  // written: a peer that has its answer finds the input settled already.
  // The TLS stream may hold raw input of the peer's that the handler has not
  // seen: its input is settled only when the stream reads for more.
  if (m_conn_state.settle_with_send) {
    m_conn_state.settle_with_send = false;
    if (m_conn_state.tls == conn_state::tls::off) {
      tcp_socket().settle_input();
    } else {
      m_conn_state.answered_bytes.store(tcp_socket().taken(), std::memory_order_relaxed);
      m_conn_state.owes.store(false, std::memory_order_release);
    }
  }
  start_write();
  m_conn_state.cond.notify_all();
  return true;
}

template <class T>
void connection<T>::next_send_answers_all() {
  guard_t guard(m_conn_state.mutex);
  m_conn_state.settle_with_send = true;
}

// The oldest chunk goes out first; it stays in the queue, where nothing else
// touches it, until its write completes.
template <class T>
void connection<T>::start_write() {
  if (m_conn_state.throttle_out.pending() || m_conn_state.write.pending() || m_conn_state.write_queue.empty()) return;
  if (m_conn_state.tls != conn_state::tls::off && m_conn_state.tls != conn_state::tls::established) return;
  auto self = this->shared_from_this();
  if (m_connection_type == e_connection_type_P2P) {
    double delay;
    {
      tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
      delay = network_throttle_manager::get_global_throttle_out().get_sleep_time_after_tick(
          m_conn_state.write_queue.back().size());
    }
    delay = std::min(delay, 1.0);
    if (delay > 0) {
      m_timers.throttle_out.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
      m_conn_state.throttle_out.start();
      m_timers.throttle_out.async_wait(
          [this, self](const boost::system::error_code& ec) { on_throttle_wait(false, ec); });
      return;
    }
  }
  m_conn_state.write.start();
  const byte_slice& chunk = m_conn_state.write_queue.back();
  const boost::asio::const_buffer bytes(chunk.data(), chunk.size());
  auto on_done = [this, self](const boost::system::error_code& ec, std::size_t n) { on_write_done(ec, n); };
  auto steps = [this, size = chunk.size()](const boost::system::error_code& ec, std::size_t sent) {
    return next_write_step(ec, sent, size);
  };
  if (m_conn_state.tls != conn_state::tls::off) {
    auto done = continuation(boost::asio::bind_executor(m_io_strand, std::move(on_done)));
    boost::asio::post(m_io_strand, [this, done = std::move(done), bytes, steps]() mutable {
      {
        lock_t lock(m_conn_state.mutex);
        if (!m_conn_state.write.cancelling()) {
          boost::asio::async_write(m_socket, bytes, steps, std::move(done));
          return;
        }
      }
      done(boost::asio::error::operation_aborted, 0);
    });
    return;
  }
  // A plain write's completion needs no strand: it does all its work under
  // the connection's lock, and one write at most is in flight.
  boost::asio::async_write(tcp_socket(), bytes, steps, continuation(std::move(on_done)));
}

// The largest next step of a write, as transfer_all takes them. Only the
// asks between two steps come without the lock; there a test may end the
// connection.
template <class T>
std::size_t connection<T>::next_write_step(const boost::system::error_code& ec, std::size_t sent, std::size_t size) {
  if (!ec && sent > 0 && sent < size && sstate().end_between_write_steps.load(std::memory_order_relaxed)) {
    lock_t lock(m_conn_state.mutex);
    if (m_conn_state.status == running) terminate();
  }
  return boost::asio::transfer_all()(ec, sent);
}

template <class T>
void connection<T>::on_write_done(const boost::system::error_code& ec, std::size_t n) {
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.write.complete()) {
    m_conn_state.write_queue.clear();
    m_conn_state.queued_bytes = 0;
    queue_changed();
    state_status_check();
    return;
  }
  if (ec) {
    m_conn_state.write_queue.clear();
    m_conn_state.queued_bytes = 0;
    queue_changed();
    if (m_conn_state.status == running) interrupt();
    return;
  }
  m_conn_state.out_throttle.handle_trafic_exact(n);
  const double up = m_conn_state.out_throttle.get_current_speed();
  m_context.m_current_speed_up = up;
  if (up > m_context.m_max_speed_up) m_context.m_max_speed_up = up;
  if (m_connection_type == e_connection_type_P2P) {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
    network_throttle_manager::get_global_throttle_out().handle_trafic_exact(n);
  }
  logger_handle_net_write(n);
  m_context.m_last_send = std::time(nullptr);
  m_context.m_send_cnt = m_context.m_send_cnt + n;  // one writer: the lock's holder
  start_timer(get_default_timeout(), true);
  if (!m_conn_state.write_queue.empty()) {
    const std::size_t size = m_conn_state.write_queue.back().size();
    m_conn_state.write_queue.pop_back();
    m_conn_state.queued_bytes = m_conn_state.queued_bytes > size ? m_conn_state.queued_bytes - size : 0;
    queue_changed();
  }
  m_conn_state.cond.notify_all();
  if (!m_conn_state.write_queue.empty() || m_conn_state.input != conn_state::input::closed)
    start_write();
  else if (m_conn_state.status == running)
    interrupt();
  if (m_conn_state.input == conn_state::input::paused && drained()) continue_reading();
}

template <class T>
void connection<T>::state_status_check() {
  switch (m_conn_state.status) {
    case running:
      interrupt();
      break;
    case interrupted:
      on_interrupted();
      break;
    case terminating:
      on_terminating();
      break;
    default:
      break;
  }
}

template <class T>
void connection<T>::interrupt() {
  if (m_conn_state.status != running) return;
  set_status(conn_state::status_event::interrupt);
  if (m_conn_state.general != conn_state::timer::idle) {
    conn_state::apply(m_conn_state.general, conn_state::timer_event::stop);
    m_timers.general.cancel();
  }
  cancel_socket();
  // The cancel alone may miss a step (shutdown_socket). A TLS stream that is
  // established, and whose write the cancel has not cut short, still takes its
  // close notification: only its receive side shuts, so that no read waits
  // on the peer, not even for the peer's answer to the notification. Any
  // other connection has nothing more to send.
  if (m_conn_state.tls == conn_state::tls::established && !m_conn_state.write.pending())
    shutdown_socket(boost::asio::ip::tcp::socket::shutdown_receive);
  else
    shutdown_socket(boost::asio::ip::tcp::socket::shutdown_both);
  on_interrupted();
  m_conn_state.cond.notify_all();
  cancel_handler();
}

template <class T>
void connection<T>::terminate() {
  if (m_conn_state.status != running && m_conn_state.status != interrupted) return;
  set_status(conn_state::status_event::terminate);
  if (m_conn_state.general != conn_state::timer::idle) {
    conn_state::apply(m_conn_state.general, conn_state::timer_event::stop);
    m_timers.general.cancel();
  }
  cancel_socket();
  shutdown_socket(boost::asio::ip::tcp::socket::shutdown_both);
  on_terminating();
  m_conn_state.cond.notify_all();
  cancel_handler();
}

template <class T>
void connection<T>::terminate_async() {
  auto self = this->shared_from_this();
  boost::asio::post(m_io_strand, [this, self] {
    lock_t lock(m_conn_state.mutex);
    if (m_conn_state.status == running || m_conn_state.status == interrupted) terminate();
  });
}

// Cancels every socket step and throttle wait in flight; each completion then
// sees its cancel and moves the connection on.
template <class T>
void connection<T>::cancel_socket() {
  bool sock = false;
  for (conn_state::op_state* step :
       {&m_conn_state.handshake, &m_conn_state.read, &m_conn_state.write, &m_conn_state.shutdown}) {
    if (!step->pending()) continue;
    step->cancel();
    sock = true;
  }
  if (m_conn_state.throttle_in.pending()) {
    m_conn_state.throttle_in.cancel();
    m_timers.throttle_in.cancel();
  }
  if (m_conn_state.throttle_out.pending()) {
    m_conn_state.throttle_out.cancel();
    m_timers.throttle_out.cancel();
  }
  if (sock) {
    boost::system::error_code ec;
    tcp_socket().cancel(ec);
  }
}

// A cancel aborts only the socket operation outstanding at that moment: a
// composed write whose step just completed starts its next one after the
// cancel, and that one waits for a peer that may never read. A socket shut
// down fails every step of its direction at once, started or still to come.
template <class T>
void connection<T>::shutdown_socket(boost::asio::socket_base::shutdown_type how) {
  if (!m_conn_state.connected) return;
  boost::system::error_code ec;
  tcp_socket().shutdown(how, ec);
}

template <class T>
void connection<T>::cancel_handler() {
  if (m_conn_state.handler != conn_state::handler::active) return;
  conn_state::apply(m_conn_state.handler, conn_state::handler_event::stop);
  m_conn_state.mutex.unlock();
  try {
    m_handler.stop_protocol();
  } catch (...) {
    m_conn_state.mutex.lock();
    conn_state::apply(m_conn_state.handler, conn_state::handler_event::stopped);
    throw;
  }
  m_conn_state.mutex.lock();
  conn_state::apply(m_conn_state.handler, conn_state::handler_event::stopped);
  if (m_conn_state.status == interrupted)
    on_interrupted();
  else if (m_conn_state.status == terminating)
    on_terminating();
}

template <class T>
bool connection<T>::anything_pending() const {
  return m_conn_state.general != conn_state::timer::idle || m_conn_state.handshake.pending() ||
         m_conn_state.throttle_in.pending() || m_conn_state.read.pending() || m_conn_state.receiving.pending() ||
         m_conn_state.write.pending() || m_conn_state.throttle_out.pending() || m_conn_state.shutdown.pending() ||
         m_conn_state.starting.pending() || m_conn_state.callbacks > 0 ||
         m_conn_state.handler == conn_state::handler::stopping;
}

// A step of the socket in flight, or one that may start one: the socket stays
// open until none is. The start counts, so that the handler's registration
// comes before the socket closes.
template <class T>
bool connection<T>::socket_busy() const {
  return m_conn_state.handshake.pending() || m_conn_state.read.pending() || m_conn_state.write.pending() ||
         m_conn_state.shutdown.pending() || m_conn_state.throttle_in.pending() || m_conn_state.throttle_out.pending() ||
         m_conn_state.starting.pending();
}

// The handler gives up the connection's place under the server's limits
// here, not when the last handler holding the connection has run: those
// (the idle timer's, a queued callback's) may wait long behind other
// connections' work.
template <class T>
void connection<T>::close_socket() {
  if (m_conn_state.connected) {
    m_conn_state.connected = false;
    m_handler.socket_closed();
  }
  boost::system::error_code ec;
  tcp_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  tcp_socket().close(ec);
}

template <class T>
bool connection<T>::peer_closed() {
  pollfd p{tcp_socket().native_handle(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A reset (or both sides shut) ends the connection whatever it was doing. A
// peer that only shut its sending side may still read: it is gone once
// nothing it sent waits, in the kernel, or taken and not yet answered (the
// socket holds input from its take until the next read starts, or until the
// answer to all of it is counted), and no answer waits to go out. The looks
// follow a request through those places in its own order, so one that moves
// on meanwhile is seen in the next; and each step is marked before the peer
// can see its effect, so a peer that has its answer is never seen owed.
//
// A plain peer that is not gone is owed something, which takes as long as
// the request it sent. Over TLS what waits may be only the peer's closing
// message, unread or taken: it is leaving when its handler has answered all
// it was given, the kernel holds no output of it, and nothing that came
// after that answer is longer than a closing record, shorter than any
// request (an unfinished request at an end is owed nothing either).
template <class T>
peer_end connection<T>::peer_ended() {
  // An alert record of the AEAD suites the node allows: header, explicit
  // nonce (TLS 1.2), the alert and its tag.
  static constexpr std::size_t max_close_record = 5 + 8 + 2 + 16;
  tracked_socket& socket = tcp_socket();
  const int fd = socket.native_handle();
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1) return peer_end::none;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return peer_end::gone;
  if ((p.revents & POLLRDHUP) == 0) return peer_end::none;
  int unread = 0;
  if (::ioctl(fd, FIONREAD, &unread) != 0) return peer_end::none;
  const bool held = socket.holds_input();
  const bool unsent = m_conn_state.tls_unsent.load();
  if (unread == 0 && !held && !unsent) {
    const std::uint64_t queued = m_conn_state.out_total.load();
    if (queued == 0) return peer_end::gone;
    std::uint64_t written = 0;
    const std::uint64_t base = m_conn_state.out_base;
    return base != state_t::no_base && socket.written(written) && written - base >= queued ? peer_end::gone
                                                                                           : peer_end::none;
  }
  if (!m_conn_state.tls_up.load() || m_conn_state.owes.load(std::memory_order_acquire)) return peer_end::none;
  if (static_cast<std::size_t>(unread) > max_close_record) return peer_end::none;
  if (held && socket.taken() - m_conn_state.answered_bytes.load(std::memory_order_relaxed) > max_close_record)
    return peer_end::none;
  if (unsent && !socket.output_delivered()) return peer_end::none;
  return peer_end::leaving;
}

// A plain connection sends nothing more once interrupted, a terminated one
// nothing at all: each closes its socket as soon as no step of it is in
// flight, and finishes once nothing else is pending either.
template <class T>
void connection<T>::on_interrupted() {
  if (m_conn_state.connected && m_conn_state.tls == conn_state::tls::off && !socket_busy()) close_socket();
  if (anything_pending()) return;
  if (m_conn_state.connected)
    start_shutdown();  // TLS: the close notification goes out first
  else
    set_status(conn_state::status_event::finish);
  m_conn_state.cond.notify_all();
}

template <class T>
void connection<T>::on_terminating() {
  if (m_conn_state.connected && !socket_busy()) close_socket();
  if (anything_pending()) return;
  set_status(conn_state::status_event::finish);
  m_conn_state.cond.notify_all();
}

template <class T>
void connection<T>::start_shutdown() {
  if (m_conn_state.shutdown.pending()) return;
  auto self = this->shared_from_this();
  m_conn_state.shutdown.start();
  auto done = boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code&) {
    lock_t lock(m_conn_state.mutex);
    if (m_conn_state.shutdown.complete()) {
      if (m_conn_state.status == running)
        interrupt();
      else if (m_conn_state.status == interrupted)
        terminate();
      else if (m_conn_state.status == terminating)
        on_terminating();
    } else if (m_conn_state.status == running || m_conn_state.status == interrupted) {
      terminate();
    }
  });
  boost::asio::post(m_io_strand, [this, done = std::move(done)]() mutable {
    {
      lock_t lock(m_conn_state.mutex);
      if (!m_conn_state.shutdown.cancelling()) {
        m_socket.async_shutdown(std::move(done));
        return;
      }
    }
    done(boost::asio::error::operation_aborted);
  });
  // The notification's own write still waits on a peer that reads nothing.
  start_timer(get_default_timeout(), false);
}

template <class T>
bool connection<T>::close(bool wait) {
  try {
    lock_t lock(m_conn_state.mutex);
    if (m_conn_state.status == not_started || m_conn_state.status == finished) return true;
    if (!wait) {
      if (m_conn_state.status == running) {
        terminate_async();
        return true;
      }
      return false;
    }
    terminate_async();
    const std::string id = boost::uuids::to_string(m_context.m_connection_id);
    MCDEBUG("net", "Waiting for connection "
                       << id << " to shutdown, current state: " << static_cast<int>(m_conn_state.status));
    // In short slices: a stopped server cannot notify, and its stop releases the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_conn_state.status != not_started && m_conn_state.status != finished && !sstate().waits_released &&
           std::chrono::steady_clock::now() < deadline)
      m_conn_state.cond.wait_for(lock, std::chrono::milliseconds(20));
    if (m_conn_state.status != not_started && m_conn_state.status != finished) {
      MCERROR("net", "Connection " << id << " did not shut down");
      return false;
    }
    MCDEBUG("net", "Shut down connection " << id);
    return true;
  }
  TCP_CATCH_ENTRY("connection<t_protocol_handler>::close", false)
}

template <class T>
bool connection<T>::request_callback() {
  lock_t lock(m_conn_state.mutex);
  if (m_conn_state.status != running) return false;
  auto self = this->shared_from_this();
  ++m_conn_state.callbacks;
  boost::asio::post(m_strand, [this, self] {
    try {
      m_handler.handle_qued_callback();
    } catch (const std::exception& e) {
      MCERROR("net", "Exception at [m_handler.handle_qued_callback], what=" << e.what());
    } catch (...) {
      MCERROR("net", "Exception at [m_handler.handle_qued_callback], generic exception \"...\"");
    }
    lock_t lock(m_conn_state.mutex);
    --m_conn_state.callbacks;
    if (m_conn_state.status == interrupted)
      on_interrupted();
    else if (m_conn_state.status == terminating)
      on_terminating();
  });
  return true;
}

template <class T>
bool connection<T>::call_run_once_service_io() {
  if (m_multithreaded) {
    if (!m_io_context.poll_one()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  return m_io_context.run_one() != 0;
}

template <class T>
bool connection<T>::add_ref() {
  connection_ptr self;
  try {
    self = this->shared_from_this();
  } catch (const boost::bad_weak_ptr&) {
    return false;
  }
  lock_t lock(m_conn_state.mutex);
  m_self = std::move(self);
  ++m_conn_state.refs;
  return true;
}

template <class T>
bool connection<T>::release() {
  connection_ptr last;
  {
    lock_t lock(m_conn_state.mutex);
    if (m_conn_state.refs == 0) return true;  // unbalanced call: nothing to drop
    if (m_conn_state.refs-- > 1) return true;
    last = std::move(m_self);
  }
  return true;
}

template <class T>
void connection<T>::save_dbg_log() {
  lock_t lock(m_conn_state.mutex);
  std::string address, port;
  boost::system::error_code ec;
  const auto ep = tcp_socket().remote_endpoint(ec);
  if (ec) {
    address = port = "<not connected>";
  } else {
    address = ep.address().to_string();
    port = std::to_string(ep.port());
  }
  if (el::Loggers::allowed(el::Level::Debug, "net")) {
    boost::system::error_code lec;
    const auto local = tcp_socket().local_endpoint(lec);
    MCDEBUG("net", " connection type " << static_cast<int>(m_connection_type) << " "
                                       << (lec ? std::string("<none>") : local.address().to_string()) << ":"
                                       << (lec ? 0 : local.port()) << " <--> " << m_context.m_remote_address.str()
                                       << " (via " << address << ":" << port << ")");
  }
}

}  // namespace net_utils
}  // namespace tesso

#include "tesso/net/abstract_tcp_server2_server.inl"
