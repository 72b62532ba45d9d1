// Opening a node's data directory on a long chain: core::init as the node
// runs it (the store check and open, the chain manager's start, the pool's
// reload), and the first mining job's replay of every stored round. The chain
// is made of two-lane rounds mined and appended through the chain manager of
// a core over the same directory, as the node's RPC does. There is no library
// peer for a node's own start-up.
//
// ZELD_BENCH_OPEN_DIR=<dir> keeps the largest data directory there (and
// reuses it), so that the node itself can be started on it.

#include <benchmark/benchmark.h>

#include <boost/program_options.hpp>
#include <boost/variant/get.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/parse_options.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

namespace po = boost::program_options;

// The node's own options; `sync_mode` empty for its default.
po::variables_map node_options(const std::string& data_dir, const std::string& sync_mode = "") {
  po::options_description desc;
  core::init_options(desc);
  std::vector<std::string> args{"--data-dir=" + data_dir};
  if (!sync_mode.empty()) args.push_back("--db-sync-mode=" + sync_mode);
  return zeld_test::parse_options(desc, args);
}

std::uint64_t wall_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The two members of the next two-lane round, built as the node's mining job builds them.
std::vector<block> round_templates(core& node, const account_public_address& payee) {
  block last;
  difficulty_type diff = 0;
  std::uint64_t h = 0, reward = 0, seed_height = 0;
  crypto::hash seed{};
  if (!node.get_block_template(last, nullptr, payee, diff, h, reward, blobdata(1, '\0'), seed_height, seed))
    throw std::runtime_error("no block template");
  block first;
  first.prev_id = last.prev_id;
  first.major_version = node.get_ideal_hard_fork_version(h);
  first.minor_version = last.minor_version;
  if (!construct_miner_tx(h, 0, 0, 0, 0, payee, first.miner_tx, blobdata(), 1, first.major_version, nullptr, nullptr,
                          zeld_htp::subsidy(h)))
    throw std::runtime_error("no member payout");
  const std::uint64_t t = h + 1;
  last.major_version = node.get_ideal_hard_fork_version(t);
  boost::get<txin_gen>(last.miner_tx.vin[0]).height = t;
  last.miner_tx.unlock_time = t + 60;
  last.miner_tx.vout[0].amount = zeld_htp::subsidy(t) + (last.miner_tx.vout[0].amount - zeld_htp::subsidy(h));
  last.miner_tx.invalidate_hashes();
  last.invalidate_hashes();
  return {first, last};
}

// A data directory whose chain holds at least `blocks` blocks.
void build_chain(const std::string& data_dir, std::uint64_t blocks) {
  core node(nullptr);
  if (!node.init(node_options(data_dir, "fastest:async:100000"), nullptr, nullptr, false))
    throw std::runtime_error("core init failed");
  crypto::public_key spend, view;
  crypto::secret_key spend_secret, view_secret;
  crypto::crypto_ops::generate_keys(spend, spend_secret);
  crypto::crypto_ops::generate_keys(view, view_secret);
  const account_public_address payee{spend, view};
  Blockchain& chain = node.get_blockchain();
  std::uint32_t nonce = 0;
  while (chain.get_current_blockchain_height() < blocks) {
    std::vector<block> round = round_templates(node, payee);
    // Two lanes need 180 s after the last round; the genesis block's time is 0.
    const std::uint64_t t = chain.get_db().get_top_block_timestamp() + 180;
    if (!zeld_htp::mine_regtest_round(round, chain.get_db(), wall_seconds(), nonce, t, 3))
      throw std::runtime_error("round not mined");
    nonce += 1u << 12;
    if (!chain.append_zeld_round(round, pool_supplement{})) throw std::runtime_error("round not appended");
  }
  node.deinit();
}

struct kept_chain {
  std::string data_dir;
  std::unique_ptr<zeld_test::temp_dir> scratch;
};

const std::string& chain_folder_of(std::uint64_t blocks) {
  static std::map<std::uint64_t, kept_chain> chains;
  kept_chain& c = chains[blocks];
  if (c.data_dir.empty()) {
    const char* keep = std::getenv("ZELD_BENCH_OPEN_DIR");
    if (keep != nullptr && *keep != '\0' && !zeld_bench::smoke()) {
      c.data_dir = keep + std::string("/") + std::to_string(blocks);
    } else {
      c.scratch = std::make_unique<zeld_test::temp_dir>();
      c.data_dir = c.scratch->file("data");
    }
    const bool made = std::filesystem::exists(c.data_dir + "/lmdb/data.mdb");
    if (!made) build_chain(c.data_dir, blocks);
  }
  return c.data_dir;
}

void BM_core_open(benchmark::State& state) {
  const std::string& dir = chain_folder_of(static_cast<std::uint64_t>(state.range(0)));
  el::Loggers::setCategories("*:WARNING", true);
  std::uint64_t height = 0;
  for (auto _ : state) {
    core node(nullptr);
    if (!node.init(node_options(dir), nullptr, nullptr, false)) {
      state.SkipWithError("core init failed");
      return;
    }
    height = node.get_current_blockchain_height();
    state.PauseTiming();
    node.deinit();
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(height);
}

// The replay a node's first mining job pays after a start, from the genesis block.
void BM_first_job_replay(benchmark::State& state) {
  const std::string& dir = chain_folder_of(static_cast<std::uint64_t>(state.range(0)));
  el::Loggers::setCategories("*:WARNING", true);
  core node(nullptr);
  if (!node.init(node_options(dir), nullptr, nullptr, false)) {
    state.SkipWithError("core init failed");
    return;
  }
  BlockchainDB& db = node.get_blockchain().get_db();
  const crypto::hash top = db.top_block_hash();
  for (auto _ : state) {
    zeld_htp::detail::State s;
    if (!zeld_htp::detail::replay_chain(db, top, s, false)) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["blocks"] = static_cast<double>(db.height());
  node.deinit();
}

const std::int64_t small_chain = zeld_bench::sized<std::int64_t>(10000, 21);
const std::int64_t large_chain = zeld_bench::sized<std::int64_t>(100000, 41);

BENCHMARK(BM_core_open)
    ->Arg(small_chain)
    ->Arg(large_chain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zeld_bench::times(3));
BENCHMARK(BM_first_job_replay)
    ->Arg(small_chain)
    ->Arg(large_chain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zeld_bench::times(3));

}  // namespace
