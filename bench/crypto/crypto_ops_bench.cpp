// Cost of the ed25519 multiplications, encoding, decoding and scalar products.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/crypto-ops.h"

extern "C" {
// These are defined in C, in field_lanes_kernels.c, so they need C linkage. The four loops do
// nothing in a build without the mulx code, where this function returns 0.
int field_bench_have_lanes(void);
void field_bench_mul64(int n);
void field_bench_sq64(int n);
void field_bench_mul_lanes(int n);
void field_bench_sq_lanes(int n);
}

namespace {

// Parallel vectors: points[i] is scalars[i] times the base point, and encodings[i] is the 32-byte
// form of points[i]. Entries must be added to all three together.
struct ops_inputs {
  std::vector<std::array<unsigned char, 32>> scalars;
  std::vector<ge_p3> points;
  std::vector<std::array<unsigned char, 32>> encodings;
};

const ops_inputs& ops_data() {
  // Built on the first call and then shared read-only. Each benchmark fetches it before its timed
  // loop, so the set-up is not measured.
  static const ops_inputs in = [] {
    ops_inputs r;
    // The fixed seed gives the same inputs on every run, which keeps figures comparable.
    std::mt19937_64 gen(42);
    for (int i = 0; i < 64; ++i) {
      std::array<unsigned char, 64> wide;
      for (auto& b : wide) b = static_cast<unsigned char>(gen());
      // Reduces 64 random bytes modulo the group order and leaves the result in the first 32
      // bytes, which are the ones copied out next.
      sc_reduce(wide.data());
      std::array<unsigned char, 32> s;
      std::memcpy(s.data(), wide.data(), 32);
      r.scalars.push_back(s);
      ge_p3 p;
      ge_scalarmult_base(&p, s.data());
      r.points.push_back(p);
      std::array<unsigned char, 32> e;
      ge_p3_tobytes(e.data(), &p);
      r.encodings.push_back(e);
    }
    return r;
  }();
  return in;
}

void BM_ge_scalarmult_base(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  ge_p3 r;
  for (auto _ : state) {
    // The mask wraps the index because there are 64 entries: 63 & 63 is 63, and 64 & 63 is 0
    // again.
    ge_scalarmult_base(&r, in.scalars[i++ & 63].data());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_scalarmult_base);

void BM_ge_scalarmult(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  ge_p2 r;
  for (auto _ : state) {
    // The point is taken one place on, so a scalar is not paired with its own multiple of the
    // base. The index is used twice here, so it is advanced in a separate statement.
    ge_scalarmult(&r, in.scalars[i & 63].data(), &in.points[(i + 1) & 63]);
    ++i;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_scalarmult);

void BM_ge_double_scalarmult_base_vartime(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  ge_p2 r;
  for (auto _ : state) {
    ge_double_scalarmult_base_vartime(&r, in.scalars[i & 63].data(), &in.points[(i + 1) & 63],
                                      in.scalars[(i + 2) & 63].data());
    ++i;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_double_scalarmult_base_vartime);

void BM_ge_double_scalarmult_precomp_vartime2(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  ge_dsmp a, b;
  // Both tables are built before the loop, so the figure leaves out their cost and covers only the
  // multiplication that reads them.
  ge_dsm_precomp(a, &in.points[0]);
  ge_dsm_precomp(b, &in.points[1]);
  size_t i = 0;
  ge_p2 r;
  for (auto _ : state) {
    ge_double_scalarmult_precomp_vartime2(&r, in.scalars[i & 63].data(), a, in.scalars[(i + 1) & 63].data(), b);
    ++i;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_double_scalarmult_precomp_vartime2);

// The encoding, most of it the inversion, in constant and in variable time.
void BM_ge_p3_tobytes(benchmark::State& state, void (*encode)(unsigned char*, const ge_p3*)) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  unsigned char s[32];
  for (auto _ : state) {
    encode(s, &in.points[i++ & 63]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK_CAPTURE(BM_ge_p3_tobytes, constant_time, ge_p3_tobytes);
BENCHMARK_CAPTURE(BM_ge_p3_tobytes, vartime, ge_p3_tobytes_vartime);

void BM_ge_frombytes_vartime(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  ge_p3 r;
  for (auto _ : state) {
    // The return code is consumed as well as the point, so the work behind the validity result
    // counts as used.
    benchmark::DoNotOptimize(ge_frombytes_vartime(&r, in.encodings[i++ & 63].data()));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_frombytes_vartime);

void BM_ge_fromfe_frombytes_vartime(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  ge_p2 r;
  for (auto _ : state) {
    // The input is read as a field element, not as a point encoding, so the scalars serve simply
    // as varied 32-byte strings.
    ge_fromfe_frombytes_vartime(&r, in.scalars[i++ & 63].data());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ge_fromfe_frombytes_vartime);

void BM_sc_mul(benchmark::State& state) {
  const ops_inputs& in = ops_data();
  size_t i = 0;
  unsigned char r[32];
  for (auto _ : state) {
    sc_mul(r, in.scalars[i & 63].data(), in.scalars[(i + 1) & 63].data());
    ++i;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_sc_mul);

void BM_sc_reduce32(benchmark::State& state) {
  unsigned char s[32];
  // All bytes 0xff make 2^256 - 1, far above the group order of about 2^252, so the first
  // reduction has real work.
  std::memset(s, 0xff, sizeof s);
  for (auto _ : state) {
    sc_reduce32(s);
    // A reduced value has a top byte of at most 0x10. Setting it back to 0xff lifts the number
    // above the order again; otherwise later iterations would reduce an already reduced value.
    s[31] = 0xff;
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_sc_reduce32);

// Four field products per step: four calls of the 64-bit mulx form on
// independent chains, or one call of the four-lane AVX2 form. The time per
// iteration is that of 256 steps; items are products.
void BM_field_four_products(benchmark::State& state, void (*run)(int)) {
  // Must come before any kernel runs, since executing an instruction the processor lacks would end
  // the process.
  if (!field_bench_have_lanes()) {
    state.SkipWithError("the processor has no mulx or no AVX2");
    return;
  }
  constexpr int kSteps = 256;
  for (auto _ : state) run(kSteps);
  // One iteration is 256 steps of four products, so it counts as 1,024 items in both forms.
  state.SetItemsProcessed(state.iterations() * kSteps * 4);
}
BENCHMARK_CAPTURE(BM_field_four_products, mul_mulx, field_bench_mul64);
BENCHMARK_CAPTURE(BM_field_four_products, mul_avx2_lanes, field_bench_mul_lanes);
BENCHMARK_CAPTURE(BM_field_four_products, sq_mulx, field_bench_sq64);
BENCHMARK_CAPTURE(BM_field_four_products, sq_avx2_lanes, field_bench_sq_lanes);

}  // namespace
