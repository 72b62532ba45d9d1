/*
 * Checks deposits that open stakes and claims that pay them back, and builds and signs the message
 * a claim is authorized by. A deposit check turns stake outputs into lock candidates with their
 * rewards; a claim check looks each stake up again, recomputes its terms and balances what is paid
 * against what is due. Signing and claim validation share claim_message, so a change to its layout
 * invalidates existing signatures. Everything is judged against the context passed in, and the
 * first failed test decides the status.
 */
#include "cryptonote_basic/drav_staking.h"

#include <cstring>
#include <limits>
#include <set>

#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "ringct/rctOps.h"

namespace cryptonote {
namespace drav_staking {

namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
constexpr char claim_domain[] = "DRAV:stake-claim:v1";  // the terminating zero is part of the tag
constexpr std::size_t claim_message_size = 101;

bool valid_context(const context& ctx) {
  // The range test comes first so that get_config is never asked about a value beyond FAKECHAIN. A
  // default-constructed context fails on its zero genesis.
  if (ctx.nettype > FAKECHAIN) return false;
  static const crypto::hash zero{};
  if (ctx.genesis == zero) return false;
  return ctx.network_id == get_config(ctx.nettype).network_id;
}

// The reward of a well-formed stake: a term on offer, a non-zero principal and
// reward, and a total that fits 64 bits.
bool stake_terms(std::uint64_t term_days, std::uint64_t principal, std::uint64_t& reward) {
  const std::uint64_t rate = stake_rate_bps(term_days);
  if (rate == 0 || principal == 0) return false;
  // Small principals can round down to no reward: at 100 basis points, 99 gives 0 and is refused,
  // while 150 gives 1.
  reward = stake_reward(principal, rate);
  return reward != 0 && principal <= max_u64 - reward;
}

bool add(std::uint64_t& sum, std::uint64_t v) {
  // Compares before adding, so on overflow the sum keeps its old value.
  if (sum > max_u64 - v) return false;
  sum += v;
  return true;
}

}  // namespace

bool valid_owner(const crypto::public_key& key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data);
  // The identity would pass the subgroup test below, so it has to be excluded separately.
  if (std::memcmp(bytes, rct::I.bytes, 32) == 0) return false;
  ge_p3 point;
  if (!rct::toPointCheckOrder(&point, bytes)) return false;
  // Encoding the decoded point again and comparing rejects bytes that decode to a point without
  // being its canonical form, so a key has one accepted spelling.
  unsigned char encoded[32];
  ge_p3_tobytes(encoded, &point);
  return std::memcmp(encoded, bytes, 32) == 0;
}

stake_outpoint outpoint(const crypto::hash& tx_hash, std::uint64_t output_index) {
  stake_outpoint out{};
  std::memcpy(out.data(), tx_hash.data, 32);
  // Index 258 puts 1 in byte 38 and 2 in byte 39. With the high byte first, the outpoints of one
  // transaction sort by output index.
  for (int i = 0; i < 8; ++i) out[32 + i] = static_cast<std::uint8_t>(output_index >> (56 - 8 * i));
  return out;
}

context make_context(network_type nettype, const crypto::hash& genesis, std::uint8_t hf_version,
                     std::uint64_t chain_time) {
  context ctx;
  ctx.nettype = nettype;
  // Taken from the configuration so that it matches the comparison in valid_context.
  ctx.network_id = get_config(nettype).network_id;
  ctx.genesis = genesis;
  ctx.hf_version = hf_version;
  ctx.chain_time = chain_time;
  return ctx;
}

validation_status validate_deposit_outputs(const transaction& tx, const context& ctx, std::uint64_t reserve,
                                           std::vector<lock_candidate>& candidates) {
  using vs = validation_status;
  if (ctx.hf_version < first_staking_version) return vs::inactive;
  if (!valid_context(ctx)) return vs::malformed;
  const rct::rctSig& rv = tx.rct_signatures;
  // Equal sizes of outPk and vout are what allow outPk[i] to be read for each output below.
  if (tx.version != 2 || tx.pruned || tx.unlock_time != 0 || tx.vin.empty() || rv.type != rct::RCTSigBulletproofPlus ||
      rv.outPk.size() != tx.vout.size() || reserve > max_staking_reserve)
    return vs::malformed;
  for (const txin_variant& in : tx.vin)
    if (!boost::get<txin_to_key>(&in)) return vs::malformed;
  if (tx.vout.empty()) return vs::malformed;

  // Candidates collect in a local list and are moved out at the end, so a failure halfway leaves
  // the caller's list as it was.
  std::vector<lock_candidate> found;
  std::uint64_t reward_sum = 0;
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    const tx_out& out = tx.vout[i];
    // Amounts must be zero here because a RingCT output carries its value in the commitment; a
    // stake states it in principal instead.
    if (out.amount != 0) return vs::malformed;
    if (const auto* stake = boost::get<txout_to_stake>(&out.target)) {
      std::uint64_t reward = 0;
      if (!stake_terms(stake->term_days, stake->principal, reward)) return vs::malformed;
      if (!valid_owner(stake->key)) return vs::invalid_key;
      // The principal is public: the commitment must carry mask one.
      if (!(rv.outPk[i].mask == rct::zeroCommit(stake->principal))) return vs::invalid_commitment;
      if (!add(reward_sum, reward)) return vs::amount_overflow;
      // The limit applies to the running total of this deposit: with a reserve of 250, three
      // rewards of 100 fail at the third.
      if (reward_sum > reserve) return vs::reserve_exceeded;
      found.push_back({i, stake->key, stake->principal, reward, stake->term_days});
    } else if (const auto* tagged = boost::get<txout_to_tagged_key>(&out.target)) {
      if (!valid_owner(tagged->key)) return vs::invalid_key;
    } else {
      return vs::malformed;
    }
  }
  // Only stake outputs are counted; tagged-key outputs may accompany them but cannot make a
  // deposit alone.
  if (found.empty() || found.size() > max_stake_outputs) return vs::malformed;
  candidates = std::move(found);
  return vs::valid;
}

bool claim_message(const transaction& tx, const context& ctx, crypto::hash& out) {
  if (!valid_context(ctx) || ctx.hf_version < first_staking_version || tx.version != 3 || tx.vin.empty() ||
      tx.vin.size() > max_stake_inputs)
    return false;
  // Copies just the prefix part, so blanking the signatures does not touch the caller's
  // transaction.
  transaction_prefix blank = tx;
  for (txin_variant& in : blank.vin) {
    auto* claim = boost::get<txin_from_stake>(&in);
    if (!claim) return false;
    // A signature cannot cover itself. Blanking all of them gives every input the same message, so
    // inputs can be signed in any order without upsetting earlier signatures.
    claim->authorization = crypto::signature{};
  }
  const crypto::hash prefix_hash = get_transaction_prefix_hash(blank);

  unsigned char message[claim_message_size];
  static_assert(sizeof claim_domain == 20, "the tag and its zero byte");
  std::memcpy(message, claim_domain, 20);
  // The parts fill 20 + 1 + 16 + 32 + 32 = 101 bytes without gaps. Network and genesis are
  // included so that a signature made for one chain does not verify on another.
  message[20] = static_cast<unsigned char>(ctx.nettype);
  std::memcpy(message + 21, ctx.network_id.data, 16);
  std::memcpy(message + 37, ctx.genesis.data, 32);
  std::memcpy(message + 69, prefix_hash.data, 32);
  out = crypto::cn_fast_hash(message, sizeof message);
  return true;
}

bool sign_claim_input(transaction& tx, std::uint64_t index, const context& ctx, const crypto::public_key& owner,
                      const crypto::secret_key& secret) {
  if (index >= tx.vin.size()) return false;
  auto* claim = boost::get<txin_from_stake>(&tx.vin[index]);
  if (!claim || !valid_owner(owner)) return false;
  crypto::public_key derived;
  // Catches a secret that does not belong to the owner key before anything is written.
  if (!crypto::crypto_ops::secret_key_to_public_key(secret, derived) || !(derived == owner)) return false;
  crypto::hash message;
  if (!claim_message(tx, ctx, message)) return false;
  crypto::crypto_ops::generate_signature(message, owner, secret, claim->authorization);
  // The authorization is part of the transaction's inputs, so hashes cached before signing no
  // longer describe it.
  tx.invalidate_hashes();
  return true;
}

validation_status validate_claim(const transaction& tx, const context& ctx, const stake_lookup& lookup,
                                 claim_totals& totals) {
  using vs = validation_status;
  if (ctx.hf_version < first_staking_version) return vs::inactive;
  crypto::hash message;
  // claim_message is evaluated last and also rejects inputs that are not stake claims. The one
  // message it yields serves for every signature in the loop below.
  if (!valid_context(ctx) || !lookup || tx.version != 3 || tx.pruned || tx.unlock_time != 0 || !tx.signatures.empty() ||
      tx.rct_signatures.type != rct::RCTSigNull || tx.vin.empty() || tx.vin.size() > max_stake_inputs ||
      tx.vout.empty() || tx.vout.size() > max_stake_outputs || tx.extra.size() > max_staking_extra ||
      !claim_message(tx, ctx, message))
    return vs::malformed;

  std::uint64_t paid = 0;
  for (const tx_out& out : tx.vout) {
    if (out.amount == 0) return vs::malformed;
    const auto* tagged = boost::get<txout_to_tagged_key>(&out.target);
    if (!tagged) return vs::malformed;
    if (!valid_owner(tagged->key)) return vs::invalid_key;
    if (!add(paid, out.amount)) return vs::amount_overflow;
  }
  // The fee counts as paid, so outputs plus fee must together match what the stakes release.
  if (!add(paid, tx.staking_fee)) return vs::amount_overflow;

  std::uint64_t principal_sum = 0;
  std::uint64_t reward_sum = 0;
  std::set<stake_outpoint> claimed;
  for (const txin_variant& in : tx.vin) {
    const auto* claim = boost::get<txin_from_stake>(&in);
    if (!claim) return vs::malformed;
    // Without this, naming one stake twice would count its principal twice, since the lookup
    // reports it unsettled both times.
    if (!claimed.insert(outpoint(claim->transaction_id, claim->output_index)).second) return vs::malformed;
    stake_record record;
    if (!lookup(claim->transaction_id, claim->output_index, record)) return vs::stake_missing;
    if (record.settled) return vs::stake_settled;
    std::uint64_t reward = 0;
    // The reward is recomputed from the stored term and principal, so a record that disagrees with
    // the current rates is refused rather than paid.
    if (!stake_terms(record.term_days, record.principal, reward) || reward != record.reward) return vs::ledger_invalid;
    const std::uint64_t term_seconds = std::uint64_t{record.term_days} * seconds_per_day;
    // The first half keeps the addition from wrapping. A 30-day stake must unlock exactly 2592000
    // seconds after it opened.
    if (record.opened_at > max_u64 - term_seconds || record.opened_at + term_seconds != record.unlock_at)
      return vs::ledger_invalid;
    if (ctx.chain_time < record.opened_at) return vs::stake_not_open;
    if (!valid_owner(record.owner)) return vs::invalid_key;
    if (!crypto::crypto_ops::check_signature(message, record.owner, claim->authorization)) return vs::invalid_signature;
    if (!add(principal_sum, record.principal)) return vs::amount_overflow;
    // An early claim is allowed but returns the principal alone; the reward is due from the unlock
    // second itself.
    if (ctx.chain_time >= record.unlock_at && !add(reward_sum, record.reward)) return vs::amount_overflow;
  }
  std::uint64_t due = principal_sum;
  if (!add(due, reward_sum)) return vs::amount_overflow;
  // The match is exact in both directions. A principal of 10000 at 30 days needs 10000 before
  // unlock and 10100 from then on, so a claim built for the early amount becomes unbalanced once
  // the stake matures.
  if (paid != due) return vs::unbalanced;
  totals = claim_totals{principal_sum, reward_sum, tx.staking_fee};
  return vs::valid;
}

}  // namespace drav_staking
}  // namespace cryptonote
