#include "tesso/net/tracked_socket.h"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>

extern "C" int tesso_tcp_bytes_written(int fd, std::uint64_t* bytes);
extern "C" int tesso_tcp_bytes_unsent(int fd, int* bytes);

namespace tesso {
namespace net_utils {

bool tracked_socket::written(std::uint64_t& bytes) const noexcept {
  return tesso_tcp_bytes_written(const_cast<tracked_socket*>(this)->native_handle(), &bytes) == 0;
}

bool tracked_socket::output_delivered() const noexcept {
  int unsent = 0;
  return tesso_tcp_bytes_unsent(const_cast<tracked_socket*>(this)->native_handle(), &unsent) == 0 && unsent == 0;
}

std::size_t tracked_socket::take(iovec* pieces, std::size_t count, boost::system::error_code& ec) {
  // Marked before the bytes leave the kernel: a look in between sees them in one place or the other.
  m_takes.fetch_add(1);
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t got = ::recvmsg(native_handle(), &message, MSG_DONTWAIT);
    if (got > 0) {
      m_taken.store(m_taken.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(got),
                    std::memory_order_relaxed);
      ec.clear();
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      settle_input();  // an end is owed no answer
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      settle_input();  // nothing taken
      ec = boost::asio::error::would_block;
    } else {
      ec.assign(errno, boost::asio::error::get_system_category());
    }
    return 0;
  }
}

}  // namespace net_utils
}  // namespace tesso
