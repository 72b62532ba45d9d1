// Serving a request for 100 stored blocks from a real LMDB store: the core
// reads them, the handler encodes the answer into a levin message.
#include <benchmark/benchmark.h>

#include <boost/program_options.hpp>
#include <vector>

#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/node_chain.h"
#include "grendax/grendax.h"
#include "helpers/temp_dir.h"

namespace {

using handler_t = cryptonote::t_cryptonote_protocol_handler<cryptonote::core>;
using sync_context_t = cryptonote::cryptonote_connection_context;

// Takes each answer as the node would send it and counts its bytes.
struct sink final : nodetool::i_p2p_endpoint<sync_context_t> {
  // Sum over every answer sent during the benchmark. It is divided by the iteration count only at
  // the end.
  std::uint64_t bytes = 0;
  // finalize_notify turns the writer into the complete message, so that work falls inside the
  // timed call. The finished bytes are counted and then dropped, and true reports the send as
  // done.
  bool invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                             const tesso::net_utils::connection_context_base&) override {
    bytes += message.finalize_notify(command).size();
    return true;
  }
  bool relay_notify_to_list(int, tesso::levin::message_writer,
                            std::vector<std::pair<tesso::net_utils::zone, nodetool::connection_id_t>>) override {
    return false;
  }
  tesso::net_utils::zone send_txs(std::vector<cryptonote::blobdata>, tesso::net_utils::zone,
                                  const nodetool::connection_id_t&, cryptonote::relay_method) override {
    return tesso::net_utils::zone::invalid;
  }
  // From here down the interface is filled with fixed answers that keep no state; only
  // invoke_notify_to_peer adds to the figures.
  bool drop_connection(const tesso::net_utils::connection_context_base&) override { return false; }
  void request_callback(const tesso::net_utils::connection_context_base&) override {}
  std::uint64_t get_public_connections_count() override { return 0; }
  void for_each_connection(const connection_callback&) override {}
  bool for_connection(const nodetool::connection_id_t&, const connection_callback&) override { return false; }
  bool block_host(tesso::net_utils::network_address, std::time_t, bool) override { return true; }
  bool unblock_host(const tesso::net_utils::network_address&) override { return true; }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return {}; }
  std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override { return {}; }
  bool add_host_fail(const tesso::net_utils::network_address&, unsigned int) override { return true; }
  void add_used_stripe_peer(const sync_context_t&) override {}
  void remove_used_stripe_peer(const sync_context_t&) override {}
  void clear_used_stripe_peers() override {}
};

// Set-up runs in a fixed order: parse options, start the core, fill its store, attach the handler,
// then collect the block ids. Only the handler call is timed.
void BM_sync_serve_objects(benchmark::State& state) {
  el::Loggers::setCategories("*:FATAL", true);
  // Declared before the core, so it is destroyed after it and the directory outlives the store
  // inside it.
  zeld_test::temp_dir dir;
  namespace po = boost::program_options;
  po::options_description desc;
  cryptonote::core::init_options(desc);
  // A named string, because argv keeps only the pointer from c_str(); a temporary would be gone
  // before the options are parsed.
  const std::string data_dir = "--data-dir=" + dir.file("chain");
  // The first entry stands for the program name, which parse_command_line skips, so two real
  // options are read from the count of 3.
  const char* argv[] = {"tarvikd", "--regtest", data_dir.c_str()};
  po::variables_map vm;
  po::store(po::parse_command_line(3, argv, desc), vm);
  po::notify(vm);

  cryptonote::core core(nullptr);
  if (!core.init(vm, nullptr, nullptr, false)) {
    state.SkipWithError("core did not start");
    return;
  }
  synctest::extend_store(core, 100, static_cast<std::size_t>(state.range(0)));
  sink endpoint;
  handler_t handler(core, &endpoint, true);
  handler.init(vm);

  sync_context_t context;
  context.m_state = sync_context_t::state_normal;
  context.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 18080};
  cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request request{};
  // Ids are looked up here, outside the timing. Counting starts at 1 because height 0 is the
  // genesis block.
  for (std::uint64_t h = 1; h <= 100; ++h) request.blocks.push_back(core.get_block_id_by_height(h));

  for (auto _ : state) handler.handle_request_get_objects(2003, request, context);

  // kIsRate divides the value by the elapsed time, so the plain iteration count becomes answers
  // per second.
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(endpoint.bytes) / 1e6, benchmark::Counter::kIsRate);
  // Integer division: 3000000 bytes over 10 iterations give 300000. The max keeps the divisor at 1
  // or more, and its explicit type is needed because iterations() is signed.
  state.counters["answer_bytes"] = static_cast<double>(endpoint.bytes / std::max<std::uint64_t>(1, state.iterations()));
  // Called while the handler and endpoint still exist; they are destroyed before the core, since
  // they were declared after it.
  core.deinit();
}
// Argument: padding of each block's coinbase, in bytes.
BENCHMARK(BM_sync_serve_objects)->Name("sync_serve_objects")->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
