#pragma once
// Small helpers shared by the RingCT tests.

#include <cstring>
#include <functional>
#include <stdexcept>
#include <random>
#include <string>

#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

namespace rct_test {

inline rct::key from_hex(const std::string &hex)
{
  rct::key k{};
  for (size_t i = 0; i < 32; ++i)
    k.bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return k;
}

inline std::string to_hex(const rct::key &k)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : k.bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Deterministic reduced scalars for the tests.
class scalars {
public:
  explicit scalars(uint64_t seed) : gen_(seed) {}
  rct::key next()
  {
    rct::key k;
    for (auto &b : k.bytes)
      b = static_cast<unsigned char>(gen_() >> 56);
    sc_reduce32(k.bytes);
    return k;
  }

private:
  std::mt19937_64 gen_;
};

// Log capture with the "ringct" warnings and errors let through.
class RingctLogFixture : public LogFixture {
protected:
  void SetUp() override
  {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  // The last error logged in "ringct" since the last call, empty when none.
  std::string last_ringct_error()
  {
    std::string out;
    for (const auto &line : ringct_lines())
      if (line.first == el::Level::Error)
        out = line.second;
    return out;
  }
  // f throws std::runtime_error with msg, logged first as a "ringct" error.
  void expect_ringct_throw(const std::function<void()> &f, const std::string &msg)
  {
    try {
      f();
      ADD_FAILURE() << "no throw for " << msg;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    EXPECT_EQ(last_ringct_error(), msg);
  }
  // The messages logged in "ringct" since the last call.
  std::vector<std::pair<el::Level, std::string>> ringct_lines()
  {
    std::vector<std::pair<el::Level, std::string>> out;
    for (const CapturedRecord &r : capture->take())
      if (r.logger == "ringct")
        out.emplace_back(r.level, r.message);
    return out;
  }
};

}  // namespace rct_test
