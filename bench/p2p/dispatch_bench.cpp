// A handshake request decoded and dispatched to its handler, and the ban test of a new IPv4
// connection against 1000 subnet bans.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tesso/misc_log_ex.h"
#include "p2p/node_fake.h"
#include "tesso/storages/portable_storage.h"

namespace {

using p2ptest::fake_payload;
using p2ptest::node_t;

// Builds the request the way it travels: fields into portable storage, then storage into its
// binary form. The result is copied into a string because blob ends with this function.
std::string handshake_body() {
  nodetool::COMMAND_HANDSHAKE::request req;
  req.node_data.peer_id = 0x1122334455667788ull;
  req.node_data.my_port = 32880;
  req.node_data.rpc_port = 32881;
  req.node_data.support_flags = 1;
  req.payload_data.current_height = 123456;
  req.payload_data.cumulative_difficulty = 987654321;
  tesso::serialization::portable_storage ps;
  req.store(ps);
  tesso::byte_slice blob;
  ps.store_to_binary(blob);
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

void BM_dispatch_handshake(benchmark::State& state) {
  el::Loggers::setCategories("*:FATAL", true);  // log lines stay out of the figures
  fake_payload payload;
  node_t node(payload);
  // After SkipWithError the timed loop runs no iterations, so no return is needed here.
  if (!node.handle_command_line(p2ptest::parse({}))) state.SkipWithError("options refused");
  nodetool::p2p_connection_context context;
  context.m_remote_address = tesso::net_utils::ipv4_network_address{0x076433c6u, 4000};
  const std::string body = handshake_body();
  // Only a view into body, which must stay alive and unchanged through the loop.
  const tesso::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  for (auto _ : state) {
    // A new stream for each call, so answers do not collect in one growing buffer; node and
    // context are reused.
    tesso::byte_stream out;
    benchmark::DoNotOptimize(node.invoke(nodetool::COMMAND_HANDSHAKE::ID, bytes, out, context));
  }
}
BENCHMARK(BM_dispatch_handshake)->Unit(benchmark::kMicrosecond);

// The ban loop puts the low byte of n in the second octet and the rest in the third: n = 258 gives
// 2 and 1. No two values of n share a subnet, so 1000 separate bans are requested.
void BM_allowed_against_1000_subnets(benchmark::State& state) {
  el::Loggers::setCategories("*:FATAL", true);
  fake_payload payload;
  node_t node(payload);
  if (!node.handle_command_line(p2ptest::parse({}))) state.SkipWithError("options refused");
  // 20.n.m.0/24 for 1000 subnets; the tested host lies in none of them
  for (std::uint32_t n = 0; n < 1000; ++n) node.block_subnet({0x14u | ((n & 0xffu) << 8) | ((n >> 8) << 16), 24}, 3600);
  // The first octet sits in the lowest byte: 0x1e is 30, while the bans all start with 20. The
  // figure is thus for a host that matches no ban.
  const tesso::net_utils::network_address host{tesso::net_utils::ipv4_network_address{0x010a0a1eu, 4000}};
  for (auto _ : state) benchmark::DoNotOptimize(node.is_remote_host_allowed(host));
}
BENCHMARK(BM_allowed_against_1000_subnets)->Unit(benchmark::kNanosecond);

}  // namespace
