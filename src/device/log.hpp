#pragma once
// Hex rendering of byte buffers for the device logs (category "device").

#include <cstddef>
#include <string>

namespace hw {

// Two lower-case hex digits a byte, then a zero byte. Throws std::runtime_error
// when the destination has room for fewer than 2 * len + 1 bytes, leaving it as it was.
void buffer_to_str(char* to_buff, std::size_t to_len, const char* buff, std::size_t len);

// One DEBUG record "<msg>: <hex>"; more than 512 bytes always throw, whatever the level.
void log_hexbuffer(const std::string& msg, const char* buff, std::size_t len);

// One DEBUG record "<msg>: <info>".
void log_message(const std::string& msg, const std::string& info);

}  // namespace hw
