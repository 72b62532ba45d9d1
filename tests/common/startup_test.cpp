#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform/app_data_dirs.h"
#include "common/platform/control_signals.h"
#include "common/spawn.h"
#include "common/util.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

namespace fs = boost::filesystem;

namespace {

class UtilLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
  }
  std::vector<CapturedRecord> from(const char* logger) {
    std::vector<CapturedRecord> out;
    for (auto& r : capture->take())
      if (r.logger == logger) out.push_back(r);
    return out;
  }
  zeld_test::temp_dir dir;
};

// Runs `body` as an ordinary user: in a child process when we are root.
template <typename F>
void as_user(F body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks failed as an ordinary user";
}

void set_env(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

}  // namespace

TEST_F(UtilLog, DataDirectories) {
  if (::geteuid() == 0) {
    EXPECT_EQ(platform::common_app_data_dir(), "/var/lib");
    EXPECT_EQ(tools::get_default_data_dir(), "/var/lib/zeld-htp-regtest");
  }
  const std::string base = dir.file("xdg");
  fs::permissions(dir.path(), fs::perms::all_all);
  as_user([&] {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = xdg ? xdg : "";

    set_env("XDG_DATA_HOME", base.c_str());
    EXPECT_EQ(platform::common_app_data_dir(), base);
    EXPECT_EQ(tools::get_default_data_dir(), base + "/zeld-htp-regtest");
    EXPECT_FALSE(fs::exists(base));  // a default is named, never made
    set_env("XDG_DATA_HOME", "relative/share");
    set_env("HOME", "/home/someone");
    EXPECT_EQ(platform::common_app_data_dir(), "/home/someone/.local/share");
    set_env("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform::common_app_data_dir(), "/home/someone/.local/share");

    set_env("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
    set_env("XDG_DATA_HOME", saved_xdg.empty() ? nullptr : saved_xdg.c_str());
  });

  EXPECT_EQ(tools::get_special_folder_path(0x05, false), "");
  const auto logged = from("util");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, el::Level::Error);
  EXPECT_EQ(logged[0].message.rfind("No application data folder: no home folder is known", 0), 0u) << logged[0].message;
}

TEST_F(UtilLog, CreateDirectories) {
  EXPECT_TRUE(tools::create_directories_if_necessary(dir.path().string()));
  EXPECT_TRUE(from("util").empty());

  const std::string nested = dir.file("a/b/c");
  EXPECT_TRUE(tools::create_directories_if_necessary(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  auto logged = from("util");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, el::Level::Debug);
  EXPECT_EQ(logged[0].message, "Created directory: " + nested);

  std::ofstream(dir.file("plain")) << "x";
  const std::string under_file = dir.file("plain/sub");
  std::error_code error;
  EXPECT_FALSE(tools::create_directories_if_necessary(under_file, error));
  EXPECT_TRUE(error == std::errc::not_a_directory || error == std::errc::file_exists) << error.message();
  logged = from("util");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message.rfind("Can't create directory: " + under_file + ", err: ", 0), 0u) << logged[0].message;
}

TEST_F(UtilLog, StartupChecks) {
  EXPECT_FALSE(tools::sanitize_locale());
  EXPECT_TRUE(tools::unbound_built_with_threads());  // Debian builds it with threads
  const auto logged = from("util");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, el::Level::Info);
  EXPECT_EQ(logged[0].message, "libunbound was built with threads");
}

TEST(Startup, OnStartupRunsFirst) {
  // It sets logging up for the whole process: run it in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(tools::on_startup() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

namespace {
std::mutex events_mutex;
std::condition_variable events_cv;
std::vector<int> events;
std::vector<std::thread::id> event_threads;
std::atomic<int> inside{0}, overlap{0};

void record_event(int event) {
  if (++inside > 1) ++overlap;
  // pacing: the handler stays inside long enough for the next signal to arrive meanwhile.
  if (event == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  --inside;
  std::lock_guard<std::mutex> lock(events_mutex);
  events.push_back(event);
  event_threads.push_back(std::this_thread::get_id());
  events_cv.notify_all();
}

bool wait_for_events(std::size_t n) {
  std::unique_lock<std::mutex> lock(events_mutex);
  return events_cv.wait_for(lock, std::chrono::seconds(30), [n] { return events.size() >= n; });
}
}  // namespace

TEST_F(UtilLog, ControlSignals) {
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    events.clear();
    event_threads.clear();
  }
  overlap = 0;
  ASSERT_TRUE(tools::signal_handler::register_handler(record_event));

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_TRUE(wait_for_events(1));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for_events(2));
  // The second arrives while the first handler still sleeps: it waits its turn.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_TRUE(zeld_test::wait_until([] { return inside.load() == 1; })) << "the SIGINT handler never ran";
  ASSERT_EQ(::kill(::getpid(), SIGQUIT), 0);
  ASSERT_TRUE(wait_for_events(4));
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    EXPECT_EQ(events, (std::vector<int>{0, 0, 0, 1}));
    for (const auto& id : event_threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_EQ(overlap.load(), 0);

  // Direct events: 0 and 1 are handled; others end the process without calling the handler.
  EXPECT_TRUE(tools::signal_handler::win_handler(1));
  capture->take();
  EXPECT_FALSE(tools::signal_handler::win_handler(2));
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    EXPECT_EQ(events, (std::vector<int>{0, 0, 0, 1, 1}));
  }
  const auto logged = from("global");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, el::Level::Info);
  EXPECT_EQ(logged[0].message, "Got control signal 2. Exiting without saving...");

  tools::signal_handler::register_handler([](int) {});
}

TEST(ControlSignalsDeath, HangupEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tools::signal_handler::register_handler([](int) { std::_Exit(3); });
        ::kill(::getpid(), SIGHUP);
        // Only a limit: the signal ends the process long before; exit 4 says it did not.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// Taken first in a process, the signals are blocked in every thread started
// afterwards, so that only the receiving thread is handed one; with no
// handler installed yet, one still ends the process.
TEST(ControlSignalsDeath, TakenFirstTheyReachOnlyTheirThreadAndEndTheProcessWithoutAHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!platform::take_control_signals()) std::_Exit(5);
        bool blocked = true;
        std::thread([&blocked] {
          sigset_t current;
          pthread_sigmask(SIG_BLOCK, nullptr, &current);
          for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) blocked = blocked && sigismember(&current, s) == 1;
        }).join();
        if (!blocked) std::_Exit(6);
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// A raise of a control signal returns once its handler has run; in a child
// made by fork, which has no thread to take the signals, it returns at once,
// the signal left pending and blocked as the fork left it.
TEST(ControlSignalsDeath, ARaiseWaitsForItsHandlerExceptInAForkedChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<int> handled{0};
        if (!platform::install_control_handler([](int) { return ++handled != 0; })) std::_Exit(5);
        if (platform::raise_control_signal(SIGTERM) != 0 || handled.load() != 1) std::_Exit(6);
        const pid_t child = ::fork();
        if (child == 0) std::_Exit(platform::raise_control_signal(SIGTERM) == 0 ? 0 : 7);
        int status = -1;
        if (!zeld_test::wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
          ::kill(child, SIGKILL);
          std::_Exit(8);  // the child's raise waited for a handler it has not
        }
        std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 && handled.load() == 1 ? 0 : 9);
      },
      ::testing::ExitedWithCode(0), "");
}

// Once taken, a write to a pipe whose reader is gone fails with EPIPE on any
// thread instead of ending the process, while a spawned program still dies of
// the signal as it would anywhere else.
TEST(ControlSignalsDeath, ABrokenPipeIsAnErrorHereAndASignalInChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!platform::take_control_signals()) std::_Exit(5);
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(6);
        ::close(fds[0]);
        int error = 0;
        std::thread([&] {
          if (::write(fds[1], "x", 1) < 0) error = errno;
        }).join();
        if (error != EPIPE) std::_Exit(7);
        // The shell sends itself SIGPIPE: ignored it would go on to exit 0.
        const int child = tools::spawn("/bin/sh", {"sh", "-c", "kill -PIPE $$; exit 0"}, true);
        std::_Exit(child == -1 ? 0 : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(UtilLog, LocalAddresses) {
  el::Loggers::setCategories("util:DEBUG", true);
  struct Case {
    const char* address;
    bool local;
    const char* message;
  };
  const Case cases[] = {
      {"localhost", true, "Address 'localhost' is local"},
      {"http://localhost:32881/json_rpc", true, "Address 'http://localhost:32881/json_rpc' is local"},
      {"node.localhost", true, "Address 'node.localhost' is local"},
      {"127.0.0.1", true, "Address '127.0.0.1' is local"},
      {"127.8.9.10:80", true, "Address '127.8.9.10:80' is local"},
      {"[::1]:32881", true, "Address '[::1]:32881' is local"},
      {"8.8.8.8", false, "Address '8.8.8.8' is not local"},
      {"", false, "Failed to determine whether address '' is local, assuming not"},
      {"node.example", false, "Failed to parse 'node.example' as IP address: "},
  };
  for (const auto& c : cases) {
    capture->take();
    EXPECT_EQ(tools::is_local_address(c.address), c.local) << c.address;
    const auto records = capture->take();
    const bool found = std::any_of(records.begin(), records.end(), [&](const CapturedRecord& r) {
      return r.logger == "util" && r.message.rfind(c.message, 0) == 0;
    });
    EXPECT_TRUE(found) << c.address;
  }
}
