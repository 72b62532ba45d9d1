/*
 * Checks the conversion between atomic integer amounts and decimal text, rounding up to a number
 * of significant digits, and the shared decimal point that selects places and unit names. The
 * fixture captures log output, so a refused argument is tested for its exception and for the
 * matching log record together. The decimal point outlives a test, and the expectations for eight
 * places hold only while it is 8.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cryptonote_basic/money_text.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {
class MoneyText : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  void TearDown() override {
    // Runs after a failed ASSERT too, so a test that stopped with the point at 5 or 0 does not
    // disturb the next one.
    set_default_decimal_point(8);
    LogFixture::TearDown();
  }
  // Runs f, expects std::runtime_error with `text`, and one Error record of it in "cn".
  template <typename F>
  void expect_logged_throw(F f, const std::string& text) {
    // Drops records of earlier steps, so the count below covers f alone.
    capture->take();
    try {
      f();
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
    auto records = capture->take();
    // Must be an ASSERT: records[0] does not exist when nothing was logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "cn");
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].message, text);
  }
};
}  // namespace

TEST_F(MoneyText, Print) {
  EXPECT_EQ(print_money(std::uint64_t{0}), "0.00000000");
  EXPECT_EQ(print_money(std::uint64_t{1}), "0.00000001");
  EXPECT_EQ(print_money(std::uint64_t{100000000}), "1.00000000");
  EXPECT_EQ(print_money(std::uint64_t{123456789012}), "1234.56789012");
  EXPECT_EQ(print_money(std::uint64_t{5}, 0), "5");
  EXPECT_EQ(print_money(std::uint64_t{5}, 2), "0.05");
  EXPECT_EQ(print_money(std::uint64_t{123}, 2), "1.23");
  // One more than this amount no longer fits 64 bits, so the next case goes through the 128-bit
  // form.
  EXPECT_EQ(print_money(UINT64_MAX), "184467440737.09551615");
  const boost::multiprecision::uint128_t two_64 = boost::multiprecision::uint128_t(1) << 64;
  EXPECT_EQ(print_money(two_64), "184467440737.09551616");
  EXPECT_EQ(print_money(boost::multiprecision::uint128_t(7), 2), "0.07");
}

TEST_F(MoneyText, ParseAtEightPlaces) {
  // Digits past the eighth place are accepted only when they are zeros: "0.000000010" is 1, while
  // "0.000000001" is refused. The largest accepted text is UINT64_MAX, and one atomic unit more
  // overflows.
  const struct {
    const char* text;
    bool ok;
    std::uint64_t value;
  } cases[] = {
      {"1", true, 100000000},
      {"1.5", true, 150000000},
      {".5", true, 50000000},
      {"5.", true, 500000000},
      {" 2 ", true, 200000000},
      {"\t3\n", true, 300000000},
      {"0.000000010", true, 1},
      {"0.00000001000000", true, 1},
      {"184467440737.09551615", true, UINT64_MAX},
      {"0.000000001", false, 0},
      {".", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1,5", false, 0},
      {"1.2.3", false, 0},
      {"1 5", false, 0},
      {"1e5", false, 0},
      {"184467440737.09551616", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A marker value: a refused text must leave the output as it was.
    std::uint64_t amount = 4242;
    EXPECT_EQ(parse_amount(amount, c.text), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(amount, c.ok ? c.value : 4242u) << '"' << c.text << '"';
  }
  // Bad amounts are not logged.
  EXPECT_TRUE(capture->take().empty());
}

TEST_F(MoneyText, RoundUp) {
  // 12345 at two digits keeps 12 and rounds the rest up to 13000; 99999 carries into a sixth
  // digit. UINT64_MAX has exactly 20 digits, so nothing is left to round.
  const struct {
    std::uint64_t amount;
    unsigned digits;
    std::uint64_t rounded;
  } cases[] = {
      {12345, 2, 13000}, {12000, 2, 12000}, {99999, 2, 100000},           {5, 3, 5},
      {0, 1, 0},         {19, 1, 20},       {UINT64_MAX, 20, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(round_money_up(c.amount, c.digits), c.rounded) << c.amount;
  EXPECT_EQ(round_money_up(std::string("1.23456789"), 3), "1.24000000");

  // Rounding 18446744073709551615 up to one digit gives 2 followed by 19 zeros, which is above the
  // 64-bit range.
  expect_logged_throw([] { round_money_up(UINT64_MAX, 1); }, "Failed to parse rounded amount: 20000000000000000000");
  expect_logged_throw([] { round_money_up(std::uint64_t{5}, 0); }, "significant_digits must not be 0");
  expect_logged_throw([] { round_money_up(std::string("1.2.3"), 2); }, "Failed to parse amount: 1.2.3");
}

TEST_F(MoneyText, DefaultDecimalPointAndUnits) {
  EXPECT_EQ(get_default_decimal_point(), 8u);
  EXPECT_EQ(get_unit(), "DRAV");
  EXPECT_EQ(get_unit(2), "micro-DRAV");
  EXPECT_EQ(get_unit(0), "atomic-DRAV");

  set_default_decimal_point(5);
  EXPECT_EQ(get_unit(), "milli-DRAV");
  EXPECT_EQ(print_money(std::uint64_t{123456}), "1.23456");
  std::uint64_t amount = 0;
  ASSERT_TRUE(parse_amount(amount, "1.5"));
  EXPECT_EQ(amount, 150000u);
  // Needs a sixth place, and only five are set.
  EXPECT_FALSE(parse_amount(amount, "0.000001"));

  set_default_decimal_point(0);
  EXPECT_EQ(print_money(std::uint64_t{42}), "42");
  ASSERT_TRUE(parse_amount(amount, "42.000"));
  EXPECT_EQ(amount, 42u);

  expect_logged_throw([] { set_default_decimal_point(3); }, "Invalid Vemora decimal point specification: 3");
  // The refused 3 leaves the earlier setting in force.
  EXPECT_EQ(get_default_decimal_point(), 0u);
  expect_logged_throw([] { get_unit(12); }, "Invalid Vemora decimal point specification: 12");
}
