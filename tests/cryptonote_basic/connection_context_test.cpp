// The per-command body caps, alone and as a levin node applies them to a
// connection that has not completed its handshake.

#include <gtest/gtest.h>

#include <limits>

#include "cryptonote_basic/connection_context.h"
#include "logging/log_fixture.h"
#include "tesso/levin_test_support.h"

namespace {

using cryptonote::cryptonote_connection_context;
using namespace std::chrono_literals;

TEST(ConnectionContext, MaxBytesPerCommand) {
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  const std::pair<int, std::uint64_t> table[] = {
      {1001, 65536},   {1002, 65536},     {1003, 4096}, {1007, 4096},   {2001, 134217728}, {2002, 134217728},
      {2003, 2097152}, {2004, 134217728}, {2005, none}, {2006, 524288}, {2007, 4194304},   {2008, 4194304},
      {2009, 1048576}, {2010, 4194304},   {0, none},    {1004, none},   {2011, none},      {-1, none},
  };
  for (const auto& [command, limit] : table)
    EXPECT_EQ(cryptonote_connection_context::get_max_bytes(command), limit) << command;
}

TEST(ConnectionContext, HandshakeStateIsTheFirstState) {
  cryptonote_connection_context ctx;
  EXPECT_EQ(ctx.m_state, cryptonote_connection_context::state_before_handshake);
  EXPECT_FALSE(ctx.handshake_complete());
  ctx.m_state = cryptonote_connection_context::state_normal;
  EXPECT_TRUE(ctx.handshake_complete());
}

class PreHandshakeCaps : public LogFixture {
 protected:
  levin_test::node<cryptonote_connection_context> peer;
};

TEST_F(PreHandshakeCaps, PingAndSupportFlagBodiesAreCappedBeforeTheHandshake) {
  el::Loggers::setCategories("net:ERROR", true);
  for (const std::uint32_t command : {1003u, 1007u}) {
    {
      tcp_test::client ok(static_cast<unsigned short>(peer.server.get_bound_port()));
      ok.send(levin_test::invoke_frame(command, std::string(4096, 'p')));
      const std::string reply = ok.read(33 + 4096, 10s);
      EXPECT_EQ(levin_test::read_header(reply).command, command);
      EXPECT_EQ(reply.size(), 33u + 4096u);
    }
    tcp_test::client big(static_cast<unsigned short>(peer.server.get_bound_port()));
    capture->take();
    big.send(levin_test::invoke_frame(command, std::string(4097, 'p')));
    EXPECT_TRUE(big.closed_by_peer(10s)) << command;
    bool logged = false;
    for (const auto& r : capture->take())
      logged = logged || r.message.find("m_max_packet_size = 4096, packet header received 4097, command " +
                                        std::to_string(command)) != std::string::npos;
    EXPECT_TRUE(logged) << command;
  }
  // other bodies are held to the pre-handshake limit
  tcp_test::client big(static_cast<unsigned short>(peer.server.get_bound_port()));
  big.send(levin_test::frame(2002, "", tesso::levin::LEVIN_PACKET_REQUEST, false, 0, 1, 262145));
  EXPECT_TRUE(big.closed_by_peer(10s));
  EXPECT_EQ(peer.cmd.take().size(), 2u);
}

}  // namespace
