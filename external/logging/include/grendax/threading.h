#pragma once
// Recursive locks shared by every object of the logging library.

#include <mutex>

#include "grendax/types.h"

namespace el {
namespace base {
namespace threading {
namespace internal {

class Mutex : public NoCopy {
 public:
  Mutex() = default;
  virtual ~Mutex() = default;
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

template <typename M>
class ScopedLock : public NoCopy {
 public:
  explicit ScopedLock(M& mutex) : mutex_(&mutex) { mutex_->lock(); }
  virtual ~ScopedLock() { mutex_->unlock(); }

 private:
  M* mutex_;
};

}  // namespace internal

class ThreadSafe {
 public:
  virtual void acquireLock() { mutex_.lock(); }
  virtual void releaseLock() { mutex_.unlock(); }
  virtual internal::Mutex& lock() { return mutex_; }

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
