/*
 * Keeps the memory pages under given ranges in RAM. Since mlock calls do not nest and separate
 * objects can share a page, a map counts the holders of each page: the first one pins it and the
 * last one to leave unpins it. An mlocker object locks its range when built and unlocks it when
 * destroyed. One mutex guards both the map and the count of locked objects.
 */
#include "tesso/mlocker.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>

#include "tesso/misc_log_ex.h"
#include "tesso/thread_annotations.h"

namespace tesso {

namespace {

// Zero stands for an unknown size; lock and unlock then do nothing, which also avoids dividing by
// it.
std::size_t query_page_size() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::size_t page_size() noexcept {
  static const std::size_t size = query_page_size();
  return size;
}

// RLIMIT_MEMLOCK is small by default: say so once, and carry on unpinned.
std::atomic<bool> pin_refusal_logged{false};

void pin(std::size_t page) noexcept {
  // The flag is exchanged only after mlock fails, so a success does not use up the single warning.
  if (mlock(reinterpret_cast<void*>(page * page_size()), page_size()) != 0 && !pin_refusal_logged.exchange(true)) {
    MCWARNING("mlocker", "Could not lock memory page; secrets may be swapped out (errno " << errno << ")");
  }
}

void unpin(std::size_t page) noexcept { munlock(reinterpret_cast<void*>(page * page_size()), page_size()); }

// Every page that [ptr, ptr + len) touches; none for an empty range.
template <class F>
void for_each_page(void* ptr, std::size_t len, std::size_t size, F&& f) {
  if (!len) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(ptr);
  // With 4096-byte pages, 10 bytes at address 4090 cover pages 0 and 1. The - 1 keeps a range that
  // ends exactly on a page boundary from taking in the next page.
  for (std::size_t page = start / size; page <= (start + len - 1) / size; ++page) f(page);
}

}  // namespace

std::size_t mlocker::num_locked_objects = 0;

tools::mutex& mlocker::mutex() {
  static tools::mutex* const registry_mutex = new tools::mutex;  // never destroyed: late unlocks at exit
  return *registry_mutex;
}

// Maps a page number (address divided by page size) to its holders. Use it only with the mutex
// held; like the mutex, it is never destroyed.
std::map<std::size_t, unsigned int>& mlocker::map() {
  static auto* const pages = new std::map<std::size_t, unsigned int>;
  return *pages;
}

mlocker::mlocker(void* ptr, std::size_t len) : ptr_(ptr), len_(len) { lock(ptr, len); }

mlocker::~mlocker() {
  // unlock catches its own exceptions, but logging inside its handlers could throw again, and that
  // must not leave a destructor.
  try {
    unlock(ptr_, len_);
  } catch (...) {
  }
}

std::size_t mlocker::get_page_size() {
  tools::lock_guard guard(mutex());
  return page_size();
}

std::size_t mlocker::get_num_locked_pages() {
  tools::lock_guard guard(mutex());
  return map().size();
}

std::size_t mlocker::get_num_locked_objects() {
  tools::lock_guard guard(mutex());
  return num_locked_objects;
}

void mlocker::lock(void* ptr, std::size_t len) {
  try {
    const std::size_t size = page_size();
    if (!size) return;
    tools::lock_guard guard(mutex());
    for_each_page(ptr, len, size, [](std::size_t page) { lock_page(page); });
    // An empty range pins no page but still counts as an object, and unlock takes it off again.
    ++num_locked_objects;
  } catch (const std::exception& e) {
    MCERROR("mlocker", "Exception at ["
                           << "mlocker::lock"
                           << "], what=" << e.what());
  } catch (...) {
    MCERROR("mlocker", "Exception at ["
                           << "mlocker::lock"
                           << "], generic exception \"...\"");
  }
}

void mlocker::unlock(void* ptr, std::size_t len) {
  try {
    const std::size_t size = page_size();
    if (!size) return;
    tools::lock_guard guard(mutex());
    for_each_page(ptr, len, size, [](std::size_t page) { unlock_page(page); });
    // A second unlock of one range must not wrap the count.
    if (num_locked_objects) --num_locked_objects;
  } catch (const std::exception& e) {
    MCERROR("mlocker", "Exception at ["
                           << "mlocker::unlock"
                           << "], what=" << e.what());
  } catch (...) {
    MCERROR("mlocker", "Exception at ["
                           << "mlocker::unlock"
                           << "], generic exception \"...\"");
  }
}

void mlocker::lock_page(std::size_t page) {
  // emplace leaves an existing entry alone, so a new page starts at 1 and only a page already held
  // needs the increment. A page that mlock refused stays counted too, so its unlock still finds an
  // entry.
  auto entry = map().emplace(page, 1);
  if (entry.second) {
    pin(page);
  } else {
    ++entry.first->second;
  }
}

void mlocker::unlock_page(std::size_t page) {
  auto& pages = map();
  auto entry = pages.find(page);
  if (entry == pages.end()) {
    MCERROR("mlocker", "Attempt to unlock unlocked page at " << reinterpret_cast<void*>(page * page_size()));
    return;
  }
  if (--entry->second == 0) {
    pages.erase(entry);
    unpin(page);
  }
}

}  // namespace tesso
