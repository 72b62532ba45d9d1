// The console loop over a real pipe standing in for standard input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/console.h"
#include "tesso/console_handler.h"
#include "daemon/command_server.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace {

using namespace std::chrono_literals;

struct test_pipe {
  int read_end = -1;
  int write_end = -1;
  test_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~test_pipe() {
    close_write();
    ::close(read_end);
  }
  void write(const std::string& text) const {
    ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

using zeld_test::wait_until;

// The descriptor reader, counting the waits begun, those that came back
// without a line (a partial line counts as one) and those given a time-out,
// so that a test can see where the loop is and how it waits.
class counted_lines final : public tesso::console_input {
 public:
  explicit counted_lines(int fd) : m_lines(fd) {}
  wait_result wait(int timeout_ms) override {
    ++waits;
    if (timeout_ms >= 0) ++timed_waits;
    const wait_result r = m_lines.wait(timeout_ms);
    if (r == wait_result::timeout) ++timeouts;
    return r;
  }
  void interrupt() override { m_lines.interrupt(); }
  read_result read_line(std::string& line) override { return m_lines.read_line(line); }

  static inline std::atomic<int> waits{0}, timeouts{0}, timed_waits{0};

 private:
  platform::descriptor_lines m_lines;
};

const std::string usage = "Use \"help\" to list all commands and their usage\n";

class ConsoleLoop : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,global:INFO,console_handler:DEBUG", true);
    counted_lines::waits = 0;
    counted_lines::timeouts = 0;
    counted_lines::timed_waits = 0;
  }

  std::unique_ptr<tesso::console_handlers_binder> make_console() {
    auto console = std::make_unique<tesso::console_handlers_binder>(std::make_unique<counted_lines>(pipe.read_end));
    console->set_handler(
        "status",
        [this](const std::vector<std::string>& words) {
          std::lock_guard<std::mutex> lock(ran_mutex);
          ran.push_back(words.size());
          return true;
        },
        "Show the current status.");
    console->set_handler(
        "fails", [](const std::vector<std::string>&) { return false; }, "Fails.");
    console->set_handler(
        "throws", [](const std::vector<std::string>&) -> bool { throw std::runtime_error("boom"); }, "Throws.");
    return console;
  }

  bool logged(const std::string& text) {
    for (const auto& r : capture->records)
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }

  test_pipe pipe;
  std::atomic<int> exits{0};
  std::mutex ran_mutex;
  std::vector<std::size_t> ran;  // word counts of each status run
};

TEST_F(ConsoleLoop, RunsTrimmedLinesReportsUnknownOnesAndEndsOnEndOfInput) {
  testing::internal::CaptureStdout();
  {
    auto console = make_console();
    console->start_handling("", usage, [this] { ++exits; });
    pipe.write("  status  \n\n   \nnosuch word\nfails\nthrows\nstatus  a\n");
    pipe.close_write();
    ASSERT_TRUE(wait_until([this] { return exits == 1; }));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));
  // No prompt, nothing for blank lines, one newline at end of input.
  EXPECT_EQ(out, "unknown command: nosuch word\n" + usage + "unknown command: fails\n" + usage + "\n");
  EXPECT_TRUE(logged("Exception at [console_handler], what=boom"));
  EXPECT_TRUE(logged("EOF on stdin, exiting"));
  EXPECT_TRUE(logged("Read command: status"));
}

TEST_F(ConsoleLoop, QuitLeavesTheLoopWithoutEndOfInput) {
  auto console = make_console();
  console->start_handling("", usage, [this] { ++exits; });
  pipe.write("status\nq\nstatus\n");
  ASSERT_TRUE(wait_until([this] { return exits == 1; }));
  console.reset();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_FALSE(logged("EOF on stdin"));
}

TEST_F(ConsoleLoop, StopWakesTheWaitingReaderAndCallsTheExitHookOnce) {
  auto console = make_console();
  console->start_handling("", usage, [this] { ++exits; });
  pipe.write("status\n");
  ASSERT_TRUE(wait_until([this] {
    std::lock_guard<std::mutex> lock(ran_mutex);
    return ran.size() == 1;
  }));
  // The reader is now in its wait for a line that does not come (the first
  // wait took "status").
  ASSERT_TRUE(wait_until([] { return counted_lines::waits >= 2; }));
  const int timed_out = counted_lines::timeouts;
  const auto start = std::chrono::steady_clock::now();
  console->stop_handling();
  const auto took = std::chrono::steady_clock::now() - start;
  // The stop woke that wait, which asked for no time-out: nothing waits for a
  // tick to come round.
  EXPECT_EQ(counted_lines::timed_waits, 0);
  EXPECT_EQ(counted_lines::timeouts, timed_out + 1);
  EXPECT_LT(took, zeld_test::scaled(400ms));
  console.reset();
  EXPECT_EQ(exits, 1);
  // The descriptor is still open and usable after the stop.
  EXPECT_NE(::fcntl(pipe.read_end, F_GETFD), -1);
}

TEST_F(ConsoleLoop, AnInterruptEndsTheWaitInProgressAndEveryLaterOne) {
  platform::descriptor_lines lines(pipe.read_end);
  std::atomic<int> returned{0};
  std::thread waiter([&] {
    EXPECT_EQ(lines.wait(-1), tesso::console_input::wait_result::timeout);
    ++returned;
  });
  lines.interrupt();
  waiter.join();
  EXPECT_EQ(returned, 1);
  // Raised for good: no later wait blocks, even with input there.
  pipe.write("status\n");
  EXPECT_EQ(lines.wait(-1), tesso::console_input::wait_result::timeout);
  EXPECT_NE(::fcntl(pipe.read_end, F_GETFD), -1);
}

TEST_F(ConsoleLoop, AClosedDescriptorCountsAsEndOfInput) {
  // Nothing can ever be read from a descriptor that is not there: the loop
  // must end instead of failing once per pass for ever.
  testing::internal::CaptureStdout();
  const int fd = ::dup(pipe.read_end);
  ASSERT_GE(fd, 0);
  ::close(fd);
  tesso::console_handlers_binder console(std::make_unique<platform::descriptor_lines>(fd));
  console.start_handling("", usage, [this] { ++exits; });
  EXPECT_TRUE(wait_until([this] { return exits == 1; }, 2000ms));
  testing::internal::GetCapturedStdout();
}

TEST_F(ConsoleLoop, ALastLineWithoutNewlineStillRuns) {
  testing::internal::CaptureStdout();
  auto console = make_console();
  console->start_handling("", usage, [this] { ++exits; });
  // Read before the write: the reader may take "sta" before this thread runs on.
  const int timed_out = counted_lines::timeouts;
  pipe.write("sta");
  // A partial line across waits: the wait that took "sta" came back without a line.
  ASSERT_TRUE(wait_until([&] { return counted_lines::timeouts > timed_out; }));
  pipe.write("tus");
  pipe.close_write();
  ASSERT_TRUE(wait_until([this] { return exits == 1; }));
  console.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(ConsoleLoop, LogsBootstrapCredentialsMasked) {
  testing::internal::CaptureStdout();
  auto console = make_console();
  console->set_handler(
      "set_bootstrap_daemon", [](const std::vector<std::string>&) { return true; }, "Sets.");
  console->set_log_filter(&daemonize::console_line_for_log);
  console->start_handling("", usage, [this] { ++exits; });
  pipe.write("set_bootstrap_daemon node.example:1 alice s3cret 127.0.0.1:9050\n");
  pipe.close_write();
  ASSERT_TRUE(wait_until([this] { return exits == 1; }));
  console.reset();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(logged("Read command: set_bootstrap_daemon node.example:1 *** *** 127.0.0.1:9050"));
  for (const auto& r : capture->records) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("alice"), std::string::npos) << r.message;
  }
}

TEST(ConsoleLineForLog, MasksOnlyTheLoginWords) {
  const struct {
    const char* line;
    const char* logged;
  } cases[] = {
      {"set_bootstrap_daemon host user pass", "set_bootstrap_daemon host *** ***"},
      {"set_bootstrap_daemon host user pass proxy:1", "set_bootstrap_daemon host *** *** proxy:1"},
      {"set_bootstrap_daemon host proxy:1", "set_bootstrap_daemon host proxy:1"},
      {"set_bootstrap_daemon auto proxy:1", "set_bootstrap_daemon auto proxy:1"},
      {"status", "status"},
  };
  for (const auto& c : cases) EXPECT_EQ(daemonize::console_line_for_log(c.line), c.logged) << c.line;
}

TEST(CommandLookup, SplitsAtSpacesOnlyAndDispatchesTheRest) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"a", {"a"}}, {"a  b", {"a", "b"}}, {" a", {"", "a"}}, {"a ", {"a", ""}}, {"a\tb", {"a\tb"}}, {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(tesso::split_command_line(c.line), c.words) << c.line;

  tesso::command_handler lookup;
  std::vector<std::string> got;
  lookup.set_handler("cmd", [&](const std::vector<std::string>& w) {
    got = w;
    return true;
  });
  EXPECT_TRUE(lookup.process_command_str(std::string("cmd x  y")));
  EXPECT_EQ(got, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(lookup.process_command_str(std::nullopt));
  EXPECT_TRUE(lookup.process_command_str(std::string()));
  EXPECT_FALSE(lookup.process_command_str(std::string("CMD")));
  // A second registration replaces the first.
  lookup.set_handler(
      "cmd", [](const std::vector<std::string>&) { return false; }, "cmd <x>", "Does.");
  EXPECT_FALSE(lookup.process_command_vec({"cmd"}));
  EXPECT_EQ(lookup.get_documentation({"cmd"}), std::make_pair(std::string("cmd <x>"), std::string("Does.")));
}

}  // namespace
