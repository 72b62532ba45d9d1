#pragma once
// Lock annotations that clang's -Wthread-safety checks at compile time, and
// the annotated mutex and lock types they name. Other compilers see plain
// mutexes: the macros are empty there.
//
//   tools::recursive_mutex m_lock;
//   std::map<K, V> m_map GUARDED_BY(m_lock);
//   void helper() REQUIRES(m_lock);
//   ... { tools::lock_guard lock(m_lock); helper(); }

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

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
#define ACQUIRE_SHARED(...) ZELD_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZELD_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZELD_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZELD_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELD_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) ZELD_THREAD_ANNOTATION(lock_returned(x))
#define ASSERT_CAPABILITY(x) ZELD_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZELD_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tools {

class condition_variable;

// What a mutex checks as it is taken: the plain ones nothing. A rule sees
// each blocking take before it waits, and each hold begin and end.
struct no_take_rule {
  void before_lock() const noexcept {}
  void locked() noexcept {}
  void unlocking() noexcept {}
};

// A standard mutex type the analysis knows as a capability. A recursive one
// may be taken again by its holder; the analysis still wants one scope to
// take it at most once.
template <class Mutex, class Rule = no_take_rule>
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
    m_rule.before_lock();
    for (int i = 0; i < spin_tries; ++i) {
      if (m_mutex.try_lock()) {
        m_rule.locked();
        return;
      }
      relax();
    }
    m_mutex.lock();
    m_rule.locked();
  }
  void unlock() RELEASE() {
    m_rule.unlocking();
    m_mutex.unlock();
  }
  // Waits for nothing, so the rule's check before a take does not apply.
  bool try_lock() TRY_ACQUIRE(true) {
    if (!m_mutex.try_lock()) return false;
    m_rule.locked();
    return true;
  }

 private:
  friend class condition_variable;
  static constexpr int spin_tries = 100;
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  Mutex m_mutex;
  [[no_unique_address]] Rule m_rule;
};

using mutex = annotated_mutex<std::mutex>;
using recursive_mutex = annotated_mutex<std::recursive_mutex>;
// A recursive mutex whose takes a rule checks (see no_take_rule).
template <class Rule>
using checked_recursive_mutex = annotated_mutex<std::recursive_mutex, Rule>;

// A reader-writer mutex the analysis knows: readers hold it shared
// (shared_lock), a writer alone (lock_guard, unique_lock).
class CAPABILITY("mutex") shared_mutex {
 public:
  shared_mutex() = default;
  shared_mutex(const shared_mutex&) = delete;
  shared_mutex& operator=(const shared_mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

// std::lock_guard for the annotated mutexes: holds one for its scope. The
// adopting form takes over a hold its caller made (after a try_lock).
template <class Mutex>
class SCOPED_CAPABILITY lock_guard {
 public:
  explicit lock_guard(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  lock_guard(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : m_mutex(mutex) {}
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
  friend class condition_variable;
  Mutex& m_mutex;
  bool m_owns = false;
};

// std::shared_lock for shared_mutex: holds it shared for its scope.
class SCOPED_CAPABILITY shared_lock {
 public:
  explicit shared_lock(shared_mutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lock_shared(); }
  ~shared_lock() RELEASE_GENERIC() { m_mutex.unlock_shared(); }
  shared_lock(const shared_lock&) = delete;
  shared_lock& operator=(const shared_lock&) = delete;

 private:
  shared_mutex& m_mutex;
};

// std::condition_variable for a unique_lock of tools::mutex: it waits on the
// standard mutex inside, as fast as the standard pair. There is no predicate
// form: the caller loops on its condition itself, so that the analysis sees
// the guarded fields read under the lock.
class condition_variable {
 public:
  void notify_one() noexcept { m_cond.notify_one(); }
  void notify_all() noexcept { m_cond.notify_all(); }

  void wait(unique_lock<mutex>& lock) {
    std::unique_lock<std::mutex> inner(native(lock), std::adopt_lock);
    m_cond.wait(inner);
    inner.release();
  }
  // False when the time ran out.
  template <class Rep, class Period>
  bool wait_for(unique_lock<mutex>& lock, const std::chrono::duration<Rep, Period>& time) {
    std::unique_lock<std::mutex> inner(native(lock), std::adopt_lock);
    const bool woken = m_cond.wait_for(inner, time) == std::cv_status::no_timeout;
    inner.release();
    return woken;
  }
  template <class Clock, class Duration>
  bool wait_until(unique_lock<mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> inner(native(lock), std::adopt_lock);
    const bool woken = m_cond.wait_until(inner, deadline) == std::cv_status::no_timeout;
    inner.release();
    return woken;
  }

 private:
  static std::mutex& native(unique_lock<mutex>& lock) { return lock.m_mutex.m_mutex; }

  std::condition_variable m_cond;
};

}  // namespace tools
