/*
 * Gives each test a live transaction pool together with direct handles on the pool's internal
 * state. Set-up pins the clock, brings up the chain and then constructs the pool, and tear-down
 * undoes this with the chain side first. Tests build transactions with the small makers, pass them
 * to admit, which fills both the store and the pool's indices, and then act on the pool. The
 * checking helpers read the stored rows back through the chain and compare them with the in-memory
 * indices.
 */
#pragma once
// A pool beside the chain manager over a real LMDB store; rows are written the
// way admission writes them, and the clock is pinned so times can be checked.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/hex.h"
#include "tesso/span.h"

namespace cryptonote {

// The accessors that return a reference expose the pool's own members, so a test can corrupt an
// index on purpose as well as read it. They take no lock; the caller holds the pool guard where
// one is needed.
struct tx_memory_pool_test_access {
  using p = tx_memory_pool;
  static resize_held_pool_mutex& lock(p& x) { return x.m_pool_lock; }
  static auto& spenders(p& x) { return x.m_key_image_spenders; }
  static auto& claims(p& x) { return x.m_stake_claims; }
  static auto& fee_index(p& x) { return x.m_fee_index; }
  static auto& added_times(p& x) { return x.m_added_times; }
  static auto& added_start(p& x) { return x.m_added_tracking_start; }
  static auto& removed_log(p& x) { return x.m_removed_log; }
  static auto& removed_start(p& x) { return x.m_removed_tracking_start; }
  static auto& total_weight(p& x) { return x.m_total_weight; }
  static auto& max_weight(p& x) { return x.m_max_weight; }
  static auto& input_cache(p& x) { return x.m_input_check_cache; }
  static auto& parsed_block_txs(p& x) { return x.m_parsed_block_txs; }
  static std::time_t next_relay_check(p& x) { return x.m_next_relay_check; }
  static void set_next_relay_check(p& x, std::time_t t) { x.m_next_relay_check = t; }
  static auto& expired_txids(p& x) { return x.m_expired_txids; }
  static auto& stuck_timer(p& x) { return x.m_stuck_check_timer; }
  // Takes the pool lock itself, unlike the plain accessors, and returns a copy of the flag.
  static bool includes_stem(p& x) {
    tools::lock_guard<resize_held_pool_mutex> guard(x.m_pool_lock);
    return x.m_template_includes_stem;
  }
};

}  // namespace cryptonote

namespace zeld_test {

using access = cryptonote::tx_memory_pool_test_access;

constexpr std::int64_t pinned_start = 1800000000;  // seconds since 1970

// The platform clock counts microseconds from 1601, so the seconds are scaled by 1,000,000 and
// shifted by the distance between the two epochs. Time then stands still until the next pin or
// unpin.
inline void pin_clock(std::int64_t unix_seconds) {
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 +
                              static_cast<std::uint64_t>(unix_seconds) * 1000000);
}

class tx_pool_fixture : public blockchain_fixture {
 protected:
  void SetUp() override {
    // Pinned before the base set-up, so that times read while the chain is being created also come
    // from the fixed clock.
    pin_clock(pinned_start);
    blockchain_fixture::SetUp();
    // The chain manager already refers to this storage; the pool is built in it now.
    new (pool_storage) tx_memory_pool(*chain);
    built = true;
  }
  void TearDown() override {
    // The pool was made with placement new, so its destructor must be called by hand. The base
    // goes first, which keeps the pool alive while the chain that refers to it is torn down.
    blockchain_fixture::TearDown();
    if (built) pool().~tx_memory_pool();
    platform::unpin_wall_clock();
  }

  tx_memory_pool& tp() { return pool(); }

  // A version-2 transaction spending `images` (fresh ones when empty). The
  // pool reads only the prefix, so outputs and signatures stay empty.
  transaction spender(std::vector<crypto::key_image> images = {}, std::size_t fresh = 1) {
    transaction tx = bare(2);
    // The fresh count matters only when no images are given: spender({}, 3) has three new inputs.
    // Passing the same image to two calls yields two transactions that spend the same output.
    if (images.empty())
      for (std::size_t i = 0; i < fresh; ++i) images.push_back(m.bytes<crypto::key_image>());
    for (const crypto::key_image& image : images) {
      txin_to_key in;
      // Ring offsets are stored as differences, so adding one keeps the second member distinct
      // from the first.
      in.key_offsets = {1 + m.number(1000), 1 + m.number(1000)};
      in.k_image = image;
      tx.vin.push_back(in);
    }
    return tx;
  }

  // A claim transaction over (transaction, output index) outpoints.
  transaction claimer(const std::vector<std::pair<crypto::hash, std::uint64_t>>& outpoints) {
    transaction tx = bare(3);
    tx.staking_fee = 1 + m.number(1000);
    for (const auto& o : outpoints) {
      txin_from_stake in;
      in.transaction_id = o.first;
      in.output_index = o.second;
      // The authorization is random bytes and will not verify, so these transactions suit only
      // paths that do not check it.
      in.authorization = m.bytes<crypto::signature>();
      tx.vin.push_back(in);
    }
    return tx;
  }

  transaction bare(std::size_t version) {
    transaction tx;
    tx.set_null();
    tx.version = version;
    tx.extra.assign(33, 1);
    // The random bytes give transactions with otherwise equal contents different hashes, and so
    // different pool ids.
    for (std::size_t i = 1; i < 33; ++i) tx.extra[i] = static_cast<std::uint8_t>(m.number(256));
    return tx;
  }

  // Meant for key inputs only: boost::get throws on another input type, and the index is not
  // range-checked.
  static crypto::key_image image_of(const transaction& tx, std::size_t i = 0) {
    return boost::get<txin_to_key>(tx.vin[i]).k_image;
  }

  static txpool_tx_meta_t row_of(std::uint64_t weight, std::uint64_t fee, std::time_t receive_time, relay_method relay,
                                 bool kept_by_block = false) {
    // Value initialisation zeroes the fields not set below, so no indeterminate values reach the
    // store.
    txpool_tx_meta_t meta{};
    meta.weight = weight;
    meta.fee = fee;
    meta.receive_time = static_cast<std::uint64_t>(receive_time);
    meta.kept_by_block = kept_by_block;
    meta.last_relayed_time = ~0ull;
    meta.set_relay_method(relay);
    return meta;
  }

  // Writes the row and fills the indices as admission does; returns the id.
  crypto::hash admit(const transaction& tx, std::uint64_t weight, std::uint64_t fee, relay_method relay,
                     std::time_t receive_time = pinned_start, bool kept_by_block = false,
                     const blobdata* blob_override = nullptr) {
    const crypto::hash id = get_transaction_hash(tx);
    // The id is still hashed from the transaction, so an override stores a blob that need not
    // match its id.
    const blobdata blob = blob_override ? *blob_override : tx_to_blob(tx);
    // The order is pool lock, chain lock, then the write batch. Code that takes both locks must
    // keep to it, as expect_in_step does, or two threads could deadlock.
    const tx_memory_pool::guard pool_guard(tp());
    const Blockchain::guard chain_guard(*chain);
    LockedTXN batch(*store);
    EXPECT_TRUE(tp().insert_key_images(tx, id, relay));
    chain->add_txpool_tx(id, blob, row_of(weight, fee, receive_time, relay, kept_by_block));
    // Converting before dividing keeps the fraction: fee 3000 over weight 2000 gives 1.5, where
    // integer division would give 1. The weight must not be zero, since 0/0 is not a number and
    // cannot be ordered.
    tp().add_tx_to_transient_lists(id, static_cast<double>(fee) / static_cast<double>(weight), receive_time);
    EXPECT_TRUE(batch.commit());
    // Added by hand to match the new row; expect_in_step compares this total with the sum of the
    // stored weights.
    access::total_weight(tp()) += weight;
    return id;
  }

  // Rewrites the stored row's relay method.
  void set_relay(const crypto::hash& id, relay_method relay) {
    const Blockchain::guard chain_guard(*chain);
    txpool_tx_meta_t meta;
    // A missing row ends this helper before a batch is opened, but the calling test carries on
    // with the failure recorded.
    ASSERT_TRUE(chain->get_txpool_tx_meta(id, meta));
    meta.set_relay_method(relay);
    LockedTXN batch(*store);
    chain->update_txpool_tx(id, meta);
    ASSERT_TRUE(batch.commit());
  }

  // expect_in_step calls this with the chain guard already held, so that lock has to be
  // re-entrant.
  bool has_row(const crypto::hash& id) {
    const Blockchain::guard chain_guard(*chain);
    txpool_tx_meta_t meta;
    return chain->get_txpool_tx_meta(id, meta);
  }

  // None of the transaction's key images is indexed any more.
  bool spenders_empty(const transaction& tx) {
    for (const txin_variant& in : tx.vin)
      if (access::spenders(tp()).count(boost::get<txin_to_key>(in).k_image)) return false;
    return true;
  }

  // Rows, fee index, addition times, key images and weight tell the same story.
  void expect_in_step() {
    const tx_memory_pool::guard pool_guard(tp());
    const Blockchain::guard chain_guard(*chain);
    std::size_t rows = 0;
    std::uint64_t weight = 0;
    std::vector<crypto::hash> ids;
    chain->for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          ++rows;
          weight += meta.weight;
          ids.push_back(id);
          return true;
        },
        false, relay_category::all);
    // Outside the walk's callback, where the lock analysis sees the guards.
    for (const crypto::hash& id : ids) {
      // Every row's id must be present here, and the sizes are compared below. Together these
      // prove an exact match: with three rows all found and an index of size three, there is no
      // room for a stray entry.
      EXPECT_NE(tp().find_tx_in_sorted_container(id), access::fee_index(tp()).end());
      EXPECT_TRUE(access::added_times(tp()).count(id));
    }
    EXPECT_EQ(rows, access::fee_index(tp()).size());
    EXPECT_EQ(rows, access::added_times(tp()).size());
    EXPECT_EQ(weight, tp().get_txpool_weight());
    // One key image can list several transactions, and each listed id must still have a stored
    // row. A claim maps to a single id.
    for (const auto& spent : access::spenders(tp()))
      for (const crypto::hash& id : spent.second) EXPECT_TRUE(has_row(id));
    for (const auto& claim : access::claims(tp())) EXPECT_TRUE(has_row(claim.second));
  }

  // Matches the start of a line only, so a test can look for fixed wording without knowing the
  // transaction id that follows it.
  bool contains(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  // Set only once the pool's constructor has returned. GoogleTest runs TearDown even after a
  // failed SetUp, and without this flag it would destroy a pool that was never built.
  bool built = false;
};

}  // namespace zeld_test
