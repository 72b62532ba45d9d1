// Block relay, fluffy blocks and their missing transactions, transaction
// notifications and the pool complement: the wire forms of their messages
// and what the handler sends, admits and drops.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_protocol/blob_text.h"
#include "cryptonote_protocol/handler_fixture.h"
#include "cryptonote_protocol/sync_samples.h"
#include "helpers/filled_hash.h"
#include "net/tor_address.h"
#include "p2p/p2p_test_util.h"

using namespace cryptonote;
using namespace tesso::serialization;
using p2ptest::from_binary;
using p2ptest::keys;
using p2ptest::to_binary;

namespace {

using p2ptest::decoded;

using zeld_test::filled_hash;

using Strings = std::vector<std::string>;

// Writes the low byte first whatever the machine's own order: 7 becomes the byte 07 followed by
// seven zeros.
std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

class RelayWire : public p2ptest::MessageTest {};

TEST_F(RelayWire, MissingTxRequestPacksIndices) {
  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request req;
  req.block_hash = filled_hash(0xab);
  req.current_blockchain_height = 1234;
  // The last index has eight different bytes, so a wrong byte order or a cut to 32 bits would
  // show. The three indices travel as one string of 24 bytes, not as an array.
  req.missing_tx_indices = {0, 7, 0x0102030405060708ull};
  portable_storage ps;
  req.store(ps);
  EXPECT_EQ(keys(ps), (Strings{"block_hash", "current_blockchain_height", "missing_tx_indices"}));
  EXPECT_EQ(p2ptest::stored_string(ps, "missing_tx_indices"), le64(0) + le64(7) + le64(0x0102030405060708ull));
  EXPECT_EQ(p2ptest::stored_string(ps, "block_hash"), std::string(32, '\xab'));

  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request back;
  ASSERT_TRUE(from_binary(back, to_binary(req)));
  EXPECT_EQ(back.block_hash, req.block_hash);
  EXPECT_EQ(back.current_blockchain_height, 1234u);
  EXPECT_EQ(back.missing_tx_indices, req.missing_tx_indices);

  // Ragged index bytes and a short hash are logged and leave their fields empty.
  portable_storage ragged;
  // 12 bytes are not a multiple of the 8 that an index takes, and the 31 below are one short of a
  // hash.
  ragged.set_value("missing_tx_indices", std::string(12, '\x01'), nullptr);
  ragged.set_value("block_hash", std::string(31, '\x01'), nullptr);
  // Stored as a 32-bit number on purpose: the 64-bit field still has to read it.
  ragged.set_value("current_blockchain_height", std::uint32_t{9}, nullptr);
  NOTIFY_REQUEST_FLUFFY_MISSING_TX::request got;
  ASSERT_TRUE(got.load(ragged));
  EXPECT_TRUE(got.missing_tx_indices.empty());
  EXPECT_EQ(got.block_hash, crypto::null_hash);
  EXPECT_EQ(got.current_blockchain_height, 9u);
  // One error for each bad field. The load itself succeeds, so a caller cannot learn of them from
  // the return value.
  EXPECT_EQ(errors().size(), 2u);
}

TEST_F(RelayWire, PoolComplementHashes) {
  NOTIFY_GET_TXPOOL_COMPLEMENT::request none;
  portable_storage empty;
  none.store(empty);
  // An empty list writes no entry at all, not an entry with an empty string.
  EXPECT_TRUE(keys(empty).empty());

  NOTIFY_GET_TXPOOL_COMPLEMENT::request req;
  req.hashes = {filled_hash(1), filled_hash(2)};
  portable_storage ps;
  req.store(ps);
  EXPECT_EQ(p2ptest::stored_string(ps, "hashes"), std::string(32, '\x01') + std::string(32, '\x02'));
  NOTIFY_GET_TXPOOL_COMPLEMENT::request back;
  ASSERT_TRUE(from_binary(back, to_binary(req)));
  EXPECT_EQ(back.hashes, req.hashes);

  portable_storage ragged;
  ragged.set_value("hashes", std::string(33, '\x01'), nullptr);
  // Loads into the object that already holds two hashes, so the empty result also shows that a bad
  // value clears the old content. 33 bytes are one more than a whole hash.
  ASSERT_TRUE(back.load(ragged));
  EXPECT_TRUE(back.hashes.empty());
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(RelayWire, FluffyBlockAndTransactionsRoundTrip) {
  syncsamples::chain_maker maker(3);
  const syncsamples::sample_block blk = maker.block(filled_hash(4), 10, 2);

  // A relayed block: pruned flag and weight as received, no transactions.
  NOTIFY_NEW_FLUFFY_BLOCK::request relayed;
  relayed.b = blk.pruned_entry(4321);
  // pruned_entry() fills in the transactions too; they are removed to get the form in which a
  // block is passed on.
  relayed.b.txs.clear();
  relayed.current_blockchain_height = 11;
  NOTIFY_NEW_FLUFFY_BLOCK::request back;
  ASSERT_TRUE(from_binary(back, to_binary(relayed)));
  EXPECT_TRUE(back.b.pruned);
  EXPECT_EQ(back.b.block_weight, 4321u);
  EXPECT_EQ(back.b.block, blk.blob);
  EXPECT_TRUE(back.b.txs.empty());
  EXPECT_EQ(back.current_blockchain_height, 11u);

  // An answer with the missing transactions in full.
  NOTIFY_NEW_FLUFFY_BLOCK::request answer;
  answer.b = blk.entry();
  // Reads into the same object that was pruned a moment ago, so the flag checked below must be
  // reset by the load and not merely left alone.
  ASSERT_TRUE(from_binary(back, to_binary(answer)));
  ASSERT_EQ(back.b.txs.size(), 2u);
  EXPECT_EQ(back.b.txs[1].blob, blk.txs[1].blob);
  EXPECT_FALSE(back.b.pruned);

  // The complement answer says false on the wire; binary blobs survive.
  NOTIFY_NEW_TRANSACTIONS::request txs;
  // The explicit length keeps the zero bytes, which a plain C string would cut at the first one.
  // The empty blob has to keep its place in the list as well.
  txs.txs = {blk.txs[0].blob, std::string("\x00\x01\x00", 3), ""};
  txs.dandelionpp_fluff = false;
  NOTIFY_NEW_TRANSACTIONS::request got;
  ASSERT_TRUE(from_binary(got, to_binary(txs)));
  EXPECT_EQ(got.txs, txs.txs);
  EXPECT_FALSE(got.dandelionpp_fluff);
  EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------
// The handler's side

using synctest::peer;
using synctest::state;
using verdict = synctest::test_core::verdict;

// The handler starts synchronised with heights 0 to 10, and blk is a valid block for height 11
// with three transactions that is not yet on the chain. Tests pass messages to the handler
// directly, then look at what the endpoint sent, relayed or dropped and at what reached the core.
class SyncRelay : public synctest::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    make_handler(true);  // synchronised from the start, as the daemon builds it
    core.extend(10);
    // Built last because its parent is the core's top block after extend().
    blk = maker.block(core.chain.back(), 11, 3);
  }
  // Carries only the block, without transactions, flag or weight. The height 12 is the chain's
  // size once this block is on it. Tests add the transactions they need.
  NOTIFY_NEW_FLUFFY_BLOCK::request fluffy(const syncsamples::sample_block& b) {
    NOTIFY_NEW_FLUFFY_BLOCK::request r{};
    r.b.block = b.blob;
    r.current_blockchain_height = 12;
    return r;
  }
  bool dropped(const peer& p) {
    return std::count(endpoint.drops.begin(), endpoint.drops.end(), p.context.m_connection_id) != 0;
  }
  unsigned fail_score(const peer& p) { return endpoint.fail_scores[p.context.m_remote_address.host_str()]; }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error && r.logger == "net.cn") out.push_back(r.message);
    return out;
  }
  // Flattens all relay calls into one list in sending order, so a comparison checks the receivers
  // and their order together.
  std::vector<boost::uuids::uuid> relayed_to() {
    std::vector<boost::uuids::uuid> out;
    for (const auto& r : endpoint.relayed)
      for (const auto& t : r.to) out.push_back(t.second);
    return out;
  }
  // Replaces only the address, which is enough to move the peer to the tor zone. The name needs 56
  // characters before ".onion"; value() throws if make() refuses it.
  void make_tor(peer& p) {
    p.context.m_remote_address = net::tor_address::make(std::string(56, 'a') + ".onion", 18083).value();
  }
  // Takes the message by value, so the caller's list stays whole when the handler empties the one
  // it was given.
  void send_txs(peer& p, NOTIFY_NEW_TRANSACTIONS::request r) {
    handler->handle_notify_new_transactions(NOTIFY_NEW_TRANSACTIONS::ID, r, p.context);
  }
  syncsamples::chain_maker maker{21};
  syncsamples::sample_block blk;
};

TEST_F(SyncRelay, BlocksGoToPublicPeersPastTheirHandshake) {
  peer& ready = endpoint.add(1);
  endpoint.add(2).peer_id = 0;  // handshake not finished
  make_tor(endpoint.add(3));
  peer& sender = endpoint.add(4);
  peer& also = endpoint.add(5, state::state_synchronizing);

  NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(blk);
  // Flag and weight are set to see that relaying passes the entry on as given and does not build
  // it anew from the block.
  r.b.pruned = true;
  r.b.block_weight = 777;
  EXPECT_TRUE(handler->relay_block(r, sender.context));
  // One call with all receivers, not one call for each peer.
  ASSERT_EQ(endpoint.relayed.size(), 1u);
  EXPECT_EQ(endpoint.relayed[0].command, NOTIFY_NEW_FLUFFY_BLOCK::ID);
  // Left out are the peer with id 0, the tor peer and the sender. A peer that is still
  // synchronizing does get the block.
  EXPECT_EQ(relayed_to(),
            (std::vector<boost::uuids::uuid>{ready.context.m_connection_id, also.context.m_connection_id}));
  const auto got = decoded<NOTIFY_NEW_FLUFFY_BLOCK>(endpoint.relayed[0].body);
  EXPECT_EQ(got.b.block, blk.blob);
  EXPECT_EQ(got.b.block_weight, 777u);
  EXPECT_EQ(got.current_blockchain_height, 12u);

  // A block the core found excludes nobody; with no one to send to nothing goes out.
  cryptonote_connection_context nobody;
  // The references taken above are no longer valid after this, so nothing below may use them.
  endpoint.peers.clear();
  // Having nobody to send to is still a success.
  EXPECT_TRUE(handler->relay_block(r, nobody));
  EXPECT_EQ(endpoint.relayed.size(), 1u);
}

TEST_F(SyncRelay, FluffyBlockOutcomes) {
  syncsamples::sample_block dup = blk;
  dup.b.tx_hashes[2] = dup.b.tx_hashes[0];
  // Sealed again so that the blob sent really names the first transaction twice.
  syncsamples::chain_maker::seal(dup);
  // `setup` prepares the peer or the core and returns the message to deliver. An empty `error`
  // means that no text is checked, and a score of 0 means dropped without a charge to the host.
  struct row {
    const char* what;
    std::function<NOTIFY_NEW_FLUFFY_BLOCK::request(peer&)> setup;
    std::string error;  // first "net.cn" error line, after the prefix
    int score;          // -1: kept
  };
  // The block with all three transactions. Rows that start from it would be accepted but for the
  // one thing they change.
  const auto complete = [&](peer&) {
    NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(blk);
    r.b.txs = blk.entry().txs;
    return r;
  };
  const row rows[] = {
      {"not normal",
       [&](peer& p) {
         // A peer that is not in the normal state has its block ignored and keeps its connection,
         // though the same message would be accepted from a normal one.
         p.context.m_state = state::state_synchronizing;
         return complete(p);
       },
       "", -1},
      {"too large",
       [&](peer& p) {
         core.max_block_blob = 10;
         return complete(p);
       },
       "", 0},
      {"unparsable",
       [&](peer&) {
         NOTIFY_NEW_FLUFFY_BLOCK::request r{};
         r.b.block = "junk";
         return r;
       },
       "sent wrong block: failed to parse and validate block: " + cryptonote::blob_text("junk") +
           ", dropping connection",
       0},
      {"a hash twice",
       [&](peer&) {
         auto r = fluffy(dup);
         // The entry cannot be parsed as a transaction. The error has to be the one about
         // duplicates, which shows that this check comes first.
         r.b.txs = {{"junk", {}}};
         return r;
       },
       "sent bad block entry: there are duplicate tx hashes in parsed block: " + cryptonote::blob_text(dup.blob), 0},
      {"pruned transaction",
       [&](peer& p) {
         auto r = complete(p);
         r.b.txs[1] = blk.txs[1].pruned_entry();
         return r;
       },
       "Pruned transaction not allowed here", 0},
      {"verification",
       [&](peer& p) {
         core.verdicts[blk.id] = verdict::fail;
         return complete(p);
       },
       "", 1},
      {"bad proof of work",
       [&](peer& p) {
         core.verdicts[blk.id] = verdict::fail_bad_pow;
         return complete(p);
       },
       "", 10},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    core.max_block_blob = 1000000;
    // Limits and verdicts set by one row must not reach the next, so both are put back before
    // setup() runs.
    core.verdicts.clear();
    peer& p = endpoint.add(n++);
    NOTIFY_NEW_FLUFFY_BLOCK::request req = r.setup(p);
    capture->take();
    handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, req, p.context);
    const auto lines = errors();
    if (!r.error.empty()) {
      ASSERT_FALSE(lines.empty());
      // Looks for the text inside the line, since the line begins with a prefix naming the
      // connection.
      EXPECT_NE(lines.front().find(r.error), std::string::npos) << lines.front();
    }
    EXPECT_EQ(dropped(p), r.score >= 0);
    if (r.score >= 0) {
      EXPECT_EQ(fail_score(p), static_cast<unsigned>(r.score));
    }
    EXPECT_EQ(core.chain.size(), 11u);
    EXPECT_EQ(core.mine_paused, 0);
    // No row may pass its block on, whether the sender is kept or dropped.
    EXPECT_TRUE(endpoint.relayed.empty());
  }
  // Every transaction was parsed only after the duplicate check: "junk" never reached the parser.
  EXPECT_EQ(core.single_blocks, 2);
}

TEST_F(SyncRelay, SyncingNodesIgnoreNewBlocks) {
  make_handler(false);
  peer& p = endpoint.add(1);
  NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(blk);
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, r, p.context);
  EXPECT_TRUE(logged(lines(), "Received new block while syncing, ignored"));
  make_handler(true);
  // The new handler counts as synchronised, so this setting alone has to be what makes it ignore
  // the block.
  handler->set_no_sync(true);
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, r, p.context);
  EXPECT_TRUE(logged(lines(), "Received new block while syncing, ignored"));
  EXPECT_FALSE(dropped(p));
  // Both blocks were ignored before the core saw them, and the sender is not blamed for the state
  // of the receiver.
  EXPECT_EQ(core.single_blocks, 0);
}

TEST_F(SyncRelay, AddedBlockIsRelayedWithoutItsTransactions) {
  peer& sender = endpoint.add(1);
  peer& other = endpoint.add(2);
  NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(blk);
  r.b.txs = blk.entry().txs;
  // Far from the real height, so that a relay filling in its own value would be noticed.
  r.current_blockchain_height = 40;
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, r, sender.context);
  ASSERT_EQ(core.chain.size(), 12u);
  // A single new block asks for a new mining template, unlike the blocks of a synchronizing batch,
  // which each pass false.
  EXPECT_EQ(core.update_template, std::vector<bool>{true});
  EXPECT_EQ(relayed_to(), std::vector<boost::uuids::uuid>{other.context.m_connection_id});
  const auto got = decoded<NOTIFY_NEW_FLUFFY_BLOCK>(endpoint.relayed.at(0).body);
  EXPECT_TRUE(got.b.txs.empty());
  EXPECT_EQ(got.current_blockchain_height, 40u);  // the sender's, passed on
  EXPECT_EQ(core.mine_paused, 0);

  // The old form arrives as the same block and is only known now.
  cryptonote::NOTIFY_NEW_BLOCK::request old{};
  // A block that cannot be parsed drops the peer in the old message as in the new one, and only
  // the peer that sent it.
  old.b.block = "junk";
  handler->handle_notify_new_block(cryptonote::NOTIFY_NEW_BLOCK::ID, old, other.context);
  EXPECT_TRUE(dropped(other));
  EXPECT_FALSE(dropped(sender));
}

TEST_F(SyncRelay, OrphanedBlockRestartsTheChainRequest) {
  peer& p = endpoint.add(1);
  // A leftover from an earlier download. It has to be cleared, or the new chain request would go
  // on from an old list.
  p.context.m_needed_objects = {{filled_hash(3), 0}};
  // Its parent is not on the chain, so the core reports an orphan. That is not held against the
  // peer: it may be ahead, so its chain is asked for.
  const syncsamples::sample_block stray = maker.block(filled_hash(4), 30, 0);
  NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(stray);
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, r, p.context);
  EXPECT_EQ(p.context.m_state, state::state_synchronizing);
  EXPECT_TRUE(p.context.m_needed_objects.empty());
  EXPECT_EQ(p.context.m_expect_response, cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::ID);
  // The chain holds heights 0 to 10, so 11 is the first height still wanted.
  EXPECT_EQ(p.context.m_expect_height, 11u);
  EXPECT_EQ(p.context.m_last_request_time.load(), now);
  ASSERT_EQ(endpoint.commands(), std::vector<int>{cryptonote::NOTIFY_REQUEST_CHAIN::ID});
  const auto chain = decoded<cryptonote::NOTIFY_REQUEST_CHAIN>(endpoint.sent[0].body);
  // The list of known ids starts with the node's own top block.
  EXPECT_EQ(chain.block_ids.front(), core.chain.back());
  EXPECT_FALSE(dropped(p));
}

TEST_F(SyncRelay, MissingTransactionsAreAskedForByPosition) {
  peer& sender = endpoint.add(1);
  core.pool.insert(blk.txs[0].id);
  // The three transactions are in three different places: the first in the pool, the second on the
  // chain and the third nowhere. Only position 2 should be asked for, so both places have to be
  // searched.
  core.chain_txs[blk.txs[1].id] = blk.txs[1].tx;
  NOTIFY_NEW_FLUFFY_BLOCK::request r = fluffy(blk);
  r.current_blockchain_height = 55;
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, r, sender.context);
  EXPECT_FALSE(dropped(sender));
  ASSERT_EQ(endpoint.commands(), std::vector<int>{NOTIFY_REQUEST_FLUFFY_MISSING_TX::ID});
  const auto ask = decoded<NOTIFY_REQUEST_FLUFFY_MISSING_TX>(endpoint.sent[0].body);
  EXPECT_EQ(ask.block_hash, blk.id);
  // The sender's height goes back to it unchanged, just as a relay passes it on.
  EXPECT_EQ(ask.current_blockchain_height, 55u);
  EXPECT_EQ(ask.missing_tx_indices, std::vector<std::uint64_t>{2});

  // The answer completes the block through the supplement.
  NOTIFY_NEW_FLUFFY_BLOCK::request answer = fluffy(blk);
  // Only the transaction that was asked for. The other two have to be found again on the node's
  // side, and the supplement holds just this one.
  answer.b.txs = {blk.txs[2].full_entry()};
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, answer, sender.context);
  EXPECT_EQ(core.chain.size(), 12u);
  EXPECT_EQ(core.supplement_sizes.back(), 1u);

  // Reported missing, yet all there: the request still goes, with no index.
  endpoint.sent.clear();
  const syncsamples::sample_block next = maker.block(core.chain.back(), 12, 1);
  core.pool.insert(next.txs[0].id);
  // Forces the verdict although the pool has the transaction, which gives a request with an empty
  // list.
  core.verdicts[next.id] = verdict::missing_txs;
  NOTIFY_NEW_FLUFFY_BLOCK::request again = fluffy(next);
  handler->handle_notify_new_fluffy_block(NOTIFY_NEW_FLUFFY_BLOCK::ID, again, sender.context);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  // An empty list is a valid request, and the row "none" in the next test shows that it gets an
  // answer.
  EXPECT_TRUE(decoded<NOTIFY_REQUEST_FLUFFY_MISSING_TX>(endpoint.sent[0].body).missing_tx_indices.empty());
  EXPECT_FALSE(dropped(sender));
}

TEST_F(SyncRelay, ServingMissingTransactions) {
  core.stored_blocks[blk.id] = blk.b;
  for (const auto& t : blk.txs) core.chain_txs[t.id] = t.tx;
  struct row {
    const char* what;
    std::vector<std::uint64_t> indices;
    std::function<void(peer&)> setup;
    int score;  // -1: answered
    std::vector<std::size_t> answered;
  };
  // The block has three transactions, so 0 to 2 are valid and 3 is the first value out of range.
  // One bad index or one transaction that cannot be found refuses the whole request, with no
  // partial answer. Only the repeated index charges the host a point; the other refusals drop the
  // peer at 0.
  const row rows[] = {
      {"two of three, in the order asked", {2, 0}, [](peer&) {}, -1, {2, 0}},
      {"none", {}, [](peer&) {}, -1, {}},
      {"while synchronizing", {1}, [](peer& p) { p.context.m_state = state::state_synchronizing; }, -1, {1}},
      {"before the handshake", {1}, [](peer& p) { p.context.m_state = state::state_before_handshake; }, 0, {}},
      {"unknown block", {1}, [&](peer&) { core.stored_blocks.clear(); }, 0, {}},
      {"index equal to the count", {0, 3}, [](peer&) {}, 0, {}},
      {"an index twice", {1, 1}, [](peer&) {}, 1, {}},
      {"not stored with the chain", {0, 1}, [&](peer&) { core.chain_txs.erase(blk.txs[1].id); }, 0, {}},
      {"lookup failure", {0}, [&](peer&) { core.get_transactions_fails = true; }, 0, {}},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Some rows empty or damage the core's store, so it is filled again before each setup().
    core.stored_blocks[blk.id] = blk.b;
    for (const auto& t : blk.txs) core.chain_txs[t.id] = t.tx;
    core.get_transactions_fails = false;
    endpoint.sent.clear();
    peer& p = endpoint.add(n++);
    r.setup(p);
    NOTIFY_REQUEST_FLUFFY_MISSING_TX::request req{};
    req.block_hash = blk.id;
    req.current_blockchain_height = 999;
    req.missing_tx_indices = r.indices;
    handler->handle_request_fluffy_missing_tx(NOTIFY_REQUEST_FLUFFY_MISSING_TX::ID, req, p.context);
    EXPECT_EQ(dropped(p), r.score >= 0);
    if (r.score >= 0) {
      EXPECT_EQ(fail_score(p), static_cast<unsigned>(r.score));
      EXPECT_TRUE(endpoint.sent.empty());
      // A refused request has nothing to decode, so the checks on the answer are skipped.
      continue;
    }
    ASSERT_EQ(endpoint.commands(), std::vector<int>{NOTIFY_NEW_FLUFFY_BLOCK::ID});
    const auto got = decoded<NOTIFY_NEW_FLUFFY_BLOCK>(endpoint.sent[0].body);
    EXPECT_EQ(got.current_blockchain_height, 999u);  // the requester's height, not ours
    EXPECT_EQ(got.b.block, blk.blob);
    ASSERT_EQ(got.b.txs.size(), r.answered.size());
    // Follows the order of the request: for {2, 0} the first transaction returned is the block's
    // third.
    for (std::size_t i = 0; i < r.answered.size(); ++i) EXPECT_EQ(got.b.txs[i].blob, blk.txs[r.answered[i]].blob);
  }
}

TEST_F(SyncRelay, TransactionAdmissionAndRelay) {
  const std::vector<std::string> five = {"tx-a", "tx-b", "tx-c", "tx-d", "tx-e"};
  struct row {
    const char* what;
    bool tor;
    std::optional<bool> fluff;  // nullopt: the entry absent, which reads as set
    // What the core says about each of the five, in order. It may differ from `admitted`, the
    // method with which all five are offered, and `batches` follows from this answer and not from
    // the offer.
    std::vector<relay_method> reported;
    relay_method admitted;
    std::vector<std::pair<relay_method, std::vector<std::string>>> batches;
  };
  using rm = relay_method;
  // In the last row stem and local share the stem batch, fluff and block share the fluff batch,
  // and none is relayed nowhere. Order is kept within a batch: tx-a before tx-d and tx-b before
  // tx-e. Forwarded transactions are admitted but make no batch.
  const row rows[] = {
      {"public stem", false, false, {rm::stem, rm::stem, rm::stem, rm::stem, rm::stem}, rm::stem, {{rm::stem, five}}},
      {"fluff set",
       false,
       true,
       {rm::fluff, rm::fluff, rm::fluff, rm::fluff, rm::fluff},
       rm::fluff,
       {{rm::fluff, five}}},
      {"fluff absent",
       false,
       std::nullopt,
       {rm::fluff, rm::fluff, rm::fluff, rm::fluff, rm::fluff},
       rm::fluff,
       {{rm::fluff, five}}},
      {"tor forwards",
       true,
       false,
       {rm::forwarded, rm::forwarded, rm::forwarded, rm::forwarded, rm::forwarded},
       rm::forwarded,
       {}},
      {"sorted by the core's answer",
       false,
       false,
       {rm::stem, rm::fluff, rm::none, rm::local, rm::block},
       rm::stem,
       {{rm::stem, {"tx-a", "tx-d"}}, {rm::fluff, {"tx-b", "tx-e"}}}},
  };
  std::uint32_t n = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    endpoint.tx_batches.clear();
    core.offered.clear();
    peer& p = endpoint.add(n++);
    if (r.tor) make_tor(p);
    // The hook below counts its calls with this to pick the core's answer. It refers to this
    // round's variables, so it must be set anew in each round.
    std::size_t i = 0;
    core.admit = [&](const std::string&, cryptonote::tx_verification_context& tvc, relay_method) {
      tvc.relay = r.reported[i++];
      return true;
    };
    portable_storage ps;
    NOTIFY_NEW_TRANSACTIONS::request sent{};
    sent.txs = five;
    sent.dandelionpp_fluff = r.fluff.value_or(true);
    sent.store(ps);
    // Removes the entry from the stored form, because the struct itself has no way to say that the
    // flag was not sent.
    if (!r.fluff) ps.root().m_named_entries.erase("dandelionpp_fluff");
    NOTIFY_NEW_TRANSACTIONS::request req{};
    ASSERT_TRUE(req.load(ps));
    send_txs(p, req);
    // Checked before the batches, so that a transaction that was never offered is not mistaken for
    // one that was not relayed.
    ASSERT_EQ(core.offered.size(), 5u);
    for (const auto& o : core.offered) EXPECT_EQ(o.second, r.admitted);
    ASSERT_EQ(endpoint.tx_batches.size(), r.batches.size());
    for (std::size_t b = 0; b < r.batches.size(); ++b) {
      EXPECT_EQ(endpoint.tx_batches[b].method, r.batches[b].first);
      EXPECT_EQ(endpoint.tx_batches[b].txs, r.batches[b].second);
      // The sender's id and zone travel with the batch, which lets the endpoint tell where the
      // transactions came from.
      EXPECT_EQ(endpoint.tx_batches[b].source, p.context.m_connection_id);
      EXPECT_EQ(endpoint.tx_batches[b].origin, p.context.m_remote_address.get_zone());
    }
    EXPECT_FALSE(dropped(p));
  }
}

TEST_F(SyncRelay, RefusedAndRepeatedTransactions) {
  // A repeated blob drops the sender whatever its state; two empty blobs are repeats too.
  for (const std::vector<std::string>& txs :
       {std::vector<std::string>{"x", "y", "x"}, std::vector<std::string>{"", ""}}) {
    // The peer is synchronizing, a state in which its transactions would otherwise not be used,
    // yet the repeat still gets it dropped. The id follows from the number of peers, so it is new
    // each time.
    peer& p = endpoint.add(static_cast<std::uint32_t>(endpoint.peers.size() + 1), state::state_synchronizing);
    NOTIFY_NEW_TRANSACTIONS::request req{};
    req.txs = txs;
    send_txs(p, req);
    EXPECT_TRUE(dropped(p));
    EXPECT_EQ(fail_score(p), 0u);
    EXPECT_TRUE(logged(lines(), "Duplicate transaction in notification, dropping connection"));
  }
  // The whole list is checked for repeats before anything is offered, so not even the first "x"
  // gets to the core.
  EXPECT_TRUE(core.offered.empty());

  // The third of five refused: as an offence nothing is relayed; as no offence the rest goes on.
  for (const bool offence : {true, false}) {
    SCOPED_TRACE(offence);
    core.offered.clear();
    endpoint.tx_batches.clear();
    peer& p = endpoint.add(static_cast<std::uint32_t>(endpoint.peers.size() + 1));
    core.admit = [&](const std::string& blob, cryptonote::tx_verification_context& tvc, relay_method m) {
      if (blob == "tx-c") {
        tvc.verification_failed = true;
        // The core decides whether a refusal counts against the sender: both rounds fail the same
        // transaction and differ only in this flag.
        tvc.keep_peer = !offence;
        return false;
      }
      tvc.relay = m;
      return true;
    };
    NOTIFY_NEW_TRANSACTIONS::request req{};
    req.txs = {"tx-a", "tx-b", "tx-c", "tx-d", "tx-e"};
    req.dandelionpp_fluff = false;
    send_txs(p, req);
    EXPECT_EQ(dropped(p), offence);
    // An offence ends the loop at the third transaction. Otherwise all five are offered and only
    // the refused one is left out.
    EXPECT_EQ(core.offered.size(), offence ? 3u : 5u);
    if (offence) {
      // tx-a and tx-b were admitted before the offence, but relaying waits until the whole list is
      // through, so they do not go out either.
      EXPECT_TRUE(endpoint.tx_batches.empty());
    } else {
      ASSERT_EQ(endpoint.tx_batches.size(), 1u);
      EXPECT_EQ(endpoint.tx_batches[0].txs, (std::vector<std::string>{"tx-a", "tx-b", "tx-d", "tx-e"}));
    }
  }

  // Not synchronised: nothing offered, nobody dropped.
  make_handler(false);
  core.offered.clear();
  peer& late = endpoint.add(50);
  NOTIFY_NEW_TRANSACTIONS::request req{};
  req.txs = {"tx-z"};
  send_txs(late, req);
  // The same rule as for blocks: what arrives during synchronization is ignored, not punished.
  EXPECT_TRUE(logged(lines(), "Received new tx while syncing, ignored"));
  EXPECT_TRUE(core.offered.empty());
  EXPECT_FALSE(dropped(late));
}

TEST_F(SyncRelay, RelayedTransactionsReportTheZoneThatTookThem) {
  NOTIFY_NEW_TRANSACTIONS::request req{};
  req.txs = {"a", "b"};
  EXPECT_TRUE(
      handler->relay_transactions(req, synctest::id_of(1), tesso::net_utils::zone::public_, relay_method::fluff));
  // The list is moved on to the endpoint, so a caller who still needs the transactions has to keep
  // a copy.
  EXPECT_TRUE(req.txs.empty());
  // An endpoint that answers with the invalid zone took nothing, and the handler reports that as
  // false.
  endpoint.send_txs_zone = tesso::net_utils::zone::invalid;
  req.txs = {"c"};
  EXPECT_FALSE(handler->relay_transactions(req, synctest::id_of(1), tesso::net_utils::zone::tor, relay_method::stem));
  // The second batch did reach the endpoint; the false above is the endpoint's answer and not a
  // check made beforehand.
  ASSERT_EQ(endpoint.tx_batches.size(), 2u);
  EXPECT_EQ(endpoint.tx_batches[1].txs, std::vector<std::string>{"c"});
  EXPECT_EQ(endpoint.tx_batches[1].origin, tesso::net_utils::zone::tor);

  // Before a node server is attached nothing can take them.
  handler->set_p2p_endpoint(nullptr);
  req.txs = {"d"};
  EXPECT_FALSE(
      handler->relay_transactions(req, synctest::id_of(1), tesso::net_utils::zone::public_, relay_method::fluff));
  // Still two: without an endpoint the call fails and nothing is handed over.
  EXPECT_EQ(endpoint.tx_batches.size(), 2u);
}

TEST_F(SyncRelay, PoolComplement) {
  core.broadcast_pool = {filled_hash(1), filled_hash(2)};
  peer& p = endpoint.add(1);
  EXPECT_TRUE(handler->request_txpool_complement(p.context));
  EXPECT_TRUE(logged(lines(), "-->>NOTIFY_GET_TXPOOL_COMPLEMENT: hashes.size()=2"));
  ASSERT_EQ(endpoint.commands(), std::vector<int>{NOTIFY_GET_TXPOOL_COMPLEMENT::ID});
  EXPECT_EQ(decoded<NOTIFY_GET_TXPOOL_COMPLEMENT>(endpoint.sent[0].body).hashes, core.broadcast_pool);
  // When the pool's hashes cannot be read the call returns false and no request goes out, so the
  // count of messages stays at 1.
  core.pool_hashes_fail = true;
  EXPECT_FALSE(handler->request_txpool_complement(p.context));
  EXPECT_EQ(endpoint.sent.size(), 1u);

  // Answering: only in the normal state, and even with nothing to give.
  struct row {
    const char* what;
    state s;
    std::vector<std::string> complement;
    bool fails;
    bool answered;
  };
  // A peer with an empty complement still gets a message, while a wrong state or a failing core
  // gives silence. None of the four costs the asker its connection.
  const row rows[] = {{"normal", state::state_normal, {"tx1", "tx2"}, false, true},
                      {"nothing to give", state::state_normal, {}, false, true},
                      {"synchronizing", state::state_synchronizing, {"tx1"}, false, false},
                      {"core failure", state::state_normal, {"tx1"}, true, false}};
  // Starts at 2 because the peer above already uses id 1.
  std::uint32_t n = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    endpoint.sent.clear();
    core.complement = r.complement;
    core.complement_fails = r.fails;
    peer& asker = endpoint.add(n++, r.s);
    NOTIFY_GET_TXPOOL_COMPLEMENT::request req{};
    req.hashes = {filled_hash(9)};
    handler->handle_notify_get_txpool_complement(NOTIFY_GET_TXPOOL_COMPLEMENT::ID, req, asker.context);
    EXPECT_FALSE(dropped(asker));
    if (r.fails) {
      EXPECT_TRUE(logged(lines(), "failed to get txpool complement"));
    }
    if (!r.answered) {
      EXPECT_TRUE(endpoint.sent.empty());
      continue;
    }
    // The hashes the asker already knows have to reach the core, which works out the difference.
    EXPECT_EQ(core.complement_known, std::vector<crypto::hash>{filled_hash(9)});
    ASSERT_EQ(endpoint.commands(), std::vector<int>{NOTIFY_NEW_TRANSACTIONS::ID});
    // Reads the raw storage because the message type takes an absent flag as set. Starting from
    // true, the false below can only have come from the wire.
    portable_storage ps;
    ASSERT_TRUE(ps.load_from_binary(tesso::strspan(endpoint.sent[0].body)));
    bool fluff = true;
    ASSERT_TRUE(ps.get_value("dandelionpp_fluff", fluff, nullptr));  // written because false
    EXPECT_FALSE(fluff);
    EXPECT_EQ(decoded<NOTIFY_NEW_TRANSACTIONS>(endpoint.sent[0].body).txs, r.complement);
  }
}

}  // namespace
