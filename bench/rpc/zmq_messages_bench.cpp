// The ZMQ envelope and messages: one "get_blocks_fast" request parsed and read
// into its request body, and a reply of 20 blocks of 10 RingCT transactions
// written (compare with the block benchmark of json_tx_block_bench).
#include <benchmark/benchmark.h>

#include <string>

#include "cryptonote_basic/tx_samples.h"
#include "rpc/daemon_messages.h"
#include "rpc/message.h"

namespace {
using namespace cryptonote;

std::string request_text() {
  rpc::GetBlocksFast::Request req;
  samples::maker make{5};
  for (int i = 0; i < 30; ++i) req.block_ids.push_back(make.block(0).prev_id);
  req.start_height = 1000;
  req.prune = true;
  const tesso::byte_slice s = rpc::FullMessage::getRequest(rpc::GetBlocksFast::name, req, 1);
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

void BM_zmq_get_blocks_fast_request(benchmark::State& state) {
  const std::string text = request_text();
  for (auto _ : state) {
    rpc::FullMessage in{std::string{text}, true};
    if (in.getRequestType() != rpc::GetBlocksFast::name) state.SkipWithError("wrong method");
    rpc::GetBlocksFast::Request req;
    req.fromJson(in.getMessage());
    benchmark::DoNotOptimize(req.block_ids.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_zmq_get_blocks_fast_reply(benchmark::State& state) {
  rpc::GetBlocksFast::Response res;
  samples::maker make{3};
  for (int b = 0; b < 20; ++b) {
    rpc::block_with_transactions entry;
    entry.block = make.block(10);
    for (int t = 0; t < 10; ++t) entry.transactions.push_back(make.rct(rct::RCTSigBulletproofPlus, 2, 2, 16));
    res.blocks.push_back(std::move(entry));
    res.output_indices.push_back(std::vector<std::vector<std::uint64_t>>(11, {1, 2}));
  }
  res.current_height = 2000;
  const rapidjson::Value id{1};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tesso::byte_slice reply = rpc::FullMessage::getResponse(res, id);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["replies_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
}  // namespace

BENCHMARK(BM_zmq_get_blocks_fast_request)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zmq_get_blocks_fast_reply)->Unit(benchmark::kMillisecond);
