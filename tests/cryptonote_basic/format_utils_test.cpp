// Ids, blob parsing, expansion and the stateless checks of transactions and blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"
#include "serialization/byte_helpers.h"
#include "helpers/genesis.h"

using namespace cryptonote;
using test_bytes::from_hex;

namespace {

using zeld_test::kMainnetGenesisTx;
using zeld_test::kTestnetGenesisTx;

// The digits are lowercase, because the result is compared as text with literal ids and with ids
// inside log lines.
std::string hex(const crypto::hash& h) {
  return tesso::to_hex::string({reinterpret_cast<const std::uint8_t*>(h.data), 32});
}

// The tests build the expected ids with this from plain bytes, so they do not lean on the id
// functions they check.
crypto::hash keccak(const std::string& s) { return crypto::cn_fast_hash(s.data(), s.size()); }

// The length is given outright because a hash may hold zero bytes, which would cut a C string
// short. Joined results feed the hash of hashes below.
std::string raw(const crypto::hash& h) { return std::string(h.data, 32); }

// Captures what the checks log. The categories are raised to TRACE after the base set-up, so that
// messages of low levels are recorded too.
class ChainLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // The messages logged since the last call.
  std::vector<std::string> cn_lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.message);
    return out;
  }
  // Draws the captured messages through cn_lines, so it uses them up whether or not the text is
  // found. A second call sees only what was logged after the first; two texts from one step cannot
  // be checked by two calls.
  bool logged(const std::string& text) {
    const auto lines = cn_lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// Makes a key that is a real curve point and drops its secret half. Random bytes will not do where
// a check decodes the key, since about half of all 32-byte strings are not points.
crypto::public_key valid_key() {
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(pub, sec);
  return pub;
}

}  // namespace

TEST(TransactionIds, GenesisIds) {
  const std::pair<const char*, const char*> cases[] = {
      {kMainnetGenesisTx, "bad7645db19a3ca35b1ee2bef4fdca4dc341a78d73585fbaa96ebc332433a435"},
      {kTestnetGenesisTx, "1a32c48eee9556407cbd9cbb7c4f16ea2b56bbfc39cbca59dd19d7818dc44647"}};
  for (const auto& c : cases) {
    const std::string blob = from_hex(c.first);
    transaction tx;
    crypto::hash id{};
    ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx, id));
    EXPECT_EQ(hex(id), c.second);
    // The id is the hash of the whole blob, which is the version 1 rule that ComponentHashes
    // checks as well.
    EXPECT_EQ(id, keccak(blob));
    // The parser overload that returns the id also leaves it cached in the transaction.
    EXPECT_TRUE(tx.is_hash_valid());
    EXPECT_EQ(tx.blob_size, 81u);
  }
}

TEST(TransactionIds, ComponentHashes) {
  samples::maker m(20);
  // A v2 coinbase: the base is the byte 00 and the third component is zero.
  transaction cb = m.miner_tx(5, 2);
  EXPECT_EQ(hex(keccak(std::string(1, '\0'))), "bc36789e7a1e281436464229828f817d6612f7b477d66591ff96a9e064bcc98a");
  // The id is the hash of 96 bytes: the prefix hash, the hash of the base section, and 32 zero
  // bytes where a prunable hash would stand.
  const crypto::hash expect =
      keccak(raw(get_transaction_prefix_hash(cb)) + raw(keccak(std::string(1, '\0'))) + std::string(32, '\0'));
  EXPECT_EQ(get_transaction_hash(cb), expect);

  // A RingCT id: prefix hash, base hash, prunable hash.
  transaction tx = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  const std::string blob = tx_to_blob(tx);
  // Both sizes count from the start of the blob: bytes 0 to ps are the prefix, ps to us the base,
  // and the rest is the prunable part. The base is therefore us - ps bytes long.
  const std::size_t ps = tx.prefix_size, us = tx.unprunable_size;
  const crypto::hash id =
      keccak(raw(keccak(blob.substr(0, ps))) + raw(keccak(blob.substr(ps, us - ps))) + raw(keccak(blob.substr(us))));
  crypto::hash got{};
  std::size_t size = 0;
  ASSERT_TRUE(get_transaction_hash(tx, got, size));
  EXPECT_EQ(got, id);
  EXPECT_EQ(size, blob.size());
  EXPECT_TRUE(tx.is_blob_size_valid());
  EXPECT_EQ(get_transaction_prunable_hash(tx), keccak(blob.substr(us)));

  // The v3 prefix hash covers the staking fee; v2 does not carry it.
  transaction v3 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 4, 3);
  const crypto::hash before = get_transaction_prefix_hash(v3);
  // The fee changes without a call to invalidate_hashes, and the new prefix hash must still
  // differ: the prefix hash has to follow the fields as they stand.
  v3.staking_fee += 1;
  EXPECT_NE(get_transaction_prefix_hash(v3), before);
  v3.version = 2;
  const crypto::hash v2h = get_transaction_prefix_hash(v3);
  v3.staking_fee += 1;
  EXPECT_EQ(get_transaction_prefix_hash(v3), v2h);

  // Version 1 hashes its whole blob; no prunable hash.
  transaction v1 = m.v1(2, 3);
  // This call also leaves an id in v1, which matters for the failure cases below.
  EXPECT_EQ(get_transaction_hash(v1), keccak(tx_to_blob(v1)));
  EXPECT_THROW(get_transaction_prunable_hash(v1), std::runtime_error);

  // A transaction the writer refuses has no id: its bytes would not be the transaction.
  v1.signatures.pop_back();
  // Without this, get_transaction_hash could answer with the id computed earlier and hide the
  // refusal.
  v1.invalidate_hashes();
  crypto::hash none{};
  EXPECT_FALSE(calculate_transaction_hash(v1, none, nullptr));
  EXPECT_FALSE(get_transaction_hash(v1, none));
  EXPECT_FALSE(v1.is_hash_valid());
  transaction short_ring = m.rct(rct::RCTSigCLSAG, 1, 2, 4);
  // The ring has 4 members and the signature now 3 scalars, so the writer refuses it.
  short_ring.rct_signatures.p.CLSAGs[0].s.pop_back();
  EXPECT_FALSE(calculate_transaction_hash(short_ring, none, nullptr));
}

TEST(TransactionIds, PrunedIdsAndCaches) {
  samples::maker m(21);
  // Type 0 stands for a coinbase here, which has no prunable part; the others are RingCT types
  // with one.
  for (std::uint8_t type : {0, 4, 5, 6}) {
    transaction full = type ? m.rct(type, 2, 2, 11) : m.miner_tx(9, 2);
    const std::string blob = tx_to_blob(full);
    const crypto::hash id = get_transaction_hash(full);
    const crypto::hash ph = type ? get_transaction_prunable_hash(full) : crypto::null_hash;

    transaction base;
    // Reads the prefix and the base only. The result is marked pruned and its blob size stays
    // unknown, because the rest was not read.
    ASSERT_TRUE(parse_and_validate_tx_base_from_blob(blob, base));
    EXPECT_TRUE(base.pruned);
    EXPECT_FALSE(base.is_blob_size_valid());
    crypto::hash h{};
    // The id needs the prunable hash, and a pruned transaction cannot work that out from what it
    // holds.
    EXPECT_FALSE(get_transaction_hash(base, h));
    crypto::hash pid{};
    // Type 0 is handed a random hash and must still give the right id, which shows that the
    // argument does not count when there is no prunable part.
    ASSERT_TRUE(get_pruned_transaction_hash(base, type ? ph : m.bytes<crypto::hash>(), pid));
    EXPECT_EQ(pid, id) << int(type);
    // The same call failed a moment ago. It succeeds now because get_pruned_transaction_hash left
    // the id cached in the transaction.
    ASSERT_TRUE(get_transaction_hash(base, h));
    EXPECT_EQ(h, id);
  }
  transaction v1 = m.v1(1, 2);
  crypto::hash h{};
  // A version 1 id covers the whole blob in one hash, so it cannot be put together from a prunable
  // hash.
  EXPECT_FALSE(get_pruned_transaction_hash(v1, crypto::null_hash, h));
}

TEST(BlockIds, HashingBlobAndCounters) {
  samples::maker m(22);
  block b;
  b.major_version = 16;
  b.minor_version = 16;
  b.timestamp = 1700000000;  // five varint bytes
  b.miner_tx = m.miner_tx(42);
  const crypto::hash miner_id = get_transaction_hash(b.miner_tx);
  // With no other transactions the tree has a single leaf, and its root is that leaf.
  EXPECT_EQ(get_tx_tree_hash(b), miner_id);
  const blobdata hb = get_block_hashing_blob(b);
  // The size is 1 + 1 bytes of versions, 5 of timestamp, 32 of previous id, 4 of nonce, 32 of tree
  // root and 1 of transaction count, 76 in all. The root starts at 1 + 1 + 5 + 32 + 4 = 43.
  ASSERT_EQ(hb.size(), 76u);
  EXPECT_EQ(hb.substr(43, 32), raw(miner_id));
  // The count includes the miner transaction, so it is 1 for a block with no others.
  EXPECT_EQ(hb.back(), '\x01');
  crypto::hash id{};
  ASSERT_TRUE(calculate_block_hash(b, id));
  // The block id hashes the blob behind its own length as a varint: 76 is 0x4c, a single byte.
  EXPECT_EQ(id, keccak("\x4c" + hb));

  std::uint64_t tc0, tk0, bc0, bk0, tc1, tk1, bc1, bk1;
  // The counters go on from earlier calls, so the test compares differences. Of the two
  // get_block_hash calls that follow, the first computes and the second reads the cache;
  // calculate_block_hash before them did not fill it.
  get_hash_stats(tc0, tk0, bc0, bk0);
  EXPECT_EQ(get_block_hash(b), id);
  EXPECT_EQ(get_block_hash(b), id);
  get_hash_stats(tc1, tk1, bc1, bk1);
  EXPECT_EQ(bc1 - bc0, 1u);
  EXPECT_EQ(bk1 - bk0, 1u);
  EXPECT_EQ(get_block_height(b), 42u);

  // The tree root covers the other transactions in order.
  b.tx_hashes = {m.bytes<crypto::hash>(), m.bytes<crypto::hash>()};
  EXPECT_EQ(get_tx_tree_hash(b), get_tx_tree_hash(std::vector<crypto::hash>{miner_id, b.tx_hashes[0], b.tx_hashes[1]}));
  // One miner transaction and two others make 3. Both calls read the block as it is now, although
  // its cached id is from before the change.
  EXPECT_EQ(get_block_hashing_blob(b).back(), '\x03');

  EXPECT_EQ(short_hash_str(crypto::null_hash), "00000000....00000000");
}

TEST_F(ChainLog, MalformedMinerTransactions) {
  samples::maker m(23);
  block b = m.block(1);
  b.miner_tx.vin.push_back(txin_gen{7});
  crypto::hash id{};
  // The id is taken before the log is emptied, since the expected message quotes it. An extra
  // input does not stop the block from having an id.
  ASSERT_TRUE(get_block_hash(b, id));
  EXPECT_NE(id, crypto::null_hash);
  cn_lines();
  // A malformed miner transaction gives height 0 and a log line instead of an exception, so 0
  // alone does not tell the genesis height from an error.
  EXPECT_EQ(get_block_height(b), 0u);
  EXPECT_TRUE(logged("wrong miner tx in block: <" + hex(id) + ">, b.miner_tx.vin.size() != 1"));

  block k = m.block(0);
  k.miner_tx.vin[0] = m.key_input(1);
  EXPECT_EQ(get_block_height(k), 0u);
  // The names are mangled type names in the Itanium form that GCC and Clang use: 11 is the length
  // of txin_to_key and 8 that of txin_gen.
  EXPECT_TRUE(logged("wrong variant type: N10cryptonote11txin_to_keyE, expected N10cryptonote8txin_genE"));
}

TEST_F(ChainLog, ParsingForms) {
  samples::maker m(24);
  transaction src = m.rct(rct::RCTSigCLSAG, 2, 2, 11);
  const std::string blob = tx_to_blob(src);

  transaction tx;
  ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
  EXPECT_TRUE(tx.is_blob_size_valid());
  EXPECT_EQ(tx.blob_size, blob.size());
  // Without an id argument the parser does not compute one.
  EXPECT_FALSE(tx.is_hash_valid());
  // Expansion restored the destination keys and the proof commitments.
  for (std::size_t i = 0; i < 2; ++i) {
    crypto::public_key k;
    ASSERT_TRUE(get_output_public_key(tx.vout[i], k));
    EXPECT_EQ(0, std::memcmp(tx.rct_signatures.outPk[i].dest.bytes, k.data, 32));
    // The range proof works on commitments multiplied by the inverse of eight, so V differs from
    // the mask in outPk by that factor.
    EXPECT_EQ(tx.rct_signatures.p.bulletproofs[0].V[i],
              rct::scalarmultKey(tx.rct_signatures.outPk[i].mask, rct::INV_EIGHT));
  }

  cn_lines();
  // One byte too many is refused by the full parser. The base parser below stops before the
  // prunable part and never gets to it.
  EXPECT_FALSE(parse_and_validate_tx_from_blob(blob + '\0', tx));
  EXPECT_TRUE(logged("Failed to parse transaction from blob"));
  transaction base;
  EXPECT_TRUE(parse_and_validate_tx_base_from_blob(blob + '\0', base));
  // Reading the base alone must not fill V; whether an empty proof is present is left open.
  EXPECT_TRUE(base.rct_signatures.p.bulletproofs.empty() || base.rct_signatures.p.bulletproofs[0].V.empty());

  transaction_prefix prefix;
  // The prefix parser takes the whole blob and ignores what follows the prefix. Five bytes are too
  // few, as each key input alone holds a 32-byte key image.
  EXPECT_TRUE(parse_and_validate_tx_prefix_from_blob(blob, prefix));
  EXPECT_EQ(prefix.vin.size(), 2u);
  EXPECT_FALSE(parse_and_validate_tx_prefix_from_blob(blob.substr(0, 5), prefix));
  EXPECT_TRUE(logged("Failed to parse transaction prefix from blob"));

  crypto::hash id{}, ph{};
  // In this overload the second hash is the prefix hash, not the prunable one.
  ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx, id, ph));
  EXPECT_EQ(id, get_transaction_hash(src));
  EXPECT_EQ(ph, get_transaction_prefix_hash(src));
  EXPECT_TRUE(tx.is_hash_valid());

  // Blocks: with an id the parser caches it.
  block b = m.block(3);
  const std::string bb = block_to_blob(b);
  block got;
  crypto::hash bid{};
  ASSERT_TRUE(parse_and_validate_block_from_blob(bb, got, bid));
  EXPECT_EQ(bid, get_block_hash(b));
  EXPECT_TRUE(got.is_hash_valid());
  // The object is reused while it holds a cached id. Parsing without an id must drop that id, or
  // the block would carry one from the earlier read.
  ASSERT_TRUE(parse_and_validate_block_from_blob(bb, got));
  EXPECT_FALSE(got.is_hash_valid());
  EXPECT_FALSE(parse_and_validate_block_from_blob(bb + '\0', got));
  EXPECT_TRUE(logged("Failed to parse block from blob"));

  // A block whose id cannot be computed (a v2 miner transaction without inputs has no base
  // section to size) reads, but is refused when its id is asked for.
  block noin = m.block(1);
  noin.miner_tx.vin.clear();
  const std::string nb = block_to_blob(noin);
  EXPECT_TRUE(parse_and_validate_block_from_blob(nb, got));
  EXPECT_FALSE(parse_and_validate_block_from_blob(nb, got, bid));
  EXPECT_FALSE(got.is_hash_valid());
}

TEST(Parsing, VersionTest) {
  // A blob that ends inside the varint gives the value read so far.
  const std::pair<std::string, bool> cases[] = {{from_hex("00"), true},     {from_hex("01"), true},
                                                {from_hex("02 00"), false}, {from_hex("03"), false},
                                                {from_hex("81 01"), false}, {from_hex("81"), true}};
  for (const auto& c : cases) EXPECT_EQ(is_v1_tx(c.first), c.second) << test_bytes::to_hex(c.first);
  // The closing zero byte adds nothing to the value, so this longer spelling of 1 is refused.
  EXPECT_THROW(is_v1_tx(from_hex("81 00")), std::runtime_error);
  try {
    is_v1_tx(std::string());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal error getting transaction version");
  }
  // Ten bytes of seven bits each already exceed 64 bits, so this fails as an overflow and not as a
  // short read.
  EXPECT_THROW(is_v1_tx(std::string(10, '\xff') + '\x01'), std::runtime_error);
}

TEST_F(ChainLog, ExpansionChecksTheRangeProof) {
  samples::maker m(25);
  struct case_t {
    std::uint8_t type;
    std::size_t outputs, l;
    const char* error;  // nullptr: expands
  };
  // A proof of 64-bit ranges takes 6 rounds for one output and one more for each doubling, so L of
  // length l covers 2^(l-6) outputs: 6 covers 1, 7 covers 2, 8 covers 4. Three outputs therefore
  // need 8, and a length of 5 is too short for even one.
  const case_t cases[] = {
      {4, 1, 5, "bad bulletproofs L size"},
      {4, 1, 6, nullptr},
      {4, 2, 6, "bad bulletproofs max outputs"},
      {4, 2, 7, nullptr},
      {6, 1, 5, "bad bulletproofs_plus L size"},
      {6, 3, 7, "bad bulletproofs_plus max outputs"},
      {6, 3, 8, nullptr},
  };
  for (const auto& c : cases) {
    transaction tx = m.rct(c.type, 1, c.outputs, 3);
    // L and R change together, so that the length is at fault and not a mismatch between them. The
    // lambda is generic because the two proof kinds are different types.
    auto set_l = [&](auto& proof) {
      proof.L = m.keys(c.l);
      proof.R = m.keys(c.l);
    };
    if (c.type == 6)
      set_l(tx.rct_signatures.p.bulletproofs_plus[0]);
    else
      set_l(tx.rct_signatures.p.bulletproofs[0]);
    cn_lines();
    EXPECT_EQ(expand_transaction_1(tx, false), c.error == nullptr) << c.l;
    if (c.error) {
      // These shapes cannot be written, so they have no id to show.
      const std::string text = std::string("Failed to parse transaction from blob, ") + c.error + " in tx <";
      EXPECT_TRUE(logged(text)) << text;
    }
  }

  transaction tx = m.rct(5, 1, 2, 3);
  // Two proofs where one is expected: the full expansion refuses them.
  tx.rct_signatures.p.bulletproofs.push_back(tx.rct_signatures.p.bulletproofs[0]);
  EXPECT_FALSE(expand_transaction_1(tx, false));
  EXPECT_TRUE(expand_transaction_1(tx, true));  // the base alone does not look at proofs
  // The surplus proof is still there, but the base expansion just passed with it, so the missing
  // commitment is what makes the next call fail.
  tx.rct_signatures.outPk.pop_back();
  cn_lines();
  EXPECT_FALSE(expand_transaction_1(tx, true));
  EXPECT_TRUE(logged("bad outPk size in tx <"));
  // A commitment that is not a point fails the parse instead of throwing out of it.
  tx = m.rct(5, 1, 2, 3);
  std::memset(tx.rct_signatures.outPk[1].mask.bytes, 0xff, 32);
  transaction parsed;
  cn_lines();
  // The writer does not check that commitments are points. The blob is written and has an id,
  // which the message can therefore quote, unlike in the table above.
  EXPECT_FALSE(parse_and_validate_tx_from_blob(tx_to_blob(tx), parsed));
  EXPECT_TRUE(logged("bad outPk commitment in tx <" + hex(get_transaction_hash(tx)) + ">"));
  tx = m.rct(5, 1, 2, 3);
  // A script output has no single key to restore. The message counts outputs from 0, so vout[1] is
  // output 1.
  tx.vout[1].target = txout_to_script{};
  EXPECT_FALSE(expand_transaction_1(tx, true));
  EXPECT_TRUE(logged("Failed to get output public key for output 1 in tx <"));
}

TEST(Outputs, Accessors) {
  samples::maker m(26);
  const crypto::public_key key = m.bytes<crypto::public_key>();
  const crypto::view_tag tag{'\x5a'};
  tx_out out;
  set_tx_out(7, key, true, tag, out);
  crypto::public_key got;
  ASSERT_TRUE(get_output_public_key(out, got));
  EXPECT_EQ(got, key);
  ASSERT_TRUE(get_output_view_tag(out));
  EXPECT_EQ(*get_output_view_tag(out), tag);
  // With the flag false the tag is ignored and the target becomes a plain key output, whose place
  // in the variant is 2 counted from 0.
  set_tx_out(8, key, false, tag, out);
  EXPECT_EQ(out.target.which(), 2);
  EXPECT_FALSE(get_output_view_tag(out));
  EXPECT_EQ(out.amount, 8u);

  txout_to_stake stake;
  stake.key = key;
  stake.view_tag = tag;
  out.target = stake;
  ASSERT_TRUE(get_output_public_key(out, got));
  EXPECT_EQ(got, key);
  // A stake output has a view_tag field, and it was set above, yet this accessor does not report
  // it; callers get a tag only from tagged key outputs here.
  EXPECT_FALSE(get_output_view_tag(out));
  out.target = txout_to_script{};
  EXPECT_FALSE(get_output_public_key(out, got));
}

TEST_F(ChainLog, OutputTypesByHardFork) {
  samples::maker m(27);
  transaction tx = m.rct(6, 1, 2, 3);
  // Copies the sample and replaces its outputs: 2 makes a key output, 3 a tagged key output and 4
  // a stake output.
  auto with = [&](std::initializer_list<int> kinds) {
    transaction t = tx;
    t.vout.clear();
    for (int k : kinds) {
      tx_out o;
      o.amount = 0;
      if (k == 2) o.target = txout_to_key(valid_key());
      if (k == 3) o.target = txout_to_tagged_key(valid_key(), crypto::view_tag{'\1'});
      if (k == 4) o.target = txout_to_stake{};
      t.vout.push_back(o);
    }
    return t;
  };
  struct case_t {
    std::initializer_list<int> kinds;
    std::uint8_t hf;
    bool ok;
  };
  // At fork 14 outputs are plain keys. At 15 both key kinds pass, but one transaction may not mix
  // them, in either order. At 16 a plain key is refused. Stake outputs fail at each fork tried,
  // and an empty list passes at 15.
  const case_t cases[] = {{{2, 2}, 14, true}, {{3}, 14, false},   {{2, 3}, 15, false}, {{3, 2}, 15, false},
                          {{2, 2}, 15, true}, {{3, 3}, 15, true}, {{3, 3}, 16, true},  {{2}, 16, false},
                          {{4}, 1, false},    {{4}, 15, false},   {{4}, 17, false},    {{}, 15, true}};
  for (const auto& c : cases) EXPECT_EQ(check_output_types(with(c.kinds), c.hf), c.ok) << int(c.hf);

  const transaction mixed = with({2, 3});
  cn_lines();
  check_output_types(mixed, 15);
  // The second output's type comes first in the message, followed by the first output's type,
  // which it had to match.
  EXPECT_TRUE(
      logged("non-matching variant types: N10cryptonote19txout_to_tagged_keyE and N10cryptonote12txout_to_keyE, "
             "expected matching variant types in transaction id=<" +
             hex(get_transaction_hash(mixed)) + ">"));
  check_output_types(with({4}), 16);
  EXPECT_TRUE(
      logged("wrong variant type: N10cryptonote14txout_to_stakeE, expected txout_to_tagged_key in transaction id=<"));
  check_output_types(with({3}), 3);
  EXPECT_TRUE(logged(", expected txout_to_key in transaction id=<"));
}

TEST_F(ChainLog, InputAndAmountChecks) {
  samples::maker m(28);
  transaction tx = m.v1(2, 2);
  EXPECT_TRUE(check_inputs_types_supported(tx));
  tx.vin.push_back(txin_from_stake{});
  // Keeps one signature list for each input, empty for an input that carries none.
  tx.signatures.emplace_back();
  cn_lines();
  EXPECT_FALSE(check_inputs_types_supported(tx));
  EXPECT_TRUE(
      logged("wrong variant type: N10cryptonote15txin_from_stakeE, expected N10cryptonote11txin_to_keyE, in "
             "transaction id=<"));
  // False here does not mean an overflow: the function gives up on an input that is not a key
  // input, and so does the sum below.
  EXPECT_FALSE(check_inputs_overflow(tx));
  std::uint64_t money = 0;
  EXPECT_FALSE(get_inputs_money_amount(tx, money));

  transaction a = m.v1(2, 1);
  boost::get<txin_to_key>(a.vin[0]).amount = UINT64_MAX;
  boost::get<txin_to_key>(a.vin[1]).amount = 1;
  EXPECT_FALSE(check_inputs_overflow(a));
  EXPECT_FALSE(check_money_overflow(a));
  // The sum succeeds although UINT64_MAX + 1 wraps to 0. It does not detect overflow, so a caller
  // has to run check_inputs_overflow as well.
  ASSERT_TRUE(get_inputs_money_amount(a, money));
  EXPECT_EQ(money, 0u);  // wraps
  boost::get<txin_to_key>(a.vin[0]).amount = 10;
  a.vout[0].amount = UINT64_MAX;
  EXPECT_TRUE(check_inputs_overflow(a));
  EXPECT_FALSE(check_outs_overflow(a));
  a.vout[0].amount = 3;
  a.vout[1].amount = 4;
  EXPECT_TRUE(check_money_overflow(a));
  EXPECT_EQ(get_outs_money_amount(a), 7u);
  // Inputs of 10 + 1 less outputs of 3 + 4 leave 4.
  EXPECT_EQ(get_tx_fee(a), 4u);
  a.vout[1].amount = 40;
  cn_lines();
  // Outputs of 43 against inputs of 11 give a fee of 0 and a log line, where a plain unsigned
  // difference would wrap to a huge number.
  EXPECT_EQ(get_tx_fee(a), 0u);
  EXPECT_TRUE(logged("transaction spend (11) more than it has (43)"));

  transaction v3 = m.rct(6, 1, 2, 3, 3);
  v3.rct_signatures.txnFee = 5;
  // Version 3 takes its fee from the staking fee and ignores txnFee; the same object read as
  // version 2 reports txnFee.
  EXPECT_EQ(get_tx_fee(v3), v3.staking_fee);
  v3.version = 2;
  EXPECT_EQ(get_tx_fee(v3), 5u);

  // Output keys must be points; version 1 amounts non-zero.
  transaction o = m.v1(1, 1, 1);
  o.vout[0].target = txout_to_key(valid_key());
  EXPECT_TRUE(check_outs_valid(o));
  o.vout[0].amount = 0;
  cn_lines();
  EXPECT_FALSE(check_outs_valid(o));
  EXPECT_TRUE(logged("zero amount output in transaction id=<"));
  // The amount is made valid again so that the next refusals come from the key.
  o.vout[0].amount = 1;
  crypto::public_key bad;
  std::memset(bad.data, 0xff, 32);
  o.vout[0].target = txout_to_key(bad);
  EXPECT_FALSE(check_outs_valid(o));
  o.vout[0].target = txout_to_scripthash{};
  cn_lines();
  EXPECT_FALSE(check_outs_valid(o));
  EXPECT_TRUE(logged(
      "Failed to get output public key (output type: N10cryptonote19txout_to_scripthashE), in transaction id=<"));
}

TEST(Checks, OffsetsDenominationsAndCoinbase) {
  // The offsets are sorted first, to 3, 7, 10, and then each is replaced by its distance from the
  // one before. The way back is a running sum, so it gives the sorted list and not the first
  // order.
  EXPECT_EQ(absolute_output_offsets_to_relative({7, 3, 10}), (std::vector<std::uint64_t>{3, 4, 3}));
  EXPECT_EQ(relative_output_offsets_to_absolute({3, 4, 3}), (std::vector<std::uint64_t>{3, 7, 10}));
  EXPECT_TRUE(absolute_output_offsets_to_relative({}).empty());
  // A valid amount is one non-zero digit followed by zeros. 10^19 is the largest power of ten that
  // fits in 64 bits; adding 1 to it gives a second non-zero digit.
  for (std::uint64_t a : {1ull, 90ull, 3000000000000000000ull, 10000000000000000000ull, 9000000000000000000ull})
    EXPECT_TRUE(is_valid_decomposed_amount(a)) << a;
  for (std::uint64_t a : {0ull, 11ull, 10000000000000000001ull, 19ull})
    EXPECT_FALSE(is_valid_decomposed_amount(a)) << a;
  EXPECT_EQ(power_integral(10, 0), 1u);
  EXPECT_EQ(power_integral(3, 4), 81u);

  samples::maker m(29);
  transaction cb = m.miner_tx(1);
  EXPECT_TRUE(is_coinbase(cb));
  // A coinbase has exactly one input, and it must be a generating one.
  cb.vin.push_back(m.key_input(1));
  EXPECT_FALSE(is_coinbase(cb));
  EXPECT_FALSE(is_coinbase(m.v1(1, 1)));

  transaction a = m.rct(6, 1, 2, 3), b = a;
  EXPECT_TRUE(a == b);
  b.unlock_time += 1;
  // b may hold an id copied from a or cached by the first comparison, so it is dropped after the
  // change.
  b.invalidate_hashes();
  EXPECT_FALSE(a == b);
}
