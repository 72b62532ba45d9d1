/*
 * Drives logging statements end to end and checks the records that come out. A test first sets
 * category levels or storage flags, then logs through the macros or a Writer, and last takes the
 * records held by the fixture's capturing sink. Taking also empties that sink, so a second take
 * sees later records alone. Category levels, flags and the registered loggers belong to the
 * library rather than to a test, so each test sets the ones it relies on before it logs. Tests
 * with threads join them before taking records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "grendax/grendax.h"
#include "log_fixture.h"
#include "tesso/misc_log_ex.h"

using el::Level;

class LoggingStatement : public LogFixture {};

TEST_F(LoggingStatement, MessageNotEvaluatedWhenRefused) {
  el::Loggers::setCategories("stmt:WARNING", true);
  int evaluated = 0;
  // The counter shows whether the streamed expression ran at all: the two refused statements leave
  // it at 0, and the accepted warning makes it 1, which is also the number in "value 1".
  auto touch = [&]() { return ++evaluated; };
  MCINFO("stmt", "value " << touch());
  MCDEBUG("stmt", "value " << touch());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(capture->take().empty());
  MCWARNING("stmt", "value " << touch());
  EXPECT_EQ(evaluated, 1);
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "value 1");
  EXPECT_EQ(records[0].logger, "stmt");
  EXPECT_EQ(records[0].level, Level::Warning);
  EXPECT_EQ(records[0].mode, el::base::DispatchMode::ToAllSinks);
}

#undef TARVIK_DEFAULT_LOG_CATEGORY
// A macro is expanded where it is used, so this category holds for the statements below that name
// none of their own.
#define TARVIK_DEFAULT_LOG_CATEGORY "stmt.own"

TEST_F(LoggingStatement, MacrosPickCategoryAndLevel) {
  el::Loggers::setCategories("*:TRACE", true);
  MERROR("e");
  MWARNING("w");
  MINFO("i");
  MDEBUG("d");
  MTRACE("t");
  MGINFO("g");
  MCLOG(Level::Error, "stmt.c", el::Color::Red, "colored " << 7);
  MCLOG_FILE(Level::Info, "stmt.f", "file only");
  auto records = capture->take();
  ASSERT_EQ(records.size(), 8u);
  const Level levels[] = {Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Trace, Level::Info};
  // The first five statements name no category and share the one defined above. Record 5 comes
  // from MGINFO, which logs to "global".
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].logger, "stmt.own");
    EXPECT_EQ(records[i].level, levels[i]);
  }
  EXPECT_EQ(records[5].logger, "global");
  EXPECT_EQ(records[6].logger, "stmt.c");
  EXPECT_EQ(records[6].message, "colored 7");
  EXPECT_EQ(records[7].mode, el::base::DispatchMode::ToFileOnly);
}

TEST_F(LoggingStatement, MissingLoggerCreatedOnFirstUse) {
  el::Loggers::setCategories("*:INFO", true);
  // Without this precondition the check after the statement could pass on a logger that was
  // registered earlier.
  ASSERT_FALSE(el::Loggers::hasLogger("stmt.fresh.one"));
  MCINFO("stmt.fresh.one", "hello");
  EXPECT_TRUE(el::Loggers::hasLogger("stmt.fresh.one"));
  const std::string category = "stmt.fresh.two";
  MCINFO(category, "by string");
  auto records = capture->take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].logger, "stmt.fresh.two");
}

TEST_F(LoggingStatement, InvalidCategoryDropsRecordWithAssertionLine) {
  el::Loggers::setCategories("*:INFO", true);
  // Capture spans just the one statement, since the text is compared whole and other output on
  // stderr would break the match.
  testing::internal::CaptureStderr();
  MCINFO("bad id", "x");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "ASSERTION FAILURE FROM GRENDAX++ (LINE: 2009) [validId] WITH MESSAGE \"Invalid logger ID [bad id]. "
            "Not registering this logger.\"\n");
  EXPECT_TRUE(capture->take().empty());
}

TEST_F(LoggingStatement, UnregisteredIdOnInitializePathReportsOnDefault) {
  auto& storage = el::base::Storage::getStorage();
  // With this flag off, an unknown id is not registered on first use, so the lookup fails. The
  // streamed "lost" is dropped and a Debug record on the default logger names the id instead.
  storage.removeFlag(el::LoggingFlag::CreateMissingLoggers);
  { el::base::Writer(Level::Info, el::Color::Default, __FILE__, __LINE__, "f").construct(1, "stmt.nobody") << "lost"; }
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "default");
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].message, "Logger [stmt.nobody] is not registered yet!");
  EXPECT_FALSE(el::Loggers::hasLogger("stmt.nobody"));
}

TEST_F(LoggingStatement, LevelByCategoryDecidesOnInitializePath) {
  auto& storage = el::base::Storage::getStorage();
  el::Loggers::setCategories("stmt.lbc:ERROR", true);
  // The writers are used directly, with no macro around them, so the refusal has to come from
  // construct. At ERROR the Info writer yields no record and the Error writer yields one.
  storage.addFlag(el::LoggingFlag::LevelByCategory);
  { el::base::Writer(Level::Info, el::Color::Default, __FILE__, __LINE__, "f").construct(1, "stmt.lbc") << "no"; }
  { el::base::Writer(Level::Error, el::Color::Default, __FILE__, __LINE__, "f").construct(1, "stmt.lbc") << "yes"; }
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "yes");
}

TEST_F(LoggingStatement, NullCStringAppendsNothing) {
  el::Loggers::setCategories("*:INFO", true);
  {
    el::base::Writer w(Level::Info, el::Color::Default, __FILE__, __LINE__, "f");
    // The cast gives the null the type of a C string, so that overload is the one tested. The
    // block ends the writer's life before the next one starts.
    w.construct("stmt.null") << "a" << static_cast<const char*>(nullptr);
  }
  {
    el::base::Writer w(Level::Info, el::Color::Default, __FILE__, __LINE__, "f");
    w.construct("stmt.null") << "b";
  }
  auto records = capture->take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "a");
  EXPECT_EQ(records[1].message, "b");  // the stream is usable again
}

TEST_F(LoggingStatement, TwoThreadsGiveWholeRecords) {
  el::Loggers::setCategories("*:INFO", true);
  const int kPerThread = 10000;
  auto worker = [&](char tag) {
    for (int i = 0; i < kPerThread; ++i) MCINFO("stmt.threads", tag << "-" << i << "-" << tag);
  };
  std::thread a(worker, 'a');
  std::thread b(worker, 'b');
  a.join();
  b.join();
  auto records = capture->take();
  ASSERT_EQ(records.size(), 2u * kPerThread);
  // Holds the next index expected from each thread. The two may interleave freely, but each must
  // stay in its own order: after a-0-a, b-0-b, a-1-a the map holds a=2, b=1.
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  for (const auto& r : records) {
    const char tag = r.message.front();
    // Stops on an unknown tag before next[tag] would quietly insert an entry for it.
    ASSERT_TRUE(tag == 'a' || tag == 'b') << r.message;
    ASSERT_EQ(r.message, std::string(1, tag) + "-" + std::to_string(next[tag]) + "-" + tag);
    ++next[tag];
  }
  EXPECT_EQ(next['a'], kPerThread);
  EXPECT_EQ(next['b'], kPerThread);
}

// Sinks are installed and the verbose level is set while other threads log
// and read it: each record still reaches the standing sink once, and a read
// level is one that was set (a TSan build reports any unlocked access).
TEST_F(LoggingStatement, SinksAndVerboseLevelChangeWhileThreadsLog) {
  el::Loggers::setCategories("*:INFO", true);
  auto& storage = el::base::Storage::getStorage();
  // Restored at the end, and also a valid reading for the other thread until the first change is
  // made.
  const unsigned short savedLevel = el::Loggers::verboseLevel();
  const int kRecords = 2000;
  const int kChanges = 500;
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    for (int i = 0; i < kRecords; ++i) MCINFO("stmt.sinks", "r" << i);
  });
  std::atomic<int> oddLevels{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const unsigned short level = el::Loggers::verboseLevel();
      if (level != 2 && level != 5 && level != savedLevel) ++oddLevels;
    }
  });
  for (int i = 0; i < kChanges; ++i) {
    // Each round installs, finds and removes the same id, so no extra sink is left when the loop
    // ends. Even rounds set level 2, odd ones 5.
    EXPECT_TRUE(storage.installLogDispatchCallback<CaptureCallback>("stmt.extra"));
    el::Loggers::setVerboseLevel(i % 2 == 0 ? 2 : 5);
    EXPECT_NE(storage.logDispatchCallback<CaptureCallback>("stmt.extra"), nullptr);
    storage.uninstallLogDispatchCallback<CaptureCallback>("stmt.extra");
  }
  logger.join();
  // The reader loops until this is set, so joining it any earlier would hang.
  stop = true;
  reader.join();
  el::Loggers::setVerboseLevel(savedLevel);
  EXPECT_EQ(storage.logDispatchCallback<CaptureCallback>("stmt.extra"), nullptr);
  EXPECT_EQ(oddLevels.load(), 0);
  const auto records = capture->take();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecords));
  // One thread wrote them all, so record i must carry "r" followed by i.
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(records[i].message, "r" + std::to_string(i));
}

TEST_F(LoggingStatement, RecordFromInsideDispatchIsDropped) {
  el::Loggers::setCategories("*:INFO", true);
  int nested = 0;
  capture->onRecord = [&]() {
    // The counter limits the callback to one nested statement. If that record were delivered, the
    // callback would run again without logging, and two records would be found instead of one.
    if (nested++ == 0) MCINFO("stmt.nested", "from the callback");
  };
  MCINFO("stmt.outer", "outer");
  capture->onRecord = nullptr;
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "outer");
  // The nested logger was unlocked: another thread can log to it.
  std::thread t([] { MCINFO("stmt.nested", "later"); });
  // A lock left held would show as a hang here.
  t.join();
  records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "later");
  EXPECT_EQ(records[0].logger, "stmt.nested");
}

// A sink runs under the record's logger lock. Had a statement made from it
// looked up its logger, it would wait for the registry lock, which a
// reconfiguration of the registered loggers (the default log file's, say)
// holds while it waits for that same logger lock.
TEST_F(LoggingStatement, RecordFromInsideDispatchTakesNoRegistryLock) {
  el::Loggers::setCategories("*:INFO", true);
  MCINFO("stmt.held", "registered");
  // Discards the record that served to register the logger, so the final count is about the later
  // statement alone.
  capture->take();
  el::Logger* held = el::Loggers::getLogger("stmt.held");
  ASSERT_NE(held, nullptr);
  std::promise<void> registryHeld;
  std::thread reconfigurer;
  capture->onRecord = [&]() {
    // Assigning to a std::thread that is still joinable calls std::terminate, so a second call
    // must leave early.
    if (reconfigurer.joinable()) return;
    reconfigurer = std::thread([&] {
      el::base::threading::LockGuard guard(el::base::Storage::getStorage().registeredLoggers()->lock());
      registryHeld.set_value();
      held->reconfigure();  // waits for the logger this record holds
    });
    // The nested statement must not run until the other thread owns the registry lock. Otherwise
    // it could slip through first and prove nothing.
    registryHeld.get_future().wait();
    MCINFO("stmt.nested", "from the callback");
  };
  std::packaged_task<void()> outer([] { MCINFO("stmt.held", "outer"); });
  // A future can be waited on with a time limit, which a thread join cannot, so a deadlock ends in
  // a failure and not an endless run.
  std::future<void> done = outer.get_future();
  std::thread logger(std::move(outer));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Both threads are stuck on each other's lock: nothing can unwind them.
    std::fprintf(stderr, "the statement from inside the dispatch deadlocked against the reconfiguration\n");
    std::_Exit(1);
  }
  logger.join();
  // The reconfiguring thread can finish once the outer record has released its logger, and it is
  // started from the logger thread, so it is joined second.
  reconfigurer.join();
  // The callback refers to locals of this test and must not outlive them.
  capture->onRecord = nullptr;
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "outer");
}

TEST_F(LoggingStatement, FatalBeforeSetUpLogsWarningAndEndsProcess) {
  el::Loggers::setCategories("*:FATAL", true);
  // With the flag off, a fatal record ends the process, so the statement runs in the child that
  // EXPECT_EXIT creates.
  el::base::Storage::getStorage().removeFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  // The child reports what reached the sinks through its exit output on stderr.
  EXPECT_EXIT(
      {
        capture->onRecord = [this]() {
          // The record is stored before the callback runs, so back() is the one just dispatched.
          // Two calls print two bracketed pairs, the fatal message first and then the default
          // logger's abort notice, and the pattern expects that order.
          const auto& r = capture->records.back();
          std::fprintf(stderr, "[%s|%s]", r.logger.c_str(), r.message.c_str());
        };
        MCFATAL("stmt.fatal", "boom");
      },
      ::testing::ExitedWithCode(1),
      "\\[stmt.fatal\\|boom\\]\\[default\\|Aborting application. Reason: Fatal log at "
      "\\[.*statement_test.cpp:[0-9]+\\]\\]");
}

TEST_F(LoggingStatement, FatalAfterAbortDisabledIsOrdinary) {
  el::Loggers::setCategories("*:FATAL", true);
  // With the flag set the same kind of statement returns, and no abort notice follows: one record,
  // not two.
  el::base::Storage::getStorage().addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  MCFATAL("stmt.fatal", "survived");
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "survived");
}
