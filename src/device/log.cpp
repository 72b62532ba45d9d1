/*
 * Turns byte buffers into hex text and writes device messages to the debug log.
 */
#include "device/log.hpp"

#include <stdexcept>

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "device"

namespace hw {

void buffer_to_str(char* to_buff, std::size_t to_len, const char* buff, std::size_t len) {
  // Equality fails too, as the zero byte needs a place of its own: 3 bytes take 6 digits and a
  // destination of 7.
  if (2 * len >= to_len) {
    const std::string text = "destination buffer too short. At least" + std::to_string(2 * len + 1) + " bytes required";
    MERROR(text);
    throw std::runtime_error(text);
  }
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < len; ++i) {
    // Where char is signed, a byte such as 0xff would otherwise shift to a negative index into
    // digits.
    const unsigned char b = static_cast<unsigned char>(buff[i]);
    to_buff[2 * i] = digits[b >> 4];
    to_buff[2 * i + 1] = digits[b & 0x0f];
  }
  to_buff[2 * len] = '\0';
}

void log_hexbuffer(const std::string& msg, const char* buff, std::size_t len) {
  // Converted before the level test, so an oversized buffer fails at any level.
  char logstr[1025];
  buffer_to_str(logstr, sizeof logstr, buff, len);
  MDEBUG(msg << ": " << logstr);
}

void log_message(const std::string& msg, const std::string& info) { MDEBUG(msg << ": " << info); }

}  // namespace hw
