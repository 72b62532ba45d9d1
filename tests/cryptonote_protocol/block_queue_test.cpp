// The block queue: reserving, filling and removing spans with their hash
// indexes, the pruning rules of a reservation, and the queue's reports.

#include "cryptonote_protocol/block_queue.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/pruning.h"
#include "logging/log_fixture.h"

namespace {

using cryptonote::block_queue;
using hash_list = std::vector<std::pair<crypto::hash, std::uint64_t>>;
using boost::posix_time::ptime;

// Two owners are enough for most cases: one whose spans are acted on and one whose spans must stay
// untouched.
const boost::uuids::uuid conn_a{{0xaa, 1}};
const boost::uuids::uuid conn_b{{0xbb, 2}};
const tesso::net_utils::network_address addr_a{tesso::net_utils::ipv4_network_address{0x0100007f, 18080}};
const ptime t0 = boost::posix_time::time_from_string("2026-01-01 10:00:00");

// The second number is a count of blocks, not the last height: range(200, 5) covers 200 to 204.
std::pair<std::uint64_t, std::uint64_t> range(std::uint64_t start, std::uint64_t count) { return {start, count}; }

crypto::hash hash_n(std::uint64_t n) {
  crypto::hash h{};
  // The height fills the first eight bytes, so different heights give different hashes.
  std::memcpy(&h, &n, sizeof n);
  h.data[31] = 0x5a;  // never the all-zero hash
  return h;
}

// Hashes for heights first..first+count-1, named by their height.
hash_list hashes_for(std::uint64_t first, std::uint64_t count) {
  hash_list out;
  for (std::uint64_t i = 0; i < count; ++i) out.emplace_back(hash_n(first + i), 0);
  return out;
}

// Only the number of entries matters to the queue tests; the text merely makes the entries differ.
std::vector<cryptonote::block_complete_entry> blocks(std::size_t n) {
  std::vector<cryptonote::block_complete_entry> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].block = "b" + std::to_string(i);
  return out;
}

// Reserves from a list whose first entry sits at height `first`.
std::pair<std::uint64_t, std::uint64_t> reserve_at(block_queue& q, std::uint64_t first, const hash_list& h,
                                                   std::uint64_t max_blocks, const boost::uuids::uuid& id = conn_a,
                                                   std::uint32_t peer_seed = 0, bool sync_pruned = false,
                                                   std::uint32_t local_seed = 0, std::uint64_t chain = 100000) {
  // The hash list fills the range exactly, one hash per height, so h must not be empty: the last
  // height would then fall below the first. The high default chain height and zero seeds keep
  // pruning out of tests that don't ask for it.
  const std::uint64_t last = first + h.size() - 1;
  return q.reserve_span(first, last, max_blocks, id, addr_a, sync_pruned, local_seed, peer_seed, chain, h, t0);
}

// Returning true from the callback keeps the walk going, so the whole queue is counted.
std::size_t span_count(const block_queue& q) {
  std::size_t n = 0;
  q.foreach ([&](const block_queue::span&) {
    ++n;
    return true;
  });
  return n;
}

// Gives each test an empty queue and a log capture that is already drained. The trace level is
// needed because several tests read the queue's debug messages to learn why a reservation ended as
// it did.
class BlockQueue : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("cn.block_queue:TRACE", true);
    capture->take();
  }
  // Takes the captured records out, so a later call sees only what was logged since. Records of
  // other levels are dropped along with the matching ones.
  std::vector<std::string> messages(el::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  // Looks for part of a message at any level. It also empties the capture, so two texts from the
  // same action cannot be checked by two calls in a row.
  bool logged(const std::string& text) {
    for (const auto& r : capture->take())
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }
  block_queue q;
};

TEST_F(BlockQueue, EmptyQueueAnswersNeutralValues) {
  EXPECT_EQ(q.get_overview(42), "[]");
  EXPECT_EQ(q.get_next_needed_height(42), 42u);
  EXPECT_EQ(q.get_max_block_height(), 0u);
  EXPECT_EQ(q.get_speed(conn_a), 1.0f);
  EXPECT_EQ(q.get_download_rate(conn_a), 0.0f);
  EXPECT_EQ(q.get_data_size(), 0u);
  EXPECT_EQ(q.get_num_filled_spans(), 0u);
  EXPECT_EQ(q.get_num_filled_spans_prefix(), 0u);
  EXPECT_EQ(q.get_last_known_hash(conn_a), crypto::hash{});
  EXPECT_FALSE(q.has_spans(conn_a));
  // The largest 64-bit value means that the hash is unknown; 0 could not serve, being a valid
  // height.
  EXPECT_EQ(q.have_height(hash_n(1)), std::numeric_limits<std::uint64_t>::max());

  // The outputs start with recognisable values, so the checks below can show that a refused query
  // leaves its hash list, id and height alone.
  bool filled = true;
  ptime t = t0;
  boost::uuids::uuid id = conn_b;
  EXPECT_FALSE(q.has_next_span(conn_a, filled, t));
  EXPECT_FALSE(q.has_next_span(1000, filled, t, id));
  std::vector<crypto::hash> hashes{hash_n(9)};
  EXPECT_EQ(q.get_next_span_if_scheduled(hashes, id, t), range(0, 0));
  EXPECT_EQ(hashes.size(), 1u);
  EXPECT_EQ(id, conn_b);
  std::uint64_t height = 7;
  std::vector<cryptonote::block_complete_entry> bcel;
  tesso::net_utils::network_address addr;
  EXPECT_FALSE(q.get_next_span(height, bcel, id, addr, false));
  EXPECT_EQ(height, 7u);

  int calls = 0;
  // foreach reports false only if a callback stopped it. With no spans the callback never runs, so
  // the result is true even though it would return false.
  EXPECT_TRUE(q.foreach ([&](const block_queue::span&) { return ++calls, false; }));
  EXPECT_EQ(calls, 0);

  capture->take();
  q.reset_next_span_time(t0);
  EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{"No next span to reset time"});
}

// A span of zero blocks is logged and thrown as an error before anything is stored. The remaining
// span covers 10 to 14, which is why the maximum height is still 14.
TEST_F(BlockQueue, EmptySpanIsRefusedAndChangesNothing) {
  q.add_blocks(10, 5, conn_a, addr_a, t0);
  capture->take();
  try {
    q.add_blocks(20, 0, conn_a, addr_a, t0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Empty span");
  }
  EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{"Empty span"});
  EXPECT_EQ(span_count(q), 1u);
  EXPECT_EQ(q.get_max_block_height(), 14u);
}

TEST_F(BlockQueue, ReservationRefusalsReturnZeroAndLeaveQueueAlone) {
  // One reservation first, so that "every hash requested" has something to hit.
  const hash_list h = hashes_for(100, 10);
  ASSERT_EQ(reserve_at(q, 100, h, 10), range(100, 10));
  struct refusal {
    std::uint64_t first, last, max;
    hash_list hashes;
    const char* message;
  };
  // The rows cover a reversed range, a block limit of zero, more hashes than the last height
  // allows (6 against 5), and a list whose hashes were all requested before. The message check
  // makes sure that each refusal comes from its own rule and not from an earlier one.
  const refusal table[] = {
      {101, 100, 10, h, "reserve_span: early out: first_block_height 101, last_block_height 100, max_blocks 10"},
      {100, 109, 0, h, "reserve_span: early out: first_block_height 100, last_block_height 109, max_blocks 0"},
      {0, 5, 10, hashes_for(0, 6), "more block hashes than fit within last_block_height: 6 and 5"},
      {100, 109, 10, h, "Out of hashes, cannot reserve"},
  };
  for (const refusal& r : table) {
    capture->take();
    EXPECT_EQ(q.reserve_span(r.first, r.last, r.max, conn_b, addr_a, false, 0, 0, 100000, r.hashes, t0), range(0, 0))
        << r.message;
    EXPECT_TRUE(logged(r.message)) << r.message;
    EXPECT_EQ(span_count(q), 1u);
    EXPECT_FALSE(q.has_spans(conn_b));
  }
}

TEST_F(BlockQueue, ReservedThenFilledSpanIndexesItsHashes) {
  const hash_list h = hashes_for(200, 8);
  // Eight hashes are offered but the limit is 5, so the span ends at 204 and hash 205 stays free
  // for another reservation.
  ASSERT_EQ(reserve_at(q, 200, h, 5), range(200, 5));
  EXPECT_TRUE(logged("Reserving span 200 - 204 for " + boost::uuids::to_string(conn_a)));

  std::vector<crypto::hash> sched;
  boost::uuids::uuid id;
  ptime t;
  EXPECT_EQ(q.get_next_span_if_scheduled(sched, id, t), range(200, 5));
  EXPECT_EQ(sched.size(), 5u);
  EXPECT_EQ(sched.front(), hash_n(200));
  EXPECT_EQ(id, conn_a);
  EXPECT_EQ(t, t0);
  // A hash counts as requested from the moment it is reserved, but as owned only once the blocks
  // have arrived.
  EXPECT_TRUE(q.requested(hash_n(204)));
  EXPECT_FALSE(q.requested(hash_n(205)));
  EXPECT_FALSE(q.have(hash_n(200)));
  EXPECT_EQ(q.get_last_known_hash(conn_a), hash_n(204));

  // The filled span takes the place of the scheduled one at height 200 and keeps its hash list. If
  // the list were lost here, the heights could not be looked up and the same blocks could be
  // requested again.
  q.add_blocks(200, blocks(5), conn_a, addr_a, 1000.0f, 5000);
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(q.requested(hash_n(200 + i)));
    EXPECT_EQ(q.have_height(hash_n(200 + i)), 200 + i);
  }
  EXPECT_EQ(q.get_data_size(), 5000u);
  EXPECT_EQ(q.get_last_known_hash(conn_a), hash_n(204));

  std::uint64_t height = 0;
  std::vector<cryptonote::block_complete_entry> bcel;
  tesso::net_utils::network_address addr;
  ASSERT_TRUE(q.get_next_span(height, bcel, id, addr));
  EXPECT_EQ(height, 200u);
  EXPECT_EQ(bcel.size(), 5u);
  EXPECT_EQ(addr, addr_a);

  // Removal hands the hashes to the caller and clears them from both indexes, so the blocks may be
  // requested anew. A second removal finds nothing and returns false.
  std::vector<crypto::hash> removed;
  EXPECT_TRUE(q.remove_span(200, &removed));
  EXPECT_EQ(removed.size(), 5u);
  EXPECT_FALSE(q.remove_span(200));
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(q.requested(hash_n(200 + i)));
    EXPECT_FALSE(q.have(hash_n(200 + i)));
  }
}

// Blocks may arrive for a height that has no reservation. They are kept and counted as filled, but
// without a hash list no lookup by hash can find them.
TEST_F(BlockQueue, BlocksForUnreservedHeightMakeSpanWithoutHashes) {
  q.add_blocks(300, blocks(3), conn_b, addr_a, 10.0f, 30);
  EXPECT_EQ(q.get_num_filled_spans(), 1u);
  EXPECT_FALSE(q.have(hash_n(300)));
  EXPECT_FALSE(q.requested(hash_n(300)));
  EXPECT_EQ(q.get_last_known_hash(conn_b), crypto::hash{});
  EXPECT_EQ(q.get_max_block_height(), 302u);
}

TEST_F(BlockQueue, LaterReservationSkipsRequestedHashesOnlyAtItsStart) {
  const hash_list h = hashes_for(100, 20);
  ASSERT_EQ(reserve_at(q, 100, h, 5), range(100, 5));
  // The walk skips the five hashes the first span requested and starts at 105.
  EXPECT_EQ(reserve_at(q, 100, h, 5, conn_b), range(105, 5));
  // A requested hash beyond the start of the walk is taken in again.
  q.set_span_hashes(105, conn_b, {hash_n(105), hash_n(106), hash_n(107), hash_n(108), hash_n(109), hash_n(112)});
  // The walk skips 100 to 109 and starts at 110. From there it takes five hashes in a row,
  // including the already requested one at 112; leaving that one out would put a hole in the span.
  EXPECT_EQ(reserve_at(q, 100, h, 5), range(110, 5));
  std::vector<crypto::hash> span_hashes;
  q.foreach ([&](const block_queue::span& s) {
    if (s.start_block_height == 110) span_hashes = s.span_hashes;
    return true;
  });
  ASSERT_EQ(span_hashes.size(), 5u);
  EXPECT_EQ(span_hashes[2], hash_n(112));
}

TEST_F(BlockQueue, DuplicateStartHeightKeepsExistingSpan) {
  q.add_blocks(100, 3, conn_a, addr_a, t0);
  // Another connection's reservation at the same height is reported but not stored.
  EXPECT_EQ(reserve_at(q, 100, hashes_for(100, 3), 3, conn_b), range(100, 3));
  EXPECT_FALSE(q.has_spans(conn_b));
  // The returned range alone doesn't prove that anything was stored: the refused span added no
  // hashes to the index either.
  EXPECT_FALSE(q.requested(hash_n(100)));
  // The owner's own reservation hands its hashes to the existing span.
  EXPECT_EQ(reserve_at(q, 100, hashes_for(100, 3), 3, conn_a), range(100, 3));
  EXPECT_TRUE(q.requested(hash_n(100)));
  EXPECT_EQ(span_count(q), 1u);
}

// A peer with a pruning seed has full blocks only in its own stripes of 4096 heights. The
// reservation moves forward to the peer's next full height if that is less than 4096 ahead;
// otherwise it stays, and the length becomes 0 if the peer lacks the start. The last check starts
// at 8000 and stops at 8192, hence 192 blocks.
TEST_F(BlockQueue, PeerWithPruningSeedMovesSpanToItsNextFullHeight) {
  const std::uint32_t stripe2 = tools::make_pruning_seed(2, CRYPTONOTE_PRUNING_LOG_STRIPES);  // full 4096-8191
  const std::uint32_t stripe3 = tools::make_pruning_seed(3, CRYPTONOTE_PRUNING_LOG_STRIPES);  // full 8192-12287
  struct row {
    std::uint64_t first, count;
    std::uint32_t seed;
    std::uint64_t want_start, want_len;
  };
  // The count has to reach past the new start: 4097 + 4200 = 8297 leaves enough hashes for 100
  // blocks from 8192.
  const row table[] = {
      {4000, 200, stripe2, 4096, 100},   // 96 ahead: moves
      {4097, 4200, stripe3, 8192, 100},  // 4095 ahead: moves
      {4096, 4200, stripe3, 0, 0},       // 4096 ahead: stays, and the peer lacks 4096
      {5000, 200, stripe2, 5000, 100},   // already on the peer's stripe
      {9000, 200, 0, 9000, 100},         // unpruned peer
  };
  for (const row& r : table) {
    // A new queue per row keeps the hashes requested by one row from shifting the start of the
    // next, as the ranges overlap.
    block_queue fresh;
    capture->take();
    EXPECT_EQ(reserve_at(fresh, r.first, hashes_for(r.first, r.count), 100, conn_a, r.seed),
              std::make_pair(r.want_start, r.want_len))
        << r.first << " seed " << r.seed;
    if (r.want_len == 0) {
      EXPECT_TRUE(logged("span_length 0, cannot reserve"));
    }
  }
  // A span stops where the peer's full blocks end.
  EXPECT_EQ(reserve_at(q, 8000, hashes_for(8000, 400), 400, conn_a, stripe2), range(8000, 192));
}

// The boundary at 4096 splits the 200 heights from 4000 into 96 before it and 104 after it. The
// second call passes the same list: the first 96 hashes are already requested, so it starts at
// 4096 by itself.
TEST_F(BlockQueue, PrunedSyncNeverMixesPrunedAndFullHeights) {
  const std::uint32_t local = tools::make_pruning_seed(1, CRYPTONOTE_PRUNING_LOG_STRIPES);  // full 0-4095
  const std::uint32_t peer = tools::make_pruning_seed(5, CRYPTONOTE_PRUNING_LOG_STRIPES);
  const hash_list h = hashes_for(4000, 200);
  EXPECT_EQ(reserve_at(q, 4000, h, 200, conn_a, peer, true, local), range(4000, 96));
  EXPECT_TRUE(logged("Stopping at 4096 for peer on stripe 5 as we need full data for 1"));
  EXPECT_EQ(reserve_at(q, 4000, h, 200, conn_a, peer, true, local), range(4096, 104));
}

// The next needed height is the first one not covered by spans joined without a gap, whether
// filled or only scheduled. Spans 90 to 109 lead to 110; once 110 to 119 is added, the run
// continues to 130. Height 80 lies before the first span and is needed itself.
TEST_F(BlockQueue, NextNeededHeightFollowsContiguousSpans) {
  q.add_blocks(90, 10, conn_a, addr_a, t0);
  q.add_blocks(100, blocks(10), conn_a, addr_a, 1.0f, 1);
  q.add_blocks(120, 10, conn_b, addr_a, t0);
  EXPECT_EQ(q.get_next_needed_height(100), 110u);
  q.add_blocks(110, 10, conn_b, addr_a, t0);
  EXPECT_EQ(q.get_next_needed_height(100), 130u);
  EXPECT_EQ(q.get_next_needed_height(80), 80u);
  EXPECT_EQ(q.get_max_block_height(), 129u);
}

TEST_F(BlockQueue, FilledSpanCountsAndHeadQueries) {
  q.add_blocks(10, blocks(2), conn_a, addr_a, 1.0f, 1);
  q.add_blocks(12, blocks(2), conn_b, addr_a, 1.0f, 1);
  q.add_blocks(14, 2, conn_a, addr_a, t0);
  q.add_blocks(16, blocks(2), conn_a, addr_a, 1.0f, 1);
  // The prefix count stops at the scheduled span at 14, so the filled span at 16 counts only in
  // the total.
  EXPECT_EQ(q.get_num_filled_spans_prefix(), 2u);
  EXPECT_EQ(q.get_num_filled_spans(), 3u);

  bool filled = false;
  ptime t;
  boost::uuids::uuid id;
  EXPECT_TRUE(q.has_next_span(conn_a, filled, t));
  EXPECT_TRUE(filled);
  // A filled span has no request time left and reports the minimum date instead.
  EXPECT_EQ(t, ptime(boost::posix_time::min_date_time));
  // The connection form asks about the head of the queue only, so conn_b gets false although it
  // owns the span at 12.
  EXPECT_FALSE(q.has_next_span(conn_b, filled, t));
  // The height form needs the head to start at or below the given height: 9 is too low for a span
  // that starts at 10.
  EXPECT_FALSE(q.has_next_span(9, filled, t, id));
  EXPECT_TRUE(q.has_next_span(10, filled, t, id));
  EXPECT_EQ(id, conn_a);

  capture->take();
  // Only a scheduled head has a request time to restart. For a filled one the queue logs an error
  // and goes on without throwing.
  q.reset_next_span_time(t0);
  EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{"Next span is not empty"});

  block_queue sched;
  sched.add_blocks(5, 3, conn_b, addr_a, t0);
  const ptime later = t0 + boost::posix_time::seconds(30);
  sched.reset_next_span_time(later);
  EXPECT_TRUE(sched.has_next_span(conn_b, filled, t));
  EXPECT_FALSE(filled);
  EXPECT_EQ(t, later);
  std::vector<cryptonote::block_complete_entry> bcel;
  tesso::net_utils::network_address addr;
  std::uint64_t height = 0;
  // The last argument asks for filled spans only. With false, a scheduled head is returned as
  // well.
  EXPECT_FALSE(sched.get_next_span(height, bcel, id, addr, true));
  EXPECT_TRUE(sched.get_next_span(height, bcel, id, addr, false));
  EXPECT_EQ(height, 5u);
}

TEST_F(BlockQueue, SpeedIsRelativeToBestConnection) {
  q.add_blocks(10, blocks(1), conn_a, addr_a, 100.0f, 1);
  q.add_blocks(11, blocks(1), conn_b, addr_a, 400.0f, 1);
  q.add_blocks(12, blocks(1), conn_a, addr_a, 300.0f, 1);
  const boost::uuids::uuid conn_c{{0xcc}};
  q.add_blocks(13, 1, conn_c, addr_a, t0);
  // A connection's rate is the mean over its filled spans, (100 + 300) / 2 = 200, and is divided
  // by the best mean, 400. A connection with nothing but scheduled spans has rate 0, yet its
  // relative speed is 1, so it isn't judged slow before it delivers.
  EXPECT_FLOAT_EQ(q.get_speed(conn_a), 0.5f);
  EXPECT_FLOAT_EQ(q.get_speed(conn_b), 1.0f);
  EXPECT_FLOAT_EQ(q.get_speed(conn_c), 1.0f);
  EXPECT_FLOAT_EQ(q.get_download_rate(conn_a), 200.0f);
  EXPECT_FLOAT_EQ(q.get_download_rate(conn_c), 0.0f);
  capture->take();
  q.get_speed(conn_a);
  EXPECT_TRUE(logged(" Relative speed for " + boost::uuids::to_string(conn_a) + ": 0.5 (200/400"));
}

TEST_F(BlockQueue, OverviewDrawsSpansAgainstChainHeight) {
  q.add_blocks(100, blocks(10), conn_a, addr_a, 1.0f, 1);
  q.add_blocks(110, 10, conn_a, addr_a, t0);
  q.add_blocks(140, blocks(10), conn_b, addr_a, 1.0f, 1);
  // The span at the chain height is drawn as m when filled, other filled spans as o and scheduled
  // ones as a dot. The 20 missing heights from 120 to 139 become two underscores before a span of
  // 10.
  EXPECT_EQ(q.get_overview(100), "[m.__o]");
  EXPECT_EQ(q.get_overview(90), "[_o.__o]");
  q.add_blocks(95, 3, conn_a, addr_a, t0);
  // A span that starts below the chain height shows as a single angle bracket, and the drawing of
  // the later spans doesn't change.
  EXPECT_EQ(q.get_overview(100), "[<m.__o]");
}

TEST_F(BlockQueue, PrintListsEachSpan) {
  q.add_blocks(10, blocks(10), conn_a, addr_a, 2048.0f, 1);
  q.add_blocks(20, 5, conn_b, addr_a, t0);
  capture->take();
  q.print();
  // The last height is start + count - 1, and the rate is divided by 1024, so 2048 bytes per
  // second print as 2 kB/s. A scheduled span has no rate and prints 0.
  const std::vector<std::string> want{
      "Block queue has 2 spans",
      "  10 - 19 (10) - filled      " + boost::uuids::to_string(conn_a) + " (2 kB/s)",
      "  20 - 24 (5) - scheduled  " + boost::uuids::to_string(conn_b) + " (0 kB/s)",
  };
  EXPECT_EQ(messages(el::Level::Debug), want);
}

TEST_F(BlockQueue, FlushingAndRemovingByConnection) {
  q.reserve_span(10, 14, 5, conn_a, addr_a, false, 0, 0, 1000, hashes_for(10, 5), t0);
  q.add_blocks(20, blocks(5), conn_a, addr_a, 1.0f, 1);
  q.add_blocks(30, 5, conn_b, addr_a, t0);
  q.add_blocks(40, blocks(5), conn_b, addr_a, 1.0f, 1);

  // With false only the scheduled span at 10 goes, which frees its hashes for other peers; blocks
  // that have already arrived stay. With true the filled span at 20 goes as well.
  q.flush_spans(conn_a, false);
  EXPECT_FALSE(q.requested(hash_n(10)));
  EXPECT_EQ(span_count(q), 3u);
  EXPECT_TRUE(q.has_spans(conn_a));
  q.flush_spans(conn_a, true);
  EXPECT_FALSE(q.has_spans(conn_a));

  q.add_blocks(50, 5, conn_a, addr_a, t0);
  q.flush_stale_spans({conn_a});
  EXPECT_EQ(span_count(q), 2u);  // conn_b's scheduled span 30 went, its filled span 40 stayed
  bool filled = false;
  ptime t;
  boost::uuids::uuid id;
  // The head now starts at 40, so the query for 39 fails, which proves that the span at 30 was the
  // one removed.
  EXPECT_FALSE(q.has_next_span(39, filled, t, id));
  // An empty set means that no connection is alive. The scheduled span at 50 goes, while conn_b's
  // filled blocks stay even though their sender is gone.
  q.flush_stale_spans({});
  EXPECT_EQ(span_count(q), 1u);
  EXPECT_TRUE(q.has_spans(conn_b));

  // remove_spans takes the connection's spans up to a height, filled or not.
  block_queue r;
  r.add_blocks(20, blocks(5), conn_a, addr_a, 1.0f, 1);
  r.add_blocks(25, 5, conn_a, addr_a, t0);
  r.add_blocks(30, 5, conn_b, addr_a, t0);
  r.add_blocks(35, 5, conn_a, addr_a, t0);
  // The limit is inclusive and compared with the start height: the span at 25 goes although it
  // reaches up to 29.
  r.remove_spans(conn_a, 25);
  EXPECT_EQ(span_count(r), 2u);  // 30 (other owner) and 35 (above the limit)
  EXPECT_FALSE(r.has_next_span(29, filled, t, id));
}

TEST_F(BlockQueue, ForeachStopsEarlyAndAllowsNestedCalls) {
  q.add_blocks(10, blocks(1), conn_a, addr_a, 50.0f, 1);
  q.add_blocks(11, blocks(1), conn_b, addr_a, 100.0f, 1);
  q.add_blocks(12, 1, conn_b, addr_a, t0);
  std::vector<float> speeds;
  EXPECT_TRUE(q.foreach ([&](const block_queue::span& s) {
    // The callback calls back into the queue during the walk. This works only if foreach leaves
    // the queue's lock open to its own thread; a plain mutex would hang here.
    speeds.push_back(q.get_speed(s.connection_id));
    return true;
  }));
  EXPECT_EQ(speeds, (std::vector<float>{0.5f, 1.0f, 1.0f}));
  int calls = 0;
  // The second call returns false, so the third span is never visited and foreach passes the false
  // on.
  EXPECT_FALSE(q.foreach ([&](const block_queue::span&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// The latest span with a hash for every block decides. The one at 30 has two hashes for five
// blocks, so its last height has no known hash, and the answer falls back to the end of span 20 to
// 22.
TEST_F(BlockQueue, LastKnownHashNeedsCompleteHashList) {
  q.reserve_span(10, 14, 5, conn_a, addr_a, false, 0, 0, 1000, hashes_for(10, 5), t0);
  q.add_blocks(30, 5, conn_a, addr_a, t0);
  q.set_span_hashes(30, conn_a, {hash_n(30), hash_n(31)});  // incomplete: does not count
  q.reserve_span(20, 22, 5, conn_a, addr_a, false, 0, 0, 1000, hashes_for(20, 3), t0);
  EXPECT_EQ(q.get_last_known_hash(conn_a), hash_n(22));
  EXPECT_EQ(q.get_last_known_hash(conn_b), crypto::hash{});
}

}  // namespace
