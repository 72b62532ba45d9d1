#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/thread_annotations.h"

namespace {

// Many threads on one short hold: a lock that spins before it sleeps must
// still let in one holder at a time, and let its holder in again if recursive.
template <class Mutex, int Depth>
void count_under_contention() {
  Mutex mutex;
  long counter = 0;
  int inside = 0, overlaps = 0;
  constexpr int threads = 4, rounds = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        for (int d = 0; d < Depth; ++d) mutex.lock();
        if (++inside != 1) ++overlaps;
        ++counter;
        --inside;
        for (int d = 0; d < Depth; ++d) mutex.unlock();
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, long{threads} * rounds);
  EXPECT_EQ(overlaps, 0);
}

TEST(AnnotatedMutex, OneHolderAtATimeUnderContention) {
  count_under_contention<tools::mutex, 1>();
  count_under_contention<tools::recursive_mutex, 3>();
}

TEST(AnnotatedMutex, TryLockFailsWhileAnotherThreadHolds) {
  tools::recursive_mutex mutex;
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());  // the holder again
  mutex.unlock();
  bool other = true;
  std::thread([&] { other = mutex.try_lock(); }).join();
  EXPECT_FALSE(other);
  mutex.unlock();
  std::thread([&] {
    other = mutex.try_lock();
    if (other) mutex.unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
