// What a new block costs the thread that adds it once the publisher is
// attached: send_chain_main for a block of 100 transactions, with nobody
// subscribed and with one minimal-chain subscriber. The relay's other end is
// drained in the loop, as the server thread would.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "net/zmq.h"
#include "rpc/zmq_pub.h"
#include "rpc/zmq_server.h"

namespace {
using cryptonote::listener::zmq_pub;

struct pub_rig {
  pub_rig() {
    pub = std::make_shared<zmq_pub>(ctx.get());
    const int linger = 0;
    zmq_setsockopt(relay.get(), ZMQ_LINGER, &linger, sizeof(linger));
    zmq_bind(relay.get(), cryptonote::rpc::ZmqServer::relay_endpoint);
  }
  ~pub_rig() {
    pub.reset();
    relay.reset();
  }
  // Reads whatever the relay holds; the number of messages.
  std::size_t drain() {
    std::size_t n = 0;
    for (;;) {
      zmq_msg_t msg;
      zmq_msg_init(&msg);
      const bool got = zmq_msg_recv(&msg, relay.get(), ZMQ_DONTWAIT) >= 0;
      zmq_msg_close(&msg);
      if (!got) return n;
      ++n;
    }
  }

  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket relay{zmq_socket(ctx.get(), ZMQ_PAIR)};
  std::shared_ptr<zmq_pub> pub;
};

cryptonote::block block_of_100() {
  cryptonote::block b;
  b.major_version = 16;
  b.minor_version = 16;
  b.timestamp = 1700000000;
  b.miner_tx.set_null();
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(cryptonote::txin_gen{1000});
  b.miner_tx.rct_signatures.type = rct::RCTSigNull;
  for (std::size_t i = 0; i < 100; ++i) {
    crypto::hash h{};
    h.data[0] = static_cast<char>(i);
    h.data[1] = static_cast<char>(i >> 8);
    b.tx_hashes.push_back(h);
  }
  return b;
}

void BM_zmq_pub_send_chain_main(benchmark::State& state) {
  pub_rig r;
  if (state.range(0) != 0 && !r.pub->sub_request(std::string{'\x01'} + "json-minimal-chain_main")) {
    state.SkipWithError("subscription refused");
    return;
  }
  // The chain manager hands over blocks whose id it has already computed.
  const cryptonote::block b = block_of_100();
  cryptonote::get_block_hash(b);
  const bool subscribed = state.range(0) != 0;
  std::size_t relayed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.pub->send_chain_main(1000, {&b, 1}));
    if (subscribed) relayed += r.drain();  // without subscribers nothing reaches the relay
  }
  if (subscribed && relayed != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a message did not reach the relay");
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
}  // namespace

BENCHMARK(BM_zmq_pub_send_chain_main)->ArgName("minimal_subscribers")->Arg(0)->Arg(1)->UseRealTime();
