#include "common/sync_weight.h"

#include <cstddef>

namespace tools {

namespace {

constexpr std::uint64_t blocks_per_span = 10000;

// Average block size in bytes of the main network per span of 10,000 blocks.
constexpr std::uint32_t average_block_sizes[] = {
    442,    1211,   1660,   2360,   3355,   4769,   6780,   9999,   16358,  14505,  13342,  12272,  11288,  10383,
    9550,   8785,   8080,   7432,   6836,   6288,   5784,   5580,   5383,   5193,   5010,   4833,   4662,   4498,
    4339,   4186,   4038,   3896,   3758,   3625,   3497,   3374,   3340,   3305,   3272,   3238,   3205,   3172,
    3140,   3108,   3076,   3045,   3013,   2983,   2952,   2922,   3000,   2973,   2947,   2921,   2895,   2869,
    2844,   2818,   2793,   2768,   2744,   2719,   2695,   2671,   2648,   2624,   2601,   2578,   2555,   2532,
    2510,   2487,   2465,   2443,   2422,   2400,   2435,   2471,   2507,   2543,   2581,   2618,   2657,   2695,
    2735,   2775,   2815,   2857,   2898,   2941,   2984,   3027,   3072,   3116,   3162,   3208,   3255,   3303,
    3351,   3400,   3676,   4122,   4623,   5185,   5815,   6521,   7313,   8201,   9198,   10315,  11568,  12780,
    14120,  15600,  17234,  19040,  21036,  23240,  25676,  28367,  31339,  34624,  39680,  42568,  47371,  52716,
    58664,  65283,  72650,  80847,  89969,  103858, 113609, 128916, 146284, 165993, 188357, 213734, 251584, 221561,
    202405, 184905, 168919, 154314, 140972, 128784, 117649, 107478, 98185,  89696,  81944,  76363,  71165,  66321,
    61806,  57599,  53678,  50025,  46619,  43446,  40489,  37782,  35256,  32899,  30700,  28648,  26733,  24946,
    23278,  22533,  22019,  22320,  22625,  22934,  23248,  23566,  23888,  24214,  24545,  24881,  25221,  25566,
    25915,  26269,  26628,  26992,  27397,  27807,  28223,  28646,  29075,  29510,  29952,  30401,  30856,  31318,
    31787,  32263,  32746,  33237,  34994,  34637,  35564,  36516,  37493,  38496,  39526,  40583,  41669,  42784,
    43929,  45104,  46311,  47550,  48822,  50129,  51641,  53199,  54804,  56458,  58161,  59916,  61724,  63586,
    65505,  67481,  68479,  69491,  70519,  71562,  72620,  73694,  74784,  75890,  77012,  81068,  71125,  64730,
    58911,  53615,  50616,
};
constexpr std::size_t span_count = sizeof(average_block_sizes) / sizeof(average_block_sizes[0]);
static_assert(span_count == 241, "one entry per span up to height 2,409,999");

}  // namespace

std::uint64_t cumulative_block_sync_weight(cryptonote::network_type nettype, std::uint64_t start_block,
                                           std::uint64_t num_blocks) {
  // Off the main network every block weighs 1: only the ratio matters to callers.
  if (nettype != cryptonote::MAINNET || num_blocks == 0) return num_blocks;

  std::uint64_t weight = 0;
  for (std::uint64_t i = start_block / blocks_per_span; i < span_count; ++i) {
    const std::uint64_t left_in_span = blocks_per_span - start_block % blocks_per_span;
    const std::uint64_t count = num_blocks < left_in_span ? num_blocks : left_in_span;
    weight += average_block_sizes[i] * count;
    num_blocks -= count;
    if (!num_blocks) return weight;
    start_block += count;
  }
  return weight + num_blocks * average_block_sizes[span_count - 1];
}

}  // namespace tools
