// The ed25519 hot paths against libsodium doing the same work, in one process.
// Every benchmark iteration is one round: a batch of the project's calls and a
// batch of libsodium's, in alternating order, timed apart. The counters are the
// median per-call times over the rounds and the median of the per-round ratios
// (project time / libsodium time), which a loaded machine disturbs least.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/crypto-ops.h"
#include "crypto/crypto.h"

namespace {

using bytes32 = std::array<unsigned char, 32>;
constexpr int kItems = 64;
// Each clock reading covers 16 calls, which spreads the cost of reading the clock over them.
constexpr int kBatch = 16;

// A libsodium key and signature over msg, used only by the peer side of the verification
// benchmarks.
struct signed_message {
  bytes32 msg;
  bytes32 pk;
  std::array<unsigned char, 64> sig;
};

struct project_signature {
  crypto::hash prefix;
  crypto::public_key pub;
  crypto::signature sig;
};

// Parallel vectors of kItems entries each. Index i in points and encodings belongs to scalars[i],
// and both signature vectors at i cover the same 32 message bytes.
struct peer_inputs {
  std::vector<bytes32> scalars;
  std::vector<ge_p3> points;
  std::vector<bytes32> encodings;
  std::vector<signed_message> sodium_sigs;
  std::vector<project_signature> project_sigs;
};

const peer_inputs& peer_data() {
  static const peer_inputs in = [] {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to precede the other libsodium calls.
    if (sodium_init() < 0) std::abort();
    peer_inputs r;
    // The seed fixes the scalars, points and messages. The libsodium key pairs come from the
    // library's own random source and differ from run to run.
    std::mt19937_64 gen(7);
    for (int i = 0; i < kItems; ++i) {
      std::array<unsigned char, 64> wide;
      for (auto& b : wide) b = static_cast<unsigned char>(gen());
      sc_reduce(wide.data());
      bytes32 s;
      std::memcpy(s.data(), wide.data(), 32);
      r.scalars.push_back(s);
      ge_p3 p;
      ge_scalarmult_base(&p, s.data());
      r.points.push_back(p);
      bytes32 e;
      ge_p3_tobytes(e.data(), &p);
      r.encodings.push_back(e);

      signed_message m;
      unsigned char sk[64];
      for (auto& b : m.msg) b = static_cast<unsigned char>(gen());
      crypto_sign_keypair(m.pk.data(), sk);
      crypto_sign_detached(m.sig.data(), nullptr, m.msg.data(), m.msg.size(), sk);
      r.sodium_sigs.push_back(m);

      project_signature ps;
      crypto::secret_key sec;
      crypto::crypto_ops::generate_keys(ps.pub, sec);
      // The project signs the same bytes as libsodium, here taken as a ready-made hash.
      std::memcpy(ps.prefix.data, m.msg.data(), 32);
      crypto::crypto_ops::generate_signature(ps.prefix, ps.pub, sec, ps.sig);
      r.project_sigs.push_back(ps);
    }
    return r;
  }();
  return in;
}

// Takes a copy because sorting reorders it, and needs at least one value. An odd count gives the
// middle value, so 3, 1, 2 gives 2; an even count gives the mean of the middle two, so 4, 1, 3, 2
// gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Both callables take an index below kItems and do one operation. Each round adds one entry to all
// three vectors, and the medians are taken only after the loop, outside the measured batches.
template <class Project, class Peer>
void run_pair(benchmark::State& state, Project project, Peer peer) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ours, theirs, ratios;
  size_t round = 0, next = 0;
  // Returns microseconds per call. The counter next runs on across batches and sides: round 0
  // gives the project items 0 to 15 and the peer 16 to 31.
  auto batch = [&](auto&& f) {
    const auto t0 = clock::now();
    for (int k = 0; k < kBatch; ++k) f(next++ % kItems);
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kBatch;
  };
  for (auto _ : state) {
    double a, b;
    // Odd rounds run the peer first, so neither side always gains or loses from going second.
    if (round++ & 1) {
      b = batch(peer);
      a = batch(project);
    } else {
      a = batch(project);
      b = batch(peer);
    }
    ours.push_back(a);
    theirs.push_back(b);
    // Dividing within the round cancels a slowdown that hits both halves: 30 over 20 and 60 over
    // 40 both give 1.5.
    ratios.push_back(a / b);
  }
  state.counters["project_us"] = median(ours);
  state.counters["peer_us"] = median(theirs);
  state.counters["ratio"] = median(ratios);
}

void BM_scalarmult_base_vs_sodium(benchmark::State& state) {
  const peer_inputs& in = peer_data();
  run_pair(
      state,
      [&](size_t i) {
        ge_p3 p;
        bytes32 out;
        ge_scalarmult_base(&p, in.scalars[i].data());
        // libsodium returns an encoded point, so the encoding is timed on this side too.
        ge_p3_tobytes(out.data(), &p);
        benchmark::DoNotOptimize(out);
      },
      [&](size_t i) {
        bytes32 out;
        // The noclamp form uses the scalar's bits as given, so both sides compute the same
        // multiple.
        if (crypto_scalarmult_ed25519_base_noclamp(out.data(), in.scalars[i].data()) != 0) std::abort();
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_scalarmult_base_vs_sodium);

void BM_double_scalarmult_vs_sodium_verify(benchmark::State& state) {
  const peer_inputs& in = peer_data();
  run_pair(
      state,
      [&](size_t i) {
        ge_p2 r;
        // Covers only the double multiplication. The libsodium verification opposite also hashes
        // the message and decodes the key, so the ratio compares a part with a whole.
        ge_double_scalarmult_base_vartime(&r, in.scalars[i].data(), &in.points[(i + 1) % kItems],
                                          in.scalars[(i + 2) % kItems].data());
        benchmark::DoNotOptimize(r);
      },
      [&](size_t i) {
        const signed_message& m = in.sodium_sigs[i];
        if (crypto_sign_verify_detached(m.sig.data(), m.msg.data(), m.msg.size(), m.pk.data()) != 0) std::abort();
      });
}
BENCHMARK(BM_double_scalarmult_vs_sodium_verify);

void BM_check_signature_vs_sodium_verify(benchmark::State& state) {
  const peer_inputs& in = peer_data();
  run_pair(
      state,
      [&](size_t i) {
        const project_signature& s = in.project_sigs[i];
        // A rejected signature aborts the run, so an early refusal can never be timed as a fast
        // check.
        if (!crypto::crypto_ops::check_signature(s.prefix, s.pub, s.sig)) std::abort();
      },
      [&](size_t i) {
        const signed_message& m = in.sodium_sigs[i];
        if (crypto_sign_verify_detached(m.sig.data(), m.msg.data(), m.msg.size(), m.pk.data()) != 0) std::abort();
      });
}
BENCHMARK(BM_check_signature_vs_sodium_verify);

void BM_scalarmult_vs_sodium(benchmark::State& state) {
  const peer_inputs& in = peer_data();
  run_pair(
      state,
      [&](size_t i) {
        ge_p3 P;
        ge_p2 r;
        bytes32 out;
        // The libsodium call takes and returns encoded points, so decoding and encoding belong to
        // the timed work here.
        if (ge_frombytes_vartime(&P, in.encodings[(i + 1) % kItems].data()) != 0) std::abort();
        ge_scalarmult(&r, in.scalars[i].data(), &P);
        ge_tobytes(out.data(), &r);
        benchmark::DoNotOptimize(out);
      },
      [&](size_t i) {
        bytes32 out;
        if (crypto_scalarmult_ed25519_noclamp(out.data(), in.scalars[i].data(),
                                              in.encodings[(i + 1) % kItems].data()) != 0)
          std::abort();
        benchmark::DoNotOptimize(out);
      });
}
BENCHMARK(BM_scalarmult_vs_sodium);

}  // namespace
