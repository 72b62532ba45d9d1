#pragma once
// Dispatch of finished records to the installed callbacks; the default
// callback writes log files and the console.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "grendax/format.h"
#include "grendax/threading.h"
#include "grendax/types.h"

namespace el {

namespace base {
class LogDispatcher;
}

class LogDispatchData {
 public:
  LogDispatchData() = default;
  const LogMessage* logMessage() const { return m_logMessage; }
  base::DispatchMode dispatchAction() const { return m_dispatchAction; }
  void setLogMessage(LogMessage* logMessage) { m_logMessage = logMessage; }
  void setDispatchAction(base::DispatchMode dispatchAction) { m_dispatchAction = dispatchAction; }

 private:
  LogMessage* m_logMessage = nullptr;
  base::DispatchMode m_dispatchAction = base::DispatchMode::NoDispatch;
};

template <typename T>
class Callback : public base::threading::ThreadSafe {
 public:
  bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
  void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

 protected:
  virtual void handle(const T* handlePtr) = 0;

 private:
  // Read by every dispatching thread, set by whoever mutes a sink, with no
  // lock in common.
  std::atomic<bool> m_enabled{true};
};

class LogDispatchCallback : public Callback<LogDispatchData> {
 public:
  void handle(const LogDispatchData* data) override;
  base::threading::internal::Mutex& fileHandle(const LogDispatchData* data);

 private:
  friend class base::LogDispatcher;
  base::threading::internal::Mutex m_fileLocksMapLock;
  std::unordered_map<std::string, std::unique_ptr<base::threading::internal::Mutex>> m_fileLocks
      EL_GUARDED_BY(m_fileLocksMapLock);
};

namespace base {

class DefaultLogDispatchCallback : public LogDispatchCallback {
 protected:
  void handle(const LogDispatchData* data) override;

 private:
  void dispatch(std::string header, std::string msg, std::string logLine);
  // One line to the level's file; a line the file cannot take is lost, and
  // the stream is kept for the next one.
  void writeFile(const std::string& header, const std::string& logLine);
  // Both touched only from handle(), which dispatch calls under the storage
  // lock: this header cannot name that lock.
  const LogDispatchData* m_data = nullptr;
  // The files whose last write failed, so the console hears of it once.
  std::set<std::string> m_unwritable;
};

class LogDispatcher : NoCopy {
 public:
  LogDispatcher(bool proceed, LogMessage* logMessage, DispatchMode dispatchAction)
      : m_proceed(proceed), m_logMessage(logMessage), m_dispatchAction(dispatchAction) {}
  void dispatch();

 private:
  bool m_proceed;
  LogMessage* m_logMessage;
  DispatchMode m_dispatchAction;
};

}  // namespace base
}  // namespace el
