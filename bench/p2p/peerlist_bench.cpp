// Received peer lists merged into a full gray list, and the peer-state file of full lists written
// and read back.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "helpers/temp_dir.h"
#include "p2p/net_peerlist.h"

namespace {

nodetool::peerlist_entry numbered(std::uint32_t n, std::int64_t last_seen) {
  nodetool::peerlist_entry e{};
  // 20.x.y.z: public hosts, one per n.
  e.adr = tesso::net_utils::ipv4_network_address{0x14u | ((n & 0xffffffu) << 8), 32880};
  e.id = 0x9e3779b97f4a7c15ull * (n + 1);
  e.last_seen = last_seen;
  e.pruning_seed = n % 8 ? 0 : 0x183;
  return e;
}

nodetool::peerlist_types full_lists() {
  nodetool::peerlist_types lists;
  for (std::uint32_t i = 0; i < 1000; ++i) lists.white.push_back(numbered(i, 1700000000 + i));
  for (std::uint32_t i = 0; i < 5000; ++i) lists.gray.push_back(numbered(100000 + i, 1690000000 + i));
  return lists;
}

// 250 entries per batch, new hosts each time, so that every batch trims the oldest 250.
void BM_merge_into_gray(benchmark::State& state) {
  nodetool::peerlist_manager m;
  nodetool::peerlist_types lists = full_lists();
  lists.white.clear();
  m.init(std::move(lists), false);
  std::uint32_t next = 1000000;
  std::vector<nodetool::peerlist_entry> batch(250);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& e : batch) {
      e = numbered(next, 1700000000 + next);
      ++next;
    }
    state.ResumeTiming();
    m.merge_into_gray(batch);
  }
  if (m.get_gray_count() != 5000) state.SkipWithError("gray list not at its limit");
}
BENCHMARK(BM_merge_into_gray)->Unit(benchmark::kMicrosecond);

void BM_store_to_memory(benchmark::State& state) {
  const nodetool::peerlist_types lists = full_lists();
  const nodetool::peerlist_storage storage;
  for (auto _ : state) {
    std::ostringstream out;
    storage.store(out, lists);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_store_to_memory)->Unit(benchmark::kMillisecond);

// The real save: serialised, written to a temporary file, flushed and renamed.
void BM_store_to_file(benchmark::State& state) {
  const nodetool::peerlist_types lists = full_lists();
  const nodetool::peerlist_storage storage;
  zeld_test::temp_dir dir;
  const std::string path = dir.file("p2pstate.bin");
  for (auto _ : state)
    if (!storage.store(path, lists)) state.SkipWithError("store failed");
}
BENCHMARK(BM_store_to_file)->Unit(benchmark::kMillisecond);

void BM_load_from_file(benchmark::State& state) {
  zeld_test::temp_dir dir;
  const std::string path = dir.file("p2pstate.bin");
  nodetool::peerlist_storage{}.store(path, full_lists());
  for (auto _ : state) {
    auto loaded = nodetool::peerlist_storage::open(path);
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded->take_zone(tesso::net_utils::zone::public_).gray.size());
  }
}
BENCHMARK(BM_load_from_file)->Unit(benchmark::kMillisecond);

}  // namespace
