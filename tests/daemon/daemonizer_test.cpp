// Which run mode a set of switches selects, and what the service operations are given.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "daemon/daemonizer.h"
#include "daemon/executor.h"

namespace {

namespace po = boost::program_options;
using daemonizer::run_mode;

// The first element stands for the program name, which parse_command_line skips, so each caller
// puts one there. data-dir and p2p-bind-ip are registered here because the parser throws on an
// option it does not know, and the install test passes both.
po::variables_map parse(std::vector<const char*> argv) {
  po::options_description normal("Options");
  po::options_description hidden("Hidden");
  daemonizer::init_options(hidden, normal);
  normal.add_options()("data-dir", po::value<std::string>())("p2p-bind-ip", po::value<std::string>());
  // Adding copies the options present at that moment, so init_options has to fill both groups
  // first. A switch put into hidden after this line would be unknown to the parse.
  normal.add(hidden);
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), normal), vm);
  return vm;
}

// The order on the command line does not decide: start wins over stop when given after it, and
// install wins over uninstall and non-interactive from the middle. Each row from the second on
// sets a new winner against the winner of the row before, so swapping two neighbouring checks in
// select_run_mode breaks a row.
TEST(DaemonizerMode, FirstSetSwitchWinsInItsOrder) {
  struct mode_case {
    std::vector<const char*> argv;
    run_mode expected;
  };
  const std::vector<mode_case> cases = {
      {{"p"}, run_mode::interactive},
      {{"p", "--non-interactive"}, run_mode::non_interactive},
      {{"p", "--non-interactive", "--stop-service"}, run_mode::stop_service},
      {{"p", "--stop-service", "--start-service"}, run_mode::start_service},
      {{"p", "--start-service", "--uninstall-service"}, run_mode::uninstall_service},
      {{"p", "--uninstall-service", "--install-service", "--non-interactive"}, run_mode::install_service},
      {{"p", "--install-service", "--run-as-service"}, run_mode::run_as_service},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(daemonizer::select_run_mode(parse(c.argv)), c.expected);
  }
}

// The program name is left out, so a count of 1 gives an empty text. The space before each
// argument lets the result be appended to other text as it is.
TEST(DaemonizerServiceArguments, EachArgumentAfterOneSpaceQuotedWhenItMustBe) {
  const char* none[] = {"tarvikd"};
  EXPECT_EQ(daemonizer::service_arguments(1, none), "");
  // A blank or quote in a value would otherwise split it when the service starts.
  const char* some[] = {"tarvikd", "--data-dir", "/a b", "x", "say \"hi\""};
  EXPECT_EQ(daemonizer::service_arguments(5, some), " --data-dir \"/a b\" x \"say \\\"hi\\\"\"");
}

struct recorded {
  std::vector<std::string> calls;
  std::string admin_arguments;
  std::string install_arguments;
  bool admin = true;
};

// The lambdas hold r by reference, so r must outlive the returned operations. r.admin is read when
// ensure_admin is called, not when the operations are made.
daemonizer::service_operations recording(recorded& r) {
  daemonizer::service_operations ops;
  ops.ensure_admin = [&r](const std::string& arguments) {
    r.calls.push_back("admin");
    r.admin_arguments = arguments;
    return r.admin;
  };
  ops.install_service = [&r](const std::string& name, const std::string& arguments) {
    r.calls.push_back("install " + name);
    r.install_arguments = arguments;
    return true;
  };
  ops.uninstall_service = [&r](const std::string& name) {
    r.calls.push_back("uninstall " + name);
    return true;
  };
  ops.start_service = [&r](const std::string& name) {
    r.calls.push_back("start " + name);
    return true;
  };
  ops.stop_service = [&r](const std::string& name) {
    r.calls.push_back("stop " + name);
    // False here, unlike in the neighbouring operations, shows that daemonize hands back the
    // operation's own result and not a fixed success.
    return false;
  };
  ops.run_service = [&r](const std::string&, daemonize::t_daemon&&) {
    r.calls.push_back("run");
    return true;
  };
  return ops;
}

TEST(DaemonizerServiceOperations, InstallGetsTheGivenArgumentsAndTheServiceSwitch) {
  std::vector<const char*> argv = {"tarvikd", "--install-service", "--data-dir", "/d", "--p2p-bind-ip", "127.0.0.1"};
  recorded r;
  EXPECT_TRUE(daemonizer::daemonize(static_cast<int>(argv.size()), argv.data(), daemonize::t_executor{}, parse(argv),
                                    recording(r)));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"admin", "install DRAV Daemon"}));
  // The relaunch with rights gets what was given; the service gets the run switch as well.
  EXPECT_EQ(r.admin_arguments, " --install-service --data-dir /d --p2p-bind-ip 127.0.0.1");
  // The install switch stays in what the service is given. The service still selects its own mode,
  // because select_run_mode ranks --run-as-service above --install-service.
  EXPECT_EQ(r.install_arguments, " --install-service --data-dir /d --p2p-bind-ip 127.0.0.1 --run-as-service");
}

// When ensure_admin refuses, daemonize stops there: the calls hold "admin" alone and the result is
// false, whichever operation was asked for.
TEST(DaemonizerServiceOperations, OtherOperationsAndRefusedRights) {
  struct op_case {
    const char* sw;
    bool admin;
    std::vector<std::string> calls;
    bool result;
  };
  const std::vector<op_case> cases = {
      {"--uninstall-service", true, {"admin", "uninstall DRAV Daemon"}, true},
      {"--start-service", true, {"admin", "start DRAV Daemon"}, true},
      {"--stop-service", true, {"admin", "stop DRAV Daemon"}, false},
      {"--install-service", false, {"admin"}, false},
      {"--start-service", false, {"admin"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw);
    std::vector<const char*> argv = {"tarvikd", c.sw};
    recorded r;
    r.admin = c.admin;
    EXPECT_EQ(daemonizer::daemonize(2, argv.data(), daemonize::t_executor{}, parse(argv), recording(r)), c.result);
    EXPECT_EQ(r.calls, c.calls);
  }
}

}  // namespace
