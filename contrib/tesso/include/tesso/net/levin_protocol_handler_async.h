#pragma once
// Levin on a P2P connection: the per-connection protocol handler (cuts the
// stream into messages, enforces the size limits, joins fragments, answers
// invokes, matches responses with pending invokes and times them out) and the
// registry through which the rest of the node reaches a connection by its id.
//
// Pulls in Boost.Asio for the invoke timers: only network code includes it.
//
// The connection context type provides:
//   static std::uint64_t get_max_bytes(int command);  // per-command body cap
//   bool handshake_complete() const;
// and derives from tesso::net_utils::connection_context_base.

#include <algorithm>
#include <atomic>
#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/functional/hash.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/buffer.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_traffic.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/span.h"
#include "tesso/syncobj.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace levin {

// The handshake invoke; answering or sending it lifts the pre-handshake limit.
constexpr std::uint32_t handshake_command = 1001;

// A header as a peer sent it. Its expect_response byte may hold any value,
// which a bool must not: any non-zero byte asks for a response.
inline levin_header read_wire_header(const std::uint8_t* bytes) noexcept {
  levin_header head;
  std::memcpy(&head, bytes, sizeof(head));
  head.expect_response = bytes[offsetof(levin_header, expect_response)] != 0;
  return head;
}

template <class t_connection_context>
struct levin_commands_handler {
  // Handles a request; writes the response body into `response` and returns
  // the code the response header carries.
  virtual int invoke(int command, const span<const std::uint8_t> body, byte_stream& response,
                     t_connection_context& context) = 0;
  virtual int notify(int command, const span<const std::uint8_t> body, t_connection_context& context) = 0;
  virtual void callback(t_connection_context& context) {}
  virtual void on_connection_new(t_connection_context& context) {}
  virtual void on_connection_close(t_connection_context& context) {}
  virtual ~levin_commands_handler() = default;
};

template <class t_connection_context>
class async_protocol_handler;

template <class t_connection_context>
class async_protocol_handler_config {
 public:
  using connection_context = t_connection_context;
  using handler_t = async_protocol_handler<t_connection_context>;
  using commands_handler_t = levin_commands_handler<t_connection_context>;
  using deleter_t = void (*)(commands_handler_t*);

  async_protocol_handler_config() = default;
  async_protocol_handler_config(const async_protocol_handler_config&) = delete;
  async_protocol_handler_config& operator=(const async_protocol_handler_config&) = delete;
  virtual ~async_protocol_handler_config();

  // Must be set before the first connection registers.
  void set_commands_handler(commands_handler_t* handler, deleter_t deleter = nullptr);
  commands_handler_t* get_commands_handler() const noexcept { return m_commands_handler; }

  void add_connection(handler_t* handler);
  void del_connection(handler_t* handler);

  // LEVIN_OK with an outer call started on `handler`, which the caller ends;
  // LEVIN_ERROR_CONNECTION_NOT_FOUND (handler null) or
  // LEVIN_ERROR_CONNECTION_DESTROYED (the connection is going away).
  int find_and_lock_connection(const boost::uuids::uuid& id, handler_t*& handler);

  // 0 when the id is unknown, 1 when sent, -1 when the connection refused it.
  int send(byte_slice message, const boost::uuids::uuid& id);

  // Closes up to `count` randomly chosen connections of one direction; they
  // leave the registry at once.
  void delete_connections(std::size_t count, bool incoming);

  // Calls `cb(context)` for each live connection until it returns false. The
  // callbacks run outside the registry lock, so they may use the registry.
  template <class callback_t>
  bool foreach_connection(const callback_t& cb);

  bool close(const boost::uuids::uuid& id, bool wait = false);

  // Kept beside the map, so that asking takes no lock.
  std::size_t get_connections_count() { return get_in_connections_count() + get_out_connections_count(); }
  std::size_t get_in_connections_count() { return m_in_count.load(std::memory_order_relaxed); }
  std::size_t get_out_connections_count() { return m_out_count.load(std::memory_order_relaxed); }

  std::uint64_t m_pre_handshake_max_packet_size = 262144;
  std::uint64_t m_max_packet_size = 100000000;
  // Time-out of an invoke that asks for 0; the node sets its own at start.
  std::uint64_t m_invoke_timeout_ms = 0;

 private:
  // Every change of the map goes through these two, which keep the counts.
  void put_connection(handler_t* handler) REQUIRES(m_connections_lock);
  void erase_connection(const boost::uuids::uuid& id) REQUIRES(m_connections_lock);
  // Outer calls on every collected handler, ended by the returned guard.
  misc_utils::auto_scope_leave_caller release_all(std::vector<handler_t*>& handlers);

  tools::recursive_mutex m_connections_lock;
  std::unordered_map<boost::uuids::uuid, handler_t*, boost::hash<boost::uuids::uuid>> m_connections
      GUARDED_BY(m_connections_lock);
  // The map's entries by direction; written under the lock, read without.
  std::atomic<std::size_t> m_in_count{0};
  std::atomic<std::size_t> m_out_count{0};
  // Set before the first connection registers; read without a lock after.
  commands_handler_t* m_commands_handler = nullptr;
  deleter_t m_commands_handler_deleter = nullptr;
};

template <class t_connection_context>
class async_protocol_handler {
 public:
  using connection_context = t_connection_context;
  using config_type = async_protocol_handler_config<t_connection_context>;

  // A pending invoke: exactly one of response, expiry and cancellation gets
  // to run its callback, decided by the first cancel_timer().
  struct invoke_response_handler_base {
    virtual bool handle(int code, const span<const std::uint8_t> body, t_connection_context& context) = 0;
    virtual bool is_timer_started() const = 0;
    virtual void cancel() = 0;
    virtual bool cancel_timer() = 0;
    virtual void reset_timer() = 0;
    virtual ~invoke_response_handler_base() = default;
  };

  template <class callback_t>
  struct anvoke_handler : invoke_response_handler_base, boost::enable_shared_from_this<anvoke_handler<callback_t>> {
    anvoke_handler(const callback_t& cb, std::uint64_t timeout, async_protocol_handler& owner, int command)
        : m_callback(cb),
          m_owner(owner),
          m_timer(owner.m_endpoint->get_io_context()),
          m_timer_started(false),
          m_cancel_called(false),
          m_timer_cancelled(false),
          m_timeout(timeout),
          m_command(command) {}

    // Holds an outer call on the connection while the timer runs.
    void arm() {
      if (!m_owner.start_outer_call()) return;
      MCDEBUG("net", m_owner.m_context << "anvoke_handler, timeout: " << m_timeout);
      start_wait();
      m_timer_started = true;
    }

    bool handle(int code, const span<const std::uint8_t> body, t_connection_context& context) override {
      if (!cancel_timer()) return false;
      auto done = finish_guard();
      m_callback(code, body, context);
      return true;
    }
    bool is_timer_started() const override { return m_timer_started; }
    void cancel() override {
      if (!cancel_timer()) return;
      auto done = finish_guard();
      m_callback(LEVIN_ERROR_CONNECTION_DESTROYED, span<const std::uint8_t>{}, m_owner.m_context);
    }
    bool cancel_timer() override {
      if (m_cancel_called) return m_timer_cancelled;
      m_cancel_called = true;
      boost::system::error_code ignored;
      // 0 when the wait already completed (its expiry then owns the callback)
      m_timer_cancelled = m_timer.cancel(ignored) == 1;
      return m_timer_cancelled;
    }
    void reset_timer() override {
      if (m_cancel_called) return;
      boost::system::error_code ignored;
      if (m_timer.cancel(ignored) > 0) start_wait();
    }

    callback_t m_callback;
    async_protocol_handler& m_owner;
    boost::asio::deadline_timer m_timer;
    bool m_timer_started;
    bool m_cancel_called;
    bool m_timer_cancelled;
    std::uint64_t m_timeout;
    int m_command;

   private:
    misc_utils::auto_scope_leave_caller finish_guard() {
      async_protocol_handler* owner = &m_owner;
      return misc_utils::create_scope_leave_handler([owner] { owner->finish_outer_call(); });
    }
    void start_wait() {
      m_timer.expires_from_now(boost::posix_time::milliseconds(m_timeout));
      auto self = this->shared_from_this();
      m_timer.async_wait([self](const boost::system::error_code& ec) { self->on_expired(ec); });
    }
    void on_expired(const boost::system::error_code& ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      MCINFO("net", m_owner.m_context << "Timeout on invoke operation happened, command: " << m_command
                                      << " timeout: " << m_timeout);
      // close and release even when the callback throws
      async_protocol_handler* owner = &m_owner;
      auto done = misc_utils::create_scope_leave_handler([owner] {
        owner->close(false);
        owner->finish_outer_call();
      });
      m_callback(LEVIN_ERROR_CONNECTION_TIMEDOUT, span<const std::uint8_t>{}, m_owner.m_context);
    }
  };

  async_protocol_handler(net_utils::i_service_endpoint* endpoint, config_type& registry, t_connection_context& context);
  async_protocol_handler(const async_protocol_handler&) = delete;
  async_protocol_handler& operator=(const async_protocol_handler&) = delete;
  virtual ~async_protocol_handler();

  void register_connection();
  virtual bool handle_recv(const void* data, std::size_t size);
  void cancel_pending_invokes();
  void run_queued_callback();

  // The names the TCP connection calls them by.
  void start_protocol() { register_connection(); }
  void stop_protocol() { cancel_pending_invokes(); }
  // The registry entry stays until the handler goes: it is how the node
  // reaches the peer, and leaving it calls the node, which no connection's
  // lock may be held for.
  void socket_closed() {}
  void handle_qued_callback() { run_queued_callback(); }

  // Sends `message` as an invoke and calls `cb(code, body, context)` once.
  // The caller holds an outer call, which this always ends.
  template <class callback_t>
  bool async_invoke(int command, message_writer message, const callback_t& cb, std::size_t timeout = 0);

  template <class callback_t>
  bool add_invoke_response_handler(const callback_t& cb, std::size_t timeout, async_protocol_handler& owner,
                                   int command);

  // 1 sent, -1 refused; ends the caller's outer call.
  int send(byte_slice message);
  bool send_message(byte_slice message);

  bool start_outer_call();
  bool finish_outer_call();
  void close(bool wait = false);
  // Schedules the commands handler's callback on the connection's strand.
  bool request_callback() { return m_endpoint->request_callback(); }

  t_connection_context& get_context_ref() noexcept { return m_context; }
  std::int32_t outer_calls() const noexcept { return m_wait_count.load(); }
  std::uint64_t max_packet_size() const noexcept { return m_max_packet_size.load(); }

 private:
  enum stream_state { stream_state_head = 0, stream_state_body = 1 };

  bool body_size_allowed(const levin_header& head);
  bool dispatch(const levin_header& head, span<const std::uint8_t> body);

  std::string m_fragment_buffer;
  std::atomic<bool> m_released GUARDED_BY(m_pending_invokes_lock);
  // Serialises an invoke's send with its registration among the pending
  // invokes, so that responses meet them in the order they went out. It
  // guards no field: the list has its own lock, taken inside this one.
  tools::recursive_mutex m_invoke_lock;
  std::atomic<std::int32_t> m_wait_count;
  std::atomic<std::int32_t> m_close_requests;
  levin_header m_header;
  net_utils::i_service_endpoint* m_endpoint;
  config_type& m_registry;
  t_connection_context& m_context;
  std::atomic<std::uint64_t> m_max_packet_size;
  net_utils::buffer m_cache_in_buffer;
  int m_state;
  std::uint32_t m_peer_protocol_version;
  bool m_registered;
  tools::recursive_mutex m_pending_invokes_lock;
  std::list<boost::shared_ptr<invoke_response_handler_base>> m_pending_invokes GUARDED_BY(m_pending_invokes_lock);
};

// ---------------------------------------------------------------------------------------------
// async_protocol_handler

template <class C>
async_protocol_handler<C>::async_protocol_handler(net_utils::i_service_endpoint* endpoint, config_type& registry,
                                                  C& context)
    : m_released(false),
      m_wait_count(0),
      m_close_requests(0),
      m_header{},
      m_endpoint(endpoint),
      m_registry(registry),
      m_context(context),
      m_max_packet_size(registry.m_pre_handshake_max_packet_size),
      m_cache_in_buffer(4096),
      m_state(stream_state_head),
      m_peer_protocol_version(0),
      m_registered(false) {}

template <class C>
async_protocol_handler<C>::~async_protocol_handler() {
  try {
    if (m_registered) m_registry.del_connection(this);
  } catch (...) {
  }
  for (int i = 0; i < 600 && m_wait_count.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (m_wait_count.load() != 0) {
    MCERROR("net", "Failed to wait for operation completion. m_wait_count = " << m_wait_count.load());
  } else {
    MCTRACE("net", m_context << "~async_protocol_handler()");
  }
}

template <class C>
void async_protocol_handler<C>::register_connection() {
  if (m_registered) return;
  m_registered = true;
  m_registry.add_connection(this);
}

template <class C>
bool async_protocol_handler<C>::start_outer_call() {
  MCTRACE("net", m_context << "[levin_protocol] -->> start_outer_call");
  if (!m_endpoint->add_ref()) {
    MCERROR("net", m_context << "[levin_protocol] -->> start_outer_call failed");
    return false;
  }
  ++m_wait_count;
  return true;
}

template <class C>
bool async_protocol_handler<C>::finish_outer_call() {
  MCTRACE("net", m_context << "[levin_protocol] <<-- finish_outer_call");
  --m_wait_count;
  // may destroy the connection and this handler: nothing follows
  m_endpoint->release();
  return true;
}

template <class C>
void async_protocol_handler<C>::close(bool wait) {
  ++m_close_requests;
  m_endpoint->close(wait);
}

template <class C>
void async_protocol_handler<C>::cancel_pending_invokes() {
  std::list<boost::shared_ptr<invoke_response_handler_base>> invokes;
  {
    test_dbg_lock_sleep();
    tools::lock_guard lock(m_pending_invokes_lock);
    invokes.swap(m_pending_invokes);
    m_released = true;
  }
  for (auto& invoke : invokes) {
    // one throwing callback must not keep the others' outer calls alive
    try {
      invoke->cancel();
    } catch (const std::exception& e) {
      MCERROR("net", "Exception at [async_protocol_handler::cancel_pending_invokes], what=" << e.what());
    } catch (...) {
      MCERROR("net", "Exception at [async_protocol_handler::cancel_pending_invokes], generic exception \"...\"");
    }
  }
}

template <class C>
void async_protocol_handler<C>::run_queued_callback() {
  m_registry.get_commands_handler()->callback(m_context);
}

template <class C>
bool async_protocol_handler<C>::send_message(byte_slice message) {
  if (message.size() < sizeof(levin_header)) return false;
  levin_header head;
  std::memcpy(&head, message.data(), sizeof(head));
  if (!m_endpoint->do_send(std::move(message))) return false;
  on_levin_traffic(m_context, true, true, false, head.body_size, head.command);
  MCDEBUG("net", m_context << "LEVIN_PACKET_SENT. [len=" << head.body_size << ", flags" << head.flags << ", r?="
                           << head.expect_response << ", cmd = " << head.command << ", ver=" << head.protocol_version);
  return true;
}

template <class C>
int async_protocol_handler<C>::send(byte_slice message) {
  auto done = misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  if (send_message(std::move(message))) return 1;
  MCERROR("net", m_context << "Failed to send message, dropping it");
  return -1;
}

template <class C>
template <class callback_t>
bool async_protocol_handler<C>::async_invoke(int command, message_writer message, const callback_t& cb,
                                             std::size_t timeout) {
  auto done = misc_utils::create_scope_leave_handler([this] { finish_outer_call(); });
  if (timeout == 0) timeout = m_registry.m_invoke_timeout_ms;
  int code = LEVIN_OK;
  {
    // Sent and registered under both locks, so responses meet the invokes in
    // the order they went out.
    tools::lock_guard invoke_lock(m_invoke_lock);
    test_dbg_lock_sleep();
    tools::lock_guard pending_lock(m_pending_invokes_lock);
    if (static_cast<std::uint32_t>(command) == handshake_command) m_max_packet_size = m_registry.m_max_packet_size;
    if (!send_message(message.finalize_invoke(command))) {
      MCERROR("net", m_context << "Failed to do_send");
      code = LEVIN_ERROR_CONNECTION;
    } else if (add_invoke_response_handler(cb, timeout, *this, command)) {
      return true;
    } else {
      code = LEVIN_ERROR_CONNECTION_DESTROYED;
    }
  }
  cb(code, span<const std::uint8_t>{}, m_context);
  return false;
}

template <class C>
template <class callback_t>
bool async_protocol_handler<C>::add_invoke_response_handler(const callback_t& cb, std::size_t timeout,
                                                            async_protocol_handler& owner, int command) {
  tools::lock_guard lock(m_pending_invokes_lock);
  if (m_released) {
    MCERROR("net", "Adding response handler to a released object");
    return false;
  }
  auto handler = boost::make_shared<anvoke_handler<callback_t>>(cb, timeout, owner, command);
  handler->arm();
  m_pending_invokes.push_back(handler);
  return handler->is_timer_started();
}

template <class C>
bool async_protocol_handler<C>::body_size_allowed(const levin_header& head) {
  const std::uint64_t cap = std::min<std::uint64_t>(m_max_packet_size.load(), C::get_max_bytes(head.command));
  if (head.body_size <= cap) return true;
  MCERROR("net", m_context << "Maximum packet size exceed!, m_max_packet_size = " << cap << ", packet header received "
                           << head.body_size << ", command " << head.command << ", connection will be closed.");
  return false;
}

template <class C>
bool async_protocol_handler<C>::handle_recv(const void* data, std::size_t size) {
  if (m_close_requests.load() != 0) return false;
  levin_commands_handler<C>* commands = m_registry.get_commands_handler();
  if (!commands) {
    MCERROR("net", m_context << "Commands handler not set!");
    return false;
  }

  // The receive buffer and the fragments collected so far never hold more
  // than the limit together.
  const std::uint64_t limit = m_max_packet_size.load();
  const std::size_t buffered = m_cache_in_buffer.size();
  const std::size_t collected = m_fragment_buffer.size();
  if (limit < buffered) {
    MCERROR("net", "Bad m_cache_in_buffer.size()");
    return false;
  }
  if (limit - buffered < collected) {
    MCERROR("net", "Bad m_cache_in_buffer.size() + m_fragment_buffer.size()");
    return false;
  }
  if (size > limit - buffered - collected) {
    MCWARNING("net", m_context << "Maximum packet size exceed!, m_max_packet_size = " << limit << ", packet received "
                               << buffered + size << ", connection will be closed.");
    return false;
  }

  m_cache_in_buffer.append(data, size);

  for (;;) {
    switch (m_state) {
      case stream_state_head: {
        const std::size_t have = m_cache_in_buffer.size();
        if (have < sizeof(std::uint64_t)) return true;
        // The next message waits while the output backs up; the connection
        // calls again once it went out.
        if (m_endpoint->output_backlogged()) return true;
        if (have < sizeof(levin_header)) {
          std::uint64_t signature;
          std::memcpy(&signature, m_cache_in_buffer.span(sizeof(signature)).data(), sizeof(signature));
          if (signature != LEVIN_SIGNATURE) {
            MCWARNING("net", m_context << "Signature mismatch, connection will be closed");
            return false;
          }
          return true;
        }
        m_header = read_wire_header(m_cache_in_buffer.span(sizeof(levin_header)).data());
        if (m_header.signature != LEVIN_SIGNATURE) {
          MCERROR("net", m_context << "Signature mismatch, connection will be closed");
          return false;
        }
        m_cache_in_buffer.erase(sizeof(levin_header));
        m_state = stream_state_body;
        m_peer_protocol_version = m_header.protocol_version;
        if (!body_size_allowed(m_header)) return false;
        break;
      }
      case stream_state_body: {
        const std::size_t have = m_cache_in_buffer.size();
        if (have < m_header.body_size) {
          // a big message streaming in keeps its invoke alive; a trickle does not
          if (size >= 512) {
            tools::lock_guard lock(m_pending_invokes_lock);
            if (!m_pending_invokes.empty()) {
              m_pending_invokes.front()->reset_timer();
              const double total = m_header.body_size ? static_cast<double>(m_header.body_size) : 1.0;
              MCDEBUG("net", m_context << "LEVIN_PACKET partial msg received. len=" << size << ", current total "
                                       << have << "/" << m_header.body_size << " ("
                                       << static_cast<float>(100.0 * have / total) << "%)");
            }
          }
          return true;
        }

        const span<const std::uint8_t> body = m_cache_in_buffer.carve(m_header.body_size);
        m_state = stream_state_head;

        if (m_header.flags & (LEVIN_PACKET_REQUEST | LEVIN_PACKET_RESPONSE)) {
          if (!dispatch(m_header, body)) return false;
          break;
        }
        if ((m_header.flags & (LEVIN_PACKET_BEGIN | LEVIN_PACKET_END)) == (LEVIN_PACKET_BEGIN | LEVIN_PACKET_END))
          break;  // noise

        if (m_header.flags & LEVIN_PACKET_BEGIN) m_fragment_buffer.clear();
        m_fragment_buffer.append(reinterpret_cast<const char*>(body.data()), body.size());
        if (!(m_header.flags & LEVIN_PACKET_END)) break;

        if (m_fragment_buffer.size() < sizeof(levin_header)) {
          MCERROR("net", m_context << "Fragmented data too small for levin header");
          return false;
        }
        std::string joined;
        joined.swap(m_fragment_buffer);
        // the inner signature is not checked: the outer headers were
        m_header = read_wire_header(reinterpret_cast<const std::uint8_t*>(joined.data()));
        const std::size_t available = joined.size() - sizeof(levin_header);
        if (available < m_header.body_size) {
          MCERROR("net", m_context << "Invalid fragmented buffer size: " << available << " vs " << m_header.body_size);
          return false;
        }
        if (!body_size_allowed(m_header)) return false;
        const bool ok = dispatch(
            m_header,
            span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(joined.data()) + sizeof(levin_header),
                                     static_cast<std::size_t>(m_header.body_size)});
        if (!joined.empty() && joined.capacity() <= 65536) {
          joined.clear();
          m_fragment_buffer.swap(joined);
        }
        if (!ok) return false;
        break;
      }
      default:
        MCERROR("net", m_context << "Undefined state in levin_server_impl::connection_handler, m_state=" << m_state);
        return false;
    }
  }
}

template <class C>
bool async_protocol_handler<C>::dispatch(const levin_header& head, span<const std::uint8_t> body) {
  // Only version 1 has responses; a later version's response bit is ignored.
  const bool is_response = m_peer_protocol_version == LEVIN_PROTOCOL_VER_1 && (head.flags & LEVIN_PACKET_RESPONSE);
  MCDEBUG("net", m_context << "LEVIN_PACKET_RECEIVED. [len=" << head.body_size << ", flags" << head.flags << ", r?="
                           << head.expect_response << ", cmd = " << head.command << ", v=" << head.protocol_version);

  if (is_response) {
    boost::shared_ptr<invoke_response_handler_base> invoke;
    {
      tools::lock_guard lock(m_pending_invokes_lock);
      if (!m_pending_invokes.empty()) {
        invoke = m_pending_invokes.front();
        // its timer already fired: the expiry reports it, the response is dropped
        if (!invoke->cancel_timer()) return true;
        m_pending_invokes.pop_front();
      }
    }
    if (invoke) {
      invoke->handle(head.return_code, body, m_context);
      return true;
    }
    if (m_wait_count.load() == 0 && m_close_requests.load() == 0) {
      MCERROR("net", m_context << "no active invoke when response came, wtf?");
      return false;
    }
    return true;
  }

  levin_commands_handler<C>* commands = m_registry.get_commands_handler();
  if (head.expect_response) {
    message_writer response(32768);
    const int code = commands->invoke(head.command, body, response.buffer, m_context);
    if (head.command == handshake_command && m_context.handshake_complete())
      m_max_packet_size = m_registry.m_max_packet_size;
    return send_message(response.finalize_response(head.command, static_cast<std::uint32_t>(code)));
  }

  commands->notify(head.command, body, m_context);
  return true;
}

// ---------------------------------------------------------------------------------------------
// async_protocol_handler_config

template <class C>
async_protocol_handler_config<C>::~async_protocol_handler_config() {
  if (m_commands_handler && m_commands_handler_deleter) m_commands_handler_deleter(m_commands_handler);
  m_commands_handler = nullptr;
  m_commands_handler_deleter = nullptr;
}

template <class C>
void async_protocol_handler_config<C>::set_commands_handler(commands_handler_t* handler, deleter_t deleter) {
  if (m_commands_handler && m_commands_handler_deleter) m_commands_handler_deleter(m_commands_handler);
  m_commands_handler = handler;
  m_commands_handler_deleter = deleter;
}

template <class C>
void async_protocol_handler_config<C>::add_connection(handler_t* handler) {
  {
    test_dbg_lock_sleep();
    tools::lock_guard lock(m_connections_lock);
    put_connection(handler);
  }
  m_commands_handler->on_connection_new(handler->get_context_ref());
}

template <class C>
void async_protocol_handler_config<C>::del_connection(handler_t* handler) {
  {
    test_dbg_lock_sleep();
    tools::lock_guard lock(m_connections_lock);
    erase_connection(handler->get_context_ref().m_connection_id);
  }
  m_commands_handler->on_connection_close(handler->get_context_ref());
}

template <class C>
int async_protocol_handler_config<C>::find_and_lock_connection(const boost::uuids::uuid& id, handler_t*& handler) {
  tools::lock_guard lock(m_connections_lock);
  const auto it = m_connections.find(id);
  if (it == m_connections.end()) {
    handler = nullptr;
    return LEVIN_ERROR_CONNECTION_NOT_FOUND;
  }
  handler = it->second;
  if (!handler) return LEVIN_ERROR_CONNECTION_NOT_FOUND;
  return handler->start_outer_call() ? LEVIN_OK : LEVIN_ERROR_CONNECTION_DESTROYED;
}

template <class C>
int async_protocol_handler_config<C>::send(byte_slice message, const boost::uuids::uuid& id) {
  handler_t* handler = nullptr;
  if (find_and_lock_connection(id, handler) != LEVIN_OK) return 0;
  return handler->send(std::move(message));
}

template <class C>
misc_utils::auto_scope_leave_caller async_protocol_handler_config<C>::release_all(std::vector<handler_t*>& handlers) {
  return misc_utils::create_scope_leave_handler([&handlers] {
    for (handler_t* handler : handlers) handler->finish_outer_call();
  });
}

template <class C>
void async_protocol_handler_config<C>::delete_connections(std::size_t count, bool incoming) {
  std::vector<handler_t*> candidates;
  auto release = release_all(candidates);
  {
    test_dbg_lock_sleep();
    tools::lock_guard lock(m_connections_lock);
    for (const auto& entry : m_connections) {
      handler_t* handler = entry.second;
      if (handler && handler->get_context_ref().m_is_income == incoming && handler->start_outer_call())
        candidates.push_back(handler);
    }
    const auto ticks = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // a zero seed becomes 1 inside the engine
    std::minstd_rand rng(ticks % 2147483647u);
    std::shuffle(candidates.begin(), candidates.end(), rng);
    count = std::min(count, candidates.size());
    for (std::size_t i = 0; i < count; ++i) erase_connection(candidates[i]->get_context_ref().m_connection_id);
  }
  for (std::size_t i = 0; i < count; ++i) candidates[i]->close(false);
}

template <class C>
template <class callback_t>
bool async_protocol_handler_config<C>::foreach_connection(const callback_t& cb) {
  std::vector<handler_t*> handlers;
  auto release = release_all(handlers);
  {
    test_dbg_lock_sleep();
    tools::lock_guard lock(m_connections_lock);
    handlers.reserve(m_connections.size());
    for (const auto& entry : m_connections)
      if (entry.second && entry.second->start_outer_call()) handlers.push_back(entry.second);
  }
  for (handler_t* handler : handlers)
    if (!cb(handler->get_context_ref())) return false;
  return true;
}

template <class C>
bool async_protocol_handler_config<C>::close(const boost::uuids::uuid& id, bool wait) {
  handler_t* handler = nullptr;
  if (find_and_lock_connection(id, handler) != LEVIN_OK) return false;
  auto release = misc_utils::create_scope_leave_handler([handler] { handler->finish_outer_call(); });
  handler->close(wait);
  tools::lock_guard lock(m_connections_lock);
  erase_connection(id);
  return true;
}

template <class C>
void async_protocol_handler_config<C>::put_connection(handler_t* handler) {
  handler_t*& slot = m_connections[handler->get_context_ref().m_connection_id];
  if (slot) (slot->get_context_ref().m_is_income ? m_in_count : m_out_count).fetch_sub(1, std::memory_order_relaxed);
  slot = handler;
  (handler->get_context_ref().m_is_income ? m_in_count : m_out_count).fetch_add(1, std::memory_order_relaxed);
}

template <class C>
void async_protocol_handler_config<C>::erase_connection(const boost::uuids::uuid& id) {
  const auto it = m_connections.find(id);
  if (it == m_connections.end()) return;
  if (it->second)
    (it->second->get_context_ref().m_is_income ? m_in_count : m_out_count).fetch_sub(1, std::memory_order_relaxed);
  m_connections.erase(it);
}

}  // namespace levin
}  // namespace tesso
