#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/thread_annotations.h"

namespace {

// The holder takes it depth times and gives it back as often: an analysis of
// one scope cannot follow a count, so these two are left out of it.
template <class Mutex>
void take(Mutex& mutex, int depth) NO_THREAD_SAFETY_ANALYSIS {
  for (int d = 0; d < depth; ++d) mutex.lock();
}
template <class Mutex>
void give_back(Mutex& mutex, int depth) NO_THREAD_SAFETY_ANALYSIS {
  for (int d = 0; d < depth; ++d) mutex.unlock();
}
template <class Mutex>
bool try_take(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
  return mutex.try_lock();
}

// Many threads on one short hold: a lock that spins before it sleeps must
// still let in one holder at a time, and let its holder in again if recursive.
template <class Mutex>
void count_under_contention(int depth) {
  Mutex mutex;
  long counter = 0;
  int inside = 0, overlaps = 0;
  constexpr int threads = 4, rounds = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        take(mutex, depth);
        if (++inside != 1) ++overlaps;
        ++counter;
        --inside;
        give_back(mutex, depth);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, long{threads} * rounds);
  EXPECT_EQ(overlaps, 0);
}

TEST(AnnotatedMutex, OneHolderAtATimeUnderContention) {
  count_under_contention<tools::mutex>(1);
  count_under_contention<tools::recursive_mutex>(3);
}

TEST(AnnotatedMutex, TryLockFailsWhileAnotherThreadHolds) {
  tools::recursive_mutex mutex;
  take(mutex, 1);
  EXPECT_TRUE(try_take(mutex));  // the holder again
  give_back(mutex, 1);
  bool other = true;
  std::thread([&] { other = try_take(mutex); }).join();
  EXPECT_FALSE(other);
  give_back(mutex, 1);
  std::thread([&] {
    other = try_take(mutex);
    if (other) give_back(mutex, 1);
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
