// What the pool tells RPC and ZMQ clients: details of single transactions, the
// incremental pool view, statistics with the age histogram, the fee backlog
// and the whole-pool listings with the key images they spend.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "common/perf_timer.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_pool_rows.h"
#include "tesso/hex.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"
#include "tesso/span.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Builds the pool's reports from its stored rows and, where rows alone are not enough, from the
// in-memory indices. Methods that read those indices hold the pool lock and then the chain lock,
// and open a read guard on the database so that counts, rows and blobs agree. Methods handed a
// BlockchainDB use only that database and take neither lock. get_pool_info joins the two kinds:
// begin_read_with_changes copies the change log and opens the snapshot under the locks, then
// read_pool_info does the slow reading after they are released. The sensitive flag decides which
// rows are shown and whether their times are filled in.
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

using pool_rows::visible;

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(platform::wall_clock_seconds()); }

// Hex of the object's bytes as they lie in memory, so T has to be a plain fixed-size type such as
// a hash or key image.
template <typename T>
std::string hex_text(const T& pod) {
  return tesso::to_hex::string(tesso::as_byte_span(pod));
}

// Seconds since receipt for the histogram; the current second counts as 1,
// and so does a receipt the clock has not reached yet, which would otherwise
// wrap and land outside every bin.
std::uint64_t histogram_age(std::uint64_t receive_time, std::uint64_t now) {
  return receive_time < now ? now - receive_time : 1;
}

// A stem row keeps the future end of its embargo in last_relayed_time, so the value is not a relay
// time and is shown as 0 even to callers who may see sensitive data.
std::uint64_t shown_relay_time(const txpool_tx_meta_t& meta, bool include_sensitive) {
  return include_sensitive && !meta.is_stem ? meta.last_relayed_time : 0;
}

}  // namespace

// The pool lock has to last through the call to read_stored_info, because the cached transaction
// is passed as a pointer into m_parsed_block_txs. A cache hit saves the parse; the blob is still
// read, for its size.
bool tx_memory_pool::get_transaction_info(const crypto::hash& txid, tx_details& td, bool include_sensitive_data,
                                          bool include_blob) const {
  PERF_TIMER(get_transaction_info);
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  const auto cached = m_parsed_block_txs.find(txid);
  return read_stored_info(m_chain.get_db(), txid, td, include_sensitive_data, include_blob,
                          cached != m_parsed_block_txs.end() ? &cached->second : nullptr);
}

// Fills td from the row and blob of one transaction, using only the database it is given, so it
// can run without the pool lock. When parsed is not null it is copied instead of parsing the blob.
// An exception from the store is logged and becomes false; td is meaningful only when the result
// is true.
bool tx_memory_pool::read_stored_info(BlockchainDB& db, const crypto::hash& txid, tx_details& td,
                                      bool include_sensitive_data, bool include_blob, const transaction* parsed) {
  try {
    // Only reads, so a store that takes no writes still answers.
    db_rtxn_guard reads(&db);
    txpool_tx_meta_t meta;
    if (!db.get_txpool_tx_meta(txid, meta)) {
      MDEBUG("Failed to find tx in txpool: " << txid);
      return false;
    }
    // A hidden transaction gives the same false as an unknown one, so the result does not tell the
    // caller that it exists.
    if (!include_sensitive_data && !matches_category(meta.get_relay_method(), relay_category::broadcasted))
      return false;
    blobdata blob = db.get_txpool_tx_blob(txid, relay_category::all);
    if (parsed != nullptr) {
      td.tx = *parsed;
    } else {
      td.tx = transaction{};
      if (!pool_rows::parse(blob, meta.pruned, txid, td.tx)) return false;
    }
    td.blob_size = blob.size();
    td.weight = meta.weight;
    td.fee = meta.fee;
    td.max_used_block_id = meta.max_used_block_id;
    td.max_used_block_height = meta.max_used_block_height;
    td.kept_by_block = meta.kept_by_block != 0;
    td.last_failed_height = meta.last_failed_height;
    td.last_failed_id = meta.last_failed_id;
    // The receive time is blanked to 0 for callers without sensitive access, while fee, weight and
    // the flags are given to both.
    td.receive_time = include_sensitive_data ? static_cast<std::time_t>(meta.receive_time) : 0;
    td.last_relayed_time = static_cast<std::time_t>(shown_relay_time(meta, include_sensitive_data));
    td.relayed = meta.relayed != 0;
    td.do_not_relay = meta.do_not_relay != 0;
    td.double_spend_seen = meta.double_spend_seen != 0;
    // Moving the blob out has to come last, since its size and the parse above still need it.
    if (include_blob) td.tx_blob = std::move(blob);
    return true;
  } catch (const std::exception& e) {
    MERROR("Failed to get tx from txpool: " << e.what());
    return false;
  }
}

// The result can be shorter than txids: unknown, hidden or unreadable transactions are left out,
// so entries must be matched by hash and not by position. The return value is true even then.
bool tx_memory_pool::get_transactions_info(const std::vector<crypto::hash>& txids,
                                           std::vector<std::pair<crypto::hash, tx_details>>& txs,
                                           bool include_sensitive_data) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  txs.clear();
  for (const crypto::hash& txid : txids) {
    tx_details details;
    // This call takes both locks and a read guard again while they are held here, so all three
    // must allow nesting on one thread.
    if (get_transaction_info(txid, details, include_sensitive_data, true)) txs.emplace_back(txid, std::move(details));
  }
  return true;
}

// Lock-free counterpart of get_transactions_info, with the same skipping. Without a read guard of
// its own around the loop, it shows one state of the pool only if the caller holds one, as
// read_pool_info does.
void tx_memory_pool::read_stored_infos(BlockchainDB& db, const std::vector<crypto::hash>& txids,
                                       std::vector<std::pair<crypto::hash, tx_details>>& txs,
                                       bool include_sensitive_data) {
  txs.clear();
  for (const crypto::hash& txid : txids) {
    tx_details details;
    if (read_stored_info(db, txid, details, include_sensitive_data, true)) txs.emplace_back(txid, std::move(details));
  }
}

// Collects key images by parsing each visible row instead of using m_key_image_spenders, which
// would need the pool lock. Images are added to what the set already holds, and rows that do not
// parse are passed over.
bool tx_memory_pool::read_stored_key_images(BlockchainDB& db, bool include_sensitive_data,
                                            std::unordered_set<crypto::key_image>& images) {
  db_rtxn_guard reads(&db);
  return db.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        transaction tx;
        if (blob == nullptr || !pool_rows::parse(*blob, meta.pruned, txid, tx)) return true;
        for (const txin_variant& in : tx.vin)
          if (const auto* key = boost::get<txin_to_key>(&in)) images.insert(key->k_image);
        return true;
      },
      true, visible(include_sensitive_data));
}

bool tx_memory_pool::get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                                   std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                                   std::vector<crypto::hash>& remaining_added_txids,
                                   std::vector<crypto::hash>& removed_txs, bool& incremental) const {
  // Declared out here so that the read transaction outlives the locks: begin_read_with_changes
  // fills it, and it stays open until this method returns, keeping the rows at the state that
  // matches the copied change log.
  std::optional<db_rtxn_guard> read;
  change_log changes;
  begin_read_with_changes(start_time, include_sensitive, read, changes);
  incremental = changes.incremental;
  read_pool_info(m_chain.get_db(), changes, include_sensitive, max_tx_count, added_txs, remaining_added_txids,
                 removed_txs);
  return true;
}

void tx_memory_pool::begin_read_with_changes(std::time_t start_time, bool include_sensitive,
                                             std::optional<db_rtxn_guard>& read, change_log& changes) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // Opened while both locks are held, so no pool change can slip in between the snapshot and the
  // copies of the logs below.
  read.emplace(&m_chain.get_db());
  // The history is complete only from the later of the two tracking starts on.
  changes.incremental = start_time != 0 && m_added_tracking_start != 0 && m_removed_tracking_start != 0 &&
                        start_time > std::max(m_added_tracking_start, m_removed_tracking_start);
  changes.added.clear();
  changes.removed.clear();
  if (!changes.incremental) return;
  // Hidden transactions are copied too; read_stored_info filters them later by their rows. Removed
  // ones may have no row left to ask, so their log entries carry the sensitive mark and are
  // filtered here.
  for (const auto& added : m_added_times)
    if (added.second >= start_time) changes.added.push_back(added.first);
  for (auto it = m_removed_log.lower_bound(start_time); it != m_removed_log.end(); ++it)
    if (include_sensitive || !it->second.sensitive) changes.removed.push_back(it->second.txid);
}

void tx_memory_pool::read_pool_info(BlockchainDB& db, const change_log& changes, bool include_sensitive,
                                    std::size_t max_tx_count,
                                    std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                                    std::vector<crypto::hash>& remaining_added_txids,
                                    std::vector<crypto::hash>& removed_txs) {
  added_txs.clear();
  remaining_added_txids.clear();
  removed_txs.clear();
  db_rtxn_guard reads(&db);
  if (changes.incremental) {
    // Details are read for the full list before it is cut, so the hashes that spill over are
    // already limited to visible transactions. With five readable entries and a limit of three,
    // the last two are given as hashes only.
    read_stored_infos(db, changes.added, added_txs, include_sensitive);
    if (added_txs.size() > max_tx_count) {
      remaining_added_txids.reserve(added_txs.size() - max_tx_count);
      for (std::size_t i = max_tx_count; i < added_txs.size(); ++i) remaining_added_txids.push_back(added_txs[i].first);
      added_txs.erase(added_txs.begin() + static_cast<std::ptrdiff_t>(max_tx_count), added_txs.end());
    }
    removed_txs = changes.removed;
    return;
  }
  MDEBUG("Giving back the whole pool");
  std::vector<crypto::hash> txids;
  db.for_all_txpool_txes(
      [&txids](const crypto::hash& txid, const txpool_tx_meta_t&, const blobdata_ref*) {
        txids.push_back(txid);
        return true;
      },
      false, visible(include_sensitive));
  // Here the walk has filtered the hashes already, so the list is cut first and blobs are read
  // only for those that stay. removed_txs stays empty, as a full listing replaces what the client
  // had.
  if (txids.size() > max_tx_count) {
    remaining_added_txids.assign(txids.begin() + static_cast<std::ptrdiff_t>(max_tx_count), txids.end());
    txids.resize(max_tx_count);
  }
  read_stored_infos(db, txids, added_txs, include_sensitive);
}

// Adds to stats without resetting it, so the caller must pass a zeroed struct; in bytes_min and
// oldest a 0 stands for not set yet. Sums and age groups come from one walk, and the histogram is
// then built from the groups.
void tx_memory_pool::get_transaction_stats(txpool_stats& stats, bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  const std::uint64_t now = now_seconds();
  stats.txs_total = static_cast<std::uint32_t>(m_chain.get_txpool_tx_count(include_sensitive));
  std::vector<std::uint32_t> weights;
  weights.reserve(stats.txs_total);
  // Keyed by age and thus sorted from youngest to oldest, which the search for the cut below
  // relies on. Transactions of equal age share a group and are never split between bins.
  std::map<std::uint64_t, txpool_histo> age_groups;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        weights.push_back(static_cast<std::uint32_t>(meta.weight));
        stats.bytes_total += meta.weight;
        if (stats.bytes_min == 0 || meta.weight < stats.bytes_min)
          stats.bytes_min = static_cast<std::uint32_t>(meta.weight);
        if (meta.weight > stats.bytes_max) stats.bytes_max = static_cast<std::uint32_t>(meta.weight);
        if (!meta.relayed) ++stats.num_not_relayed;
        stats.fee_total += meta.fee;
        if (stats.oldest == 0 || meta.receive_time < stats.oldest) stats.oldest = meta.receive_time;
        // The first test keeps a receive time ahead of the clock from wrapping into a huge age.
        if (meta.receive_time < now && now - meta.receive_time > 600) ++stats.num_10m;
        if (meta.last_failed_height) ++stats.num_failing;
        txpool_histo& group = age_groups[histogram_age(meta.receive_time, now)];
        ++group.txs;
        group.bytes += meta.weight;
        if (meta.double_spend_seen) ++stats.num_double_spends;
        return true;
      },
      false, visible(include_sensitive));
  stats.bytes_med = tesso::misc_utils::median(weights);
  // An age spread needs at least two transactions; with fewer, the histogram fields are left as
  // the caller passed them.
  if (stats.txs_total <= 1 || age_groups.empty()) return;

  const auto add_to = [&stats](std::size_t bin, const txpool_histo& group) {
    stats.histo[bin].txs += group.txs;
    stats.histo[bin].bytes += group.bytes;
  };
  // From 50 transactions on, the oldest two per cent or more get the last bin.
  const auto cut_count = static_cast<std::uint64_t>(stats.txs_total * 0.02);
  if (cut_count >= 1) {
    auto cut = age_groups.end();
    std::uint64_t counted = 0;
    // Steps from the oldest group towards younger ones until enough transactions are counted. With
    // a cut_count of 2, one transaction aged 900 and three aged 800, the cut lands on 800. If it
    // gets as far as the youngest group, the whole pool goes into the last bin.
    do {
      --cut;
      if (cut == age_groups.begin()) break;
      counted += cut->second.txs;
    } while (counted < cut_count);
    stats.histo_98pc = cut->first;
    stats.histo.resize(10);
    const std::uint64_t divisor = stats.histo_98pc ? stats.histo_98pc : 1;
    // Ages below the cut spread over bins 0 to 8. With a cut at 90, age 1 gives 8 / 90 = 0 and age
    // 89 gives 800 / 90 = 8. Ages start at 1, so the subtraction cannot wrap.
    for (auto it = age_groups.begin(); it != cut; ++it) add_to((it->first * 9 - 1) / divisor, it->second);
    for (auto it = cut; it != age_groups.end(); ++it) add_to(9, it->second);
  } else {
    // Zero marks that no oldest share was split off and the bins cover the full range of ages.
    stats.histo_98pc = 0;
    const std::uint64_t bins = std::min<std::uint64_t>(stats.txs_total, 10);
    stats.histo.resize(bins);
    // Every age is at most this span: the oldest receipt is the largest age.
    const std::uint64_t span = stats.oldest < now ? now - stats.oldest : 1;
    // Subtracting 1 keeps the largest age inside the last bin. With 4 bins and a span of 100, age
    // 25 gives 99 / 100 = 0, age 26 gives 1, and age 100 gives 399 / 100 = 3, where 400 / 100
    // would be past the end.
    for (const auto& group : age_groups) add_to((group.first * bins - 1) / span, group.second);
  }
}

// Appends one entry per visible row to what backlog already holds, in the order of the walk and
// not by fee.
void tx_memory_pool::get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  const std::uint64_t now = now_seconds();
  backlog.reserve(backlog.size() + m_chain.get_txpool_tx_count(include_sensitive));
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        backlog.push_back({meta.weight, meta.fee, tx_backlog_time_in_pool(meta.receive_time, now)});
        return true;
      },
      false, visible(include_sensitive));
}

// Appends to both lists. Transactions come from the stored rows and key images from
// m_key_image_spenders, which is why the pool lock is held to the end and not only for the walk.
bool tx_memory_pool::get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                          std::vector<spent_key_image_info>& key_image_infos,
                                                          bool include_sensitive_data) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  const relay_category category = visible(include_sensitive_data);
  const std::uint64_t count = m_chain.get_txpool_tx_count(include_sensitive_data);
  tx_infos.reserve(tx_infos.size() + count);
  key_image_infos.reserve(key_image_infos.size() + count);
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        tx_info info;
        info.id_hash = hex_text(txid);
        info.tx_blob.assign(blob->data(), blob->size());
        transaction tx;
        // A row that does not parse is dropped from the listing and the walk goes on, so the list
        // can be shorter than the count reserved for.
        if (!pool_rows::parse(*blob, meta.pruned, txid, tx)) return true;
        info.tx_json = pool_rows::json_text(tx, meta.pruned);
        info.blob_size = blob->size();
        info.weight = meta.weight;
        info.fee = meta.fee;
        info.max_used_block_id_hash = hex_text(meta.max_used_block_id);
        info.max_used_block_height = meta.max_used_block_height;
        info.kept_by_block = meta.kept_by_block != 0;
        info.last_failed_height = meta.last_failed_height;
        info.last_failed_id_hash = hex_text(meta.last_failed_id);
        info.receive_time = include_sensitive_data ? meta.receive_time : 0;
        info.relayed = meta.relayed != 0;
        info.last_relayed_time = shown_relay_time(meta, include_sensitive_data);
        info.do_not_relay = meta.do_not_relay != 0;
        info.double_spend_seen = meta.double_spend_seen != 0;
        tx_infos.push_back(std::move(info));
        return true;
      },
      true, category);

  for (const auto& spent : m_key_image_spenders) {
    spent_key_image_info info;
    info.id_hash = hex_text(spent.first);
    // An image may have several spenders, and each is checked on its own. An image whose spenders
    // are all hidden is left out, since listing it would reveal that such a transaction exists.
    for (const crypto::hash& txid : spent.second)
      if (m_chain.txpool_tx_matches_category(txid, category)) info.txs_hashes.push_back(hex_text(txid));
    if (!info.txs_hashes.empty()) key_image_infos.push_back(std::move(info));
  }
  return true;
}

bool tx_memory_pool::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                                      rpc::key_images_with_tx_hashes& key_image_infos,
                                      bool include_sensitive_data) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  // One snapshot of the pool's rows for the whole report.
  db_rtxn_guard snapshot(&m_chain.get_db());
  // Counts with false to fit the broadcasted rows walked below, whatever the caller's flag says.
  const std::uint64_t count = m_chain.get_txpool_tx_count(false);
  tx_infos.reserve(tx_infos.size() + count);
  key_image_infos.reserve(key_image_infos.size() + count);
  // This listing only ever shows what was broadcast; the flag decides the times.
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        rpc::tx_in_pool info;
        // Parses straight into the entry, which is dropped with the rest of info if the blob
        // cannot be read.
        if (!pool_rows::parse(*blob, meta.pruned, txid, info.tx)) return true;
        info.tx_hash = txid;
        info.blob_size = blob->size();
        info.weight = meta.weight;
        info.fee = meta.fee;
        info.max_used_block_hash = meta.max_used_block_id;
        info.max_used_block_height = meta.max_used_block_height;
        info.kept_by_block = meta.kept_by_block != 0;
        info.last_failed_block_hash = meta.last_failed_id;
        info.last_failed_block_height = meta.last_failed_height;
        info.receive_time = include_sensitive_data ? meta.receive_time : 0;
        info.last_relayed_time = shown_relay_time(meta, include_sensitive_data);
        info.relayed = meta.relayed != 0;
        info.do_not_relay = meta.do_not_relay != 0;
        info.double_spend_seen = meta.double_spend_seen != 0;
        tx_infos.push_back(std::move(info));
        return true;
      },
      true, relay_category::broadcasted);

  for (const auto& spent : m_key_image_spenders) {
    std::vector<crypto::hash> spenders;
    for (const crypto::hash& txid : spent.second)
      if (m_chain.txpool_tx_matches_category(txid, relay_category::broadcasted)) spenders.push_back(txid);
    // Assigns by key, so an image already in the caller's map gets its list replaced, while
    // tx_infos is only appended to.
    if (!spenders.empty()) key_image_infos[spent.first] = std::move(spenders);
  }
  return true;
}

}  // namespace cryptonote
