// RingCT type predicates, amount conversions, debug printers and the size
// rules of Bulletproof-family proofs.
#include <gtest/gtest.h>

#include "rct_test_util.h"

using namespace rct_test;

TEST(rct_types, PredicatesCoverExactlyTheirTypes) {
  struct {
    int type;
    bool simple, bp, bpp, borromean, clsag;
  } cases[] = {
      {-1, false, false, false, false, false},   {0, false, false, false, false, false},
      {1, false, false, false, true, false},     {2, true, false, false, true, false},
      {3, true, true, false, false, false},      {4, true, true, false, false, false},
      {5, true, true, false, false, true},       {6, true, false, true, false, true},
      {7, false, false, false, false, false},    {255, false, false, false, false, false},
      {-250, false, false, false, false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(rct::is_rct_simple(c.type), c.simple) << c.type;
    EXPECT_EQ(rct::is_rct_bulletproof(c.type), c.bp) << c.type;
    EXPECT_EQ(rct::is_rct_bulletproof_plus(c.type), c.bpp) << c.type;
    EXPECT_EQ(rct::is_rct_borromean(c.type), c.borromean) << c.type;
    EXPECT_EQ(rct::is_rct_clsag(c.type), c.clsag) << c.type;
  }
}

TEST(rct_types, AmountConversions) {
  EXPECT_EQ(to_hex(rct::d2h(1)), "0100000000000000000000000000000000000000000000000000000000000000");
  rct::key k = rct::d2h(0x0123456789abcdefull);
  EXPECT_EQ(to_hex(k), "efcdab8967452301000000000000000000000000000000000000000000000000");
  EXPECT_EQ(rct::h2d(k), 0x0123456789abcdefull);
  k.bytes[8] = 0xff;
  k.bytes[31] = 0x7f;
  EXPECT_EQ(rct::h2d(k), 0x0123456789abcdefull);
  rct::key filled;
  std::memset(filled.bytes, 0xaa, 32);
  rct::d2h(filled, 1);
  EXPECT_EQ(filled, rct::d2h(1));

  std::mt19937_64 gen(7);
  std::vector<uint64_t> values = {0, 1, 2, 0x8000000000000000ull, ~0ull};
  for (int i = 0; i < 100; ++i) values.push_back(gen());
  for (uint64_t v : values) {
    rct::bits64 bits;
    rct::d2b(bits, v);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bits[i], (v >> i) & 1);
    EXPECT_EQ(rct::b2d(bits), v);

    rct::key in = rct::d2h(v);
    for (int i = 8; i < 32; ++i) in.bytes[i] = static_cast<unsigned char>(i);
    rct::h2b(bits, in);
    rct::key out;
    std::memset(out.bytes, 0xcc, 32);
    rct::b2h(out, bits);
    EXPECT_EQ(out, rct::d2h(v));  // bytes 0-7 kept, 8-31 cleared
  }

  // Whole entries are summed, then truncated.
  rct::bits64 odd = {};
  odd[0] = 3;
  odd[1] = 1;
  EXPECT_EQ(rct::b2d(odd), 5u);
  odd[7] = 2;  // 2 << 7 = 256 carries out of byte 0
  rct::key h;
  rct::b2h(h, odd);
  EXPECT_EQ(h.bytes[0], 5);
  EXPECT_EQ(h.bytes[1], 0);
}

TEST(rct_types, DebugPrinters) {
  rct::key a = rct::d2h(0xab);
  rct::key b = rct::d2h(0x01);
  const std::string ka = "\"ab00000000000000000000000000000000000000000000000000000000000000\"\n";
  const std::string kb = "\"0100000000000000000000000000000000000000000000000000000000000000\"\n";

  testing::internal::CaptureStdout();
  rct::dp(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ka);
  testing::internal::CaptureStdout();
  rct::dp(rct::keyV{a, b});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[" + ka + "," + kb + "]\n");
  testing::internal::CaptureStdout();
  rct::dp(rct::keyM{{a}, {}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[[" + ka + "]\n,[]\n]\n");
  testing::internal::CaptureStdout();
  rct::dp(true);
  rct::dp(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ... true ... \n ... false ... \n");
  testing::internal::CaptureStdout();
  rct::dp("\x01\xfe", 2);
  rct::dp("xx", 0);
  rct::dp("xx", -3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"01fe\"\n\"\"\n\"\"\n");
  testing::internal::CaptureStdout();
  rct::dp(rct::tvk_amount(18446744073709551615ull));
  rct::dp(-7);
  rct::dp("text");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x: 18446744073709551615\n\nx: -7\n\ntext\n");
  rct::bits64 bits;
  rct::d2b(bits, 5);
  testing::internal::CaptureStdout();
  rct::dp(bits);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "101" + std::string(61, '0') + "\n");
}

namespace {

class bulletproof_sizes : public RingctLogFixture {};

template <typename Proof>
Proof proof(size_t L, size_t R, size_t V) {
  Proof p{};
  p.L.resize(L);
  p.R.resize(R);
  p.V.resize(V);
  return p;
}

}  // namespace

TEST_F(bulletproof_sizes, SingleProofRules) {
  struct {
    size_t L, R, V;
    uint64_t amounts, slots;
    const char* error;  // logged by the amount count, or null
    const char* slot_error;
  } cases[] = {
      {6, 6, 1, 1, 1, nullptr, nullptr},
      {7, 7, 2, 2, 2, nullptr, nullptr},
      {7, 7, 1, 0, 2, "Invalid bulletproof V/L", nullptr},
      {8, 8, 3, 3, 4, nullptr, nullptr},
      {10, 10, 9, 9, 16, nullptr, nullptr},
      {10, 10, 16, 16, 16, nullptr, nullptr},
      {10, 10, 8, 0, 16, "Invalid bulletproof V/L", nullptr},
      {10, 10, 17, 0, 16, "Invalid bulletproof V/L", nullptr},
      {6, 6, 0, 0, 1, "Invalid bulletproof V/L", nullptr},
      {11, 11, 32, 0, 0, "Invalid bulletproof L size", "Invalid bulletproof L size"},
      {7, 8, 2, 0, 0, "Mismatched bulletproof L/R size", "Mismatched bulletproof L/R size"},
      {5, 5, 1, 0, 0, "Invalid bulletproof L size", "Invalid bulletproof L size"},
      {5, 6, 1, 0, 0, "Invalid bulletproof L size", "Invalid bulletproof L size"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.L) + "/" + std::to_string(c.R) + "/" + std::to_string(c.V));
    const auto bp = proof<rct::Bulletproof>(c.L, c.R, c.V);
    const auto bpp = proof<rct::BulletproofPlus>(c.L, c.R, c.V);
    ringct_lines();
    EXPECT_EQ(rct::n_bulletproof_amounts(bp), c.amounts);
    EXPECT_EQ(rct::n_bulletproof_plus_amounts(bpp), c.amounts);
    auto lines = ringct_lines();
    if (c.error) {
      ASSERT_EQ(lines.size(), 2u);
      for (auto& l : lines) {
        EXPECT_EQ(l.first, el::Level::Error);
        EXPECT_EQ(l.second, c.error);
      }
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(rct::n_bulletproof_max_amounts(bp), c.slots);
    EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(bpp), c.slots);
    lines = ringct_lines();
    EXPECT_EQ(lines.size(), c.slot_error ? 2u : 0u);
    for (auto& l : lines) EXPECT_EQ(l.second, c.slot_error);
  }
}

TEST_F(bulletproof_sizes, TotalsOverVectors) {
  const auto good = proof<rct::Bulletproof>(8, 8, 3);
  const auto bad = proof<rct::Bulletproof>(7, 8, 2);
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{}), 0u);
  EXPECT_EQ(rct::n_bulletproof_max_amounts(std::vector<rct::Bulletproof>{}), 0u);
  EXPECT_TRUE(ringct_lines().empty());
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{good, good}), 6u);
  EXPECT_EQ(rct::n_bulletproof_max_amounts(std::vector<rct::Bulletproof>{good, good}), 8u);
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{good, bad}), 0u);
  EXPECT_EQ(rct::n_bulletproof_amounts(std::vector<rct::Bulletproof>{bad, good}), 0u);
  EXPECT_EQ(rct::n_bulletproof_max_amounts(std::vector<rct::Bulletproof>{bad, good}), 0u);
  auto lines = ringct_lines();
  ASSERT_EQ(lines.size(), 3u);
  for (auto& l : lines) EXPECT_EQ(l.second, "Mismatched bulletproof L/R size");

  const auto goodp = proof<rct::BulletproofPlus>(10, 10, 9);
  const auto badp = proof<rct::BulletproofPlus>(10, 10, 8);
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(std::vector<rct::BulletproofPlus>{goodp, goodp}), 18u);
  EXPECT_EQ(rct::n_bulletproof_plus_max_amounts(std::vector<rct::BulletproofPlus>{goodp, badp}), 32u);
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(std::vector<rct::BulletproofPlus>{goodp, badp}), 0u);
  EXPECT_EQ(rct::n_bulletproof_plus_amounts(std::vector<rct::BulletproofPlus>{badp, goodp}), 0u);
}
