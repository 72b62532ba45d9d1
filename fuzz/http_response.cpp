// The HTTP client's response reader, fed by a transport that hands the input
// out in pieces whose sizes its first byte chooses. Two requests run, so that
// what is left of one answer meets the next; a 401 makes the client answer a
// digest challenge.
#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tesso/net/http_client.h"
#include "quiet_logs.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {

struct piece_transport {
  std::string_view input;
  std::size_t piece = 1;
  bool connected = false;

  void set_ssl(ssl_options_t) {}
  bool connect(const std::string&, const std::string&, std::chrono::milliseconds) {
    connected = true;
    return true;
  }
  bool disconnect() {
    connected = false;
    return true;
  }
  bool is_connected(bool* ssl = nullptr) {
    if (connected && ssl) *ssl = false;
    return connected;
  }
  bool send(boost::string_ref, std::chrono::milliseconds) { return true; }
  bool recv(std::string& buf, std::chrono::milliseconds) {
    // An exhausted input is the server closing the connection.
    buf.assign(input.substr(0, piece));
    input.remove_prefix(buf.size());
    return true;
  }
  std::uint64_t get_bytes_sent() const { return 0; }
  std::uint64_t get_bytes_received() const { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  http_simple_client_template<piece_transport> client;
  client.set_server("h", "1", login("rpcuser", "rpcpass"), ssl_options_t{});
  client.get_net_client().piece = 1 + data[0] % 64;
  client.get_net_client().input = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  for (int i = 0; i < 2; ++i) {
    const http_response_info* info = nullptr;
    (void)client.invoke_get("/json_rpc", std::chrono::seconds(1), {}, &info);
  }
  return 0;
}
