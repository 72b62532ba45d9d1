/*
 * Percent-encodes and decodes URL text one byte at a time, and turns a URL string into the host,
 * port and TLS settings that the four-argument set_server overload takes. Encoding picks bytes
 * with is_unsafe and writes them through convert; decoding looks both digits up in the same hex
 * table. The URL form of set_server returns false before touching the client when the address does
 * not parse.
 */
#include "tesso/net/abstract_http_client.h"

#include "tesso/misc_log_ex.h"
#include "tesso/net/net_parse_helpers.h"
#include "tesso/net/net_ssl.h"

namespace tesso {
namespace net_utils {

namespace {
constexpr char hex_digits[] = "0123456789ABCDEF";
// Besides every byte below 33 and above 122.
constexpr char unsafe_table[] = "\"<>%\\^[]`+$,@:;!#&";

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool is_unsafe(unsigned char compare_char) {
  if (compare_char <= 32 || compare_char >= 123) return true;
  for (const char* p = unsafe_table; *p; ++p)
    if (compare_char == static_cast<unsigned char>(*p)) return true;
  return false;
}

// Digits come out lowest first, so they are inserted at the front. The cast to unsigned char keeps
// bytes above 127 from going negative, and the padding gives the decoder its two digits: 10 in
// radix 16 yields "A", then "0A".
std::string dec_to_hex(char num, int radix) {
  unsigned value = static_cast<unsigned char>(num);
  std::string out;
  do {
    out.insert(out.begin(), hex_digits[value % static_cast<unsigned>(radix)]);
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  if (out.size() == 1) out.insert(out.begin(), '0');
  return out;
}

int get_index(const char* s, char c) {
  for (int i = 0; i < 16; ++i)
    if (s[i] == c) return i;
  return -1;
}

std::string hex_to_dec_2bytes(const char* s) {
  const int high = get_index(hex_digits, ascii_upper(s[0]));
  const int low = get_index(hex_digits, ascii_upper(s[1]));
  // A pair that is not hex comes back as it was, percent sign included; "4a" gives 4 * 16 + 10 =
  // 74, the letter J.
  if (high < 0 || low < 0) return std::string{'%', s[0], s[1]};
  return std::string(1, static_cast<char>(high * 16 + low));
}

std::string convert(char val) { return "%" + dec_to_hex(val, 16); }

std::string conver_to_url_format(const std::string& uri) {
  std::string result;
  for (const char c : uri) {
    if (is_unsafe(static_cast<unsigned char>(c)))
      result += convert(c);
    else
      result += c;
  }
  return result;
}

std::string convert_from_url_format(const std::string& uri) {
  std::string result;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both digits must lie inside the string: in "a%4" the sign is at 1 and 1 + 2 < 3 fails, so it
    // is copied as is.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      result += hex_to_dec_2bytes(uri.c_str() + i + 1);
      i += 2;
    } else {
      result += uri[i];
    }
  }
  return result;
}

std::string convert_to_url_format_force_all(const std::string& uri) {
  std::string result;
  for (const char c : uri) result += convert(c);
  return result;
}

namespace http {

bool abstract_http_client::set_server(const std::string& address, boost::optional<login> user,
                                      ssl_options_t ssl_options) {
  url_content parsed{};
  if (!parse_url(address, parsed)) {
    MCERROR("net.http", "failed to parse url: " << address);
    return false;
  }
  // Port 0 is taken as none given; for a scheme other than these two it stays 0.
  if (parsed.port == 0) {
    if (parsed.scheme == "http")
      parsed.port = 80;
    else if (parsed.scheme == "https")
      parsed.port = 443;
  }
  // An https URL is not to be answered in plain text.
  if (parsed.scheme == "https" && ssl_options.m_support == ssl_support_t::autodetect)
    ssl_options.m_support = ssl_support_t::enabled;
  set_server(std::move(parsed.host), std::to_string(parsed.port), std::move(user), std::move(ssl_options));
  return true;
}

bool abstract_http_client::set_proxy(const std::string&) { return false; }

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
