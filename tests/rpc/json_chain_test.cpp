// JSON of RingCT signatures, transactions, blocks and block entries, on real
// chain objects: a coinbase, a CLSAG transaction with one Bulletproof+, and a
// version 3 transaction claiming a stake and making a new one.

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_basic/block_complete_entry.h"
#include "json_test_util.h"

namespace {
using namespace jsontest;
using Keys = std::vector<std::string>;

// Turns one signature into JSON with no transaction around it. The size is passed along with the
// pointer, so a zero byte in the output would not cut the string short.
std::string sig_text(const rct::rctSig& sig, bool pruned) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, sig, pruned);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Reads over a copy of `sig`, so the caller's object is untouched. Passing a filled signature
// shows what a read leaves in place, while the default shows what the text alone carries.
rct::rctSig read_sig(const std::string& text, rct::rctSig sig = {}) {
  parsed p{text};
  json::fromJsonValue(p.doc, sig);
  return sig;
}

// What reading `text` into `sig` throws, with `sig` as the read left it.
std::string sig_error(const std::string& text, rct::rctSig& sig) {
  parsed p{text};
  try {
    // The target is the caller's own object, so after a throw the test can inspect a half-finished
    // read.
    json::fromJsonValue(p.doc, sig);
  } catch (const json::JSON_ERROR& e) {
    // Only a JSON_ERROR becomes text; an empty result therefore means the read went through.
    return e.what();
  }
  return "";
}

// Members are initialised in the order they are declared, so `make` has to stay first: the three
// transactions are built from it.
struct fixtures {
  samples::maker make{17};
  transaction coinbase = make.miner_tx(1200);
  transaction clsag = make.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  // Starts from a version 3 transaction with two inputs and two outputs, then swaps the second of
  // each for a stake claim and a new stake. The RingCT part is left as made, so it still holds two
  // CLSAGs.
  transaction staking = [this] {
    transaction tx = make.rct(rct::RCTSigBulletproofPlus, 2, 2, 16, 3);
    txin_from_stake claim;
    claim.transaction_id = make.bytes<crypto::hash>();
    claim.output_index = 1;
    claim.authorization = make.bytes<crypto::signature>();
    tx.vin[1] = claim;
    txout_to_stake stake;
    stake.key = make.bytes<crypto::public_key>();
    stake.view_tag = make.bytes<crypto::view_tag>();
    stake.principal = 500000000000;
    stake.term_days = 90;
    tx.vout[1].target = stake;
    return tx;
  }();
};

}  // namespace

// GoogleTest builds a new object for each test, so a test may change its samples without affecting
// the next one. Inheriting `fixtures` lets the test bodies use them by name.
class JsonChain : public ::testing::Test, protected fixtures {};

// A type 0 signature is written as its type alone. Reading one over a filled signature empties the
// proofs and the base pseudo outputs, but the encrypted amounts, commitments and fee keep their
// old values: a read does not reset its target.
TEST_F(JsonChain, NullSignature) {
  EXPECT_EQ(sig_text(rct::rctSig{}, false), R"({"type":0})");
  rct::rctSig filled = clsag.rct_signatures;
  // Fills the base list by hand, so that finding it empty afterwards proves the read cleared it.
  filled.pseudoOuts = make.keys(2);
  const rct::rctSig back = read_sig(R"({"type":0})", filled);
  EXPECT_EQ(back.type, 0);
  EXPECT_EQ(back.ecdhInfo.size(), filled.ecdhInfo.size());
  EXPECT_EQ(back.outPk.size(), filled.outPk.size());
  EXPECT_EQ(back.txnFee, filled.txnFee);
  EXPECT_TRUE(back.p.bulletproofs_plus.empty() && back.p.CLSAGs.empty() && back.pseudoOuts.empty());
  EXPECT_EQ(back.p.pseudoOuts.size(), 2u);  // not the list type 0 selects
}

// Takes a CLSAG signature through a full round trip, then a pruned one, then one with only its
// CLSAGs left. All five proof lists are written even when empty, as `[]`.
TEST_F(JsonChain, ClsagSignatureWithOneBulletproof) {
  transaction tx = make.rct(rct::RCTSigCLSAG, 2, 2, 11);
  const rct::rctSig& sig = tx.rct_signatures;
  ASSERT_EQ(sig.p.bulletproofs.size(), 1u);
  const std::string text = sig_text(sig, false);
  EXPECT_EQ(top_keys(text), (Keys{"type", "encrypted", "commitments", "fee", "prunable"}));
  EXPECT_NE(text.find(R"("range_proofs":[],"bulletproofs":[{)"), std::string::npos);
  EXPECT_NE(text.find(R"(],"bulletproofs_plus":[],"mlsags":[],"clsags":[{)"), std::string::npos);
  // An object is listed after the objects inside it, so the signature comes last and its prunable
  // part last but one.
  const auto objects = rpctest::json_object_keys(text);
  // encrypted ×2, bulletproof, clsag ×2, prunable, signature.
  EXPECT_EQ(objects[objects.size() - 2],
            (Keys{"range_proofs", "bulletproofs", "bulletproofs_plus", "mlsags", "clsags", "pseudo_outs"}));

  const rct::rctSig back = read_sig(text);
  // Compares the text of both rather than the structs, because not every field is carried in the
  // JSON.
  EXPECT_EQ(sig_text(back, false), text);
  EXPECT_TRUE(back.p.pseudoOuts == sig.p.pseudoOuts);
  EXPECT_TRUE(back.pseudoOuts.empty());
  ASSERT_EQ(back.outPk.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(back.outPk[i].mask == sig.outPk[i].mask);
    // Only the mask of an output key is written. The signature was read into an empty one, so
    // `dest` keeps its default.
    EXPECT_TRUE(back.outPk[i].dest == rct::key{});
  }

  // Pruned: no prunable part, and reading that empties every prunable vector.
  const std::string pruned = sig_text(sig, true);
  EXPECT_EQ(top_keys(pruned), (Keys{"type", "encrypted", "commitments", "fee"}));
  // Reads over the full signature, not an empty one; otherwise the empty vectors would prove
  // nothing.
  rct::rctSig over = read_sig(pruned, sig);
  EXPECT_TRUE(over.p.bulletproofs.empty() && over.p.CLSAGs.empty() && over.p.pseudoOuts.empty());

  // CLSAGs alone make no prunable part.
  rct::rctSig only_clsags = sig;
  only_clsags.p.bulletproofs.clear();
  only_clsags.p.pseudoOuts.clear();
  EXPECT_EQ(top_keys(sig_text(only_clsags, false)), (Keys{"type", "encrypted", "commitments", "fee"}));
}

// The signature type picks which of the two pseudo output lists goes into the JSON. The CLSAG test
// expects the one in `p`; types 2 and 9 use the base one, and the other comes back empty.
TEST_F(JsonChain, BasePseudoOutputsForOtherTypes) {
  for (const std::uint8_t type : {std::uint8_t(2), std::uint8_t(9)}) {
    transaction tx = make.rct(rct::RCTSigSimple, 2, 2, 11);
    rct::rctSig sig = tx.rct_signatures;
    sig.type = type;
    // A decoy: if the writer took this one-key list, the comparison of the base lists below would
    // fail.
    sig.p.pseudoOuts = make.keys(1);  // not the list these types select
    const rct::rctSig back = read_sig(sig_text(sig, false));
    // The cast makes the type print as a number; a `uint8_t` would print as a character.
    EXPECT_TRUE(back.pseudoOuts == sig.pseudoOuts) << int(type);
    EXPECT_TRUE(back.p.pseudoOuts.empty());
    EXPECT_EQ(back.p.rangeSigs.size(), 2u);
    EXPECT_EQ(back.p.MGs.size(), 2u);
    EXPECT_EQ(sig_text(back, false), sig_text(sig, false));
  }
}

TEST_F(JsonChain, SignatureErrors) {
  const std::string k = in_quotes(H);
  // Builds a JSON array of `n` copies of the same key, so keys(2) gives `[k,k]`.
  auto keys = [&](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + k;
    return out + "]";
  };
  const std::string boro64 = "{\"s0\":" + keys(64) + ",\"s1\":" + keys(64) + ",\"ee\":" + k + "}";
  // These lists have a fixed length of 64: 63 keys here and 65 in the next check are both refused,
  // with the same error.
  EXPECT_EQ(error_of<rct::boroSig>("{\"s0\":" + keys(63) + ",\"s1\":" + keys(64) + ",\"ee\":" + k + "}"),
            wrong_type("key64 (rct::key[64])"));
  EXPECT_EQ(error_of<rct::rangeSig>("{\"asig\":" + boro64 + ",\"Ci\":" + keys(65) + "}"),
            wrong_type("key64 (rct::key[64])"));
  // Both members are missing, but the error names "Ci", so that key is looked up before "asig".
  EXPECT_EQ(error_of<rct::rangeSig>("{\"x\":1}"), "Key \"Ci\" missing from object.");
  EXPECT_EQ(error_of<rct::rangeSig>("{\"asig\":" + boro64 + ",\"Ci\":" + keys(64) + "}"), "");
  EXPECT_EQ(error_of<rct::clsag>("[]"), wrong_type("json object"));

  // In turn: 300 does not fit the 8-bit type, whose limit is 255; an amount of 16 hex digits, or 8
  // bytes, is refused under type 1; "prunable" must be an object even for type 0; and each entry
  // of "mlsags" must be an object, not an array.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"type":300})", wrong_type("numeric overflow")},
      {R"({"type":1,"encrypted":[{"mask":)" + k + R"(,"amount":"0011223344556677"}],"commitments":[],"fee":0})",
       bad_input},
      {R"({"type":0,"prunable":5})", wrong_type("json object")},
      {R"({"type":0,"prunable":{"range_proofs":[],"bulletproofs":[],"bulletproofs_plus":[],"mlsags":[[]],)"
       R"("clsags":[],"pseudo_outs":[]}})",
       wrong_type("json object")},
  };
  for (const auto& c : cases) {
    rct::rctSig sig;
    EXPECT_EQ(sig_error(c.text, sig), c.error) << c.text;
  }

  // A prunable part without "clsags": what came before it is replaced, the
  // selected pseudo outputs stay detached.
  rct::rctSig sig = make.rct(rct::RCTSigCLSAG, 2, 2, 11).rct_signatures;
  EXPECT_EQ(sig_error(R"({"type":5,"encrypted":[],"commitments":[],"fee":1,"prunable":{"range_proofs":[],)"
                      R"("bulletproofs":[],"bulletproofs_plus":[],"mlsags":[]}})",
                      sig),
            "Key \"clsags\" missing from object.");
  EXPECT_TRUE(sig.p.bulletproofs.empty());
  EXPECT_TRUE(sig.p.pseudoOuts.empty());
  // The read stopped before replacing these, so the two original CLSAGs remain beside emptied
  // lists. After an error the target is part old and part new.
  EXPECT_EQ(sig.p.CLSAGs.size(), 2u);
}

// The version alone decides whether the staking fee is in the JSON. Version 3 writes it even when
// zero and requires it on reading; version 2 leaves it out and ignores it if present.
TEST_F(JsonChain, StakingFeeOnlyForVersionThree) {
  const std::string v2 = write(clsag);
  EXPECT_EQ(top_keys(v2), (Keys{"version", "unlock_time", "inputs", "outputs", "extra", "signatures", "ringct"}));
  transaction v3 = staking;
  v3.staking_fee = 0;
  const std::string text = write(v3);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix,
  // including the order of the keys.
  EXPECT_EQ(text.rfind("{\"version\":3,\"unlock_time\":" + std::to_string(v3.unlock_time) +
                           ",\"staking_fee\":0,\"inputs\":[{\"to_key\":",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"(,"signatures":[],"ringct":{"type":6,)"), std::string::npos);

  std::string without_fee = text;
  // Sixteen is the length of `"staking_fee":0,` with its comma, so what remains is still valid
  // JSON.
  without_fee.erase(without_fee.find("\"staking_fee\":0,"), 16);
  EXPECT_EQ(error_of<transaction>(without_fee), "Key \"staking_fee\" missing from object.");
  std::string v2_with_fee = v2;
  v2_with_fee.insert(v2_with_fee.find("\"inputs\""), "\"staking_fee\":5,");
  EXPECT_EQ(read<transaction>(v2_with_fee).staking_fee, 0u);
}

TEST_F(JsonChain, VersionThreeRoundTripsEveryCarriedField) {
  const transaction back = read<transaction>(write(staking));
  // Equal texts would not reveal a field that the writer and reader both drop, so the values are
  // also checked one by one below.
  EXPECT_EQ(write(back), write(staking));
  EXPECT_EQ(back.version, 3u);
  EXPECT_EQ(back.staking_fee, staking.staking_fee);
  // `boost::get` on a reference throws if the variant holds another type, so this also checks that
  // the input came back as a claim.
  const auto& claim = boost::get<txin_from_stake>(back.vin[1]);
  EXPECT_EQ(claim.transaction_id, boost::get<txin_from_stake>(staking.vin[1]).transaction_id);
  EXPECT_EQ(claim.output_index, 1u);
  const auto& stake = boost::get<txout_to_stake>(back.vout[1].target);
  EXPECT_EQ(stake.principal, 500000000000u);
  EXPECT_EQ(stake.term_days, 90);
  EXPECT_EQ(back.extra, staking.extra);
  EXPECT_EQ(back.rct_signatures.p.bulletproofs_plus.size(), 1u);
  EXPECT_EQ(back.rct_signatures.p.CLSAGs.size(), 2u);
  EXPECT_FALSE(back.pruned);
}

// The flag makes the writer leave out "signatures" and "prunable". On reading, a missing
// "signatures" sets the flag again, except for a coinbase.
TEST_F(JsonChain, PrunedFlag) {
  transaction pruned = clsag;
  pruned.pruned = true;
  const std::string text = write(pruned);
  EXPECT_EQ(text.find("\"signatures\""), std::string::npos);
  EXPECT_EQ(text.find("\"prunable\""), std::string::npos);
  EXPECT_TRUE(read<transaction>(text).pruned);

  // Unpruned: "signatures":[] is there, and the flag stays as it was.
  EXPECT_NE(write(clsag).find("\"signatures\":[]"), std::string::npos);
  EXPECT_FALSE(read<transaction>(write(clsag)).pruned);
  parsed p{write(clsag)};
  transaction already = clsag;
  already.pruned = true;
  json::fromJsonValue(p.doc, already);
  EXPECT_TRUE(already.pruned);  // never cleared by a read

  // A coinbase read without "signatures" is not pruned.
  std::string coinbase_text = write(coinbase);
  coinbase_text.erase(coinbase_text.find(",\"signatures\":[]"), 16);
  EXPECT_FALSE(read<transaction>(coinbase_text).pruned);

  // Version 1 ring signatures come back.
  const transaction v1 = make.v1(2, 3);
  const transaction v1_back = read<transaction>(write(v1));
  EXPECT_EQ(v1_back.signatures.size(), 2u);
  // Compares the serialized blobs, not the JSON, so it covers the ring signatures' contents as
  // well as their count.
  EXPECT_EQ(samples::write(v1_back), samples::write(v1));
}

TEST_F(JsonChain, TransactionShapeErrors) {
  std::string text = write(clsag);
  // "ringct" is the last key, so cutting the text there and adding a brace leaves a valid object
  // without it.
  EXPECT_EQ(error_of<transaction>(text.substr(0, text.find(",\"ringct\"")) + "}"),
            "Key \"ringct\" missing from object.");
  std::string inputs_object = text;
  // Nine is the length of `"inputs":`, so `from` points at the opening bracket of the array.
  const std::size_t from = inputs_object.find("\"inputs\":") + 9;
  inputs_object.replace(from, inputs_object.find(",\"outputs\"") - from, "{}");
  EXPECT_EQ(error_of<transaction>(inputs_object), wrong_type("json array"));
}

TEST_F(JsonChain, Blocks) {
  block b = make.block(3);
  b.miner_tx = coinbase;
  const std::string text = write(b);
  EXPECT_EQ(top_keys(text),
            (Keys{"major_version", "minor_version", "timestamp", "prev_id", "nonce", "miner_tx", "tx_hashes"}));
  const block back = read<block>(text);
  EXPECT_EQ(samples::write(back), samples::write(b));

  block empty = make.block(0);
  EXPECT_NE(write(empty).find("\"tx_hashes\":[]}"), std::string::npos);
  EXPECT_TRUE(read<block>(write(empty)).tx_hashes.empty());

  // Edits a copy of the block's text. If `from` is not found, `replace` throws
  // `std::out_of_range`, so a case cannot pass on unchanged text.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    return t.replace(t.find(from), from.size(), to);
  };
  // 256 is one more than 8 bits hold, and 4294967296 one more than 32 bits hold. The errors
  // differ: the small field reports an overflow, the nonce a wrong type.
  EXPECT_EQ(error_of<block>(with("\"minor_version\":16", "\"minor_version\":256")), wrong_type("numeric overflow"));
  EXPECT_EQ(error_of<block>(with("\"nonce\":" + std::to_string(b.nonce), "\"nonce\":4294967296")),
            wrong_type("unsigned integer"));
  // Cut to 62 hex digits, the id is 31 bytes, one short of a hash.
  EXPECT_EQ(error_of<block>(with(write(b.prev_id), in_quotes(H.substr(0, 62)))), bad_input);

  // A block list, as the chain publication writes it.
  const std::vector<block> chain{b, empty};
  const std::string list = write(tesso::span<const block>(chain.data(), chain.size()));
  EXPECT_EQ(list, "[" + text + "," + write(empty) + "]");
}

TEST_F(JsonChain, BlockEntriesKeepZeroBytes) {
  block_complete_entry entry;
  entry.block = samples::write(make.block(1));
  // The explicit length keeps all four bytes; built from the bare literal, the string would end at
  // the leading zero.
  entry.block += std::string("\0\x01\x7f\xc3", 4);
  tx_blob_entry tx;
  tx.blob = samples::write(clsag);
  tx.prunable_hash = hash_of(H);
  entry.txs = {tx, tx_blob_entry{std::string(3, '\0'), crypto::hash{}}};
  const std::string text = write(entry);
  // Control bytes 00 and 01 are escaped, while 7f and c3 go out as they are. A lone c3 is not
  // valid UTF-8, so this round trip holds only while neither side checks the encoding.
  EXPECT_NE(text.find("\\u0000\\u0001\x7f\xc3\",\"transactions\":[{\"blob\":"), std::string::npos);
  const block_complete_entry back = read<block_complete_entry>(text);
  EXPECT_EQ(back.block, entry.block);
  ASSERT_EQ(back.txs.size(), 2u);
  EXPECT_EQ(back.txs[0].blob, tx.blob);
  EXPECT_EQ(back.txs[0].prunable_hash, tx.prunable_hash);
  EXPECT_EQ(back.txs[1].blob, std::string(3, '\0'));
  EXPECT_EQ(error_of<block_complete_entry>(R"({"block":"b","transactions":{}})"), wrong_type("json array"));
  EXPECT_EQ(error_of<tx_blob_entry>(R"({"blob":1,"prunable_hash":""})"), wrong_type("string"));

  tx_block_template_backlog_entry backlog;
  backlog.id = hash_of(H);
  backlog.weight = 1500;
  backlog.fee = 30000000;
  EXPECT_EQ(write(backlog), "{\"id\":" + in_quotes(H) + ",\"weight\":1500,\"fee\":30000000}");
  expect_same_after_reading(backlog);
  // The fee has no default: leaving it out is an error, not a zero fee.
  EXPECT_EQ(error_of<tx_block_template_backlog_entry>("{\"id\":" + in_quotes(H) + ",\"weight\":1}"),
            "Key \"fee\" missing from object.");
}
