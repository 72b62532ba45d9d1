// A block with 100 RingCT transactions (CLSAG, one Bulletproof+, 2 inputs,
// 2 outputs, ring 16) written to JSON and parsed and read back: the shape of
// the largest ZMQ replies and publisher payloads.
#include <benchmark/benchmark.h>

#include <string>

#include "cryptonote_basic/tx_samples.h"
#include "rpc/json_object.h"
#include "rpc/message_data_structs.h"

namespace {
using namespace cryptonote;
// Writes one large block message to JSON and reads it back, using a sample that both cases share.
// The write case serialises straight from the sample, while the read case first turns it into text
// outside the timed loop. Both hand their byte count to a common report, which derives throughput
// from it.
constexpr int tx_count = 100;

const rpc::block_with_transactions& sample() {
  // The static is filled on the first call and kept, so whichever case runs first builds it,
  // before its timed loop.
  static const rpc::block_with_transactions b = [] {
    samples::maker make{3};
    rpc::block_with_transactions out;
    out.block = make.block(tx_count);
    for (int i = 0; i < tx_count; ++i) out.transactions.push_back(make.rct(rct::RCTSigBulletproofPlus, 2, 2, 16));
    return out;
  }();
  return b;
}

std::string write_text(const rpc::block_with_transactions& b) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, b);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["tx_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * tx_count), benchmark::Counter::kIsRate);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_json_tx_block_write(benchmark::State& state) {
  const rpc::block_with_transactions& b = sample();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new stream each round means that growing the buffer from empty is part of the measured
    // time.
    tesso::byte_stream out;
    json::writer w{out};
    json::toJsonValue(w, b);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  report(state, bytes);
}

// Parsed in place the way the ZMQ envelope parses, then read.
void BM_json_tx_block_read(benchmark::State& state) {
  const std::string text = write_text(sample());
  for (auto _ : state) {
    // The parser modifies this copy and doc keeps pointers into it, so text stays intact for the
    // next round and buffer must outlive doc.
    std::string buffer = text;
    rapidjson::Document doc;
    doc.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&buffer[0]);
    rpc::block_with_transactions back;
    json::fromJsonValue(doc, back);
    benchmark::DoNotOptimize(back.transactions.data());
  }
  report(state, text.size());
}
}  // namespace

BENCHMARK(BM_json_tx_block_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_json_tx_block_read)->Unit(benchmark::kMillisecond);
