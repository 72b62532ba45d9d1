#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "grendax/grendax.h"

using el::LoggingFlag;
using el::base::RegisteredHitCounters;
using el::base::VRegistry;

namespace {

const char* const kSuffixes[] = {".h", ".c", ".cpp", ".cc", ".cxx", ".-inl.h", ".hxx", ".hpp", ".hh"};

std::map<std::string, unsigned short> sorted(const VRegistry& r) {
  return std::map<std::string, unsigned short>(r.modules().begin(), r.modules().end());
}

std::map<std::string, unsigned short> expanded(const std::vector<std::pair<std::string, unsigned short>>& items) {
  std::map<std::string, unsigned short> out;
  for (const auto& item : items)
    for (const char* s : kSuffixes) out.emplace(item.first + s, item.second);
  return out;
}

}  // namespace

TEST(LoggingVerboseModules, ItemsAndSuffixes) {
  struct Case {
    const char* modules;
    std::map<std::string, unsigned short> patterns;
  };
  const Case cases[] = {
      {"net=2,db=3", expanded({{"net", 2}, {"db", 3}})},
      {"a=1,b", expanded({{"a", 1}})},
      {"a,b=2", expanded({{"ab", 2}})},
      {"x=12", expanded({{"x", 2}})},  // a later digit replaces an earlier one
      {"y=4z", expanded({{"y", 4}})},  // other characters of a level are ignored
      {"=3,", {}},
      {"", {}},
      // A name ending in a suffix loses it before each suffix is added.
      {"p.h=1",
       {{"p.h", 1},
        {"p.c", 1},
        {"p.cpp", 1},
        {"p.cc", 1},
        {"p.cxx", 1},
        {"p.-inl.h", 1},
        {"p.hxx", 1},
        {"p.hpp", 1},
        {"p.hh", 1}}},
  };
  for (const Case& c : cases) {
    unsigned int flags = 0;
    VRegistry r(0, &flags);
    r.setModules(c.modules);
    EXPECT_EQ(sorted(r), c.patterns) << c.modules;
  }

  unsigned int flags = static_cast<unsigned int>(LoggingFlag::ModuleSuffixesOff);
  VRegistry plain(0, &flags);
  plain.setModules("net=2,db=3");
  EXPECT_EQ(sorted(plain), (std::map<std::string, unsigned short>{{"net", 2}, {"db", 3}}));
  plain.setModules("net=5");  // an existing pattern keeps its level
  EXPECT_EQ(plain.modules().at("net"), 2);
}

TEST(LoggingVerboseModules, FacadeLevelAndModules) {
  const unsigned short saved = el::Loggers::verboseLevel();
  el::Loggers::setVerboseLevel(12);
  EXPECT_EQ(el::Loggers::verboseLevel(), 9);
  el::Loggers::setVerboseLevel(3);
  EXPECT_EQ(el::Loggers::verboseLevel(), 3);
  el::Loggers::setVerboseLevel(saved);

  auto* registry = el::base::Storage::getStorage().vRegistry();
  el::Loggers::clearVModules();
  el::Loggers::setVModules("mod=4");
  EXPECT_EQ(registry->modules().size(), 9u);
  // The pattern decides verbose statements of that source file.
  EXPECT_TRUE(registry->allowed(4, "/src/x/mod.cpp"));
  EXPECT_FALSE(registry->allowed(5, "/src/x/mod.cpp"));
  el::Loggers::clearVModules();
  EXPECT_TRUE(registry->modules().empty());

  el::Loggers::addFlag(LoggingFlag::VerboseModulesOff);
  el::Loggers::setVModules("mod=4");
  el::Loggers::removeFlag(LoggingFlag::VerboseModulesOff);
  EXPECT_TRUE(registry->modules().empty());
}

TEST(LoggingHitCounters, Sequences) {
  static const char kFile[] = "hits.cpp";
  RegisteredHitCounters counters;
  auto run = [&](unsigned int line, int times,
                 bool (RegisteredHitCounters::*op)(const char*, unsigned int, std::uint64_t), std::uint64_t n) {
    std::vector<bool> out;
    for (int i = 0; i < times; ++i) out.push_back((counters.*op)(kFile, line, n));
    return out;
  };
  using V = std::vector<bool>;
  EXPECT_EQ(run(1, 6, &RegisteredHitCounters::validateEveryN, 3), (V{false, false, true, false, false, true}));
  EXPECT_EQ(run(2, 3, &RegisteredHitCounters::validateEveryN, 0), (V{false, false, false}));
  EXPECT_EQ(run(3, 4, &RegisteredHitCounters::validateAfterN, 2), (V{false, false, true, true}));
  EXPECT_EQ(run(4, 3, &RegisteredHitCounters::validateNTimes, 2), (V{true, true, false}));
  EXPECT_EQ(run(5, 2, &RegisteredHitCounters::validateAfterN, 0), (V{true, true}));
  // Places are told apart by line and by file text, not by pointer.
  const std::string sameText = kFile;
  EXPECT_TRUE(counters.validateEveryN(sameText.c_str(), 1, 7));  // its seventh hit
  EXPECT_EQ(counters.getCounter(kFile, 1)->hitCounts(), 7u);
  EXPECT_EQ(counters.getCounter("other.cpp", 1), nullptr);
  EXPECT_EQ(counters.size(), 5u);

  // At the ceiling the count folds back to its remainder before counting.
  for (int i = 0; i < 100000; ++i) counters.validateEveryN(kFile, 9, 7);
  EXPECT_EQ(counters.getCounter(kFile, 9)->hitCounts(), 100000u);
  EXPECT_FALSE(counters.validateEveryN(kFile, 9, 7));
  EXPECT_EQ(counters.getCounter(kFile, 9)->hitCounts(), 100000u % 7 + 1);
  EXPECT_TRUE(counters.validateEveryN(kFile, 9, 7));  // 100002 is a multiple of 7

  for (int i = 0; i < 100000; ++i) counters.validateEveryN(kFile, 10, 0);
  EXPECT_FALSE(counters.validateEveryN(kFile, 10, 0));
  EXPECT_EQ(counters.getCounter(kFile, 10)->hitCounts(), 1u);
}

TEST(LoggingHitCounters, ConcurrentHitsAllCount) {
  static const char kFile[] = "busy.cpp";
  auto& counters = *el::base::Storage::getStorage().hitCounters();
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i)
        if (counters.validateNTimes(kFile, 42, 1234)) ++passed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1234);
  EXPECT_EQ(counters.getCounter(kFile, 42)->hitCounts(), 40000u);
}
