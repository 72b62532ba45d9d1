#include <gtest/gtest.h>

#include "rpc/rpc_wide_value.h"

using namespace cryptonote;

TEST(WideValue, ThreeFieldsOfOneValue) {
  struct Case {
    wide_uint value;
    std::uint64_t low, top64;
    const char* wide;
  };
  const wide_uint big = (wide_uint(0x1) << 64) | 0x00000000000000ffull;
  const Case cases[] = {
      {0, 0, 0, "0x0"},
      {0xabcdef, 0xabcdef, 0, "0xabcdef"},
      {~std::uint64_t(0), ~std::uint64_t(0), 0, "0xffffffffffffffff"},
      {big, 0xff, 1, "0x100000000000000ff"},
      {~wide_uint(0), ~std::uint64_t(0), ~std::uint64_t(0), "0xffffffffffffffffffffffffffffffff"},
  };
  for (const Case& c : cases) {
    std::uint64_t low = 7, top = 7;
    std::string wide = "old";
    store_wide_value(c.value, low, wide, top);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(top, c.top64);
    EXPECT_EQ(wide, c.wide);
  }
}
