#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "grendax/grendax.h"

using el::Color;
using el::Level;

TEST(LoggingConsoleText, Sanitize) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\tb", "a\tb"},
      {"a\x01"
       "b",
       "a?b"},
      {"a\x7f"
       "b",
       "a?b"},
      {"\xc2\x85", "?"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xef\x98\x80"},
      {std::string("\xc0\x80", 2), "?"},
      {"line\r\n", "line\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    el::base::sanitize(s);
    EXPECT_EQ(s, c.out);
  }
  for (const std::string& bad : {std::string("\x80"), std::string("a\xff"), std::string("x\xe2\x82")}) {
    std::string s = bad;
    try {
      el::base::sanitize(s);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8");
    }
  }
}

TEST(LoggingConsoleText, TerminalNames) {
  using el::base::utils::OS;
  for (const char* yes : {"xterm", "linux", "screen", "cygwin", "xterm-256color", "rxvt-color", "foo-256color"})
    EXPECT_TRUE(OS::termSupportsColor(yes)) << yes;
  for (const char* no : {"xterm-16", "", "XTERM", "vt100", "xterm-color-x"})
    EXPECT_FALSE(OS::termSupportsColor(no)) << no;
}

TEST(LoggingConsoleText, BuilderEscapes) {
  const char* old = std::getenv("TERM");
  const std::string saved = old ? old : "";
  setenv("TERM", "xterm", 1);
  el::base::DefaultLogBuilder colored;
  setenv("TERM", "dumb", 1);
  el::base::DefaultLogBuilder plain;
  if (old)
    setenv("TERM", saved.c_str(), 1);
  else
    unsetenv("TERM");

  struct Case {
    Level level;
    Color color;
    const char* out;
  };
  const Case cases[] = {
      {Level::Warning, Color::Default, "\x1b[33mx\x1b[0m"},
      {Level::Verbose, Color::Default, "x"},
      {Level::Info, Color::Blue, "\x1b[1;34mx\x1b[0m"},
      {Level::Trace, Color::Default, "\x1b[35mx\x1b[0m"},
      {Level::Error, Color::Default, "\x1b[31mx\x1b[0m"},
      {Level::Global, Color::Default, "x"},
      {Level::Info, static_cast<Color>(7), "x"},
  };
  for (const auto& c : cases) {
    std::string line = "x";
    colored.convertToColoredOutput(&line, c.level, c.color);
    EXPECT_EQ(line, c.out);
    std::string same = "x";
    plain.convertToColoredOutput(&same, c.level, c.color);
    EXPECT_EQ(same, "x");
  }
}

TEST(LoggingConsoleText, LevelColoursAndAnsiAttributes) {
  using el::base::levelColor;
  EXPECT_EQ(levelColor(Level::Trace), Color::Magenta);
  EXPECT_EQ(levelColor(Level::Debug), Color::Green);
  EXPECT_EQ(levelColor(Level::Fatal), Color::Red);
  EXPECT_EQ(levelColor(Level::Error), Color::Red);
  EXPECT_EQ(levelColor(Level::Warning), Color::Yellow);
  EXPECT_EQ(levelColor(Level::Verbose), Color::Default);
  EXPECT_EQ(levelColor(Level::Info), Color::Cyan);
  using el::base::utils::colorEscape;
  EXPECT_EQ(colorEscape(Color::Yellow, false), "\x1b[0;33m");
  EXPECT_EQ(colorEscape(Color::Yellow, true), "\x1b[1;33m");
  EXPECT_EQ(colorEscape(Color::Blue, false), "\x1b[0;34m");
  EXPECT_EQ(colorEscape(Color::Red, true), "\x1b[1;31m");
  EXPECT_EQ(colorEscape(Color::Cyan, false), "\x1b[0;36m");
  EXPECT_EQ(colorEscape(Color::Magenta, false), "\x1b[0;35m");
  EXPECT_EQ(colorEscape(Color::Default, false), "\x1b[0m");
  EXPECT_EQ(colorEscape(Color::Default, true), "\x1b[1m");
}

TEST(LoggingConsoleText, NoColourOffTerminal) {
  // Under the test runner stdout is a pipe or file: nothing but the text is written.
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "stdout is a terminal";
  testing::internal::CaptureStdout();
  el::base::utils::setConsoleColor(Color::Red, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(el::base::utils::consoleColorsEnabled());
}

#include "pty_capture.h"

TEST(LoggingConsoleTerminal, ColoursOnTerminalUnlessNoColor) {
  EXPECT_CHILD_SEES({
    unsetenv("NO_COLOR");
    const std::string got = runOnTerminal([] {
      el::base::utils::setConsoleColor(Color::Yellow, false);
      el::base::utils::setConsoleColor(Color::Default, false);
    });
    if (got != "\x1b[0;33m\x1b[0m") {
      std::fprintf(stderr, "got [%s]\n", got.c_str());
      std::_Exit(1);
    }
    std::_Exit(0);
  });
  EXPECT_CHILD_SEES({
    setenv("NO_COLOR", "", 1);
    const std::string got = runOnTerminal([] { el::base::utils::setConsoleColor(Color::Red, true); });
    std::_Exit(got == "\x1b[1;31m" ? 0 : 1);
  });
  EXPECT_CHILD_SEES({
    setenv("NO_COLOR", "1", 1);
    const std::string got = runOnTerminal([] { el::base::utils::setConsoleColor(Color::Red, true); });
    std::_Exit(got.empty() ? 0 : 1);
  });
}
