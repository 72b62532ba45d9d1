// Each server opens the read rule's scope where an answer begins: a handler
// that reads the store in two snapshots ends the run at once, named, whether
// a path, a binary path, a JSON-RPC method or a ZMQ method reaches it (the
// console's commands are in the console's tests).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/answer_reads_caught.h"
#include "chain_rpc_fixture.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "rpc/daemon_handler_fixture.h"
#include "rpc/message.h"

namespace {

using namespace cryptonote;
using namespace cryptonote::rpc_dispatch;

using zeld_test::expect_caught;

class HttpAnswerReads : public chain_rpc_test::ChainRpcTest {
 protected:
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
  expect_caught({
      {"/get_height", [&] { (void)json(*normal, "/get_height"); }},
      {"/get_hashes.bin",
       [&] {
         hashes::request_t req{};
         hashes::response_t res{};
         (void)bin<hashes>(*normal, "/get_hashes.bin", req, res);
       }},
      {"get_info", [&] { (void)rpc(*normal, "get_info"); }},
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

class ZmqAnswerReads : public zeld_test::daemon_handler_fixture {};

TEST_F(ZmqAnswerReads, AMethodReadingTwoSnapshotsIsCaughtThroughTheDispatch) {
  add_block();
  add_block();
  zmq_store = store;
  rpc::DaemonHandler twice(*node, *p2p, false, twice_table);
  expect_caught({{"reads_twice", [&] { (void)call(twice, "reads_twice"); }}});
  EXPECT_NE(call(*open, "get_info").find("\"result\""), std::string::npos);
}

}  // namespace
