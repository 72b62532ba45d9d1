/*
 * Makes sample transactions and blocks from a seeded generator, serialises them and keeps the
 * blobs beside the ids. tx() yields the full and the pruned blob of a transaction; block() makes
 * its transactions first, lists their ids in the block and then seals it; chain() hands each
 * sealed id to the next block as its parent. Whoever changes a block afterwards must call seal()
 * again, or blob and id still describe the old block.
 */
#pragma once
// Real transaction and block blobs for the sync tests: linked chains whose
// miner inputs carry their heights, and transactions in full and pruned form.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_basic/tx_samples.h"

namespace syncsamples {

struct sample_tx {
  cryptonote::transaction tx;
  std::string blob;
  crypto::hash id{};
  crypto::hash prunable_hash{};
  std::string pruned_blob;

  // The hash stays null because a full blob already contains the prunable part.
  cryptonote::tx_blob_entry full_entry() const { return {blob, crypto::null_hash}; }
  cryptonote::tx_blob_entry pruned_entry() const { return {pruned_blob, prunable_hash}; }
};

struct sample_block {
  cryptonote::block b;
  std::string blob;
  crypto::hash id{};
  std::uint64_t height = 0;
  std::vector<sample_tx> txs;

  cryptonote::block_complete_entry entry() const {
    cryptonote::block_complete_entry e;
    e.block = blob;
    for (const sample_tx& t : txs) e.txs.push_back(t.full_entry());
    return e;
  }
  // The weight is the caller's and is not computed or checked here, so a test may pass one that
  // does not fit the block.
  cryptonote::block_complete_entry pruned_entry(std::uint64_t weight) const {
    cryptonote::block_complete_entry e;
    e.pruned = true;
    e.block = blob;
    e.block_weight = weight;
    for (const sample_tx& t : txs) e.txs.push_back(t.pruned_entry());
    return e;
  }
};

class chain_maker {
 public:
  explicit chain_maker(std::uint32_t seed) : m_(seed) {}

  sample_tx tx(std::size_t inputs = 1) {
    sample_tx t;
    t.tx = m_.rct(rct::RCTSigBulletproofPlus, inputs, 2, 4);
    t.blob = cryptonote::tx_to_blob(t.tx);
    cryptonote::transaction parsed;
    // Fills in the id from the blob itself and stops at once if the sample would not parse.
    if (!cryptonote::parse_and_validate_tx_from_blob(t.blob, parsed, t.id))
      throw std::logic_error("a sample transaction does not parse");
    t.prunable_hash = cryptonote::get_transaction_prunable_hash(parsed);
    cryptonote::transaction base;
    // Reads only the part before the prunable data, so writing the result out again gives the
    // pruned blob.
    if (!cryptonote::parse_and_validate_tx_base_from_blob(t.blob, base))
      throw std::logic_error("a sample transaction's base does not parse");
    t.pruned_blob = cryptonote::tx_to_blob(base);
    // Keeps the parsed transaction, so that tx and blob agree.
    t.tx = std::move(parsed);
    return t;
  }

  // A block at `height` on top of `prev` naming `txs` transactions.
  sample_block block(const crypto::hash& prev, std::uint64_t height, std::size_t txs) {
    sample_block s;
    s.b = m_.block(0);
    s.b.prev_id = prev;
    s.b.miner_tx = m_.miner_tx(height);
    s.height = height;
    for (std::size_t i = 0; i < txs; ++i) {
      s.txs.push_back(tx());
      s.b.tx_hashes.push_back(s.txs.back().id);
    }
    // Has to come last: the id covers the parent, the miner transaction and the transaction ids
    // set above.
    seal(s);
    return s;
  }

  // Blocks first_height.. on top of `prev`, each with `txs` transactions.
  std::vector<sample_block> chain(crypto::hash prev, std::uint64_t first_height, std::size_t count,
                                  std::size_t txs = 0) {
    std::vector<sample_block> out;
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back(block(prev, first_height + i, txs));
      prev = out.back().id;
    }
    return out;
  }

  // Blob and id again after the block was changed.
  static void seal(sample_block& s) {
    s.blob = cryptonote::block_to_blob(s.b);
    // The block caches its hash; without this the next line could return the id from before the
    // change.
    s.b.invalidate_hashes();
    s.id = cryptonote::get_block_hash(s.b);
  }

  samples::maker& maker() { return m_; }

 private:
  samples::maker m_;
};

}  // namespace syncsamples
