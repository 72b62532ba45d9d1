/*
 * Runs a miner with one worker against a stub hash and derives the cost per pass from timestamps
 * the hash itself takes. The benchmark thread starts the miner, sleeps until the shared counter
 * reaches its target, then stops it and reports the interval. Since the clock covers only the span
 * between two hash calls, starting and stopping the worker are not measured.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "cryptonote_basic/miner.h"

namespace {

using cryptonote::block;

struct idle_handler : cryptonote::i_miner_handler {
  bool handle_block_found(block&, cryptonote::block_verification_context&) override { return false; }
  bool get_block_template(block&, const cryptonote::account_public_address&, cryptonote::difficulty_type&,
                          std::uint64_t&, std::uint64_t&, const cryptonote::blobdata&, std::uint64_t&,
                          crypto::hash&) override {
    return false;
  }
};

// One worker over a template with a hash function that costs next to nothing: what
// is measured is the miner's own work per pass (flags, template check, counters).
void BM_MinerWorkerPass(benchmark::State& state) {
  constexpr std::uint64_t hashes_per_run = 200000;
  using clock = std::chrono::steady_clock;
  std::atomic<std::uint64_t> count{0};
  clock::time_point first, last;
  std::mutex mutex;
  std::condition_variable done;
  const cryptonote::block_hash_function hash = [&](const block&, std::uint64_t, const crypto::hash*, unsigned int,
                                                   crypto::hash& out) {
    // All 0xFF bytes form the largest hash value, which misses any difficulty above 1, so the
    // worker keeps hashing.
    std::memset(&out, 0xFF, sizeof out);
    const std::uint64_t n = ++count;
    if (n == 1) first = clock::now();
    if (n == hashes_per_run) {
      last = clock::now();
      // Locking after the increment means the waiter has either seen the final count or is already
      // asleep, so the wake-up cannot be lost.
      std::lock_guard<std::mutex> lock(mutex);
      done.notify_all();
    }
    return true;
  };
  idle_handler handler;
  block templ;
  templ.major_version = 11;
  double total_ns = 0;
  std::uint64_t total_hashes = 0;
  for (auto _ : state) {
    // A leftover count would satisfy the wait at once, and n == 1 would not recur to set first.
    count = 0;
    cryptonote::miner m(&handler, hash);
    m.set_block_template(templ, 1000000, 1, 0);
    m.start(cryptonote::account_public_address{}, 1);
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return count >= hashes_per_run; });
    }
    m.stop();
    const double ns = std::chrono::duration<double, std::nano>(last - first).count();
    state.SetIterationTime(ns / 1e9);
    total_ns += ns;
    // The first of 200000 calls only starts the clock, so the interval spans 199999 passes.
    total_hashes += hashes_per_run - 1;
  }
  state.counters["ns_per_hash"] = total_ns / static_cast<double>(total_hashes);
  state.SetItemsProcessed(static_cast<std::int64_t>(total_hashes));
}
BENCHMARK(BM_MinerWorkerPass)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
