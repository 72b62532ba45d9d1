#pragma once
// A pool of worker threads for short jobs. Jobs are grouped under a waiter;
// the thread that waits runs queued jobs itself while it waits.

#include <boost/thread/thread.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include "common/thread_annotations.h"

namespace tools {

class threadpool {
 public:
  // Both live from first use to process exit.
  static threadpool& getInstanceForCompute() {
    static threadpool instance;  // sized by tools::get_max_concurrency()
    return instance;
  }
  static threadpool& getInstanceForIO() {
    static threadpool instance(8);
    return instance;
  }

  class waiter {
   public:
    explicit waiter(threadpool& pool) : m_pool(pool), m_count(0), m_error(false) {}
    waiter(const waiter&) = delete;
    waiter& operator=(const waiter&) = delete;
    ~waiter();

    void inc();
    void dec();
    // Runs queued jobs, then sleeps until this waiter's jobs are done; false
    // when one of them threw.
    bool wait();
    void set_error() noexcept { m_error = true; }
    bool error() const noexcept { return m_error; }

   private:
    tools::mutex m_mutex;
    tools::condition_variable m_cv;
    threadpool& m_pool;
    int m_count GUARDED_BY(m_mutex);
    std::atomic<bool> m_error;  // atomic: set by a job's thread, read by the waiter's
  };

  // A maximum of n runs n - 1 workers; 0 means tools::get_max_concurrency().
  explicit threadpool(unsigned max_threads = 0);
  threadpool(const threadpool&) = delete;
  threadpool& operator=(const threadpool&) = delete;
  ~threadpool();

  // Leaf jobs go to the front of the queue and may not submit jobs themselves.
  // A non-leaf job submitted from inside a job, or to a saturated pool with a
  // backlog, runs at once on the calling thread.
  void submit(waiter* obj, std::function<void()> f, bool leaf = false);

  unsigned get_max_concurrency() const;

  // New workers; queued jobs stay queued.
  void recycle();

 private:
  struct entry {
    waiter* wo;
    std::function<void()> f;
    bool leaf;
  };

  void create(unsigned max_threads);
  void destroy();
  void run(bool flush);

  mutable tools::mutex m_mutex;
  std::deque<entry> m_queue GUARDED_BY(m_mutex);
  tools::condition_variable m_has_work;
  // The owner's: create() and destroy() run on the thread that owns the pool.
  std::vector<boost::thread> m_threads;
  int m_active GUARDED_BY(m_mutex);
  unsigned m_max GUARDED_BY(m_mutex);
  bool m_running GUARDED_BY(m_mutex);
};

}  // namespace tools
