// Proof hash per lane, and the sha256d lane beside OpenSSL's low-level SHA-256 on the same bytes: the miner's step
// (one nonce of a prepared lane, checked against the target) against the header's context copied after its first 64
// bytes and finished; the verifier's single proof (the lane input built from scratch) against the four digests of
// SHA-256 twice of the coinbase and of the header.

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/side_by_side.h"
#include "helpers/smoke.h"

using namespace cryptonote::zeld_htp::detail;

// The peer is OpenSSL's low-level interface, deprecated but kept.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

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

// OpenSSL's low-level SHA-256, the cheapest of its interfaces per call: no digest to fetch, a context on the stack.
void openssl_sha256(const void* data, std::size_t size, unsigned char* out) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data, size);
  SHA256_Final(out, &ctx);
}

// SHA-256 twice of a message whose first 64 bytes went into `prefix`, as a miner that knows the library would do it:
// the context copied, the rest of the message in, the digest hashed again. The same two compressions as the lane.
void openssl_sha256d_from(const SHA256_CTX& prefix, const unsigned char* rest, std::size_t size, unsigned char* out) {
  SHA256_CTX ctx = prefix;
  unsigned char once[32];
  SHA256_Update(&ctx, rest, size);
  SHA256_Final(once, &ctx);
  openssl_sha256(once, sizeof once, out);
}

void BM_sha256d_lane_mining_vs_openssl(benchmark::State& state) {
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const lane_target target = make_lane_target(decode_compact(0x1d00ffff));
  Proof proof{1700000000, 0, 7};
  lane_work work = make_lane_work(0, proof, target, parent, commitment, seed);
  std::array<uint8_t, 80> header = lane_header(0, proof, target.value, parent, commitment);
  SHA256_CTX prefix;
  SHA256_Init(&prefix);
  SHA256_Update(&prefix, header.data(), 64);
  uint32_t ours_nonce = 0, peer_nonce = 0;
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
        openssl_sha256d_from(prefix, header.data() + 64, 16, digest);
        benchmark::DoNotOptimize(digest);
      });
  benchmark::DoNotOptimize(hits);
  // Both walked the same nonces over the same bytes: the last hashes agree.
  proof.nonce = peer_nonce;
  if (ours_nonce != peer_nonce ||
      proof_hash(work, peer_nonce) != proof_hash(0, proof, target.value, parent, commitment, seed) ||
      std::memcmp(proof_hash(work, peer_nonce).data(), digest, 32) != 0)
    state.SkipWithError("the two hashed different bytes");
}
BENCHMARK(BM_sha256d_lane_mining_vs_openssl)->Repetitions(zeld_bench::times(5));

void BM_sha256d_lane_verify_vs_openssl(benchmark::State& state) {
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const lane_target target = make_lane_target(decode_compact(0x1d00ffff));
  Proof ours_proof{1700000000, 0, 7}, peer_proof = ours_proof;
  // The peer hashes prebuilt bytes: the coinbase, then the header with the coinbase's id and the nonce written in.
  const std::array<uint8_t, 117> tx = lane_coinbase(peer_proof, commitment);
  std::array<uint8_t, 80> header = lane_header(0, peer_proof, target.value, parent, commitment);
  unsigned char once[32], txid[32], digest[32];
  zeld_test::side_by_side(
      state, 2000,
      [&] {
        ++ours_proof.nonce;
        benchmark::DoNotOptimize(proof_hash(0, ours_proof, target, parent, commitment, seed));
      },
      [&] {
        ++peer_proof.nonce;
        openssl_sha256(tx.data(), tx.size(), once);
        openssl_sha256(once, sizeof once, txid);
        // A verifier puts the id it found into the header, so the header's hash waits for the coinbase's.
        std::memcpy(header.data() + 36, txid, sizeof txid);
        std::memcpy(header.data() + 76, &peer_proof.nonce, 4);
        openssl_sha256(header.data(), header.size(), once);
        openssl_sha256(once, sizeof once, digest);
        benchmark::DoNotOptimize(digest);
      });
  if (std::memcmp(proof_hash(0, peer_proof, target, parent, commitment, seed).data(), digest, 32) != 0)
    state.SkipWithError("the two hashed different bytes");
}
BENCHMARK(BM_sha256d_lane_verify_vs_openssl)->Repetitions(zeld_bench::times(5));

}  // namespace

BENCHMARK(BM_ProofHash)->Arg(0)->Arg(1)->Arg(2);
