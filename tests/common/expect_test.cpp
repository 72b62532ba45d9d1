/*
 * Exercises the error category behind `common_code`, the value-or-error type `expect<T>`, and the
 * exception thrown when an error is unwrapped. The category test settles which codes equal which
 * conditions, and the `expect` tests build on that when they match errors. They cover
 * construction, assignment between the two states and the lifetime of the held value. The last two
 * tests call `detail::expect::throw_` through `what_of`, which turns the exception into its text
 * so that whole messages can be compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/expect.h"

namespace {

// Returns the text of the exception after checking that it carries the code unchanged. If nothing
// is thrown, the fallback text makes the caller's comparison fail visibly.
std::string what_of(std::error_code code, const char* message, const char* file, unsigned line) {
  try {
    detail::expect::throw_(code, message, file, line);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), code);
    return e.what();
  }
  return "not thrown";
}

TEST(CommonCategory, CodesAndConditions) {
  const std::error_category& category = common_category();
  // Standard error codes compare their categories by address, so the function must return the same
  // object each time.
  EXPECT_EQ(&category, &common_category());
  EXPECT_STREQ(category.name(), "common_category()");

  const std::error_code one = common_code::invalid_argument;
  const std::error_code two = common_code::zero_error_value;
  // A value without a meaning of its own, like -1 below. It still forms a code, with the fallback
  // message.
  const std::error_code three{3, category};
  EXPECT_EQ(one.message(), std::make_error_code(std::errc::invalid_argument).message());
  EXPECT_EQ(two.message(), "expect<T> was given an error value of zero");
  EXPECT_EQ(three.message(), "Unknown basic_category() value");
  EXPECT_EQ(std::error_code(-1, category).message(), "Unknown basic_category() value");

  EXPECT_TRUE(one == std::errc::invalid_argument);
  EXPECT_TRUE(two == std::errc::invalid_argument);
  EXPECT_FALSE(three == std::errc::invalid_argument);
  // The same number is not enough: a code without a mapping matches a condition of its own
  // category alone. The two known codes both map to the generic `invalid_argument`.
  EXPECT_FALSE(three == std::error_condition(3, std::generic_category()));
  EXPECT_TRUE(three == std::error_condition(3, category));
  EXPECT_FALSE(three == one);
}

TEST(Expect, ZeroErrorBecomesCodeTwo) {
  // Zero means "no error" in a `std::error_code`, yet the object was built as an error. The zero
  // is replaced by `zero_error_value`, whichever category it came from, so `is_error()` stays
  // true.
  const expect<void> from_system{std::error_code{0, std::system_category()}};
  EXPECT_TRUE(from_system.is_error());
  EXPECT_EQ(from_system.code(), common_code::zero_error_value);
  EXPECT_EQ(from_system.code().message(), "expect<T> was given an error value of zero");

  const expect<int> from_generic{std::error_code{0, std::generic_category()}};
  EXPECT_EQ(from_generic.error(), common_code::zero_error_value);

  EXPECT_FALSE(success().is_error());
  EXPECT_EQ(success().code().value(), 0);
}

TEST(Expect, ValuesErrorsAndUnwrapping) {
  expect<std::string> good{std::string("value")};
  ASSERT_FALSE(good.is_error());
  EXPECT_TRUE(bool(good));
  EXPECT_EQ(good.get(), "value");
  EXPECT_EQ(good->size(), 5u);
  EXPECT_EQ(good.code().value(), 0);

  expect<std::string> bad = common_code::invalid_argument;
  EXPECT_TRUE(bad.is_error());
  EXPECT_TRUE(bad.matches(std::errc::invalid_argument));
  EXPECT_THROW(bad.value(), std::system_error);

  // Assignment in every direction keeps exactly one of value and error.
  bad = good;
  // From error to value; the next assignment goes from value to error, and the move after it back
  // to a value.
  EXPECT_EQ(bad.value(), "value");
  good = expect<std::string>{std::make_error_code(std::errc::io_error)};
  EXPECT_TRUE(good.matches(std::errc::io_error));
  good = std::move(bad);
  EXPECT_EQ(*good, "value");

  EXPECT_EQ(TARVIK_UNWRAP(expect<int>{7}), 7);
  try {
    TARVIK_UNWRAP(expect<int>{common_code::invalid_argument});
    FAIL() << "expected system_error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), common_code::invalid_argument);
    // `what()` begins with the place of the throw when the macro is used without a message.
    EXPECT_EQ(std::string(e.what()).rfind("thrown at ", 0), 0u) << e.what();
  }
}

TEST(Expect, HeldValueDestroyedOnlyWhenHeld) {
  // The use count shows how many copies are alive: 1 here, 2 with `held`, 3 with `copy`. Assigning
  // an error to `copy` must destroy its value, giving 2. At the end of the block just `held` has a
  // value to release, so the count returns to 1; a second release by `copy` would break it.
  auto tracker = std::make_shared<int>(1);
  {
    expect<std::shared_ptr<int>> held{tracker};
    EXPECT_EQ(tracker.use_count(), 2);
    expect<std::shared_ptr<int>> copy{held};
    EXPECT_EQ(tracker.use_count(), 3);
    copy = common_code::invalid_argument;
    EXPECT_EQ(tracker.use_count(), 2);
  }
  EXPECT_EQ(tracker.use_count(), 1);
}

TEST(ExpectThrow, MessageForms) {
  const std::error_code code = common_code::zero_error_value;
  const std::string text = code.message();
  EXPECT_EQ(what_of(code, "stems value cannot be max size_t", nullptr, 7), "stems value cannot be max size_t: " + text);
  // The folder part is cut at backslashes; the path with forward slashes further down stays whole.
  // A null message leaves the place alone, and a null file leaves out the place.
  EXPECT_EQ(what_of(code, nullptr, "C:\\node\\src\\p2p.cpp", 42), "thrown at p2p.cpp:42: " + text);
  EXPECT_EQ(what_of(code, "Tor address too long", "dir\\net.cpp", 0),
            "Tor address too long (thrown at net.cpp:0): " + text);
  EXPECT_EQ(what_of(code, nullptr, "net.cpp", 4294967295u), "thrown at net.cpp:4294967295: " + text);
  EXPECT_EQ(what_of(code, nullptr, "src/common/util.cpp", 1), "thrown at src/common/util.cpp:1: " + text);
  EXPECT_EQ(what_of(code, nullptr, nullptr, 5), text);
}

TEST(ExpectThrow, LongBaseNamesAreCut) {
  const std::error_code code = common_code::invalid_argument;
  const std::string tail = ": " + code.message();
  const std::string long_name = std::string(300, 'n') + ".cpp";  // 304 characters
  // Of the 304 characters the last 252 are kept, and with ".." in front the name takes 254.
  EXPECT_EQ(what_of(code, nullptr, ("x\\" + long_name).c_str(), 1),
            "thrown at .." + long_name.substr(long_name.size() - 252) + ":1" + tail);

  // When the cut keeps a dot first or second, it stands without "..".
  const std::string dotted = std::string(49, 'p') + "." + std::string(254, 'q');  // 304; kept part starts ".q"
  // Here 255 characters are kept, so the cut falls at 304 - 255 = 49, the index of the dot.
  EXPECT_EQ(what_of(code, nullptr, dotted.c_str(), 1), "thrown at " + dotted.substr(dotted.size() - 255) + ":1" + tail);

  const std::string exact(254, 'e');  // below the limit: whole
  EXPECT_EQ(what_of(code, nullptr, exact.c_str(), 2), "thrown at " + exact + ":2" + tail);
}

}  // namespace
