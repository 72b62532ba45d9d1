// The native chain writer: re-derives a validated block from its canonical
// transactions and stores it, with its policy state, in one write transaction.

#include "cryptonote_core/drav_native_chain_writer.h"

#include <lmdb.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/drav_claim_settlement.h"
#include "cryptonote_core/drav_staking_funding_view.h"
#include "cryptonote_core/hardfork.h"
#include "ringct/rctOps.h"

namespace cryptonote {
namespace drav_staking {

namespace {

using drav_policy::counters;
using drav_policy::policy_store;
using drav_policy::snapshot;

// Both the block's major version and, on the main network, the fork schedule have to equal this.
constexpr std::uint8_t native_version = 17;
constexpr std::uint64_t main_fork_height = 10000;
constexpr std::uint64_t unlock_window = 60;
constexpr std::size_t max_coinbase_extra = 1060;
// Marks a stake output in the stored output indices, in place of an ordinary index.
constexpr std::uint64_t stake_output_marker = 0xFFFFFFFFFFFFFFFFull;

const char* const amount_overflow = "Native storage amount overflow";
const char* const reward_mismatch = "Native storage coinbase reward/fee mismatch";

// Failures leave by exception, so the entry points below can abort or invalidate the transaction
// in one place.
void require(bool condition, const char* message) {
  if (!condition) throw DB_ERROR(message);
}

void add_checked(std::uint64_t& sum, std::uint64_t v) {
  require(!__builtin_add_overflow(sum, v, &sum), amount_overflow);
}

// Everything the writer hashes, weighs and stores is this form, never the caller's object.
transaction canonical(const transaction& tx) {
  transaction out;
  blobdata blob;
  if (!tx_to_blob(tx, blob) || !parse_and_validate_tx_from_blob(blobdata_ref{blob.data(), blob.size()}, out))
    throw DB_ERROR("Invalid native storage transaction encoding");
  return out;
}

using height_bytes = std::array<std::uint8_t, 8>;

// Most significant byte first, so that bytewise key order is also height order. Height 258 becomes
// six zero bytes, then 01 and 02.
height_bytes big_endian(std::uint64_t v) {
  height_bytes out;
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v & 0xff);
  return out;
}

// The configured genesis block costs a proof-of-work hash to rebuild, which
// would dominate every block: it is built once per network. False for a
// network without a configuration, left to the funding view to refuse.
bool configured_genesis(network_type nettype, crypto::hash& out) {
  // The arrays are indexed by network type, so the bound must be tested before the first access. A
  // new type numbered above FAKECHAIN is refused until this is raised.
  constexpr std::size_t networks = FAKECHAIN + 1;
  if (nettype >= networks) return false;
  static std::once_flag once[networks];
  static crypto::hash hashes[networks];
  static bool built[networks];
  // Catching inside the callback makes a failure final: call_once counts the call as done and
  // later callers get false without another attempt. An exception not derived from std::exception
  // would leave the flag unset and be tried again by the next caller.
  std::call_once(once[nettype], [nettype] {
    try {
      const network_config& config = get_config(nettype);
      block genesis;
      built[nettype] = generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce);
      if (built[nettype]) hashes[nettype] = get_block_hash(genesis);
    } catch (const std::exception&) {
      built[nettype] = false;
    }
  });
  if (!built[nettype]) return false;
  out = hashes[nettype];
  return true;
}

bool coinbase_shape_ok(const transaction& miner, std::uint64_t height) {
  if (miner.version != 2 || miner.vin.size() != 1) return false;
  const txin_gen* gen = boost::get<txin_gen>(&miner.vin[0]);
  // The range test comes before the addition, so height + unlock_window cannot wrap. A coinbase at
  // height 10000 must carry unlock_time 10060 exactly.
  return gen != nullptr && gen->height == height && height <= UINT64_MAX - unlock_window &&
         miner.unlock_time == height + unlock_window && !miner.vout.empty() && miner.signatures.empty() &&
         miner.rct_signatures.type == rct::RCTSigNull && miner.extra.size() <= max_coinbase_extra;
}

// The emission snapshot of the parent block. The last block before the
// native format has none yet: its legacy counters are written as one.
snapshot parent_snapshot(BlockchainLMDB& db, const policy_store& policy, MDB_txn* txn, std::uint64_t height,
                         const crypto::hash& tip, std::uint64_t parent_generated) {
  // Needs a height above 0, which write_block checks before calling.
  height_bytes parent_key = big_endian(height - 1);
  MDB_val key{parent_key.size(), parent_key.data()};
  snapshot parent;
  bool canonical_parent = false;
  if (policy.open) {
    MDB_val value;
    const int rc = mdb_get(txn, policy.states, &key, &value);
    if (rc != MDB_NOTFOUND) {
      drav_policy::db_check(rc, "Read DRAV emission snapshot");
      parent = drav_policy::decode_snapshot(value);
      // A record can exist at this height yet belong to a different block. It then does not count:
      // a pre-native parent has it overwritten, a native parent makes the write fail.
      canonical_parent = parent.block_hash == tip;
    }
  }
  const block parent_block = db.get_top_block();
  // From the native version on, the counters cannot be rebuilt from the generated total, so a
  // matching snapshot is required.
  if (parent_block.major_version >= native_version) {
    require(canonical_parent, "Missing canonical post-fork native storage counters");
  } else {
    // The legacy counters come from the stored record where the database has native features, and
    // otherwise are derived from the parent's generated coins.
    const counters legacy =
        db.native_features() ? db.get_block_drav_policy_counters(height - 1) : legacy_counters(parent_generated);
    if (canonical_parent) {
      require(parent.counters == legacy, "Inconsistent legacy parent counters");
    } else {
      // Written through the block's own transaction, so it disappears with the block if a later
      // check fails.
      parent = snapshot{tip, parent_block.prev_id, legacy};
      if (!policy.open) throw drav_policy::storage_error("DRAV policy tables are not open");
      std::vector<std::uint8_t> record = drav_policy::encode(parent);
      MDB_val value{record.size(), record.data()};
      drav_policy::db_check(mdb_put(txn, policy.states, &key, &value, 0), "Write DRAV emission snapshot");
    }
  }
  return parent;
}

}  // namespace

// Owns the whole transaction: it opens one, has write_block fill it, and commits or aborts. It
// refuses to run inside a batch, where aborting would also drop the caller's earlier work.
void native_chain_writer::store(BlockchainLMDB& db, network_type nettype, const block& blk,
                                const std::vector<transaction>& txs, std::uint64_t block_weight,
                                std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                                const difficulty_type& cumulative_difficulty) {
  require(nettype == FAKECHAIN, "Experimental native storage is restricted to isolated FAKECHAIN fixtures");
  require(!db.m_batch_in_progress && db.m_write_txn == nullptr,
          "Native storage requires its own non-batch transaction");
  // Stays outside the try block, since a failed start leaves nothing for the handler to abort.
  db.block_wtxn_start();
  try {
    write_block(db, nettype, blk, txs, block_weight, median_weight, long_term_block_weight, cumulative_difficulty,
                nullptr, 0);
    db.block_wtxn_stop();
  } catch (...) {
    // The null test covers an exception raised once the transaction is already gone.
    if (db.m_write_txn != nullptr) db.block_wtxn_abort();
    throw;
  }
}

// Passes no fork state and no mana, so it can succeed on FAKECHAIN alone, and write_block then
// insists that each transaction has native features.
void native_chain_writer::store_in_batch(BlockchainLMDB& db, network_type nettype, const block& blk,
                                         const std::vector<transaction>& txs, std::uint64_t block_weight,
                                         std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                                         const difficulty_type& cumulative_difficulty) {
  store_validated_in_batch(db, nettype, blk, txs, block_weight, median_weight, long_term_block_weight,
                           cumulative_difficulty, nullptr, 0);
}

void native_chain_writer::store_validated_in_batch(BlockchainLMDB& db, network_type nettype, const block& blk,
                                                   const std::vector<transaction>& txs, std::uint64_t block_weight,
                                                   std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                                                   const difficulty_type& cumulative_difficulty, HardFork* hardfork,
                                                   std::uint64_t mana_amount) {
  // FAKECHAIN is accepted at any height. MAINNET needs a HardFork object, a height of at least
  // 10000, and version 17 both as the ideal for this height and as the current one. Other networks
  // stay refused.
  bool scheduled = nettype == FAKECHAIN;
  if (nettype == MAINNET && hardfork != nullptr && db.height() >= main_fork_height)
    scheduled =
        hardfork->get_ideal_version(db.height()) == native_version && hardfork->get_current_version() == native_version;
  require(scheduled, "Native storage outside its scheduled network fork");
  // The open write transaction has to be the batch itself, or the block would not be committed
  // together with the caller's other blocks.
  require(db.m_batch_in_progress && db.m_write_txn != nullptr && db.m_write_txn.get() == db.m_batch_txn,
          "Native batch storage requires an active caller batch");
  // Has no matching stop on success: the block becomes durable when the caller commits the batch.
  db.block_wtxn_start();
  try {
    write_block(db, nettype, blk, txs, block_weight, median_weight, long_term_block_weight, cumulative_difficulty,
                hardfork, mana_amount);
  } catch (...) {
    // Part of the block may be in the batch already: only an abort may follow.
    if (db.m_write_txn != nullptr) db.m_write_txn->m_invalidated = true;
    throw;
  }
}

// Neither commits nor aborts the LMDB transaction; its two callers do. Many checks come after the
// first writes, from the parent snapshot onwards, so an exception from here must lead to the
// transaction being abandoned. The steps depend on their order: parent state, then canonical
// transactions, then the block hash, then emission, then storage.
void native_chain_writer::write_block(BlockchainLMDB& db, network_type nettype, const block& blk,
                                      const std::vector<transaction>& txs, std::uint64_t block_weight,
                                      std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                                      const difficulty_type& cumulative_difficulty, HardFork* hardfork,
                                      std::uint64_t mana_amount) {
  // A. Local copy and shape.
  block b = blk;
  require(b.major_version == native_version && b.tx_hashes.size() == txs.size(), "Invalid native storage block shape");
  // Read before anything is stored, so it is the new block's own height and height - 1 is the
  // parent.
  const std::uint64_t height = db.height();

  // B. Parent.
  crypto::hash tip;
  // One context serves the whole block, so its claims and deposits are judged at the same chain
  // time.
  context ctx;
  {
    chain_funding_view view(db);
    tip = view.tip();
    crypto::hash genesis;
    ctx = configured_genesis(nettype, genesis) ? view.candidate_context(nettype, native_version, genesis)
                                               : view.candidate_context(nettype, native_version);
    view.close();
  }
  // Just the current tip can be extended, so a block on another branch needs the chain rolled back
  // to its parent first.
  require(b.prev_id == tip, "Native storage parent mismatch");
  require(height > 0, "Missing native storage parent");
  require(mana_amount == 0 || db.native_features(), "Unexpected ZELD mana on another network");
  const std::uint64_t parent_generated = db.get_block_already_generated_coins(height - 1);

  // C. Parent snapshot.
  const policy_store& policy = db.m_drav_policy;
  // The policy tables are read and written through the same handle as the block tables, so both
  // commit or vanish together.
  MDB_txn* const txn = db.m_write_txn->m_txn;
  const snapshot parent = parent_snapshot(db, policy, txn, height, tip, parent_generated);

  // D. Canonical transactions, weight and coinbase.
  b.miner_tx = canonical(b.miner_tx);
  const transaction& miner = b.miner_tx;
  require(coinbase_shape_ok(miner, height), "Invalid native storage coinbase shape");
  // The coinbase counts towards the block's weight. With a coinbase of 1500 and transactions of
  // 2000 and 3000, block_weight must be exactly 6500.
  std::uint64_t weight = get_transaction_weight(miner);

  std::vector<transaction> canon;
  canon.reserve(txs.size());
  std::set<crypto::hash> seen;
  std::uint64_t fees = 0;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    canon.push_back(canonical(txs[i]));
    const transaction& c = canon.back();
    const crypto::hash id = get_transaction_hash(c);
    // Transactions must stand in the order of the block's hash list, and the set refuses a
    // repeated one. Without a HardFork object, ordinary transactions are refused as well.
    require(id == b.tx_hashes[i] && seen.insert(id).second && (hardfork != nullptr || has_native_features(c)),
            "Native storage transaction hash/type mismatch");
    add_checked(fees, get_tx_fee(c));
    add_checked(weight, get_transaction_weight(c));
  }
  require(block_weight == weight, "Incorrect canonical native block weight");
  require(median_weight <= static_cast<std::uint64_t>(INT64_MAX), "Native block weight limit overflow");
  std::uint64_t schedule_reward = 0;
  // This first call takes no drav counters and works from the coins mined before plus the premine.
  // Its result is held against the second reward computation further down, and its failure means
  // the block is too heavy.
  require(get_block_reward(median_weight, block_weight, parent.counters.original_mined + PREMINE_AMOUNT,
                           schedule_reward, native_version),
          "Native block exceeds the consensus weight limit");

  std::uint64_t paid_out = 0;
  for (const tx_out& out : miner.vout) {
    crypto::public_key key_out;
    const bool keyed = boost::get<txout_to_key>(&out.target) || boost::get<txout_to_tagged_key>(&out.target);
    // Zero amounts, unusable keys and targets other than the two key types are refused, so a
    // coinbase cannot open a stake.
    require(out.amount != 0 && keyed && get_output_public_key(out, key_out) && valid_owner(key_out),
            "Invalid native storage coinbase output");
    add_checked(paid_out, out.amount);
  }

  // E. Policy update and emission.
  b.invalidate_hashes();
  const crypto::hash block_hash = get_block_hash(b);
  // Starts from the parent's counters and gathers this block's changes in pending; parent stays
  // unchanged for the comparisons below.
  policy_store::update update(policy, txn, height, block_hash, tip, parent.counters);
  update.check_usable();
  counters& pending = update.pending.counters;
  // Taken before the subsidy is added: the block that brings original_mined to its maximum still
  // books its subsidy there, and safety_issued grows from the next block on.
  const bool tail = pending.original_mined == drav_policy::max_original_mined;
  std::uint64_t subsidy = 0;
  // The drav regime of the reward rule is the halving schedule; it refuses
  // counters out of bounds and a tail that would overflow.
  if (!drav_policy::counters_in_bounds(pending) ||
      !get_block_reward(median_weight, block_weight, 0, subsidy, native_version, &pending)) {
    update.reject();
    throw DB_ERROR(reward_mismatch);
  }
  (tail ? pending.safety_issued : pending.original_mined) += subsidy;

  // The payout has to match to the unit. A subsidy of 600, fees of 25 and no mana require outputs
  // of 625; paying less fails just as paying more does.
  std::uint64_t expected = subsidy;
  add_checked(expected, fees);
  add_checked(expected, mana_amount);
  require(paid_out == expected, reward_mismatch);
  // The two reward rules must agree until the original supply is exhausted. Once the parent is at
  // the maximum, the older schedule is no longer compared.
  require(parent.counters.original_mined == drav_policy::max_original_mined || schedule_reward == subsidy,
          "Native subsidy diverges from the existing original mining schedule");

  // F. Transactions.
  db.add_transaction_storage(block_hash, {miner, tx_to_blob(miner)}, nullptr, nullptr, false);
  // Coinbase outputs all count here, although their amounts are visible.
  std::uint64_t ring_outputs = miner.vout.size();
  const claim_origin_check origin = [&db](const crypto::hash& id, std::uint64_t index,
                                          const drav_policy::stored_lock& lock) {
    check_claim_origin(db, id, index, lock);
  };
  // Block order matters: each staking transaction is checked against the locks and counters left
  // by those before it, and is stored after it passes.
  for (const transaction& c : canon) {
    const bool staking = has_native_features(c);
    if (staking) {
      validation_status status;
      // Among staking transactions, version 3 is a claim and the rest are treated as deposits.
      if (c.version == 3) {
        claim_totals totals;
        status = validate_and_settle_claim(update, c, ctx, totals, origin);
      } else {
        // Opened anew for each deposit and closed before that deposit is stored, so no view spans
        // a write made by this loop.
        chain_funding_view view(db);
        const funding_ledger ledger = view.ledger();
        status = validate_and_reserve_deposit(update, c, ctx, ledger);
        view.close();
      }
      require(status == validation_status::valid, "Native storage transaction verification failed");
    }
    db.add_transaction_storage(block_hash, {c, tx_to_blob(c)}, nullptr, nullptr, staking);
    for (const tx_out& out : c.vout) {
      // Stake anchors are left out of the ring output count. A deposit with one anchor and two
      // other outputs adds 2; an ordinary transaction counts its outputs of amount 0 and skips
      // those with a visible amount.
      const bool counted = staking ? boost::get<txout_to_stake>(&out.target) == nullptr : out.amount == 0;
      if (counted) add_checked(ring_outputs, 1);
    }
  }
  // Also keeps the unsigned difference used for the generated total from wrapping.
  require(pending.staking_issued >= parent.counters.staking_issued, "Staking issuance decreased inside a block");

  // G. Block records, snapshot and fork state.
  std::uint64_t generated = 0;
  // With native features the total grows by this block's increments: a parent total of 1000, a
  // subsidy of 10, no mana and staking issuance rising from 50 to 53 give 1013. Otherwise it is
  // rebuilt from the premine and the counters. Fees and returned principal are not added, as those
  // coins exist already.
  if (db.native_features()) {
    generated = parent_generated;
    add_checked(generated, subsidy);
    add_checked(generated, mana_amount);
    add_checked(generated, pending.staking_issued - parent.counters.staking_issued);
  } else {
    generated = PREMINE_AMOUNT;
    add_checked(generated, pending.original_mined);
    add_checked(generated, pending.staking_issued);
    add_checked(generated, pending.safety_issued);
  }
  db.add_block_metadata(b, block_weight, long_term_block_weight, cumulative_difficulty, generated, ring_outputs,
                        block_hash, true);
  // Finishes the policy update inside the still open LMDB transaction; durability comes with the
  // caller's commit.
  update.commit();
  // Fork state moves last, after the other checks have passed. Without a HardFork object the
  // version is written for this height directly.
  if (hardfork != nullptr)
    require(hardfork->add(b, height), "Could not advance the offline hard-fork state");
  else
    db.set_hard_fork_version(height, native_version);
}

// Compares a stored lock with the deposit output it names. Disagreement means that two parts of
// the database contradict each other, so it throws instead of returning a rule code.
void native_chain_writer::check_claim_origin(const BlockchainLMDB& db, const crypto::hash& tx_hash, std::uint64_t index,
                                             const drav_policy::stored_lock& lock) {
  std::uint64_t tx_id = 0;
  // tx_exists must run first, because it fills the tx_id used for the index lookup at the end.
  require(db.tx_exists(tx_hash, tx_id) && db.get_tx_block_height(tx_hash) == lock.opened_height,
          "Stake lock does not match its transaction height");
  transaction tx;
  // The pruned form is enough, as the outputs and their commitments are what gets compared. Both
  // vectors are bounds-checked before index is used on them.
  require(db.get_pruned_tx(tx_hash, tx) && tx.version == 2 && index < tx.vout.size() &&
              index < tx.rct_signatures.outPk.size(),
          "Invalid stake origin transaction");
  const tx_out& out = tx.vout[index];
  const txout_to_stake* stake = boost::get<txout_to_stake>(&out.target);
  require(out.amount == 0 && stake != nullptr, "Stake origin is not a stake anchor");
  require(stake->principal == lock.principal && stake->term_days == lock.term_days && stake->key == lock.owner,
          "Stake lock differs from its transaction output");
  // zeroCommit uses a fixed, publicly known mask, so equality proves that the commitment hides
  // exactly the stated principal.
  require(rct::equalKeys(tx.rct_signatures.outPk[index].mask, rct::zeroCommit(stake->principal)),
          "Stake origin has an inconsistent commitment");
  // Asks for one transaction's indices and expects one entry per output. The stake's entry must be
  // the marker, or the anchor could also be addressed as an ordinary output.
  const std::vector<std::vector<std::uint64_t>> indices = db.get_tx_amount_output_indices(tx_id, 1);
  require(indices.size() == 1 && indices[0].size() == tx.vout.size() && indices[0][index] == stake_output_marker,
          "Stake origin is indexed as an ordinary output");
}

// Returns false when no lock is stored, but throws when one exists and contradicts the chain. It
// reads through the database's own accessor, not through a pending block update.
bool native_chain_writer::lookup_claim(const BlockchainLMDB& db, const crypto::hash& tx_hash, std::uint64_t index,
                                       stake_record& record) {
  drav_policy::stored_lock lock;
  if (!db.get_drav_stake_lock(outpoint(tx_hash, index), lock)) return false;
  check_claim_origin(db, tx_hash, index, lock);
  // Copies the same seven fields as the lookup in validate_and_settle_claim; a field added to
  // stake_record has to be filled in both places.
  record.owner = lock.owner;
  record.principal = lock.principal;
  record.reward = lock.agreed_reward;
  record.opened_at = lock.opened_at;
  record.unlock_at = lock.unlock_at;
  record.term_days = lock.term_days;
  record.settled = lock.settled;
  return true;
}

}  // namespace drav_staking
}  // namespace cryptonote
