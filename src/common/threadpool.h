#pragma once
// A pool of worker threads for short jobs. Jobs are grouped under a waiter;
// the thread that waits runs queued jobs itself while it waits.

#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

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
    std::mutex m_mutex;
    std::condition_variable m_cv;
    threadpool& m_pool;
    int m_count;
    bool m_error;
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

  std::deque<entry> m_queue;
  std::condition_variable m_has_work;
  mutable std::mutex m_mutex;
  std::vector<boost::thread> m_threads;
  int m_active;
  unsigned m_max;
  bool m_running;
};

}  // namespace tools
