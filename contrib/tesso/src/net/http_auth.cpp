/*
 * Implements both ends of HTTP Digest authentication with MD5. One grammar, auth_message::parse,
 * reads the headers of either side into views of the header text. The server answers a request
 * without good credentials with a 401 that carries a new nonce, then checks the hash, the nonce
 * and the running count of later requests. The client picks a usable challenge in do_handle_401
 * and signs requests in do_get_auth_field. The two counts have to move in step, so a session
 * expects its requests in order. Refused logins are thinned out per address before they reach the
 * log.
 */
#include "tesso/net/http_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "tesso/base64.h"
#include "tesso/hex.h"
#include "tesso/memwipe.h"
#include "tesso/misc_log_ex.h"
#include "tesso/thread_annotations.h"

namespace tesso {
namespace net_utils {
namespace http {

namespace {

constexpr char fold(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool is_separator(char c) noexcept {
  for (const char s : std::string_view("()<>@,;:\\\"/[]?={}"))
    if (c == s) return true;
  return false;
}

// Suffix test for protocol words.
bool ends_with_no_case(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && detail::equal_no_case(text.substr(text.size() - suffix.size()), suffix);
}

// ---------------------------------------------------------------------------
// Header value grammar. Every matcher advances `p` only on success.

using iter = const char*;

void skip_space(iter& p, iter end) noexcept {
  while (p != end && is_space(*p)) ++p;
}

// The view is the raw text between the quotes, with the backslash of an escaped quote still in it:
// "a\"b" yields the four characters a\"b. An empty string or a byte above 0x7f fails the match,
// and with it the whole header.
bool match_quoted(iter& p, iter end, std::string_view& out) noexcept {
  if (p == end || *p != '"') return false;
  const iter start = p + 1;
  iter q = start;
  for (;;) {
    if (q == end) return false;
    if (*q == '\\' && q + 1 != end && q[1] == '"') {
      q += 2;
      continue;
    }
    if (*q == '"') break;
    if (static_cast<unsigned char>(*q) > 0x7f) return false;
    ++q;
  }
  if (q == start) return false;
  out = std::string_view(start, static_cast<std::size_t>(q - start));
  p = q + 1;
  return true;
}

bool match_token(iter& p, iter end, std::string_view& out) noexcept {
  iter q = p;
  while (q != end && *q >= 0x21 && *q <= 0x7e && !is_separator(*q)) ++q;
  // A value that does not start as a token may still be quoted, so qop=auth and qop="auth" both
  // match.
  if (q == p) return match_quoted(p, end, out);
  out = std::string_view(p, static_cast<std::size_t>(q - p));
  p = q;
  return true;
}

bool match_nc(iter& p, iter end, std::string_view& out) noexcept {
  if (end - p < 8) return false;
  for (int i = 0; i < 8; ++i)
    if (!is_hex(p[i])) return false;
  out = std::string_view(p, 8);
  p += 8;  // a ninth digit is left for the caller to trip over
  return true;
}

// Takes hex digits in pairs, at least one; the length of a digest is left to response_matches.
bool match_response(iter& p, iter end, std::string_view& out) noexcept {
  if (p == end || *p != '"') return false;
  const iter start = p + 1;
  iter q = start;
  while (end - q >= 2 && is_hex(q[0]) && is_hex(q[1])) q += 2;
  if (q == start || q == end || *q != '"') return false;
  out = std::string_view(start, static_cast<std::size_t>(q - start));
  p = q + 1;
  return true;
}

enum class value_kind { token, quoted, nc, response };

// One row of the grammar: the member pointer says which part of auth_message receives the value,
// the kind which matcher reads it.
struct directive {
  std::string_view name;
  std::string_view auth_message::*field;  // null: parsed and discarded
  value_kind kind;
};

constexpr directive directive_table[] = {
    {"algorithm", &auth_message::algorithm, value_kind::token},
    {"cnonce", &auth_message::cnonce, value_kind::quoted},
    {"domain", nullptr, value_kind::quoted},
    {"nc", &auth_message::nc, value_kind::nc},
    {"nonce", &auth_message::nonce, value_kind::quoted},
    {"opaque", &auth_message::opaque, value_kind::quoted},
    {"qop", &auth_message::qop, value_kind::token},
    {"realm", &auth_message::realm, value_kind::quoted},
    {"response", &auth_message::response, value_kind::response},
    {"stale", &auth_message::stale, value_kind::token},
    {"uri", &auth_message::uri, value_kind::quoted},
    {"username", &auth_message::username, value_kind::quoted},
};

// No name of the table is a prefix of another, so the first prefix found is
// the longest.
const directive* match_name(iter p, iter end) noexcept {
  const std::size_t left = static_cast<std::size_t>(end - p);
  for (const directive& d : directive_table)
    if (d.name.size() <= left && detail::equal_no_case(std::string_view(p, d.name.size()), d.name)) return &d;
  return nullptr;
}

bool match_value(const directive& d, iter& p, iter end, auth_message& out) noexcept {
  std::string_view value;
  bool ok = false;
  switch (d.kind) {
    case value_kind::token:
      ok = match_token(p, end, value);
      break;
    case value_kind::quoted:
      ok = match_quoted(p, end, value);
      break;
    case value_kind::nc:
      ok = match_nc(p, end, value);
      break;
    case value_kind::response:
      ok = match_response(p, end, value);
      break;
  }
  // A discarded directive still has to match its grammar; one given twice keeps the later value.
  if (ok && d.field) out.*(d.field) = value;
  return ok;
}

// ---------------------------------------------------------------------------
// MD5 as 32 lowercase hex characters, zeroed when dropped: HA1 stands in for
// the password.

struct hex_digest {
  std::array<char, 32> text{};
  hex_digest() = default;
  hex_digest(const hex_digest&) = delete;
  hex_digest& operator=(const hex_digest&) = delete;
  ~hex_digest() { memwipe(text.data(), text.size()); }
  std::string_view view() const noexcept { return std::string_view(text.data(), text.size()); }
};

// Hashes the parts as one run of bytes, which spares a joined string with the password in it.
// After a failed step ok stays false and the rest are skipped, so the context is freed on one path
// before the throw.
void md5(hex_digest& out, std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw std::runtime_error("failed to allocate an MD5 context");
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  for (const std::string_view part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1 && size == 16;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("MD5 failed");
  to_hex::buffer_unchecked(out.text.data(), {digest.data(), 16});
  memwipe(digest.data(), digest.size());
}

std::string_view password_view(const login& l) noexcept {
  return std::string_view(l.password.data(), l.password.size());
}

// The received response against the expected lowercase digest, in time that
// depends only on the lengths.
bool response_matches(std::string_view received, std::string_view expected) noexcept {
  if (received.size() != expected.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered instead of returned early. Folding lets a client send upper case
  // digits; the expected text is lower case already.
  for (std::size_t i = 0; i < received.size(); ++i) diff |= static_cast<unsigned char>(fold(received[i]) ^ expected[i]);
  return diff == 0;
}

// Eight digits of four bits fill the 32-bit value exactly, so the shift loses nothing: 0000001f
// gives 31. On failure value is left untouched.
bool parse_nc_value(std::string_view nc, std::uint32_t& value) noexcept {
  if (nc.empty() || nc.size() > 8) return false;
  std::uint32_t v = 0;
  for (const char c : nc) {
    if (!is_hex(c)) return false;
    const char f = fold(c);
    v = (v << 4) | static_cast<std::uint32_t>(f <= '9' ? f - '0' : f - 'a' + 10);
  }
  value = v;
  return true;
}

const std::string_view unauthorized_body =
    "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>";

// ---------------------------------------------------------------------------
// Client side.

struct md5_ {
  static constexpr std::string_view name = "MD5";
};

// The one generator of Authorization values: qop auth, a fresh cnonce each time.
template <typename Digest>
std::string auth_algorithm(const http_client_auth::session& user, std::string_view method, std::string_view uri) {
  static constexpr char digits[] = "0123456789abcdef";
  char nc[8];
  // Highest digit first: shifts run from 28 down to 0, so a count of 26 becomes 0000001a.
  for (int i = 0; i < 8; ++i) nc[i] = digits[(user.request_count >> (28 - 4 * i)) & 0xf];
  const std::string_view nc_text(nc, sizeof(nc));

  std::array<std::uint8_t, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  const std::string cnonce = string_encoding::base64_encode(raw.data(), raw.size());

  const http_client_auth::server_keys& keys = user.keys;
  hex_digest ha1, ha2, response;
  md5(ha1, {user.user_login.username, ":", keys.realm, ":", password_view(user.user_login)});
  md5(ha2, {method, ":", uri});
  // The nc and cnonce hashed here are the very texts sent below, because the server hashes what it
  // receives, not a number parsed from it.
  md5(response, {ha1.view(), ":", keys.nonce, ":", nc_text, ":", cnonce, ":auth:", ha2.view()});

  std::string out;
  out.reserve(512);
  out.append("Digest ");
  add_first_field(out, "algorithm", Digest::name);
  add_field(out, "nonce", quoted_(keys.nonce));
  add_field(out, "realm", quoted_(keys.realm));
  add_field(out, "response", quoted_(response.view()));
  add_field(out, "uri", quoted_(uri));
  add_field(out, "username", quoted_(user.user_login.username));
  if (!keys.opaque.empty()) add_field(out, "opaque", quoted_(keys.opaque));
  add_field(out, "qop", std::string_view("auth"));
  add_field(out, "nc", nc_text);
  add_field(out, "cnonce", quoted_(cnonce));
  return out;
}

// A qop list holds "auth" among items split at commas and white space.
bool offers_auth(std::string_view qop) noexcept {
  std::size_t i = 0;
  while (i < qop.size()) {
    while (i < qop.size() && (qop[i] == ',' || is_space(qop[i]))) ++i;
    std::size_t j = i;
    while (j < qop.size() && qop[j] != ',' && !is_space(qop[j])) ++j;
    // Whole items are compared, so auth-int alone does not count as auth.
    if (j > i && detail::equal_no_case(qop.substr(i, j - i), "auth")) return true;
    i = j;
  }
  return false;
}

}  // namespace

// Reads the word Digest and then name=value pairs split by commas. An unknown name, an absent
// equals sign, a bad value or a trailing comma drops the whole header, not just the pair. The
// result holds views into value, whose text must outlive it.
boost::optional<auth_message> auth_message::parse(std::string_view value) noexcept {
  iter p = value.data();
  const iter end = value.data() + value.size();

  skip_space(p, end);
  static constexpr std::string_view word = "digest";
  if (static_cast<std::size_t>(end - p) < word.size() || !detail::equal_no_case(std::string_view(p, word.size()), word))
    return boost::none;
  p += word.size();
  skip_space(p, end);

  auth_message out{};
  for (;;) {
    const directive* d = match_name(p, end);
    if (d == nullptr) return boost::none;
    p += d->name.size();
    skip_space(p, end);
    // Catches longer names as well, since match_name tests a prefix: ncount matches nc and then
    // fails on the o.
    if (p == end || *p != '=') return boost::none;
    ++p;
    skip_space(p, end);
    if (!match_value(*d, p, end, out)) return boost::none;
    skip_space(p, end);
    if (p == end) return out;
    if (*p != ',') return boost::none;
    ++p;
    skip_space(p, end);
  }
}

// ---------------------------------------------------------------------------

http_server_auth::http_server_auth(login credentials, random_source_t source) : random_source(std::move(source)) {
  active_session.emplace(std::move(credentials));
}

// Returns none to let the request through, or the 401 to send. Absent credentials, bad ones and
// good ones without a fresh nonce or count all lead to challenge; the last case alone passes true.
// refused_user is set just for the second, which tells a failed login from a first contact.
boost::optional<http_response_info> http_server_auth::do_get_response(const http_request_info& request) {
  session& s = *active_session;
  refused_user.reset();
  const fields_list& fields = request.m_header_info.m_other_fields;
  const auto field = std::find_if(fields.begin(), fields.end(),
                                  [](const auto& f) { return detail::equal_no_case(f.first, "Authorization"); });
  // No credentials yet: the challenge is the first step of every login.
  if (field == fields.end()) return challenge(false);

  // Counted before any check: every request with credentials uses up a count.
  ++s.request_count;

  const boost::optional<auth_message> parsed = auth_message::parse(field->second);
  // Credentials that are not good, as against good ones on an old nonce.
  const auto refuse = [&](std::string_view user) {
    refused_user.emplace(user);
    return challenge(false);
  };
  if (!parsed) return refuse({});
  const auth_message& m = *parsed;

  if (m.username != s.user_login.username) return refuse(m.username);

  bool session_variant = false;
  if (!m.algorithm.empty()) {
    if (m.algorithm.size() < 3 || !detail::equal_no_case(m.algorithm.substr(0, 3), "MD5")) return refuse(m.username);
    session_variant = ends_with_no_case(m.algorithm, "-sess");
  }

  hex_digest ha1, ha1_sess, ha2, expected;
  md5(ha1, {s.user_login.username, ":", auth_realm, ":", password_view(s.user_login)});
  // The session variant hashes HA1 once more with both nonces, and that result takes its place.
  if (session_variant) md5(ha1_sess, {ha1.view(), ":", m.nonce, ":", m.cnonce});
  const std::string_view ha1_used = session_variant ? ha1_sess.view() : ha1.view();
  md5(ha2, {request.m_method_text, ":", m.uri});

  // Without qop the hash has no nc or cnonce; such credentials pass just as the first on a nonce,
  // since a later one needs a count.
  if (m.qop.empty()) {
    md5(expected, {ha1_used, ":", m.nonce, ":", ha2.view()});
  } else {
    if (!detail::equal_no_case(m.qop, "auth")) return refuse(m.username);
    // m.qop goes in as the client spelled it, since that is the text the client hashed.
    md5(expected, {ha1_used, ":", m.nonce, ":", m.nc, ":", m.cnonce, ":", m.qop, ":", ha2.view()});
  }
  if (!response_matches(m.response, expected.view())) return refuse(m.username);

  // The client knows the password; only freshness is left. No nonce has been
  // issued yet on a new connection, and an absent nonce must not match that.
  if (s.nonce.empty() || m.nonce != s.nonce) return challenge(true);
  // The first credentials after a challenge pass on hash and nonce. From the second on nc must
  // equal the count: the second request carries 00000002, and the same header sent again meets a
  // count of 3 and gets a stale challenge.
  if (s.request_count == 1) return boost::none;
  std::uint32_t nc = 0;
  if (m.qop.empty() || !parse_nc_value(m.nc, nc) || nc != s.request_count) return challenge(true);
  return boost::none;
}

// Starts a new round: the count returns to 0 and a fresh nonce replaces the old, so good
// credentials made for the old one come back as stale. Two header fields offer the same nonce, one
// per algorithm.
http_response_info http_server_auth::challenge(bool stale) {
  session& s = *active_session;
  s.request_count = 0;
  std::array<std::uint8_t, 16> raw{};
  random_source(raw.size(), raw.data());
  s.nonce = string_encoding::base64_encode(raw.data(), raw.size());

  http_response_info out{};
  out.m_response_code = 401;
  out.m_response_comment = "Unauthorized";
  out.m_mime_type = "text/html";
  out.m_body.assign(unauthorized_body);
  for (const std::string_view algorithm : {std::string_view("MD5"), std::string_view("MD5-sess")}) {
    std::string value = "Digest qop=\"auth\"";
    add_field(value, "algorithm", algorithm);
    add_field(value, "realm", quoted_(auth_realm));
    add_field(value, "nonce", quoted_(s.nonce));
    // True tells the client that its password was right and that signing again with the new nonce
    // will do; do_handle_401 relies on it.
    add_field(value, "stale", stale ? "true" : "false");
    out.m_additional_fields.emplace_back("WWW-authenticate", std::move(value));
  }
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// The name as the client sent it, cut short and with every byte that could
// end or colour a log line written as an escape.
std::string printable_user(std::string_view user) {
  constexpr std::size_t longest = 64;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The cut counts input bytes, so the text can grow to 64 * 4 = 256 characters plus the dots.
  // Quote and backslash are escaped too, as the name is logged in quotes and escapes begin with a
  // backslash; a line feed becomes \x0a.
  for (const char c : user.substr(0, longest)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0xf]);
    }
  }
  if (user.size() > longest) out += "...";
  return out;
}

}  // namespace

// Returns the line to log, or an empty string while the address is within interval of its last
// line. Silent refusals are counted and the next line reports them: after one line and five silent
// refusals it says 5 more. An address pruned here starts over without its count.
std::string refused_login_log::note(const std::string& address, std::string_view user, clock::time_point now) {
  tools::lock_guard guard(lock);
  // Only addresses still within their interval are kept.
  if (addresses.size() >= 1024)
    for (auto it = addresses.begin(); it != addresses.end();)
      it = now - it->second.logged >= interval ? addresses.erase(it) : std::next(it);
  const auto found = addresses.find(address);
  std::uint64_t left_out = 0;
  if (found != addresses.end()) {
    if (now - found->second.logged < interval) {
      ++found->second.left_out;
      return {};
    }
    left_out = found->second.left_out;
  }
  addresses[address] = entry{now, 0};
  std::string line = "Refused RPC login from " + address + " as user \"" + printable_user(user) + "\"";
  if (left_out != 0) line += " (" + std::to_string(left_out) + " more refused since the last line)";
  return line;
}

void log_refused_login(const std::string& address, std::string_view user) {
  static refused_login_log* const log = new refused_login_log();  // never destroyed: servers stop late
  const std::string line = log->note(address, user, refused_login_log::clock::now());
  if (!line.empty()) MCLOG(el::Level::Warning, "global", el::Color::Default, line);
}

// ---------------------------------------------------------------------------

http_client_auth::http_client_auth(login credentials) { active_session.emplace(std::move(credentials)); }

// Gives none until a usable challenge has set the generator. The count rises before signing, so
// the first request on a nonce says 00000001, in step with the count in do_get_response.
boost::optional<std::pair<std::string, std::string>> http_client_auth::do_get_auth_field(std::string_view method,
                                                                                         std::string_view uri) {
  session& s = *active_session;
  if (s.keys.generator == nullptr) return boost::none;
  ++s.request_count;
  return std::make_pair(std::string("Authorization"), s.keys.generator(s, method, uri));
}

// Chooses a challenge from the response and replaces the stored keys, with empty ones if the
// credentials were turned down, so that do_get_auth_field then gives none.
http_client_auth::status http_client_auth::do_handle_401(const http_response_info& response) {
  session& s = *active_session;
  // A count of 0 means that no credentials were sent on the present keys, so this 401 says nothing
  // about the password.
  const bool first_judgement = s.request_count == 0;

  struct candidate {
    std::string_view nonce, opaque, realm, stale;
    generator_t generator = nullptr;
    std::uint32_t algorithm_index = 1;  // 0 usable, 1 not
  };
  candidate best;
  for (const auto& field : response.m_header_info.m_other_fields) {
    if (!detail::equal_no_case(field.first, "WWW-authenticate")) continue;
    const boost::optional<auth_message> parsed = auth_message::parse(field.second);
    if (!parsed) continue;
    candidate c;
    if (parsed->algorithm.empty() || detail::equal_no_case(parsed->algorithm, md5_::name)) {
      c.nonce = parsed->nonce;
      c.opaque = parsed->opaque;
      c.realm = parsed->realm;
      c.stale = parsed->stale;
      if (offers_auth(parsed->qop)) {
        c.generator = &auth_algorithm<md5_>;
        c.algorithm_index = 0;
      }
    }
    // Strictly less keeps the first usable challenge; one that names MD5-sess or lacks auth stays
    // at 1 and is passed over.
    if (c.algorithm_index < best.algorithm_index) best = c;
  }

  // Once credentials were sent, a new nonce is accepted just when the server calls the old one
  // stale. Otherwise a wrong password would be signed again after each 401, without end. The
  // strings are copied, as the views point into the response.
  if (first_judgement || detail::equal_no_case(best.stale, "true"))
    s.keys = server_keys{std::string(best.nonce), std::string(best.opaque), std::string(best.realm), best.generator};
  else
    s.keys = server_keys{};

  if (s.keys.generator != nullptr) {
    s.request_count = 0;
    return retry_with_new_keys;
  }
  // The count is kept after a rejection, so a further 401 is judged as credentials_rejected too
  // unless it says stale.
  return first_judgement ? challenge_unusable : credentials_rejected;
}

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
