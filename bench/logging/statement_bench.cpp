#include <benchmark/benchmark.h>

#include "grendax/grendax.h"
#include "tesso/misc_log_ex.h"

namespace {

class NoOpCallback : public el::LogDispatchCallback {
 public:
  void handle(const el::LogDispatchData* data) override { benchmark::DoNotOptimize(data); }
};

// Only the no-op callback receives records.
void quietSinks() {
  auto& storage = el::base::Storage::getStorage();
  storage.installLogDispatchCallback<NoOpCallback>("bench-noop");
  storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback")->setEnabled(false);
}

}  // namespace

// Refused by the fast check: Debug above every entry of the list.
static void BM_StatementRefusedFast(benchmark::State& state) {
  quietSinks();
  el::Loggers::setCategories("*:WARNING,net:FATAL", true);
  int n = 0;
  for (auto _ : state) MCDEBUG("net.p2p", "value " << ++n);
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_StatementRefusedFast);

// Refused through the cached category lookup.
static void BM_StatementRefusedCached(benchmark::State& state) {
  quietSinks();
  el::Loggers::setCategories("*:WARNING,net:FATAL", true);
  int n = 0;
  for (auto _ : state) MCERROR("net", "value " << ++n);
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_StatementRefusedCached);

static void BM_StatementAllowedNoOpSink(benchmark::State& state) {
  quietSinks();
  el::Loggers::setCategories("*:WARNING,net:FATAL", true);
  int n = 0;
  for (auto _ : state) MCWARNING("net.p2p", "value " << ++n);
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_StatementAllowedNoOpSink);

static void BM_MinfoRefused(benchmark::State& state) {
  quietSinks();
  el::Loggers::setCategories("*:WARNING,randomx:WARNING", true);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(minfo("randomx", "dataset item %d", ++n));
}
BENCHMARK(BM_MinfoRefused);

static void BM_MinfoAllowedNoOpSink(benchmark::State& state) {
  quietSinks();
  el::Loggers::setCategories("*:WARNING,randomx:INFO", true);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(minfo("randomx", "dataset item %d", ++n));
}
BENCHMARK(BM_MinfoAllowedNoOpSink);

// The go-ahead of an allowed statement, as each RPC request's log line asks
// it, from one thread and from several at once.
static void BM_GoAheadAllowed(benchmark::State& state) {
  if (state.thread_index() == 0) el::Loggers::setCategories("*:WARNING,net.http:INFO", true);
  std::size_t n = 0;
  for (auto _ : state) n += el::Loggers::allowed(el::Level::Info, "net.http");
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_GoAheadAllowed)->Threads(1)->Threads(2)->Threads(4);

// The same through the string overload the performance timers call.
static void BM_GoAheadAllowedString(benchmark::State& state) {
  if (state.thread_index() == 0) el::Loggers::setCategories("*:WARNING,perf.*:INFO", true);
  const std::string category = "perf.daemon.rpc";
  auto* registry = el::base::Storage::getStorage().vRegistry();
  std::size_t n = 0;
  for (auto _ : state) n += registry->allowed(el::Level::Info, category);
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_GoAheadAllowedString)->Threads(1)->Threads(2);
