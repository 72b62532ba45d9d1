#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "grendax/grendax.h"
#include "log_fixture.h"
#include "pty_capture.h"

using el::base::VRegistry;
using el::base::utils::CommandLineArgs;

TEST(LoggingCommandLineArgs, FlagsAndValues) {
  const char* argv[] = {"prog", "--default-log-file=f", "-v"};
  CommandLineArgs args(3, argv);
  EXPECT_TRUE(args.hasParamWithValue("--default-log-file"));
  EXPECT_STREQ(args.getParamValue("--default-log-file"), "f");
  EXPECT_TRUE(args.hasParam("-v"));
  EXPECT_FALSE(args.hasParam("prog"));  // the program itself is no argument
  EXPECT_FALSE(args.hasParam("--default-log-file"));
  EXPECT_EQ(args.size(), 2u);
  EXPECT_FALSE(args.empty());
  EXPECT_STREQ(args.getParamValue("--missing"), "");

  const char* odd[] = {"prog", "=x", "a=", "k=v=w", "--v=2", "--v=3", "--verbose", "--verbose"};
  args.setArgs(8, odd);
  EXPECT_STREQ(args.getParamValue(""), "x");
  EXPECT_TRUE(args.hasParamWithValue("a"));
  EXPECT_STREQ(args.getParamValue("a"), "");
  EXPECT_STREQ(args.getParamValue("k"), "v=w");
  EXPECT_STREQ(args.getParamValue("--v"), "2");  // first one wins
  EXPECT_EQ(args.size(), 5u);                    // "--verbose" once
  EXPECT_FALSE(args.hasParam("-v"));             // the earlier list is gone

  args.setArgs(0, static_cast<char**>(nullptr));
  EXPECT_TRUE(args.empty());
  EXPECT_FALSE(args.hasParam("-v"));
  EXPECT_TRUE(CommandLineArgs().empty());
}

TEST(LoggingCommandLineArgs, Printing) {
  const char* argv[] = {"prog", "a b", "c"};
  std::ostringstream out;
  out << CommandLineArgs(3, argv);
  EXPECT_EQ(out.str(), "[a b] [c]");

  std::ostringstream none;
  none << CommandLineArgs(1, argv) << CommandLineArgs();
  EXPECT_EQ(none.str(), "");
}

TEST(LoggingCommandLineArgs, VerboseSettingsFromArguments) {
  struct Case {
    std::vector<const char*> argv;
    unsigned short level;
  };
  const Case cases[] = {
      {{"p", "--v=12"}, 9},    {{"p", "--v=65537"}, 1}, {{"p", "--v=3"}, 3},     {{"p", "--V=4"}, 4},
      {{"p", "--v=x"}, 0},     {{"p", "--v= 5z"}, 5},   {{"p", "--v=-1"}, 9},    {{"p", "-v", "--v=2"}, 9},
      {{"p", "--verbose"}, 9}, {{"p", "-V"}, 9},        {{"p", "--VERBOSE"}, 9}, {{"p", "--v=2", "--V=7"}, 2},
  };
  for (const Case& c : cases) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    CommandLineArgs args(static_cast<int>(c.argv.size()), const_cast<const char**>(c.argv.data()));
    r.setFromArgs(&args);
    EXPECT_EQ(r.level(), c.level) << c.argv.back();
  }

  unsigned int flags = 0;
  VRegistry r(0, &flags);
  const char* modules[] = {"p", "-vmodule=net=2"};
  CommandLineArgs args(2, modules);
  r.setFromArgs(&args);
  EXPECT_EQ(r.modules().size(), 9u);
  EXPECT_EQ(r.modules().at("net.cpp"), 2);

  // A verbose level takes precedence over modules; switched-off modules are not read.
  VRegistry both(0, &flags);
  const char* levelAndModules[] = {"p", "--v=4", "-vmodule=net=2"};
  CommandLineArgs args2(3, levelAndModules);
  both.setFromArgs(&args2);
  EXPECT_EQ(both.level(), 4);
  EXPECT_TRUE(both.modules().empty());

  flags = static_cast<unsigned int>(el::LoggingFlag::VerboseModulesOff);
  VRegistry off(0, &flags);
  const char* upper[] = {"p", "-VMODULE=db=1"};
  CommandLineArgs args3(2, upper);
  off.setFromArgs(&args3);
  EXPECT_TRUE(off.modules().empty());
  flags = 0;
  off.setFromArgs(&args3);
  EXPECT_EQ(off.modules().at("db.h"), 1);
}

// Run in a child: the arguments reconfigure every logger of the process.
TEST(LoggingCommandLineArgs, DefaultLogFileReachesEveryLogger) {
  TempDir dir;
  const std::string file = dir.file("from-args.log");
  auto child = [&] {
    el::Loggers::getLogger("args-early");
    static std::string arg = "--default-log-file=" + file;
    static const char* argv[] = {"prog", arg.c_str(), "-v"};
    auto& storage = el::base::Storage::getStorage();
    storage.setApplicationArguments(3, argv);
    auto* defaults = const_cast<el::Configurations*>(el::Loggers::defaultConfigurations());
    bool ok = storage.commandLineArgs()->size() == 2 && el::Loggers::verboseLevel() == 9;
    ok = ok && defaults->get(el::Level::Info, el::ConfigurationType::Filename)->value() == file;
    for (const char* id : {"default", "args-early"})
      ok = ok && el::Loggers::getLogger(id)->typedConfigurations()->filename(el::Level::Error) == file;
    ok = ok && el::Loggers::getLogger("args-late")->typedConfigurations()->filename(el::Level::Debug) == file;
    std::exit(ok ? 0 : 1);
  };
  EXPECT_CHILD_SEES(child());
}

TEST(LoggingCommandLineArgs, StorageStartsEmpty) {
  const auto* args = el::base::Storage::getStorage().commandLineArgs();
  EXPECT_TRUE(args->empty());
  EXPECT_FALSE(args->hasParam("-v"));
}
