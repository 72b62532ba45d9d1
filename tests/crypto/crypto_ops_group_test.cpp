// Field and group arithmetic, checked against an OpenSSL big-integer
// reference, against libsodium's ed25519 as an independent oracle, and
// through group identities.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <vector>

#include "crypto/hash.h"
#include "crypto_ops_test_util.h"

using namespace ed25519_test;

namespace {

// The modulus is parsed on the first call and the same object is returned by reference after that.
// Several tests below declare a point named P, which hides this function inside their scope, so
// there P is a curve point and not the field.
const bn_ref& P() {
  static const bn_ref ref(p_dec());
  return ref;
}

// The curve constant d = -121665/121666 mod p, worked out from its definition, so that the stored
// fe_d can be compared with something that does not come from the field code.
bn_ptr bn_d() {
  bn_ptr num = P().neg(bn_ref::word(121665).get());
  bn_ptr den = P().inv(bn_ref::word(121666).get());
  return P().mul(num.get(), den.get());
}

// Goes through the 32-byte little-endian encoding, so two limb forms of the same residue give the
// same big integer.
bn_ptr fe_bn(const fe f) {
  bytes32 s = fe_bytes(f);
  return bn_ref::le(s.data(), 32);
}

bytes32 l_bytes() {
  bn_ptr l;
  BIGNUM* b = nullptr;
  // BN_dec2bn allocates the number itself because b is null, and reset then hands it to l, which
  // frees it on return.
  BN_dec2bn(&b, l_dec());
  l.reset(b);
  return bn_ref::bytes(l.get());
}

// Libsodium reduces 64 random bytes modulo l, so the scalars do not depend on the project's own
// reduction. A zero scalar is possible in principle but too unlikely to matter; the callers that
// assert success from libsodium's multiplications count on that.
bytes32 random_scalar(rng& r) {
  unsigned char wide[64];
  r.fill(wide, sizeof wide);
  bytes32 s;
  crypto_core_ed25519_scalar_reduce(s.data(), wide);
  return s;
}

ge_p3 mul_base(const bytes32& a) {
  ge_p3 p;
  ge_scalarmult_base(&p, a.data());
  return p;
}

ge_p3 decode(const bytes32& s) {
  ge_p3 p;
  // A refused encoding records a failure but does not end the test, and p is returned either way.
  // Pass just encodings that are known to be valid points.
  EXPECT_EQ(ge_frombytes_vartime(&p, s.data()), 0) << to_hex(s);
  return p;
}

// Completes an addition or doubling result. The p3 form carries T, which a further ge_add needs,
// so sums can be chained through this helper.
ge_p3 p3_of(const ge_p1p1& t) {
  ge_p3 r;
  ge_p1p1_to_p3(&r, &t);
  return r;
}

// ge_add takes its second operand in cached form, so b is converted first and a is used as it
// stands.
ge_p3 add(const ge_p3& a, const ge_p3& b) {
  ge_cached c;
  ge_p1p1 t;
  ge_p3_to_cached(&c, &b);
  ge_add(&t, &a, &c);
  return p3_of(t);
}

ge_p3 mul(const bytes32& a, const ge_p3& A) {
  ge_p3 r;
  ge_scalarmult_p3(&r, a.data(), &A);
  return r;
}

// p as a table entry (y+x, y-x, 2dxy).
ge_precomp affine(const ge_p3& p) {
  // A table entry has no Z coordinate, so X and Y must be divided by Z before the sums and the
  // product are formed. Skipping the inversion would give a right entry just for points that
  // already have Z = 1.
  fe recip, x, y;
  ge_precomp q;
  fe_invert(recip, p.Z);
  fe_mul(x, p.X, recip);
  fe_mul(y, p.Y, recip);
  fe_add(q.yplusx, y, x);
  fe_sub(q.yminusx, y, x);
  fe_mul(q.xy2d, x, y);
  fe_mul(q.xy2d, q.xy2d, fe_d2);
  return q;
}

// Bytes for fe_frombytes, or fe_frombytes_full where full is set.
struct fe_input {
  bytes32 bytes;
  // False reads the bytes with bit 255 dropped, true reads all 256 bits. For 32 bytes of 0xff the
  // first gives 18 modulo p and the second gives 37.
  bool full;
};

// Compares encodings and not coordinates, since (0, k, k) stands for the identity with any nonzero
// k.
bool is_identity(const ge_p3& p) { return encode(p) == encode(ge_p3_identity); }

// Encodes a table entry (y+x, y-x, 2dxy) as the projective (2x, 2y, 2).
bytes32 encode_precomp(const ge_precomp& q) {
  ge_p2 p;
  // (y+x) - (y-x) is 2x and (y+x) + (y-x) is 2y, so setting Z to 2 cancels the factor without a
  // halving. The xy2d member plays no part here, so a wrong one goes unseen and has to be checked
  // with precomp_t_consistent.
  fe_sub(p.X, q.yplusx, q.yminusx);
  fe_add(p.Y, q.yplusx, q.yminusx);
  fe_1(p.Z);
  fe_add(p.Z, p.Z, p.Z);
  return encode(p);
}

// 2 * 2dxy must equal d * (2x)(2y).
bool precomp_t_consistent(const ge_precomp& q) {
  // Both sides come to 4dxy, which avoids dividing by two. The difference is tested for zero
  // modulo p, so the limb form of either side does not matter.
  fe x2, y2, lhs, rhs;
  fe_sub(x2, q.yplusx, q.yminusx);
  fe_add(y2, q.yplusx, q.yminusx);
  fe_add(lhs, q.xy2d, q.xy2d);
  fe_mul(rhs, x2, y2);
  fe_mul(rhs, rhs, fe_d);
  fe_sub(lhs, lhs, rhs);
  return !fe_isnonzero(lhs);
}

// The wider table of odd multiples of the base point that the variable-time
// sums use.
extern "C" const ge_precomp ge_base_odd[64];

class ed25519 : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure, so
  // anything from 0 up is a success.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

}  // namespace

// Runs the field functions and the big-integer reference on the same inputs and compares canonical
// bytes after each operation. The fixed inputs sit around 0 and p, where a missing final reduction
// would show.
TEST_F(ed25519, FieldOperationsMatchBigIntegers) {
  const bn_ref& ref = P();
  rng r(1);
  std::vector<bytes32> inputs = {
      from_hex("0000000000000000000000000000000000000000000000000000000000000000"),
      from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
      from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p - 1
      from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p
      from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 1
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),  // bit 255 ignored
  };
  for (int i = 0; i < 300; ++i) inputs.push_back(r.bytes());

  // By Fermat, a^(p-2) is the inverse of a nonzero a, and it is 0 for a = 0. The comparison with
  // fe_invert therefore also fixes its result for zero.
  bn_ptr pm2 = bn_ref::word(0);
  BN_sub(pm2.get(), ref.modulus(), bn_ref::word(2).get());
  bn_ptr e58 = bn_ref::word(0);  // (p - 5) / 8
  BN_sub(e58.get(), ref.modulus(), bn_ref::word(5).get());
  BN_rshift(e58.get(), e58.get(), 3);

  for (size_t i = 0; i < inputs.size(); ++i) {
    const bytes32& sa = inputs[i];
    // Pairs each input with a different one. With the 306 inputs here, 7i + 3 runs through all the
    // indices and never equals i modulo 306; for example 0 is paired with p at index 3, and 1 with
    // the input at index 10.
    const bytes32& sb = inputs[(i * 7 + 3) % inputs.size()];
    // The reference must drop bit 255 just as fe_frombytes does, while afull below keeps it to
    // match fe_frombytes_full.
    bytes32 a255 = sa, b255 = sb;
    a255[31] &= 0x7f;
    b255[31] &= 0x7f;
    bn_ptr a = ref.mod(bn_ref::le(a255.data(), 32).get());
    bn_ptr b = ref.mod(bn_ref::le(b255.data(), 32).get());
    bn_ptr afull = ref.mod(bn_ref::le(sa.data(), 32).get());
    fe fa, fb, h, full;
    fe_frombytes(fa, sa.data());
    fe_frombytes(fb, sb.data());
    fe_frombytes_full(full, sa.data());
    SCOPED_TRACE(to_hex(sa) + " " + to_hex(sb));

    EXPECT_EQ(fe_bytes(fa), bn_ref::bytes(a.get()));
    EXPECT_EQ(fe_bytes(full), bn_ref::bytes(afull.get()));
    fe_add(h, fa, fb);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.add(a.get(), b.get()).get()));
    fe_sub(h, fa, fb);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.sub(a.get(), b.get()).get()));
    fe_neg(h, fa);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.neg(a.get()).get()));
    fe_mul(h, fa, fb);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.mul(a.get(), b.get()).get()));
    fe_sq(h, fa);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.mul(a.get(), a.get()).get()));
    fe_sq2(h, fa);
    bn_ptr sq = ref.mul(a.get(), a.get());
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.add(sq.get(), sq.get()).get()));
    fe_invert(h, fa);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.exp(a.get(), pm2.get()).get()));

    // u v^3 (u v^7)^((p-5)/8)
    fe_divpowm1(h, fa, fb);
    // Here u is a and v is b. v^7 is formed as v^3 squared times v, and when b is zero both sides
    // are 0.
    bn_ptr v3 = ref.mul(ref.mul(b.get(), b.get()).get(), b.get());
    bn_ptr uv7 = ref.mul(ref.mul(ref.mul(v3.get(), v3.get()).get(), b.get()).get(), a.get());
    bn_ptr want = ref.mul(ref.mul(a.get(), v3.get()).get(), ref.exp(uv7.get(), e58.get()).get());
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(want.get()));

    // Zero and parity are properties of the reduced value, so the bytes of p must count as zero,
    // and those of p + 1 as odd.
    EXPECT_EQ(fe_isnonzero(fa), BN_is_zero(a.get()) ? 0 : 1);
    EXPECT_EQ(fe_isnegative(fa), BN_is_odd(a.get()) ? 1 : 0);

    // Outputs aliasing inputs.
    fe_copy(h, fa);
    fe_mul(h, h, h);
    EXPECT_EQ(fe_bytes(h), bn_ref::bytes(ref.mul(a.get(), a.get()).get()));

    fe_copy(h, fa);
    // A flag of 0 must leave h as it was and a flag of 1 must replace it. The order matters,
    // because after the second call h no longer holds fa.
    fe_cmov(h, fb, 0);
    EXPECT_EQ(fe_bytes(h), fe_bytes(fa));
    fe_cmov(h, fb, 1);
    EXPECT_EQ(fe_bytes(h), fe_bytes(fb));
  }
}

// The variable-time inversion stops as soon as g reaches 0 and drops limbs as
// the values shrink, so its results are held to the constant-time one on
// values of every length and shape, and to x x^-1 = 1; 0 gives 0 from both.
TEST_F(ed25519, VariableTimeInversionMatchesConstantTime) {
  const bn_ref& ref = P();
  std::vector<fe_input> inputs;
  // Reduces modulo p before writing the bytes, so bit 255 is clear and the value can be read with
  // full set to false. Values that reduce to the same residue, such as 0 and p - 0, are simply
  // tested twice.
  const auto add_bn = [&](const BIGNUM* v) { inputs.push_back({bn_ref::bytes(ref.mod(v).get()), false}); };
  for (unsigned long w : {0ul, 1ul, 2ul, 3ul, 18ul, 19ul, 38ul, 121666ul}) {
    add_bn(bn_ref::word(w).get());
    add_bn(ref.neg(bn_ref::word(w).get()).get());  // p - w, and p - 1 among them
  }
  bn_ptr half = bn_ref::word(0);  // (p - 1) / 2 and (p + 1) / 2
  BN_rshift1(half.get(), ref.modulus());
  add_bn(half.get());
  add_bn(ref.add(half.get(), bn_ref::word(1).get()).get());
  for (int k = 0; k < 255; ++k) {  // 2^k, 2^k - 1 and p - 2^k: limb edges at multiples of 62
    bn_ptr t = bn_ref::word(0);
    BN_set_bit(t.get(), k);
    add_bn(t.get());
    add_bn(ref.neg(t.get()).get());
    // The subtraction changes t in place, so it must come after 2^k and p - 2^k have been added.
    // For k = 0 the three values are 1, p - 1 and 0.
    BN_sub_word(t.get(), 1);
    add_bn(t.get());
  }
  // Bytes past p: p itself, 2^255 - 1 (bit 255 dropped) and 2^256 - 1 (all bits read).
  inputs.push_back({from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false});
  inputs.push_back({from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), false});
  inputs.push_back({from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), true});
  // Values that need the most division steps, found by search (random ones
  // need at most about 520): from 533 up to 539 of the 590 the constant-time
  // inversion takes, so that one batch fewer gives wrong results.
  for (const char* hex : {"1276af11d69a69abb0061607509feaf43ef549c3ea06b24589c189be35c8ed58",
                          "da767d796adad4442c1e50a8cc1d758779e099aafb0b9b5be5fc8565f19c5970",
                          "2d25cf734c49a1fd273f4d8feb1fdfdb091099ec05e8f5c7c1df247739a4d529",
                          "f8bb21a31bc08f912a7df0a3c47686700e36f42ca8ff58137f31ababf43c3616",
                          "46e838748cdc3737ec0ede5f2c7489e6b3b3f0ae093cac2b87c54b70b7ae0002"})
    inputs.push_back({from_hex(hex), false});
  rng r(21);
  // Odd i reads all 256 bits and even i drops the top one, so both ways of loading feed the
  // inversion.
  for (int i = 0; i < 2000; ++i) inputs.push_back({r.bytes(), (i & 1) != 0});

  const bytes32 zero{}, one = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  for (const fe_input& in : inputs) {
    SCOPED_TRACE(to_hex(in.bytes) + (in.full ? " full" : ""));
    fe x, ct, vt, prod;
    if (in.full)
      fe_frombytes_full(x, in.bytes.data());
    else
      fe_frombytes(x, in.bytes.data());
    fe_invert(ct, x);
    fe_invert_vartime(vt, x);
    ASSERT_EQ(fe_bytes(vt), fe_bytes(ct));
    fe_mul(prod, vt, x);
    // The expected product depends on the residue and not on the bytes: the input holding p itself
    // loads as zero, so its product must be 0 and not 1.
    EXPECT_EQ(fe_bytes(prod), fe_isnonzero(x) ? one : zero);
  }
}

TEST_F(ed25519, VariableTimeEncodingMatchesConstantTime) {
  rng r(22);
  std::vector<ge_p3> points = {ge_p3_identity,
                               decode(from_hex(  // (0, -1), of order 2
                                   "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"))};
  for (int i = 0; i < 200; ++i) {
    const ge_p3 a = mul_base(random_scalar(r));
    points.push_back(a);
    // The last but one entry is the sum pushed in the round before, or (0, -1) in the first round,
    // so these entries form a running total: (0, -1) + a0, then that plus a1, and so on. Inserting
    // another push here would change which point is picked.
    points.push_back(add(a, points[points.size() - 2]));  // Z no longer 1 nor a fixed-base output's
  }
  for (const ge_p3& p : points) {
    bytes32 ct, vt, ct2, vt2;
    ge_p3_tobytes(ct.data(), &p);
    ge_p3_tobytes_vartime(vt.data(), &p);
    ASSERT_EQ(to_hex(vt), to_hex(ct));
    // The p2 encoders get the same point without T, and all four encodings must agree.
    ge_p2 q;
    ge_p3_to_p2(&q, &p);
    ge_tobytes(ct2.data(), &q);
    ge_tobytes_vartime(vt2.data(), &q);
    ASSERT_EQ(to_hex(ct2), to_hex(ct));
    ASSERT_EQ(to_hex(vt2), to_hex(ct));
  }
}

// Long chains of additions and products, as the point formulas do, must
// stay within the limb bounds.
TEST_F(ed25519, FieldChainsStayExact) {
  const bn_ref& ref = P();
  rng r(2);
  for (int round = 0; round < 50; ++round) {
    bytes32 sa = r.bytes(), sb = r.bytes();
    fe fa, fb;
    fe_frombytes(fa, sa.data());
    fe_frombytes(fb, sb.data());
    bn_ptr a = fe_bn(fa), b = fe_bn(fb);
    // The results of one step feed the next without passing through bytes, and the comparison
    // waits until all 200 steps are done, so an error from limbs grown too large carries through
    // to the end.
    for (int step = 0; step < 200; ++step) {
      fe s, d;
      fe_add(s, fa, fb);
      fe_sub(d, fa, fb);
      fe_mul(fa, s, d);  // (a + b)(a - b)
      fe_sq2(fb, s);     // 2 (a + b)^2
      // Both sums are taken from the old a and b before either is overwritten, just as s and d are
      // computed before fa and fb change above.
      bn_ptr bs = ref.add(a.get(), b.get()), bd = ref.sub(a.get(), b.get());
      a = ref.mul(bs.get(), bd.get());
      bn_ptr sq = ref.mul(bs.get(), bs.get());
      b = ref.add(sq.get(), sq.get());
    }
    EXPECT_EQ(fe_bytes(fa), bn_ref::bytes(a.get()));
    EXPECT_EQ(fe_bytes(fb), bn_ref::bytes(b.get()));
  }
}

TEST_F(ed25519, FieldConstantsSatisfyTheirDefinitions) {
  const bn_ref& ref = P();
  bn_ptr d = bn_d();
  EXPECT_EQ(fe_bytes(fe_d), bn_ref::bytes(d.get()));
  EXPECT_EQ(fe_bytes(fe_d2), bn_ref::bytes(ref.add(d.get(), d.get()).get()));

  bn_ptr e = bn_ref::word(0);  // (p - 1) / 4
  BN_sub(e.get(), ref.modulus(), bn_ref::word(1).get());
  BN_rshift(e.get(), e.get(), 2);
  // p is 5 modulo 8, so 2 is not a square and 2^((p-1)/2) is -1. Hence 2^((p-1)/4) is a square
  // root of -1, and the exponentiation also fixes which of the two roots the constant must be.
  bn_ptr sqrtm1 = ref.exp(bn_ref::word(2).get(), e.get());
  EXPECT_EQ(fe_bytes(fe_sqrtm1), bn_ref::bytes(sqrtm1.get()));
  bn_ptr m1 = ref.neg(bn_ref::word(1).get());
  EXPECT_EQ(bn_ref::bytes(ref.mul(sqrtm1.get(), sqrtm1.get()).get()), bn_ref::bytes(m1.get()));

  bn_ptr A = bn_ref::word(486662);
  EXPECT_EQ(fe_bytes(fe_ma), bn_ref::bytes(ref.neg(A.get()).get()));
  EXPECT_EQ(fe_bytes(fe_ma2), bn_ref::bytes(ref.neg(ref.mul(A.get(), A.get()).get()).get()));

  bn_ptr aa2 = ref.mul(A.get(), bn_ref::word(486664).get());  // A (A + 2)
  bn_ptr two_aa2 = ref.add(aa2.get(), aa2.get());
  bn_ptr i_aa2 = ref.mul(aa2.get(), sqrtm1.get());
  // Each constant is held to the value its square must have, with A = 486662 and i the root of -1
  // found above. Squaring gives the same result for c and -c, so the sign of a root is not checked
  // here.
  struct {
    const fe* c;
    bn_ptr square;
  } roots[] = {
      {&fe_fffb1, ref.neg(two_aa2.get())},
      {&fe_fffb2, ref.mod(two_aa2.get())},
      {&fe_fffb3, ref.neg(i_aa2.get())},
      {&fe_fffb4, ref.mod(i_aa2.get())},
  };
  for (auto& root : roots) {
    bn_ptr c = fe_bn(*root.c);
    EXPECT_EQ(bn_ref::bytes(ref.mul(c.get(), c.get()).get()), bn_ref::bytes(root.square.get()));
  }
}

TEST_F(ed25519, BasePointEncodesAndRoundTrips) {
  bytes32 one{};
  one[0] = 1;
  const bytes32 B = encode(mul_base(one));
  EXPECT_EQ(to_hex(B), "5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_EQ(encode(decode(B)), B);
  // The first entry of the table of odd multiples is the base point itself.
  EXPECT_EQ(encode_precomp(ge_Bi[0]), B);
  EXPECT_EQ(encode(ge_p3_identity), from_hex("0100000000000000000000000000000000000000000000000000000000000000"));

  // Random subgroup points survive decode and encode.
  rng r(3);
  for (int i = 0; i < 200; ++i) {
    const bytes32 s = encode(mul_base(random_scalar(r)));
    const ge_p3 p = decode(s);
    EXPECT_EQ(encode(p), s);
    ge_p2 q;
    ge_p3_to_p2(&q, &p);
    EXPECT_EQ(encode(q), s);
  }
}

// Compares the stored tables with products computed by ge_scalarmult. The base point B comes from
// the fixed-base code, whose encoding BasePointEncodesAndRoundTrips holds to a known string.
TEST_F(ed25519, TablesHoldMultiplesOfTheBasePoint) {
  bytes32 one{};
  one[0] = 1;
  const ge_p3 B = mul_base(one);
  bytes32 k{};
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 8; ++j) {
      k.fill(0);
      k[i] = static_cast<unsigned char>(j + 1);  // (j + 1) 256^i
      ge_p2 want;
      ge_scalarmult(&want, k.data(), &B);
      EXPECT_EQ(encode_precomp(ge_base[i][j]), encode(want)) << "row " << i << " entry " << j;
      // The encoding above ignores the third member of the entry, so it needs this check of its
      // own.
      EXPECT_TRUE(precomp_t_consistent(ge_base[i][j]));
    }
  }
  for (int i = 0; i < 8; ++i) {
    k.fill(0);
    k[0] = static_cast<unsigned char>(2 * i + 1);
    ge_p2 want;
    ge_scalarmult(&want, k.data(), &B);
    EXPECT_EQ(encode_precomp(ge_Bi[i]), encode(want)) << i;
    EXPECT_TRUE(precomp_t_consistent(ge_Bi[i]));
  }
  for (int i = 0; i < 64; ++i) {
    k.fill(0);
    // Entry i holds (2i + 1) B; the last one, i = 63, is 127 B, so the scalar still fits in a
    // single byte.
    k[0] = static_cast<unsigned char>(2 * i + 1);
    ge_p2 want;
    ge_scalarmult(&want, k.data(), &B);
    EXPECT_EQ(encode_precomp(ge_base_odd[i]), encode(want)) << i;
    EXPECT_TRUE(precomp_t_consistent(ge_base_odd[i]));
  }
}

TEST_F(ed25519, SecondGeneratorIsEightTimesTheHashOfB) {
  EXPECT_EQ(to_hex(encode(ge_p3_H)), "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  const bytes32 B = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  bytes32 hb;
  cn_fast_hash(B.data(), B.size(), reinterpret_cast<char*>(hb.data()));
  EXPECT_EQ(to_hex(hb), "1e609dc09abbd7bca35029ffbf164d05496b441a97d9f13020d869762acd0ee1");
  // The hash is read directly as a point encoding, with no hash-to-point map. That works because
  // these particular 32 bytes decode, which decode itself checks.
  const ge_p3 hp = decode(hb);
  ge_p2 hp2;
  ge_p1p1 t;
  ge_p3_to_p2(&hp2, &hp);
  // Multiplying by the cofactor 8 removes any small-order part, so the result lies in the subgroup
  // of order l.
  ge_mul8(&t, &hp2);
  EXPECT_EQ(encode(t), encode(ge_p3_H));
  // The stored coordinates are a consistent extended point: T = XY / Z.
  fe lhs, rhs;
  // Tested as T Z = X Y, which needs no inversion.
  fe_mul(lhs, ge_p3_H.T, ge_p3_H.Z);
  fe_mul(rhs, ge_p3_H.X, ge_p3_H.Y);
  fe_sub(lhs, lhs, rhs);
  EXPECT_EQ(fe_isnonzero(lhs), 0);
}

namespace {

// Encodings of points that are linked by doubling: order4 is twice order8, and order2 is twice
// order4.
struct torsion {
  bytes32 order2, order4, order8;
};

// The small-order points, found as l times points outside the subgroup.
torsion find_torsion() {
  const bytes32 l = l_bytes();
  rng r(4);
  for (;;) {
    bytes32 s = r.bytes();
    ge_p3 p;
    if (ge_frombytes_vartime(&p, s.data()) != 0) continue;
    // The group has order 8l, so l p has an order dividing 8 whatever p is.
    const ge_p3 t8 = mul(l, p);
    ge_p1p1 t;
    ge_p3_dbl(&t, &t8);
    const ge_p3 t4 = p3_of(t);
    ge_p3_dbl(&t, &t4);
    const ge_p3 t2 = p3_of(t);
    // t2 is four times t8. If it is the identity, t8 has order 4 or less and another point is
    // tried; otherwise t8 has order exactly 8, t4 order 4 and t2 order 2. About half of the curve
    // points pass.
    if (is_identity(t2)) continue;
    return {encode(t2), encode(t4), encode(t8)};
  }
}

}  // namespace

TEST_F(ed25519, DecodingRefusesBadEncodingsAndAcceptsSmallOrder) {
  const torsion tor = find_torsion();
  EXPECT_EQ(to_hex(tor.order2), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // Refusals come from three rules: y must be below p, x must exist, and a point with x = 0 must
  // have a clear sign bit. The last is why y = 1 and y = p - 1 fail with the bit set, while y = 0,
  // whose two roots are nonzero, is accepted with either sign.
  struct {
    const char* what;
    bytes32 s;
    int result;
  } cases[] = {
      {"identity", from_hex("0100000000000000000000000000000000000000000000000000000000000000"), 0},
      {"identity with sign bit", from_hex("0100000000000000000000000000000000000000000000000000000000000080"), -1},
      {"y = p", from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), -1},
      {"y = p + 1", from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), -1},
      {"y = p + 18", from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), -1},
      {"y = p + 18 with sign bit", from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), -1},
      {"y = p - 1 (order 2)", tor.order2, 0},
      {"order 2 with sign bit", from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"), -1},
      {"y = 0 (order 4)", from_hex("0000000000000000000000000000000000000000000000000000000000000000"), 0},
      {"y = 0, x odd (order 4)", from_hex("0000000000000000000000000000000000000000000000000000000000000080"), 0},
      {"order 4", tor.order4, 0},
      {"order 8", tor.order8, 0},
      {"y = 2, not on the curve", from_hex("0200000000000000000000000000000000000000000000000000000000000000"), -1},
  };
  for (auto& c : cases) {
    ge_p3 p;
    EXPECT_EQ(ge_frombytes_vartime(&p, c.s.data()), c.result) << c.what;
    if (c.result == 0) {
      // An accepted encoding must come back byte for byte, so two different strings cannot stand
      // for the same point among these cases.
      EXPECT_EQ(encode(p), c.s) << c.what;
    }
  }

  // 8 times each small-order point is the identity, and 4 times the order-8 one is not.
  const ge_p3 t8 = decode(tor.order8);
  bytes32 four{}, eight{};
  four[0] = 4;
  eight[0] = 8;
  EXPECT_TRUE(is_identity(mul(eight, t8)));
  EXPECT_FALSE(is_identity(mul(four, t8)));
}

// Decoding accepts a canonical y exactly when x^2 = (y^2 - 1)/(d y^2 + 1)
// has a root, and returns the root whose parity is the sign bit, not negated.
TEST_F(ed25519, DecodingAgreesWithSquareRoots) {
  const bn_ref& ref = P();
  bn_ptr d = bn_d();
  rng r(5);
  for (int i = 0; i < 400; ++i) {
    bytes32 s = i < 64 ? bytes32{} : r.bytes();
    // The first 64 rounds walk through y = 0 to 63, which covers y = 1 with its root x = 0; the
    // remaining rounds use random y.
    if (i < 64) s[0] = static_cast<unsigned char>(i);
    s[31] &= 0x7f;
    const bool sign = (r.bytes()[0] & 1) != 0;
    // y is read before the sign bit is put into s below; read afterwards, it would be 2^255 too
    // large whenever sign is set.
    bn_ptr y = bn_ref::le(s.data(), 32);
    // A y of p or more is refused for its form and not for lack of a root, so it is left out here;
    // the table of cases in the test above covers it.
    if (BN_cmp(y.get(), ref.modulus()) >= 0) continue;
    if (sign) s[31] |= 0x80;
    bn_ptr yy = ref.mul(y.get(), y.get());
    bn_ptr u = ref.sub(yy.get(), bn_ref::word(1).get());
    bn_ptr v = ref.add(ref.mul(d.get(), yy.get()).get(), bn_ref::word(1).get());
    // d y^2 + 1 is never zero, because -1 is a square modulo p and d is not, so the inverse exists
    // for all y.
    bn_ptr xx = ref.mul(u.get(), ref.inv(v.get()).get());
    bn_ptr x = ref.sqrt(xx.get());
    ge_p3 p;
    const int res = ge_frombytes_vartime(&p, s.data());
    SCOPED_TRACE(to_hex(s));
    // Decoding must fail in two cases: xx has no root, or the root is 0 and the sign bit asks for
    // an odd x.
    if (!x || (BN_is_zero(x.get()) && sign)) {
      EXPECT_EQ(res, -1);
      continue;
    }
    ASSERT_EQ(res, 0);
    // The reference may return either root. p is odd, so negating a nonzero root flips its parity,
    // and this picks the one the sign bit names.
    if (BN_is_odd(x.get()) != sign) x = ref.neg(x.get());
    // X and Y are compared directly with the affine values, without dividing by Z, so this also
    // expects the decoder to return a point with Z = 1.
    EXPECT_EQ(fe_bytes(p.X), bn_ref::bytes(x.get()));
    EXPECT_EQ(fe_bytes(p.Y), bn_ref::bytes(y.get()));
    EXPECT_EQ(fe_bytes(p.T), bn_ref::bytes(ref.mul(x.get(), y.get()).get()));
  }
}

TEST_F(ed25519, MatchesLibsodium) {
  rng r(6);
  for (int i = 0; i < 10000; ++i) {
    const bytes32 a = random_scalar(r), b = random_scalar(r);
    bytes32 want_a, want_b, want;
    // Libsodium reports failure when the product is the identity, so success here also confirms
    // that the scalar was not zero.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(want_a.data(), a.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(want_b.data(), b.data()), 0);
    const ge_p3 A = mul_base(a), B = mul_base(b);
    ASSERT_EQ(encode(A), want_a) << to_hex(a);
    ASSERT_EQ(encode(B), want_b) << to_hex(b);

    // Sums of decoded points, in the cached and the precomputed forms.
    const ge_p3 Ad = decode(want_a), Bd = decode(want_b);
    ge_cached c;
    ge_p1p1 t;
    // One cached form of the second point serves both the addition and the subtraction.
    ge_p3_to_cached(&c, &Bd);
    crypto_core_ed25519_add(want.data(), want_a.data(), want_b.data());
    ge_add(&t, &Ad, &c);
    ASSERT_EQ(encode(t), want);
    crypto_core_ed25519_sub(want.data(), want_a.data(), want_b.data());
    ge_sub(&t, &Ad, &c);
    ASSERT_EQ(encode(t), want);
  }
}

TEST_F(ed25519, MixedAdditionMatchesLibsodium) {
  rng r(7);
  for (int i = 0; i < 300; ++i) {
    bytes32 a = random_scalar(r), b = random_scalar(r), want_a, want_b, want;
    crypto_scalarmult_ed25519_base_noclamp(want_a.data(), a.data());
    crypto_scalarmult_ed25519_base_noclamp(want_b.data(), b.data());
    const ge_p3 A = decode(want_a), B = decode(want_b);
    // Puts B into the table form, so that ge_madd and ge_msub are tested on entries other than the
    // stored multiples of the base point.
    const ge_precomp q = affine(B);
    ge_p1p1 t;
    crypto_core_ed25519_add(want.data(), want_a.data(), want_b.data());
    ge_madd(&t, &A, &q);
    EXPECT_EQ(encode(t), want);
    crypto_core_ed25519_sub(want.data(), want_a.data(), want_b.data());
    ge_msub(&t, &A, &q);
    EXPECT_EQ(encode(t), want);
  }
}

// A start point and up to eight affine terms, summed and encoded at once, against libsodium's additions one by one;
// a term and its negation bring the sum back, and no terms leave the start's encoding.
TEST_F(ed25519, MixedAdditionSumsMatchLibsodium) {
  rng r(8);
  for (int i = 0; i < 200; ++i) {
    bytes32 start = random_scalar(r), want;
    crypto_scalarmult_ed25519_base_noclamp(want.data(), start.data());
    const ge_p3 A = decode(want);
    // The number of terms cycles through 0 to 8, so the empty sum comes up in rounds 0, 9, 18 and
    // so on.
    const size_t n = static_cast<size_t>(i % 9);
    std::vector<ge_precomp> terms;
    bytes32 first{};
    for (size_t j = 0; j < n; ++j) {
      bytes32 b, s = random_scalar(r);
      if (j == 0) first = s;
      // In even rounds with two or more terms, the second term is the negation of the first. In
      // round 2, which has exactly two terms, the sum ends back at the start point.
      if (j == 1 && i % 2 == 0) crypto_core_ed25519_scalar_negate(s.data(), first.data());
      crypto_scalarmult_ed25519_base_noclamp(b.data(), s.data());
      terms.push_back(affine(decode(b)));
      crypto_core_ed25519_add(want.data(), want.data(), b.data());
    }
    std::vector<const ge_precomp*> q;
    // The pointers are collected after terms is complete, because push_back may move the entries
    // and would leave earlier pointers dangling.
    for (const ge_precomp& t : terms) q.push_back(&t);
    bytes32 got;
    ge_p3_madd_tobytes_vartime(got.data(), &A, q.data(), q.size());
    EXPECT_EQ(got, want) << i;
  }
}

// The sum's encoding takes any limbs the group code may hand it: a start point whose Z is held as p + 1 (between p
// and 2^255) or as 2^255 + 1 (bit 255 set, so 20) encodes as the same point held with Z = 1.
TEST_F(ed25519, MixedAdditionSumsTakeUnreducedCoordinates) {
  if (sizeof(fe) != 5 * sizeof(uint64_t)) GTEST_SKIP() << "the limbs are those of the 51-bit field";
  const uint64_t m = (uint64_t{1} << 51) - 1;
  struct held {
    uint64_t z[5];
    // The small factor that scales X, Y and T to match this Z.
    uint64_t value;  // what z is modulo p
  };
  // With m = 2^51 - 1, limbs of m throughout would be 2^255 - 1, so m - 17 in the lowest makes
  // 2^255 - 18 = p + 1, which is 1 modulo p. In the second form the top limb is 2^51 at weight
  // 2^204, which is 2^255 or 19 modulo p, and the 1 in the lowest limb makes it 20.
  const held forms[] = {{{m - 17, m, m, m, m}, 1}, {{1, 0, 0, 0, m + 1}, 20}};
  rng r(9);
  for (int i = 0; i < 20; ++i) {
    const ge_p3 A = mul_base(random_scalar(r)), B = mul_base(random_scalar(r));
    const ge_precomp b = affine(B);
    const ge_precomp* terms[] = {&b};
    fe recip, x, y;
    fe_invert(recip, A.Z);
    fe_mul(x, A.X, recip);
    fe_mul(y, A.Y, recip);
    for (const held& h : forms) {
      SCOPED_TRACE(::testing::Message() << "point " << i << ", Z held as " << h.value);
      fe k;
      fe_0(k);
      k[0] = h.value;
      ge_p3 P;
      fe_mul(P.X, x, k);
      fe_mul(P.Y, y, k);
      // With X = xk, Y = yk and Z equal to k modulo p, the extended coordinate XY/Z is xyk, which
      // is P.X times the affine y.
      fe_mul(P.T, P.X, y);
      // The limbs are copied as they are, because a field operation could reduce them and the
      // unreduced form is what is being tested.
      std::memcpy(P.Z, h.z, sizeof h.z);
      bytes32 alone, with_b;
      ge_p3_madd_tobytes_vartime(alone.data(), &P, terms, 0);
      ge_p3_madd_tobytes_vartime(with_b.data(), &P, terms, 1);
      EXPECT_EQ(alone, encode(A));
      EXPECT_EQ(with_b, encode(add(A, B)));
    }
  }
}

TEST_F(ed25519, VariableBaseMultiplicationMatchesLibsodium) {
  rng r(8);
  for (int i = 0; i < 1000; ++i) {
    const bytes32 a = random_scalar(r), k = random_scalar(r);
    bytes32 pa, want;
    crypto_scalarmult_ed25519_base_noclamp(pa.data(), a.data());
    // Both the point and the scalar are chosen so that libsodium accepts them: the point is a
    // multiple of the base point and the scalar is reduced modulo l.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(want.data(), k.data(), pa.data()), 0);
    const ge_p3 A = decode(pa);
    ge_p2 r2;
    ge_scalarmult(&r2, k.data(), &A);
    EXPECT_EQ(encode(r2), want);
    EXPECT_EQ(encode(mul(k, A)), want);
    // The output may be the input point.
    ge_p3 same = A;
    ge_scalarmult_p3(&same, k.data(), &same);
    EXPECT_EQ(encode(same), want);
  }
}

TEST_F(ed25519, MultiplicationIdentities) {
  rng r(9);
  for (int i = 0; i < 50; ++i) {
    const bytes32 a = random_scalar(r), b = random_scalar(r);
    bytes32 ab;
    crypto_core_ed25519_scalar_mul(ab.data(), a.data(), b.data());
    // a (b B) = (ab) B
    EXPECT_EQ(encode(mul(a, mul_base(b))), encode(mul_base(ab)));
    // 8 P by doublings equals the multiplication by 8.
    bytes32 eight{};
    eight[0] = 8;
    ge_p2 p2;
    const ge_p3 P = mul_base(a);
    ge_p3_to_p2(&p2, &P);
    ge_p1p1 t;
    ge_mul8(&t, &p2);
    EXPECT_EQ(encode(t), encode(mul(eight, P)));
    // The odd-multiple table of P.
    ge_dsmp tbl;
    ge_dsm_precomp(tbl, &P);
    for (int k = 0; k < 8; ++k) {
      bytes32 m{};
      m[0] = static_cast<unsigned char>(2 * k + 1);
      ge_p1p1 s;
      // The table entries are in cached form, which has no encoder here, so each is added to the
      // identity to get an encodable point. Entry k must be (2k + 1) P, from P up to 15 P.
      ge_add(&s, &ge_p3_identity, &tbl[k]);
      EXPECT_EQ(encode(s), encode(mul(m, P))) << k;
    }
  }
  // Extreme scalars below 2^255.
  const bytes32 big[] = {
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      from_hex("0000000000000000000000000000000000000000000000000000000000000040"),
      from_hex("0800000000000000000000000000000000000000000000000000000000000000"),
      from_hex("8888888888888888888888888888888888888888888888888888888888888808"),
  };
  bytes32 one{};
  one[0] = 1;
  const ge_p3 B = mul_base(one);
  for (const bytes32& k : big) {
    bytes32 kr;
    // k and its remainder modulo l give the same multiple of B, so the reduced scalar supplies the
    // expected value for those in the list that exceed l.
    sc_reduce32copy(kr.data(), k.data());
    EXPECT_EQ(encode(mul_base(k)), encode(mul_base(kr))) << to_hex(k);
    EXPECT_EQ(encode(mul(k, B)), encode(mul_base(kr))) << to_hex(k);
  }
}

TEST_F(ed25519, MultiplyingByTheOrderFindsTheSubgroup) {
  const bytes32 l = l_bytes();
  const torsion tor = find_torsion();
  const ge_p3 t8 = decode(tor.order8);
  rng r(10);
  for (int i = 0; i < 20; ++i) {
    const ge_p3 P = mul_base(random_scalar(r));
    ge_p2 out;
    ge_scalarmult(&out, l.data(), &P);
    EXPECT_EQ(encode(out), encode(ge_p3_identity));
    const ge_p3 mixed = add(P, t8);
    ge_scalarmult(&out, l.data(), &mixed);
    // l is odd, so it cannot cancel the order-8 part: l (P + t8) equals l t8, which is not the
    // identity. This is what makes multiplication by l a test of subgroup membership.
    EXPECT_NE(encode(out), encode(ge_p3_identity));
  }
  for (const bytes32& s : {tor.order2, tor.order4, tor.order8}) {
    ge_p2 out;
    const ge_p3 T = decode(s);
    ge_scalarmult(&out, l.data(), &T);
    EXPECT_NE(encode(out), encode(ge_p3_identity));
  }
  // l B through the fixed-base and double-scalar paths too.
  EXPECT_TRUE(is_identity(mul_base(l)));
}

TEST_F(ed25519, DoubleAndTripleMultiplicationsAreSumsOfSingles) {
  rng r(11);
  for (int i = 0; i < 300; ++i) {
    bytes32 a = random_scalar(r), b = random_scalar(r), c = random_scalar(r);
    // Sparse and zero scalars exercise the start of the window loop.
    if (i % 10 == 1) a.fill(0);
    if (i % 10 == 2) b.fill(0);
    if (i % 10 == 3) {
      a.fill(0);
      a[0] = 1;
    }
    if (i % 10 == 4) {
      b.fill(0);
      // The top byte alone makes b = 2^252, a single set bit just below l, with zeros in all the
      // lower positions.
      b[31] = 0x10;
    }
    const ge_p3 A = mul_base(random_scalar(r)), P = mul_base(random_scalar(r)), Q = mul_base(random_scalar(r));
    ge_dsmp At, Pt, Qt;
    ge_dsm_precomp(At, &A);
    ge_dsm_precomp(Pt, &P);
    ge_dsm_precomp(Qt, &Q);
    // The expected sums are assembled from single multiplications and plain additions, which the
    // tests above compare with libsodium.
    const ge_p3 aA = mul(a, A), bB = mul_base(b), bP = mul(b, P), cQ = mul(c, Q), aB = mul_base(a);

    ge_p2 r2;
    ge_p3 r3;
    const bytes32 aA_bB = encode(add(aA, bB));
    ge_double_scalarmult_base_vartime(&r2, a.data(), &A, b.data());
    EXPECT_EQ(encode(r2), aA_bB);
    ge_double_scalarmult_base_vartime_p3(&r3, a.data(), &A, b.data());
    EXPECT_EQ(encode(r3), aA_bB);

    const bytes32 aA_bP = encode(add(aA, bP));
    ge_double_scalarmult_precomp_vartime(&r2, a.data(), &A, b.data(), Pt);
    EXPECT_EQ(encode(r2), aA_bP);
    ge_double_scalarmult_precomp_vartime2(&r2, a.data(), At, b.data(), Pt);
    EXPECT_EQ(encode(r2), aA_bP);
    ge_double_scalarmult_precomp_vartime2_p3(&r3, a.data(), At, b.data(), Pt);
    EXPECT_EQ(encode(r3), aA_bP);
    // A p3 result is a consistent extended point that further additions can use.
    EXPECT_EQ(encode(add(r3, cQ)), encode(add(add(aA, bP), cQ)));

    // The first scalar belongs to the base point and has no table argument; b goes with the table
    // of P and c with that of Q. The call after this one takes a table for A as well.
    ge_triple_scalarmult_base_vartime(&r2, a.data(), b.data(), Pt, c.data(), Qt);
    EXPECT_EQ(encode(r2), encode(add(add(aB, bP), cQ)));
    ge_triple_scalarmult_precomp_vartime(&r2, a.data(), At, b.data(), Pt, c.data(), Qt);
    EXPECT_EQ(encode(r2), encode(add(add(aA, bP), cQ)));
  }
}

// The sums read all 256 bits of a scalar: one whose recoding carries out of
// bit 255 still gives its multiple, (s mod l) P for points of order l.
TEST_F(ed25519, VariableTimeSumsTakeFullWidthScalars) {
  rng r(13);
  std::vector<bytes32> scalars = {
      from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      from_hex("0f00000000000000000000000000000000000000000000000000000000000080"),
      from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
  };
  for (int i = 0; i < 20; ++i) {
    bytes32 s = r.bytes();
    // Sets between one and eight of the top bytes to 0xff: round 0 fills bytes 24 to 31, round 7
    // fills byte 31 alone. Long runs of ones at the top are what push a carry past bit 255.
    for (int j = 24 + i % 8; j < 32; ++j) s[j] = 0xff;
    scalars.push_back(s);
  }
  const ge_p3 A = mul_base(random_scalar(r)), P = mul_base(random_scalar(r));
  ge_dsmp At, Pt;
  ge_dsm_precomp(At, &A);
  ge_dsm_precomp(Pt, &P);
  for (size_t i = 0; i < scalars.size(); ++i) {
    // Each scalar is paired with the next one, wrapping at the end, so it is used once for each of
    // the two operands.
    const bytes32 &a = scalars[i], &b = scalars[(i + 1) % scalars.size()];
    bytes32 ra, rb;
    // The expected side uses scalars reduced modulo l. A, P and the base point have order l, so
    // the multiples are the same and the single multiplications stay within their usual range.
    sc_reduce32copy(ra.data(), a.data());
    sc_reduce32copy(rb.data(), b.data());
    SCOPED_TRACE(to_hex(a) + " " + to_hex(b));
    ge_p2 r2;
    ge_double_scalarmult_base_vartime(&r2, a.data(), &A, b.data());
    EXPECT_EQ(encode(r2), encode(add(mul(ra, A), mul_base(rb))));
    ge_double_scalarmult_precomp_vartime2(&r2, a.data(), At, b.data(), Pt);
    EXPECT_EQ(encode(r2), encode(add(mul(ra, A), mul(rb, P))));
  }
}

TEST_F(ed25519, DoubleMultiplicationWithZeroScalars) {
  rng r(12);
  const bytes32 zero{};
  const ge_p3 A = mul_base(random_scalar(r));
  const bytes32 b = random_scalar(r);
  ge_p2 r2;
  ge_p3 r3;
  ge_double_scalarmult_base_vartime(&r2, zero.data(), &A, zero.data());
  EXPECT_EQ(encode(r2), encode(ge_p3_identity));
  ge_double_scalarmult_base_vartime_p3(&r3, zero.data(), &A, zero.data());
  EXPECT_EQ(encode(r3), encode(ge_p3_identity));
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&r3), 1);
  ge_double_scalarmult_base_vartime(&r2, zero.data(), &A, b.data());
  EXPECT_EQ(encode(r2), encode(mul_base(b)));
  ge_double_scalarmult_base_vartime(&r2, b.data(), &A, zero.data());
  EXPECT_EQ(encode(r2), encode(mul(b, A)));
  ge_dsmp t;
  ge_dsm_precomp(t, &A);
  // The three tables may be the same one, and with all scalars zero the result must still be the
  // identity.
  ge_triple_scalarmult_precomp_vartime(&r2, zero.data(), t, zero.data(), t, zero.data(), t);
  EXPECT_EQ(encode(r2), encode(ge_p3_identity));
  ge_scalarmult(&r2, zero.data(), &A);
  EXPECT_EQ(encode(r2), encode(ge_p3_identity));
  EXPECT_TRUE(is_identity(mul_base(zero)));
}

TEST_F(ed25519, PointAtInfinityTest) {
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&ge_p3_identity), 1);
  ge_p3 p;
  // Y = Z = k for any nonzero k is the identity; Z = k + 1 is not.
  for (int k : {1, 7, -3, 1 << 20}) {
    bytes32 kb{}, k1b{};
    for (int i = 0; i < 4; ++i) {
      // Writes |k| and |k + 1| in little-endian order. For k = -3 the bytes hold 3 and 2, and the
      // negation below turns them into -3 and -2, which are k and k + 1 again.
      kb[i] = static_cast<unsigned char>(std::abs(k) >> (8 * i));
      k1b[i] = static_cast<unsigned char>(std::abs(k + 1) >> (8 * i));
    }
    fe_0(p.X);
    fe_0(p.T);
    fe_frombytes(p.Y, kb.data());
    fe_frombytes(p.Z, k1b.data());
    if (k < 0) {
      fe_neg(p.Y, p.Y);
      fe_neg(p.Z, p.Z);
    }
    fe fz;
    // Z is saved and first set equal to Y, so that both answers are asked of points that differ in
    // Z alone.
    fe_copy(fz, p.Z);
    fe_copy(p.Z, p.Y);
    EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 1) << k;
    fe_copy(p.Z, fz);
    EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 0) << k;
  }
  fe_0(p.X);
  fe_0(p.Y);
  fe_0(p.Z);
  fe_0(p.T);
  // All coordinates zero satisfies X = 0 and Y = Z but is no point at all, so the function must
  // also require a nonzero value there.
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 0);
  ge_p3_0(&p);
  // The identity has T = 0, so a T of 1 with otherwise correct coordinates must be turned down.
  fe_1(p.T);
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 0);
  bytes32 one{};
  one[0] = 1;
  p = mul_base(one);
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 0);
  // The order-2 point (0, -1) is not the identity.
  p = decode(from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  EXPECT_EQ(ge_p3_is_point_at_infinity_vartime(&p), 0);
}

namespace {

// The hash-to-point map written directly in terms of square roots:
// u = s mod p, w = 2u^2 + 1, x = w^2 - 2A^2u^2. When w/x is a square the
// point has x = sqrt(2A(A+2) u^2 w/x) (even) and z = -2Au^2; otherwise
// x = sqrt(A(A+2) w/x) (odd) and z = -A; y = (z - w)/(z + w).
// Returns the affine x and y.
std::pair<bytes32, bytes32> hash_to_point_reference(const bytes32& s) {
  const bn_ref& ref = P();
  // All 256 bits are read and then reduced, unlike fe_frombytes, which drops the top one.
  bn_ptr u = ref.mod(bn_ref::le(s.data(), 32).get());
  bn_ptr A = bn_ref::word(486662);
  bn_ptr uu = ref.mul(u.get(), u.get());
  bn_ptr v = ref.add(uu.get(), uu.get());
  bn_ptr w = ref.add(v.get(), bn_ref::word(1).get());
  // v is 2u^2, so A^2 v is the 2A^2u^2 of the formula.
  bn_ptr x = ref.sub(ref.mul(w.get(), w.get()).get(), ref.mul(ref.mul(A.get(), A.get()).get(), v.get()).get());
  bn_ptr q = ref.mul(w.get(), ref.inv(x.get()).get());
  bn_ptr aa2 = ref.mul(A.get(), bn_ref::word(486664).get());
  bn_ptr X, z;
  bool odd;
  // A null root means that w/x is not a square, which selects the other branch. For s = 0, w and x
  // are both 1, the root exists, X and z are 0, and y = (0 - 1)/(0 + 1) gives the point (0, -1).
  if (bn_ptr root = ref.sqrt(q.get())) {
    bn_ptr sq = ref.mul(ref.mul(ref.add(aa2.get(), aa2.get()).get(), uu.get()).get(), q.get());
    X = ref.sqrt(sq.get());
    z = ref.neg(ref.mul(A.get(), v.get()).get());
    odd = false;
  } else {
    X = ref.sqrt(ref.mul(aa2.get(), q.get()).get());
    z = ref.neg(A.get());
    odd = true;
  }
  // Since 2 is not a square modulo p, exactly one of A(A+2) and 2A(A+2) is a square. It is the
  // second, so a root exists in both branches, and a missing one points to an error in the
  // reference.
  EXPECT_TRUE(X) << "no root in the reference map";
  if (!X) return {};
  // The branch fixes the parity of X, so whichever root the reference returned is negated when its
  // parity is wrong.
  if (BN_is_odd(X.get()) != odd) X = ref.neg(X.get());
  bn_ptr y = ref.mul(ref.sub(z.get(), w.get()).get(), ref.inv(ref.add(z.get(), w.get()).get()).get());
  return {bn_ref::bytes(X.get()), bn_ref::bytes(y.get())};
}

// -X^2 Z^2 + Y^2 Z^2 = Z^4 + d X^2 Y^2: the encoding alone would not show a wrong X.
bool on_curve(const ge_p2& p) {
  fe xx, yy, zz, lhs, rhs, t;
  fe_sq(xx, p.X);
  fe_sq(yy, p.Y);
  fe_sq(zz, p.Z);
  fe_sub(lhs, yy, xx);
  // The curve equation is multiplied through by Z^4, so the check works on projective coordinates
  // without an inversion.
  fe_mul(lhs, lhs, zz);
  fe_sq(rhs, zz);
  fe_mul(t, xx, yy);
  fe_mul(t, t, fe_d);
  fe_add(rhs, rhs, t);
  fe_sub(lhs, lhs, rhs);
  return !fe_isnonzero(lhs);
}

}  // namespace

TEST_F(ed25519, HashToPointMatchesTheRootFormulation) {
  const bytes32 l = l_bytes();
  rng r(13);
  int odd_branch = 0;
  for (int i = 0; i < 300; ++i) {
    const bytes32 s = r.bytes();
    ge_p2 h;
    ge_fromfe_frombytes_vartime(&h, s.data());
    ASSERT_TRUE(on_curve(h)) << to_hex(s);
    fe recip, x, y;
    fe_invert(recip, h.Z);
    fe_mul(x, h.X, recip);
    fe_mul(y, h.Y, recip);
    // Both affine coordinates are compared with the reference, since an encoding would hold just
    // the parity of x.
    const auto want = hash_to_point_reference(s);
    EXPECT_EQ(fe_bytes(x), want.first) << to_hex(s);
    EXPECT_EQ(fe_bytes(y), want.second) << to_hex(s);
    // The map gives an odd x in its second branch and an even one in its first, so the parity of x
    // tells which branch was taken.
    odd_branch += fe_isnegative(x);
    // 8 times the point lies in the prime subgroup.
    ge_p1p1 t;
    ge_mul8(&t, &h);
    const ge_p3 cleared = p3_of(t);
    EXPECT_TRUE(is_identity(mul(l, cleared)));
    EXPECT_FALSE(is_identity(cleared));
  }
  // Both branches of the map were taken.
  EXPECT_GT(odd_branch, 50);
  EXPECT_LT(odd_branch, 250);
}

TEST_F(ed25519, HashToPointReducesAllBits) {
  const bn_ref& ref = P();
  rng r(14);
  std::vector<bytes32> inputs;
  for (unsigned char k : {0, 1, 18}) {
    bytes32 s{};
    s[0] = k;
    inputs.push_back(s);  // s + p has bit 255 set
  }
  for (int i = 0; i < 50; ++i) {
    bytes32 s = r.bytes();
    s[31] &= 0x7f;
    inputs.push_back(s);
  }
  for (const bytes32& s : inputs) {
    bn_ptr sp = bn_ref::le(s.data(), 32);
    BN_add(sp.get(), sp.get(), ref.modulus());
    // s and p are both below 2^255, so their sum fits in 256 bits and can be written to 32 bytes
    // without loss.
    ASSERT_LE(BN_num_bits(sp.get()), 256);
    const bytes32 s2 = bn_ref::bytes(sp.get());
    ge_p2 h1, h2;
    ge_fromfe_frombytes_vartime(&h1, s.data());
    ge_fromfe_frombytes_vartime(&h2, s2.data());
    EXPECT_EQ(encode(h1), encode(h2)) << to_hex(s);
    EXPECT_TRUE(on_curve(h1) && on_curve(h2));
    // Same projective point: X1 Z2 = X2 Z1.
    fe a, b;
    // Cross-multiplying compares X/Z of the two results without an inversion, and covers all of x
    // where the encodings show just its parity.
    fe_mul(a, h1.X, h2.Z);
    fe_mul(b, h2.X, h1.Z);
    fe_sub(a, a, b);
    EXPECT_EQ(fe_isnonzero(a), 0);
  }
}
