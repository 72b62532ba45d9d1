// Ring-signature verification with the cache of verified transactions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cryptonote_core/tx_verification_utils.h"
#include "tx_check_fixtures.h"

using namespace cryptonote;
using namespace tx_checks;

namespace {

// Checks ring signatures through a cache that remembers which transaction and ring data have
// already passed. A call names the one signature type to cache; it logs a hit, a miss or a skip,
// and the tests read that line to learn whether verification really ran. Reading the lines also
// clears them, so some tests read once just to drop earlier output.
constexpr uint8_t kCached = rct::RCTSigBulletproofPlus;
const std::string kUnknown =
    "E Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code here.";

class RctVerCache : public LogCapture {
 protected:
  // The test framework makes a new fixture for each test, so every test starts with an empty
  // cache.
  std::unique_ptr<rct_ver_cache_t> cache = std::make_unique<rct_ver_cache_t>();

  // Verifies a fresh copy, as each arrival of the transaction brings one.
  bool verify(const zeld_test::built_tx& b, const rct::ctkeyM& ring) {
    transaction tx = b.tx;
    return ver_rct_non_semantics_simple_cached(tx, ring, *cache, kCached);
  }
  std::string note(const transaction& tx, const char* what) {
    return std::string("D RCT cache: tx ") + id_of(tx) + " " + what;
  }
};

// A type-5 (CLSAG, Bulletproof) transaction, which the cache leaves alone.
const zeld_test::built_tx& clsag_tx() {
  static const zeld_test::built_tx b = [] {
    zeld_test::output_store store;
    zeld_test::tx_builder builder(store, 5);
    const auto a = builder.fund(3000), c = builder.fund(2000);
    // 3000 + 2000 pays 4000 + 900 and a fee of 100, with rings of four.
    return builder.build({a, c}, {4000, 900}, 100, 4, {rct::RangeProofKindPadded, 3});
  }();
  return b;
}

}  // namespace

TEST_F(RctVerCache, SecondCheckHitsWithoutVerifying) {
  const zeld_test::built_tx& b = signed_txs().txs[0];
  EXPECT_TRUE(verify(b, b.mix_ring));
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "missed")});
  EXPECT_TRUE(verify(b, b.mix_ring));
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "hit")});

  // A signature spoiled under the same id and rings still hits: nothing is verified again.
  transaction spoiled = b.tx;
  // Hashing first stores the id in the copy. The signature change below leaves that id alone, so
  // the cache key stays the same.
  get_transaction_hash(spoiled);
  spoiled.rct_signatures.p.CLSAGs[0].s[0] = rct::skGen();
  EXPECT_TRUE(ver_rct_non_semantics_simple_cached(spoiled, b.mix_ring, *cache, kCached));
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "hit")});
}

TEST_F(RctVerCache, OtherRingDataMissesAndFailuresAreNotCached) {
  const zeld_test::built_tx& b = signed_txs().txs[0];
  ASSERT_TRUE(verify(b, b.mix_ring));
  lines("blockchain");
  rct::ctkeyM changed = b.mix_ring;
  // Ring data is part of the key, so one changed commitment misses, and the verification that
  // follows fails.
  changed[1][0].mask = rct::pkGen();
  // The second round must miss again; a hit would mean the failed result had been stored.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(verify(b, changed));
    EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "missed")}) << round;
  }

  transaction spoiled = b.tx;
  get_transaction_hash(spoiled);
  spoiled.rct_signatures.p.CLSAGs[1].c1 = rct::skGen();
  // The shared cache already holds this id with these rings and would answer with a hit, so the
  // spoiled signature needs an empty one.
  auto fresh = std::make_unique<rct_ver_cache_t>();
  for (int round = 0; round < 2; ++round) {
    transaction copy = spoiled;
    EXPECT_FALSE(ver_rct_non_semantics_simple_cached(copy, b.mix_ring, *fresh, kCached));
    EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "missed")}) << round;
  }
}

TEST_F(RctVerCache, OldestKeyLeavesAfter8192Additions) {
  const zeld_test::built_tx& b = signed_txs().txs[0];
  ASSERT_TRUE(verify(b, b.mix_ring));
  // Together with the transaction's own key this makes 8192 entries.
  for (int i = 0; i < 8191; ++i) cache->add(crypto::cn_fast_hash(&i, sizeof i));
  EXPECT_TRUE(verify(b, b.mix_ring));
  lines("blockchain");
  const int last = 8191;
  cache->add(crypto::cn_fast_hash(&last, sizeof last));
  EXPECT_TRUE(verify(b, b.mix_ring));
  // Had the check before the last addition missed, it would have stored the key again and this one
  // would hit. So a hit does not make a key younger: age counts from when it was added.
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "missed")});
}

TEST_F(RctVerCache, OtherTypesAreVerifiedEveryTime) {
  const zeld_test::built_tx& b = clsag_tx();
  ASSERT_EQ(b.tx.rct_signatures.type, rct::RCTSigCLSAG);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(verify(b, b.mix_ring));
    EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "skipped")});
  }
  rct::ctkeyM changed = b.mix_ring;
  changed[0][2].dest = rct::pkGen();
  // Two passes before do not help a changed ring, since nothing was stored for this type.
  EXPECT_FALSE(verify(b, changed));
}

TEST_F(RctVerCache, RefusalsBeforeVerification) {
  const zeld_test::built_tx& b = signed_txs().txs[0];
  get_transaction_hash(b.tx);  // the copies below keep this id, as a stored pruned transaction does
  transaction v3 = b.tx, type7 = b.tx, pruned = b.tx, short_sigs = b.tx, gen_input = b.tx, no_id = b.tx;
  v3.version = 3;
  type7.rct_signatures.type = 7;
  pruned.pruned = true;
  // One CLSAG is needed per input, so the signatures cannot be expanded.
  short_sigs.rct_signatures.p.CLSAGs.pop_back();
  gen_input.vin[1] = txin_gen{4};
  no_id.vout.push_back(no_id.vout[0]);  // more outputs than amounts: does not serialize
  // The copied id has to go, or the failing serialization would never be reached.
  no_id.invalidate_hashes();
  struct {
    const char* name;
    transaction* tx;
    std::string line;
  } cases[] = {
      {"version 3", &v3, kUnknown},
      {"type 7", &type7, kUnknown},
      {"pruned", &pruned, "E Pruned transaction will not pass verRctNonSemanticsSimple"},
      {"one signature short", &short_sigs, "E Failed to expand rct signatures!"},
      {"generation input", &gen_input, "E Failed to check ringct signatures: input is not a key input"},
      {"no id", &no_id, "E Failed to check ringct signatures: no transaction id"},
  };
  for (const auto& c : cases) {
    // Starting from true makes a call that throws fail the next check as well.
    bool ok = true;
    EXPECT_NO_THROW(ok = ver_rct_non_semantics_simple_cached(*c.tx, b.mix_ring, *cache, kCached)) << c.name;
    EXPECT_FALSE(ok) << c.name;
    const std::vector<std::string> got = lines("blockchain");
    // Other lines, such as a cache miss, may come before the reason, so the last one is compared;
    // the empty case is kept away from back.
    EXPECT_EQ(got.empty() ? std::string() : got.back(), c.line) << c.name;
  }
  // None of them left a key: the sound transaction still misses.
  EXPECT_TRUE(verify(b, b.mix_ring));
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{note(b.tx, "missed")});
}
