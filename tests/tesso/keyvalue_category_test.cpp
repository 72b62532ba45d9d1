// The log category a load uses when the caller names none: the one the type
// (or its base) declares, else "default"; an explicit category still wins.

#include <gtest/gtest.h>

#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_serialization.h"

using namespace tesso::serialization;

namespace kvcat {
struct plain {
  std::uint32_t n = 0;
  KV_FIELDS(plain, KV(n))
};
struct declared {
  using kv_log_category = log_category::net_http;
  std::uint32_t n = 0;
  KV_FIELDS(declared, KV(n))
};
struct derived : declared {
  bool b = false;
  KV_FIELDS(derived, KV_BASE(declared), KV(b))
};
}  // namespace kvcat

class KeyValueCategory : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:ERROR", true);
  }
  std::vector<std::string> loggers() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.logger);
    return out;
  }
};

TEST_F(KeyValueCategory, RefusalsLogUnderTheDeclaredCategory) {
  const std::string body = R"({"n": true, "b": 1})";
  tesso::misc_utils::struct_init<kvcat::plain> p;
  EXPECT_FALSE(load_t_from_json(p, body));
  EXPECT_EQ(loggers(), (std::vector<std::string>{"default", "default"}));

  tesso::misc_utils::struct_init<kvcat::derived> d;
  EXPECT_FALSE(load_t_from_json(d, body));
  EXPECT_EQ(loggers(), (std::vector<std::string>{"net.http", "net.http"}));

  EXPECT_FALSE(load_t_from_json<log_category::net>(d, body));
  EXPECT_EQ(loggers(), (std::vector<std::string>{"net", "net"}));

  // The first refusal stops the load: "b" after "n" in the map is not read.
  EXPECT_FALSE(load_t_from_json(d, R"({"n": 3, "b": 1})"));
  EXPECT_EQ(d.n, 3u);
  EXPECT_EQ(loggers(), (std::vector<std::string>{"net.http", "net.http"}));
}
