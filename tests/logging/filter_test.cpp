#include <gtest/gtest.h>

#include <climits>

#include "grendax/grendax.h"
#include "log_fixture.h"

using el::Level;
using el::base::VRegistry;

namespace {

const Level kLevels[] = {Level::Fatal, Level::Error,   Level::Warning, Level::Info,
                         Level::Debug, Level::Verbose, Level::Trace};

// Highest priority the registry lets through for a category, -1 for none.
int allowedUpTo(VRegistry& r, const std::string& category) {
  int best = -1;
  for (Level l : kLevels)
    if (r.allowed(l, category)) best = el::levelPriority(l);
  return best;
}

}  // namespace

TEST(LoggingFilter, LevelPriorities) {
  EXPECT_EQ(el::levelPriority(Level::Fatal), 0);
  EXPECT_EQ(el::levelPriority(Level::Error), 1);
  EXPECT_EQ(el::levelPriority(Level::Warning), 2);
  EXPECT_EQ(el::levelPriority(Level::Info), 3);
  EXPECT_EQ(el::levelPriority(Level::Debug), 4);
  EXPECT_EQ(el::levelPriority(Level::Verbose), 5);
  EXPECT_EQ(el::levelPriority(Level::Trace), 6);
  EXPECT_EQ(el::levelPriority(Level::Global), 7);
  EXPECT_EQ(el::levelPriority(Level::Unknown), 7);
  EXPECT_EQ(el::levelPriority(static_cast<Level>(3)), 7);
}

TEST(LoggingFilter, LastMatchingEntryWins) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  r.setCategories("*:WARNING,net:FATAL", true);
  EXPECT_EQ(allowedUpTo(r, "net"), 0);
  EXPECT_EQ(allowedUpTo(r, "net.p2p"), 2);
  EXPECT_EQ(allowedUpTo(r, "global"), 2);

  r.setCategories("net:FATAL,*:WARNING", true);
  EXPECT_EQ(allowedUpTo(r, "net"), 2);
}

TEST(LoggingFilter, EmptyListRefusesAndCachesNothing) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  int p = 0;
  EXPECT_FALSE(r.allowed(Level::Fatal, "net"));
  EXPECT_FALSE(r.cachedPriority("net", &p));
}

TEST(LoggingFilter, UnmatchedCategoryCachedUntilListChanges) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  r.setCategories("net.*:INFO", true);
  int p = 0;
  EXPECT_FALSE(r.allowed(Level::Fatal, "db"));
  ASSERT_TRUE(r.cachedPriority("db", &p));
  EXPECT_EQ(p, -1);
  r.setCategories("db:ERROR", false);
  EXPECT_FALSE(r.cachedPriority("db", &p));
  EXPECT_TRUE(r.allowed(Level::Error, "db"));
  EXPECT_EQ(r.getCategories(), "net.*:INFO,db:ERROR");
}

TEST(LoggingFilter, GlobalEntryAllowsEveryValue) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  r.setCategories("*:GLOBAL", true);
  for (Level l : kLevels) EXPECT_TRUE(r.allowed(l, "anything"));
  EXPECT_TRUE(r.allowed(Level::Global, "x"));
  EXPECT_TRUE(r.allowed(Level::Unknown, "x"));
  EXPECT_TRUE(r.allowed(static_cast<Level>(3), "x"));
}

TEST(LoggingFilter, ParseQuirks) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, Level>> entries;
  };
  const Case cases[] = {
      {"net,p2p:INFO", {{"netp2p", Level::Info}}},
      {":INFO,net", {{"net", Level::Info}}},
      {"net:5", {}},
      {"net:Info", {}},
      {"net:INFOX", {{"net", Level::Info}}},
      {"net:info", {{"net", Level::Info}}},
      {"a b:DEBUG,c:ERROR", {{"a b", Level::Debug}, {"c", Level::Error}}},
      {"x:INFO:TRACE", {{"x", Level::Trace}}},
      {"3 ", {}},
      {"", {}},
      {"*:WARNING,,net.http:FATAL", {{"*", Level::Warning}, {"net.http", Level::Fatal}}},
      {"net.p2p:FATAL,global:INFO", {{"net.p2p", Level::Fatal}, {"global", Level::Info}}},
      {"net.,global:INFO", {{"net.global", Level::Info}}},
  };
  for (const auto& c : cases) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    r.setCategories(c.text, true);
    EXPECT_EQ(r.categories(), c.entries) << c.text;
  }
}

TEST(LoggingFilter, SetLevelCapsAtNine) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  r.setLevel(12);
  EXPECT_EQ(r.level(), 9);
  r.setLevel(4);
  EXPECT_EQ(r.level(), 4);
}

TEST(LoggingFilter, VerboseCheck) {
  unsigned int flags = 0;
  VRegistry r(3, &flags);
  EXPECT_TRUE(r.allowed(static_cast<unsigned short>(3), "src/a.cpp"));
  EXPECT_FALSE(r.allowed(static_cast<unsigned short>(4), "src/a.cpp"));
  r.setModule("a.cpp", 5);
  EXPECT_TRUE(r.allowed(static_cast<unsigned short>(5), "a.cpp"));
  EXPECT_TRUE(r.allowed(static_cast<unsigned short>(5), "/src/net/a.cpp"));
  EXPECT_FALSE(r.allowed(static_cast<unsigned short>(6), "/src/net/a.cpp"));
  EXPECT_FALSE(r.allowed(static_cast<unsigned short>(1), "b.cpp"));  // unlisted and the flag clear
  flags = static_cast<unsigned int>(el::LoggingFlag::VerboseForUnlistedModules);
  EXPECT_TRUE(r.allowed(static_cast<unsigned short>(1), "b.cpp"));
}

class LoggingFilterFacade : public LogFixture {};

TEST_F(LoggingFilterFacade, FastRejectUsesTheBound) {
  el::Loggers::setCategories("*:WARNING", true);
  EXPECT_EQ(el::base::s_lowest_priority.load(), 2);
  EXPECT_FALSE(el::Loggers::allowed(Level::Info, "never.cached"));
  int p = 0;
  // Refused by the bound alone: the registry was not consulted.
  EXPECT_FALSE(el::base::Storage::getStorage().vRegistry()->cachedPriority("never.cached", &p));
  EXPECT_TRUE(el::Loggers::allowed(Level::Warning, "never.cached"));

  el::Loggers::setCategories(nullptr, true);
  EXPECT_EQ(el::base::s_lowest_priority.load(), 0);
  EXPECT_EQ(el::Loggers::getCategories(), "");
  EXPECT_FALSE(el::Loggers::allowed(Level::Error, "other.cat"));
  EXPECT_FALSE(el::base::Storage::getStorage().vRegistry()->cachedPriority("other.cat", &p));
  EXPECT_FALSE(el::Loggers::allowed(Level::Fatal, "other.cat"));

  el::Loggers::clearCategories();
  EXPECT_EQ(el::base::s_lowest_priority.load(), INT_MAX);
}

TEST(LoggingStorageFresh, StartsWithFlagsBoundAndDefaultLogger) {
  // Re-executed child: the storage is as static initialisation made it.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& storage = el::base::Storage::getStorage();
        const bool ok =
            storage.flags() == 0x1002u && el::base::s_lowest_priority.load() == INT_MAX &&
            el::Loggers::hasLogger("default") && !el::Loggers::allowed(Level::Fatal, "x") &&
            storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback") != nullptr;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}
