#include "common/threadpool.h"

#include <stdexcept>

#include "common/util.h"
#include "tesso/misc_log_ex.h"

namespace tools {

namespace {
constexpr std::size_t worker_stack_size = 5 * 1024 * 1024;

// Shared by every pool: jobs running on this thread, and whether the innermost is a leaf.
thread_local int depth = 0;
thread_local bool is_leaf = false;

struct job_scope {
  explicit job_scope(bool leaf) {
    ++depth;
    is_leaf = leaf;
  }
  ~job_scope() {
    --depth;
    is_leaf = false;
  }
};
}  // namespace

threadpool::threadpool(unsigned max_threads) : m_active(0), m_max(0), m_running(true) { create(max_threads); }

threadpool::~threadpool() {
  try {
    destroy();
  } catch (...) {
  }
}

void threadpool::create(unsigned max_threads) {
  tools::lock_guard lock(m_mutex);
  m_max = max_threads != 0 ? max_threads : tools::get_max_concurrency();
  m_running = true;
  boost::thread::attributes attrs;
  attrs.set_stack_size(worker_stack_size);
  for (unsigned i = 1; i < m_max; ++i) m_threads.push_back(boost::thread(attrs, [this] { run(false); }));
}

void threadpool::destroy() {
  {
    tools::lock_guard lock(m_mutex);
    m_running = false;
    m_has_work.notify_all();
  }
  for (auto& t : m_threads) t.join();
  m_threads.clear();
}

void threadpool::recycle() {
  unsigned max = 0;
  {
    tools::lock_guard lock(m_mutex);
    max = m_max;
  }
  destroy();
  create(max);
}

unsigned threadpool::get_max_concurrency() const {
  tools::lock_guard lock(m_mutex);
  return m_max;
}

void threadpool::submit(waiter* obj, std::function<void()> f, bool leaf) {
  if (is_leaf) {
    MCERROR("default", "A leaf routine is using a thread pool");
    throw std::runtime_error("A leaf routine is using a thread pool");
  }
  tools::unique_lock lock(m_mutex);
  if (!leaf && ((m_active == static_cast<int>(m_max) && !m_queue.empty()) || depth > 0)) {
    lock.unlock();
    // Restored even when f throws, so this thread is not left looking nested.
    job_scope scope(false);
    f();
    return;
  }
  if (obj) obj->inc();
  if (leaf)
    m_queue.push_front({obj, std::move(f), leaf});
  else
    m_queue.push_back({obj, std::move(f), leaf});
  m_has_work.notify_one();
}

void threadpool::run(bool flush) {
  tools::unique_lock lock(m_mutex);
  while (m_running) {
    if (m_queue.empty()) {
      if (flush) return;
      while (m_queue.empty() && m_running) m_has_work.wait(lock);
      if (!m_running) break;
    }
    entry e = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_active;
    lock.unlock();
    {
      job_scope scope(e.leaf);
      try {
        e.f();
      } catch (const std::exception& ex) {
        if (e.wo) e.wo->set_error();
        MCERROR("default", "Exception in threadpool job: " << ex.what());
      }
    }
    if (e.wo) e.wo->dec();
    lock.lock();
    --m_active;
  }
}

void threadpool::waiter::inc() {
  tools::lock_guard lock(m_mutex);
  ++m_count;
}

void threadpool::waiter::dec() {
  tools::lock_guard lock(m_mutex);
  if (--m_count == 0) m_cv.notify_all();
}

bool threadpool::waiter::wait() {
  m_pool.run(true);
  tools::unique_lock lock(m_mutex);
  while (m_count != 0) m_cv.wait(lock);
  return !m_error;
}

threadpool::waiter::~waiter() {
  bool outstanding;
  {
    tools::lock_guard lock(m_mutex);
    outstanding = m_count != 0;
  }
  if (outstanding) MCERROR("default", "wait should have been called before waiter dtor - waiting now");
  try {
    wait();
  } catch (...) {
  }
}

}  // namespace tools
