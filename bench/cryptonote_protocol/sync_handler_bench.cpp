// The sync handler's two hot receiving paths over the test core: checking a
// 100-block answer and filing it, and the duplicate filter and sorting of a
// transaction notification.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cryptonote_protocol/cryptonote_protocol_handler.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_receive.inl"
#include "cryptonote_protocol/cryptonote_protocol_handler_relay.inl"
#include "cryptonote_protocol/handler_fixture.h"
#include "cryptonote_protocol/pool_supplement.h"
#include "cryptonote_protocol/sync_samples.h"

// The tests compile this handler apart; the benchmark keeps its own, built
// with the optimiser like the code it times.
template class cryptonote::t_cryptonote_protocol_handler<synctest::test_core>;

namespace {

using namespace synctest;
using cryptonote::NOTIFY_NEW_TRANSACTIONS;
using cryptonote::NOTIFY_RESPONSE_GET_OBJECTS;

struct bench_handler {
  bench_handler() {
    el::Loggers::setCategories("*:WARNING", true);
    handler = std::make_unique<handler_t>(core, &endpoint, true);
    handler->init(handler_options());
  }
  test_core core;
  recording_endpoint endpoint;
  std::unique_ptr<handler_t> handler;
};

// Parse, link and supplement 100 blocks of 4 transactions and file them as
// one span; the span is taken out of the queue again between rounds.
void sync_receive_span(benchmark::State& state) {
  bench_handler b;
  b.core.extend(10);
  b.core.drop_download = true;  // file only: adding is the core's work
  syncsamples::chain_maker maker(5);
  const auto blocks = maker.chain(b.core.chain.back(), 11, 100, 4);
  NOTIFY_RESPONSE_GET_OBJECTS::request answer{};
  std::uint64_t bytes = 0;
  for (const auto& blk : blocks) {
    answer.blocks.push_back(blk.entry());
    bytes += blk.blob.size();
    for (const auto& t : blk.txs) bytes += t.blob.size();
  }
  answer.current_blockchain_height = 111;
  peer& p = b.endpoint.add(1, state::state_synchronizing);
  auto& queue = const_cast<cryptonote::block_queue&>(b.handler->get_block_queue());

  for (auto _ : state) {
    state.PauseTiming();
    cryptonote_connection_context& c = p.context;
    c.m_expect_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
    c.m_expected_hashes_start = 10;
    c.m_expected_hashes = {b.core.chain[10]};
    for (const auto& blk : blocks) {
      c.m_expected_hashes.push_back(blk.id);
      c.m_requested_objects.insert(blk.id);
    }
    c.m_expect_height = 11;
    NOTIFY_RESPONSE_GET_OBJECTS::request copy = answer;
    state.ResumeTiming();

    b.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, copy, c);
    for (const auto& entry : answer.blocks) {
      cryptonote::pool_supplement sup;
      benchmark::DoNotOptimize(cryptonote::make_full_pool_supplement_from_block_entry(entry, sup));
    }

    state.PauseTiming();
    if (queue.get_num_filled_spans() != 1) state.SkipWithError("span not filed");
    queue.flush_spans(c.m_connection_id, true);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * blocks.size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(sync_receive_span)->Unit(benchmark::kMillisecond);

// 1,000 distinct blobs of 2 KiB from a public peer, admitted as they come.
void tx_notify_filter(benchmark::State& state) {
  bench_handler b;
  b.core.admit = [](const std::string&, cryptonote::tx_verification_context& tvc, cryptonote::relay_method m) {
    tvc.relay = m;
    return true;
  };
  peer& p = b.endpoint.add(1, state::state_normal);
  syncsamples::chain_maker maker(6);
  NOTIFY_NEW_TRANSACTIONS::request notification{};
  for (int i = 0; i < 1000; ++i) {
    std::string blob(2048, '\0');
    for (char& ch : blob) ch = static_cast<char>(maker.maker().number(256));
    notification.txs.push_back(std::move(blob));
  }
  notification.dandelionpp_fluff = false;

  for (auto _ : state) {
    state.PauseTiming();
    NOTIFY_NEW_TRANSACTIONS::request copy = notification;
    b.endpoint.tx_batches.clear();
    b.core.offered.clear();
    state.ResumeTiming();
    b.handler->handle_notify_new_transactions(NOTIFY_NEW_TRANSACTIONS::ID, copy, p.context);
  }
  if (b.endpoint.tx_batches.size() != 1 || b.endpoint.tx_batches[0].txs.size() != 1000)
    state.SkipWithError("notification not relayed whole");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tx_notify_filter)->Unit(benchmark::kMicrosecond);

}  // namespace
