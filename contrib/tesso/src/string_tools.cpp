#include "tesso/string_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>
#include <cctype>
#include <locale>
#include <vector>

namespace tesso {
namespace string_tools {

std::string get_ip_string_from_int32(std::uint32_t ip) {
  in_addr adr;
  adr.s_addr = ip;
  const char* text = inet_ntoa(adr);  // per-thread buffer: copied at once
  return text != nullptr ? std::string(text) : std::string("[failed]");
}

bool get_ip_int32_from_string(std::uint32_t& ip, const std::string& ip_str) {
  ip = inet_addr(ip_str.c_str());
  return ip != INADDR_NONE;  // so 255.255.255.255 is refused as well
}

bool parse_peer_from_string(std::uint32_t& ip, std::uint16_t& port, const std::string& addres) {
  const std::size_t colon = addres.find(':');
  if (colon == std::string::npos) {
    port = 0;
    return get_ip_int32_from_string(ip, addres);
  }
  if (!get_ip_int32_from_string(ip, addres.substr(0, colon))) return false;
  return get_xtype_from_string(port, addres.substr(colon + 1));
}

namespace detail {
bool parse_decimal_u64(const std::string& str, std::uint64_t& out) {
  if (str.empty()) return false;
  for (char c : str)
    if (c < '0' || c > '9') return false;
  try {
    out = boost::lexical_cast<std::uint64_t>(str);
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
  return true;
}
}  // namespace detail

std::string num_to_string_fast(std::int64_t val) { return boost::lexical_cast<std::string>(val); }

bool compare_no_case(const std::string& str1, const std::string& str2) {
  if (str1.size() != str2.size()) return true;
  const std::locale loc;
  const auto& ct = std::use_facet<std::ctype<char>>(loc);
  for (std::size_t i = 0; i < str1.size(); ++i)
    if (ct.toupper(str1[i]) != ct.toupper(str2[i])) return true;
  return false;
}

bool validate_hex(std::uint64_t length, const std::string& str) {
  if (str.size() != length) return false;
  for (char c : str)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string& trim(std::string& str) {
  const std::locale loc;
  const auto& ct = std::use_facet<std::ctype<char>>(loc);
  std::size_t end = str.size();
  while (end > 0 && ct.is(std::ctype_base::space, str[end - 1])) --end;
  str.erase(end);
  std::size_t begin = 0;
  while (begin < str.size() && ct.is(std::ctype_base::space, str[begin])) ++begin;
  str.erase(0, begin);
  return str;
}

std::string pad_string(std::string s, std::size_t n, char c, bool prepend) {
  if (s.size() < n) {
    if (prepend)
      s.insert(s.begin(), n - s.size(), c);
    else
      s.append(n - s.size(), c);
  }
  return s;
}

std::string get_extension(const std::string& str) {
  std::string ext = boost::filesystem::path(str).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

std::string cut_off_extension(const std::string& str) {
  const std::string ext = boost::filesystem::path(str).extension().string();
  return str.substr(0, str.size() - ext.size());
}

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::u16string utf8_to_utf16(const std::string& str) {
  std::u16string out;
  if (str.empty()) return out;
  out.reserve(str.size());
  const auto* s = reinterpret_cast<const unsigned char*>(str.data());
  const std::size_t n = str.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    char32_t cp = kReplacement;
    std::size_t len = 1;
    std::size_t need = 0;
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07, min = 0x10000;
    }
    if (need > 0) {
      std::size_t k = 0;
      for (; k < need && i + 1 + k < n && (s[i + 1 + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + 1 + k] & 0x3F);
      if (k < need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;  // a broken sequence is replaced once, as a whole
        len = 1 + k;
      } else {
        len = 1 + need;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string utf16_to_utf8(const std::u16string& wstr) {
  std::string out;
  out.reserve(wstr.size());
  for (std::size_t i = 0; i < wstr.size(); ++i) {
    char32_t cp = wstr[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wstr.size() && wstr[i + 1] >= 0xDC00 && wstr[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wstr[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // lone surrogate
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string get_current_module_path() {
  std::vector<char> buf(5000, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void set_module_name_and_folder(const std::string&) {
  const boost::filesystem::path path(get_current_module_path());
  get_current_module_name() = path.filename().string();
  get_current_module_folder() = path.parent_path().string();
}

std::string& get_current_module_name() {
  static std::string name;
  return name;
}

std::string& get_current_module_folder() {
  static std::string folder;
  return folder;
}

}  // namespace string_tools
}  // namespace tesso
