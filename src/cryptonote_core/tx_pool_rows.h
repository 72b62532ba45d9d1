#pragma once
// Reading stored pool rows back, shared by the pool's read-only queries.

#include <string>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "crypto/hash.h"

namespace cryptonote {
namespace pool_rows {

// Without sensitive data a caller sees only what was broadcast.
inline relay_category visible(bool include_sensitive) {
  return include_sensitive ? relay_category::all : relay_category::broadcasted;
}

// Pruned rows hold only the base part of the transaction. Logs and returns
// false when the blob does not parse; on success the id is cached.
bool parse(const blobdata_ref& blob, bool pruned, const crypto::hash& txid, transaction& tx);

// JSON text of a parsed row; a pruned one is written without its prunable part.
std::string json_text(transaction& tx, bool pruned);

}  // namespace pool_rows
}  // namespace cryptonote
