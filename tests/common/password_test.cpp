#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/password.h"
#include "common/platform/control_signals.h"
#include "common/platform/terminal_keys.h"
#include "helpers/wait.h"

using tools::login;
using tools::password_container;

namespace {

std::string text(const password_container& p) { return std::string(p.password().data(), p.password().size()); }

// A pseudo-terminal for standard input and output; a second thread plays the user, typing each answer once the prompt
// text is out and the terminal has been switched to key-at-a-time input.
class Terminal {
 public:
  using Script = std::vector<std::pair<std::string, std::string>>;  // awaited output, keys

  Terminal() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    ::tcgetattr(slave_, &initial_);
  }
  ~Terminal() {
    for (int fd : {slave_, master_})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return master_ >= 0; }

  boost::optional<password_container> prompt(const Script& script, bool verify, const char* message, bool hide_input,
                                             bool hang_up = false) {
    // Standard input and output are the terminal only while the prompt runs,
    // so test failures still reach the real output.
    std::cout.flush();
    std::fflush(stdout);
    const int saved_in = ::dup(STDIN_FILENO);
    const int saved_out = ::dup(STDOUT_FILENO);
    ::dup2(slave_, STDIN_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
    std::thread user([&] {
      for (const auto& step : script) {
        if (!awaitOutput(step.first) || !awaitKeyMode()) return;
        ::write(master_, step.second.data(), step.second.size());
      }
      if (hang_up) {
        ::close(master_);
        master_ = -1;
      }
    });
    auto result = password_container::prompt(verify, message, hide_input);
    user.join();
    std::cout.flush();
    std::fflush(stdout);
    // A hung-up terminal leaves the streams in a failed state.
    std::cout.clear();
    std::clearerr(stdout);
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    drain(100);
    return result;
  }

  const std::string& output() const { return output_; }
  bool modeRestored() const {
    struct termios now;
    ::tcgetattr(slave_, &now);
    return now.c_lflag == initial_.c_lflag && now.c_cc[VMIN] == initial_.c_cc[VMIN];
  }

 private:
  bool awaitOutput(const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t at = output_.find(wanted, seen_);
      if (at != std::string::npos) {
        seen_ = at + wanted.size();
        return true;
      }
      drain(10);
    }
    return false;
  }
  bool awaitKeyMode() {
    return zeld_test::wait_until(
        [&] {
          struct termios now;
          return ::tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1));
  }
  void drain(int timeout_ms) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof(buf));
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
      timeout_ms = 0;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  struct termios initial_ {};
  std::string output_;
  std::size_t seen_ = 0;
};

// Standard input from a pipe holding `input`; standard output captured.
struct StreamResult {
  boost::optional<password_container> password;
  std::string output;
};

StreamResult promptFromPipe(const std::string& input, bool verify) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
  __fpurge(stdin);
  std::clearerr(stdin);
  std::cin.clear();
  testing::internal::CaptureStdout();
  StreamResult r;
  r.password = password_container::prompt(verify, "Password", true);
  std::cout.flush();
  r.output = testing::internal::GetCapturedStdout();
  __fpurge(stdin);
  std::clearerr(stdin);
  std::cin.clear();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return r;
}

}  // namespace

TEST(PasswordEntry, TerminalKeys) {
  struct Case {
    std::string keys;
    std::string password;
  };
  const std::string a1023(1023, 'a');
  const Case cases[] = {
      {"\r", ""},
      {"\x7f\x7f"
       "ab\r",
       "ab"},                    // Backspace on nothing does nothing
      {"a\xc3\xa9\x7f\r", "a"},  // one Backspace takes both bytes of é
      {"\xe2\x82\xac"
       "x\x7f\x08\r",
       ""},                                // DEL and ^H both erase; € is three bytes
      {std::string("a\0\x7f\r", 4), "a"},  // a NUL adds nothing, so nothing to erase
      {"x\ty \r", "x\ty "},
      {"pass\nrest", "pass"},  // a line feed ends the entry as Enter does
      {a1023 + "b\r", a1023},  // the byte that would make 1,024 ends it
      {a1023.substr(1) + "\xc3\xa9\r", a1023.substr(1)},
  };
  for (const Case& c : cases) {
    Terminal t;
    ASSERT_TRUE(t.ok());
    auto p = t.prompt({{"Secret: ", c.keys}}, false, "Secret", true);
    ASSERT_TRUE(p) << c.keys.substr(0, 20);
    EXPECT_EQ(text(*p), c.password) << c.keys.substr(0, 20);
    EXPECT_TRUE(t.modeRestored());
    EXPECT_FALSE(password_container::is_prompting.load());
  }
}

TEST(PasswordEntry, EchoFollowsHideInput) {
  {
    Terminal t;
    auto p = t.prompt({{"Password: ", "hidden1\r"}}, false, "Password", true);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(*p), "hidden1");
    EXPECT_EQ(t.output().find("hidden1"), std::string::npos);
  }
  {
    Terminal t;
    // No message: the user types into silence.
    auto p = t.prompt({{"", "shown2\r"}}, false, nullptr, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(*p), "shown2");
    EXPECT_NE(t.output().find("shown2"), std::string::npos);
    EXPECT_EQ(t.output().find(": "), std::string::npos);
    EXPECT_TRUE(t.modeRestored());
  }
}

TEST(PasswordEntry, ConfirmationLoop) {
  {
    Terminal t;
    auto p =
        t.prompt({{"RPC server password: ", "\r"}, {"Confirm password: ", "\r"}}, true, "RPC server password", true);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(*p), "");
  }
  Terminal t;
  auto p = t.prompt({{"RPC server password: ", "one\r"},
                     {"Confirm password: ", "two\r"},
                     {"Passwords do not match! Please try again.", ""},
                     {"RPC server password: ", "same\r"},
                     {"Confirm password: ", "same\r"}},
                    true, "RPC server password", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(text(*p), "same");
  EXPECT_TRUE(t.modeRestored());
}

namespace {
std::atomic<int> interrupts{0};
void onInterrupt(int) { ++interrupts; }
}  // namespace

TEST(PasswordEntry, InterruptAndHangUpGiveNothing) {
  interrupts = 0;
  struct sigaction handler {
  }, previous{};
  handler.sa_handler = onInterrupt;
  sigemptyset(&handler.sa_mask);
  ::sigaction(SIGINT, &handler, &previous);
  bool got = true;
  bool restored = false;
  {
    Terminal t;
    got = bool(t.prompt({{"Daemon client password: ",
                          "ab\x03"
                          "cd\r"}},
                        false, "Daemon client password", true));
    restored = t.modeRestored();
  }
  zeld_test::wait_until([&] { return interrupts.load() != 0; }, std::chrono::seconds(10), std::chrono::milliseconds(1));
  ::sigaction(SIGINT, &previous, nullptr);
  EXPECT_FALSE(got);
  EXPECT_TRUE(restored);
  EXPECT_EQ(interrupts.load(), 1);

  {
    Terminal t;
    got = bool(t.prompt({{"Password: ", "ab"}}, false, "Password", true, true));
  }
  EXPECT_FALSE(got);
  EXPECT_FALSE(password_container::is_prompting.load());
}

TEST(PasswordEntry, RedirectedInput) {
  struct Case {
    std::string input;
    std::string password;
  };
  const Case cases[] = {
      {"first line\nsecond\n", "first line"},
      {"", ""},
      {"no newline", "no newline"},
      {"cr\rnext", "cr"},
      {std::string(1030, 'x'), std::string(1024, 'x')},
      {std::string(1024, 'y') + "\n", std::string(1024, 'y')},
  };
  for (const Case& c : cases)
    for (bool verify : {false, true}) {
      StreamResult r = promptFromPipe(c.input, verify);
      ASSERT_TRUE(r.password);
      EXPECT_EQ(text(*r.password), c.password);
      EXPECT_EQ(r.output, "");  // no prompt, no confirmation
    }
}

namespace {
// The thread `tid` of this process sleeps in a poll of two descriptors.
bool polls_two(pid_t tid) {
#if defined(__x86_64__)
  const std::vector<std::string> polls = {"7", "271"};
#elif defined(__aarch64__)
  const std::vector<std::string> polls = {"73"};
#else
  const std::vector<std::string> polls;
#endif
  std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), "r");
  if (f == nullptr) return false;
  char number[32] = {}, fds[32] = {}, count[32] = {};
  const bool read = std::fscanf(f, "%31s %31s %31s", number, fds, count) == 3;
  std::fclose(f);
  return read && std::find(polls.begin(), polls.end(), number) != polls.end() && std::strcmp(count, "0x2") == 0;
}

constexpr int hung = -1;

// The exit code of `body` run in a child made by fork, or `hung` when the
// child was still running at the scaled limit (it is killed then): an end of
// the input waits holds for the whole process, and a fault waits for ever.
template <class Body>
int in_child(Body body, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(body());
  int status = -1;
  const bool ended = zeld_test::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit,
                                           std::chrono::milliseconds(5));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return hung;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a wait of this process's main thread on a pipe that stays open and
// empty ends without input once another thread ends the input waits.
bool ended_while_waiting() {
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) return false;
  const pid_t main_thread = ::getpid();
  std::atomic<bool> returned{false};
  std::thread ender([&] {
    zeld_test::wait_until([&] { return returned.load() || polls_two(main_thread); }, std::chrono::seconds(30),
                          std::chrono::milliseconds(1));
    platform::end_input_waits();
  });
  const bool input = platform::wait_readable(fds[0]);
  returned = true;
  ender.join();
  return !input;
}
}  // namespace

// A prompt waiting on a pipe that stays open, or on a terminal nobody types
// at, ends without a password when the input waits are ended meanwhile, and
// every later prompt at once. The end holds for the whole process: each runs
// in a child.
TEST(PasswordEntry, EndedInputWaitsEndAPromptAndEveryLaterOne) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "no system call numbers known for this machine";
#endif
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    int fds[2] = {-1, -1};
    ASSERT_EQ(terminal ? ::openpty(&fds[1], &fds[0], nullptr, nullptr, nullptr) : ::pipe(fds), 0);
    const int outcome = in_child(
        [&] {
          ::dup2(fds[0], STDIN_FILENO);
          const pid_t main_thread = ::getpid();
          std::thread ender([main_thread] {
            zeld_test::wait_until([&] { return polls_two(main_thread); }, std::chrono::seconds(60),
                                  std::chrono::milliseconds(1));
            platform::end_input_waits();
          });
          const bool first = bool(password_container::prompt(false, nullptr, true));
          ender.join();
          const bool later = bool(password_container::prompt(false, nullptr, true));
          return first || later ? 1 : 0;
        },
        std::chrono::seconds(120));
    for (const int fd : fds) ::close(fd);
    EXPECT_NE(outcome, hung) << "the prompt went on waiting";
    EXPECT_EQ(outcome, 0);
  }
}

// An end of the input waits that came before any wait made the event it
// writes still ends the first prompt, which then waits on that event.
TEST(PasswordEntry, InputWaitsEndedBeforeAnyWaitEndTheFirstPrompt) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  const int outcome = in_child([&] {
    ::dup2(fds[0], STDIN_FILENO);  // the write end stays open: no end of input
    platform::end_input_waits();
    return password_container::prompt(false, nullptr, true) ? 1 : 0;
  });
  for (const int fd : fds) ::close(fd);
  EXPECT_NE(outcome, hung) << "the first prompt waited on an event nobody writes";
  EXPECT_EQ(outcome, 0);
}

// A child made by fork after its parent waited waits on an event of its own:
// its end of the input waits ends its own wait, and leaves its parent's alone.
TEST(PasswordEntry, AForkedChildEndsItsOwnWaitsOnly) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "no system call numbers known for this machine";
#endif
  const int outcome = in_child(
      [] {
        // A wait that input ends at once makes this process's event.
        int ready[2] = {-1, -1};
        if (::pipe(ready) != 0 || ::write(ready[1], "x", 1) != 1 || !platform::wait_readable(ready[0])) return 10;
        const int child = in_child([] { return ended_while_waiting() ? 0 : 1; }, std::chrono::seconds(30));
        if (child == hung) return 11;  // the child's end did not reach its wait
        if (child != 0) return 12;
        // Not ended by the child's end: this wait sleeps until this process ends it.
        return ended_while_waiting() ? 0 : 13;
      },
      std::chrono::seconds(90));
  EXPECT_EQ(outcome, 0) << "10: no event made, 11: the child's wait went on, 12: the child's wait gave input, "
                           "13: the child's end reached the parent's wait";
}

namespace {
std::atomic<int> prompting_when_handled{-1};
bool note_prompt_at_signal(int) {
  // Pacing: a prompt that did not wait for this handler is long gone by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  prompting_when_handled = password_container::is_prompting.load() ? 1 : 0;
  return true;
}
}  // namespace

// In a process that takes its control signals, the interrupt key at a
// terminal prompt ends the prompt only once the signal has been handled: a
// caller that looks for the stop the key asked for finds it recorded.
TEST(PasswordEntry, InterruptKeyIsHandledBeforeThePromptEnds) {
  const int outcome = in_child([] {
    if (!platform::take_control_signals() || !platform::install_control_handler(&note_prompt_at_signal)) return 10;
    Terminal t;
    if (!t.ok()) return 11;
    if (t.prompt({{"RPC server password: ", "ab\x03"}}, true, "RPC server password", true)) return 12;
    if (!t.modeRestored()) return 13;
    return prompting_when_handled.load() == 1 ? 0 : 14;
  });
  EXPECT_EQ(outcome, 0) << "12: a password came, 13: the terminal's mode stayed, 14: the prompt ended first";
}

TEST(PasswordContainer, OwnsAndWipes) {
  std::string source = "a long secret that is not stored inline";
  const char* bytes = source.data();
  const std::size_t size = source.size();
  password_container p(std::move(source));
  EXPECT_EQ(text(p), "a long secret that is not stored inline");
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));

  password_container copy(tesso::wipeable_string("copied"));
  password_container moved(std::move(copy));
  EXPECT_EQ(text(moved), "copied");
  EXPECT_TRUE(copy.password().empty());
  EXPECT_TRUE(password_container().password().empty());
}

TEST(Login, Parse) {
  struct Case {
    const char* userpass;
    const char* username;
    const char* password;
  };
  const Case split[] = {
      {"u:p:q", "u", "p:q"},
      {"u:", "u", ""},
      {":p", "", "p"},
      {":", "", ""},
  };
  int calls = 0;
  const login::prompt_function never = [&](bool) {
    ++calls;
    return boost::optional<password_container>();
  };
  for (const Case& c : split) {
    std::string userpass = c.userpass;
    auto l = login::parse(std::move(userpass), true, never);
    ASSERT_TRUE(l) << c.userpass;
    EXPECT_EQ(l->username, c.username);
    EXPECT_EQ(text(l->password), c.password);
  }
  EXPECT_EQ(calls, 0);

  for (bool verify : {false, true}) {
    std::vector<bool> seen;
    std::string userpass = "operator-with-a-long-name";
    const char* bytes = userpass.data();
    const std::size_t size = userpass.size();
    auto l = login::parse(std::move(userpass), verify, [&](bool v) {
      seen.push_back(v);
      return boost::make_optional(password_container(std::string("typed")));
    });
    ASSERT_TRUE(l);
    EXPECT_EQ(seen, std::vector<bool>{verify});
    EXPECT_EQ(l->username, "operator-with-a-long-name");
    EXPECT_EQ(text(l->password), "typed");
    EXPECT_TRUE(userpass.empty());
    EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
  }

  std::string kept = "nobody";
  EXPECT_FALSE(login::parse(std::move(kept), false, never));
  EXPECT_EQ(kept, "nobody");
  EXPECT_EQ(calls, 1);

  std::string secret = "user:pw-that-is-long-enough-for-the-heap";
  const char* bytes = secret.data();
  const std::size_t size = secret.size();
  ASSERT_TRUE(login::parse(std::move(secret), false, never));
  EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));

  std::string bare = "bare";
  EXPECT_THROW(login::parse(std::move(bare), false, login::prompt_function()), std::bad_function_call);
}
