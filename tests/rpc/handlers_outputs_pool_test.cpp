// Output queries, output distributions and pool requests over the real
// HTTP dispatch of a normal and a restricted instance on 127.0.0.1, and the
// process-wide distribution cache against a counting source.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/wall_clock.h"
#include "helpers/hex.h"
#include "rpc/rpc_chain_server_fixture.h"
#include "rpc/rpc_handler.h"

namespace zeld_test {
namespace {

using cryptonote::rpc::RpcHandler;

// An output request without "get_txid", to see the binary path's default.
struct outputs_only {
  using kv_log_category = cryptonote::rpc_log_category;
  // With this as the sole serialized field, the binary body has no "get_txid" entry at all, so the
  // handler has to fall back on its own default.
  std::vector<cryptonote::get_outputs_out> outputs;
  KV_FIELDS(outputs_only, KV(outputs))
};

// Each test calls build() first and serve_both() second, then talks to open_rpc and
// restricted_rpc. Indexes, sums and distributions expected below all follow from the three blocks
// that build() stores, so a change there shifts most of the numbers in the tests.
class RpcOutputsPool : public rpc_chain_server_fixture {
 protected:
  // Genesis, then blocks whose two v1 transactions carry clear amounts 5, 7
  // and 5, then one with a RingCT transaction of three outputs.
  void build() {
    // Heights are 0 for this block, 1 for the clear transactions and 2 for the RingCT one. With
    // two miner outputs per block, amount 0 gets indexes 0-1, 2-3 and 4-5, and the RingCT outputs
    // follow as 6, 7 and 8.
    add_block();
    cryptonote::transaction a = m.v1(1, 2), b = m.v1(1, 2);
    a.vout[0].amount = 5;
    a.vout[1].amount = 7;
    b.vout[0].amount = 5;
    // Dropping the second output leaves amount 5 with two outputs (index 0 in a, index 1 in b) and
    // amount 7 with a single one. The histogram limits rely on that difference.
    b.vout.resize(1);
    clear_txs = {a, b};
    add_block(clear_txs);
    rct_tx = m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16);
    add_block({rct_tx});
  }

  // Kept after build() so that tests can compare returned transaction ids and keys with the stored
  // transactions.
  std::vector<cryptonote::transaction> clear_txs;
  cryptonote::transaction rct_tx;
};

// ---------------------------------------------------------------------------
// outputs

TEST_F(RpcOutputsPool, OutputsInBothFormsWithTheirDefaultsAndFailures) {
  build();
  serve_both();
  // amount 0: two miner outputs per block (6), then the three RingCT ones
  using BIN = cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN;
  BIN::request_t req{};
  req.get_txid = true;
  // The pairs are (amount, index), deliberately out of chain order: heights 2, 1 and 0. The checks
  // below therefore also show that answers come back in the order of the request.
  req.outputs = {{0, 6}, {5, 1}, {0, 0}};
  const auto b = bin<BIN>(*open_rpc, "/get_outs.bin", req);
  ASSERT_EQ("OK", b.status);
  ASSERT_EQ(3u, b.outs.size());
  EXPECT_EQ(cryptonote::get_transaction_hash(rct_tx), b.outs[0].txid);
  // boost::get throws when the variant holds another type, so the target's type is tested before
  // the key is read.
  EXPECT_EQ(rct_tx.vout[0].target.type() == typeid(cryptonote::txout_to_tagged_key)
                ? boost::get<cryptonote::txout_to_tagged_key>(rct_tx.vout[0].target).key
                : crypto::public_key{},
            b.outs[0].key);
  EXPECT_EQ(2u, b.outs[0].height);
  EXPECT_EQ(cryptonote::get_transaction_hash(clear_txs[1]), b.outs[1].txid);
  EXPECT_EQ(1u, b.outs[1].height);
  EXPECT_EQ(0u, b.outs[2].height);

  // the binary form asks for ids unless told otherwise, the JSON one does not
  outputs_only bare;
  bare.outputs = {{0, 6}};
  // Posted as raw bytes because the typed bin<> helper would take a full request object, which
  // carries a get_txid field of its own.
  const auto* bare_info = post(*open_rpc, "/get_outs.bin", rpctest::to_binary(bare));
  ASSERT_NE(nullptr, bare_info);
  BIN::response_t with_ids{};
  ASSERT_TRUE(rpctest::from_binary(with_ids, bare_info->m_body));
  ASSERT_EQ(1u, with_ids.outs.size());
  EXPECT_EQ(cryptonote::get_transaction_hash(rct_tx), with_ids.outs[0].txid);
  // Same output as b.outs[0], so the key and mask from the binary answer serve as the expected
  // values for the JSON text.
  const std::string j = json(*open_rpc, "/get_outs", R"({"outputs":[{"amount":0,"index":6}]})");
  EXPECT_NE(j.find(R"("key":")" + to_hex(&b.outs[0].key, 32) + "\""), std::string::npos) << j;
  EXPECT_NE(j.find(R"("mask":")" + to_hex(&b.outs[0].mask, 32) + "\""), std::string::npos) << j;
  EXPECT_NE(j.find(R"("txid":"")"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("status":"OK")"), std::string::npos) << j;
  const std::string with_id = json(*open_rpc, "/get_outs", R"({"outputs":[{"amount":0,"index":6}],"get_txid":true})");
  EXPECT_NE(with_id.find(R"("txid":")" + hex(cryptonote::get_transaction_hash(rct_tx)) + "\""), std::string::npos);

  // one output past the last fails the whole call
  EXPECT_EQ(R"({"credits":0,"status":"Failed","top_hash":"","untrusted":false})",
            json(*open_rpc, "/get_outs", R"({"outputs":[{"amount":0,"index":0},{"amount":0,"index":9}]})"));
  // Amount 7 has one output, at index 0, so index 1 is the first one past its end.
  req.outputs = {{7, 1}};
  EXPECT_EQ("Failed", (bin<BIN>(*open_rpc, "/get_outs.bin", req).status));
  // An empty list is not an error: the call succeeds with no outputs.
  req.outputs.clear();
  const auto none = bin<BIN>(*open_rpc, "/get_outs.bin", req);
  EXPECT_EQ("OK", none.status);
  EXPECT_TRUE(none.outs.empty());
}

// Probes both sides of the limit, 5000 and 5001, over the binary and the JSON path.
TEST_F(RpcOutputsPool, RestrictedCallersGetAtMostFiveThousandOutputs) {
  build();
  serve_both();
  using BIN = cryptonote::COMMAND_RPC_GET_OUTPUTS_BIN;
  BIN::request_t req{};
  // The same output repeated: duplicates are answered and count towards the limit, so the small
  // chain is enough to reach it.
  req.outputs.assign(5000, {0, 1});
  EXPECT_EQ("OK", (bin<BIN>(*restricted_rpc, "/get_outs.bin", req).status));
  // Entry 5001 tips the restricted instance into a refusal, while the normal instance answers the
  // identical request.
  req.outputs.push_back({0, 1});
  EXPECT_EQ("Too many outs requested", (bin<BIN>(*restricted_rpc, "/get_outs.bin", req).status));
  EXPECT_EQ("OK", (bin<BIN>(*open_rpc, "/get_outs.bin", req).status));
  // the in-process caller has no limit on a restricted instance either
  cryptonote::COMMAND_RPC_GET_OUTPUTS::request_t jreq{};
  jreq.outputs = req.outputs;
  cryptonote::COMMAND_RPC_GET_OUTPUTS::response_t jres{};
  // Called directly with just request and response, so no HTTP connection is involved. The 5001
  // outputs that were refused over the wire are accepted here.
  ASSERT_TRUE(restricted_rpc->on_get_outs(jreq, jres));
  EXPECT_EQ("OK", jres.status);
  std::string body = R"({"outputs":[)";
  // The comma goes before each element except the first, which keeps the hand-built array valid
  // JSON.
  for (int i = 0; i < 5001; ++i) body += std::string(i ? "," : "") + R"({"amount":0,"index":0})";
  body += "]}";
  EXPECT_NE(json(*restricted_rpc, "/get_outs", body).find(R"("status":"Too many outs requested")"), std::string::npos);
}

TEST_F(RpcOutputsPool, GlobalIndexesOfATransaction) {
  build();
  serve_both();
  using C = cryptonote::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
  C::request_t req{};
  req.txid = cryptonote::get_transaction_hash(rct_tx);
  const auto r = bin<C>(*restricted_rpc, "/get_o_indexes.bin", req);
  EXPECT_EQ("OK", r.status);
  // Six miner outputs of amount 0 come before the transaction: its own block's miner outputs take
  // 4 and 5, so its three outputs get 6, 7 and 8.
  EXPECT_EQ((std::vector<std::uint64_t>{6, 7, 8}), r.o_indexes);
  // An id that no transaction of the chain has gives a "Failed" status rather than an empty list
  // marked OK.
  req.txid = crypto::hash{};
  EXPECT_EQ("Failed", (bin<C>(*open_rpc, "/get_o_indexes.bin", req).status));
}

TEST_F(RpcOutputsPool, HistogramFiltersAndRestrictedRefusals) {
  build();
  serve_both();
  // Takes the server as a parameter so that the same query can be put to the normal and the
  // restricted instance.
  auto histogram = [&](core_rpc_server& s, const std::string& params) {
    return call(s, "get_output_histogram", params);
  };
  // With no amounts named, the normal instance covers the whole chain. Amount 0 comes first with 6
  // miner outputs plus 3 RingCT ones, 9 in total.
  const std::string all = histogram(*open_rpc, "{}");
  EXPECT_NE(all.find(R"("histogram":[{"amount":0,"recent_instances":0,"total_instances":9,)"), std::string::npos)
      << all;
  // amount 5 has two outputs, 7 one
  EXPECT_NE(histogram(*open_rpc, R"({"amounts":[5,7],"max_count":1})").find(R"("histogram":[{"amount":7,)"),
            std::string::npos);
  // The mirror of the max_count query: a minimum of 2 keeps amount 5 with its two outputs and
  // drops amount 7 with its one.
  const std::string two = histogram(*open_rpc, R"({"amounts":[5,7],"min_count":2})");
  EXPECT_NE(two.find(R"("histogram":[{"amount":5,)"), std::string::npos) << two;
  EXPECT_EQ(two.find(R"("amount":7)"), std::string::npos) << two;

  struct Case {
    std::string params;
    std::string status;
  };
  // Read once, so that the two cutoffs around the limit differ by exactly one second. 259200
  // seconds are three days: a cutoff of that age is expected to pass and one second older to be
  // refused.
  const std::int64_t now = platform::wall_clock_seconds();
  // The first case names no amounts and is refused for that alone. The last shows that a cutoff of
  // 0 is exempt from the age check, although as a time it would be older than the refused value 1.
  const Case cases[] = {
      {"{}", "Restricted RPC will not serve histograms on the whole blockchain. Use your own node."},
      {R"({"amounts":[5],"recent_cutoff":1})", "Recent cutoff is too old"},
      {R"({"amounts":[5],"recent_cutoff":)" + std::to_string(now - 259201) + "}", "Recent cutoff is too old"},
      {R"({"amounts":[5],"recent_cutoff":)" + std::to_string(now - 259200) + "}", "OK"},
      {R"({"amounts":[5],"recent_cutoff":0})", "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(histogram(*restricted_rpc, c.params).find(R"("status":")" + c.status + "\""), std::string::npos)
        << c.params;
  }
  // The cutoff the restricted instance calls too old is accepted by the normal one.
  EXPECT_NE(histogram(*open_rpc, R"({"amounts":[5],"recent_cutoff":1})").find(R"("status":"OK")"), std::string::npos);
}

// Checks the sums against each other, wire against direct call and whole against parts, so no
// absolute reward has to be written down here.
TEST_F(RpcOutputsPool, CoinbaseSumsOverTheRequestedBlocks) {
  build();
  serve_both();
  // the rewards the fixture stores: premine + 1000 each, then 1000 per block
  const std::string whole = call(*open_rpc, "get_coinbase_tx_sum", R"({"height":0,"count":3})");
  cryptonote::COMMAND_RPC_GET_COINBASE_TX_SUM::response_t res{};
  tesso::json_rpc::error error{};
  cryptonote::COMMAND_RPC_GET_COINBASE_TX_SUM::request_t req{};
  req.height = 0;
  req.count = 3;
  // The direct call gives the emission as a number, which is then looked for in the JSON text of
  // the same request.
  ASSERT_TRUE(open_rpc->on_get_coinbase_tx_sum(req, res, error));
  EXPECT_EQ("OK", res.status);
  // Without this, an emission of zero on both sides would satisfy the comparisons that follow.
  EXPECT_NE(0u, res.emission_amount);
  EXPECT_NE(whole.find(R"("emission_amount":)" + std::to_string(res.emission_amount) + ","), std::string::npos)
      << whole;
  EXPECT_NE(whole.find(R"("wide_emission_amount":"0x)"), std::string::npos) << whole;

  // the last block alone, through the wire, adds up with the first two
  const std::string last = call(*open_rpc, "get_coinbase_tx_sum", R"({"height":2,"count":1})");
  cryptonote::COMMAND_RPC_GET_COINBASE_TX_SUM::response_t first_two{};
  // req.height is still 0 from the first request, so this covers heights 0 and 1.
  req.count = 2;
  ASSERT_TRUE(open_rpc->on_get_coinbase_tx_sum(req, first_two, error));
  EXPECT_NE(last.find(R"("emission_amount":)" + std::to_string(res.emission_amount - first_two.emission_amount) + ","),
            std::string::npos)
      << last;

  // A count of 0 is a valid request that sums to zero, in the plain, the top64 and the wide fields
  // alike.
  EXPECT_NE(
      call(*open_rpc, "get_coinbase_tx_sum", R"({"height":1,"count":0})")
          .find(
              R"("emission_amount":0,"emission_amount_top64":0,"fee_amount":0,"fee_amount_top64":0,)"
              R"("status":"OK","top_hash":"","untrusted":false,"wide_emission_amount":"0x0","wide_fee_amount":"0x0")"),
      std::string::npos);
  // The chain has heights 0 to 2. The first request starts one past the top, the second starts
  // inside but runs one block beyond it.
  for (const char* params : {R"({"height":3,"count":1})", R"({"height":0,"count":4})"})
    EXPECT_NE(call(*open_rpc, "get_coinbase_tx_sum", params).find(R"("status":"height or count is too large")"),
              std::string::npos)
        << params;
}

// ---------------------------------------------------------------------------
// distribution handlers

TEST_F(RpcOutputsPool, DistributionOverJsonRpcAndItsRestrictedRefusals) {
  build();
  serve_both();
  // outputs of amount 0 per block: 2, 2, 5; on this network RingCT counting
  // starts at the first block of version 4 (height 1), the genesis block's
  // two are the base
  const std::string per_block =
      call(*open_rpc, "get_output_distribution", R"({"amounts":[0],"from_height":0,"binary":false})");
  // Although height 0 was asked for, the list starts at height 1. The two genesis outputs move
  // into "base" and the entries are the plain per-block counts 2 and 5.
  EXPECT_NE(per_block.find(R"("base":2,"binary":false,"compress":false,"distribution":[2,5],"start_height":1)"),
            std::string::npos)
      << per_block;
  // The cumulative form includes the base: 2 + 2 = 4 at height 1, then 4 + 5 = 9 at height 2.
  const std::string cumulative = call(*restricted_rpc, "get_output_distribution",
                                      R"({"amounts":[0],"cumulative":true,"binary":false,"to_height":2})");
  EXPECT_NE(cumulative.find(R"("distribution":[4,9])"), std::string::npos) << cumulative;
  // A clear amount is not tied to the RingCT start, so its list begins at height 0: nothing in
  // genesis, two outputs in block 1, and the total stays at 2 in block 2.
  EXPECT_NE(call(*open_rpc, "get_output_distribution", R"({"amounts":[5],"binary":false,"cumulative":true})")
                .find(R"("amount":5,"base":0,"binary":false,"compress":false,"distribution":[0,2,2])"),
            std::string::npos);

  const std::string refused =
      R"({"error":{"code":-19,"message":"Restricted RPC can only get output distribution for rct outputs. Use your own node."},"id":1,"jsonrpc":"2.0"})";
  // A restricted caller must ask for exactly one amount, and it must be 0. Even [0,0] is refused,
  // and so is an empty list.
  for (const char* amounts : {"[0,0]", "[1]", "[]"})
    EXPECT_EQ(refused, call(*restricted_rpc, "get_output_distribution", std::string(R"({"amounts":)") + amounts + "}"))
        << amounts;
  // The normal instance accepts an empty list and leaves the "distributions" field out of the
  // answer altogether.
  const std::string none = call(*open_rpc, "get_output_distribution", R"({"amounts":[]})");
  EXPECT_NE(none.find(R"("status":"OK")"), std::string::npos) << none;
  EXPECT_EQ(none.find("distributions"), std::string::npos) << none;
  const std::string failed =
      R"({"error":{"code":-5,"message":"Failed to get output distribution"},"id":1,"jsonrpc":"2.0"})";
  // The top is height 2, so a range ending at 3 fails. The next line fails because the range runs
  // backwards. Neither is clamped to what exists.
  EXPECT_EQ(failed, call(*open_rpc, "get_output_distribution", R"({"amounts":[0],"to_height":3})"));
  EXPECT_EQ(failed, call(*open_rpc, "get_output_distribution", R"({"amounts":[0],"from_height":2,"to_height":1})"));
}

TEST_F(RpcOutputsPool, BinaryDistributionPathForms) {
  build();
  serve_both();
  using C = cryptonote::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION;
  C::request_t req{};
  req.amounts = {0};
  req.binary = true;
  req.compress = true;
  req.cumulative = true;
  // The raw body is kept, not just the decoded response, because the checks below look at which
  // field names are present in the bytes.
  const auto info = post(*open_rpc, "/get_output_distribution.bin", rpctest::to_binary(req));
  ASSERT_NE(nullptr, info);
  ASSERT_EQ(200, info->m_response_code);
  // only the compressed form travels
  EXPECT_EQ(info->m_body.find(std::string("\x0c") + "distribution"), std::string::npos);
  // Names are stored behind a length byte: 12 for "distribution", 15 for "compressed_data". That
  // byte keeps the enclosing "distributions" (13) from matching. The escape stands in a string of
  // its own because a hex escape takes in all hex digits that follow, so "\x0cd..." would swallow
  // the d.
  EXPECT_NE(info->m_body.find(std::string("\x0f") + "compressed_data"), std::string::npos);
  C::response_t res{};
  ASSERT_TRUE(rpctest::from_binary(res, info->m_body));
  EXPECT_EQ("OK", res.status);
  ASSERT_EQ(1u, res.distributions.size());
  EXPECT_EQ((std::vector<std::uint64_t>{4, 9}),
            cryptonote::decompress_integer_array(res.distributions[0].compressed_data));

  // The same request uncompressed puts the same totals in data.distribution instead of
  // compressed_data.
  req.compress = false;
  const auto plain = bin<C>(*restricted_rpc, "/get_output_distribution.bin", req);
  ASSERT_EQ(1u, plain.distributions.size());
  EXPECT_EQ((std::vector<std::uint64_t>{4, 9}), plain.distributions[0].data.distribution);

  // This path refuses a non-binary request through the status field.
  req.binary = false;
  EXPECT_EQ("Binary only call", (bin<C>(*open_rpc, "/get_output_distribution.bin", req).status));
  // a refused restricted request still tells why
  req.binary = true;
  // The JSON-RPC form reports this refusal as error -19. The binary path puts the same text in the
  // status.
  req.amounts = {5};
  EXPECT_EQ("Restricted RPC can only get output distribution for rct outputs. Use your own node.",
            (bin<C>(*restricted_rpc, "/get_output_distribution.bin", req).status));
  req.amounts = {0};
  req.to_height = 3;
  EXPECT_EQ("Failed to get output distribution", (bin<C>(*open_rpc, "/get_output_distribution.bin", req).status));
}

// ---------------------------------------------------------------------------
// the shared cache

// A chain of per-block output counts and ids that a test can change.
struct counting_chain {
  // Output count by height. It must stay as long as ids, since both are indexed by height.
  std::vector<std::uint64_t> counts;
  // Block id by height. Changing a byte of an entry plays a reorganisation at that height.
  std::vector<crypto::hash> ids;
  // One entry per run of the source, so an empty list after a question means that the answer came
  // from the cache.
  std::vector<std::vector<std::uint64_t>> calls;  // (amount, from, to)

  // Appends n blocks. Counts vary with the height, 1, 2, 3, 1, 2, 3 for the default per_block, so
  // an answer shifted by a block does not match by accident.
  void grow(std::size_t n, std::uint64_t per_block = 1) {
    for (std::size_t i = 0; i < n; ++i) {
      counts.push_back(per_block + ids.size() % 3);
      crypto::hash h{};
      // The height goes into the first two bytes, which keeps ids distinct within a chain. The
      // salt byte keeps them distinct between chains.
      h.data[0] = static_cast<char>(ids.size());
      h.data[1] = static_cast<char>(ids.size() >> 8);
      h.data[31] = static_cast<char>(salt);
      ids.push_back(h);
    }
  }
  // The returned function holds a pointer to this chain and sees later changes to counts, so the
  // chain must outlive it.
  RpcHandler::distribution_source source() {
    return [this](std::uint64_t amount, std::uint64_t from, std::uint64_t to, std::uint64_t& start,
                  std::vector<std::uint64_t>& list, std::uint64_t& base) {
      // Recorded before the range check, so refused requests show up in the list too.
      calls.push_back({amount, from, to});
      if (to < from || to >= counts.size()) return false;
      start = from;
      base = 0;
      // base is the sum of everything below from, and the list continues from it. With counts 7,
      // 3, 2, 3 and the range 1 to 3, base is 7 and the list 10, 12, 15.
      for (std::uint64_t h = 0; h < from; ++h) base += counts[h];
      std::uint64_t sum = base;
      for (std::uint64_t h = from; h <= to; ++h) list.push_back(sum += counts[h]);
      return true;
    };
  }
  // Throws for a height beyond the chain instead of returning a made-up id.
  RpcHandler::hash_source hashes() {
    return [this](std::uint64_t h) -> crypto::hash {
      if (h >= ids.size()) throw std::runtime_error("no block");
      return ids.at(h);
    };
  }
  // Recomputes the running totals from height 0 without the cache, as the reference for cached and
  // extended answers. to must be below counts.size().
  std::vector<std::uint64_t> expected(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    std::uint64_t sum = 0;
    for (std::uint64_t h = 0; h <= to; ++h) {
      sum += counts[h];
      if (h >= from) out.push_back(sum);
    }
    return out;
  }
  // Asks the process-wide cache on behalf of this chain. Amount 0 is the default because it is the
  // one cached, and ids.size() is passed as the chain's height.
  boost::optional<cryptonote::rpc::output_distribution_data> ask(std::uint64_t from, std::uint64_t to,
                                                                 std::uint64_t amount = 0, bool cumulative = true) {
    return RpcHandler::get_output_distribution(source(), amount, from, to, hashes(), cumulative, ids.size());
  }
  // Set before grow() and different in each chain. The cache outlives a single test, so equal ids
  // in two chains could turn a leftover entry into a false hit.
  int salt = 0;
};

using Calls = std::vector<std::vector<std::uint64_t>>;

TEST(OutputDistributionCache, HitsExtendsAndLeavesOtherAmountsAlone) {
  counting_chain c;
  c.salt = 1;
  c.grow(40);
  ASSERT_TRUE(c.ask(3, 30));  // a from-height of its own: a full computation
  // Drops the record of the computation that filled the cache, so the next check sees just the
  // repeated question.
  c.calls.clear();
  auto again = c.ask(3, 30);
  ASSERT_TRUE(again);
  EXPECT_TRUE(c.calls.empty());
  EXPECT_EQ(c.expected(3, 30), again->distribution);
  EXPECT_EQ(3u, again->start_height);

  // another amount neither reads nor writes the cache
  ASSERT_TRUE(c.ask(3, 30, 5));
  EXPECT_EQ((Calls{{5, 3, 30}}), c.calls);
  c.calls.clear();
  // Repeats the amount 0 question to show that the amount 5 answer did not replace the cached
  // entry.
  ASSERT_TRUE(c.ask(3, 30));
  EXPECT_TRUE(c.calls.empty());

  // one block more: only that block is counted
  auto longer = c.ask(3, 31);
  ASSERT_TRUE(longer);
  EXPECT_EQ((Calls{{0, 31, 31}}), c.calls);
  EXPECT_EQ(c.expected(3, 31), longer->distribution);
}

// The steps build on each other: each answer becomes the cached entry for the next question, so
// their order matters.
TEST(OutputDistributionCache, RollsBackTenBlocksOnlyWhenTheBlockTenBelowStillMatches) {
  counting_chain c;
  c.salt = 2;
  c.grow(40);
  ASSERT_TRUE(c.ask(4, 30));
  c.calls.clear();

  // a range ending 3 below: 10 dropped, 7 counted again
  auto shorter = c.ask(4, 27);
  ASSERT_TRUE(shorter);
  EXPECT_EQ((Calls{{0, 21, 27}}), c.calls);
  EXPECT_EQ(c.expected(4, 27), shorter->distribution);

  // the top replaced, the block 10 below kept: the last 10 are recounted
  c.calls.clear();
  // The entry now ends at 27. Its top id no longer matches but block 17 does, so 18 to 27 are
  // recounted.
  c.ids[27].data[5] = 9;
  c.counts[27] += 4;
  // A change below the top yet inside the recounted ten blocks. The new answer has to reflect it.
  c.counts[25] += 1;
  auto replaced = c.ask(4, 27);
  ASSERT_TRUE(replaced);
  EXPECT_EQ((Calls{{0, 18, 27}}), c.calls);
  EXPECT_EQ(c.expected(4, 27), replaced->distribution);

  // a reorganisation deeper than 10: everything again
  c.calls.clear();
  // Block 17 is the one ten below the cached top. Once it differs too, nothing held can be kept
  // and the source runs from 4.
  c.ids[17].data[5] = 9;
  // The entry already holds the top id as changed in the previous step. It has to change once
  // more, or the question would simply be a hit.
  c.ids[27].data[6] = 9;
  ASSERT_TRUE(c.ask(4, 27));
  EXPECT_EQ((Calls{{0, 4, 27}}), c.calls);
}

TEST(OutputDistributionCache, ShortRangesAreNeverRolledBackAndFailuresAnswerNone) {
  counting_chain c;
  c.salt = 3;
  c.grow(20);
  ASSERT_TRUE(c.ask(5, 12));  // 8 blocks
  c.calls.clear();
  // The top is replaced as in the rollback test, but 8 held blocks are fewer than the 10 to drop,
  // so the whole range is computed again.
  c.ids[12].data[5] = 1;
  ASSERT_TRUE(c.ask(5, 12));
  EXPECT_EQ((Calls{{0, 5, 12}}), c.calls);

  // the per-block form from the cumulative counts and base
  counting_chain fixed;
  fixed.salt = 4;
  // Counts written by hand instead of grown, which makes the totals easy to follow: 7, 10, 12, 15.
  fixed.counts = {7, 3, 2, 3};
  fixed.grow(0);
  for (int i = 0; i < 4; ++i) {
    crypto::hash h{};
    h.data[0] = static_cast<char>(i);
    h.data[31] = 4;
    fixed.ids.push_back(h);
  }
  // The per-block form is the difference of neighbouring totals, beginning with the base: 10 - 7 =
  // 3, 12 - 10 = 2, 15 - 12 = 3.
  auto per_block = fixed.ask(1, 3, 0, false);
  ASSERT_TRUE(per_block);
  EXPECT_EQ(7u, per_block->base);
  EXPECT_EQ((std::vector<std::uint64_t>{3, 2, 3}), per_block->distribution);
  // The same range straight after the per-block question still gives totals, so taking the
  // differences did not alter what the cache holds.
  auto cumulative = fixed.ask(1, 3, 0, true);
  EXPECT_EQ((std::vector<std::uint64_t>{10, 12, 15}), cumulative->distribution);

  // a refusing source, and a hash lookup that throws with the mutex released
  EXPECT_FALSE(fixed.ask(1, 9));
  EXPECT_THROW(
      RpcHandler::get_output_distribution(
          fixed.source(), 0, 1, 3, [](std::uint64_t) -> crypto::hash { throw std::runtime_error("gone"); }, true, 10),
      std::runtime_error);
  // A lock still held after the exception would block this call. It also shows that the entry
  // remains usable.
  EXPECT_TRUE(fixed.ask(1, 3));
}

TEST_F(RpcOutputsPool, HttpCallsShareTheCacheAndExtendItByNewBlocks) {
  build();
  serve_both();
  const std::string first =
      call(*open_rpc, "get_output_distribution", R"({"amounts":[0],"cumulative":true,"binary":false})");
  EXPECT_NE(first.find(R"("distribution":[4,9])"), std::string::npos) << first;
  // Adds height 3 with just its two miner outputs, which takes the total from 9 to 11.
  add_block();
  // the restricted instance extends what the normal one cached
  const std::string second =
      call(*restricted_rpc, "get_output_distribution", R"({"amounts":[0],"cumulative":true,"binary":false})");
  EXPECT_NE(second.find(R"("distribution":[4,9,11])"), std::string::npos) << second;
  // the cache now ends at height 3: the same range asked through the shared
  // function with a source that must not run is a hit
  const cryptonote::BlockchainDB& db = node->get_blockchain().get_db();
  // Asks for 0 to 3 with a chain height of 4, the range the HTTP call resolved to by default. The
  // ids come from the real database, so they match those of the cached entry.
  auto hit = RpcHandler::get_output_distribution(
      [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t&, std::vector<std::uint64_t>&, std::uint64_t&) {
        // Marks the test as failed without leaving the function, which then refuses like any
        // source that has no answer.
        ADD_FAILURE() << "the source ran";
        return false;
      },
      0, 0, 3, [&](std::uint64_t h) { return db.get_block_hash_from_height(h); }, true, 4);
  ASSERT_TRUE(hit);
  EXPECT_EQ((std::vector<std::uint64_t>{4, 9, 11}), hit->distribution);
}

// ---------------------------------------------------------------------------
// pool

TEST_F(RpcOutputsPool, PoolListingsHidePrivateTransactionsFromRestrictedCallers) {
  build();
  serve_both();
  // One transaction of each kind: the fluff one is public, the stem one is still private and must
  // not show on the restricted instance.
  const crypto::hash open_id = pool_row(cryptonote::relay_method::fluff);
  const crypto::hash private_id = pool_row(cryptonote::relay_method::stem);

  const std::string full = json(*open_rpc, "/get_transaction_pool", "{}");
  EXPECT_NE(full.find(hex(open_id)), std::string::npos);
  EXPECT_NE(full.find(hex(private_id)), std::string::npos);
  const std::string hidden = json(*restricted_rpc, "/get_transaction_pool", "{}");
  EXPECT_NE(hidden.find(hex(open_id)), std::string::npos);
  EXPECT_EQ(hidden.find(hex(private_id)), std::string::npos);
  // the blob travels as hex of the stored bytes
  cryptonote::blobdata blob;
  ASSERT_TRUE(node->get_pool_transaction(open_id, blob, cryptonote::relay_category::all));
  EXPECT_NE(hidden.find(R"("tx_blob":")" + to_hex(blob) + "\""), std::string::npos);

  // The closing bracket is part of the searched text, so the public id has to be the only one
  // listed.
  EXPECT_NE(
      json(*restricted_rpc, "/get_transaction_pool_hashes", "{}").find(R"("tx_hashes":[")" + hex(open_id) + "\"]"),
      std::string::npos);
  const std::string both = json(*open_rpc, "/get_transaction_pool_hashes", "{}");
  EXPECT_NE(both.find(hex(private_id)), std::string::npos);
  // The totals must not give the private transaction away either: the restricted instance counts
  // 1, the normal one 2.
  EXPECT_NE(json(*restricted_rpc, "/get_transaction_pool_stats", "{}").find(R"("txs_total":1})"), std::string::npos);
  EXPECT_NE(json(*open_rpc, "/get_transaction_pool_stats", "{}").find(R"("txs_total":2})"), std::string::npos);

  // the "binary" hash list is JSON with one string of the packed ids
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t packed{};
  const auto* info = post(*open_rpc, "/get_transaction_pool_hashes.bin", "{}");
  ASSERT_NE(nullptr, info);
  // Loading through the JSON reader succeeds in spite of the ".bin" path, and the single string
  // unpacks into two ids.
  ASSERT_TRUE(tesso::serialization::load_t_from_json(packed, info->m_body));
  EXPECT_EQ(2u, packed.tx_hashes.size());
  EXPECT_NE(info->m_body.find("\"tx_hashes\": \""), std::string::npos) << info->m_body;

  // the backlog never carries private transactions
  const std::string backlog = call(*open_rpc, "get_txpool_backlog", "{}");
  cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t entries{};
  tesso::json_rpc::error error{};
  // Called on the normal instance, which lists both transactions elsewhere. The single entry
  // therefore comes from the backlog's own filter, not from restriction.
  ASSERT_TRUE(open_rpc->on_get_txpool_backlog({}, entries, error));
  EXPECT_EQ(1u, entries.backlog.size());
  EXPECT_NE(backlog.find(R"("status":"OK")"), std::string::npos) << backlog;
}

TEST_F(RpcOutputsPool, EmptyPoolAnswersOk) {
  build();
  serve_both();
  // Compared as a whole body: with nothing in the pool the list fields are absent, not sent as
  // empty arrays.
  EXPECT_EQ(R"({"credits":0,"status":"OK","top_hash":"","untrusted":false})",
            json(*restricted_rpc, "/get_transaction_pool", "{}"));
  EXPECT_EQ(R"({"credits":0,"status":"OK","top_hash":"","untrusted":false})",
            json(*restricted_rpc, "/get_transaction_pool_hashes", "{}"));
}

TEST_F(RpcOutputsPool, FlushStatuses) {
  build();
  serve_both();
  const crypto::hash a = pool_row(cryptonote::relay_method::fluff);
  const crypto::hash b = pool_row(cryptonote::relay_method::stem);
  // Sends the list and cuts the status text out of the reply. The searched prefix is 10 characters
  // long, hence at + 10. A reply without a status is returned whole, so a failed comparison prints
  // it.
  auto flush = [&](const std::string& txids) {
    const std::string r = call(*open_rpc, "flush_txpool", R"({"txids":)" + txids + "}");
    const auto at = r.find(R"("status":")");
    return at == std::string::npos ? r : r.substr(at + 10, r.find('"', at + 10) - at - 10);
  };
  EXPECT_EQ("Failed to parse txid", flush(R"(["abc"])"));
  // Nothing was removed by the unparsable request. The argument true counts private transactions
  // as well, which gives 2.
  EXPECT_EQ(2u, node->get_pool_transactions_count(true));
  // A well-formed id that is not in the pool, which gets a different status from one that cannot
  // be parsed.
  crypto::hash absent{};
  absent.data[0] = 1;
  EXPECT_EQ("Failed to remove one or more tx(es)", flush(R"([")" + hex(absent) + "\"]"));
  // A partly bad list is still carried out for its good ids: a is gone afterwards and b, which was
  // not named, stays.
  EXPECT_EQ("Failed to parse some of the txids", flush(R"([")" + hex(a) + R"(","zz"])"));
  EXPECT_FALSE(node->get_tx_pool().have_tx(a, cryptonote::relay_category::all));
  EXPECT_TRUE(node->get_tx_pool().have_tx(b, cryptonote::relay_category::all));
  // no list: everything, private transactions included
  EXPECT_EQ("OK", flush("[]"));
  EXPECT_EQ(0u, node->get_pool_transactions_count(true));
}

}  // namespace
}  // namespace zeld_test
