#pragma once
// Shared pieces of the console command tests: captured standard output, an
// executor in RPC mode for a port on 127.0.0.1, JSON-RPC reply bodies and a
// port nobody listens on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/rpc_command_executor.h"
#include "tesso/net/net_ssl.h"

namespace console_test {

// What `fn` printed on standard output, and its result.
struct printed {
  bool result = false;
  std::string out;
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
};

inline printed printed_by(const std::function<bool()>& fn) {
  printed p;
  testing::internal::CaptureStdout();
  p.result = fn();
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// A JSON body without its layout, for looking up members by text (the values
// the tests send hold no blanks).
inline std::string flat(const std::string& body) {
  std::string out;
  for (char c : body)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out.push_back(c);
  return out;
}

inline std::uint32_t loopback_ip() { return htonl(INADDR_LOOPBACK); }

inline std::unique_ptr<daemonize::t_rpc_command_executor> rpc_executor(std::uint16_t port) {
  return std::make_unique<daemonize::t_rpc_command_executor>(loopback_ip(), port, boost::none,
                                                             tesso::net_utils::ssl_options_t{}, true, nullptr);
}

inline std::string jsonrpc_result(const std::string& result) {
  return R"({"jsonrpc":"2.0","id":"0","result":)" + result + "}";
}

// A port of 127.0.0.1 that was free a moment ago and has no listener.
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace console_test
