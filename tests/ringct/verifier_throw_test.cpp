#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "logging/log_fixture.h"
#include "ringct/rctSigs_detail.h"

namespace {

class VerifierThrow : public LogFixture {};

bool run_verifier(void (*body)()) {
  try {
    body();
    return true;
  } catch (...) {
    return rct::sigs_detail::verifier_threw("verTest");
  }
}

TEST_F(VerifierThrow, ExceptionsMakeTheProofInvalidAndAreLogged) {
  el::Loggers::setCategories("ringct:INFO", true);
  struct Case {
    void (*body)();
    const char* logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("bad size"); }, "Error in verTest: bad size"},
      {[] { throw 7; }, "Error in verTest, but not an actual exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_FALSE(run_verifier(c.body));
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.logged);
  }
}

TEST(VerifierThrowDeath, OutOfMemoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_verifier([] { throw std::bad_alloc(); }), "");
}

}  // namespace
