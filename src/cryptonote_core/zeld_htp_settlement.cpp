// The mana calendar (a budget released month by month over 36-month cycles) and the settlement
// of mana receipts against the anchors of a replay state.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "crypto/hash.h"
#include "cryptonote_core/zeld_htp_detail.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

// Decides how much mana each receipt earns and whether a round's receipts may be paid at all. For
// a round past the start height, the state first gains an anchor for the round's parent, which
// also updates the month, the cycle and the released budget. Receipts from the first member's
// coinbase are then matched to anchors, checked and paid in order against what is left of that
// budget. The two atomics replace network values in tests and feed into the same settlement.
std::atomic<uint64_t> threshold_for_tests{0};
std::atomic<uint64_t> price_for_tests{0};

// A test's value where one is set (0: none), else the network's.
uint64_t lowered_or(const std::atomic<uint64_t>& lowered, uint64_t network) {
  const uint64_t value = lowered.load(std::memory_order_relaxed);
  return value != 0 ? value : network;
}

// Replays made under the old value would be reused under the new one.
void lower_for_tests(std::atomic<uint64_t>& lowered, uint64_t value) {
  // Stored before the cache is emptied; the other way round, a replay could run under the old
  // value and be cached again in between.
  lowered.store(value, std::memory_order_relaxed);
  forget_replay_states();
}

}  // namespace

uint64_t gate_threshold() { return lowered_or(threshold_for_tests, gate_min_difficulty); }

void set_gate_threshold_for_tests(uint64_t threshold) { lower_for_tests(threshold_for_tests, threshold); }

uint64_t unit_price() { return lowered_or(price_for_tests, units_per_atomic); }

void set_unit_price_for_tests(uint64_t units) { lower_for_tests(price_for_tests, units); }

int32_t month_index(uint64_t time) {
  const Date d = utc_date(time);
  return d.year * 12 + d.month - 1;
}

// Compares the lower median of the lane 2 difficulties with the threshold: with 11 samples that is
// the sixth smallest. Until the sample window is full the gate stays shut.
bool mana_gate_open(const State& s) {
  if (s.next_height <= mana_start_height || s.randomx_difficulties.size() != gate_samples) return false;
  std::vector<uint512_t> sorted = s.randomx_difficulties;
  std::sort(sorted.begin(), sorted.end());
  return sorted[(sorted.size() - 1) / 2] >= gate_threshold();
}

// Must see the state before the round is applied, since the anchor records the parent's time and
// the height of the round's first block. Months count from the first anchor: position 37 falls in
// cycle 1 as its second month.
void enter_mana_anchor(State& s, const crypto::hash& parent) {
  const int32_t m = month_index(median_time(s));
  uint32_t position = 0;
  if (s.first_month < 0)
    s.first_month = m;
  else
    position = static_cast<uint32_t>(static_cast<int64_t>(m) - s.first_month);
  const uint32_t cycle = position / months_per_cycle;

  if (s.current_month != m) {
    s.current_month = m;
    s.month_used = 0;
  }
  // Unspent budget and carried units do not pass into a new cycle.
  if (s.current_cycle != static_cast<int32_t>(cycle)) {
    s.current_cycle = static_cast<int32_t>(cycle);
    s.cycle_used = 0;
    s.unit_carry.clear();
  }
  const uint32_t in_cycle = position % months_per_cycle;
  s.cycle_month = in_cycle + 1;
  // A running total, so what one month leaves unspent stays available later in the cycle.
  // Multiplying before dividing makes the last month release the budget in full.
  s.released = (in_cycle + 1) * cycle_budget / months_per_cycle;

  while (s.anchors.size() >= max_anchors) s.anchors.pop_front();
  ManaAnchor anchor;
  anchor.hash = parent;
  anchor.height = s.next_height;
  anchor.time = s.last_time;
  anchor.month = m;
  anchor.open = mana_gate_open(s);
  s.anchors.push_back(std::move(anchor));
}

// Checks one receipt without paying it. `out.anchor` points into `s.anchors`, so it is good only
// until an anchor is removed; the caller uses it to mark the receipt as claimed.
bool inspect_claim(State& s, const Claim& claim, const crypto::hash& genesis_id, uint64_t limit, bool check_proof,
                   CheckedClaim& out, std::string* why) {
  const auto found =
      std::find_if(s.anchors.begin(), s.anchors.end(), [&](const ManaAnchor& a) { return a.hash == claim.anchor; });
  if (found == s.anchors.end()) return refuse(why, "its anchor is none of the recent rounds");
  ManaAnchor& anchor = *found;

  const uint64_t t = claim.timestamp;
  if (anchor.time >= t)
    return refuse(why,
                  "its timestamp " + std::to_string(t) + " is not after its anchor's " + std::to_string(anchor.time));
  if (t > std::min(limit, last_receipt_time))
    return refuse(why, "its timestamp " + std::to_string(t) + " is past the limit " +
                           std::to_string(std::min(limit, last_receipt_time)));
  // The receipt belongs to the round of its anchor, not to a later one.
  const auto next = std::next(found);
  if (next != s.anchors.end() && t > next->time)
    return refuse(why,
                  "its timestamp " + std::to_string(t) + " is after the next round's " + std::to_string(next->time));

  out.anchor = &anchor;
  crypto::cn_fast_hash(claim.raw.data(), claim.raw.size(), out.id);
  out.units = job_units(claim.job);
  // A receipt already claimed skips the costly proof, as settle_claims then refuses it as paid.
  if (!check_proof || anchor.claimed.count(out.id) != 0) return true;
  if (out.units == 0) return refuse(why, "its job has no units");

  cryptonote::block tpl;
  if (!portable_template(anchor.hash, anchor.height, t, claim.job, tpl))
    return refuse(why, "its portable template cannot be built");
  // The test for zero units above protects this division. One unit gives 2^256 - 1, the whole hash
  // range, and two units halve it.
  const uint512_t target = (uint512_t(1) << 256) / out.units - 1;
  const crypto::hash commitment = block_commitment(tpl, tpl.miner_tx.extra.size());
  const Proof proof{t, claim.nonce, 0};
  if (!meets_target(proof_hash(2, proof, target, anchor.hash, commitment, genesis_id), target))
    return refuse(why, "its proof does not meet the target of " + std::to_string(out.units) + " units");
  return true;
}

// Pays receipts in order, each one seeing the budget and carry left by those before it. A refusal
// can leave `s` partly changed, so the caller must discard that state.
bool settle_claims(State& s, const std::vector<std::string>& receipts, const crypto::hash& genesis_id, uint64_t limit,
                   bool check_proofs, Payouts& payouts, std::string* why) {
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    const std::string& record = receipts[i];
    const std::string receipt = "mana: receipt " + std::to_string(i) + " ";
    Claim claim;
    CheckedClaim checked;
    if (!read_claim(record, claim)) return refuse(why, receipt + "is malformed");
    if (!inspect_claim(s, claim, genesis_id, limit, check_proofs, checked, why))
      return refuse(why, receipt + "is refused: " + (why != nullptr ? *why : std::string()));
    const ManaAnchor& anchor = *checked.anchor;
    if (s.anchors.empty() || !s.anchors.back().open || !anchor.open)
      return refuse(why, receipt + "meets a closed mana gate");
    // Work from the last month of a cycle can no longer be paid once the next cycle has begun.
    if ((anchor.month - s.first_month) / static_cast<int32_t>(months_per_cycle) != s.current_cycle)
      return refuse(why, receipt + "belongs to an earlier mana cycle");
    if (!checked.anchor->claimed.insert(checked.id).second)
      return refuse(why, receipt + "is already paid");  // paid once

    if (s.released <= s.cycle_used)
      return refuse(why, receipt + "finds the cycle's budget spent: " + std::to_string(s.cycle_used) + " of " +
                             std::to_string(s.released));
    const uint64_t remaining = s.released - s.cycle_used;

    address_bytes payee;
    std::memcpy(payee.data(), claim.job.data() + 4, payee.size());
    const auto carried = s.unit_carry.find(payee);
    // Units plus carry can exceed 64 bits, so the sum is made in 128.
    const unsigned __int128 total =
        static_cast<unsigned __int128>(checked.units) + (carried == s.unit_carry.end() ? 0 : carried->second);
    const uint64_t price = unit_price();
    const uint64_t share = static_cast<uint64_t>(total / price);
    const uint64_t rest = static_cast<uint64_t>(total % price);
    // Units too few for a whole atomic amount wait for the payee's next receipt. At a price of
    // 1000, 2900 units and 300 carried make 3200: 3 are paid and 200 are kept. With only 2
    // remaining, 2 are paid and the rest lapses.
    if (share < remaining && rest != 0)
      s.unit_carry[payee] = rest;
    else if (carried != s.unit_carry.end())
      s.unit_carry.erase(carried);

    const uint64_t pay = std::min(share, remaining);
    if (pay > 0) payouts[std::string(reinterpret_cast<const char*>(payee.data()), payee.size())] += pay;
    s.month_used += pay;
    s.cycle_used += pay;
  }
  return true;
}

// Adds an anchor even for a round without receipts, because later receipts may name it. Rounds up
// to the start height leave the state as it is.
bool record_round(State& s, const std::vector<cryptonote::block>& blocks, const crypto::hash& genesis_id,
                  bool check_proofs, std::string* why) {
  if (s.next_height <= mana_start_height) return true;
  if (blocks.empty()) return refuse(why, "mana: a round without members");
  const cryptonote::block& first = blocks.front();
  enter_mana_anchor(s, first.prev_id);

  std::vector<std::string> receipts;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<std::string> found;
    const std::string member = "mana: member " + std::to_string(i);
    if (!collect_claims(blocks[i], found))
      return refuse(why, member + "'s coinbase extra holds malformed, unordered or too many receipts");
    if (i == 0)
      receipts = std::move(found);
    else if (!found.empty())
      return refuse(why, member + " carries receipts; only the first member pays mana");
  }
  if (receipts.empty()) return true;

  Payouts payouts;
  if (!settle_claims(s, receipts, genesis_id, first.timestamp, check_proofs, payouts, why)) return false;
  // The payouts are applied to a copy, so the caller's block keeps its contents.
  cryptonote::block copy = first;
  if (!apply_outputs(copy, payouts, first.prev_id, false, why))
    return refuse(why, "mana: member 0's payouts: " + (why != nullptr ? *why : std::string()));
  return true;
}

}  // namespace detail
}  // namespace zeld_htp
}  // namespace cryptonote
