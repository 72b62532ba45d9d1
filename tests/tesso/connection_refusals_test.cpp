#include "tesso/net/connection_refusals.h"

#include <gtest/gtest.h>

using tesso::net_utils::connection_refusals;
using namespace std::chrono_literals;

namespace {

TEST(ConnectionRefusals, FirstOfEachHostAtOnceThenOneAMinuteWithTheCountBetween) {
  connection_refusals log;
  const auto t0 = connection_refusals::clock::now();
  const std::string host = "3 open from this host, at rpc-max-connections-per-private-ip=3";
  const std::string total = "100 open in all, at rpc-max-connections=100";
  const struct {
    std::chrono::seconds at;
    const char* host;
    const std::string& why;
    std::string line;
  } steps[] = {
      {0s, "127.0.0.1", host, "RPC connection from 127.0.0.1 refused: " + host},
      {1s, "127.0.0.1", host, ""},
      // another host has a minute of its own; another limit of the same host has not
      {2s, "127.0.0.2", total, "RPC connection from 127.0.0.2 refused: " + total},
      {3s, "127.0.0.1", total, ""},
      {59s, "127.0.0.1", host, ""},
      {60s, "127.0.0.1", host,
       "RPC connection from 127.0.0.1 refused: " + host + "; 3 more from this host in the 60 s before"},
      {61s, "127.0.0.2", total, ""},
      {62s, "127.0.0.2", total,
       "RPC connection from 127.0.0.2 refused: " + total + "; 1 more from this host in the 60 s before"},
      {119s, "127.0.0.1", host, ""},
      {130s, "127.0.0.1", host,
       "RPC connection from 127.0.0.1 refused: " + host + "; 1 more from this host in the 70 s before"},
      // after a quiet minute the line has nothing to add
      {200s, "127.0.0.1", host, "RPC connection from 127.0.0.1 refused: " + host},
  };
  for (const auto& s : steps) EXPECT_EQ(log.refused(s.host, s.why, t0 + s.at), s.line) << "at " << s.at.count() << " s";
}

// 5,000 hosts refused within a minute keep the table at its bound, the
// newest kept and the oldest forgotten: a kept host's next refusal adds no
// line, a forgotten one's is logged again at once. Past the minute, one new
// host forgets every host without a line since.
TEST(ConnectionRefusals, TableKeepsTheNewestHostsWithinItsBound) {
  connection_refusals log;
  const auto t0 = connection_refusals::clock::now();
  const std::size_t bound = connection_refusals::max_hosts;
  const auto host = [](std::size_t i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  const auto at = [&](std::size_t ms) { return t0 + std::chrono::milliseconds(ms); };
  const std::string why = "1 open from this host, at rpc-max-connections-per-public-ip=1";
  constexpr std::size_t hosts = 5000;
  for (std::size_t i = 0; i < hosts; ++i) {
    ASSERT_FALSE(log.refused(host(i), why, at(i)).empty()) << "the first refusal of host " << i;
    ASSERT_LE(log.hosts_kept(), bound) << "after host " << i;
  }
  EXPECT_EQ(log.hosts_kept(), bound);
  for (std::size_t i = hosts - bound; i < hosts; ++i)
    EXPECT_EQ(log.refused(host(i), why, at(hosts + i)), "") << "kept host " << i;
  EXPECT_NE(log.refused(host(hosts - bound - 1), why, at(2 * hosts)), "") << "the newest host forgotten";
  EXPECT_NE(log.refused(host(0), why, at(2 * hosts + 1)), "") << "the oldest host";
  EXPECT_EQ(log.hosts_kept(), bound);

  EXPECT_NE(log.refused("10.1.0.0", why, at(2 * hosts + 1) + connection_refusals::repeat_interval), "");
  EXPECT_EQ(log.hosts_kept(), 1u);
}

}  // namespace
