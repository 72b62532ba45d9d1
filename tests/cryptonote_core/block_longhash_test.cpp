// The proof-of-work hash of blocks and the genesis blocks of the networks.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

#include "crypto/rx-slow-hash.h"
#include "crypto/slow-hash.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "tesso/hex.h"
#include "blockchain_fixture.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

// Expected at height 202612 whatever the other arguments are. It is kept as hex text so that a
// mismatch prints readably.
const std::string kFixedHash = "84f64766475d51837ac9efbef1926486e58563c95a19fef4aec3254f03000000";

std::string hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// Calls the hash function directly with an explicit variant, so an expected value does not pass
// through the version mapping that the tests check.
crypto::hash cn(const std::string& blob, int variant, uint64_t height) {
  crypto::hash h;
  cn_slow_hash(blob.data(), blob.size(), h.data, variant, 0, height);
  return h;
}

// The RandomX counterpart of cn: the caller names the seed, so a test can state which seed
// get_block_longhash should have picked.
crypto::hash rx(const crypto::hash& seed, const std::string& blob) {
  crypto::hash h;
  rx_slow_hash(seed.data, blob.data(), blob.size(), h.data);
  return h;
}

crypto::hash filled(char c) {
  crypto::hash h;
  std::fill(std::begin(h.data), std::end(h.data), c);
  return h;
}

}  // namespace

TEST(BlockLonghash, FixedHeightIgnoresBlobVersionAndSeed) {
  const crypto::hash seed = filled(7);
  struct {
    std::string blob;
    int version;
    const crypto::hash* seed;
  } cases[] = {
      {"", 1, nullptr},
      {std::string(10, 'x'), 7, nullptr},  // would throw at any other height
      {std::string(76, 'y'), 12, &seed},
      {std::string(200, 'z'), 16, nullptr},
  };
  for (const auto& c : cases) {
    // Filled with a known pattern before the call, so returning true without writing the hash
    // would fail the comparison below.
    crypto::hash h = filled(0x55);
    EXPECT_TRUE(get_block_longhash(nullptr, c.blob, h, 202612, c.version, c.seed, 4));
    EXPECT_EQ(hex(h), kFixedHash) << c.version;
  }
  block b;
  b.major_version = 16;
  // The overload that takes a block and returns the hash must apply the same exception for this
  // height.
  EXPECT_EQ(hex(get_block_longhash(nullptr, b, 202612, nullptr, 1)), kFixedHash);
}

TEST(BlockLonghash, CryptonightVariantFollowsMajorVersion) {
  const std::string blob(76, '\x42');
  // Versions up to 6 map to variant 0. From 7 to 11 the variant is the version minus 6, so version
  // 10 gives variant 4.
  struct {
    int version;
    int variant;
  } cases[] = {{0, 0}, {1, 0}, {6, 0}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5}};
  for (const auto& c : cases) {
    crypto::hash h;
    EXPECT_TRUE(get_block_longhash(nullptr, blob, h, 1000, c.version, nullptr, 1));
    EXPECT_EQ(h, cn(blob, c.variant, 1000)) << "major version " << c.version;
  }
  // The mapping must pick distinct algorithms at the switch.
  EXPECT_NE(cn(blob, 0, 1000), cn(blob, 1, 1000));
}

TEST(BlockLonghash, VariantOneNeedsFortyThreeBytes) {
  crypto::hash h;
  try {
    // Version 7 selects variant 1, and 42 bytes is one short of its minimum. The call must throw,
    // so reaching the next line is itself a failure.
    get_block_longhash(nullptr, std::string(42, 'a'), h, 5, 7, nullptr, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cryptonight variant 1 is undefined for inputs of less than 43 bytes");
  }
  // Exactly 43 bytes is the shortest accepted input, which pins the bound from the other side.
  const std::string blob(43, 'a');
  EXPECT_TRUE(get_block_longhash(nullptr, blob, h, 5, 7, nullptr, 1));
  EXPECT_EQ(h, cn(blob, 1, 5));
  // Variant 0 has no such bound.
  EXPECT_TRUE(get_block_longhash(nullptr, std::string(42, 'a'), h, 5, 6, nullptr, 1));
}

TEST(BlockLonghash, RandomxWithoutChainUsesZeroSeed) {
  const std::string blob(76, '\x11');
  const crypto::hash zero{}, other = filled(3);
  const crypto::hash expected = rx(zero, blob);
  crypto::hash h;
  EXPECT_TRUE(get_block_longhash(nullptr, blob, h, 3000, 12, nullptr, 1));
  EXPECT_EQ(h, expected);
  // Here the seed is passed with a null chain. The same argument beside a real chain does take
  // effect, as the last case of SeedComesFromTheEpochBlock shows.
  EXPECT_TRUE(get_block_longhash(nullptr, blob, h, 3000, 16, &other, 1));
  EXPECT_EQ(h, expected) << "a seed without a chain is ignored";
}

TEST(BlockLonghash, AltblockAlwaysUsesRandomxUnderItsSeed) {
  block b;
  // In get_block_longhash version 1 would mean CryptoNight variant 0. Choosing it here shows that
  // the alternative path does not consult the version.
  b.major_version = 1;
  b.nonce = 99;
  const crypto::hash seed = filled(9);
  crypto::hash h;
  get_altblock_longhash(b, h, seed);
  const std::string blob = get_block_hashing_blob(b);
  EXPECT_EQ(h, rx(seed, blob));
  EXPECT_NE(h, cn(blob, 0, 0));
}

class GenesisBlock : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Set after the base SetUp. The tests below inspect captured records, so the level is opened
    // up to let the failure message through.
    el::Loggers::setCategories("*:DEBUG", true);
  }
};

TEST_F(GenesisBlock, NetworksBuildTheirFixedBlocks) {
  // nonce_le is the nonce as four bytes, lowest first: 328003 is 0x00050143, which is written 43
  // 01 05 00.
  struct {
    network_type nettype;
    uint32_t nonce;
    uint64_t amount;
    const char* nonce_le;
  } cases[] = {
      {network_type::MAINNET, 328003, 15000000000000000ull, "43010500"},
      {network_type::TESTNET, 417001, 1500000000000000ull, "e95c0600"},
      {network_type::STAGENET, 517001, 1500000000000000ull, "89e30700"},
  };
  std::vector<crypto::hash> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonce);
    const network_config& config = get_config(c.nettype);
    ASSERT_EQ(config.genesis_nonce, c.nonce);
    // 162 hex digits are 81 bytes of transaction, and the text is pasted unchanged into the
    // expected blob below.
    ASSERT_EQ(config.genesis_tx.size(), 162u);
    // Built twice from the same inputs, to show that the result is deterministic in both blob and
    // hash.
    block a, b;
    ASSERT_TRUE(generate_genesis_block(a, config.genesis_tx, config.genesis_nonce));
    ASSERT_TRUE(generate_genesis_block(b, config.genesis_tx, config.genesis_nonce));
    EXPECT_EQ(a.major_version, 1);
    EXPECT_EQ(a.minor_version, 0);
    EXPECT_EQ(a.timestamp, 0u);
    EXPECT_EQ(a.prev_id, crypto::hash{});
    EXPECT_EQ(a.nonce, c.nonce);
    EXPECT_TRUE(a.tx_hashes.empty());
    ASSERT_EQ(a.miner_tx.vout.size(), 1u);
    EXPECT_EQ(a.miner_tx.vout[0].amount, c.amount);
    EXPECT_EQ(a.miner_tx.unlock_time, 60u);
    ASSERT_EQ(a.miner_tx.vin.size(), 1u);
    EXPECT_EQ(boost::get<txin_gen>(a.miner_tx.vin[0]).height, 0u);

    // Header varints, zero parent, little-endian nonce, the miner transaction, no other transactions.
    const std::string expected = "010000" + std::string(64, '0') + c.nonce_le + config.genesis_tx + "00";
    // The whole blob is 121 bytes: 3 for the versions and timestamp, 32 for the parent, 4 for the
    // nonce, 81 for the transaction and 1 for the empty hash list.
    EXPECT_EQ(tesso::to_hex::string(tesso::strspan(block_to_blob(a))), expected);
    EXPECT_EQ(block_to_blob(a), block_to_blob(b));
    EXPECT_EQ(get_block_hash(a), get_block_hash(b));
    ids.push_back(get_block_hash(a));
  }
  // These two networks share the coinbase text, so their nonce alone makes the block hashes
  // differ. The ids follow the order of the cases: main, test, stage.
  EXPECT_EQ(get_config(network_type::TESTNET).genesis_tx, get_config(network_type::STAGENET).genesis_tx);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& r : capture->take()) EXPECT_NE(r.level, el::Level::Error) << r.message;
}

TEST_F(GenesisBlock, BadTextFailsWithMessage) {
  const std::string good = config::GENESIS_TX;
  std::string bad_digit = good;
  bad_digit[10] = 'g';
  // Covers an odd number of digits, a character that is not hex, and a transaction missing its
  // last byte.
  for (const std::string& text : {good.substr(1), bad_digit, good.substr(0, good.size() - 2), std::string()}) {
    block b;
    EXPECT_FALSE(generate_genesis_block(b, text, 1)) << text;
    int seen = 0;
    // Taking the records empties the capture, so each count belongs to one text. Other messages
    // are skipped, and the expected one must appear exactly once.
    for (const auto& r : capture->take()) {
      if (r.message != "failed to parse coinbase tx from hard coded blob") continue;
      ++seen;
      EXPECT_EQ(r.level, el::Level::Error);
      EXPECT_EQ(r.logger, "serialization");
    }
    EXPECT_EQ(seen, 1) << text;
  }
}

class BlockLonghashChain : public zeld_test::blockchain_fixture {};

TEST_F(BlockLonghashChain, SeedComesFromTheEpochBlock) {
  const block b0 = append();
  // Heights 1 to 2048 wait in a batch that is not stored yet.
  std::vector<block> batch(2048);
  // A random hash is set on each block directly, so a seed can be traced to its block without
  // building valid blocks.
  for (block& b : batch) b.set_hash(m.bytes<crypto::hash>());
  // The batch starts at height 1, so index i holds height i + 1 and batch[2047] is height 2048.
  blockchain_test_access::set_pending_batch(*chain, 1, &batch);

  // The batch's own seeds see its blocks: 2113 is the first height seeded by 2048.
  EXPECT_EQ(blockchain_test_access::batch_pow_seeds(*chain, 2111, 3),
            (std::vector<crypto::hash>{b0.hash, b0.hash, batch[2047].hash}));
  // The seed height is (height - 65) rounded down to a multiple of 2048. For 4161 that is 4096,
  // beyond both the store and the batch, so the null hash comes back.
  EXPECT_EQ(blockchain_test_access::batch_pow_seeds(*chain, 4161, 1), std::vector<crypto::hash>{crypto::null_hash});

  // Any other caller sees the stored chain only: 2048 is not stored.
  const std::string blob(76, '\x21');
  const crypto::hash caller_seed = filled(5);
  // 2112 - 65 = 2047 rounds down to 0, the stored block. 2113 - 65 = 2048 is not stored, so the
  // seed is null unless the caller supplies one.
  struct {
    uint64_t height;
    const crypto::hash* seed;
    crypto::hash expected_seed;
  } cases[] = {
      {1, nullptr, b0.hash},
      {2112, nullptr, b0.hash},
      {2113, nullptr, crypto::null_hash},
      {2113, &caller_seed, caller_seed},
  };
  for (const auto& c : cases) {
    crypto::hash h;
    EXPECT_TRUE(get_block_longhash(chain.get(), blob, h, c.height, 16, c.seed, 2));
    EXPECT_EQ(h, rx(c.expected_seed, blob)) << c.height;
  }
  // Below version 12 the chain plays no part.
  crypto::hash h;
  // Version 11 is the last CryptoNight one and maps to variant 5, even at a height where RandomX
  // would change seeds.
  EXPECT_TRUE(get_block_longhash(chain.get(), blob, h, 2113, 11, nullptr, 1));
  EXPECT_EQ(h, cn(blob, 5, 2113));
  // The chain was handed a pointer to the local vector, so it is detached before the vector goes
  // out of scope.
  blockchain_test_access::set_pending_batch(*chain, 0, nullptr);
}

// An RPC thread or the miner hashes beside a sync batch: it must not read the
// batch, which only the batch's thread may (under ThreadSanitizer a read of
// it is a reported race), and it sees the stored chain whatever the batch holds.
TEST_F(BlockLonghashChain, HashingBesideABatchReadsTheStoreOnly) {
  append();
  std::vector<block> batch(2048);
  for (block& b : batch) b.set_hash(m.bytes<crypto::hash>());
  const std::string blob(76, '\x22');
  crypto::hash beside{};
  // Height 2113 needs the seed of block 2048, which exists in the batch but not in the store.
  std::thread hasher([&] { get_block_longhash(chain.get(), blob, beside, 2113, 16, nullptr, 1); });
  // Attaching and detaching repeatedly gives the hasher many chances to overlap with either state.
  // The loop ends detached.
  for (int i = 0; i < 100; ++i) {
    blockchain_test_access::set_pending_batch(*chain, 1, &batch);
    blockchain_test_access::set_pending_batch(*chain, 0, nullptr);
  }
  // The result is written by the other thread, so it may be read only after the join.
  hasher.join();
  // A hash that had used the batch would be seeded by batch[2047] and differ from this one.
  EXPECT_EQ(beside, rx(crypto::null_hash, blob));
}
