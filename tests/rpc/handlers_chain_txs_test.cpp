// Transaction lookup on the chain and in the pool, key-image status, raw
// submission and relay, over HTTP on 127.0.0.1 against a chain in LMDB; a
// recording protocol handler stands in for the peers.

#include <algorithm>
#include <cctype>

#include "chain_rpc_fixture.h"
#include "cryptonote_core/i_cryptonote_protocol.h"

namespace {

using namespace chain_rpc_test;
using namespace cryptonote;

// Each override answers true, so the node always finds itself synchronized and every relay
// accepted. Only relay_transactions keeps anything: the tests read back which blobs went out and
// under which method. relay_block leaves no trace here.
struct recording_protocol : i_cryptonote_protocol {
  bool is_synchronized() const override { return true; }
  bool relay_block(NOTIFY_NEW_FLUFFY_BLOCK::request&, cryptonote_connection_context&) override { return true; }
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg, const boost::uuids::uuid&, tesso::net_utils::zone,
                          relay_method method) override {
    // A request with several blobs becomes one entry per blob, all with the method of that call,
    // so the tests can count and compare transactions without knowing how the node grouped them.
    for (const auto& blob : arg.txs) relayed.emplace_back(blob, method);
    return true;
  }
  // Entries stay in the order of relaying and add up over a test. A test that looks at a second
  // call has to clear them first.
  std::vector<std::pair<std::string, relay_method>> relayed;
};

// The node holds a plain pointer to peers, a member of this derived class, and such members are
// destroyed before the base class's own state. The pointer therefore has to be taken back in
// TearDown and not left to the destructors.
class TxHandlersTest : public ChainRpcTest {
 protected:
  void SetUp() override {
    ChainRpcTest::SetUp();
    node.set_cryptonote_protocol(&peers);
  }
  void TearDown() override {
    // The base goes first, while the pointer is still valid, so whatever it winds down can still
    // call the recorder. Only then is the recorder detached.
    ChainRpcTest::TearDown();
    node.set_cryptonote_protocol(nullptr);
  }

  // The lambda takes unsigned char because std::toupper is undefined for negative values. In a hex
  // id only the letters a to f change, so the result names the same hash in another spelling.
  static std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  }
  // Input n has to exist, and it has to be a txin_to_key: boost::get on a reference throws for
  // another type, such as the input of a miner transaction. The result is lower-case hex, the form
  // the RPC requests take.
  static std::string key_image_of(const transaction& tx, std::size_t n = 0) {
    const crypto::key_image& ki = boost::get<txin_to_key>(tx.vin[n]).k_image;
    return tesso::to_hex::string(tesso::as_byte_span(ki));
  }
  // Builds a JSON array of strings. While out holds just the bracket its size is 1, so the first
  // item gets no comma, and an empty list gives []. Nothing is escaped, so the texts must not
  // contain quotes or backslashes.
  static std::string ids(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& t : texts) out += (out.size() > 1 ? ",\"" : "\"") + t + "\"";
    return out + "]";
  }

  recording_protocol peers;
};

// A lookup of an absent key is recorded as a failure and yields a null value with static lifetime,
// so the returned reference stays valid either way. Otherwise it points into d, which therefore
// has to outlive it; that is why the tests keep each reply in a local variable.
const rapidjson::Value& at(const rapidjson::Document& d, const char* key) {
  static const rapidjson::Value none;
  EXPECT_TRUE(d.HasMember(key)) << key;
  return d.HasMember(key) ? d[key] : none;
}

// ---------------------------------------------------------------------------
// get_transactions

TEST_F(TxHandlersTest, ChainPoolAndMissedInRequestOrder) {
  // The transactions' block lands at height 2, and two more blocks follow at heights 3 and 4. The
  // chain height is then 5, which is where the 3 confirmations checked below come from.
  add_blocks(2);
  const transaction on_chain = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 4);
  const transaction old_style = m.v1(1, 2);
  add_block({on_chain, old_style});
  add_blocks(2);
  const transaction pooled = m.v1(1, 3);
  // 4321 is the receive time stored with the row. It is read back from the pool entry further
  // down.
  const crypto::hash pool_id = pool_row(pooled, relay_method::fluff, 4321);
  start_both();

  const std::string chain_id = hex(get_transaction_hash(on_chain));
  const std::string v1_id = hex(get_transaction_hash(old_style));
  // 64 hex digits make a well-formed id, so this one passes parsing and ends up among the missed
  // ones instead of failing the whole request.
  const std::string missing(64, 'a');
  // Five ids go in: one unknown, the chain transaction in upper case, the pool one, the chain one
  // again in lower case, and the version 1 one. The unknown one takes no slot in txs, and the
  // repeated one is answered twice, which leaves four entries.
  const auto reply = json(*normal, "/get_transactions",
                          R"({"txs_hashes":)" + ids({upper(missing), upper(chain_id), hex(pool_id), chain_id, v1_id}) +
                              R"(,"decode_as_json":true})");
  ASSERT_EQ(std::string(at(reply, "status").GetString()), "OK");
  const auto& txs = at(reply, "txs");
  ASSERT_EQ(txs.Size(), 4u);
  // A found transaction is named with the text the caller sent, upper case included, so a client
  // can match replies to its own strings. The missed id was sent in upper case too but comes back
  // in lower case.
  EXPECT_EQ(std::string(txs[0]["tx_hash"].GetString()), upper(chain_id));
  EXPECT_EQ(std::string(txs[1]["tx_hash"].GetString()), hex(pool_id));
  EXPECT_EQ(std::string(txs[2]["tx_hash"].GetString()), chain_id);
  EXPECT_EQ(std::string(txs[3]["tx_hash"].GetString()), v1_id);
  ASSERT_EQ(at(reply, "missed_tx").Size(), 1u);
  EXPECT_EQ(std::string(reply["missed_tx"][0].GetString()), missing);
  // These lists run parallel to txs, one item for each found transaction, so index i means the
  // same transaction in all three.
  ASSERT_EQ(at(reply, "txs_as_hex").Size(), 4u);
  ASSERT_EQ(at(reply, "txs_as_json").Size(), 4u);

  // chain entry
  EXPECT_EQ(std::string(txs[0]["as_hex"].GetString()), hex(tx_to_blob(on_chain)));
  EXPECT_FALSE(txs[0]["in_pool"].GetBool());
  EXPECT_EQ(txs[0]["block_height"].GetUint64(), 2u);
  // Chain height 5 less block height 2 gives 3: the block itself counts as the first confirmation.
  EXPECT_EQ(txs[0]["confirmations"].GetUint64(), 3u);
  EXPECT_EQ(txs[0]["block_timestamp"].GetUint64(), store->get_block_timestamp(2));
  EXPECT_EQ(std::string(txs[0]["prunable_hash"].GetString()), hex(get_transaction_prunable_hash(on_chain)));
  std::vector<std::uint64_t> indices;
  // The expected indices are asked of the node itself, because they depend on how many outputs the
  // earlier blocks already put into the store.
  ASSERT_TRUE(node.get_tx_outputs_gindexs(get_transaction_hash(on_chain), indices));
  ASSERT_EQ(txs[0]["output_indices"].Size(), indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(txs[0]["output_indices"][i].GetUint64(), indices[i]);
  // The relayed field belongs to pool entries and is left out for a transaction in a block.
  EXPECT_FALSE(txs[0].HasMember("relayed"));
  EXPECT_NE(std::string(txs[0]["as_json"].GetString()).find("\"version\""), std::string::npos);
  // A version 1 transaction has no separate prunable hash, so the field holds 64 zeros instead of
  // being left out.
  EXPECT_EQ(std::string(txs[3]["prunable_hash"].GetString()), std::string(64, '0'));

  // pool entry
  EXPECT_TRUE(txs[1]["in_pool"].GetBool());
  EXPECT_EQ(std::string(txs[1]["as_hex"].GetString()), hex(tx_to_blob(pooled)));
  EXPECT_EQ(txs[1]["received_timestamp"].GetUint64(), 4321u);
  // A pool transaction has neither a height nor global output indices yet, and the JSON drops both
  // fields instead of sending placeholder numbers.
  EXPECT_FALSE(txs[1].HasMember("block_height"));
  EXPECT_FALSE(txs[1].HasMember("output_indices"));
  EXPECT_FALSE(txs[1]["double_spend_seen"].GetBool());

  // an empty request
  const auto empty = json(*restricted, "/gettransactions", R"({"txs_hashes":[]})");
  EXPECT_EQ(std::string(at(empty, "status").GetString()), "OK");
  // empty lists are left out of the JSON form
  for (const char* key : {"txs", "missed_tx", "txs_as_hex", "txs_as_json"})
    EXPECT_TRUE(!empty.HasMember(key) || empty[key].Size() == 0) << key;

  // the pool heights, in the C++ form that the wire leaves out
  COMMAND_RPC_GET_TRANSACTIONS::request_t req{};
  req.txs_hashes = {hex(pool_id)};
  COMMAND_RPC_GET_TRANSACTIONS::response_t res{};
  // The handler is called directly, without HTTP, because the block fields of a pool entry are
  // visible only in the response struct.
  ASSERT_TRUE(normal->on_get_transactions(req, res));
  ASSERT_EQ(res.txs.size(), 1u);
  // This is 2^64 - 1, the largest 64-bit value, standing for no block. Code that adds to this
  // height without looking at in_pool first would wrap around.
  EXPECT_EQ(res.txs[0].block_height, 18446744073709551615ull);
  EXPECT_EQ(res.txs[0].block_timestamp, 18446744073709551615ull);
  EXPECT_EQ(res.txs[0].confirmations, 0u);
}

// The same pair of transactions, one in a block and one in the pool, is asked for twice, since the
// two are read from different places and have to come apart at the same point.
TEST_F(TxHandlersTest, SplitAndPrunedForms) {
  add_blocks(2);
  const transaction tx = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 4);
  add_block({tx});
  const transaction pooled = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 4);
  const crypto::hash pool_id = pool_row(pooled, relay_method::fluff);
  start_both();
  const std::string whole = hex(tx_to_blob(tx));
  const std::string pooled_whole = hex(tx_to_blob(pooled));
  const std::string both = ids({hex(get_transaction_hash(tx)), hex(pool_id)});

  const auto split = json(*normal, "/get_transactions", R"({"split":true,"txs_hashes":)" + both + "}");
  const auto& txs = at(split, "txs");
  ASSERT_EQ(txs.Size(), 2u);
  // Index 0 is the chain transaction and index 1 the pool one, following the order of the ids in
  // the request.
  for (rapidjson::SizeType i = 0; i < 2; ++i) {
    EXPECT_EQ(std::string(txs[i]["as_hex"].GetString()), "");
    EXPECT_EQ(std::string(split["txs_as_hex"][i].GetString()), "");
    // Each byte is two hex digits, so the hex of the two parts can simply be joined and has to
    // give the hex of the whole transaction.
    EXPECT_EQ(std::string(txs[i]["pruned_as_hex"].GetString()) + txs[i]["prunable_as_hex"].GetString(),
              i == 0 ? whole : pooled_whole);
    // Without this check, a reply that put everything into the pruned part and nothing into the
    // other would still pass the comparison above.
    EXPECT_FALSE(std::string(txs[i]["prunable_as_hex"].GetString()).empty());
  }

  const auto pruned = json(*normal, "/get_transactions",
                           R"({"split":true,"prune":true,"decode_as_json":true,"txs_hashes":)" + both + "}");
  ASSERT_EQ(at(pruned, "txs").Size(), 2u);
  for (rapidjson::SizeType i = 0; i < 2; ++i) {
    // With prune the second part is withheld, while the first part has to be the same bytes that
    // the split alone gave.
    EXPECT_EQ(std::string(pruned["txs"][i]["prunable_as_hex"].GetString()), "");
    EXPECT_EQ(std::string(pruned["txs"][i]["pruned_as_hex"].GetString()),
              std::string(split["txs"][i]["pruned_as_hex"].GetString()));
    // The JSON form can still be made when the prunable part is left out.
    EXPECT_FALSE(std::string(pruned["txs"][i]["as_json"].GetString()).empty());
  }
}

// A malformed id refuses the request, an unknown or hidden one only goes to missed_tx. The two
// pool rows differ in their relay method, which decides what a restricted caller gets to see.
TEST_F(TxHandlersTest, LookupRefusals) {
  add_blocks(1);
  const crypto::hash hidden = pool_row(m.v1(1, 2), relay_method::local);
  const crypto::hash shown = pool_row(m.v1(1, 2), relay_method::fluff, 999);
  start_both();
  struct bad {
    std::string ids;
    const char* status;
  };
  // An odd count of 63 digits is not hex at all, while 62 digits decode to 31 bytes and fail on
  // size. In the third case a well-formed id comes first, and the bad one behind it still refuses
  // the whole request.
  for (const bad& b : {bad{ids({std::string(63, 'a')}), "Failed to parse hex representation of transaction hash"},
                       bad{ids({std::string(62, 'a')}), "Failed, size of data mismatch"},
                       bad{ids({std::string(64, 'a'), "zz" + std::string(62, 'a')}),
                           "Failed to parse hex representation of transaction hash"}}) {
    const auto reply = json(*normal, "/get_transactions", R"({"txs_hashes":)" + b.ids + "}");
    EXPECT_EQ(std::string(at(reply, "status").GetString()), b.status) << b.ids;
  }

  // The same id a hundred times shows that the limit counts the ids sent, not distinct
  // transactions: 100 are served and 101 are refused.
  std::vector<std::string> hundred(100, hex(shown));
  const auto served = json(*restricted, "/get_transactions", R"({"txs_hashes":)" + ids(hundred) + "}");
  EXPECT_EQ(std::string(at(served, "status").GetString()), "OK");
  EXPECT_EQ(at(served, "txs").Size(), 100u);
  hundred.push_back(hex(shown));
  const auto refused = json(*restricted, "/get_transactions", R"({"txs_hashes":)" + ids(hundred) + "}");
  EXPECT_EQ(std::string(at(refused, "status").GetString()), "Too many transactions requested in restricted mode");

  // a restricted caller never learns of a transaction not yet broadcast, nor when one arrived
  const auto closed =
      json(*restricted, "/get_transactions", R"({"txs_hashes":)" + ids({hex(hidden), hex(shown)}) + "}");
  ASSERT_EQ(at(closed, "txs").Size(), 1u);
  // The row was stored with 999, so the 0 shows that the time is withheld from this caller. The
  // unrestricted reply below gives the real value.
  EXPECT_EQ(closed["txs"][0]["received_timestamp"].GetUint64(), 0u);
  ASSERT_EQ(at(closed, "missed_tx").Size(), 1u);
  EXPECT_EQ(std::string(closed["missed_tx"][0].GetString()), hex(hidden));
  const auto open = json(*normal, "/get_transactions", R"({"txs_hashes":)" + ids({hex(hidden), hex(shown)}) + "}");
  EXPECT_EQ(at(open, "txs").Size(), 2u);
  EXPECT_EQ(open["txs"][1]["received_timestamp"].GetUint64(), 999u);
}

// ---------------------------------------------------------------------------
// is_key_image_spent

TEST_F(TxHandlersTest, KeyImagesOnTheChainAndInThePool) {
  add_blocks(1);
  const transaction mined = m.v1(1, 2);
  add_block({mined});
  transaction both = m.v1(1, 2);
  // The pool transaction gets the key image of the mined one, so this image is spent in both
  // places and the reply has to settle on one of them.
  boost::get<txin_to_key>(both.vin[0]).k_image = boost::get<txin_to_key>(mined.vin[0]).k_image;
  pool_row(both, relay_method::fluff);
  const transaction pooled = m.v1(1, 2);
  pool_row(pooled, relay_method::fluff);
  const transaction stem = m.v1(1, 2);
  pool_row(stem, relay_method::stem);
  start_both();

  const std::string unspent(64, 'b');
  const auto reply = json(
      *normal, "/is_key_image_spent",
      R"({"key_images":)" +
          ids({key_image_of(pooled), key_image_of(pooled), key_image_of(mined), unspent, key_image_of(stem)}) + "}");
  EXPECT_EQ(std::string(at(reply, "status").GetString()), "OK");
  const auto& status = at(reply, "spent_status");
  ASSERT_EQ(status.Size(), 5u);
  // The values are 0 for unspent, 1 for spent on the chain and 2 for spent in the pool. The image
  // in both places reads 1, so the chain wins. The pooled image is asked for twice and reads 2,
  // then 0: a pool spend is marked at the first position that asks for it.
  const int expected[] = {2, 0, 1, 0, 2};
  for (rapidjson::SizeType i = 0; i < 5; ++i) EXPECT_EQ(status[i].GetInt(), expected[i]) << i;

  const auto closed = json(*restricted, "/is_key_image_spent", R"({"key_images":)" + ids({key_image_of(stem)}) + "}");
  // The same stem transaction that read 2 above reads 0 here, as if the image were unspent, so its
  // presence in the pool does not leak to a restricted caller.
  EXPECT_EQ(closed["spent_status"][0].GetInt(), 0);

  // 63 digits cannot be hex. 66 digits can, but they make 33 bytes where a key image has 32, so
  // the two fail with different messages.
  for (const auto& [text, message] :
       {std::pair<std::string, const char*>{std::string(63, 'c'), "Failed to parse hex representation of key image"},
        {std::string(66, 'c'), "Failed, size of data mismatch"}}) {
    const auto bad = json(*normal, "/is_key_image_spent", R"({"key_images":)" + ids({text}) + "}");
    EXPECT_EQ(std::string(at(bad, "status").GetString()), message);
  }
  std::vector<std::string> many(5001, unspent);
  // The reply is a temporary document, so its text is copied into a std::string within the same
  // expression. A pointer kept beyond it would dangle.
  EXPECT_EQ(std::string(
                json(*restricted, "/is_key_image_spent", R"({"key_images":)" + ids(many) + "}")["status"].GetString()),
            "Too many key images queried in restricted mode");
  // One image fewer puts the request exactly on the limit of 5000, which is still served.
  many.pop_back();
  EXPECT_EQ(json(*restricted, "/is_key_image_spent", R"({"key_images":)" + ids(many) + "}")["spent_status"].Size(),
            5000u);
}

// ---------------------------------------------------------------------------
// send_raw_transaction, relay_tx

TEST_F(TxHandlersTest, RawTransactionsThatAreRefused) {
  // The refusals come in the order in which the handler gets to them: hex decoding, the sanity
  // check, then verification for the pool. The last step shows that a node out of sync answers
  // before all of these.
  add_blocks(3);
  const transaction pooled = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  pool_row(pooled, relay_method::fluff);
  start_both();

  const auto odd = json(*normal, "/send_raw_transaction", R"({"tx_as_hex":"abc"})");
  EXPECT_EQ(std::string(at(odd, "status").GetString()), "Failed");
  // A text that cannot be decoded was not judged as a transaction, so no verdict flag may be set.
  // The cause shows only in the log.
  for (const char* flag :
       {"low_mixin", "double_spend", "invalid_input", "invalid_output", "too_big", "overspend", "fee_too_low",
        "too_few_outputs", "sanity_check_failed", "tx_extra_too_big", "nonzero_unlock_time", "not_relayed"})
    EXPECT_FALSE(odd[flag].GetBool()) << flag;
  EXPECT_TRUE(logged("[on_send_raw_tx]: Failed to parse tx from hexbuff: abc"));

  // the sanity check runs unless switched off: a miner transaction fails it
  const std::string coinbase = hex(tx_to_blob(m.miner_tx(2)));
  const auto insane = json(*normal, "/sendrawtransaction", R"({"tx_as_hex":")" + coinbase + R"("})");
  EXPECT_EQ(std::string(at(insane, "status").GetString()), "Failed");
  EXPECT_EQ(std::string(at(insane, "reason").GetString()), "Sanity check failed");
  EXPECT_TRUE(insane["sanity_check_failed"].GetBool());

  // spending a key image a pool transaction already spends
  transaction twin = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  // Sharing the key image makes this a double spend of the pooled transaction, on top of ring
  // members the chain does not hold.
  boost::get<txin_to_key>(twin.vin[0]).k_image = boost::get<txin_to_key>(pooled.vin[0]).k_image;
  // Drops what the earlier requests logged, so the warning picked up below belongs to this one.
  forget_lines();
  // The sanity check is switched off so the transaction gets as far as verification. The false
  // flag and the empty reason below show that the check did not run.
  const auto refused = json(*normal, "/sendrawtransaction",
                            R"({"tx_as_hex":")" + hex(tx_to_blob(twin)) + R"(","do_sanity_checks":false})");
  EXPECT_EQ(std::string(at(refused, "status").GetString()), "Failed");
  EXPECT_FALSE(refused["sanity_check_failed"].GetBool());
  EXPECT_EQ(std::string(refused["reason"].GetString()), "");
  std::string warning;
  for (const auto& line : lines(el::Level::Warning))
    if (line.rfind("[on_send_raw_tx]: ", 0) == 0) warning = line;
  // its ring members are not on this chain: refused before the spend is looked at
  EXPECT_TRUE(refused["invalid_input"].GetBool());
  EXPECT_FALSE(refused["double_spend"].GetBool());
  EXPECT_EQ(warning, "[on_send_raw_tx]: tx verification failed: invalid input");
  // None of the refused transactions may have gone out to the peers.
  EXPECT_TRUE(peers.relayed.empty());

  // not synchronised: refused before anything is looked at
  p2p.synchronized = false;
  // The text abc is the one that gave Failed above. Getting BUSY for it now shows that the sync
  // check comes before the decoding, for both kinds of caller.
  EXPECT_EQ(std::string(json(*restricted, "/sendrawtransaction", R"({"tx_as_hex":"abc"})")["status"].GetString()),
            "BUSY");
  EXPECT_EQ(std::string(json(*normal, "/sendrawtransaction", R"({"tx_as_hex":"abc"})")["status"].GetString()), "BUSY");
}

TEST_F(TxHandlersTest, RelayAgainByCategory) {
  // One transaction is already broadcast and the other still in its stem phase. Asking for both in
  // one call shows that each is sent under its own method.
  add_blocks(1);
  const transaction broadcast = m.v1(1, 2);
  const transaction kept = m.v1(1, 2);
  const crypto::hash broadcast_id = pool_row(broadcast, relay_method::fluff);
  const crypto::hash kept_id = pool_row(kept, relay_method::stem);
  start_both();

  const auto ok = rpc(*normal, "relay_tx", R"({"txids":)" + ids({hex(broadcast_id), hex(kept_id)}) + "}");
  ASSERT_TRUE(ok.HasMember("result"));
  EXPECT_EQ(std::string(ok["result"]["status"].GetString()), "OK");
  ASSERT_EQ(peers.relayed.size(), 2u);
  // The broadcast row goes out as fluff again, while the stem row goes out as local, so asking to
  // relay it does not broadcast it outright.
  EXPECT_EQ(peers.relayed[0], std::make_pair(tx_to_blob(broadcast), relay_method::fluff));
  EXPECT_EQ(peers.relayed[1], std::make_pair(tx_to_blob(kept), relay_method::local));

  // Starts the record afresh, so the count after the next call covers that call alone.
  peers.relayed.clear();
  const std::string missing(64, 'd');
  // The valid id stands between a text that is not hex and an unknown id. Both complaints are
  // gathered into one message, in request order and joined by a comma, and the valid one is
  // relayed although the reply as a whole is an error.
  const auto mixed = rpc(*normal, "relay_tx", R"({"txids":)" + ids({"xyz", hex(broadcast_id), missing}) + "}");
  ASSERT_TRUE(mixed.HasMember("error"));
  EXPECT_EQ(mixed["error"]["code"].GetInt(), -5);
  EXPECT_EQ(std::string(mixed["error"]["message"].GetString()),
            "invalid transaction id: xyz, transaction not found in pool: " + missing);
  EXPECT_EQ(peers.relayed.size(), 1u);

  const auto empty = rpc(*normal, "relay_tx", R"({"txids":[]})");
  EXPECT_EQ(std::string(empty["result"]["status"].GetString()), "OK");
  // -32601 is the JSON-RPC code for an unknown method: to a restricted caller the command does not
  // exist, even with an empty list that would otherwise succeed.
  const auto hidden = rpc(*restricted, "relay_tx", R"({"txids":[]})");
  EXPECT_EQ(hidden["error"]["code"].GetInt(), -32601);
}

}  // namespace
