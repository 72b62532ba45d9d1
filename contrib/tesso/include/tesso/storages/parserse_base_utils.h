#pragma once
// Character classes and the token readers of the JSON text form, and the
// escaping its writer applies.

#include <boost/utility/string_ref.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tesso {
namespace misc_utils {
namespace parse {

// One flag byte per character value.
enum : std::uint8_t {
  lut_digit = 1,         // 0-9
  lut_float_mark = 2,    // . E e
  lut_letter = 4,        // A-Z a-z
  lut_space = 8,         // \t \n \v \f \r and blank
  lut_number_char = 16,  // + - . E e 0-9
  lut_string_stop = 32,  // " and backslash
};
extern const std::uint8_t lut[256];

inline bool isdigit(char c) { return lut[static_cast<std::uint8_t>(c)] & lut_digit; }
inline bool isspace(char c) { return lut[static_cast<std::uint8_t>(c)] & lut_space; }
inline bool isalpha(char c) { return lut[static_cast<std::uint8_t>(c)] & lut_letter; }

// The value of a hexadecimal digit, or 255.
std::uint8_t isx(char c);

// The writer's escapes: \b \t \n \v \f \r \" \/ and \\; every other byte stays.
std::string transform_to_escape_sequence(const std::string& src);
// The same escapes, appended to `out`.
void append_escaped(std::string& out, const char* data, std::size_t size);

using text_iterator = std::string::const_iterator;

// Each reader starts on the token's first character and leaves the iterator
// on its last one (a string's closing quote). Malformed tokens are logged and
// thrown as std::runtime_error.
void match_string2(text_iterator& star_end_string, text_iterator buf_end, std::string& val);
void match_number2(text_iterator& star_end_string, text_iterator buf_end, boost::string_ref& val, bool& is_float_val,
                   bool& is_signed_val);
void match_word2(text_iterator& star_end_string, text_iterator buf_end, boost::string_ref& val);

}  // namespace parse
}  // namespace misc_utils
}  // namespace tesso
