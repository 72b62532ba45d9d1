// libFuzzer target over the payments file reader: any bytes must load or be refused, in either of
// its two forms, without a crash, a leak or an outsized allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "quiet_logs.h"
#include "rpc/rpc_payment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cryptonote::rpc_payment ledger(cryptonote::account_public_address{}, 1, 1);
  if (!ledger.parse_current(bytes)) ledger.parse_older(bytes);
  std::string out;
  ledger.serialize_to(out);
  return 0;
}
