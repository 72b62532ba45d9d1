/*
 * Exercises aligned allocation from refusal of bad requests, through resizing, to misuse that ends
 * the process. Blocks pass from aligned_malloc through aligned_realloc to aligned_free, and a
 * resize must name the alignment the block was made with. The misuse cases run in child processes,
 * as each is expected to exit.
 */
#include "crypto/aligned.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool aligned_to(const void* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

TEST(aligned, refuses_bad_alignments_and_oversized_requests) {
  // 48 is a multiple of 16 but no power of two, so a test for divisibility alone would let it
  // through.
  for (std::size_t a : {std::size_t(0), std::size_t(3), std::size_t(48)}) {
    EXPECT_EQ(aligned_malloc(16, a), nullptr) << a;
    EXPECT_EQ(aligned_realloc(nullptr, 16, a), nullptr) << a;
  }
  EXPECT_EQ(aligned_malloc(SIZE_MAX, 64), nullptr);
  // Adding the alignment alone does not wrap here, it gives SIZE_MAX - 31; the request must still
  // fail.
  EXPECT_EQ(aligned_malloc(SIZE_MAX - 64 - 31, 64), nullptr);
}

TEST(aligned, blocks_are_aligned_and_writable) {
  for (std::size_t a : {1u, 8u, 16u, 32u, 64u, 4096u}) {
    void* p = aligned_malloc(100, a);
    ASSERT_NE(p, nullptr) << a;
    EXPECT_TRUE(aligned_to(p, a)) << a;
    std::memset(p, 0x5a, 100);
    aligned_free(p);
  }
  aligned_free(nullptr);
}

TEST(aligned, realloc_keeps_shrinks_in_place_and_grows_with_the_contents) {
  auto* p = static_cast<unsigned char*>(aligned_malloc(64, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(aligned_realloc(p, 64, 64), p);
  EXPECT_EQ(aligned_realloc(p, 10, 64), p);
  // A different alignment fails and leaves the block usable.
  EXPECT_EQ(aligned_realloc(p, 128, 4096), nullptr);
  EXPECT_EQ(aligned_realloc(p, 128, 3), nullptr);
  auto* q = static_cast<unsigned char*>(aligned_realloc(p, 100000, 64));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(aligned_to(q, 64));
  // All 64 bytes are checked although the block was last resized to 10: shrinking must not cost
  // the growing call the rest of the contents.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], i);
  std::memset(q, 1, 100000);
  // This ends the block's life, so no aligned_free follows.
  EXPECT_EQ(aligned_realloc(q, 0, 64), nullptr);  // frees
}

using alignedDeathTest = ::testing::Test;

TEST_F(alignedDeathTest, misuse_stops_the_process) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the misuse check reads the freed block, which AddressSanitizer stops first";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the misuse check reads the freed block, which AddressSanitizer stops first";
#endif
#endif
  // This style starts the test program afresh for each child instead of relying on fork alone,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* p = aligned_malloc(5000, 4096);
        aligned_free(p);
        aligned_free(p);
      },
      ::testing::ExitedWithCode(1), "Double free detected");
  EXPECT_EXIT(
      {
        void* p = aligned_malloc(5000, 4096);
        aligned_free(p);
        aligned_realloc(p, 10000, 4096);
      },
      ::testing::ExitedWithCode(1), "Double free detected");
  // Size 0 means free, so it must run the same check as aligned_free.
  EXPECT_EXIT(
      {
        void* p = aligned_malloc(5000, 4096);
        aligned_free(p);
        aligned_realloc(p, 0, 4096);
      },
      ::testing::ExitedWithCode(1), "Double free detected");
  // The pointer is well aligned and has 64 zero bytes of the array before it, so a look at what
  // precedes it stays inside the array.
  EXPECT_EXIT(
      {
        alignas(64) static unsigned char foreign[128] = {};
        aligned_free(foreign + 64);
      },
      ::testing::ExitedWithCode(1), "Freeing unallocated memory");
}

}  // namespace
