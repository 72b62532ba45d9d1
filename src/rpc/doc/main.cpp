// Writes the generated part of docs/rpc.md: every HTTP path, JSON-RPC method
// and ZMQ method with its fields, from the tables and field maps the servers
// dispatch with, and the errors each handler's own code gives, read from its
// source. --check compares instead of writing, so a test fails when the
// document and the code part.
//
//   zeld_rpc_doc --sources <src/rpc> (--write | --check) <docs/rpc.md>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rpc/core_rpc_server.h"
#include "rpc/daemon_handler.h"
#include "rpc/message.h"
#include "rpc/rpc_doc.h"
#include "tesso/net/jsonrpc_structs.h"
#include "tesso/storages/portable_storage_base.h"

namespace {

using cryptonote::rpc_doc::field;
using cryptonote::rpc_doc::message_doc;

constexpr const char marker[] =
    "<!-- Written by zeld_rpc_doc from the route tables and the field maps; do not edit below this line. -->";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sources of the RPC servers' handlers, one text.
struct sources {
  std::string text;

  std::string body_after(const std::string& signature) const {
    const auto start = text.find(signature);
    if (start == std::string::npos) return {};
    const auto end = text.find("\n}\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

sources read_sources(const std::string& dir) {
  sources all;
  for (const char* name :
       {"core_rpc_server.cpp", "core_rpc_server_admin.cpp", "core_rpc_server_admin_peers.cpp",
        "core_rpc_server_bootstrap.cpp", "core_rpc_server_chain.cpp", "core_rpc_server_chain_txs.cpp",
        "core_rpc_server_http.cpp", "core_rpc_server_info.cpp", "core_rpc_server_info_mana.cpp",
        "core_rpc_server_mining.cpp", "core_rpc_server_mining_headers.cpp", "core_rpc_server_outputs.cpp",
        "core_rpc_server_payment.cpp", "core_rpc_server_pool.cpp", "core_rpc_server_dispatch.cpp", "daemon_handler.cpp",
        "daemon_handler_chain.cpp", "daemon_handler_ops.cpp"})
    all.text += read_file(dir + "/" + name) + "\n";
  return all;
}

// A message expression as the reference shows it: its leading string
// literals, "…" for what the code appends, or the name it is taken from.
std::string message_text(std::string expr) {
  static const std::regex literal(R"(^\s*"((?:[^"\\]|\\.)*)\"\s*)");
  std::string text;
  std::smatch m;
  bool any = false;
  while (std::regex_search(expr, m, literal)) {
    text += m[1].str();
    expr = m.suffix().str();
    any = true;
  }
  if (!any) return "`" + std::regex_replace(expr, std::regex(R"(\s+)"), " ") + "`";
  std::string out = "\"" + std::regex_replace(text, std::regex(R"(\\")"), "\"") + "\"";
  if (expr.find_first_not_of(" \n") != std::string::npos) out += " …";
  return out;
}

std::string one_line(const std::string& s) { return std::regex_replace(s, std::regex(R"(\s+)"), " "); }

// The errors a handler's body gives: its JSON-RPC error codes and messages,
// and the failure statuses of its answer.
std::vector<std::string> errors_in(const std::string& body) {
  static const std::regex patterns[] = {
      std::regex(R"(fail\(\s*error\s*,\s*([^,]+?)\s*,\s*([^;]+?)\);)"),
      std::regex(R"(error\.code\s*=\s*([^;]+?);\s*(?:\w+\.)?error\.message\s*=\s*([^;]+?);)"),
      std::regex(R"(fail\(\s*res\s*,\s*()([^;]+?)\);)"),
      std::regex(R"(res\.status\s*=\s*()([^;]+?);)"),
  };
  std::vector<std::string> out;
  for (const auto& pattern : patterns)
    for (std::sregex_iterator it(body.begin(), body.end(), pattern), end; it != end; ++it) {
      const std::string code = one_line((*it)[1].str());
      const std::string message = message_text((*it)[2].str());
      if (message == "\"OK\"" || message == "`CORE_RPC_STATUS_OK`" || message == "`Message::STATUS_OK`") continue;
      const std::string line = code.empty() ? message : code + ": " + message;
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
    }
  // A round or branch the chain did not take: refused by its checks, or not stored.
  static const std::regex appended(R"re(not_appended\(\s*error\s*,\s*\w+\s*,\s*"(\w+)"\s*,\s*([^;]+?)\);)re");
  for (std::sregex_iterator it(body.begin(), body.end(), appended), end; it != end; ++it)
    for (const std::string& line :
         {"-7: " + message_text((*it)[2].str()), "-22: \"the node could not store the " + (*it)[1].str() + ": \" …"})
      if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
  return out;
}

void write_fields(std::ostream& out, const char* title, const std::vector<field>& fields) {
  out << "\n" << title << ":";
  if (fields.empty()) {
    out << " no fields.\n";
    return;
  }
  out << "\n\n| key | type | note |\n| --- | --- | --- |\n";
  for (const auto& f : fields) out << "| `" << f.key << "` | " << f.type << " | " << f.note << " |\n";
}

void write_errors(std::ostream& out, const std::vector<std::string>& errors) {
  out << "\nErrors its own code gives:";
  if (errors.empty()) {
    out << " none beyond those of every call.\n";
    return;
  }
  out << "\n\n";
  for (const auto& e : errors) out << "- " << e << "\n";
}

// Entries that share a handler are one section: the first name heads it.
struct section {
  std::vector<std::string> names;
  std::string handler;
  std::string kind;
  bool unrestricted_only = false;
  message_doc doc;
};

template <class Entry, class Name, class Kind>
std::vector<section> group(const std::vector<Entry>& entries, Name name, Kind kind) {
  std::vector<section> out;
  std::map<std::string, std::size_t> index;
  for (const auto& e : entries) {
    const auto found = index.find(e.handler_name);
    if (found != index.end()) {
      out[found->second].names.push_back(name(e));
      continue;
    }
    section s;
    s.names.push_back(name(e));
    s.handler = e.handler_name;
    s.kind = kind(e);
    s.unrestricted_only = e.unrestricted_only;
    if (e.describe != nullptr) e.describe(s.doc);
    index[s.handler] = out.size();
    out.push_back(std::move(s));
  }
  return out;
}

void write_names(std::ostream& out, const section& s) {
  out << "\n### " << s.names.front() << "\n\n";
  if (s.names.size() > 1) {
    out << "Also as";
    for (std::size_t i = 1; i < s.names.size(); ++i) out << (i == 1 ? " " : ", ") << "`" << s.names[i] << "`";
    out << ". ";
  }
}

void write_core_sections(std::ostream& out, const std::vector<section>& sections, const sources& src) {
  for (const auto& s : sections) {
    write_names(out, s);
    out << s.kind << "; restricted instance: " << (s.unrestricted_only ? "not served" : "served") << ". Handler `"
        << s.handler << "`.\n";
    write_fields(out, "Request fields", s.doc.request);
    write_fields(out, "Response fields", s.doc.response);
    write_errors(out, errors_in(src.body_after("core_rpc_server::" + s.handler + "(")));
  }
}

void write_common_errors(std::ostream& out, const sources& src) {
  out << "\n## Errors of every call\n\nHTTP answers of the server itself (a path the restricted instance does not "
         "serve is an unknown one there):\n\n";
  static const std::regex status(R"(m_response_code\s*=\s*(\d+);\s*\w+\.m_response_comment\s*=\s*"([^"]*)\")");
  const std::string body = src.body_after("bool core_rpc_server::handle_http_request(");
  std::vector<std::string> answers;
  for (std::sregex_iterator it(body.begin(), body.end(), status), end; it != end; ++it) {
    const std::string answer = (*it)[1].str() + " " + (*it)[2].str();
    if ((*it)[1].str() != "200" && std::find(answers.begin(), answers.end(), answer) == answers.end())
      answers.push_back(answer);
  }
  for (const auto& answer : answers) out << "- " << answer << "\n";
  const tesso::serialization::storage_entry id{std::string()};
  // The node ends its JSON lines with CR LF; the document's lines end in LF alone.
  const auto lines = [](std::string reply) {
    reply.erase(std::remove(reply.begin(), reply.end(), '\r'), reply.end());
    return reply;
  };
  out << "\nJSON-RPC envelopes (POST /json_rpc), as the node writes them:\n\n```\n"
      << lines(tesso::json_rpc::parse_error_reply()) << "\n"
      << lines(tesso::json_rpc::invalid_request_reply()) << "\n"
      << lines(tesso::json_rpc::method_not_found_reply(id)) << "\n"
      << lines(tesso::json_rpc::invalid_params_reply(id)) << "\n```\n";
  write_errors(out, errors_in(src.body_after("void run_method_steps(")));
  const auto text = [](const tesso::byte_slice& reply) {
    return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
  };
  out << "\nZMQ replies to a method that does not exist and to a request that is no JSON-RPC:\n\n```\n"
      << text(cryptonote::rpc::BAD_REQUEST("no_such_method")) << "\n"
      << text(cryptonote::rpc::BAD_JSON("the parser's reason")) << "\n```\n";
}

void write_zmq(std::ostream& out, const sources& src) {
  out << "\n## ZMQ RPC methods\n\nJSON-RPC 2.0 over a ZeroMQ REP socket (`--zmq-rpc-bind-port`, default 32882). "
         "A method marked \"not served\" is refused by a node started with `--restricted-zmq-rpc`.\n";
  for (const auto& entry : cryptonote::rpc::daemon_handlers()) {
    section s;
    s.names.push_back(entry.method_name);
    if (entry.describe != nullptr) entry.describe(s.doc);
    write_names(out, s);
    out << "Restricted: "
        << (cryptonote::rpc::is_blocked_in_restricted_mode(entry.method_name) ? "not served" : "served")
        << ". Message `" << s.doc.name << "`.\n";
    write_fields(out, "Request fields (params)", s.doc.request);
    write_fields(out, "Response fields (result)", s.doc.response);
    write_errors(out, errors_in(src.body_after("DaemonHandler::handle(const " + s.doc.name + "::Request")));
  }
}

std::string generated(const sources& src) {
  using server = cryptonote::core_rpc_server;
  std::ostringstream out;
  write_common_errors(out, src);
  out << "\n## HTTP paths\n\nEach takes a POST (or GET) body: JSON, or for the binary ones the portable storage "
         "format with the same keys.\n";
  write_core_sections(out,
                      group(
                          server::build_uri_routes(), [](const server::uri_route& r) { return std::string(r.path); },
                          [](const server::uri_route& r) { return std::string(r.binary ? "Binary" : "JSON"); }),
                      src);
  out << "\n## JSON-RPC methods\n\nPOST /json_rpc with `{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"method\":…,"
         "\"params\":{…}}`; the request fields are the params, the response fields the result.\n";
  write_core_sections(out,
                      group(
                          server::build_rpc_methods(), [](const server::rpc_method& m) { return std::string(m.name); },
                          [](const server::rpc_method&) { return std::string("JSON-RPC"); }),
                      src);
  write_zmq(out, src);
  return out.str();
}

int usage() {
  std::cerr << "usage: zeld_rpc_doc --sources <src/rpc> (--write | --check) <docs/rpc.md>" << std::endl;
  return 2;
}

// The first line where the two texts differ, with both versions of it.
void report_difference(const std::string& want, const std::string& have) {
  std::istringstream a(want), b(have);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return;
    if (more_a != more_b || la != lb) {
      std::cerr << "line " << line << " of the generated part:\n  the code gives:    " << (more_a ? la : "(end)")
                << "\n  the document has: " << (more_b ? lb : "(end)") << std::endl;
      return;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 || std::strcmp(argv[1], "--sources") != 0) return usage();
  const bool write = std::strcmp(argv[3], "--write") == 0;
  if (!write && std::strcmp(argv[3], "--check") != 0) return usage();
  const std::string path = argv[4];
  const std::string document = read_file(path);
  const auto at = document.find(marker);
  if (at == std::string::npos) {
    std::cerr << path << " has no line \"" << marker << "\"" << std::endl;
    return 1;
  }
  const std::string head = document.substr(0, at + std::strlen(marker)) + "\n";
  const std::string want = generated(read_sources(argv[2]));
  if (write) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head << want;
    return 0;
  }
  const std::string have = document.substr(head.size() <= document.size() ? head.size() : document.size());
  if (have == want) return 0;
  std::cerr << path << " differs from the route tables and field maps; regenerate it with\n  zeld_rpc_doc --sources "
            << argv[2] << " --write " << path << std::endl;
  report_difference(want, have);
  return 1;
}
