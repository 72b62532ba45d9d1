#include "common/platform/port_holders.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

// The kernel's TCP states by number (include/net/tcp_states.h).
const char* state_name(unsigned long state) {
  static constexpr std::array<const char*, 12> names = {"",           "ESTABLISHED", "SYN-SENT",  "SYN-RECV",
                                                        "FIN-WAIT-1", "FIN-WAIT-2",  "TIME-WAIT", "CLOSE",
                                                        "CLOSE-WAIT", "LAST-ACK",    "LISTEN",    "CLOSING"};
  return state < names.size() ? names[state] : "";
}

constexpr unsigned long listen_state = 0x0A;
constexpr unsigned long time_wait_state = 0x06;

// A listener first: it is the one to name; then a connection still open,
// which holds the port longer than one in TIME-WAIT.
int rank(const port_holder& holder) {
  if (holder.what == port_holder::kind::listener) return 3;
  if (holder.what == port_holder::kind::unknown) return 0;
  return holder.state == state_name(time_wait_state) ? 1 : 2;
}

bool hex_word(const std::string& text, std::uint32_t& out) {
  if (text.size() != 8) return false;
  char* end = nullptr;
  out = static_cast<std::uint32_t>(std::strtoul(text.c_str(), &end, 16));
  return end == text.c_str() + text.size();
}

// Whether a socket on the address `hex` (the table's hex words, each the
// kernel's native value of 32 bits of the address) takes `ip`'s port too:
// the same address, or either one any address. An IPv6 socket does so on
// "::" or on `ip` mapped ("::ffff:a.b.c.d").
bool same_or_any(const std::string& hex, bool ipv6, std::uint32_t ip) {
  std::uint32_t words[4] = {};
  const std::size_t count = ipv6 ? 4 : 1;
  if (hex.size() != 8 * count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!hex_word(hex.substr(8 * i, 8), words[i])) return false;
  if (!ipv6) return words[0] == ip || words[0] == 0 || ip == 0;
  if (words[0] != 0 || words[1] != 0) return false;
  if (words[2] == 0 && words[3] == 0) return true;
  return words[2] == htonl(0xFFFF) && (words[3] == ip || ip == 0);
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

port_holder tcp_port_holder_in(const std::string& table, bool ipv6, std::uint32_t ip, std::uint16_t port) {
  port_holder best;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state_hex;
    if (!(fields >> slot >> local >> remote >> state_hex)) continue;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long local_port = std::strtoul(local.c_str() + colon + 1, &end, 16);
    if (local_port != port || !same_or_any(local.substr(0, colon), ipv6, ip)) continue;
    const unsigned long state = std::strtoul(state_hex.c_str(), &end, 16);
    port_holder found;
    found.what = state == listen_state ? port_holder::kind::listener : port_holder::kind::connection;
    if (found.what == port_holder::kind::connection) found.state = state_name(state);
    if (rank(found) > rank(best)) best = found;
  }
  return best;
}

port_holder tcp_port_holder(std::uint32_t ip, std::uint16_t port) {
  const port_holder v4 = tcp_port_holder_in(read_file("/proc/net/tcp"), false, ip, port);
  if (v4.what == port_holder::kind::listener) return v4;
  const port_holder v6 = tcp_port_holder_in(read_file("/proc/net/tcp6"), true, ip, port);
  return rank(v6) > rank(v4) ? v6 : v4;
}

}  // namespace platform
