// A three-lane HTP mining job built in-process on a regtest node whose pool
// holds 100 transactions ready for a template: member templates, the round
// description and the hex answer. Reports jobs per second and time per job.

#include <benchmark/benchmark.h>

#include <boost/program_options.hpp>
#include <ctime>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "crypto/crypto.h"
#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "helpers/temp_dir.h"
#include "hex.h"
#include "net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"

namespace cryptonote {
struct tx_memory_pool_test_access {
  static auto& input_cache(tx_memory_pool& p) { return p.m_input_check_cache; }
};
}  // namespace cryptonote

namespace {

using namespace cryptonote;
namespace po = boost::program_options;

struct open_node : i_rpc_node_server, tesso::net_utils::i_connection_filter {
  tesso::net_utils::i_connection_filter& connection_filter() override { return *this; }
  bool is_synchronized() const override { return true; }
  bool block_host(const tesso::net_utils::network_address&, std::time_t, bool) override { return true; }
  void set_rpc_credits_per_hash(std::uint32_t) override {}
  bool is_remote_host_allowed(const tesso::net_utils::network_address&, std::time_t*) override { return true; }
};

constexpr int pool_size = 100;

// Public pool rows of two-input transactions with fresh key images, written
// as admission writes them, their input checks already passed at the tip.
void fill_pool(core& node) {
  Blockchain& chain = node.get_blockchain();
  tx_memory_pool& pool = node.get_tx_pool();
  samples::maker m(89);
  {
    std::lock_guard<Blockchain> chain_guard(chain);
    LockedTXN batch(chain.get_db());
    for (int i = 0; i < pool_size; ++i) {
      transaction tx;
      tx.set_null();
      tx.version = 2;
      tx.extra.assign(33, static_cast<std::uint8_t>(i));
      for (int k = 0; k < 2; ++k) {
        txin_to_key in;
        in.key_offsets = {1 + m.number(1000)};
        in.k_image = m.bytes<crypto::key_image>();
        tx.vin.push_back(in);
      }
      const crypto::hash id = get_transaction_hash(tx);
      txpool_tx_meta_t meta{};
      meta.weight = 2000;
      meta.fee = 100000 + m.number(50000);
      meta.receive_time = 1800000000 + i;
      meta.last_relayed_time = ~0ull;
      meta.set_relay_method(relay_method::fluff);
      pool.insert_key_images(tx, id, relay_method::fluff);
      chain.add_txpool_tx(id, tx_to_blob(tx), meta);
      pool.add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                     static_cast<std::time_t>(meta.receive_time));
    }
    batch.commit();
  }
  chain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
        tx_memory_pool_test_access::input_cache(pool)[id] =
            std::make_tuple(true, tx_verification_context{}, 0, crypto::null_hash);
        return true;
      },
      false, relay_category::all);
}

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
  fill_pool(node);
  open_node p2p;
  {
    core_rpc_server server(node, p2p);
    tesso::misc_utils::struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::request_t> req;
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
    if (server.on_get_zeld_mining_job(req, res, error, nullptr) && !res.members.empty() &&
        tesso::from_hex::to_string(blob, res.members.back().template_blob) &&
        parse_and_validate_block_from_blob(blob, last))
      state.counters["pool_txs_in_job"] = static_cast<double>(last.tx_hashes.size());
  }
  state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  node.deinit();
  platform::unpin_wall_clock();
}
BENCHMARK(BM_htp_mining_job)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
