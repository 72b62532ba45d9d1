#pragma once
// String functions shared by the logging library: wildcard matching of
// category patterns, trimming and case folding of configuration text,
// specifier replacement and bounded writes into fixed character buffers.

#include <cstddef>
#include <string>

namespace el {
namespace base {
namespace utils {

class Str {
 public:
  Str() = delete;

  // Whole-text match; "*" matches any run (the empty one too), "?" one character.
  static bool wildCardMatch(const char* str, const char* pattern);

  static std::string& ltrim(std::string& str);
  static std::string& rtrim(std::string& str);
  static std::string& trim(std::string& str);

  static bool startsWith(const std::string& str, const std::string& start);
  static bool endsWith(const std::string& str, const std::string& end);

  static std::string& replaceAll(std::string& str, char replaceWhat, char replaceWith);
  static std::string& replaceAll(std::string& str, const std::string& replaceWhat, const std::string& replaceWith);
  // Replaces the first occurrence not preceded by "%"; an escaped one loses its "%".
  static void replaceFirstWithEscape(std::string& str, const std::string& replaceWhat, const std::string& replaceWith);

  static std::string& toUpper(std::string& str);

  static bool cStringEq(const char* s1, const char* s2);
  static bool cStringCaseEq(const char* s1, const char* s2);
  static bool contains(const char* str, char c);

  // Bounded buffer writers: `limit` is one past the last writable byte.
  static char* convertAndAddToBuff(std::size_t n, int len, char* buf, const char* limit, bool padWithZeros);
  static char* addToBuff(const char* str, char* buf, const char* limit);
  static char* clearBuff(char buff[], std::size_t lim);
};

}  // namespace utils
}  // namespace base
}  // namespace el
