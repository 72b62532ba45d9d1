#pragma once
// The TCP socket under a connection's reads, plain or TLS. Its asynchronous
// reads take the peer's bytes out of the kernel only in a step of their own,
// which first marks the socket as holding input, until its reader comes back
// for more or says it has answered them: so a look from another thread (the
// server's connection limits) can tell a peer whose bytes wait for the node,
// in the kernel or already read, from one that the node has heard out. A read
// that asio performed by itself would take the bytes unseen, and its
// completion may then wait long behind other work.

#include <sys/uio.h>

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tesso {
namespace net_utils {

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
    const std::uint64_t taken = m_takes.load();
    return m_settled.load() != taken;
  }
  // The reader is done with every byte taken so far.
  void settle_input() noexcept { m_settled.store(m_takes.load()); }
  // The bytes written into the socket (sent, or queued to be), as the kernel
  // counts them at this moment, from an origin of its own: a caller compares
  // two counts. False when the kernel does not say.
  bool written(std::uint64_t& bytes) const noexcept;

  // As the socket's own, but the bytes are taken here: at once when the
  // kernel has some (the handler then runs as if posted), else once the
  // socket is readable, in the handler's executor. A read of nothing is the
  // TLS stream's way to complete with input it buffered: it takes nothing.
  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (boost::asio::buffer_size(buffers) == 0) {
      base::async_read_some(buffers, std::forward<Handler>(handler));
      return;
    }
    settle_input();  // its reader is done with what it took before
    read_step<MutableBuffers, std::decay_t<Handler>> step{this, buffers, std::forward<Handler>(handler)};
    boost::system::error_code ec;
    const std::size_t n = step.take(ec);
    if (ec == boost::asio::error::would_block) {
      step.wait();
      return;
    }
    const auto executor = boost::asio::get_associated_executor(step.handler, get_executor());
    boost::asio::post(executor, [h = std::move(step.handler), ec, n]() mutable { h(ec, n); });
  }

 private:
  static constexpr std::size_t max_pieces = 16;

  template <class MutableBuffers, class Handler>
  struct read_step {
    tracked_socket* socket;
    MutableBuffers buffers;
    Handler handler;

    std::size_t take(boost::system::error_code& ec) {
      iovec pieces[max_pieces];
      std::size_t count = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers) && count < max_pieces; ++it) {
        const boost::asio::mutable_buffer b(*it);
        if (b.size() != 0) pieces[count++] = iovec{b.data(), b.size()};
      }
      return socket->take(pieces, count, ec);
    }
    void wait() {
      tracked_socket* s = socket;
      const auto executor = boost::asio::get_associated_executor(handler, s->get_executor());
      s->async_wait(wait_read, boost::asio::bind_executor(executor, std::move(*this)));
    }
    void operator()(const boost::system::error_code& waited) {
      boost::system::error_code ec = waited;
      std::size_t n = 0;
      if (!ec) {
        n = take(ec);
        if (ec == boost::asio::error::would_block) {
          wait();
          return;
        }
      }
      handler(ec, n);
    }
  };

  // One non-blocking receive into `pieces`; would_block when the kernel has
  // nothing, eof when the peer has closed its side.
  std::size_t take(iovec* pieces, std::size_t count, boost::system::error_code& ec);

  // Takes begun, and the count of them whose bytes are settled.
  std::atomic<std::uint64_t> m_takes{0};
  std::atomic<std::uint64_t> m_settled{0};
};

}  // namespace net_utils
}  // namespace tesso
