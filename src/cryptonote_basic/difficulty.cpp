/*
 * Tests a hash against a difficulty and derives the next difficulty from block times and
 * cumulative work. Each retarget takes its vectors by value because it trims and sorts them in
 * place. It measures the time between two positions of the sorted timestamps and the work between
 * the same two positions of the difficulty list, which stays in chain order, then returns work *
 * target / span rounded up. No call leaves state behind for the next.
 */
#include "cryptonote_basic/difficulty.h"

#include <algorithm>
#include <cstring>
#include <limits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "hash words are read in host order");

namespace cryptonote {

using boost::multiprecision::uint256_t;
using boost::multiprecision::uint512_t;

namespace {

// Cutting both ends leaves 720 - 2 * 60 = 600 entries, or 60 - 2 * 5 = 50 for the fast pair.
// window_range does this subtraction unsigned, so a window must stay larger than twice its cut.
constexpr std::size_t DIFFICULTY_WINDOW = 720;
constexpr std::size_t DIFFICULTY_CUT = 60;
constexpr std::size_t DIFFICULTY_WINDOW_FAST = 60;
constexpr std::size_t DIFFICULTY_CUT_FAST = 5;

// The 1 is widened before the shift, since shifting a built-in integer by 128 would be undefined.
const uint256_t max128bit = (uint256_t(1) << 128) - 1;
const uint512_t max256bit = (uint512_t(1) << 256) - 1;

// Word 0 is the least significant and word 3 the most; i must stay within 0 to 3. memcpy avoids
// assuming that the byte array is aligned for 64-bit reads.
uint64_t word(const crypto::hash& hash, int i) {
  uint64_t w;
  std::memcpy(&w, hash.data + 8 * i, sizeof(w));
  return w;  // hashes are little-endian, as is the host
}

// [begin, end) of the sorted timestamps that the retarget measures.
void window_range(std::size_t n, std::size_t window, std::size_t cut, std::size_t& begin, std::size_t& end) {
  const std::size_t kept = window - 2 * cut;
  if (n <= kept) {
    begin = 0;
    end = n;
  } else {
    // The range is centred, and an odd surplus takes its extra entry off the front: 601 entries
    // give [1, 601), 720 give [60, 660).
    begin = (n - kept + 1) / 2;
    end = begin + kept;
  }
}

uint64_t time_span(const std::vector<uint64_t>& sorted, std::size_t begin, std::size_t end) {
  // Needs ascending times and begin < end, or the subtraction wraps. Equal times count as one
  // second, which keeps the later divisions away from zero.
  const uint64_t span = sorted[end - 1] - sorted[begin];
  return span == 0 ? 1 : span;
}

difficulty_type rounded_quotient(difficulty_type work, uint64_t target_seconds, uint64_t span) {
  // Adding span - 1 rounds up: work 1000, target 120 and span 7000 give 126999 / 7000 = 18, where
  // plain division gives 17. A 128-bit work times a 64-bit target fits in 256 bits, so only the
  // final result needs a range check.
  const uint256_t result = (uint256_t(work) * target_seconds + span - 1) / span;
  if (result > max128bit) return 0;
  return result.convert_to<difficulty_type>();
}

// The retarget window shared by both widths: the newest entries trimmed to
// the window, the timestamps sorted and their outliers cut. False when there
// is too little history to measure.
template <class D>
bool window_work(std::vector<uint64_t>& timestamps, std::vector<D>& cumulative_difficulties, D& work, uint64_t& span) {
  if (timestamps.size() > DIFFICULTY_WINDOW) {
    // resize drops entries from the back, so the first 720 in chain order are the ones measured.
    timestamps.resize(DIFFICULTY_WINDOW);
    cumulative_difficulties.resize(DIFFICULTY_WINDOW);
  }
  const std::size_t length = timestamps.size();
  if (length <= 1) return false;
  // A shorter difficulty list would be read past its end below.
  if (cumulative_difficulties.size() < length) cumulative_difficulties.resize(length);
  // Block times need not rise along the chain. Sorting them makes the span non-negative and
  // gathers outliers at the ends, where the cut removes them.
  std::sort(timestamps.begin(), timestamps.end());
  std::size_t begin, end;
  window_range(length, DIFFICULTY_WINDOW, DIFFICULTY_CUT, begin, end);
  span = time_span(timestamps, begin, end);
  work = cumulative_difficulties[end - 1] - cumulative_difficulties[begin];
  return true;
}

}  // namespace

bool check_hash_64(const crypto::hash& hash, uint64_t difficulty) {
  using u128 = unsigned __int128;
  // The product is built from four 64-bit partial products. If the top one already spills past 64
  // bits, the whole is at least 2^256 whatever the lower words hold.
  const u128 top = static_cast<u128>(word(hash, 3)) * difficulty;
  if (static_cast<uint64_t>(top >> 64) != 0) return false;  // rejects most candidates at once
  const u128 p0 = static_cast<u128>(word(hash, 0)) * difficulty;
  const u128 p1 = static_cast<u128>(word(hash, 1)) * difficulty;
  const u128 p2 = static_cast<u128>(word(hash, 2)) * difficulty;
  // Each sum adds the high half of one partial product, the low half of the next and the carry
  // from below. The low half of p0 has nothing added to it and cannot carry, so it is left out. A
  // carry out of s3 means the product reached 2^256.
  const u128 s1 = static_cast<u128>(static_cast<uint64_t>(p0 >> 64)) + static_cast<uint64_t>(p1);
  const u128 s2 = static_cast<u128>(static_cast<uint64_t>(p1 >> 64)) + static_cast<uint64_t>(p2) + (s1 >> 64);
  const u128 s3 = static_cast<u128>(static_cast<uint64_t>(p2 >> 64)) + static_cast<uint64_t>(top) + (s2 >> 64);
  return (s3 >> 64) == 0;
}

bool check_hash_128(const crypto::hash& hash, difficulty_type difficulty) {
  uint512_t value = 0;
  // Starts at the most significant word, so each shift makes room for the next lower one. A
  // 256-bit value times a 128-bit difficulty needs at most 384 bits and cannot overflow the
  // 512-bit type.
  for (int i = 3; i >= 0; --i) value = (value << 64) | word(hash, i);
  return value * uint512_t(difficulty) <= max256bit;
}

bool check_hash(const crypto::hash& hash, difficulty_type difficulty) {
  // Both paths give the same verdict for a difficulty up to 2^64 - 1; the split only saves the
  // wide arithmetic.
  if (difficulty <= std::numeric_limits<uint64_t>::max()) return check_hash_64(hash, difficulty.convert_to<uint64_t>());
  return check_hash_128(hash, difficulty);
}

difficulty_type next_difficulty(std::vector<uint64_t> timestamps, std::vector<difficulty_type> cumulative_difficulties,
                                uint64_t target_seconds) {
  difficulty_type work;
  uint64_t span;
  if (!window_work(timestamps, cumulative_difficulties, work, span)) return 1;
  return rounded_quotient(work, target_seconds, span);
}

uint64_t next_difficulty_64(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulative_difficulties,
                            uint64_t target_seconds) {
  uint64_t work;
  uint64_t span;
  if (!window_work(timestamps, cumulative_difficulties, work, span)) return 1;
  const unsigned __int128 product = static_cast<unsigned __int128>(work) * target_seconds;
  // The product itself must fit 64 bits, even where the quotient would. The next test does the
  // same for the rounding term, so this returns 0 in cases where next_difficulty still finds a
  // value.
  if (static_cast<uint64_t>(product >> 64) != 0) return 0;
  const uint64_t low = static_cast<uint64_t>(product);
  if (low + (span - 1) < low) return 0;
  return (low + span - 1) / span;
}

difficulty_type next_difficulty_fast_experimental(std::vector<uint64_t> timestamps,
                                                  std::vector<difficulty_type> cumulative_difficulties,
                                                  uint64_t target_seconds) {
  if (timestamps.size() != cumulative_difficulties.size()) return 0;
  if (timestamps.size() > DIFFICULTY_WINDOW_FAST) {
    // Erasing from the front keeps the latest 60 entries, and both lists lose the same number so
    // their positions still match.
    const std::size_t drop = timestamps.size() - DIFFICULTY_WINDOW_FAST;
    timestamps.erase(timestamps.begin(), timestamps.begin() + drop);
    cumulative_difficulties.erase(cumulative_difficulties.begin(), cumulative_difficulties.begin() + drop);
  }
  if (target_seconds == 0) return 0;
  const std::size_t length = timestamps.size();
  if (length <= 1) return 1;
  // Strictly rising totals make the work below at least 1, and only the entries kept above are
  // examined.
  for (std::size_t i = 1; i < length; ++i)
    if (cumulative_difficulties[i] <= cumulative_difficulties[i - 1]) return 0;
  std::sort(timestamps.begin(), timestamps.end());
  std::size_t begin, end;
  window_range(length, DIFFICULTY_WINDOW_FAST, DIFFICULTY_CUT_FAST, begin, end);
  const uint64_t span = time_span(timestamps, begin, end);
  const difficulty_type work = cumulative_difficulties[end - 1] - cumulative_difficulties[begin];
  return rounded_quotient(work, target_seconds, span);
}

std::string hex(difficulty_type v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // The loop body runs once even for zero, giving "0x0". Digits come out lowest first, so 26 is
  // collected as "a1" and reversed to "1a".
  do {
    s.push_back(digits[(v & 0xf).convert_to<unsigned>()]);
    v >>= 4;
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return "0x" + s;
}

bool parse_difficulty(const std::string& text, difficulty_type& out) {
  unsigned base = 10;
  std::size_t pos = 0;
  // A bare "0x" is too short for this branch, falls to octal and fails on the x. A lone "0" stays
  // decimal, while "017" is read as octal 15.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    pos = 1;
  }
  if (pos >= text.size()) {
    if (text != "0") return false;
  }
  const difficulty_type max = ~difficulty_type(0);
  difficulty_type value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    if (digit >= base) return false;
    // Tests the limit by division before multiplying, because the product itself would wrap.
    // Thirty-two hex f digits just fit; a thirty-third significant digit is refused.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  // Written only once the whole text has passed, so a failed parse leaves the caller's value
  // alone.
  out = value;
  return true;
}

}  // namespace cryptonote
