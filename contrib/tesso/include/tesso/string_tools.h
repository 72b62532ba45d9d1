#pragma once
// Small text utilities shared across the node: IPv4 and peer text, strict
// unsigned parsing, case-insensitive comparison, padding, file extensions,
// UTF-8/UTF-16 conversion and the executable's own name and folder.

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace tesso {
namespace string_tools {

// IPv4 values hold the octets in network order as they lie in memory:
// the first octet is the least significant byte.
std::string get_ip_string_from_int32(std::uint32_t ip);
bool get_ip_int32_from_string(std::uint32_t& ip, const std::string& ip_str);
bool parse_peer_from_string(std::uint32_t& ip, std::uint16_t& port, const std::string& addres);

namespace detail {
bool parse_decimal_u64(const std::string& str, std::uint64_t& out);
}

// Digits only: no sign, no spaces, not empty; the output is written only on success.
template <class T>
bool get_xtype_from_string(T& val, const std::string& str) {
  static_assert(std::is_unsigned<T>::value && std::is_integral<T>::value, "only unsigned integers are parsed");
  std::uint64_t v = 0;
  if (!detail::parse_decimal_u64(str, v)) return false;
  if (v > static_cast<std::uint64_t>(static_cast<T>(-1))) return false;
  val = static_cast<T>(v);
  return true;
}

template <class T>
std::string to_string_hex(const T& val) {
  std::stringstream ss;
  ss << std::hex << val;
  std::string s;
  ss >> s;
  return s;
}

std::string num_to_string_fast(std::int64_t val);

// False when equal ignoring case; callers test the negation for equality.
bool compare_no_case(const std::string& str1, const std::string& str2);
// '0' to '9' only, whatever the locale (std::isdigit is not constexpr and takes an int).
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool validate_hex(std::uint64_t length, const std::string& str);
std::string& trim(std::string& str);
std::string pad_string(std::string s, std::size_t n, char c = ' ', bool prepend = false);

std::string get_extension(const std::string& str);
std::string cut_off_extension(const std::string& str);

// Malformed input becomes U+FFFD; neither conversion fails.
std::u16string utf8_to_utf16(const std::string& str);
std::string utf16_to_utf8(const std::u16string& wstr);

std::string get_current_module_path();
void set_module_name_and_folder(const std::string& path_to_process_);
std::string& get_current_module_name();
std::string& get_current_module_folder();

}  // namespace string_tools
}  // namespace tesso
