/*
 * Checks how mlocker counts locked pages and registered objects, how mlocked objects register
 * themselves, and what is logged on a surplus unlock or a refused pin. The counters are shared by
 * the whole process, so the tests compare against values read at their start. The last test also
 * lowers the process's memory-lock limit and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sstream>

#include "logging/log_fixture.h"
#include "tesso/memwipe.h"
#include "tesso/mlocker.h"

namespace {

using tesso::mlocker;

struct record32 {
  unsigned char bytes[32];
};

struct page_block {
  // Two whole pages starting on a page boundary, so an offset from bytes tells which page a range
  // touches. aligned_alloc wants a size that is a multiple of the alignment, which 2 * page is.
  explicit page_block(std::size_t page)
      : size(page), bytes(static_cast<unsigned char*>(std::aligned_alloc(page, 2 * page))) {}
  ~page_block() { std::free(bytes); }
  std::size_t size;
  unsigned char* bytes;
};

TEST(Mlocker, CountsPagesOnceAndReturnsToZero) {
  const std::size_t page = mlocker::get_page_size();
  ASSERT_GT(page, 0u);
  const page_block block{page};
  const std::size_t pages = mlocker::get_num_locked_pages();
  const std::size_t objects = mlocker::get_num_locked_objects();

  mlocker::lock(block.bytes, 32);
  mlocker::lock(block.bytes + 64, 32);  // same page
  // Two ranges on one page add two objects but a single page.
  EXPECT_EQ(mlocker::get_num_locked_pages(), pages + 1);
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects + 2);
  {
    // Starts 16 bytes before the boundary and covers 16 bytes on each side. The first page is
    // already counted, so only the second adds one, and the end of the scope takes it away again.
    const mlocker straddling{block.bytes + page - 16, 32};  // touches both pages
    EXPECT_EQ(mlocker::get_num_locked_pages(), pages + 2);
    EXPECT_EQ(mlocker::get_num_locked_objects(), objects + 3);
  }
  EXPECT_EQ(mlocker::get_num_locked_pages(), pages + 1);
  mlocker::unlock(block.bytes, 32);
  EXPECT_EQ(mlocker::get_num_locked_pages(), pages + 1);  // still held by the second range
  mlocker::unlock(block.bytes + 64, 32);
  EXPECT_EQ(mlocker::get_num_locked_pages(), pages);
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects);
}

TEST(Mlocked, RegisteredWhileAlive) {
  const std::size_t objects = mlocker::get_num_locked_objects();
  {
    tesso::mlocked<tools::scrubbed<record32>> key;
    EXPECT_EQ(key.bytes[0], 0);  // value-initialised
    std::memset(key.bytes, 0x11, sizeof(key.bytes));
    EXPECT_EQ(mlocker::get_num_locked_objects(), objects + 1);
    const tesso::mlocked<tools::scrubbed<record32>> copy{key};  // registers its own range
    EXPECT_EQ(copy.bytes[31], 0x11);
    EXPECT_EQ(mlocker::get_num_locked_objects(), objects + 2);
    // Only a lower bound holds, since the two objects may share a page, depending on where the
    // stack places them.
    EXPECT_GE(mlocker::get_num_locked_pages(), 1u);
  }
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects);
}

class MlockerLog : public LogFixture {};

TEST_F(MlockerLog, UnlockingTwiceIsLoggedAndCountsStay) {
  el::Loggers::setCategories("mlocker:ERROR", true);
  const std::size_t page = mlocker::get_page_size();
  const page_block block{page};
  const std::size_t pages = mlocker::get_num_locked_pages();
  const std::size_t objects = mlocker::get_num_locked_objects();

  mlocker::lock(block.bytes + 8, 16);
  mlocker::unlock(block.bytes + 8, 16);
  EXPECT_TRUE(capture->take().empty());
  // The surplus unlock must report one error and leave both counters where they started, not push
  // them below.
  mlocker::unlock(block.bytes + 8, 16);

  std::ostringstream address;
  // The message names the start of the page, not the address passed in, which was 8 bytes further
  // on.
  address << static_cast<void*>(block.bytes);
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].logger, "mlocker");
  EXPECT_EQ(records[0].message, "Attempt to unlock unlocked page at " + address.str());
  EXPECT_EQ(mlocker::get_num_locked_pages(), pages);
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects);
}

TEST_F(MlockerLog, RefusedPinningNeverFailsAndIsLoggedOnce) {
  const std::size_t page = mlocker::get_page_size();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &saved), 0);
  rlimit none = saved;
  // Only the soft limit drops. The hard limit stays, so the process may raise the soft one again
  // at the end.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &none), 0);
  const page_block probe{page};
  // A privileged process can pin memory in spite of the limit. No refusal could then be provoked,
  // so the test restores the limit and skips.
  if (mlock(probe.bytes, page) == 0) {
    munlock(probe.bytes, page);
    setrlimit(RLIMIT_MEMLOCK, &saved);
    GTEST_SKIP() << "this process may lock memory without limit";
  }

  el::Loggers::setCategories("mlocker:WARNING", true);
  // The warning is once per process: a fresh one (re-executed, where nothing has
  // been pinned before) logs it on the first refusal and never again.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The style is a global flag, so the old value is kept and put back after the check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 only if the first refusal logged one record, the
  // second none, and what was logged was a warning from mlocker.
  EXPECT_EXIT(
      {
        std::size_t counts[2];
        bool warnings = true;
        const page_block c{page};
        const page_block d{page};
        for (int i = 0; i < 2; ++i) {
          // c and d lie on different pages, so the second lock is a new pinning attempt and not
          // just another range on a counted page.
          mlocker::lock(i ? d.bytes : c.bytes, 8);
          const auto records = capture->take();
          counts[i] = records.size();
          for (const auto& r : records) warnings = warnings && r.logger == "mlocker" && r.level == el::Level::Warning;
        }
        std::fprintf(stderr, "records after each refusal: %zu %zu\n", counts[0], counts[1]);
        std::_Exit(counts[0] == 1 && counts[1] == 0 && warnings ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  // And here, whether or not it was logged before, a refusal never fails.
  const std::size_t objects = mlocker::get_num_locked_objects();
  const page_block a{page}, b{page};
  mlocker::lock(a.bytes, 8);
  mlocker::lock(b.bytes, 8);
  // Ranges count as registered even when pinning was refused, so the unlocks below still balance.
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects + 2);
  // Discards a warning that may or may not be there, depending on whether this process met a
  // refusal earlier.
  capture->take();
  mlocker::unlock(a.bytes, 8);
  mlocker::unlock(b.bytes, 8);
  EXPECT_EQ(mlocker::get_num_locked_objects(), objects);

  setrlimit(RLIMIT_MEMLOCK, &saved);
}

}  // namespace
