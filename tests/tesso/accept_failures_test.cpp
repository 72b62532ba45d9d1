#include "tesso/net/accept_failures.h"

#include <gtest/gtest.h>

#include <cerrno>

using tesso::net_utils::accept_failures;
using namespace std::chrono_literals;

namespace {

const boost::system::error_code emfile(EMFILE, boost::system::system_category());
const boost::system::error_code enobufs(ENOBUFS, boost::system::system_category());

TEST(AcceptFailures, FirstOfEachKindAtOnceThenOneAMinuteThenOneOnRecovery) {
  accept_failures log;
  const auto t0 = accept_failures::clock::now();
  EXPECT_EQ(log.succeeded(3, t0), "");  // nothing failed yet

  const struct {
    std::chrono::seconds at;
    const boost::system::error_code* error;  // none: an accept that succeeds
    std::string line;
  } steps[] = {
      {0s, &emfile, "Accept failed: Too many open files (connections: 63); new clients wait until it succeeds again"},
      {1s, &emfile, ""},
      {2s, &enobufs,
       "Accept failed: No buffer space available (connections: 63); new clients wait until it succeeds again"},
      {59s, &emfile, ""},
      {60s, &emfile, "Accept still failing: Too many open files (3 more in 60 s; connections: 63)"},
      {61s, &emfile, ""},
      {40s, &enobufs, ""},
      {70s, nullptr, "Accept succeeds again (failures: 7 in 70 s; connections: 5)"},
      {71s, nullptr, ""},
      // a new run of failures is told again from its first
      {80s, &emfile, "Accept failed: Too many open files (connections: 63); new clients wait until it succeeds again"},
      {81s, &emfile, ""},
      {90s, nullptr, "Accept succeeds again (failures: 2 in 10 s; connections: 5)"},
  };
  for (const auto& s : steps)
    EXPECT_EQ(s.error ? log.failed(*s.error, 63, t0 + s.at) : log.succeeded(5, t0 + s.at), s.line)
        << "at " << s.at.count() << " s";
}

}  // namespace
