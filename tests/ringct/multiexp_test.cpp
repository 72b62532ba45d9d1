/*
 * Holds the Straus, Pippenger and Bos-Coster multi-scalar sums to one slow reference, naive(),
 * which multiplies and adds term by term. Inputs come from random_terms with fixed seeds, and sums
 * are compared as encoded points. Further tests cover the precomputed tables, how multiexp_select
 * picks an algorithm and table, and the error each misuse logs and throws.
 */
#include "ringct/multiexp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rct_test_util.h"
#include "ringct/rctOps.h"

namespace {

using rct::key;
using rct::MultiexpData;

const key identity = rct::identity();

// A fatal gtest assertion needs a void function, so a failed decode is only recorded here and the
// caller goes on with p.
ge_p3 decode(const key& k) {
  ge_p3 p;
  EXPECT_EQ(ge_frombytes_vartime(&p, k.bytes), 0);
  return p;
}

// Random reduced scalars on random multiples of G.
std::vector<MultiexpData> random_terms(size_t n, uint64_t seed) {
  rct_test::scalars gen(seed);
  std::vector<MultiexpData> out;
  for (size_t i = 0; i < n; ++i) {
    // Drawn in its own statement because argument evaluation order is unspecified; the scalar is
    // thus taken from the generator before the point.
    const key s = gen.next();
    out.emplace_back(s, decode(rct::scalarmultBase(gen.next())));
  }
  return out;
}

// The reference: one ge_scalarmult per term, reduced scalars only.
key naive(const std::vector<MultiexpData>& data) {
  ge_p3 acc = ge_p3_identity;
  for (const auto& d : data) {
    key s = d.scalar;
    // ge_scalarmult needs a scalar below 2^255. Reducing mod l does not change the product, since
    // the points are multiples of G and have order l.
    sc_reduce32(s.bytes);
    ge_p2 p2;
    ge_scalarmult(&p2, s.bytes, &d.point);
    key enc;
    // ge_scalarmult yields a ge_p2, which lacks the T coordinate that ge_add needs. Encoding and
    // decoding again recovers a full ge_p3.
    ge_tobytes(enc.bytes, &p2);
    ge_p3 p3 = decode(enc);
    ge_cached c;
    ge_p3_to_cached(&c, &p3);
    ge_p1p1 t;
    ge_add(&t, &acc, &c);
    ge_p1p1_to_p3(&acc, &t);
  }
  key out;
  ge_p3_tobytes(out.bytes, &acc);
  return out;
}

std::string hex(const key& k) { return rct_test::to_hex(k); }

class MultiexpLog : public rct_test::RingctLogFixture {
 protected:
  // Runs fn, which must throw msg and log it once at Error in category cat.
  template <typename F>
  void expect_failure(F fn, const std::string& msg, const std::string& cat = "multiexp") {
    // Drops lines of earlier steps, so the comparison below sees only what fn logged.
    capture->take();
    try {
      fn();
      ADD_FAILURE() << "no throw, expected " << msg;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    std::vector<std::string> lines;
    for (const auto& r : capture->take())
      if (r.logger == cat && r.level == el::Level::Error) lines.push_back(r.message);
    EXPECT_EQ(lines, std::vector<std::string>{msg});
  }
};

TEST(multiexp, empty_and_zero_scalars_give_the_identity) {
  std::vector<MultiexpData> empty;
  auto zeros = random_terms(300, 1);
  for (auto& d : zeros) d.scalar = rct::zero();
  for (const auto* data : {&empty, &zeros}) {
    EXPECT_EQ(hex(rct::straus(*data)), hex(identity));
    EXPECT_EQ(hex(rct::pippenger(*data)), hex(identity));
    EXPECT_EQ(hex(rct::multiexp_select(*data, 0, nullptr, nullptr)), hex(identity));
  }
  // Only the zero scalars go through Bos-Coster: it refuses an empty list with an exception.
  EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust(zeros)), hex(identity));
  EXPECT_EQ(hex(rct::bos_coster_heap_conv(zeros)), hex(identity));
}

TEST(multiexp, pippenger_window_width_boundaries) {
  // The pairs pin the first and last size of each width, for example 13 still gives 2 and 14 gives
  // 3.
  const std::vector<std::pair<size_t, size_t>> table = {
      {0, 2},   {13, 2},  {14, 3},  {29, 3},   {30, 4},   {83, 4},   {84, 5},   {185, 5},
      {186, 6}, {465, 6}, {466, 7}, {1180, 7}, {1181, 8}, {2295, 8}, {2296, 9}, {100000, 9}};
  for (const auto& [n, c] : table) EXPECT_EQ(rct::get_pippenger_c(n), c) << n;
}

TEST(multiexp, every_algorithm_agrees_with_the_naive_sum) {
  for (size_t n : {1u, 2u, 95u, 96u, 232u, 233u, 1000u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const auto data = random_terms(n, n);
    const std::string want = hex(naive(data));
    const auto straus_table = rct::straus_init_cache(data);
    for (size_t step : {0u, 1u, 7u, 192u}) {
      EXPECT_EQ(hex(rct::straus(data, nullptr, step)), want) << "straus step " << step;
      EXPECT_EQ(hex(rct::straus(data, straus_table, step)), want) << "straus table, step " << step;
    }
    const auto full = rct::pippenger_init_cache(data);
    // Covers only the first half of the points, so the call must convert the rest itself. Rounding
    // up keeps one point in the table for n = 1.
    const auto prefix = rct::pippenger_init_cache(data, 0, (n + 1) / 2);
    for (size_t c = 1; c <= 9; ++c) {
      EXPECT_EQ(hex(rct::pippenger(data, nullptr, 0, c)), want) << "pippenger c " << c;
      EXPECT_EQ(hex(rct::pippenger(data, full, 0, c)), want) << "pippenger table, c " << c;
      EXPECT_EQ(hex(rct::pippenger(data, prefix, 0, c)), want) << "pippenger prefix table, c " << c;
    }
    EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust(data)), want);
    if (n >= 2) {
      EXPECT_EQ(hex(rct::bos_coster_heap_conv(data)), want);
    }
  }
}

TEST(multiexp, unreduced_and_full_width_scalars) {
  // One term per nibble position, each with a single non-zero nibble, then
  // s + l and 2^256 - 1: nothing may reduce them, the sums over subgroup points
  // must equal those of the reduced scalars.
  auto data = random_terms(64 + 2, 7);
  for (size_t k = 0; k < 64; ++k) {
    data[k].scalar = rct::zero();
    // Even k sets the low nibble of byte k / 2 to b, odd k the high nibble to 9. So k = 5 gives
    // byte 2 = 90, and k = 63 gives 9 * 2^252, which is already above l.
    data[k].scalar.bytes[k / 2] = static_cast<unsigned char>(k % 2 ? 0x90 : 0x0b);
  }
  {
    // s + l, computed bytewise.
    unsigned carry = 0;
    key& s = data[64].scalar;
    for (int i = 0; i < 32; ++i) {
      // Schoolbook addition: a byte sum of 10d stores 0d and carries 1. Since s < l, the total
      // stays below 2l < 2^254 and no carry leaves byte 31.
      const unsigned v = s.bytes[i] + rct::L.bytes[i] + carry;
      s.bytes[i] = static_cast<unsigned char>(v);
      carry = v >> 8;
    }
    ASSERT_EQ(carry, 0u);
  }
  for (auto& b : data[65].scalar.bytes) b = 0xff;
  for (size_t single : {0u, 63u, 64u, 65u}) {
    std::vector<MultiexpData> one{data[single]};
    const std::string want = hex(naive(one));
    EXPECT_EQ(hex(rct::straus(one)), want) << single;
    EXPECT_EQ(hex(rct::pippenger(one, nullptr, 0, 9)), want) << single;
  }
  const std::string want = hex(naive(data));
  EXPECT_EQ(hex(rct::straus(data)), want);
  for (size_t c = 1; c <= 9; ++c) EXPECT_EQ(hex(rct::pippenger(data, nullptr, 0, c)), want) << c;
}

TEST(multiexp, table_sizes) {
  const auto data = random_terms(2048, 3);
  // Straus needs 556800 / 232 = 2400 bytes per point, Pippenger 327680 / 2048 = 160. A table from
  // offset 2000 holds the remaining 2048 - 2000 = 48 points.
  EXPECT_EQ(rct::straus_get_cache_size(rct::straus_init_cache(data, 232)), 556800u);
  EXPECT_EQ(rct::pippenger_get_cache_size(rct::pippenger_init_cache(data)), 327680u);
  EXPECT_EQ(rct::pippenger_get_cache_size(rct::pippenger_init_cache(data, 2000)), 48u * 160u);
}

TEST(multiexp, selection_takes_the_table_it_names) {
  // The Straus table is built over other points than the terms: the result
  // then shows whether that table was read.
  const auto data = random_terms(233, 11);
  auto other = data;
  const auto decoy = random_terms(233, 12);
  for (size_t i = 0; i < other.size(); ++i) other[i].point = decoy[i].point;
  const auto straus_decoy = rct::straus_init_cache(other, 232);
  const auto pippenger_true = rct::pippenger_init_cache(data);
  const auto pippenger_decoy = rct::pippenger_init_cache(other);

  const std::vector<MultiexpData> first232(data.begin(), data.begin() + 232);
  const std::vector<MultiexpData> other232(other.begin(), other.begin() + 232);
  // With 232 terms the Straus table is read, so the sum is the one over the decoy points. One term
  // more, in the next check, goes to the Pippenger table and gives the true sum.
  EXPECT_EQ(hex(rct::multiexp_select(first232, 232, straus_decoy, pippenger_true)), hex(naive(other232)));
  EXPECT_EQ(hex(rct::multiexp_select(data, 232, straus_decoy, pippenger_true)), hex(naive(data)));
  EXPECT_EQ(hex(rct::multiexp_select(data, 233, straus_decoy, pippenger_true)), hex(naive(data)));
  EXPECT_NE(hex(rct::multiexp_select(data, 233, straus_decoy, pippenger_decoy)), hex(naive(data)));
  // A generator prefix shorter than the terms: table entries plus a per-call tail.
  EXPECT_EQ(hex(rct::multiexp_select(data, 100, straus_decoy, pippenger_true)), hex(naive(data)));
  for (size_t n : {95u, 96u}) {
    const std::vector<MultiexpData> d(data.begin(), data.begin() + n);
    // Both tables are decoys, so a correct sum with second argument 0 proves that neither was
    // read.
    EXPECT_EQ(hex(rct::multiexp_select(d, 0, straus_decoy, pippenger_decoy)), hex(naive(d))) << n;
  }
}

TEST_F(MultiexpLog, failures_log_and_throw) {
  const auto data = random_terms(10, 5);
  const std::vector<MultiexpData> more(random_terms(11, 6));
  const auto small_straus = rct::straus_init_cache(data, 4);
  const auto big_straus = rct::straus_init_cache(more);
  const auto pip = rct::pippenger_init_cache(data, 0, 4);
  // A table longer than the data is accepted, and its points replace those in the terms: the
  // expected sum pairs the scalars of data with the points of more.
  EXPECT_EQ(hex(rct::straus(data, big_straus)), hex(naive([&] {
              auto d = data;
              for (size_t i = 0; i < d.size(); ++i) d[i].point = more[i].point;
              return d;
            }())));
  expect_failure([&] { rct::straus(data, small_straus); }, "Cache is too small");
  expect_failure([&] { rct::straus_init_cache(data, 11); }, "Bad cache base data");
  expect_failure([&] { rct::pippenger_init_cache(data, 11); }, "Bad cache base data");
  // Offset 5 plus 6 entries needs 11 points where there are 10.
  expect_failure([&] { rct::pippenger_init_cache(data, 5, 6); }, "Bad cache base data");
  expect_failure([&] { rct::pippenger(data, pip, 5); }, "Cache is too small");
  expect_failure([&] { rct::pippenger(data, nullptr, 0, 10); }, "c is too large");
  expect_failure([&] { rct::multiexp_select(data, 11, small_straus, pip); }, "Cache is too small");
  expect_failure([&] { rct::bos_coster_heap_conv({data[0]}); }, "Not enough points");
  expect_failure([&] { rct::bos_coster_heap_conv_robust({}); }, "Not enough points");
  key bad = rct::zero();
  ge_p3 scratch;
  // Counts up from y = 2 until an encoding fails to decode.
  for (bad.bytes[0] = 2; ge_frombytes_vartime(&scratch, bad.bytes) == 0; ++bad.bytes[0]) {
  }
  expect_failure([&] { MultiexpData(rct::identity(), bad); }, "ge_frombytes_vartime failed", "default");
}

}  // namespace
