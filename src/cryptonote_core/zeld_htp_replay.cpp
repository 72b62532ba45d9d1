// The replay of stored rounds into a fresh state, with its timing test and lane retargets, the
// whole-round check of a new round, and the reads of stored rounds for pops and queries.

#include <algorithm>
#include <deque>
#include <mutex>

#include "blockchain_db/blockchain_db.h"
#include "common/progress_line.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

// Rebuilds consensus state by reading stored blocks round by round, from genesis or from a cached
// earlier tip, and judges a new round against it. Each replayed round passes its time checks and
// mana settlement before the chain time, lane targets and height move on, since those steps read
// what the previous round left. A new round goes through the same checks on top of its replayed
// parent, with receipt and lane proofs hashed too, and yields a difficulty per member. Replay
// states are shared through a small cache behind a mutex.
constexpr uint64_t expected_interval = 154980;
constexpr uint64_t interval_cap = 2 * expected_interval;
constexpr std::size_t interval_window = 8;
constexpr std::size_t retarget_min_window = 4;
constexpr std::size_t trim_threshold = 6;
constexpr std::size_t time_window = 11;
constexpr std::size_t randomx_window = 11;
constexpr uint64_t two_lane_distance = 180;

uint32_t lane_count(uint32_t mask) { return static_cast<uint32_t>(__builtin_popcount(mask)); }

template <typename T>
void push_window(std::vector<T>& v, T value, std::size_t window) {
  v.push_back(std::move(value));
  if (v.size() > window) v.erase(v.begin());
}

// Counts one full round for a lane. A two-lane round raises the round number without coming here,
// so the next full round finds a gap and drops the lane's history. Before activation the first
// round after a gap can only store its weighted time, having none to subtract; after activation
// the caller supplies the interval.
void update_lane(LaneState& ls, uint64_t round_number, bool activated, uint64_t weighted_time, uint64_t interval) {
  const bool consecutive = ls.last_round != 0 && ls.last_round == round_number - 1;
  if (!consecutive) ls.intervals.clear();
  if (!activated) {
    if (consecutive) ls.intervals.push_back(weighted_time - ls.last_weighted_time);
    ls.last_weighted_time = weighted_time;
  } else {
    ls.intervals.push_back(interval);
  }
  ls.last_round = round_number;
  if (ls.intervals.size() > interval_window) ls.intervals.erase(ls.intervals.begin());
  // After a cleared history the target stands still until four intervals have gathered.
  if (ls.intervals.size() >= retarget_min_window) ls.target = retarget_lane(ls.target, ls.intervals, activated);
}

// One stored round on top of `s`; `blocks` are its members.
bool replay_round(State& s, const std::vector<cryptonote::block>& blocks, const Round& round,
                  const crypto::hash& genesis_id) {
  const uint64_t t = blocks.front().timestamp;
  // Round times rise strictly, which keeps the unsigned t - previous below from wrapping.
  if (s.last_time >= t || t > last_round_time) return false;
  if (!check_times(s, round, t)) return false;
  // Settlement runs before the state moves on, because the anchor it adds takes last_time and
  // next_height as the previous round left them. The false skips hashing the receipt proofs.
  if (!record_round(s, blocks, genesis_id, false)) return false;

  const bool activated = s.next_height >= lane_retarget_height;
  // Happens once, at the first round on or past the activation height. Earlier intervals run from
  // round to round and later ones from the previous round to a lane's own proof, so the two kinds
  // must not share a window. The targets carry over.
  if (activated && !s.lane_retarget_active) {
    for (LaneState& ls : s.lanes) {
      ls.intervals.clear();
      ls.last_round = 0;
      ls.last_weighted_time = 0;
    }
    s.lane_retarget_active = true;
  }

  const uint64_t median = median_time(s);
  s.last_median = median;
  s.last_mask = round.lane_mask;
  const uint64_t n = ++s.rounds;
  // Weighs the interval by the median taken before this round's time is pushed, the same median
  // from which verify_round derives the lane targets.
  const uint64_t w = round_weight(holiday_reduction(median));
  const uint64_t previous = s.last_time;
  s.weighted_time += (t - previous) * w;
  s.last_time = t;
  push_window(s.recent_times, t, time_window);

  // Before activation a proof may be no later than the previous round and the subtraction can
  // wrap, but update_lane ignores the argument then. From activation on, check_times has made sure
  // that the proof is later.
  if (round.lane_mask == 7)
    for (uint32_t lane = 0; lane < 3; ++lane)
      update_lane(s.lanes[lane], n, activated, s.weighted_time, (round.proofs[lane].proof_timestamp - previous) * w);
  // Taken after the retarget above, so the mana gate sees the lane's new difficulty: a target of
  // 2^250 gives 64.
  if (round.lane_mask & 4)
    push_window(s.randomx_difficulties, (uint512_t(1) << 256) / s.lanes[2].target, randomx_window);
  s.next_height += lane_count(round.lane_mask);
  return true;
}

uint64_t& long_blocks() {
  static uint64_t blocks = default_long_replay_blocks;
  return blocks;
}

// Replays the rounds of heights [from, height) on top of `s`, which holds the chain below `from`.
bool replay_rounds(cryptonote::BlockchainDB& db, uint64_t from, uint64_t height, const crypto::hash& genesis_id,
                   State& s, std::string* why) {
  // The first replay after a start reads every stored round, inside whichever mining job, round
  // or mana request comes first; on a long chain that takes seconds, and the log says so.
  const bool long_replay = height - from >= long_blocks();
  if (long_replay) MGINFO("Replaying the stored HTP rounds of heights " << from << " to " << height - 1);
  tools::progress_line progress("Replaying the stored HTP rounds", "blocks");
  progress.open(from, height);
  for (uint64_t h = from; h < height;) {
    std::vector<cryptonote::block> blocks;
    Round round;
    // Passing the chain height as the end makes a round cut off by the top fail instead of being
    // read past it.
    if (!load_round_members(db, h, height, blocks, round))
      return refuse(why, "the stored chain has no complete round at height " + std::to_string(h));
    if (!replay_round(s, blocks, round, genesis_id))
      return refuse(why, "the stored round at height " + std::to_string(h) + " does not replay");
    h += blocks.size();
    progress.report(h, height);
  }
  if (long_replay || progress.wrote())
    MGINFO("Replayed the stored HTP rounds of heights " << from << " to " << height - 1 << " in " << progress.elapsed()
                                                        << " s");
  return true;
}

// Replay states of recent tips. The key is the tip's height and id, and an id commits to every
// block below it, so an entry can only ever match the chain it was built from: a pop or a new
// block simply stops matching. An entry whose tip is still on the chain also serves as the start
// of a longer replay, which keeps appends at the cost of one round.
struct CachedTip {
  uint64_t height = 0;
  crypto::hash top{};
  State state;
};

constexpr std::size_t cached_tips = 8;
tools::mutex cache_lock;
std::deque<CachedTip> cache GUARDED_BY(cache_lock);

// Picks the highest entry at or below `height` whose tip is still on the chain, and sets `from` to
// the first height left to replay. Entries no higher than the best so far are skipped first, which
// saves their database read. On a miss `s` and `from` stay untouched.
bool cached_state(cryptonote::BlockchainDB& db, uint64_t height, const crypto::hash& top, State& s, uint64_t& from) {
  tools::lock_guard lock(cache_lock);
  auto best = cache.end();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->height > height || (best != cache.end() && it->height <= best->height)) continue;
    if (it->height == height ? it->top == top : db.get_block_hash_from_height(it->height - 1) == it->top) best = it;
  }
  if (best == cache.end()) return false;
  s = best->state;
  from = best->height;
  // Most recently used last, so the eviction keeps the states still in use.
  CachedTip used = std::move(*best);
  cache.erase(best);
  cache.push_back(std::move(used));
  return true;
}

// The lock is not held during a replay, so two threads can arrive with the same tip; dropping the
// earlier entry keeps it to one slot. When eight remain, the front one, least recently used, goes.
void keep_state(uint64_t height, const crypto::hash& top, const State& s) {
  tools::lock_guard lock(cache_lock);
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->height == height && it->top == top) {
      cache.erase(it);
      break;
    }
  if (cache.size() >= cached_tips) cache.pop_front();
  cache.push_back(CachedTip{height, top, s});
}

}  // namespace

// Scales seconds so that a shortened round still counts as 154980: without a reduction the weight
// is 861 and 180 s fit, with 30 it is 1230 and 126 s fit. `reduction` must stay below 100, or the
// division fails.
uint32_t round_weight(uint32_t reduction) { return 86100 / (100 - reduction); }

uint512_t min_lane_target() { return uint512_t(1) << 192; }

uint512_t max_lane_target() { return (uint512_t(7) << 256) / 10; }

// Moves the target towards the measured pace, with seven eighths of the weight on the old value.
// From six intervals on, the shortest and the longest are left out. Eight intervals of 154980
// leave six, whose sum equals e, and the target does not change. `intervals` must not be empty, as
// e would be 0 and is a divisor.
uint512_t retarget_lane(const uint512_t& old, const std::vector<uint64_t>& intervals, bool capped) {
  std::vector<uint64_t> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  auto first = sorted.begin(), last = sorted.end();
  if (sorted.size() >= trim_threshold) {
    ++first;
    --last;
  }
  const uint64_t e = expected_interval * static_cast<uint64_t>(last - first);
  uint64_t sum = 0;
  for (auto it = first; it != last; ++it) sum += capped ? std::min(*it, interval_cap) : *it;
  // Bounds one step: a sum of e / 2 gives 7.5 / 8 of the old target, and a sum of 2 * e gives 9 /
  // 8.
  const uint64_t c = std::clamp(sum, e / 2, 2 * e);
  const uint512_t next = old * (7 * e + c) / (8 * e);
  return std::clamp(next, min_lane_target(), max_lane_target());
}

// Limits the heaviest entry from `first` on to twice the runner-up: 100, 30, 40 becomes 80, 30,
// 40. Entries before `first` belong to earlier rounds and are not touched. With a single entry the
// runner-up is 0, and so is the result.
void cap_member_difficulties(std::vector<cryptonote::difficulty_type>& difficulties, std::size_t first) {
  const auto begin = difficulties.begin() + static_cast<std::ptrdiff_t>(first);
  const auto heaviest = std::max_element(begin, difficulties.end());
  if (heaviest == difficulties.end()) return;
  cryptonote::difficulty_type next = 0;
  for (auto it = begin; it != difficulties.end(); ++it)
    if (it != heaviest) next = std::max(next, *it);
  const cryptonote::difficulty_type doubled = next << 1;
  if (doubled < *heaviest) *heaviest = doubled;
}

// Reads the round that starts at `start` and must end before `end`. The members are appended to
// `blocks` only once the whole round has decoded, so a failure leaves that vector as it was.
bool load_round_members(cryptonote::BlockchainDB& db, uint64_t start, uint64_t end,
                        std::vector<cryptonote::block>& blocks, Round& round) {
  if (start >= end || start == 0) return false;
  std::vector<cryptonote::block> members{db.get_block_from_height(start)};
  Member first;
  if (!parse_member(members[0], first)) return false;
  // Members are stored in rising lane order, so a lower lane in the mask means that `start` lies
  // inside a round: mask 7 with lane 1 leaves bit 0 set and is refused.
  if ((first.lane_mask & ((1u << first.lane) - 1)) != 0) return false;
  const uint32_t lanes = lane_count(first.lane_mask);
  if (end - start < lanes) return false;
  for (uint32_t k = 1; k < lanes; ++k) members.push_back(db.get_block_from_height(start + k));
  std::vector<Member> decoded;
  if (!decode_round(members, round, decoded)) return false;
  blocks.insert(blocks.end(), members.begin(), members.end());
  return true;
}

// Tests each lane's proof time against the state before the round, so `s` must not have advanced
// yet. Up to the retarget height a proof need only pass the median; from there on it must also
// pass the previous round's time.
bool check_times(const State& s, const Round& round, uint64_t round_timestamp, std::string* why) {
  const uint64_t median = median_time(s);
  uint64_t latest = 0;
  for (uint32_t lane = 0; lane < 3; ++lane) {
    if ((round.lane_mask & (1u << lane)) == 0) continue;
    const uint64_t p = round.proofs[lane].proof_timestamp;
    const std::string proof =
        std::string("round timing: lane ") + lane_name(lane) + " proof timestamp " + std::to_string(p);
    if (p <= median) return refuse(why, proof + " is not after the chain time " + std::to_string(median));
    if (s.next_height >= lane_retarget_height && p <= s.last_time)
      return refuse(why, proof + " is not after the previous round's " + std::to_string(s.last_time));
    // A round that leaves out a lane has to wait: after a previous round at 1000, a proof at 1179
    // is refused and one at 1180 passes.
    if (round.lane_mask != 7 && p < s.last_time + two_lane_distance)
      return refuse(why, proof + " is less than " + std::to_string(two_lane_distance) +
                             " s after the previous round's " + std::to_string(s.last_time) + " in a two-lane round");
    latest = std::max(latest, p);
  }
  if (latest == 0 || round_timestamp != latest)
    return refuse(why, "round timing: round timestamp " + std::to_string(round_timestamp) +
                           " is not the latest proof timestamp " + std::to_string(latest));
  return true;
}

// Expects a fresh `s`, since without a cache hit only the times are set here. On failure `s` may
// hold some of the rounds and must be dropped; it is not cached.
bool replay_chain(cryptonote::BlockchainDB& db, const crypto::hash& parent, State& s, bool use_cache,
                  std::string* why) {
  // One read transaction covers the height, the top and the blocks, so they describe the same
  // chain.
  cryptonote::db_rtxn_guard guard(&db);
  const uint64_t height = db.height();
  if (height == 0) return refuse(why, "parent: the chain is empty");
  const crypto::hash top = db.get_block_hash_from_height(height - 1);
  if (top != parent)
    return refuse(why, "parent: " + tesso::to_hex::string(tesso::as_byte_span(parent)) + " is not the top block " +
                           tesso::to_hex::string(tesso::as_byte_span(top)) + " at height " +
                           std::to_string(height - 1));

  uint64_t from = 1;
  if (!use_cache || !cached_state(db, height, top, s, from)) {
    from = 1;
    // Genesis is no round of its own, but its timestamp is the first round's previous time and the
    // first entry of the median window.
    s.last_time = db.get_block_timestamp(0);
    s.recent_times.assign(1, s.last_time);
  }
  if (!replay_rounds(db, from, height, db.get_block_hash_from_height(0), s, why)) return false;
  // When `from` equals the height, nothing was replayed and there is no new state to keep.
  if (use_cache && from != height) keep_state(height, top, s);
  return true;
}

bool load_parent(cryptonote::BlockchainDB& db, const crypto::hash& parent, State& s, std::string* why) {
  return replay_chain(db, parent, s, true, why);
}

void set_long_replay_blocks(uint64_t blocks) { long_blocks() = blocks; }

// Needed when a setting that affects settlement changes, because the cache key identifies the
// chain alone.
void forget_replay_states() {
  tools::lock_guard lock(cache_lock);
  cache.clear();
}

}  // namespace detail

uint64_t lane_retarget_activation_height() { return detail::lane_retarget_height; }

uint64_t lane_retarget_activation_not_before() { return 0; }

// The return value and `active` answer different questions: true with `active` false means a valid
// tip below the activation height, while false means that the tip or a stored round was refused.
// The walk back over up to 11 rounds only validates them.
bool independent_lane_timing(cryptonote::BlockchainDB& db, const crypto::hash& tip, uint64_t height, bool& active,
                             std::string* why) {
  active = false;
  cryptonote::db_rtxn_guard guard(&db);
  const uint64_t chain_height = db.height();
  if (height == 0 || height != chain_height || db.get_block_hash_from_height(height - 1) != tip)
    return detail::refuse(why, "lane timing: parent " + tesso::to_hex::string(tesso::as_byte_span(tip)) +
                                   " at height " + std::to_string(height == 0 ? 0 : height - 1) +
                                   " is not the top block of the chain of height " + std::to_string(chain_height));
  if (height < detail::lane_retarget_height) return true;
  for (int rounds = 0; rounds < 11 && height > 1; ++rounds) {
    detail::Member m;
    const std::string stored = "lane timing: the stored block at height " + std::to_string(height - 1);
    if (!detail::parse_member(db.get_block_from_height(height - 1), m))
      return detail::refuse(why, stored + " has no valid member tag");
    // A higher lane left in the mask means that more members should follow: mask 7 ends at lane 2,
    // not at lane 1.
    if ((m.lane_mask >> (m.lane + 1)) != 0) return detail::refuse(why, stored + " does not end a round");
    const uint32_t lanes = detail::lane_count(m.lane_mask);
    if (lanes >= height) return detail::refuse(why, stored + " ends a round that reaches the genesis block");
    height -= lanes;
  }
  active = true;
  return true;
}

// Allows a pop only if it removes whole rounds and leaves genesis. With a top round of three
// members above one of two, counts of 3 and 5 pass, while 4 fails because the 1 left over is less
// than 2.
bool can_pop_blocks(cryptonote::BlockchainDB& db, uint64_t count) {
  cryptonote::db_rtxn_guard guard(&db);
  uint64_t height = db.height();
  if (height <= 1 || count == 0) return count == 0;
  for (;;) {
    detail::Member m;
    if (!detail::parse_member(db.get_block_from_height(height - 1), m)) return false;
    if ((m.lane_mask >> (m.lane + 1)) != 0) return false;
    const uint32_t lanes = detail::lane_count(m.lane_mask);
    if (count < lanes || lanes >= height) return false;
    height -= lanes;
    count -= lanes;
    if (count == 0) return true;
    if (height == 1) return false;
  }
}

bool read_closed_round(cryptonote::BlockchainDB& db, uint64_t start, std::vector<cryptonote::block>& blocks) {
  detail::Round round;
  return detail::load_round_members(db, start, db.height(), blocks, round);
}

// Works on its own replay state and changes neither the chain nor the cached copy. The parent must
// be the current top block. If a later member fails, `difficulties` may already hold entries for
// earlier ones, so it counts only when true is returned.
bool verify_round(const std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                  std::vector<cryptonote::difficulty_type>& difficulties, std::string* why) {
  detail::State state;
  detail::Round round;
  std::vector<detail::Member> members;
  if (!detail::decode_round(blocks, round, members, why)) return false;
  const uint64_t t = blocks.front().timestamp;
  const std::string round_time = "round time: timestamp " + std::to_string(t);
  if (t > now + 120)
    return detail::refuse(why, round_time + " is more than 120 s after the node's clock " + std::to_string(now));
  const crypto::hash& parent = blocks.front().prev_id;
  if (!detail::load_parent(db, parent, state, why)) return false;
  if (t <= state.last_time)
    return detail::refuse(why, round_time + " is not after the previous round's " + std::to_string(state.last_time));
  if (t > detail::last_round_time) return detail::refuse(why, round_time + " is past the last allowed time");
  if (!detail::check_times(state, round, t, why)) return false;

  // The round's own receipts are settled before any lane proof is hashed.
  const crypto::hash seed = db.get_block_hash_from_height(0);
  if (!detail::record_round(state, blocks, seed, true, why)) return false;
  const uint32_t reduction = holiday_reduction(detail::median_time(state));

  // Marks where this round's entries begin, so that the cap at the end leaves earlier ones alone.
  const std::size_t first = difficulties.size();
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const detail::Member& m = members[k];
    const detail::lane_target target = detail::make_lane_target(detail::target_for(state, m.lane, reduction));
    cryptonote::block copy = blocks[k];
    // From activation on, each lane commits to its own proof time rather than the shared round
    // time. The hash cached in the copy would still cover the old timestamp, hence the
    // invalidation.
    if (state.next_height >= detail::lane_retarget_height) {
      copy.timestamp = m.proof_timestamp;
      copy.invalidate_hashes();
    }
    crypto::hash commitment;
    if (!detail::mining_commitment(copy, m.tag_offset, m.lane, parent, state.next_height, commitment, why))
      return detail::refuse_member(why, k);
    const detail::Proof& proof = round.proofs[m.lane];
    if (!detail::meets_target(detail::proof_hash(m.lane, proof, target, parent, commitment, seed), target))
      return detail::refuse(why, "proof: member " + std::to_string(k) + " (" + detail::lane_name(m.lane) +
                                     ") does not meet its lane target " + detail::target_text(target.value));
    difficulties.push_back(detail::member_difficulty(target.value));
  }

  // No member may weigh more than twice the next heaviest.
  detail::cap_member_difficulties(difficulties, first);
  return true;
}

}  // namespace zeld_htp
}  // namespace cryptonote
