#pragma once
// Medians of lists and of a sliding window.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tesso {
namespace misc_utils {

// Floor of (a + b) / 2 without overflow.
template <class T>
T get_mid(const T& a, const T& b) {
  return (a / 2) + (b / 2) + ((a - 2 * (a / 2)) + (b - 2 * (b / 2))) / 2;
}

// Sorts `values` in place; 0 for an empty list, the mean of the two middle
// values for an even count.
template <class T>
T median(std::vector<T>& values) {
  if (values.empty()) return T{};
  if (values.size() == 1) return values[0];
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size() / 2;
  if (values.size() % 2) return values[n];
  return get_mid(values[n - 1], values[n]);
}

// Median of the last N inserted values in O(log N) per insert: a max-heap
// below and a min-heap above the median position, in one allocation.
template <typename Item>
class rolling_median_t {
 public:
  explicit rolling_median_t(std::size_t N) : N_(static_cast<int>(N)) {
    allocate();
    clear();
  }

  // Copies are independent: hypothetical values added to one leave the other alone.
  rolling_median_t(const rolling_median_t& other) : N_(other.N_) {
    allocate();
    std::memcpy(data_, other.data_, block_size());
    idx_ = other.idx_;
    min_count_ = other.min_count_;
    max_count_ = other.max_count_;
    count_ = other.count_;
  }

  rolling_median_t(rolling_median_t&& other) noexcept
      : data_(other.data_),
        pos_(other.pos_),
        heap_(other.heap_),
        N_(other.N_),
        idx_(other.idx_),
        min_count_(other.min_count_),
        max_count_(other.max_count_),
        count_(other.count_) {
    other.data_ = nullptr;
    other.pos_ = other.heap_ = nullptr;
    other.N_ = other.idx_ = other.min_count_ = other.max_count_ = other.count_ = 0;
  }

  rolling_median_t& operator=(rolling_median_t other) noexcept {
    std::swap(data_, other.data_);
    std::swap(pos_, other.pos_);
    std::swap(heap_, other.heap_);
    std::swap(N_, other.N_);
    std::swap(idx_, other.idx_);
    std::swap(min_count_, other.min_count_);
    std::swap(max_count_, other.max_count_);
    std::swap(count_, other.count_);
    return *this;
  }

  ~rolling_median_t() { std::free(data_); }

  void clear() {
    idx_ = min_count_ = max_count_ = count_ = 0;
    // Slot 0 starts at the median, then -1, +1, -2, +2...: the heaps fill alternately.
    for (int i = N_ - 1; i >= 0; --i) {
      pos_[i] = ((i + 1) / 2) * ((i & 1) ? -1 : 1);
      heap_[pos_[i]] = i;
    }
  }

  void insert(Item v) {
    const int p = pos_[idx_];
    const Item old = data_[idx_];
    data_[idx_] = v;
    idx_ = (idx_ + 1) % N_;
    count_ = std::min(count_ + 1, N_);
    if (p > 0) {  // the slot sits in the min-heap
      if (min_count_ < (N_ - 1) / 2) {
        ++min_count_;
      } else if (v > old) {
        min_sort_down(p);
        return;
      }
      if (min_sort_up(p) && cmp_exchange(0, -1)) max_sort_down(-1);
    } else if (p < 0) {  // the slot sits in the max-heap
      if (max_count_ < N_ / 2) {
        ++max_count_;
      } else if (v < old) {
        max_sort_down(p);
        return;
      }
      if (max_sort_up(p) && min_count_ && cmp_exchange(1, 0)) min_sort_down(1);
    } else {  // the slot is the median
      if (max_count_ && max_sort_up(-1)) max_sort_down(-1);
      if (min_count_ && min_sort_up(1)) min_sort_down(1);
    }
  }

  // Only after at least one insert.
  Item median() const {
    Item v = data_[heap_[0]];
    if (min_count_ < max_count_) v = get_mid<Item>(v, data_[heap_[-1]]);
    return v;
  }

  std::size_t size() const { return static_cast<std::size_t>(count_); }

 private:
  std::size_t block_size() const { return static_cast<std::size_t>(N_) * (sizeof(Item) + 2 * sizeof(int)); }

  void allocate() {
    void* const block = std::malloc(block_size());
    if (!block) throw std::bad_alloc{};
    std::memset(block, 0, block_size());
    point_into(block);
  }

  void point_into(void* block) {
    data_ = static_cast<Item*>(block);
    pos_ = reinterpret_cast<int*>(data_ + N_);
    heap_ = pos_ + N_ + N_ / 2;  // position 0 is element N/2
  }

  bool less(int i, int j) const { return data_[heap_[i]] < data_[heap_[j]]; }

  void exchange(int i, int j) {
    std::swap(heap_[i], heap_[j]);
    pos_[heap_[i]] = i;
    pos_[heap_[j]] = j;
  }

  // Exchanges when the item at i is smaller than the item at j.
  bool cmp_exchange(int i, int j) {
    if (!less(i, j)) return false;
    exchange(i, j);
    return true;
  }

  void min_sort_down(int i) {
    for (i *= 2; i <= min_count_; i *= 2) {
      if (i < min_count_ && less(i + 1, i)) ++i;
      if (!cmp_exchange(i, i / 2)) break;
    }
  }

  void max_sort_down(int i) {
    for (i *= 2; i >= -max_count_; i *= 2) {
      if (i > -max_count_ && less(i, i - 1)) --i;
      if (!cmp_exchange(i / 2, i)) break;
    }
  }

  // True when the item reached the median position.
  bool min_sort_up(int i) {
    while (i > 0 && cmp_exchange(i, i / 2)) i /= 2;
    return i == 0;
  }

  bool max_sort_up(int i) {
    while (i < 0 && cmp_exchange(i / 2, i)) i /= 2;
    return i == 0;
  }

  Item* data_ = nullptr;
  int* pos_ = nullptr;
  int* heap_ = nullptr;
  int N_;
  int idx_ = 0;
  int min_count_ = 0;  // items above the median
  int max_count_ = 0;  // items below the median
  int count_ = 0;
};

}  // namespace misc_utils
}  // namespace tesso
