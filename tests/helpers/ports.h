#pragma once
// Ports for listeners a test hands to a program or a server it starts. The
// kernel's "bind to 0" answer is free only until someone else binds it, and
// ephemeral ports are reused at once by outgoing connections and by other
// tests. So ports come from below the ephemeral range, and each one is held by
// an flock() on a file named after it for as long as this process lives: two
// test processes (C++ or the Python functional framework, which takes the same
// locks) never hand out the same port at once, and a restart of a node on a
// fresh port never finds its old one given away.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace zeld_test {

namespace ports_detail {

// [first, last) below the ephemeral range.
inline std::pair<unsigned, unsigned> range() {
  unsigned low = 32768, high = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  if (!(in >> low >> high) || low < 12000) low = 32768;
  return {low - 10000, low};
}

inline bool bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Takes the lock of `port`; the descriptor stays open until the process ends
// (a port found in use stays locked too: nobody here may have it).
inline bool lock(std::uint16_t port) {
  const std::string dir = "/tmp/zeld-test-ports";
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 01777);
  const std::string file = dir + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace ports_detail

// A port on 127.0.0.1 that nobody listens on, held for this process alone.
inline std::uint16_t free_port() {
  static std::mutex mutex;
  static const auto span = ports_detail::range();
  static unsigned next = [] {
    std::random_device rd;
    return span.first + (rd() ^ static_cast<unsigned>(::getpid())) % (span.second - span.first);
  }();
  std::lock_guard<std::mutex> guard(mutex);
  for (unsigned tries = 0; tries < span.second - span.first; ++tries) {
    const auto port = static_cast<std::uint16_t>(next);
    next = next + 1 < span.second ? next + 1 : span.first;
    if (ports_detail::lock(port) && ports_detail::bindable(port)) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace zeld_test
