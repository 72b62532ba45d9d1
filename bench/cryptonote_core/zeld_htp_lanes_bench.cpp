// Proof hash per lane, and the sha256d lane beside OpenSSL hashing the same bytes the plain way: the miner's step
// (one nonce of a prepared lane, checked against the target) against a SHA-256 of the header twice; the verifier's
// single proof (the lane input built from scratch) against SHA-256 twice of the coinbase and of the header.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/side_by_side.h"
#include "helpers/smoke.h"

using namespace cryptonote::zeld_htp::detail;

namespace {

crypto::hash filled(char v) {
  crypto::hash h;
  for (char& c : h.data) c = v++;
  return h;
}

void BM_ProofHash(benchmark::State& state) {
  const uint32_t lane = static_cast<uint32_t>(state.range(0));
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const uint512_t t = decode_compact(0x203FFFFF);
  Proof proof{1700000000, 0, 0};
  benchmark::DoNotOptimize(proof_hash(lane, proof, t, parent, commitment, seed));  // warms the RandomX cache
  for (auto _ : state) {
    ++proof.nonce;
    benchmark::DoNotOptimize(proof_hash(lane, proof, t, parent, commitment, seed));
  }
  state.SetItemsProcessed(state.iterations());
}

// OpenSSL's SHA-256 twice through one kept context, as a caller that knows the library would write it.
struct openssl_sha256d {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md{EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ok() const { return md && ctx; }
  bool operator()(const void* data, std::size_t size, unsigned char* out) {
    unsigned char once[32];
    return EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 && EVP_DigestUpdate(ctx.get(), data, size) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), once, nullptr) == 1 && EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), once, sizeof once) == 1 && EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
  }
};

void BM_sha256d_lane_mining_vs_openssl(benchmark::State& state) {
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const lane_target target = make_lane_target(decode_compact(0x1d00ffff));
  Proof proof{1700000000, 0, 7};
  lane_work work = make_lane_work(0, proof, target, parent, commitment, seed);
  std::array<uint8_t, 80> header = lane_header(0, proof, target.value, parent, commitment);
  openssl_sha256d peer;
  if (!peer.ok()) {
    state.SkipWithError("no SHA-256 in OpenSSL");
    return;
  }
  uint32_t ours_nonce = 0, peer_nonce = 0;
  bool ok = true;
  std::size_t hits = 0;
  unsigned char digest[32];
  zeld_test::side_by_side(
      state, 4000,
      [&] {
        const std::array<uint8_t, 32> h = proof_hash(work, ++ours_nonce);
        hits += meets_target(h, target);
        benchmark::DoNotOptimize(h);
      },
      [&] {
        ++peer_nonce;
        std::memcpy(header.data() + 76, &peer_nonce, 4);
        ok &= peer(header.data(), header.size(), digest);
        benchmark::DoNotOptimize(digest);
      });
  benchmark::DoNotOptimize(hits);
  // Both walked the same nonces over the same bytes: the last hashes agree.
  proof.nonce = peer_nonce;
  if (ours_nonce != peer_nonce ||
      proof_hash(work, peer_nonce) != proof_hash(0, proof, target.value, parent, commitment, seed) ||
      std::memcmp(proof_hash(work, peer_nonce).data(), digest, 32) != 0)
    state.SkipWithError("the two hashed different bytes");
  if (!ok) state.SkipWithError("a digest failed");
}
BENCHMARK(BM_sha256d_lane_mining_vs_openssl)->Repetitions(zeld_bench::times(5));

void BM_sha256d_lane_verify_vs_openssl(benchmark::State& state) {
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const lane_target target = make_lane_target(decode_compact(0x1d00ffff));
  Proof ours_proof{1700000000, 0, 7}, peer_proof = ours_proof;
  openssl_sha256d peer;
  if (!peer.ok()) {
    state.SkipWithError("no SHA-256 in OpenSSL");
    return;
  }
  // The peer hashes prebuilt bytes: the coinbase and the header with its txid, nonce written per call.
  const std::array<uint8_t, 117> tx = lane_coinbase(peer_proof, commitment);
  std::array<uint8_t, 80> header = lane_header(0, peer_proof, target.value, parent, commitment);
  bool ok = true;
  unsigned char txid[32], digest[32];
  zeld_test::side_by_side(
      state, 2000,
      [&] {
        ++ours_proof.nonce;
        benchmark::DoNotOptimize(proof_hash(0, ours_proof, target, parent, commitment, seed));
      },
      [&] {
        ++peer_proof.nonce;
        ok &= peer(tx.data(), tx.size(), txid);
        benchmark::DoNotOptimize(txid);
        std::memcpy(header.data() + 76, &peer_proof.nonce, 4);
        ok &= peer(header.data(), header.size(), digest);
        benchmark::DoNotOptimize(digest);
      });
  if (std::memcmp(proof_hash(0, peer_proof, target, parent, commitment, seed).data(), digest, 32) != 0)
    state.SkipWithError("the two hashed different bytes");
  if (!ok) state.SkipWithError("a digest failed");
}
BENCHMARK(BM_sha256d_lane_verify_vs_openssl)->Repetitions(zeld_bench::times(5));

}  // namespace

BENCHMARK(BM_ProofHash)->Arg(0)->Arg(1)->Arg(2);
