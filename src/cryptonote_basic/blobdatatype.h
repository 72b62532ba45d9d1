#pragma once
// Serialized blocks and transactions.

#include <string>
#include <string_view>

namespace cryptonote {

// The bytes of a serialized block or transaction.
typedef std::string blobdata;
// A view of such bytes; a blobdata converts to it.
typedef std::string_view blobdata_ref;

}  // namespace cryptonote
