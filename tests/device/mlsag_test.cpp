// MLSAG over key matrices, in the Full and the Simple forms.
#include <gtest/gtest.h>

#include <functional>

#include "rct_ring_fixtures.h"
#include "ringct/rct_test_util.h"

using namespace rct_test;
using rct::key;

namespace {

// Does not decode to a curve point. The undecodable-point test below needs that, because a valid
// but wrong point would only fail the signature equation and would not log a conversion error.
const key not_a_point = from_hex("0200000000000000000000000000000000000000000000000000000000000000");

// pk is indexed pk[column][row], a column being one ring member. xx holds one secret per row and
// belongs to the signer's column only.
struct matrix {
  rct::keyM pk;
  rct::keyV xx;
};

// Fills every cell with a random point whose secret is thrown away, then overwrites column `index`
// with real key pairs, so xx[j] opens pk[index][j] and no other column can be signed for. `index`
// must be below `cols`; it is not checked here.
matrix make_matrix(size_t cols, size_t rows, unsigned int index) {
  matrix mx;
  mx.pk = rct::keyM(cols, rct::keyV(rows));
  for (auto& col : mx.pk)
    for (key& k : col) k = rct::pkGen();
  mx.xx = rct::keyV(rows);
  for (size_t j = 0; j < rows; ++j) rct::skpkGen(mx.xx[j], mx.pk[index][j]);
  return mx;
}

class Mlsag : public RingctLogFixture {
 protected:
  hw::core::device_default dev;
  // gtest builds a new fixture for each test, so every test signs its own random message.
  key m = rct::skGen();
};

TEST_F(Mlsag, SimpleFormSignsAndVerifiesEveryPosition) {
  // Every signer position is tried for each ring size, so the first and last columns, where the
  // challenge chain wraps round, are covered too.
  for (size_t n : {2, 11, 16})
    for (unsigned int l = 0; l < n; ++l) {
      const ring_input in = make_input(n, l);
      const rct::mgSig sig = rct::proveRctMGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev);
      ASSERT_EQ(sig.II.size(), 1u);
      EXPECT_TRUE(rct::verRctMGSimple(m, sig, in.ring, in.Co)) << "n=" << n << " l=" << l;
      key other = m;
      // One flipped bit in the message, with ring, commitment and signature unchanged, so a
      // rejection can only come from the message being hashed in.
      other.bytes[0] ^= 1;
      EXPECT_FALSE(rct::verRctMGSimple(other, sig, in.ring, in.Co));
    }
}

// With 3 rows, dsRows of 0, 1 and 3 covers no key image, some rows and all rows. The recording
// device also pins the order of device calls: for dsRows = 1 that is one prepare, four hashes and
// one sign, six calls in all.
TEST_F(Mlsag, KeyImageRowsFromNoneToAll) {
  for (size_t dsRows : {0u, 1u, 3u}) {
    recording_device rec;
    const matrix mx = make_matrix(4, 3, 2);
    const rct::mgSig sig = rct::MLSAG_Gen(m, mx.pk, mx.xx, 2, dsRows, rec);
    EXPECT_EQ(sig.II.size(), dsRows);
    EXPECT_TRUE(rct::MLSAG_Ver(m, mx.pk, sig, dsRows)) << dsRows;
    // Key images in row order, then one hash per column, then one sign.
    std::vector<std::string> expected(dsRows, "mlsag_prepare");
    // The 4 is the column count given to make_matrix above; the two must change together.
    expected.insert(expected.end(), 4, "mlsag_hash");
    expected.push_back("mlsag_sign");
    EXPECT_EQ(rec.calls, expected);
    for (size_t j = 0; j < dsRows; ++j) {
      // The key image of row j is the row's secret times the hash-to-point of its public key,
      // taken from the signer's column 2. Only the first dsRows rows have one.
      EXPECT_EQ(sig.II[j], rct::scalarmultKey(hash_point(mx.pk[2][j]), mx.xx[j]));
    }
  }
}

TEST_F(Mlsag, ReorderedMatrixOrChangedSignatureFails) {
  const matrix mx = make_matrix(3, 2, 0);
  const rct::mgSig sig = rct::MLSAG_Gen(m, mx.pk, mx.xx, 0, 1, dev);
  ASSERT_TRUE(rct::MLSAG_Ver(m, mx.pk, sig, 1));

  // Columns 1 and 2 are both decoys. Swapping them leaves the set of keys the same, yet
  // verification fails because each column's challenge feeds the next one.
  rct::keyM swapped = mx.pk;
  std::swap(swapped[1], swapped[2]);
  EXPECT_FALSE(rct::MLSAG_Ver(m, swapped, sig, 1));
  rct::keyM moved = mx.pk;
  // Swaps two rows inside one decoy column, so the position of a key within its column counts as
  // well.
  std::swap(moved[1][0], moved[1][1]);
  EXPECT_FALSE(rct::MLSAG_Ver(m, moved, sig, 1));
  rct::mgSig other = sig;
  // The replacements here and for ss below are well formed, a real point and a reduced scalar.
  // They get past the format checks and fail in the challenge computation itself.
  other.II[0] = rct::pkGen();
  EXPECT_FALSE(rct::MLSAG_Ver(m, mx.pk, other, 1));
  other = sig;
  other.ss[2][1] = rct::skGen();
  EXPECT_FALSE(rct::MLSAG_Ver(m, mx.pk, other, 1));
}

// Every rejection returns plain false, so the logged text is what shows which check fired. The
// order matters because some kinds of damage break several rules at once, and the first check that
// applies must be the one reported.
TEST_F(Mlsag, VerifierShapeChecksInOrder) {
  const matrix mx = make_matrix(3, 2, 1);
  const rct::mgSig sig = rct::MLSAG_Gen(m, mx.pk, mx.xx, 1, 1, dev);
  ringct_lines();
  struct bad_case {
    const char* expected;
    size_t dsRows;
    std::function<void(rct::keyM&, rct::mgSig&)> apply;
  };
  // Shrinking pk to one column also leaves ss with too many columns, and clearing pk[0] also makes
  // the matrix ragged, yet the earlier message is expected. For dsRows = 3 the key images are
  // padded to 3, otherwise their count would be refused before the comparison with the 2 rows.
  // rct::L is the group order, the smallest value that is not a reduced scalar (valid ones run
  // from 0 to L - 1).
  const bad_case cases[] = {
      {"Signature must contain more than one public key", 1, [](rct::keyM& pk, rct::mgSig&) { pk.resize(1); }},
      {"Bad total row number", 1, [](rct::keyM& pk, rct::mgSig&) { pk[0].clear(); }},
      {"Bad public key matrix dimensions", 1, [](rct::keyM& pk, rct::mgSig&) { pk[2].pop_back(); }},
      {"Wrong number of key images present", 1, [](rct::keyM&, rct::mgSig& s) { s.II.clear(); }},
      {"Bad scalar matrix dimensions", 1, [](rct::keyM&, rct::mgSig& s) { s.ss.pop_back(); }},
      {"Bad scalar matrix dimensions", 1, [](rct::keyM&, rct::mgSig& s) { s.ss[1].pop_back(); }},
      {"Non-double-spend rows cannot exceed total rows", 3,
       [](rct::keyM&, rct::mgSig& s) { s.II.resize(3, rct::pkGen()); }},
      {"Bad signature scalar", 1, [](rct::keyM&, rct::mgSig& s) { s.ss[2][1] = rct::L; }},
      {"Bad initial signature hash", 1, [](rct::keyM&, rct::mgSig& s) { s.cc = rct::L; }},
      {"Bad key image", 1, [](rct::keyM&, rct::mgSig& s) { s.II[0] = rct::I; }},
  };
  for (const bad_case& bc : cases) {
    // Fresh copies for each case, so the damage of one does not carry into the next.
    rct::keyM pk = mx.pk;
    rct::mgSig s = sig;
    bc.apply(pk, s);
    EXPECT_FALSE(rct::MLSAG_Ver(m, pk, s, bc.dsRows)) << bc.expected;
    EXPECT_EQ(last_ringct_error(), bc.expected);
  }
}

// Where the verifier returns false, the signer throws on a bad shape. Each call breaks one
// argument of an otherwise usable 3-column, 2-row matrix, or replaces the matrix.
TEST_F(Mlsag, SignerRejectsBadDimensions) {
  const matrix mx = make_matrix(3, 2, 0);
  const matrix one = make_matrix(1, 2, 0);
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, one.pk, one.xx, 0, 1, dev); }, "Error! What is c if cols = 1!");
  // A one-column signature cannot be verified either.
  rct::mgSig sig = rct::MLSAG_Gen(m, mx.pk, mx.xx, 0, 1, dev);
  EXPECT_FALSE(rct::MLSAG_Ver(m, one.pk, sig, 1));
  EXPECT_EQ(last_ringct_error(), "Signature must contain more than one public key");

  // With 3 columns the valid indices are 0 to 2, so 3 is the first one outside.
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, mx.pk, mx.xx, 3, 1, dev); }, "Index out of range");
  // Two columns, enough to pass the column check, but with no rows in them.
  rct::keyM empty(2);
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, empty, {}, 0, 0, dev); }, "Empty pk");
  rct::keyM ragged = mx.pk;
  ragged[1].push_back(rct::pkGen());
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, ragged, mx.xx, 0, 1, dev); }, "pk is not rectangular");
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, mx.pk, {mx.xx[0]}, 0, 1, dev); }, "Bad xx size");
  // All xx entries are present here; dsRows = 3 exceeds the 2 rows.
  expect_ringct_throw([&] { rct::MLSAG_Gen(m, mx.pk, mx.xx, 0, 3, dev); }, "Bad dsRows size");
  expect_ringct_throw([&] { rct::proveRctMGSimple(m, {}, {}, rct::Z, rct::pkGen(), 0, dev); }, "Empty pubs");
}

// Full form: pubs[member][input], one secret per input, fee commitment F.
struct full_case {
  rct::ctkeyM pubs;
  rct::ctkeyV inSk, outSk, outPk;
  key F;
  unsigned int index;
};

// Builds ring columns of random decoys, then puts the real inputs in column `index`. in_amounts
// needs at least `inputs` entries and `index` must be below `members`. Whether the amounts balance
// is left to the caller, which lets a test build an unbalanced case.
full_case make_full(size_t members, size_t inputs, unsigned int index, std::vector<rct::tvk_amount> in_amounts,
                    std::vector<rct::tvk_amount> out_amounts, rct::tvk_amount fee) {
  full_case fc;
  fc.index = index;
  fc.pubs = rct::ctkeyM(members, rct::ctkeyV(inputs));
  for (auto& col : fc.pubs)
    for (auto& k : col) k = {rct::pkGen(), rct::pkGen()};
  for (size_t j = 0; j < inputs; ++j) {
    rct::ctkey sk, pk;
    std::tie(sk, pk) = rct::ctskpkGen(in_amounts[j]);
    fc.inSk.push_back(sk);
    fc.pubs[index][j] = pk;
  }
  for (rct::tvk_amount a : out_amounts) {
    rct::ctkey sk, pk;
    std::tie(sk, pk) = rct::ctskpkGen(a);
    fc.outSk.push_back(sk);
    fc.outPk.push_back(pk);
  }
  // The fee commitment has no blinding part, so anyone who knows the fee can recompute it.
  fc.F = rct::scalarmultH(rct::d2h(fee));
  return fc;
}

TEST_F(Mlsag, FullFormBalancesInputsOutputsAndFee) {
  struct shape {
    size_t members, inputs;
    unsigned int index;
    std::vector<rct::tvk_amount> ins, outs;
    rct::tvk_amount fee;
  };
  // Each shape balances: 50 + 70 = 100 + 15 + 5, then 40 = 0 + 40, then 40 = 30 + 10 + 0.
  const shape shapes[] = {
      {3, 2, 1, {50, 70}, {100, 15}, 5},
      {2, 1, 0, {40}, {}, 40},  // no outputs: the fee row still counts
      {4, 1, 3, {40}, {30, 10}, 0},
  };
  for (const shape& sh : shapes) {
    full_case fc = make_full(sh.members, sh.inputs, sh.index, sh.ins, sh.outs, sh.fee);
    const rct::mgSig sig = rct::proveRctMG(m, fc.pubs, fc.inSk, fc.outSk, fc.outPk, fc.index, fc.F, dev);
    EXPECT_EQ(sig.II.size(), sh.inputs);
    // One row per input plus a last row for the balance of commitments. The first shape has 2 key
    // images but 3 scalars per column, since the balance row has no key image.
    EXPECT_EQ(sig.ss[0].size(), sh.inputs + 1);
    EXPECT_TRUE(rct::verRctMG(sig, fc.pubs, fc.outPk, fc.F, m));
    EXPECT_FALSE(rct::verRctMG(sig, fc.pubs, fc.outPk, rct::scalarmultH(rct::d2h(sh.fee + 1)), m));
  }
  // Amounts that do not balance cannot be signed into a valid signature.
  full_case bad = make_full(2, 1, 0, {40}, {30}, 5);
  // 40 in against 30 + 5 out leaves 5 over. Signing does not throw on this; the imbalance shows
  // only when the result is verified.
  const rct::mgSig sig = rct::proveRctMG(m, bad.pubs, bad.inSk, bad.outSk, bad.outPk, 0, bad.F, dev);
  EXPECT_FALSE(rct::verRctMG(sig, bad.pubs, bad.outPk, bad.F, m));
}

TEST_F(Mlsag, FullFormArgumentChecks) {
  full_case fc = make_full(2, 2, 0, {5, 5}, {10}, 0);
  expect_ringct_throw([&] { rct::proveRctMG(m, {}, fc.inSk, fc.outSk, fc.outPk, 0, fc.F, dev); }, "Empty pubs");
  // Two ring members without any inputs count as empty, just as having no members does.
  expect_ringct_throw([&] { rct::proveRctMG(m, rct::ctkeyM(2), fc.inSk, fc.outSk, fc.outPk, 0, fc.F, dev); },
                      "Empty pubs");
  rct::ctkeyM ragged = fc.pubs;
  ragged[1].pop_back();
  expect_ringct_throw([&] { rct::proveRctMG(m, ragged, fc.inSk, fc.outSk, fc.outPk, 0, fc.F, dev); },
                      "pubs is not rectangular");
  expect_ringct_throw([&] { rct::proveRctMG(m, fc.pubs, {fc.inSk[0]}, fc.outSk, fc.outPk, 0, fc.F, dev); },
                      "Bad inSk size");
  expect_ringct_throw([&] { rct::proveRctMG(m, fc.pubs, fc.inSk, {}, fc.outPk, 0, fc.F, dev); },
                      "Bad outSk/outPk size");

  const rct::mgSig sig = rct::proveRctMG(m, fc.pubs, fc.inSk, fc.outSk, fc.outPk, 0, fc.F, dev);
  // The verifier meets the same malformed rings as the signer above, but reports them by false and
  // a log line, not by an exception.
  EXPECT_FALSE(rct::verRctMG(sig, ragged, fc.outPk, fc.F, m));
  EXPECT_EQ(last_ringct_error(), "pubs is not rectangular");
  EXPECT_FALSE(rct::verRctMG(sig, {}, fc.outPk, fc.F, m));
  EXPECT_EQ(last_ringct_error(), "Empty pubs");
}

TEST_F(Mlsag, SimpleVerifierNeverThrowsOnUndecodablePoints) {
  const ring_input in = make_input(3, 1);
  const rct::mgSig sig = rct::proveRctMGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev);
  // Takes what has been captured since the last call and keeps the "verify" lines, so each
  // comparison below sees only the lines of the call just before it.
  auto verify_lines = [&] {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "verify") out.push_back(r.message);
    return out;
  };
  // Discards whatever signing may have logged.
  verify_lines();
  EXPECT_FALSE(rct::verRctMGSimple(m, sig, in.ring, not_a_point));
  EXPECT_EQ(verify_lines(), std::vector<std::string>{"point conv failed"});
  rct::ctkeyV ring = in.ring;
  ring[2].mask = not_a_point;
  EXPECT_FALSE(rct::verRctMGSimple(m, sig, ring, in.Co));
  EXPECT_EQ(verify_lines(), std::vector<std::string>{"point conv failed"});
  // Restores the good mask first, so the bad destination key is the only fault in this ring.
  ring = in.ring;
  ring[0].dest = not_a_point;
  EXPECT_FALSE(rct::verRctMGSimple(m, sig, ring, in.Co));
  // An empty ring is refused with false as well, not with an exception.
  EXPECT_FALSE(rct::verRctMGSimple(m, sig, {}, in.Co));
}

}  // namespace
