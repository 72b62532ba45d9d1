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
