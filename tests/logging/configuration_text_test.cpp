#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "grendax/grendax.h"
#include "log_fixture.h"

using el::Configurations;
using el::ConfigurationType;
using el::Level;

namespace {

const Level kLevels[] = {Level::Trace,   Level::Debug,   Level::Fatal, Level::Error,
                         Level::Warning, Level::Verbose, Level::Info};

std::string valueOf(Configurations& c, Level l, ConfigurationType t) {
  el::Configuration* conf = c.get(l, t);
  return conf == nullptr ? "<none>" : conf->value();
}

std::string assertion(int line, const std::string& check, const std::string& message) {
  return "ASSERTION FAILURE FROM GRENDAX++ (LINE: " + std::to_string(line) + ") [" + check + "] WITH MESSAGE \"" +
         message + "\"\n";
}

const std::string k608 = "*currLevel != Level::Unknown";
const std::string k609 = "currConfig != ConfigurationType::Unknown";

struct Parsed {
  bool result;
  std::string errors;
};

Parsed parseText(Configurations& c, const std::string& text) {
  testing::internal::CaptureStderr();
  const bool result = c.parseFromText(text);
  return {result, testing::internal::GetCapturedStderr()};
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(LoggingConfigurationText, HeadersApplyToTheirLevel) {
  Configurations c;
  const Parsed p = parseText(c,
                             "## settings for every level\n"
                             "  *GLOBAL*\n"
                             "FORMAT = \"%level %msg\"   ## trailing comment\n"
                             "enabled = true\n"
                             "\n"
                             "*debug*\n"
                             "ENABLED = false");
  EXPECT_TRUE(p.result);
  EXPECT_EQ(p.errors, "");
  for (Level l : kLevels) {
    EXPECT_EQ(valueOf(c, l, ConfigurationType::Format), "%level %msg");
    EXPECT_EQ(valueOf(c, l, ConfigurationType::Enabled), l == Level::Debug ? "false" : "true");
  }
  EXPECT_EQ(valueOf(c, Level::Global, ConfigurationType::Enabled), "true");
  EXPECT_FALSE(c.isFromFile());
}

TEST(LoggingConfigurationText, RejectedLines) {
  struct Case {
    const char* text;
    bool result;
    std::string errors;
  };
  const auto unparsed = [](const std::string& line) {
    return assertion(517, "parsedSuccessfully", "Unable to parse configuration line: " + line);
  };
  const Case cases[] = {
      {"FORMAT = x", false, assertion(608, k608, "Unrecognized severity level []") + unparsed("FORMAT = x")},
      {"  BOGUS = x  ## c", false,
       assertion(608, k608, "Unrecognized severity level []") +
           assertion(609, k609, "Unrecognized configuration [BOGUS]") + unparsed("BOGUS = x")},
      {"*GLOBAL\nENABLED = false", false,
       assertion(608, k608, "Unrecognized severity level [GLOBA]") + unparsed("ENABLED = false")},
      {"*NOPE*\nFORMAT = a\n*INFO*\nFORMAT = b", true,
       assertion(608, k608, "Unrecognized severity level [NOPE]") + unparsed("FORMAT = a")},
      {"*INFO*\nFILENAME = a\njust words", false,
       assertion(609, k609, "Unrecognized configuration [FILENAME]") + unparsed("just words")},
      {"*INFO*\n1FORMAT = a", false, assertion(609, k609, "Unrecognized configuration []") + unparsed("1FORMAT = a")},
      // One or two characters make no header: the level stays.
      {"*INFO*\n**\nFORMAT = b\n*", true, ""},
  };
  for (const Case& k : cases) {
    Configurations c;
    const Parsed p = parseText(c, k.text);
    EXPECT_EQ(p.result, k.result) << k.text;
    EXPECT_EQ(p.errors, k.errors) << k.text;
  }

  // Lines around a rejected one still apply.
  Configurations c;
  parseText(c, "*INFO*\nFORMAT = a\nwords\nFILENAME = f");
  EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::Format), "a");
  EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::Filename), "f");
  EXPECT_EQ(c.size(), 2u);
}

TEST(LoggingConfigurationText, QuotesAndComments) {
  struct Case {
    const char* valuePart;
    std::string stored;
    std::string errors;
  };
  const Case cases[] = {
      {"\"%msg\"", "%msg", ""},
      {"  true  ", "true", ""},
      {"\"a\\\"b\"", "a\"b", ""},
      {"\"a\\\"\"", "a\"", ""},
      {"x \"in\" y", "in", ""},
      {"\"a ## b\" ## c", "a ## b", ""},
      {"x ## \"y\"", "y", ""},
      {"plain ## comment", "plain", ""},
      {"\"\"", "\"\"", assertion(601, "(quotesStart + 1 != quotesEnd)", "Empty configuration value for [FORMAT]")},
      {"\"open ## x", "\"open",
       assertion(599, "(quotesStart < quotesEnd)", "Configuration error - No ending quote found in [FORMAT]")},
  };
  for (const Case& k : cases) {
    Configurations c;
    const Parsed p = parseText(c, std::string("*INFO*\nformat = ") + k.valuePart);
    EXPECT_TRUE(p.result) << k.valuePart;
    EXPECT_EQ(p.errors, k.errors) << k.valuePart;
    EXPECT_EQ(valueOf(c, Level::Info, ConfigurationType::Format), k.stored) << k.valuePart;
  }
}

TEST(LoggingConfigurationText, EmptyTextAndBase) {
  Configurations c;
  c.set(Level::Info, ConfigurationType::Format, "kept");
  const Parsed p = parseText(c, "");
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.errors, "");
  EXPECT_EQ(c.size(), 1u);

  Configurations base;
  base.set(Level::Warning, ConfigurationType::Filename, "from-base");
  Configurations d;
  EXPECT_TRUE(d.parseFromText("*ERROR*\nFILENAME = own", &base));
  EXPECT_EQ(valueOf(d, Level::Warning, ConfigurationType::Filename), "from-base");
  EXPECT_EQ(valueOf(d, Level::Error, ConfigurationType::Filename), "own");
}

TEST(LoggingConfigurationText, Files) {
  TempDir dir;
  const std::string path = dir.file("log.conf");
  writeFile(path, "*GLOBAL*\nFORMAT = \"%msg\"\nwords\n*WARNING*\nTO_FILE = false\n");

  Configurations c;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(c.parseFromFile(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            assertion(609, k609, "Unrecognized configuration [FORMAT]") +
                assertion(501, "parsedSuccessfully", "Unable to parse configuration line: words"));
  EXPECT_TRUE(c.isFromFile());
  EXPECT_EQ(c.configurationFile(), path);
  EXPECT_EQ(valueOf(c, Level::Trace, ConfigurationType::Format), "%msg");
  EXPECT_EQ(valueOf(c, Level::Warning, ConfigurationType::ToFile), "false");

  // A file read fills the rest with defaults when asked.
  testing::internal::CaptureStderr();
  Configurations filled(path, true);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(filled.isFromFile());
  EXPECT_EQ(valueOf(filled, Level::Debug, ConfigurationType::Format), "%msg");
  EXPECT_EQ(valueOf(filled, Level::Info, ConfigurationType::SubsecondPrecision), "3");

  const std::string missing = dir.file("missing.conf");
  testing::internal::CaptureStderr();
  Configurations none(missing, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            assertion(375, "(assertionPassed = base::utils::File::pathExists(configurationFile.c_str(), true)) == true",
                      "Configuration file [" + missing + "] does not exist!"));
  EXPECT_FALSE(none.isFromFile());
  EXPECT_TRUE(none.empty());

  Configurations target;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Configurations::Parser::parseFromFile(missing, &target));
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      assertion(492, "fileStream_.is_open()", "Unable to open configuration file [" + missing + "] for parsing."));
}

TEST(LoggingConfigurationText, GlobalFileConfiguresEachSection) {
  TempDir dir;
  const std::string path = dir.file("global.conf");
  writeFile(path,
            "## loggers of the test\n"
            "*GLOBAL*\nFORMAT = dropped\n"
            "-- gcf-one ## first\n"
            "*GLOBAL*\nFORMAT = \"one %msg\"\n"
            "--x\n"
            "*INFO*\nTO_STANDARD_OUTPUT = false\n"
            "--gcf-two\n"
            "*GLOBAL*\nFORMAT = \"two %msg\"\n");
  el::Loggers::configureFromGlobal(path.c_str());
  el::Logger* one = el::Loggers::getLogger("gcf-one", false);
  el::Logger* two = el::Loggers::getLogger("gcf-two", false);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(el::Loggers::hasLogger("x"));
  EXPECT_EQ(valueOf(*one->configurations(), Level::Error, ConfigurationType::Format), "one %msg");
  EXPECT_EQ(valueOf(*one->configurations(), Level::Info, ConfigurationType::ToStandardOutput), "false");
  EXPECT_EQ(valueOf(*two->configurations(), Level::Error, ConfigurationType::Format), "two %msg");
  EXPECT_NE(valueOf(*two->configurations(), Level::Info, ConfigurationType::ToStandardOutput), "false");
  EXPECT_EQ(one->typedConfigurations()->logFormat(Level::Debug).userFormat(), "one %msg");
  el::Loggers::unregisterLogger("gcf-one");
  el::Loggers::unregisterLogger("gcf-two");

  const std::string missing = dir.file("none.conf");
  testing::internal::CaptureStderr();
  el::Loggers::configureFromGlobal(missing.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            assertion(3463, "gcfStream.is_open()",
                      "Unable to open global configuration file [" + missing + "] for parsing."));

  // Through an argument of the storage's list; the array outlives the test.
  static std::string arg;
  arg = "--logging-conf=" + path;
  static const char* argv[] = {"prog", arg.c_str()};
  el::base::Storage::getStorage().setApplicationArguments(2, argv);
  EXPECT_FALSE(el::Loggers::configureFromArg("--other"));
  EXPECT_TRUE(el::Loggers::configureFromArg("--logging-conf"));
  EXPECT_TRUE(el::Loggers::hasLogger("gcf-two"));
  el::Loggers::unregisterLogger("gcf-one");
  el::Loggers::unregisterLogger("gcf-two");
  el::base::Storage::getStorage().setApplicationArguments(0, static_cast<char**>(nullptr));
}
