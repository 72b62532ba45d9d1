#include "tesso/storages/portable_storage_from_json.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

#include "tesso/storages/parserse_base_utils.h"

namespace tesso {
namespace serialization {
namespace json {

namespace {
constexpr const char* k_category = log_category::serialization::name;
using iterator = std::string::const_iterator;

[[noreturn]] void fail(const std::string& message) { throw_storage_error(k_category, message); }
[[noreturn]] void fail_at(iterator it, iterator end) { fail("Wrong JSON character at: " + std::string(it, end)); }

// Numbers are read in the "C" locale whatever the process locale says.
locale_t c_numeric_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool equals_no_case(boost::string_ref word, const char* keyword) {
  std::size_t i = 0;
  for (; keyword[i]; ++i) {
    if (i >= word.size()) return false;
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char k = keyword[i];
    if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 'a' + 'A');
    if (c != k) return false;
  }
  return i == word.size();
}

// Calls `sink` with the number as double, int64 or uint64 by its written form.
template <class F>
void read_number(iterator& it, iterator end, F&& sink) {
  boost::string_ref token;
  bool is_float = false, is_signed = false;
  misc_utils::parse::match_number2(it, end, token, is_float, is_signed);
  const std::string text(token.data(), token.size());
  errno = 0;
  if (is_float) {
    const double v = strtod_l(text.c_str(), nullptr, c_numeric_locale());
    if (errno) throw std::runtime_error("Invalid number: " + text);
    sink(v);
  } else if (is_signed) {
    const long long v = strtoll_l(text.c_str(), nullptr, 10, c_numeric_locale());
    if (errno) throw std::runtime_error("Invalid number: " + text);
    sink(static_cast<std::int64_t>(v));
  } else {
    const unsigned long long v = strtoull_l(text.c_str(), nullptr, 10, c_numeric_locale());
    if (errno) throw std::runtime_error("Invalid number: " + text);
    sink(static_cast<std::uint64_t>(v));
  }
}

enum class state {
  section_start,
  name,
  separator,
  value,
  after_value,
  array_start,
  array_after_element,
  array_next_element,
};
enum class array_mode { none, sections, strings, numbers, booleans };
}  // namespace

template <class t_storage>
void run_handler(typename t_storage::hsection current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, t_storage& stg, unsigned int recursion) {
  if (recursion >= max_json_depth) {
    fail("Wrong JSON data: recursion limitation (" + std::to_string(max_json_depth) + ") exceeded");
  }

  iterator it = sec_buf_begin;
  state st = state::section_start;
  array_mode mode = array_mode::none;
  std::string name;
  std::string str_value;
  typename t_storage::harray array = nullptr;

  for (; it != buf_end; ++it) {
    const char c = *it;
    const bool space = misc_utils::parse::isspace(c);
    switch (st) {
      case state::section_start:
        if (c == '{')
          st = state::name;
        else if (!space)
          fail_at(it, buf_end);
        break;

      case state::name:
        if (c == '"') {
          misc_utils::parse::match_string2(it, buf_end, name);
          st = state::separator;
        } else if (c == '}') {
          sec_buf_begin = it;
          return;
        } else if (!space) {
          fail_at(it, buf_end);
        }
        break;

      case state::separator:
        if (c == ':')
          st = state::value;
        else if (!space)
          fail_at(it, buf_end);
        break;

      case state::value:
        if (c == '"') {
          misc_utils::parse::match_string2(it, buf_end, str_value);
          stg.set_value(name, std::move(str_value), current_section);
          st = state::after_value;
        } else if (c == '-' || misc_utils::parse::isdigit(c)) {
          read_number(it, buf_end, [&](auto v) { stg.set_value(name, v, current_section); });
          st = state::after_value;
        } else if (misc_utils::parse::isalpha(c)) {
          boost::string_ref word;
          misc_utils::parse::match_word2(it, buf_end, word);
          if (equals_no_case(word, "null")) {
          } else if (equals_no_case(word, "true")) {
            stg.set_value(name, true, current_section);
          } else if (equals_no_case(word, "false")) {
            stg.set_value(name, false, current_section);
          } else {
            fail("Unknown value keyword " + std::string(word.data(), word.size()));
          }
          st = state::after_value;
        } else if (c == '{') {
          typename t_storage::hsection child = stg.open_section(name, current_section, true);
          if (!child) fail("Failed to insert new section in json: " + std::string(it, buf_end));
          run_handler(child, it, buf_end, stg, recursion + 1);
          st = state::after_value;
        } else if (c == '[') {
          st = state::array_start;
        } else if (!space) {
          fail_at(it, buf_end);
        }
        break;

      case state::after_value:
        if (c == ',')
          st = state::name;
        else if (c == '}') {
          sec_buf_begin = it;
          return;
        } else if (!space) {
          fail_at(it, buf_end);
        }
        break;

      case state::array_start:
        if (c == '[') {
          fail("array of array not suppoerted yet :( sorry");
        } else if (c == '{') {
          typename t_storage::hsection child = nullptr;
          array = stg.insert_first_section(name, child, current_section);
          if (!array || !child) fail("failed to create new section");
          run_handler(child, it, buf_end, stg, recursion + 1);
          mode = array_mode::sections;
          st = state::array_after_element;
        } else if (c == '"') {
          misc_utils::parse::match_string2(it, buf_end, str_value);
          array = stg.insert_first_value(name, std::move(str_value), current_section);
          if (!array) fail(" failed to insert values entry");
          mode = array_mode::strings;
          st = state::array_after_element;
        } else if (c == '-' || misc_utils::parse::isdigit(c)) {
          read_number(it, buf_end, [&](auto v) { array = stg.insert_first_value(name, v, current_section); });
          if (!array) fail(" failed to insert values section entry");
          mode = array_mode::numbers;
          st = state::array_after_element;
        } else if (c == ']') {
          st = state::after_value;  // an empty array leaves no field
        } else if (misc_utils::parse::isalpha(c)) {
          boost::string_ref word;
          misc_utils::parse::match_word2(it, buf_end, word);
          if (equals_no_case(word, "true"))
            array = stg.insert_first_value(name, true, current_section);
          else if (equals_no_case(word, "false"))
            array = stg.insert_first_value(name, false, current_section);
          else
            fail("Unknown value keyword " + std::string(word.data(), word.size()));
          if (!array) fail(" failed to insert values section entry");
          mode = array_mode::booleans;
          st = state::array_after_element;
        } else if (!space) {
          fail_at(it, buf_end);
        }
        break;

      case state::array_after_element:
        if (c == ',')
          st = state::array_next_element;
        else if (c == ']')
          st = state::after_value;
        else if (!space)
          fail_at(it, buf_end);
        break;

      case state::array_next_element:
        if (space) break;
        if (mode == array_mode::sections && c == '{') {
          typename t_storage::hsection child = nullptr;
          if (!stg.insert_next_section(array, child) || !child) fail("failed to insert next section");
          run_handler(child, it, buf_end, stg, recursion + 1);
        } else if (mode == array_mode::strings && c == '"') {
          misc_utils::parse::match_string2(it, buf_end, str_value);
          if (!stg.insert_next_value(array, std::move(str_value))) fail("failed to insert values");
        } else if (mode == array_mode::numbers && (c == '-' || misc_utils::parse::isdigit(c))) {
          bool inserted = false;
          read_number(it, buf_end, [&](auto v) { inserted = stg.insert_next_value(array, v); });
          if (!inserted) fail("Failed to insert next value");
        } else if (mode == array_mode::booleans && misc_utils::parse::isalpha(c)) {
          boost::string_ref word;
          misc_utils::parse::match_word2(it, buf_end, word);
          bool inserted = false;
          if (equals_no_case(word, "true"))
            inserted = stg.insert_next_value(array, true);
          else if (equals_no_case(word, "false"))
            inserted = stg.insert_next_value(array, false);
          else
            fail("Unknown value keyword " + std::string(word.data(), word.size()));
          if (!inserted) fail(" failed to insert values section entry");
        } else {
          fail_at(it, buf_end);
        }
        st = state::array_after_element;
        break;
    }
  }

  // A text that ends before the object's closing brace is a truncated body,
  // not a complete one with defaults; only an empty or blank text passes.
  if (st != state::section_start) fail("Wrong JSON data: the text ends before the closing brace");
}

template void run_handler<portable_storage>(portable_storage::hsection, std::string::const_iterator&,
                                            std::string::const_iterator, portable_storage&, unsigned int);

bool load_from_json(const std::string& buff_json, portable_storage& stg) {
  std::string::const_iterator sec_buf_begin = buff_json.begin();
  try {
    run_handler<portable_storage>(nullptr, sec_buf_begin, buff_json.end(), stg, 0);
    return true;
  } catch (const std::exception& ex) {
    log_storage_error(k_category, std::string("Failed to parse json, what: ") + ex.what());
    return false;
  } catch (...) {
    log_storage_error(k_category, "Failed to parse json");
    return false;
  }
}

}  // namespace json
}  // namespace serialization
}  // namespace tesso
