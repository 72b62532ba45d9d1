#pragma once
// Recursive locks shared by every object of the logging library, with the
// annotations clang's -Wthread-safety checks. Logging sits below every other
// library, so it names the attributes itself, under its own macro names.

#include <mutex>

#include "grendax/types.h"

#if defined(__clang__)
#define EL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define EL_THREAD_ANNOTATION(x)
#endif

#define EL_CAPABILITY(x) EL_THREAD_ANNOTATION(capability(x))
#define EL_SCOPED_CAPABILITY EL_THREAD_ANNOTATION(scoped_lockable)
#define EL_GUARDED_BY(x) EL_THREAD_ANNOTATION(guarded_by(x))
#define EL_PT_GUARDED_BY(x) EL_THREAD_ANNOTATION(pt_guarded_by(x))
#define EL_REQUIRES(...) EL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EL_ACQUIRE(...) EL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define EL_RELEASE(...) EL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EL_TRY_ACQUIRE(...) EL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EL_EXCLUDES(...) EL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EL_RETURN_CAPABILITY(x) EL_THREAD_ANNOTATION(lock_returned(x))
#define EL_NO_THREAD_SAFETY_ANALYSIS EL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace el {
namespace base {
namespace threading {
namespace internal {

// The logging library's own annotated wrapper: the one place its recursive
// mutex is declared.
class EL_CAPABILITY("mutex") Mutex : public NoCopy {
 public:
  Mutex() = default;
  virtual ~Mutex() = default;
  void lock() EL_ACQUIRE() { m_.lock(); }
  bool try_lock() EL_TRY_ACQUIRE(true) { return m_.try_lock(); }
  void unlock() EL_RELEASE() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

template <typename M>
class EL_SCOPED_CAPABILITY ScopedLock : public NoCopy {
 public:
  explicit ScopedLock(M& mutex) EL_ACQUIRE(mutex) : mutex_(&mutex) { mutex_->lock(); }
  virtual ~ScopedLock() EL_RELEASE() { mutex_->unlock(); }

 private:
  M* mutex_;
};

}  // namespace internal

class ThreadSafe {
 public:
  virtual void acquireLock() EL_ACQUIRE(mutex_) { mutex_.lock(); }
  virtual void releaseLock() EL_RELEASE(mutex_) { mutex_.unlock(); }
  virtual internal::Mutex& lock() EL_RETURN_CAPABILITY(mutex_) { return mutex_; }

 protected:
  ThreadSafe() = default;
  virtual ~ThreadSafe() = default;

 private:
  internal::Mutex mutex_;
};

using LockGuard = internal::ScopedLock<internal::Mutex>;

}  // namespace threading
}  // namespace base
}  // namespace el
