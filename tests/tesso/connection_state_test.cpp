/*
 * Checks the transition tables and step states that connections run on. Duplicate rows are
 * searched for in the tables themselves, a step is driven through start, cancel and complete, and
 * moves without a row are tried. What such a move does depends on TESSO_CHECKED_TRANSITIONS, so
 * that test has two forms: one expects the process to die, the other a log record and a state that
 * still changes.
 */
#include "tesso/net/connection_state.h"

#include <gtest/gtest.h>

#include "logging/log_fixture.h"

namespace cs = tesso::net_utils::conn_state;

namespace {

// One row per (state, event): a second one would be dead, since the first wins.
template <class State, class Event, std::size_t N>
void expect_one_row_per_pair(const char* name, const cs::transition<State, Event> (&table)[N]) {
  // The array reference lets N be deduced, so a grown table is checked in full. Starting j at i +
  // 1 compares two rows once and never a row with itself.
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      EXPECT_FALSE(table[i].from == table[j].from && table[i].event == table[j].event)
          << name << ": rows " << i << " and " << j;
}

TEST(ConnectionState, EachTableHasOneRowPerStateAndEvent) {
  expect_one_row_per_pair("status", cs::status_table);
  expect_one_row_per_pair("op", cs::op_table);
  expect_one_row_per_pair("idle timer", cs::timer_table);
  expect_one_row_per_pair("tls", cs::tls_table);
  expect_one_row_per_pair("input", cs::input_table);
  expect_one_row_per_pair("handler", cs::handler_table);
}

TEST(ConnectionState, StepsReportTheirCancel) {
  cs::op_state step;
  step.start();
  EXPECT_TRUE(step.pending());
  // complete() ends the step and returns whether it was cancelled: false here, true after the
  // cancels below.
  EXPECT_FALSE(step.complete());
  step.start();
  step.cancel();
  step.cancel();  // an interrupt and then a terminate
  EXPECT_TRUE(step.pending());
  EXPECT_TRUE(step.complete());
  EXPECT_FALSE(step.pending());
}

class RefusedTransition : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:ERROR", true);
  }
};

// A move that no row allows is a fault of the connection: checked builds stop
// at it; others log it and take the event's usual target.
TEST_F(RefusedTransition, StopsCheckedBuildsAndIsLoggedInOthers) {
  const struct {
    const char* what;
    void (*move)();
  } refused[] = {
      {"a finished connection started again",
       [] {
         cs::status_t s = cs::finished;
         cs::apply(s, cs::status_event::start);
       }},
      {"a step completed twice",
       [] {
         cs::op_state step;
         step.start();
         step.complete();
         step.complete();
       }},
      {"a plain connection shaking hands",
       [] {
         cs::tls t = cs::tls::off;
         cs::apply(t, cs::tls_event::handshaken);
       }},
  };
  for (const auto& r : refused) {
#if defined(TESSO_CHECKED_TRANSITIONS)
    // The move dies in a child process, so the loop goes on to the next row; the empty pattern
    // accepts whatever is printed.
    EXPECT_DEATH(r.move(), "") << r.what;
#else
    // Drops earlier records, so a message from the previous row cannot count for this one.
    capture->take();
    r.move();
    bool logged = false;
    for (const auto& record : capture->take())
      logged = logged || record.message.find("is not allowed in state") != std::string::npos;
    EXPECT_TRUE(logged) << r.what;
#endif
  }
#if !defined(TESSO_CHECKED_TRANSITIONS)
  // No row leads from finished by start, yet the state still moves to running.
  cs::status_t s = cs::finished;
  cs::apply(s, cs::status_event::start);
  EXPECT_EQ(s, cs::running);
#endif
}

}  // namespace
