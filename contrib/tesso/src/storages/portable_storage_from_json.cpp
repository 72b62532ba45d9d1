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

// One object of the text being read into `stg`, one character at a time: each
// state has its step, which reads what the character starts (a name, a value,
// a nested object) and names the next state.
template <class t_storage>
struct section_reader {
  using hsection = typename t_storage::hsection;
  using harray = typename t_storage::harray;

  t_storage& stg;
  const hsection section;
  iterator& it;
  const iterator end;
  const unsigned int recursion;

  state st = state::section_start;
  array_mode mode = array_mode::none;
  std::string name{};
  std::string str_value{};
  harray array = nullptr;

  // Whether the character is the object's closing brace; the caller stops there.
  bool step(char c) {
    const bool space = misc_utils::parse::isspace(c);
    switch (st) {
      case state::section_start:
        return on_section_start(c, space);
      case state::name:
        return on_name(c, space);
      case state::separator:
        return on_separator(c, space);
      case state::value:
        return on_value(c, space);
      case state::after_value:
        return on_after_value(c, space);
      case state::array_start:
        return on_array_start(c, space);
      case state::array_after_element:
        return on_array_after_element(c, space);
      case state::array_next_element:
        return on_array_next_element(c, space);
    }
    return false;
  }

  // Blanks, then the object's opening brace.
  bool on_section_start(char c, bool space) {
    if (c == '{')
      st = state::name;
    else if (!space)
      fail_at(it, end);
    return false;
  }

  // A quoted field name, or the closing brace of an empty object; a comma
  // before that brace is taken too, so a trailing comma is no fault.
  bool on_name(char c, bool space) {
    if (c == '"') {
      misc_utils::parse::match_string2(it, end, name);
      st = state::separator;
    } else if (c == '}') {
      return true;
    } else if (!space) {
      fail_at(it, end);
    }
    return false;
  }

  // The colon between a name and its value.
  bool on_separator(char c, bool space) {
    if (c == ':')
      st = state::value;
    else if (!space)
      fail_at(it, end);
    return false;
  }

  // A field's value: a string, a number, a keyword, an object (read by a
  // nested reader) or the start of an array.
  bool on_value(char c, bool space) {
    if (c == '"') {
      misc_utils::parse::match_string2(it, end, str_value);
      stg.set_value(name, std::move(str_value), section);
      st = state::after_value;
    } else if (c == '-' || misc_utils::parse::isdigit(c)) {
      read_number(it, end, [&](auto v) { stg.set_value(name, v, section); });
      st = state::after_value;
    } else if (misc_utils::parse::isalpha(c)) {
      boost::string_ref word;
      misc_utils::parse::match_word2(it, end, word);
      if (equals_no_case(word, "null")) {
        // A null leaves the field out: its reader takes the default, as for a
        // field that was never sent.
      } else if (equals_no_case(word, "true")) {
        stg.set_value(name, true, section);
      } else if (equals_no_case(word, "false")) {
        stg.set_value(name, false, section);
      } else {
        fail("Unknown value keyword " + std::string(word.data(), word.size()));
      }
      st = state::after_value;
    } else if (c == '{') {
      hsection child = stg.open_section(name, section, true);
      if (!child) fail("Failed to insert new section in json: " + std::string(it, end));
      run_handler(child, it, end, stg, recursion + 1);
      st = state::after_value;
    } else if (c == '[') {
      st = state::array_start;
    } else if (!space) {
      fail_at(it, end);
    }
    return false;
  }

  // A comma before the next field, or the object's closing brace.
  bool on_after_value(char c, bool space) {
    if (c == ',')
      st = state::name;
    else if (c == '}')
      return true;
    else if (!space)
      fail_at(it, end);
    return false;
  }

  // An array's first element, which fixes the kind of every element after it.
  bool on_array_start(char c, bool space) {
    if (c == '[') {
      fail("array of array not suppoerted yet :( sorry");
    } else if (c == '{') {
      hsection child = nullptr;
      array = stg.insert_first_section(name, child, section);
      if (!array || !child) fail("failed to create new section");
      run_handler(child, it, end, stg, recursion + 1);
      mode = array_mode::sections;
      st = state::array_after_element;
    } else if (c == '"') {
      misc_utils::parse::match_string2(it, end, str_value);
      array = stg.insert_first_value(name, std::move(str_value), section);
      if (!array) fail(" failed to insert values entry");
      mode = array_mode::strings;
      st = state::array_after_element;
    } else if (c == '-' || misc_utils::parse::isdigit(c)) {
      read_number(it, end, [&](auto v) { array = stg.insert_first_value(name, v, section); });
      if (!array) fail(" failed to insert values section entry");
      mode = array_mode::numbers;
      st = state::array_after_element;
    } else if (c == ']') {
      st = state::after_value;  // an empty array leaves no field
    } else if (misc_utils::parse::isalpha(c)) {
      boost::string_ref word;
      misc_utils::parse::match_word2(it, end, word);
      if (equals_no_case(word, "true"))
        array = stg.insert_first_value(name, true, section);
      else if (equals_no_case(word, "false"))
        array = stg.insert_first_value(name, false, section);
      else
        fail("Unknown value keyword " + std::string(word.data(), word.size()));
      if (!array) fail(" failed to insert values section entry");
      mode = array_mode::booleans;
      st = state::array_after_element;
    } else if (!space) {
      fail_at(it, end);
    }
    return false;
  }

  // A comma before the next element, or the array's end.
  bool on_array_after_element(char c, bool space) {
    if (c == ',')
      st = state::array_next_element;
    else if (c == ']')
      st = state::after_value;
    else if (!space)
      fail_at(it, end);
    return false;
  }

  // One more element, of the kind the first one had.
  bool on_array_next_element(char c, bool space) {
    if (space) return false;
    if (mode == array_mode::sections && c == '{') {
      hsection child = nullptr;
      if (!stg.insert_next_section(array, child) || !child) fail("failed to insert next section");
      run_handler(child, it, end, stg, recursion + 1);
    } else if (mode == array_mode::strings && c == '"') {
      misc_utils::parse::match_string2(it, end, str_value);
      if (!stg.insert_next_value(array, std::move(str_value))) fail("failed to insert values");
    } else if (mode == array_mode::numbers && (c == '-' || misc_utils::parse::isdigit(c))) {
      bool inserted = false;
      read_number(it, end, [&](auto v) { inserted = stg.insert_next_value(array, v); });
      if (!inserted) fail("Failed to insert next value");
    } else if (mode == array_mode::booleans && misc_utils::parse::isalpha(c)) {
      boost::string_ref word;
      misc_utils::parse::match_word2(it, end, word);
      bool inserted = false;
      if (equals_no_case(word, "true"))
        inserted = stg.insert_next_value(array, true);
      else if (equals_no_case(word, "false"))
        inserted = stg.insert_next_value(array, false);
      else
        fail("Unknown value keyword " + std::string(word.data(), word.size()));
      if (!inserted) fail(" failed to insert values section entry");
    } else {
      fail_at(it, end);
    }
    st = state::array_after_element;
    return false;
  }
};

template <class t_storage>
void run_handler(typename t_storage::hsection current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, t_storage& stg, unsigned int recursion) {
  if (recursion >= max_json_depth) {
    fail("Wrong JSON data: recursion limitation (" + std::to_string(max_json_depth) + ") exceeded");
  }

  iterator it = sec_buf_begin;
  section_reader<t_storage> reader{stg, current_section, it, buf_end, recursion};
  for (; it != buf_end; ++it) {
    if (reader.step(*it)) {
      sec_buf_begin = it;
      return;
    }
  }

  // A text that ends before the object's closing brace is a truncated body,
  // not a complete one with defaults; only an empty or blank text passes.
  if (reader.st != state::section_start) fail("Wrong JSON data: the text ends before the closing brace");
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
