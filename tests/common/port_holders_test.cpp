// Who holds a local TCP port: read from socket tables written as the kernel
// writes them, and from the machine's own tables for sockets made here.

#include "common/platform/port_holders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/ports.h"
#include "helpers/wait.h"

namespace {

using platform::port_holder;
using kind = port_holder::kind;

// The parser has to step over this first line, and the IPv6 table has its own wider one.
const std::string v4_heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string v6_heading =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One row: the local and remote address:port fields and the state, in hex.
std::string row(const char* local, const char* remote, const char* state) {
  // Only the first three fields vary between cases. The trailing newline lets rows be joined
  // directly into a table.
  return std::string("   0: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  1000        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(PortHolders, ReadFromTheSocketTables) {
  // The address is passed in network byte order but the port in host order, so only the address
  // goes through htonl.
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  const std::uint16_t port = 0x1F90;  // 8080
  struct table_case {
    const char* what;
    bool ipv6;
    std::vector<std::string> rows;
    kind expected;
    // Filled in for connections only; a listener or an unknown holder leaves it empty.
    std::string state;
  };
  const std::vector<table_case> cases = {
      {"nothing on the port", false, {row("0100007F:1F91", "00000000:0000", "0A")}, kind::unknown, ""},
      {"a listener on the address", false, {row("0100007F:1F90", "00000000:0000", "0A")}, kind::listener, ""},
      {"a listener on any address", false, {row("00000000:1F90", "00000000:0000", "0A")}, kind::listener, ""},
      {"a listener on another address", false, {row("0100000A:1F90", "00000000:0000", "0A")}, kind::unknown, ""},
      {"a closed connection", false, {row("0100007F:1F90", "0100007F:9C40", "06")}, kind::connection, "TIME-WAIT"},
      {"an open connection before a closed one",
       false,
       {row("0100007F:1F90", "0100007F:9C40", "06"), row("0100007F:1F90", "0100007F:9C41", "01")},
       kind::connection,
       "ESTABLISHED"},
      {"a listener before any connection",
       false,
       {row("0100007F:1F90", "0100007F:9C40", "01"), row("00000000:1F90", "00000000:0000", "0A")},
       kind::listener,
       ""},
      {"the remote end on the port is another's",
       false,
       {row("0100007F:9C40", "0100007F:1F90", "06")},
       kind::unknown,
       ""},
      {"an IPv6 listener on any address",
       true,
       {row("00000000000000000000000000000000:1F90", "00000000000000000000000000000000:0000", "0A")},
       kind::listener,
       ""},
      {"a connection on the mapped address",
       true,
       {row("0000000000000000FFFF00000100007F:1F90", "0000000000000000FFFF00000100007F:9C40", "08")},
       kind::connection,
       "CLOSE-WAIT"},
      {"a connection on ::1",
       true,
       {row("00000000000000000000000001000000:1F90", "00000000000000000000000001000000:9C40", "01")},
       kind::unknown,
       ""},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = c.ipv6 ? v6_heading : v4_heading;
    // Inside this loop the variable hides the function row().
    for (const std::string& row : c.rows) table += row;
    const port_holder holder = platform::tcp_port_holder_in(table, c.ipv6, loopback, port);
    EXPECT_EQ(holder.what, c.expected);
    EXPECT_EQ(holder.state, c.state);
  }
  // The heading alone, or nothing read.
  EXPECT_EQ(platform::tcp_port_holder_in(v4_heading, false, loopback, port).what, kind::unknown);
  EXPECT_EQ(platform::tcp_port_holder_in("", false, loopback, port).what, kind::unknown);
}

// Address and port are both stored in network byte order; the port argument is in host order.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
int tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Port 0 asks the kernel to pick a free port, which the caller must then look up.
bool bind_to(int fd, std::uint16_t port) {
  const sockaddr_in address = loopback_address(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

TEST(PortHolders, SocketsOfThisProcess) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  const std::uint16_t port = zeld_test::free_port();
  EXPECT_EQ(platform::tcp_port_holder(loopback, port).what, kind::unknown);

  const int server = tcp_socket();
  ASSERT_TRUE(bind_to(server, 0));
  ASSERT_EQ(::listen(server, 1), 0);
  sockaddr_in server_address{};
  socklen_t size = sizeof(server_address);
  // The server was bound to port 0, so the port to connect to is known only after this call.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&server_address), &size), 0);

  // A client on `port` as its own end, open, then closed from its end first.
  const int client = tcp_socket();
  // Binding before connect fixes the client's local port; otherwise the kernel would choose one
  // and the lookup on `port` would find nothing.
  ASSERT_TRUE(bind_to(client, port));
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&server_address), sizeof(server_address)), 0);
  // The kernel completes the connection from the listen queue, so connect can return before accept
  // is called and one thread can play both ends.
  const int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  port_holder holder = platform::tcp_port_holder(loopback, port);
  EXPECT_EQ(holder.what, kind::connection);
  EXPECT_EQ(holder.state, "ESTABLISHED");
  ::close(client);
  char byte = 0;
  // Read returns 0 once the client's close has arrived. Waiting for that before closing this end
  // makes the client the side that closed first, and that side is the one that enters TIME-WAIT.
  EXPECT_EQ(::read(accepted, &byte, 1), 0);
  ::close(accepted);
  // The kernel finishes the close on its own time, so the state is polled. The entry outlives the
  // descriptor, which is already closed.
  EXPECT_TRUE(zeld_test::wait_until([&] { return platform::tcp_port_holder(loopback, port).state == "TIME-WAIT"; }));
  EXPECT_EQ(platform::tcp_port_holder(loopback, port).what, kind::connection);

  const std::uint16_t listened = ntohs(server_address.sin_port);
  EXPECT_EQ(platform::tcp_port_holder(loopback, listened).what, kind::listener);
  // Asking with address 0, any address, also finds a listener bound to loopback alone.
  EXPECT_EQ(platform::tcp_port_holder(0, listened).what, kind::listener);
  ::close(server);
}

}  // namespace
