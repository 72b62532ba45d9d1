// Chain-manager members that read the chain without changing it: output
// rules, RingCT expansion, block lookups and the plain store queries.

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/perf_timer.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/hex.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Answers questions about the chain, mostly by handing them to the store behind m_db and adding a
// lock, a fallback or an error log where the plain call is not enough. Two larger pieces stand
// apart: check_tx_outputs judges a transaction's outputs against a given fork version, and
// expand_transaction_2 fills in RingCT fields that follow from the prefix hash, the inputs and the
// ring keys. Block lookups try the main chain first and then the alternative blocks. Methods
// ending in _unlocked do not take the chain lock, while their namesakes take it and then call
// them. The txpool wrappers near the end also write pool records through the same store.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Transactions of the chain's history that predate the type 4 cut-off.
constexpr const char* grandfathered_txids[] = {
    "c5151944f0583097ba0c88cd0f43e7fabb3881278aa2f73b3b0a007c5d34e910",
    "6f2f117cde6fbcf8d4a6ef8974fcac744726574ac38cf25d3322c996b21edd4c",
};

// An entry counts only if to_buffer reports success and the decoded bytes equal txid, so a string
// that does not decode is skipped and cannot match.
bool is_grandfathered(const crypto::hash& txid) {
  for (const char* hex : grandfathered_txids) {
    crypto::hash h{};
    if (tesso::from_hex::to_buffer(tesso::as_mut_byte_span(h), hex) && h == txid) return true;
  }
  return false;
}

// The message of the first range-proof or type gate the transaction fails;
// empty when it passes them all.
std::string failed_rct_gate(const transaction& tx, std::uint8_t hf_version) {
  // The gates run in order and the first failure supplies the logged text. Their strict bounds
  // leave one version of overlap at a change: at version 10 both type 3 and type 4 pass, while
  // version 9 refuses type 4 and version 11 refuses type 3. Turning a < into <= would remove that
  // overlap.
  const std::uint8_t type = tx.rct_signatures.type;
  const rct::rctSigPrunable& p = tx.rct_signatures.p;
  // Looks at the proofs as well as the type, so bulletproofs attached to a transaction of some
  // other type are refused too.
  if (hf_version < 8 && (rct::is_rct_bulletproof(type) || !p.bulletproofs.empty()))
    return "Bulletproofs are not allowed before v8";
  if (hf_version > 8 && rct::is_rct_borromean(type)) return "Borromean range proofs are not allowed after v8";
  if (hf_version < 10 && type == rct::RCTSigBulletproof2) return "Ringct type 4 is not allowed before v10";
  if (hf_version > 10 && type == rct::RCTSigBulletproof) return "Ringct type 3 is not allowed from v11";
  if (hf_version < 13 && type == rct::RCTSigCLSAG) return "Ringct type 5 is not allowed before v13";
  // The comparison is numeric and covers type 4 and everything below it, so it depends on the
  // order of the type constants. The hash is computed only here, for old types after version 13. A
  // listed id gets past this gate alone; the gates below still apply to it.
  if (hf_version > 13 && type <= rct::RCTSigBulletproof2) {
    const crypto::hash txid = get_transaction_hash(tx);
    if (!is_grandfathered(txid)) return "Ringct type " + std::to_string(type) + " is not allowed from v14";
    MDEBUG("Grandfathering cryptonote::get_transaction_hash(tx) in");
  }
  if (hf_version < 15 && (type == rct::RCTSigBulletproofPlus || !p.bulletproofs_plus.empty()))
    return "Bulletproofs plus are not allowed before v15";
  if (hf_version > 15 && rct::is_rct_bulletproof(type)) return "Bulletproof range proofs are not allowed after v15";
  return {};
}

template <class T>
rct::key to_rct_key(const T& v) {
  // The copy takes raw bytes from a type that shares nothing with rct::key but its size. With a T
  // of another size the memcpy could read past v or cut it short, so such a T must not compile.
  static_assert(sizeof(T) == sizeof(rct::key), "32-byte values only");
  rct::key k;
  std::memcpy(k.bytes, &v, sizeof(k.bytes));
  return k;
}

}  // namespace

// Stops at the first broken rule and sets tvc.invalid_output before returning false, so the caller
// can tell the reason from other verification failures. The amount loops come before the RingCT
// gates, which may have to hash the transaction.
bool Blockchain::check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  // Staking outputs and claims are the native chain writer's to judge.
  if (drav_staking::has_native_features(tx)) {
    tvc.invalid_output = true;
    return false;
  }
  MTRACE("Blockchain::check_tx_outputs");

  // One amount that fails the decomposition test refuses the whole transaction. Version 1
  // transactions are held to this from fork version 2 on; below that their amounts pass unchecked.
  if (hf_version >= 2 && tx.version == 1) {
    for (const tx_out& o : tx.vout) {
      if (!is_valid_decomposed_amount(o.amount)) {
        tvc.invalid_output = true;
        return false;
      }
    }
  }
  // RingCT hides amounts in commitments, so the clear amount field has to be zero. A single
  // nonzero output is enough to refuse the transaction.
  if (hf_version >= 3 && tx.version >= 2) {
    for (const tx_out& o : tx.vout) {
      if (o.amount != 0) {
        tvc.invalid_output = true;
        return false;
      }
    }
  }
  // Version 1 transactions carry no RingCT signature, so there is no type or range proof for the
  // gates to judge.
  if (tx.version >= 2) {
    const std::string failure = failed_rct_gate(tx, hf_version);
    if (!failure.empty()) {
      MCERROR("verify", failure);
      tvc.invalid_output = true;
      return false;
    }
  }
  if (!check_output_types(tx, hf_version)) {
    tvc.invalid_output = true;
    return false;
  }
  return true;
}

// Changes tx in place: message, then rings, then key images. pubkeys holds one ring per input. On
// false some fields may already be overwritten, so the transaction must not be verified then.
// Unless it is pruned, its inputs must all be txin_to_key, because boost::get throws on another
// kind.
bool Blockchain::expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                      const std::vector<std::vector<rct::ctkey>>& pubkeys) {
  PERF_TIMER(expand_transaction_2);
  if (tx.version != 2) {
    MERROR("Transaction version is not 2");
    return false;
  }
  rct::rctSig& rv = tx.rct_signatures;
  // The signatures are made over the prefix hash, so this ties them to the inputs and outputs of
  // this very transaction.
  rv.message = to_rct_key(tx_prefix_hash);

  const std::uint8_t type = rv.type;
  if (type == rct::RCTSigFull) {
    // The first ring sets the number of rows below, so it has to exist and have members before its
    // size is used.
    if (pubkeys.empty() || pubkeys[0].empty()) {
      MERROR("empty pubkeys");
      return false;
    }
    // Member-major: row m holds the m-th member of every input.
    rv.mixRing.resize(pubkeys[0].size());
    // resize keeps rows that were there before. Without the clearing, expanding the same
    // transaction twice would append the new keys behind the old ones.
    for (rct::ctkeyV& row : rv.mixRing) row.clear();
    for (std::size_t n = 0; n < pubkeys.size(); ++n) {
      // A ring longer than the first would write past the last row: with a first ring of 3 and a
      // second of 4, m = 3 would address a fourth row that does not exist.
      if (pubkeys[n].size() > pubkeys[0].size()) {
        MERROR("More inputs that first ring");
        return false;
      }
      // Two inputs with rings of 3 end up as three rows of two keys, the second key in a row
      // belonging to the second input.
      for (std::size_t m = 0; m < pubkeys[n].size(); ++m) rv.mixRing[m].push_back(pubkeys[n][m]);
    }
  } else if (type >= rct::RCTSigSimple && type <= rct::RCTSigBulletproofPlus) {
    if (pubkeys.empty() || pubkeys[0].empty()) {
      MERROR("empty pubkeys");
      return false;
    }
    // Here the layout is input-major, the transpose of the full type's: two inputs with rings of 3
    // give two rows of three keys. assign replaces a row's old content, so no clearing is needed.
    rv.mixRing.resize(pubkeys.size());
    for (std::size_t n = 0; n < pubkeys.size(); ++n) rv.mixRing[n].assign(pubkeys[n].begin(), pubkeys[n].end());
  } else {
    MERROR("Unsupported rct tx type: " + std::string(1, static_cast<char>(type)));
    return false;
  }

  // A pruned transaction carries no signatures to fill.
  if (tx.pruned) return true;
  rct::rctSigPrunable& p = rv.p;
  const std::size_t inputs = tx.vin.size();
  if (type == rct::RCTSigFull) {
    // The full type has one signature over all inputs together, so a single MG holds the key
    // images of all of them, in input order.
    p.MGs.resize(1);
    p.MGs[0].II.resize(inputs);
    for (std::size_t n = 0; n < inputs; ++n) p.MGs[0].II[n] = to_rct_key(boost::get<txin_to_key>(tx.vin[n]).k_image);
  } else if (type <= rct::RCTSigBulletproof2) {
    // The number of signatures came with the transaction and may not fit its inputs. It is
    // compared before the loop indexes MGs by input.
    if (p.MGs.size() != inputs) {
      MERROR("Bad MGs size");
      return false;
    }
    for (std::size_t n = 0; n < inputs; ++n) {
      // A signature of these types covers one input, so it gets exactly one key image.
      p.MGs[n].II.resize(1);
      p.MGs[n].II[0] = to_rct_key(boost::get<txin_to_key>(tx.vin[n]).k_image);
    }
  } else {
    // Only types above 4 get here, since unsupported ones were turned away while the rings were
    // built. They carry one CLSAG per input, and again the count is compared before indexing.
    if (p.CLSAGs.size() != inputs) {
      MERROR("Bad CLSAGs size");
      return false;
    }
    for (std::size_t n = 0; n < inputs; ++n) p.CLSAGs[n].I = to_rct_key(boost::get<txin_to_key>(tx.vin[n]).k_image);
  }
  return true;
}

bool Blockchain::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const {
  MTRACE("Blockchain::get_block_by_hash");
  tools::lock_guard lock(m_chain_lock);
  return get_block_by_hash_unlocked(h, blk, orphan);
}

// Returns false only when the hash is in neither the main chain nor the alternative blocks,
// leaving blk and *orphan untouched. orphan may be null; otherwise it tells a main-chain block
// (false) from an alternative one (true). Other store errors are logged and thrown on.
bool Blockchain::get_block_by_hash_unlocked(const crypto::hash& h, block& blk, bool* orphan) const {
  try {
    blk = m_db->get_block(h);
    if (orphan) *orphan = false;
    return true;
  } catch (const BLOCK_DNE&) {
    blobdata blob;
    if (!m_db->get_alt_block(h, nullptr, &blob)) return false;
    if (!parse_and_validate_block_from_blob(blob, blk)) {
      MERROR("Found block " << h << " in alt chain, but failed to parse it");
      // Thrown inside a handler, so the catch clauses below do not see it and it goes straight to
      // the caller.
      throw std::runtime_error("Found block in alt chain, but failed to parse it");
    }
    if (orphan) *orphan = true;
    return true;
  } catch (const std::exception& e) {
    MERROR("Something went wrong fetching block by hash: " << e.what());
    throw;
  } catch (...) {
    MERROR("Something went wrong fetching block hash by hash");
    throw;
  }
}

// A height the chain does not have gives null_hash instead of an exception, so callers must be
// ready for that value. Other store errors still throw.
crypto::hash Blockchain::get_block_id_by_height(std::uint64_t height) const {
  MTRACE("Blockchain::get_block_id_by_height");
  try {
    return m_db->get_block_hash_from_height(height);
  } catch (const BLOCK_DNE&) {
    return crypto::null_hash;
  } catch (const std::exception& e) {
    MERROR("Something went wrong fetching block hash by height: " << e.what());
    throw;
  } catch (...) {
    MERROR("Something went wrong fetching block hash by height");
    throw;
  }
}

// Heights covered by the running batch are answered from m_batch_blocks, the rest from the store.
// With a batch starting at 100 and 20 blocks long, heights 100 to 119 map to entries 0 to 19,
// while 99 and 120 go to the store.
crypto::hash Blockchain::get_pending_block_id_by_height(std::uint64_t height) const {
  // Unsigned: a first height of 0 means no batch.
  if (m_batch_start_height - 1 < height && height - m_batch_start_height < m_batch_block_count && m_batch_blocks)
    return (*m_batch_blocks)[height - m_batch_start_height].hash;
  return get_block_id_by_height(height);
}

// where may be null. On a hit it receives 0 for the main chain, 1 for an alternative block and 2
// for a known invalid one; when nothing is found it keeps its old value.
bool Blockchain::have_block_unlocked(const crypto::hash& id, int* where) const {
  MTRACE("Blockchain::have_block_unlocked");
  if (m_db->block_exists(id)) {
    MDEBUG("block " << id << " found in main chain");
    if (where) *where = 0;
    return true;
  }
  if (m_db->get_alt_block(id, nullptr, nullptr)) {
    MDEBUG("block " << id << " found in alternative chains");
    if (where) *where = 1;
    return true;
  }
  // Its own lock, not the chain's: this query does not wait for a chain write.
  tools::lock_guard records(m_invalid_blocks_lock);
  if (m_invalid_blocks.count(id)) {
    MDEBUG("block " << id << " found in m_invalid_blocks");
    if (where) *where = 2;
    return true;
  }
  return false;
}

bool Blockchain::have_block(const crypto::hash& id, int* where) const {
  MTRACE("Blockchain::have_block");
  tools::lock_guard lock(m_chain_lock);
  return have_block_unlocked(id, where);
}

bool Blockchain::have_tx(const crypto::hash& id) const {
  MTRACE("Blockchain::have_tx");
  return m_db->tx_exists(id);
}

bool Blockchain::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const {
  MTRACE("Blockchain::have_tx_keyimg_as_spent");
  return m_db->has_key_image(key_im);
}

std::uint64_t Blockchain::get_current_blockchain_height() const {
  MTRACE("Blockchain::get_current_blockchain_height");
  return m_db->height();
}

crypto::hash Blockchain::get_tail_id() const {
  MTRACE("Blockchain::get_tail_id");
  return m_db->top_block_hash();
}

crypto::hash Blockchain::get_tail_id(std::uint64_t& height) const {
  MTRACE("Blockchain::get_tail_id");
  // One value, without the chain lock: the store publishes the top each
  // commit leaves, so a long read holding the lock holds up no question for it.
  const BlockchainDB::chain_tip tip = m_db->current_tip();
  // The tip's height counts blocks, while the caller gets the top block's own height: 500 blocks
  // give 499. An empty chain would wrap around to the largest value, so at least the genesis block
  // must be there.
  height = tip.height - 1;
  return tip.top;
}

std::size_t Blockchain::get_total_transactions() const {
  MTRACE("Blockchain::get_total_transactions");
  return m_db->get_tx_count();
}

std::size_t Blockchain::get_alternative_blocks_count() const {
  MTRACE("Blockchain::get_alternative_blocks_count");
  tools::lock_guard lock(m_chain_lock);
  return m_db->get_alt_block_count();
}

// This and the other walks below run the callback inside the store's iteration and take no chain
// lock of their own.
bool Blockchain::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const {
  return m_db->for_all_key_images(f);
}

bool Blockchain::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                  std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const {
  return m_db->for_blocks_range(h1, h2, f);
}

bool Blockchain::for_all_transactions(std::function<bool(const crypto::hash&, const cryptonote::transaction&)> f,
                                      bool pruned) const {
  return m_db->for_all_transactions(f, pruned);
}

bool Blockchain::for_all_outputs(
    std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)> f)
    const {
  return m_db->for_all_outputs(f);
}

bool Blockchain::for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const {
  return m_db->for_all_outputs(amount, f);
}

// Pool records live in the same store as the chain. The pool wrappers from here on take no lock
// and open no transaction themselves.
void Blockchain::add_txpool_tx(const crypto::hash& txid, const blobdata& blob, const txpool_tx_meta_t& meta) {
  m_db->add_txpool_tx(txid, blobdata_ref(blob), meta);
}

void Blockchain::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) {
  m_db->update_txpool_tx(txid, meta);
}

void Blockchain::remove_txpool_tx(const crypto::hash& txid) { m_db->remove_txpool_tx(txid); }

bool Blockchain::txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const {
  return m_db->txpool_has_tx(txid, tx_category);
}

// Without include_sensitive only the broadcasted category is counted, so the result can be smaller
// than the number of records held.
std::uint64_t Blockchain::get_txpool_tx_count(bool include_sensitive) const {
  return m_db->get_txpool_tx_count(include_sensitive ? relay_category::all : relay_category::broadcasted);
}

bool Blockchain::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const {
  return m_db->get_txpool_tx_meta(txid, meta);
}

bool Blockchain::get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const {
  return m_db->get_txpool_tx_blob(txid, bd, tx_category);
}

blobdata Blockchain::get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const {
  return m_db->get_txpool_tx_blob(txid, tx_category);
}

bool Blockchain::for_all_txpool_txes(
    std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob,
    relay_category tx_category) const {
  return m_db->for_all_txpool_txes(f, include_blob, tx_category);
}

bool Blockchain::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) {
  return m_db->txpool_tx_matches_category(tx_hash, category);
}

}  // namespace cryptonote
