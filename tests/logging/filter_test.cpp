#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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

// The rule itself, from the entries as they stand: the last matching entry
// decides, and a category no entry matches is refused.
bool expectedAnswer(VRegistry& r, int priority, const std::string& category) {
  const auto entries = r.categories();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (el::base::utils::Str::wildCardMatch(category.c_str(), it->first.c_str()))
      return el::levelPriority(it->second) >= priority;
  return false;
}

// Counts the checks that took the registry's lock.
class CountingRegistry : public VRegistry {
 public:
  explicit CountingRegistry(unsigned int* flags) : VRegistry(0, flags) {}
  el::base::threading::internal::Mutex& lock() override {
    ++locks;
    return VRegistry::lock();
  }
  int locks = 0;
};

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

// What the list gives, and the first piece it could not read whole, which
// adds nothing of its own and hands what it gathered on.
TEST(LoggingFilter, ParseQuirks) {
  using Fault = el::base::CategoryList::Fault;
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, Level>> entries;
    Fault fault;
    const char* unread;
  };
  const Case cases[] = {
      {"net,p2p:INFO", {{"netp2p", Level::Info}}, Fault::NoLevel, "net"},
      {":INFO,net", {{"net", Level::Info}}, Fault::NoPattern, ":INFO"},
      {"net:5", {}, Fault::UnknownLevel, "net:5"},
      {"net:Info", {}, Fault::UnknownLevel, "net:Info"},
      {"net:INFOX", {{"net", Level::Info}}, Fault::UnknownLevel, "net:INFOX"},
      {"net:info", {{"net", Level::Info}}, Fault::None, ""},
      {"a b:DEBUG,c:ERROR", {{"a b", Level::Debug}, {"c", Level::Error}}, Fault::None, ""},
      {"x:INFO:TRACE", {{"x", Level::Trace}}, Fault::UnknownLevel, "x:INFO:TRACE"},
      {"x::TRACE", {{"x", Level::Trace}}, Fault::None, ""},
      {"x:", {}, Fault::UnknownLevel, "x:"},
      {"3 ", {}, Fault::NoLevel, "3 "},
      {"", {}, Fault::None, ""},
      {"*:WARNING,,net.http:FATAL", {{"*", Level::Warning}, {"net.http", Level::Fatal}}, Fault::None, ""},
      {",*:DEBUG,", {{"*", Level::Debug}}, Fault::None, ""},
      {"net.p2p:FATAL,global:INFO", {{"net.p2p", Level::Fatal}, {"global", Level::Info}}, Fault::None, ""},
      {"net.,global:INFO", {{"net.global", Level::Info}}, Fault::NoLevel, "net."},
      {"a:INFO,b:LOUD,c", {{"a", Level::Info}}, Fault::UnknownLevel, "b:LOUD"},
  };
  for (const auto& c : cases) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    r.setCategories(c.text, true);
    EXPECT_EQ(r.categories(), c.entries) << c.text;
    const el::base::CategoryList read = el::base::readCategories(c.text);
    EXPECT_EQ(read.entries, c.entries) << c.text;
    EXPECT_EQ(read.fault, c.fault) << c.text;
    EXPECT_EQ(read.unread, c.unread) << c.text;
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

// Asked again and again, in both orders and through each overload, every
// answer is the rule's: first from the lock, then from the thread's copy,
// which starts afresh once past its size (the hundred "c" names) and leaves
// names too long for it to the lock.
TEST(LoggingFilter, ThreadCopyAnswersAsTheList) {
  std::vector<std::string> names = {"net",
                                    "net.p2p",
                                    "net.p2p.msg",
                                    "ne",
                                    "",
                                    "net.http",
                                    "perf.daemon.rpc",
                                    "perf.daemon.rpc.bootstrap_daemon_and_then_some_more_text",
                                    std::string(80, 'p'),
                                    std::string(57, 'n'),
                                    std::string(58, 'n')};
  for (int i = 0; i < 100; ++i) names.push_back("c" + std::to_string(i));
  const std::string lists[] = {
      "*:WARNING,net:FATAL",
      "net.*:INFO,net.p2p.*:ERROR,*p2p*:TRACE",
      "c1*:DEBUG,c?:ERROR,*:GLOBAL,c5:FATAL",
      "p*:INFO," + std::string(57, 'n') + ":DEBUG",
      "",
  };
  for (const std::string& list : lists) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    r.setCategories(list.c_str(), true);
    for (int pass = 0; pass < 3; ++pass) {
      for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string& name = pass == 1 ? names[names.size() - 1 - n] : names[n];
        for (int p = 0; p <= 7; ++p) {
          const bool expected = expectedAnswer(r, p, name);
          ASSERT_EQ(r.priority_allowed(p, name.c_str()), expected) << list << " / " << name << " / " << p;
          ASSERT_EQ(r.priority_allowed(p, name), expected) << list << " / " << name << " / " << p;
        }
        int cached = 0;
        if (r.categories().empty()) {
          EXPECT_FALSE(r.cachedPriority(name, &cached));
        } else {
          // The shared cache holds what the lock decided.
          ASSERT_TRUE(r.cachedPriority(name, &cached)) << name;
          EXPECT_EQ(cached >= 0, expectedAnswer(r, 0, name)) << list << " / " << name;
        }
      }
    }
    // Unmatched or matched, a negative priority changes nothing.
    EXPECT_EQ(r.priority_allowed(-1, "zz"), expectedAnswer(r, 0, "zz")) << list;
    EXPECT_EQ(r.priority_allowed(-1, "zz"), expectedAnswer(r, 0, "zz")) << list;
  }
}

TEST(LoggingFilter, RepeatedCheckTakesNoLock) {
  unsigned int flags = 0;
  CountingRegistry r(&flags);
  r.setCategories("*:WARNING,net.http:INFO", true);
  r.locks = 0;
  EXPECT_TRUE(r.allowed(Level::Info, "net.http"));
  EXPECT_FALSE(r.allowed(Level::Info, "db"));
  EXPECT_EQ(r.locks, 2);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(r.allowed(Level::Info, "net.http"));
    EXPECT_FALSE(r.allowed(Level::Debug, "net.http"));
    EXPECT_FALSE(r.priority_allowed(el::levelPriority(Level::Info), "db"));
  }
  EXPECT_EQ(r.locks, 2);
  // Another thread keeps its own copy, so its first check takes the lock.
  std::thread([&r] { EXPECT_TRUE(r.allowed(Level::Info, "net.http")); }).join();
  EXPECT_EQ(r.locks, 3);
  r.setCategories("db:INFO", false);
  r.locks = 0;
  EXPECT_TRUE(r.allowed(Level::Info, "db"));
  EXPECT_TRUE(r.allowed(Level::Info, "db"));
  EXPECT_EQ(r.locks, 1);
}

// Keyed by the text, not by where it lies: the performance timers and the
// statements' buffers reuse their storage for other names.
TEST(LoggingFilter, ThreadCopyKeyedByText) {
  unsigned int flags = 0;
  VRegistry r(0, &flags);
  r.setCategories("*:ERROR,net.http:INFO", true);
  char name[32];
  const char* sequence[] = {"net.http", "db", "net.http", "net.htt", "net.http.", "net.http"};
  for (int pass = 0; pass < 2; ++pass)
    for (const char* text : sequence) {
      std::snprintf(name, sizeof(name), "%s", text);
      EXPECT_EQ(r.allowed(Level::Info, std::string(name)), std::string(text) == "net.http") << text;
      EXPECT_EQ(r.priority_allowed(el::levelPriority(Level::Info), name), std::string(text) == "net.http") << text;
    }
  // Two names of one length whose hashes in the copy agree: the text decides.
  r.setCategories("*:ERROR,net.0033293:INFO", true);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(r.allowed(Level::Info, "net.0033293"));
    EXPECT_FALSE(r.allowed(Level::Info, "net.0098919"));
  }
}

// Each change of the list is seen at once by a thread whose copy already
// holds the former answer.
TEST(LoggingFilter, EveryChangeReachesAWarmCopy) {
  struct Case {
    const char* name;
    std::function<void(VRegistry&)> change;
    bool netInfo, dbError;
  };
  const Case cases[] = {
      {"replaced", [](VRegistry& r) { r.setCategories("db:ERROR", true); }, false, true},
      {"appended", [](VRegistry& r) { r.setCategories("net:ERROR,db:INFO", false); }, false, true},
      {"emptied", [](VRegistry& r) { r.setCategories(nullptr, true); }, false, false},
      {"cleared", [](VRegistry& r) { r.clearCategories(); }, false, false},
      {"nothing added", [](VRegistry& r) { r.setCategories("net:5,:INFO", false); }, true, false},
  };
  for (const auto& c : cases) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    r.setCategories("net:INFO", true);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(r.allowed(Level::Info, "net"));
      ASSERT_FALSE(r.allowed(Level::Error, "db"));
    }
    c.change(r);
    EXPECT_EQ(r.allowed(Level::Info, "net"), c.netInfo) << c.name;
    EXPECT_EQ(r.allowed(Level::Error, "db"), c.dbError) << c.name;
  }
}

// A thread's copy answers only for the registry it was taken from, also for
// a registry made where a former one lay.
TEST(LoggingFilter, ThreadCopyBelongsToItsRegistry) {
  unsigned int flags = 0;
  VRegistry a(0, &flags);
  VRegistry b(0, &flags);
  a.setCategories("net:INFO", true);
  b.setCategories("net:ERROR", true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(a.allowed(Level::Info, "net"));
    EXPECT_FALSE(b.allowed(Level::Info, "net"));
  }

  std::optional<VRegistry> slot;
  slot.emplace(0, &flags);
  const VRegistry* first = &*slot;
  slot->setCategories("net:INFO", true);
  EXPECT_TRUE(slot->allowed(Level::Info, "net"));
  slot.reset();
  slot.emplace(0, &flags);
  ASSERT_EQ(&*slot, first);
  EXPECT_FALSE(slot->allowed(Level::Info, "net"));
  slot->setCategories("net:ERROR", true);
  EXPECT_FALSE(slot->allowed(Level::Info, "net"));
  EXPECT_TRUE(slot->allowed(Level::Error, "net"));
}

// Threads keep checking while the list changes. Once a change has returned,
// the first checks a thread makes give the new list's answers; the main
// thread waits for every thread's before the next change.
TEST_F(LoggingFilterFacade, ChangeSeenByEveryThreadOnceItReturned) {
  struct Ask {
    Level level;
    std::string category;
    bool underA, underB;
  };
  const char* listA = "*:WARNING,net.http:INFO,perf.*:DEBUG";
  const char* listB = "*:INFO,net.http:ERROR,perf.*:WARNING";
  std::vector<Ask> asks = {{Level::Info, "net.http", true, false},
                           {Level::Error, "net.http", true, true},
                           {Level::Info, "db", false, true},
                           {Level::Debug, "perf.x", true, false},
                           {Level::Warning, "perf.x", true, true}};
  // Varying names, as the performance timers ask, so that copies also start
  // afresh while the list changes.
  for (int i = 0; i < 60; ++i) asks.push_back({Level::Debug, "perf.t" + std::to_string(i), true, false});

  const int kThreads = 3;
  const int kRounds = 300;
  std::atomic<int> round{0};
  std::mutex m;
  std::condition_variable cv;
  int acked = 0;
  std::string firstWrong;
  auto checker = [&] {
    int seen = 0;
    std::size_t warm = 0;
    for (;;) {
      const int r = round.load(std::memory_order_acquire);
      if (r < 0) break;
      if (r == seen) {
        // A change may be in flight: the answer is not checked.
        const Ask& a = asks[warm++ % asks.size()];
        (void)el::Loggers::allowed(a.level, a.category.c_str());
        continue;
      }
      for (const Ask& a : asks) {
        const bool expected = r % 2 == 1 ? a.underA : a.underB;
        if (el::Loggers::allowed(a.level, a.category.c_str()) != expected) {
          std::lock_guard<std::mutex> guard(m);
          if (firstWrong.empty()) firstWrong = "round " + std::to_string(r) + ": " + a.category;
        }
      }
      seen = r;
      std::lock_guard<std::mutex> guard(m);
      ++acked;
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(checker);
  for (int k = 1; k <= kRounds; ++k) {
    el::Loggers::setCategories(k % 2 == 1 ? listA : listB, true);
    round.store(k, std::memory_order_release);
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return acked == k * kThreads; });
  }
  round.store(-1, std::memory_order_release);
  for (auto& t : threads) t.join();
  EXPECT_EQ(firstWrong, "");
}
