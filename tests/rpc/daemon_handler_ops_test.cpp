// The ZMQ transaction, output, pool, miner, settings and submission methods
// over a real core and LMDB store, through the request text entry.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/platform/wall_clock.h"
#include "cryptonote_basic/address_text.h"
#include "helpers/hex.h"
#include "tesso/misc_log_ex.h"
#include "rpc/daemon_handler_fixture.h"
#include "rpc/rpc_handler.h"

namespace zeld_test {
namespace {

namespace rpc = cryptonote::rpc;
using cryptonote::transaction;

// Adds a chain with clear amounts as well as RingCT outputs, and a typed shortcut for requests.
// The two using lines are both needed: the fixture's one-argument pool_row() would otherwise hide
// the base overload that takes a given transaction.
class ZmqOps : public daemon_handler_fixture {
 protected:
  using core_fixture::pool_row;
  using daemon_handler_fixture::pool_row;

  // Genesis, a block with two v1 transactions (clear amounts 5 and 7, 5),
  // and one with a RingCT transaction of three outputs.
  void build() {
    add_block();
    // Outputs with clear amounts are indexed under their own amount. Amount 5 ends up with two
    // outputs and amount 7 with one, which the histogram test relies on, and neither shifts the
    // indices of amount 0.
    transaction a = m.v1(1, 2), b = m.v1(1, 2);
    a.vout[0].amount = 5;
    a.vout[1].amount = 7;
    b.vout[0].amount = 5;
    b.vout.resize(1);
    chain_txs = {a, b};
    add_block(chain_txs);
    // Added only after the second block is stored, because that block takes the whole vector.
    chain_txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 3, 16));
    add_block({chain_txs.back()});
  }
  // Calls the typed handler directly, without JSON. The response is value-initialised, so a field
  // the handler leaves alone reads as its default and not as garbage.
  template <class M>
  typename M::Response ask(cryptonote::rpc::DaemonHandler& h, const typename M::Request& req) {
    typename M::Response res{};
    h.handle(req, res);
    return res;
  }

  // Entries 0 and 1 are the clear-amount transactions of block 1; entry 2 is the RingCT
  // transaction of block 2.
  std::vector<transaction> chain_txs;
};

TEST_F(ZmqOps, transactions_from_the_chain_then_the_broadcast_pool) {
  build();
  const transaction broadcast = m.v1(1, 2), private_tx = m.v1(1, 2);
  const crypto::hash b = pool_row(broadcast, cryptonote::relay_method::fluff);
  const crypto::hash p = pool_row(private_tx, cryptonote::relay_method::local);
  const crypto::hash on_chain = cryptonote::get_transaction_hash(chain_txs[2]);
  crypto::hash unknown{};
  unknown.data[3] = 3;

  rpc::GetTransactions::Request req;
  // The order matters for the missed list: the pool transaction appears twice, with a chain hit
  // and a private transaction between.
  req.tx_hashes = {b, on_chain, p, b, unknown};
  const auto res = ask<rpc::GetTransactions>(*open, req);
  ASSERT_EQ("OK", res.status);
  ASSERT_EQ(2u, res.txs.size());
  EXPECT_TRUE(res.txs.at(b).in_pool);
  // A pool transaction has no block, and its height is reported as the largest 64-bit value. The
  // wire check below makes sure that it is also sent that way.
  EXPECT_EQ(18446744073709551615ull, res.txs.at(b).height);
  EXPECT_FALSE(res.txs.at(on_chain).in_pool);
  EXPECT_EQ(2u, res.txs.at(on_chain).height);
  // the duplicate found in the pool once; the private one and the unknown missed
  EXPECT_EQ((std::vector<crypto::hash>{p, b, unknown}), res.missed_hashes);

  const std::string wire = call(*open, "get_transactions", R"({"tx_hashes":[")" + hex(b) + "\"]}");
  EXPECT_NE(wire.find(R"("height":18446744073709551615,"in_pool":true)"), std::string::npos) << wire;

  // One hash repeated 100 times is enough to reach the limit, since duplicates count towards it.
  // The next one is refused in restricted mode but served by the open handler.
  req.tx_hashes.assign(100, on_chain);
  EXPECT_EQ("OK", (ask<rpc::GetTransactions>(*restricted, req).status));
  req.tx_hashes.push_back(on_chain);
  const auto refused = ask<rpc::GetTransactions>(*restricted, req);
  EXPECT_EQ("Failed", refused.status);
  EXPECT_EQ("Too many transactions requested in restricted mode", refused.error_text);
  EXPECT_EQ("OK", (ask<rpc::GetTransactions>(*open, req).status));
}

TEST_F(ZmqOps, output_indices_and_keys) {
  build();
  rpc::GetTxGlobalOutputIndices::Request ireq;
  ireq.tx_hash = cryptonote::get_transaction_hash(chain_txs[2]);
  // Amount 0 holds two miner outputs for each of the three blocks, taking indices 0 to 5. The
  // RingCT outputs come after the miner transaction of their own block, hence 6, 7 and 8.
  EXPECT_EQ((std::vector<std::uint64_t>{6, 7, 8}),
            (ask<rpc::GetTxGlobalOutputIndices>(*restricted, ireq).output_indices));
  ireq.tx_hash = crypto::hash{};
  EXPECT_EQ(failed("core::get_tx_outputs_gindexs() returned false"),
            call(*open, "get_tx_global_output_indices", R"({"tx_hash":")" + hex(crypto::hash{}) + "\"}"));

  rpc::GetOutputKeys::Request kreq;
  // The same output, amount 0 and index 6, asked 5000 times: the largest request restricted mode
  // serves. Index 6 is the first RingCT output, so the returned key can be compared with the
  // transaction.
  kreq.outputs.assign(5000, {0, 6});
  const auto served = ask<rpc::GetOutputKeys>(*restricted, kreq);
  ASSERT_EQ("OK", served.status);
  ASSERT_EQ(5000u, served.keys.size());
  EXPECT_EQ(boost::get<cryptonote::txout_to_tagged_key>(chain_txs[2].vout[0].target).key, served.keys[0].key);
  kreq.outputs.push_back({0, 6});
  EXPECT_EQ("Too many outs requested", (ask<rpc::GetOutputKeys>(*restricted, kreq).error_text));
  EXPECT_EQ("OK", (ask<rpc::GetOutputKeys>(*open, kreq).status));

  // past the last output: the store's own text
  std::string text;
  // Takes the expected message from a direct call to the chain, so the test does not depend on its
  // wording. Index 9 is the first free one after 8.
  try {
    crypto::public_key k;
    rct::key mask;
    bool unlocked;
    node->get_blockchain().get_output_key_mask_unlocked(0, 9, k, mask, unlocked);
  } catch (const std::exception& e) {
    text = e.what();
  }
  // If the call above had not thrown, the text would be empty and there would be no message to
  // compare with.
  ASSERT_FALSE(text.empty());
  // The first output exists, yet the missing second one fails the whole request.
  kreq.outputs = {{0, 1}, {0, 9}};
  const auto missing = ask<rpc::GetOutputKeys>(*open, kreq);
  EXPECT_EQ("Failed", missing.status);
  EXPECT_EQ(text, missing.error_text);
}

TEST_F(ZmqOps, histogram_bounds_and_restricted_cutoffs) {
  build();
  rpc::GetOutputHistogram::Request req;
  req.amounts = {5, 7};
  // Amount 5 has two outputs and amount 7 has one, so an upper bound of 1 leaves only 7.
  req.max_count = 1;
  auto res = ask<rpc::GetOutputHistogram>(*open, req);
  ASSERT_EQ(1u, res.histogram.size());
  EXPECT_EQ(7u, res.histogram[0].amount);
  // A max_count of 0 means no upper bound: amount 5 is returned with two outputs although 2 is
  // above 0.
  req.max_count = 0;
  req.min_count = 2;
  res = ask<rpc::GetOutputHistogram>(*open, req);
  ASSERT_EQ(1u, res.histogram.size());
  EXPECT_EQ(5u, res.histogram[0].amount);
  EXPECT_EQ(2u, res.histogram[0].total_count);

  const std::uint64_t now = static_cast<std::uint64_t>(platform::wall_clock_seconds());
  // Restricted mode needs at least one amount and a cutoff no older than 259200 seconds, which is
  // three days. One second older is refused, and a cutoff in the future is accepted.
  const struct {
    std::vector<std::uint64_t> amounts;
    std::uint64_t cutoff;
    std::string error;
  } cases[] = {
      {{}, now, "Restricted RPC will not serve histograms on the whole blockchain. Use your own node."},
      {{5}, 0, "Recent cutoff is too old"},
      {{5}, now - 259201, "Recent cutoff is too old"},
      {{5}, now - 259200, ""},
      {{5}, now + 1000, ""},
  };
  for (const auto& c : cases) {
    rpc::GetOutputHistogram::Request r;
    r.amounts = c.amounts;
    r.recent_cutoff = c.cutoff;
    const auto out = ask<rpc::GetOutputHistogram>(*restricted, r);
    EXPECT_EQ(c.error.empty() ? "OK" : "Failed", out.status) << c.cutoff;
    EXPECT_EQ(c.error, out.error_text) << c.cutoff;
  }
}

TEST_F(ZmqOps, distribution_limits_and_the_shared_cache) {
  build();
  const std::string refusal = "Restricted RPC can only get output distribution for rct outputs. Use your own node.";
  // Restricted mode accepts exactly the list [0]. Naming 0 twice is refused just like another
  // amount or an empty list.
  for (const char* amounts : {"[0,0]", "[1]", "[]"})
    EXPECT_EQ(failed(refusal),
              call(*restricted, "get_output_distribution",
                   std::string(R"({"amounts":)") + amounts + R"(,"from_height":0,"to_height":0,"cumulative":false})"))
        << amounts;
  const std::string empty =
      call(*open, "get_output_distribution", R"({"amounts":[],"from_height":0,"to_height":0,"cumulative":false})");
  EXPECT_NE(empty.find(R"("distributions":[])"), std::string::npos) << empty;

  rpc::GetOutputDistribution::Request req;
  req.amounts = {0};
  req.cumulative = true;
  const auto res = ask<rpc::GetOutputDistribution>(*restricted, req);
  ASSERT_EQ("OK", res.status);
  ASSERT_EQ(1u, res.distributions.size());
  EXPECT_TRUE(res.distributions[0].cumulative);
  // Genesis has two outputs of amount 0, block 1 adds two and block 2 adds five: its miner's two
  // and three RingCT ones. The running totals for blocks 1 and 2 are therefore 4 and 9.
  EXPECT_EQ((std::vector<std::uint64_t>{4, 9}), res.distributions[0].data.distribution);

  // what the ZMQ call cached answers the HTTP side's next call without counting
  const cryptonote::BlockchainDB& db = node->get_blockchain().get_db();
  // The counting callback fails the test when it is called, so an answer can come only from the
  // cache. It holds the per-block counts 2 and 5 although the first call asked for running totals,
  // so a cumulative request does not spoil it for others.
  const auto hit = rpc::RpcHandler::get_output_distribution(
      [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t&, std::vector<std::uint64_t>&, std::uint64_t&) {
        ADD_FAILURE() << "counted again";
        return false;
      },
      0, 0, 2, [&](std::uint64_t h) { return db.get_block_hash_from_height(h); }, false, 3);
  ASSERT_TRUE(hit);
  EXPECT_EQ((std::vector<std::uint64_t>{2, 5}), hit->distribution);

  // The top block is at height 2, so a range that ends at 3 cannot be served, even by the open
  // handler.
  req.to_height = 3;
  EXPECT_EQ("Failed to get output distribution", (ask<rpc::GetOutputDistribution>(*open, req).error_text));
}

TEST_F(ZmqOps, key_images_in_chain_and_pool) {
  build();
  const crypto::key_image chain_ki = boost::get<cryptonote::txin_to_key>(chain_txs[0].vin[0]).k_image;
  const transaction pooled = m.v1(1, 2);
  // This transaction is in the pool alone, unlike the next row, whose key image is already spent
  // in the chain.
  pool_row(pooled, cryptonote::relay_method::fluff);
  // the chain transaction again in the pool: spent in both counts as the chain
  pool_row(chain_txs[1], cryptonote::relay_method::fluff);
  const crypto::key_image pool_ki = boost::get<cryptonote::txin_to_key>(pooled.vin[0]).k_image;
  const crypto::key_image both_ki = boost::get<cryptonote::txin_to_key>(chain_txs[1].vin[0]).k_image;
  crypto::key_image fresh{};
  fresh.data[0] = 9;

  rpc::KeyImagesSpent::Request req;
  // The answers keep the order of the request: 1 for spent in the chain, 2 for spent in the pool,
  // 0 for unspent. The image found in both places gives 1, so the chain takes precedence.
  req.key_images = {chain_ki, pool_ki, both_ki, fresh};
  const auto res = ask<rpc::KeyImagesSpent>(*open, req);
  EXPECT_EQ("OK", res.status);
  EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 1, 0}), res.spent_status);

  // 5000 images are the most that restricted mode checks; one more is refused, even though they
  // are all the same.
  req.key_images.assign(5000, fresh);
  EXPECT_EQ("OK", (ask<rpc::KeyImagesSpent>(*restricted, req).status));
  req.key_images.push_back(fresh);
  EXPECT_EQ("Too many key images queried in restricted mode", (ask<rpc::KeyImagesSpent>(*restricted, req).error_text));
  EXPECT_NE(call(*open, "key_images_spent", R"({"key_images":[]})").find(R"("spent_status":[])"), std::string::npos);
}

TEST_F(ZmqOps, pool_listing_hides_times_when_restricted) {
  build();
  const crypto::hash id = pool_row(cryptonote::relay_method::fluff);
  const auto full = ask<rpc::GetTransactionPool>(*open, {});
  const auto hidden = ask<rpc::GetTransactionPool>(*restricted, {});
  ASSERT_EQ(1u, full.transactions.size());
  ASSERT_EQ(1u, hidden.transactions.size());
  EXPECT_EQ(id, hidden.transactions[0].tx_hash);
  EXPECT_EQ(1234u, full.transactions[0].receive_time);
  // The row is still listed in restricted mode; only its times are replaced by zero.
  EXPECT_EQ(0u, hidden.transactions[0].receive_time);
  EXPECT_EQ(0u, hidden.transactions[0].last_relayed_time);
}

TEST_F(ZmqOps, log_level_and_save) {
  // Logging categories are shared by the whole process, so they are saved here and put back after
  // the change to keep other tests unaffected.
  const std::string before = mlog_get_categories();
  EXPECT_EQ(failed("Error: log level not valid"), call(*open, "set_log_level", R"({"level":5})"));
  EXPECT_EQ(failed("Error: log level not valid"), call(*open, "set_log_level", R"({"level":-1})"));
  EXPECT_EQ(before, mlog_get_categories());
  // These two fail while the parameters are being read and get the malformed reply. The values 5
  // and -1 are read without trouble and are refused by the handler's own check.
  for (const char* bad : {R"({"level":128})", R"({"level":"1"})"})
    EXPECT_NE(call(*open, "set_log_level", bad).find("Malformed json"), std::string::npos) << bad;
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072}}",
            call(*open, "set_log_level", R"({"level":4})"));
  EXPECT_EQ("*:TRACE", mlog_get_categories());
  mlog_set_categories(before.c_str());

  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072}}", call(*open, "save_bc"));
}

TEST_F(ZmqOps, miner_start_status_and_stop) {
  build();
  const auto idle = ask<rpc::MiningStatus>(*open, {});
  EXPECT_FALSE(idle.active);
  EXPECT_EQ(0u, idle.speed);
  EXPECT_EQ(0u, idle.threads_count);
  EXPECT_EQ("", idle.address);

  // The standard library may return 0 when the number of cores is unknown; 257 then stands in as
  // the limit. The refusal case asks for one thread more than the limit.
  unsigned limit = 4 * std::thread::hardware_concurrency();
  if (limit == 0) limit = 257;
  const std::string mine_to = address(cryptonote::TESTNET);
  const struct {
    std::string address;
    std::uint64_t threads;
    const char* error;
  } refusals[] = {
      {address(cryptonote::MAINNET), 1, "Failed, wrong address"},
      {address(cryptonote::TESTNET, true), 1, "Failed, mining to subaddress isn't supported yet"},
      {mine_to, limit + 1, "Failed, too many threads relative to CPU cores."},
  };
  // Discards what was captured so far, so that the count below covers only the refusals.
  capture->take();
  el::Loggers::setCategories("*:WARNING", true);
  for (const auto& r : refusals) {
    rpc::StartMining::Request req;
    req.miner_address = r.address;
    req.threads_count = r.threads;
    const auto res = ask<rpc::StartMining>(*open, req);
    EXPECT_EQ("Failed", res.status);
    EXPECT_EQ(r.error, res.error_text);
  }
  EXPECT_FALSE(node->get_miner().is_mining());
  std::size_t warnings = 0;
  // The comparison yields 0 or 1, so the sum counts warnings of the "net" logger: one for each of
  // the three refusals.
  for (const CapturedRecord& r : capture->take()) warnings += r.logger == "net" && r.level == el::Level::Warning;
  EXPECT_EQ(3u, warnings);

  rpc::StartMining::Request req;
  req.miner_address = mine_to;
  req.threads_count = 1;
  ASSERT_EQ("OK", (ask<rpc::StartMining>(*open, req).status));
  const auto busy = ask<rpc::MiningStatus>(*open, {});
  EXPECT_TRUE(busy.active);
  EXPECT_EQ(1u, busy.threads_count);
  EXPECT_EQ(mine_to, busy.address);
  // The miner is already running, so a second start fails and the first run goes on until it is
  // stopped.
  EXPECT_EQ("Failed, mining not started", (ask<rpc::StartMining>(*open, req).error_text));
  EXPECT_EQ("OK", (ask<rpc::StopMining>(*open, {}).status));
  EXPECT_FALSE(node->get_miner().is_mining());
}

TEST_F(ZmqOps, submission_refusals) {
  build();
  recording_protocol protocol;
  // The node keeps using this local object until it is given another, so the pointer is set back
  // to null before the function returns and protocol is destroyed.
  node->set_cryptonote_protocol(&protocol);
  el::Loggers::setCategories("*:WARNING,net:ERROR", true);
  capture->take();
  // "abc" has an odd number of digits and "zz00" has characters that are not hex. Both get the
  // same reply.
  for (const char* text : {"abc", "zz00"}) {
    EXPECT_EQ(failed("Invalid hex"),
              call(*open, "send_raw_tx_hex", std::string(R"({"tx_as_hex":")") + text + R"(","relay":true})"));
  }
  bool logged = false;
  for (const CapturedRecord& r : capture->take())
    logged = logged || r.message == "[SendRawTxHex]: Failed to parse tx from hexbuff: zz00";
  EXPECT_TRUE(logged);

  // a blob the core cannot read is refused with no reason of its own
  EXPECT_EQ(failed("an unknown issue was found with the transaction"),
            call(*open, "send_raw_tx_hex", R"({"tx_as_hex":"0011","relay":true})"));
  EXPECT_EQ(0u, node->get_pool_transactions_count(true));
  EXPECT_TRUE(protocol.txs.empty());

  protocol.synchronized = false;
  const std::string not_ready = failed("Not ready to accept transactions; try again later");
  // The same blob as above now gets a different answer, so the check for readiness comes before
  // the blob is judged. The typed request below is held to the same rule.
  EXPECT_EQ(not_ready, call(*open, "send_raw_tx_hex", R"({"tx_as_hex":"0011","relay":true})"));
  rpc::SendRawTx::Request raw;
  raw.tx = m.v1(1, 2);
  raw.relay = true;
  const auto res = ask<rpc::SendRawTx>(*open, raw);
  EXPECT_EQ("Not ready to accept transactions; try again later", res.error_text);
  node->set_cryptonote_protocol(nullptr);
}

TEST_F(ZmqOps, a_key_image_outside_the_prime_order_group_is_refused) {
  build();
  recording_protocol protocol;
  node->set_cryptonote_protocol(&protocol);
  el::Loggers::setCategories("*:WARNING,verify:ERROR", true);
  capture->take();
  rpc::SendRawTx::Request raw;
  raw.tx = m.v1(1, 2);
  // (0, -1): a point of order 2
  crypto::key_image& ki = boost::get<cryptonote::txin_to_key>(raw.tx.vin[0]).k_image;
  // The bytes are the y coordinate in little-endian order: 0xec, thirty times 0xff, then 0x7f.
  // That is 2^255 − 20, or −1 modulo the field prime 2^255 − 19. The clear top bit of the last
  // byte is the sign of x, which is 0.
  ki = crypto::key_image{};
  ki.data[0] = static_cast<char>(0xec);
  for (int i = 1; i < 31; ++i) ki.data[i] = static_cast<char>(0xff);
  ki.data[31] = 0x7f;
  raw.relay = true;
  const auto res = ask<rpc::SendRawTx>(*open, raw);
  EXPECT_EQ("Failed", res.status);
  EXPECT_EQ("invalid input", res.error_text);
  // The reply says only "invalid input", which other faults could also cause. The log message
  // shows that it was the key image's domain that failed.
  bool logged = false;
  for (const CapturedRecord& r : capture->take())
    logged = logged || (r.logger == "verify" && r.message == "tx uses key image not in the valid domain");
  EXPECT_TRUE(logged);
  EXPECT_EQ(0u, node->get_pool_transactions_count(true));
  EXPECT_TRUE(protocol.txs.empty());
  node->set_cryptonote_protocol(nullptr);
}

TEST(ZmqTxRejection, reasons_join_in_their_fixed_order) {
  cryptonote::tx_verification_context tvc{};
  EXPECT_EQ("an unknown issue was found with the transaction", rpc::tx_rejection_reasons(tvc));
  // Set in the opposite order to the expected text, although assignment order cannot matter: the
  // output order is fixed by the function.
  tvc.fee_too_low = true;
  tvc.double_spend = true;
  EXPECT_EQ("double spend and fee too low", rpc::tx_rejection_reasons(tvc));
  // Clears the two flags from above, so that the next text holds just the other eight reasons.
  // Together the two cases cover all ten, joined by " and " with none at the end.
  tvc = {};
  tvc.low_mixin = tvc.invalid_input = tvc.invalid_output = tvc.too_big = tvc.overspend = tvc.too_few_outputs =
      tvc.tx_extra_too_big = tvc.nonzero_unlock_time = true;
  EXPECT_EQ(
      "mixin too low and invalid input and invalid output and too big and overspend and too few outputs and "
      "tx_extra too long and non-zero unlock time",
      rpc::tx_rejection_reasons(tvc));
}

}  // namespace
}  // namespace zeld_test
