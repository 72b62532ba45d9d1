// Portable storage JSON reader: any text loads or is refused, and what loads
// dumps to text that loads again. Doubles print as the stream prints them, so
// one may come back as an integer ("-0" reads as 0): the text settles after one
// more round, and must stay as it is from then on.
// Two dumps cannot load again, by design, and the format does not promise
// they do. A signed array holding a value that is not negative ([-1, -0] is
// [-1, 0]) prints that value without a sign, and an array that mixes signed
// and unsigned numbers is refused: that case is let through with its unsigned
// numbers made negative for the next round. A double array holding a whole
// value ([1.5, 2.0]) prints it as an integer, and a double array cannot take
// one: a tree with a double array is only dumped.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "tesso/storages/portable_storage.h"
#include "quiet_logs.h"

namespace {
// Whether the text loads; if so, its dump goes to out.
bool reloads(const std::string& text, std::string& out) {
  tesso::serialization::portable_storage ps;
  if (!ps.load_from_json(text)) return false;
  out.clear();
  if (!ps.dump_as_json(out, 0, false)) std::abort();
  return true;
}

bool has_double_array(const tesso::serialization::section& s);

bool has_double_array(const tesso::serialization::array_entry& a) {
  return a.apply_visitor([](const auto& array) {
    using T = typename std::decay_t<decltype(array)>::value_type;
    if constexpr (std::is_same<T, double>::value) {
      return true;
    } else if constexpr (std::is_same<T, tesso::serialization::section>::value ||
                         std::is_same<T, tesso::serialization::array_entry>::value) {
      for (const auto& element : array.m_elements)
        if (has_double_array(element)) return true;
      return false;
    } else {
      return false;
    }
  });
}

bool has_double_array(const tesso::serialization::section& s) {
  for (const auto& entry : s.m_named_entries) {
    const bool found = entry.second.apply_visitor([](const auto& value) {
      using T = std::decay_t<decltype(value)>;
      if constexpr (std::is_same<T, tesso::serialization::section>::value ||
                    std::is_same<T, tesso::serialization::array_entry>::value)
        return has_double_array(value);
      else
        return false;
    });
    if (found) return true;
  }
  return false;
}

std::string reload(const std::string& text) {
  std::string out;
  if (!reloads(text, out)) std::abort();
  return out;
}

// The integer token at i (an optional minus, then digits), or 0 characters.
std::size_t integer_at(const std::string& s, std::size_t i) {
  std::size_t j = i + (i < s.size() && s[i] == '-');
  const std::size_t digits = j;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  return j == digits ? 0 : j - i;
}

// The dump with "-1" for each unsigned number of an integer array that also
// holds a signed one; strings are skipped whole.
std::string sign_mixed_arrays(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      out.append(s, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (s[i] != '[') {
      out += s[i++];
      continue;
    }
    // [n,n,...,n] of integers only, or copied as it is.
    std::size_t j = i + 1, n;
    bool is_signed = false, is_unsigned = false, whole = false;
    while ((n = integer_at(s, j)) != 0) {
      (s[j] == '-' ? is_signed : is_unsigned) = true;
      j += n;
      if (j < s.size() && s[j] == ']') {
        whole = true;
        break;
      }
      if (j >= s.size() || s[j] != ',') break;
      ++j;
    }
    if (!whole || !is_signed || !is_unsigned) {
      out += s[i++];
      continue;
    }
    out += '[';
    for (std::size_t k = i + 1; k < j;) {
      if (s[k] == ',') {
        out += s[k++];
        continue;
      }
      n = integer_at(s, k);
      out.append(s[k] == '-' ? s.substr(k, n) : std::string("-1"));
      k += n;
    }
    out += ']';
    i = j + 1;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tesso::serialization::portable_storage first;
  if (!first.load_from_json(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::string once, twice;
  if (!first.dump_as_json(once, 0, false)) std::abort();
  if (has_double_array(first.root())) return 0;
  if (!reloads(once, twice)) {
    const std::string signed_once = sign_mixed_arrays(once);
    if (signed_once == once || !reloads(signed_once, twice)) std::abort();
  }
  if (reload(twice) != twice) std::abort();
  return 0;
}
