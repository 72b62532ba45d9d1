/*
 * Checks both halves of log formatting: parsing a format string into a LogFormat, and expanding
 * that format for one record. The plain tests construct LogFormat directly or query the level and
 * configuration name tables. The LoggingBuilder tests give a logger a format, hand its builder a
 * hand-made LogMessage and compare the returned text, so no record has to be dispatched.
 * Environment variables and the common filename prefix are shared by the whole process, so guards
 * and TearDown put them back for later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "grendax/grendax.h"
#include "log_fixture.h"

using el::ConfigurationType;
using el::Level;
using el::LogMessage;
using el::base::FormatFlags;
using el::base::LogFormat;

namespace {

// Saves an environment variable and puts it back.
class EnvGuard {
 public:
  // Copies the value, because the pointer from getenv may not survive a later setenv. The name is
  // kept as a bare pointer and must outlive the guard, as string literals do.
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // Tells an unset variable from one set to an empty string, so the destructor restores the
    // right one of the two.
    had_ = v != nullptr;
    if (had_) value_ = v;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string value_;
};

}  // namespace

TEST(LoggingFormat, ParseDateFormatAndLevel) {
  // The level is fixed when the format is parsed, so its name is already written in, while %msg
  // stays for the builder. The braces' content moves out into dateTimeFormat.
  LogFormat f(Level::Info, "%datetime{%H:%m}\t%level\t%msg");
  EXPECT_EQ(f.format(), "%datetime\tINFO\t%msg");
  EXPECT_EQ(f.dateTimeFormat(), "%H:%m");
  EXPECT_TRUE(f.hasFlag(FormatFlags::DateTime));
  EXPECT_TRUE(f.hasFlag(FormatFlags::Level));
  EXPECT_TRUE(f.hasFlag(FormatFlags::LogMessage));

  LogFormat none(Level::Info, "%level %msg");
  EXPECT_FALSE(none.hasFlag(FormatFlags::DateTime));
  EXPECT_EQ(none.dateTimeFormat(), "");

  // No braces give the default date format, but empty braces give an empty one. A brace left open
  // takes the rest of the string, %msg included, so only %datetime remains in the format.
  EXPECT_EQ(LogFormat(Level::Info, "%datetime %msg").dateTimeFormat(), "%Y-%M-%d %H:%m:%s,%g");
  LogFormat empty(Level::Info, "[%datetime{}] %msg");
  EXPECT_EQ(empty.format(), "[%datetime] %msg");
  EXPECT_EQ(empty.dateTimeFormat(), "");
  LogFormat open(Level::Info, "%datetime{%Y %msg");
  EXPECT_EQ(open.dateTimeFormat(), "%Y %msg");
  EXPECT_EQ(open.format(), "%datetime");
}

TEST(LoggingFormat, EscapedSpecifiers) {
  // A doubled percent sign loses one and shields the specifier behind it, whichever of the two
  // forms comes first. An escaped specifier alone sets no flag.
  EXPECT_EQ(LogFormat(Level::Warning, "%%level %level").format(), "%level WARNING");
  EXPECT_EQ(LogFormat(Level::Warning, "%level %%level").format(), "WARNING %level");
  LogFormat alone(Level::Warning, "%%level");
  EXPECT_EQ(alone.format(), "%level");
  EXPECT_FALSE(alone.hasFlag(FormatFlags::Level));
  EXPECT_EQ(LogFormat(Level::Debug, "%levshort|%level").format(), "D|DEBUG");
  // Global has no level text to put in, so both specifiers stay as written.
  EXPECT_EQ(LogFormat(Level::Global, "%levshort|%level").format(), "%levshort|%level");
}

TEST(LoggingFormat, UserAndHostDefaults) {
  // The guards must be made before the first unsetenv, or they would save the changed values.
  EnvGuard u("USERNAME"), user("USER"), logname("LOGNAME"), host("COMPUTERNAME");
  unsetenv("USERNAME");
  unsetenv("USER");
  unsetenv("LOGNAME");
  // An empty host name is expected to end in the same kind of fallback text as a missing user.
  setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(LogFormat(Level::Debug, "%user@%host").format(), "user@unknown-host");
  setenv("USERNAME", "alice", 1);
  setenv("COMPUTERNAME", "box", 1);
  EXPECT_EQ(LogFormat(Level::Debug, "%user@%host").format(), "alice@box");
  unsetenv("USERNAME");
  setenv("USER", "bob", 1);
  EXPECT_EQ(el::base::utils::OS::currentUser(), "bob");
}

TEST(LoggingFormat, NameTables) {
  // The prefix lookup asks whether the input starts with a full level name in all lower or all
  // upper case. So "warn" is too short and "Warning" is mixed, while trailing text is ignored. The
  // whole-string lookup ignores case but accepts nothing shorter or longer.
  EXPECT_EQ(el::LevelHelper::convertFromStringPrefix("warn"), Level::Unknown);
  EXPECT_EQ(el::LevelHelper::convertFromStringPrefix("info,net:DEBUG"), Level::Info);
  EXPECT_EQ(el::LevelHelper::convertFromStringPrefix("WARNINGS"), Level::Warning);
  EXPECT_EQ(el::LevelHelper::convertFromStringPrefix("Warning"), Level::Unknown);
  EXPECT_EQ(el::LevelHelper::convertFromString("wArNiNg"), Level::Warning);
  EXPECT_EQ(el::LevelHelper::convertFromString("warn"), Level::Unknown);
  EXPECT_STREQ(el::LevelHelper::convertToString(static_cast<Level>(3)), "UNKNOWN");
  EXPECT_EQ(el::base::convertToChar(Level::Verbose), 'V');
  EXPECT_EQ(el::base::convertToChar(Level::Unknown), '?');
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("Milliseconds_Width"),
            ConfigurationType::SubsecondPrecision);
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("LOG_FLUSH_THRESHOLD"),
            ConfigurationType::LogFlushThreshold);
  EXPECT_EQ(el::ConfigurationTypeHelper::convertFromString("nope"), ConfigurationType::Unknown);
  EXPECT_STREQ(el::ConfigurationTypeHelper::convertToString(ConfigurationType::MaxLogFileSize), "MAX_LOG_FILE_SIZE");
  // The walk advances l through the pointer, and the lambda reads that same variable to learn the
  // current level. Returning false keeps the walk going; true would end it early.
  unsigned int l = 2;
  std::string walk;
  el::LevelHelper::forEachLevel(&l, [&]() {
    walk += el::base::convertToChar(static_cast<Level>(l));
    return false;
  });
  EXPECT_EQ(walk, "TDFEWVI");
}

class LoggingBuilder : public LogFixture {
 protected:
  // Sets the format on the logger before each record, so calls with one logger id don't depend on
  // the format of the call before. The message is passed by address and has to live until build
  // returns.
  std::string build(const std::string& loggerId, const std::string& format, Level level, const std::string& file,
                    unsigned int line, const std::string& msg, unsigned short vlevel = 0) {
    el::Logger* logger = el::Loggers::reconfigureLogger(loggerId, ConfigurationType::Format, format);
    LogMessage m(level, el::Color::Default, file, line, "void f(int)", vlevel, logger, &msg);
    return logger->logBuilder()->build(&m, false);
  }
  void TearDown() override {
    el::Loggers::setFilenameCommonPrefix(savedPrefix);
    LogFixture::TearDown();
  }
  // Read while the fixture is constructed, before a test body can change the prefix.
  std::string savedPrefix = el::Loggers::getFilenameCommonPrefix();
};

TEST_F(LoggingBuilder, ExpandsPerRecordSpecifiers) {
  EXPECT_EQ(build("fmt.a", "%logger|%func|%line|%msg|%app", Level::Info, "/src/a.cpp", 42, "hi"),
            "fmt.a|void f(int)|42|hi|");
  // The verbose level is filled in for Verbose records only; at Info the specifier stays as text
  // even though 3 was passed.
  EXPECT_EQ(build("fmt.a", "%vlevel %msg", Level::Info, "a.cpp", 1, "x", 3), "%vlevel x");
  EXPECT_EQ(build("fmt.a", "%vlevel %msg", Level::Verbose, "a.cpp", 1, "x", 3), "3 x");
  // Only the first occurrence of a specifier is replaced.
  EXPECT_EQ(build("fmt.a", "%msg %msg", Level::Info, "a.cpp", 1, "x"), "x %msg");
  EXPECT_EQ(build("fmt.a", "%datetime{} %msg", Level::Info, "a.cpp", 1, "x"), " x");
  // Four digits of the year, a space and the x make 6, whatever the current year.
  EXPECT_EQ(build("fmt.a", "%datetime{%Y} %msg", Level::Info, "a.cpp", 1, "x").size(), 6u);
  // Ten digits don't fit the line field, which keeps the last eight.
  EXPECT_EQ(build("fmt.a", "%line", Level::Info, "a.cpp", 1234567890, "x"), "34567890");
  EXPECT_EQ(build("fmt.a", "%thread", Level::Info, "a.cpp", 1, "x"), el::base::currentThreadId());
}

TEST_F(LoggingBuilder, SourcePathShortening) {
  el::Loggers::setFilenameCommonPrefix("/build/root/");
  EXPECT_EQ(build("fmt.b", "%loc", Level::Info, "/elsewhere/x.cpp", 42, ""), "/elsewhere/x.cpp:42");
  EXPECT_EQ(build("fmt.b", "%loc", Level::Info, "/build/root/src/x.cpp", 42, ""), "src/x.cpp:42");
  EXPECT_EQ(build("fmt.b", "%fbase", Level::Info, "/build/root/src/x.cpp", 1, ""), "x.cpp");
  // One slash, 95 letters and the four characters of "/x.h" make 100, the first length that is
  // shortened: two dots plus the last 97 characters give 99. A path of 99 passes unchanged.
  const std::string p100 = "/" + std::string(95, 'd') + "/x.h";
  const std::string p99 = p100.substr(1);
  ASSERT_EQ(p100.size(), 100u);
  EXPECT_EQ(build("fmt.b", "%file", Level::Info, p100, 1, ""), ".." + p100.substr(3));
  EXPECT_EQ(build("fmt.b", "%file", Level::Info, p99, 1, ""), p99);
  // A window that starts a dotted name keeps all its 100 characters.
  const std::string dotted = "." + std::string(99, 'd');
  // The path has 102 characters, so the leading "xx" drops off and no dots are added.
  EXPECT_EQ(build("fmt.b", "%file", Level::Info, "xx" + dotted, 1, ""), dotted);
}

TEST_F(LoggingBuilder, CustomSpecifiers) {
  auto& storage = el::base::Storage::getStorage();
  storage.installCustomFormatSpecifier(
      el::CustomFormatSpecifier("%ctx", [](const LogMessage* m) { return "<" + m->message() + ">"; }));
  // A second specifier of the same name doesn't replace the first, as the "<m>" below shows.
  storage.installCustomFormatSpecifier(el::CustomFormatSpecifier("%ctx", [](const LogMessage*) { return "dup"; }));
  EXPECT_TRUE(storage.hasCustomFormatSpecifier("%ctx"));
  EXPECT_EQ(build("fmt.c", "%ctx %msg", Level::Info, "a.cpp", 1, "m"), "<m> m");
  // The storage is global, so the specifier would outlast this test if left installed. The second
  // call returns false because nothing is left to remove.
  EXPECT_TRUE(storage.uninstallCustomFormatSpecifier("%ctx"));
  EXPECT_FALSE(storage.uninstallCustomFormatSpecifier("%ctx"));
  EXPECT_EQ(build("fmt.c", "%ctx %msg", Level::Info, "a.cpp", 1, "m"), "%ctx m");
}
