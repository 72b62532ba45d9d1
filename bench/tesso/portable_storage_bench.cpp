// Portable storage: binary store and load of a ~1 MiB body, JSON dump and
// load of a typical RPC response. Allocations per load are counted with a
// replaced global operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;

namespace {
// Constant-initialized, so operator new can already count here while other units run their static
// initializers. Atomic because a replaced operator new can be entered from every thread of the
// process.
std::atomic<std::size_t> g_allocations{0};
}

// Serves the whole program: the library's default array and nothrow forms forward here and are
// counted too, while direct malloc calls, such as those behind byte_slice records, are not.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhausted memory here, so an empty request
  // asks for 1 byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Both forms must stay paired with the malloc above; free needs no size, so the sized form ignores
// it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// 4,000 32-byte hashes as one blob, 1,000 small sections, 1,000 strings.
void fill_binary_body(portable_storage& ps) {
  std::string hashes(4000 * 32, '\0');
  // 131 is odd, so the low byte runs through all 256 values before repeating: 7, 138, 13 and so
  // on.
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = static_cast<char>(i * 131 + 7);
  ps.set_value("m_block_ids", std::move(hashes), nullptr);
  section* child = nullptr;
  harray secs = ps.insert_first_section("peers", child, nullptr);
  for (int i = 0; i < 1000; ++i) {
    // insert_first_section already made the section for i = 0. Array sections sit in a std::vector
    // that may move them as it grows, so fill one completely before inserting the next and keep no
    // old child pointer.
    if (i) ps.insert_next_section(secs, child);
    ps.set_value("ip", std::uint32_t(0x0100007f + i), child);
    ps.set_value("port", std::uint16_t(18080), child);
    ps.set_value("id", std::uint64_t(0x9e3779b97f4a7c15ull * i), child);
    ps.set_value("last_seen", std::int64_t(1700000000 + i), child);
  }
  harray strs = ps.insert_first_value("txs", std::string(850, 'a'), nullptr);
  // Starts at 1 because insert_first_value stored the first string. The letters cycle, i = 1
  // giving 'b' and i = 26 'a' again; 1000 strings of 850 bytes add 850000 bytes to the 128000 of
  // hashes.
  for (int i = 1; i < 1000; ++i) ps.insert_next_value(strs, std::string(850, static_cast<char>('a' + i % 26)));
}

// 200 block headers, as a JSON RPC response carries them.
void fill_json_body(portable_storage& ps) {
  section* child = nullptr;
  harray headers = ps.insert_first_section("headers", child, nullptr);
  for (int i = 0; i < 200; ++i) {
    if (i) ps.insert_next_section(headers, child);
    ps.set_value("block_size", std::uint64_t(30000 + i), child);
    ps.set_value("depth", std::uint64_t(200 - i), child);
    ps.set_value("difficulty", std::uint64_t(250000000000ull + i), child);
    ps.set_value("hash", std::string(64, 'f'), child);
    ps.set_value("height", std::uint64_t(3000000 + i), child);
    ps.set_value("major_version", std::uint64_t(16), child);
    ps.set_value("minor_version", std::uint64_t(16), child);
    ps.set_value("nonce", std::uint64_t(123456789), child);
    ps.set_value("num_txes", std::uint64_t(12), child);
    ps.set_value("orphan_status", false, child);
    ps.set_value("prev_hash", std::string(64, 'e'), child);
    ps.set_value("reward", std::uint64_t(600000000000ull), child);
    ps.set_value("timestamp", std::uint64_t(1700000000 + 120 * i), child);
  }
  ps.set_value("status", std::string("OK"), nullptr);
  ps.set_value("untrusted", false, nullptr);
}

void BM_StoreBinary(benchmark::State& state) {
  portable_storage ps;
  fill_binary_body(ps);
  // Kept outside the loop because out is gone after each pass; the tree doesn't change, so the
  // last size stands for every pass.
  std::size_t bytes = 0;
  for (auto _ : state) {
    tesso::byte_slice out;
    ps.store_to_binary(out, 8192);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StoreBinary);

// Loads what `fill` stored, counting the allocations of one load.
template <typename Fill>
void load_binary(benchmark::State& state, Fill fill) {
  portable_storage src;
  fill(src);
  tesso::byte_slice blob;
  // Stored once before timing; the blob must outlive the loop, since each load reads it through a
  // span.
  src.store_to_binary(blob, 8192);
  std::size_t allocations = 0;
  for (auto _ : state) {
    portable_storage ps;
    // Read after ps is built, so its construction is left out of the count, though it is timed.
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    if (!ps.load_from_binary(tesso::span<const std::uint8_t>(blob.data(), blob.size()), &default_levin_limits))
      state.SkipWithError("load failed");
    // Overwritten on each pass, so the counter reports the last load and not a sum. The count is
    // process-wide: an allocation by another thread in between would be included.
    allocations = g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(ps.root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
  state.counters["allocs_per_load"] = static_cast<double>(allocations);
}

void BM_LoadBinary(benchmark::State& state) { load_binary(state, fill_binary_body); }
BENCHMARK(BM_LoadBinary);

// About 10 KiB as a peer exchange carries it: two small sections, then 100 peers with nested address sections,
// so most of the time goes to names, small values and section bookkeeping.
void fill_peer_message(portable_storage& ps) {
  section* node = ps.open_section("node_data", nullptr, true);
  ps.set_value("network_id", std::string(16, '\x12'), node);
  ps.set_value("my_port", std::uint32_t(18080), node);
  ps.set_value("peer_id", std::uint64_t(0x1234567890abcdefull), node);
  ps.set_value("support_flags", std::uint32_t(1), node);
  section* payload = ps.open_section("payload_data", nullptr, true);
  ps.set_value("current_height", std::uint64_t(3100000), payload);
  ps.set_value("cumulative_difficulty", std::uint64_t(0x0123456789abcdefull), payload);
  ps.set_value("top_id", std::string(32, '\x34'), payload);
  ps.set_value("top_version", std::uint8_t(16), payload);
  section* peer = nullptr;
  harray peers = ps.insert_first_section("local_peerlist_new", peer, nullptr);
  for (int i = 0; i < 100; ++i) {
    if (i) ps.insert_next_section(peers, peer);
    // adr and addr live in std::map nodes, which don't move when peer gains more names below.
    section* adr = ps.open_section("adr", peer, true);
    ps.set_value("type", std::uint8_t(1), adr);
    section* addr = ps.open_section("addr", adr, true);
    ps.set_value("m_ip", std::uint32_t(0x0a000001 + i), addr);
    ps.set_value("m_port", std::uint16_t(18080), addr);
    // i + 1 keeps the first id from being zero.
    ps.set_value("id", std::uint64_t(0x9e3779b97f4a7c15ull * (i + 1)), peer);
    ps.set_value("last_seen", std::int64_t(1700000000 + i), peer);
    ps.set_value("pruning_seed", std::uint32_t(0x180 + i % 8), peer);
    ps.set_value("rpc_port", std::uint16_t(18081), peer);
  }
}

void BM_LoadBinaryPeerMessage(benchmark::State& state) { load_binary(state, fill_peer_message); }
// Five runs are made and only their aggregates, such as mean and deviation, are reported.
BENCHMARK(BM_LoadBinaryPeerMessage)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DumpJson(benchmark::State& state) {
  portable_storage ps;
  fill_json_body(ps);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string on each pass puts its growth into the measured time.
    std::string text;
    ps.dump_as_json(text);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DumpJson);

void BM_LoadJson(benchmark::State& state) {
  portable_storage src;
  fill_json_body(src);
  std::string text;
  src.dump_as_json(text);
  for (auto _ : state) {
    portable_storage ps;
    if (!ps.load_from_json(text)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(ps.root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadJson);

// Plain bytes without padding, 32 per element, which lets a vector of them be handled as one
// contiguous blob.
struct block_id {
  unsigned char data[32];
};

// A chain entry response: block ids and weights as packed blobs.
struct chain_entry_like {
  std::uint64_t start_height = 0;
  std::uint64_t total_height = 0;
  std::vector<block_id> m_block_ids;
  std::vector<std::uint64_t> m_block_weights;
  KV_FIELDS(chain_entry_like, KV(start_height), KV(total_height), KV_BLOBS(m_block_ids), KV_BLOBS(m_block_weights))
};

void BM_FieldMapRoundTrip(benchmark::State& state) {
  chain_entry_like src;
  src.start_height = 3000000;
  src.total_height = 3010000;
  src.m_block_ids.resize(10000);
  // resize zeroed the ids, so only the first byte is set, and it repeats after 256 entries.
  for (std::size_t i = 0; i < src.m_block_ids.size(); ++i) src.m_block_ids[i].data[0] = static_cast<unsigned char>(i);
  src.m_block_weights.assign(10000, 300000);
  for (auto _ : state) {
    // Blob and target are new on every pass, so one time covers allocation, store and load of
    // 10000 * 32 + 10000 * 8 = 400000 payload bytes.
    tesso::byte_slice blob;
    tesso::serialization::store_t_to_binary(src, blob);
    chain_entry_like back;
    if (!tesso::serialization::load_t_from_binary(back, tesso::span<const std::uint8_t>(blob.data(), blob.size()),
                                                  &default_levin_limits))
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(back.m_block_ids.data());
  }
}
BENCHMARK(BM_FieldMapRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
