// Paid RPC over HTTP on a regtest node whose chain lives in LMDB: per-call
// prices, refusals, the usage table and the six access commands, with a real
// credit ledger and client ids signed by a test key.

#include <boost/program_options.hpp>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/wall_clock.h"
#include "crypto/crypto.h"
#include "tesso/hex.h"
#include "blockchain_db_lmdb/switching_store.h"
#include "chain_rpc_fixture.h"
#include "helpers/wait.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "rpc/rpc_tracker.h"
#include "rpc_server_fixture.h"
#include "tesso/storages/http_abstract_invoke.h"

namespace {

using namespace rpc_server_test;
using namespace cryptonote;

// Both aliases take the command type, so a caller names C once and gets the request and response
// that belong together.
template <class C>
using req_of = tesso::misc_utils::struct_init<typename C::request_t>;
template <class C>
using res_of = tesso::misc_utils::struct_init<typename C::response_t>;

// An instance that charges: payment on at difficulty 1, 100 credits a payment.
std::vector<std::string> paid_options(std::vector<std::string> extra = {}) {
  // The payment options go behind the caller's own, so a test adds a single flag without repeating
  // these three.
  extra.push_back("--rpc-payment-address=" + fresh_address(FAKECHAIN));
  extra.push_back("--rpc-payment-difficulty=1");
  extra.push_back("--rpc-payment-credits=100");
  return extra;
}

// Drives one server over loopback HTTP as one paying client. The call helpers are public because
// the functions in price_table() reach them through a PaidRpcTest reference from outside the
// class. Reading the balance or the usage table costs no credits, which lets a test take the
// difference of two balance() calls as the price of what ran between them.
class PaidRpcTest : public RegtestNodeTest {
 public:
  crypto::hash genesis() { return node.get_block_id_by_height(0); }
  // Builds distinct 64-character hex strings that differ in the last digit: n = 4 gives endings 0,
  // 1, 2 and 3. Keep n at 10 or less, since i = 10 would append ':', which is not a hex digit.
  static std::vector<std::string> hashes(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(63, 'a') + static_cast<char>('0' + i));
    return out;
  }

 protected:
  void SetUp() override {
    // The base fixture is set up first because init_node() works on the node it provides.
    RegtestNodeTest::SetUp();
    ASSERT_TRUE(init_node());
    el::Loggers::setCategories("*:WARNING,daemon.rpc:INFO,global:INFO", true);
    crypto::public_key pub;
    // Each test signs with a new key pair, so its account has no history. The ledger knows the
    // client by the public half, kept as hex in client_key.
    crypto::crypto_ops::generate_keys(pub, key);
    client_key = rpc_helpers_hex(pub);
    // The usage table is static and outlives a fixture, so counts left by an earlier test in the
    // same process would otherwise show up here.
    RPCTracker::clear();
  }
  static std::string rpc_helpers_hex(const crypto::public_key& k) {
    return tesso::to_hex::string(tesso::as_byte_span(k));
  }

  // An instance with a real ledger: payment on unless no address is given.
  core_rpc_server* serve(std::vector<std::string> args, bool restricted = false) {
    // Set before start(), which brings up the instance together with its ledger.
    real_ledgers = true;
    return start(std::move(args), restricted);
  }
  core_rpc_server* serve_paid(std::vector<std::string> extra = {}, bool restricted = false) {
    return serve(paid_options(std::move(extra)), restricted);
  }

  // A client id newer than the last one made here.
  std::string fresh_id() {
    // Ids carry a time in microseconds, and the ledger refuses one that is not newer than the last
    // it accepted from this key.
    const std::uint64_t now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Keeps the sequence strictly rising when two calls fall in one microsecond or the system
    // clock steps back: with last_us = 1000 and now = 1000 the next id gets 1001.
    last_us = std::max(now, last_us + 1);
    return make_rpc_payment_signature_at(key, last_us);
  }

 public:
  // Sends one JSON-RPC call on a new connection. Without an error argument a failed call fails the
  // test. With one, the failure is handed over instead and the caller has to check the code
  // itself.
  template <class C>
  res_of<C> rpc(core_rpc_server& s, const std::string& method, const req_of<C>& req,
                tesso::json_rpc::error* error = nullptr) {
    tesso::net_utils::http::http_simple_client http;
    http.set_server("127.0.0.1", std::to_string(s.get_binded_port()), boost::none, tesso::net_utils::ssl_options_t{});
    res_of<C> res{};
    // A new error object for each call: a caller may pass the same variable again and again
    // without seeing the code of an earlier call.
    tesso::json_rpc::error e{};
    const bool ok = tesso::net_utils::invoke_http_json_rpc("/json_rpc", method, req, res, e, http,
                                                           zeld_test::scaled(std::chrono::seconds(60)));
    if (error) {
      *error = e;
    } else {
      EXPECT_TRUE(ok) << method << ": " << e.code << " " << e.message;
    }
    return res;
  }
  // The same for the plain JSON paths. A refusal for lack of payment is still a successful
  // exchange here, so the caller must look at the status in the result.
  template <class C>
  res_of<C> json(core_rpc_server& s, const std::string& path, const req_of<C>& req) {
    tesso::net_utils::http::http_simple_client http;
    http.set_server("127.0.0.1", std::to_string(s.get_binded_port()), boost::none, tesso::net_utils::ssl_options_t{});
    res_of<C> res{};
    // EXPECT rather than ASSERT, as the fatal form cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(tesso::net_utils::invoke_http_json(path, req, res, http, zeld_test::scaled(std::chrono::seconds(60))))
        << path;
    return res;
  }
  // The binary counterpart of json(), needed for get_blocks, whose request and answer are not
  // JSON.
  template <class C>
  res_of<C> bin(core_rpc_server& s, const std::string& path, const req_of<C>& req) {
    tesso::net_utils::http::http_simple_client http;
    http.set_server("127.0.0.1", std::to_string(s.get_binded_port()), boost::none, tesso::net_utils::ssl_options_t{});
    res_of<C> res{};
    EXPECT_TRUE(tesso::net_utils::invoke_http_bin(path, req, res, http, zeld_test::scaled(std::chrono::seconds(60))))
        << path;
    return res;
  }

 protected:
  // Adds delta to the client's account and returns the balance after it, so a delta of 0 is a
  // plain read. Payment must be on: otherwise the command answers with an error and the check in
  // rpc() fails.
  std::uint64_t balance(core_rpc_server& s, std::int64_t delta = 0) {
    req_of<COMMAND_RPC_ACCESS_ACCOUNT> req{};
    // The bare public key names the account. No signed id is spent, so reading the balance never
    // makes a later fresh_id() stale.
    req.client = client_key;
    req.delta_balance = delta;
    return rpc<COMMAND_RPC_ACCESS_ACCOUNT>(s, "rpc_access_account", req).credits;
  }

  // Reads the usage table into a map keyed by call name. The call is counted after its answer is
  // made, so a table does not include the request that fetched it. With clear set the answer is
  // empty, and the next read shows one rpc_access_tracking entry, left by the clearing call.
  std::map<std::string, RPCTracker::entry_t> tracking(core_rpc_server& s, bool clear = false) {
    req_of<COMMAND_RPC_ACCESS_TRACKING> req{};
    req.clear = clear;
    std::map<std::string, RPCTracker::entry_t> out;
    for (const auto& e : rpc<COMMAND_RPC_ACCESS_TRACKING>(s, "rpc_access_tracking", req).data)
      out[e.rpc] = {e.count, e.time, e.credits};
    return out;
  }

  // Takes the tip from the node rather than from the server, which gives the tests an independent
  // value to compare answers with.
  std::string top_hash() {
    std::uint64_t h = 0;
    crypto::hash id{};
    node.get_blockchain_top(h, id);
    return tesso::to_hex::string(tesso::as_byte_span(id));
  }

  // Signs the ids made by fresh_id(); its public half is client_key.
  crypto::secret_key key;
  std::string client_key;
  // Time of the newest id made by this fixture; it must only grow, or the ledger refuses the next
  // one.
  std::uint64_t last_us = 0;
};

// Each charged call as a client makes it, with the credits it must cost.
struct priced_call {
  // Names the row in failure messages; it is not the name the tracker uses.
  const char* what;
  std::uint64_t price;
  // Takes the client id as an argument so that one table serves both the free instance, with an
  // empty id, and the paid one, with a fresh id for each row.
  std::function<std::string(PaidRpcTest&, core_rpc_server&, const std::string& client)> run;  // the status
};

// The rows and their prices are used by two tests. One run of the table costs 5050049 credits,
// nearly all of it for the histogram. Adding a row for a call that is already listed also changes
// the totals expected in the tracking test.
std::vector<priced_call> price_table() {
  auto txs = [](std::size_t n) {
    // Captured by value because the returned function runs long after txs() and price_table() have
    // ended.
    return [n](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
      req_of<COMMAND_RPC_GET_TRANSACTIONS> req{};
      req.client = client;
      req.txs_hashes = PaidRpcTest::hashes(n);
      return t.json<COMMAND_RPC_GET_TRANSACTIONS>(s, "/gettransactions", req).status;
    };
  };
  auto distribution = [](std::vector<std::uint64_t> amounts) {
    return [amounts](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
      req_of<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION> req{};
      req.client = client;
      // Amount 0 alone costs 20. Adding amount 5 brings the price to 50020, so a nonzero amount
      // weighs 50000 here.
      req.amounts = amounts;
      return t.rpc<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(s, "get_output_distribution", req).status;
    };
  };
  // Three hashes still cost 1 and the fourth raises the price to 2, so these rows sit on both
  // sides of the step.
  return {
      {"get_transactions of 1", 1, txs(1)},
      {"get_transactions of 3", 1, txs(3)},
      {"get_transactions of 4", 2, txs(4)},
      {"get_info", 1,
       [](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
         req_of<COMMAND_RPC_GET_INFO> req{};
         req.client = client;
         return t.json<COMMAND_RPC_GET_INFO>(s, "/getinfo", req).status;
       }},
      {"sync_info", 2,
       [](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
         req_of<COMMAND_RPC_SYNC_INFO> req{};
         req.client = client;
         return t.rpc<COMMAND_RPC_SYNC_INFO>(s, "sync_info", req).status;
       }},
      {"get_blocks of the genesis block", 1,
       [](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
         req_of<COMMAND_RPC_GET_BLOCKS_FAST> req{};
         req.client = client;
         req.block_ids.push_back(t.genesis());  // the tip: no block to send
         return t.bin<COMMAND_RPC_GET_BLOCKS_FAST>(s, "/getblocks.bin", req).status;
       }},
      {"get_output_histogram of every amount", 5000000,
       [](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
         req_of<COMMAND_RPC_GET_OUTPUT_HISTOGRAM> req{};
         // No amounts are named, which asks for every one of them and brings the highest price in
         // the table.
         req.client = client;
         return t.rpc<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(s, "get_output_histogram", req).status;
       }},
      {"get_output_distribution of amount 0", 20, distribution({0})},
      {"get_output_distribution of amounts 5 and 0", 50020, distribution({5, 0})},
      {"get_block_headers_range of 1", 1,
       [](PaidRpcTest& t, core_rpc_server& s, const std::string& client) {
         req_of<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE> req{};
         req.client = client;
         return t.rpc<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(s, "get_block_headers_range", req).status;
       }},
  };
}

// With no payment address the server refuses nobody, yet it books the price each call would have
// had. The expected totals are the sums over price_table() plus the extra get_info calls made
// below.
TEST_F(PaidRpcTest, WithoutPaymentCallsAreFreeButTheirPricesAreTracked) {
  core_rpc_server* s = serve({});
  ASSERT_NE(s, nullptr);
  // Starts the count from an empty table; the clearing call itself is then the one
  // rpc_access_tracking entry expected further down.
  tracking(*s, true);

  std::map<std::string, std::uint64_t> want;
  for (const auto& c : price_table()) {
    EXPECT_EQ(c.run(*this, *s, ""), "OK") << c.what;
    want[c.what] = c.price;
  }
  req_of<COMMAND_RPC_GET_INFO> info_req{};
  const auto info = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", info_req);
  // The credit fields stay empty when payment is off, unlike on a paid instance, where even a
  // refusal names the top block.
  EXPECT_EQ(info.credits, 0u);
  EXPECT_EQ(info.top_hash, "");
  // made in-process: counted, never charged
  res_of<COMMAND_RPC_GET_INFO> local{};
  // Called on the handler directly, with no connection behind it, so there is no client to charge.
  ASSERT_TRUE(s->on_get_info(info_req, local));

  const auto table = tracking(*s);
  // Three rows of the table call it, at 1 + 1 + 2 = 4 credits.
  EXPECT_EQ(table.at("get_transactions").count, 3u);
  EXPECT_EQ(table.at("get_transactions").credits, 4u);
  // One call from the table, one over HTTP and one in-process make 3; the two over HTTP cost 1
  // each and the third nothing.
  EXPECT_EQ(table.at("get_info").count, 3u);
  EXPECT_EQ(table.at("get_info").credits, 2u);
  EXPECT_EQ(table.at("sync_info").credits, 2u);
  EXPECT_EQ(table.at("get_blocks").credits, 1u);
  EXPECT_EQ(table.at("get_output_histogram").credits, 5000000u);
  // The two distribution rows add up: 20 + 50020 = 50040.
  EXPECT_EQ(table.at("get_output_distribution").credits, 50040u);
  EXPECT_EQ(table.at("get_block_headers_range").credits, 1u);
  EXPECT_GT(table.at("get_info").time, 0u);
  EXPECT_EQ(table.at("rpc_access_tracking").count, 1u);  // the clearing call, counted once its answer was out

  EXPECT_TRUE(tracking(*s, true).empty());
  const auto after_clear = tracking(*s);
  ASSERT_EQ(after_clear.size(), 1u);
  EXPECT_EQ(after_clear.at("rpc_access_tracking").count, 1u);

  // the access commands without payment
  req_of<COMMAND_RPC_ACCESS_INFO> job_req{};
  // The id is not even well formed, yet the status is OK: with payment off it is not checked.
  job_req.client = "not a client id";
  const auto job = rpc<COMMAND_RPC_ACCESS_INFO>(*s, "rpc_access_info", job_req);
  EXPECT_EQ(job.status, "OK");
  // One sum covers the four fields, which are each expected to be 0.
  EXPECT_EQ(job.height + job.diff + job.credits + job.credits_per_hash_found, 0u);
  EXPECT_EQ(job.hashing_blob, "");
  req_of<COMMAND_RPC_ACCESS_SUBMIT_NONCE> nonce_req{};
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(*s, "rpc_access_submit_nonce", nonce_req).status,
            "Payment not necessary");
  req_of<COMMAND_RPC_ACCESS_PAY> pay_req{};
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_PAY>(*s, "rpc_access_pay", pay_req).status, "Payment not necessary");
  tesso::json_rpc::error error{};
  rpc<COMMAND_RPC_ACCESS_DATA>(*s, "rpc_access_data", {}, &error);
  EXPECT_EQ(error.code, -21);
  EXPECT_EQ(error.message, "Payments not enabled");
  req_of<COMMAND_RPC_ACCESS_ACCOUNT> account_req{};
  // A well-formed key, so the refusal comes from payment being off and not from a bad id, which
  // has the code -15.
  account_req.client = client_key;
  rpc<COMMAND_RPC_ACCESS_ACCOUNT>(*s, "rpc_access_account", account_req, &error);
  EXPECT_EQ(error.code, -21);
}

// Charges are measured on the account itself, as the balance before a call minus the balance after
// it. The second half walks one account through a bad id, a reused id and too few credits, and
// each step relies on the balance the previous one left.
TEST_F(PaidRpcTest, EachCallCostsItsPriceAndRefusalsAreAnswersThatChargeNothing) {
  core_rpc_server* s = serve_paid();
  ASSERT_NE(s, nullptr);
  // More than the 5050049 credits that the whole table costs, so no row is refused for lack of
  // funds.
  balance(*s, 20000000);
  for (const auto& c : price_table()) {
    const std::uint64_t before = balance(*s);
    // A new id for each row, because a charged id cannot pay for a second call.
    EXPECT_EQ(c.run(*this, *s, fresh_id()), "OK") << c.what;
    EXPECT_EQ(before - balance(*s), c.price) << c.what;
  }

  // refusals: a bad id, then a reused one; the balance stays
  const std::uint64_t before = balance(*s);
  req_of<COMMAND_RPC_GET_INFO> req{};
  // No client id at all: the message names the call, and the credits read 0 although the test's
  // account is well filled, since the request points to no account.
  const auto unsigned_call = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", req);
  EXPECT_EQ(unsigned_call.status, "Client signature does not verify for get_info");
  EXPECT_EQ(unsigned_call.credits, 0u);
  EXPECT_EQ(unsigned_call.top_hash, top_hash());
  // The same request, id included, is sent twice from here. The first pays 1 credit, the second is
  // refused as not newer.
  req.client = fresh_id();
  const auto first = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", req);
  EXPECT_EQ(first.status, "OK");
  EXPECT_EQ(first.credits, before - 1);
  EXPECT_EQ(first.top_hash, top_hash());
  const auto replayed = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", req);
  EXPECT_EQ(replayed.status, "PAYMENT REQUIRED");
  EXPECT_EQ(balance(*s), before - 1);
  // a follow-up charge of the same call may reuse it
  std::string message, top;
  std::uint64_t credits = 0;
  // The two direct calls differ in the flag that allows the same id again. With it the 3 credits
  // come off, 1 + 3 = 4 since the balance was noted; without it the charge is refused.
  EXPECT_TRUE(s->check_payment(req.client, 3, "get_info", true, message, credits, top));
  EXPECT_EQ(credits, before - 4);
  EXPECT_FALSE(s->check_payment(req.client, 3, "get_info", false, message, credits, top));
  EXPECT_EQ(message, "PAYMENT REQUIRED");

  // too poor: the balance is reported, and get_blocks cannot afford a block after its entry credit
  balance(*s, -static_cast<std::int64_t>(balance(*s)) + 1);
  req_of<COMMAND_RPC_GET_BLOCKS_FAST> blocks_req{};
  blocks_req.client = fresh_id();
  EXPECT_EQ(bin<COMMAND_RPC_GET_BLOCKS_FAST>(*s, "/getblocks.bin", blocks_req).status, "PAYMENT REQUIRED");
  req_of<COMMAND_RPC_GET_TRANSACTIONS> txs_req{};
  txs_req.client = fresh_id();
  txs_req.txs_hashes = hashes(4);
  // get_blocks has already taken the last credit on entry, so the account holds 0 when this call
  // asks for 2.
  const auto poor = json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", txs_req);
  EXPECT_EQ(poor.status, "PAYMENT REQUIRED");
  EXPECT_EQ(poor.credits, 0u);
  // None of the four hashes exists on the chain, so a lookup would have listed them as missed.
  EXPECT_EQ(poor.missed_tx.size(), 0u);  // refused before any work
  // the local client is never scored for any of it
  EXPECT_TRUE(core_rpc_server_test_access::scores(*s).empty());
  EXPECT_TRUE(p2p.bans.empty());
}

// Mines a chain long enough for a full batch, then checks the price on both sides of the step at
// 20 blocks and what happens when the balance, not the request, sets the limit.
TEST_F(PaidRpcTest, BlocksCostOneCreditPerTwentyBeyondTheEntryCredit) {
  // regtest rounds need a clock behind the real one
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 +
                              (static_cast<std::uint64_t>(std::time(nullptr)) - 3600) * 1000000ull);
  core_rpc_server* s = serve_paid();
  ASSERT_NE(s, nullptr);
  req_of<COMMAND_RPC_GENERATEBLOCKS> rounds{};
  rounds.amount_of_blocks = 7;
  rounds.wallet_address = fresh_address(FAKECHAIN);
  rounds.htp_lane_mask = 7;
  rpc<COMMAND_RPC_GENERATEBLOCKS>(*s, "generateblocks", rounds);
  // Mining is over, so the clock runs normally again before the signed calls start.
  platform::unpin_wall_clock();
  // A height of 21 means the genesis block and 20 above it, enough for the larger request below.
  ASSERT_GE(node.get_current_blockchain_height(), 21u);

  balance(*s, 100);
  // One credit on entry plus one for each full 20 blocks: 19 blocks cost 1 + 0 and 20 cost 1 + 1.
  for (const std::uint64_t blocks : {19u, 20u}) {
    req_of<COMMAND_RPC_GET_BLOCKS_FAST> req{};
    req.client = fresh_id();
    req.block_ids.push_back(genesis());
    req.max_block_count = blocks;
    const std::uint64_t before = balance(*s);
    const auto res = bin<COMMAND_RPC_GET_BLOCKS_FAST>(*s, "/getblocks.bin", req);
    EXPECT_EQ(res.status, "OK");
    EXPECT_EQ(res.blocks.size(), blocks);
    EXPECT_EQ(before - balance(*s), blocks == 19 ? 1u : 2u) << blocks;
  }
  // the credits left bound the blocks sent: of 2, one goes on entry and pays for 20 blocks
  balance(*s, -static_cast<std::int64_t>(balance(*s)) + 2);
  // No max_block_count this time, so the answer is cut by what the client can pay for.
  req_of<COMMAND_RPC_GET_BLOCKS_FAST> req{};
  req.client = fresh_id();
  req.block_ids.push_back(genesis());
  const auto res = bin<COMMAND_RPC_GET_BLOCKS_FAST>(*s, "/getblocks.bin", req);
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.blocks.size(), 20u);
  EXPECT_EQ(balance(*s), 0u);
}

// A paid instance over a store whose seam lets another call of the client
// spend its credits while a batch is read.
class PaidBatchTest : public chain_rpc_test::ChainRpcTest {
 protected:
  // Keeps a typed pointer to the store that the base fixture receives, so that a test can arm its
  // hook. The fixture here does not delete it.
  zeld_test::test_store* make_store() override { return switching = new zeld_test::switching_store; }
  zeld_test::switching_store* switching = nullptr;
};

// The entry credit, the read and the charge for the blocks are separate steps, and the balance can
// change in between. The test empties the account in that gap, then repeats the request
// undisturbed to show that the outcome depends on the lost credit alone.
TEST_F(PaidBatchTest, ABatchTheCreditsLeftNoLongerPayForCarriesNoBlocks) {
  using fast = COMMAND_RPC_GET_BLOCKS_FAST;
  // More than 20 blocks, so the credits limit the batch and not the length of the chain.
  add_blocks(25);
  real_ledgers = true;
  core_rpc_server* s = start(paid_options());
  ASSERT_NE(s, nullptr);
  ASSERT_NE(real_ledger, nullptr);
  crypto::public_key pub;
  crypto::secret_key key;
  crypto::crypto_ops::generate_keys(pub, key);
  fast::request_t req{};
  req.block_ids = {store->get_block_hash_from_height(0)};

  // Of 2 credits the entry takes 1, which pays for the 20 blocks read; the
  // client's other call spends it while they are read.
  real_ledger->balance(pub, 2);
  req.client = make_rpc_payment_signature(key);
  // Runs after the blocks are read and before they are charged. The balance goes from 2 to 1 on
  // entry and from 1 to 0 here, which leaves nothing for the batch.
  switching->arm(zeld_test::switching_store::after::block_batch, [&] { real_ledger->balance(pub, -1); });
  fast::response_t res{};
  ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, res));
  // Confirms that the hook ran at the intended point.
  ASSERT_TRUE(switching->landed());
  EXPECT_EQ(res.status, "PAYMENT REQUIRED");
  // Both lists must be emptied: blocks that were read but not paid for, or their output indices,
  // would otherwise reach the client for free.
  EXPECT_TRUE(res.blocks.empty());
  EXPECT_TRUE(res.output_indices.empty());
  EXPECT_EQ(res.credits, 0u);
  EXPECT_EQ(real_ledger->balance(pub), 0u);

  // Left alone, the same credits buy those 20 blocks.
  real_ledger->balance(pub, 2);
  // A new signature is needed since the first request has used up its time.
  req.client = make_rpc_payment_signature(key);
  fast::response_t paid{};
  ASSERT_TRUE(bin<fast>(*s, "/get_blocks.bin", req, paid));
  EXPECT_EQ(paid.status, "OK");
  EXPECT_EQ(paid.blocks.size(), 20u);
  // One entry for each block sent.
  EXPECT_EQ(paid.output_indices.size(), 20u);
  EXPECT_EQ(real_ledger->balance(pub), 0u);
}

// The exemption depends on the call and not on its price: get_transactions of 4 hashes would cost
// 2 and is spared, while hard_fork_info costs 1 and is charged.
TEST_F(PaidRpcTest, FreeLoopbackSparesOnlyMinimumOneCalls) {
  core_rpc_server* s = serve_paid({"--rpc-payment-allow-free-loopback"});
  ASSERT_NE(s, nullptr);
  balance(*s, 1000);
  tracking(*s, true);

  req_of<COMMAND_RPC_GET_INFO> info_req{};
  const auto info = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", info_req);  // not even signed
  EXPECT_EQ(info.status, "OK");
  EXPECT_EQ(info.credits, 0u);
  EXPECT_EQ(info.top_hash, "");
  req_of<COMMAND_RPC_GET_TRANSACTIONS> txs_req{};
  txs_req.txs_hashes = hashes(4);
  EXPECT_EQ(json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", txs_req).status, "OK");
  EXPECT_EQ(balance(*s), 1000u);

  struct plain_call {
    const char* method;
    // Refusals use this name, which can differ from the method called: get_fee_estimate is
    // reported as get_base_fee_estimate.
    const char* tracked_as;
    std::uint64_t price;
  } plain[] = {{"sync_info", "sync_info", 2},
               {"hard_fork_info", "hard_fork_info", 1},
               {"get_fee_estimate", "get_base_fee_estimate", 1}};
  for (const auto& c : plain) {
    // The sync_info types serve for all three methods, as the loop needs nothing beyond the client
    // field going out and the status coming back.
    req_of<COMMAND_RPC_SYNC_INFO> unsigned_req{};
    EXPECT_EQ(rpc<COMMAND_RPC_SYNC_INFO>(*s, c.method, unsigned_req).status,
              std::string("Client signature does not verify for ") + c.tracked_as);
    const std::uint64_t before = balance(*s);
    req_of<COMMAND_RPC_SYNC_INFO> req{};
    req.client = fresh_id();
    EXPECT_EQ(rpc<COMMAND_RPC_SYNC_INFO>(*s, c.method, req).status, "OK") << c.method;
    EXPECT_EQ(before - balance(*s), c.price) << c.method;
  }
  const auto table = tracking(*s);
  // at() throws for a missing name, so these lines also show that spared calls are listed, with 0
  // credits.
  EXPECT_EQ(table.at("get_info").credits, 0u);
  EXPECT_EQ(table.at("get_transactions").credits, 0u);
  EXPECT_EQ(table.at("sync_info").credits, 2u);
}

// Follows one account from a mining job to spending: 100 credits for a good nonce, minus 100 for
// repeating it, 100 for another, minus 2 for a call, which leaves 98.
TEST_F(PaidRpcTest, HashingEarnsCreditsThatPaidCallsSpend) {
  core_rpc_server* s = serve_paid();
  ASSERT_NE(s, nullptr);
  tracking(*s, true);

  req_of<COMMAND_RPC_ACCESS_INFO> job_req{};
  job_req.client = fresh_id();
  const auto job = rpc<COMMAND_RPC_ACCESS_INFO>(*s, "rpc_access_info", job_req);
  ASSERT_EQ(job.status, "OK");
  EXPECT_EQ(job.height, node.get_current_blockchain_height());
  EXPECT_EQ(job.top_hash, top_hash());
  EXPECT_EQ(job.diff, 1u);
  EXPECT_EQ(job.credits_per_hash_found, 100u);
  EXPECT_EQ(job.credits, 0u);
  ASSERT_GE(job.hashing_blob.size(), 2u);
  // version 16 jobs carry their seed
  EXPECT_EQ(job.seed_hash, tesso::to_hex::string(tesso::as_byte_span(node.get_block_id_by_height(0))));

  // any hash meets difficulty 1
  req_of<COMMAND_RPC_ACCESS_SUBMIT_NONCE> nonce_req{};
  // One id serves for the three submissions below: the ledger does not use up its time as a
  // charged call does.
  nonce_req.client = fresh_id();
  nonce_req.nonce = 7;
  // Ties the nonce to the job handed out above; a submission with an unknown cookie is refused.
  nonce_req.cookie = job.cookie;
  const auto paid = rpc<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(*s, "rpc_access_submit_nonce", nonce_req);
  EXPECT_EQ(paid.status, "OK");
  EXPECT_EQ(paid.credits, 100u);
  EXPECT_EQ(paid.top_hash, top_hash());
  // the same nonce again is a duplicate, and costs its worth
  tesso::json_rpc::error error{};
  rpc<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(*s, "rpc_access_submit_nonce", nonce_req, &error);
  EXPECT_EQ(error.code, -17);
  EXPECT_EQ(error.message, "Duplicate payment");
  EXPECT_EQ(balance(*s), 0u);
  nonce_req.nonce = 8;
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(*s, "rpc_access_submit_nonce", nonce_req).credits, 100u);

  req_of<COMMAND_RPC_GET_TRANSACTIONS> txs_req{};
  txs_req.client = fresh_id();
  txs_req.txs_hashes = hashes(4);
  EXPECT_EQ(json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", txs_req).credits, 98u);

  const auto data = rpc<COMMAND_RPC_ACCESS_DATA>(*s, "rpc_access_data", {});
  ASSERT_EQ(data.entries.size(), 1u);
  EXPECT_EQ(data.entries.front().client, client_key);
  EXPECT_EQ(data.entries.front().balance, 98u);
  EXPECT_EQ(data.entries.front().nonces_good, 2u);
  EXPECT_EQ(data.entries.front().nonces_dupe, 1u);
  // The 2 credits spent on get_transactions. The 100 taken for the duplicate are a penalty and are
  // not counted as use.
  EXPECT_EQ(data.entries.front().credits_used, 2u);
  EXPECT_EQ(data.hashrate, 0u);  // two hashes in ten minutes
  const auto table = tracking(*s);
  EXPECT_EQ(table.at("rpc_access_info").count, 1u);
  EXPECT_EQ(table.at("rpc_access_submit_nonce").count, 3u);
  // Submissions earn credits, so they are counted with a price of 0, the refused one included.
  EXPECT_EQ(table.at("rpc_access_submit_nonce").credits, 0u);

  // bad client ids on each command that checks them
  for (const char* method : {"rpc_access_info", "rpc_access_submit_nonce", "rpc_access_pay"}) {
    // The pay request stands in for all three methods, since the client id is the field under
    // test.
    req_of<COMMAND_RPC_ACCESS_PAY> bad{};
    bad.client = std::string(208, '0');
    rpc<COMMAND_RPC_ACCESS_PAY>(*s, method, bad, &error);
    EXPECT_EQ(error.code, -15) << method;
    EXPECT_EQ(error.message, "Invalid client ID") << method;
  }
  EXPECT_EQ(balance(*s), 98u);
}

// Takes one account from 50 credits through payments of 0, 30 and a refused 30, then adjusts it
// directly down to the floor and up again.
TEST_F(PaidRpcTest, PaymentsAndBalanceAdjustments) {
  core_rpc_server* s = serve_paid();
  ASSERT_NE(s, nullptr);
  tracking(*s, true);
  EXPECT_EQ(balance(*s, 50), 50u);

  req_of<COMMAND_RPC_ACCESS_PAY> pay{};
  pay.client = fresh_id();
  pay.paying_for = "backup";
  pay.payment = 0;
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_PAY>(*s, "rpc_access_pay", pay).status, "OK");
  EXPECT_EQ(balance(*s), 50u);
  // the free payment still used up its timestamp
  req_of<COMMAND_RPC_GET_INFO> info_req{};
  info_req.client = pay.client;
  EXPECT_EQ(json<COMMAND_RPC_GET_INFO>(*s, "/getinfo", info_req).status, "PAYMENT REQUIRED");

  pay.client = fresh_id();
  pay.payment = 30;
  const auto paid = rpc<COMMAND_RPC_ACCESS_PAY>(*s, "rpc_access_pay", pay);
  EXPECT_EQ(paid.status, "OK");
  EXPECT_EQ(paid.credits, 20u);
  // 20 credits are left and the payment is still 30, so it is refused as a whole, with no part of
  // it taken.
  pay.client = fresh_id();
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_PAY>(*s, "rpc_access_pay", pay).status, "PAYMENT REQUIRED");

  const auto table = tracking(*s);
  // The refused payment counts as a call but adds no credits: three attempts, 0 + 30 + 0.
  EXPECT_EQ(table.at("external:backup").count, 3u);
  EXPECT_EQ(table.at("external:backup").credits, 30u);
  EXPECT_EQ(table.at("rpc_access_pay").count, 3u);
  // The amount is booked under the external name alone, so the same credits do not appear twice in
  // the table.
  EXPECT_EQ(table.at("rpc_access_pay").credits, 0u);

  // the key alone names the account; the balance never goes below zero
  req_of<COMMAND_RPC_ACCESS_ACCOUNT> account{};
  account.client = fresh_id();  // a whole id works as well, unverified
  account.delta_balance = -1000;
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_ACCOUNT>(*s, "rpc_access_account", account).credits, 0u);
  // Starting again from exactly 7 shows that the overdraw of 980 was dropped and not kept as a
  // debt.
  EXPECT_EQ(balance(*s, 7), 7u);
  tesso::json_rpc::error error{};
  // One digit short, a character that is not hex, and nothing at all.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
    account.client = bad;
    rpc<COMMAND_RPC_ACCESS_ACCOUNT>(*s, "rpc_access_account", account, &error);
    EXPECT_EQ(error.code, -15) << bad;
  }
}

TEST_F(PaidRpcTest, ARestrictedInstanceHidesTheOperatorCommands) {
  core_rpc_server* s = serve_paid({}, true);
  ASSERT_NE(s, nullptr);
  tesso::json_rpc::error error{};
  for (const char* method : {"rpc_access_tracking", "rpc_access_data", "rpc_access_account"}) {
    // The data types fit just one of the three methods, which does not matter here because the
    // method name itself is unknown to this instance.
    rpc<COMMAND_RPC_ACCESS_DATA>(*s, method, {}, &error);
    EXPECT_EQ(error.code, -32601) << method;
    EXPECT_EQ(error.message, "Method not found") << method;
  }
  req_of<COMMAND_RPC_ACCESS_INFO> job_req{};
  job_req.client = fresh_id();
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_INFO>(*s, "rpc_access_info", job_req).status, "OK");
  req_of<COMMAND_RPC_ACCESS_PAY> pay{};
  pay.client = fresh_id();
  EXPECT_EQ(rpc<COMMAND_RPC_ACCESS_PAY>(*s, "rpc_access_pay", pay).status, "OK");
  req_of<COMMAND_RPC_ACCESS_SUBMIT_NONCE> nonce_req{};
  nonce_req.client = fresh_id();
  nonce_req.cookie = 12345;
  rpc<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(*s, "rpc_access_submit_nonce", nonce_req, &error);
  // Depends on rpc() overwriting the variable, which still holds -32601 from the loop above.
  EXPECT_NE(error.code, -32601);  // served, and refused by the ledger for its stale cookie
}

// Each thread counts in a cell of its own, and more threads than cells share
// them: the totals are the sums, and a clear empties every cell.
TEST(RPCTrackerCells, ThreadsAreCountedWholeAndClearedTogether) {
  RPCTracker::clear();
  // Eight threads more than there are cells, so some have to share one. With 16 cells it would be
  // 24 threads, 7200 calls and 14400 credits.
  constexpr int threads = static_cast<int>(RPCTracker::cells_per_rpc) + 8;
  constexpr int calls = 300;
  // The reference is taken once and used by every thread, and again after the clear, so a clear
  // must leave the record itself in place.
  RPCTracker::totals& counts = RPCTracker::totals_of("tracker_cells_test");
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&counts] {
      for (int i = 0; i < calls; ++i) {
        // Declared before the tracker, which refers to it, and therefore destroyed after it.
        tools::PerformanceTimer timer;
        RPCTracker tracker(counts, timer);
        tracker.pay(2);
      }
    });
  for (std::thread& t : pool) t.join();
  const auto table = RPCTracker::data();
  ASSERT_EQ(table.count("tracker_cells_test"), 1u);
  EXPECT_EQ(table.at("tracker_cells_test").count, static_cast<std::uint64_t>(threads * calls));
  EXPECT_EQ(table.at("tracker_cells_test").credits, static_cast<std::uint64_t>(2 * threads * calls));
  EXPECT_EQ(&RPCTracker::totals_of("tracker_cells_test"), &counts);  // one record a name

  RPCTracker::clear();
  // An empty record is left out of the table even though it still exists.
  EXPECT_EQ(RPCTracker::data().count("tracker_cells_test"), 0u);
  {
    // The braces end the tracker's life before the table is read again.
    tools::PerformanceTimer timer;
    RPCTracker tracker(counts, timer);
    tracker.pay(0);  // a free call is listed, with nothing charged
  }
  const auto after = RPCTracker::data();
  ASSERT_EQ(after.count("tracker_cells_test"), 1u);
  EXPECT_EQ(after.at("tracker_cells_test").count, 1u);
  EXPECT_EQ(after.at("tracker_cells_test").credits, 0u);
}

}  // namespace
