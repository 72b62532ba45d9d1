// libFuzzer target over the reassembly of a hardware wallet's answer from its
// 64-byte HID reports: any bytes must give an answer, "not yet complete" or a
// refusal, never a read or write outside the buffers.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "device/device_io_hid.hpp"
#include "quiet_logs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hw::io::device_io_hid io;
  // The answer buffer of the exchange: as large as six reports can carry.
  std::vector<unsigned char> out(6 * 64);
  try {
    io.unwrapReponse(data, size, out.data(), out.size());
  } catch (const std::exception&) {
    // a refused frame
  }
  return 0;
}
