#pragma once
// Reading a test's socket with a deadline. A receive timeout on the socket
// bounds nothing under a blocking read that polls again when it fires, so
// every wait here is a poll(2) with what is left of one scaled limit.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <string>

#include "helpers/wait.h"

namespace zeld_test {

struct socket_read {
  std::string bytes;
  bool closed = false;  // the peer closed or reset the connection
};

constexpr std::size_t until_close = std::numeric_limits<std::size_t>::max();

// Reads `fd` until `n` bytes came (until_close: until the peer closes), the
// peer closed, or the scaled `limit` passed.
inline socket_read read_within(int fd, std::size_t n, std::chrono::milliseconds limit = default_wait_limit) {
  socket_read out;
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (out.bytes.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - out.bytes.size()), 0);
    if (r <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// The first bytes that come, at most `max`: empty when the peer closed or
// nothing came within the scaled `limit`.
inline std::string read_some_within(int fd, std::size_t max, std::chrono::milliseconds limit = default_wait_limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(scaled(limit).count())) <= 0) return {};
  std::string out(max, '\0');
  const ssize_t r = ::recv(fd, &out[0], max, 0);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

}  // namespace zeld_test
