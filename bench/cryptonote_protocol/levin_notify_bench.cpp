// One fluff batch of 10 transactions of 2 KiB queued for 12 connections and
// flushed at once, through a registry whose connections write to memory.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_protocol/levin_notify.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "tesso/levin_test_support.h"

namespace {

using p2p_context_t = nodetool::p2p_connection_context_t<cryptonote::cryptonote_connection_context>;

struct quiet_core final : cryptonote::i_core_events {
  std::uint64_t get_current_blockchain_height() const override { return 1; }
  bool is_synchronized() const override { return true; }
  void on_transactions_relayed(tesso::span<const cryptonote::blobdata>, cryptonote::relay_method) override {}
};

// The handler is given the address of the endpoint beside it, so a peer must stay where it was
// built; the benchmark holds each one by unique_ptr for that. Members are destroyed in reverse
// order, so the handler goes before its endpoint and context.
struct memory_peer {
  memory_peer(cryptonote::levin::connections& registry, std::uint8_t n) {
    context.m_connection_id = boost::uuids::uuid{{n, 1}};
    handler = std::make_unique<levin_test::handler_t<p2p_context_t>>(&endpoint, registry, context);
    handler->register_connection();
  }
  levin_test::loop_endpoint endpoint;
  p2p_context_t context;
  std::unique_ptr<levin_test::handler_t<p2p_context_t>> handler;
};

// Polling runs what is ready without waiting, so a timer that has not expired stays pending. A
// context that runs out of work stops, and needs restart() before it polls again; the loop ends
// once a poll runs nothing.
void pump(boost::asio::io_context& io) {
  io.restart();
  while (io.poll() != 0) io.restart();
}

void BM_fluff_batch_to_12_connections(benchmark::State& state) {
  boost::asio::io_context io;
  quiet_core core;
  levin_test::commands<p2p_context_t> cmd;
  auto registry = std::make_shared<cryptonote::levin::connections>();
  registry->set_commands_handler(&cmd);
  std::vector<std::unique_ptr<memory_peer>> peers;
  for (std::uint8_t i = 0; i < 12; ++i) peers.push_back(std::make_unique<memory_peer>(*registry, i + 1));

  cryptonote::levin::notify relay{io, registry, {}, tesso::net_utils::zone::public_, false, core};
  for (const auto& peer : peers) relay.on_handshake_complete(peer->context.m_connection_id, peer->context.m_is_income);
  pump(io);

  std::vector<std::string> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(std::string(2048, char('a' + i)));

  for (auto _ : state) {
    // The nil source id matches no peer, since theirs start with the bytes 1 to 12.
    relay.send_txs(batch, boost::uuids::uuid{}, cryptonote::relay_method::fluff);
    pump(io);
    relay.run_fluff();
    pump(io);
    state.PauseTiming();
    // One message per connection means the 10 transactions travelled together. Taking the messages
    // must also empty the endpoint, or the second pass would count 2.
    for (const auto& peer : peers)
      if (peer->endpoint.take_sent().size() != 1) state.SkipWithError("a connection missed the batch");
    state.ResumeTiming();
  }
  // Dropped here, the peers go while the relay, registry and io context still exist.
  peers.clear();
}
BENCHMARK(BM_fluff_batch_to_12_connections)->Unit(benchmark::kMicrosecond);

}  // namespace
