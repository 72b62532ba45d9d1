#pragma once
// The TCP socket under a connection's reads, plain or TLS. Each receive of
// its asynchronous reads first marks the socket as holding input, until its
// reader comes back for more or says it has answered it: so a look from
// another thread (the server's connection limits) can tell a peer whose bytes
// wait for the node, in the kernel or already read, from one that the node
// has heard out. A receive that asio performed by itself would take the bytes
// unseen, and its completion may then wait long behind other work.

#include <sys/uio.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

// Asio's own receive operation, which needs the public headers above first.
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/version.hpp>

// The receive below stands in for one of asio's internal classes, whose shape
// is that of this release: another one must be checked against it first.
static_assert(BOOST_VERSION / 100 == 1074, "tracked_socket replaces asio 1.74's reactive receive: check it anew");

namespace tesso {
namespace net_utils {

class tracked_socket;

// The buffers of one read of a tracked socket: asio's receive into them is
// the socket's own take (below), on asio's speculative path and its reactor,
// with no registration of the socket beyond asio's own.
struct tracked_read_buffers {
  static constexpr std::size_t max_pieces = 16;
  template <class MutableBuffers>
  tracked_read_buffers(tracked_socket* s, const MutableBuffers& buffers) : socket(s) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < max_pieces; ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) pieces[count++] = b;
    }
  }
  const boost::asio::mutable_buffer* begin() const noexcept { return pieces; }
  const boost::asio::mutable_buffer* end() const noexcept { return pieces + count; }

  tracked_socket* socket;
  boost::asio::mutable_buffer pieces[max_pieces];
  std::size_t count = 0;
};

class tracked_socket : public boost::asio::ip::tcp::socket {
  using base = boost::asio::ip::tcp::socket;

 public:
  using base::base;
  tracked_socket(base&& socket) noexcept : base(std::move(socket)) {}
  tracked_socket(tracked_socket&& other) noexcept : base(std::move(other)) {}
  tracked_socket& operator=(tracked_socket&& other) noexcept {
    base::operator=(std::move(other));
    settle_input();
    return *this;
  }
  tracked_socket& operator=(base&& socket) noexcept {
    base::operator=(std::move(socket));
    settle_input();
    return *this;
  }

  // Whether bytes that a read took are still with their reader: it has not
  // asked for more, nor settled them, since. Takes no lock.
  bool holds_input() const noexcept {
    const std::uint64_t begun = m_takes.load();
    return m_settled.load() != begun;
  }
  // The reader is done with every byte taken so far.
  void settle_input() noexcept { m_settled.store(m_takes.load()); }
  // The bytes taken so far.
  std::uint64_t taken() const noexcept { return m_taken.load(std::memory_order_relaxed); }
  // The bytes written into the socket (sent, or queued to be), as the kernel
  // counts them at this moment, from an origin of its own: a caller compares
  // two counts. False when the kernel does not say.
  bool written(std::uint64_t& bytes) const noexcept;
  // Whether the kernel holds none of the socket's output unsent or
  // unacknowledged; false when it does not say.
  bool output_delivered() const noexcept;

  // As the socket's own, but each receive is a take of the socket's. A read
  // of nothing is the TLS stream's way to complete with input it buffered:
  // it takes nothing.
  template <class MutableBuffers, class Handler>
  decltype(auto) async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (boost::asio::buffer_size(buffers) == 0) return base::async_read_some(buffers, std::forward<Handler>(handler));
    settle_input();  // its reader is done with what it took before
    return base::async_read_some(tracked_read_buffers(this, buffers), std::forward<Handler>(handler));
  }

  // One non-blocking receive into `pieces`; would_block when the kernel has
  // nothing, eof when the peer has closed its side. Neither is input held.
  std::size_t take(iovec* pieces, std::size_t count, boost::system::error_code& ec);

 private:
  // Takes begun, and the count of them whose bytes are settled.
  std::atomic<std::uint64_t> m_takes{0};
  std::atomic<std::uint64_t> m_settled{0};
  std::atomic<std::uint64_t> m_taken{0};  // one writer: reads of a socket never overlap
};

}  // namespace net_utils
}  // namespace tesso

namespace boost {
namespace asio {
namespace detail {

// The reactor's receive of a tracked read: a take of its socket's, in place
// of asio's own non-blocking receive; the rest (completion, speculation,
// registration) is asio's.
template <>
class reactive_socket_recv_op_base<tesso::net_utils::tracked_read_buffers> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type, socket_ops::state_type,
                               const tesso::net_utils::tracked_read_buffers& buffers, socket_base::message_flags,
                               func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func), buffers_(buffers) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    iovec pieces[tesso::net_utils::tracked_read_buffers::max_pieces];
    for (std::size_t i = 0; i < o->buffers_.count; ++i)
      pieces[i] = iovec{o->buffers_.pieces[i].data(), o->buffers_.pieces[i].size()};
    o->bytes_transferred_ = o->buffers_.socket->take(pieces, o->buffers_.count, o->ec_);
    if (o->ec_ == boost::asio::error::would_block) return not_done;
    // As asio's own: after an end, no speculative receive until the reactor says so.
    return o->bytes_transferred_ == 0 ? done_and_exhausted : done;
  }

 private:
  tesso::net_utils::tracked_read_buffers buffers_;
};

}  // namespace detail
}  // namespace asio
}  // namespace boost
