// Read-only pool queries: presence, blobs, counts, ids, parsed transactions,
// key-image spends, the complement a peer lacks and the console listing.

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_pool_rows.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Answers questions about the pool without changing it. Each query holds the pool lock and then
// the chain lock for its whole run, so the rows and the in-memory key image index are read
// together. Most answers come from a walk over the stored rows with a callback that returns true
// to go on to the next row. The relay category passed along decides which transactions a caller
// gets to see.
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

using pool_rows::visible;

// Orders hashes by their raw bytes. Sorting and searching in get_complement must both use this
// same order.
bool hash_less(const crypto::hash& a, const crypto::hash& b) { return std::memcmp(a.data, b.data, sizeof(a.data)) < 0; }

const char* flag_text(bool on) { return on ? "T" : "F"; }

}  // namespace

// A transaction stored under a relay method outside tx_category is reported as absent.
bool tx_memory_pool::have_tx(const crypto::hash& id, relay_category tx_category) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  return m_chain.txpool_has_tx(id, tx_category);
}

bool tx_memory_pool::get_transaction(const crypto::hash& h, blobdata& txblob, relay_category tx_category) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  return m_chain.get_txpool_tx_blob(h, txblob, tx_category);
}

std::size_t tx_memory_pool::get_transactions_count(bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  return static_cast<std::size_t>(m_chain.get_txpool_tx_count(include_sensitive));
}

// Appends to txs and keeps what the caller already has there.
void tx_memory_pool::get_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // The count and the walk from one snapshot.
  db_rtxn_guard snapshot(&m_chain.get_db());
  // The existing size is added because reserve takes a total: 10 entries held and 5 in the pool
  // need room for 15.
  txs.reserve(txs.size() + m_chain.get_txpool_tx_count(include_sensitive));
  m_chain.for_all_txpool_txes(
      [&txs](const crypto::hash& txid, const txpool_tx_meta_t&, const blobdata_ref*) {
        txs.push_back(txid);
        return true;
      },
      false, visible(include_sensitive));
}

// Appends parsed transactions, leaving out rows that fail to parse, so the result may be shorter
// than the pool count.
void tx_memory_pool::get_transactions(std::vector<transaction>& txs, bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  txs.reserve(txs.size() + m_chain.get_txpool_tx_count(include_sensitive));
  m_chain.for_all_txpool_txes(
      [&txs](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        transaction tx;
        // The walk below asks for blobs, which is what allows the pointer to be dereferenced here.
        // The pruned flag has to go along because it tells the parser which form the blob has.
        if (pool_rows::parse(*blob, meta.pruned, txid, tx)) txs.push_back(std::move(tx));
        return true;
      },
      true, visible(include_sensitive));
}

// Answers by position: spent[i] belongs to key_images[i], and duplicates in the request each get
// their own answer. Earlier contents of spent are discarded.
bool tx_memory_pool::check_for_key_images(const std::vector<crypto::key_image>& key_images,
                                          std::vector<bool>& spent) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  spent.clear();
  spent.reserve(key_images.size());
  for (const crypto::key_image& image : key_images) {
    // One broadcast spender is enough. An image whose spenders all lie outside that category is
    // reported as unspent, so the reply does not reveal a transaction that has not been broadcast.
    bool is_spent = false;
    const auto spenders = m_key_image_spenders.find(image);
    if (spenders != m_key_image_spenders.end())
      for (const crypto::hash& txid : spenders->second)
        is_spent = m_chain.txpool_tx_matches_category(txid, relay_category::broadcasted) || is_spent;
    spent.push_back(is_spent);
  }
  return true;
}

// Collects blobs of public transactions whose ids are not in hashes. If the pool holds A, B and C
// and the peer names B, the blobs of A and C are appended. The list is taken by value because it
// gets sorted here.
bool tx_memory_pool::get_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One sort lets each row be looked up by binary search instead of a scan through the whole list.
  std::sort(hashes.begin(), hashes.end(), hash_less);
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref*) REQUIRES(m_chain.chain_lock()) {
        const relay_method method = meta.get_relay_method();
        // Narrows the walk further to these two relay methods; rows with any other method are
        // passed over.
        if (method != relay_method::fluff && method != relay_method::block) return true;
        if (std::binary_search(hashes.begin(), hashes.end(), txid, hash_less)) return true;
        // Blobs are fetched one at a time, only for rows the peer lacks. A failed fetch is logged
        // and skipped, so one bad row does not cost the peer the rest.
        try {
          blobdata blob;
          if (m_chain.get_txpool_tx_blob(txid, blob, relay_category::broadcasted))
            txes.push_back(std::move(blob));
          else
            MERROR("Failed to get blob for txpool transaction " << txid);
        } catch (const std::exception& e) {
          MERROR("Failed to get blob for txpool transaction " << txid << ": " << e.what());
        }
        return true;
      },
      false, relay_category::broadcasted);
  return true;
}

// Lists every row whatever its relay category, so the text can include transactions not yet
// broadcast.
std::string tx_memory_pool::print_pool(bool short_format) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  std::stringstream ss;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        ss << "id: " << txid << std::endl;
        if (!short_format) {
          transaction tx;
          // Returning true moves on to the next row. A row that fails to parse shows only its id
          // line.
          if (!pool_rows::parse(*blob, meta.pruned, txid, tx)) return true;
          ss << pool_rows::json_text(tx, meta.pruned) << std::endl;
        }
        // The short format walks without blobs, so the size is printed as a dash and the blob
        // pointer is not touched.
        ss << "blob_size: " << (short_format ? std::string("-") : std::to_string(blob->size())) << std::endl
           << "weight: " << meta.weight << std::endl
           << "fee: " << print_money(meta.fee) << std::endl
           << "kept_by_block: " << flag_text(meta.kept_by_block) << std::endl
           << "is_local: " << flag_text(meta.is_local) << std::endl
           << "double_spend_seen: " << flag_text(meta.double_spend_seen) << std::endl
           << "max_used_block_height: " << meta.max_used_block_height << std::endl
           << "max_used_block_id: " << meta.max_used_block_id << std::endl
           << "last_failed_height: " << meta.last_failed_height << std::endl
           << "last_failed_id: " << meta.last_failed_id << std::endl;
        return true;
      },
      !short_format, relay_category::all);
  return ss.str();
}

}  // namespace cryptonote
