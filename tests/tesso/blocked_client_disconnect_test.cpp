#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

#include "logging/log_fixture.h"
#include "tesso/net/net_helper.h"

namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

class BlockedClientDisconnect : public LogFixture {};

// A socket that is open but was never connected: shutting it down fails,
// and the client must say why instead of only returning false.
TEST_F(BlockedClientDisconnect, FailedShutdownIsLogged) {
  el::Loggers::setCategories("net:WARNING", true);
  boost::asio::io_context io;
  tesso::net_utils::blocked_mode_client client;
  client.set_ssl(tesso::net_utils::ssl_options_t{});
  client.use_connector([&io](const std::string&, const std::string&, boost::asio::steady_timer&) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    boost::promise<tcp::socket> result;
    result.set_value(std::move(socket));
    return result.get_future();
  });
  ASSERT_TRUE(client.connect("127.0.0.1", "0", 5s));
  capture->take();
  EXPECT_FALSE(client.disconnect());
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Warning);
  EXPECT_EQ(records[0].message.rfind("Failed to disconnect: ", 0), 0u) << records[0].message;
}

}  // namespace
