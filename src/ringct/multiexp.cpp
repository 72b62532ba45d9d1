/*
 * Turns a list of scalar and point pairs into the encoding of their sum, by Straus, Pippenger or
 * one of two Bos-Coster heaps, and picks between the first two by size. Straus and Pippenger look
 * up cached multiples or points by term index, so a prepared table must come from the same points
 * in the same order. Both work from the highest window down, starting at the bit length of the
 * largest scalar, so small scalars cost fewer doublings. The heap versions take their list by
 * value, since they rewrite its scalars and points as they go.
 */
#include "ringct/multiexp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include "crypto/aligned.h"
}
#include "tesso/misc_log_ex.h"

namespace rct {

namespace {

constexpr size_t table_alignment = 4096;
constexpr size_t straus_default_step = 192;
constexpr size_t pippenger_max_c = 9;

[[noreturn]] void fail(const char* msg) {
  MCERROR("multiexp", msg);
  throw std::runtime_error(msg);
}

const key identity_key = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Unsigned 256-bit comparison, most significant byte first.
bool less_than(const key& a, const key& b) {
  // Bytes are little-endian, so the scan starts at byte 31. Equal keys give false, as a heap
  // comparator must.
  for (int i = 31; i >= 0; --i) {
    if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i];
  }
  return false;
}

bool is_zero(const key& k) {
  unsigned char acc = 0;
  for (unsigned char b : k.bytes) acc |= b;
  return acc == 0;
}

key encode(const ge_p3& p) {
  key k;
  ge_p3_tobytes(k.bytes, &p);
  return k;
}

void add_cached(ge_p3& acc, const ge_cached& c) {
  ge_p1p1 t;
  ge_add(&t, &acc, &c);
  ge_p1p1_to_p3(&acc, &t);
}

void add_point(ge_p3& acc, const ge_p3& p) {
  ge_cached c;
  ge_p3_to_cached(&c, &p);
  add_cached(acc, c);
}

// p = 2^n * p for n >= 1, through projective doublings.
void double_n(ge_p3& p, size_t n) {
  ge_p2 p2;
  ge_p1p1 t;
  // The doublings run on projective points, which carry no T coordinate. Only the last one
  // converts back to extended form, because the additions that follow need T.
  ge_p3_to_p2(&p2, &p);
  for (size_t i = 0; i < n; ++i) {
    ge_p2_dbl(&t, &p2);
    if (i + 1 < n) ge_p1p1_to_p2(&p2, &t);
  }
  ge_p1p1_to_p3(&p, &t);
}

const key& largest_scalar(const std::vector<MultiexpData>& data) {
  static const key zero = {};
  const key* max = &zero;
  for (const auto& d : data) {
    if (less_than(*max, d.scalar)) max = &d.scalar;
  }
  return *max;
}

// Smallest B in 0..256 with value < 2^B.
size_t bit_length(const key& k) {
  for (int i = 31; i >= 0; --i) {
    if (k.bytes[i]) return size_t(i) * 8 + (32 - __builtin_clz(unsigned(k.bytes[i])));
  }
  return 0;
}

template <typename T>
T* alloc_table(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) fail("Out of memory");
  const size_t bytes = count * sizeof(T);
  // An empty table still asks for one byte, so that null is left to mean failure. The entries
  // start uninitialised and the caller fills them.
  void* p = aligned_realloc(nullptr, bytes > 0 ? bytes : 1, table_alignment);
  if (!p) fail("Out of memory");
  return static_cast<T*>(p);
}

}  // namespace

MultiexpData::MultiexpData(const key& s, const key& p) : scalar(s) {
  if (ge_frombytes_vartime(&point, p.bytes) != 0) {
    MCERROR("default", "ge_frombytes_vartime failed");
    throw std::runtime_error("ge_frombytes_vartime failed");
  }
}

straus_cached_data::~straus_cached_data() { aligned_free(multiples); }
pippenger_cached_data::~pippenger_cached_data() { aligned_free(cached); }

std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, size_t N) {
  if (N == 0) N = data.size();
  if (N > data.size()) fail("Bad cache base data");
  auto cache = std::make_shared<straus_cached_data>();
  if (N > SIZE_MAX / 15) fail("Out of memory");
  cache->multiples = alloc_table<ge_cached>(15 * N);
  cache->size = N;
  for (size_t i = 0; i < N; ++i) {
    ge_p3 sum = data[i].point;
    ge_p3_to_cached(&cache->multiples[i], &sum);
    for (size_t d = 2; d <= 15; ++d) {
      // Adds P_i once more for each d, so sum is d * P_i when stored. With N = 3, twice point 1
      // lands at index (2 - 1) * 3 + 1 = 4.
      add_cached(sum, cache->multiples[i]);
      ge_p3_to_cached(&cache->multiples[(d - 1) * N + i], &sum);
    }
  }
  return cache;
}

size_t straus_get_cache_size(const std::shared_ptr<straus_cached_data>& cache) {
  return cache ? cache->size * 15 * sizeof(ge_cached) : 0;
}

key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache, size_t STEP) {
  if (cache && cache->size < data.size()) fail("Cache is too small");
  if (STEP == 0) STEP = straus_default_step;
  const size_t n = data.size();
  std::shared_ptr<straus_cached_data> local = cache ? cache : straus_init_cache(data, 0);
  // The table may cover more points than this call uses, so its rows are stepped by its own size,
  // not by n.
  const size_t stride = local->size;

  std::vector<unsigned char> digits(64 * n);
  for (size_t j = 0; j < n; ++j) {
    const unsigned char* s = data[j].scalar.bytes;
    for (size_t k = 0; k < 32; ++k) {
      digits[j * 64 + 2 * k] = s[k] & 0x0f;
      digits[j * 64 + 2 * k + 1] = s[k] >> 4;
    }
  }
  // Rounds the longest scalar up to whole 4-bit digits: 9 bits give 12, so three digits are
  // visited and the higher ones, all zero, are skipped.
  const size_t start_i = (bit_length(largest_scalar(data)) + 3) / 4 * 4;

  ge_p3 result = ge_p3_identity;
  for (size_t b = 0; b < n; b += STEP) {
    const size_t end = b + std::min(STEP, n - b);
    ge_p3 band = ge_p3_identity;
    for (size_t k = start_i / 4; k-- > 0;) {
      for (size_t j = b; j < end; ++j) {
        const unsigned char d = digits[j * 64 + k];
        if (d) add_cached(band, local->multiples[(d - 1) * stride + j]);
      }
      if (k > 0) double_n(band, 4);
    }
    add_point(result, band);
  }
  return encode(result);
}

size_t get_pippenger_c(size_t N) {
  if (N <= 13) return 2;
  if (N <= 29) return 3;
  if (N <= 83) return 4;
  if (N <= 185) return 5;
  if (N <= 465) return 6;
  if (N <= 1180) return 7;
  if (N <= 2295) return 8;
  return 9;
}

std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data, size_t start,
                                                            size_t N) {
  if (start > data.size()) fail("Bad cache base data");
  if (N == 0) N = data.size() - start;
  if (N > data.size() - start) fail("Bad cache base data");
  auto cache = std::make_shared<pippenger_cached_data>();
  cache->cached = alloc_table<ge_cached>(N);
  cache->size = N;
  for (size_t i = 0; i < N; ++i) ge_p3_to_cached(&cache->cached[i], &data[start + i].point);
  return cache;
}

size_t pippenger_get_cache_size(const std::shared_ptr<pippenger_cached_data>& cache) {
  return cache ? cache->size * sizeof(ge_cached) : 0;
}

key pippenger(const std::vector<MultiexpData>& data, const std::shared_ptr<pippenger_cached_data>& cache,
              size_t cache_size, size_t c) {
  if (cache) {
    if (cache_size == 0) cache_size = cache->size;
    if (cache_size > cache->size) fail("Cache is too small");
  } else {
    // Without a table each index must fall through to tail, so a cache_size passed by the caller
    // is dropped.
    cache_size = 0;
  }
  if (c == 0) c = get_pippenger_c(data.size());
  if (c > pippenger_max_c) fail("c is too large");

  const size_t n = data.size();
  const size_t nbuckets = size_t(1) << c;
  std::vector<ge_p3> buckets(nbuckets);
  std::vector<unsigned char> set(nbuckets);

  std::shared_ptr<pippenger_cached_data> tail;
  if (!cache) {
    tail = pippenger_init_cache(data, 0, 0);
  } else if (n > cache_size) {
    tail = pippenger_init_cache(data, cache_size, 0);
  }
  auto cached_point = [&](size_t i) -> const ge_cached& {
    return i < cache_size ? cache->cached[i] : tail->cached[i - cache_size];
  };

  const size_t B = bit_length(largest_scalar(data));
  // Taken when there are no terms or all scalars are zero. Past this line the top window holds the
  // highest bit of the largest scalar, so result is set in the first pass.
  if (B == 0) return identity_key;
  const size_t windows = (B + c - 1) / c;

  ge_p3 result = ge_p3_identity;
  bool result_set = false;
  for (size_t w = windows; w-- > 0;) {
    std::fill(set.begin(), set.end(), 0);
    const size_t bit0 = w * c;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* s = data[i].scalar.bytes;
      size_t idx = 0;
      for (size_t j = 0; j < c; ++j) {
        const size_t bit = bit0 + j;
        // The top window can reach past bit 255: with c = 7 and a 253-bit largest scalar it starts
        // at bit 252 and runs to 258. Bits from 256 up count as zero.
        if (bit < 256 && (s[bit >> 3] >> (bit & 7)) & 1) idx |= size_t(1) << j;
      }
      if (idx == 0) continue;
      if (!set[idx]) {
        // The first point is copied in, since an unset bucket holds no valid point to add to.
        buckets[idx] = data[i].point;
        set[idx] = 1;
      } else {
        add_cached(buckets[idx], cached_point(i));
      }
    }

    ge_p3 pail;
    bool pail_set = false;
    // Running sum from the highest bucket down: pail is added to result once per step, so bucket b
    // is counted b times. With c = 2 and buckets 3 and 1 filled, the steps add B3, B3 and B3 + B1,
    // which is 3 * B3 + B1.
    for (size_t b = nbuckets - 1; b >= 1; --b) {
      if (!pail_set) {
        if (!set[b]) continue;
        pail = buckets[b];
        pail_set = true;
      } else if (set[b]) {
        add_point(pail, buckets[b]);
      }
      if (result_set) {
        add_point(result, pail);
      } else {
        result = pail;
        result_set = true;
      }
    }
    if (w > 0 && result_set) double_n(result, c);
  }
  return encode(result);
}

namespace {

// Orders term indices by scalar, largest on top. It points to the vector, not to its elements, so
// it stays valid when the robust version appends terms.
struct heap_order {
  const std::vector<MultiexpData>* data;
  bool operator()(size_t a, size_t b) const { return less_than((*data)[a].scalar, (*data)[b].scalar); }
};

void shift_right_one(key& k) {
  for (int i = 0; i < 32; ++i) {
    k.bytes[i] = static_cast<unsigned char>((k.bytes[i] >> 1) | (i < 31 ? (k.bytes[i + 1] & 1) << 7 : 0));
  }
}

key final_product(const MultiexpData& d) {
  ge_p2 r;
  ge_scalarmult(&r, d.scalar.bytes, &d.point);
  key k;
  ge_tobytes(k.bytes, &r);
  return k;
}

void double_point(ge_p3& p) {
  ge_p1p1 t;
  ge_p3_dbl(&t, &p);
  ge_p1p1_to_p3(&p, &t);
}

}  // namespace

// Applies s1 * P1 + s2 * P2 = (s1 - s2) * P1 + s2 * (P1 + P2) to the two largest scalars until one
// term is left: 7A + 5B becomes 2A + 5(A + B). Both indices are off the heap while their scalars
// change; editing one still inside would break the heap order.
key bos_coster_heap_conv(std::vector<MultiexpData> data) {
  if (data.size() < 2) fail("Not enough points");
  heap_order order{&data};
  std::vector<size_t> heap(data.size());
  for (size_t i = 0; i < heap.size(); ++i) heap[i] = i;
  std::make_heap(heap.begin(), heap.end(), order);
  auto pop = [&]() {
    std::pop_heap(heap.begin(), heap.end(), order);
    const size_t i = heap.back();
    heap.pop_back();
    return i;
  };
  auto push = [&](size_t i) {
    heap.push_back(i);
    std::push_heap(heap.begin(), heap.end(), order);
  };
  while (heap.size() > 1) {
    const size_t i1 = pop();
    const size_t i2 = pop();
    add_point(data[i2].point, data[i1].point);
    sc_sub(data[i1].scalar.bytes, data[i1].scalar.bytes, data[i2].scalar.bytes);
    if (!is_zero(data[i1].scalar)) push(i1);
    push(i2);
  }
  return final_product(data[heap.front()]);
}

key bos_coster_heap_conv_robust(std::vector<MultiexpData> data) {
  if (data.empty()) fail("Not enough points");
  heap_order order{&data};
  std::vector<size_t> heap;
  heap.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // Zero scalars must go: subtracting one changes nothing, so the loop would make no progress.
    // Identity points add nothing to the sum.
    if (!is_zero(data[i].scalar) && !ge_p3_is_point_at_infinity_vartime(&data[i].point)) heap.push_back(i);
  }
  if (heap.empty()) return identity_key;
  std::make_heap(heap.begin(), heap.end(), order);
  auto pop = [&]() {
    std::pop_heap(heap.begin(), heap.end(), order);
    const size_t i = heap.back();
    heap.pop_back();
    return i;
  };
  auto push = [&](size_t i) {
    heap.push_back(i);
    std::push_heap(heap.begin(), heap.end(), order);
  };
  static const key one = {{1}};
  while (heap.size() > 1) {
    const size_t i1 = pop();
    const size_t i2 = pop();
    key half = data[i1].scalar;
    shift_right_one(half);
    // When the largest scalar far exceeds the next, plain subtraction would take many rounds, so
    // it is halved and its point doubled, with an odd bit split off as a new term of scalar 1. For
    // 13P + 2Q this leaves P, 3 * 4P and 2Q; the subtraction below then gives P + 1 * 4P + 2(Q +
    // 4P).
    while (less_than(data[i2].scalar, half)) {
      if (data[i1].scalar.bytes[0] & 1) {
        const ge_p3 p = data[i1].point;
        data.emplace_back(one, p);
        push(data.size() - 1);
      }
      data[i1].scalar = half;
      double_point(data[i1].point);
      shift_right_one(half);
    }
    add_point(data[i2].point, data[i1].point);
    sc_sub(data[i1].scalar.bytes, data[i1].scalar.bytes, data[i2].scalar.bytes);
    if (!is_zero(data[i1].scalar)) push(i1);
    push(i2);
  }
  return final_product(data[heap.front()]);
}

key multiexp_select(const std::vector<MultiexpData>& data, size_t HiGi_size,
                    const std::shared_ptr<straus_cached_data>& straus_cache,
                    const std::shared_ptr<pippenger_cached_data>& pippenger_cache) {
  if (HiGi_size > 0) {
    // A table given to Straus must cover all terms, so it is chosen only if the whole list comes
    // from the generators. With extra terms, Pippenger caches just the remainder itself.
    if (HiGi_size <= 232 && data.size() == HiGi_size) return straus(data, straus_cache, 0);
    return pippenger(data, pippenger_cache, HiGi_size, get_pippenger_c(data.size()));
  }
  if (data.size() <= 95) return straus(data, std::shared_ptr<straus_cached_data>(), 0);
  return pippenger(data, std::shared_ptr<pippenger_cached_data>(), 0, get_pippenger_c(data.size()));
}

}  // namespace rct
