// The console's transaction, pool, mining, logging and administration
// commands in RPC mode against a scripted node on 127.0.0.1: the requests
// they send and the exact texts they print.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/tx_samples.h"
#include "daemon/rpc_command_executor.h"
#include "helpers/scripted_http_server.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"
#include "tesso/net/net_ssl.h"
#include "tesso/string_tools.h"

namespace daemonize {
// The executor's time-ago text (declared with the executor's call helpers).
std::string get_human_time_ago(std::int64_t t, std::int64_t now);
}  // namespace daemonize

namespace {

using test_http::no_space;

// The envelope for commands that go to /json_rpc. Commands with a path of their own, such as
// /getinfo, are answered with the bare object instead.
std::string rpc_result(const std::string& result) { return R"({"jsonrpc":"2.0","id":"0","result":)" + result + "}"; }

std::string hex(const std::string& bytes) {
  return tesso::to_hex::string(
      tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex_of_hash(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// An arbitrary value: the answers below carry transactions that do not hash to it, and
// print_transaction still shows them. At namespace scope the lambdas handed to run can use it
// without a capture.
const crypto::hash some_hash = [] {
  crypto::hash h;
  std::memset(h.data, 0xab, sizeof(h.data));
  return h;
}();

// GoogleTest builds a fresh fixture for each test, so the node's script, the recorded requests and
// the executor are not shared between tests. Within one test they are, which is why run clears the
// record before each command.
class ExecutorTx : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test reaches the executor
    // while it is still null.
    ASSERT_TRUE(node.started());
    std::uint32_t ip = 0;
    tesso::string_tools::get_ip_int32_from_string(ip, "127.0.0.1");
    executor = std::make_unique<daemonize::t_rpc_command_executor>(
        ip, static_cast<std::uint16_t>(std::stoi(node.port())), boost::none, tesso::net_utils::ssl_options_t{}, true,
        nullptr);
  }

  // Runs the command against the answer and gives what it printed.
  template <class F>
  std::string run(const std::string& answer, F command) {
    node.answer(200, answer);
    // The results are dropped on purpose. The reads empty what earlier commands left, because
    // only_request expects a single request even after several runs, as in PoolListings.
    node.requests();
    node.last();
    testing::internal::CaptureStdout();
    // Commands return true even when they print an error, so a failure shows in the text and not
    // in this value. EXPECT lets the function go on to fetch the output; a capture left open would
    // abort the test program at the next CaptureStdout.
    EXPECT_TRUE(command(*executor));
    return testing::internal::GetCapturedStdout();
  }

  // An assertion that returns cannot be used in a function with a result, so an empty record comes
  // back when nothing was sent. The caller's checks then fail on empty fields instead of reading
  // the front of an empty vector.
  test_http::recorded_request only_request() {
    const auto all = node.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? test_http::recorded_request{} : all.front();
  }

  // Declared before the executor so that it is destroyed after it: the client side goes away while
  // the server still exists.
  test_http::scripted_http_server node;
  std::unique_ptr<daemonize::t_rpc_command_executor> executor;
};

// ---- print_tx

struct sample_tx {
  cryptonote::transaction tx;
  std::string blob, pruned, prunable;
};

sample_tx make_sample() {
  samples::maker m(11);
  sample_tx s;
  s.blob = samples::write(m.rct(6, 1, 2, 3));
  EXPECT_TRUE(cryptonote::parse_and_validate_tx_from_blob(s.blob, s.tx));
  // unprunable_size is known only once the blob has been parsed, so the split has to come after
  // the parse above.
  s.pruned = s.blob.substr(0, s.tx.unprunable_size);
  s.prunable = s.blob.substr(s.tx.unprunable_size);
  return s;
}

// Puts one entry in the txs list. The not-found case writes its own answer, as it needs that list
// empty.
std::string tx_answer(const std::string& entry) {
  return R"({"status":"OK","untrusted":false,"txs_as_hex":[],"txs":[)" + entry + "]}";
}

// The three flags of print_transaction ask, in this order, for metadata, hex and JSON. With all of
// them off, the line saying where the transaction was found is all that is printed. The "(pruned)"
// mark comes from an empty prunable_as_hex together with a real prunable_hash.
TEST_F(ExecutorTx, PrintTransactionOfAPrunedChainTransaction) {
  sample_tx s = make_sample();
  const std::string entry = R"({"tx_hash":"","as_hex":"","pruned_as_hex":")" + hex(s.pruned) +
                            R"(","prunable_as_hex":"","prunable_hash":")" + hex_of_hash(some_hash) +
                            R"(","as_json":"","in_pool":false,"double_spend_seen":false,"block_height":7,)"
                            R"("confirmations":1,"block_timestamp":1700000000,"output_indices":[]})";

  EXPECT_EQ(run(tx_answer(entry), [](auto& e) { return e.print_transaction(some_hash, false, false, false); }),
            "Found in blockchain at height 7 (pruned)\n");
  const auto first = only_request();
  EXPECT_EQ(first.uri, "/gettransactions");
  const auto request = no_space(first.body);
  // Spaces are stripped from the body first, so these searches do not depend on how the serializer
  // lays out its JSON.
  EXPECT_NE(request.find(R"("txs_hashes":[")" + hex_of_hash(some_hash) + "\"]"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("split":true)"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("decode_as_json":false)"), std::string::npos) << request;

  // The expected JSON is built from the same pruned bytes by way of the base parse, since the full
  // parse needs the prunable part too.
  cryptonote::transaction base;
  ASSERT_TRUE(cryptonote::parse_and_validate_tx_base_from_blob(s.pruned, base));
  cryptonote::pruned_transaction view(base);
  const std::string json = cryptonote::obj_to_json_str(view);
  // An empty JSON text would let the comparison below pass without showing that any JSON was
  // printed.
  ASSERT_FALSE(json.empty());
  // Size and weight need the whole transaction, and the pruned bytes alone do not parse as one,
  // hence the error line in their place. The timestamp, hex and JSON around it are still printed.
  EXPECT_EQ(run(tx_answer(entry), [](auto& e) { return e.print_transaction(some_hash, true, true, true); }),
            "Found in blockchain at height 7 (pruned)\n"
            "Block timestamp: 1700000000 (" +
                tools::get_human_readable_timestamp(1700000000) +
                ")\n"
                "Error: Error parsing transaction blob\n" +
                hex(s.pruned) + "\n\n" + json + "\n\n");
}

TEST_F(ExecutorTx, PrintTransactionPrunedMarkAndPoolMetadata) {
  sample_tx s = make_sample();
  crypto::hash empty_hash;
  crypto::cn_fast_hash("", 0, empty_hash);
  // With either of these hashes an empty prunable_as_hex does not mean that data was dropped, so
  // the "(pruned)" mark must stay away. The same answer with some_hash in the test above does get
  // it.
  for (const auto& prunable_hash : {hex_of_hash(crypto::null_hash), hex_of_hash(empty_hash)}) {
    const std::string entry = R"({"pruned_as_hex":")" + hex(s.pruned) + R"(","prunable_as_hex":"","prunable_hash":")" +
                              prunable_hash + R"(","in_pool":false,"block_height":3,"block_timestamp":5})";
    EXPECT_EQ(run(tx_answer(entry), [](auto& e) { return e.print_transaction(some_hash, false, false, false); }),
              "Found in blockchain at height 3\n");
  }
  // A pool transaction: no timestamp, the size and weight of the whole blob.
  const std::string pool = R"({"pruned_as_hex":")" + hex(s.pruned) + R"(","prunable_as_hex":")" + hex(s.prunable) +
                           R"(","prunable_hash":"","in_pool":true,"relayed":true,"received_timestamp":5})";
  // The two hex parts are joined before parsing, so the size is that of s.blob and the weight
  // equals the one computed from s.tx. The received timestamp in the answer is not shown.
  EXPECT_EQ(run(tx_answer(pool), [](auto& e) { return e.print_transaction(some_hash, true, false, false); }),
            "Found in pool\nSize: " + std::to_string(s.blob.size()) +
                "\nWeight: " + std::to_string(cryptonote::get_transaction_weight(s.tx)) + "\n");
  // The whole transaction as one hex text is printed as it came.
  const std::string whole = R"({"as_hex":")" + hex(s.blob) + R"(","in_pool":true})";
  EXPECT_EQ(run(tx_answer(whole), [](auto& e) { return e.print_transaction(some_hash, false, true, false); }),
            "Found in pool\n" + hex(s.blob) + "\n\n");
}

// Each requested part reports its own failure and the rest goes on: the undecodable "zz" is still
// echoed as the hex part between the metadata error and the JSON error.
TEST_F(ExecutorTx, PrintTransactionFailuresLeaveTheOtherParts) {
  const std::string bad_hex = R"({"pruned_as_hex":"zz","prunable_as_hex":"","prunable_hash":"","in_pool":true})";
  EXPECT_EQ(run(tx_answer(bad_hex), [](auto& e) { return e.print_transaction(some_hash, true, true, true); }),
            "Found in pool\nError: Error parsing transaction from hex\nzz\n\nError: Failed to parse tx to get json "
            "format\n");
  // This one decodes as hex but is no transaction, so the messages name the blob and not the hex.
  // That tells the two failing steps apart.
  const std::string bad_blob = R"({"pruned_as_hex":"0102","prunable_as_hex":"03","in_pool":true})";
  EXPECT_EQ(run(tx_answer(bad_blob), [](auto& e) { return e.print_transaction(some_hash, true, false, true); }),
            "Found in pool\nError: Error parsing transaction blob\nError: Failed to parse tx blob to get json "
            "format\n");
  // An OK status with an empty list is the not-found case; print_transaction must check for it
  // before it reads the first entry.
  EXPECT_EQ(run(R"({"status":"OK","txs_as_hex":[],"txs":[]})",
                [](auto& e) { return e.print_transaction(some_hash, true, true, true); }),
            "Error: Transaction wasn't found: <" + hex_of_hash(some_hash) + ">\n\n");
}

// ---- pool

std::string pool_tx(const std::string& id, bool relayed, bool do_not_relay) {
  // Inside the raw string, \n is a backslash and a letter, that is, a JSON escape. It turns into a
  // line break when the executor parses the answer, which is why the expected listing shows the
  // JSON over several lines.
  return R"({"id_hash":")" + id +
         R"(","tx_json":"{\n  \"version\": 2\n}","blob_size":100,"weight":300,)"
         R"("fee":1000,"max_used_block_id_hash":"mb","max_used_block_height":4,"kept_by_block":false,)"
         R"("last_failed_height":0,"last_failed_id_hash":"lf","receive_time":0,"relayed":)" +
         (relayed ? "true" : "false") + R"(,"last_relayed_time":0,"do_not_relay":)" +
         (do_not_relay ? "true" : "false") + R"(,"double_spend_seen":false})";
}

// Amounts are printed with eight decimals, so the fee of 1000 reads 0.00001000. The line named
// fee/byte divides by the weight: 1000 / 300 is 3 in whole numbers, printed as 0.00000003, while
// the blob size of 100 would have given 10.
TEST_F(ExecutorTx, PoolListings) {
  const std::string empty = R"({"status":"OK","transactions":[],"spent_key_images":[]})";
  EXPECT_EQ(run(empty, [](auto& e) { return e.print_transaction_pool_long(); }), "Pool is empty\n\n");
  EXPECT_EQ(run(empty, [](auto& e) { return e.print_transaction_pool_short(); }), "Pool is empty\n\n");
  EXPECT_EQ(only_request().uri, "/get_transaction_pool");

  const std::string one =
      R"({"status":"OK","transactions":[)" + pool_tx("t1", false, true) + R"(],"spent_key_images":[]})";
  const std::string long_form = run(one, [](auto& e) { return e.print_transaction_pool_long(); });
  // The age of a receive time of 0 depends on the clock, so the expected text comes from the
  // executor's own helper and not from a literal.
  const std::string ago = daemonize::get_human_time_ago(0, std::time(nullptr));
  const std::string block =
      "id: t1\n{\n  \"version\": 2\n}\nblob_size: 100\nweight: 300\nfee: 0.00001000\n"
      "fee/byte: 0.00000003\nreceive_time: 0 (" +
      ago +
      ")\nrelayed: no\ndo_not_relay: T\nkept_by_block: F\ndouble_spend_seen: F\n"
      "max_used_block_height: 4\nmax_used_block_id: mb\nlast_failed_height: 0\n"
      "last_failed_id: lf\n\n";
  EXPECT_EQ(long_form, "Transactions: \n" + block + "WARNING: Inconsistent pool state - no spent key images\n");
  // The short form drops the JSON and the pool-state warning.
  const std::string short_block = "id: t1\nblob_size: 100" + block.substr(block.find("\nweight"));
  EXPECT_EQ(run(one, [](auto& e) { return e.print_transaction_pool_short(); }), short_block);

  // Three key images for the three cases of the listing: no transaction gives a warning, two give
  // a note with the count, and exactly one is listed without remark. Images without any pool
  // transaction also bring the opposite of the warning seen above.
  const std::string images = R"({"status":"OK","transactions":[],"spent_key_images":[)"
                             R"({"id_hash":"k1","txs_hashes":[]},{"id_hash":"k2","txs_hashes":["a","b"]},)"
                             R"({"id_hash":"k3","txs_hashes":["c"]}]})";
  EXPECT_EQ(run(images, [](auto& e) { return e.print_transaction_pool_long(); }),
            "\nSpent key images: \nkey image: k1\n  WARNING: spent key image has no txs associated\n"
            "key image: k2\n  NOTE: key image for multiple txs: 2\n  tx: a\n  tx: b\nkey image: k3\n  tx: c\n"
            "WARNING: Inconsistent pool state - no transactions\n");
}

// One object serves two requests: pool_stats is what the statistics call needs, and
// block_weight_limit is what the later /getinfo call adds for the backlog estimate.
std::string stats_answer(const std::string& stats, std::uint64_t weight_limit) {
  // Both calls of the command read this one answer.
  return R"({"status":"OK","untrusted":false,"block_weight_limit":)" + std::to_string(weight_limit) +
         R"(,"pool_stats":)" + stats + "}";
}

TEST_F(ExecutorTx, PoolStatistics) {
  // With no transactions and no bytes, both fee averages and the average size would divide by
  // zero; they must print as 0 instead. An oldest time of 0 is shown as a dash.
  const std::string zero = R"({"bytes_total":0,"bytes_min":0,"bytes_max":0,"bytes_med":0,"fee_total":0,"oldest":0,)"
                           R"("txs_total":0,"num_failing":0,"num_10m":0,"num_not_relayed":0,"histo_98pc":0,)"
                           R"("histo":[],"num_double_spends":0})";
  EXPECT_EQ(run(stats_answer(zero, 600000), [](auto& e) { return e.print_transaction_pool_stats(); }),
            "0 tx(es), 0 bytes total (min 0, max 0, avg 0, median 0)\n"
            "fees 0.00000000 (avg 0.00000000 per tx, 0.00000000 per byte)\n"
            "0 double spends, 0 not relayed, 0 failing, 0 older than 10 minutes (oldest -), no backlog\n\n");
  const auto requests = node.requests();
  // Fatal, because the next two lines index the vector.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].uri, "/get_transaction_pool_stats");
  EXPECT_EQ(requests[1].uri, "/getinfo");

  auto stats = [](std::uint64_t bytes, std::uint32_t txs, std::uint64_t oldest, std::uint64_t p98,
                  const std::string& histo) {
    return R"({"bytes_total":)" + std::to_string(bytes) +
           R"(,"bytes_min":1,"bytes_max":2,"bytes_med":3,)"
           R"("fee_total":0,"oldest":)" +
           std::to_string(oldest) + R"(,"txs_total":)" + std::to_string(txs) +
           R"(,"num_failing":0,"num_10m":0,"num_not_relayed":0,"histo_98pc":)" + std::to_string(p98) + R"(,"histo":)" +
           histo + R"(,"num_double_spends":0})";
  };
  // No weight limit reported: nothing to divide by, no backlog.
  for (std::uint64_t limit : {0u, 1u}) {
    // 1 behaves like 0 here because the estimate works with half the limit, and 1 / 2 is 0 in
    // whole numbers. Checking the limit itself for zero would not be enough.
    const std::string out =
        run(stats_answer(stats(1500, 1, 0, 0, "[]"), limit), [](auto& e) { return e.print_transaction_pool_stats(); });
    EXPECT_NE(out.find("(oldest -), no backlog\n\n"), std::string::npos) << out;
  }
  // Half of the limit of 1000 is 500 bytes per block, so 1500 bytes make 3 blocks, and at one
  // minute a block that is 3 minutes.
  EXPECT_NE(
      run(stats_answer(stats(1500, 1, 0, 0, "[]"), 1000), [](auto& e) { return e.print_transaction_pool_stats(); })
          .find("(oldest -), estimated 3 block (3 minutes) backlog\n\n"),
      std::string::npos);

  const std::uint64_t oldest = static_cast<std::uint64_t>(std::time(nullptr)) - 4000;
  const std::string histo = R"([{"txs":1,"bytes":10},{"txs":2,"bytes":20},{"txs":3,"bytes":30},{"txs":4,"bytes":40}])";
  // Without a 98th percentile the age of the oldest transaction is split evenly over the bins:
  // 4000 seconds over 4 bins is 1000 each, so the rows start at 0, 16:40, 33:20 and 50:00.
  const std::string quarter = run(stats_answer(stats(100, 10, oldest, 0, histo), 600000),
                                  [](auto& e) { return e.print_transaction_pool_stats(); });
  EXPECT_NE(quarter.find("   Age      Txes       Bytes\n"
                         "00:00:00       1          10\n"
                         "00:16:40       2          20\n"
                         "00:33:20       3          30\n"
                         "00:50:00       4          40\n\n"),
            std::string::npos)
      << quarter;
  // With a percentile given, the last bin is set apart and the other three share it: 3 * 3725 / 3
  // is 3725 seconds, or 01:02:05, and twice that is 02:04:10. The last row shows the age of the
  // oldest transaction, 4000 seconds or 01:06:40. Its final digit is left out of the expected text
  // because the clock moves on between setting oldest and printing.
  const std::string thirds = run(stats_answer(stats(100, 10, oldest, 3 * 3725, histo), 600000),
                                 [](auto& e) { return e.print_transaction_pool_stats(); });
  EXPECT_NE(thirds.find("00:00:00       1          10\n"
                        "01:02:05       2          20\n"
                        "02:04:10       3          30\n"
                        "01:06:4"),
            std::string::npos)
      << thirds;
  // One transaction: no histogram.
  EXPECT_EQ(run(stats_answer(stats(100, 1, oldest, 0, histo), 600000),
                [](auto& e) { return e.print_transaction_pool_stats(); })
                .find("Age"),
            std::string::npos);
}

TEST_F(ExecutorTx, PoolAndKeyImageCommands) {
  const std::string ok = rpc_result(R"({"status":"OK","untrusted":false})");
  // An empty id means the whole pool, and the request then carries no txids field at all, as the
  // check below pins.
  EXPECT_EQ(run(ok, [](auto& e) { return e.flush_txpool(""); }), "Pool successfully flushed\n");
  auto r = only_request();
  EXPECT_EQ(r.uri, "/json_rpc");
  EXPECT_NE(no_space(r.body).find(R"("method":"flush_txpool")"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("txids"), std::string::npos) << r.body;

  // Unlike flush_txpool, relay_tx gives an empty id no special meaning: it is sent as a list entry
  // like any other.
  EXPECT_EQ(run(ok, [](auto& e) { return e.relay_tx(""); }), "Transaction successfully relayed\n");
  EXPECT_NE(no_space(only_request().body).find(R"("txids":[""])"), std::string::npos);

  crypto::key_image ki;
  std::memset(&ki, 0x0c, sizeof(ki));
  // 0, 1 and 2 are the three states a key image can be printed with. The command asks about one
  // image, so a list of any other length, empty or with two entries, is refused and no entry of it
  // is trusted.
  const struct {
    const char* status;
    std::string out;
  } cases[] = {
      {"[0]", "<0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c>: unspent\n"},
      {"[1]", "<0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c>: spent\n"},
      {"[2]", "<0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c>: spent (in pool)\n"},
      {"[]", "Error: key image status could not be determined\n\n"},
      {"[0,1]", "Error: key image status could not be determined\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(std::string(R"({"status":"OK","spent_status":)") + c.status + "}",
                  [&](auto& e) { return e.is_key_image_spent(ki); }),
              c.out)
        << c.status;
    EXPECT_EQ(only_request().uri, "/is_key_image_spent");
  }

  // The rows are sorted by number of instances, rising: the node sends 9 before 4, and the output
  // starts with 4. The count comes first, then the amount, where 200000000 is 2.00000000.
  EXPECT_EQ(run(rpc_result(R"({"status":"OK","histogram":[{"amount":200000000,"total_instances":9},)"
                           R"({"amount":100000000,"total_instances":4}]})"),
                [](auto& e) { return e.output_histogram({}, 3, 0); }),
            "4  1.00000000\n9  2.00000000\n");
  r = only_request();
  // Both fields are sent although they hold their plain defaults, so the node does not have to
  // fill them in.
  EXPECT_NE(no_space(r.body).find(R"("unlocked":false)"), std::string::npos) << r.body;
  EXPECT_NE(no_space(r.body).find(R"("recent_cutoff":0)"), std::string::npos) << r.body;
}

// ---- mining

std::string mining(bool active, std::uint64_t speed, bool background) {
  // The values are picked for easy sums: a reward of 100000000 is one coin, and a speed of 100
  // over a 60 second target makes exactly the difficulty of 6000.
  return R"({"status":"OK","active":)" + std::string(active ? "true" : "false") + R"(,"speed":)" +
         std::to_string(speed) +
         R"(,"threads_count":2,"address":"ADDR","pow_algorithm":"RandomX",)"
         R"("is_background_mining_enabled":)" +
         (background ? "true" : "false") +
         R"(,"bg_idle_threshold":90,"bg_min_idle_seconds":10,"bg_ignore_battery":true,"bg_target":40,)"
         R"("block_target":60,"block_reward":100000000,"difficulty":6000})";
}

// The monthly and yearly figures are the daily one times 30.5 and 365: 1440 becomes 43920 and
// 525600. An inactive miner still gets its algorithm line but no address and no estimate.
TEST_F(ExecutorTx, MiningStatus) {
  EXPECT_EQ(run(mining(false, 0, false), [](auto& e) { return e.mining_status(); }),
            "Not currently mining\nPoW algorithm: RandomX\n");
  EXPECT_EQ(only_request().uri, "/mining_status");
  // speed * 60 == difficulty: one block reward per block, 1440 a day.
  EXPECT_EQ(run(mining(true, 100, false), [](auto& e) { return e.mining_status(); }),
            "Mining at 100 H/s with 2 threads\nPoW algorithm: RandomX\nMining address: ADDR\n"
            "Expected: 1440.00000000 DRAV daily, 43920.00000000 DRAV monthly, 525600.00000000 DRAV yearly\n");
  // At a speed of 0 there is no estimate to print, so the "Expected" line is absent. The idle,
  // target and battery lines appear because background mining is enabled.
  EXPECT_EQ(run(mining(true, 0, true), [](auto& e) { return e.mining_status(); }),
            "Mining at 0 H/s with 2 threads\nPoW algorithm: RandomX\nMining address: ADDR\nSmart mining enabled:\n"
            "  Target: 40% CPU\n  Idle threshold: 90% CPU\n  Min idle time: 10 seconds\n  Ignore battery: yes\n");
  // Not through run, which answers with 200. The failed request prints its own cause first, then
  // mining_status adds that it has nothing to show, and it still returns true.
  node.answer(500, "");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(executor->mining_status());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Problem fetching info -- the node answered HTTP 500 Internal Server Error\n"
            "Error: Mining info unavailable\n");
}

// ---- logging, bans, bootstrap, update, version, payments

TEST_F(ExecutorTx, LoggingAndBans) {
  EXPECT_EQ(run(R"({"status":"OK"})", [](auto& e) { return e.set_log_level(3); }), "Log level is now 3\n");
  // The text shown is the node's resulting categories, not the "+" that was sent, so the user sees
  // the effect of a relative change.
  EXPECT_EQ(run(R"({"status":"OK","categories":"*:INFO"})", [](auto& e) { return e.set_log_categories("+"); }),
            "Log categories are now *:INFO\n");
  EXPECT_EQ(run(R"({"status":"OK","categories":"x"})", [](auto& e) { return e.show_hash_rate(); }),
            "Hash rate logging is on\n");
  EXPECT_NE(no_space(only_request().body).find(R"("visible":true)"), std::string::npos);
  // A status other than OK is put into the error text as the node sent it, which is how the user
  // learns the reason.
  EXPECT_EQ(run(R"({"status":"NOT MINING"})", [](auto& e) { return e.hide_hash_rate(); }),
            "Error: Unsuccessful -- NOT MINING\n");

  EXPECT_EQ(
      run(rpc_result(R"({"status":"OK","banned":true,"seconds":50})"), [](auto& e) { return e.banned("1.2.3.4"); }),
      "1.2.3.4 is banned for 50 seconds\n");
  EXPECT_EQ(run(rpc_result(R"({"status":"OK","banned":false,"seconds":0})"), [](auto& e) { return e.banned("h"); }),
            "h is not banned\n");
  EXPECT_EQ(run(rpc_result(R"({"status":"OK","bans":[]})"), [](auto& e) { return e.print_bans(); }),
            "No IPs are banned\n");
  EXPECT_EQ(
      run(rpc_result(R"({"status":"OK","bans":[{"host":"a","ip":0,"seconds":5},{"host":"b","ip":0,"seconds":6}]})"),
          [](auto& e) { return e.print_bans(); }),
      "a banned for 5 seconds\nb banned for 6 seconds\n");
  EXPECT_EQ(run(rpc_result(R"({"status":"OK"})"), [](auto& e) { return e.ban("1.2.3.4", (1ll << 32) + 7); }), "");
  EXPECT_NE(no_space(only_request().body).find(R"("seconds":7)"), std::string::npos);
  // unban and flush_cache print nothing when they succeed, so the empty text is the expected
  // result here and not a lost capture.
  EXPECT_EQ(run(rpc_result(R"({"status":"OK"})"), [](auto& e) { return e.unban("1.2.3.4"); }), "");
  EXPECT_EQ(run(rpc_result(R"({"status":"OK"})"), [](auto& e) { return e.flush_cache(true); }), "");
  EXPECT_NE(no_space(only_request().body).find(R"("bad_blocks":true)"), std::string::npos);
}

TEST_F(ExecutorTx, BootstrapDaemonCredentialsNeverShow) {
  // At trace level for all categories, a credential written by even the most detailed log line
  // would end up in the capture. At a higher threshold the loop below could pass just because such
  // a line was filtered out.
  el::Loggers::setCategories("*:TRACE", true);
  EXPECT_EQ(run(R"({"status":"OK"})", [](auto& e) { return e.set_bootstrap_daemon("", "", "", ""); }),
            "Successfully set bootstrap daemon address to none\n");
  const std::string out = run(R"({"status":"OK"})", [](auto& e) {
    return e.set_bootstrap_daemon("node.example:1", "alice", "pa55word", "127.0.0.1:9050");
  });
  EXPECT_EQ(out, "Successfully set bootstrap daemon address to node.example:1\n");
  const auto r = only_request();
  EXPECT_EQ(r.uri, "/set_bootstrap_daemon");
  // The password does have to reach the node in the request body. What must not contain it is the
  // console text above and the log records below.
  EXPECT_NE(no_space(r.body).find(R"("password":"pa55word")"), std::string::npos);
  for (const auto& rec : capture->take()) {
    EXPECT_EQ(rec.message.find("pa55word"), std::string::npos) << rec.message;
    EXPECT_EQ(rec.message.find("alice"), std::string::npos) << rec.message;
  }
}

// The same answer serves all three commands, so the differences in output come from the command
// word alone. The path is present for "check" too, but a download line is printed only for the
// other two.
TEST_F(ExecutorTx, Update) {
  const std::string newer = R"({"status":"OK","update":true,"version":"1.3.0.0","user_uri":"https://u","auto_uri":"a",)"
                            R"("hash":"hh","path":"tarvik.tar"})";
  EXPECT_EQ(run(newer, [](auto& e) { return e.update("check"); }), "Update available: v1.3.0.0: https://u, hash hh\n");
  EXPECT_NE(no_space(only_request().body).find(R"("command":"check")"), std::string::npos);
  EXPECT_EQ(run(newer, [](auto& e) { return e.update("download"); }),
            "Update available: v1.3.0.0: https://u, hash hh\nUpdate downloaded to: tarvik.tar\n");
  EXPECT_EQ(run(newer, [](auto& e) { return e.update("update"); }),
            "Update available: v1.3.0.0: https://u, hash hh\nUpdate downloaded to: tarvik.tar\n"
            "'update' not implemented yet\n");
  EXPECT_EQ(run(R"({"status":"OK","update":false})", [](auto& e) { return e.update("check"); }),
            "No update available\n");
}

// Accepted are four numbers joined by dots, alone or followed by "-release", "-unknown" or a short
// hex suffix such as the nine digits here. Any other text, like "-dirty" or an empty one, is
// replaced by the error and not echoed to the console.
TEST_F(ExecutorTx, VersionAcceptsOnlyWellFormedTexts) {
  const struct {
    const char* version;
    std::string out;
  } cases[] = {
      {"1.2.5.1", "1.2.5.1\n"},
      {"1.2.5.1-release", "1.2.5.1-release\n"},
      {"1.2.5.1-0123456ab", "1.2.5.1-0123456ab\n"},
      {"1.2.5.1-unknown", "1.2.5.1-unknown\n"},
      {"1.2.5.1-dirty", "Error: The daemon software version is not available.\n"},
      {"", "Error: The daemon software version is not available.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        run(std::string(R"({"status":"OK","version":")") + c.version + "\"}", [](auto& e) { return e.version(); }),
        c.out)
        << c.version;
    EXPECT_EQ(only_request().uri, "/getinfo");
  }
}

TEST_F(ExecutorTx, RpcPaymentsWithoutClients) {
  char header[256];
  // Built with column widths, not typed out, so that the padding matches the table exactly. The
  // last column has no width, so the line ends without trailing spaces.
  std::snprintf(header, sizeof header, "%64s %16s %16s %8s %8s %8s %8s %s", "Client ID", "Balance", "Total mined",
                "Good", "Stale", "Bad", "Dupes", "Last update");
  // The header and the two total lines are printed even when the list of entries is empty.
  EXPECT_EQ(run(rpc_result(R"({"status":"OK","entries":[],"hashrate":0})"), [](auto& e) { return e.rpc_payments(); }),
            std::string(header) + "\n0 clients with a total of 0 credits\nAggregated client hash rate: 0 H/s\n");
  EXPECT_NE(no_space(only_request().body).find(R"("method":"rpc_access_data")"), std::string::npos);
}

}  // namespace
