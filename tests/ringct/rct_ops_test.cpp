// RingCT key algebra, commitments, hashes and amount encoding.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "crypto/hash.h"
#include "rct_test_util.h"

using namespace rct_test;

namespace {

// y = 2 is not on the curve; y = p is not canonical.
const rct::key bad1 = from_hex("0200000000000000000000000000000000000000000000000000000000000000");
const rct::key bad2 = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
// y = p - 1, that is -1: the point (0, -1), whose double is the identity.
const rct::key order2 = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const rct::key order4 = from_hex("0000000000000000000000000000000000000000000000000000000000000000");

// A point of order 8: L times a point outside the subgroup.
rct::key order8() {
  scalars s(99);
  for (;;) {
    rct::key k = s.next();
    ge_p3 p;
    if (ge_frombytes_vartime(&p, k.bytes) != 0) continue;
    // Multiplying by L removes the prime-order part of k and leaves a point whose order divides 8.
    const rct::key t = rct::scalarmultKey(k, rct::L);
    ge_p3 tp;
    ge_frombytes_vartime(&tp, t.bytes);
    ge_p2 t2;
    ge_p3_to_p2(&t2, &tp);
    ge_p1p1 d;
    ge_p2_dbl(&d, &t2);
    ge_p1p1_to_p2(&t2, &d);
    ge_p2_dbl(&d, &t2);
    ge_p1p1_to_p2(&t2, &d);
    rct::key four;
    ge_tobytes(four.bytes, &t2);
    // t2 now holds 4t. If that is not the identity, the order of t does not divide 4 and must be
    // 8. Otherwise the next candidate is tried; half of all curve points qualify, so the loop ends
    // quickly.
    if (four != rct::I) return t;
  }
}

// Reference digest taken straight from the C function, so the key-based wrappers are not compared
// with themselves.
rct::key fast_hash(const void* data, size_t n) {
  rct::key h;
  ::cn_fast_hash(data, n, reinterpret_cast<char*>(h.bytes));
  return h;
}

// Works on a by-value copy; the caller's digest stays unreduced.
rct::key reduced(rct::key k) {
  sc_reduce32(k.bytes);
  return k;
}

class rct_ops : public RingctLogFixture {};

}  // namespace

TEST_F(rct_ops, ConstantsAreExact) {
  EXPECT_EQ(to_hex(rct::G), "5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_EQ(to_hex(rct::H), "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  EXPECT_EQ(to_hex(rct::L), "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  EXPECT_EQ(to_hex(rct::INV_EIGHT), "792fdce229e50661d0da1c7db39dd30700000000000000000000000000000006");
  EXPECT_EQ(to_hex(rct::identity()), "0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(to_hex(rct::zero()), std::string(64, '0'));
  rct::key one;
  // Checks the pinned inverse by its definition, 8 * (1/8) = 1 mod L.
  sc_mul(one.bytes, rct::INV_EIGHT.bytes, rct::EIGHT.bytes);
  EXPECT_EQ(one, rct::I);
  EXPECT_EQ(rct::scalarmultBase(rct::I), rct::G);
  EXPECT_EQ(rct::scalarmultH(rct::I), rct::H);
  rct::key l = rct::L;
  // L itself must reduce to zero, the one multiple of L in the reduced range.
  sc_reduce32(l.bytes);
  EXPECT_EQ(l, rct::Z);
}

TEST_F(rct_ops, ZeroCommitments) {
  // The table holds 0 and then d * 10^k for d = 1..9 in rising order, so that amount sits at index
  // 9k + d: 10 is at 9 + 1 = 10, and 9 * 10^18 at 9 * 18 + 9 = 171. The last entry is 10^19, as 2
  // * 10^19 no longer fits in 64 bits.
  const auto& table = rct::zero_commitments();
  EXPECT_EQ(table.front().amount, 0u);
  EXPECT_EQ(table[1].amount, 1u);
  EXPECT_EQ(table[10].amount, 10u);
  EXPECT_EQ(table[171].amount, 9000000000000000000ull);
  EXPECT_EQ(table.back().amount, 10000000000000000000ull);
  for (size_t i = 1; i < table.size(); ++i) ASSERT_LT(table[i - 1].amount, table[i].amount);
  // Every entry is G + a H, computed here by the double multiplication.
  for (const auto& z : table) EXPECT_EQ(z.commitment, rct::commit(z.amount, rct::I)) << z.amount;
  // Each round amount finds its own entry; its neighbours, and amounts with zeros but more than one digit, are not
  // on the table.
  for (const auto& z : table) {
    ASSERT_EQ(rct::zeroCommit(z.amount), z.commitment) << z.amount;
    // For amount 0 the subtraction would wrap around to 2^64 - 1.
    if (z.amount > 1) {
      ASSERT_EQ(rct::zeroCommit(z.amount - 1), rct::commit(z.amount - 1, rct::I)) << z.amount;
    }
    ASSERT_EQ(rct::zeroCommit(z.amount + 1), rct::commit(z.amount + 1, rct::I)) << z.amount;
  }
  for (const rct::tvk_amount a : {110ull, 1200ull, 9000000000000000010ull, 18446744073709551610ull})
    EXPECT_EQ(rct::zeroCommit(a), rct::commit(a, rct::I)) << a;

  // No H part is left for amount 0, so the commitment is the mask 1 on G.
  EXPECT_EQ(rct::zeroCommit(0), rct::G);
  EXPECT_EQ(rct::zeroCommit(1), rct::addKeys(rct::G, rct::H));
  EXPECT_EQ(rct::zeroCommit(11), rct::commit(11, rct::I));
  EXPECT_EQ(rct::zeroCommit(10000000000000000000ull), rct::commit(10000000000000000000ull, rct::I));
  EXPECT_EQ(rct::zeroCommit(~0ull), rct::commit(~0ull, rct::I));
  EXPECT_EQ(rct::zeroCommit(123456789), rct::addKeys(rct::G, rct::scalarmultH(rct::d2h(123456789))));
}

TEST_F(rct_ops, ZeroCommitOffTheTable) {
  // Every hex digit position, every digit value, zero digits between others, and the top bit.
  const rct::tvk_amount amounts[] = {0x2b,
                                     15,
                                     16,
                                     17,
                                     0xf0,
                                     0x100,
                                     0xfff,
                                     0x1000000000000000ull,
                                     0x8000000000000000ull,
                                     0xfedcba9876543210ull,
                                     0x0123456789abcdefull,
                                     0xf0f0f0f0f0f0f0f1ull,
                                     10000000000000000001ull,
                                     123456789012345ull};
  // The expected value is put together from scalarmultH and addKeys, so it does not lean on
  // rct::commit.
  for (rct::tvk_amount a : amounts)
    EXPECT_EQ(rct::zeroCommit(a), rct::addKeys(rct::G, rct::scalarmultH(rct::d2h(a)))) << a;
}

TEST_F(rct_ops, ZeroCommitByteDigits) {
  // The sum takes one table entry per non-zero byte: every power of two, every byte position at its smallest and
  // largest digit, and runs of full bytes next to empty ones.
  std::vector<rct::tvk_amount> amounts = {
      0xff, 0x1ff, 0xff00, 0xff00ff00ff00ff00ull, 0x00ff00ff00ff00ffull, 0x0100000000000001ull, ~0ull - 1};
  // 1ull matters here: shifting a plain int by 32 or more is undefined.
  for (int bit = 0; bit < 64; ++bit) amounts.push_back(1ull << bit);
  for (int byte = 0; byte < 8; ++byte) {
    // Shifting by 8 * byte moves one digit through all eight positions; 0xff at byte 7 is
    // 0xff00000000000000, a sum with a single non-zero byte.
    amounts.push_back(0x01ull << (8 * byte));
    amounts.push_back(0xffull << (8 * byte));
    amounts.push_back(0x80ull << (8 * byte));
  }
  for (rct::tvk_amount a : amounts) ASSERT_EQ(rct::zeroCommit(a), rct::commit(a, rct::I)) << a;
}

TEST_F(rct_ops, ZeroCommitOfManyAmounts) {
  // Off the table the point is encoded through a variable-time inversion: random amounts of every width give it
  // denominators of every shape, each held to the constant-time path.
  std::mt19937_64 gen(5);
  for (int i = 0; i < 300; ++i) {
    // The shift narrows the 64-bit draw to at most 64 - i % 64 bits, so i = 63 yields 0 or 1. With
    // 300 rounds each width comes up at least four times. The fixed seed makes mt19937_64 give the
    // same amounts on each run.
    const rct::tvk_amount a = gen() >> (i % 64);
    ASSERT_EQ(rct::zeroCommit(a), rct::commit(a, rct::I)) << a;
  }
}

TEST_F(rct_ops, CommitmentsPutTheMaskOnG) {
  scalars s(1);
  for (int i = 0; i < 20; ++i) {
    const rct::key a = s.next();
    const rct::tvk_amount v = 1000003ull * static_cast<unsigned>(i) + 7;
    rct::key c;
    // With amount 0 the H term vanishes and only the mask times G remains.
    rct::genC(c, a, 0);
    EXPECT_EQ(c, rct::scalarmultBase(a));
    rct::genC(c, a, v);
    // Fixes which generator takes which value: mask on G, amount on H. Swapped generators would
    // fail here, as a and v differ.
    EXPECT_EQ(c, rct::addKeys(rct::scalarmultBase(a), rct::scalarmultH(rct::d2h(v))));
    EXPECT_EQ(rct::commit(v, a), c);
    EXPECT_EQ(rct::commit(v, rct::I), rct::zeroCommit(v));
  }
}

TEST_F(rct_ops, MultiplicationsAndSums) {
  scalars s(2);
  const rct::key a = s.next(), b = s.next(), c = s.next();
  const rct::key A = rct::scalarmultBase(s.next()), B = rct::scalarmultBase(s.next()),
                 C = rct::scalarmultBase(s.next());

  rct::key lp1 = rct::L;
  // The low byte of L is ed, so adding 1 gives ee without a carry. L * G is the identity, hence (L
  // + 1) * G = G.
  lp1.bytes[0] += 1;
  EXPECT_EQ(rct::scalarmultBase(lp1), rct::G);
  rct::key out;
  rct::scalarmultBase(out, lp1);
  EXPECT_EQ(out, rct::G);

  const rct::key aA = rct::scalarmultKey(A, a), bB = rct::scalarmultKey(B, b), cC = rct::scalarmultKey(C, c);
  rct::scalarmultKey(out, A, a);
  EXPECT_EQ(out, aA);
  const rct::key aG = rct::scalarmultBase(a);
  EXPECT_EQ(rct::scalarmultKey(rct::G, a), aG);

  rct::key sum;
  // addKeys2 computes aG + bB, while addKeys1 below has no scalar for B and computes aG + B.
  rct::addKeys2(sum, a, b, B);
  EXPECT_EQ(sum, rct::addKeys(aG, bB));
  rct::addKeys1(sum, a, B);
  EXPECT_EQ(sum, rct::addKeys(aG, B));

  ge_dsmp At, Bt, Ct;
  // The variants taking a ge_dsmp read multiples prepared by precomp, which must therefore run
  // first for each point.
  rct::precomp(At, A);
  rct::precomp(Bt, B);
  rct::precomp(Ct, C);
  // The first point is passed once as a key and once as a table; both overloads must give the same
  // sum.
  rct::addKeys3(sum, a, A, b, Bt);
  EXPECT_EQ(sum, rct::addKeys(aA, bB));
  rct::addKeys3(sum, a, At, b, Bt);
  EXPECT_EQ(sum, rct::addKeys(aA, bB));
  // aGbBcC uses the base point for its first term and so takes two tables; aAbBcC takes three.
  rct::addKeys_aGbBcC(sum, a, b, Bt, c, Ct);
  EXPECT_EQ(sum, rct::addKeys(rct::keyV{aG, bB, cC}));
  rct::addKeys_aAbBcC(sum, a, At, b, Bt, c, Ct);
  EXPECT_EQ(sum, rct::addKeys(rct::keyV{aA, bB, cC}));

  rct::subKeys(out, sum, cC);
  EXPECT_EQ(out, rct::addKeys(aA, bB));
  rct::sumKeys(out, rct::keyV{aA, bB, cC});
  EXPECT_EQ(out, sum);
  // An empty sum is the identity, encoded like the scalar 1, which is why it equals rct::I.
  rct::sumKeys(out, {});
  EXPECT_EQ(out, rct::I);
  EXPECT_EQ(rct::addKeys(rct::keyV{}), rct::I);
  EXPECT_EQ(rct::addKeys(rct::keyV{A}), A);

  EXPECT_EQ(rct::scalarmult8(A), rct::scalarmultKey(A, rct::EIGHT));
  ge_p3 p8;
  // This overload hands back the decoded point, so it is encoded before the comparison.
  rct::scalarmult8(p8, A);
  rct::key e8;
  ge_p3_tobytes(e8.bytes, &p8);
  EXPECT_EQ(e8, rct::scalarmult8(A));
  // 8 times a point of order 8 is the identity.
  EXPECT_EQ(rct::scalarmult8(order8()), rct::I);
}

TEST_F(rct_ops, SubgroupTest) {
  scalars s(3);
  const rct::key t8 = order8();
  for (int i = 0; i < 10; ++i) {
    const rct::key P = rct::scalarmultBase(s.next());
    EXPECT_TRUE(rct::isInMainSubgroup(P));
    // Membership means L * P is the identity. For a mixed point P + T the product is L * T, and
    // since L leaves remainder 5 when divided by 8, that is 5T, which is not the identity for T of
    // order 2, 4 or 8.
    EXPECT_EQ(rct::scalarmultKey(P, rct::L), rct::I);
    for (const rct::key& T : {order2, order4, t8}) {
      const rct::key mixed = rct::addKeys(P, T);
      EXPECT_FALSE(rct::isInMainSubgroup(mixed));
      EXPECT_NE(rct::scalarmultKey(mixed, rct::L), rct::I);
    }
  }
  // The identity counts as a member of the subgroup.
  EXPECT_TRUE(rct::isInMainSubgroup(rct::I));
  for (const rct::key& T : {order2, order4, t8}) EXPECT_FALSE(rct::isInMainSubgroup(T)) << to_hex(T);
  ge_p3 p;
  // Bytes that do not decode, and a y that is not below p, give false here and not an exception.
  EXPECT_FALSE(rct::toPointCheckOrder(&p, bad1.bytes));
  EXPECT_FALSE(rct::toPointCheckOrder(&p, bad2.bytes));
  EXPECT_TRUE(rct::toPointCheckOrder(&p, rct::H.bytes));
  rct::key back;
  ge_p3_tobytes(back.bytes, &p);
  EXPECT_EQ(back, rct::H);  // the decoded point is left for the caller
  // Failed checks are silent, unlike the decoding failures in UndecodablePointsReportTheirSite,
  // which log a warning.
  EXPECT_TRUE(ringct_lines().empty());
}

TEST_F(rct_ops, EqualKeysComparesEveryByte) {
  rct::key a = rct::H, b = rct::H;
  EXPECT_TRUE(rct::equalKeys(a, b));
  // One bit in the last byte and later one in the first: a comparison that stops short at either
  // end would miss one of them.
  b.bytes[31] ^= 1;
  EXPECT_FALSE(rct::equalKeys(a, b));
  EXPECT_FALSE(a == b);
  b = a;
  b.bytes[0] ^= 0x80;
  EXPECT_FALSE(rct::equalKeys(a, b));
}

TEST_F(rct_ops, KeyMatrixInit) {
  // The first argument is the column length and the second the number of columns, so the outer
  // vector has 3 entries of 2 keys.
  const rct::keyM m = rct::keyMInit(2, 3);
  ASSERT_EQ(m.size(), 3u);
  for (const rct::keyV& col : m) {
    ASSERT_EQ(col.size(), 2u);
    for (const rct::key& k : col) EXPECT_EQ(k, rct::Z);
  }
}

TEST_F(rct_ops, UndecodablePointsReportTheirSite) {
  const rct::key good = rct::G, a = rct::I;
  rct::key out = rct::Z;
  ge_p3 p3;
  ge_dsmp t;
  rct::precomp(t, good);
  struct {
    // The number that ends the exception text and identifies the failing decode. Cases with two
    // bad operands show the order of decoding: addKeys and subKeys report the second operand
    // first, and the first only when the second is good.
    int site;
    std::function<void()> call;
  } cases[] = {
      {371, [&] { rct::scalarmultKey(out, bad1, a); }},
      {380, [&] { rct::scalarmultKey(bad1, a); }},
      {400, [&] { rct::scalarmult8(bad1); }},
      {415, [&] { rct::scalarmult8(p3, bad1); }},
      {434, [&] { rct::addKeys(out, bad1, bad2); }},
      {434, [&] { rct::addKeys(good, bad2); }},
      {435, [&] { rct::addKeys(out, bad1, good); }},
      {454,
       [&] {
         // A bad first element and a bad later one are reported under different numbers, as the
         // next case shows.
         rct::addKeys(rct::keyV{bad1, good});
       }},
      {457,
       [&] {
         rct::addKeys(rct::keyV{good, good, bad2});
       }},
      {-434, [&] { rct::sumKeys(out, rct::keyV{bad1}); }},
      {434, [&] { rct::addKeys1(out, a, bad1); }},
      {481, [&] { rct::addKeys2(out, a, a, bad1); }},
      {490, [&] { rct::precomp(t, bad2); }},
      {500, [&] { rct::addKeys3(out, a, bad1, a, t); }},
      {536, [&] { rct::subKeys(out, bad1, bad2); }},
      {537, [&] { rct::subKeys(out, bad1, good); }},
  };
  // A negative site: the operation has already stored a partial result.
  for (auto& c : cases) {
    const int site = c.site < 0 ? -c.site : c.site;
    const std::string text = "ge_frombytes_vartime failed at " + std::to_string(site);
    // Reset before each call so that a write by the failing operation can be seen.
    out = rct::Z;
    try {
      c.call();
      ADD_FAILURE() << "no exception for " << site;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
    const auto lines = ringct_lines();
    // Exactly one Warning per failure, with the same text as the exception.
    ASSERT_EQ(lines.size(), 1u) << site;
    EXPECT_EQ(lines[0].first, el::Level::Warning);
    EXPECT_EQ(lines[0].second, text);
    // A failed call must leave out as it was, zero. The exception is sumKeys, which stores the
    // identity before it reads its first element.
    EXPECT_EQ(out, c.site < 0 ? rct::I : rct::Z) << "output of " << site;
  }
  // sumKeys has stored the identity plus the elements before the bad one.
  EXPECT_THROW(rct::sumKeys(out, rct::keyV{good, good, bad1}), std::runtime_error);
  // Two good elements were added before the third failed, so out holds their sum.
  EXPECT_EQ(out, rct::addKeys(good, good));
}

TEST_F(rct_ops, FastHashesOfKeysAndVectors) {
  EXPECT_EQ(to_hex(rct::cn_fast_hash(rct::keyV{})), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(rct::cn_fast_hash(rct::ctkeyV{}), rct::cn_fast_hash(rct::keyV{}));
  // This is the digest above reduced mod L. Its top byte 70 means seven times L is taken off: 7 *
  // ed = 67b, so the first byte becomes c5 - 7b = 4a and the last one 00.
  EXPECT_EQ(to_hex(rct::hash_to_scalar(rct::keyV{})),
            "4a078e76cd41a3d3b534b83dc6f2ea2de500b653ca82273b7bfad8045d85a400");
  EXPECT_EQ(rct::hash_to_scalar(rct::ctkeyV{}), rct::hash_to_scalar(rct::keyV{}));

  scalars s(4);
  const rct::key a = s.next(), b = s.next();
  unsigned char buf[2048];
  std::memcpy(buf, a.bytes, 32);
  std::memcpy(buf + 32, b.bytes, 32);
  // Keys are hashed back to back with no length or separator: two keys are exactly 64 bytes.
  EXPECT_EQ(rct::cn_fast_hash(rct::keyV{a, b}), fast_hash(buf, 64));
  EXPECT_EQ(rct::hash_to_scalar(rct::keyV{a, b}), reduced(fast_hash(buf, 64)));
  // One ctkey holding a and b gives the same 64 bytes as the two keys in a row.
  EXPECT_EQ(rct::cn_fast_hash(rct::ctkeyV{{a, b}}), fast_hash(buf, 64));
  EXPECT_EQ(rct::hash_to_scalar(rct::ctkeyV{{a, b}}), reduced(fast_hash(buf, 64)));

  EXPECT_EQ(rct::cn_fast_hash(a), fast_hash(a.bytes, 32));
  EXPECT_EQ(rct::hash_to_scalar(a), reduced(fast_hash(a.bytes, 32)));
  rct::key h;
  rct::cn_fast_hash(h, a);
  EXPECT_EQ(h, fast_hash(a.bytes, 32));
  rct::hash_to_scalar(h, a);
  EXPECT_EQ(h, reduced(fast_hash(a.bytes, 32)));
  rct::cn_fast_hash(h, buf, 64);
  EXPECT_EQ(h, fast_hash(buf, 64));
  // Length 0 reads nothing from buf and equals the hash of an empty vector.
  rct::hash_to_scalar(h, buf, 0);
  EXPECT_EQ(h, rct::hash_to_scalar(rct::keyV{}));

  // Since 7 is odd, the pattern goes through all 256 byte values before it repeats, so a shifted
  // or misplaced read changes the digest.
  for (int i = 0; i < 2048; ++i) buf[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_EQ(rct::cn_fast_hash128(buf), fast_hash(buf, 128));
  EXPECT_EQ(rct::hash_to_scalar128(buf), reduced(fast_hash(buf, 128)));
  rct::key64 k64;
  // A key64 is 64 keys of 32 bytes, 2048 bytes in all, which fills buf exactly.
  std::memcpy(k64, buf, sizeof k64);
  EXPECT_EQ(rct::cn_fast_hash(k64), fast_hash(buf, 2048));
  EXPECT_EQ(rct::hash_to_scalar(k64), reduced(fast_hash(buf, 2048)));

  // A digest already below L comes back unchanged; a larger one is reduced.
  bool below = false, above = false;
  // L is just above 2^252, so about one digest in 16 lies below it. Up to 200 seeded tries leave
  // ample room to meet both cases, and the loop stops once it has.
  for (int i = 0; i < 200 && !(below && above); ++i) {
    const rct::key k = s.next();
    const rct::key d = rct::cn_fast_hash(k);
    if (sc_check(d.bytes) == 0) {
      below = true;
      EXPECT_EQ(rct::hash_to_scalar(k), d);
    } else {
      above = true;
      EXPECT_NE(rct::hash_to_scalar(k), d);
      // sc_check returns 0 for a scalar that is fully reduced.
      EXPECT_EQ(sc_check(rct::hash_to_scalar(k).bytes), 0);
    }
  }
  EXPECT_TRUE(below && above);
}

TEST_F(rct_ops, HashToPointLandsInTheSubgroup) {
  scalars s(5);
  for (int i = 0; i < 50; ++i) {
    const rct::key k = s.next();
    ge_p3 p;
    rct::hash_to_p3(p, k);
    rct::key e;
    ge_p3_tobytes(e.bytes, &p);
    EXPECT_TRUE(rct::isInMainSubgroup(e));
    // The identity also lies in the subgroup, so the check above would not catch it.
    EXPECT_NE(e, rct::I);
    // The same point as 8 times the map of the fast hash.
    const rct::key h = rct::cn_fast_hash(k);
    ge_p2 m;
    // The map alone can land outside the subgroup; the factor 8 applied below clears the
    // small-order part.
    ge_fromfe_frombytes_vartime(&m, h.bytes);
    rct::key me;
    ge_tobytes(me.bytes, &m);
    EXPECT_EQ(rct::scalarmult8(me), e);
  }
}

TEST_F(rct_ops, CommitmentMaskAndAmountEncodingKnownValues) {
  EXPECT_EQ(to_hex(rct::genCommitmentMask(rct::Z)), "51571a663e1e7ee49137889aa2d22e9d90cbb23b07ee12744fb18b8fda49e609");
  unsigned char buf[47];
  // Copies 15 characters without the terminating zero; 15 + 32 key bytes make up the 47 that are
  // hashed.
  std::memcpy(buf, "commitment_mask", 15);
  scalars s(6);
  const rct::key sk = s.next();
  std::memcpy(buf + 15, sk.bytes, 32);
  EXPECT_EQ(rct::genCommitmentMask(sk), reduced(fast_hash(buf, 47)));

  rct::ecdhTuple t{rct::Z, rct::Z};
  rct::ecdhEncode(t, rct::Z, true);
  // The short form encodes 8 bytes of the amount, so only the first 16 hex digits are compared.
  EXPECT_EQ(to_hex(t.amount).substr(0, 16), "4b1a48372e909474");
  EXPECT_EQ(t.mask, rct::Z);

  t = {rct::Z, rct::Z};
  rct::ecdhEncode(t, rct::Z, false);
  // The long form masks both fields, so mask and amount are each compared over all 32 bytes.
  EXPECT_EQ(to_hex(t.mask), "9b1529acb638f497d05677d7505d354b4ba6bc95484008f6362f93160ef3e503");
  EXPECT_EQ(to_hex(t.amount), "452b39133e70f803f488282d397a871ae39beb3001730c43eaa1f2eef9eb6a0e");
}

TEST_F(rct_ops, AmountEncodingRoundTrips) {
  scalars s(7);
  for (int i = 0; i < 30; ++i) {
    const rct::key secret = s.next();
    const rct::tvk_amount amount = h2d(s.next());

    rct::ecdhTuple t{s.next(), rct::d2h(amount)};
    // Fills bytes 8 to 31 with a8 to bf, a pattern in which any change would show. The short form
    // may touch only the first 8 bytes.
    for (int j = 8; j < 32; ++j) t.amount.bytes[j] = static_cast<unsigned char>(0xa0 + j);
    const rct::key high = t.amount;
    rct::ecdhEncode(t, secret, true);
    // The short form does not carry the mask: encoding clears it, and decoding derives it anew
    // from the secret, so the random mask given here is not recovered.
    EXPECT_EQ(t.mask, rct::Z);
    EXPECT_NE(rct::h2d(t.amount), amount);
    EXPECT_TRUE(std::equal(t.amount.bytes + 8, t.amount.bytes + 32, high.bytes + 8));
    rct::ecdhDecode(t, secret, true);
    EXPECT_EQ(rct::h2d(t.amount), amount);
    EXPECT_EQ(t.mask, rct::genCommitmentMask(secret));
    EXPECT_TRUE(std::equal(t.amount.bytes + 8, t.amount.bytes + 32, high.bytes + 8));

    const rct::key mask = s.next();
    rct::ecdhTuple f{mask, rct::d2h(amount)};
    rct::ecdhEncode(f, secret, false);
    // In the long form the mask travels in masked form and has to come back unchanged.
    EXPECT_NE(f.mask, mask);
    rct::ecdhDecode(f, secret, false);
    EXPECT_EQ(f.mask, mask);
    EXPECT_EQ(f.amount, rct::d2h(amount));
  }
}

TEST_F(rct_ops, RandomScalarsAndKeyPairs) {
  const rct::keyV v = rct::skvGen(3);
  ASSERT_EQ(v.size(), 3u);
  for (const rct::key& k : v) {
    EXPECT_EQ(sc_check(k.bytes), 0);
    EXPECT_EQ(sc_isnonzero(k.bytes), 1);
  }
  EXPECT_NE(v[0], v[1]);
  EXPECT_NE(v[1], v[2]);
  // Empties the log so that the single line expected below can come only from skvGen(0).
  ringct_lines();
  try {
    rct::skvGen(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "0 keys requested");
  }
  const auto lines = ringct_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, el::Level::Error);
  EXPECT_EQ(lines[0].second, "0 keys requested");

  rct::key sk, pk;
  rct::skpkGen(sk, pk);
  EXPECT_EQ(pk, rct::scalarmultBase(sk));
  const auto pair = rct::skpkGen();
  // The pair is ordered secret key first, public key second.
  EXPECT_EQ(std::get<1>(pair), rct::scalarmultBase(std::get<0>(pair)));
  EXPECT_NE(std::get<0>(pair), sk);
  EXPECT_TRUE(rct::isInMainSubgroup(rct::pkGen()));
  EXPECT_EQ(sc_check(rct::skGen().bytes), 0);

  for (int i = 0; i < 50; ++i) {
    // The results lie below the limit, so a limit of 1 leaves only 0. A limit of 0 has no valid
    // result and also gives 0.
    EXPECT_EQ(rct::randTvkAmount(1), 0u);
    EXPECT_EQ(rct::randTvkAmount(0), 0u);
    EXPECT_LT(rct::randTvkAmount(10), 10u);
  }

  for (rct::tvk_amount amount : {0ull, 1ull, 123456789ull}) {
    const auto ct = rct::ctskpkGen(amount);
    const rct::ctkey &s = std::get<0>(ct), &p = std::get<1>(ct);
    // dest is an ordinary key pair, while the public mask is a commitment to the amount under the
    // secret mask.
    EXPECT_EQ(p.dest, rct::scalarmultBase(s.dest));
    EXPECT_EQ(p.mask, rct::commit(amount, s.mask));
    if (amount == 0) {
      EXPECT_EQ(p.mask, rct::scalarmultBase(s.mask));
    }
  }
  const rct::key bH = rct::scalarmultH(rct::d2h(5));
  // This overload takes the amount already multiplied by H and adds the mask part: 5H + mask * G
  // is the commitment to 5.
  const auto ct = rct::ctskpkGen(bH);
  EXPECT_EQ(std::get<1>(ct).mask, rct::commit(5, std::get<0>(ct).mask));
  EXPECT_THROW(rct::ctskpkGen(bad1), std::runtime_error);
  // The undecodable point leaves one line in the log along with the exception.
  EXPECT_EQ(ringct_lines().size(), 1u);
}
