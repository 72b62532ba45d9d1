// Paid access: verifying a client id string, and crediting a good nonce on the RandomX path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "cryptonote_basic/tx_extra_utils.h"
#include "grendax/grendax.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"

namespace {

void BM_verify_rpc_payment_signature(benchmark::State& state) {
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(pub, sec);
  const std::string m = cryptonote::make_rpc_payment_signature(sec);
  for (auto _ : state) {
    crypto::public_key k;
    std::uint64_t ts = 0;
    if (!cryptonote::verify_rpc_payment_signature(m, k, ts)) state.SkipWithError("string refused");
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_verify_rpc_payment_signature)->Unit(benchmark::kMicrosecond);

// Difficulty 1: every nonce is good, so each iteration hashes once and credits once.
void BM_submit_nonce_randomx(benchmark::State& state) {
  el::Loggers::setCategories("*:WARNING");
  cryptonote::rpc_payment ledger(cryptonote::account_public_address{}, 1, 1);
  crypto::public_key client;
  std::memset(&client, 3, sizeof(client));
  crypto::hash top{}, seed;
  std::memset(&seed, 0x5e, sizeof(seed));
  auto build = [&](const cryptonote::blobdata& nonce, cryptonote::block& b, std::uint64_t& h, crypto::hash& s) {
    b.major_version = 16;
    b.minor_version = 16;
    b.timestamp = 1700000000;
    b.miner_tx.version = 2;
    b.miner_tx.vin.push_back(cryptonote::txin_gen{100});
    cryptonote::add_extra_nonce_to_tx_extra(b.miner_tx.extra, nonce);
    h = 0;
    s = seed;
    return true;
  };
  cryptonote::blobdata blob;
  std::uint64_t seed_height = 0, diff = 0, per_hash = 0, credits = 0;
  crypto::hash seed_hash;
  std::uint32_t cookie = 0;
  ledger.get_info(client, build, blob, seed_height, seed_hash, top, diff, per_hash, credits, cookie);
  std::uint32_t nonce = 0;
  for (auto _ : state) {
    std::int64_t code = 0;
    std::string message;
    crypto::hash hash;
    cryptonote::block b;
    bool stale = false;
    if (!ledger.submit_nonce(client, nonce++, top, code, message, credits, hash, b, cookie, stale))
      state.SkipWithError(message.c_str());
  }
}
BENCHMARK(BM_submit_nonce_randomx)->Unit(benchmark::kMicrosecond);

}  // namespace
