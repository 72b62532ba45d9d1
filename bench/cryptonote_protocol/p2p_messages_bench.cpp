// A handshake response with a full peer list (250 entries, mostly IPv4 with
// a few IPv6 and Tor peers) encoded to and decoded from its binary body.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/address_v6.hpp>
#include <cstring>
#include <string>

#include "tesso/byte_slice.h"
#include "net/tor_address.h"
#include "p2p/p2p_protocol_defs.h"

namespace kv = tesso::serialization;
using nodetool::COMMAND_HANDSHAKE;

namespace {
// All values are fixed or computed from the index, so the encode and decode benchmarks work on the
// same content.
COMMAND_HANDSHAKE::response filled_handshake() {
  COMMAND_HANDSHAKE::response r;
  std::memset(r.node_data.network_id.data, 0x12, sizeof r.node_data.network_id.data);
  r.node_data.my_port = 18080;
  r.node_data.rpc_port = 18081;
  r.node_data.peer_id = 0x1122334455667788ull;
  r.node_data.support_flags = 1;
  r.payload_data.current_height = 3123456;
  r.payload_data.cumulative_difficulty = 0x123456789abcdefull;
  std::memset(&r.payload_data.top_id, 0xab, sizeof r.payload_data.top_id);
  r.payload_data.top_version = 16;
  r.payload_data.pruning_seed = 0x183;
  for (std::uint32_t i = 0; i < 250; ++i) {
    nodetool::peerlist_entry e{};
    // Remainder 1 picks entries 1, 26, up to 226 and remainder 2 picks 2, 27, up to 227: 10 IPv6,
    // 10 Tor and 230 IPv4 peers.
    if (i % 25 == 1) {
      auto bytes = boost::asio::ip::make_address_v6("2001:db8::").to_bytes();
      bytes[15] = static_cast<unsigned char>(i);
      e.adr = tesso::net_utils::ipv6_network_address{boost::asio::ip::address_v6(bytes), 18080};
    } else if (i % 25 == 2) {
      e.adr = net::tor_address::make(std::string(55, 'a') + static_cast<char>('a' + i % 26) + ".onion", 18083).value();
    } else {
      e.adr = tesso::net_utils::ipv4_network_address{0x0000000a | (i << 16), 18080};
    }
    // An odd multiplier keeps the products distinct modulo 2^64, so no two entries share an id.
    e.id = 0x9e3779b97f4a7c15ull * (i + 1);
    e.last_seen = 1765000000 - static_cast<std::int64_t>(i) * 60;
    // Every third entry has a nonzero seed, from 0x181 to 0x188: entry 9 gets 0x182, entry 10 gets
    // 0.
    e.pruning_seed = i % 3 ? 0 : 0x181 + i % 8;
    r.local_peerlist_new.push_back(e);
  }
  return r;
}

void BM_HandshakeResponseEncode(benchmark::State& state) {
  const auto r = filled_handshake();
  std::size_t size = 0;
  for (auto _ : state) {
    tesso::byte_slice out;
    kv::store_t_to_binary(r, out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass encodes the same response, so the last size stands for all of them.
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_HandshakeResponseEncode)->Unit(benchmark::kMicrosecond);

void BM_HandshakeResponseDecode(benchmark::State& state) {
  tesso::byte_slice bin;
  kv::store_t_to_binary(filled_handshake(), bin);
  for (auto _ : state) {
    // A fresh response each pass keeps entries of an earlier load out of the count of 250 checked
    // below.
    COMMAND_HANDSHAKE::response r;
    if (!kv::load_t_from_binary(r, tesso::span<const std::uint8_t>(bin.data(), bin.size()),
                                &kv::default_levin_limits) ||
        r.local_peerlist_new.size() != 250)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r.local_peerlist_new.data());
  }
  state.SetBytesProcessed(state.iterations() * bin.size());
}
BENCHMARK(BM_HandshakeResponseDecode)->Unit(benchmark::kMicrosecond);
}  // namespace
