// One download cycle on a busy queue: reserve 100 blocks, store them, look up
// their hashes, then drop the span again, with 200 other spans queued.
#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <utility>
#include <vector>

#include "cryptonote_protocol/block_queue.h"

namespace {

using hash_list = std::vector<std::pair<crypto::hash, std::uint64_t>>;

// The hash at position i holds first + i + 1 in its leading bytes and zeros elsewhere, so no hash
// in the ranges used here is zero or repeated. A start of 1 gives 2 to 20,001 and a start of
// 20,001 gives 20,002 to 20,101, so the queued and the wanted lists share no hash.
hash_list hashes_for(std::uint64_t first, std::uint64_t count) {
  hash_list out;
  for (std::uint64_t i = 0; i < count; ++i) {
    crypto::hash h{};
    const std::uint64_t n = first + i + 1;
    std::memcpy(&h, &n, sizeof n);
    out.emplace_back(h, 0);
  }
  return out;
}

void BM_reserve_fill_lookup_100_of_200_spans(benchmark::State& state) {
  cryptonote::block_queue q;
  const boost::uuids::uuid other{{1}};
  const boost::uuids::uuid peer{{2}};
  const tesso::net_utils::network_address addr{tesso::net_utils::ipv4_network_address{0x0100007f, 18080}};
  const auto now = boost::posix_time::microsec_clock::universal_time();

  const hash_list queued = hashes_for(1, 200 * 100);
  // The same range is offered 200 times: heights 1 to 20,000 have room for exactly 200 spans of
  // 100.
  for (int i = 0; i < 200; ++i) q.reserve_span(1, 200 * 100, 100, other, addr, false, 0, 0, 1000000, queued, now);

  const std::uint64_t start = 200 * 100 + 1;
  const hash_list wanted = hashes_for(start, 100);
  const std::vector<cryptonote::block_complete_entry> entries(100);
  std::uint64_t hits = 0;
  for (auto _ : state) {
    const auto span = q.reserve_span(start, start + 99, 100, peer, addr, false, 0, 0, 1000000, wanted, now);
    q.add_blocks(span.first, entries, peer, addr, 1000.0f, 100000);
    for (const auto& h : wanted) hits += q.requested(h.first) ? 1 : 0;
    // The next pass reserves the same 100 heights, so they have to be free again.
    q.remove_span(span.first);
  }
  benchmark::DoNotOptimize(hits);
  // Each pass has to find all 100 hashes: 3 passes need 300 hits.
  if (hits != 100 * static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("lookups missed");
}
BENCHMARK(BM_reserve_fill_lookup_100_of_200_spans)->Unit(benchmark::kMicrosecond);

}  // namespace
