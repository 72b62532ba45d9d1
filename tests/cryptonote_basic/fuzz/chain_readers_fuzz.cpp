// libFuzzer target over the transaction and block readers: any input must be refused or read
// without a crash, a leak or an outsized allocation; what is read must write back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "serialization/binary_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tesso::span<const std::uint8_t> bytes(data, size);
  {
    cryptonote::transaction tx;
    binary_archive<false> ar{bytes};
    if (do_serialize(ar, tx) && ar.good()) {
      cryptonote::blobdata out;
      if (!cryptonote::tx_to_blob(tx, out)) std::abort();
    }
  }
  {
    cryptonote::transaction tx;
    tx.pruned = true;
    binary_archive<false> ar{bytes};
    (void)do_serialize(ar, tx);
  }
  {
    cryptonote::block b;
    binary_archive<false> ar{bytes};
    if (do_serialize(ar, b) && ar.good()) {
      cryptonote::blobdata out;
      if (!cryptonote::block_to_blob(b, out)) std::abort();
    }
  }
  return 0;
}
