#include <gtest/gtest.h>
#include <malloc.h>
#include <zmq.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/writer.h>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"

// The thread sanitizer's runtime defines the global allocation operators itself,
// so they cannot be replaced there; it checks the threaded release on its own.
#if defined(__SANITIZE_THREAD__)
#define BYTE_SLICE_TEST_COUNTS_FREES 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BYTE_SLICE_TEST_COUNTS_FREES 0
#endif
#endif
#ifndef BYTE_SLICE_TEST_COUNTS_FREES
#define BYTE_SLICE_TEST_COUNTS_FREES 1
#endif

// Counts how often the tracked block goes back to operator delete, so that a
// double release of an adopted string shows even when it does not crash.
namespace {
std::atomic<void*> tracked_block{nullptr};
std::atomic<int> tracked_frees{0};
}  // namespace

#if BYTE_SLICE_TEST_COUNTS_FREES
// The replaced operators pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
void note_free(void* ptr) noexcept {
  if (ptr && ptr == tracked_block.load()) ++tracked_frees;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* ptr = std::malloc(size ? size : 1)) return ptr;
  throw std::bad_alloc{};
}
void operator delete(void* ptr) noexcept {
  note_free(ptr);
  std::free(ptr);
}
void operator delete(void* ptr, std::size_t) noexcept {
  note_free(ptr);
  std::free(ptr);
}
// Every other form the release above may meet allocates the same way, so that
// no block from another allocator reaches free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* ptr, const std::nothrow_t&) noexcept { operator delete(ptr); }
void operator delete[](void* ptr) noexcept { operator delete(ptr); }
void operator delete[](void* ptr, std::size_t) noexcept { operator delete(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept { operator delete(ptr); }
#endif

namespace {

using tesso::byte_slice;
using tesso::byte_stream;

std::string text_of(const byte_slice& slice) {
  return std::string(reinterpret_cast<const char*>(slice.data()), slice.size());
}

std::size_t allocation_size(const std::uint8_t* data) {
  return malloc_usable_size(const_cast<std::uint8_t*>(data) - tesso::byte_slice_header_size);
}

byte_stream stream_of(std::size_t capacity, std::size_t written) {
  byte_stream stream;
  stream.reserve(capacity);
  for (std::size_t i = 0; i < written; ++i) stream.put(static_cast<std::uint8_t>(i));
  return stream;
}

// The reference count of the storage shared by `slice`, leaving it intact.
std::size_t references(const byte_slice& slice) {
  auto record = slice.share().take_buffer();
  return record ? record->ref_count.load() - 1 : 0;
}

TEST(ByteStream, GrowthSteps) {
  byte_stream stream;
  EXPECT_EQ(stream.capacity(), 0u);
  stream.put(7);
  EXPECT_EQ(stream.capacity(), 4096u);  // first write allocates the minimum
  EXPECT_EQ(stream.size(), 1u);

  std::vector<std::uint8_t> fill(4095, 0xab);
  stream.write(fill.data(), fill.size());
  EXPECT_EQ(stream.available(), 0u);

  // A single large write is met in one step: capacity + shortfall.
  std::vector<std::uint8_t> big(4097, 0xcd);
  stream.write(big.data(), big.size());
  EXPECT_EQ(stream.capacity(), 8193u);
  EXPECT_EQ(stream.size(), 8193u);
  EXPECT_EQ(stream.data()[0], 7);
  EXPECT_EQ(stream.data()[4095], 0xab);
  EXPECT_EQ(stream.data()[8192], 0xcd);

  // Otherwise the capacity doubles.
  stream.write(big.data(), 2);
  EXPECT_EQ(stream.capacity(), 2u * 8193u);
}

TEST(ByteStream, GrowthFailureLeavesStreamEmpty) {
  byte_stream stream = stream_of(4096, 1);
  try {
    stream.reserve(std::numeric_limits<std::size_t>::max());
    FAIL() << "expected range_error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "byte_buffer_increase size_t overflow");
  }
  EXPECT_EQ(stream.data(), nullptr);
  EXPECT_EQ(stream.size(), 0u);
  EXPECT_EQ(stream.capacity(), 0u);

  // No room for the header in front of the bytes.
  EXPECT_THROW(stream.reserve(std::numeric_limits<std::size_t>::max() - 8), std::bad_alloc);
  EXPECT_EQ(stream.data(), nullptr);
  // More than any allocator gives.
  EXPECT_THROW(stream.reserve(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
  EXPECT_EQ(stream.data(), nullptr);
  EXPECT_EQ(stream.capacity(), 0u);

  stream.put(1);  // still usable afterwards
  EXPECT_EQ(stream.size(), 1u);
}

TEST(ByteStream, MoveTakesPointers) {
  byte_stream a = stream_of(100, 3);
  const std::uint8_t* const data = a.data();
  byte_stream b{std::move(a)};
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(b.data(), data);
  EXPECT_EQ(b.size(), 3u);

  byte_stream c = stream_of(10, 1);
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(b.data(), nullptr);
}

TEST(ByteStream, JsonWriterOutput) {
  byte_stream stream;
  rapidjson::Writer<byte_stream> writer{stream};
  writer.StartObject();
  writer.Key("a");
  writer.String("x\"y\n");
  writer.Key("n");
  writer.Uint64(18446744073709551615ull);
  writer.EndObject();
  const byte_slice slice{std::move(stream)};
  EXPECT_EQ(text_of(slice), "{\"a\":\"x\\\"y\\n\",\"n\":18446744073709551615}");
}

TEST(ByteSliceFromStream, NothingWrittenKeepsBuffer) {
  byte_stream stream = stream_of(8192, 0);
  const std::uint8_t* const data = stream.data();
  const byte_slice slice{std::move(stream)};
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(slice.data(), nullptr);
  EXPECT_EQ(stream.data(), data);
  EXPECT_EQ(stream.capacity(), 8192u);
}

TEST(ByteSliceFromStream, ShrinkOnlyWithManySpareBytes) {
  struct conversion {
    std::size_t written;
    bool shrink;
    bool reallocated;
  };
  const conversion cases[] = {
      {5000, true, false},  // 3192 spare bytes
      {4096, true, true},   // exactly 4096 spare bytes
      {100, true, true},
      {100, false, false},
  };
  for (conversion c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " shrink " << c.shrink);
    byte_stream stream = stream_of(8192, c.written);
    ASSERT_EQ(stream.capacity(), 8192u);
    const std::uint8_t* const data = stream.data();
    const byte_slice slice{std::move(stream), c.shrink};
    EXPECT_EQ(stream.data(), nullptr);
    EXPECT_EQ(stream.capacity(), 0u);
    ASSERT_EQ(slice.size(), c.written);
    for (std::size_t i = 0; i < c.written; ++i) ASSERT_EQ(slice[i], static_cast<std::uint8_t>(i));
    if (c.reallocated) {
      EXPECT_LT(allocation_size(slice.data()), 8192u);
      EXPECT_GE(allocation_size(slice.data()), c.written + tesso::byte_slice_header_size);
    } else {
      EXPECT_EQ(slice.data(), data);
      EXPECT_GE(allocation_size(slice.data()), 8192u + tesso::byte_slice_header_size);
    }
  }
}

TEST(ByteSlice, TakeSliceMovesOrShares) {
  byte_slice whole{std::string("abcdef")};
  byte_slice head = whole.take_slice(0);
  EXPECT_TRUE(head.empty());
  EXPECT_EQ(references(head), 0u);
  EXPECT_EQ(text_of(whole), "abcdef");

  head = whole.take_slice(5);
  EXPECT_EQ(text_of(head), "abcde");
  EXPECT_EQ(text_of(whole), "f");
  EXPECT_EQ(references(whole), 2u);
  EXPECT_EQ(references(head), 2u);

  byte_slice tail = whole.take_slice(100);  // clamps; storage moves over
  EXPECT_EQ(text_of(tail), "f");
  EXPECT_TRUE(whole.empty());
  EXPECT_EQ(whole.data(), nullptr);
  EXPECT_EQ(references(whole), 0u);
  EXPECT_EQ(references(tail), 2u);
  head = byte_slice{};
  EXPECT_EQ(references(tail), 1u);
}

TEST(ByteSlice, GetSliceRanges) {
  const byte_slice whole{std::string("abcdef")};
  EXPECT_EQ(text_of(whole.get_slice(1, 4)), "bcd");
  EXPECT_EQ(text_of(whole.get_slice(0, 6)), "abcdef");

  byte_slice none = whole.get_slice(3, 3);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.take_buffer(), nullptr);

  const std::pair<std::size_t, std::size_t> bad[] = {{4, 3}, {0, 7}, {7, 7}};
  for (const auto& range : bad) {
    try {
      whole.get_slice(range.first, range.second);
      ADD_FAILURE() << range.first << ", " << range.second;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "bad slice range");
    }
  }
  EXPECT_EQ(references(whole), 1u);
}

TEST(ByteSlice, RemovePrefixClampsAndDropsStorage) {
  byte_slice slice{std::string("abc")};
  byte_slice other = slice.share();
  EXPECT_EQ(slice.remove_prefix(1), 1u);
  EXPECT_EQ(text_of(slice), "bc");
  EXPECT_EQ(slice.remove_prefix(10), 2u);
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(references(other), 1u);
  EXPECT_EQ(text_of(other), "abc");
}

TEST(ByteSlice, AdoptsContainersWithoutCopying) {
  std::string text(1000, 'x');
  const char* const chars = text.data();
  const byte_slice from_text{std::move(text)};
  EXPECT_EQ(static_cast<const void*>(from_text.data()), static_cast<const void*>(chars));
  EXPECT_EQ(from_text.size(), 1000u);

  std::vector<std::uint8_t> bytes(300, 0x5a);
  const std::uint8_t* const raw = bytes.data();
  const byte_slice from_bytes{std::move(bytes)};
  EXPECT_EQ(from_bytes.data(), raw);
  EXPECT_EQ(from_bytes.size(), 300u);

  std::string small("hi");  // short strings move their characters into the record
  const byte_slice from_small{std::move(small)};
  EXPECT_EQ(text_of(from_small), "hi");

  std::string empty;
  const byte_slice from_empty{std::move(empty)};
  EXPECT_TRUE(from_empty.empty());
  EXPECT_EQ(references(from_empty), 0u);
}

TEST(ByteSlice, ConcatenatesSpans) {
  const byte_slice joined{tesso::strspan("ab"), {}, tesso::strspan("cde")};
  EXPECT_EQ(text_of(joined), "abcde");
  const byte_slice nothing{tesso::span<const std::uint8_t>{}, tesso::strspan("")};
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(references(nothing), 0u);
}

TEST(ByteSlice, MoveAssignmentReleasesOldStorage) {
  byte_slice a{std::string("one")};
  byte_slice keep = a.share();
  byte_slice b{std::string("two")};
  a = std::move(b);
  EXPECT_EQ(text_of(a), "two");
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(references(keep), 1u);

  byte_slice& alias = a;
  a = std::move(alias);
  EXPECT_EQ(text_of(a), "two");
}

TEST(ByteSlice, LastReleaseOnAnyThreadFreesOnce) {
  for (int round = 0; round < 20; ++round) {
    std::string text(4096, static_cast<char>('a' + round));
    tracked_frees = 0;
    tracked_block = text.data();
    std::vector<std::thread> threads;
    {
      byte_slice source{std::move(text)};
      std::vector<byte_slice> copies;
      for (int i = 0; i < 8; ++i) copies.push_back(source.share());
      for (byte_slice& copy : copies) {
        threads.emplace_back([slice = std::move(copy)]() mutable {
          EXPECT_EQ(slice[4095], slice[0]);
          slice = byte_slice{};
        });
      }
    }
    for (std::thread& t : threads) t.join();
    if (BYTE_SLICE_TEST_COUNTS_FREES) {
      EXPECT_EQ(tracked_frees.load(), 1);
    }
    tracked_block = nullptr;
  }
}

TEST(ByteSlice, ZeroCopyMessageReleasesReference) {
  byte_slice slice{std::string(500, 'z')};
  byte_slice keep = slice.share();
  ASSERT_EQ(references(keep), 2u);

  const void* const data = slice.data();
  const std::size_t size = slice.size();
  zmq_msg_t message;
  auto record = slice.take_buffer();
  EXPECT_TRUE(slice.empty());
  ASSERT_EQ(zmq_msg_init_data(&message, const_cast<void*>(data), size, tesso::release_byte_slice::call, record.get()),
            0);
  record.release();
  EXPECT_EQ(zmq_msg_data(&message), data);
  EXPECT_EQ(references(keep), 2u);
  zmq_msg_close(&message);
  EXPECT_EQ(references(keep), 1u);

  tesso::release_byte_slice::call(nullptr, nullptr);  // null record is allowed
}

}  // namespace
