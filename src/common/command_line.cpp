#include "common/command_line.h"

#include "common/i18n.h"
#include "tesso/string_tools.h"

namespace command_line {

namespace {
const char* tr(const char* str) { return i18n_translate(str, "command_line"); }

bool equal_no_case(const std::string& a, const std::string& b) {
  return !tesso::string_tools::compare_no_case(a, b);  // false means equal
}

bool is_answer(const std::string& str, char letter, const char* word) {
  if (str.size() == 1 && (str[0] == letter || str[0] == letter - 'a' + 'A')) return true;
  if (equal_no_case(str, word)) return true;
  return equal_no_case(str, tr(word));  // looked up only when the plain forms fail
}
}  // namespace

bool is_yes(const std::string& str) { return is_answer(str, 'y', "yes"); }

bool is_no(const std::string& str) { return is_answer(str, 'n', "no"); }

bool is_port(const std::string& text) {
  std::uint16_t port = 0;
  return text.empty() || tesso::string_tools::get_xtype_from_string(port, text);
}

bool is_unsigned_decimal(const std::string& text) {
  std::uint64_t value = 0;
  return tesso::string_tools::get_xtype_from_string(value, text);
}

const arg_descriptor<bool> arg_help = {"help", "Produce help message", false};
const arg_descriptor<bool> arg_version = {"version", "Output version information", false};

}  // namespace command_line
