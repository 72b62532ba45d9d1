// Parsing and rendering stored pool rows for the read-only queries.

#include "cryptonote_core/tx_pool_rows.h"

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/json_text.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {
namespace pool_rows {

bool parse(const blobdata_ref& blob, bool pruned, const crypto::hash& txid, transaction& tx) {
  // The pruned flag must match how the row was stored, since it alone picks the parser and nothing
  // here inspects the blob to decide.
  const bool parsed =
      pruned ? parse_and_validate_tx_base_from_blob(blob, tx) : parse_and_validate_tx_from_blob(blob, tx);
  if (!parsed) {
    MERROR("Failed to parse tx from txpool");
    return false;
  }
  // The id comes from the caller and is not recomputed from the blob, so txid must be the key this
  // row was stored under.
  tx.set_hash(txid);
  return true;
}

std::string json_text(transaction& tx, bool pruned) {
  if (!pruned) return obj_to_json_str(tx);
  pruned_transaction base(tx);
  return obj_to_json_str(base);
}

}  // namespace pool_rows
}  // namespace cryptonote
