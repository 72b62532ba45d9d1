/*
 * Tests HTTP digest login from both ends: the grammar of the header, the server that challenges
 * and admits, the client that answers, and the log lines about refusals. From get_response an
 * empty result means the request is admitted, and a filled one is the 401 to send. The server must
 * issue a nonce before any credentials can match, so most server tests begin with a bare request.
 * Digests are computed here independently and compared with the server's judgement. The last tests
 * repeat the exchange over a real connection and check that credentials stay out of the log.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tesso/net/http_auth.h"
#include "tesso/net/http_protocol_handler.h"
#include "http_login_server.h"
#include "logging/log_fixture.h"
#include "tcp_test_support.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;
using namespace std::chrono_literals;

namespace {

// Returns the digest as 32 lower-case digits. The case matters because these digits are themselves
// hashed again in expected_response.
std::string md5hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

const std::string zero_nonce = "AAAAAAAAAAAAAAAAAAAAAA==";  // Base64 of 16 zero bytes
const std::string test_cnonce = "MTIzNDU2Nzg5MGFiY2RlZg==";

// The defaults describe a good first request to a server from make_server(), so a test changes
// just the field it is about.
struct digest_input {
  std::string user = "rpcuser";
  std::string password = "rpcpass";
  std::string method = "POST";
  std::string uri = "/json_rpc";
  std::string nonce = zero_nonce;
  std::string nc = "00000001";
  std::string cnonce = test_cnonce;
  std::string qop = "auth";
  std::string algorithm = "MD5";
};

// Reference digest, written straight from the RFC 2617 formulas.
std::string expected_response(const digest_input& in) {
  std::string ha1 = md5hex(in.user + ":czzdne-kdq:" + in.password);
  // Any algorithm name longer than "MD5" gets the session form, in which nonce and cnonce are
  // hashed into the first part. That covers MD5-sess in any letter case, and also the SHA-256 row,
  // which is refused anyway.
  if (in.algorithm.size() > 3) ha1 = md5hex(ha1 + ":" + in.nonce + ":" + in.cnonce);
  const std::string ha2 = md5hex(in.method + ":" + in.uri);
  // Without qop the older, shorter formula applies: nc and cnonce take no part in it.
  if (in.qop.empty()) return md5hex(ha1 + ":" + in.nonce + ":" + ha2);
  return md5hex(ha1 + ":" + in.nonce + ":" + in.nc + ":" + in.cnonce + ":" + in.qop + ":" + ha2);
}

// Takes the response separately, so a test can send a digest that does not belong to the input.
// The realm is fixed and must be the one in expected_response, or no digest would match.
std::string authorization(const digest_input& in, const std::string& response) {
  std::string v = "Digest username=\"" + in.user + "\", realm=\"czzdne-kdq\", nonce=\"" + in.nonce + "\", uri=\"" +
                  in.uri + "\", response=\"" + response + "\"";
  if (!in.algorithm.empty()) v += ", algorithm=" + in.algorithm;
  // nc and cnonce are sent only along with qop, in step with the formula that leaves them out.
  if (!in.qop.empty()) v += ", qop=" + in.qop + ", nc=" + in.nc + ", cnonce=\"" + in.cnonce + "\"";
  return v;
}
std::string authorization(const digest_input& in) { return authorization(in, expected_response(in)); }

// Fields keep their order and may repeat, which the lookup test relies on. The URI of the request
// is not set: these tests give it only inside the credentials.
http_request_info request(const std::string& method, const std::vector<std::pair<std::string, std::string>>& fields) {
  http_request_info r;
  r.m_method_text = method;
  for (const auto& f : fields) r.m_header_info.m_other_fields.push_back(f);
  return r;
}
http_request_info request_with(const digest_input& in, const std::string& value) {
  return request(in.method, {{"Authorization", value}});
}

// Fills with zeros (so the nonce is zero_nonce) unless `distinct` is set.
http_server_auth make_server(bool distinct = false) {
  // The shared pointer lets the counter outlive this function and keeps it common to any copies of
  // the lambda.
  auto counter = std::make_shared<std::uint8_t>(0);
  return http_server_auth(login("rpcuser", "rpcpass"), [counter, distinct](std::uint64_t n, std::uint8_t* buf) {
    std::memset(buf, 0, n);
    // The counter is raised before use, so the first distinct nonce starts with byte 1 and already
    // differs from zero_nonce. It would repeat after 256 nonces, far more than a test asks for.
    if (distinct) buf[0] = ++*counter;
  });
}

std::string stale_of(const http_response_info& r) {
  const std::string& v = r.m_additional_fields.front().second;
  // Works only while stale is the last directive of the challenge, since everything after "stale="
  // is returned. The response must have at least one field.
  return v.substr(v.rfind("stale=") + 6);
}
std::string nonce_of(const http_response_info& r) {
  const auto m = auth_message::parse(r.m_additional_fields.front().second);
  return m ? std::string(m->nonce) : std::string();
}

// ---------------------------------------------------------------------------

TEST(DigestGrammar, AcceptedAndRefusedValues) {
  // A member pointer names the directive to compare, so one row checks both that the text parses
  // and that the value landed in the right field.
  struct row {
    const char* text;
    bool ok;
    std::string_view auth_message::*field;
    const char* value;
  };
  // Some accepted rows are easy to break: no space is needed after the scheme, the last of two
  // equal directives wins, and escapes stay in the value as sent. Refusal covers the whole text:
  // one unknown directive, a trailing comma, or an nc that is not eight unquoted hex digits leaves
  // no result at all.
  const row rows[] = {
      {"Digest username=\"u\", realm=\"r\"", true, &auth_message::realm, "r"},
      {"  digest   username = \"u\" ,realm=  \"r\"  ", true, &auth_message::username, "u"},
      {"DIGEST USERNAME=\"Ab\"", true, &auth_message::username, "Ab"},
      {"Digestusername=\"u\"", true, &auth_message::username, "u"},
      {"Digest realm=\"a\",realm=\"b\"", true, &auth_message::realm, "b"},
      {"Digest domain=\"/x\",stale=TRUE", true, &auth_message::stale, "TRUE"},
      {"Digest stale=\"true\"", true, &auth_message::stale, "true"},
      {"Digest nc=0000000a", true, &auth_message::nc, "0000000a"},
      {"Digest response=\"aB0f\"", true, &auth_message::response, "aB0f"},
      {"Digest algorithm=MD5-sess", true, &auth_message::algorithm, "MD5-sess"},
      {"Digest algorithm=\"MD5-sess\"", true, &auth_message::algorithm, "MD5-sess"},
      {"Digest qop=\"auth-int, auth\"", true, &auth_message::qop, "auth-int, auth"},
      {"Digest username=\"a\\\"b\"", true, &auth_message::username, "a\\\"b"},
      {"Digest", false, nullptr, nullptr},
      {"Basic x", false, nullptr, nullptr},
      {"Digest username=\"u\",", false, nullptr, nullptr},
      {"Digest username=\"\"", false, nullptr, nullptr},
      {"Digest username=\"u\" realm=\"r\"", false, nullptr, nullptr},
      {"Digest charset=\"utf-8\"", false, nullptr, nullptr},
      {"Digest usernam=\"u\"", false, nullptr, nullptr},
      {"Digest nc=0000001", false, nullptr, nullptr},
      {"Digest nc=000000001", false, nullptr, nullptr},
      {"Digest nc=\"00000001\"", false, nullptr, nullptr},
      {"Digest response=\"abc\"", false, nullptr, nullptr},
      {"Digest response=\"\"", false, nullptr, nullptr},
      {"Digest response=\"zz\"", false, nullptr, nullptr},
      {"Digest algorithm=MD5;x", false, nullptr, nullptr},
      {"Digest username=\"a\\\"", false, nullptr, nullptr},
      {"Digest username=\"unclosed", false, nullptr, nullptr},
      {"Digest username=\"\xc3\xa9\"", false, nullptr, nullptr},
      {"Digest username=u", false, nullptr, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const auto m = auth_message::parse(r.text);
    // Has to be an ASSERT: m is dereferenced below, and refused rows have no member pointer to
    // follow.
    ASSERT_EQ(bool(m), r.ok);
    if (r.ok) {
      EXPECT_EQ((*m).*(r.field), r.value);
    }
  }
  // Views point into the caller's text.
  const std::string text = "Digest nonce=\"abc\"";
  const auto m = auth_message::parse(text);
  ASSERT_TRUE(m);
  // The value begins after 7 characters of scheme and space, 6 of "nonce=" and one quote: 14. The
  // text must therefore live at least as long as the parsed message.
  EXPECT_EQ(m->nonce.data(), text.data() + 14);
  EXPECT_TRUE(m->username.empty());
}

TEST(DigestGrammar, WritersNeitherSpaceNorEscape) {
  // The inner quote comes out as it went in, so a value with a quote in it would end early for
  // whoever parses the field.
  const auto q = quoted_("a\"b");
  EXPECT_EQ(std::string(q.begin(), q.end()), "\"a\"b\"");
  std::string out;
  add_first_field(out, "stale", "true");
  EXPECT_EQ(out, "stale=true");
  // add_field puts the comma in front, so the first directive has to go through add_first_field.
  add_field(out, "nonce", quoted_("abc"));
  add_field(out, "nc", "00000001");
  EXPECT_EQ(out, "stale=true,nonce=\"abc\",nc=00000001");
}

// ---------------------------------------------------------------------------

TEST(DigestServer, ChallengeCarriesBothAlgorithmsAndAFreshNonce) {
  http_server_auth server = make_server(true);
  EXPECT_TRUE(server.has_login());
  const auto first = server.get_response(request("GET", {}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->m_response_code, 401);
  EXPECT_EQ(first->m_response_comment, "Unauthorized");
  EXPECT_EQ(first->m_mime_type, "text/html");
  EXPECT_EQ(first->m_body,
            "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>");
  EXPECT_EQ(first->m_body.size(), 98u);
  const std::string n = nonce_of(*first);
  // 16 random bytes make 24 Base64 characters, and the one byte left over after five groups of
  // three explains the "==" at the end.
  ASSERT_EQ(n.size(), 24u);
  EXPECT_EQ(n.substr(22), "==");
  // Both fields carry the same nonce, so a client may answer either one. MD5 comes first, and the
  // comparison covers the order.
  const fields_list expected = {
      {"WWW-authenticate", "Digest qop=\"auth\",algorithm=MD5,realm=\"czzdne-kdq\",nonce=\"" + n + "\",stale=false"},
      {"WWW-authenticate",
       "Digest qop=\"auth\",algorithm=MD5-sess,realm=\"czzdne-kdq\",nonce=\"" + n + "\",stale=false"}};
  EXPECT_EQ(first->m_additional_fields, expected);

  const auto second = server.get_response(request("GET", {}));
  ASSERT_TRUE(second);
  // Asking again replaces the nonce, even though no credentials were sent in between.
  EXPECT_NE(nonce_of(*second), n);

  // A server without a login challenges nobody: a request with no credentials is admitted.
  http_server_auth open_server;
  EXPECT_FALSE(open_server.has_login());
  EXPECT_FALSE(open_server.get_response(request("GET", {})));
}

TEST(DigestServer, KnownAnswersAreAdmitted) {
  digest_input in;
  // Fixed digests check the helpers first. Otherwise a mistake shared by expected_response and the
  // server would pass unseen.
  EXPECT_EQ(md5hex("rpcuser:czzdne-kdq:rpcpass"), "1aeec116405db82ebe6309c952c3c212");
  EXPECT_EQ(md5hex("POST:/json_rpc"), "bf2d6379487ec4f98e0b54b49078caa2");
  struct row {
    const char* algorithm;
    const char* qop;
    const char* response;
  };
  // The response is accepted in either letter case, a missing algorithm means MD5, and the
  // algorithm name is compared without regard to case.
  const row rows[] = {
      {"MD5", "auth", "fc4d16c4c9be0e9d5f26b6c62bd8fc80"},
      {"MD5", "auth", "FC4D16C4C9BE0E9D5F26B6C62BD8FC80"},
      {"", "auth", "fc4d16c4c9be0e9d5f26b6c62bd8fc80"},
      {"MD5", "", "48fdeffe9f30e6eb928618b6c6bd8e21"},
      {"MD5-sess", "auth", "dea9e7c9603700db686509e0c437bfcc"},
      {"md5-SESS", "auth", "dea9e7c9603700db686509e0c437bfcc"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.algorithm) + "/" + r.qop + "/" + r.response);
    // A new server for each row, since the rows share one nonce and one nc and a second use of
    // them would be refused.
    http_server_auth server = make_server();
    ASSERT_TRUE(server.get_response(request("POST", {})));  // issues the zero nonce
    in.algorithm = r.algorithm;
    in.qop = r.qop;
    // The helper writes lower case only, so the row's digest is lowered for this comparison. The
    // request below still sends it as the row has it.
    EXPECT_EQ(expected_response(in), [&] {
      std::string s = r.response;
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }());
    EXPECT_FALSE(server.get_response(request_with(in, authorization(in, r.response))));
  }
}

// A refusal names the user of the credentials it refused; a first challenge
// and an old nonce refuse no login.
TEST(DigestServer, RefusalsChallengeWithTheRightStaleFlag) {
  // make receives the input by reference and may spoil one field before the credentials are built,
  // so the digest agrees with the spoiled value unless the row says otherwise.
  struct row {
    const char* name;
    std::function<http_request_info(digest_input&)> make;
    const char* stale;
    const char* refused_user;  // null: no login refused
  };
  // stale=true tells the client that its login was right and only the nonce is outdated, so it can
  // retry without asking the user. Every other refusal here says false. An empty refused user
  // means credentials came but no name could be read from them, which differs from null, where
  // nothing counts as a refused login.
  const row rows[] = {
      {"no field",
       [](digest_input& in) {
         return request(in.method, {{"X-Other", "1"}});
       },
       "false", nullptr},
      {"unparseable", [](digest_input& in) { return request_with(in, "Digest"); }, "false", ""},
      {"other scheme", [](digest_input& in) { return request_with(in, "Basic cnBjdXNlcjpycGNwYXNz"); }, "false", ""},
      {"user name case",
       [](digest_input& in) {
         in.user = "RPCuser";
         return request_with(in, authorization(in));
       },
       "false", "RPCuser"},
      {"SHA-256",
       [](digest_input& in) {
         in.algorithm = "SHA-256";
         return request_with(in, authorization(in));
       },
       "false", "rpcuser"},
      {"auth-int",
       [](digest_input& in) {
         in.qop = "auth-int";
         return request_with(in, authorization(in));
       },
       "false", "rpcuser"},
      {"wrong password",
       [](digest_input& in) {
         in.password = "rpcpas";
         return request_with(in, authorization(in));
       },
       "false", "rpcuser"},
      {"response not 32 digits",
       [](digest_input& in) { return request_with(in, authorization(in, expected_response(in) + "00")); }, "false",
       "rpcuser"},
      {"old nonce",
       [](digest_input& in) {
         // The digest is correct for this nonce, but this server has only ever issued the zero
         // one.
         in.nonce = "AQAAAAAAAAAAAAAAAAAAAA==";
         return request_with(in, authorization(in));
       },
       "true", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    http_server_auth server = make_server();
    ASSERT_TRUE(server.get_response(request("POST", {})));
    digest_input in;
    const auto challenge = server.get_response(r.make(in));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->m_response_code, 401);
    EXPECT_EQ(stale_of(*challenge), r.stale);
    // The fallback text keeps "no refused login" apart from a refused login with an empty name.
    if (r.refused_user == nullptr)
      EXPECT_FALSE(server.refused_login());
    else
      EXPECT_EQ(server.refused_login().value_or("(none)"), r.refused_user);
    // The count starts again: a good first request is admitted after any refusal.
    digest_input good;
    // The challenge above issued the zero nonce again. An nc of 7 is fine because it is the first
    // use of that nonce.
    good.nc = "00000007";
    EXPECT_FALSE(server.get_response(request_with(good, authorization(good))));
    // An admitted request also clears the refused user left by the one before.
    EXPECT_FALSE(server.refused_login());
  }
}

// Times are passed in, so no test has to sleep. The user name is cut to 64 characters before it is
// escaped: the nine of a"b, the newline and the colour code leave room for 55 of the 80 x. Quotes
// and control characters then become \x and two digits, which makes the printed name longer than
// 64.
TEST(RefusedLoginLog, OneLinePerAddressAMinuteCountingTheOthers) {
  refused_login_log log;
  const auto t0 = refused_login_log::clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(log.note("127.0.0.1", "alice", t0), "Refused RPC login from 127.0.0.1 as user \"alice\"");
  EXPECT_EQ(log.note("127.0.0.1", "bob", t0 + std::chrono::seconds(1)), "");
  EXPECT_EQ(log.note("127.0.0.1", "alice", t0 + std::chrono::seconds(59)), "");
  // another address has its own minute
  EXPECT_EQ(log.note("127.0.0.2", "", t0 + std::chrono::seconds(2)), "Refused RPC login from 127.0.0.2 as user \"\"");
  // A full 60 seconds opens a new line, and it counts the refusals at 1 s and 59 s.
  EXPECT_EQ(log.note("127.0.0.1", "alice", t0 + std::chrono::seconds(60)),
            "Refused RPC login from 127.0.0.1 as user \"alice\" (2 more refused since the last line)");
  // 61 seconds after the last line with nothing held back, so the count is left out and not
  // printed as 0.
  EXPECT_EQ(log.note("127.0.0.1", "alice", t0 + std::chrono::seconds(121)),
            "Refused RPC login from 127.0.0.1 as user \"alice\"");
  // what the client chose for a name cannot break or colour the line
  EXPECT_EQ(log.note("127.0.0.3", "a\"b\n\x1b[31m" + std::string(80, 'x'), t0),
            "Refused RPC login from 127.0.0.3 as user \"a\\x22b\\x0a\\x1b[31m" + std::string(55, 'x') + "...\"");
}

TEST(DigestServer, CountsRequestsPerNonce) {
  http_server_auth server = make_server();
  ASSERT_TRUE(server.get_response(request("POST", {})));
  digest_input in;
  // Builds a new digest for each nc, so a refusal below comes from the count and not from a wrong
  // response.
  auto send = [&](const char* nc) {
    in.nc = nc;
    return server.get_response(request_with(in, authorization(in)));
  };
  // The first use of a nonce is admitted whatever its count; then the count rules.
  EXPECT_FALSE(send("00000005"));
  // 3 after 5 goes backwards. The digest itself is right, hence stale=true and not a failed login.
  auto refused = send("00000003");
  ASSERT_TRUE(refused);
  EXPECT_EQ(stale_of(*refused), "true");

  ASSERT_TRUE(server.get_response(request("POST", {})));  // zero nonce again, count 0
  EXPECT_FALSE(send("00000001"));
  EXPECT_FALSE(send("00000002"));
  EXPECT_FALSE(send("00000003"));
  // 2 was already used with this nonce, so sending it again after 3 is a replay.
  refused = send("00000002");
  ASSERT_TRUE(refused);
  EXPECT_EQ(stale_of(*refused), "true");

  // Without qop a nonce serves one request.
  in.qop.clear();
  // The refusal just before issued the zero nonce anew, so this is its first use. The same request
  // right after it is the second, and without a count to tell them apart it is refused.
  EXPECT_FALSE(server.get_response(request_with(in, authorization(in))));
  refused = server.get_response(request_with(in, authorization(in)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(stale_of(*refused), "true");
}

TEST(DigestServer, FieldLookupAndQopCase) {
  http_server_auth server = make_server();
  ASSERT_TRUE(server.get_response(request("POST", {})));
  digest_input in;
  // Lower-case name found; the second field is ignored.
  EXPECT_FALSE(server.get_response(request(in.method, {{"authorization", authorization(in)}, {"Authorization", "x"}})));

  // The nonce was used with nc 1 above. A new challenge resets the count, so the same nc can serve
  // again.
  ASSERT_TRUE(server.get_response(request("POST", {})));
  // The server must accept the word in any case but put the client's own spelling into the hash;
  // with "auth" hashed instead, the digests would differ.
  in.qop = "AUTH";  // hashed as received
  EXPECT_FALSE(server.get_response(request_with(in, authorization(in))));
}

// The stored nonce is still empty here, and so is the one in the credentials. A plain comparison
// of the two would match and let the request in, so the server has to treat an empty nonce as not
// issued.
TEST(DigestServer, NoNonceIssuedYetAdmitsNothing) {
  http_server_auth server = make_server();
  digest_input in;
  in.nonce.clear();
  in.qop.clear();
  // A digest over an empty nonce with the nonce directive left out.
  const std::string value = "Digest username=\"rpcuser\",uri=\"/json_rpc\",response=\"" + expected_response(in) + "\"";
  const auto challenge = server.get_response(request_with(in, value));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(stale_of(*challenge), "true");
}

// ---------------------------------------------------------------------------

std::string directive(const std::string& value, std::string_view auth_message::*field) {
  const auto m = auth_message::parse(value);
  return m ? std::string((*m).*field) : std::string("<unparseable>");
}

// Joins the real client to the real server without a network. The client's header must be one the
// server admits, twice in a row under one nonce.
TEST(DigestClient, AnswersTheServersChallengeWithCountingNc) {
  http_server_auth server = make_server(true);
  http_client_auth client(login("rpcuser", "rpcpass"));
  EXPECT_FALSE(client.get_auth_field("POST", "/json_rpc"));  // nothing learned yet

  const auto challenge = server.get_response(request("POST", {}));
  ASSERT_TRUE(challenge);
  http_response_info received;
  // The server puts its fields where a response to be sent keeps them, and the client reads them
  // where a parsed response has them. This copy stands in for the trip over the wire.
  received.m_header_info.m_other_fields = challenge->m_additional_fields;
  ASSERT_EQ(client.handle_401(received), http_client_auth::retry_with_new_keys);

  // Each call to get_auth_field uses up one count, so a field should be fetched only for a request
  // that is really sent, and in sending order.
  for (const char* nc : {"00000001", "00000002"}) {
    const auto field = client.get_auth_field("POST", "/json_rpc");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->first, "Authorization");
    const std::string& v = field->second;
    // rfind from position 0 matches only at the start, so this is a prefix test. Of the two
    // algorithms offered, the client has taken plain MD5.
    EXPECT_EQ(
        v.rfind("Digest algorithm=MD5,nonce=\"" + nonce_of(*challenge) + "\",realm=\"czzdne-kdq\",response=\"", 0), 0u)
        << v;
    EXPECT_NE(v.find("\",uri=\"/json_rpc\",username=\"rpcuser\",qop=auth,nc=" + std::string(nc) + ",cnonce=\""),
              std::string::npos)
        << v;
    EXPECT_EQ(directive(v, &auth_message::cnonce).size(), 24u);
    // Only the method comes from the default input; user, URI, nonce and digest are all the
    // client's own.
    EXPECT_FALSE(server.get_response(request_with(digest_input{}, v))) << v;
  }
  // A fresh cnonce each time.
  const auto a = client.get_auth_field("GET", "/");
  const auto b = client.get_auth_field("GET", "/");
  EXPECT_NE(directive(a->second, &auth_message::cnonce), directive(b->second, &auth_message::cnonce));
}

// A challenge is usable when it is a Digest one, its qop list contains auth, and its algorithm is
// MD5 in any case or left out. MD5-sess and an unknown directive rule a challenge out.
TEST(DigestClient, JudgesEachChallenge) {
  struct row {
    std::vector<std::string> challenges;
    http_client_auth::status first;
  };
  const row rows[] = {
      {{"Digest realm=\"r\",nonce=\"n\""}, http_client_auth::challenge_unusable},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\""}, http_client_auth::challenge_unusable},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth\",algorithm=MD5-sess"}, http_client_auth::challenge_unusable},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth\",algorithm=SHA-256"}, http_client_auth::challenge_unusable},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth\",charset=x"}, http_client_auth::challenge_unusable},
      {{"Basic realm=\"r\""}, http_client_auth::challenge_unusable},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int, auth\""}, http_client_auth::retry_with_new_keys},
      {{"Digest realm=\"r\",nonce=\"n\",qop=\"auth,auth-int\""}, http_client_auth::retry_with_new_keys},
      {{"Digest realm=\"r\",nonce=\"n\",qop=auth,algorithm=md5"}, http_client_auth::retry_with_new_keys},
      {{"Basic realm=\"r\"", "Digest realm=\"r\",nonce=\"n\",qop=\"auth\""}, http_client_auth::retry_with_new_keys},
  };
  // The client is new for each row, so the outcome is that of a first 401, before any credentials
  // went out.
  for (const row& r : rows) {
    SCOPED_TRACE(r.challenges.back());
    http_client_auth client(login("u", "p"));
    http_response_info resp;
    for (const auto& c : r.challenges) resp.m_header_info.m_other_fields.emplace_back("www-AUTHENTICATE", c);
    EXPECT_EQ(client.handle_401(resp), r.first);
    // Keys exist exactly when the client was told to retry; an unusable challenge must not leave
    // half-learned ones behind.
    EXPECT_EQ(bool(client.get_auth_field("GET", "/")), r.first == http_client_auth::retry_with_new_keys);
  }

  http_client_auth anonymous;
  EXPECT_FALSE(anonymous.has_login());
  http_response_info resp;
  resp.m_header_info.m_other_fields.emplace_back("WWW-authenticate", "Digest nonce=\"n\",qop=\"auth\"");
  // The challenge itself would do, but without a login there is nothing to answer with, so the
  // result is a rejection and not an unusable challenge.
  EXPECT_EQ(anonymous.handle_401(resp), http_client_auth::credentials_rejected);
  EXPECT_FALSE(anonymous.get_auth_field("GET", "/"));
}

TEST(DigestClient, LaterChallengesNeedStaleAndKeepFirstUsableKeys) {
  // Two usable challenges with different realms and nonces show which one is taken. Only the first
  // has an opaque value, which the client must send back unchanged.
  auto challenge = [](const std::string& extra) {
    http_response_info r;
    r.m_header_info.m_other_fields.emplace_back("WWW-authenticate",
                                                "Digest realm=\"r1\",nonce=\"n1\",qop=\"auth\",opaque=\"op\"" + extra);
    r.m_header_info.m_other_fields.emplace_back("WWW-authenticate",
                                                "Digest realm=\"r2\",nonce=\"n2\",qop=\"auth\"" + extra);
    return r;
  };
  http_client_auth client(login("u", "p"));
  ASSERT_EQ(client.handle_401(challenge("")), http_client_auth::retry_with_new_keys);
  auto field = client.get_auth_field("GET", "/x");
  ASSERT_TRUE(field);
  EXPECT_EQ(directive(field->second, &auth_message::nonce), "n1");
  EXPECT_EQ(directive(field->second, &auth_message::realm), "r1");
  EXPECT_NE(field->second.find(",username=\"u\",opaque=\"op\",qop=auth,"), std::string::npos) << field->second;

  // Credentials went out: stale (any case, quoted or not) means retry at once.
  EXPECT_EQ(client.handle_401(challenge(",stale=TRUE")), http_client_auth::retry_with_new_keys);
  // Fetching the field counts as sending credentials, so the next 401 is judged as an answer to
  // them.
  ASSERT_TRUE(client.get_auth_field("GET", "/x"));
  EXPECT_EQ(client.handle_401(challenge(",stale=\"true\"")), http_client_auth::retry_with_new_keys);
  field = client.get_auth_field("GET", "/x");
  // New keys start the count over, even though the nonce text is the same as before.
  EXPECT_EQ(directive(field->second, &auth_message::nc), "00000001");

  // Not stale: rejected, keys gone, and it stays so.
  EXPECT_EQ(client.handle_401(challenge(",stale=false")), http_client_auth::credentials_rejected);
  EXPECT_FALSE(client.get_auth_field("GET", "/x"));
  // The same challenge was good for a retry at the start. After a rejection it no longer is, which
  // keeps a client from trying a bad password in a loop.
  EXPECT_EQ(client.handle_401(challenge("")), http_client_auth::credentials_rejected);
}

// ---------------------------------------------------------------------------

struct counting_handler : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
    ++calls;
    r.m_body = "hello " + q.m_URI;
    return true;
  }
  std::atomic<int> calls{0};
};

// Reads one response with a Content-Length body.
std::string read_response(tcp_test::client& c) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    const std::size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t cl = got.find("Content-Length: ");
      // The field has to stand before the blank line; the same words inside a body do not count.
      if (cl != std::string::npos && cl < head) {
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits.
        const std::size_t len = std::stoul(got.substr(cl + 16));
        if (got.size() >= head + 4 + len) return got;
      }
    }
    got += c.read(1, 200ms);
  }
  return got;
}

// Turns on the trace level of the HTTP log, where request heads are written. Without those records
// the check for hidden credentials would have nothing to look at.
class DigestServerOverHttp : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.http:TRACE", true);
  }
  bool any_record_has(const std::string& text) {
    // The server's threads may still add records, so the search holds the lock. It leaves the
    // records in place, and several searches can look at the same ones.
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(DigestServerOverHttp, ChallengesThenAdmitsOnOneConnection) {
  counting_handler handler;
  http_test::login_http_server server(handler);
  ASSERT_TRUE(server.started());

  tcp_test::client c(server.port());
  c.send("POST /json_rpc HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
  const std::string challenge = read_response(c);
  EXPECT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << challenge;
  EXPECT_NE(challenge.find("Content-Type: text/html\r\n"), std::string::npos);
  const std::size_t at = challenge.find("WWW-authenticate: Digest qop=\"auth\",algorithm=MD5,");
  ASSERT_NE(at, std::string::npos) << challenge;
  EXPECT_NE(challenge.find("WWW-authenticate: Digest qop=\"auth\",algorithm=MD5-sess,"), std::string::npos);
  // 7 is the length of nonce=" with its quote; the value runs up to the next quote. Searching from
  // the first challenge takes the MD5 one.
  const std::size_t n = challenge.find("nonce=\"", at) + 7;
  digest_input in;
  in.nonce = challenge.substr(n, challenge.find('"', n) - n);
  EXPECT_EQ(in.nonce.size(), 24u);
  EXPECT_EQ(handler.calls, 0);

  // OPTIONS is answered without a login and without reaching the handler. It also leaves the nonce
  // alone, since the request after it still uses the one from the first challenge.
  c.send("OPTIONS /json_rpc HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(read_response(c).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(handler.calls, 0);

  // The default method and URI of the input are those of this request line, and the digest covers
  // both.
  c.send("POST /json_rpc HTTP/1.1\r\nHost: h\r\nAuthorization: " + authorization(in) +
         "\r\nContent-Length: 2\r\n\r\n{}");
  const std::string admitted = read_response(c);
  EXPECT_EQ(admitted.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << admitted;
  EXPECT_NE(admitted.find("\r\n\r\nhello /json_rpc"), std::string::npos);
  EXPECT_EQ(handler.calls, 1);

  // The same credentials again: the count no longer matches.
  c.send("POST /json_rpc HTTP/1.1\r\nHost: h\r\nAuthorization: " + authorization(in) +
         "\r\nContent-Length: 2\r\n\r\n{}");
  const std::string replay = read_response(c);
  EXPECT_EQ(replay.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << replay;
  EXPECT_NE(replay.find("stale=true"), std::string::npos);
  // Still 1: the replay was stopped before the handler saw it.
  EXPECT_EQ(handler.calls, 1);

  // The traced request heads never show the digest.
  EXPECT_TRUE(any_record_has("Authorization: <hidden>\r\n"));
  // The input has not changed since the admitted request, so this gives the very digest that was
  // sent twice.
  EXPECT_FALSE(any_record_has(expected_response(in)));
}

// Only the value is replaced. The name keeps its letter case, the line end stays as it was or
// stays absent, and a longer name that merely starts with the same word is untouched.
TEST(HttpLogLines, AuthorizationValuesAreHidden) {
  EXPECT_EQ(detail::hide_credentials("Host: h\r\nauthorization: Digest response=\"ab\"\r\nX: 1\r\n\r\n"),
            "Host: h\r\nauthorization: <hidden>\r\nX: 1\r\n\r\n");
  EXPECT_EQ(detail::hide_credentials("AUTHORIZATION:x\nAuthorizations: y"),
            "AUTHORIZATION: <hidden>\nAuthorizations: y");
  EXPECT_EQ(detail::hide_credentials("Authorization: tail"), "Authorization: <hidden>");
}

}  // namespace
