// The ZMQ publisher over real sockets: the test plays the server thread,
// holding the relay's other end and an XPUB socket on 127.0.0.1 with real
// SUB peers, and pumps subscriptions and relay messages itself.
#include "rpc/zmq_pub.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "logging/log_fixture.h"
#include "rpc/json_test_util.h"
#include "rpc/zmq_pub_test_access.h"
#include "rpc/zmq_test_util.h"

namespace {
using cryptonote::block;
using cryptonote::txpool_event;
using cryptonote::listener::zmq_pub;
using access = cryptonote::listener::zmq_pub_test_access;
using counts = std::vector<std::size_t>;

// The stream's bytes are taken with their length, as nothing here relies on a terminating zero.
std::string text(const tesso::byte_stream& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }
std::string hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// The bytes count up from n, so hash_n(1) is 01 02 03 and so on up to 20 in hex. Different n give
// different hashes, and a payload that mixed up two of them or reversed the bytes would not match.
crypto::hash hash_n(std::uint8_t n) {
  crypto::hash h{};
  for (std::size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<char>(n + i);
  return h;
}

// The result depends on the arguments alone, so two calls with the same ones give blocks with the
// same hash. The height goes into both the timestamp and the miner input, which keeps blocks of
// different heights apart even with equal `prev`.
block make_block(std::uint64_t height, const crypto::hash& prev) {
  block b;
  b.major_version = 16;
  b.minor_version = 16;
  b.timestamp = 1700000000 + height;
  b.prev_id = prev;
  b.miner_tx.set_null();
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(cryptonote::txin_gen{height});
  b.miner_tx.rct_signatures.type = rct::RCTSigNull;
  return b;
}

// Each number is offset from n so that swapped fields show: n = 3 gives blob size 103, weight 203
// and, for version 2, fee 1003. The id is made up and is not the hash of the transaction, so a
// payload holding it must have taken it from the event.
txpool_event make_event(std::uint8_t n, bool accepted, std::size_t version = 2) {
  txpool_event e;
  e.tx.set_null();
  e.tx.version = version;
  e.tx.unlock_time = n;
  if (version == 1) {
    e.tx.vin.push_back(cryptonote::txin_gen{n});  // no key inputs: the fee cannot be worked out
  } else {
    e.tx.rct_signatures.type = rct::RCTSigNull;
    e.tx.rct_signatures.txnFee = 1000u + n;
  }
  e.id = hash_n(n);
  e.blob_size = 100u + n;
  e.weight = 200u + n;
  e.broadcast = accepted;
  return e;
}

// ---------------------------------------------------------------- payloads

TEST(ZmqPubPayload, minimal_chain_has_the_first_height_prev_id_and_every_id) {
  const std::vector<block> one{make_block(7, hash_n(1))};
  tesso::byte_stream out;
  cryptonote::listener::json_minimal_chain(out, 7, {one.data(), one.size()});
  EXPECT_EQ(text(out), "{\"first_height\":7,\"first_prev_id\":\"" + hex(hash_n(1)) + "\",\"ids\":[\"" +
                           hex(cryptonote::get_block_hash(one[0])) + "\"]}");

  std::vector<block> two{make_block(7, hash_n(1))};
  // Linked to the first block by its real hash. The payload names just the first block's prev_id,
  // so the second one is seen through its id alone.
  two.push_back(make_block(8, cryptonote::get_block_hash(two[0])));
  tesso::byte_stream both;
  cryptonote::listener::json_minimal_chain(both, 7, {two.data(), two.size()});
  jsontest::parsed p{text(both)};
  ASSERT_EQ(p.doc["ids"].Size(), 2u);
  EXPECT_EQ(p.doc["ids"][1].GetString(), hex(cryptonote::get_block_hash(two[1])));
}

TEST(ZmqPubPayload, full_chain_is_the_array_of_block_objects) {
  std::vector<block> blocks{make_block(3, hash_n(9)), make_block(4, hash_n(10))};
  tesso::byte_stream out;
  cryptonote::listener::json_full_chain(out, 3, {blocks.data(), blocks.size()});
  EXPECT_EQ(text(out), "[" + jsontest::write(blocks[0]) + "," + jsontest::write(blocks[1]) + "]");
}

TEST(ZmqPubPayload, pool_payloads_carry_only_accepted_events) {
  struct pool_case {
    const char* name;
    std::vector<txpool_event> batch;
    std::string minimal;
    std::vector<std::size_t> full;  // indices of the batch written by the full writer
  };
  const std::string id3 = hex(hash_n(3)), id4 = hex(hash_n(4));
  // In the mixed case the refused event sits between two accepted ones, so both a wrong filter and
  // a misplaced comma would show. With no accepted event the payload is still a valid empty array.
  const std::vector<pool_case> cases = {
      {"none accepted", {make_event(1, false), make_event(2, false)}, "[]", {}},
      {"mixed",
       {make_event(3, true), make_event(5, false), make_event(4, true)},
       "[{\"id\":\"" + id3 + "\",\"blob_size\":103,\"weight\":203,\"fee\":1003},{\"id\":\"" + id4 +
           "\",\"blob_size\":104,\"weight\":204,\"fee\":1004}]",
       {0, 2}},
      {"fee unknown",
       {make_event(3, true, 1)},
       "[{\"id\":\"" + id3 + "\",\"blob_size\":103,\"weight\":203,\"fee\":0}]",
       {0}},
  };
  for (const pool_case& c : cases) {
    SCOPED_TRACE(c.name);
    const tesso::span<const txpool_event> events{c.batch.data(), c.batch.size()};
    tesso::byte_stream minimal, full;
    // Both writers are given the whole batch, refused events included; leaving those out is their
    // own work.
    cryptonote::listener::json_minimal_txpool(minimal, events);
    cryptonote::listener::json_full_txpool(full, events);
    EXPECT_EQ(text(minimal), c.minimal);
    std::string expected_full = "[";
    // A length above 1 means that something already follows the opening bracket, so a comma is
    // due. For indices 0 and 2 this builds the bracket, the first transaction, a comma and the
    // third one.
    for (std::size_t i : c.full)
      expected_full += (expected_full.size() > 1 ? "," : "") + jsontest::write(c.batch[i].tx);
    EXPECT_EQ(text(full), expected_full + "]");
  }
}

TEST(ZmqPubPayload, miner_data_keys_difficulty_and_backlog) {
  const crypto::hash prev = hash_n(20), seed = hash_n(40);
  tesso::byte_stream out;
  cryptonote::listener::json_miner_data(out, 16, 1234, prev, seed, 1, 300000, 5555, {});
  EXPECT_EQ(text(out), "{\"major_version\":16,\"height\":1234,\"prev_id\":\"" + hex(prev) + "\",\"seed_hash\":\"" +
                           hex(seed) +
                           "\",\"difficulty\":\"0x1\",\"median_weight\":300000,\"already_generated_coins\":5555,"
                           "\"tx_backlog\":[]}");

  struct diff_case {
    cryptonote::difficulty_type value;
    const char* text;
  };
  // Two to the power 64 is the first difficulty that needs more than 64 bits. It must come out as
  // a 1 and sixteen zeros, which fails if the upper part is dropped or the lower part loses its
  // leading zeros. One less is sixteen f digits, the largest value that fits in 64 bits.
  const cryptonote::difficulty_type two_64 = cryptonote::difficulty_type(1) << 64;
  for (const diff_case& c : {diff_case{0, "0x0"}, diff_case{255, "0xff"}, diff_case{two_64, "0x10000000000000000"},
                             diff_case{two_64 - 1, "0xffffffffffffffff"}}) {
    tesso::byte_stream s;
    cryptonote::listener::json_miner_data(s, 1, 0, prev, seed, c.value, 0, 0, {});
    jsontest::parsed p{text(s)};
    EXPECT_EQ(std::string(p.doc["difficulty"].GetString()), c.text);
  }

  cryptonote::tx_block_template_backlog_entry entry;
  entry.id = hash_n(60);
  entry.weight = 1500;
  entry.fee = 42;
  tesso::byte_stream with_backlog;
  // The version is the largest a byte can hold and must be written as the number 255, not as a
  // character or a negative value. The same entry is passed twice and must appear twice, since the
  // backlog is written as given.
  cryptonote::listener::json_miner_data(with_backlog, 255, 0, prev, seed, 1, 0, 0, {entry, entry});
  jsontest::parsed p{text(with_backlog)};
  EXPECT_EQ(p.doc["major_version"].GetInt(), 255);
  ASSERT_EQ(p.doc["tx_backlog"].Size(), 2u);
  EXPECT_EQ(std::string(p.doc["tx_backlog"][0]["id"].GetString()), hex(entry.id));
  EXPECT_EQ(p.doc["tx_backlog"][0]["weight"].GetUint64(), 1500u);
  EXPECT_EQ(p.doc["tx_backlog"][0]["fee"].GetUint64(), 42u);
}

// ---------------------------------------------------------------- sockets

// The server's half: the relay's bound end and the XPUB socket, with the
// publisher on the same context.
class ZmqPubTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,net.zmq:DEBUG", true);
    pub = std::make_shared<zmq_pub>(ctx.get());
    ASSERT_EQ(0, zmq_bind(relay.get(), cryptonote::rpc::ZmqServer::relay_endpoint));
    // The system picks a free port, and the address is then read back from the socket for the
    // peers to use.
    ASSERT_EQ(0, zmq_bind(xpub.get(), "tcp://127.0.0.1:*"));
    endpoint = zmqtest::last_endpoint(xpub.get());
    // With no linger, closing a socket drops unsent messages. Otherwise ending the context could
    // wait for peers that will not read them.
    for (void* s : {relay.get(), xpub.get()}) zmq_setsockopt(s, ZMQ_LINGER, &no_linger, sizeof(no_linger));
  }
  // The publisher has a socket on this context too, and ending a context blocks until its sockets
  // are closed. All three holders are therefore let go here, before the members are destroyed.
  void TearDown() override {
    pub.reset();
    relay.reset();
    xpub.reset();
    LogFixture::TearDown();
  }

  // A SUB peer with `prefixes`; returns once the XPUB socket reported each
  // and the publisher applied it.
  std::unique_ptr<zmqtest::client> subscriber(std::vector<std::string> prefixes) {
    auto sub = std::make_unique<zmqtest::client>(ZMQ_SUB);
    // Set before connecting, so the peer sends its prefixes as soon as the connection is up.
    for (const std::string& p : prefixes) zmq_setsockopt(sub->socket.get(), ZMQ_SUBSCRIBE, p.data(), p.size());
    EXPECT_TRUE(sub->connect(endpoint));
    // By default an XPUB socket reports a prefix when its first subscriber arrives and stays
    // silent about further ones. A prefix that another peer already holds, or one listed twice,
    // would make this wait run out, so prefixes must be new to the socket within a test.
    for (std::size_t i = 0; i < prefixes.size(); ++i) pump_subscription();
    return sub;
  }
  void pump_subscription() {
    zmq_pollitem_t item{xpub.get(), 0, ZMQ_POLLIN, 0};
    // The wait of up to five seconds is for the peer's connection. Once the poll reports a
    // message, the receive below need not block.
    ASSERT_EQ(1, zmq_poll(&item, 1, 5000)) << "no subscription message";
    expect<std::string> message = net::zmq::receive(xpub.get(), ZMQ_DONTWAIT);
    ASSERT_TRUE(message);
    pub->sub_request(*message);
  }
  // Runs relay_to_pub for every message the relay holds; their results in order.
  std::vector<bool> pump_relay() {
    std::vector<bool> out;
    zmq_pollitem_t item{relay.get(), 0, ZMQ_POLLIN, 0};
    while (zmq_poll(&item, 1, 0) == 1) out.push_back(pub->relay_to_pub(relay.get(), xpub.get()));
    return out;
  }
  // What `sub` receives within `ms`, one string per message, each checked to be a single frame.
  static std::vector<std::string> received(zmqtest::client& sub, int ms = 300) {
    std::vector<std::string> out;
    zmq_pollitem_t item{sub.socket.get(), 0, ZMQ_POLLIN, 0};
    while (zmq_poll(&item, 1, ms) == 1) {
      zmq_msg_t msg;
      zmq_msg_init(&msg);
      if (zmq_msg_recv(&msg, sub.socket.get(), 0) < 0) break;
      EXPECT_FALSE(zmq_msg_more(&msg)) << "a publication is one frame";
      out.emplace_back(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
      zmq_msg_close(&msg);
    }
    return out;
  }
  // Cut at the first colon, since the JSON behind it has colons of its own.
  static std::string topic_of(const std::string& message) { return message.substr(0, message.find(':')); }
  static std::vector<std::string> topics(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const std::string& m : messages) out.push_back(topic_of(m));
    return out;
  }
  // Without a colon the search gives npos, adding 1 wraps it to 0, and the whole message is
  // returned.
  static std::string payload_of(const std::string& message) { return message.substr(message.find(':') + 1); }

  // Reads the records without removing them, so errors add up over a test until capture->take()
  // clears them.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->records)
      if (r.level == el::Level::Error && r.logger == "net.zmq") out.push_back(r.message);
    return out;
  }
  // The message must go on beyond the prefix, so a line that lacks its cause does not pass. The
  // cause itself is left open.
  bool logged_prefix(const std::string& prefix) {
    for (const std::string& e : errors())
      if (e.compare(0, prefix.size(), prefix) == 0 && e.size() > prefix.size()) return true;
    return false;
  }

  // Returns how many messages went to the relay: 2 when both chain topics have subscribers, 1 for
  // one of them, 0 for none.
  std::size_t chain_event(const std::vector<block>& list, std::uint64_t height = 10) {
    return pub->send_chain_main(height, {list.data(), list.size()});
  }
  std::size_t miner_event() { return pub->send_miner_data(16, 11, hash_n(1), hash_n(2), 1, 300000, 77, {}); }

  const int no_linger = 0;
  // Declared before the sockets, so it is built before them and destroyed after them.
  net::zmq::context ctx{zmq_init(1)};
  std::shared_ptr<zmq_pub> pub;
  net::zmq::socket relay{zmq_socket(ctx.get(), ZMQ_PAIR)};
  net::zmq::socket xpub{zmq_socket(ctx.get(), ZMQ_XPUB)};
  std::string endpoint;
  const std::vector<block> blocks{make_block(10, hash_n(5))};
};

TEST_F(ZmqPubTest, subscription_messages_count_on_the_matching_topics) {
  struct sub_case {
    std::string message;
    bool applied;
    counts after;  // from all counts at 1
  };
  // The first byte of a subscription message is 1 to subscribe and 0 to unsubscribe, and the rest
  // is the prefix. The braces matter: they build a string of one zero byte, where a plain literal
  // would give an empty one.
  const std::string sub{'\x01'}, unsub{'\x00'};
  // A message counts on every topic whose name starts with its prefix. "json-full" fits topics 0,
  // 2 and 3, so from all ones it gives 2, 1, 2, 2, 1. An empty prefix fits all five.
  const std::vector<sub_case> cases = {
      {sub, true, {2, 2, 2, 2, 2}},
      {unsub, true, {0, 0, 0, 0, 0}},
      {sub + "json-full", true, {2, 1, 2, 2, 1}},
      {sub + "json-minimal", true, {1, 2, 1, 1, 2}},
      {sub + "json-full-chain_main", true, {2, 1, 1, 1, 1}},
      {sub + "json-full-txpool", true, {1, 1, 1, 2, 1}},
      {unsub + "json-minimal-txpool_add", true, {1, 1, 1, 1, 0}},
      {sub + "j", true, {2, 2, 2, 2, 2}},
      // A prefix longer than every name it starts like, an unknown one, a bad flag, nothing at all.
      {sub + "json-minimal-chain_main:", false, {1, 1, 1, 1, 1}},
      {sub + "json-full-chain_mainx", false, {1, 1, 1, 1, 1}},
      {sub + "xyz", false, {1, 1, 1, 1, 1}},
      {sub + "json-full-chain_main" + std::string(1, '\0'), false, {1, 1, 1, 1, 1}},
      {std::string{'\x02'} + "json-full", false, {1, 1, 1, 1, 1}},
      {std::string{'\x02'}, false, {1, 1, 1, 1, 1}},
      {"", false, {1, 1, 1, 1, 1}},
  };
  for (const sub_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    // Starting at 1 leaves room to see a step both up and down.
    access::set_all(*pub, 1);
    // Clears the error of the case before, so that errors() below holds this case's alone.
    capture->take();
    EXPECT_EQ(c.applied, pub->sub_request(c.message));
    EXPECT_EQ(c.after, access::counts(*pub));
    EXPECT_EQ(c.applied ? std::vector<std::string>{} : std::vector<std::string>{"Invalid ZMQ/Sub message"}, errors());
  }
}

TEST_F(ZmqPubTest, counts_saturate_and_stop_at_zero) {
  const std::string sub = std::string{'\x01'} + "json-full-miner_data";
  const std::string unsub = std::string{'\x00'} + "json-full-miner_data";
  // The count is already 0. The message is still accepted as well formed, and the count stays
  // there instead of wrapping round to the largest value.
  EXPECT_TRUE(pub->sub_request(unsub));
  EXPECT_EQ((counts{0, 0, 0, 0, 0}), access::counts(*pub));
  EXPECT_TRUE(pub->sub_request(sub));
  EXPECT_TRUE(pub->sub_request(sub));
  EXPECT_TRUE(pub->sub_request(unsub));
  // The count went 0, 0, 1, 2 and back to 1, so two subscribers to the same prefix are counted
  // separately.
  EXPECT_EQ((counts{0, 0, 1, 0, 0}), access::counts(*pub));

  const std::size_t max = std::numeric_limits<std::size_t>::max();
  access::set_all(*pub, max);
  // A count at the top stays there, as wrapping to 0 would silence a topic that still has
  // subscribers. The next unsubscribe steps down from the top as usual.
  EXPECT_TRUE(pub->sub_request(std::string{'\x01'}));
  EXPECT_EQ((counts{max, max, max, max, max}), access::counts(*pub));
  EXPECT_TRUE(pub->sub_request(std::string{'\x00'}));
  EXPECT_EQ((counts{max - 1, max - 1, max - 1, max - 1, max - 1}), access::counts(*pub));
}

TEST_F(ZmqPubTest, minimal_subscriber_gets_one_frame_with_the_topic_and_the_block) {
  auto sub = subscriber({"json-minimal-chain_main"});
  EXPECT_EQ((counts{0, 1, 0, 0, 0}), access::counts(*pub));

  EXPECT_EQ(1u, chain_event(blocks));
  EXPECT_EQ(std::vector<bool>{true}, pump_relay());
  const std::vector<std::string> got = received(*sub);
  ASSERT_EQ(1u, got.size());
  // The topic name has 23 characters, and the colon is the 24th.
  EXPECT_EQ(got[0].substr(0, 24), "json-minimal-chain_main:");
  jsontest::parsed p{payload_of(got[0])};
  EXPECT_EQ(p.doc["first_height"].GetUint64(), 10u);
  EXPECT_EQ(std::string(p.doc["first_prev_id"].GetString()), hex(hash_n(5)));
  ASSERT_EQ(p.doc["ids"].Size(), 1u);
  EXPECT_EQ(std::string(p.doc["ids"][0].GetString()), hex(cryptonote::get_block_hash(blocks[0])));
  EXPECT_TRUE(errors().empty());
}

TEST_F(ZmqPubTest, full_prefix_gets_every_full_topic_and_no_minimal_one) {
  auto full = subscriber({"json-full"});
  auto every = subscriber({""});
  // The prefix "json-full" adds one to topics 0, 2 and 3, and the empty prefix adds one to all
  // five.
  EXPECT_EQ((counts{2, 1, 2, 2, 1}), access::counts(*pub));

  EXPECT_EQ(2u, chain_event(blocks));
  EXPECT_EQ(1u, miner_event());
  // The pool batch counts as 1 although two topics take it, because a single signal goes through
  // the relay and the payloads are made when it is read. So 2 + 1 + 1 gives the four relay results
  // below, while the second peer gets five messages.
  EXPECT_EQ(1u, pub->send_txpool_add({make_event(3, true)}));
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), pump_relay());

  const std::vector<std::string> to_full = received(*full);
  EXPECT_EQ((std::vector<std::string>{"json-full-chain_main", "json-full-miner_data", "json-full-txpool_add"}),
            topics(to_full));
  // The full message of an event comes before its minimal one; order across events is kept.
  EXPECT_EQ((std::vector<std::string>{"json-full-chain_main", "json-minimal-chain_main", "json-full-miner_data",
                                      "json-full-txpool_add", "json-minimal-txpool_add"}),
            topics(received(*every)));
  ASSERT_EQ(3u, to_full.size());
  EXPECT_EQ(payload_of(to_full[0]), "[" + jsontest::write(blocks[0]) + "]");
  EXPECT_EQ(payload_of(to_full[2]), "[" + jsontest::write(make_event(3, true).tx) + "]");
}

TEST_F(ZmqPubTest, nothing_is_built_or_relayed_without_subscribers) {
  auto sub = subscriber({"json-full-miner_data"});  // a subscriber, but not to chain or pool topics
  const std::vector<block> fresh{make_block(10, hash_n(5))};
  // A block remembers its hash once it has been worked out, and the minimal payload needs that
  // hash. A block still without one after the call shows that the payload was not built, which the
  // return value alone could not tell.
  ASSERT_FALSE(fresh[0].is_hash_valid());
  EXPECT_EQ(0u, chain_event(fresh));
  EXPECT_FALSE(fresh[0].is_hash_valid()) << "the minimal payload was built";
  EXPECT_EQ(0u, pub->send_txpool_add({make_event(1, true)}));
  EXPECT_EQ(0u, access::queued(*pub));

  // Every topic now has a subscriber, so the zeros below come from the empty input and not from
  // missing subscribers.
  access::set_all(*pub, 1);
  EXPECT_EQ(0u, chain_event({})) << "an empty block list";
  EXPECT_EQ(0u, pub->send_txpool_add({})) << "an empty batch";
  EXPECT_TRUE(pump_relay().empty());
  EXPECT_TRUE(received(*sub).empty());
}

TEST_F(ZmqPubTest, pool_batches_publish_at_relay_time) {
  auto sub = subscriber({"json-full-txpool_add", "json-minimal-txpool_add"});

  // No accepted event: still one publication per topic, each an empty array.
  EXPECT_EQ(1u, pub->send_txpool_add({make_event(1, false)}));
  // The batch waits inside the publisher, and just a signal has gone to the relay.
  EXPECT_EQ(1u, access::queued(*pub));
  EXPECT_EQ(std::vector<bool>{true}, pump_relay());
  EXPECT_EQ((std::vector<std::string>{"json-full-txpool_add:[]", "json-minimal-txpool_add:[]"}), received(*sub));

  // The last pool subscriber goes between queueing and relaying.
  EXPECT_EQ(1u, pub->send_txpool_add({make_event(2, true)}));
  // This prefix fits all five names and takes the two pool counts from 1 to 0. The peer's own
  // socket stays subscribed, so anything published would still reach it; its silence shows that
  // the publisher looked at the counts again when relaying. The batch is removed from the queue
  // all the same.
  EXPECT_TRUE(pub->sub_request(std::string{'\x00'} + "json-"));
  EXPECT_EQ(std::vector<bool>{true}, pump_relay());
  EXPECT_EQ(0u, access::queued(*pub));
  EXPECT_TRUE(received(*sub).empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(ZmqPubTest, relay_forwards_other_messages_and_refuses_a_lone_signal) {
  auto sub = subscriber({""});
  // Sending through the publisher's own end puts raw messages on the relay that its send methods
  // would not produce.
  net::zmq::socket& ours = access::relay(*pub);

  ASSERT_TRUE(net::zmq::send(tesso::byte_slice{std::string{"json-full-chain_main:[1]"}}, ours.get(), 0));
  ASSERT_TRUE(net::zmq::send(tesso::byte_slice{std::string{"tx_signal"}}, ours.get(), 0));  // nothing queued
  // The signal is matched as a whole. With one more letter the message is an ordinary one and is
  // forwarded as it stands, whereas the lone signal gives false and does not reach the subscriber.
  ASSERT_TRUE(net::zmq::send(tesso::byte_slice{std::string{"tx_signalx"}}, ours.get(), 0));
  EXPECT_EQ((std::vector<bool>{true, false, true}), pump_relay());
  EXPECT_EQ((std::vector<std::string>{"json-full-chain_main:[1]", "tx_signalx"}), received(*sub));

  // Nothing to read.
  EXPECT_FALSE(pub->relay_to_pub(relay.get(), xpub.get()));
  EXPECT_TRUE(logged_prefix("Error relaying ZMQ/Pub: "));
}

TEST_F(ZmqPubTest, relay_send_failures_drop_the_message_or_the_batch) {
  // A PAIR socket without a peer refuses every non-blocking send.
  access::relay(*pub).reset(zmq_socket(ctx.get(), ZMQ_PAIR));
  zmq_setsockopt(access::relay(*pub).get(), ZMQ_LINGER, &no_linger, sizeof(no_linger));
  // With subscribers on every topic, a result of 0 can come from nothing but the failed send.
  access::set_all(*pub, 1);

  EXPECT_EQ(0u, chain_event(blocks));
  EXPECT_EQ(0u, miner_event());
  EXPECT_EQ(0u, pub->send_txpool_add({make_event(1, true)}));
  // The batch must go when its signal could not be sent. If it stayed, the next signal would
  // publish this old batch in place of its own.
  EXPECT_EQ(0u, access::queued(*pub));

  const std::string again = net::zmq::make_error_code(EAGAIN).message();
  // The chain event fails twice, since the minimal message is still tried after the full one. The
  // miner data and the pool batch fail once each, which makes four lines.
  EXPECT_EQ((std::vector<std::string>{
                "Failed to send ZMQ/Pub message: " + again, "Failed to send ZMQ/Pub message: " + again,
                "Failed to send ZMQ/Pub message: " + again, "ZMQ/Pub failure, relay queue error: " + again}),
            errors());
}

TEST_F(ZmqPubTest, callbacks_reach_the_publisher_until_it_is_gone) {
  auto sub = subscriber({""});
  // The callbacks are made from the shared pointer but do not keep the publisher alive, as the
  // second half of the test relies on.
  const zmq_pub::chain_main chain{pub};
  const zmq_pub::miner_data miner{pub};
  const zmq_pub::txpool_add pool{pub};
  chain(10, {blocks.data(), blocks.size()});
  miner(16, 11, hash_n(1), hash_n(2), 1, 300000, 77, {});
  pool({make_event(3, true)});
  // Two chain messages, one for the miner data and one pool signal cross the relay. The signal
  // turns into two publications, hence five for the subscriber.
  EXPECT_EQ(4u, pump_relay().size());
  EXPECT_EQ(5u, received(*sub).size());

  // This drops the last owner, so from here the callbacks must find the publisher gone and log it
  // instead of using it.
  pub.reset();
  capture->take();
  chain(10, {blocks.data(), blocks.size()});
  miner(16, 11, hash_n(1), hash_n(2), 1, 300000, 77, {});
  pool({make_event(3, true)});
  const std::string gone = "Unable to send ZMQ/Pub - ZMQ server destroyed";
  EXPECT_EQ((std::vector<std::string>{gone, gone, gone}), errors());
  std::size_t lines = 0;
  // Counts lines of every level, while errors() sees errors alone. Three in all means that each
  // call logged its one line and nothing else.
  for (const auto& r : capture->records) lines += r.logger == "net.zmq";
  EXPECT_EQ(3u, lines);
}

// The end mark goes behind what was handed over; what comes after it is
// dropped with a line, since no server thread would relay it.
TEST_F(ZmqPubTest, the_end_mark_follows_every_event_handed_over_and_nothing_follows_it) {
  auto sub = subscriber({"json-minimal-chain_main", "json-minimal-txpool_add"});
  EXPECT_EQ(1u, chain_event(blocks, 10));
  EXPECT_EQ(1u, pub->send_txpool_add({make_event(1, true)}));
  EXPECT_EQ(1u, chain_event(blocks, 11));
  EXPECT_TRUE(pub->close_relay());
  EXPECT_TRUE(pub->close_relay()) << "a second stop finds the relay ended";
  EXPECT_EQ(0u, chain_event(blocks, 12));
  EXPECT_EQ(0u, pub->send_txpool_add({make_event(2, true)}));
  // Ending the relay stops new events at once, but the relay counts as closed when the end mark is
  // read from it, after all that was sent before.
  EXPECT_FALSE(pub->relay_closed());

  // Two chain messages, the pool signal and one end mark. The second close_relay() added no mark,
  // and the two refused events left nothing behind.
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), pump_relay());
  EXPECT_TRUE(pub->relay_closed());
  const std::vector<std::string> got = received(*sub);
  EXPECT_EQ((std::vector<std::string>{"json-minimal-chain_main", "json-minimal-txpool_add", "json-minimal-chain_main"}),
            topics(got));
  ASSERT_EQ(got.size(), 3u);
  // The last publication is the event of height 11, so the one of height 12, sent after the mark,
  // did not slip through.
  EXPECT_EQ(jsontest::parsed{payload_of(got[2])}.doc["first_height"].GetUint64(), 11u);
  const std::string stopping = "Unable to send ZMQ/Pub - ZMQ server stopping";
  EXPECT_EQ((std::vector<std::string>{stopping, stopping}), errors());
}

TEST(ZmqPubConstruction, null_context_is_refused) {
  // Caught by hand so that the text can be compared as well as the type. Reaching FAIL means that
  // the constructor accepted the null context.
  try {
    zmq_pub pub{nullptr};
    FAIL() << "constructed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("ZMQ context cannot be NULL", e.what());
  }
}

}  // namespace
