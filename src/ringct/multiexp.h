#pragma once
// Multi-exponentiation over ed25519: the encoding of sum s_i * P_i for 256-bit
// scalars used exactly as given (never reduced), in variable time. Straus
// (4-bit windows, bands of terms) and Pippenger (buckets of c-bit windows),
// each optionally over a table precomputed once for fixed points; a table
// matches the terms by position only.
//
// Failures log one Error line in "multiexp" and throw std::runtime_error.

#include <cstddef>
#include <memory>
#include <vector>

#include "crypto/crypto-ops.h"
#include "chain_types/rctTypes.h"

namespace rct {

struct MultiexpData {
  key scalar;
  ge_p3 point;

  MultiexpData() {}
  MultiexpData(const key& s, const ge_p3& p) : scalar(s), point(p) {}
  // Decodes the point; an undecodable one logs and throws "ge_frombytes_vartime failed".
  MultiexpData(const key& s, const key& p);
};

// 15 * size cached multiples grouped by multiple: entry (d - 1) * size + i is d * P_i.
struct straus_cached_data {
  size_t size = 0;
  ge_cached* multiples = nullptr;
  straus_cached_data() = default;
  straus_cached_data(const straus_cached_data&) = delete;
  straus_cached_data& operator=(const straus_cached_data&) = delete;
  ~straus_cached_data();
};

// Cached forms of size points taken from a start offset of the data.
struct pippenger_cached_data {
  size_t size = 0;
  ge_cached* cached = nullptr;
  pippenger_cached_data() = default;
  pippenger_cached_data(const pippenger_cached_data&) = delete;
  pippenger_cached_data& operator=(const pippenger_cached_data&) = delete;
  ~pippenger_cached_data();
};

// N = 0: every point of data.
std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, size_t N = 0);
size_t straus_get_cache_size(const std::shared_ptr<straus_cached_data>& cache);
// STEP is the band width in terms, 0 meaning 192. An empty cache builds one for this call.
key straus(const std::vector<MultiexpData>& data,
           const std::shared_ptr<straus_cached_data>& cache = std::shared_ptr<straus_cached_data>(), size_t STEP = 0);

size_t get_pippenger_c(size_t N);
// Points data[start .. start + N); N = 0: up to the end.
std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data, size_t start = 0,
                                                            size_t N = 0);
size_t pippenger_get_cache_size(const std::shared_ptr<pippenger_cached_data>& cache);
// The first cache_size terms (0: the table's size) take their points from cache;
// c = 0 picks the width from the number of terms.
key pippenger(const std::vector<MultiexpData>& data,
              const std::shared_ptr<pippenger_cached_data>& cache = std::shared_ptr<pippenger_cached_data>(),
              size_t cache_size = 0, size_t c = 0);

key bos_coster_heap_conv(std::vector<MultiexpData> data);
key bos_coster_heap_conv_robust(std::vector<MultiexpData> data);

// The selection each proof module makes over its own generator tables:
// HiGi_size > 0 says data[0 .. HiGi_size) are the first points of the module's
// generator list, in order.
key multiexp_select(const std::vector<MultiexpData>& data, size_t HiGi_size,
                    const std::shared_ptr<straus_cached_data>& straus_cache,
                    const std::shared_ptr<pippenger_cached_data>& pippenger_cache);

}  // namespace rct
