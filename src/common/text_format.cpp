#include "common/text_format.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>

#include "tesso/misc_log_ex.h"
#include "tesso/string_tools.h"

namespace tools {

namespace {

struct byte_unit {
  std::uint64_t limit;
  const char* format;
};

constexpr byte_unit byte_units[] = {
    {1024ull, "%.0f B"},
    {1024ull * 1024, "%.2f kB"},
    {1024ull * 1024 * 1024, "%.2f MB"},
    {1024ull * 1024 * 1024 * 1024, "%.2f GB"},
    {1024ull * 1024 * 1024 * 1024 * 1024, "%.2f TB"},
};

std::string one_decimal(float value, const char* unit) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << value << unit;
  return out.str();
}

// Leading digits as atoi reads them, without its overflow.
int leading_number(const std::string& piece) {
  const long value = std::strtol(piece.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < 0) return 0;
  return static_cast<int>(value);
}

}  // namespace

std::string get_human_readable_bytes(std::uint64_t bytes) {
  const byte_unit* row = &byte_units[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (bytes < byte_units[i].limit) {
      row = &byte_units[i];
      break;
    }
  }
  char text[64];
  std::snprintf(text, sizeof(text), row->format, static_cast<double>(bytes) / static_cast<double>(row->limit / 1024));
  return text;
}

std::string get_human_readable_timespan(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  if (seconds < 3600) return one_decimal(static_cast<float>(seconds) / 60.f, " minutes");
  if (seconds < 86400) return one_decimal(static_cast<float>(seconds) / 3600.f, " hours");
  const float f = static_cast<float>(seconds);
  if (f < 2635200.f) return one_decimal(f / 86400.f, " days");
  if (f < 31557600.f) return one_decimal(f / 2635200.f, " months");
  if (f < 3155760000.f) return one_decimal(f / 31557600.f, " years");
  return "a long time";
}

std::string get_human_readable_timestamp(std::uint64_t ts) {
  if (ts < 1234567890) return "<unknown>";
  if (ts > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return "<unknown>";
  const std::time_t tt = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (!gmtime_r(&tt, &tm)) return "<unknown>";
  char text[64];
  if (!std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm)) return "<unknown>";
  return text;
}

std::pair<std::string, std::size_t> get_string_prefix_by_width(const std::string& s, std::size_t columns) {
  std::string prefix;
  std::size_t width = 0;
  const unsigned char* ptr = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t avail = s.size();
  while (avail) {
    const unsigned char lead = *ptr;
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      code = lead & 0x07;
    } else {
      length = 0;
      code = 0;
    }
    if (length == 0 || length > avail) {
      MCERROR("util", "Invalid UTF-8");
      return {s, s.size()};
    }
    if (width >= columns) break;

    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (ptr[i] & 0x3f);
    switch (length) {
      case 1:
        prefix += static_cast<char>(code);
        break;
      case 2:
        prefix += static_cast<char>(0xc0 | (code >> 6));
        prefix += static_cast<char>(0x80 | (code & 0x3f));
        break;
      case 3:
        prefix += static_cast<char>(0xe0 | (code >> 12));
        prefix += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        prefix += static_cast<char>(0x80 | (code & 0x3f));
        break;
      default:
        prefix += static_cast<char>(0xf0 | (code >> 18));
        prefix += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        prefix += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        prefix += static_cast<char>(0x80 | (code & 0x3f));
        break;
    }
    ++width;
    ptr += length;
    avail -= length;
  }
  return {prefix, width};
}

std::size_t get_string_width(const std::string& s) { return get_string_prefix_by_width(s, 999999999).second; }

std::vector<std::pair<std::string, std::size_t>> split_line_by_width(const std::string& s, std::size_t columns) {
  std::vector<std::string> words;
  boost::split(words, s, boost::is_any_of(" "), boost::token_compress_on);

  // A budget of 0 cuts nothing: no piece of 0 columns could hold a character.
  if (columns > 0) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (get_string_width(words[i]) <= columns) continue;
      std::string prefix = get_string_prefix_by_width(words[i], columns).first;
      if (prefix.size() >= words[i].size()) continue;  // invalid UTF-8 stays whole
      std::string rest = words[i].substr(prefix.size());
      words[i] = std::move(prefix);
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(rest));
    }
  }

  std::vector<std::pair<std::string, std::size_t>> lines{{std::string(), 0}};
  for (const std::string& word : words) {
    const std::size_t word_width = get_string_width(word);
    const std::size_t line_width = get_string_width(lines.back().first);
    if (line_width > 0 && line_width + 1 + word_width > columns) {
      lines.emplace_back(std::string(), 0);
    } else if (line_width > 0) {
      lines.back().first += ' ';
      ++lines.back().second;
    }
    lines.back().first += word;
    lines.back().second += word_width;
  }
  return lines;
}

std::vector<std::pair<std::string, std::size_t>> split_string_by_width(const std::string& s, std::size_t columns) {
  std::vector<std::string> pieces;
  boost::split(pieces, s, boost::is_any_of("\n"), boost::token_compress_on);
  std::vector<std::pair<std::string, std::size_t>> lines;
  for (const std::string& piece : pieces) {
    auto piece_lines = split_line_by_width(piece, columns);
    lines.insert(lines.end(), piece_lines.begin(), piece_lines.end());
  }
  return lines;
}

std::string glob_to_regex(const std::string& val) {
  std::string out;
  bool escape = false;
  for (const char c : val) {
    if (c == '*') {
      out += escape ? "*" : ".*";
    } else if (c == '?') {
      out += escape ? "?" : ".";
    } else if (c == '\\') {
      out += '\\';
      escape = !escape;
      continue;
    } else {
      out += c;
    }
    escape = false;
  }
  return out;
}

int vercmp(const char* v0, const char* v1) {
  std::vector<std::string> f0, f1;
  boost::split(f0, v0, boost::is_any_of(".-"));
  boost::split(f1, v1, boost::is_any_of(".-"));
  const std::size_t pieces = std::max(f0.size(), f1.size());
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i >= f0.size()) return -1;
    if (i >= f1.size()) return 1;
    // Pieces hold no "-", so both numbers are non-negative and the difference fits.
    const int n0 = leading_number(f0[i]);
    const int n1 = leading_number(f1[i]);
    if (n0 != n1) return n0 - n1;
  }
  return 0;
}

boost::optional<std::pair<std::uint32_t, std::uint32_t>> parse_subaddress_lookahead(const std::string& str) {
  const std::size_t colon = str.find(':');
  if (colon == std::string::npos) return boost::none;
  std::pair<std::uint32_t, std::uint32_t> result;
  if (!tesso::string_tools::get_xtype_from_string(result.first, str.substr(0, colon))) return boost::none;
  if (!tesso::string_tools::get_xtype_from_string(result.second, str.substr(colon + 1))) return boost::none;
  return result;
}

}  // namespace tools
