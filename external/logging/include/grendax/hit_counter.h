#pragma once
// Per-statement hit counters for "every n-th", "after n" and "first n"
// statements, keyed by source file and line.

#include <cstdint>
#include <cstring>

#include "grendax/registry.h"

namespace el {
namespace base {

class HitCounter {
 public:
  // Counts are folded back once they reach this ceiling.
  static const std::uint64_t kMaxHitCounts = 100000;

  HitCounter() = default;
  // The file name is not copied: it must outlive the counter.
  HitCounter(const char* filename, unsigned int lineNumber) : m_filename(filename), m_lineNumber(lineNumber) {}
  HitCounter(const HitCounter&) = default;
  HitCounter& operator=(const HitCounter&) = default;
  virtual ~HitCounter() = default;

  void resetLocation(const char* filename, unsigned int lineNumber) {
    m_filename = filename;
    m_lineNumber = lineNumber;
  }
  // Folds a count at the ceiling to its remainder by n, then counts one hit.
  void validateHitCounts(std::uint64_t n) {
    if (m_hitCounts >= kMaxHitCounts) m_hitCounts = n != 0 ? m_hitCounts % n : 0;
    ++m_hitCounts;
  }
  void increment() { ++m_hitCounts; }

  const char* filename() const { return m_filename; }
  unsigned int lineNumber() const { return m_lineNumber; }
  std::uint64_t hitCounts() const { return m_hitCounts; }

  class Predicate {
   public:
    Predicate(const char* filename, unsigned int lineNumber) : m_filename(filename), m_lineNumber(lineNumber) {}
    bool operator()(const HitCounter* counter) const {
      return counter != nullptr && counter->m_lineNumber == m_lineNumber &&
             std::strcmp(counter->m_filename, m_filename) == 0;
    }

   private:
    const char* m_filename;
    unsigned int m_lineNumber;
  };

 private:
  const char* m_filename = "";
  unsigned int m_lineNumber = 0;
  std::uint64_t m_hitCounts = 0;
};

class RegisteredHitCounters : public utils::RegistryWithPred<HitCounter, HitCounter::Predicate> {
 public:
  // True on every n-th hit (never for n = 0).
  bool validateEveryN(const char* filename, unsigned int lineNumber, std::uint64_t n);
  // False for the first n hits, true afterwards.
  bool validateAfterN(const char* filename, unsigned int lineNumber, std::uint64_t n);
  // True for the first n hits, false afterwards.
  bool validateNTimes(const char* filename, unsigned int lineNumber, std::uint64_t n);

  // The counter of a place, or null when it was never hit.
  const HitCounter* getCounter(const char* filename, unsigned int lineNumber) {
    threading::LockGuard guard(lock());
    return get(filename, lineNumber);
  }

 private:
  HitCounter* counterOf(const char* filename, unsigned int lineNumber) EL_REQUIRES(lock());
};

}  // namespace base
}  // namespace el
