// Scalar arithmetic modulo l, checked against an OpenSSL big-integer
// reference (for any 256-bit input) and against libsodium for reduced ones.
#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "crypto_ops_test_util.h"

using namespace ed25519_test;

namespace {

// Built on the first call and shared by the helpers and tests below, so callers must not change
// the modulus it hands out.
const bn_ref& L() {
  static const bn_ref ref(l_dec());
  return ref;
}

// Gives l + k as 32 little-endian bytes without reducing it, so l_plus(5) is the number l + 5 and
// not 5. The modulus is duplicated first because the BN word functions work in place and would
// otherwise change the shared reference.
bytes32 l_plus(long k) {
  bn_ptr v(BN_dup(L().modulus()));
  if (k >= 0)
    BN_add_word(v.get(), static_cast<unsigned long>(k));
  else
    BN_sub_word(v.get(), static_cast<unsigned long>(-k));
  return bn_ref::bytes(v.get());
}

// Byte 0 is the least significant, so small(5) is 05 followed by 31 zero bytes.
bytes32 small(unsigned char v) {
  bytes32 s{};
  s[0] = v;
  return s;
}

bytes32 mod_l(const bytes32& s) { return bn_ref::bytes(L().mod(bn_ref::le(s.data(), 32).get()).get()); }

// Edge values of the 256-bit input range plus random ones.
std::vector<bytes32> scalar_inputs() {
  // 2^252 has a bit as high as l's top bit yet lies below l, so it must come back unchanged. 15 l
  // is the largest multiple of l that fits in 256 bits and must reduce to 0. Taking 2^248 from it
  // leaves a quotient of 14.
  std::vector<bytes32> v = {
      small(0),
      small(1),
      small(2),
      l_plus(-1),
      l_plus(0),
      l_plus(1),
      l_plus(5),
      from_hex("0000000000000000000000000000000000000000000000000000000000000010"),  // 2^252
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff1f"),  // 2^253 - 1
      from_hex("0000000000000000000000000000000000000000000000000000000000000080"),  // 2^255
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),  // 2^256 - 1
      from_hex("e36a67728bce13298f30828c0ba41039010000000000000000000000000000f0"),  // 15 l
      from_hex("e36a67728bce13298f30828c0ba41039010000000000000000000000000000ef"),  // 15 l - 2^248
  };
  rng r(21);
  for (int i = 0; i < 26; ++i) v.push_back(r.bytes());
  return v;
}

class ed25519_sc : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library is already set up and -1 on failure, hence the test for
  // at least 0.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

}  // namespace

// Runs each ordered pair of the 40 inputs, a value with itself included, through the five two- and
// three-operand functions. Operands go in unreduced, while the expected results are reduced.
TEST_F(ed25519_sc, OperationsMatchBigIntegersForAny256BitInput) {
  const bn_ref& ref = L();
  const std::vector<bytes32> in = scalar_inputs();
  for (const bytes32& a : in) {
    bn_ptr ba = bn_ref::le(a.data(), 32);
    bytes32 out = a, copy;
    sc_reduce32(out.data());
    EXPECT_EQ(out, mod_l(a)) << to_hex(a);
    // The copying form must give the in-place result and leave its source untouched.
    bytes32 keep = a;
    sc_reduce32copy(copy.data(), keep.data());
    EXPECT_EQ(copy, out);
    EXPECT_EQ(keep, a);

    for (const bytes32& b : in) {
      bn_ptr bb = bn_ref::le(b.data(), 32);
      SCOPED_TRACE(to_hex(a) + " " + to_hex(b));
      sc_add(out.data(), a.data(), b.data());
      EXPECT_EQ(out, bn_ref::bytes(ref.add(ba.get(), bb.get()).get()));
      sc_sub(out.data(), a.data(), b.data());
      EXPECT_EQ(out, bn_ref::bytes(ref.sub(ba.get(), bb.get()).get()));
      sc_mul(out.data(), a.data(), b.data());
      bn_ptr ab = ref.mul(ba.get(), bb.get());
      EXPECT_EQ(out, bn_ref::bytes(ab.get()));
      // Picks the third operand from b's position instead of adding a third loop. With 40 inputs,
      // b at index 9 gives 45 % 40 = 5, which is l + 1. This needs b to be a reference into the
      // vector, since its address supplies the index.
      const bytes32& c = in[(&b - in.data()) * 5 % in.size()];
      bn_ptr bc = bn_ref::le(c.data(), 32);
      sc_muladd(out.data(), a.data(), b.data(), c.data());
      EXPECT_EQ(out, bn_ref::bytes(ref.add(ab.get(), bc.get()).get()));
      sc_mulsub(out.data(), a.data(), b.data(), c.data());
      EXPECT_EQ(out, bn_ref::bytes(ref.sub(bc.get(), ab.get()).get()));
    }
  }
}

TEST_F(ed25519_sc, WideReductionMatchesBigIntegers) {
  const bn_ref& ref = L();
  rng r(22);
  std::vector<std::array<unsigned char, 64>> in(200);
  for (auto& w : in) r.fill(w.data(), w.size());
  // These overwrite three of the random inputs with 2^512 - 1, 0 and 2^511.
  in[0].fill(0xff);
  in[1].fill(0);
  in[2].fill(0);
  in[2][63] = 0x80;
  // Each input is taken by value because sc_reduce writes its result over the low 32 bytes.
  for (auto w : in) {
    bytes32 want = bn_ref::bytes(ref.mod(bn_ref::le(w.data(), 64).get()).get());
    const auto high = w;
    sc_reduce(w.data());
    EXPECT_EQ(to_hex(w.data()), to_hex(want));
    EXPECT_TRUE(std::equal(w.begin() + 32, w.end(), high.begin() + 32));  // upper half left alone
  }
}

// Each result is first computed into separate storage, then again with the output on top of an
// input. A function that stored result bytes before it had finished reading its operands would
// differ here. x is reloaded before each aliased call because the previous one overwrote it.
TEST_F(ed25519_sc, OutputsMayAliasInputs) {
  rng r(23);
  const bytes32 a = r.bytes(), b = r.bytes(), c = r.bytes();
  bytes32 want, x;
  sc_add(want.data(), a.data(), b.data());
  x = a;
  sc_add(x.data(), x.data(), b.data());
  EXPECT_EQ(x, want);
  sc_sub(want.data(), a.data(), b.data());
  x = b;
  sc_sub(x.data(), a.data(), x.data());
  EXPECT_EQ(x, want);
  sc_mul(want.data(), a.data(), a.data());
  x = a;
  sc_mul(x.data(), x.data(), x.data());
  EXPECT_EQ(x, want);
  sc_mulsub(want.data(), a.data(), b.data(), c.data());
  x = c;
  sc_mulsub(x.data(), a.data(), b.data(), x.data());
  EXPECT_EQ(x, want);
  sc_muladd(want.data(), a.data(), b.data(), c.data());
  x = a;
  sc_muladd(x.data(), x.data(), b.data(), c.data());
  EXPECT_EQ(x, want);
}

TEST_F(ed25519_sc, MatchesLibsodium) {
  rng r(24);
  for (int i = 0; i < 10000; ++i) {
    unsigned char wide[64];
    r.fill(wide, sizeof wide);
    bytes32 a, b, want, got;
    // libsodium must read the wide value first, as sc_reduce then replaces its low half.
    crypto_core_ed25519_scalar_reduce(want.data(), wide);
    sc_reduce(wide);
    ASSERT_EQ(to_hex(wide), to_hex(want));
    a = want;
    r.fill(wide, sizeof wide);
    crypto_core_ed25519_scalar_reduce(b.data(), wide);

    crypto_core_ed25519_scalar_add(want.data(), a.data(), b.data());
    sc_add(got.data(), a.data(), b.data());
    ASSERT_EQ(got, want);
    crypto_core_ed25519_scalar_sub(want.data(), a.data(), b.data());
    sc_sub(got.data(), a.data(), b.data());
    ASSERT_EQ(got, want);
    crypto_core_ed25519_scalar_mul(want.data(), a.data(), b.data());
    sc_mul(got.data(), a.data(), b.data());
    ASSERT_EQ(got, want);
  }
}

TEST_F(ed25519_sc, KnownValues) {
  // Pins l - 1 to a literal, so the rows below that use l_plus don't rest on the big-integer
  // helper alone.
  EXPECT_EQ(to_hex(l_plus(-1)), "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

  // sc_check gives 0 below l and -1 from l upwards. The last two rows need the high bytes to
  // decide: one has low bytes under those of l but a top byte of 11, the other has l's low 16
  // bytes but stays below 2^252.
  struct {
    bytes32 s;
    int result;
  } checks[] = {
      {small(0), 0},
      {l_plus(-1), 0},
      {l_plus(0), -1},
      {l_plus(1), -1},
      {from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), -1},
      {from_hex("0000000000000000000000000000000000000000000000000000000000000010"), 0},  // 2^252 < l
      {from_hex("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000011"), -1},
      {from_hex("edd3f55c1a631258d69cf7a2def9de14ffffffffffffffffffffffffffffff0f"), 0},
  };
  for (auto& c : checks) EXPECT_EQ(sc_check(c.s.data()), c.result) << to_hex(c.s);

  bytes32 s = l_plus(0);
  sc_reduce32(s.data());
  EXPECT_EQ(s, small(0));
  s = l_plus(5);
  sc_reduce32(s.data());
  EXPECT_EQ(s, small(5));
  s = from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  sc_reduce32(s.data());
  // 2^256 - 1 - 15 l
  EXPECT_EQ(to_hex(s), "1c95988d7431ecd670cf7d73f45befc6feffffffffffffffffffffffffffff0f");

  bytes32 out;
  const bytes32 zero = small(0), one = small(1);
  // Both ends of the range wrap: 0 - 1 gives l - 1, and (l - 1) + 1 gives 0 rather than l.
  sc_sub(out.data(), zero.data(), one.data());
  EXPECT_EQ(out, l_plus(-1));
  const bytes32 lm1 = l_plus(-1);
  sc_add(out.data(), lm1.data(), one.data());
  EXPECT_EQ(out, zero);

  // The test is on the bytes, not the residue: l counts as nonzero until it is reduced.
  EXPECT_EQ(sc_isnonzero(l_plus(0).data()), 1);
  s = l_plus(0);
  sc_reduce32(s.data());
  EXPECT_EQ(sc_isnonzero(s.data()), 0);
  EXPECT_EQ(sc_isnonzero(from_hex("0000000000000000000000000000000000000000000000000000000000000080").data()), 1);

  // s is already zero here, so without the fill an sc_0 that wrote nothing would pass.
  s.fill(0xaa);
  sc_0(s.data());
  EXPECT_EQ(s, zero);
}

TEST_F(ed25519_sc, OperationsAgreeWithEachOther) {
  rng r(25);
  for (int i = 0; i < 100; ++i) {
    const bytes32 a = r.bytes(), b = r.bytes(), c = r.bytes();
    bytes32 ab, x, y;
    sc_mul(ab.data(), a.data(), b.data());
    sc_mulsub(x.data(), a.data(), b.data(), c.data());
    sc_sub(y.data(), c.data(), ab.data());
    EXPECT_EQ(x, y);
    // With a zero addend, the multiply-add must equal the plain product.
    sc_muladd(x.data(), a.data(), b.data(), small(0).data());
    EXPECT_EQ(x, ab);
    unsigned char wide[64] = {0};
    // The upper 32 bytes stay zero, so both reductions are given the same integer.
    std::copy(a.begin(), a.end(), wide);
    sc_reduce(wide);
    x = a;
    sc_reduce32(x.data());
    EXPECT_EQ(to_hex(wide), to_hex(x));
    EXPECT_EQ(sc_check(x.data()), 0);
  }
}
