// The service operations and the service runner against the platform's
// service registry in a temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/service_control.h"
#include "daemon/service_operations.h"
#include "daemon/service_runner.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "tesso/string_tools.h"

namespace {

using namespace std::chrono_literals;
const std::string kName = "DRAV Daemon";

std::vector<std::chrono::milliseconds> g_pauses;
void record_pause(std::chrono::milliseconds d) { g_pauses.push_back(d); }

class ServiceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZELD_SERVICE_REGISTRY", dir.path().c_str(), 1);
    ::unsetenv("ZELD_TEST_NOT_ADMIN");
    ::unsetenv(platform::service_control_channel_variable);
    handles_before = platform::open_service_handle_count();
    g_pauses.clear();
    previous_pause = windows::set_pause_function(&record_pause);
  }
  void TearDown() override {
    windows::set_pause_function(previous_pause);
    ::unsetenv("ZELD_SERVICE_REGISTRY");
    ::unsetenv(platform::service_control_channel_variable);
    // Every operation closes what it opened, on every path.
    EXPECT_EQ(platform::open_service_handle_count(), handles_before);
  }

  platform::service_record record() {
    platform::service_record r;
    EXPECT_TRUE(platform::read_service_record(dir.path().string(), kName, r));
    return r;
  }

  // Runs an operation and gives what it printed.
  template <class F>
  std::string printed(F&& operation, bool expected) {
    testing::internal::CaptureStdout();
    const bool result = operation();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expected) << out;
    return out;
  }

  zeld_test::temp_dir dir;
  std::size_t handles_before = 0;
  windows::pause_function previous_pause = nullptr;
};

TEST_F(ServiceFolder, InstallRecordsTheQuotedProgramAndTheArguments) {
  const std::string args = " --install-service --data-dir \"/srv/a b\" --run-as-service";
  EXPECT_EQ(printed([&] { return windows::install_service(kName, args); }, true), "Service installed\n");
  EXPECT_EQ(g_pauses, (std::vector<std::chrono::milliseconds>{1500ms}));

  const platform::service_record r = record();
  EXPECT_EQ(r.command_line, "\"" + tesso::string_tools::get_current_module_path() + "\"" + args);
  EXPECT_EQ(r.display_name, kName);
  EXPECT_EQ(r.service_type, 0x10u);
  EXPECT_EQ(r.start_type, 3u);
  EXPECT_EQ(r.error_control, 1u);
  EXPECT_EQ(r.account, "LocalSystem");

  EXPECT_EQ(printed([&] { return windows::uninstall_service(kName); }, true), "Service uninstalled\n");
  EXPECT_EQ(g_pauses.size(), 2u);
  platform::service_record gone;
  EXPECT_FALSE(platform::read_service_record(dir.path().string(), kName, gone));
}

TEST_F(ServiceFolder, FailuresPrintTheirTextAndTheSystemsAndDoNotPause) {
  ASSERT_TRUE(windows::install_service(kName, ""));
  g_pauses.clear();
  struct failure_case {
    const char* what;
    std::function<bool()> operation;
    std::string output;
  };
  const std::vector<failure_case> cases = {
      {"second install", [] { return windows::install_service(kName, ""); },
       "Error: Couldn't create service: service already exists\n"},
      {"uninstall unknown", [] { return windows::uninstall_service("nobody"); },
       "Error: Couldn't find service: No such file or directory\n"},
      {"start unknown", [] { return windows::start_service("nobody"); },
       "Starting service\nError: Couldn't find service: No such file or directory\n"},
      {"stop unknown", [] { return windows::stop_service("nobody"); },
       "Stopping service\nError: Couldn't find service: No such file or directory\n"},
      {"stop stopped", [] { return windows::stop_service(kName); },
       "Stopping service\nError: Couldn't request service stop: the service has not been started\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printed(c.operation, false), c.output);
  }
  ::setenv("ZELD_SERVICE_REGISTRY", dir.file("missing").c_str(), 1);
  EXPECT_EQ(printed([] { return windows::uninstall_service(kName); }, false),
            "Error: Couldn't connect to service manager: No such file or directory\n");
  EXPECT_TRUE(g_pauses.empty());
}

TEST_F(ServiceFolder, InstallRefusesAnRpcPasswordOnTheCommandLine) {
  const struct {
    const char* args;
    bool refused;
  } cases[] = {
      {" --rpc-login user:secret", true},
      {" --rpc-login=user:secret", true},
      {" --rpc-logi \"user:se cret\"", true},  // the parser takes abbreviations
      {" --rpc-login user", false},            // no password given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = printed([&] { return windows::install_service(kName, c.args); }, !c.refused);
    EXPECT_EQ(out.find("RPC_LOGIN") != std::string::npos, c.refused) << out;
    platform::service_record r;
    EXPECT_EQ(platform::read_service_record(dir.path().string(), kName, r), !c.refused);
    if (!c.refused) printed([] { return windows::uninstall_service(kName); }, true);
  }
}

TEST_F(ServiceFolder, WithoutRightsNothingRunsAndTheRelaunchFails) {
  ::setenv("ZELD_TEST_NOT_ADMIN", "1", 1);
  bool admin = true;
  EXPECT_TRUE(windows::check_admin(admin));
  EXPECT_FALSE(admin);
  EXPECT_EQ(printed([] { return windows::ensure_admin(" --install-service"); }, false),
            "Error: Admin relaunch failed: Operation not permitted\n");
  ::unsetenv("ZELD_TEST_NOT_ADMIN");
  EXPECT_TRUE(windows::check_admin(admin));
  EXPECT_EQ(admin, ::geteuid() == 0);
}

TEST_F(ServiceFolder, StartLaunchesTheCommandLineOnceAndRecordsItsProcess) {
  if (::access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep";
  // A service process that never reports: it stays start pending and takes no stop.
  platform::sc_handle manager =
      platform::open_sc_manager(platform::sc_manager_connect | platform::sc_manager_create_service);
  ASSERT_NE(manager, nullptr);
  platform::sc_handle created = platform::create_service(manager, kName, kName, 0, 0x10, 3, 1, "\"/bin/sleep\" 30");
  ASSERT_NE(created, nullptr);
  platform::close_service_handle(created);
  platform::close_service_handle(manager);

  EXPECT_EQ(printed([] { return windows::start_service(kName); }, true), "Starting service\nService started\n");
  const platform::service_record r = record();
  ASSERT_GT(r.pid, 0);
  EXPECT_EQ(r.status.current_state, platform::service_start_pending);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("DRAV%20Daemon.control").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  EXPECT_EQ(printed([] { return windows::start_service(kName); }, false),
            "Starting service\nError: Service start request failed: an instance of the service is already running\n");
  EXPECT_EQ(printed([] { return windows::stop_service(kName); }, false),
            "Stopping service\nError: Couldn't request service stop: the service cannot accept the control at this "
            "time\n");

  ASSERT_EQ(::kill(static_cast<pid_t>(r.pid), SIGKILL), 0);
  // Once the process is gone the service can start again.
  const bool started = zeld_test::wait_until(
      [] {
        testing::internal::CaptureStdout();
        const bool ok = windows::start_service(kName);
        testing::internal::GetCapturedStdout();
        return ok;
      },
      5s, 50ms);
  EXPECT_TRUE(started);
  ::kill(static_cast<pid_t>(record().pid), SIGKILL);
}

// A daemon that runs until it is stopped, or ends by itself when told to.
struct fake_daemon {
  struct state {
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    int stops = 0;
    bool interactive = true;
    bool stopped = false;
    bool end_by_itself = false;
  };
  std::shared_ptr<state> s = std::make_shared<state>();

  bool run(bool interactive) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->stopped) throw std::runtime_error("Can't run stopped daemon");
    ++s->runs;
    s->interactive = interactive;
    s->changed.notify_all();
    s->changed.wait(lock, [this] { return s->stopped || s->end_by_itself; });
    return true;
  }
  void stop() {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->stopped) throw std::runtime_error("Can't stop stopped daemon");
    s->stopped = true;
    ++s->stops;
    s->changed.notify_all();
  }
};

using runner = windows::t_service_runner<fake_daemon>;

class ServiceRunner : public ServiceFolder {
 protected:
  void SetUp() override {
    ServiceFolder::SetUp();
    printed([] { return windows::install_service(kName, " --run-as-service"); }, true);
    const std::string channel = dir.file("DRAV%20Daemon.control");
    ASSERT_EQ(::mkfifo(channel.c_str(), 0600), 0);
    ::setenv(platform::service_control_channel_variable, channel.c_str(), 1);
  }

  // The states reported since the runner was last started.
  std::vector<std::uint32_t> history() {
    const std::vector<std::uint32_t> all = record().reported_states;
    return std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(std::min(base, all.size())), all.end());
  }

  void start_runner() {
    base = record().reported_states.size();
    fake_daemon d = daemon;
    runner_thread = std::thread([this, d]() mutable {
      result = runner::run(kName, std::move(d));
      done = true;
    });
    ASSERT_TRUE(wait_for([this] {
      const platform::service_record r = record();
      return r.status.current_state == platform::service_running;
    }));
    const platform::service_record r = record();
    EXPECT_EQ(history(), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(r.status.controls_accepted, 5u);
    EXPECT_EQ(r.status.service_type, 0x30u);
    EXPECT_EQ(r.pid, ::getpid());
  }

  bool control(std::uint32_t code) {
    platform::sc_handle manager = platform::open_sc_manager(platform::sc_manager_connect);
    platform::sc_handle service = platform::open_service(
        manager, kName, platform::service_stop | platform::service_interrogate | platform::service_pause_continue);
    platform::service_status status;
    const bool ok = platform::control_service(service, code, status);
    platform::close_service_handle(service);
    platform::close_service_handle(manager);
    return ok;
  }

  template <class F>
  static bool wait_for(F&& condition) {
    return zeld_test::wait_until(condition, 10s, 25ms);
  }

  void finish() {
    ASSERT_TRUE(wait_for([this] { return done.load(); }));
    runner_thread.join();
  }

  void TearDown() override {
    if (runner_thread.joinable()) {
      try {
        daemon.stop();
      } catch (const std::exception&) {
      }
      runner_thread.join();
    }
    ServiceFolder::TearDown();
  }

  fake_daemon daemon;
  std::thread runner_thread;
  std::atomic<bool> done{false};
  bool result = false;
  std::size_t base = 0;
};

TEST_F(ServiceRunner, StopAndShutdownTearTheDaemonDownOnceAndKeepTheService) {
  for (const std::uint32_t code : {platform::service_control_stop, platform::service_control_shutdown}) {
    SCOPED_TRACE(code);
    daemon = fake_daemon{};
    done = false;
    start_runner();
    ASSERT_TRUE(control(code)) << platform::service_last_error();
    finish();
    EXPECT_TRUE(result);
    EXPECT_EQ(daemon.s->runs, 1);
    EXPECT_FALSE(daemon.s->interactive);
    EXPECT_EQ(daemon.s->stops, 1);
    // The handler's stop pending and stopped, then the service entry's; run
    // returned only once the entry had made its reports.
    const platform::service_record r = record();
    EXPECT_EQ(history(), (std::vector<std::uint32_t>{2, 4, 3, 1, 3, 1}));
    EXPECT_EQ(r.status.current_state, platform::service_stopped);
    EXPECT_EQ(r.status.controls_accepted, 0u);
    EXPECT_FALSE(control(platform::service_control_stop));
  }
}

TEST_F(ServiceRunner, InterrogateAndPauseChangeNothing) {
  start_runner();
  EXPECT_TRUE(control(platform::service_control_interrogate)) << platform::service_last_error();
  // Pause is not among the accepted controls: the manager refuses it.
  EXPECT_FALSE(control(platform::service_control_pause));
  EXPECT_EQ(platform::service_last_error(), "the service cannot accept the control at this time");
  runner::on_state_change_request(platform::service_control_pause);
  runner::on_state_change_request(platform::service_control_interrogate);
  EXPECT_EQ(history(), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(daemon.s->stops, 0);
  // The channel is read in order: the interrogate before this stop made no report.
  ASSERT_TRUE(control(platform::service_control_stop));
  finish();
  EXPECT_EQ(daemon.s->stops, 1);
  EXPECT_EQ(history(), (std::vector<std::uint32_t>{2, 4, 3, 1, 3, 1}));
}

TEST_F(ServiceRunner, DaemonEndingByItselfTakesOnlyTheServiceEntrysPath) {
  start_runner();
  {
    std::lock_guard<std::mutex> lock(daemon.s->mutex);
    daemon.s->end_by_itself = true;
    daemon.s->changed.notify_all();
  }
  finish();
  EXPECT_TRUE(result);
  EXPECT_EQ(daemon.s->stops, 1);
  EXPECT_EQ(history(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
}

TEST_F(ServiceRunner, WithoutControlChannelRunReturnsAtOnceAndFails) {
  ::unsetenv(platform::service_control_channel_variable);
  EXPECT_FALSE(runner::run(kName, daemon));
  EXPECT_EQ(daemon.s->runs, 0);
  EXPECT_TRUE(record().reported_states.empty());
}

}  // namespace
