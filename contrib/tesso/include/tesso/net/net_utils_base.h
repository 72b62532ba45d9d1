#pragma once
// Peer addresses: the IPv4 and IPv6 kinds, IPv4 subnets, network zones, the
// type-erased network_address every peer map and log line uses, and the base
// record of a connection.

#include <array>
#include <ctime>
#include <boost/utility/string_ref.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "tesso/byte_slice.h"
#include "tesso/relaxed_atomic.h"

// Asio stays out of this widely included header; callers of ip() include
// <boost/asio/ip/address_v6.hpp> themselves.
namespace boost {
namespace asio {
namespace ip {
class address_v6;
}  // namespace ip
class io_context;
}  // namespace asio
}  // namespace boost

namespace tesso {
namespace net_utils {

enum class zone : std::uint8_t { invalid = 0, public_ = 1, i2p = 2, tor = 3 };

// Kind ids are stored and sent by other layers; the values are fixed.
enum class address_type : std::uint8_t { invalid = 0, ipv4 = 1, ipv6 = 2, i2p = 3, tor = 4 };

const char* zone_to_string(zone value) noexcept;
zone zone_from_string(boost::string_ref value) noexcept;

class ipv4_network_address {
 public:
  constexpr ipv4_network_address() noexcept : m_ip(0), m_port(0) {}
  // ip in network order as it lies in memory: the first octet is the least significant byte.
  constexpr ipv4_network_address(std::uint32_t ip, std::uint16_t port) noexcept : m_ip(ip), m_port(port) {}

  constexpr bool equal(const ipv4_network_address& other) const noexcept {
    return m_ip == other.m_ip && m_port == other.m_port;
  }
  constexpr bool less(const ipv4_network_address& other) const noexcept {
    return m_ip != other.m_ip ? m_ip < other.m_ip : m_port < other.m_port;
  }
  constexpr bool is_same_host(const ipv4_network_address& other) const noexcept { return m_ip == other.m_ip; }

  constexpr std::uint32_t ip() const noexcept { return m_ip; }
  constexpr std::uint16_t port() const noexcept { return m_port; }
  std::string str() const;
  std::string host_str() const;
  bool is_loopback() const noexcept;
  bool is_local() const noexcept;

  static constexpr address_type get_type_id() noexcept { return address_type::ipv4; }
  static constexpr zone get_zone() noexcept { return zone::public_; }
  static constexpr bool is_blockable() noexcept { return true; }

 private:
  std::uint32_t m_ip;
  std::uint16_t m_port;
};

inline bool operator==(const ipv4_network_address& l, const ipv4_network_address& r) noexcept { return l.equal(r); }
inline bool operator!=(const ipv4_network_address& l, const ipv4_network_address& r) noexcept { return !l.equal(r); }
inline bool operator<(const ipv4_network_address& l, const ipv4_network_address& r) noexcept { return l.less(r); }

// Holds what an address_v6 holds: 16 bytes in network order and a scope id.
class ipv6_network_address {
 public:
  using bytes_type = std::array<unsigned char, 16>;

  ipv6_network_address() noexcept : m_bytes{}, m_scope_id(0), m_port(0) {}
  ipv6_network_address(const boost::asio::ip::address_v6& address, std::uint16_t port) noexcept;
  ipv6_network_address(const bytes_type& bytes, std::uint32_t scope_id, std::uint16_t port) noexcept
      : m_bytes(bytes), m_scope_id(scope_id), m_port(port) {}

  bool equal(const ipv6_network_address& other) const noexcept { return is_same_host(other) && m_port == other.m_port; }
  // By the 16 bytes, then the scope id, then the port.
  bool less(const ipv6_network_address& other) const noexcept {
    if (m_bytes != other.m_bytes) return m_bytes < other.m_bytes;
    if (m_scope_id != other.m_scope_id) return m_scope_id < other.m_scope_id;
    return m_port < other.m_port;
  }
  bool is_same_host(const ipv6_network_address& other) const noexcept {
    return m_bytes == other.m_bytes && m_scope_id == other.m_scope_id;
  }

  boost::asio::ip::address_v6 ip() const;
  const bytes_type& bytes() const noexcept { return m_bytes; }
  std::uint32_t scope_id() const noexcept { return m_scope_id; }
  std::uint16_t port() const noexcept { return m_port; }
  std::string str() const;
  std::string host_str() const;
  bool is_loopback() const noexcept;
  bool is_local() const noexcept;

  static constexpr address_type get_type_id() noexcept { return address_type::ipv6; }
  static constexpr zone get_zone() noexcept { return zone::public_; }
  static constexpr bool is_blockable() noexcept { return true; }

 private:
  bytes_type m_bytes;
  std::uint32_t m_scope_id;
  std::uint16_t m_port;
};

inline bool operator==(const ipv6_network_address& l, const ipv6_network_address& r) noexcept { return l.equal(r); }
inline bool operator!=(const ipv6_network_address& l, const ipv6_network_address& r) noexcept { return !l.equal(r); }
inline bool operator<(const ipv6_network_address& l, const ipv6_network_address& r) noexcept { return l.less(r); }

// Not an address kind: no type id, zone or port.
class ipv4_network_subnet {
 public:
  constexpr ipv4_network_subnet() noexcept : m_ip(0), m_mask(0) {}
  constexpr ipv4_network_subnet(std::uint32_t ip, std::uint8_t mask) noexcept : m_ip(ip), m_mask(mask) {}

  bool equal(const ipv4_network_subnet& other) const noexcept {
    return subnet() == other.subnet() && m_mask == other.m_mask;
  }
  bool less(const ipv4_network_subnet& other) const noexcept {
    const std::uint32_t a = subnet(), b = other.subnet();
    return a != b ? a < b : m_mask < other.m_mask;
  }

  std::uint32_t ip() const noexcept { return m_ip; }
  std::uint8_t mask() const noexcept { return m_mask; }
  // The address with every bit after the first mask bits (network order) cleared.
  std::uint32_t subnet() const noexcept { return apply_mask(m_ip, m_mask); }
  bool matches(const ipv4_network_address& address) const noexcept {
    return apply_mask(address.ip(), m_mask) == subnet();
  }
  std::string str() const;
  std::string host_str() const;
  bool is_loopback() const noexcept;
  bool is_local() const noexcept;

  static std::uint32_t apply_mask(std::uint32_t ip, std::uint8_t mask) noexcept;

 private:
  std::uint32_t m_ip;
  std::uint8_t m_mask;
};

inline bool operator==(const ipv4_network_subnet& l, const ipv4_network_subnet& r) noexcept { return l.equal(r); }
inline bool operator!=(const ipv4_network_subnet& l, const ipv4_network_subnet& r) noexcept { return !l.equal(r); }
inline bool operator<(const ipv4_network_subnet& l, const ipv4_network_subnet& r) noexcept { return l.less(r); }

// One copyable address of any kind, or none. Copies share one immutable held
// object; any type with the members of `interface` can be held.
class network_address {
 public:
  struct interface {
    virtual ~interface() = default;
    // The argument always has the receiver's dynamic type.
    virtual bool equal(const interface&) const = 0;
    virtual bool less(const interface&) const = 0;
    virtual bool is_same_host(const interface&) const = 0;
    virtual std::string str() const = 0;
    virtual std::string host_str() const = 0;
    virtual bool is_loopback() const = 0;
    virtual bool is_local() const = 0;
    virtual address_type get_type_id() const = 0;
    virtual zone get_zone() const = 0;
    virtual bool is_blockable() const = 0;
    virtual std::uint16_t port() const = 0;
  };

  template <typename T>
  struct implementation final : interface {
    T value;

    explicit implementation(const T& src) : value(src) {}

    static const T& cast(const interface& other) { return static_cast<const implementation<T>&>(other).value; }

    bool equal(const interface& other) const override { return value.equal(cast(other)); }
    bool less(const interface& other) const override { return value.less(cast(other)); }
    bool is_same_host(const interface& other) const override { return value.is_same_host(cast(other)); }
    std::string str() const override { return value.str(); }
    std::string host_str() const override { return value.host_str(); }
    bool is_loopback() const override { return value.is_loopback(); }
    bool is_local() const override { return value.is_local(); }
    address_type get_type_id() const override { return value.get_type_id(); }
    zone get_zone() const override { return value.get_zone(); }
    bool is_blockable() const override { return value.is_blockable(); }
    std::uint16_t port() const override { return value.port(); }
  };

  network_address() noexcept = default;

  template <typename T, typename = std::enable_if_t<!std::is_same<std::decay_t<T>, network_address>::value>>
  network_address(const T& src) : self(std::make_shared<implementation<T>>(src)) {}

  bool equal(const network_address& other) const;
  bool less(const network_address& other) const;
  bool is_same_host(const network_address& other) const;

  std::string str() const { return self ? self->str() : "<none>"; }
  std::string host_str() const { return self ? self->host_str() : "<none>"; }
  bool is_loopback() const { return self ? self->is_loopback() : false; }
  bool is_local() const { return self ? self->is_local() : false; }
  address_type get_type_id() const { return self ? self->get_type_id() : address_type::invalid; }
  zone get_zone() const { return self ? self->get_zone() : zone::invalid; }
  bool is_blockable() const { return self ? self->is_blockable() : false; }
  std::uint16_t port() const { return self ? self->port() : 0; }

  // Typed access; throws std::bad_cast unless the held object is exactly a T.
  template <typename T>
  const T& as() const {
    return as_mutable<T>();
  }

  // For filling an address that has just been built and is not yet shared;
  // every other use is read-only (the held object is shared between copies).
  template <typename T>
  T& as_mutable() const {
    if (!self) throw std::bad_cast{};
    const auto& held = *self;
    if (typeid(held) != typeid(implementation<T>)) throw std::bad_cast{};
    return const_cast<implementation<T>&>(static_cast<const implementation<T>&>(held)).value;
  }

 private:
  std::shared_ptr<const interface> self;
};

inline bool operator==(const network_address& l, const network_address& r) { return l.equal(r); }
inline bool operator!=(const network_address& l, const network_address& r) { return !l.equal(r); }
inline bool operator<(const network_address& l, const network_address& r) { return l.less(r); }
inline bool operator>(const network_address& l, const network_address& r) { return r.less(l); }
inline bool operator<=(const network_address& l, const network_address& r) { return !r.less(l); }
inline bool operator>=(const network_address& l, const network_address& r) { return !l.less(r); }

// The part of every connection's record that the address texts read; the
// TCP server's own connection state derives from it.
struct connection_context_base {
  boost::uuids::uuid m_connection_id;
  network_address m_remote_address;
  bool m_is_income;
  bool m_ssl;
  std::time_t m_started;
  // Traffic: the connection writes these under its own lock, and the node's
  // connection lists read them without it.
  relaxed_atomic<std::time_t> m_last_recv;
  relaxed_atomic<std::time_t> m_last_send;
  relaxed_atomic<std::uint64_t> m_recv_cnt;
  relaxed_atomic<std::uint64_t> m_send_cnt;
  relaxed_atomic<double> m_current_speed_down;
  relaxed_atomic<double> m_current_speed_up;
  relaxed_atomic<double> m_max_speed_down;
  relaxed_atomic<double> m_max_speed_up;

  connection_context_base()
      : m_connection_id(), m_remote_address(), m_is_income(false), m_ssl(false), m_started(std::time(nullptr)) {
    reset_counters();
  }
  connection_context_base(const boost::uuids::uuid& connection_id, const network_address& remote_address,
                          bool is_income, bool ssl = false, std::time_t started = std::time(nullptr))
      : m_connection_id(connection_id),
        m_remote_address(remote_address),
        m_is_income(is_income),
        m_ssl(ssl),
        m_started(started) {
    reset_counters();
  }
  connection_context_base(const connection_context_base&) = default;
  connection_context_base& operator=(const connection_context_base&) = default;
  // A moved context starts a new life: identity kept, clock and counters fresh.
  connection_context_base(connection_context_base&& other) noexcept
      : m_connection_id(other.m_connection_id),
        m_remote_address(std::move(other.m_remote_address)),
        m_is_income(other.m_is_income),
        m_ssl(other.m_ssl),
        m_started(std::time(nullptr)) {
    reset_counters();
  }
  connection_context_base& operator=(connection_context_base&& other) noexcept {
    m_connection_id = other.m_connection_id;
    m_remote_address = std::move(other.m_remote_address);
    m_is_income = other.m_is_income;
    m_ssl = other.m_ssl;
    m_started = std::time(nullptr);
    reset_counters();
    return *this;
  }

 private:
  void reset_counters() noexcept {
    m_last_recv = 0;
    m_last_send = 0;
    m_recv_cnt = 0;
    m_send_cnt = 0;
    m_current_speed_down = 0;
    m_current_speed_up = 0;
    m_max_speed_down = 0;
    m_max_speed_up = 0;
  }
};

// How far a connection's peer has left it, as peer_ended tells.
enum class peer_end {
  none,     // it is there, or the node still owes it something
  gone,     // it has left and is owed nothing (i_service_endpoint::peer_gone)
  leaving,  // it ended, is owed nothing, and the node has yet to read or act on its end
};

// What a protocol handler may ask of the connection that carries it.
struct i_service_endpoint {
  virtual bool do_send(byte_slice message) = 0;
  virtual bool close(bool wait = false) = 0;
  virtual bool send_done() = 0;
  virtual bool call_run_once_service_io() = 0;
  virtual bool request_callback() = 0;
  virtual boost::asio::io_context& get_io_context() = 0;
  virtual bool add_ref() = 0;
  virtual bool release() = 0;
  // True while the connection's unsent output is past its bound: a handler
  // leaves the rest of its input until the connection calls it again.
  virtual bool output_backlogged() { return false; }
  // Whether the peer has left, even if the node has not read it yet: it reset
  // the connection, or it shut its sending side and the node owes it nothing,
  // no byte it sent waiting unread or unanswered and no answer unsent. A peer
  // that shut its side but still reads its answer cannot be told from one
  // that closed until the answer goes out. Takes no lock: the caller keeps
  // the socket from closing meanwhile.
  virtual bool peer_gone() { return peer_ended() == peer_end::gone; }
  // As peer_gone, and `leaving` for a peer that ended whose connection gives
  // up its place once the node has read and acted on its end: over TLS its
  // closing message is input, which may wait unread, or read and not yet
  // acted on, behind the node's other work. A peer with a request unread,
  // taken or running, or an answer not yet with the kernel, is `none`.
  virtual peer_end peer_ended() { return peer_end::none; }
  // The peer has shut its sending side or reset, read by the node or not.
  virtual bool peer_closed() { return false; }
  // Says that the output the handler queues next answers all the input it
  // has taken: once that output is written, the peer is owed nothing.
  virtual void next_send_answers_all() {}

 protected:
  virtual ~i_service_endpoint() = default;
};

struct i_connection_filter {
  virtual bool is_remote_host_allowed(const network_address& address, std::time_t* t = nullptr) = 0;

 protected:
  virtual ~i_connection_filter() = default;
};

enum class admission { admit, refuse, wait };

struct i_connection_limit {
  virtual bool is_host_limit(const network_address& address) = 0;
  // As is_host_limit, but `wait` (when `may_wait`) where a limit is met by
  // connections whose peers have ended and which are about to give up their
  // places (peer_end::leaving), while fewer wait for them. A connection told
  // `wait` waits, and is counted as waiting, until a recheck of its answers
  // admit or refuse, or it abandons the wait. Refused, it is logged as ever.
  virtual admission admit(const network_address& address, bool may_wait) {
    (void)may_wait;
    return is_host_limit(address) ? admission::refuse : admission::admit;
  }
  // A waiting connection asks again; with `may_wait` false its wait ends.
  virtual admission recheck(const network_address& address, bool may_wait) {
    (void)may_wait;
    return is_host_limit(address) ? admission::refuse : admission::admit;
  }
  // A waiting connection closes without asking again.
  virtual void abandon_wait(const network_address& address) { (void)address; }

 protected:
  virtual ~i_connection_limit() = default;
};

std::string print_connection_context(const connection_context_base& ctx);
std::string print_connection_context_short(const connection_context_base& ctx);
// Writes "[<address> INC] " or "[<address> OUT] ", the prefix of per-connection log lines.
std::ostream& operator<<(std::ostream& out, const connection_context_base& ctx);

}  // namespace net_utils
}  // namespace tesso
