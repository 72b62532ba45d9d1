// The publisher inside a running ZMQ server, fed by the chain manager's own
// notifiers while blocks go through the block path of a test-network chain
// over LMDB in a temporary folder; subscribers are real SUB sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_core/block_path_fixture.h"
#include "rpc/json_test_util.h"
#include "rpc/zmq_pub.h"
#include "rpc/zmq_pub_test_access.h"
#include "rpc/zmq_server.h"
#include "helpers/wait.h"
#include "rpc/zmq_test_util.h"

namespace {
using cryptonote::listener::zmq_pub;
using pub_access = cryptonote::listener::zmq_pub_test_access;

// Every request gets an empty reply. The tests here send no RPC request, so the handler is just
// what the server's constructor asks for.
struct no_requests : cryptonote::rpc::RpcHandler {
  tesso::byte_slice handle(std::string&&) override { return {}; }
};

class ZmqPubChainTest : public zeld_test::block_path_fixture {
 protected:
  void SetUp() override {
    block_path_fixture::SetUp();
    // Applied after the base SetUp, so these levels are the ones in force while a test runs. Error
    // records of net.zmq pass them, and the second test compares those.
    el::Loggers::setCategories("*:WARNING,net.zmq:INFO", true);
    ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", zmqtest::free_port()));
    endpoint = "tcp://127.0.0.1:" + zmqtest::free_port();
    // The braces make a span of one address over `endpoint`.
    std::shared_ptr<zmq_pub> made = server->init_pub<zmq_pub>({&endpoint, 1});
    ASSERT_NE(nullptr, made);
    // Registered before the server thread starts, so the wiring is done by the time anything is
    // served.
    cryptonote::listener::register_notifiers(*chain, made);
    publisher = made;  // as in the daemon, only the server owns it
    server->run();
  }
  void TearDown() override {
    // The server goes first, and the publisher with it, so neither is still running when the base
    // fixture takes the chain down.
    server.reset();
    block_path_fixture::TearDown();
  }

  // A SUB peer with `prefix`, returned once the server thread has counted it.
  std::unique_ptr<zmqtest::client> subscriber(const std::string& prefix, std::size_t topic) {
    auto sub = std::make_unique<zmqtest::client>(ZMQ_SUB);
    zmq_setsockopt(sub->socket.get(), ZMQ_SUBSCRIBE, prefix.data(), prefix.size());
    EXPECT_TRUE(sub->connect(endpoint));
    // A subscription travels to the server thread on its own time. A block added before it is
    // counted would find no subscriber and publish nothing, and the test would then wait for a
    // message that was not sent.
    const bool counted = zeld_test::wait_until([&] {
      // The lock lasts for one poll. A shared pointer kept longer would hold the publisher alive
      // past the server and spoil the expired() check.
      const std::shared_ptr<zmq_pub> pub = publisher.lock();
      return pub && pub_access::counts(*pub)[topic] != 0;
    });
    EXPECT_TRUE(counted) << "subscription to " << prefix << " never counted";
    return sub;
  }

  cryptonote::block add_block() {
    const cryptonote::block b = next_block();
    cryptonote::block_verification_context bvc{};
    EXPECT_TRUE(handle(b, bvc)) << flags(bvc);
    return b;
  }

  static std::string hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

  // Declared ahead of `server`, so it is built before the server that takes it and destroyed after
  // it.
  no_requests handler;
  std::unique_ptr<cryptonote::rpc::ZmqServer> server = std::make_unique<cryptonote::rpc::ZmqServer>(handler);
  std::weak_ptr<zmq_pub> publisher;
  std::string endpoint;
};

TEST_F(ZmqPubChainTest, minimal_chain_subscriber_receives_the_added_block) {
  auto sub = subscriber("json-minimal-chain_main", 1);
  const cryptonote::block b = add_block();

  const std::string got = sub->receive();
  const std::string topic = "json-minimal-chain_main:";
  ASSERT_EQ(topic, got.substr(0, topic.size())) << got;
  jsontest::parsed p{got.substr(topic.size())};
  // The genesis block has height 0, so the first block added has height 1.
  EXPECT_EQ(p.doc["first_height"].GetUint64(), 1u);
  EXPECT_EQ(std::string(p.doc["first_prev_id"].GetString()), hex(b.prev_id));
  ASSERT_EQ(p.doc["ids"].Size(), 1u);
  EXPECT_EQ(std::string(p.doc["ids"][0].GetString()), hex(cryptonote::get_block_hash(b)));
}

TEST_F(ZmqPubChainTest, miner_and_pool_notifiers_publish_and_go_quiet_with_the_server) {
  auto miner = subscriber("json-full-miner_data", 2);
  auto pool = subscriber("json-minimal-txpool_add", 4);

  const cryptonote::block b = add_block();
  const std::string got = miner->receive();
  const std::string topic = "json-full-miner_data:";
  ASSERT_EQ(topic, got.substr(0, topic.size())) << got;
  jsontest::parsed p{got.substr(topic.size())};
  // Miner data describes the block to be mined next: with heights 0 and 1 taken it gives 2, and
  // the block just added is its prev_id.
  EXPECT_EQ(p.doc["height"].GetUint64(), 2u);
  EXPECT_EQ(std::string(p.doc["prev_id"].GetString()), hex(cryptonote::get_block_hash(b)));
  EXPECT_EQ(std::string(p.doc["difficulty"].GetString()), "0x1");
  EXPECT_TRUE(p.doc["tx_backlog"].IsArray());

  cryptonote::txpool_event event;
  event.tx = bare(2);
  event.tx.rct_signatures.type = rct::RCTSigNull;
  // The event has no fee set in it; the 7 expected in the payload comes from here.
  event.tx.rct_signatures.txnFee = 7;
  event.id = m.bytes<crypto::hash>();
  event.blob_size = 90;
  event.weight = 95;
  event.broadcast = true;
  chain->notify_txpool_event({event});
  EXPECT_EQ("json-minimal-txpool_add:[{\"id\":\"" + hex(event.id) + "\",\"blob_size\":90,\"weight\":95,\"fee\":7}]",
            pool->receive());

  // The notifiers outlive the server; the block path goes on without it.
  server.reset();
  EXPECT_TRUE(publisher.expired());
  // Drops what was logged so far, so that the records read below come from the second block alone.
  capture->take();
  add_block();
  EXPECT_EQ(store->height(), 3u);
  std::vector<std::string> zmq_errors;
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "net.zmq" && r.level == el::Level::Error) zmq_errors.push_back(r.message);
  const std::string gone = "Unable to send ZMQ/Pub - ZMQ server destroyed";
  // The block path's pool batch (empty here), the miner data and the block.
  EXPECT_EQ((std::vector<std::string>{gone, gone, gone}), zmq_errors);
}

}  // namespace
