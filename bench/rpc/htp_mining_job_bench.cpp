// A three-lane HTP mining job built in-process on a regtest node whose pool
// holds 100 transactions ready for a template: member templates, the round
// description and the hex answer. Reports jobs per second and time per job.

#include <benchmark/benchmark.h>

#include <boost/program_options.hpp>
#include <ctime>
#include <string>
#include <vector>

#include "common/platform/wall_clock.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "helpers/temp_dir.h"
#include "tesso/hex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/ready_pool_rows.h"
#include "rpc/node_links_fake.h"

namespace {

using namespace cryptonote;
namespace po = boost::program_options;

// nothing banned, always synchronised
using open_node = zeld_test::node_links_fake;

// Calls the mining-job handler directly, with no HTTP in between, on a regtest core whose pool is
// filled beforehand. The clock is pinned before the core starts, and both ways out unpin it. The
// timed loop repeats one request and stops at the first answer without exactly three members. One
// further request after the loop decodes the last member's block to count its transactions, so
// that check costs no measured time.
constexpr int pool_size = 100;

// Both calls write to the same sec, so the view secret replaces the spend secret and neither
// leaves the function; the caller gets just the public address.
std::string payout_address() {
  account_public_address a{};
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(a.spend_public_key, sec);
  crypto::crypto_ops::generate_keys(a.view_public_key, sec);
  return get_account_address_as_str(FAKECHAIN, false, a);
}

void BM_htp_mining_job(benchmark::State& state) {
  // an hour behind the real clock, which the chain's timestamp checks read
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 +
                              (static_cast<std::uint64_t>(std::time(nullptr)) - 3600) * 1000000ull);
  // Declared before node, so it is destroyed after it and the data directory outlives the core.
  zeld_test::temp_dir dir;
  core node(nullptr);
  {
    po::options_description desc;
    core::init_options(desc);
    po::variables_map vm;
    po::store(po::command_line_parser(std::vector<std::string>{"--regtest", "--data-dir=" + dir.file("node")})
                  .options(desc)
                  .run(),
              vm);
    po::notify(vm);
    if (!node.init(vm, nullptr, nullptr, false)) {
      state.SkipWithError("the node did not start");
      platform::unpin_wall_clock();
      return;
    }
  }
  zeld_test::fill_ready_pool(node, pool_size);
  open_node p2p;
  {
    // Lives in an inner block so that the server is gone before node.deinit() runs on the core it
    // was built on.
    core_rpc_server server(node, p2p);
    tesso::misc_utils::struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::request_t> req;
    // 7 is binary 111, three lanes, matching the three addresses below and the three members the
    // loop demands.
    req.lane_mask = 7;
    const std::string address = payout_address();
    req.addresses = {address, address, address};
    for (auto _ : state) {
      tesso::misc_utils::struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::response_t> res;
      tesso::json_rpc::error error;
      if (!server.on_get_zeld_mining_job(req, res, error, nullptr) || res.members.size() != 3) {
        state.SkipWithError(("no job: " + error.message).c_str());
        break;
      }
      benchmark::DoNotOptimize(res.members.back().template_blob.data());
    }
    // the pool's transactions ride in the last member
    tesso::misc_utils::struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::response_t> res;
    tesso::json_rpc::error error;
    std::string blob;
    block last;
    // The tests run left to right, so back() is reached only when a member exists; if a step
    // fails, the counter is left out.
    if (server.on_get_zeld_mining_job(req, res, error, nullptr) && !res.members.empty() &&
        tesso::from_hex::to_string(blob, res.members.back().template_blob) &&
        parse_and_validate_block_from_blob(blob, last))
      state.counters["pool_txs_in_job"] = static_cast<double>(last.tx_hashes.size());
  }
  state.counters["jobs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  node.deinit();
  platform::unpin_wall_clock();
}
BENCHMARK(BM_htp_mining_job)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
