// The service registry: records, rights, failures and command-line quoting.

#include "common/platform/service_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "helpers/temp_dir.h"

namespace {

using namespace platform;

TEST(ServiceCommandLine, QuotingSplitsBackToTheSameArguments) {
  struct quote_case {
    std::string argument;
    std::string quoted;
  };
  const std::vector<quote_case> cases = {
      {"--data-dir", "--data-dir"},  // plain arguments stay as they are
      {"127.0.0.1", "127.0.0.1"},
      {"/srv/a b", "\"/srv/a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\there\""},
      {"it's", "\"it's\""},
      {"", "\"\""},
  };
  std::string line = "\"/opt/my node/tarvikd\"";
  std::vector<std::string> expected = {"/opt/my node/tarvikd"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_command_argument(c.argument), c.quoted);
    line += " " + quote_command_argument(c.argument);
    expected.push_back(c.argument);
  }
  EXPECT_EQ(split_command_line(line), expected);
  EXPECT_EQ(split_command_line("  a   b\t c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_command_line("").empty());
}

class ServiceRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZELD_SERVICE_REGISTRY", dir.path().c_str(), 1);
    handles_before = open_service_handle_count();
  }
  void TearDown() override {
    ::unsetenv("ZELD_SERVICE_REGISTRY");
    EXPECT_EQ(open_service_handle_count(), handles_before);
  }

  sc_handle install(const std::string& name, const std::string& command) {
    sc_handle manager = open_sc_manager(sc_manager_connect | sc_manager_create_service);
    EXPECT_NE(manager, nullptr) << service_last_error();
    sc_handle service = create_service(manager, name, name, 0, service_win32_own_process, service_demand_start,
                                       service_error_normal, command);
    close_service_handle(manager);
    return service;
  }

  zeld_test::temp_dir dir;
  std::size_t handles_before = 0;
};

TEST_F(ServiceRegistry, CreateWritesAPrivateRecordAndRefusesASecond) {
  sc_handle service = install("DRAV Daemon", "\"/x/tarvikd\" --run-as-service");
  ASSERT_NE(service, nullptr) << service_last_error();
  close_service_handle(service);

  // The blank is escaped in the file name.
  const std::string path = dir.file("DRAV%20Daemon.service");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  service_record r;
  ASSERT_TRUE(read_service_record(dir.path().string(), "DRAV Daemon", r));
  EXPECT_EQ(r.name, "DRAV Daemon");
  EXPECT_EQ(r.display_name, "DRAV Daemon");
  EXPECT_EQ(r.service_type, 0x10u);
  EXPECT_EQ(r.start_type, 3u);
  EXPECT_EQ(r.error_control, 1u);
  EXPECT_EQ(r.account, "LocalSystem");
  EXPECT_EQ(r.command_line, "\"/x/tarvikd\" --run-as-service");
  EXPECT_EQ(r.status.current_state, service_stopped);
  EXPECT_TRUE(r.reported_states.empty());

  EXPECT_EQ(install("DRAV Daemon", "other"), nullptr);
  EXPECT_EQ(service_last_error(), "service already exists");
  // A name that could climb out of the folder stays a file inside it.
  sc_handle odd = install("../x/y", "cmd");
  ASSERT_NE(odd, nullptr);
  close_service_handle(odd);
  EXPECT_EQ(::stat(dir.file("..%2Fx%2Fy.service").c_str(), &st), 0);
}

TEST_F(ServiceRegistry, MissingOrUnusableFolderRefusesTheConnection) {
  ::setenv("ZELD_SERVICE_REGISTRY", dir.file("missing").c_str(), 1);
  EXPECT_EQ(open_sc_manager(sc_manager_connect), nullptr);
  EXPECT_EQ(service_last_error(), "No such file or directory");
  zeld_test::write_raw(dir.file("plain"), "x");
  ::setenv("ZELD_SERVICE_REGISTRY", dir.file("plain").c_str(), 1);
  EXPECT_EQ(open_sc_manager(sc_manager_connect), nullptr);
  EXPECT_EQ(service_last_error(), "Not a directory");
}

TEST_F(ServiceRegistry, OperationsNeedTheirRightsAndAnExistingService) {
  sc_handle created = install("svc", "\"/bin/true\"");
  ASSERT_NE(created, nullptr);
  close_service_handle(created);

  sc_handle manager = open_sc_manager(sc_manager_connect);
  ASSERT_NE(manager, nullptr);
  // Connecting alone does not allow creating.
  EXPECT_EQ(create_service(manager, "other", "other", 0, 0x10, 3, 1, "x"), nullptr);
  EXPECT_EQ(service_last_error(), "Permission denied");

  EXPECT_EQ(open_service(manager, "nobody", service_start), nullptr);
  EXPECT_EQ(service_last_error(), "No such file or directory");

  sc_handle start_only = open_service(manager, "svc", service_start);
  ASSERT_NE(start_only, nullptr);
  EXPECT_FALSE(delete_service(start_only));
  EXPECT_EQ(service_last_error(), "Permission denied");
  service_status status;
  EXPECT_FALSE(control_service(start_only, service_control_stop, status));
  EXPECT_EQ(service_last_error(), "Permission denied");
  close_service_handle(start_only);

  // A service that never ran takes no control.
  sc_handle stopper = open_service(manager, "svc", service_stop | service_query_status);
  ASSERT_NE(stopper, nullptr);
  EXPECT_FALSE(control_service(stopper, service_control_stop, status));
  EXPECT_EQ(service_last_error(), "the service has not been started");
  EXPECT_EQ(status.current_state, service_stopped);
  close_service_handle(stopper);

  sc_handle deleter = open_service(manager, "svc", service_delete | service_query_status);
  ASSERT_NE(deleter, nullptr);
  EXPECT_TRUE(delete_service(deleter)) << service_last_error();
  close_service_handle(deleter);
  service_record r;
  EXPECT_FALSE(read_service_record(dir.path().string(), "svc", r));
  EXPECT_EQ(open_service(manager, "svc", service_start), nullptr);
  close_service_handle(manager);
}

// The file a record came from names it: a damaged name line would send the
// next write to another service's file, a missing one to "/.service".
TEST_F(ServiceRegistry, RecordKeepsTheNameOfItsFile) {
  const struct {
    std::string service;
    std::string name_line;  // in place of the written one
  } cases[] = {{"a", "name=other\n"}, {"b", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    sc_handle created = install(c.service, "\"/bin/true\"");
    ASSERT_NE(created, nullptr);
    close_service_handle(created);
    const std::string path = dir.file(c.service + ".service");
    std::string text = zeld_test::read_raw(path);
    const std::string written = "name=" + c.service + "\n";
    const std::size_t at = text.find(written);
    ASSERT_NE(at, std::string::npos);
    zeld_test::write_raw(path, text.replace(at, written.size(), c.name_line));

    service_record r;
    ASSERT_TRUE(read_service_record(dir.path().string(), c.service, r));
    EXPECT_EQ(r.name, c.service);
    // Starting writes the record back: to its own file.
    sc_handle manager = open_sc_manager(sc_manager_connect);
    sc_handle service = open_service(manager, c.service, service_start);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(start_service(service)) << service_last_error();
    close_service_handle(service);
    close_service_handle(manager);
    ASSERT_TRUE(read_service_record(dir.path().string(), c.service, r));
    EXPECT_EQ(r.status.current_state, service_start_pending);
    EXPECT_NE(zeld_test::read_raw(path).find(written), std::string::npos);
    struct stat st;
    EXPECT_NE(::stat(dir.file("other.service").c_str(), &st), 0);
    EXPECT_NE(::stat(dir.file(".service").c_str(), &st), 0);
  }
}

TEST(ServiceRecordText, WrittenRecordReadsBackTheSame) {
  service_record r;
  r.name = "DRAV Daemon";
  r.display_name = "line\nbreak and back\\slash\\";
  r.service_type = 0x10;
  r.start_type = 3;
  r.error_control = 1;
  r.account = "LocalSystem";
  r.command_line = "\"/opt/my node/tarvikd\" --data-dir \"a\\nb\"";
  r.status.current_state = service_running;
  r.status.win32_exit_code = 0xffffffffu;
  r.reported_states = {2, 4, 3, 1};
  r.pid = 4242;
  r.process_start = 1ull << 40;
  const std::string text = format_service_record(r, true);
  service_record back;
  bool pending = false;
  parse_service_record("DRAV Daemon", text, back, pending);
  EXPECT_TRUE(pending);
  EXPECT_EQ(format_service_record(back, true), text);
  EXPECT_EQ(back.display_name, r.display_name);
  EXPECT_EQ(back.command_line, r.command_line);
  EXPECT_EQ(back.reported_states, r.reported_states);
}

TEST_F(ServiceRegistry, DispatcherWithoutControlChannelReturnsAtOnce) {
  ::unsetenv(service_control_channel_variable);
  static bool main_ran = false;
  const service_table_entry table[] = {{"svc", [](unsigned, char**) { main_ran = true; }}, {nullptr, nullptr}};
  EXPECT_FALSE(start_service_ctrl_dispatcher(table));
  EXPECT_FALSE(main_ran);
  EXPECT_EQ(register_service_ctrl_handler("svc", [](std::uint32_t) {}), nullptr);
}

}  // namespace
