/*
 * Prepares text and colours for a terminal. sanitize rewrites a UTF-8 string in place so that
 * control characters do not reach the console. Colours go from a level to a Color, then to a
 * console attribute of colour bits, and last to an ANSI escape sequence. setConsoleColor writes
 * that sequence only if stdout is a terminal and NO_COLOR is not in effect; both answers are found
 * once and kept for the life of the process.
 */
#include "grendax/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace el {
namespace base {

namespace {

// In-place UTF-8 rewrite; the mapping never grows a code point.
void utf8canonical(std::string& text) {
  std::size_t in = 0;
  std::size_t out = 0;
  const std::size_t n = text.size();
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The read position is never behind the write position, because no character is written with
  // more bytes than it was read from; that is what makes working in one buffer possible. An
  // exception on malformed input can leave the text partly rewritten.
  while (in < n) {
    const unsigned char b = byteAt(in);
    std::size_t len;
    unsigned int cp;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      if (in + len > n) throw std::runtime_error("Invalid UTF-8");
      cp = ((b & 0x1Fu) << 6) | (byteAt(in + 1) & 0x3Fu);
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      if (in + len > n) throw std::runtime_error("Invalid UTF-8");
      cp = ((b & 0x0Fu) << 12) | ((byteAt(in + 1) & 0x3Fu) << 6) | (byteAt(in + 2) & 0x3Fu);
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      if (in + len > n) throw std::runtime_error("Invalid UTF-8");
      cp = ((byteAt(in + 1) & 0x0Fu) << 12) | ((byteAt(in + 2) & 0x3Fu) << 6) | (byteAt(in + 3) & 0x3Fu);
    } else {
      throw std::runtime_error("Invalid UTF-8");
    }
    cp &= 0xFFFFu;
    // Tab, line feed and carriage return stay; other control characters, DEL and the range 128 to
    // 159 become '?'. An escape character (27) thus cannot start a terminal sequence. The bytes C2
    // 85 decode to 133 and shrink to a single '?'.
    if (cp != 9 && cp != 10 && cp != 13 && (cp < 32 || (cp >= 127 && cp <= 159))) cp = 63;
    // The shortest encoding is chosen, so an overlong form such as C1 81, which decodes to 65,
    // comes out as the one byte 'A'.
    const std::size_t outLen = cp < 0x80 ? 1 : (cp < 0x800 ? 2 : 3);
    if (outLen > len)
      throw std::runtime_error(
          "In place sanitization requires replacements to not take more space than the original code points");
    if (outLen == 1) {
      text[out++] = static_cast<char>(cp);
    } else if (outLen == 2) {
      text[out++] = static_cast<char>(0xC0 | (cp >> 6));
      text[out++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text[out++] = static_cast<char>(0xE0 | (cp >> 12));
      text[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text[out++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    in += len;
  }
  // Cuts off the old bytes left behind when the result is shorter.
  text.resize(out);
}

// Console attribute of a colour (blue 1, green 2, red 4, intensity 8).
int colorAttribute(Color color, bool bright) {
  int attr;
  switch (color) {
    case Color::Red:
      attr = 4;
      break;
    case Color::Green:
      attr = 2;
      break;
    case Color::Yellow:
      attr = 6;
      break;
    case Color::Blue:
      attr = 1;
      break;
    case Color::Magenta:
      attr = 5;
      break;
    case Color::Cyan:
      attr = 3;
      break;
    default:
      attr = 7;
      break;
  }
  return bright ? (attr | 8) : attr;
}

bool noColor() {
  static bool off = false;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* v = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set. Later changes of the environment have no effect, since
    // call_once lets this run a single time.
    off = v != nullptr && *v != '\0';
  });
  return off;
}

bool stdoutIsTerminal() {
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  return tty;
}

}  // namespace

void sanitize(std::string& text) { utf8canonical(text); }

Color levelColor(Level level) {
  switch (level) {
    case Level::Trace:
      return Color::Magenta;
    case Level::Debug:
      return Color::Green;
    case Level::Fatal:
    case Level::Error:
      return Color::Red;
    case Level::Warning:
      return Color::Yellow;
    case Level::Info:
      return Color::Cyan;
    // Levels without a colour of their own, Verbose among them, end here.
    default:
      return Color::Default;
  }
}

namespace utils {

std::string attributeEscape(int attribute) {
  const bool bright = (attribute & 8) != 0;
  const int rgb = attribute & 7;
  // All three bits set means no particular colour: the plain form resets the terminal to its own
  // default, the bright one only switches bold on.
  if (rgb == 7) return bright ? "\x1b[1m" : "\x1b[0m";
  // Console bits are blue 1, green 2, red 4; ANSI numbers red 1, green 2, blue 4.
  const int ansi = ((rgb & 4) ? 1 : 0) | (rgb & 2) | ((rgb & 1) ? 4 : 0);
  // Yellow is 6 (red 4, green 2), which becomes 1 + 2 = 3 and gives "\x1b[0;33m"; bright red is 12
  // and gives "\x1b[1;31m".
  std::string s = bright ? "\x1b[1;3" : "\x1b[0;3";
  s += static_cast<char>('0' + ansi);
  s += 'm';
  return s;
}

std::string colorEscape(Color color, bool bright) { return attributeEscape(colorAttribute(color, bright)); }

bool consoleColorsEnabled() { return stdoutIsTerminal() && !noColor(); }

void setConsoleColor(Color color, bool bright) {
  if (noColor() || !stdoutIsTerminal()) return;
  const std::string esc = colorEscape(color, bright);
  // Goes through the stdio buffer, so it keeps its place among text written to stdout the same
  // way.
  std::fwrite(esc.data(), 1, esc.size(), stdout);
}

}  // namespace utils
}  // namespace base
}  // namespace el
