#pragma once
// The read rule's death test: each answer, run in a child, ends it at once
// with the rule's line, naming that answer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zeld_test {

// The children re-run the test up to the call: no store may be shared with
// them, so each child makes its own.
inline void expect_caught(const std::vector<std::pair<const char*, std::function<void()>>>& answers) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(setenv("ZELD_TEST_FATAL_LOCK_RULES", "1", 1), 0);
  for (const auto& [name, answer] : answers)
    EXPECT_DEATH(answer(), std::string("The answer of ") + name + " began a second read snapshot of the store") << name;
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace zeld_test
