/*
 * String helpers for the logger, working either on std::string in place or on a fixed character
 * buffer. The buffer functions take the current end and a limit and return the new end, so appends
 * can be chained without measuring the text again. Case and space rules cover ASCII only and do
 * not depend on the process locale.
 */
#include "grendax/str.h"

#include <cstring>

namespace el {
namespace base {
namespace utils {

namespace {

// C-locale classification, so bytes from 128 up are never space or letters.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char cUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Iterative matcher with single backtrack point: linear in practice and gives
// the same answers as the recursive definition ("*" retried one character on).
bool Str::wildCardMatch(const char* str, const char* pattern) {
  const char* star = nullptr;      // position in pattern just after the last '*'
  const char* starText = nullptr;  // text position that '*' currently stops at
  while (*str != '\0') {
    // The star is tested first, so a '*' in the text does not use up the one in the pattern as a
    // plain match.
    if (*pattern == '*') {
      star = ++pattern;
      starText = str;
    } else if (*pattern == '?' || *pattern == *str) {
      ++pattern;
      ++str;
    } else if (star != nullptr) {
      // The last star takes one more character and the rest is tried again. For "acab" against
      // "a*b" it takes "c", then "ca", and the final b matches.
      pattern = star;
      str = ++starText;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

std::string& Str::ltrim(std::string& str) {
  std::size_t i = 0;
  while (i < str.size() && isCSpace(str[i])) ++i;
  str.erase(0, i);
  return str;
}

std::string& Str::rtrim(std::string& str) {
  std::size_t n = str.size();
  while (n > 0 && isCSpace(str[n - 1])) --n;
  str.erase(n);
  return str;
}

// The tail goes first, so ltrim moves only text that is kept.
std::string& Str::trim(std::string& str) { return ltrim(rtrim(str)); }

bool Str::startsWith(const std::string& str, const std::string& start) {
  return start.size() <= str.size() && str.compare(0, start.size(), start) == 0;
}

bool Str::endsWith(const std::string& str, const std::string& end) {
  // Without the size test the unsigned subtraction would wrap and compare would throw.
  return end.size() <= str.size() && str.compare(str.size() - end.size(), end.size(), end) == 0;
}

std::string& Str::replaceAll(std::string& str, char replaceWhat, char replaceWith) {
  for (char& c : str)
    if (c == replaceWhat) c = replaceWith;
  return str;
}

std::string& Str::replaceAll(std::string& str, const std::string& replaceWhat, const std::string& replaceWith) {
  // An empty replaceWhat is found at every position, so the loop below would not end.
  if (replaceWhat.empty() || replaceWhat == replaceWith) return str;
  std::size_t pos = 0;
  while ((pos = str.find(replaceWhat, pos)) != std::string::npos) {
    str.replace(pos, replaceWhat.size(), replaceWith);
    pos += replaceWith.size();
  }
  return str;
}

// Replaces the first occurrence without a '%' before it and strips that '%' from escaped ones it
// passes. With "%level" and "INFO", "%%level %level" loses its first character, the search resumes
// at index 3, and the result is "%level INFO".
void Str::replaceFirstWithEscape(std::string& str, const std::string& replaceWhat, const std::string& replaceWith) {
  std::size_t pos = 0;
  while ((pos = str.find(replaceWhat, pos)) != std::string::npos) {
    if (pos == 0 || str[pos - 1] != '%') {
      str.replace(pos, replaceWhat.size(), replaceWith);
      return;
    }
    str.erase(pos - 1, 1);
    pos += 2;  // three characters past the start of the occurrence before the erase
  }
}

std::string& Str::toUpper(std::string& str) {
  for (char& c : str) c = cUpper(c);
  return str;
}

bool Str::cStringEq(const char* s1, const char* s2) {
  if (s1 == nullptr && s2 == nullptr) return true;
  if (s1 == nullptr || s2 == nullptr) return false;
  return std::strcmp(s1, s2) == 0;
}

bool Str::cStringCaseEq(const char* s1, const char* s2) {
  if (s1 == nullptr && s2 == nullptr) return true;
  if (s1 == nullptr || s2 == nullptr) return false;
  for (; *s1 != '\0' && *s2 != '\0'; ++s1, ++s2)
    if (cUpper(*s1) != cUpper(*s2)) return false;
  // At least one string has ended here, so they are equal only if both have.
  return *s1 == *s2;
}

bool Str::contains(const char* str, char c) {
  for (; *str != '\0'; ++str)
    if (*str == c) return true;
  return false;
}

// Writes at most len digits, and no more than kMaxDigits, keeping the lowest: 12345 with len 3
// gives "345", and 7 with len 3 and padding gives "007". Zero writes one digit even when len is 0.
char* Str::convertAndAddToBuff(std::size_t n, int len, char* buf, const char* limit, bool padWithZeros) {
  constexpr int kMaxDigits = 8;
  char scratch[kMaxDigits + 1] = {};
  char* p = scratch + kMaxDigits;  // digits are written backwards, ending at the zero byte
  int written = 0;
  if (n == 0) {
    *--p = '0';
    ++written;
  } else {
    for (; n != 0 && written < len && written < kMaxDigits; n /= 10, ++written) *--p = static_cast<char>('0' + n % 10);
  }
  if (padWithZeros)
    for (; written < len && written < kMaxDigits; ++written) *--p = '0';
  return addToBuff(p, buf, limit);
}

// Returns the position of the copied zero byte, which the next append overwrites. Once buf has
// reached limit, nothing more is written.
char* Str::addToBuff(const char* str, char* buf, const char* limit) {
  while (buf < limit && (*buf = *str++) != '\0') ++buf;
  return buf;
}

// One zero byte empties the buffer for the name builders in File, which find the end with strlen.
char* Str::clearBuff(char buff[], std::size_t lim) {
  if (lim > 0) buff[0] = '\0';
  return buff;
}

}  // namespace utils
}  // namespace base
}  // namespace el
