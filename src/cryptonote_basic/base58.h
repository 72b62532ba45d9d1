#pragma once
// Block-wise base58: every 8 bytes become 11 characters, so the text length
// alone tells where each block ends. Addresses add a varint tag and a
// 4-byte Keccak checksum before encoding.

#include <cstdint>
#include <string>

namespace tools {
namespace base58 {

std::string encode(const std::string& data);
bool decode(const std::string& enc, std::string& data);

std::string encode_addr(std::uint64_t tag, const std::string& data);
bool decode_addr(const std::string& addr, std::uint64_t& tag, std::string& data);

}  // namespace base58
}  // namespace tools
