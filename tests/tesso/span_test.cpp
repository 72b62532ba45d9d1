#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tesso/span.h"

TEST(Span, ViewsAndPrefix) {
  std::vector<int> v{1, 2, 3, 4};
  tesso::span<int> s = tesso::to_mut_span(v);
  s[0] = 9;
  EXPECT_EQ(v[0], 9);
  tesso::span<const int> c = s;
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(c.remove_prefix(3), 3u);
  EXPECT_EQ(c[0], 4);
  EXPECT_EQ(c.remove_prefix(10), 1u);
  EXPECT_TRUE(c.empty());

  const std::array<std::uint32_t, 2> a{1, 2};
  EXPECT_EQ(tesso::as_byte_span(a).size(), 8u);
  EXPECT_EQ(tesso::strspan("abc").size(), 3u);
  EXPECT_EQ(tesso::strspan("abc")[1], 'b');
}
