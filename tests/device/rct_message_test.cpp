// The message that every ring signature of a transaction signs.
#include <gtest/gtest.h>

#include <functional>

#include "rct_ring_fixtures.h"
#include "ringct/rct_test_util.h"

using namespace rct_test;
using rct::key;

namespace {

// The entries come from secret-key generation, so they are random scalars rather than points. That
// is enough here because the message hash reads them as plain bytes and nothing verifies them.
rct::keyV random_keys(size_t n) {
  rct::keyV v(n);
  for (key& k : v) k = rct::skGen();
  return v;
}

// A signature of the given type with random contents: two inputs (type 1:
// two ring members over one input), two outputs, and two proofs.
rct::rctSig sample(uint8_t type) {
  // The result has the shape of a signature, with matching list sizes, but it would not verify: no
  // field is computed from another. Each call draws new keys, so two samples of the same type give
  // different messages.
  rct::rctSig rv;
  rv.type = type;
  rv.message = rct::skGen();
  // Keep this below 128. expected_message appends the fee as one char, which equals its varint
  // form only while the value fits in seven bits.
  rv.txnFee = 100;  // one varint byte
  // The outer size is 2 in both forms but means different things: for type 1 it counts ring
  // members, each row holding one input, and for the other types it counts inputs, each row
  // holding three members. CountsInputsByForm depends on this difference.
  rv.mixRing = rct::ctkeyM(2, rct::ctkeyV(type == rct::RCTSigFull ? 1 : 3));
  for (auto& ring : rv.mixRing)
    for (auto& m : ring) m = {rct::pkGen(), rct::pkGen()};
  for (int i = 0; i < 2; ++i) {
    rv.outPk.push_back({rct::pkGen(), rct::pkGen()});
    rct::ecdhTuple e{rct::skGen(), rct::skGen()};
    // From this type on, expected_message writes just the first 8 bytes of the amount and leaves
    // out the mask. The mask stays random, so a message that took it in would fail the comparison.
    if (type >= rct::RCTSigBulletproof2) std::fill(e.amount.bytes + 8, e.amount.bytes + 32, 0);
    rv.ecdhInfo.push_back(e);
  }
  // Type 2 keeps its pseudo outputs in the base part, which goes into the message. Later types
  // keep them in the prunable part p, and type 1 gets none.
  if (type == rct::RCTSigSimple)
    rv.pseudoOuts = random_keys(2);
  else if (type != rct::RCTSigFull)
    rv.p.pseudoOuts = random_keys(2);
  // Two proofs with one commitment each match the two outputs. L and R get 6 keys because a proof
  // over 64 bits for one output takes log2(64) = 6 rounds.
  for (int j = 0; j < 2; ++j) {
    if (type == rct::RCTSigBulletproofPlus) {
      rct::BulletproofPlus p;
      p.V = random_keys(1);
      p.A = rct::skGen(), p.A1 = rct::skGen(), p.B = rct::skGen();
      p.r1 = rct::skGen(), p.s1 = rct::skGen(), p.d1 = rct::skGen();
      p.L = random_keys(6);
      p.R = random_keys(6);
      rv.p.bulletproofs_plus.push_back(p);
    } else if (rct::is_rct_bulletproof(type)) {
      rct::Bulletproof p;
      p.V = random_keys(1);
      p.A = rct::skGen(), p.S = rct::skGen(), p.T1 = rct::skGen(), p.T2 = rct::skGen();
      p.taux = rct::skGen(), p.mu = rct::skGen();
      p.L = random_keys(6);
      p.R = random_keys(6);
      p.a = rct::skGen(), p.b = rct::skGen(), p.t = rct::skGen();
      rv.p.bulletproofs.push_back(p);
    } else {
      rct::rangeSig r;
      for (int i = 0; i < 64; ++i) {
        r.asig.s0[i] = rct::skGen();
        r.asig.s1[i] = rct::skGen();
        r.Ci[i] = rct::skGen();
      }
      r.asig.ee = rct::skGen();
      rv.p.rangeSigs.push_back(r);
    }
  }
  return rv;
}

// Two overloads with one name: this one appends the 32 raw bytes of a key to the serialized base,
// the next one appends whole keys to the list of proof keys.
void put(std::string& out, const key& k) { out.append(reinterpret_cast<const char*>(k.bytes), 32); }
void put(rct::keyV& out, const rct::keyV& v) { out.insert(out.end(), v.begin(), v.end()); }

// The message built by hand from the wire layout of the base part and the
// documented order of the proof keys.
key expected_message(const rct::rctSig& rv) {
  std::string blob(1, static_cast<char>(rv.type));
  // The base is written without separators or counts, so the order of the appends below, type,
  // fee, pseudo outputs, amounts, commitments, has to stay as it is.
  blob += static_cast<char>(rv.txnFee);
  if (rv.type == rct::RCTSigSimple)
    for (const key& k : rv.pseudoOuts) put(blob, k);
  // Each output takes 64 bytes (mask, then amount) in the older types and 8 bytes from
  // RCTSigBulletproof2 on.
  for (const auto& e : rv.ecdhInfo)
    if (rv.type >= rct::RCTSigBulletproof2)
      blob.append(reinterpret_cast<const char*>(e.amount.bytes), 8);
    else {
      put(blob, e.mask);
      put(blob, e.amount);
    }
  // Only the commitment is written. The destination key of an output is not part of this blob.
  for (const auto& o : rv.outPk) put(blob, o.mask);

  // The sample fills just one of the three proof lists, so the order of the three loops does not
  // matter, while the order of keys inside each loop does. V is left out on purpose of the
  // comparison: the next test checks that changing it keeps the message.
  rct::keyV proof_keys;
  for (const auto& p : rv.p.bulletproofs_plus) {
    proof_keys.insert(proof_keys.end(), {p.A, p.A1, p.B, p.r1, p.s1, p.d1});
    put(proof_keys, p.L);
    put(proof_keys, p.R);
  }
  for (const auto& p : rv.p.bulletproofs) {
    proof_keys.insert(proof_keys.end(), {p.A, p.S, p.T1, p.T2, p.taux, p.mu});
    put(proof_keys, p.L);
    put(proof_keys, p.R);
    proof_keys.insert(proof_keys.end(), {p.a, p.b, p.t});
  }
  // One range signature gives 64 + 64 + 1 + 64 = 193 keys, so the two in a sample give 386 keys. A
  // Bulletproof gives 6 + 6 + 6 + 3 = 21.
  for (const auto& r : rv.p.rangeSigs) {
    proof_keys.insert(proof_keys.end(), std::begin(r.asig.s0), std::end(r.asig.s0));
    proof_keys.insert(proof_keys.end(), std::begin(r.asig.s1), std::end(r.asig.s1));
    proof_keys.push_back(r.asig.ee);
    proof_keys.insert(proof_keys.end(), std::begin(r.Ci), std::end(r.Ci));
  }
  key blob_hash;
  rct::cn_fast_hash(blob_hash, blob.data(), blob.size());
  // The final hash runs over three keys, 96 bytes, in this order: prefix hash, hash of the base,
  // hash of the proof keys.
  return rct::cn_fast_hash(rct::keyV{rv.message, blob_hash, rct::cn_fast_hash(proof_keys)});
}

class RctMessage : public RingctLogFixture {
 protected:
  hw::core::device_default dev;
};

TEST_F(RctMessage, HashesPrefixBaseAndProofKeysOfEveryType) {
  // The types are consecutive numbers from 1 to 6, so the loop reaches each one. The cast in the
  // failure output prints the type as a number instead of a character.
  for (uint8_t type = rct::RCTSigFull; type <= rct::RCTSigBulletproofPlus; ++type) {
    const rct::rctSig rv = sample(type);
    EXPECT_EQ(to_hex(rct::get_pre_mlsag_hash(rv, dev)), to_hex(expected_message(rv))) << int(type);
    // Verifiers compute it without a device.
    EXPECT_EQ(to_hex(rct::get_pre_mlsag_hash(rv)), to_hex(expected_message(rv))) << int(type);
  }
  // No proof at all: the proof hash is that of empty input.
  rct::rctSig rv = sample(rct::RCTSigBulletproofPlus);
  rv.p.bulletproofs_plus.clear();
  EXPECT_EQ(rct::get_pre_mlsag_hash(rv, dev), expected_message(rv));
}

TEST_F(RctMessage, CoversProofKeysButNotCommitmentsOrPrunablePseudoOutputs) {
  // One edit to a sample and whether the message has to differ afterwards. The label what is
  // printed when the expectation fails.
  struct change {
    const char* what;
    uint8_t type;
    bool changes_message;
    std::function<void(rct::rctSig&)> apply;
  };
  const change changes[] = {
      {"BP+ V", rct::RCTSigBulletproofPlus, false,
       [](rct::rctSig& r) { r.p.bulletproofs_plus[1].V[0] = rct::pkGen(); }},
      {"BP V", rct::RCTSigCLSAG, false, [](rct::rctSig& r) { r.p.bulletproofs[0].V[0] = rct::pkGen(); }},
      {"type 6 pseudo", rct::RCTSigBulletproofPlus, false, [](rct::rctSig& r) { r.p.pseudoOuts[0] = rct::pkGen(); }},
      {"type 5 pseudo", rct::RCTSigCLSAG, false, [](rct::rctSig& r) { r.p.pseudoOuts[1] = rct::pkGen(); }},
      {"ring member", rct::RCTSigCLSAG, false, [](rct::rctSig& r) { r.mixRing[0][1].dest = rct::pkGen(); }},
      {"BP+ L", rct::RCTSigBulletproofPlus, true, [](rct::rctSig& r) { r.p.bulletproofs_plus[1].L[5].bytes[0] ^= 1; }},
      {"BP+ R", rct::RCTSigBulletproofPlus, true, [](rct::rctSig& r) { r.p.bulletproofs_plus[0].R[0].bytes[9] ^= 1; }},
      {"BP L", rct::RCTSigCLSAG, true, [](rct::rctSig& r) { r.p.bulletproofs[0].L[2].bytes[3] ^= 1; }},
      {"BP R", rct::RCTSigCLSAG, true, [](rct::rctSig& r) { r.p.bulletproofs[1].R[4].bytes[31] ^= 1; }},
      {"type 2 pseudo", rct::RCTSigSimple, true, [](rct::rctSig& r) { r.pseudoOuts[1] = rct::pkGen(); }},
      {"commitment", rct::RCTSigBulletproofPlus, true, [](rct::rctSig& r) { r.outPk[1].mask = rct::pkGen(); }},
      {"fee", rct::RCTSigBulletproofPlus, true, [](rct::rctSig& r) { r.txnFee += 1; }},
      {"prefix", rct::RCTSigBulletproofPlus, true, [](rct::rctSig& r) { r.message.bytes[0] ^= 1; }},
  };
  for (const change& ch : changes) {
    rct::rctSig rv = sample(ch.type);
    // Taken from the same object before the edit. A second sample would have other random keys,
    // and its message would differ whatever the edit did.
    const key before = rct::get_pre_mlsag_hash(rv, dev);
    ch.apply(rv);
    EXPECT_EQ(rct::get_pre_mlsag_hash(rv, dev) != before, ch.changes_message) << ch.what;
  }
}

TEST_F(RctMessage, CountsInputsByForm) {
  // The device keeps the counts of the latest prehash call only, so each expectation has to follow
  // its own call.
  recording_device rec;
  rct::rctSig full = sample(rct::RCTSigFull);  // two members over one input
  rct::get_pre_mlsag_hash(full, rec);
  EXPECT_EQ(rec.prehash_inputs, 1u);
  EXPECT_EQ(rec.prehash_outputs, 2u);
  // Here the rows are inputs: two rings of three members count as 2, where the 2 by 1 matrix above
  // counted as 1.
  rct::get_pre_mlsag_hash(sample(rct::RCTSigBulletproofPlus), rec);
  EXPECT_EQ(rec.prehash_inputs, 2u);
}

TEST_F(RctMessage, FailsOnEmptyRingOrUnwritableBase) {
  struct bad_case {
    const char* expected;
    uint8_t type;
    std::function<void(rct::rctSig&)> apply;
  };
  // Each edit breaks one thing: no rings at all, one pseudo output for two inputs, one commitment
  // for two encoded amounts, or a type number past the last one, 6.
  const bad_case cases[] = {
      {"Empty mixRing", rct::RCTSigBulletproofPlus, [](rct::rctSig& r) { r.mixRing.clear(); }},
      {"Failed to serialize rctSigBase", rct::RCTSigSimple, [](rct::rctSig& r) { r.pseudoOuts.pop_back(); }},
      {"Failed to serialize rctSigBase", rct::RCTSigBulletproofPlus, [](rct::rctSig& r) { r.outPk.pop_back(); }},
      {"Failed to serialize rctSigBase", rct::RCTSigBulletproofPlus, [](rct::rctSig& r) { r.type = 7; }},
  };
  for (const bad_case& bc : cases) {
    rct::rctSig rv = sample(bc.type);
    bc.apply(rv);
    // Both overloads have to fail with the same text, with a device and without one.
    expect_ringct_throw([&] { rct::get_pre_mlsag_hash(rv, dev); }, bc.expected);
    expect_ringct_throw([&] { rct::get_pre_mlsag_hash(rv); }, bc.expected);
  }
}

}  // namespace
