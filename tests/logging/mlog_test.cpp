#include <gtest/gtest.h>

#include <string>

#include "log_fixture.h"
#include "tesso/misc_log_ex.h"

using el::Level;

class LoggingPlainCalls : public LogFixture {};

TEST_F(LoggingPlainCalls, RefusedCategoryAnswersTrueAndWritesNothing) {
  el::Loggers::setCategories("randomx:INFO", true);
  EXPECT_TRUE(mdebug("randomx", "hash %d", 5));
  EXPECT_TRUE(capture->take().empty());
  EXPECT_TRUE(minfo("randomx", "hash %d of %s", 5, "seed"));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "hash 5 of seed");
  EXPECT_EQ(records[0].logger, "randomx");
  EXPECT_EQ(records[0].level, Level::Info);
}

TEST_F(LoggingPlainCalls, EachFunctionLogsAtItsLevel) {
  el::Loggers::setCategories("*:TRACE", true);
  EXPECT_TRUE(merror("plain", "%s", "e"));
  EXPECT_TRUE(mwarning("plain", "%s", "w"));
  EXPECT_TRUE(minfo("plain", "%s", "i"));
  EXPECT_TRUE(mdebug("plain", "%s", "d"));
  EXPECT_TRUE(mtrace("plain", "%s", "t"));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 5u);
  const Level levels[] = {Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Trace};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].level, levels[i]);
}

TEST_F(LoggingPlainCalls, LongMessageIsLoggedWhole) {
  el::Loggers::setCategories("*:INFO", true);
  const std::string big(100 * 1024, 'x');
  EXPECT_TRUE(minfo("plain", "<%s>", big.c_str()));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "<" + big + ">");
}

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>

#include "pty_capture.h"
#include "tesso/string_tools.h"

namespace {

const char* const kPreset0 =
    "*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.cn:FATAL,daemon.rpc:FATAL,global:INFO,"
    "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO";
const char* const kPreset1 = "*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG";

}  // namespace

class LoggingSetUp : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::base::Storage::getStorage().addFlag(el::LoggingFlag::LevelByCategory);
  }
};

TEST_F(LoggingSetUp, Presets) {
  EXPECT_STREQ(mlog_get_default_categories(0), kPreset0);
  EXPECT_STREQ(mlog_get_default_categories(1), kPreset1);
  EXPECT_STREQ(mlog_get_default_categories(2), "*:DEBUG");
  EXPECT_STREQ(mlog_get_default_categories(3), "*:TRACE,*.dump:DEBUG");
  EXPECT_STREQ(mlog_get_default_categories(4), "*:TRACE");
  EXPECT_STREQ(mlog_get_default_categories(5), "");
  EXPECT_STREQ(mlog_get_default_categories(-1), "");
}

TEST_F(LoggingSetUp, SetLogTexts) {
  struct Case {
    const char* before;
    const char* text;
    std::string after;
  };
  const Case cases[] = {
      {"x:INFO", "3", "*:TRACE,*.dump:DEBUG"},
      {"x:INFO", "1,net:DEBUG", std::string(kPreset1) + ",net:DEBUG"},
      {"x:INFO", "9,net:DEBUG", ",net:DEBUG"},
      {"x:INFO", ",x:INFO", std::string(kPreset0) + ",x:INFO"},
      {"x:INFO", "net.p2p:INFO", "net.p2p:INFO"},
      {"x:INFO", "3 ", "3 "},
      {"x:INFO", "", ""},
  };
  for (const auto& c : cases) {
    mlog_set_categories(c.before);
    mlog_set_log(c.text);
    EXPECT_EQ(mlog_get_categories(), c.after) << c.text;
  }
  mlog_set_log("3 ");
  EXPECT_TRUE(el::base::Storage::getStorage().vRegistry()->categories().empty());
  mlog_set_categories("x:INFO");
  mlog_set_log_level(5);
  EXPECT_EQ(mlog_get_categories(), "");
  capture->take();
  MCFATAL("anything", "refused");
  EXPECT_TRUE(capture->take().empty());
}

// What an operator may give as a start option: every text the set-up reads
// whole is taken, every other is refused with the piece it could not read.
TEST_F(LoggingSetUp, LogTextsTakenOrRefused) {
  struct Case {
    const char* text;
    const char* refusal;  // "" when taken
  };
  const Case cases[] = {
      {"0", ""},
      {"4", ""},
      {"+2", ""},
      {"1,net:DEBUG", ""},
      {"*:INFO,net:DEBUG", ""},
      {"net.p2p:info", ""},
      {"+net:TRACE", ""},
      {"*:WARNING", ""},
      // preset 0, or none for a number out of range, before the list
      {",net:DEBUG", ""},
      {"9,net:DEBUG", ""},
      {"-1,net:DEBUG", ""},
      // pieces without any text are skipped
      {"2,", ""},
      {"*:INFO,", ""},
      {"*:INFO,,x:DEBUG", ""},
      // the current list again, or without a piece of text
      {"+", ""},
      {"-net", ""},
      {"-x:INFO", ""},
      {"", "it is empty"},
      {"9", "'9' is a number outside 0 to 4"},
      {"5", "'5' is a number outside 0 to 4"},
      {"-1", "'-1' is a number outside 0 to 4"},
      {"12", "'12' is a number outside 0 to 4"},
      {"x", "'x' names no level"},
      {"3 ", "'3 ' names no level"},
      {"3x", "'3x' names no level"},
      {"1,net", "'net' names no level"},
      {"+net", "'net' names no level"},
      {"2,-net", "'-net' names no level"},
      {":INFO", "':INFO' names no category"},
      {"*:", "'*:' has no known level"},
      {"*:INFOX", "'*:INFOX' has no known level"},
      {"*:Info", "'*:Info' has no known level"},
      {"x:INFO,net:LOUD,y", "'net:LOUD' has no known level"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mlog_log_refusal(c.text), c.refusal) << '"' << c.text << '"';
    if (*c.refusal != '\0') continue;
    // What is taken, the set-up applies without a complaint.
    mlog_set_categories("*:INFO");
    capture->take();
    mlog_set_log(c.text);
    for (const auto& record : capture->take()) EXPECT_NE(record.level, el::Level::Error) << c.text;
  }
}

TEST_F(LoggingSetUp, BadNumericLevelIsReportedAndChangesNothing) {
  mlog_set_categories("logging:ERROR");
  capture->take();
  for (const char* bad : {"7", "-1"}) {
    mlog_set_log(bad);
    EXPECT_EQ(mlog_get_categories(), "logging:ERROR");
    auto records = capture->take();
    ASSERT_EQ(records.size(), 1u) << bad;
    EXPECT_EQ(records[0].message, std::string("Invalid numerical log level: ") + bad);
    EXPECT_EQ(records[0].logger, "logging");
    EXPECT_EQ(records[0].level, el::Level::Error);
  }
}

TEST_F(LoggingSetUp, AddAndRemoveCategories) {
  struct Case {
    const char* before;
    const char* change;
    const char* after;
  };
  const Case cases[] = {
      {"*:WARNING", "+net:DEBUG", "*:WARNING,net:DEBUG"},
      {"", "+net:DEBUG", "net:DEBUG"},
      {"*:WARNING", "+", "*:WARNING"},
      {"*:WARNING,net:FATAL,net.http:FATAL", "-net:FATAL", "*:WARNING,,net.http:FATAL"},
      {"net.p2p:FATAL,global:INFO", "-p2p:FATAL", "net.,global:INFO"},
      {
          "a:INFO,b:INFO",
          "-b:INFO,a:INFO,zz",
          ",",
      },
      {"a:INFO", "b:DEBUG", "b:DEBUG"},
  };
  for (const auto& c : cases) {
    mlog_set_categories(c.before);
    mlog_set_categories(c.change);
    EXPECT_EQ(mlog_get_categories(), c.after) << c.before << " " << c.change;
  }
  mlog_set_categories("net.p2p:FATAL,global:INFO");
  mlog_set_categories("-p2p:FATAL");
  using Entries = std::vector<std::pair<std::string, el::Level>>;
  EXPECT_EQ(el::base::Storage::getStorage().vRegistry()->categories(), (Entries{{"net.global", el::Level::Info}}));
}

TEST_F(LoggingSetUp, NewCategoriesReportGoesToFileOnly) {
  mlog_set_categories("*:WARNING,logging:INFO");
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "New log categories: *:WARNING,logging:INFO");
  EXPECT_EQ(records[0].logger, "logging");
  EXPECT_EQ(records[0].level, el::Level::Info);
  EXPECT_EQ(records[0].mode, el::base::DispatchMode::ToFileOnly);
  mlog_set_categories("*:WARNING");  // the filter refuses the report now
  EXPECT_TRUE(capture->take().empty());
}

TEST(LoggingSetUpPaths, DefaultLogPath) {
  std::string& name = tesso::string_tools::get_current_module_name();
  std::string& folder = tesso::string_tools::get_current_module_folder();
  const std::string savedName = name, savedFolder = folder;
  folder = "/opt/F";
  name = "node";
  EXPECT_EQ(mlog_get_default_log_path("d.log"), "/opt/F/node.log");
  name = "node.exe";
  EXPECT_EQ(mlog_get_default_log_path("d.log"), "/opt/F/node.log");
  name = ".hidden";
  EXPECT_EQ(mlog_get_default_log_path("d.log"), "/opt/F/d.log");
  name = savedName;
  folder = savedFolder;
}

TEST(LoggingSetUpColours, EscapeTable) {
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_blue, false), "\x1b[1;34m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_blue, true), "\x1b[1;34m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_red, false), "\x1b[0;31m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_green, true), "\x1b[1;32m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_cyan, false), "\x1b[0;36m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_magenta, true), "\x1b[1;35m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_yellow, false), "\x1b[0;33m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_default, false), "\x1b[0m");
  EXPECT_EQ(tesso::console_color_escape(tesso::console_color_white, true), "\x1b[1m");
  EXPECT_EQ(tesso::console_color_escape(8, true), "");
  EXPECT_TRUE(EnableVTMode());
}

TEST(LoggingSetUpColours, OnTerminal) {
  EXPECT_CHILD_SEES({
    unsetenv("NO_COLOR");
    const std::string got = runOnTerminal([] {
      tesso::set_console_color(4, false);
      tesso::set_console_color(8, true);
      tesso::reset_console_color();
    });
    std::_Exit(got == "\x1b[1;34m\x1b[0m" && tesso::is_stdout_a_tty() ? 0 : 1);
  });
  EXPECT_CHILD_SEES({
    setenv("NO_COLOR", "", 1);
    const std::string got = runOnTerminal([] { tesso::set_console_color(2, true); });
    std::_Exit(got == "\x1b[1;31m" && !tesso::is_nocolor() ? 0 : 1);
  });
  EXPECT_CHILD_SEES({
    setenv("NO_COLOR", "1", 1);
    const std::string got = runOnTerminal([] {
      tesso::set_console_color(2, true);
      tesso::reset_console_color();
    });
    std::_Exit(got.empty() && tesso::is_nocolor() ? 0 : 1);
  });
}

// A volume that keeps no extended attributes, where the test says so: the
// log's marks fail as they fail there.
namespace {
std::atomic<bool> g_noMarks{false};
}  // namespace

extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) noexcept {
  using real_t = int (*)(const char*, const char*, const void*, size_t, int);
  static const real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "lsetxattr"));
  if (g_noMarks.load()) {
    errno = ENOTSUP;
    return -1;
  }
  return real(path, name, value, size, flags);
}

// Each fsync (by the path of its descriptor) and each rename within a
// folder, in order, while the test records them.
namespace {
std::atomic<bool> g_recordEvents{false};
std::vector<std::string> g_events;

std::string pathOfFd(int fd) {
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
  return std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
}
}  // namespace

extern "C" int fsync(int fd) {
  using real_t = int (*)(int);
  static const real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "fsync"));
  if (g_recordEvents.load()) g_events.push_back("fsync " + pathOfFd(fd));
  return real(fd);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  using real_t = int (*)(int, const char*, int, const char*);
  static const real_t real = reinterpret_cast<real_t>(::dlsym(RTLD_NEXT, "renameat"));
  if (g_recordEvents.load()) g_events.push_back("rename " + std::string(from) + " " + to);
  return real(fromDir, from, toDir, to);
}

// mlog_configure changes process-wide settings, so each case runs in a child.
namespace {

int failWith(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  return 1;
}

#define CHILD_CHECK(cond)                                      \
  do {                                                         \
    if (!(cond)) std::_Exit(failWith("check failed: " #cond)); \
  } while (0)

std::vector<std::string> rolledIn(const TempDir& dir, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& e : dir.entries())
    if (e.compare(0, base.size() + 1, base + "-") == 0) out.push_back(e);
  return out;
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(LoggingConfigure, FlagsFormatAndCategories) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    unsetenv("TARVIK_LOG_FORMAT");
    mlog_configure(dir.file("node.log"), false, 1000000, 5);
    auto& storage = el::base::Storage::getStorage();
    CHILD_CHECK(storage.flags() == (0x1002u | 0x0800u | 0x0008u | 0x0040u | 0x0020u));
    CHILD_CHECK(mlog_get_categories() == kPreset0);
    el::Logger* l = el::Loggers::getLogger("global");
    CHILD_CHECK(l->typedConfigurations()->logFormat(el::Level::Info).userFormat() == TARVIK_DEFAULT_LOG_FORMAT);
    CHILD_CHECK(!l->typedConfigurations()->toStandardOutput(el::Level::Info));
    CHILD_CHECK(l->typedConfigurations()->maxLogFileSize(el::Level::Info) == 1000000u);
    MGINFO("first line");
    MCINFO("net.p2p", "refused");
    mlog_set_categories("+net.p2p:INFO");
    setenv("TARVIK_LOGS", "2", 1);
    mlog_configure(dir.file("node.log"), false, 1000000, 5);
    CHILD_CHECK(mlog_get_categories() == "*:DEBUG");
    unsetenv("TARVIK_LOGS");
    mlog_configure(dir.file("node.log"), false, 1000000, 5);
    CHILD_CHECK(mlog_get_categories() == kPreset0);
    MCFATAL("x", "fatal does not end the process now");
    const std::string text = readFile(dir.file("node.log"));
    // Source paths are shown from the source root.
    const std::regex first(
        "(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t\\d+\tINFO\tglobal\t"
        "tests/logging/mlog_test.cpp:\\d+\tfirst line\n");
    CHILD_CHECK(std::regex_search(text, first));
    CHILD_CHECK(text.find("refused") == std::string::npos);
    CHILD_CHECK(text.find("New log categories: " + std::string(kPreset0) + ",net.p2p:INFO") != std::string::npos);
    CHILD_CHECK(text.find("fatal does not end the process now") != std::string::npos);
    std::_Exit(0);
  });
  EXPECT_CHILD_SEES({
    TempDir dir;
    setenv("TARVIK_LOG_FORMAT", "", 1);
    mlog_configure(dir.file("node.log"), false, 0, 0);
    CHILD_CHECK(el::Loggers::getLogger("global")->typedConfigurations()->logFormat(el::Level::Info).userFormat() == "");
    setenv("TARVIK_LOG_FORMAT", "%level:%msg", 1);
    mlog_configure(dir.file("node.log"), false, 0, 0);
    MGINFO("x");
    CHILD_CHECK(readFile(dir.file("node.log")).find("INFO:x\n") != std::string::npos);
    std::_Exit(0);
  });
}

// The set-up reports the refusal as one line, and a file it can open as none.
TEST(LoggingConfigure, SaysWhyTheFileIsRefused) {
  EXPECT_CHILD_SEES({
    alarm(60);  // an open that waits on the FIFO ends the child by the signal
    TempDir dir;
    const std::string fifo = dir.file("node.log");
    CHILD_CHECK(::mkfifo(fifo.c_str(), 0644) == 0);
    std::string error;
    CHILD_CHECK(!mlog_configure(fifo, false, 1000, 5, &error));
    CHILD_CHECK(error == "The log file " + fifo + " is not a regular file");
    CHILD_CHECK(mlog_configure(dir.file("other.log"), false, 1000, 5, &error));
    CHILD_CHECK(error.empty());
    std::_Exit(0);
  });
}

TEST(LoggingRotation, KeepsEveryLineWithNoLimitOnFiles) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    mlog_configure(dir.file("node.log"), false, 1024, 0);
    const int kLines = 200;
    for (int i = 0; i < kLines; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
    const auto rolled = rolledIn(dir, "node.log");
    CHILD_CHECK(rolled.size() >= 8);
    const std::regex name("node\\.log-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d(-\\d+)?");
    std::size_t lines = countLines(readFile(dir.file("node.log")));
    for (const auto& r : rolled) {
      CHILD_CHECK(std::regex_match(r, name));
      const long long size = diskSize(dir.file(r));
      CHILD_CHECK(size >= 1024 && size < 1024 + 60);
      lines += countLines(readFile(dir.file(r)));
    }
    // Rolls within one second got distinct names: nothing was overwritten.
    CHILD_CHECK(lines == static_cast<std::size_t>(kLines) + 1);  // + the categories report
    CHILD_CHECK(diskSize(dir.file("node.log")) > 0);
    std::_Exit(0);
  });
}

TEST(LoggingRotation, DeletesOnlyOwnRolledFiles) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    for (const char* other : {"node.log.bak", "data.mdb", "node.log-notes", "node.log-part-x"}) {
      std::ofstream(dir.file(other)) << "keep";
    }
    mlog_configure(dir.file("node.log"), false, 1024, 1);
    for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
    CHILD_CHECK(rolledIn(dir, "node.log").size() == 2);  // only the two unrelated "node.log-" files
    for (const char* other : {"node.log.bak", "data.mdb", "node.log-notes", "node.log-part-x"})
      CHILD_CHECK(readFile(dir.file(other)) == "keep");
    CHILD_CHECK(diskSize(dir.file("node.log")) > 0);
    std::_Exit(0);
  });
  // Entries at rolled names the log never rolled (a file, a link, a link to
  // what it rolled, a hard link) are neither counted nor removed.
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    std::ofstream(dir.file("keep.txt")) << "keep";
    std::ofstream(dir.file("node.log-2020-01-01-00-00-00")) << "theirs";
    CHILD_CHECK(::symlink("keep.txt", dir.file("node.log-2020-01-02-00-00-00").c_str()) == 0);
    CHILD_CHECK(::link(dir.file("keep.txt").c_str(), dir.file("node.log-2020-01-03-00-00-00").c_str()) == 0);
    mlog_configure(dir.file("node.log"), false, 1024, 3);
    for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
    std::vector<std::string> rolled = rolledIn(dir, "node.log");
    CHILD_CHECK(::symlink(dir.file(rolled.back()).c_str(), dir.file("node.log-2020-01-04-00-00-00").c_str()) == 0);
    for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
    rolled = rolledIn(dir, "node.log");
    CHILD_CHECK(rolled.size() == 6);  // max 3 files: the live one and two rolled, beside the four planted
    CHILD_CHECK(readFile(dir.file("node.log-2020-01-01-00-00-00")) == "theirs");
    CHILD_CHECK(readFile(dir.file("node.log-2020-01-02-00-00-00")) == "keep");
    CHILD_CHECK(readFile(dir.file("node.log-2020-01-03-00-00-00")) == "keep");
    struct stat st {};
    CHILD_CHECK(::lstat(dir.file("node.log-2020-01-04-00-00-00").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    std::_Exit(0);
  });
}

// A file that cannot take more bytes (the file size limit stands in for a
// full disk): its lines are lost, it is never rolled for it, no rolled file is
// pushed out, and the console hears once that it cannot be written and once
// that it can again.
TEST(LoggingRotation, AFileThatCannotBeWrittenIsNeitherRolledNorLeftForGood) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    CHILD_CHECK(std::freopen(dir.file("console").c_str(), "w", stdout) != nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    mlog_configure(dir.file("node.log"), false, 1024, 2);
    for (int i = 0; rolledIn(dir, "node.log").empty() && i < 100; ++i) MGINFO("early " << std::string(60, 'x'));
    const std::vector<std::string> rolled = rolledIn(dir, "node.log");
    CHILD_CHECK(rolled.size() == 1);
    const std::string old_lines = readFile(dir.file(rolled[0]));
    for (int i = 0; i < 5; ++i) MGINFO("first lines of the live file " << std::string(60, 'z'));
    const std::string live = readFile(dir.file("node.log"));

    rlimit limit{};
    CHILD_CHECK(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(live.size());
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    for (int i = 0; i < 200; ++i) MGINFO("lost " << i << " " << std::string(60, 'y'));
    CHILD_CHECK(rolledIn(dir, "node.log") == rolled);
    CHILD_CHECK(readFile(dir.file(rolled[0])) == old_lines);
    CHILD_CHECK(readFile(dir.file("node.log")) == live);

    limit.rlim_cur = unlimited;
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    MGINFO("written again");
    CHILD_CHECK(readFile(dir.file("node.log")) == live + "written again\n");
    std::fflush(stdout);
    const std::string console = readFile(dir.file("console"));
    const std::regex said("^[^\t]*\tW The log file " + dir.file("node.log") +
                          " cannot be written: File too large; its lines are lost until it can be written again\n"
                          "[^\t]*\tW The log file " +
                          dir.file("node.log") + " can be written again\n$");
    if (!std::regex_search(console, said)) std::_Exit(failWith("console: " + console));
    std::_Exit(0);
  });
}

namespace {

// Sets or clears the immutable flag; false where it cannot be set (it takes
// root, and a volume that has the flag).
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

// A rolled file of the log's that the system refuses to remove (an immutable
// one) is reported, its path quoted, and the clean-up goes on.
TEST(LoggingRotation, CleanUpFailuresAreReported) {
  {
    TempDir probe;
    std::ofstream(probe.file("p")) << "x";
    if (!setImmutable(probe.file("p"), true)) GTEST_SKIP() << "no immutable file can be made here";
    setImmutable(probe.file("p"), false);
  }
  EXPECT_CHILD_SEES({
    TempDir dir;
    const std::string sub = dir.file("a\"b&c");
    mkdir(sub.c_str(), 0755);
    unsetenv("TARVIK_LOGS");
    mlog_configure(sub + "/node.log", false, 1024, 1);
    const std::string stuck = sub + "/node.log-2000-01-01-00-00-00";
    std::ofstream(sub + "/node.log") << "earlier";
    CHILD_CHECK(el::base::LogPaths::process().renameAside(sub + "/node.log", stuck) == 0);
    CHILD_CHECK(setImmutable(stuck, true));
    el::base::Storage::getStorage().installLogDispatchCallback<CaptureCallback>("child-capture");
    CaptureCallback* cap = el::base::Storage::getStorage().logDispatchCallback<CaptureCallback>("child-capture");
    std::ofstream(sub + "/node.log") << "full";
    // Outside a dispatch the callback's own records are written.
    el::base::Storage::getStorage().preRollOutCallback()((sub + "/node.log").c_str(), 4);
    setImmutable(stuck, false);
    bool reported = false;
    for (const auto& r : cap->take()) {
      const std::string want = "Failed to remove \"" + dir.path() +
                               "/a&\"b&&c/node.log-2000-01-01-00-00-00\": system:" + std::to_string(EPERM);
      if (r.logger == "logging" && r.level == el::Level::Error && r.message == want) reported = true;
    }
    CHILD_CHECK(reported);
    std::size_t left = 0;
    for (const auto& e : TempDir::Entries(sub)) left += e.compare(0, 9, "node.log-") == 0 ? 1 : 0;
    CHILD_CHECK(left == 1);  // the rolled file was deleted, the stuck one stays
    std::_Exit(0);
  });
}

namespace {

// The paths at rolled names of node.log in `folder`; with `files`, the files alone, no link.
std::vector<std::string> rolledAt(const std::string& folder, bool files) {
  std::vector<std::string> out;
  for (const auto& e : TempDir::Entries(folder)) {
    struct stat st {};
    const std::string path = folder + "/" + e;
    if (e.compare(0, 9, "node.log-") == 0 && ::lstat(path.c_str(), &st) == 0 && (!files || S_ISREG(st.st_mode)))
      out.push_back(path);
  }
  return out;
}

std::string rolledName(const std::string& base, time_t at) {
  struct tm tm {};
  char stamp[32];
  ::gmtime_r(&at, &tm);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S", &tm);
  return base + "-" + stamp;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What stands at `path`: its kind, and its bytes, link target and link count.
std::string standing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof(target));
    return "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  return "file " + std::to_string(st.st_nlink) + " " + readFile(path);
}

// A log folder beside a data directory whose store folder the log never writes.
struct RollCase {
  std::string kind;
  // Before the log is set up, and once it has written a little.
  std::function<void(const TempDir&)> before;
  std::function<void(const TempDir&)> meanwhile;
  // After 100 lines of 50 bytes past a limit of 1024 bytes.
  std::function<void(const TempDir&)> check;
};

void runRollCase(const RollCase& row) {
  TempDir dir;
  unsetenv("TARVIK_LOGS");
  setenv("TARVIK_LOG_FORMAT", "%msg", 1);
  for (const char* folder : {"data", "data/lmdb", "logs", "keys"})
    CHILD_CHECK(::mkdir(dir.file(folder).c_str(), 0755) == 0);
  std::ofstream(dir.file("data/lmdb/data.mdb")) << "kept bytes\n";
  std::ofstream(dir.file("keys/rpc.key")) << "the key\n";
  el::base::LogPaths::process().keep({{dir.file("data/lmdb"), {}, "in the store's folder"},
                                      {dir.file("data"), {"p2pstate.bin"}, "the node's file"},
                                      el::base::LogPaths::fileKept(dir.file("keys/rpc.key"), "the TLS key")});
  row.before(dir);
  mlog_configure(dir.file("logs/node.log"), false, 1024, 0);
  MGINFO("first");
  row.meanwhile(dir);
  for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
  row.check(dir);
  CHILD_CHECK(readFile(dir.file("data/lmdb/data.mdb")) == "kept bytes\n");
  CHILD_CHECK(readFile(dir.file("keys/rpc.key")) == "the key\n");
  std::_Exit(0);
}

// The log's folder swapped for a link to `target` at the first `at` of a
// roll, marks failing: the open, the roll, the record and the clean-up go
// on in the folder the log holds, and nothing outside it is made or touched.
RollCase swappedAt(const std::string& target, el::base::LogPaths::RollStep at, const char* step) {
  const auto outside = [target](const TempDir& dir) {
    std::string all;
    for (const std::string& e : TempDir::Entries(dir.file(target)))
      all += e + ":" + standing(dir.file(target + "/" + e));
    return all;
  };
  const auto before = std::make_shared<std::string>();
  return {"the log's folder swapped for a link to " + target + " at " + step, [](const TempDir&) {},
          [=](const TempDir& dir) {
            g_noMarks = true;
            *before = outside(dir);
            const std::string root = dir.path();
            el::base::LogPaths::process().onRollStep([root, target, at](el::base::LogPaths::RollStep now) {
              static bool swapped = false;
              if (now != at || swapped) return;
              swapped = true;
              CHILD_CHECK(::rename((root + "/logs").c_str(), (root + "/logs.old").c_str()) == 0);
              CHILD_CHECK(::symlink((root + "/" + target).c_str(), (root + "/logs").c_str()) == 0);
            });
          },
          [=](const TempDir& dir) {
            if (outside(dir) != *before) std::_Exit(failWith("outside the log's folder: " + outside(dir)));
            CHILD_CHECK(rolledAt(dir.file("logs.old"), true).size() >= 3);
          }};
}

}  // namespace

// A roll that cannot be made as it would: a kept name at the roll's target is
// passed over as a taken one, so the size bound holds; a folder the log may
// not write is said once, and the rename is not tried again; a reopen onto a
// name that has become a link to a kept file writes nothing there.
TEST(LoggingRotation, ARollThatCannotBeMadeAsItWould) {
  const auto nothing = [](const TempDir&) {};
  const RollCase rows[] = {
      {"a kept name at the roll's target",
       [](const TempDir& dir) {
         const time_t now = std::time(nullptr);
         for (time_t at = now - 2; at < now + 300; ++at)
           CHILD_CHECK(::symlink(dir.file("data/lmdb/data.mdb").c_str(),
                                 dir.file("logs/" + rolledName("node.log", at)).c_str()) == 0);
       },
       nothing,
       [](const TempDir& dir) {
         const std::vector<std::string> rolled = rolledAt(dir.file("logs"), true);
         CHILD_CHECK(rolled.size() >= 3);
         for (const std::string& r : rolled) CHILD_CHECK(diskSize(r) < 1024 + 60);
         CHILD_CHECK(diskSize(dir.file("logs/node.log")) < 1024 + 60);
       }},
      {"a folder the log may not write", nothing,
       [](const TempDir& dir) {
         // Root writes any folder: the log runs as another user, as a service's does.
         if (::geteuid() == 0) {
           CHILD_CHECK(::chmod(dir.path().c_str(), 0755) == 0);
           CHILD_CHECK(::chown(dir.file("logs/node.log").c_str(), 65534, 65534) == 0);
           CHILD_CHECK(::setresuid(65534, 65534, 0) == 0);
         } else {
           CHILD_CHECK(::chmod(dir.file("logs").c_str(), 0555) == 0);
         }
       },
       [](const TempDir& dir) {
         CHILD_CHECK(rolledAt(dir.file("logs"), false).empty());
         const std::string said =
             "The log file " + dir.file("logs/node.log") + " cannot be rolled over: renaming it to ";
         CHILD_CHECK(occurrences(readFile(dir.file("logs/node.log")), said) == 1);
         // Not tried again, even once it could be made.
         if (::getuid() == 65534)
           CHILD_CHECK(::setresuid(0, 0, 0) == 0);
         else
           CHILD_CHECK(::chmod(dir.file("logs").c_str(), 0755) == 0);
         for (int i = 0; i < 40; ++i) MGINFO("more " << i << " " << std::string(40, 'x'));
         CHILD_CHECK(rolledAt(dir.file("logs"), false).empty());
         CHILD_CHECK(diskSize(dir.file("logs/node.log")) > 100 * 50);
       }},
      {"a reopen onto a name that has become a link to a kept file", nothing,
       [](const TempDir& dir) {
         CHILD_CHECK(::rename(dir.file("logs/node.log").c_str(), dir.file("logs/aside.log").c_str()) == 0);
         CHILD_CHECK(::symlink(dir.file("data/lmdb/data.mdb").c_str(), dir.file("logs/node.log").c_str()) == 0);
       },
       [](const TempDir& dir) {
         struct stat st {};
         CHILD_CHECK(::lstat(dir.file("logs/node.log").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
       }},
      {"the log's folder swapped for a link to the store's folder between rolls, marks failing", nothing,
       [](const TempDir& dir) {
         g_noMarks = true;
         const std::string root = dir.path();
         el::base::LogPaths::process().onRollStep([root](el::base::LogPaths::RollStep at) {
           static bool swapped = false;
           if (at != el::base::LogPaths::RollStep::Marked || swapped) return;
           swapped = true;
           CHILD_CHECK(::rename((root + "/logs").c_str(), (root + "/logs.old").c_str()) == 0);
           CHILD_CHECK(::symlink((root + "/data/lmdb").c_str(), (root + "/logs").c_str()) == 0);
         });
       },
       [](const TempDir& dir) {
         CHILD_CHECK(TempDir::Entries(dir.file("data/lmdb")) == std::vector<std::string>{"data.mdb"});
         CHILD_CHECK(diskSize(dir.file("logs.old/node.log")) > 0);
       }},
  };
  std::vector<RollCase> all(std::begin(rows), std::end(rows));
  using Step = el::base::LogPaths::RollStep;
  for (const char* target : {"data/lmdb", "data", "keys"})
    for (const auto& [at, step] : {std::pair{Step::Marked, "the mark"},
                                   {Step::RecordTemp, "the record's temporary file"},
                                   {Step::RecordRenamed, "the record's rename"},
                                   {Step::Renamed, "the reopen"}})
      all.push_back(swappedAt(target, at, step));
  for (const RollCase& row : all) {
    SCOPED_TRACE(row.kind);
    EXPECT_CHILD_SEES(runRollCase(row));
  }
}

// Four starts on a volume that keeps no extended attributes: the record
// beside the log tells each start the earlier starts' rolled files, so
// --max-log-files holds across them, while an operator's file at a rolled
// name is left as it was.
TEST(LoggingRotation, TheBoundHoldsAcrossStartsWithoutMarks) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    const std::string theirs = dir.file("node.log-2020-01-01-00-00-00");
    std::ofstream(theirs) << "theirs";
    std::vector<std::string> before;
    for (int run = 0; run < 4; ++run) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        g_noMarks = true;
        mlog_configure(dir.file("node.log"), false, 1024, 3);
        for (int i = 0; i < 100; ++i) MGINFO("run " << run << " line " << i << " " << std::string(40, 'x'));
        std::_Exit(0);
      }
      int status = 0;
      CHILD_CHECK(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const std::vector<std::string> rolled = rolledIn(dir, "node.log");
      char mark[32];
      for (const std::string& r : rolled)
        CHILD_CHECK(::lgetxattr(dir.file(r).c_str(), "user.grendax.rolled", mark, sizeof(mark)) < 0);
      CHILD_CHECK(rolled != before);    // this start rolled
      CHILD_CHECK(rolled.size() == 3);  // theirs, and two of the log's beside the live file
      CHILD_CHECK(readFile(theirs) == "theirs");
      before = rolled;
    }
    std::_Exit(0);
  });
}

namespace {

// Whether the temporary folder's volume keeps the log's marks.
bool marksKept() {
  TempDir probe;
  std::ofstream(probe.file("p")) << "x";
  return ::lsetxattr(probe.file("p").c_str(), "user.probe", "1", 1, 0) == 0;
}

// The temporary names the record is written under first.
std::vector<std::string> recordTemps(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : dir.entries())
    if (e.compare(0, 17, ".node.log.rolled.") == 0) out.push_back(e);
  return out;
}

// A roll ended at step `at` of its third roll (the process gone there, as by
// SIGKILL), then a start that rolls on.
void endARollAndStartAgain(bool marks, el::base::LogPaths::RollStep at) {
  TempDir dir;
  unsetenv("TARVIK_LOGS");
  setenv("TARVIK_LOG_FORMAT", "%msg", 1);
  const std::string theirs = dir.file("node.log-2020-01-01-00-00-00");
  std::ofstream(theirs) << "theirs";
  const auto own = [&] {
    std::vector<std::string> out;
    for (const std::string& r : rolledIn(dir, "node.log"))
      if (dir.file(r) != theirs) out.push_back(r);
    return out;
  };
  for (const bool ended : {true, false}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_noMarks = !marks;
      mlog_configure(dir.file("node.log"), false, 1024, 3);
      if (own().size() > 2) std::_Exit(failWith("the start left " + std::to_string(own().size())));
      if (!recordTemps(dir).empty()) std::_Exit(failWith("the start left " + recordTemps(dir)[0]));
      int rolls = 0;
      if (ended)
        el::base::LogPaths::process().onRollStep([&](el::base::LogPaths::RollStep step) {
          if (step == at && ++rolls == 3) std::_Exit(0);
        });
      for (int i = 0; i < 200; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
      std::_Exit(ended ? failWith("the roll never reached its step") : 0);
    }
    int status = 0;
    CHILD_CHECK(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CHILD_CHECK(own().size() == 2);
  CHILD_CHECK(recordTemps(dir).empty());
  CHILD_CHECK(readFile(theirs) == "theirs");
  // The record is written only where the marks fail.
  struct stat st {};
  CHILD_CHECK((::lstat(dir.file("node.log.rolled").c_str(), &st) == 0) == !marks);
  std::_Exit(0);
}

}  // namespace

// A roll ended at each of its steps, at the third roll, with --max-log-files
// 3: the next start keeps the log's own rolled files to two, counting the
// file the ended roll made, and leaves no temporary file of the record
// (there is none where the marks hold); an operator's file at a rolled name
// is left as it was.
TEST(LoggingRotation, ARollEndedAtAnyStepLeavesTheBoundToTheNextStart) {
  using Step = el::base::LogPaths::RollStep;
  const struct {
    const char* kind;
    bool marks;
    Step at;
  } rows[] = {
      {"marks kept: the mark set", true, Step::Marked},
      {"marks kept: the file renamed", true, Step::Renamed},
      {"no marks: the mark tried", false, Step::Marked},
      {"no marks: the record's new text under its temporary name", false, Step::RecordTemp},
      {"no marks: the record in place", false, Step::RecordRenamed},
      {"no marks: the file renamed", false, Step::Renamed},
  };
  const bool kept = marksKept();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    if (row.marks && !kept) continue;  // the temporary folder's volume keeps none
    EXPECT_CHILD_SEES(endARollAndStartAgain(row.marks, row.at));
  }
}

namespace {

// Sets the log up with `make` done first, marks failing: refused with
// `refusal` (%R the record's path, %L where it lands), or, with none,
// rolling without its record, which is left as it was and said once; with
// `meanwhile` done once the log has written its record, left from then on.
void setUpBesideAnEntryAtTheRecordsName(const std::function<void(const TempDir&)>& make, const std::string& refusal,
                                        const std::function<void(const TempDir&)>& meanwhile) {
  alarm(60);  // a read that waits on the FIFO ends the child by the signal
  TempDir dir;
  unsetenv("TARVIK_LOGS");
  setenv("TARVIK_LOG_FORMAT", "%msg", 1);
  g_noMarks = true;
  make(dir);
  const std::string record = dir.file("node.log.rolled");
  const std::vector<std::string> before = dir.entries();
  struct stat st {};
  std::string bytes;
  if (::lstat(record.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) bytes = readFile(record);
  std::string error;
  const bool taken = mlog_configure(dir.file("node.log"), false, 1024, 0, &error);
  if (meanwhile) {
    CHILD_CHECK(taken);
    for (int i = 0; i < 30; ++i) MGINFO("early " << i << " " << std::string(40, 'x'));
    CHILD_CHECK(readFile(record).compare(0, 25, "rolled files of the log: ") == 0);
    meanwhile(dir);
    CHILD_CHECK(::lstat(record.c_str(), &st) == 0);
    bytes = readFile(record);
  }
  if (!refusal.empty()) {
    std::string want = refusal;
    want.replace(want.find("%R"), 2, record);
    if (want.find("%L") != std::string::npos) want.replace(want.find("%L"), 2, el::base::LogPaths::landing(record));
    if (taken || error != want) std::_Exit(failWith("refusal: " + error));
    CHILD_CHECK(dir.entries() == before);
    if (!bytes.empty()) CHILD_CHECK(readFile(record) == bytes);
    std::_Exit(0);
  }
  CHILD_CHECK(taken);
  for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
  CHILD_CHECK(rolledIn(dir, "node.log").size() >= 3);
  struct stat now {};
  CHILD_CHECK(::lstat(record.c_str(), &now) == 0 && now.st_ino == st.st_ino && readFile(record) == bytes);
  CHILD_CHECK(recordTemps(dir).empty());
  std::string all;
  for (const std::string& name : dir.entries())
    if (name.compare(0, 8, "node.log") == 0 && name != "node.log.rolled") all += readFile(dir.file(name));
  if (occurrences(all, "The log leaves " + record + " where it is: ") != 1) std::_Exit(failWith("said: " + all));
  std::_Exit(0);
}

}  // namespace

// What stands at the record's name and is not a record the log wrote (a
// file of the operator's, one that begins as a record, a link, a kept file,
// a FIFO) refuses the set-up at once with the one line that names it, and
// nothing is written: done without, the record would give up the bound on
// rolled files at each start. Put there while the log runs, it is left byte
// for byte and said once, and the log rolls on without its record.
TEST(LoggingRecord, AnEntryAtItsNameTheLogDidNotMake) {
  const struct {
    const char* kind;
    std::function<void(const TempDir&)> make;
    std::string refusal;  // with the record's path for %R, where it lands for %L; empty: rolls without the record
    // Once the log has written its record.
    std::function<void(const TempDir&)> meanwhile = {};
  } rows[] = {
      {"an operator's notes", [](const TempDir& d) { std::ofstream(d.file("node.log.rolled")) << "my notes\n"; },
       "The record of the log's rolled files %R is not a record the log wrote: the log would lose count of its "
       "rolled files at each start; move it elsewhere"},
      {"the record's first line and an operator's notes",
       [](const TempDir& d) {
         std::ofstream(d.file("node.log.rolled")) << "rolled files of the log: device inode size mtime-ns name\n"
                                                  << "1 2 3 4 node.log-x\nmy notes\n";
       },
       "The record of the log's rolled files %R is not a record the log wrote: the log would lose count of its "
       "rolled files at each start; move it elsewhere"},
      {"a link to an operator's notes",
       [](const TempDir& d) {
         std::ofstream(d.file("notes.txt")) << "my notes\n";
         CHILD_CHECK(::symlink("notes.txt", d.file("node.log.rolled").c_str()) == 0);
       },
       "The record of the log's rolled files %R is a link, which the log never writes through: the log would lose "
       "count of its rolled files at each start; move it elsewhere"},
      {"a kept file",
       [](const TempDir& d) {
         std::ofstream(d.file("node.log.rolled")) << "10.0.0.1\n";
         el::base::LogPaths::process().keep(
             {el::base::LogPaths::fileKept(d.file("node.log.rolled"), "the --ban-list file")});
       },
       "The record of the log's rolled files %R is %L, the --ban-list file: the log never writes there; give the "
       "log a file in another folder, or that file another name"},
      {"a FIFO", [](const TempDir& d) { CHILD_CHECK(::mkfifo(d.file("node.log.rolled").c_str(), 0644) == 0); },
       "The record of the log's rolled files %R is not a regular file: move it elsewhere"},
      {"an operator's notes put in the record's place while the log runs", [](const TempDir&) {}, "",
       [](const TempDir& d) {
         std::ofstream(d.file("notes.txt")) << "my notes\n";
         CHILD_CHECK(::rename(d.file("notes.txt").c_str(), d.file("node.log.rolled").c_str()) == 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_CHILD_SEES(setUpBesideAnEntryAtTheRecordsName(row.make, row.refusal, row.meanwhile));
  }
}

namespace {

// The pid of a process that has ended.
pid_t endedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(0);
  int status = 0;
  CHILD_CHECK(pid > 0 && ::waitpid(pid, &status, 0) == pid);
  return pid;
}

// The start's clean-up of the record's temporary names takes only the log's
// own cut-short writes: a process that has ended, one name, and a record or
// its beginning and nothing else. Everything else is left byte for byte and
// said once in the log.
void cleanUpBesideEntriesNotItsOwn() {
  {
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    g_noMarks = true;
    const std::string header = "rolled files of the log: device inode size mtime-ns name\n";
    const std::string ended = std::to_string(endedPid());
    const auto temp = [&](const std::string& pid, int n) {
      return dir.file(".node.log.rolled." + pid + "." + std::to_string(n) + ".0.tmp");
    };
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    const struct {
      const char* kind;
      std::string path;
      std::function<void(const std::string&)> make;
    } left[] = {
        {"an operator's text after the record's first line", temp(ended, 0),
         [&](const std::string& p) { write(p, header + "my notes\n"); }},
        {"a running process's", temp(std::to_string(::getppid()), 1), [&](const std::string& p) { write(p, header); }},
        {"an empty file", temp(ended, 2), [&](const std::string& p) { write(p, ""); }},
        {"a file with a second link", temp(ended, 3),
         [&](const std::string& p) {
           write(p, header + "1 2 3 4 no");
           CHILD_CHECK(::link(p.c_str(), dir.file("second").c_str()) == 0);
         }},
        {"a link", temp(ended, 4),
         [&](const std::string& p) {
           write(dir.file("target"), header);
           CHILD_CHECK(::symlink("target", p.c_str()) == 0);
         }},
        {"a FIFO", temp(ended, 5), [](const std::string& p) { CHILD_CHECK(::mkfifo(p.c_str(), 0644) == 0); }},
        {"a folder", temp(ended, 6), [](const std::string& p) { CHILD_CHECK(::mkdir(p.c_str(), 0755) == 0); }},
    };
    const std::string own[] = {header + "1 2 3 4 node.log-2020-01-01-00-00-00\n", header + "1 2 3 4 node.l",
                               header + "1 2 3", header.substr(0, 20)};
    std::vector<std::string> before;
    for (const auto& row : left) {
      row.make(row.path);
      before.push_back(standing(row.path));
    }
    for (std::size_t i = 0; i < std::size(own); ++i) write(temp(ended, 10 + static_cast<int>(i)), own[i]);
    CHILD_CHECK(mlog_configure(dir.file("node.log"), false, 1 << 20, 3));
    MGINFO("started");
    const std::string log = readFile(dir.file("node.log"));
    for (std::size_t i = 0; i < std::size(left); ++i) {
      if (standing(left[i].path) != before[i]) std::_Exit(failWith(std::string("changed: ") + left[i].kind));
      if (occurrences(log, "The log leaves " + left[i].path + " where it is: ") != 1)
        std::_Exit(failWith(std::string("not said once: ") + left[i].kind + "\n" + log));
    }
    for (std::size_t i = 0; i < std::size(own); ++i)
      if (standing(temp(ended, 10 + static_cast<int>(i))) != "none") std::_Exit(failWith("left: " + own[i]));
    CHILD_CHECK(readFile(dir.file("target")) == header && readFile(dir.file("second")) == header + "1 2 3 4 no");
    std::_Exit(0);
  }
}

}  // namespace

TEST(LoggingRecord, TheStartRemovesOnlyItsOwnCutShortWrites) { EXPECT_CHILD_SEES(cleanUpBesideEntriesNotItsOwn()); }

// Each write of the record on a volume that keeps no marks: its new text
// synced under its temporary name before the rename puts it in place, and
// the folder synced after, so that a crash leaves the old record or the new.
TEST(LoggingRecord, SyncedBeforeItsRenameAndTheFolderAfter) {
  EXPECT_CHILD_SEES({
    TempDir dir;
    unsetenv("TARVIK_LOGS");
    setenv("TARVIK_LOG_FORMAT", "%msg", 1);
    g_noMarks = true;
    CHILD_CHECK(mlog_configure(dir.file("node.log"), false, 1024, 3));
    g_recordEvents = true;
    for (int i = 0; i < 100; ++i) MGINFO("line " << i << " " << std::string(40, 'x'));
    g_recordEvents = false;
    char real[PATH_MAX];
    CHILD_CHECK(::realpath(dir.path().c_str(), real) != nullptr);
    const std::string folder = real;
    std::size_t writes = 0;
    for (std::size_t i = 0; i < g_events.size(); ++i) {
      const std::string& e = g_events[i];
      if (e.compare(0, 7, "rename ") != 0 || e.find(" node.log.rolled", 7) == std::string::npos) continue;
      ++writes;
      // The temporary file's descriptor, named or not yet.
      if (i == 0 || g_events[i - 1].compare(0, 6 + folder.size() + 1, "fsync " + folder + "/") != 0)
        std::_Exit(failWith("not synced before its rename: " + e + " after " + (i == 0 ? "" : g_events[i - 1])));
      if (i + 1 == g_events.size() || g_events[i + 1] != "fsync " + folder)
        std::_Exit(failWith("the folder not synced after: " + e));
    }
    CHILD_CHECK(writes >= 3);
    std::_Exit(0);
  });
}
