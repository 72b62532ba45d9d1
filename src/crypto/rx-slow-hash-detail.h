#pragma once
// Inner pieces of the RandomX glue that tests and diagnostics look at.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crypto {
namespace rx_detail {

// A share of the dataset built by one thread.
struct dataset_slice {
  std::uint32_t first;
  std::uint32_t count;
};

// Number of slices the dataset build is split into for a thread budget.
std::uint64_t dataset_slice_count(std::uint64_t max_threads);
// Fills `out` (dataset_slice_count(max_threads) entries) with the slices of
// `item_count` items; the last slice takes the remainder.
void fill_dataset_slices(std::uint64_t max_threads, std::uint32_t item_count, dataset_slice* out);

// Settings, computed on first use and then fixed for the process.
std::uint64_t seedhash_epoch_blocks();
std::uint64_t seedhash_epoch_lag();
std::int32_t enabled_flags();
std::int32_t disabled_flags();

bool has_dataset();
// The unlocked quick check: `seedhash` has been stored as the main seed.
bool main_seed_current(const char* seedhash);
// Blocks until no main-seed switch or dataset build is running, then tells
// whether the main seed is `seedhash`.
bool main_seed_settled(const char* seedhash);
// True while a seed switch or a registration holds the dataset.
bool dataset_busy();

// A private anonymous read-write mapping of this process, [start, end).
struct mapping {
  std::uintptr_t start;
  std::uintptr_t end;
};
// Those of at least `min_bytes`, in address order; the cache is found by
// comparing them before and after its allocation.
std::vector<mapping> anonymous_mappings(std::size_t min_bytes);

// Which virtual machines the calling thread holds.
struct thread_vms_held {
  bool main_full;
  bool main_light;
  bool secondary_light;
};
thread_vms_held thread_vms();

// Logs the message at error level in "randomx", writes it and a newline to
// stderr and ends the process with status 1 without running exit handlers.
[[noreturn]] void local_abort(const char* msg);

}  // namespace rx_detail
}  // namespace crypto
