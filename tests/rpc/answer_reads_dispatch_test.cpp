// Each server opens the read rule's scope where an answer begins: a handler
// that reads the store in two snapshots ends the run at once, named, whether
// a path, a binary path, a JSON-RPC method or a ZMQ method reaches it (the
// console's commands are in the console's tests). The allowances of the real
// handlers open only where the reads they name begin: a second snapshot
// among a change's checks before its write, or inside get_info's later try
// past its beginning, ends the run too.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/switching_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "rpc/answer_reads_caught.h"
#include "chain_rpc_fixture.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "rpc/daemon_handler_fixture.h"
#include "rpc/message.h"

namespace {

using namespace cryptonote;
using namespace cryptonote::rpc_dispatch;

using zeld_test::expect_caught;
using zeld_test::switching_store;
using after = switching_store::after;

// Right after the next reading of `read`, the reader begins a snapshot of its
// own, as a handler reading outside its one snapshot there would.
void second_snapshot_at(switching_store& store, after read) {
  store.arm_here(read, [] { read_snapshot_begun(); });
}

// A pop lands after get_info's first reading of the top, so that the try is
// read again; that later try's first reading of the top, inside its own
// snapshot, is followed by a second snapshot.
void second_snapshot_in_later_try(switching_store& store) {
  store.arm_here(
      after::top,
      [&store, popped = false, begun = false]() mutable {
        if (!popped) {
          popped = true;
          std::async(std::launch::async, [&store] { store.pop_block(); }).get();
        } else if (!begun && reads_open_here() > 0) {
          begun = true;
          read_snapshot_begun();
        }
      },
      1000);
}

class HttpAnswerReads : public chain_rpc_test::ChainRpcTest {
 protected:
  zeld_test::test_store* make_store() override { return switching = new switching_store; }

  // A round member's blob small enough for this chain's block size check.
  std::string member_hex(std::uint64_t height) {
    block b;
    b.major_version = b.minor_version = 16;
    b.prev_id = store->top_block_hash();
    b.miner_tx.version = 2;
    b.miner_tx.vin.push_back(txin_gen{height});
    return hex(block_to_blob(b));
  }

  // Two reads of the store, each in a snapshot of its own.
  void read_twice() {
    (void)store->height();
    (void)store->height();
  }

  template <class C>
  void bind_path(const std::string& path, uri_handler<C> handler) {
    for (auto& route : core_rpc_server_test_access::routes(*normal))
      if (path == route.path)
        route = uri_entry<C>(route.path, route.handler_name, route.binary, route.unrestricted_only, handler);
  }

  switching_store* switching = nullptr;
};

TEST_F(HttpAnswerReads, AHandlerReadingTwoSnapshotsIsCaughtThroughEachDispatch) {
  add_blocks(2);
  start_both();
  using height = COMMAND_RPC_GET_HEIGHT;
  using hashes = COMMAND_RPC_GET_HASHES_FAST;
  using info = COMMAND_RPC_GET_INFO;
  const auto twice = [this](auto&&... ignored) {
    ((void)ignored, ...);
    read_twice();
    return true;
  };
  bind_path<height>("/get_height", twice);
  bind_path<hashes>("/get_hashes.bin", twice);
  for (auto& method : core_rpc_server_test_access::methods(*normal))
    if (std::string(method.name) == "get_info")
      method = method_entry<request_of_t<info>, response_of_t<info>>(method.name, method.handler_name,
                                                                     method.unrestricted_only, twice);
  const std::string proof = R"({"nonce":1,"extra_nonce":"0000000000000000"})";
  const std::string round = R"({"lane_mask":3,"templates":[")" + member_hex(2) + R"(",")" + member_hex(3) +
                            R"("],"proofs":[)" + proof + "," + proof + "]}";
  const std::string rounds = R"({"amount_of_blocks":1,"htp_lane_mask":3,"wallet_address":")" +
                             rpc_server_test::fresh_address(FAKECHAIN) + R"("})";
  expect_caught({
      {"/get_height", [&] { (void)json(*normal, "/get_height"); }},
      {"/get_hashes.bin",
       [&] {
         hashes::request_t req{};
         hashes::response_t res{};
         (void)bin<hashes>(*normal, "/get_hashes.bin", req, res);
       }},
      {"get_info", [&] { (void)rpc(*normal, "get_info"); }},
      // A change's checks before its write: the sanity check's count of
      // outputs, the round's lane timing, the first round's template. (Block
      // submission, round import and branch adoption read nothing before it.)
      {"/sendrawtransaction",
       [&] {
         second_snapshot_at(*switching, after::height);
         (void)json(*normal, "/sendrawtransaction", R"({"tx_as_hex":"00"})");
       }},
      {"submit_zeld_mining_round",
       [&] {
         second_snapshot_at(*switching, after::height);
         (void)rpc(*normal, "submit_zeld_mining_round", round);
       }},
      {"generateblocks",
       [&] {
         second_snapshot_at(*switching, after::top);
         (void)rpc(*normal, "generateblocks", rounds);
       }},
      {"/get_info",
       [&] {
         second_snapshot_in_later_try(*switching);
         (void)json(*normal, "/get_info");
       }},
  });

  // The real handlers answer in one snapshot, under the same rule.
  EXPECT_EQ(json(*restricted, "/get_height")["height"].GetUint64(), 2u);
  EXPECT_STREQ(rpc(*restricted, "get_info")["result"]["status"].GetString(), "OK");
}

// A ZMQ method reading the test's store in two snapshots.
BlockchainDB* zmq_store = nullptr;
tesso::byte_slice reads_twice(rpc::DaemonHandler&, const rapidjson::Value& id, const rapidjson::Value&) {
  (void)zmq_store->height();
  (void)zmq_store->height();
  rpc::Message ok;
  ok.status = rpc::Message::STATUS_OK;
  return rpc::FullMessage::getResponse(ok, id);
}
constexpr rpc::handler_entry twice_table[] = {{"reads_twice", reads_twice}};

class ZmqAnswerReads : public zeld_test::daemon_handler_fixture {
 protected:
  zeld_test::test_store* new_store() override { return switching = new switching_store; }
  switching_store* switching = nullptr;
};

TEST_F(ZmqAnswerReads, AMethodReadingTwoSnapshotsIsCaughtThroughTheDispatch) {
  add_block();
  add_block();
  zmq_store = store;
  rpc::DaemonHandler twice(*node, *p2p, false, twice_table);
  expect_caught({
      {"reads_twice", [&] { (void)call(twice, "reads_twice"); }},
      {"get_info",
       [&] {
         second_snapshot_in_later_try(*switching);
         (void)call(*open, "get_info");
       }},
  });
  EXPECT_NE(call(*open, "get_info").find("\"result\""), std::string::npos);
}

}  // namespace
