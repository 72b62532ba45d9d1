// A filled GET_INFO response stored and loaded as JSON and as binary, per message.
#include <benchmark/benchmark.h>

#include <string>

#include "tesso/byte_slice.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/rpc_wide_value.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
namespace kv = tesso::serialization;

namespace {
// Fills one status response with plausible values and times it through four paths: storing and
// loading, each as JSON and as binary. The store cases encode the same object repeatedly. The load
// cases encode it once before timing, then decode into a new object each round and report an error
// if decoding fails. Each case reports bytes from the size of one encoded message times the
// iterations.
struct_init<COMMAND_RPC_GET_INFO::response_t> filled_info() {
  struct_init<COMMAND_RPC_GET_INFO::response_t> r;
  r.status = "OK";
  r.credits = 1000;
  // 64 characters is the length of a 32-byte hash in hex, so the string has a realistic size.
  r.top_hash = std::string(64, 'e');
  r.height = 3123456;
  r.target_height = 3123460;
  // The value has 3 above bit 64 and so needs 66 bits, more than one 64-bit field can hold; it is
  // spread over the three fields passed here.
  store_wide_value((wide_uint(3) << 64) | 0x123456789abcdefull, r.difficulty, r.wide_difficulty, r.difficulty_top64);
  r.target = 120;
  r.tx_count = 41234567;
  r.tx_pool_size = 37;
  r.alt_blocks_count = 12;
  r.outgoing_connections_count = 12;
  r.incoming_connections_count = 48;
  r.rpc_connections_count = 3;
  r.white_peerlist_size = 1000;
  r.grey_peerlist_size = 5000;
  r.nettype = "mainnet";
  r.mainnet = true;
  r.top_block_hash = std::string(64, 'a');
  // 5 in the upper part makes this a 67-bit value, and the lower 64 bits have their top bit set,
  // which a signed reading would turn negative.
  store_wide_value((wide_uint(5) << 64) | 0xfedcba9876543210ull, r.cumulative_difficulty, r.wide_cumulative_difficulty,
                   r.cumulative_difficulty_top64);
  r.block_size_limit = r.block_weight_limit = 600000;
  r.block_size_median = r.block_weight_median = 300000;
  r.adjusted_time = 1765000000;
  r.start_time = 1764900000;
  // The ull suffix matters: 512 << 30 is 549,755,813,888, which does not fit a 32-bit int.
  r.free_space = 512ull << 30;
  r.database_size = 250ull << 30;
  r.version = "0.18.3.4-release";
  r.synchronized = true;
  r.drav_policy_accounting_version = 2;
  // Above the signed 64-bit maximum of about 9.22e18 but below the unsigned one of about 18.45e18,
  // so this field exercises the unsigned range.
  r.drav_original_mined_atomic = 18000000000000000000ull;
  r.zeld_mana_issued_atomic = 123456789;
  r.drav_staking_issued_atomic = 987654321;
  r.drav_staking_reserved_atomic = 55555;
  r.drav_safety_issued_atomic = 777;
  r.drav_staking_active = true;
  r.zeld_staking_activation_height = 3000000;
  r.zeld_rules_version = 4;
  r.zeld_lane_retarget_activation_height = 3100000;
  r.zeld_lane_retarget_not_before = 3100720;
  return r;
}

void BM_GetInfoStoreJson(benchmark::State& state) {
  const auto r = filled_info();
  std::string out;
  for (auto _ : state) {
    out.clear();
    kv::store_t_to_json(r, out, 0, true);
    benchmark::DoNotOptimize(out.data());
  }
  // out still holds the text of the last round here, and its size stands for each round because r
  // does not change.
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_GetInfoStoreJson);

void BM_GetInfoLoadJson(benchmark::State& state) {
  std::string json;
  kv::store_t_to_json(filled_info(), json, 0, true);
  for (auto _ : state) {
    struct_init<COMMAND_RPC_GET_INFO::response_t> r;
    if (!kv::load_t_from_json(r, json)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r.height);
  }
  state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_GetInfoLoadJson);

void BM_GetInfoStoreBinary(benchmark::State& state) {
  const auto r = filled_info();
  std::size_t size = 0;
  for (auto _ : state) {
    tesso::byte_slice out;
    kv::store_t_to_binary(r, out);
    // The slice ends with the round, so its size is saved for the byte count after the loop.
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_GetInfoStoreBinary);

void BM_GetInfoLoadBinary(benchmark::State& state) {
  tesso::byte_slice bin;
  kv::store_t_to_binary(filled_info(), bin);
  for (auto _ : state) {
    // A new object each round keeps values decoded earlier from hiding a field that was not
    // loaded.
    struct_init<COMMAND_RPC_GET_INFO::response_t> r;
    if (!kv::load_t_from_binary(r, tesso::span<const std::uint8_t>(bin.data(), bin.size()),
                                &kv::default_http_bin_limits))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r.height);
  }
  state.SetBytesProcessed(state.iterations() * bin.size());
}
BENCHMARK(BM_GetInfoLoadBinary);
}  // namespace
