#include <gtest/gtest.h>

#include <string>

#include "tesso/base64.h"

namespace {

using tesso::string_encoding::base64_decode;
using tesso::string_encoding::base64_encode;

std::string encode(const std::string& s) {
  return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(Base64, KnownVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(encode(v.first), v.second);
    EXPECT_EQ(base64_decode(v.second), v.first) << v.second;
  }
}

TEST(Base64, DecodingStopsQuietly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\nYmFy", "foo"},  // line break ends the input
      {"Z", ""},              // a lone character carries no byte
      {"Zm9vY", "foo"},
      {"Zg==Zm9v", "f"},  // nothing after the padding counts
      {"Zm8=garbage", "fo"},
      {"Zm9v*YmFy", "foo"},
      {"Zh", "f"},  // bits beyond the byte are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.first), c.second) << c.first;
}

}  // namespace
