#pragma once
// The chain manager on the fake chain over a store whose commits and block
// writes a test can fail or watch, with funded outputs, a pool and the rounds
// that spend them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/chain_fixture.h"
#include "cryptonote_core/round_chain.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {

using cryptonote::block;
using cryptonote::FAKECHAIN;

constexpr const char* full_disk = "Failed to commit a transaction to the db: No space left on device";
constexpr const char* full_map =
    "Failed to add block to db transaction: MDB_MAP_FULL: Environment mapsize limit reached";

// A store whose next commit, or next block write, can be made to fail. A
// failed commit ends the batch as the real store's does: nothing is left to
// give up.
class round_store : public probe_store {
 public:
  using probe_store::probe_store;
  void batch_stop() override {
    if (fail_commit) {
      fail_commit = false;
      probe_store::batch_abort();
      throw cryptonote::DB_ERROR(full_disk);
    }
    probe_store::batch_stop();
    if (after_commit) after_commit();
  }
  std::uint64_t add_block(const std::pair<block, cryptonote::blobdata>& blk, size_t weight, uint64_t long_term_weight,
                          const cryptonote::difficulty_type& cumulative_difficulty, const uint64_t& coins,
                          const std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>>& txs) override {
    if (fail_write) {
      fail_write = false;
      throw cryptonote::DB_ERROR(full_map);
    }
    return probe_store::add_block(blk, weight, long_term_weight, cumulative_difficulty, coins, txs);
  }
  crypto::hash get_block_hash_from_height(const uint64_t& height) const override {
    if (fault_read) {
      fault_read = false;
      throw std::logic_error("injected fault");
    }
    return probe_store::get_block_hash_from_height(height);
  }
  // The batch is given up, and then the store reports a failure.
  void batch_abort() override {
    probe_store::batch_abort();
    if (fail_abort) {
      fail_abort = false;
      throw cryptonote::DB_ERROR("injected abort failure");
    }
  }
  // Runs after each commit of a batch, the pool's own included.
  std::function<void()> after_commit;
  bool fail_commit = false;
  bool fail_write = false;
  mutable bool fault_read = false;  // a failure that is no store error
  bool fail_abort = false;
};

// Every chain table there is, read on a thread of its own so that no open
// read transaction of the test thread is reused.
inline table_dump dump_chain(test_store& db) { return dump_tables(db, /*skip_missing=*/true); }

struct announced {
  std::uint64_t height;
  std::vector<crypto::hash> ids;
};

inline std::vector<crypto::hash> ids_of(const std::vector<block>& blocks) {
  std::vector<crypto::hash> ids;
  for (const block& b : blocks) ids.push_back(cryptonote::get_block_hash(b));
  return ids;
}

inline bool smaller(const crypto::hash& a, const crypto::hash& b) { return std::memcmp(a.data, b.data, 32) < 0; }

class Rounds : public tx_pool_fixture {
 protected:
  static constexpr rct::tvk_amount funded = 1000000000000ull;
  static constexpr rct::tvk_amount fee = 20000000000ull;

  void SetUp() override {
    tx_pool_fixture::SetUp();
    // The chain manager moves to a store whose syncs and commits the tests see.
    probe = new round_store(deleted);
    probe->open(dir.file("rounds"));
    HardFork* probe_hf = new HardFork(*probe);
    ASSERT_TRUE(probe_hf->add_fork(1, 0, 0, 1));
    ASSERT_TRUE(probe_hf->add_fork(16, 1, 0, 2));
    probe_hf->init();
    probe->set_hard_fork(probe_hf);
    blockchain_test_access::attach(*chain, probe, probe_hf, FAKECHAIN);
    delete hf;
    store->close();
    delete store;
    store = probe;
    hf = probe_hf;
    blockchain_test_access::set_fixed_difficulty(*chain, 1);

    rounds = std::make_unique<round_chain>(*store, outputs);
    funds = rounds->seed(2, 8, funded);
    chain->add_block_notify([this](std::uint64_t height, tesso::span<const block> blocks) {
      announced a{height, {}};
      for (const block& b : blocks) a.ids.push_back(cryptonote::get_block_hash(b));
      calls.push_back(a);
    });
    capture->take();
  }

  // A valid transaction spending funds[n] alone into two outputs.
  built_tx spend(std::size_t n) {
    return builder.build(spending_order({funds.at(n)}, outputs, builder.device()), {funded / 2, funded / 2 - fee}, fee,
                         16);
  }

  bool append(const std::vector<block>& round, const std::vector<built_tx>& supplement = {}) {
    return chain->append_zeld_round(round, round_chain::supplement_of(supplement));
  }

  crypto::hash pool_add(const built_tx& b) { return admit(b.tx, b.blob.size(), fee, relay_method::fluff); }
  bool in_pool(const built_tx& b) { return tp().have_tx(get_transaction_hash(b.tx), relay_category::all); }
  bool in_chain(const built_tx& b) { return store->tx_exists(get_transaction_hash(b.tx)); }
  // Where a reader on a thread of its own finds it, in the store's last
  // commit: "chain", "pool", "both" or "nowhere".
  std::string committed_place(const built_tx& b) {
    const crypto::hash id = get_transaction_hash(b.tx);
    return std::async(std::launch::async,
                      [this, id] {
                        const bool chain_has = store->tx_exists(id);
                        const bool pool_has = store->txpool_has_tx(id, relay_category::all);
                        return std::string(chain_has ? (pool_has ? "both" : "chain") : (pool_has ? "pool" : "nowhere"));
                      })
        .get();
  }

  // Something the pool drops when it is told of a new tip.
  void mark_pool_cache() {
    access::input_cache(tp())[m.bytes<crypto::hash>()] =
        std::make_tuple(true, tx_verification_context{}, std::uint64_t{0}, crypto::null_hash);
  }
  bool pool_told() { return access::input_cache(tp()).empty(); }

  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.logger + ": " + r.message);
    return out;
  }

  std::atomic<bool> deleted{false};
  round_store* probe = nullptr;
  output_store outputs;
  tx_builder builder{outputs, 84};
  std::unique_ptr<round_chain> rounds;
  std::vector<owned_output> funds;
  std::vector<announced> calls;
};

}  // namespace zeld_test
