/*
 * Tests the Bulletproofs+ code from the bottom up: generator derivation, vector helpers, then
 * proving and verifying, alone, in batches and across threads. Expected values are rebuilt here
 * with basic scalar and point operations and compared as hex, which makes a mismatch readable.
 * Failure tests go through a fixture that empties the captured log, runs the call and requires
 * exactly one error line with the expected text. Tests that tamper with a proof work on a copy, so
 * the valid one stays usable for later checks.
 */
#include "ringct/bulletproofs_plus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rct_test_util.h"
#include "ringct/rctOps.h"

namespace {

using rct::key;
using rct::keyV;
namespace bpp = rct::bulletproof_plus_detail;

std::string hex(const key& k) { return rct_test::to_hex(k); }

// The same point can have many projective representations but only one encoding, so points are
// compared after this step.
key encode(const ge_p3& p) {
  key k;
  ge_p3_tobytes(k.bytes, &p);
  return k;
}

key mul(const key& a, const key& b) {
  key r;
  sc_mul(r.bytes, a.bytes, b.bytes);
  return r;
}

key add(const key& a, const key& b) {
  key r;
  sc_add(r.bytes, a.bytes, b.bytes);
  return r;
}

keyV masks(size_t n, uint64_t seed) { return rct_test::proof_masks(n, seed); }
std::vector<uint64_t> amounts(size_t n, uint64_t seed) { return rct_test::proof_amounts(n, seed); }

class BulletproofPlusLog : public rct_test::RingctLogFixture {
 protected:
  // Other loggers and lower levels are filtered out, so unrelated lines cannot upset the exact
  // comparisons below.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "bulletproof_plus" && r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
  // Passes only if fn throws a runtime_error with exactly this message and the same text was
  // logged once as an error. An exception of another type is not caught here and fails the test.
  template <typename F>
  void expect_throw(F fn, const std::string& msg) {
    capture->take();
    try {
      fn();
      ADD_FAILURE() << "no throw, expected " << msg;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    EXPECT_EQ(errors(), std::vector<std::string>{msg});
  }
  // For proofs the verifier must turn down by returning false; an exception would fail the test
  // too.
  void expect_reject(const rct::BulletproofPlus& proof, const std::string& msg) {
    capture->take();
    EXPECT_FALSE(rct::bulletproof_plus_VERIFY(proof));
    EXPECT_EQ(errors(), std::vector<std::string>{msg});
  }
};

TEST(bulletproof_plus_generators, derivation_and_transcript_seed) {
  // The generators are read directly below, with no proof made first, so the test initialises them
  // itself.
  bpp::init_exponents();
  auto keccak = [](const std::string& data) {
    key h;
    rct::cn_fast_hash(h, data.data(), data.size());
    return h;
  };
  const std::string base(reinterpret_cast<const char*>(rct::H.bytes), 32);
  // The zero index is appended as a counted string because a "\0" literal would be read as empty.
  // The length is 32 key bytes + 16 label bytes + 1 index byte = 49.
  const std::string first = base + "bulletproof_plus" + std::string(1, '\0');
  ASSERT_EQ(first.size(), 49u);
  EXPECT_EQ(hex(keccak(first)), "d76df7e68bc32eba02f368668444a48f7cfb50357b5c2d0dc9da49c34ef91fe3");
  EXPECT_EQ(hex(keccak("bulletproof_plus_transcript")),
            "5da42b2cd461f06f70d4ee5846fe7276d9eef9e8214c94da82b12cf0ecf21769");

  ge_p3 p;
  rct::hash_to_p3(p, keccak("bulletproof_plus_transcript"));
  EXPECT_EQ(hex(bpp::initial_transcript()), hex(encode(p)));
  // The index is hashed as a varint, seven bits per byte with the low group first and the top bit
  // marking continuation. 128 is the interesting case, since it takes the two bytes 0x80 0x01.
  for (const auto& [idx, varint] :
       std::vector<std::pair<size_t, std::string>>{{0, std::string(1, '\0')}, {1, "\x01"}, {128, "\x80\x01"}}) {
    rct::hash_to_p3(p, keccak(base + "bulletproof_plus" + varint));
    EXPECT_EQ(hex(encode(p)), hex(encode(bpp::get_exponent(rct::H, idx)))) << idx;
  }
  // The two generator families interleave: Hi(i) uses index 2i and Gi(i) uses 2i + 1, so Gi(1023)
  // is index 2047.
  EXPECT_EQ(hex(encode(bpp::Hi_p3(0))), hex(encode(bpp::get_exponent(rct::H, 0))));
  EXPECT_EQ(hex(encode(bpp::Gi_p3(0))), hex(encode(bpp::get_exponent(rct::H, 1))));
  EXPECT_EQ(hex(encode(bpp::Gi_p3(1023))), hex(encode(bpp::get_exponent(rct::H, 2047))));
  // Scalars are little-endian, so 2^64 - 1 is eight ff bytes followed by 24 zero bytes.
  EXPECT_EQ(hex(bpp::TWO_SIXTY_FOUR_MINUS_ONE()), "ffffffffffffffff" + std::string(48, '0'));
}

TEST_F(BulletproofPlusLog, vector_helpers) {
  bpp::init_exponents();
  rct_test::scalars gen(3);
  const key y = gen.next(), z = gen.next();
  // The weights start at y to the first power, not at 1, so the product of two single ones is y.
  // With two elements the result is a0*b0*y + a1*b1*y^2.
  EXPECT_EQ(hex(bpp::weighted_inner_product(keyV{rct::I}, tesso::to_span(keyV{rct::I}), y)), hex(y));
  const keyV a{gen.next(), gen.next()}, b{gen.next(), gen.next()};
  EXPECT_EQ(hex(bpp::weighted_inner_product(a, tesso::to_span(b), y)),
            hex(add(mul(mul(a[0], b[0]), y), mul(mul(a[1], b[1]), mul(y, y)))));
  expect_throw([&] { bpp::weighted_inner_product(keyV(2), tesso::to_span(keyV(3)), y); },
               "Incompatible sizes of a and b");

  const key z2 = mul(z, z), z4 = mul(z2, z2);
  // The second argument is the highest exponent, not the number of terms: 2 gives z^2 and 4 gives
  // z^2 + z^4. 6 is even but still refused, as it is not a power of two.
  EXPECT_EQ(hex(bpp::sum_of_even_powers(z, 2)), hex(z2));
  EXPECT_EQ(hex(bpp::sum_of_even_powers(z, 4)), hex(add(z2, z4)));
  expect_throw([&] { bpp::sum_of_even_powers(z, 6); }, "Need n to be a power of 2");
  expect_throw([&] { bpp::sum_of_even_powers(z, 0); }, "Need n > 0");
  // This sum starts at z rather than 1, so 3 gives z + z^2 + z^3.
  EXPECT_EQ(hex(bpp::sum_of_scalar_powers(z, 1)), hex(z));
  EXPECT_EQ(hex(bpp::sum_of_scalar_powers(z, 3)), hex(add(add(z, z2), mul(z2, z))));

  EXPECT_TRUE(bpp::invert(keyV{}).empty());
  const keyV xs{gen.next(), gen.next(), gen.next()};
  const keyV inv = bpp::invert(xs);
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(hex(mul(xs[i], inv[i])), hex(rct::I));
  EXPECT_EQ(hex(bpp::invert(rct::I)), hex(rct::I));
  expect_throw([&] { bpp::invert(rct::Z); }, "Cannot invert zero!");
  // One zero makes the whole batch fail, even next to an invertible element.
  expect_throw([&] { bpp::invert(keyV{rct::I, rct::Z}); }, "Cannot invert zero!");

  std::vector<ge_p3> v{bpp::Gi_p3(0), bpp::Gi_p3(1), bpp::Gi_p3(2)};
  // An odd size must be refused before anything is folded; the vector still holds three points
  // afterwards.
  expect_throw([&] { bpp::hadamard_fold(v, y, z); }, "Vector size should be even");
  EXPECT_EQ(v.size(), 3u);
  std::vector<ge_p3> empty;
  bpp::hadamard_fold(empty, y, z);
  EXPECT_TRUE(empty.empty());
  v.pop_back();
  // Folding halves the vector in place: two points become the single point y*v[0] + z*v[1].
  bpp::hadamard_fold(v, y, z);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(hex(encode(v[0])), hex(rct::addKeys(rct::scalarmultKey(encode(bpp::Gi_p3(0)), y),
                                                rct::scalarmultKey(encode(bpp::Gi_p3(1)), z))));

  expect_throw([&] { bpp::vector_exponent(keyV(1025), keyV(1025)); }, "Incompatible sizes of a and maxN");
  const std::vector<ge_p3> two{bpp::Gi_p3(0), bpp::Gi_p3(1)};
  // Each call moves one offset to 1, so reading two elements from there would need a third that
  // does not exist. The other three vectors stay valid, which ties each message to its own check.
  expect_throw([&] { bpp::compute_LR(2, y, two, 1, two, 0, a, 0, b, 0, y, z); }, "Incompatible size for G");
  expect_throw([&] { bpp::compute_LR(2, y, two, 0, two, 1, a, 0, b, 0, y, z); }, "Incompatible size for H");
  expect_throw([&] { bpp::compute_LR(2, y, two, 0, two, 0, a, 1, b, 0, y, z); }, "Incompatible size for a");
  expect_throw([&] { bpp::compute_LR(2, y, two, 0, two, 0, a, 0, b, 1, y, z); }, "Incompatible size for b");
}

TEST(bulletproof_plus_proofs, sizes_commitments_and_round_trip) {
  // The round count is log2 of 64 times the number of amounts, padded up to a power of two. Three
  // amounts are padded to four, so 4 * 64 = 256 gives 8 rounds; sixteen give 1024 and 10 rounds.
  for (const auto& [n, rounds] : std::vector<std::pair<size_t, size_t>>{{1, 6}, {2, 7}, {3, 8}, {16, 10}}) {
    SCOPED_TRACE("amounts " + std::to_string(n));
    const auto v = amounts(n, n);
    const keyV gamma = masks(n, 200 + n);
    const rct::BulletproofPlus proof = rct::bulletproof_plus_PROVE(v, gamma);
    ASSERT_EQ(proof.V.size(), n);
    EXPECT_EQ(proof.L.size(), rounds);
    EXPECT_EQ(proof.R.size(), rounds);
    // The proof stores each commitment divided by 8, so it has to be multiplied by 8 before it
    // matches commit().
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(hex(rct::scalarmult8(proof.V[j])), hex(rct::commit(v[j], gamma[j])));
    EXPECT_TRUE(rct::bulletproof_plus_VERIFY(proof));
  }
}

TEST(bulletproof_plus_proofs, edge_amounts_fresh_randomness_and_batches) {
  const keyV gamma = masks(2, 7);
  const auto edge = rct::bulletproof_plus_PROVE(std::vector<uint64_t>{0, ~0ull}, gamma);
  const auto again = rct::bulletproof_plus_PROVE(std::vector<uint64_t>{0, ~0ull}, gamma);
  // Commitments depend only on amount and mask and therefore repeat, while A and d1 must differ
  // because each proof draws new random values.
  EXPECT_EQ(edge.V, again.V);
  EXPECT_NE(hex(edge.A), hex(again.A));
  EXPECT_NE(hex(edge.d1), hex(again.d1));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(edge));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(again));

  const auto one = rct::bulletproof_plus_PROVE(uint64_t(5), masks(1, 8)[0]);
  const auto sixteen = rct::bulletproof_plus_PROVE(amounts(16, 4), masks(16, 9));
  const auto scalar_form = rct::bulletproof_plus_PROVE(rct::d2h(99), masks(1, 10)[0]);
  // The batch mixes proofs for 1, 16, 2 and 1 amounts, so the verifier has to handle different
  // round counts together.
  const std::vector<const rct::BulletproofPlus*> good{&one, &sixteen, &edge, &scalar_form};
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(good));
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(std::vector<rct::BulletproofPlus>{one, sixteen, edge, scalar_form}));
  // An empty batch counts as valid.
  EXPECT_TRUE(rct::bulletproof_plus_VERIFY(std::vector<const rct::BulletproofPlus*>{}));

  rct::BulletproofPlus bad = one;
  bad.s1[3] ^= 1;
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(bad));
  EXPECT_FALSE(rct::bulletproof_plus_VERIFY(std::vector<rct::BulletproofPlus>{bad}));
  // The bad proof is tried in each slot, including after the last one, so a batch cannot hide it
  // by position.
  for (size_t pos = 0; pos <= good.size(); ++pos) {
    auto batch = good;
    batch.insert(batch.begin() + pos, &bad);
    EXPECT_FALSE(rct::bulletproof_plus_VERIFY(batch)) << "invalid proof at " << pos;
  }
}

// Every byte of every stored field, changed alone, must make a proof fail.
TEST(bulletproof_plus_proofs, any_changed_byte_fails) {
  const auto good = rct::bulletproof_plus_PROVE(amounts(1, 5), masks(1, 6));
  ASSERT_TRUE(rct::bulletproof_plus_VERIFY(good));
  // Each entry maps a name to a function returning the address of one key in a given proof. The
  // index matters only for V, L and R; the lambdas capture nothing, so they convert to plain
  // function pointers.
  std::vector<std::pair<std::string, key* (*)(rct::BulletproofPlus&, size_t)>> fields = {
      {"A", [](rct::BulletproofPlus& p, size_t) { return &p.A; }},
      {"A1", [](rct::BulletproofPlus& p, size_t) { return &p.A1; }},
      {"B", [](rct::BulletproofPlus& p, size_t) { return &p.B; }},
      {"r1", [](rct::BulletproofPlus& p, size_t) { return &p.r1; }},
      {"s1", [](rct::BulletproofPlus& p, size_t) { return &p.s1; }},
      {"d1", [](rct::BulletproofPlus& p, size_t) { return &p.d1; }},
      {"V", [](rct::BulletproofPlus& p, size_t j) { return &p.V[j]; }},
  };
  for (size_t j = 0; j < good.L.size(); ++j) {
    fields.emplace_back("L" + std::to_string(j), [](rct::BulletproofPlus& p, size_t i) { return &p.L[i]; });
    fields.emplace_back("R" + std::to_string(j), [](rct::BulletproofPlus& p, size_t i) { return &p.R[i]; });
  }
  for (size_t f = 0; f < fields.size(); ++f) {
    // The first seven entries use index 0. After them L and R alternate, so entries 7 and 8 give
    // index 0, and 9 and 10 give index 1.
    const size_t index = f >= 7 ? (f - 7) / 2 : 0;
    for (int byte = 0; byte < 32; ++byte) {
      rct::BulletproofPlus p = good;
      fields[f].second(p, index)->bytes[byte] ^= 0x01;
      bool ok = true;
      try {
        ok = rct::bulletproof_plus_VERIFY(p);
      } catch (const std::runtime_error&) {
        ok = false;  // the changed point no longer decodes
      }
      EXPECT_FALSE(ok) << fields[f].first << " byte " << byte;
    }
  }
}

TEST(bulletproof_plus_proofs, concurrent_verification) {
  const auto a = rct::bulletproof_plus_PROVE(amounts(2, 1), masks(2, 2));
  const auto b = rct::bulletproof_plus_PROVE(amounts(3, 1), masks(3, 2));
  rct::BulletproofPlus bad = a;
  bad.r1[0] ^= 2;
  // Threads only count mismatches in this atomic; it is checked once, after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (!rct::bulletproof_plus_VERIFY(std::vector<const rct::BulletproofPlus*>{&a, &b})) ++wrong;
        // Odd threads verify the bad proof and even ones the good proof. The comparison is true
        // exactly when the answer is wrong: accepted on an odd thread, or rejected on an even one.
        if (rct::bulletproof_plus_VERIFY(t % 2 ? bad : a) == (t % 2 == 1)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The rejections both range proofs share are in range_proof_rejection_test.cpp.
TEST_F(BulletproofPlusLog, verifier_rejections_of_its_own) {
  const auto good = rct::bulletproof_plus_PROVE(amounts(1, 1), masks(1, 2));
  // The three scalars are replaced one at a time, so a range check missing for any one of them
  // would show.
  for (key rct::BulletproofPlus::*field :
       {&rct::BulletproofPlus::r1, &rct::BulletproofPlus::s1, &rct::BulletproofPlus::d1}) {
    rct::BulletproofPlus p = good;
    p.*field = rct::L;
    p.V.clear();  // the scalar check comes first
    expect_reject(p, "Input scalar not in range");
  }
}

}  // namespace
