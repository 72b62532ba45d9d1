/*
 * Clips the view before the hex conversion, so the work stays bounded however long the blob is.
 */
#include "cryptonote_protocol/blob_text.h"

#include "tesso/hex.h"
#include "tesso/span.h"

namespace cryptonote {

std::string blob_text(std::string_view blob) {
  const std::size_t shown = blob.size() <= blob_text_bytes ? blob.size() : blob_text_bytes;
  std::string out =
      tesso::to_hex::string(tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), shown));
  // A 100-byte blob gives 128 hex digits, then "... (100 bytes)".
  if (shown < blob.size()) out += "... (" + std::to_string(blob.size()) + " bytes)";
  return out;
}

}  // namespace cryptonote
