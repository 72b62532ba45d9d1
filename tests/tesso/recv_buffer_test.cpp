/*
 * Checks a receive buffer that appends at the back and reads from the front by moving an offset,
 * so that size() is stored() minus offset(). span only looks, while carve and erase also move the
 * offset. append decides whether read bytes are dropped, the storage grows, or both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "tesso/net/buffer.h"

using tesso::net_utils::buffer;

namespace {

// Byte i is (start + i) modulo 256, so a value shows where it came from.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t start = 0) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

// Fills a buffer to `stored` bytes with the given capacity and marks `read` of them read.
buffer prepared(std::size_t capacity, std::size_t stored, std::size_t read) {
  buffer b(capacity);
  const auto data = bytes(stored);
  b.append(data.data(), data.size());
  b.erase(read);
  return b;
}

TEST(RecvBuffer, GrowthCapacities) {
  buffer empty;
  empty.append(nullptr, 0);
  EXPECT_EQ(empty.capacity(), 0u);
  struct row {
    std::size_t size, capacity;
  };
  // 10000 bytes do not fit 8192, so the capacity becomes 16384.
  for (const row& r : {row{100, 4096}, row{10000, 16384}}) {
    buffer b;
    const auto data = bytes(r.size);
    b.append(data.data(), data.size());
    EXPECT_EQ(b.capacity(), r.capacity) << r.size;
    EXPECT_EQ(b.size(), r.size);
  }
}

TEST(RecvBuffer, ForcedCompactionAndGrowthKeepOnlyUnread) {
  {
    // 10000 + 8000 bytes would exceed the capacity, but the 1000 unread ones plus 8000 fit once
    // the read part is dropped.
    buffer b = prepared(16384, 10000, 9000);
    const auto more = bytes(8000, 50);
    b.append(more.data(), more.size());
    EXPECT_EQ(b.stored(), 9000u);
    EXPECT_EQ(b.offset(), 0u);
    EXPECT_EQ(b.capacity(), 16384u);
    const auto view = b.span(1001);
    EXPECT_EQ(view[0], static_cast<std::uint8_t>(9000 & 0xff));  // first unread byte moved to the front
    EXPECT_EQ(view[1000], 50);
  }
  {
    // Even without the read part, 1000 + 20000 bytes are too many for 16384.
    buffer b = prepared(16384, 10000, 9000);
    const auto more = bytes(20000, 7);
    b.append(more.data(), more.size());
    EXPECT_EQ(b.capacity(), 32768u);
    EXPECT_EQ(b.stored(), 21000u);
    EXPECT_EQ(b.offset(), 0u);
    EXPECT_EQ(b.span(1)[0], static_cast<std::uint8_t>(9000 & 0xff));
  }
}

TEST(RecvBuffer, UnforcedCompaction) {
  const std::uint8_t ten[10] = {};
  // There is room for ten more bytes, so compaction is a choice here: it happens with 100000 bytes
  // read and not with 99999.
  buffer compacts = prepared(200000, 104000, 100000);
  compacts.append(ten, sizeof(ten));
  EXPECT_EQ(compacts.stored(), 4010u);
  EXPECT_EQ(compacts.offset(), 0u);
  EXPECT_EQ(compacts.span(1)[0], static_cast<std::uint8_t>(100000 & 0xff));

  buffer stays = prepared(200000, 104000, 99999);
  stays.append(ten, sizeof(ten));
  EXPECT_EQ(stays.stored(), 104010u);
  EXPECT_EQ(stays.offset(), 99999u);
}

TEST(RecvBuffer, ReadingOperationsAndErrors) {
  buffer b;
  const auto data = bytes(100);
  b.append(data.data(), data.size());
  EXPECT_EQ(b.span(10)[9], 9);
  EXPECT_EQ(b.size(), 100u);
  const auto head = b.carve(33);
  EXPECT_EQ(head.size(), 33u);
  EXPECT_EQ(head[32], 32);
  EXPECT_EQ(b.size(), 67u);

  auto fails = [&](const std::function<void()>& f, const char* text) {
    try {
      f();
      ADD_FAILURE() << "no throw for " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_EQ(b.size(), 67u);
  };
  fails([&] { b.span(68); }, "span is too large");
  fails([&] { b.carve(68); }, "span is too large");
  fails([&] { b.erase(68); }, "erase: sz too large");
  const std::uint8_t one = 0;
  // Stored plus new bytes come to exactly the size_t maximum, without wrapping. The refusal must
  // precede any copying, as only one byte lies behind the pointer.
  fails([&] { b.append(&one, std::numeric_limits<std::size_t>::max() - b.stored()); }, "Too much data to append");

  const std::size_t capacity = b.capacity();
  b.carve(67);
  EXPECT_EQ(b.offset(), 100u);  // carve never empties the storage
  // Erasing nothing still resets a fully read buffer, and the capacity is kept.
  b.erase(0);
  EXPECT_EQ(b.stored(), 0u);
  EXPECT_EQ(b.offset(), 0u);
  EXPECT_EQ(b.capacity(), capacity);
}

}  // namespace
