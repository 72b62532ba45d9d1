#pragma once
// Small helpers shared by the RingCT tests.

#include <cstring>
#include <functional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

#include "helpers/hex.h"

namespace rct_test {

inline rct::key from_hex(const std::string& hex) { return zeld_test::pod_from_hex<rct::key>(hex); }

inline std::string to_hex(const rct::key& k) { return zeld_test::to_hex(k); }

// Deterministic reduced scalars for the tests.
class scalars {
 public:
  explicit scalars(uint64_t seed) : gen_(seed) {}
  rct::key next() {
    rct::key k;
    for (auto& b : k.bytes) b = static_cast<unsigned char>(gen_() >> 56);
    sc_reduce32(k.bytes);
    return k;
  }

 private:
  std::mt19937_64 gen_;
};

// Log capture with the "ringct" warnings and errors let through.
// Blinding masks and amounts for range proofs, fixed by the seed.
inline rct::keyV proof_masks(size_t n, uint64_t seed) {
  scalars gen(seed);
  rct::keyV out(n);
  for (auto& k : out) k = gen.next();
  return out;
}

inline std::vector<uint64_t> proof_amounts(size_t n, uint64_t seed) {
  std::vector<uint64_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = (seed + i) * 0x9e3779b97f4a7c15ull;
  return out;
}

class RingctLogFixture : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  // The last error logged in "ringct" since the last call, empty when none.
  std::string last_ringct_error() {
    std::string out;
    for (const auto& line : ringct_lines())
      if (line.first == el::Level::Error) out = line.second;
    return out;
  }
  // f throws std::runtime_error with msg, logged first as a "ringct" error.
  void expect_ringct_throw(const std::function<void()>& f, const std::string& msg) {
    try {
      f();
      ADD_FAILURE() << "no throw for " << msg;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    EXPECT_EQ(last_ringct_error(), msg);
  }
  // The messages logged in "ringct" since the last call.
  std::vector<std::pair<el::Level, std::string>> ringct_lines() {
    std::vector<std::pair<el::Level, std::string>> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "ringct") out.emplace_back(r.level, r.message);
    return out;
  }
};

}  // namespace rct_test
