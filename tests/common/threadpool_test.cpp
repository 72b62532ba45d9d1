#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/threadpool.h"
#include "common/util.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

using tools::threadpool;

namespace {
class ThreadpoolLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "default" && r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
};
}  // namespace

TEST(Threadpool, SingleSlotRunsJobsInWait) {
  threadpool pool(1);
  std::vector<std::thread::id> ran;
  threadpool::waiter w(pool);
  for (int i = 0; i < 3; ++i) pool.submit(&w, [&] { ran.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(ran.empty());  // no worker to take them
  EXPECT_TRUE(w.wait());
  ASSERT_EQ(ran.size(), 3u);
  for (const auto& id : ran) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Threadpool, NestedJobsRunInlineAndLeavesGoFirst) {
  threadpool pool(1);
  std::vector<std::string> order;
  threadpool::waiter w(pool);
  pool.submit(&w, [&] {
    order.push_back("a");
    const auto outer = std::this_thread::get_id();
    // Non-leaf from inside a job: runs right here, before submit returns.
    pool.submit(&w, [&] {
      EXPECT_EQ(std::this_thread::get_id(), outer);
      order.push_back("a-inline");
    });
    order.push_back("a-after");
    // Leaf from inside a job: queued ahead of b.
    pool.submit(
        &w, [&] { order.push_back("leaf"); }, true);
  });
  pool.submit(&w, [&] { order.push_back("b"); });
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a-inline", "a-after", "leaf", "b"}));
}

TEST_F(ThreadpoolLog, LeafJobsMayNotSubmit) {
  threadpool pool(2);
  std::string what;
  threadpool::waiter w(pool);
  pool.submit(
      &w,
      [&] {
        try {
          pool.submit(nullptr, [] {});
        } catch (const std::runtime_error& e) {
          what = e.what();
        }
      },
      true);
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(what, "A leaf routine is using a thread pool");
  EXPECT_EQ(errors(), std::vector<std::string>{"A leaf routine is using a thread pool"});

  // Uncaught, the job fails its waiter.
  threadpool::waiter w2(pool);
  pool.submit(
      &w2,
      [&] {
        pool.submit(
            nullptr, [] {}, true);
      },
      true);
  EXPECT_FALSE(w2.wait());
  EXPECT_EQ(errors(), (std::vector<std::string>{"A leaf routine is using a thread pool",
                                                "Exception in threadpool job: A leaf routine is using a thread pool"}));
}

TEST_F(ThreadpoolLog, FailingJobFailsItsWaiterOnly) {
  threadpool pool(4);
  std::atomic<int> done{0};
  threadpool::waiter w(pool);
  for (int i = 0; i < 50; ++i)
    pool.submit(&w, [&, i] {
      if (i == 17) throw std::logic_error("job 17");
      ++done;
    });
  EXPECT_FALSE(w.wait());
  EXPECT_EQ(done.load(), 49);
  EXPECT_FALSE(w.wait());  // the flag stays
  EXPECT_EQ(errors(), std::vector<std::string>{"Exception in threadpool job: job 17"});

  // A failing job without waiter leaves the pool working.
  pool.submit(nullptr, [] { throw std::runtime_error("nobody waits"); });
  threadpool::waiter w2(pool);
  for (int i = 0; i < 10; ++i) pool.submit(&w2, [&] { ++done; });
  EXPECT_TRUE(w2.wait());
  EXPECT_EQ(done.load(), 59);
  // Nothing waits for the failing job, so its line may come after w2's jobs.
  std::vector<std::string> late;
  zeld_test::wait_until(
      [&] {
        late = errors();
        return !late.empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
  EXPECT_EQ(late, std::vector<std::string>{"Exception in threadpool job: nobody waits"});
}

TEST_F(ThreadpoolLog, WaiterDestructorWaits) {
  threadpool pool(3);
  std::atomic<int> done{0};
  // The jobs are held until the destructor says it waits, so that it really
  // has jobs to wait for however fast the machine.
  std::atomic<bool> said{false};
  capture->onRecord = [&] { said = true; };
  {
    threadpool::waiter w(pool);
    for (int i = 0; i < 4; ++i)
      pool.submit(&w, [&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!said && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        ++done;
      });
  }
  capture->onRecord = nullptr;
  EXPECT_TRUE(said);
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(errors(), std::vector<std::string>{"wait should have been called before waiter dtor - waiting now"});

  // Nothing outstanding, nothing said.
  { threadpool::waiter idle(pool); }
  EXPECT_TRUE(errors().empty());
}

TEST(Threadpool, WorkersRunInParallel) {
  threadpool pool(4);
  std::mutex m;
  std::vector<std::thread::id> ids;
  std::atomic<int> inside{0}, peak{0};
  threadpool::waiter w(pool);
  for (int i = 0; i < 8; ++i)
    pool.submit(&w, [&] {
      const int now = ++inside;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // a loaded machine may wake the other workers late: hold on until one
      // joins, or long enough that a pool running its jobs in turn shows
      zeld_test::wait_until([&] { return peak.load() >= 2; }, std::chrono::seconds(5), std::chrono::milliseconds(1));
      --inside;
      std::lock_guard<std::mutex> lock(m);
      ids.push_back(std::this_thread::get_id());
    });
  EXPECT_TRUE(w.wait());
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(peak.load(), 4);

  pool.recycle();
  threadpool::waiter w2(pool);
  int after = 0;
  pool.submit(&w2, [&] { ++after; });
  EXPECT_TRUE(w2.wait());
  EXPECT_EQ(after, 1);
}

TEST(Threadpool, SharedPools) {
  EXPECT_EQ(threadpool::getInstanceForIO().get_max_concurrency(), 8u);
  EXPECT_EQ(threadpool::getInstanceForCompute().get_max_concurrency(), tools::get_max_concurrency());
  EXPECT_EQ(&threadpool::getInstanceForIO(), &threadpool::getInstanceForIO());
}
