#include "common/platform/control_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "common/thread_annotations.h"

namespace platform {

namespace {
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

std::atomic<bool (*)(int)> event_handler{nullptr};
pthread_t signal_thread;
// The process whose thread takes the signals: a child made by fork has no such thread.
std::atomic<pid_t> receiving_process{0};

// Signals of each kind handled so far, for a raise that waits for its own.
struct handled_signals_count {
  tools::mutex mutex;
  tools::condition_variable changed;
  std::uint64_t count[sizeof(handled_signals) / sizeof(handled_signals[0])] GUARDED_BY(mutex) = {};
};

// Never destroyed: the receiving thread runs on while the process exits.
handled_signals_count& handled_count() {
  static handled_signals_count* const c = new handled_signals_count;
  return *c;
}

int index_of(int signal_number) {
  for (std::size_t i = 0; i < sizeof(handled_signals) / sizeof(handled_signals[0]); ++i)
    if (handled_signals[i] == signal_number) return static_cast<int>(i);
  return -1;
}

void count_handled(int signal_number) {
  const int index = index_of(signal_number);
  if (index < 0) return;
  handled_signals_count& c = handled_count();
  {
    tools::lock_guard lock(c.mutex);
    ++c.count[index];
  }
  c.changed.notify_all();
}

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : handled_signals) sigaddset(&set, s);
  return set;
}

// Threads that do not block the signals may be picked for delivery: hand the
// signal to the receiving thread, which blocks it and takes it with sigwait.
extern "C" void forward_signal(int signal_number) {
  const int saved = errno;
  pthread_kill(signal_thread, signal_number);
  errno = saved;
}

extern "C" void* receive_signals(void*) {
  const sigset_t set = handled_set();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    bool (*handler)(int) = event_handler.load();
    if (handler != nullptr && handler(control_event_of_signal(signal_number))) {
      count_handled(signal_number);
      continue;
    }
    // Not handled, or no handler yet: the default action ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal_number, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
  }
  return nullptr;
}

bool start() {
  // A write to a closed pipe or socket (a console reader that went away) is an
  // error return to its writer, never the end of the process. The disposition
  // is the process's, so every thread has it; spawned children get the default back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool pipe_ignored = sigaction(SIGPIPE, &ignore, nullptr) == 0;
  const sigset_t set = handled_set();
  // This thread keeps them blocked, and every thread started from it later
  // inherits that: the kernel can then hand them to the receiving thread only.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const bool created = pthread_create(&signal_thread, &attr, receive_signals, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  receiving_process = ::getpid();
  // For threads that were running before, which may still be picked.
  struct sigaction sa {};
  sa.sa_handler = forward_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  bool ok = pipe_ignored;
  for (int s : handled_signals) ok = sigaction(s, &sa, nullptr) == 0 && ok;
  return ok;
}

bool started() {
  static const bool ok = start();
  return ok;
}
}  // namespace

int control_event_of_signal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
    case SIGTERM:
      return 0;
    case SIGQUIT:
      return 1;
    default:
      return 2;
  }
}

bool take_control_signals() { return started(); }

bool install_control_handler(bool (*handler)(int event)) {
  event_handler.store(handler);
  return started();
}

int raise_control_signal(int signal_number) {
  const int index = index_of(signal_number);
  if (index < 0 || receiving_process.load() != ::getpid()) return ::kill(::getpid(), signal_number);
  handled_signals_count& c = handled_count();
  tools::unique_lock<tools::mutex> lock(c.mutex);
  const std::uint64_t before = c.count[index];
  if (::kill(::getpid(), signal_number) != 0) return -1;
  // A signal of the kind already pending merges with this one: its handling counts.
  while (c.count[index] == before) c.changed.wait(lock);
  return 0;
}

int request_graceful_stop() { return ::kill(::getpid(), SIGTERM); }

}  // namespace platform
