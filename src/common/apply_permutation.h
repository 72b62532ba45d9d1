#pragma once
// Reorders one or more parallel sequences by a permutation given as a swap
// operation, so that element i ends up being the one that was at p[i].

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "tesso/misc_log_ex.h"

namespace tools {

template <typename F>
void apply_permutation(std::vector<std::size_t> permutation, const F& swap) {
  // Every position must occur, or the cycle walk below would loop or lose elements.
  std::vector<bool> seen(permutation.size(), false);
  for (std::size_t v : permutation)
    if (v < seen.size()) seen[v] = true;
  for (bool s : seen) {
    if (!s) {
      MCERROR("default", "Bad permutation");
      throw std::runtime_error("Bad permutation");
    }
  }
  for (std::size_t start = 0; start < permutation.size(); ++start) {
    std::size_t current = start;
    while (permutation[current] != start) {
      const std::size_t next = permutation[current];
      swap(current, next);
      permutation[current] = current;
      current = next;
    }
    permutation[current] = current;
  }
}

template <typename T>
void apply_permutation(const std::vector<std::size_t>& permutation, std::vector<T>& v) {
  if (permutation.size() != v.size()) {
    MCERROR("default", "Bad permutation");
    throw std::runtime_error("Bad permutation");
  }
  apply_permutation(permutation, [&v](std::size_t a, std::size_t b) {
    using std::swap;
    swap(v[a], v[b]);
  });
}

}  // namespace tools
