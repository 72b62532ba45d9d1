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

std::atomic<uint64_t> threshold_for_tests{0};
std::atomic<uint64_t> price_for_tests{0};

}  // namespace

uint64_t gate_threshold() {
  const uint64_t lowered = threshold_for_tests.load(std::memory_order_relaxed);
  return lowered != 0 ? lowered : gate_min_difficulty;
}

void set_gate_threshold_for_tests(uint64_t threshold) {
  threshold_for_tests.store(threshold, std::memory_order_relaxed);
  forget_replay_states();
}

uint64_t unit_price() {
  const uint64_t lowered = price_for_tests.load(std::memory_order_relaxed);
  return lowered != 0 ? lowered : units_per_atomic;
}

void set_unit_price_for_tests(uint64_t units) {
  price_for_tests.store(units, std::memory_order_relaxed);
  forget_replay_states();
}

int32_t month_index(uint64_t time) {
  const Date d = utc_date(time);
  return d.year * 12 + d.month - 1;
}

bool mana_gate_open(const State& s) {
  if (s.next_height <= mana_start_height || s.randomx_difficulties.size() != gate_samples) return false;
  std::vector<uint512_t> sorted = s.randomx_difficulties;
  std::sort(sorted.begin(), sorted.end());
  return sorted[(sorted.size() - 1) / 2] >= gate_threshold();
}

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
  if (s.current_cycle != static_cast<int32_t>(cycle)) {
    s.current_cycle = static_cast<int32_t>(cycle);
    s.cycle_used = 0;
    s.unit_carry.clear();
  }
  const uint32_t in_cycle = position % months_per_cycle;
  s.cycle_month = in_cycle + 1;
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

bool inspect_claim(State& s, const Claim& claim, const crypto::hash& genesis_id, uint64_t limit, bool check_proof,
                   CheckedClaim& out) {
  const auto found =
      std::find_if(s.anchors.begin(), s.anchors.end(), [&](const ManaAnchor& a) { return a.hash == claim.anchor; });
  if (found == s.anchors.end()) return false;
  ManaAnchor& anchor = *found;

  const uint64_t t = claim.timestamp;
  if (anchor.time >= t || t > std::min(limit, last_receipt_time)) return false;
  // The receipt belongs to the round of its anchor, not to a later one.
  const auto next = std::next(found);
  if (next != s.anchors.end() && t > next->time) return false;

  out.anchor = &anchor;
  crypto::cn_fast_hash(claim.raw.data(), claim.raw.size(), out.id);
  out.units = job_units(claim.job);
  if (!check_proof || anchor.claimed.count(out.id) != 0) return true;
  if (out.units == 0) return false;

  cryptonote::block tpl;
  if (!portable_template(anchor.hash, anchor.height, t, claim.job, tpl)) return false;
  const uint512_t target = (uint512_t(1) << 256) / out.units - 1;
  const crypto::hash commitment = block_commitment(tpl, tpl.miner_tx.extra.size());
  const Proof proof{t, claim.nonce, 0};
  return meets_target(proof_hash(2, proof, target, anchor.hash, commitment, genesis_id), target);
}

bool settle_claims(State& s, const std::vector<std::string>& receipts, const crypto::hash& genesis_id, uint64_t limit,
                   bool check_proofs, Payouts& payouts) {
  for (const std::string& record : receipts) {
    Claim claim;
    CheckedClaim checked;
    if (!read_claim(record, claim) || !inspect_claim(s, claim, genesis_id, limit, check_proofs, checked)) return false;
    const ManaAnchor& anchor = *checked.anchor;
    if (s.anchors.empty() || !s.anchors.back().open || !anchor.open) return false;
    if ((anchor.month - s.first_month) / static_cast<int32_t>(months_per_cycle) != s.current_cycle) return false;
    if (!checked.anchor->claimed.insert(checked.id).second) return false;  // paid once

    if (s.released <= s.cycle_used) return false;
    const uint64_t remaining = s.released - s.cycle_used;

    address_bytes payee;
    std::memcpy(payee.data(), claim.job.data() + 4, payee.size());
    const auto carried = s.unit_carry.find(payee);
    const unsigned __int128 total =
        static_cast<unsigned __int128>(checked.units) + (carried == s.unit_carry.end() ? 0 : carried->second);
    const uint64_t price = unit_price();
    const uint64_t share = static_cast<uint64_t>(total / price);
    const uint64_t rest = static_cast<uint64_t>(total % price);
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

bool record_round(State& s, const std::vector<cryptonote::block>& blocks, const crypto::hash& genesis_id,
                  bool check_proofs) {
  if (s.next_height <= mana_start_height) return true;
  if (blocks.empty()) return false;
  const cryptonote::block& first = blocks.front();
  enter_mana_anchor(s, first.prev_id);

  std::vector<std::string> receipts;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<std::string> found;
    if (!collect_claims(blocks[i], found)) return false;
    if (i == 0)
      receipts = std::move(found);
    else if (!found.empty())
      return false;  // only the first member's coinbase pays mana
  }
  if (receipts.empty()) return true;

  Payouts payouts;
  if (!settle_claims(s, receipts, genesis_id, first.timestamp, check_proofs, payouts)) return false;
  cryptonote::block copy = first;
  return apply_outputs(copy, payouts, first.prev_id, false);
}

}  // namespace detail
}  // namespace zeld_htp
}  // namespace cryptonote
