// Transaction and block blobs: any input is refused or read without a crash, and
// a blob that reads writes back to the very same bytes. The one other form the
// chain accepts is a varint cut by the end of the blob, read as the bits it has:
// that blob writes back the value's shortest form, which then stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "serialization/binary_archive.h"
#include "quiet_logs.h"

namespace {
template <typename Rewrite>
void same_or_abort(const cryptonote::blobdata& in, const cryptonote::blobdata& out, Rewrite rewrite) {
  if (in == out) return;
  const bool cut_varint = !in.empty() && (static_cast<unsigned char>(in.back()) & 0x80) && !out.empty() &&
                          out.size() <= in.size() && in.compare(0, out.size() - 1, out, 0, out.size() - 1) == 0;
  if (!cut_varint || rewrite(out) != out) std::abort();
}

cryptonote::blobdata rewrite_tx(const cryptonote::blobdata& blob, bool pruned) {
  cryptonote::transaction tx;
  tx.pruned = pruned;
  binary_archive<false> ar{tesso::strspan(blob)};
  cryptonote::blobdata out;
  if (!serialization::serialize(ar, tx)) std::abort();
  tx.pruned = pruned;
  if (!cryptonote::tx_to_blob(tx, out)) std::abort();
  return out;
}

cryptonote::blobdata rewrite_block(const cryptonote::blobdata& blob) {
  cryptonote::block b;
  cryptonote::blobdata out;
  if (!cryptonote::parse_and_validate_block_from_blob(blob, b) || !cryptonote::block_to_blob(b, out)) std::abort();
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const cryptonote::blobdata blob(reinterpret_cast<const char*>(data), size);
  {
    cryptonote::transaction tx;
    if (cryptonote::parse_and_validate_tx_from_blob(blob, tx)) {
      cryptonote::blobdata out;
      if (!cryptonote::tx_to_blob(tx, out)) std::abort();
      same_or_abort(blob, out, [](const cryptonote::blobdata& b) { return rewrite_tx(b, false); });
      // A version 2 transaction without inputs has no base section to size, hence no id.
      crypto::hash h;
      if (!cryptonote::get_transaction_hash(tx, h) && (tx.version == 1 || !tx.vin.empty())) std::abort();
    }
  }
  {
    // The pruned form stops before the prunable part.
    cryptonote::transaction tx;
    tx.pruned = true;
    binary_archive<false> ar{tesso::span<const std::uint8_t>(data, size)};
    if (serialization::serialize(ar, tx)) {
      tx.pruned = true;  // the reader clears it
      cryptonote::blobdata out;
      if (!cryptonote::tx_to_blob(tx, out)) std::abort();
      same_or_abort(blob, out, [](const cryptonote::blobdata& b) { return rewrite_tx(b, true); });
    }
  }
  {
    cryptonote::block b;
    if (cryptonote::parse_and_validate_block_from_blob(blob, b)) {
      cryptonote::blobdata out;
      if (!cryptonote::block_to_blob(b, out)) std::abort();
      same_or_abort(blob, out, rewrite_block);
    }
  }
  return 0;
}
