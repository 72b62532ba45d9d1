// Construction, the chain-change hooks and the pool lock.

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using tx_pool_lifecycle = tx_pool_fixture;

// The fixture pins the clock before its pool is built, so the first relay check time equals that
// pinned value exactly.
TEST_F(tx_pool_lifecycle, constructor_takes_the_relay_check_time_from_the_clock_and_refuses_one_before_1970) {
  EXPECT_EQ(access::next_relay_check(tp()), pinned_start);
  EXPECT_EQ(access::max_weight(tp()), 648000000u);
  EXPECT_EQ(tp().get_txpool_weight(), 0u);

  // The pinned clock counts microseconds from 1601. One below the constant is the last moment
  // before 1970 and must make the constructor throw, while the constant itself gives time 0, which
  // is valid.
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 - 1);
  try {
    tx_memory_pool early(*chain);
    FAIL() << "a clock before the epoch was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected time_t (system clock) value");
  }
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601);
  tx_memory_pool at_epoch(*chain);
  EXPECT_EQ(access::next_relay_check(at_epoch), 0);
  EXPECT_TRUE(at_epoch.deinit());
}

// Both hooks share one signature, so a member pointer runs the same checks on each of them.
TEST_F(tx_pool_lifecycle, each_chain_change_hook_empties_both_caches) {
  using hook = bool (tx_memory_pool::*)(std::uint64_t, const crypto::hash&);
  for (hook h : {&tx_memory_pool::on_blockchain_inc, &tx_memory_pool::on_blockchain_dec}) {
    const transaction tx = spender();
    const crypto::hash id = get_transaction_hash(tx);
    // The caches are filled by hand, so the test needs neither an input check nor a parsed block
    // to have something to empty.
    access::input_cache(tp())[id] = std::make_tuple(true, tx_verification_context{}, 7, id);
    access::parsed_block_txs(tp())[id] = tx;
    const crypto::hash admitted = admit(spender(), 100, 1000, relay_method::fluff);
    EXPECT_TRUE((tp().*h)(12345, m.bytes<crypto::hash>()));
    EXPECT_TRUE(access::input_cache(tp()).empty());
    EXPECT_TRUE(access::parsed_block_txs(tp()).empty());
    // The indices are not caches: they stay.
    {
      const cryptonote::tx_memory_pool::guard pool_guard(tp());
      EXPECT_NE(tp().find_tx_in_sorted_container(admitted), access::fee_index(tp()).end());
    }
  }
}

TEST_F(tx_pool_lifecycle, lock_is_recursive_and_excludes_other_threads_until_fully_released) {
  // The attempt has to run on another thread, because a recursive lock would let the holder in
  // again. A successful attempt is released at once, and waiting for the result keeps the steps in
  // order.
  const auto try_elsewhere = [&] {
    return std::async(std::launch::async,
                      [&] {
                        cryptonote::resize_held_pool_mutex& l = access::lock(tp());
                        const bool got = l.try_lock();
                        if (got) l.unlock();
                        return got;
                      })
        .get();
  };
  // Two levels are taken, so the first unlock leaves one and the other thread must still be kept
  // out.
  tp().lock();
  tp().lock();
  EXPECT_FALSE(try_elsewhere());
  tp().unlock();
  EXPECT_FALSE(try_elsewhere());
  // Pool operations lock again on the holding thread.
  EXPECT_EQ(tp().get_txpool_weight(), 0u);
  tp().unlock();
  EXPECT_TRUE(try_elsewhere());
}

}  // namespace
}  // namespace zeld_test
