// Sync batches over a real store and pool: what prepare works out ahead, what
// it refuses, and how cleanup ends the batch and decides to store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "helpers/wait.h"

namespace cryptonote {

struct blockchain_sync_test_access {
  static std::vector<std::pair<std::uint64_t, std::size_t>> worker_spans(std::uint64_t height, std::size_t count,
                                                                         std::size_t threads) {
    return Blockchain::pow_worker_spans(height, count, threads);
  }
  static auto& pow_hashes(Blockchain& bc) { return bc.m_batch_pow_hashes; }
  static auto& ring_outputs(Blockchain& bc) { return bc.m_batch_ring_outputs; }
  static std::uint64_t batch_start_height(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_batch_start_height;
  }
  static std::uint64_t& blocks_since_sync(Blockchain& bc) { return bc.m_blocks_since_sync; }
  static std::uint64_t& bytes_since_sync(Blockchain& bc) { return bc.m_bytes_since_sync; }
  static bool& batch_ok(Blockchain& bc) { return bc.m_batch_ok; }
  static void set_sync(Blockchain& bc, blockchain_db_sync_mode mode, bool counts_blocks, std::uint64_t threshold) {
    const Blockchain::guard lock(bc);
    bc.m_sync.mode = mode;
    bc.m_sync.counts_blocks = counts_blocks;
    bc.m_sync.threshold = threshold;
  }
  // True once every job posted to the one background thread before the call
  // has run; false if that takes longer than the scaled limit.
  static bool background_done(Blockchain& bc) {
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> done = reached->get_future();
    boost::asio::post(*bc.m_background_service, [reached] { reached->set_value(); });
    return done.wait_for(zeld_test::scaled(zeld_test::default_wait_limit)) == std::future_status::ready;
  }
};

}  // namespace cryptonote

namespace zeld_test {
namespace {

using namespace cryptonote;
using access_sync = cryptonote::blockchain_sync_test_access;

// Counts the stores of the chain and every output offset read in bulk.
class sync_counting_store : public probe_store {
 public:
  sync_counting_store() : probe_store(deleted_flag()) {}
  bool batch_start(std::uint64_t blocks = 0, std::uint64_t bytes = 0) override {
    if (stand_in_next.exchange(false)) {
      stand_in_held = true;
      return true;
    }
    const bool started = !stand_in_held && probe_store::batch_start(blocks, bytes);
    if (!started) ++refused_batches;
    return started;
  }
  void batch_stop() override {
    if (!stand_in_held.exchange(false)) probe_store::batch_stop();
  }
  using probe_store::get_output_key;
  void get_output_key(const tesso::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                      std::vector<output_data_t>& outputs, bool allow_partial) const override {
    {
      std::lock_guard<std::mutex> lock(reads_lock);
      for (std::size_t i = 0; i < offsets.size(); ++i)
        ++reads[{amounts.size() == 1 ? amounts[0] : amounts[i], offsets[i]}];
    }
    probe_store::get_output_key(amounts, offsets, outputs, allow_partial);
  }

  // The probe sets it from its destructor, after this class's members are gone.
  static std::atomic<bool>& deleted_flag() {
    static std::atomic<bool> deleted{false};
    return deleted;
  }
  mutable std::mutex reads_lock;
  mutable std::map<std::pair<std::uint64_t, std::uint64_t>, int> reads;
  std::atomic<int> refused_batches{0};
  // The next batch is another writer's stand-in: the store refuses every other
  // batch until it stops, as for a real one, but no store transaction is open.
  // A real one would hold the store's writer lock while its holder takes the
  // chain lock without the pool lock, an order the node never takes.
  std::atomic<bool> stand_in_next{false};
  std::atomic<bool> stand_in_held{false};
};

class sync_test : public blockchain_fixture {
 protected:
  void SetUp() override {
    pin_clock(pinned_start);
    blockchain_fixture::SetUp();
    el::Loggers::setCategories("*:WARNING,blockchain:DEBUG,verify:DEBUG", true);
    // The fixture's store gives way to one that counts.
    chain.reset();
    counting = new sync_counting_store;
    store = counting;
    store->open(dir.file("counted"));
    hf = new HardFork(*store);
    ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
    ASSERT_TRUE(hf->add_fork(10, 1, 0, 2));
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(pool());
    new (pool_storage) tx_memory_pool(*chain);
    built = true;
    blockchain_test_access::attach(*chain, store, hf, TESTNET);
    append();
    capture->take();
  }
  void TearDown() override {
    blockchain_fixture::TearDown();
    if (built) pool().~tx_memory_pool();
    platform::unpin_wall_clock();
  }

  // The next block on `prev` at `height`. Version 10 hashes with the height,
  // so a block hashed at the wrong height shows.
  block next_block(const crypto::hash& prev, std::uint64_t height, const std::vector<transaction>& txs = {}) {
    block b;
    b.major_version = b.minor_version = 10;
    b.timestamp = 1700000000 + 60 * height;
    b.prev_id = prev;
    b.miner_tx = m.miner_tx(height, 2);
    for (const transaction& tx : txs) b.tx_hashes.push_back(get_transaction_hash(tx));
    return b;
  }

  // `n` blocks on the tip, block i carrying txs[i].
  std::vector<block_complete_entry> span(std::size_t n, const std::vector<std::vector<transaction>>& txs = {}) {
    std::vector<block_complete_entry> out;
    crypto::hash prev = store->top_block_hash();
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<transaction> none;
      const std::vector<transaction>& own = i < txs.size() ? txs[i] : none;
      const block b = next_block(prev, store->height() + i, own);
      block_complete_entry entry;
      entry.block = block_to_blob(b);
      for (const transaction& tx : own) entry.txs.push_back(tx_blob_entry{tx_to_blob(tx), crypto::hash{}});
      out.push_back(entry);
      prev = get_block_hash(b);
    }
    return out;
  }

  // `n` blocks with `txs` each, stored straight into the store in one write transaction.
  void stack(std::size_t n, const std::vector<transaction>& txs = {}) {
    std::vector<std::pair<transaction, blobdata>> with_blobs;
    for (const transaction& tx : txs) with_blobs.emplace_back(tx, tx_to_blob(tx));
    in_wtxn([&] {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t height = store->height();
        const block b = next_block(store->top_block_hash(), height, txs);
        store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height + 1), premine + 1000 * (height + 1),
                         with_blobs);
      }
    });
  }

  static block parse_block(const std::string& blob) {
    block b;
    EXPECT_TRUE(parse_and_validate_block_from_blob(blob, b));
    return b;
  }

  // A version-1 transaction with one input per (amount, relative offsets).
  transaction spending(const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>>& inputs) {
    transaction tx = m.v1(inputs.size(), 1);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      txin_to_key& in = boost::get<txin_to_key>(tx.vin[i]);
      in.amount = inputs[i].first;
      in.key_offsets = inputs[i].second;
      tx.signatures[i].resize(in.key_offsets.size());
    }
    return tx;
  }

  // True when another thread can take `m` right now.
  template <typename M>
  static bool free_elsewhere(M& m) {
    bool free = false;
    std::thread([&] {
      const bool got = m.try_lock();
      if (got) m.unlock();
      free = got;
    }).join();
    return free;
  }
  bool pool_free() { return free_elsewhere(tx_memory_pool_test_access::lock(pool())); }

  std::vector<std::string> debug_lines() { return logged(el::Level::Debug, "blockchain"); }

  sync_counting_store* counting = nullptr;
  bool built = false;
};

TEST_F(sync_test, proof_of_work_is_split_over_the_workers_in_order) {
  using spans = std::vector<std::pair<std::uint64_t, std::size_t>>;
  EXPECT_EQ((spans{{5, 3}, {8, 3}, {11, 2}, {13, 2}}), access_sync::worker_spans(5, 10, 4));
  EXPECT_EQ((spans{{5, 1}, {6, 1}, {7, 1}}), access_sync::worker_spans(5, 3, 4));
  EXPECT_EQ((spans{{0, 2}, {2, 2}, {4, 2}, {6, 2}}), access_sync::worker_spans(0, 8, 4));
  EXPECT_EQ((spans{{9, 7}}), access_sync::worker_spans(9, 7, 1));
}

TEST_F(sync_test, prepare_hashes_every_block_at_its_own_height_and_cleanup_commits) {
  stack(1);
  const std::uint64_t height = store->height();
  const std::vector<block_complete_entry> entries = span(10);
  std::vector<block> blocks;

  ASSERT_TRUE(chain->prepare_handle_incoming_blocks(entries, blocks));

  ASSERT_EQ(10u, blocks.size());
  const auto& hashes = access_sync::pow_hashes(*chain);
  ASSERT_EQ(10u, hashes.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(get_block_hash(blocks[i]), get_block_hash(parse_block(entries[i].block)));
    EXPECT_EQ(get_block_longhash(nullptr, blocks[i], height + i, nullptr, 0), hashes.at(get_block_hash(blocks[i])));
  }
  EXPECT_EQ(0u, access_sync::batch_start_height(*chain));
  // The pool stays locked for the block path until cleanup.
  EXPECT_FALSE(pool_free());
  EXPECT_TRUE(free_elsewhere(blockchain_test_access::chain_lock(*chain)));

  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_TRUE(access_sync::pow_hashes(*chain).empty());
  EXPECT_TRUE(pool_free());
  // The batch is over.
  ASSERT_TRUE(store->batch_start());
  store->batch_stop();
}

TEST_F(sync_test, prepare_refuses_spans_it_cannot_use) {
  struct row {
    const char* name;
    std::function<std::vector<block_complete_entry>()> entries;
    bool prepared;       // the result of prepare
    bool cleaned;        // the result of cleanup
    std::size_t blocks;  // left in the out vector
    bool hashed;         // proof of work was worked out before the refusal
    el::Level level;
    std::string category;
    std::string message;  // empty: none expected
  };
  const row rows[] = {
      {"empty list", [] { return std::vector<block_complete_entry>(); }, false, false, 0, false, el::Level::Error,
       "blockchain", ""},
      {"not on the tip",
       [&] {
         std::vector<block_complete_entry> e = span(3);
         block b = parse_block(e[0].block);
         b.prev_id = crypto::hash{};
         e[0].block = block_to_blob(b);
         return e;
       },
       true, true, 0, false, el::Level::Debug, "blockchain",
       "Skipping prepare blocks. New blocks don't belong to chain."},
      {"a known block",
       [&] {
         std::vector<block_complete_entry> e = span(3);
         (void)chain->add_block_as_invalid(parse_block(e[1].block), get_block_hash(parse_block(e[1].block)));
         return e;
       },
       true, true, 3, false, el::Level::Debug, "blockchain", "Skipping remainder of prepare blocks. Blocks exist."},
      {"a block that does not parse",
       [&] {
         std::vector<block_complete_entry> e = span(2);
         e[1].block = "not a block";
         return e;
       },
       false, true, 2, false, el::Level::Error, "verify", ""},
      {"a transaction that does not parse",
       [&] {
         std::vector<block_complete_entry> e = span(2, {{}, {spending({{0, {0}}})}});
         e[1].txs[0].blob = "junk";
         return e;
       },
       false, true, 2, true, el::Level::Error, "verify", "Could not parse tx from incoming blocks."},
      {"one transaction twice",
       [&] {
         const transaction tx = spending({{0, {0}}});
         return span(2, {{tx}, {tx}});
       },
       false, true, 2, true, el::Level::Error, "verify", "Duplicate tx found from incoming blocks."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<block_complete_entry> entries = r.entries();
    capture->take();
    std::vector<block> blocks(1);

    EXPECT_EQ(r.prepared, chain->prepare_handle_incoming_blocks(entries, blocks));

    EXPECT_EQ(r.blocks, blocks.size());
    EXPECT_EQ(r.hashed ? 2u : 0u, access_sync::pow_hashes(*chain).size());
    EXPECT_TRUE(access_sync::ring_outputs(*chain).empty());
    const std::vector<std::string> lines = logged(r.level, r.category);
    if (!r.message.empty()) {
      EXPECT_THAT(lines, testing::Contains(r.message));
    }
    EXPECT_EQ(r.cleaned, chain->cleanup_handle_incoming_blocks());
    EXPECT_TRUE(pool_free());
    EXPECT_EQ(1u, store->height());
  }
}

TEST_F(sync_test, cleanup_without_an_open_batch_reports_it_and_goes_on) {
  std::vector<block> blocks;
  EXPECT_FALSE(chain->prepare_handle_incoming_blocks({}, blocks));
  capture->take();

  EXPECT_FALSE(chain->cleanup_handle_incoming_blocks());

  const std::vector<std::string> errors = logged(el::Level::Error, "blockchain");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("Exception in cleanup_handle_incoming_blocks: "));
  EXPECT_TRUE(pool_free());
}

TEST_F(sync_test, cleanup_ends_only_the_batch_its_prepare_opened) {
  std::vector<block> blocks;
  EXPECT_FALSE(chain->prepare_handle_incoming_blocks({}, blocks));
  // Another writer's batch, open when the failed prepare is cleaned up.
  counting->stand_in_next = true;
  ASSERT_TRUE(store->batch_start());

  EXPECT_FALSE(chain->cleanup_handle_incoming_blocks());

  EXPECT_TRUE(counting->stand_in_held);
  EXPECT_TRUE(pool_free());
  store->batch_stop();
}

TEST_F(sync_test, the_scan_table_holds_each_ring_read_once_per_output) {
  // Amount-0 outputs 0 to 3 are the miner outputs; a version-1 transaction
  // leaves three outputs of amount 7.
  transaction source = m.v1(1, 1, 3);
  for (tx_out& out : source.vout) out.amount = 7;
  stack(1, {source});
  stack(2);
  ASSERT_EQ(4u, store->get_num_outputs(0));
  ASSERT_EQ(3u, store->get_num_outputs(7));

  const transaction first = spending({{0, {0, 2}}, {7, {1, 1}}});  // 0: {0, 2}; 7: {1, 2}
  const transaction second = spending({{0, {2, 1}}});              // {2, 3}
  const transaction short_ring = spending({{0, {1, 500}}});        // {1, 501}: 501 does not exist
  const std::vector<block_complete_entry> entries = span(2, {{first}, {second, short_ring}});
  counting->reads.clear();
  std::vector<block> blocks;

  ASSERT_TRUE(chain->prepare_handle_incoming_blocks(entries, blocks));

  const auto& table = access_sync::ring_outputs(*chain);
  ASSERT_EQ(3u, table.size());
  const auto ring = [&](const transaction& tx, std::size_t input) {
    const auto& entry = table.at(get_transaction_prefix_hash(tx));
    const auto it = entry.find(boost::get<txin_to_key>(tx.vin[input]).k_image);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;  // (height, first key byte)
    if (it == entry.end()) return out;
    for (const output_data_t& o : it->second) out.emplace_back(o.height, o.pubkey.data[0]);
    return out;
  };
  const auto stored = [&](std::uint64_t amount, std::vector<std::uint64_t> indices) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::uint64_t i : indices) {
      const output_data_t o = store->get_output_key(amount, i, true);
      out.emplace_back(o.height, o.pubkey.data[0]);
    }
    return out;
  };
  EXPECT_EQ(stored(0, {0, 2}), ring(first, 0));
  EXPECT_EQ(stored(7, {1, 2}), ring(first, 1));
  EXPECT_EQ(stored(0, {2, 3}), ring(second, 0));
  // A ring the store could not fill is left to the input check, which reads
  // every member itself and meets the missing one.
  EXPECT_TRUE(table.at(get_transaction_prefix_hash(short_ring)).empty());

  const std::map<std::pair<std::uint64_t, std::uint64_t>, int> once = {
      {{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}, {{0, 501}, 1}, {{7, 1}, 1}, {{7, 2}, 1}};
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> reads = counting->reads;
  EXPECT_EQ(once, reads);

  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_TRUE(access_sync::ring_outputs(*chain).empty());
}

TEST_F(sync_test, cleanup_commits_a_good_batch_and_gives_up_a_failed_one) {
  struct row {
    bool drav, ok;
    bool result;
    std::uint64_t height;  // after cleanup; one block was written in the batch
  };
  for (const row& r :
       {row{false, true, true, 2}, row{true, true, true, 2}, row{true, false, false, 1}, row{false, false, true, 1}}) {
    SCOPED_TRACE(testing::Message() << "drav " << r.drav << ", ok " << r.ok);
    while (store->height() > 1) chain->pop_block_from_blockchain();
    blockchain_test_access::set_drav_branch_enabled(*chain, r.drav);
    ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(100));
    const block b = next_block(store->top_block_hash(), 1);
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(2), premine + 2000, {});
    // The block path clears it when a block of the batch fails.
    access_sync::batch_ok(*chain) = r.ok;

    EXPECT_EQ(r.result, chain->cleanup_handle_incoming_blocks());

    EXPECT_EQ(r.height, store->height());
    EXPECT_TRUE(pool_free());
    ASSERT_TRUE(store->batch_start());
    store->batch_stop();
  }
}

TEST_F(sync_test, a_cancel_stops_prepare_before_any_block_is_hashed) {
  const std::vector<block_complete_entry> entries = span(3);
  chain->cancel();
  std::vector<block> blocks;

  EXPECT_FALSE(chain->prepare_handle_incoming_blocks(entries, blocks));

  EXPECT_TRUE(access_sync::pow_hashes(*chain).empty());
  EXPECT_EQ(0u, access_sync::batch_start_height(*chain));
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_TRUE(pool_free());
}

TEST_F(sync_test, cleanup_stores_the_chain_by_mode_and_threshold) {
  blockchain_test_access::start_background_thread(*chain);
  struct row {
    const char* name;
    blockchain_db_sync_mode mode;
    bool counts_blocks;
    std::uint64_t threshold, blocks, bytes;  // counters before the batch; the batch adds 10 bytes
    bool force;
    int syncs;
    std::uint64_t blocks_after, bytes_after;
  };
  const row rows[] = {
      {"forced, no sync mode", db_nosync, true, 1, 5, 0, true, 0, 0, 10},
      {"forced, synchronous", db_sync, true, 100, 5, 0, true, 1, 0, 10},
      {"forced, nothing added", db_sync, true, 1, 0, 0, true, 0, 0, 10},
      {"blocks reach the threshold, synchronous", db_sync, true, 2, 2, 0, false, 1, 0, 0},
      {"blocks below the threshold", db_sync, true, 3, 2, 0, false, 0, 2, 10},
      {"bytes reach the threshold, background", db_async, false, 100, 1, 95, false, 1, 0, 0},
      {"bytes below the threshold", db_async, false, 100, 1, 80, false, 0, 1, 90},
      {"threshold 0", db_sync, true, 0, 9, 0, false, 0, 9, 10},
      {"threshold met, no sync mode", db_nosync, true, 1, 4, 0, false, 0, 4, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    access_sync::set_sync(*chain, r.mode, r.counts_blocks, r.threshold);
    access_sync::blocks_since_sync(*chain) = r.blocks;
    access_sync::bytes_since_sync(*chain) = r.bytes;
    counting->syncs = 0;

    ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(10));
    EXPECT_TRUE(chain->cleanup_handle_incoming_blocks(r.force));

    // A background store runs on the chain's own thread, in order: once a job
    // posted after it has run, every store the batch asked for has run.
    ASSERT_TRUE(access_sync::background_done(*chain)) << "the background thread never reached a job posted last";
    EXPECT_EQ(r.syncs, counting->syncs.load());
    EXPECT_EQ(r.blocks_after, access_sync::blocks_since_sync(*chain));
    EXPECT_EQ(r.bytes_after, access_sync::bytes_since_sync(*chain));
  }
}

TEST_F(sync_test, a_synchronous_store_resets_the_counters_so_the_next_cleanup_does_not_store_again) {
  access_sync::set_sync(*chain, db_sync, true, 1);
  access_sync::blocks_since_sync(*chain) = 1;
  ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(10));
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_EQ(1, counting->syncs.load());

  ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(10));
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_EQ(1, counting->syncs.load());
}

TEST_F(sync_test, a_busy_store_makes_prepare_wait_with_both_locks_released) {
  // The other batch is taken and ended under the chain lock, as the chain's own writers do.
  // It is a stand-in that holds no store transaction: see sync_counting_store.
  counting->stand_in_next = true;
  auto& chain_lock = blockchain_test_access::chain_lock(*chain);
  {
    // Scoped, so a failed start does not leave the lock held.
    tools::lock_guard held(chain_lock);
    ASSERT_TRUE(store->batch_start());
  }
  std::atomic<bool> prepared{false};
  bool cleaned = false;
  std::thread downloader([&] {
    prepared = chain->prepare_handle_incoming_block_no_preprocess(10);
    cleaned = chain->cleanup_handle_incoming_blocks();
  });
  // The downloader met the busy store and waits with both locks released.
  EXPECT_TRUE(zeld_test::wait_until([&] {
    return counting->refused_batches > 0 && free_elsewhere(blockchain_test_access::chain_lock(*chain)) && pool_free();
  })) << counting->refused_batches
      << " refused batches";
  EXPECT_FALSE(prepared);
  chain_lock.lock();
  store->batch_stop();
  chain_lock.unlock();
  downloader.join();

  EXPECT_TRUE(prepared);
  EXPECT_TRUE(cleaned);
  const std::vector<std::string> warnings = logged(el::Level::Warning, "blockchain");
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ("The store is busy with another batch, waiting to start a sync batch (1 tries)", warnings[0]);
}

TEST_F(sync_test, prevalidated_hashes_are_dropped_4096_blocks_past_their_end) {
  blockchain_test_access::blocks_hash_check(*chain).assign(1, {crypto::hash{}, 0});
  stack(4096);
  ASSERT_EQ(4097u, store->height());
  ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(0));
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_EQ(1u, blockchain_test_access::blocks_hash_check(*chain).size());

  stack(1);
  capture->take();
  ASSERT_TRUE(chain->prepare_handle_incoming_block_no_preprocess(0));
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
  EXPECT_TRUE(blockchain_test_access::blocks_hash_check(*chain).empty());
  EXPECT_EQ(std::vector<std::string>{"Dumping block hashes, we're now 4k past 1"},
            logged(el::Level::Info, "blockchain"));
}

TEST_F(sync_test, spans_inside_the_prevalidated_area_are_not_prepared) {
  blockchain_test_access::blocks_hash_check(*chain).assign(10, {crypto::hash{}, 0});
  std::vector<block> blocks;
  EXPECT_TRUE(chain->prepare_handle_incoming_blocks(span(2), blocks));
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(access_sync::pow_hashes(*chain).empty());
  EXPECT_TRUE(chain->cleanup_handle_incoming_blocks());
}

TEST_F(sync_test, no_block_hash_is_prevalidated) {
  const std::vector<crypto::hash> ids(3, crypto::hash{});
  EXPECT_EQ(0u, chain->prevalidate_block_hashes(0, ids, {1, 2}));
  EXPECT_EQ(std::vector<std::string>{"Unexpected weights size"}, logged(el::Level::Error, "blockchain"));
  EXPECT_EQ(0u, chain->prevalidate_block_hashes(0, ids, {}));
  EXPECT_EQ(0u, chain->prevalidate_block_hashes(0, ids, {1, 2, 3}));
  EXPECT_TRUE(logged(el::Level::Error, "blockchain").empty());
}

}  // namespace
}  // namespace zeld_test
