/*
 * Times base58 on a raw 69-byte envelope, and the conversion of a whole address to text and back.
 * The decoding and parsing benchmarks produce their text with the matching encoder before the
 * loop, so they measure the success path. A failure inside the loop is reported as a benchmark
 * error.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/base58.h"

namespace {

// Both keys are the ed25519 base point, so the address parses.
cryptonote::account_public_address sample_address() {
  cryptonote::account_public_address adr;
  unsigned char g[32];
  // The encoding is little-endian: 0x58 in the lowest byte, then 31 bytes of 0x66.
  std::memset(g, 0x66, sizeof g);
  g[0] = 0x58;
  std::memcpy(&adr.spend_public_key, g, 32);
  std::memcpy(&adr.view_public_key, g, 32);
  return adr;
}

// An address envelope: tag, 64 key bytes, 4 checksum bytes.
std::string sample_envelope() {
  // 1 + 64 + 4 = 69 bytes, with a one-byte tag.
  std::string data(69, '\0');
  // Spreads the values over the byte range: 13, 110, 207, then 304 - 256 = 48. The last four bytes
  // are pattern too, not a computed checksum.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 97 + 13);
  return data;
}

void BM_base58_encode(benchmark::State& state) {
  const std::string data = sample_envelope();
  for (auto _ : state) benchmark::DoNotOptimize(tools::base58::encode(data));
}
BENCHMARK(BM_base58_encode);

void BM_base58_decode(benchmark::State& state) {
  const std::string text = tools::base58::encode(sample_envelope());
  std::string out;
  for (auto _ : state) {
    if (!tools::base58::decode(text, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_base58_decode);

void BM_address_encode(benchmark::State& state) {
  const auto adr = sample_address();
  for (auto _ : state)
    benchmark::DoNotOptimize(cryptonote::get_account_address_as_str(cryptonote::MAINNET, false, adr));
}
BENCHMARK(BM_address_encode);

void BM_address_parse(benchmark::State& state) {
  const std::string text = cryptonote::get_account_address_as_str(cryptonote::MAINNET, false, sample_address());
  cryptonote::address_parse_info info{};
  for (auto _ : state) {
    if (!cryptonote::get_account_address_from_str(info, cryptonote::MAINNET, text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_address_parse);

}  // namespace
