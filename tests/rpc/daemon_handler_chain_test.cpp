// The ZMQ chain, block and header methods over a real core and LMDB store:
// what each reports, its failures, and the limits of restricted mode.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "helpers/hex.h"
#include "p2p/peerlist_test_util.h"
#include "rpc/daemon_handler_fixture.h"

namespace zeld_test {
namespace {

namespace rpc = cryptonote::rpc;
using cryptonote::block;
using cryptonote::transaction;

// Holds a three-block chain for the tests. build() is called by the tests that want it and not
// from SetUp(), because use_forks() accepts only a chain with no block yet.
class ZmqChain : public daemon_handler_fixture {
 protected:
  // Genesis, a block with two transactions (three and one outputs) and a
  // block with one (two outputs).
  void build() {
    // add_block() takes the height, the previous id and the difficulty from the store's current
    // tip, so the order of these calls decides where each block lands.
    blocks.push_back(add_block());
    // The third argument is the output count: 3, 1 and 2. Differing counts let a test tell from
    // the number of output indices which transaction it is looking at.
    txs = {m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16), m.rct(rct::RCTSigBulletproofPlus, 1, 1, 16),
           m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16)};
    blocks.push_back(add_block({txs[0], txs[1]}));
    blocks.push_back(add_block({txs[2]}));
  }

  // Indexed by height: blocks[2] is the tip.
  std::vector<block> blocks;
  // The first two are in block 1 and the third is in block 2.
  std::vector<transaction> txs;
};

TEST_F(ZmqChain, info_reports_chain_and_node_and_hides_the_node_when_restricted) {
  build();
  add_alt_block(blocks[1], "", 1);
  // A stem transaction is not yet broadcast, so the open handler counts two pool rows and the
  // restricted one counts only the fluff row.
  pool_row(cryptonote::relay_method::stem);
  pool_row(cryptonote::relay_method::fluff);
  auto& zone = p2p->add_zone(tesso::net_utils::zone::public_);
  ASSERT_TRUE(zone.m_peerlist.append_with_peer_white(p2ptest::seen_entry(p2ptest::host(1), 10), false));
  ASSERT_TRUE(zone.m_peerlist.append_with_peer_white(p2ptest::seen_entry(p2ptest::host(2), 10), false));
  ASSERT_TRUE(zone.m_peerlist.append_with_peer_gray(p2ptest::seen_entry(p2ptest::host(3), 10)));
  // Set by hand so that the open handler has a known non-zero value to report and the restricted
  // handler's zero is a real difference.
  core_test_access::start_time(*node) = 1755000000;
  node->set_target_blockchain_height(100);

  rpc::GetInfo::Response full, hidden;
  open->handle(rpc::GetInfo::Request{}, full);
  restricted->handle(rpc::GetInfo::Request{}, hidden);

  // The chain fields must be the same from both handlers; what restricted mode hides is checked
  // after the loop.
  for (const rpc::GetInfo::Response* r : {&full, &hidden}) {
    const rpc::DaemonInfo& i = r->info;
    EXPECT_EQ("OK", r->status);
    EXPECT_EQ(3u, i.height);
    EXPECT_EQ(100u, i.target_height);
    EXPECT_EQ(2u, i.top_block_height);
    EXPECT_EQ(blocks[2].hash, i.top_block_hash);
    EXPECT_EQ(node->get_blockchain().get_difficulty_for_next_block(), i.wide_difficulty);
    EXPECT_EQ(static_cast<std::uint64_t>(i.wide_difficulty), i.difficulty);
    EXPECT_EQ(60u, i.target);
    EXPECT_EQ(3u, i.tx_count);  // six stored, three of them miner transactions
    EXPECT_FALSE(i.mainnet);
    EXPECT_TRUE(i.testnet);
    EXPECT_FALSE(i.stagenet);
    EXPECT_EQ("", i.nettype);
    // The fixture gives the blocks difficulties 1000, 2000 and 3000, and cumulative_at(2) is 500 ×
    // 3 × 4 = 6000, their sum.
    EXPECT_EQ(cumulative_at(2), i.wide_cumulative_difficulty);
    EXPECT_EQ(6000u, i.cumulative_difficulty);
    EXPECT_EQ(node->get_blockchain().get_current_cumulative_block_weight_limit(), i.block_weight_limit);
    // The size fields repeat the weight fields, so they are compared with each other and not with
    // fixed numbers.
    EXPECT_EQ(i.block_weight_limit, i.block_size_limit);
    EXPECT_EQ(i.block_weight_median, i.block_size_median);
    EXPECT_EQ(0u, i.outgoing_connections_count);
    EXPECT_EQ(0u, i.incoming_connections_count);
  }
  EXPECT_EQ(2u, full.info.tx_pool_size);
  EXPECT_EQ(1u, full.info.alt_blocks_count);
  EXPECT_EQ(2u, full.info.white_peerlist_size);
  EXPECT_EQ(1u, full.info.grey_peerlist_size);
  EXPECT_EQ(1755000000u, full.info.start_time);
  EXPECT_EQ("1.2.5.1", full.info.version);

  // restricted: only broadcast pool transactions, and nothing about the node
  EXPECT_EQ(1u, hidden.info.tx_pool_size);
  EXPECT_EQ(0u, hidden.info.alt_blocks_count);
  EXPECT_EQ(0u, hidden.info.white_peerlist_size);
  EXPECT_EQ(0u, hidden.info.grey_peerlist_size);
  EXPECT_EQ(0u, hidden.info.start_time);
  EXPECT_EQ("", hidden.info.version);

  // a target below the chain reports the chain height
  node->set_target_blockchain_height(1);
  rpc::GetInfo::Response low;
  open->handle(rpc::GetInfo::Request{}, low);
  EXPECT_EQ(3u, low.info.target_height);

  // the reply carries the 128-bit values in two halves that agree
  const rapidjson::Document doc = parse(call(*open, "get_info"));
  const rapidjson::Value& info = doc["result"]["info"];
  EXPECT_EQ(6000u, info["cumulative_difficulty"].GetUint64());
  // 6000 fits in the low 64 bits, which leaves the upper half zero.
  EXPECT_EQ(0u, info["cumulative_difficulty_top64"].GetUint64());
  EXPECT_EQ(hex(blocks[2].hash), info["top_block_hash"].GetString());
  EXPECT_EQ("", std::string(info["nettype"].GetString()));
}

TEST_F(ZmqChain, block_hash_and_headers_of_the_main_chain) {
  build();
  // Heights start at 0, so with three blocks the highest valid height is 2, and asking for 3, the
  // chain height itself, already fails.
  EXPECT_EQ(failed("height given is higher than current chain height"),
            call(*open, "get_block_hash", "{\"height\":3}"));
  EXPECT_EQ(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"hash\":\"" + hex(blocks[2].hash) + "\"}}",
      call(*open, "get_block_hash", "{\"height\":2}"));
  rpc::GetBlockHash::Response genesis;
  // A request left at its defaults asks for height 0.
  open->handle(rpc::GetBlockHash::Request{}, genesis);
  EXPECT_EQ(blocks[0].hash, genesis.hash);

  const std::string last = call(*open, "get_last_block_header", "null");
  const cryptonote::transaction& miner = blocks[2].miner_tx;
  // The fixture's miner transactions have two outputs, and the reward is the sum of both. Reading
  // only the first would fall short by 4002 at this height.
  const std::uint64_t reward = miner.vout[0].amount + miner.vout[1].amount;
  // The numbers follow from add_block() at height 2: timestamp 1700000000 + 60 × 2, nonce 7 × 2 +
  // 3 = 17, minor version one above the major, and difficulty 1000 × 3. Depth is 0 because nothing
  // lies on top of the tip.
  EXPECT_EQ(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"header\":{\"major_version\":16,"
      "\"minor_version\":17,\"timestamp\":1700000120,\"prev_id\":\"" +
          hex(blocks[1].hash) + "\",\"nonce\":17,\"height\":2,\"depth\":0,\"hash\":\"" + hex(blocks[2].hash) +
          "\",\"difficulty\":3000,\"reward\":" + std::to_string(reward) + "}}}",
      last);
  // Lookups by hash and by height must give the same text as the tip request, byte for byte, so
  // the expected header is spelled out just once.
  EXPECT_EQ(last, call(*open, "get_block_header_by_hash", "{\"hash\":\"" + hex(blocks[2].hash) + "\"}"));
  EXPECT_EQ(last, call(*open, "get_block_header_by_height", "{\"height\":2}"));

  rpc::GetBlockHeaderByHeight::Request first;
  first.height = 0;
  rpc::GetBlockHeaderByHeight::Response header;
  open->handle(first, header);
  EXPECT_EQ("OK", header.status);
  EXPECT_EQ(blocks[0].hash, header.header.hash);
  // Depth counts the blocks above: the tip is at height 2 and genesis at 0.
  EXPECT_EQ(2u, header.header.depth);
  EXPECT_EQ(1u, header.header.major_version);
  EXPECT_EQ(difficulty_at(0), header.header.wide_difficulty);

  // Each entry packs a method and its parameters around a \x01 byte, which occurs in neither. The
  // heights are the first one past the tip and the largest 64-bit value, where adding one would
  // wrap to 0; the hash is a random one.
  for (const std::string& method_params :
       {std::string("get_block_header_by_height\x01{\"height\":3}"),
        std::string("get_block_header_by_height\x01{\"height\":18446744073709551615}"),
        "get_block_header_by_hash\x01{\"hash\":\"" + hex(m.bytes<crypto::hash>()) + "\"}"}) {
    const std::size_t cut = method_params.find('\x01');
    EXPECT_EQ(failed("Requested block does not exist"),
              call(*open, method_params.substr(0, cut), method_params.substr(cut + 1)))
        << method_params;
  }
}

TEST_F(ZmqChain, headers_of_alternative_blocks_and_blocks_without_a_coinbase_height) {
  build();
  // The copy brings along the id that add_block() cached. Once its fields change,
  // invalidate_hashes() has to run before add_alt_block(), or the row would be stored under the id
  // of the main-chain block.
  block alt = blocks[1];
  alt.timestamp += 1;
  alt.miner_tx = miner_tx(1);
  alt.invalidate_hashes();
  // Stored with its real serialised form, because the header lookup parses the stored blob. The
  // "not a block" row further down shows what happens otherwise.
  const crypto::hash alt_id = add_alt_block(alt, cryptonote::block_to_blob(alt), 1);

  rpc::GetBlockHeaderByHash::Request req;
  req.hash = alt_id;
  rpc::GetBlockHeaderByHash::Response res;
  open->handle(req, res);
  ASSERT_EQ("OK", res.status);
  EXPECT_EQ(alt_id, res.header.hash);
  EXPECT_EQ(1u, res.header.height);
  // Depth is measured against the main chain's tip here too: 2 − 1 = 1.
  EXPECT_EQ(1u, res.header.depth);
  EXPECT_EQ(alt.timestamp, res.header.timestamp);
  EXPECT_EQ(difficulty_at(1), res.header.wide_difficulty);  // the main-chain block's at that height
  EXPECT_EQ(alt.miner_tx.vout[0].amount + alt.miner_tx.vout[1].amount, res.header.reward);

  // A miner transaction that does not carry exactly one height input names no block.
  block odd = alt;
  // One second later than alt, so this block gets an id and a row of its own.
  odd.timestamp += 1;
  // Adds a second height input. The block still serialises and is found by its id, but its height
  // can no longer be read from a single input.
  odd.miner_tx.vin.push_back(cryptonote::txin_gen{1});
  odd.invalidate_hashes();
  req.hash = add_alt_block(odd, cryptonote::block_to_blob(odd), 1);
  rpc::GetBlockHeaderByHash::Response none;
  open->handle(req, none);
  EXPECT_EQ("Failed", none.status);
  EXPECT_EQ("Requested block does not exist", none.error_text);

  // A stored block that does not parse throws from the core: the dispatcher answers.
  block broken = alt;
  broken.timestamp += 2;
  broken.invalidate_hashes();
  // The id comes from the block structure and not from the blob, so the lookup finds this row and
  // fails only when it parses the text.
  const crypto::hash broken_id = add_alt_block(broken, "not a block", 1);
  // Sent through the text entry because the exception is turned into a reply there. The request
  // has id 4 but the reply has id null, unlike ordinary failures, which repeat the id.
  EXPECT_EQ(error_reply("null", "Malformed json", "Found block in alt chain, but failed to parse it"),
            call(*open, "get_block_header_by_hash", "{\"hash\":\"" + hex(broken_id) + "\"}", "4"));
}

TEST_F(ZmqChain, headers_by_height_all_or_nothing_and_capped_when_restricted) {
  build();
  rpc::GetBlockHeadersByHeight::Request req;
  rpc::GetBlockHeadersByHeight::Response empty;
  // An empty list is a valid request even in restricted mode and yields an empty array, not an
  // error.
  restricted->handle(req, empty);
  EXPECT_EQ("OK", empty.status);
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"headers\":[]}}",
            call(*restricted, "get_block_headers_by_height", "{\"heights\":[]}"));

  // Answers follow the order of the request and a repeated height is answered again, so a caller
  // can match headers to heights by position.
  req.heights = {2, 0, 2};
  rpc::GetBlockHeadersByHeight::Response three;
  open->handle(req, three);
  ASSERT_EQ("OK", three.status);
  ASSERT_EQ(3u, three.headers.size());
  EXPECT_EQ(blocks[2].hash, three.headers[0].hash);
  EXPECT_EQ(blocks[0].hash, three.headers[1].hash);
  EXPECT_EQ(blocks[2].hash, three.headers[2].hash);

  // Height 3 does not exist while the height after it does. One missing block fails the whole
  // request, and no partial list counts as success.
  req.heights = {0, 1, 3, 2};
  for (rpc::DaemonHandler* h : {open.get(), restricted.get()}) {
    rpc::GetBlockHeadersByHeight::Response res;
    h->handle(req, res);
    EXPECT_EQ("Failed", res.status);
    EXPECT_EQ("A requested block does not exist", res.error_text);
  }

  const struct {
    std::size_t count;
    bool restricted;
    std::string status;
  } cases[] = {{1000, true, "OK"}, {1001, true, "Failed"}, {1001, false, "OK"}};
  for (const auto& c : cases) {
    // Height 1 is repeated to reach the count, since the chain has only three blocks. The limit
    // applies to requested entries: 1000 pass, and 1001 fail only when restricted.
    req.heights.assign(c.count, 1);
    rpc::GetBlockHeadersByHeight::Response res;
    (c.restricted ? restricted : open)->handle(req, res);
    EXPECT_EQ(c.status, res.status) << c.count << " restricted " << c.restricted;
    if (c.status == "OK") {
      EXPECT_EQ(c.count, res.headers.size());
    } else {
      EXPECT_EQ("Too many block headers requested in restricted mode", res.error_text);
    }
  }
}

TEST_F(ZmqChain, hashes_fast_from_the_first_known_block_on_the_main_chain) {
  build();
  const crypto::hash stranger = m.bytes<crypto::hash>();
  // The ids are listed from newest to oldest, and from is the height where the answer should
  // begin. In the first row the stranger is skipped and blocks[1] is the first known id, so the
  // answer starts at 1.
  const struct {
    std::list<crypto::hash> known;
    std::uint64_t start_height;  // asked; has no effect
    bool ok;
    std::uint64_t from;
  } cases[] = {
      {{stranger, blocks[1].hash, blocks[0].hash}, 0, true, 1},
      {{blocks[2].hash, blocks[1].hash, blocks[0].hash}, 0, true, 2},
      {{blocks[0].hash}, 2, true, 0},
      {{stranger, blocks[0].hash}, 1, true, 0},
      {{}, 0, false, 0},
      {{blocks[1].hash}, 0, false, 0},  // the list must end in the genesis id
      {{blocks[0].hash, stranger}, 0, false, 0},
  };
  for (const auto& c : cases) {
    rpc::GetHashesFast::Request req;
    req.known_hashes = c.known;
    req.start_height = c.start_height;
    rpc::GetHashesFast::Response res;
    open->handle(req, res);
    if (!c.ok) {
      EXPECT_EQ("Failed", res.status);
      EXPECT_EQ("Blockchain::find_blockchain_supplement() returned false", res.error_text);
      continue;
    }
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(c.from, res.start_height);
    EXPECT_EQ(3u, res.current_height);
    // The shared block itself is part of the answer: from 1, the hashes of blocks 1 and 2 are
    // expected.
    std::vector<crypto::hash> expected;
    for (std::uint64_t h = c.from; h < 3; ++h) expected.push_back(blocks[h].hash);
    EXPECT_EQ(expected, res.hashes) << "from " << c.from;
  }
}

TEST_F(ZmqChain, blocks_fast_with_output_indices_miner_first) {
  build();
  rpc::GetBlocksFast::Request req;
  // Genesis is the only known block, so the answer starts with genesis and covers the whole chain.
  req.block_ids = {blocks[0].hash};
  rpc::GetBlocksFast::Response res;
  open->handle(req, res);
  ASSERT_EQ("OK", res.status);
  EXPECT_EQ(0u, res.start_height);
  EXPECT_EQ(3u, res.current_height);
  ASSERT_EQ(3u, res.blocks.size());
  ASSERT_EQ(3u, res.output_indices.size());
  for (std::size_t i = 0; i < 3; ++i) {
    block got = res.blocks[i].block;
    EXPECT_EQ(blocks[i].hash, cryptonote::get_block_hash(got));
  }
  // per block: the miner transaction's two outputs, then each transaction's
  const std::vector<std::vector<std::size_t>> shapes = {{2}, {2, 3, 1}, {2, 2}};
  // In block 1 the sizes 2, 3 and 1 belong to the miner transaction, txs[0] and txs[1]. The
  // miner's indices are also compared with the core's own answer, which catches lists of the right
  // size in the wrong place.
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(shapes[i].size(), res.output_indices[i].size()) << i;
    for (std::size_t t = 0; t < shapes[i].size(); ++t) EXPECT_EQ(shapes[i][t], res.output_indices[i][t].size());
    std::vector<std::uint64_t> miner;
    ASSERT_TRUE(node->get_tx_outputs_gindexs(cryptonote::get_transaction_hash(blocks[i].miner_tx), miner));
    EXPECT_EQ(miner, res.output_indices[i][0]);
  }
  ASSERT_EQ(2u, res.blocks[1].transactions.size());
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_FALSE(res.blocks[1].transactions[t].pruned);
    EXPECT_EQ(cryptonote::get_transaction_hash(txs[t]),
              cryptonote::get_transaction_hash(res.blocks[1].transactions[t]));
  }

  // A start height other than 0 is used as it is, whatever the ids say.
  rpc::GetBlocksFast::Request from2;
  // A random id alone would fail the search for a shared block, so success here shows that the
  // start height bypasses that search.
  from2.block_ids = {m.bytes<crypto::hash>()};
  from2.start_height = 2;
  from2.prune = true;
  rpc::GetBlocksFast::Response tail;
  open->handle(from2, tail);
  ASSERT_EQ("OK", tail.status);
  EXPECT_EQ(2u, tail.start_height);
  ASSERT_EQ(1u, tail.blocks.size());
  ASSERT_EQ(1u, tail.blocks[0].transactions.size());
  const transaction& pruned = tail.blocks[0].transactions[0];
  // Pruning keeps the fee and the outputs but drops the range proofs and the ring signatures.
  EXPECT_TRUE(pruned.pruned);
  EXPECT_EQ(txs[2].rct_signatures.txnFee, pruned.rct_signatures.txnFee);
  EXPECT_EQ(txs[2].vout.size(), pruned.vout.size());
  EXPECT_TRUE(pruned.rct_signatures.p.bulletproofs_plus.empty());
  EXPECT_TRUE(pruned.rct_signatures.p.CLSAGs.empty());
  // The tail begins at height 2, so its first entry must equal the third entry of the full answer;
  // pruning leaves output indices as they were.
  EXPECT_EQ(res.output_indices[2], tail.output_indices[0]);

  // Three ways to have no starting point: a start height equal to the chain height, no ids at all,
  // and a list that does not end in the genesis id.
  for (const std::string& params :
       {std::string("{\"block_ids\":[],\"start_height\":3,\"prune\":false}"),
        std::string("{\"block_ids\":[],\"start_height\":0,\"prune\":false}"),
        "{\"block_ids\":[\"" + hex(blocks[1].hash) + "\"],\"start_height\":0,\"prune\":true}"})
    EXPECT_EQ(failed("core::find_blockchain_supplement() returned false"), call(*open, "get_blocks_fast", params))
        << params;
}

TEST_F(ZmqChain, hard_fork_info_reports_the_current_version_and_the_asked_votes) {
  build();
  // Returns the reported version and the earliest height. Only the second depends on the version
  // asked: 16 starts at height 1 and version 1 at height 0.
  const auto info = [&](int version) {
    const rapidjson::Document doc =
        parse(call(*open, "hard_fork_info", "{\"version\":" + std::to_string(version) + "}"));
    EXPECT_TRUE(doc.HasMember("result"));
    return std::make_pair(doc["result"]["info"]["version"].GetUint(),
                          doc["result"]["info"]["earliest_height"].GetUint64());
  };
  // version 0 asks about the newest fork; the reported version is always the current one
  EXPECT_EQ(std::make_pair(16u, std::uint64_t{1}), info(0));
  EXPECT_EQ(std::make_pair(16u, std::uint64_t{1}), info(16));
  EXPECT_EQ(std::make_pair(16u, std::uint64_t{0}), info(1));

  rpc::HardForkInfo::Request req;
  rpc::HardForkInfo::Response ideal, asked;
  // Sent before req.version is set, so the default request is compared with an explicit question
  // about version 16.
  open->handle(req, ideal);
  req.version = 16;
  open->handle(req, asked);
  EXPECT_TRUE(ideal.info.enabled);
  EXPECT_EQ(asked.info.window, ideal.info.window);
  EXPECT_EQ(asked.info.threshold, ideal.info.threshold);
  EXPECT_EQ(asked.info.voting, ideal.info.voting);
  EXPECT_EQ(static_cast<std::uint32_t>(node->get_blockchain().get_hard_fork_state()), ideal.info.state);
}

TEST_F(ZmqChain, fee_estimate_before_and_after_the_2021_scaling) {
  // Has to come before the first block. Version 7 then applies from height 1 and version 8 from
  // height 2, so each added block moves the estimate on by one fork.
  use_forks({{1, 0}, {7, 1}, {8, 2}});
  add_block();  // the next block is version 7
  rpc::GetFeeEstimate::Request req;
  req.num_grace_blocks = 10;
  rpc::GetFeeEstimate::Response old;
  open->handle(req, old);
  EXPECT_EQ("OK", old.status);
  EXPECT_EQ(7u, old.hard_fork_version);
  // Before version 8 there is a single fee with size_scale 1024 and no list; from version 8 there
  // are four fees with size_scale 1, the first of which is also the base fee.
  EXPECT_TRUE(old.fees.empty());
  EXPECT_EQ(node->get_blockchain().get_dynamic_base_fee_estimate(10), old.estimated_base_fee);
  EXPECT_NE(0u, old.estimated_base_fee);
  EXPECT_EQ(1024u, old.size_scale);
  EXPECT_EQ(1u, old.fee_mask);

  add_block();  // version 8 from here
  // Both ends of the accepted range: 0 and 100 give fees, while 101, tried below, is refused by an
  // exception and so is answered with id null.
  for (std::uint64_t grace : {0, 100}) {
    req.num_grace_blocks = grace;
    rpc::GetFeeEstimate::Response now;
    open->handle(req, now);
    EXPECT_EQ("OK", now.status);
    EXPECT_EQ(8u, now.hard_fork_version);
    std::vector<std::uint64_t> fees;
    node->get_blockchain().get_dynamic_base_fee_estimate_2021_scaling(grace, fees);
    EXPECT_EQ(fees, now.fees);
    ASSERT_EQ(4u, now.fees.size());
    EXPECT_EQ(now.fees[0], now.estimated_base_fee);
    EXPECT_EQ(1u, now.size_scale);
    EXPECT_EQ(1u, now.fee_mask);
  }
  EXPECT_EQ(error_reply("null", "Malformed json", "Grace blocks invalid In 2021 fee scaling estimate."),
            call(*open, "get_dynamic_fee_estimate", "{\"num_grace_blocks\":101}", "8"));
}

}  // namespace
}  // namespace zeld_test
