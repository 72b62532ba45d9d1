/* What the kernel counts of a TCP socket's output. A C unit of its own: the
   kernel's record of the socket and the C library's (which asio's headers
   bring into every C++ unit) cannot meet in one unit, and the C library's
   lacks the count of bytes acknowledged. */
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

/* The bytes written into the socket so far: those the peer acknowledged,
   then those still queued. Read in that order, an acknowledgement between
   the two reads can only make the sum smaller than it is. */
int tesso_tcp_bytes_written(int fd, uint64_t* bytes) {
  struct tcp_info info;
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return -1;
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return -1;
  *bytes = info.tcpi_bytes_acked + (uint64_t)queued;
  return 0;
}

/* The bytes of the socket's output that the peer has not acknowledged. */
int tesso_tcp_bytes_unsent(int fd, int* bytes) { return ioctl(fd, SIOCOUTQ, bytes); }
