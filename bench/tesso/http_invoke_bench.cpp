// Typed client calls against the scripted server on 127.0.0.1: small JSON
// round trips, and loading a 1 MB answer in JSON and in binary form. Every
// loop has a fixed count, so a run is bounded in time too.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "grendax/grendax.h"
#include "helpers/scripted_http_server.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/http_abstract_invoke.h"

namespace {

struct small_request {
  std::string client;
  std::uint64_t height = 0;
  KV_FIELDS(small_request, KV(client), KV(height))
};

struct list_response {
  std::string status;
  std::vector<std::string> items;
  KV_FIELDS(list_response, KV(status), KV(items))
};

using tesso::net_utils::http::http_simple_client;
using test_http::scripted_http_server;

constexpr std::chrono::milliseconds timeout{210000};

// About 1 MB: 1024 strings of 1 KiB.
list_response megabyte_answer() {
  list_response r;
  r.status = "OK";
  r.items.assign(1024, std::string(1024, 'a'));
  return r;
}

void BM_SmallJsonRoundTrip(benchmark::State& state) {
  el::Loggers::setCategories("*:ERROR", true);
  scripted_http_server server;
  http_simple_client client;
  if (!server.started() || !test_http::connect_client(client, server)) return state.SkipWithError("no server");
  server.answer(200, "{\"status\":\"OK\"}");
  small_request in;
  in.height = 42;
  for (auto _ : state) {
    list_response out;
    if (!tesso::net_utils::invoke_http_json("/getinfo", in, out, client, timeout, "POST"))
      return state.SkipWithError("call failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallJsonRoundTrip)->Iterations(2000)->UseRealTime();

void BM_LoadMegabyteJson(benchmark::State& state) {
  el::Loggers::setCategories("*:ERROR", true);
  scripted_http_server server;
  http_simple_client client;
  if (!server.started() || !test_http::connect_client(client, server)) return state.SkipWithError("no server");
  std::string body;
  tesso::serialization::store_t_to_json(megabyte_answer(), body);
  server.answer(200, body);
  small_request in;
  for (auto _ : state) {
    list_response out;
    if (!tesso::net_utils::invoke_http_json("/big", in, out, client, timeout, "POST"))
      return state.SkipWithError("call failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_LoadMegabyteJson)->Iterations(100)->UseRealTime();

void BM_LoadMegabyteBinary(benchmark::State& state) {
  el::Loggers::setCategories("*:ERROR", true);
  scripted_http_server server;
  http_simple_client client;
  if (!server.started() || !test_http::connect_client(client, server)) return state.SkipWithError("no server");
  tesso::byte_slice blob;
  tesso::serialization::store_t_to_binary(megabyte_answer(), blob);
  const std::string body(reinterpret_cast<const char*>(blob.data()), blob.size());
  server.answer(200, body);
  small_request in;
  for (auto _ : state) {
    list_response out;
    if (!tesso::net_utils::invoke_http_bin("/big.bin", in, out, client, timeout, "POST"))
      return state.SkipWithError("call failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_LoadMegabyteBinary)->Iterations(100)->UseRealTime();

}  // namespace
