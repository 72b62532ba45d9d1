#include "cryptonote_protocol/levin_notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "helpers/socket_read.h"
#include "logging/log_fixture.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/levin_test_support.h"

namespace {

using cryptonote::relay_method;
using context_t = nodetool::p2p_connection_context_t<cryptonote::cryptonote_connection_context>;
using node_t = levin_test::node<context_t>;
using boost::uuids::uuid;

constexpr int tx_command = cryptonote::NOTIFY_NEW_TRANSACTIONS::ID;

struct fake_core final : cryptonote::i_core_events {
  struct relayed {
    std::vector<std::string> txs;
    relay_method method;
  };

  std::uint64_t get_current_blockchain_height() const override { return height; }
  bool is_synchronized() const override { return synced; }
  void on_transactions_relayed(tesso::span<const cryptonote::blobdata> txs, relay_method method) override {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back({{txs.begin(), txs.end()}, method});
  }
  std::vector<relayed> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<relayed> out;
    out.swap(calls);
    return out;
  }

  std::uint64_t height = 10;
  bool synced = true;
  std::mutex lock;
  std::vector<relayed> calls;
};

struct tx_body {
  std::vector<std::string> txs;
  bool fluff;
  bool has_fluff_key;
  std::size_t size;
};

tx_body tx_body_of(const std::string& body) {
  cryptonote::NOTIFY_NEW_TRANSACTIONS::request request{};
  const auto bytes = tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (!tesso::serialization::load_t_from_binary(request, bytes)) throw std::runtime_error("bad 2002 body");
  return {request.txs, request.dandelionpp_fluff, body.find("dandelionpp_fluff") != std::string::npos, body.size()};
}

// The 2002 notifications a receiver got so far.
std::vector<tx_body> take_txs(node_t& receiver) {
  std::vector<tx_body> out;
  for (const auto& call : receiver.cmd.take())
    if (call.command == tx_command) out.push_back(tx_body_of(call.body));
  return out;
}

std::size_t pending(node_t& receiver) {
  std::lock_guard<std::mutex> guard(receiver.cmd.lock);
  return receiver.cmd.calls.size();
}

void set_height(node_t& sender, const uuid& id, std::uint64_t height) {
  sender.registry().foreach_connection([&](context_t& context) {
    if (context.m_connection_id == id) context.m_remote_blockchain_height = height;
    return true;
  });
}

uuid incoming_id(node_t& sender) {
  uuid found{};
  sender.registry().foreach_connection([&](context_t& context) {
    if (context.m_is_income) found = context.m_connection_id;
    return true;
  });
  return found;
}

// A peer that only reads: shows the exact bytes the relay writes.
struct raw_peer {
  explicit raw_peer(node_t& sender) {
    acceptor.open(boost::asio::ip::tcp::v4());
    acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    context_t context;
    if (!sender.server.connect("127.0.0.1", std::to_string(acceptor.local_endpoint().port()), 5000, context, "0.0.0.0",
                               tesso::net_utils::ssl_support_t::disabled))
      throw std::runtime_error("raw peer connect failed");
    id = context.m_connection_id;
    acceptor.accept(socket);
  }
  // Short when the relay stopped writing: the comparison then fails, not hangs.
  std::string read(std::size_t n) { return zeld_test::read_within(socket.native_handle(), n).bytes; }

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor{io};
  boost::asio::ip::tcp::socket socket{io};
  uuid id{};
};

class LevinNotify : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.p2p.tx:DEBUG", true);
  }

  std::shared_ptr<cryptonote::levin::connections> registry() {
    return {&sender.registry(), [](cryptonote::levin::connections*) {}};
  }
  // Runs every job and handler that is ready, on this thread.
  void pump() {
    io.restart();
    while (io.poll() != 0) io.restart();
  }
  std::unique_ptr<cryptonote::levin::notify> make(tesso::net_utils::zone zone, bool pad = false,
                                                  tesso::byte_slice noise = {}) {
    auto out = std::make_unique<cryptonote::levin::notify>(io, registry(), std::move(noise), zone, pad, core);
    pump();
    return out;
  }
  // An outgoing connection to `peer` at `height`, handshaken with the notifier.
  uuid add_out(node_t& peer, std::uint64_t height, cryptonote::levin::notify* relay) {
    const uuid id = sender.connect_to(peer).m_connection_id;
    set_height(sender, id, height);
    if (relay) relay->on_handshake_complete(id, false);
    return id;
  }
  uuid add_in(node_t& peer, cryptonote::levin::notify* relay) {
    peer.connect_to(sender);
    uuid id{};
    EXPECT_TRUE(tcp_test::wait_for([&] { return !(id = incoming_id(sender)).is_nil(); }));
    if (relay) relay->on_handshake_complete(id, true);
    return id;
  }
  std::size_t count_logs(const std::string& text) {
    std::size_t n = 0;
    for (const auto& record : capture->take()) n += record.message.find(text) != std::string::npos;
    return n;
  }

  boost::asio::io_context io;
  fake_core core;
  node_t sender;
};

TEST_F(LevinNotify, null_registry_is_refused) {
  try {
    cryptonote::levin::notify relay{io, nullptr, {}, tesso::net_utils::zone::public_, false, core};
    FAIL() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("cryptonote::levin::notify cannot have nullptr p2p argument", e.what());
  }
  cryptonote::levin::notify empty;
  EXPECT_FALSE(empty.send_txs({"a"}, uuid{}, relay_method::fluff));
  const auto status = empty.get_status();
  EXPECT_FALSE(status.noise_enabled || status.channels_full || status.has_outgoing);
}

TEST_F(LevinNotify, batches_that_are_not_relayed) {
  node_t peer;
  auto relay = make(tesso::net_utils::zone::public_);
  add_out(peer, 50, relay.get());
  pump();
  struct refusal {
    std::vector<std::string> txs;
    relay_method method;
    bool result;
  };
  const refusal cases[] = {
      {{}, relay_method::fluff, true},
      {{}, relay_method::local, true},
      {{"a"}, relay_method::none, false},
      {{"a"}, relay_method::block, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, relay->send_txs(c.txs, uuid{}, c.method)) << int(c.method);
    pump();
  }
  relay->run_fluff();
  pump();
  EXPECT_TRUE(core.take().empty());
  EXPECT_FALSE(peer.cmd.wait_calls(1, std::chrono::milliseconds(200)));
}

TEST_F(LevinNotify, fluff_reaches_every_handshaken_connection_but_the_source) {
  node_t out_a, out_b, in_c, source;
  auto relay = make(tesso::net_utils::zone::public_);
  add_out(out_a, 50, relay.get());
  add_out(out_b, 50, relay.get());
  const uuid source_id = add_out(source, 50, relay.get());
  add_in(in_c, relay.get());
  node_t silent;  // connected but never handshaken with the relay
  add_out(silent, 50, nullptr);
  pump();

  // Both batches wait in the strand before it runs: the flush timer is armed
  // by the first and so runs after the second, however late that is.
  ASSERT_TRUE(relay->send_txs({"tx-b", "tx-a"}, source_id, relay_method::fluff));
  ASSERT_TRUE(relay->send_txs({"tx-a", "tx-c"}, source_id, relay_method::fluff));
  pump();
  relay->run_fluff();
  pump();

  for (node_t* peer : {&out_a, &out_b, &in_c}) {
    ASSERT_TRUE(peer->cmd.wait_calls(1));
    const auto got = take_txs(*peer);
    ASSERT_EQ(1u, got.size());
    // Sorted, each blob once, in one message.
    EXPECT_EQ((std::vector<std::string>{"tx-a", "tx-b", "tx-c"}), got[0].txs);
    EXPECT_TRUE(got[0].fluff);
    EXPECT_FALSE(got[0].has_fluff_key);
  }
  EXPECT_FALSE(source.cmd.wait_calls(1, std::chrono::milliseconds(200)));
  EXPECT_TRUE(silent.cmd.take().empty());

  const auto told = core.take();
  ASSERT_EQ(2u, told.size());
  EXPECT_EQ(relay_method::fluff, told[0].method);
  EXPECT_EQ((std::vector<std::string>{"tx-b", "tx-a"}), told[0].txs);

  // A renewed handshake drops the queue; a closed connection is no longer
  // served. Queued together, the strand runs the three in this order and the
  // flush (on its timer or forced) only after them.
  ASSERT_TRUE(relay->send_txs({"tx-d"}, uuid{}, relay_method::fluff));
  relay->on_handshake_complete(source_id, false);
  relay->on_connection_close(incoming_id(sender));
  pump();
  relay->run_fluff();
  pump();
  ASSERT_TRUE(out_a.cmd.wait_calls(1));
  EXPECT_EQ(std::vector<std::string>{"tx-d"}, take_txs(out_a).at(0).txs);
  EXPECT_FALSE(in_c.cmd.wait_calls(1, std::chrono::milliseconds(200)));
  EXPECT_FALSE(source.cmd.wait_calls(1, std::chrono::milliseconds(200)));
}

TEST_F(LevinNotify, fluff_without_connections_tells_nobody) {
  auto relay = make(tesso::net_utils::zone::public_);
  capture->take();
  ASSERT_TRUE(relay->send_txs({"a"}, uuid{}, relay_method::fluff));
  pump();
  EXPECT_EQ(1u, count_logs("Unable to send transaction(s), no available connections"));
  EXPECT_TRUE(core.take().empty());
}

TEST_F(LevinNotify, local_batches_share_one_stem) {
  node_t out_a, out_b, in_c;
  add_out(out_a, 50, nullptr);
  add_out(out_b, 50, nullptr);
  auto relay = make(tesso::net_utils::zone::public_);
  add_in(in_c, relay.get());
  pump();

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(relay->send_txs({"tx-" + std::to_string(i)}, uuid{}, relay_method::local));
    pump();
  }
  ASSERT_TRUE(tcp_test::wait_for([&] { return pending(out_a) + pending(out_b) >= 3; }));
  auto a = take_txs(out_a);
  auto b = take_txs(out_b);
  EXPECT_TRUE(a.empty() != b.empty()) << a.size() << " " << b.size();
  const auto& got = a.empty() ? b : a;
  ASSERT_EQ(3u, got.size());
  for (const auto& body : got) {
    EXPECT_FALSE(body.fluff);
    EXPECT_TRUE(body.has_fluff_key);
  }
  EXPECT_TRUE(in_c.cmd.take().empty());
  const auto told = core.take();
  ASSERT_EQ(3u, told.size());
  for (const auto& call : told) EXPECT_EQ(relay_method::stem, call.method);
}

TEST_F(LevinNotify, fluff_epoch_stems_only_local_batches) {
  node_t out_a, out_b;
  const uuid a = add_out(out_a, 50, nullptr);
  const uuid b = add_out(out_b, 50, nullptr);
  auto relay = make(tesso::net_utils::zone::public_);
  relay->on_handshake_complete(a, false);
  relay->on_handshake_complete(b, false);
  pump();

  bool fluffing = count_logs("Starting new Dandelion++ epoch: fluff") != 0;
  for (int epoch = 0; epoch < 200 && !fluffing; ++epoch) {
    relay->run_epoch();
    pump();
    fluffing = count_logs("Starting new Dandelion++ epoch: fluff") != 0;
  }
  ASSERT_TRUE(fluffing);

  ASSERT_TRUE(relay->send_txs({"own"}, uuid{}, relay_method::local));
  pump();
  ASSERT_TRUE(tcp_test::wait_for([&] { return pending(out_a) + pending(out_b) >= 1; }));
  auto stemmed = take_txs(out_a);
  for (auto& body : take_txs(out_b)) stemmed.push_back(body);
  ASSERT_EQ(1u, stemmed.size());
  EXPECT_FALSE(stemmed[0].fluff);

  ASSERT_TRUE(relay->send_txs({"relayed"}, a, relay_method::forwarded));
  pump();
  relay->run_fluff();
  pump();
  ASSERT_TRUE(out_b.cmd.wait_calls(1));
  const auto fluffed = take_txs(out_b);
  ASSERT_EQ(1u, fluffed.size());
  EXPECT_EQ(std::vector<std::string>{"relayed"}, fluffed[0].txs);
  EXPECT_TRUE(fluffed[0].fluff);

  const auto told = core.take();
  ASSERT_EQ(2u, told.size());
  EXPECT_EQ(relay_method::stem, told[0].method);
  EXPECT_EQ(relay_method::fluff, told[1].method);
}

TEST_F(LevinNotify, failed_stems_fall_back_to_fluff) {
  node_t low, in_c;
  core.height = 100;
  const uuid low_id = add_out(low, 5, nullptr);  // below our height: never a stem
  auto relay = make(tesso::net_utils::zone::public_);
  relay->on_handshake_complete(low_id, false);
  add_in(in_c, relay.get());
  pump();
  capture->take();

  ASSERT_TRUE(relay->send_txs({"tx"}, uuid{}, relay_method::local));
  pump();
  EXPECT_EQ(1u, count_logs("Unable to send transaction(s) via Dandelion++ stem"));
  relay->run_fluff();
  pump();
  for (node_t* peer : {&low, &in_c}) {
    ASSERT_TRUE(peer->cmd.wait_calls(1));
    const auto got = take_txs(*peer);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0].fluff);
  }
  // Only the relay that happened is recorded.
  const auto told = core.take();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(relay_method::fluff, told[0].method);
}

TEST_F(LevinNotify, own_batch_without_connections_becomes_public) {
  auto relay = make(tesso::net_utils::zone::public_);
  capture->take();
  ASSERT_TRUE(relay->send_txs({"own"}, uuid{}, relay_method::local));
  pump();
  EXPECT_EQ(1u, count_logs("Unable to send transaction(s) via Dandelion++ stem"));
  const auto told = core.take();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(relay_method::fluff, told[0].method);
  EXPECT_EQ(std::vector<std::string>{"own"}, told[0].txs);
}

TEST_F(LevinNotify, stem_targets_follow_the_height) {
  struct height_case {
    bool synced;
    std::uint64_t core_height;
    std::vector<std::uint64_t> peers;
    const char* want;
  };
  const height_case cases[] = {
      {false, 1, {5, 9, 7, 8}, "Found 3 out connections having height >= 7"},
      {false, 1, {5, 9, 7}, "Found 2 out connections having height >= 7"},
      {false, 8, {5, 9, 7, 6}, "Found 1 out connections having height >= 8"},
      {true, 6, {5, 9, 7, 8}, "Found 3 out connections having height >= 6"},
      {false, 42, {}, "Found 0 out connections having height >= 42"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<node_t>> peers;
    core.synced = c.synced;
    core.height = c.core_height;
    for (auto height : c.peers) {
      peers.push_back(std::make_unique<node_t>(1));
      add_out(*peers.back(), height, nullptr);
    }
    capture->take();
    auto relay = make(tesso::net_utils::zone::public_);
    EXPECT_EQ(1u, count_logs(c.want)) << c.want;
    relay.reset();
    pump();
    peers.clear();
    EXPECT_TRUE(tcp_test::wait_for([&] { return sender.registry().get_connections_count() == 0; }));
  }
}

TEST_F(LevinNotify, anonymity_zone_without_noise_fluffs_to_outgoing_only) {
  node_t out_a, in_c;
  auto relay = make(tesso::net_utils::zone::tor);
  add_out(out_a, 50, relay.get());
  add_in(in_c, relay.get());
  pump();
  const auto status = relay->get_status();
  EXPECT_FALSE(status.noise_enabled);
  EXPECT_FALSE(status.channels_full);
  EXPECT_TRUE(status.has_outgoing);
  EXPECT_EQ(0u, count_logs("Starting new Dandelion++ epoch"));

  ASSERT_TRUE(relay->send_txs({"tx"}, uuid{}, relay_method::local));
  relay->new_out_connection();  // nothing to refresh without noise
  pump();
  relay->run_fluff();
  pump();
  ASSERT_TRUE(out_a.cmd.wait_calls(1));
  const auto got = take_txs(out_a);
  ASSERT_EQ(1u, got.size());
  EXPECT_TRUE(got[0].fluff);
  EXPECT_FALSE(in_c.cmd.wait_calls(1, std::chrono::milliseconds(200)));
  const auto told = core.take();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(relay_method::local, told[0].method);
}

TEST_F(LevinNotify, padded_bodies_end_near_a_kilobyte_boundary) {
  node_t out_a;
  const uuid a = add_out(out_a, 50, nullptr);
  auto relay = make(tesso::net_utils::zone::public_, true);
  relay->on_handshake_complete(a, false);
  pump();
  for (std::size_t size : {1u, 100u, 1000u, 1021u, 3000u, 20000u}) {
    for (auto method : {relay_method::local, relay_method::fluff}) {
      ASSERT_TRUE(relay->send_txs({std::string(size, 'x'), std::string(size / 2 + 1, 'y')}, uuid{}, method));
      pump();
      relay->run_fluff();
      pump();
      ASSERT_TRUE(out_a.cmd.wait_calls(1));
      const auto got = take_txs(out_a);
      ASSERT_EQ(1u, got.size());
      const std::size_t off = got[0].size % 1024;
      EXPECT_TRUE(off <= 8 || off >= 1016) << size << " gives " << got[0].size;
      EXPECT_EQ(std::string(size, 'x'), got[0].txs.at(0));
    }
  }
}

class LevinNoise : public LevinNotify {
 protected:
  static constexpr std::size_t noise_size = 3072;
  tesso::byte_slice noise() { return tesso::levin::make_noise_notify(noise_size); }
  std::string noise_bytes() { return levin_test::to_string(noise()); }
};

TEST_F(LevinNoise, channels_carry_fragments_in_place_of_noise) {
  raw_peer peer_a{sender}, peer_b{sender};
  set_height(sender, peer_a.id, 50);
  set_height(sender, peer_b.id, 50);
  auto relay = make(tesso::net_utils::zone::i2p, false, noise());
  pump();
  const auto status = relay->get_status();
  EXPECT_TRUE(status.noise_enabled);
  EXPECT_TRUE(status.channels_full);
  EXPECT_TRUE(status.has_outgoing);

  relay->run_stems();
  pump();
  EXPECT_EQ(noise_bytes(), peer_a.read(noise_size));
  EXPECT_EQ(noise_bytes(), peer_b.read(noise_size));

  // About two frames of transaction; stem is refused here and goes as local.
  capture->take();
  ASSERT_TRUE(relay->send_txs({std::string(4000, 'T')}, uuid{}, relay_method::stem));
  pump();
  EXPECT_EQ(1u, count_logs("Dandelion++ stem not supported over noise networks"));
  std::string got_a, got_b;
  for (int frame = 0; frame < 2; ++frame) {
    relay->run_stems();
    pump();
    got_a += peer_a.read(noise_size);
    got_b += peer_b.read(noise_size);
  }
  EXPECT_EQ(got_a, got_b);
  // Each frame is a fragment header and a piece of the whole 2002 message.
  std::string inner;
  for (std::size_t at = 0; at < got_a.size(); at += noise_size)
    inner += got_a.substr(at + sizeof(levin_test::levin_header), noise_size - sizeof(levin_test::levin_header));
  const auto head = levin_test::read_header(inner);
  // Read by value: the header is packed, and EXPECT_EQ binds references.
  const std::uint32_t command = head.command;
  EXPECT_EQ(std::uint32_t(tx_command), command);
  ASSERT_GE(inner.size(), sizeof(head) + head.body_size);
  const auto body = tx_body_of(inner.substr(sizeof(head), head.body_size));
  EXPECT_EQ(std::vector<std::string>{std::string(4000, 'T')}, body.txs);
  EXPECT_FALSE(body.fluff);

  relay->run_stems();
  pump();
  EXPECT_EQ(noise_bytes(), peer_a.read(noise_size));
  EXPECT_EQ(noise_bytes(), peer_b.read(noise_size));

  const auto told = core.take();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(relay_method::local, told[0].method);
}

TEST_F(LevinNoise, oversized_and_unroutable_batches) {
  auto relay = make(tesso::net_utils::zone::tor, false, noise());
  EXPECT_FALSE(relay->get_status().channels_full);
  EXPECT_FALSE(relay->get_status().has_outgoing);
  capture->take();

  EXPECT_FALSE(relay->send_txs({std::string(20 * noise_size, 'x')}, uuid{}, relay_method::local));
  pump();
  EXPECT_EQ(1u, count_logs("notify::send_txs provided message exceeding covert fragment size"));

  // No channel has a connection: dropped, and only channel 0 says so.
  EXPECT_TRUE(relay->send_txs({"tx"}, uuid{}, relay_method::fluff));
  pump();
  EXPECT_EQ(1u, count_logs("Unable to send transaction(s) to tor - no available outbound connections"));
  EXPECT_TRUE(core.take().empty());

  // A new outgoing peer fills a channel.
  raw_peer peer{sender};
  set_height(sender, peer.id, 50);
  relay->new_out_connection();
  pump();
  EXPECT_TRUE(relay->get_status().has_outgoing);
  EXPECT_FALSE(relay->get_status().channels_full);
  relay->run_stems();
  pump();
  EXPECT_EQ(noise_bytes(), peer.read(noise_size));
}

}  // namespace

namespace {

TEST_F(LevinNoise, failed_send_moves_the_channel_to_a_spare_peer) {
  raw_peer peer_a{sender}, peer_b{sender};
  set_height(sender, peer_a.id, 50);
  set_height(sender, peer_b.id, 50);
  auto relay = make(tesso::net_utils::zone::i2p, false, noise());
  raw_peer spare{sender};
  set_height(sender, spare.id, 50);

  sender.registry().close(peer_a.id);
  ASSERT_TRUE(tcp_test::wait_for([&] { return sender.registry().get_connections_count() == 2; }));
  relay->run_stems();  // the send to peer_a fails and the channel is refreshed
  pump();
  EXPECT_EQ(noise_bytes(), peer_b.read(noise_size));
  relay->run_stems();
  pump();
  EXPECT_EQ(noise_bytes(), spare.read(noise_size));
  EXPECT_EQ(noise_bytes(), peer_b.read(noise_size));
  EXPECT_TRUE(relay->get_status().channels_full);
}

}  // namespace
