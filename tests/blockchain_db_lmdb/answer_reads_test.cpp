// The read rule of one answer: the read snapshots of the store begun under
// one answer_reads are counted, and the second is refused at once with the
// answer's name, unless an allowance is open.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "tesso/checked_build.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

class AnswerReads : public chain_fixture {
 protected:
  // One read of the store, which begins a snapshot when none is open.
  void read() { (void)db.height(); }

  // The error lines logged since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
};

struct refused_answer {
  const char* what;
  std::function<void()> answer;
};

TEST_F(AnswerReads, ASecondSnapshotOfOneAnswerFailsNamingIt) {
  const std::vector<refused_answer> refused = {
      {"two reads outside a snapshot",
       [&] {
         const answer_reads scope("/two_reads");
         read();
         read();
       }},
      {"a read after its snapshot ended",
       [&] {
         const answer_reads scope("/two_reads");
         {
           db_rtxn_guard snapshot(&db);
           read();
         }
         read();
       }},
      {"a read before its snapshot",
       [&] {
         const answer_reads scope("/two_reads");
         read();
         db_rtxn_guard snapshot(&db);
         read();
       }},
      {"a nested answer's read, counted for the outer one",
       [&] {
         const answer_reads scope("/two_reads");
         read();
         const answer_reads inner("inner");
         read();
       }},
      {"the published top, then a snapshot",
       [&] {
         const answer_reads scope("/two_reads");
         (void)db.current_tip();
         db_rtxn_guard snapshot(&db);
         read();
       }},
      {"a snapshot after an allowance ended",
       [&] {
         const answer_reads scope("/two_reads");
         {
           const several_snapshots_allowed allowed("the test's reason");
           read();
         }
         read();
       }},
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  for (const refused_answer& r : refused)
    EXPECT_DEATH(r.answer(), "The answer of /two_reads began a second read snapshot of the store") << r.what;
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(AnswerReads, OneSnapshotAnAllowanceAReadingApartOrNoAnswerPasses) {
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  {
    const answer_reads scope("/one_snapshot");
    db_rtxn_guard snapshot(&db);
    read();
    read();
  }
  {
    const answer_reads scope("/allowed");
    const several_snapshots_allowed allowed("the test's reason");
    read();
    read();
    read();
  }
  {
    const answer_reads scope("/read_apart");
    {
      const read_apart_from_answer apart("the test's reason");
      read();
      (void)db.current_tip();
    }
    read();
  }
  // Each answer counts its own; reads outside every answer are not counted.
  for (int i = 0; i < 3; ++i) {
    const answer_reads scope("/one_read");
    read();
  }
  read();
  read();
  EXPECT_EQ(db.height(), 0u);
  EXPECT_TRUE(errors().empty());
}

// Elsewhere than in the test runs and the checked builds the fault is logged, once an answer.
TEST_F(AnswerReads, OutsideTheTestRunsTheFaultIsLoggedOnce) {
#if defined(TESSO_CHECKED_BUILD)
  GTEST_SKIP() << "a checked build ends the process at the fault";
#endif
  ASSERT_EQ(unsetenv("ZELD_TEST_FATAL_LOCK_RULES"), 0);
  (void)errors();
  {
    const answer_reads scope("/three_reads");
    read();
    read();
    read();
  }
  {
    const answer_reads scope("/one_read");
    read();
  }
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{"The answer of /three_reads began a second read snapshot of the store: "
                                               "its parts may stand for two states of the chain"});
}

}  // namespace
