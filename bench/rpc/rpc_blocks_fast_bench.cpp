// A GET_BLOCKS_FAST response of 1000 blocks with 10 transactions of 1 KiB
// each, stored to and loaded from the binary form.
#include <benchmark/benchmark.h>

#include <string>

#include "tesso/byte_slice.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
namespace kv = tesso::serialization;

namespace {
// Stores and loads one large block response in the binary form. The response is built once, on
// first use, and shared: the store case encodes it in each round, and the load case encodes it
// once before timing and then decodes the same bytes repeatedly.
const struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t>& big_response() {
  static const auto r = [] {
    struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t> r;
    r.status = "OK";
    r.start_height = 3000000;
    r.current_height = 3001000;
    for (int b = 0; b < 1000; ++b) {
      block_complete_entry e;
      e.block = std::string(300, static_cast<char>(b));
      COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices idx;
      // One single-index entry comes first, then a pair for each of the ten transactions, eleven
      // entries in total. For b = 2 that is {200}, then {200, 201} for t = 0 and {203, 204} for t
      // = 3, so neighbouring pairs share a number.
      idx.indices.push_back({{static_cast<std::uint64_t>(b) * 100}});
      for (int t = 0; t < 10; ++t) {
        e.txs.push_back({std::string(1024, static_cast<char>(t + b)), crypto::hash{}});
        idx.indices.push_back({{static_cast<std::uint64_t>(b) * 100 + t, static_cast<std::uint64_t>(b) * 100 + t + 1}});
      }
      r.blocks.push_back(std::move(e));
      r.output_indices.push_back(std::move(idx));
    }
    return r;
  }();
  return r;
}

void BM_BlocksFastStoreBinary(benchmark::State& state) {
  const auto& r = big_response();
  std::size_t size = 0;
  for (auto _ : state) {
    tesso::byte_slice out;
    // 12 << 20 is 12,582,912, above the 10,540,000 bytes of blobs: 1000 blocks of 300 bytes plus
    // ten transactions of 1024.
    kv::store_t_to_binary(r, out, 12 << 20);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BlocksFastStoreBinary)->Unit(benchmark::kMillisecond);

void BM_BlocksFastLoadBinary(benchmark::State& state) {
  tesso::byte_slice bin;
  kv::store_t_to_binary(big_response(), bin, 12 << 20);
  for (auto _ : state) {
    struct_init<COMMAND_RPC_GET_BLOCKS_FAST::response_t> r;
    // The span is a view of bin and copies nothing, so bin has to stay alive and unchanged during
    // the loop.
    if (!kv::load_t_from_binary(r, tesso::span<const std::uint8_t>(bin.data(), bin.size()),
                                &kv::default_http_bin_limits))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r.blocks.data());
  }
  state.SetBytesProcessed(state.iterations() * bin.size());
}
BENCHMARK(BM_BlocksFastLoadBinary)->Unit(benchmark::kMillisecond);
}  // namespace
