// libFuzzer target over the portable binary block loader: any input must load or be refused with an
// exception, without a crash, a leak or an outsized allocation. The first byte chooses whether the
// input starts with the archive header, so that the fuzzer reaches the body without guessing it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "cryptonote_basic/cryptonote_boost_serialization.h"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = (data[0] & 1) ? 0 : boost::archive::no_header;
  std::istringstream is(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    boost::archive::portable_binary_iarchive ia(is, flags);
    cryptonote::block b;
    ia >> b;
  } catch (const std::exception&) {
  }
  return 0;
}
