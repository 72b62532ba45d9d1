/*
 * Checks the Bulletproofs prover and verifier, and the generator tables and vector helpers beneath
 * them. Results are compared as hex encodings, either with pinned bytes or with the same value
 * built another way. Tests on the BulletproofLog fixture also require the exact lines an operation
 * logs. Tests that read Gi_p3 or Hi_p3 call init_exponents first, and the proof tests make a valid
 * proof, verify it, then alter copies and expect refusal.
 */
#include "ringct/bulletproofs.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "rct_test_util.h"
#include "ringct/rctOps.h"

namespace {

using rct::key;
using rct::keyV;
namespace bp = rct::bulletproof_detail;

std::string hex(const key& k) { return rct_test::to_hex(k); }

// A ge_p3 is projective, so one point has many representations; only the 32-byte encoding can be
// compared.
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

// Captures the lines of one category, Info and above.
class BulletproofLog : public rct_test::RingctLogFixture {
 protected:
  // The base SetUp goes first, so this category string is the last one set. The table size lines
  // are logged at Info and need the lower threshold.
  void SetUp() override {
    RingctLogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,bulletproofs:INFO", true);
  }
  std::vector<std::string> lines(el::Level level, const std::string& cat = "bulletproofs") {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == cat && r.level == level) out.push_back(r.message);
    return out;
  }
  // Requires a runtime_error with exactly msg, and msg logged once as an Error. The first take()
  // discards lines of earlier steps, which would spoil the one-element comparison. A missing throw
  // is recorded and the log still checked; other exception types escape to gtest.
  template <typename F>
  void expect_throw(F fn, const std::string& msg) {
    capture->take();
    try {
      fn();
      ADD_FAILURE() << "no throw, expected " << msg;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    EXPECT_EQ(lines(el::Level::Error), std::vector<std::string>{msg});
  }
  // Refusal here is a false return plus one Error line; a second Error from a later check fails
  // the comparison too.
  void expect_reject(const std::vector<const rct::Bulletproof*>& proofs, const std::string& msg) {
    capture->take();
    EXPECT_FALSE(rct::bulletproof_VERIFY(proofs));
    EXPECT_EQ(lines(el::Level::Error), std::vector<std::string>{msg});
  }
  void expect_reject(const rct::Bulletproof& proof, const std::string& msg) { expect_reject({&proof}, msg); }
};

// First in this file: the generator tables are built once per process.
TEST_F(BulletproofLog, tables_are_built_once_with_four_size_lines) {
  // Four racing calls and a fifth after the joins: a second build would log its sizes again and
  // give more than four lines.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { bp::init_exponents(); });
  for (auto& t : threads) t.join();
  bp::init_exponents();
  // Sizes are in whole kB, rounded down: 556800 / 1024 = 543.75 prints 543. The total adds only
  // the Straus and Pippenger tables, 884480 / 1024 = 863.75, printed as 863; the 320 kB of the
  // first line stay out of it.
  EXPECT_EQ(lines(el::Level::Info),
            (std::vector<std::string>{"Hi_p3/Gi_p3 cache size: 320 kB", "Straus cache size: 543 kB",
                                      "Pippenger cache size: 320 kB", "Total cache size: 863kB"}));
  EXPECT_EQ(bp::straus_cache_bytes(), 556800u);
  EXPECT_EQ(bp::pippenger_cache_bytes(), 327680u);
}

TEST(bulletproof_generators, derivation_from_h) {
  bp::init_exponents();
  // Index i owns two exponents, 2i for Hi and 2i + 1 for Gi, so the last pair, 1023, uses 2046 and
  // 2047.
  EXPECT_EQ(hex(encode(bp::Gi_p3(0))), hex(bp::get_exponent(rct::H, 1)));
  EXPECT_EQ(hex(encode(bp::Hi_p3(0))), hex(bp::get_exponent(rct::H, 0)));
  EXPECT_EQ(hex(encode(bp::Hi_p3(1023))), hex(bp::get_exponent(rct::H, 2046)));
  EXPECT_EQ(hex(encode(bp::Gi_p3(1023))), hex(bp::get_exponent(rct::H, 2047)));

  auto by_hand = [](const std::string& varint) {
    std::string data(reinterpret_cast<const char*>(rct::H.bytes), 32);
    data += "bulletproof" + varint;
    key h;
    rct::cn_fast_hash(h, data.data(), data.size());
    return h;
  };
  EXPECT_EQ(hex(by_hand(std::string(1, '\0'))), "8b7f0265b183e95f661000c0a9a0346949bcb7471817b742e43d7410f6702155");
  // The index is hashed as a varint: 7 bits per byte, lowest first, high bit set on all but the
  // last byte. So 127 is 7f, 128 is 80 01, and 2047 = 15 * 128 + 127 is ff 0f.
  for (const auto& [idx, varint] : std::vector<std::pair<size_t, std::string>>{
           {0, std::string(1, '\0')}, {127, "\x7f"}, {128, "\x80\x01"}, {2047, "\xff\x0f"}}) {
    ge_p3 p;
    rct::hash_to_p3(p, by_hand(varint));
    EXPECT_EQ(hex(encode(p)), hex(bp::get_exponent(rct::H, idx))) << idx;
  }
}

TEST(bulletproof_algebra, constants) {
  key minus_one, minus_inv8;
  // Zero minus a constant, mod l, is its negative. In little-endian l begins with ed, so l - 1
  // begins with ec, and l - 1/8 with ed - 79 = 74.
  sc_sub(minus_one.bytes, rct::Z.bytes, rct::I.bytes);
  sc_sub(minus_inv8.bytes, rct::Z.bytes, rct::INV_EIGHT.bytes);
  EXPECT_EQ(hex(bp::MINUS_ONE),
            "ecd3f55c1a631258d69cf7a2def9de14000000000000000000000000000000"
            "10");
  EXPECT_EQ(hex(bp::MINUS_ONE), hex(minus_one));
  EXPECT_EQ(hex(bp::MINUS_INV_EIGHT),
            "74a4197af07d0bf705c2da252b5c0b0d000000000000000000000000000000"
            "0a");
  EXPECT_EQ(hex(bp::MINUS_INV_EIGHT), hex(minus_inv8));
  // 2^0 + ... + 2^63 = 2^64 - 1, which is eight ff bytes followed by zeros.
  EXPECT_EQ(hex(bp::ip12()), "ffffffffffffffff" + std::string(48, '0'));
  EXPECT_EQ(hex(bp::twoN()[63]), "0000000000000080" + std::string(48, '0'));
  EXPECT_EQ(bp::oneN().size(), 64u);
  EXPECT_EQ(hex(mul(bp::TWO, rct::INV_EIGHT)), hex(mul(rct::INV_EIGHT, bp::TWO)));
}

TEST(bulletproof_algebra, inversion_and_powers) {
  rct_test::scalars gen(42);
  for (int i = 0; i < 20; ++i) {
    const key x = gen.next();
    EXPECT_EQ(hex(mul(x, bp::invert(x))), hex(rct::I));
  }
  EXPECT_EQ(hex(bp::invert(rct::I)), hex(rct::I));
  // Zero has no inverse; invert returns zero for it and does not throw, so callers must exclude it
  // themselves.
  EXPECT_EQ(hex(bp::invert(rct::Z)), hex(rct::Z));
  keyV xs{gen.next(), gen.next(), gen.next()};
  keyV inv = xs;
  bp::batch_invert(inv);
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(hex(inv[i]), hex(bp::invert(xs[i])));

  const key x = gen.next();
  // Powers start at x^0, so a count of 3 ends at x^2.
  EXPECT_TRUE(bp::vector_powers(x, 0).empty());
  EXPECT_EQ(bp::vector_powers(x, 1), keyV{rct::I});
  EXPECT_EQ(bp::vector_powers(x, 3), (keyV{rct::I, x, mul(x, x)}));
  EXPECT_EQ(hex(bp::inner_product(keyV{}, keyV{})), hex(rct::Z));
}

TEST_F(BulletproofLog, vector_routine_failures) {
  bp::init_exponents();
  rct_test::scalars gen(9);
  keyV a(4);
  for (auto& k : a) k = gen.next();
  EXPECT_EQ(bp::slice(a, 0, 4).size(), 4u);
  // The range is half-open and the result is a view into a, so it must not outlive a or a resize
  // of it.
  EXPECT_EQ(bp::slice(a, 1, 3).data(), &a[1]);
  expect_throw([&] { bp::slice(a, 2, 2); }, "Invalid start/stop indices");
  // Here the start is out of bounds and the range is empty; the message shows that the start is
  // checked first.
  expect_throw([&] { bp::slice(a, 4, 4); }, "Invalid start index");
  expect_throw([&] { bp::slice(a, 1, 5); }, "Invalid stop index");
  expect_throw([&] { bp::inner_product(keyV(3), keyV(4)); }, "Incompatible sizes of a and b");
  expect_throw([&] { bp::hadamard(keyV(3), keyV(4)); }, "Incompatible sizes of a and b");
  expect_throw([&] { bp::vector_add(keyV(3), keyV(4)); }, "Incompatible sizes of a and b");

  std::vector<ge_p3> v{bp::Gi_p3(0), bp::Gi_p3(1), bp::Gi_p3(2)};
  expect_throw([&] { bp::hadamard_fold(v, nullptr, a[0], a[1]); }, "Vector size should be even");
  // A refused fold must leave its vector untouched, in size and in content.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(hex(encode(v[2])), hex(encode(bp::Gi_p3(2))));
  v.pop_back();
  bp::hadamard_fold(v, nullptr, a[0], a[1]);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(hex(encode(v[0])), hex(rct::addKeys(rct::scalarmultKey(encode(bp::Gi_p3(0)), a[0]),
                                                rct::scalarmultKey(encode(bp::Gi_p3(1)), a[1]))));

  expect_throw([&] { bp::vector_exponent(keyV(1025, rct::I), keyV(1025, rct::I)); },
               "Incompatible sizes of a and maxN");
  expect_throw([&] { bp::vector_exponent(keyV(2), keyV(3)); }, "Incompatible sizes of a and b");
  // 1024 pairs: the largest sum, against a direct Pippenger over the same terms.
  keyV big_a(1024), big_b(1024);
  std::vector<rct::MultiexpData> terms;
  for (size_t i = 0; i < 1024; ++i) {
    big_a[i] = gen.next();
    big_b[i] = gen.next();
    terms.emplace_back(big_a[i], bp::Gi_p3(i));
    terms.emplace_back(big_b[i], bp::Hi_p3(i));
  }
  EXPECT_EQ(hex(bp::vector_exponent(big_a, big_b)), hex(rct::pippenger(terms)));

  const key h = gen.next();
  const std::vector<ge_p3> none;
  // With all lengths zero only the extra term remains. It comes out as h * (1/8) * H, so the
  // result carries the factor 1/8.
  EXPECT_EQ(hex(bp::cross_vector_exponent8(0, none, 0, none, 0, keyV{}, 0, keyV{}, 0, nullptr, &ge_p3_H, &h)),
            hex(rct::scalarmultH(mul(h, rct::INV_EIGHT))));
  const std::vector<ge_p3> two{bp::Gi_p3(0), bp::Gi_p3(1)};
  const keyV three(3, rct::I);
  // Each call breaks one bound. Size 2 at offset 1 needs 3 points where there are 2; size 2 at
  // offset 3 needs 5 scalars where a has 4.
  expect_throw([&] { bp::cross_vector_exponent8(2, two, 1, two, 0, a, 0, a, 0, nullptr, &ge_p3_H, &h); },
               "Incompatible size for A");
  expect_throw([&] { bp::cross_vector_exponent8(2, two, 0, two, 1, a, 0, a, 0, nullptr, &ge_p3_H, &h); },
               "Incompatible size for B");
  expect_throw([&] { bp::cross_vector_exponent8(2, two, 0, two, 0, a, 3, a, 0, nullptr, &ge_p3_H, &h); },
               "Incompatible size for a");
  expect_throw([&] { bp::cross_vector_exponent8(2, two, 0, two, 0, a, 0, a, 3, nullptr, &ge_p3_H, &h); },
               "Incompatible size for b");
  expect_throw([&] { bp::cross_vector_exponent8(2, two, 0, two, 0, a, 0, a, 0, &three, &ge_p3_H, &h); },
               "Incompatible size for scale");
}

keyV masks(size_t n, uint64_t seed) { return rct_test::proof_masks(n, seed); }
std::vector<uint64_t> amounts(size_t n, uint64_t seed) { return rct_test::proof_amounts(n, seed); }

TEST(bulletproof_proofs, sizes_commitments_and_round_trip) {
  // Each round halves a vector of 64 * m entries, m being the number of amounts rounded up to a
  // power of two. One amount gives 2^6 entries and 6 rounds; three pad to four, so 2^8 entries and
  // 8 rounds; sixteen give 10.
  for (const auto& [n, rounds] : std::vector<std::pair<size_t, size_t>>{{1, 6}, {2, 7}, {3, 8}, {16, 10}}) {
    SCOPED_TRACE("amounts " + std::to_string(n));
    const auto v = amounts(n, n);
    const keyV gamma = masks(n, 100 + n);
    const rct::Bulletproof proof = rct::bulletproof_PROVE(v, gamma);
    ASSERT_EQ(proof.V.size(), n);
    EXPECT_EQ(proof.L.size(), rounds);
    EXPECT_EQ(proof.R.size(), rounds);
    // V stores each commitment times 1/8, so multiplying by 8 must give the plain commitment back.
    for (size_t j = 0; j < n; ++j) EXPECT_EQ(hex(rct::scalarmult8(proof.V[j])), hex(rct::commit(v[j], gamma[j])));
    EXPECT_TRUE(rct::bulletproof_VERIFY(proof));
  }
}

TEST(bulletproof_proofs, edge_amounts_fresh_randomness_and_batches) {
  const keyV gamma = masks(2, 7);
  const rct::Bulletproof edge = rct::bulletproof_PROVE(std::vector<uint64_t>{0, ~0ull}, gamma);
  EXPECT_TRUE(rct::bulletproof_VERIFY(edge));
  const rct::Bulletproof again = rct::bulletproof_PROVE(std::vector<uint64_t>{0, ~0ull}, gamma);
  // V depends on amounts and masks alone. A and taux contain blinding drawn per call, so equal
  // values would mean reused randomness.
  EXPECT_EQ(edge.V, again.V);
  EXPECT_NE(hex(edge.A), hex(again.A));
  EXPECT_NE(hex(edge.taux), hex(again.taux));
  EXPECT_TRUE(rct::bulletproof_VERIFY(again));

  const rct::Bulletproof one = rct::bulletproof_PROVE(uint64_t(12345), masks(1, 8)[0]);
  const rct::Bulletproof sixteen = rct::bulletproof_PROVE(amounts(16, 3), masks(16, 9));
  const rct::Bulletproof scalar_form = rct::bulletproof_PROVE(rct::d2h(77), masks(1, 10)[0]);
  EXPECT_TRUE(rct::bulletproof_VERIFY(std::vector<const rct::Bulletproof*>{&one, &sixteen, &edge, &scalar_form}));
  EXPECT_TRUE(rct::bulletproof_VERIFY(std::vector<rct::Bulletproof>{one, sixteen}));
  EXPECT_TRUE(rct::bulletproof_VERIFY(std::vector<const rct::Bulletproof*>{}));

  rct::Bulletproof bad = one;
  bad.t[0] ^= 1;
  for (const auto& batch : std::vector<std::vector<const rct::Bulletproof*>>{
           {&bad, &sixteen, &edge}, {&sixteen, &bad, &edge}, {&sixteen, &edge, &bad}})
    EXPECT_FALSE(rct::bulletproof_VERIFY(batch));
}

// Every field of a valid proof, changed alone, must make it fail.
TEST(bulletproof_proofs, any_changed_field_fails) {
  const rct::Bulletproof good = rct::bulletproof_PROVE(amounts(2, 5), masks(2, 6));
  ASSERT_TRUE(rct::bulletproof_VERIFY(good));
  // A valid point foreign to the proof: it decodes, so the refusal has to come from the
  // verification equation.
  const key other_point = rct::scalarmultBase(masks(1, 77)[0]);
  std::vector<std::pair<std::string, std::function<void(rct::Bulletproof&)>>> edits;
  for (auto [name, field] :
       std::vector<std::pair<std::string, key rct::Bulletproof::*>>{{"A", &rct::Bulletproof::A},
                                                                    {"S", &rct::Bulletproof::S},
                                                                    {"T1", &rct::Bulletproof::T1},
                                                                    {"T2", &rct::Bulletproof::T2}}) {
    // C++17 lambdas cannot capture a structured binding directly, hence field = field. The copy is
    // needed because the edits run after this loop.
    edits.emplace_back(name, [field = field, other_point](rct::Bulletproof& p) { p.*field = other_point; });
    // The flipped bit may yield another point or no point, so a false return and an exception both
    // count as failure below.
    edits.emplace_back(name + " byte", [field = field](rct::Bulletproof& p) { (p.*field)[0] ^= 4; });
  }
  for (auto [name, field] :
       std::vector<std::pair<std::string, key rct::Bulletproof::*>>{{"taux", &rct::Bulletproof::taux},
                                                                    {"mu", &rct::Bulletproof::mu},
                                                                    {"a", &rct::Bulletproof::a},
                                                                    {"b", &rct::Bulletproof::b},
                                                                    {"t", &rct::Bulletproof::t}})
    edits.emplace_back(name, [field = field](rct::Bulletproof& p) { (p.*field)[0] ^= 1; });
  for (size_t j = 0; j < good.L.size(); ++j) {
    edits.emplace_back("L" + std::to_string(j), [j, other_point](rct::Bulletproof& p) { p.L[j] = other_point; });
    edits.emplace_back("R" + std::to_string(j), [j, other_point](rct::Bulletproof& p) { p.R[j] = other_point; });
    edits.emplace_back("swap " + std::to_string(j), [j](rct::Bulletproof& p) { std::swap(p.L[j], p.R[j]); });
  }
  for (size_t j = 0; j < good.V.size(); ++j)
    edits.emplace_back("V" + std::to_string(j), [j, other_point](rct::Bulletproof& p) { p.V[j] = other_point; });
  for (const auto& [name, edit] : edits) {
    rct::Bulletproof p = good;
    edit(p);
    bool ok = true;
    try {
      ok = rct::bulletproof_VERIFY(p);
    } catch (const std::runtime_error&) {
      ok = false;  // the changed bytes no longer decode
    }
    EXPECT_FALSE(ok) << name;
  }
}

// The rejections both range proofs share are in range_proof_rejection_test.cpp.
TEST_F(BulletproofLog, verifier_rejections_of_its_own) {
  const rct::Bulletproof good = rct::bulletproof_PROVE(amounts(1, 1), masks(1, 2));
  {
    rct::Bulletproof p = good;
    // L is the smallest unreduced scalar. Scalars act mod L, so without the range check s and s +
    // L would both pass.
    p.taux = rct::L;
    expect_reject(p, "Input scalar not in range");
  }
}

}  // namespace
