// Hex records and ring inputs through the JSON writer and reader.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "rpc/json_object.h"

namespace {

namespace json = cryptonote::json;

// Converts a single hash and a list of 10,000 ring inputs to JSON and back, each direction timed
// on its own with its source data built before the loop. The sample bytes follow from the seed
// alone, so runs are repeatable: seed 1 gives 31, 38, 45 and so on, cut to one byte each.
crypto::hash sample_hash(unsigned seed) {
  crypto::hash h;
  for (std::size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<char>(seed * 31 + i * 7);
  return h;
}

void BM_hash_to_json(benchmark::State& state) {
  const crypto::hash h = sample_hash(1);
  tesso::byte_stream out;
  json::writer w{out};
  for (auto _ : state) {
    out.clear();
    // A rapidjson writer takes one root value per document, so the reused writer has to be reset
    // before it can write the next hash.
    w.Reset(out);
    json::toJsonValue(w, h);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_hash_to_json);

void BM_hash_from_json(benchmark::State& state) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, sample_hash(2));
  // Copying by length into a string supplies the terminating zero that Parse needs.
  std::string text(reinterpret_cast<const char*>(out.data()), out.size());
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  crypto::hash h;
  for (auto _ : state) {
    json::fromJsonValue(doc, h);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_hash_from_json);

std::vector<cryptonote::txin_variant> ring_inputs() {
  std::vector<cryptonote::txin_variant> inputs;
  for (unsigned i = 0; i < 10000; ++i) {
    cryptonote::txin_to_key in;
    in.amount = 0;
    // The first offset runs from 1000000 to 1009999, so it keeps seven digits and the inputs have
    // offsets of equal text length.
    in.key_offsets = {1000000u + i, 7, 33, 120, 5, 9000, 2, 41, 77, 13, 600, 4, 8, 16, 3, 1};
    std::memcpy(&in.k_image, sample_hash(i).data, sizeof(in.k_image));
    inputs.emplace_back(in);
  }
  return inputs;
}

void BM_write_10000_ring_inputs(benchmark::State& state) {
  const auto inputs = ring_inputs();
  tesso::byte_stream out;
  for (auto _ : state) {
    out.clear();
    json::writer w{out};
    json::toJsonValue(w, inputs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_write_10000_ring_inputs)->Unit(benchmark::kMillisecond);

// Parse (in place, iterative, as the envelope does) and convert.
void BM_read_10000_ring_inputs(benchmark::State& state) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, ring_inputs());
  const std::string text(reinterpret_cast<const char*>(out.data()), out.size());
  std::vector<cryptonote::txin_variant> inputs;
  for (auto _ : state) {
    // Parsing in place overwrites the text and leaves doc pointing into it, so each round needs a
    // new copy, declared before doc to outlive it. The copy is part of the measured time.
    std::string buffer = text;
    rapidjson::Document doc;
    doc.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&buffer[0]);
    json::fromJsonValue(doc, inputs);
    benchmark::DoNotOptimize(inputs.data());
  }
  // The vector is shared by the rounds, so this catches entries left over from an earlier round as
  // well as missing ones.
  if (inputs.size() != 10000) state.SkipWithError("inputs lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_read_10000_ring_inputs)->Unit(benchmark::kMillisecond);

}  // namespace
