// Mining jobs of the next round: the templates, the member commitment a proof hashes, the member tags,
// the regtest grinder; and the mana side: job binding, receipts in templates, the gate and receipt status.

#include <algorithm>
#include <cstring>

#include <boost/variant/get.hpp>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp_detail.h"

namespace cryptonote {
namespace zeld_htp {
namespace detail {

namespace {

constexpr uint64_t future_limit = 120;
constexpr uint32_t regtest_attempts = 4096;
constexpr std::size_t job_field_size = 2 + job_size;
constexpr uint8_t mana_min_version = 16;

std::vector<uint32_t> lanes_of(uint32_t mask) {
  std::vector<uint32_t> lanes;
  for (uint32_t lane = 0; lane < 3; ++lane)
    if (mask & (1u << lane)) lanes.push_back(lane);
  return lanes;
}

// The generation height of a coinbase with a single generation input.
bool generation_height(const cryptonote::block& b, uint64_t& height) {
  if (b.miner_tx.vin.size() != 1) return false;
  const auto* gen = boost::get<cryptonote::txin_gen>(&b.miner_tx.vin[0]);
  if (gen == nullptr) return false;
  height = gen->height;
  return true;
}

template <typename T>
void put_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void drop_ids(cryptonote::block& b) {
  b.miner_tx.invalidate_hashes();
  b.invalidate_hashes();
}

}  // namespace

cryptonote::difficulty_type member_difficulty(const uint512_t& t) {
  const uint512_t d = (uint512_t(1) << 286) / (t + 1);
  return static_cast<cryptonote::difficulty_type>(d & ((uint512_t(1) << 128) - 1));
}

std::string target_text(const uint512_t& t) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < 64; ++i) text[63 - i] = digits[static_cast<unsigned>((t >> (4 * i)) & 0xF)];
  return text;
}

bool prepare_mining_work(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                         uint64_t requested_time, uint32_t mask, State& s, Round& round, uint64_t& round_time) {
  if (!valid_mask(mask) || blocks.size() != static_cast<std::size_t>(__builtin_popcount(mask))) return false;
  const crypto::hash parent = blocks.front().prev_id;
  if (!load_parent(db, parent, s)) return false;
  const uint64_t t = requested_time != 0 ? requested_time : std::max(s.last_time + 1, now);
  round_time = t;
  if (t > now + future_limit) return false;
  round = Round{};
  round.lane_mask = mask;
  for (uint32_t lane : lanes_of(mask)) round.proofs[lane] = Proof{t, 0, 0};
  if (t <= s.last_time || t > last_round_time || !check_times(s, round, t)) return false;
  for (cryptonote::block& b : blocks) {
    b.prev_id = parent;
    b.nonce = 0;
    b.timestamp = t;
    drop_ids(b);
  }
  return true;
}

bool mining_commitment(const cryptonote::block& b, uint64_t extra_length, uint32_t lane, const crypto::hash& parent,
                       uint64_t next_height, crypto::hash& commitment, std::string* why) {
  const std::vector<uint8_t>& extra = b.miner_tx.extra;
  if (extra_length > extra.size()) return refuse(why, "commitment: the tag lies past the coinbase extra");
  const uint64_t job_start = extra_length >= job_field_size ? extra_length - job_field_size : 0;
  const bool has_job = extra_length >= job_field_size && extra[job_start] == TX_EXTRA_NONCE &&
                       extra[job_start + 1] == job_size && std::memcmp(&extra[job_start + 2], "ZMB2", 4) == 0;
  if (!has_job) {
    commitment = block_commitment(b, extra_length);
    return true;
  }

  // A job binds only the RandomX member of a three-lane round, once receipts can count.
  uint64_t height = 0;
  if (lane != 2 || !generation_height(b, height) || height != next_height + 2 || next_height <= mana_start_height)
    return refuse(why, "commitment: a mana job stands outside the RandomX member of a three-lane round past height " +
                           std::to_string(mana_start_height));
  const std::string job(reinterpret_cast<const char*>(&extra[job_start + 2]), job_size);
  const crypto::hash bound = block_commitment(b, job_start);
  if (std::memcmp(bound.data, job.data() + 84, 32) != 0)
    return refuse(why, "commitment: the mana job is bound to another template");
  cryptonote::block portable;
  if (!portable_template(parent, next_height, b.timestamp, job, portable))
    return refuse(why, "commitment: the mana job's portable template cannot be built");
  commitment = block_commitment(portable, portable.miner_tx.extra.size());
  return true;
}

bool attach_mining_proofs(std::vector<cryptonote::block>& blocks, const Round& round, std::string* why) {
  const std::vector<uint32_t> lanes = lanes_of(round.lane_mask);
  if (!valid_mask(round.lane_mask) || blocks.size() != lanes.size())
    return refuse(why, "attach: lane mask " + std::to_string(round.lane_mask) + " does not fit " +
                           std::to_string(blocks.size()) + " members");
  crypto::hash prev = blocks.front().prev_id;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    cryptonote::block& b = blocks[k];
    const Proof& proof = round.proofs[lanes[k]];
    b.prev_id = prev;
    std::string tag(reinterpret_cast<const char*>(witness_magic), sizeof witness_magic);
    tag.push_back(static_cast<char>(round.lane_mask));
    tag.push_back(static_cast<char>(lanes[k]));
    put_le(tag, proof.proof_timestamp);
    put_le(tag, proof.nonce);
    put_le(tag, proof.extra_nonce);
    if (!add_extra_nonce_to_tx_extra(b.miner_tx.extra, tag))
      return refuse(why, "attach: member " + std::to_string(k) + "'s tag does not fit its coinbase extra");
    drop_ids(b);
    prev = get_block_hash(b);
  }
  return true;
}

mana_gate describe_gate(const State& s) {
  std::vector<uint512_t> sorted = s.randomx_difficulties;
  std::sort(sorted.begin(), sorted.end());
  const uint512_t median = sorted.empty() ? uint512_t(4) : sorted[(sorted.size() - 1) / 2];
  mana_gate g;
  g.difficulty = median.str();
  g.open = mana_gate_open(s);
  g.samples = static_cast<uint32_t>(sorted.size());
  g.last_round_chain_time = s.last_median;
  g.last_round_mask = s.last_mask;
  g.last_round_reduction = holiday_reduction(s.last_median);
  g.chain_time = median_time(s);
  g.next_round_reduction = holiday_reduction(g.chain_time);
  return g;
}

const char* receipt_status(const State& s, const CheckedClaim& claim) {
  const ManaAnchor& anchor = *claim.anchor;
  if (anchor.claimed.count(claim.id) != 0) return "confirmed";
  if (!anchor.open || s.anchors.empty() || !s.anchors.back().open) return "gate_closed";
  if ((anchor.month - s.first_month) / static_cast<int32_t>(months_per_cycle) != s.current_cycle)
    return "expired_cycle";
  return s.cycle_used < s.released ? "pending" : "exhausted";
}

}  // namespace detail

bool attach_submitted_mining_proofs(std::vector<cryptonote::block>& blocks, uint32_t mask,
                                    const std::vector<mining_solution>& solutions, bool independent, std::string* why) {
  const std::vector<uint32_t> lanes = detail::lanes_of(mask);
  if (!detail::valid_mask(mask) || blocks.size() != lanes.size() || solutions.size() != lanes.size())
    return detail::refuse(why, "attach: lane mask " + std::to_string(mask) + " does not fit " +
                                   std::to_string(blocks.size()) + " templates and " +
                                   std::to_string(solutions.size()) + " proofs");
  const crypto::hash parent = blocks.front().prev_id;
  const uint64_t t0 = blocks.front().timestamp;
  detail::Round round;
  round.lane_mask = mask;
  uint64_t latest = t0;
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    const cryptonote::block& b = blocks[k];
    const std::string member = "attach: member " + std::to_string(k);
    if (b.prev_id != parent) return detail::refuse(why, member + " has another parent than the first member");
    if (b.nonce != 0) return detail::refuse(why, member + " has header nonce " + std::to_string(b.nonce) + ", not 0");
    if (lanes[k] == 2 && solutions[k].extra_nonce != 0)
      return detail::refuse(why, member + " is on the randomx lane with a non-zero extra nonce");
    if (!independent && b.timestamp != t0)
      return detail::refuse(why, member + " has timestamp " + std::to_string(b.timestamp) +
                                     " without independent lane timing, the first member " + std::to_string(t0));
    const uint64_t proof_time = independent ? b.timestamp : t0;
    latest = std::max(latest, proof_time);
    round.proofs[lanes[k]] = detail::Proof{proof_time, solutions[k].nonce, solutions[k].extra_nonce};
  }
  if (independent)
    for (cryptonote::block& b : blocks) {
      b.timestamp = latest;
      detail::drop_ids(b);
    }
  return detail::attach_mining_proofs(blocks, round, why);
}

bool describe_mining_round(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                           uint32_t mask, std::vector<mining_member>& members,
                           const std::vector<std::string>& receipts) {
  cryptonote::db_rtxn_guard guard(&db);
  detail::State s;
  detail::Round round;
  uint64_t t = 0;
  if (!detail::prepare_mining_work(blocks, db, now, 0, mask, s, round, t)) return false;
  if (!add_mana_receipts(blocks, db, receipts)) return false;
  const uint32_t reduction = holiday_reduction(detail::median_time(s));
  const crypto::hash parent = blocks.front().prev_id;
  const std::vector<uint32_t> lanes = detail::lanes_of(mask);
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    mining_member m;
    m.lane = lanes[k];
    if (!detail::mining_commitment(blocks[k], blocks[k].miner_tx.extra.size(), m.lane, parent, s.next_height,
                                   m.commitment))
      return false;
    m.target = detail::target_text(detail::target_for(s, m.lane, reduction));
    members.push_back(std::move(m));
  }
  return true;
}

bool mine_regtest_round(std::vector<cryptonote::block>& blocks, cryptonote::BlockchainDB& db, uint64_t now,
                        uint32_t start_nonce, uint64_t requested_time, uint32_t mask) {
  cryptonote::db_rtxn_guard guard(&db);
  detail::State s;
  detail::Round round;
  uint64_t t = 0;
  if (!detail::prepare_mining_work(blocks, db, now, requested_time, mask, s, round, t)) return false;
  const crypto::hash seed = db.get_block_hash_from_height(0);
  const uint32_t reduction = holiday_reduction(detail::median_time(s));
  const crypto::hash parent = blocks.front().prev_id;
  const std::vector<uint32_t> lanes = detail::lanes_of(mask);
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    const uint32_t lane = lanes[k];
    crypto::hash commitment;
    if (!detail::mining_commitment(blocks[k], blocks[k].miner_tx.extra.size(), lane, parent, s.next_height, commitment))
      return false;
    const detail::lane_target target = detail::make_lane_target(detail::target_for(s, lane, reduction));
    detail::Proof& proof = round.proofs[lane];
    proof.nonce = start_nonce;
    // Only the nonce moves from attempt to attempt.
    detail::lane_work work = detail::make_lane_work(lane, proof, target, parent, commitment, seed);
    bool found = false;
    for (uint32_t attempt = 0; attempt < detail::regtest_attempts; ++attempt, ++proof.nonce)
      if (detail::meets_target(detail::proof_hash(work, proof.nonce), target)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return detail::attach_mining_proofs(blocks, round);
}

bool bind_mana_job(cryptonote::block& tmpl, cryptonote::BlockchainDB& db,
                   const cryptonote::account_public_address& payee, uint64_t units, uint64_t salt, uint64_t now,
                   uint8_t major_version, uint8_t minor_version, std::string& prefix, crypto::hash& digest,
                   cryptonote::block& portable) {
  if (units == 0) return false;
  cryptonote::db_rtxn_guard guard(&db);
  const uint64_t h = db.height();
  if (h <= detail::mana_start_height) return false;
  if (tmpl.prev_id != db.get_block_hash_from_height(h - 1)) return false;
  if (major_version < detail::mana_min_version || minor_version < major_version ||
      tmpl.major_version != major_version || tmpl.minor_version != minor_version)
    return false;
  if (tmpl.nonce != 0) return false;
  uint64_t height = 0;
  if (!detail::generation_height(tmpl, height) || height != h + 2) return false;
  if (tmpl.timestamp <= db.get_block_timestamp(h - 1) || tmpl.timestamp > now + detail::future_limit) return false;
  if (tmpl.miner_tx.vout.size() != 1 || tmpl.miner_tx.unlock_time != height + 60) return false;

  const crypto::hash c = detail::block_commitment(tmpl, tmpl.miner_tx.extra.size());
  std::string job = "ZMB2";
  job.append(reinterpret_cast<const char*>(&payee.spend_public_key), 32);
  job.append(reinterpret_cast<const char*>(&payee.view_public_key), 32);
  detail::put_le(job, units);
  detail::put_le(job, salt);
  job.append(c.data, 32);

  cryptonote::block built;
  if (!detail::portable_template(tmpl.prev_id, h, tmpl.timestamp, job, built)) return false;
  std::vector<uint8_t> extra = tmpl.miner_tx.extra;
  if (!add_extra_nonce_to_tx_extra(extra, job)) return false;
  tmpl.miner_tx.extra = std::move(extra);
  detail::drop_ids(tmpl);
  digest = detail::block_commitment(built, built.miner_tx.extra.size());
  portable = std::move(built);
  prefix = "ZMR2";
  prefix.append(tmpl.prev_id.data, 32);
  detail::put_le(prefix, tmpl.timestamp);
  prefix += job;
  return true;
}

bool add_mana_receipts(std::vector<cryptonote::block>& templates, cryptonote::BlockchainDB& db,
                       const std::vector<std::string>& receipts) {
  if (receipts.empty()) return true;
  if (templates.empty() || receipts.size() > detail::max_receipts) return false;
  for (std::size_t i = 1; i < receipts.size(); ++i)
    if (receipts[i] < receipts[i - 1]) return false;

  cryptonote::db_rtxn_guard guard(&db);
  cryptonote::block& first = templates.front();
  const crypto::hash anchor = first.prev_id;
  detail::State s;
  if (!detail::load_parent(db, anchor, s) || s.next_height <= detail::mana_start_height) return false;
  detail::enter_mana_anchor(s, anchor);
  detail::Payouts payouts;
  if (!detail::settle_claims(s, receipts, db.get_block_hash_from_height(0), first.timestamp, true, payouts))
    return false;
  for (const std::string& r : receipts)
    if (!add_extra_nonce_to_tx_extra(first.miner_tx.extra, r)) return false;
  if (!detail::apply_outputs(first, payouts, anchor, true)) return false;
  detail::drop_ids(first);
  return true;
}

bool read_mana_gate(cryptonote::BlockchainDB& db, const crypto::hash& tip, mana_gate& gate) {
  detail::State s;
  if (!detail::load_parent(db, tip, s)) return false;
  mana_gate g = detail::describe_gate(s);
  if (s.next_height > detail::mana_start_height) {
    detail::enter_mana_anchor(s, tip);
    g.month_used = s.month_used;
    g.cycle_used = s.cycle_used;
    g.released = s.released;
    g.cycle_month = s.cycle_month;
  }
  gate = std::move(g);
  return true;
}

bool check_mana_receipt(cryptonote::BlockchainDB& db, const std::string& receipt, uint64_t now, std::string& status,
                        crypto::hash& id) {
  cryptonote::db_rtxn_guard guard(&db);
  const uint64_t h = db.height();
  if (h <= detail::mana_start_height) return false;
  const crypto::hash tip = db.get_block_hash_from_height(h - 1);
  detail::State s;
  if (!detail::load_parent(db, tip, s)) return false;
  detail::enter_mana_anchor(s, tip);
  detail::Claim claim;
  detail::CheckedClaim checked;
  if (!detail::read_claim(receipt, claim)) return false;
  if (!detail::inspect_claim(s, claim, db.get_block_hash_from_height(0), now + detail::future_limit, true, checked))
    return false;
  id = checked.id;
  status = detail::receipt_status(s, checked);
  return true;
}

}  // namespace zeld_htp
}  // namespace cryptonote
