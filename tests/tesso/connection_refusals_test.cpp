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

}  // namespace
