// The levin handler fed a byte stream in pieces whose sizes the input's first
// byte chooses: frames, fragments, noise, requests, and responses to invokes
// this side has sent. Nothing may crash, leak or wait for ever.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "tesso/net/levin_base.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "quiet_logs.h"

namespace {

// One context serves a whole input, so a state change made by one request is still there for every
// later frame of that input.
struct context : tesso::net_utils::connection_context_base {
  int m_state = 0;
  bool handshake_complete() const noexcept { return m_state != 0; }
  static std::uint64_t get_max_bytes(int command) noexcept {
    // Command 1002 gets a small limit so that short inputs can declare a body above it; the other
    // commands have none here.
    return command == 1002 ? 4096 : std::numeric_limits<std::uint64_t>::max();
  }
};

struct commands : tesso::levin::levin_commands_handler<context> {
  int invoke(int command, const tesso::span<const std::uint8_t> body, tesso::byte_stream& response,
             context& ctx) override {
    // Echoing the body lets the input choose the response bytes as well as the request.
    response.write(body);
    if (command == 1001) ctx.m_state = 1;
    // The result varies with the command: 1001 gives 1, 1002 gives -1 and 1003 gives 0, so success
    // and error codes both occur.
    return command % 3 - 1;
  }
  int notify(int, const tesso::span<const std::uint8_t>, context&) override { return 1; }
};

struct endpoint : tesso::net_utils::i_service_endpoint {
  bool do_send(tesso::byte_slice) override { return true; }
  bool close(bool) override { return true; }
  bool send_done() override { return true; }
  bool call_run_once_service_io() override { return false; }
  bool request_callback() override { return false; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  boost::asio::io_context io;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // A piece is 1 to 128 bytes, never 0, which would keep the loop below from advancing: a first
  // byte of 200 gives 73.
  const std::size_t piece = 1 + data[0] % 128;
  const unsigned pending = data[1] % 4;  // invokes awaiting a response
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  // It holds no state, so sharing it between inputs carries nothing over; the registry, endpoint
  // and context are made afresh.
  static commands handler_of_commands;
  tesso::levin::async_protocol_handler_config<context> registry;
  registry.set_commands_handler(&handler_of_commands);
  endpoint ep;
  context ctx;
  {
    // The inner block destroys the connection before the endpoint, registry and context it was
    // given.
    tesso::levin::async_protocol_handler<context> conn(&ep, registry, ctx);
    conn.register_connection();
    // The commands are 1001, 1002 and 1003 in turn, sent before any input is read so that a
    // response frame can find an invoke waiting.
    for (unsigned i = 0; i < pending; ++i) {
      if (!conn.start_outer_call()) break;
      conn.async_invoke(1001 + static_cast<int>(i), tesso::levin::message_writer{},
                        [](int, tesso::span<const std::uint8_t>, context&) {});
    }
    for (std::size_t at = 0; at < input.size(); at += piece) {
      const std::string_view p = input.substr(at, piece);
      if (!conn.handle_recv(p.data(), p.size())) break;
    }
    // Invokes the input left unanswered are ended here, while the connection and its context still
    // exist.
    conn.cancel_pending_invokes();
  }
  return 0;
}
