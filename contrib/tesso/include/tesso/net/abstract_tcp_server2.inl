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
      m_io_strand(io_context),
      m_timers(io_context),
      m_is_local(false),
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
  std::mutex mutex;
  std::map<std::string, unsigned int> counts;
  static host_registry_t& get() {
    static host_registry_t registry;
    return registry;
  }
};

template <class T>
unsigned int connection<T>::host_connections(const std::string& host) {
  auto& reg = host_registry_t<T>::get();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto it = reg.counts.find(host);
  return it == reg.counts.end() ? 0 : it->second;
}

template <class T>
void connection<T>::set_host_connections(const std::string& host, unsigned int count) {
  auto& reg = host_registry_t<T>::get();
  std::lock_guard<std::mutex> guard(reg.mutex);
  reg.counts[host] = count;
}

template <class T>
unsigned int connection<T>::host_count(int delta) {
  auto& reg = host_registry_t<T>::get();
  std::lock_guard<std::mutex> guard(reg.mutex);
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
  unsigned int n = 0;
  try {
    n = host_count(0);
  } catch (const std::exception& e) {
    MERROR("Failed to count the connections of " << m_host_key << ": " << e.what());
  } catch (...) {
    MERROR("Failed to count the connections of " << m_host_key);
  }
  unsigned shift = 0;
  if (sstate().m_sock_count > 120) shift = n >= 1 ? std::min(n - 1, 8u) : 0;
  const auto& t = sstate().timeouts;
  const std::uint64_t ms = static_cast<std::uint64_t>(m_is_local ? t.local.count() : t.remote.count());
  return std::chrono::duration_cast<duration_t>(std::chrono::milliseconds(ms >> shift));
}

template <class T>
void connection<T>::start_timer(duration_t duration, bool add) {
  const duration_t timeout = get_default_timeout();
  const auto now = std::chrono::steady_clock::now();
  auto& general = m_conn_state.general;
  if (add) duration += general.deadline - now;
  duration = std::min(timeout, duration);
  auto expiry = now;
  if (duration > duration_t::zero() && std::chrono::steady_clock::time_point::max() - now < duration)
    expiry = std::chrono::steady_clock::time_point::max();
  else if (duration < duration_t::zero() && now - std::chrono::steady_clock::time_point::min() < -duration)
    expiry = std::chrono::steady_clock::time_point::min();
  else
    expiry = now + duration;
  general.deadline = expiry;
  if (general.pending) {
    // A wait that wakes no later than the deadline waits on to it when it wakes.
    if (!general.cancel && m_timers.general.expiry() <= expiry) return;
    general.cancel = true;
    general.rearm = true;
    m_timers.general.expires_at(expiry);
  } else {
    m_timers.general.expires_at(expiry);
    async_wait_timer();
  }
}

template <class T>
void connection<T>::async_wait_timer() {
  if (m_conn_state.general.pending) return;
  m_conn_state.general.pending = true;
  auto self = this->shared_from_this();
  m_timers.general.async_wait([this, self](const boost::system::error_code&) {
    boost::asio::post(m_io_strand, [this, self] {
      lock_t lock(m_conn_state.mutex);
      m_conn_state.general.pending = false;
      if (m_conn_state.general.cancel) {
        m_conn_state.general.cancel = false;
        if (m_conn_state.general.rearm) {
          m_conn_state.general.rearm = false;
          async_wait_timer();
        } else if (m_conn_state.status == interrupted) {
          on_interrupted();
        } else if (m_conn_state.status == terminating) {
          on_terminating();
        }
      } else if (std::chrono::steady_clock::now() < m_conn_state.general.deadline) {
        m_timers.general.expires_at(m_conn_state.general.deadline);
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
  if (is_income && state.limit && state.limit->is_host_limit(address)) return false;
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
  m_conn_state.tls.enabled = m_ssl_support != ssl_support_t::disabled;
  m_conn_state.tls.forced = tls_mode_enabled;
  // an outgoing TLS connection finished its client handshake before start
  if (!is_income && m_conn_state.tls.enabled) m_conn_state.tls.handshaked = true;
  m_conn_state.connected = true;
  m_conn_state.status = running;
  start_timer(std::chrono::duration_cast<duration_t>(first), false);

  m_conn_state.starting = true;
  lock.unlock();
  m_handler.start_protocol();
  lock.lock();
  m_conn_state.starting = false;
  m_conn_state.started = true;

  if (m_conn_state.status == interrupted)
    on_interrupted();
  else if (m_conn_state.status == terminating)
    on_terminating();
  else if (is_income && m_conn_state.tls.enabled)
    start_handshake();
  else
    start_read();
  return true;
}

template <class T>
void connection<T>::start_handshake() {
  if (m_conn_state.handshake_pending) return;
  auto self = this->shared_from_this();
  if (m_conn_state.tls.forced || m_conn_state.tls.detected) {
    m_conn_state.handshake_pending = true;
    sstate().m_ssl_options.configure(m_socket, boost::asio::ssl::stream_base::server);
    const std::size_t initial = m_conn_state.tls.forced ? 0 : 9;
    boost::asio::post(m_io_strand, [this, self, initial] {
      m_socket.async_handshake(
          boost::asio::ssl::stream_base::server, boost::asio::buffer(m_conn_state.read_buffer.data(), initial),
          boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t) {
            lock_t lock(m_conn_state.mutex);
            m_conn_state.handshake_pending = false;
            if (m_conn_state.handshake_cancel) {
              m_conn_state.handshake_cancel = false;
              state_status_check();
            } else if (ec) {
              close_socket();
              m_conn_state.connected = false;
              if (m_conn_state.status == running) interrupt();
            } else {
              m_conn_state.tls.handshaked = true;
              start_write();
              start_read();
            }
          }));
    });
    return;
  }
  m_conn_state.read_pending = true;
  boost::asio::async_read(
      tcp_socket(), boost::asio::buffer(m_conn_state.read_buffer.data(), 9),
      boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t bytes) {
        lock_t lock(m_conn_state.mutex);
        m_conn_state.read_pending = false;
        if (m_conn_state.read_cancel) {
          m_conn_state.read_cancel = false;
          state_status_check();
        } else if (ec) {
          if (m_conn_state.status == running || m_conn_state.status == interrupted) terminate();
        } else if (is_ssl(m_conn_state.read_buffer.data(), bytes)) {
          m_conn_state.tls.detected = true;
          start_handshake();
        } else {
          m_conn_state.tls.enabled = false;
          // anything queued while the mode was undecided can go out now
          start_write();
          handle_read(bytes);
        }
      }));
}

template <class T>
void connection<T>::start_read() {
  auto& s = m_conn_state;
  if (s.throttle_in.pending || s.read_pending || s.recv_pending || s.read_closed) return;
  auto self = this->shared_from_this();
  if (m_connection_type == e_connection_type_P2P) {
    double delay;
    {
      boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
      delay = network_throttle_manager::get_global_throttle_in().get_sleep_time_after_tick(1);
    }
    delay = std::min(delay, 1.0);
    if (delay > 0) {
      m_timers.throttle_in.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
      s.throttle_in.pending = true;
      m_timers.throttle_in.async_wait(
          [this, self](const boost::system::error_code& ec) { on_throttle_wait(true, ec); });
      return;
    }
  }
  s.read_pending = true;
  auto done = continuation(boost::asio::bind_executor(
      m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t n) { on_read_done(ec, n); }));
  if (s.tls.enabled)
    boost::asio::post(m_io_strand, [this, self, done] {
      m_socket.async_read_some(boost::asio::buffer(m_conn_state.read_buffer), done);
    });
  else
    tcp_socket().async_read_some(boost::asio::buffer(s.read_buffer), done);
}

template <class T>
void connection<T>::on_throttle_wait(bool in, const boost::system::error_code& ec) {
  auto self = this->shared_from_this();
  {
    lock_t lock(m_conn_state.mutex);
    timer_flags_t& flags = in ? m_conn_state.throttle_in : m_conn_state.throttle_out;
    if (!flags.cancel && !ec) {
      flags.pending = false;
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
    timer_flags_t& flags = in ? m_conn_state.throttle_in : m_conn_state.throttle_out;
    flags.pending = false;
    if (flags.cancel) {
      flags.cancel = false;
      state_status_check();
    } else if (m_conn_state.status == running) {
      interrupt();
    }
  });
}

template <class T>
void connection<T>::on_read_done(const boost::system::error_code& ec, std::size_t n) {
  lock_t lock(m_conn_state.mutex);
  auto& s = m_conn_state;
  s.read_pending = false;
  if (s.read_cancel) {
    s.read_cancel = false;
    state_status_check();
    return;
  }
  if (ec) {
    if (s.status == running || s.status == interrupted) terminate();
    return;
  }
  s.in_throttle.handle_trafic_exact(n);
  m_context.m_current_speed_down = s.in_throttle.get_current_speed();
  m_context.m_max_speed_down = std::max(m_context.m_max_speed_down, m_context.m_current_speed_down);
  if (m_connection_type == e_connection_type_P2P) {
    boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
    network_throttle_manager::get_global_throttle_in().handle_trafic_exact(n);
  }
  logger_handle_net_read(n);
  m_context.m_last_recv = std::time(nullptr);
  m_context.m_recv_cnt += n;
  start_timer(std::chrono::duration_cast<duration_t>(std::chrono::microseconds(200) * n), true);
  handle_read(n);
}

template <class T>
void connection<T>::handle_read(std::size_t bytes) {
  m_conn_state.recv_pending = true;
  auto self = this->shared_from_this();
  auto step = [this, self, bytes] {
    bool ok = false;
    try {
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
      m_conn_state.recv_pending = false;
      continue_reading();
      return;
    }
    boost::asio::post(m_io_strand, [this, self, ok] {
      lock_t lock(m_conn_state.mutex);
      auto& s = m_conn_state;
      s.recv_pending = false;
      if (s.status == interrupted) {
        on_interrupted();
      } else if (s.status == terminating) {
        on_terminating();
      } else if (!ok) {
        if (s.write_pending) {
          boost::system::error_code ec;
          tcp_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ec);
          s.read_closed = true;
          if (!ec && s.write_pending) return;
        }
        if (s.status == running) interrupt();
      } else if (s.status == running) {
        interrupt();
      }
    });
  };
  boost::asio::post(m_strand, continuation(std::move(step)));
}

template <class T>
bool connection<T>::backlogged() const {
  const auto& s = m_conn_state;
  auto& shared = const_cast<connection*>(this)->sstate();
  return s.queued_bytes > shared.backlog_bytes || s.write_queue.size() > shared.backlog_chunks;
}

template <class T>
bool connection<T>::drained() const {
  const auto& s = m_conn_state;
  auto& shared = const_cast<connection*>(this)->sstate();
  return s.queued_bytes <= shared.backlog_bytes / 2 && s.write_queue.size() <= shared.backlog_chunks / 2;
}

// After the handler took a chunk, or once a backlog drained: read on, give the
// handler the input it left, or wait for the writes while the output is
// backlogged. Nothing waits on a thread: the write completion resumes.
template <class T>
void connection<T>::continue_reading() {
  auto& s = m_conn_state;
  if (s.status != running || s.recv_pending) return;
  if (backlogged()) {
    s.read_paused = true;
    return;
  }
  s.read_paused = false;
  if (s.input_deferred) {
    s.input_deferred = false;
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
  auto& s = m_conn_state;
  if (s.status != running || s.handshake_pending) return false;
  if (message.size() > std::numeric_limits<std::size_t>::max() - s.queued_bytes) return false;
  if (s.queued_bytes > sstate().response_soft_limit) {
    MCDEBUG("net", m_context << "send queue full (" << s.write_queue.size() << " chunks, " << s.queued_bytes
                             << " bytes), closing the connection");
    terminate_async();
    return false;
  }
  if (m_connection_type == e_connection_type_RPC || message.size() <= 65536) {
    s.queued_bytes += message.size();
    s.write_queue.emplace_front(std::move(message));
  } else {
    while (message.size()) {
      byte_slice chunk = message.take_slice(32768);
      s.queued_bytes += chunk.size();
      s.write_queue.emplace_front(std::move(chunk));
    }
  }
  start_write();
  s.cond.notify_all();
  return true;
}

template <class T>
void connection<T>::start_write() {
  auto& s = m_conn_state;
  if (s.throttle_out.pending || s.write_pending || s.write_queue.empty() || (s.tls.enabled && !s.tls.handshaked))
    return;
  auto self = this->shared_from_this();
  if (m_connection_type == e_connection_type_P2P) {
    double delay;
    {
      boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
      delay =
          network_throttle_manager::get_global_throttle_out().get_sleep_time_after_tick(s.write_queue.back().size());
    }
    delay = std::min(delay, 1.0);
    if (delay > 0) {
      m_timers.throttle_out.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
      s.throttle_out.pending = true;
      m_timers.throttle_out.async_wait(
          [this, self](const boost::system::error_code& ec) { on_throttle_wait(false, ec); });
      return;
    }
  }
  s.write_pending = true;
  auto done = continuation(boost::asio::bind_executor(
      m_io_strand, [this, self](const boost::system::error_code& ec, std::size_t n) { on_write_done(ec, n); }));
  if (s.tls.enabled)
    boost::asio::post(m_io_strand, [this, self, done] {
      const byte_slice& chunk = m_conn_state.write_queue.back();
      boost::asio::async_write(m_socket, boost::asio::buffer(chunk.data(), chunk.size()), done);
    });
  else
    boost::asio::async_write(tcp_socket(),
                             boost::asio::buffer(s.write_queue.back().data(), s.write_queue.back().size()), done);
}

template <class T>
void connection<T>::on_write_done(const boost::system::error_code& ec, std::size_t n) {
  lock_t lock(m_conn_state.mutex);
  auto& s = m_conn_state;
  s.write_pending = false;
  if (s.write_cancel) {
    s.write_cancel = false;
    s.write_queue.clear();
    s.queued_bytes = 0;
    state_status_check();
    return;
  }
  if (ec) {
    s.write_queue.clear();
    s.queued_bytes = 0;
    if (s.status == running) interrupt();
    return;
  }
  s.out_throttle.handle_trafic_exact(n);
  m_context.m_current_speed_up = s.out_throttle.get_current_speed();
  m_context.m_max_speed_up = std::max(m_context.m_max_speed_up, m_context.m_current_speed_up);
  if (m_connection_type == e_connection_type_P2P) {
    boost::lock_guard<boost::mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
    network_throttle_manager::get_global_throttle_out().handle_trafic_exact(n);
  }
  logger_handle_net_write(n);
  m_context.m_last_send = std::time(nullptr);
  m_context.m_send_cnt += n;
  start_timer(get_default_timeout(), true);
  if (!s.write_queue.empty()) {
    const std::size_t size = s.write_queue.back().size();
    s.write_queue.pop_back();
    s.queued_bytes = s.queued_bytes > size ? s.queued_bytes - size : 0;
  }
  s.cond.notify_all();
  if (!s.write_queue.empty() || !s.read_closed)
    start_write();
  else if (s.status == running)
    interrupt();
  if (s.read_paused && drained()) continue_reading();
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
  m_conn_state.status = interrupted;
  if (m_conn_state.general.pending) {
    m_conn_state.general.cancel = true;
    m_conn_state.general.rearm = false;
    m_timers.general.cancel();
  }
  cancel_socket();
  on_interrupted();
  m_conn_state.cond.notify_all();
  cancel_handler();
}

template <class T>
void connection<T>::terminate() {
  if (m_conn_state.status != running && m_conn_state.status != interrupted) return;
  m_conn_state.status = terminating;
  if (m_conn_state.general.pending) {
    m_conn_state.general.cancel = true;
    m_conn_state.general.rearm = false;
    m_timers.general.cancel();
  }
  cancel_socket();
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

template <class T>
void connection<T>::cancel_socket() {
  auto& s = m_conn_state;
  bool sock = false;
  if (s.handshake_pending) s.handshake_cancel = sock = true;
  if (s.read_pending) s.read_cancel = sock = true;
  if (s.write_pending) s.write_cancel = sock = true;
  if (s.shutdown_pending) s.shutdown_cancel = sock = true;
  if (s.throttle_in.pending) {
    s.throttle_in.cancel = true;
    m_timers.throttle_in.cancel();
  }
  if (s.throttle_out.pending) {
    s.throttle_out.cancel = true;
    m_timers.throttle_out.cancel();
  }
  if (sock) {
    boost::system::error_code ec;
    tcp_socket().cancel(ec);
  }
}

template <class T>
void connection<T>::cancel_handler() {
  auto& s = m_conn_state;
  if (s.stopped || s.stopping) return;
  s.stopping = true;
  s.mutex.unlock();
  try {
    m_handler.stop_protocol();
  } catch (...) {
    s.mutex.lock();
    s.stopping = false;
    s.stopped = true;
    throw;
  }
  s.mutex.lock();
  s.stopping = false;
  s.stopped = true;
  if (s.status == interrupted)
    on_interrupted();
  else if (s.status == terminating)
    on_terminating();
}

template <class T>
bool connection<T>::anything_pending() const {
  const auto& s = m_conn_state;
  return s.general.pending || s.handshake_pending || s.throttle_in.pending || s.read_pending || s.recv_pending ||
         s.throttle_out.pending || s.shutdown_pending || s.starting || s.callbacks > 0 || s.stopping;
}

template <class T>
void connection<T>::close_socket() {
  boost::system::error_code ec;
  tcp_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  tcp_socket().close(ec);
}

template <class T>
void connection<T>::on_interrupted() {
  auto& s = m_conn_state;
  if (anything_pending()) return;
  if (!s.connected) {
    s.status = finished;
  } else if (s.tls.enabled) {
    start_shutdown();
  } else {
    close_socket();
    s.connected = false;
    s.status = finished;
  }
  s.cond.notify_all();
}

template <class T>
void connection<T>::on_terminating() {
  auto& s = m_conn_state;
  if (anything_pending()) return;
  if (s.connected) {
    close_socket();
    s.connected = false;
  }
  s.status = finished;
  s.cond.notify_all();
}

template <class T>
void connection<T>::start_shutdown() {
  if (m_conn_state.shutdown_pending) return;
  auto self = this->shared_from_this();
  m_conn_state.shutdown_pending = true;
  boost::asio::post(m_io_strand, [this, self] {
    m_socket.async_shutdown(boost::asio::bind_executor(m_io_strand, [this, self](const boost::system::error_code&) {
      lock_t lock(m_conn_state.mutex);
      auto& s = m_conn_state;
      s.shutdown_pending = false;
      if (s.shutdown_cancel) {
        s.shutdown_cancel = false;
        if (s.status == running)
          interrupt();
        else if (s.status == interrupted)
          terminate();
        else if (s.status == terminating)
          on_terminating();
      } else if (s.status == running || s.status == interrupted) {
        terminate();
      }
    }));
  });
  start_timer(get_default_timeout(), false);
}

template <class T>
bool connection<T>::close(bool wait) {
  try {
    lock_t lock(m_conn_state.mutex);
    auto& s = m_conn_state;
    if (s.status == not_started || s.status == finished) return true;
    if (!wait) {
      if (s.status == running) {
        terminate_async();
        return true;
      }
      return false;
    }
    terminate_async();
    const std::string id = boost::uuids::to_string(m_context.m_connection_id);
    MCDEBUG("net", "Waiting for connection " << id << " to shutdown, current state: " << static_cast<int>(s.status));
    // In short slices: a stopped server cannot notify, and its stop releases the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto ended = [&] { return s.status == not_started || s.status == finished; };
    while (!ended() && !sstate().waits_released && std::chrono::steady_clock::now() < deadline)
      s.cond.wait_for(lock, std::chrono::milliseconds(20));
    const bool done = ended();
    if (!done) {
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
