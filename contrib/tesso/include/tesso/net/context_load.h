#pragma once
// How busy the threads that run one io_context are, for a server whose
// workers each run a context of their own: a context whose every runner has
// been in a protocol handler for a while is looked after by a standing
// rescuer, which runs the context's ready work, if any, so that its other
// connections do not wait behind that handler while a worker is free.

#include <atomic>
#include <cstdint>

#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {

// Wakes the server's watcher when it sleeps without a timer, which it does
// once no handler has run for a while: an idle node then has no thread that
// wakes every tick.
struct watcher_bell {
  std::atomic<bool> parked{false};
  // Pairs with `wake`, so that a ring cannot fall between the watcher's look
  // at `parked` and its wait. It guards no field: `parked` is atomic, as a
  // handler reads it without the lock.
  tools::mutex lock;
  tools::condition_variable wake;

  void ring() {
    tools::lock_guard<tools::mutex> guard(lock);
    parked.store(false);
    wake.notify_all();
  }
};

// A line of its own: each worker writes its record at every request, and two
// records on one cache line would bounce it between the workers.
struct alignas(64) context_load {
  // Threads running the context: its worker, and the rescuers it was given.
  std::atomic<unsigned> runners{0};
  // Of those, the ones inside a protocol handler now: the worker, and apart
  // the rescuers, so that neither count is read as a difference.
  std::atomic<unsigned> in_handler{0};
  std::atomic<unsigned> rescuers_in_handler{0};
  // Handlers that returned: a context whose count stands still for a tick
  // while every runner is in a handler is held up.
  std::atomic<std::uint64_t> finished{0};
  // Handlers a rescuer ran on this context, since the start.
  std::atomic<std::uint64_t> rescued{0};
  // Set once by the server before any thread runs the context.
  watcher_bell* bell = nullptr;

  unsigned held() const noexcept { return in_handler.load() + rescuers_in_handler.load(); }
};

// What this thread runs, if it runs a context of a watched server.
struct context_runner {
  context_load* load = nullptr;
  bool rescuer = false;
};

inline context_runner& current_context_runner() {
  thread_local context_runner runner;
  return runner;
}

// Counts the calling thread as inside a protocol handler for its scope.
class handler_scope {
 public:
  handler_scope() : m_runner(current_context_runner()) {
    if (!m_runner.load) return;
    // Read after the count: the watcher parks only after it saw every count at
    // zero, so one of the two sees the other (both are sequentially consistent).
    count().fetch_add(1);
    if (m_runner.rescuer) m_runner.load->rescued.fetch_add(1, std::memory_order_relaxed);
    if (m_runner.load->bell->parked.load()) m_runner.load->bell->ring();
  }
  ~handler_scope() {
    if (!m_runner.load) return;
    m_runner.load->finished.fetch_add(1, std::memory_order_relaxed);
    count().fetch_sub(1, std::memory_order_release);
  }
  handler_scope(const handler_scope&) = delete;
  handler_scope& operator=(const handler_scope&) = delete;

 private:
  std::atomic<unsigned>& count() const {
    return m_runner.rescuer ? m_runner.load->rescuers_in_handler : m_runner.load->in_handler;
  }

  // Taken at the start, so that the end counts out of the record it counted into.
  const context_runner m_runner;
};

}  // namespace net_utils
}  // namespace tesso
