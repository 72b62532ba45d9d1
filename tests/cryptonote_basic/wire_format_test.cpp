// Binary form of transactions and blocks: exact bytes, tags, version rules, RingCT sections and the
// limits every reader and writer applies.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cryptonote_basic/tx_samples.h"
#include "ringct/rctSerialization.h"
#include "serialization/binary_utils.h"
#include "serialization/byte_helpers.h"

using namespace cryptonote;
using test_bytes::from_hex;
using test_bytes::to_hex;

namespace {

const char* const kMainGenesis =
    "013c01ff0001808086bdbacdd21a02421af214ad6673342f9a8bdf58b57a471787d00cab2df0c24f6168f055ecaa212101bacbc93b6a8e"
    "e21b336c908a00a05a258523f84ef5a333e11e475382c08b7c30";
const char* const kTestGenesis =
    "013c01ff00018080a7b9df87d502024eb467fd997cbbcb1f7dbfcff1f12bbefe04d1f701740cb2d787ad0a9d9c3758210160be0acb2095"
    "37a1223b9af7c38446e7769411ac1c4f19c42131e1c56ce5f379";

// Bytes of the RingCT base section and prunable section as the writer lays them out.
std::string prefix_bytes(const transaction& tx) {
  // Copying into the base type slices off signatures and RingCT data, so write picks the prefix
  // serializer alone.
  transaction_prefix p = tx;
  return samples::write(p);
}

// Writing comes first because it records unprunable_size in the object, even through a const
// reference. The result is meaningful only when a base section was written, which needs at least
// one input.
std::size_t prunable_bytes(const transaction& tx) {
  const std::string blob = samples::write(tx);
  return blob.size() - tx.unprunable_size;
}

}  // namespace

TEST(ChainTypes, DefaultAndNulledTransactionAreFiveBytes) {
  transaction tx;
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.rct_signatures.type, 0);
  EXPECT_EQ(tx.rct_signatures.txnFee, 0u);
  EXPECT_FALSE(tx.is_hash_valid() || tx.is_prunable_hash_valid() || tx.is_blob_size_valid() || tx.pruned);
  // One byte each for version, unlock time, input count, output count and extra length.
  EXPECT_EQ(zeld_test::to_hex(samples::write(tx)), "0100000000");

  samples::maker m(1);
  transaction r = m.rct(rct::RCTSigCLSAG, 2, 2, 11);
  r.set_hash(crypto::hash{});
  r.pruned = true;
  // Taken before set_null, because the point is that it resets the type, flags and sizes but
  // leaves the proof vectors, outPk and fee in place. They do not reach the wire, since the object
  // is back at version 1 with nothing in it.
  const auto clsags = r.rct_signatures.p.CLSAGs.size();
  const auto outpk = r.rct_signatures.outPk.size();
  const auto fee = r.rct_signatures.txnFee;
  r.set_null();
  EXPECT_EQ(r.rct_signatures.type, 0);
  EXPECT_EQ(r.rct_signatures.p.CLSAGs.size(), clsags);
  EXPECT_EQ(r.rct_signatures.outPk.size(), outpk);
  EXPECT_EQ(r.rct_signatures.txnFee, fee);
  EXPECT_FALSE(r.is_hash_valid() || r.pruned);
  EXPECT_EQ(r.prefix_size, 0u);
  EXPECT_EQ(zeld_test::to_hex(samples::write(r)), "0100000000");
}

TEST(ChainTypes, CopiesKeepOnlyValidCaches) {
  samples::maker m(2);
  transaction src = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  // Writing the field directly skips set_hash, so the validity flag stays off and a copy must not
  // report the hash as known.
  src.hash = m.bytes<crypto::hash>();  // bytes without a flag
  src.blob_size = 77;
  {
    transaction c(src);
    EXPECT_FALSE(c.is_hash_valid() || c.is_prunable_hash_valid() || c.is_blob_size_valid());
    transaction a;
    // The target starts with a valid hash; assignment from a source without one has to clear it,
    // or the old hash would describe the new content.
    a.set_hash(m.bytes<crypto::hash>());
    a = src;
    EXPECT_FALSE(a.is_hash_valid() || a.is_prunable_hash_valid() || a.is_blob_size_valid());
    EXPECT_EQ(samples::write(a), samples::write(src));
  }
  const crypto::hash h = m.bytes<crypto::hash>(), ph = m.bytes<crypto::hash>();
  src.set_hash(h);
  src.set_prunable_hash(ph);
  src.set_blob_size(1234);
  src.pruned = true;
  src.prefix_size = 10;
  src.unprunable_size = 20;
  // Pass 0 goes through the copy constructor and a temporary, pass 1 through plain copy
  // assignment; both must carry flags, sizes and proofs.
  for (int assign = 0; assign < 2; ++assign) {
    transaction c;
    if (assign)
      c = src;
    else
      c = transaction(src);
    ASSERT_TRUE(c.is_hash_valid() && c.is_prunable_hash_valid() && c.is_blob_size_valid());
    EXPECT_EQ(c.hash, h);
    EXPECT_EQ(c.prunable_hash, ph);
    EXPECT_EQ(c.blob_size, 1234u);
    EXPECT_TRUE(c.pruned);
    EXPECT_EQ(c.prefix_size, 10u);
    EXPECT_EQ(c.unprunable_size, 20u);
    EXPECT_EQ(c.rct_signatures.p.bulletproofs_plus.size(), 1u);
  }

  // A block and its miner transaction hold separate caches. First only the miner transaction is
  // valid, then only the block, and each state must survive the copy on its own.
  block b = m.block(3);
  b.miner_tx.set_hash(h);
  b.hash = ph;
  block c1(b);
  EXPECT_FALSE(c1.is_hash_valid());
  EXPECT_TRUE(c1.miner_tx.is_hash_valid());
  b.set_hash(ph);
  b.miner_tx.invalidate_hashes();
  block c2;
  c2 = b;
  EXPECT_TRUE(c2.is_hash_valid());
  EXPECT_EQ(c2.hash, ph);
  EXPECT_FALSE(c2.miner_tx.is_hash_valid());
  EXPECT_EQ(c2.tx_hashes, b.tx_hashes);
}

TEST(ChainTypes, SignatureSizeCountsKeyOffsetsOnly) {
  txin_to_key k;
  k.key_offsets.assign(11, 1);
  // The result is the number of ring members, not a byte size; inputs without key offsets give 0.
  EXPECT_EQ(transaction::get_signature_size(k), 11u);
  EXPECT_EQ(transaction::get_signature_size(txin_gen{5}), 0u);
  EXPECT_EQ(transaction::get_signature_size(txin_from_stake{}), 0u);
  EXPECT_EQ(transaction::get_signature_size(txin_to_script{}), 0u);
}

TEST(WireFormat, InputAndOutputTags) {
  struct in_case {
    txin_variant in;
    unsigned char tag;
  };
  const in_case ins[] = {{txin_gen{7}, 0xff},
                         {txin_to_script{}, 0x00},
                         {txin_to_scripthash{}, 0x01},
                         {txin_to_key{}, 0x02},
                         {txin_from_stake{}, 0x03}};
  for (const auto& c : ins) {
    transaction tx;
    tx.vin.push_back(c.in);
    const std::string blob = samples::write(tx);
    ASSERT_GE(blob.size(), 4u);
    // Version, unlock time and input count take one byte each here, so the first input's tag is at
    // index 3.
    EXPECT_EQ(static_cast<unsigned char>(blob[3]), c.tag);
    transaction back;
    const auto r = samples::read(blob, back);
    EXPECT_TRUE(r.ok && r.good && r.left == 0);
    EXPECT_EQ(back.vin[0].which(), c.in.which());
    EXPECT_EQ(samples::write(back), blob);
  }

  struct out_case {
    txout_target_variant target;
    unsigned char tag;
  };
  txout_to_stake stake;
  stake.principal = 1000;
  stake.term_days = 30;
  const out_case outs[] = {{txout_to_script{}, 0x00},
                           {txout_to_scripthash{}, 0x01},
                           {txout_to_key{}, 0x02},
                           {txout_to_tagged_key{}, 0x03},
                           {stake, 0x04}};
  for (const auto& c : outs) {
    transaction tx;
    tx.vout.push_back(tx_out{9, c.target});
    const std::string blob = samples::write(tx);
    EXPECT_EQ(static_cast<unsigned char>(blob[5]), c.tag);  // 01 00 00 | 01 | amount 09 | tag
    transaction back;
    const auto r = samples::read(blob, back);
    EXPECT_TRUE(r.ok && r.good && r.left == 0);
    EXPECT_EQ(back.vout[0].target.which(), c.target.which());
    EXPECT_EQ(samples::write(back), blob);
  }

  // Unknown tags: a 40-byte body of zeros is there, so only the tag can be refused.
  const std::string body(40, '\0');
  // Input tags 0x00 to 0x03 and 0xff are taken, which leaves this range. Unlike a refused version,
  // an unknown tag also puts the stream in a failed state, so good is false as well.
  for (int tag = 0x04; tag <= 0xfe; ++tag) {
    transaction tx;
    const auto r = samples::read(from_hex("01 00 01") + std::string(1, char(tag)) + body, tx);
    EXPECT_FALSE(r.ok || r.good) << tag;
  }
  // Outputs use 0x00 to 0x04, so here 0xff is unknown too, although it is a valid input tag.
  for (int tag = 0x05; tag <= 0xff; ++tag) {
    transaction tx;
    const auto r = samples::read(from_hex("01 00 00 01 09") + std::string(1, char(tag)) + body, tx);
    EXPECT_FALSE(r.ok || r.good) << tag;
  }
}

TEST(WireFormat, VersionsAndStakingFee) {
  // The neighbours of the accepted range 1 to 3.
  for (std::uint64_t v : {0, 4}) {
    transaction tx;
    tx.version = v;
    bool ok = true;
    const std::string blob = samples::write(tx, &ok);
    EXPECT_FALSE(ok);
    // The writer emits the version before checking it, so one byte is left in the blob after the
    // failure.
    EXPECT_EQ(zeld_test::to_hex(blob), v ? "04" : "00");
    transaction back;
    const auto r = samples::read(std::string(1, char(v)) + from_hex("00 00 00 00"), back);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.good);  // refused, not truncated
    // Only the version byte was consumed, out of five.
    EXPECT_EQ(r.left, 4u);
  }

  transaction tx;
  tx.version = 3;
  tx.unlock_time = 5;
  tx.staking_fee = 300;
  // The fee follows the unlock time as a varint: 300 = 2 * 128 + 44, so the bytes are 44 + 0x80 =
  // ac, then 02.
  EXPECT_EQ(zeld_test::to_hex(samples::write(tx)), "0305ac02000000");
  // The object still holds staking_fee 300, but version 2 has no such field and the writer leaves
  // it out.
  tx.version = 2;
  EXPECT_EQ(zeld_test::to_hex(samples::write(tx)), "0205000000");

  transaction back;
  // A stale value in a reused object: reading a version without the field must reset it to 0
  // rather than keep 99.
  back.staking_fee = 99;
  ASSERT_TRUE(samples::read(from_hex("0205000000"), back).ok);
  EXPECT_EQ(back.staking_fee, 0u);
  ASSERT_TRUE(samples::read(from_hex("0305ac02000000"), back).ok);
  EXPECT_EQ(back.staking_fee, 300u);
  back.staking_fee = 99;
  ASSERT_TRUE(samples::read(from_hex("0100000000"), back).ok);
  EXPECT_EQ(back.staking_fee, 0u);
}

TEST(WireFormat, StakeTermDaysFitsSixteenBits) {
  // Version 3, unlock time 0, fee 0, no inputs, one output with amount 1 and tag 04. After the 33
  // filler bytes, e8 07 is the principal: 104 + 7 * 128 = 1000.
  const std::string head = from_hex("03 00 00 00 01 01 04") + std::string(33, '\x11') + from_hex("e8 07");
  transaction tx;
  // ff ff 03 is 127 + 127 * 128 + 3 * 16384 = 65535, the largest term; the last 00 is the empty
  // extra.
  auto r = samples::read(head + from_hex("ff ff 03 00"), tx);
  ASSERT_TRUE(r.ok && r.left == 0);
  const auto& s = boost::get<txout_to_stake>(tx.vout[0].target);
  EXPECT_EQ(s.term_days, 65535);
  EXPECT_EQ(s.principal, 1000u);
  EXPECT_EQ(samples::write(tx), head + from_hex("ff ff 03 00"));
  // 80 80 04 is 4 * 16384 = 65536. It must fail instead of wrapping to a term of 0.
  r = samples::read(head + from_hex("80 80 04 00"), tx);
  EXPECT_FALSE(r.ok || r.good);
}

TEST(WireFormat, VersionOneSignatures) {
  samples::maker m(3);
  transaction cb = m.miner_tx(10, 1);
  bool ok = false;
  const std::string blob = samples::write(cb, &ok);
  EXPECT_TRUE(ok);
  // A generation input has no ring, so a v1 miner transaction is complete without signatures and
  // the prefix is the whole blob.
  EXPECT_EQ(blob, prefix_bytes(cb));
  EXPECT_EQ(cb.prefix_size, blob.size());
  EXPECT_EQ(cb.unprunable_size, blob.size());

  transaction tx = m.v1(3, 4);
  const std::string full = samples::write(tx, &ok);
  ASSERT_TRUE(ok);
  // 3 inputs with 4 ring members each make 12 signatures of 64 bytes.
  EXPECT_EQ(full.size(), prefix_bytes(tx).size() + 3 * 4 * 64);
  transaction back;
  ASSERT_TRUE(samples::read(full, back).ok);
  EXPECT_EQ(back.signatures.size(), 3u);
  EXPECT_EQ(samples::write(back), full);

  // Three ways to break the match with the inputs: one signature list too few, none at all, and
  // later one list shorter than its ring.
  tx.signatures.pop_back();
  samples::write(tx, &ok);
  EXPECT_FALSE(ok);
  tx.signatures.clear();
  samples::write(tx, &ok);
  EXPECT_FALSE(ok);  // key inputs need their signatures
  tx = m.v1(2, 4);
  tx.signatures[1].pop_back();
  samples::write(tx, &ok);
  EXPECT_FALSE(ok);

  // A pruned reader takes the prefix and leaves the signatures unread.
  transaction p;
  // Set before reading, the flag asks for the short form. The reader clears it again, so it has to
  // be set anew for each read.
  p.pruned = true;
  const auto r = samples::read(full, p);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(p.pruned);
  EXPECT_EQ(r.left, 3u * 4 * 64);
}

TEST(WireFormat, VersionTwoFraming) {
  samples::maker m(4);
  // Inputs and type 0: the base section is the type byte alone.
  transaction t0 = m.rct(0, 1, 2, 3);
  std::string blob = samples::write(t0);
  EXPECT_EQ(blob, prefix_bytes(t0) + std::string(1, '\0'));
  EXPECT_EQ(t0.unprunable_size, blob.size());

  transaction none = m.rct(rct::RCTSigCLSAG, 0, 2, 3);
  // A marker value: with no inputs the writer stops after the prefix, even for type 5, and must
  // not touch this size.
  none.unprunable_size = 4242;
  blob = samples::write(none);
  EXPECT_EQ(blob, prefix_bytes(none));
  EXPECT_EQ(none.unprunable_size, 4242u);  // no base section was written

  transaction cb = m.miner_tx(100, 2);
  blob = samples::write(cb);
  // The generation input counts as an input, so the type byte is written although the type is 0.
  EXPECT_EQ(blob, prefix_bytes(cb) + std::string(1, '\0'));
  transaction back;
  const auto r = samples::read(blob, back);
  EXPECT_TRUE(r.ok && r.left == 0);
  EXPECT_EQ(back.rct_signatures.type, 0);

  // Any type byte above 6 fails after that byte.
  for (int type = 7; type <= 255; ++type) {
    transaction t;
    // The 64 zero bytes behind the type would let a reader go on, so left == 64 shows that it
    // stopped at the type itself.
    const auto rr = samples::read(prefix_bytes(cb) + std::string(1, char(type)) + std::string(64, '\0'), t);
    EXPECT_FALSE(rr.ok) << type;
    EXPECT_EQ(rr.left, 64u) << type;
  }
}

TEST(WireFormat, RingCtSectionLayouts) {
  samples::maker m(5);
  // Bulletproof count: 4 fixed bytes for type 3, a varint for type 4.
  for (std::uint8_t type : {rct::RCTSigBulletproof, rct::RCTSigBulletproof2}) {
    transaction tx = m.rct(type, 1, 2, 4);
    const std::string blob = samples::write(tx);
    // The proof count is the first prunable field, so it starts at unprunable_size, which the
    // write above has just set.
    const std::string nbp = blob.substr(tx.unprunable_size, type == 3 ? 4 : 1);
    EXPECT_EQ(zeld_test::to_hex(nbp), type == 3 ? "01000000" : "01");
  }

  // ecdhInfo entries: 64 bytes for types 1-3, 8 for 4-6; outPk 32 each.
  for (std::uint8_t type = 1; type <= 6; ++type) {
    transaction one = m.rct(type, 1, 1, 2), three = m.rct(type, 1, 3, 2);
    // The random fees could have varints of different lengths. 1000 takes two bytes, which is the
    // fixed 2 in the sums below.
    one.rct_signatures.txnFee = three.rct_signatures.txnFee = 1000;
    samples::write(one);
    samples::write(three);
    // Types 1 to 3 carry a full mask and amount, later types 8 bytes of the amount; the 32 are the
    // output commitment.
    const std::size_t per_output = (type <= 3 ? 64 : 8) + 32;
    const std::size_t pseudo = type == rct::RCTSigSimple ? 32 : 0;
    EXPECT_EQ(one.unprunable_size - one.prefix_size, 1 + 2 + pseudo + per_output) << int(type);
    EXPECT_EQ(three.unprunable_size - three.prefix_size, 1 + 2 + pseudo + 3 * per_output) << int(type);
  }

  const std::size_t bp_body_fixed = 9 * 32, bpp_body_fixed = 6 * 32;
  // Type 5, 2 inputs, 3 outputs, ring 16: nbp, one proof with L of 8, 2 CLSAGs of 16 + 2 keys, 2 pseudo outputs.
  transaction t5 = m.rct(rct::RCTSigCLSAG, 2, 3, 16);
  // The sum is 1 + 288 + 514 + 1152 + 64 = 2019 bytes. Each of L and R has a one-byte length
  // before its 8 keys, while the CLSAG vectors have none because the ring size gives their length.
  EXPECT_EQ(prunable_bytes(t5), 1 + bp_body_fixed + 2 * (1 + 8 * 32) + 2 * (16 + 2) * 32 + 2 * 32);
  transaction t6 = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  EXPECT_EQ(prunable_bytes(t6), 1 + bpp_body_fixed + 2 * (1 + 7 * 32) + 2 * (16 + 2) * 32 + 2 * 32);
  // Type 1, 2 inputs, ring 11: one MLSAG of 11 rows of 3 keys; type 2 one per input of 11 rows of 2.
  transaction t1 = m.rct(rct::RCTSigFull, 2, 1, 11);
  // One range signature is 193 keys, or 6176 bytes. The MLSAG adds 11 rows of 3 keys and the
  // closing cc.
  EXPECT_EQ(prunable_bytes(t1), 6176 + (11 * 3 * 32 + 32));
  transaction t2 = m.rct(rct::RCTSigSimple, 2, 1, 11);
  // Two MLSAGs of 22 keys plus cc make 2 * 736 = 1472 bytes. The pseudo outputs of type 2 are in
  // the base section and so do not count here.
  EXPECT_EQ(prunable_bytes(t2), 6176 + 2 * (11 * 2 * 32 + 32));
}

TEST(WireFormat, ProofCountsAndShapesAreChecked) {
  samples::maker m(6);
  struct shape_case {
    const char* what;
    std::uint8_t type;
    std::size_t outputs;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(rct::rctSigPrunable&);
  };
  // With 2 outputs L holds 7 keys; removing one from both L and R leaves 6, which covers 2^0 = 1
  // output. With 3 outputs the step from 8 to 7 leaves room for 2. Equal lengths alone are
  // therefore not enough.
  const shape_case cases[] = {
      {"empty L", 4, 1, [](rct::rctSigPrunable& p) { p.bulletproofs[0].L.clear(), p.bulletproofs[0].R.clear(); }},
      {"L/R differ", 5, 1, [](rct::rctSigPrunable& p) { p.bulletproofs[0].R.pop_back(); }},
      {"BP+ L/R differ", 6, 1, [](rct::rctSigPrunable& p) { p.bulletproofs_plus[0].L.pop_back(); }},
      {"covers 1 of 2", 4, 2,
       [](rct::rctSigPrunable& p) { p.bulletproofs[0].L.pop_back(), p.bulletproofs[0].R.pop_back(); }},
      {"BP+ covers 2 of 3", 6, 3,
       [](rct::rctSigPrunable& p) { p.bulletproofs_plus[0].L.pop_back(), p.bulletproofs_plus[0].R.pop_back(); }},
      {"no proof", 5, 1, [](rct::rctSigPrunable& p) { p.bulletproofs.clear(); }},
      {"two proofs, one output", 3, 1, [](rct::rctSigPrunable& p) { p.bulletproofs.push_back(p.bulletproofs[0]); }},
      {"clsag ring short", 5, 1, [](rct::rctSigPrunable& p) { p.CLSAGs[0].s.pop_back(); }},
      {"mlsag row narrow", 4, 1, [](rct::rctSigPrunable& p) { p.MGs[0].ss[2].pop_back(); }},
      {"mlsag rows short", 2, 1, [](rct::rctSigPrunable& p) { p.MGs[0].ss.pop_back(); }},
      {"range sigs short", 1, 2, [](rct::rctSigPrunable& p) { p.rangeSigs.pop_back(); }},
      {"pseudo outs short", 6, 1, [](rct::rctSigPrunable& p) { p.pseudoOuts.pop_back(); }},
  };
  for (const auto& c : cases) {
    transaction good = m.rct(c.type, 1, c.outputs, 4);
    // Only the copy is spoiled, and only in its prunable part, so prefix and base stay those of a
    // well-formed transaction.
    transaction bad = good;
    c.spoil(bad.rct_signatures.p);
    bool ok = true;
    samples::write(bad, &ok);
    EXPECT_FALSE(ok) << c.what;
  }

  // The reader refuses the same proof shapes with every byte present: a refusal, not a truncation.
  struct lr_case {
    std::size_t outputs, l, r;
  };
  // In order: empty vectors, unequal lengths, capacity 1 for 2 outputs and capacity 2 for 3
  // outputs.
  for (const auto& c : {lr_case{1, 0, 0}, lr_case{1, 6, 7}, lr_case{2, 6, 6}, lr_case{3, 7, 7}}) {
    transaction good = m.rct(rct::RCTSigCLSAG, 1, c.outputs, 4);
    const std::string blob = samples::write(good);
    const std::size_t l = samples::maker::lr_size(c.outputs);
    // The + 1 skips the one-byte proof count. For 3 outputs l is 8, so the body is 288 + 2 * 257 =
    // 802 bytes.
    const std::size_t body_at = good.unprunable_size + 1, body_len = 9 * 32 + 2 * (1 + l * 32);
    // The first 6 keys come before L and the last 3 after R, so both groups are kept and only the
    // middle is rebuilt. A single char serves as each length because the values stay below 128.
    std::string body = blob.substr(body_at, 6 * 32);
    body += char(c.l) + std::string(c.l * 32, '\x09') + char(c.r) + std::string(c.r * 32, '\x09');
    body += blob.substr(body_at + body_len - 3 * 32, 3 * 32);
    transaction back;
    // The sections after the proof are put back unchanged, so the reader does not run out of bytes
    // and r.good must stay true.
    const auto r = samples::read(blob.substr(0, body_at) + body + blob.substr(body_at + body_len), back);
    EXPECT_FALSE(r.ok) << c.outputs << " " << c.l << " " << c.r;
    EXPECT_TRUE(r.good) << c.outputs << " " << c.l << " " << c.r;
  }

  // nbp above the output count is refused before any proof is read.
  transaction tx = m.rct(rct::RCTSigBulletproof2, 1, 1, 4);
  const std::string blob = samples::write(tx);
  transaction back;
  // Two proofs claimed for one output, with the blob ending right there. An attempt to read a
  // proof would hit the end and clear good.
  auto r = samples::read(blob.substr(0, tx.unprunable_size) + from_hex("02"), back);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.good);  // nothing more was read
  transaction t3 = m.rct(rct::RCTSigBulletproof, 1, 1, 4);
  const std::string b3 = samples::write(t3);
  // The same claim in the four-byte form of type 3.
  r = samples::read(b3.substr(0, t3.unprunable_size) + from_hex("02 00 00 00"), back);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.good);
  r = samples::read(b3.substr(0, t3.unprunable_size) + from_hex("01 00 00"), back);
  EXPECT_FALSE(r.ok || r.good);  // fewer than 4 bytes for the count
}

TEST(WireFormat, EmptyRingWrapsMixinAndFails) {
  samples::maker m(7);
  transaction tx = m.rct(rct::RCTSigCLSAG, 1, 1, 1);
  boost::get<txin_to_key>(tx.vin[0]).key_offsets.clear();
  // Emptied to match the empty ring, so the vector length agrees with mixin + 1 even after the
  // wrap: 0 - 1 becomes SIZE_MAX, and adding 1 gives 0 again. The mixin itself has to be refused.
  tx.rct_signatures.p.CLSAGs[0].s.clear();
  bool ok = true;
  const std::string blob = samples::write(tx, &ok);
  EXPECT_FALSE(ok);
  // Prefix and base were written before the failure; not even the proof count followed.
  EXPECT_EQ(blob.size(), tx.unprunable_size);  // stopped at the first prunable check
  rct::rctSigPrunable p;
  std::ostringstream ss;
  binary_archive<true> w(ss);
  // Calls the section directly with type 5, one input, one output and the wrapped mixin, for the
  // writer and then for the reader. Neither may move its stream.
  EXPECT_FALSE(p.serialize_rctsig_prunable(w, 5, 1, 1, SIZE_MAX));
  EXPECT_TRUE(ss.str().empty());
  const std::string data(4096, '\1');
  binary_archive<false> rd{tesso::strspan(data)};
  EXPECT_FALSE(p.serialize_rctsig_prunable(rd, 5, 1, 1, SIZE_MAX));
  EXPECT_EQ(rd.bytes_left(), data.size());
}

TEST(WireFormat, PrunedFormHoldsPrefixAndBase) {
  samples::maker m(8);
  transaction tx = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  const std::string full = samples::write(tx);
  transaction pr = tx;
  pr.pruned = true;
  const std::string base = samples::write(pr);
  // The pruned form is an exact leading slice of the full blob, with no marker of its own.
  EXPECT_EQ(base, full.substr(0, tx.unprunable_size));
  // A pruned object reading a full blob stops after the base and clears the flag.
  transaction back;
  back.pruned = true;
  const auto r = samples::read(full, back);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(back.pruned);
  EXPECT_EQ(r.left, full.size() - tx.unprunable_size);
}

TEST(WireFormat, BlockHeaderAndLimits) {
  samples::maker m(9);
  block b = m.block(2);
  b.major_version = 255;
  b.minor_version = 1;
  const std::string blob = samples::write(b);
  // 255 does not fit in 7 bits, so the major version is the varint ff 01; the third byte is the
  // minor version 1.
  EXPECT_EQ(zeld_test::to_hex(blob.substr(0, 3)), "ff0101");
  block back;
  // The reused block claims a valid hash, which a read must drop because the content changes.
  back.set_hash(crypto::hash{});
  auto r = samples::read(blob, back);
  ASSERT_TRUE(r.ok && r.left == 0);
  EXPECT_FALSE(back.is_hash_valid());
  EXPECT_EQ(back.major_version, 255);
  EXPECT_EQ(back.nonce, b.nonce);
  EXPECT_EQ(samples::write(back), blob);
  // ff 02 is 127 + 2 * 128 = 383, too large for the one-byte version field.
  r = samples::read(from_hex("ff 02") + blob.substr(3), back);
  EXPECT_FALSE(r.ok || r.good);

  // The miner transaction's sizes count from its own first byte.
  const std::string tx_blob = samples::write(b.miner_tx);
  // The failed read above stopped at the major version, so back still holds the miner transaction
  // of the good read. Its prefix is one byte shorter than its blob because of the type byte.
  EXPECT_EQ(back.miner_tx.prefix_size, tx_blob.size() - 1);
  EXPECT_EQ(back.miner_tx.unprunable_size, tx_blob.size());
  EXPECT_NE(blob.find(tx_blob), std::string::npos);

  // A short nonce reads as 0 and fails.
  block shortn;
  // A marker value that shows the failed read resets the nonce instead of leaving it.
  shortn.nonce = 5;
  // Three version bytes, five for a timestamp varint near 1.7 billion, 32 for the previous hash,
  // then 2 of the 4 nonce bytes.
  r = samples::read(blob.substr(0, 3 + 5 + 32 + 2), shortn);
  EXPECT_FALSE(r.ok || r.good);
  EXPECT_EQ(shortn.nonce, 0u);

  // The hash count: one above the limit is refused as a count; the limit itself goes on to read.
  const std::size_t count_at = blob.size() - 1 - 2 * 32;
  const std::string head = blob.substr(0, count_at);
  std::string varint;
  tools::write_varint(std::back_inserter(varint), std::uint64_t{CRYPTONOTE_MAX_TX_PER_BLOCK + 1});
  // Room for two hashes follows, so good staying true shows that the count was refused before any
  // hash was read past the end.
  r = samples::read(head + varint + std::string(64, '\0'), back);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.good);
  varint.clear();
  tools::write_varint(std::back_inserter(varint), std::uint64_t{CRYPTONOTE_MAX_TX_PER_BLOCK});
  r = samples::read(head + varint + std::string(64, '\0'), back);
  // At the limit itself the count passes, and the reader fails only when the 64 bytes are used up.
  EXPECT_FALSE(r.ok || r.good);  // truncated, not refused
}

TEST(WireFormat, GenesisTransactionsRoundTrip) {
  struct genesis_case {
    const char* hex;
    std::uint64_t amount;
  };
  for (const auto& g :
       {genesis_case{kMainGenesis, 15000000000000000ull}, genesis_case{kTestGenesis, 1500000000000000ull}}) {
    const std::string blob = from_hex(g.hex);
    ASSERT_EQ(blob.size(), 81u);
    transaction tx;
    const auto r = samples::read(blob, tx);
    ASSERT_TRUE(r.ok && r.good);
    EXPECT_EQ(r.left, 0u);
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.unlock_time, 60u);
    ASSERT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(boost::get<txin_gen>(tx.vin[0]).height, 0u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].amount, g.amount);
    EXPECT_EQ(tx.vout[0].target.which(), 2);
    EXPECT_EQ(tx.extra.size(), 33u);
    // A version 1 transaction with a generation input has no signatures, so the prefix spans the
    // whole blob.
    EXPECT_EQ(tx.prefix_size, 81u);
    EXPECT_EQ(samples::write(tx), blob);
  }
}

TEST(WireFormat, RandomTransactionsRoundTrip) {
  samples::maker m(10);
  for (int round = 0; round < 20; ++round) {
    for (std::uint8_t type = 0; type <= 6; ++type) {
      for (std::uint64_t version : {2, 3}) {
        // Types from 3 on cover all outputs with one aggregated proof and go up to 16; the others
        // stay at 4. Every count is at least 1, since an empty ring cannot be written.
        const std::size_t inputs = 1 + m.number(4), outputs = 1 + m.number(type >= 3 ? 16 : 4), ring = 1 + m.number(16);
        transaction tx = m.rct(type, inputs, outputs, ring, version);
        bool ok = false;
        const std::string blob = samples::write(tx, &ok);
        ASSERT_TRUE(ok) << int(type);
        transaction back;
        const auto r = samples::read(blob, back);
        ASSERT_TRUE(r.ok && r.left == 0) << int(type);
        // Comparing the rewritten bytes covers the wire fields at once; the sizes below are not on
        // the wire and need their own checks.
        EXPECT_EQ(samples::write(back), blob) << int(type);
        EXPECT_EQ(back.prefix_size, tx.prefix_size);
        EXPECT_EQ(back.unprunable_size, tx.unprunable_size);
        EXPECT_EQ(back.staking_fee, tx.staking_fee);
      }
    }
    transaction v1 = m.v1(1 + m.number(4), 1 + m.number(12));
    const std::string blob = samples::write(v1);
    transaction back;
    // Goes through parse_binary instead of samples::read, so this entry point is exercised as
    // well.
    ASSERT_TRUE(serialization::parse_binary(blob, back));
    EXPECT_EQ(samples::write(back), blob);

    block b = m.block(m.number(5));
    const std::string bb = samples::write(b);
    block bback;
    ASSERT_TRUE(serialization::parse_binary(bb, bback));
    EXPECT_EQ(samples::write(bback), bb);
  }
}

namespace {

// ru_maxrss is the peak of the whole process, in KiB on Linux. It does not fall when memory is
// released, so a difference shows only growth beyond the earlier peak.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void put_varint(std::string& s, std::uint64_t v) { tools::write_varint(std::back_inserter(s), v); }

// A 1 MB v2 transaction of the given type: many one-byte-offset inputs make inputs and mixin large,
// then the prunable section claims far more keys than the blob holds.
std::string hostile_blob(std::uint8_t type, std::uint64_t version = 2) {
  // The first input takes about 200 KB, since each offset is one byte, and the 10000 others 36
  // bytes each, about 560 KB in all. For a CLSAG type these counts claim 10001 * 200002 keys of 32
  // bytes, about 64 GB, so a reader that allocates from the counts would fail the memory limit.
  const std::size_t ring = 200000, extra_inputs = 10000;
  std::string s;
  put_varint(s, version);
  s += '\0';
  put_varint(s, extra_inputs + 1);
  s += '\x02';
  s += '\0';
  put_varint(s, ring);
  s.append(ring, '\x01');
  s.append(32, '\x07');
  for (std::size_t i = 0; i < extra_inputs; ++i) {
    s += '\x02';
    s += '\0';
    s += '\x01';
    s += '\x01';
    s.append(32, '\x07');
  }
  s += '\0';  // no outputs
  s += '\0';  // no extra
  // Version 1 has no RingCT sections. The filler stands as signatures, but the first input alone
  // claims 200000 * 64 = 12.8 MB of them.
  if (version == 1) return s + std::string(1000000 - s.size(), '\x05');
  s += char(type);
  s += '\0';  // fee
  // The base section of type 2 holds one pseudo output per input. Supplying them in full lets the
  // read get as far as the prunable part.
  if (type == rct::RCTSigSimple) s.append((extra_inputs + 1) * 32, '\x05');
  if (type >= rct::RCTSigBulletproof) s.append(type == 3 ? 4 : 1, '\0');  // nbp 0, no outputs to cover
  if (s.size() < 1000000) s.append(1000000 - s.size(), '\x05');
  return s;
}

}  // namespace

TEST(WireFormat, HostileCountsFailFastWithoutMemory) {
  // 0xff is only a marker here that selects the version 1 blob; it does not reach the wire as a
  // type.
  for (std::uint8_t type : {1, 2, 3, 4, 5, 6, 0xff}) {
    const std::string blob = type == 0xff ? hostile_blob(0, 1) : hostile_blob(type);
    // Sampled after the blob exists, so the blob's own memory is not charged to the reader.
    const long before = max_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    transaction tx;
    const auto r = samples::read(blob, tx);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.ok) << int(type);
    EXPECT_FALSE(r.good) << int(type);  // a truncated read, not a refused count
    // Both sides are in KiB, so the allowed growth is 64 MiB for a blob of 1 MB.
    EXPECT_LT(max_rss_kib() - before, 64 * 1024) << int(type);
    EXPECT_LT(ms, 2000) << int(type);
  }
}
