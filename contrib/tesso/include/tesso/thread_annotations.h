#pragma once
// Lock annotations that clang's -Wthread-safety checks at compile time, and
// the annotated mutex and lock types they name. Other compilers see plain
// mutexes: the macros are empty there.
//
//   tools::recursive_mutex m_lock;
//   std::map<K, V> m_map GUARDED_BY(m_lock);
//   void helper() REQUIRES(m_lock);
//   ... { tools::lock_guard lock(m_lock); helper(); }

#include <mutex>

#if defined(__clang__)
#define ZELD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELD_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZELD_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZELD_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZELD_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZELD_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZELD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ZELD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELD_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZELD_THREAD_ANNOTATION(lock_returned(x))
#define ASSERT_CAPABILITY(x) ZELD_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELD_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tools {

// A standard mutex type the analysis knows as a capability. A recursive one
// may be taken again by its holder; the analysis still wants one scope to
// take it at most once.
template <class Mutex>
class CAPABILITY("mutex") annotated_mutex {
 public:
  annotated_mutex() = default;
  annotated_mutex(const annotated_mutex&) = delete;
  annotated_mutex& operator=(const annotated_mutex&) = delete;

  // A lock held for a moment, as most are, is waited for by spinning a
  // little first: sleeping on it costs a wake-up, which on a busy or shared
  // machine takes far longer than the hold, and each waiting RPC thread paid
  // it on every call.
  void lock() ACQUIRE() {
    for (int i = 0; i < spin_tries; ++i) {
      if (m_mutex.try_lock()) return;
      relax();
    }
    m_mutex.lock();
  }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  static constexpr int spin_tries = 100;
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  Mutex m_mutex;
};

using mutex = annotated_mutex<std::mutex>;
using recursive_mutex = annotated_mutex<std::recursive_mutex>;

// std::lock_guard for the annotated mutexes: holds one for its scope.
template <class Mutex>
class SCOPED_CAPABILITY lock_guard {
 public:
  explicit lock_guard(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~lock_guard() RELEASE() { m_mutex.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  Mutex& m_mutex;
};

// std::unique_lock for the annotated mutexes: holds one for its scope, and may
// let it go and take it again inside (a condition variable's wait does too).
template <class Mutex>
class SCOPED_CAPABILITY unique_lock {
 public:
  explicit unique_lock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { lock(); }
  ~unique_lock() RELEASE() {
    if (m_owns) m_mutex.unlock();
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;

  void lock() ACQUIRE() {
    m_mutex.lock();
    m_owns = true;
  }
  void unlock() RELEASE() {
    m_owns = false;
    m_mutex.unlock();
  }

 private:
  Mutex& m_mutex;
  bool m_owns = false;
};

}  // namespace tools
