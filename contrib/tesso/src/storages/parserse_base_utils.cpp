/*
 * Scans and writes the small tokens of JSON text: strings with their escapes, numbers and words.
 * Each match function takes an iterator on the first character of its token and, on success,
 * leaves it on the last one, not past it. Bytes are classified through one shared flag table, and
 * malformed input ends in fail(), which throws and leaves the caller's iterator where it was.
 * Strings are decoded into a copy, while numbers and words come back as views into the source
 * text.
 */
#include "tesso/storages/parserse_base_utils.h"

#include "tesso/storages/portable_storage_log.h"

namespace tesso {
namespace misc_utils {
namespace parse {

namespace {
constexpr const char* k_category = "serialization";

[[noreturn]] void fail(const std::string& message) { serialization::throw_storage_error(k_category, message); }

// Takes a code point of at most 0xFFFF, which is all that four hex digits can give, so three bytes
// are enough. 0xE9 becomes 0xC3 0xA9, and 0x20AC becomes 0xE2 0x82 0xAC.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Surrogates are written like any other code point; pairs are not joined.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// One set of flags per byte value, tested with the lut_ masks. A char has to be cast to
// std::uint8_t before it is used as an index, since a negative char would read in front of the
// table.
const std::uint8_t lut[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x20, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x10, 0x12, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
    0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x04, 0x04, 0x16, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x20, 0x00, 0x00,
    0x00, 0x00, 0x04, 0x04, 0x04, 0x04, 0x16, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Gives 0 to 15 for a hex digit of either case and 255 for other characters, a value that no digit
// can produce.
std::uint8_t isx(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return 255;
}

// Copies plain bytes in runs and breaks a run only at a byte that needs escaping. For a"b it
// appends a, then the escaped quote, then b after the loop. What it writes, match_string2() reads
// back.
void append_escaped(std::string& out, const char* data, std::size_t size) {
  // Every control byte must be escaped for the text to be JSON; those without
  // a short escape (the vertical tab among them) become \u00XX.
  static constexpr char hex_digits[] = "0123456789abcdef";
  const char* const end = data + size;
  const char* run = data;  // bytes that stay as they are, appended in one piece
  for (const char* p = data; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The comparison needs the unsigned value: bytes from 0x80 up, such as parts of UTF-8
    // sequences, pass through unchanged, where a signed char would look like a control byte.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    // The next run starts after this byte, which is written in its escaped form instead.
    run = p + 1;
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '\b':
        esc[1] = 'b';
        break;
      case '\f':
        esc[1] = 'f';
        break;
      case '\n':
        esc[1] = 'n';
        break;
      case '\r':
        esc[1] = 'r';
        break;
      case '\t':
        esc[1] = 't';
        break;
      case '"':
      case '\\':
      case '/':
        esc[1] = static_cast<char>(c);
        break;
      default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = hex_digits[c >> 4];
        esc[5] = hex_digits[c & 0x0f];
        n = 6;
        break;
    }
    out.append(esc, n);
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

std::string transform_to_escape_sequence(const std::string& src) {
  std::string res;
  res.reserve(src.size());
  append_escaped(res, src.data(), src.size());
  return res;
}

// Decodes the string whose opening quote star_end_string points at, so the range may not be empty.
// Runs without a stop byte are appended whole and escapes are decoded one at a time. On success
// the iterator rests on the closing quote. If the text ends first, even straight after a
// backslash, this throws, and val may already hold the part decoded so far.
void match_string2(text_iterator& star_end_string, text_iterator buf_end, std::string& val) {
  val.clear();
  text_iterator p = star_end_string;
  ++p;  // the opening quote
  while (p != buf_end) {
    text_iterator run = p;
    while (run != buf_end && !(lut[static_cast<std::uint8_t>(*run)] & lut_string_stop)) ++run;
    val.append(p, run);
    p = run;
    if (p == buf_end) break;
    if (*p == '"') {
      star_end_string = p;
      return;
    }
    ++p;  // the backslash
    if (p == buf_end) break;
    switch (*p) {
      case '"':
        val.push_back('"');
        break;
      case '\'':
        val.push_back('\'');
        break;
      case '/':
        val.push_back('/');
        break;
      case '\\':
        val.push_back('\\');
        break;
      case 'b':
        val.push_back('\b');
        break;
      case 'f':
        val.push_back('\f');
        break;
      case 'n':
        val.push_back('\n');
        break;
      case 'r':
        val.push_back('\r');
        break;
      case 't':
        val.push_back('\t');
        break;
      case 'v':
        val.push_back('\v');
        break;
      case 'u': {
        // p is on the u, so this counts the characters after it. The check comes before the loop
        // because the loop advances p four times without looking at buf_end.
        if (buf_end - p - 1 < 4) fail("Invalid Unicode escape sequence");
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
          const std::uint8_t digit = isx(*++p);
          if (digit == 255) fail("Bad Unicode encoding");
          // Each digit shifts the earlier ones up by four bits: 0, 0, e, 9 gives 0xE9. The loop
          // ends with p on the last digit, and the shared step after the switch moves past it.
          cp = (cp << 4) | digit;
        }
        append_utf8(val, cp);
        break;
      }
      default:
        // An unknown escape is tolerated: the backslash is dropped and the character kept, so \q
        // becomes q with a warning.
        val.push_back(*p);
        serialization::log_storage_warning(k_category, std::string("Unknown escape sequence :\"\\") + *p + "\"");
        break;
    }
    ++p;
  }
  fail("Failed to match string in json entry: " + std::string(star_end_string, buf_end));
}

// Gathers the characters of a number without converting them. For -12 followed by a comma, val is
// -12, is_signed_val is true and the iterator ends on the 2. val points into the source text and
// must not outlive it.
void match_number2(text_iterator& star_end_string, text_iterator buf_end, boost::string_ref& val, bool& is_float_val,
                   bool& is_signed_val) {
  text_iterator p = star_end_string;
  is_signed_val = false;
  is_float_val = false;
  if (p != buf_end && *p == '-') {
    is_signed_val = true;
    ++p;
  }
  std::uint8_t flags = 0;
  while (p != buf_end && (lut[static_cast<std::uint8_t>(*p)] & lut_number_char)) {
    flags |= lut[static_cast<std::uint8_t>(*p)];
    ++p;
  }
  // A number may not end the text: something must follow it.
  if (p == star_end_string || p == buf_end)
    fail("wrong number in json entry: " + std::string(star_end_string, buf_end));
  // A single character with the float mark anywhere in the number is enough.
  is_float_val = (flags & lut_float_mark) != 0;
  val = boost::string_ref(&*star_end_string, static_cast<std::size_t>(p - star_end_string));
  // At least one character was taken, so stepping back stays inside the token.
  star_end_string = p - 1;
}

// Takes the run of letters at the iterator: for true followed by a comma, val is true and the
// iterator ends on the e. An empty run fails, as does a word that reaches the end of the text. val
// is a view here too.
void match_word2(text_iterator& star_end_string, text_iterator buf_end, boost::string_ref& val) {
  text_iterator p = star_end_string;
  while (p != buf_end && (lut[static_cast<std::uint8_t>(*p)] & lut_letter)) ++p;
  if (p == star_end_string || p == buf_end)
    fail("failed to match word number in json entry: " + std::string(star_end_string, buf_end));
  val = boost::string_ref(&*star_end_string, static_cast<std::size_t>(p - star_end_string));
  star_end_string = p - 1;
}

}  // namespace parse
}  // namespace misc_utils
}  // namespace tesso
