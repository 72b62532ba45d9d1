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
#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/core_rpc_server.h"
#include "rpc/daemon_handler.h"
#include "rpc/message.h"
#include "rpc/rpc_doc.h"
#include "cryptonote_basic/money_text.h"
#include "rpc/doc/json_forms.h"
#include "rpc/doc/reference_text.h"
#include "tesso/net/jsonrpc_structs.h"
#include "tesso/storages/portable_storage_base.h"

namespace {

using cryptonote::rpc_doc::field;
using cryptonote::rpc_doc::message_doc;

constexpr const char marker[] =
    "<!-- Written by zeld_rpc_doc from the route tables and the field maps; do not edit below this line. -->";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the code has and the reference's own words lack, or the other way
// round: each fails the run, so the document never goes out half true.
std::vector<std::string>& problems() {
  static std::vector<std::string> all;
  return all;
}

// The hand-written entries of one table, each to be used at least once.
class word_table {
 public:
  explicit word_table(const char* name, const std::vector<rpc_reference::explained>& entries) : m_name(name) {
    for (const auto& e : entries) m_entries[e.what] = {e.text, false};
  }
  const std::string* find(const std::string& what) {
    const auto it = m_entries.find(what);
    if (it == m_entries.end()) return nullptr;
    it->second.used = true;
    return &it->second.text;
  }
  void report_unused() const {
    for (const auto& [what, entry] : m_entries)
      if (!entry.used) problems().push_back(m_name + " names what the code no longer has: " + what);
  }

 private:
  struct entry {
    std::string text;
    bool used;
  };
  std::string m_name;
  std::map<std::string, entry> m_entries;
};

word_table& http_answer_words() {
  static word_table table("the HTTP answers' table", rpc_reference::http_answers);
  return table;
}
word_table& run_time_words() {
  static word_table table("the run-time messages' table", rpc_reference::run_time_messages);
  return table;
}
word_table& error_words() {
  static word_table table("the errors' table", rpc_reference::error_notes);
  return table;
}
word_table& zmq_type_words() {
  static word_table table("the ZMQ types' table", rpc_reference::zmq_types);
  return table;
}

// Field meanings by "record|key", each to be used at least once.
class meaning_table {
 public:
  meaning_table() {
    for (const auto& m : rpc_reference::field_meanings)
      m_entries[std::string(m.record) + "|" + m.key] = {m.text, false};
  }
  std::string find(const field& f) {
    const auto it = m_entries.find(f.record + "|" + f.local);
    if (it == m_entries.end()) return {};
    it->second.used = true;
    return it->second.text;
  }
  void report_unused() const {
    for (const auto& [what, entry] : m_entries)
      if (!entry.used) problems().push_back("a meaning for a key no field map has: " + what);
  }

 private:
  struct entry {
    std::string text;
    bool used;
  };
  std::map<std::string, entry> m_entries;
};

meaning_table& meanings() {
  static meaning_table table;
  return table;
}

// The words for the keys of the JSON texts the node writes by hand, by
// "form|path", each to be used at least once.
class form_table {
 public:
  struct words {
    std::string text;
    std::string note;
    bool used;
  };

  form_table() {
    for (const auto& k : rpc_reference::json_form_keys)
      m_entries[std::string(k.form) + "|" + k.path] = {k.text, k.note, false};
    for (const auto& p : rpc_reference::json_form_parts) m_parts[p.what] = p.text;
  }
  // The words of `path` of `form`; a key inside a part that holds another
  // form has the words of its path there.
  const words* find(const std::string& form, const std::string& path) {
    for (std::size_t i = path.find('.'); i != std::string::npos; i = path.find('.', i + 1)) {
      const auto part = m_parts.find(form + "|" + path.substr(0, i));
      if (part != m_parts.end()) return find(part->second, path.substr(i + 1));
    }
    const auto it = m_entries.find(form + "|" + path);
    if (it == m_entries.end()) {
      problems().push_back("a key of a JSON form with no words in the table: " + form + "|" + path);
      return nullptr;
    }
    it->second.used = true;
    return &it->second;
  }
  void report_unused() const {
    for (const auto& [what, entry] : m_entries)
      if (!entry.used) problems().push_back("words for a key no JSON form has: " + what);
  }

 private:
  std::map<std::string, words> m_entries;
  std::map<std::string, std::string> m_parts;
};

form_table& form_words() {
  static form_table table;
  return table;
}
word_table& topic_words() {
  static word_table table("the ZMQ topics' table", rpc_reference::zmq_topics);
  return table;
}

// The sources of the RPC servers' handlers, one text, and of the HTTP layer beneath them.
struct sources {
  std::string text;
  std::string http;
  std::string publisher;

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
        "daemon_handler_chain.cpp", "daemon_handler_ops.cpp", "json_object.cpp"})
    all.text += read_file(dir + "/" + name) + "\n";
  const std::string tesso = dir + "/../../contrib/tesso";
  for (const char* name : {"/include/tesso/net/http_protocol_handler.h", "/include/tesso/net/http_protocol_handler.inl",
                           "/src/net/http_auth.cpp"})
    all.http += read_file(tesso + name) + "\n";
  all.publisher = read_file(dir + "/zmq_pub.cpp");
  return all;
}

std::string one_line(const std::string& s) { return std::regex_replace(s, std::regex(R"(\s+)"), " "); }

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \n\t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \n\t") - first + 1);
}

// A message expression that starts with string literals: their text, and
// "…" for what the code appends.
std::string literal_text(std::string expr) {
  static const std::regex literal(R"(^\s*"((?:[^"\\]|\\.)*)\"\s*)");
  std::string text;
  std::smatch m;
  while (std::regex_search(expr, m, literal)) {
    text += m[1].str();
    expr = m.suffix().str();
  }
  std::string out = "\"" + std::regex_replace(text, std::regex(R"(\\")"), "\"") + "\"";
  if (expr.find_first_not_of(" \n") != std::string::npos) out += " …";
  return out;
}

// Splits "c ? a : b" at its outermost level.
bool split_conditional(const std::string& e, std::string& yes, std::string& no) {
  int depth = 0;
  bool quoted = false;
  std::size_t question = std::string::npos;
  int nested = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '(' || c == '[' || c == '{')
      ++depth;
    else if (c == ')' || c == ']' || c == '}')
      --depth;
    else if (depth == 0 && c == '?' && question == std::string::npos)
      question = i;
    else if (depth == 0 && c == '?')
      ++nested;
    else if (depth == 0 && c == ':' && question != std::string::npos && i + 1 < e.size() && e[i + 1] != ':' &&
             e[i - 1] != ':') {
      if (nested-- > 0) continue;
      yes = e.substr(question + 1, i - question - 1);
      no = e.substr(i + 1);
      return true;
    }
  }
  return false;
}

void add_unique(std::vector<std::string>& out, const std::string& line) {
  if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
}

bool is_success(const std::string& expr) {
  return expr == "\"OK\"" || expr == "CORE_RPC_STATUS_OK" || expr == "Message::STATUS_OK";
}

// Turns the message expression of a handler into what a caller reads: the
// literals it is made of, followed through the names and functions that
// hold them, or the table's words for what only exists at run time.
class message_resolver {
 public:
  message_resolver(const sources& src, const std::string& body, const std::string& handler)
      : m_src(src), m_body(body), m_handler(handler) {}

  std::vector<std::string> resolve(const std::string& raw, int depth = 0) const {
    const std::string expr = trim(raw);
    std::string yes, no;
    if (depth > 4) return unresolved(expr);
    if (split_conditional(expr, yes, no)) {
      auto out = resolve(yes, depth + 1);
      for (auto& m : resolve(no, depth + 1)) out.push_back(m);
      return out;
    }
    if (is_success(expr)) return {};
    if (!expr.empty() && expr[0] == '"') return {literal_text(expr)};
    std::smatch m;
    static const std::regex appended(R"(^(\w+)\s*\+[\s\S]*$)");
    if (std::regex_match(expr, m, appended)) return followed(resolve(m[1].str(), depth + 1));
    static const std::regex call(R"(^(\w+)\s*\([\s\S]*\)$)");
    if (std::regex_match(expr, m, call)) {
      auto out = returns_of(m[1].str(), depth);
      if (!out.empty()) return out;
    }
    static const std::regex name(R"(^\w+$)");
    if (std::regex_match(expr, name)) {
      auto out = named(expr, depth);
      if (!out.empty()) return out;
    }
    return unresolved(expr);
  }

 private:
  static std::vector<std::string> followed(std::vector<std::string> messages) {
    for (auto& m : messages)
      if (m.size() < 4 || m.compare(m.size() - 4, 4, " …") != 0) m += " …";
    return messages;
  }

  // The literal returns of a function of the sources.
  std::vector<std::string> returns_of(const std::string& function, int depth) const {
    const std::regex definition("(?:std::string|const char\\*)\\s+" + function + "\\s*\\([^)]*\\)\\s*\\{");
    std::smatch m;
    if (!std::regex_search(m_src.text, m, definition)) return {};
    const auto start = static_cast<std::size_t>(m.position(0));
    const std::string body = m_src.text.substr(start, m_src.text.find("\n}\n", start) - start);
    static const std::regex ret(R"(return\s+([^;]+);)");
    std::vector<std::string> out;
    for (std::sregex_iterator it(body.begin(), body.end(), ret), end; it != end; ++it) {
      const std::string value = trim((*it)[1].str());
      // A text chosen at the return: its literal, and the table's words for the other branch.
      std::string yes, no;
      if (split_conditional(value, yes, no)) {
        for (const std::string& branch : {trim(yes), trim(no)}) {
          if (branch == "\"\"") continue;
          for (auto& r : branch[0] == '"' ? resolve(branch, depth + 1) : unresolved(branch, function)) out.push_back(r);
        }
        continue;
      }
      // Only what reaches the caller as text: not "" (no failure), nor a lambda's answer.
      if (value.empty() || value[0] != '"' || value == "\"\"") continue;
      for (auto& r : resolve(value, depth + 1)) out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> named(const std::string& name, int depth) const {
    std::smatch m;
    std::vector<std::string> out;
    // A name the handler gives a literal: each text it holds there; else the one the sources give it.
    const std::regex literal("\\b" + name + R"(\s*(?:\[\])?\s*=\s*("[^;]*);)");
    for (std::sregex_iterator it(m_body.begin(), m_body.end(), literal), end; it != end; ++it)
      add_unique(out, literal_text((*it)[1].str()));
    if (!out.empty()) return out;
    if (std::regex_search(m_src.text, m, literal)) return {literal_text(m[1].str())};
    // A name the handler sets from a function's answer.
    const std::regex assigned("\\b" + name + R"(\s*=\s*(\w+)\s*\()");
    for (std::sregex_iterator it(m_body.begin(), m_body.end(), assigned), end; it != end; ++it)
      for (auto& r : returns_of((*it)[1].str(), depth)) out.push_back(r);
    if (!out.empty()) return out;
    // The parameter of a local lambda: the literals it is called with.
    const std::regex lambda(R"(auto\s+(\w+)\s*=\s*\[[^\]]*\]\s*\(const char\*\s*)" + name + R"(\))");
    if (std::regex_search(m_body, m, lambda)) {
      const std::regex calls("\\b" + m[1].str() + R"(\(\s*("(?:[^"\\]|\\.)*")\s*\))");
      for (std::sregex_iterator it(m_body.begin(), m_body.end(), calls), end; it != end; ++it)
        out.push_back(literal_text((*it)[1].str()));
    }
    return out;
  }

  // `owner`: the handler, or the function of the sources whose answer the expression is.
  std::vector<std::string> unresolved(const std::string& expr, const std::string& owner = {}) const {
    const std::string key = (owner.empty() ? m_handler : owner) + "|" + one_line(expr);
    if (const std::string* words = run_time_words().find(key)) return {*words};
    problems().push_back("a message the reference cannot tell, with no words in the table: " + key);
    return {"`" + one_line(expr) + "`"};
  }

  const sources& m_src;
  const std::string& m_body;
  const std::string& m_handler;
};

// A JSON-RPC error code as the caller reads it: a number.
std::string error_code(const std::string& code, const std::string& handler) {
  if (code == "tesso::json_rpc::internal_error_code") return std::to_string(tesso::json_rpc::internal_error_code);
  static const std::regex number(R"(^(-?\d+)?$)");
  if (!std::regex_match(code, number)) problems().push_back("an error code that is no number: " + handler + "|" + code);
  return code;
}

// Where the parenthesis at `open` closes, or npos.
std::size_t closing_paren(const std::string& text, std::size_t open) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// The body of the function of the sources named `name`, from its opening
// brace; empty when the sources do not define it.
std::string definition_body(const sources& src, const std::string& name) {
  const std::regex use("\\b" + name + R"(\s*\()");
  for (std::sregex_iterator it(src.text.begin(), src.text.end(), use), end; it != end; ++it) {
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0)) - 1;
    const std::size_t close = closing_paren(src.text, open);
    if (close == std::string::npos) continue;
    std::size_t at = src.text.find_first_not_of(" \n", close + 1);
    if (at != std::string::npos && src.text.compare(at, 5, "const") == 0)
      at = src.text.find_first_not_of(" \n", at + 5);
    if (at == std::string::npos || src.text[at] != '{') continue;
    return src.text.substr(at, src.text.find("\n}\n", at) - at);
  }
  return {};
}

// The functions of the sources a body hands its answer or its error to.
std::vector<std::string> helpers_called(const sources& src, const std::string& body, const std::string& handler) {
  static const std::regex call(R"(\b(\w+)\s*\()");
  std::vector<std::string> out;
  for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) {
    const std::string name = (*it)[1].str();
    // The patterns read the failure calls themselves; keywords open no function.
    static const std::vector<std::string> not_helpers = {"fail",  "not_appended", "if",    "for",
                                                         "while", "switch",       "catch", "return"};
    if (name == handler || std::find(not_helpers.begin(), not_helpers.end(), name) != not_helpers.end()) continue;
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0)) - 1;
    const std::size_t close = closing_paren(body, open);
    if (close == std::string::npos) continue;
    bool hands_on = false;
    int depth = 0;
    std::string argument;
    for (std::size_t i = open + 1; i <= close; ++i) {
      const char c = body[i];
      if ((c == ',' && depth == 0) || i == close) {
        const std::string a = trim(argument);
        hands_on = hands_on || a == "res" || a == "error";
        argument.clear();
        continue;
      }
      if (c == '(' || c == '<' || c == '{') ++depth;
      if (c == ')' || c == '>' || c == '}') --depth;
      argument += c;
    }
    if (hands_on && std::find(out.begin(), out.end(), name) == out.end() && !definition_body(src, name).empty())
      out.push_back(name);
  }
  return out;
}

// The errors a handler's body gives: its JSON-RPC error codes and messages,
// and the failure statuses of its answer, also those of the functions it
// hands its answer or its error to.
std::vector<std::string> errors_in(const sources& src, const std::string& body, const std::string& handler,
                                   bool with_helpers = true) {
  // A message runs to the statement's end, past a ';' inside its literals.
  static const std::string message = R"(((?:"(?:[^"\\]|\\.)*"|[^;"])+?))";
  static const std::regex patterns[] = {
      std::regex(R"(fail\(\s*error\s*,\s*([^,]+?)\s*,\s*)" + message + R"(\);)"),
      std::regex(R"(error\.code\s*=\s*([^;]+?);\s*(?:\w+\.)?error\.message\s*=\s*)" + message + ";"),
      std::regex(R"(fail\(\s*res\s*,\s*())" + message + R"(\);)"),
      std::regex(R"(res\.status\s*=\s*())" + message + ";"),
  };
  const message_resolver resolver(src, body, handler);
  std::vector<std::string> out;
  for (const auto& pattern : patterns)
    for (std::sregex_iterator it(body.begin(), body.end(), pattern), end; it != end; ++it) {
      const std::string code = error_code(one_line((*it)[1].str()), handler);
      for (const std::string& message : resolver.resolve((*it)[2].str()))
        add_unique(out, code.empty() ? message : code + ": " + message);
    }
  // A round or branch the chain did not take: refused by its checks, not stored, or written but not confirmed by
  // the disk.
  static const std::regex appended(R"re(not_appended\(\s*error\s*,\s*\w+\s*,\s*"(\w+)"\s*,\s*([^;]+?)\);)re");
  for (std::sregex_iterator it(body.begin(), body.end(), appended), end; it != end; ++it) {
    for (const std::string& message : resolver.resolve((*it)[2].str())) add_unique(out, "-7: " + message);
    add_unique(out, "-22: \"the node could not store the " + (*it)[1].str() + ": \" …");
    add_unique(out, "-22: \"the " + (*it)[1].str() +
                        " was written, but the disk did not confirm it (\" … \"): it may or may not be there after "
                        "the restart, and the node stops\"");
  }
  if (with_helpers)
    for (const std::string& helper : helpers_called(src, body, handler))
      for (const std::string& e : errors_in(src, definition_body(src, helper), helper, false)) add_unique(out, e);
  return out;
}

bool is_list(const std::string& type) { return type.rfind("array of", 0) == 0 || type.rfind("blobs of", 0) == 0; }

// `emptied`: the carrier leaves an empty list out (the HTTP forms).
void write_fields(std::ostream& out, const char* title, const std::vector<field>& fields, bool emptied) {
  out << "\n" << title << ":";
  if (fields.empty()) {
    out << " no fields.\n";
    return;
  }
  out << "\n\n| key | type | meaning | note |\n| --- | --- | --- | --- |\n";
  for (const auto& f : fields) {
    std::string note = f.note;
    if (emptied && is_list(f.type) && note.find("left out when empty") == std::string::npos)
      note += note.empty() ? "left out when empty" : "; left out when empty";
    out << "| `" << f.key << "` | " << f.type << " | " << meanings().find(f) << " | " << note << " |\n";
  }
}

void write_errors(std::ostream& out, const std::vector<std::string>& errors, const std::string& handler) {
  out << "\nErrors its own code gives:";
  if (errors.empty()) {
    out << " none beyond those of every call.\n";
    return;
  }
  out << "\n\n";
  for (const auto& e : errors) {
    const std::string* when = error_words().find(handler + "|" + e);
    out << "- " << e << (when ? ": " + *when : std::string()) << "\n";
  }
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

// A call a wallet or a miner uses has a meaning for every field.
void check_explained(const section& s, std::vector<std::string>& seen) {
  const auto& calls = rpc_reference::explained_calls;
  bool explained = false;
  for (const auto& n : s.names)
    if (std::find(calls.begin(), calls.end(), n) != calls.end()) {
      explained = true;
      seen.push_back(n);
    }
  if (!explained) return;
  for (const auto* fields : {&s.doc.request, &s.doc.response})
    for (const auto& f : *fields)
      if (meanings().find(f).empty())
        problems().push_back(s.names.front() + ": no meaning for " + f.record + "|" + f.local);
}

// A body that is one plain value has no record of its own: its words go by the call.
void name_plain_bodies(section& s) {
  for (auto* fields : {&s.doc.request, &s.doc.response})
    for (auto& f : *fields)
      if (f.local == "(the whole value)")
        f.record = s.names.front() + (fields == &s.doc.request ? " request" : " response");
}

void write_core_sections(std::ostream& out, std::vector<section> sections, const sources& src,
                         std::vector<std::string>& seen) {
  for (auto& s : sections) {
    name_plain_bodies(s);
    check_explained(s, seen);
    write_names(out, s);
    out << s.kind << "; restricted instance: " << (s.unrestricted_only ? "not served" : "served") << ". Handler `"
        << s.handler << "`.\n";
    write_fields(out, "Request fields", s.doc.request, true);
    write_fields(out, "Response fields", s.doc.response, true);
    write_errors(out, errors_in(src, src.body_after("core_rpc_server::" + s.handler + "("), s.handler), s.handler);
  }
}

// Every answer the HTTP server and the layer beneath it give other than 200,
// by code, with when it is given.
std::vector<std::string> http_answers(const sources& src) {
  std::vector<std::pair<int, std::string>> found;
  const auto add = [&found](const std::string& code, const std::string& comment) {
    if (code == "200") return;
    const std::pair<int, std::string> answer{std::stoi(code), code + " " + comment};
    if (std::find(found.begin(), found.end(), answer) == found.end()) found.push_back(answer);
  };
  static const std::regex set(R"(m_response_code\s*=\s*(\d+);\s*\w+\.m_response_comment\s*=\s*"([^"]*)\")");
  static const std::regex answered(R"(answer\(\s*response\s*,\s*(\d+)\s*,\s*"([^"]*)\"\s*\))");
  static const std::regex refused(R"(send_refusal\(\s*(\d+)\s*,\s*"([^"]*)\")");
  const std::string entry = src.body_after("bool core_rpc_server::handle_http_request(");
  for (const auto& [text, pattern] : {std::pair{&entry, &set}, std::pair{&src.text, &answered},
                                      std::pair{&src.http, &refused}, std::pair{&src.http, &set}})
    for (std::sregex_iterator it(text->begin(), text->end(), *pattern), end; it != end; ++it)
      add((*it)[1].str(), (*it)[2].str());
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [code, answer] : found) {
    const std::string* when = http_answer_words().find(answer);
    if (when == nullptr) problems().push_back("an HTTP answer with no words in the table: " + answer);
    out.push_back(answer + (when == nullptr ? std::string() : ": " + *when));
  }
  return out;
}

std::string request_limit(const sources& src) {
  static const std::regex limit(R"(max_request_bytes\s*=\s*(\d+);)");
  std::smatch m;
  if (!std::regex_search(src.text, m, limit)) {
    problems().push_back("no max_request_bytes in the sources");
    return "?";
  }
  return m[1].str();
}

void write_common_errors(std::ostream& out, const sources& src) {
  out << "\n## Errors of every call\n\nHTTP answers of the server itself (a path the restricted instance does not "
         "serve is an unknown one there):\n\n";
  const std::string limit = request_limit(src);
  for (std::string answer : http_answers(src)) {
    const auto at = answer.find("{limit}");
    if (at != std::string::npos) answer.replace(at, 7, limit);
    out << "- " << answer << "\n";
  }
  const tesso::serialization::storage_entry id{std::string("0")};
  // The node ends its JSON lines with CR LF; the document's lines end in LF alone.
  const auto lines = [](std::string reply) {
    reply.erase(std::remove(reply.begin(), reply.end(), '\r'), reply.end());
    return reply;
  };
  out << "\nJSON-RPC envelopes (POST /json_rpc), as the node writes them: a body that is no JSON, one without a "
         "`method`, a method the node does not have, and params that do not load into the method's request. The "
         "last two carry the request's `id` (here `\"0\"`; the empty string when the request has none), the first "
         "two the id 0.\n\n```\n"
      << lines(tesso::json_rpc::parse_error_reply()) << "\n"
      << lines(tesso::json_rpc::invalid_request_reply()) << "\n"
      << lines(tesso::json_rpc::method_not_found_reply(id)) << "\n"
      << lines(tesso::json_rpc::invalid_params_reply(id)) << "\n```\n";
  write_errors(out, errors_in(src, src.body_after("void run_method_steps("), "run_method_steps"), "run_method_steps");
  const auto text = [](const tesso::byte_slice& reply) {
    return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
  };
  rapidjson::Value zmq_id;
  zmq_id.SetString("0");
  out << "\nZMQ replies to a method that does not exist (with the request's `id`, here `\"0\"`) and to a request "
         "that is no JSON-RPC request (always with a null `id`):\n\n```\n"
      << text(cryptonote::rpc::BAD_REQUEST("no_such_method", zmq_id)) << "\n"
      << text(cryptonote::rpc::BAD_JSON("the parser's reason")) << "\n```\n";
}

// The ZMQ type names a field's type is built of: "array of object of hash" names "hash".
std::string base_type(std::string type) {
  for (bool again = true; again;) {
    again = false;
    for (const char* prefix : {"array of ", "object of "})
      if (type.rfind(prefix, 0) == 0) {
        type = type.substr(std::strlen(prefix));
        again = true;
      }
  }
  return type;
}

bool is_scalar(const std::string& type) {
  static const std::regex scalar(R"(^(u?int(8|16|32|64)|bool|string|double)$)");
  return std::regex_match(type, scalar);
}

// The keys of a ZMQ record, as its member list in the JSON mapping names them.
std::string record_keys(const sources& src, const std::string& type) {
  const std::regex list("struct members<(?:rpc::)?" + type + ">\\s*\\{");
  std::smatch m;
  if (!std::regex_search(src.text, m, list)) return {};
  const auto start = static_cast<std::size_t>(m.position(0));
  const std::string body = src.text.substr(start, src.text.find("\n};\n", start) - start);
  static const std::regex key(R"re(f\("(\w+)")re");
  std::string keys;
  for (std::sregex_iterator it(body.begin(), body.end(), key), end; it != end; ++it)
    keys += (keys.empty() ? "`" : ", `") + (*it)[1].str() + "`";
  return keys;
}

void write_zmq_types(std::ostream& out, const std::vector<std::string>& types, const sources& src) {
  out << "\n### Types of the ZMQ fields\n\nNumbers and `bool` are JSON numbers and booleans, `string` a JSON "
         "string; `array of T` is a JSON array of T, `object of T` a JSON object whose keys are 64 hex characters "
         "(the hash of each entry) and whose values are T. Every key a type lists is always there. The other "
         "types:\n\n";
  for (const auto& type : types) {
    const std::string* form = zmq_type_words().find(type);
    if (form == nullptr) problems().push_back("a ZMQ type with no words in the table: " + type);
    const std::string keys = record_keys(src, type);
    out << "- `" << type << "`: " << (form == nullptr ? std::string() : *form)
        << (keys.empty() ? "" : " Keys: " + keys + ".") << "\n";
  }
}

void write_zmq(std::ostream& out, const sources& src) {
  out << "\n## ZMQ RPC methods\n\nJSON-RPC 2.0 over a ZeroMQ REP socket (`--zmq-rpc-bind-port`, default 32882): "
         "`{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"method\":…,\"params\":{…}}`. `params` is required, `{}` for a method "
         "without request fields, and so is every request field listed: a request that lacks one is answered "
         "\"Malformed json\" with the missing key. The reply echoes the `id` (a string, a number or null); its "
         "`result` starts with `rpc_version`, the ZMQ interface version (major in the upper 16 bits, minor in the "
         "lower: "
      << cryptonote::rpc::DAEMON_RPC_VERSION_ZMQ
      << " is 2.0), followed by the response fields. A failure is an "
         "`error` object with `code` 1, `error_str` the status "
         "(\"Failed\", \"Invalid request type\", \"Malformed json\") and "
         "`message` the reason, one of the errors listed under the "
         "method; once the node's stop has begun, every method is answered \"Failed\" with \"The node is "
         "stopping\". A method marked \"not served\" is refused by a node "
         "started with `--restricted-zmq-rpc`. Empty arrays are written "
         "as `[]`.\n";
  std::vector<std::string> types;
  for (const auto& entry : cryptonote::rpc::daemon_handlers()) {
    section s;
    s.names.push_back(entry.method_name);
    if (entry.describe != nullptr) entry.describe(s.doc);
    s.doc.response.insert(
        s.doc.response.begin(),
        field{"rpc_version", "uint32", "always " + std::to_string(cryptonote::rpc::DAEMON_RPC_VERSION_ZMQ), "Message",
              "rpc_version"});
    // Every field of a ZMQ method has its meaning.
    for (const auto* fields : {&s.doc.request, &s.doc.response})
      for (const auto& f : *fields)
        if (meanings().find(f).empty())
          problems().push_back(s.names.front() + ": no meaning for " + f.record + "|" + f.local);
    write_names(out, s);
    out << "Restricted: "
        << (cryptonote::rpc::is_blocked_in_restricted_mode(entry.method_name) ? "not served" : "served")
        << ". Message `" << s.doc.name << "`.\n";
    write_fields(out, "Request fields (params)", s.doc.request, false);
    write_fields(out, "Response fields (result)", s.doc.response, false);
    write_errors(out,
                 errors_in(src, src.body_after("DaemonHandler::handle(const " + s.doc.name + "::Request"), s.doc.name),
                 s.doc.name);
    for (const auto* fields : {&s.doc.request, &s.doc.response})
      for (const auto& f : *fields) {
        const std::string type = base_type(f.type);
        if (!is_scalar(type) && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
      }
  }
  std::sort(types.begin(), types.end());
  write_zmq_types(out, types, src);
}

void write_form_keys(std::ostream& out, const std::string& form, const std::vector<rpc_reference::json_key>& keys) {
  out << "\n| key | type | meaning | note |\n| --- | --- | --- | --- |\n";
  for (const auto& k : keys) {
    const form_table::words* words = form_words().find(form, k.path);
    out << "| `" << k.path << "` | " << k.type << " | " << (words ? words->text : "") << " | "
        << (words ? words->note : "") << " |\n";
  }
}

// The publisher's topics with their writers, in the order of its tables.
std::vector<std::pair<std::string, std::string>> publisher_topics(const sources& src) {
  static const std::regex entry(R"re(\{"(json-[\w-]+)",\s*(\w+)\})re");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::sregex_iterator it(src.publisher.begin(), src.publisher.end(), entry), end; it != end; ++it)
    out.emplace_back((*it)[1].str(), (*it)[2].str());
  if (out.empty()) problems().push_back("no topic tables in the publisher's source");
  return out;
}

void write_publisher(std::ostream& out, const sources& src) {
  out << "\n## ZMQ publisher\n\nA node started with `--zmq-pub <address>` (`tcp://127.0.0.1:<port>` or "
         "`ipc://<path>`; the option may be given more than once) publishes chain and pool events on a ZeroMQ "
         "XPUB socket at each address. The log line \"ZMQ publisher listening on …\" gives each address as "
         "bound, so a port 0 or `*` shows the port the system chose. A subscriber names a topic, or a prefix of topics "
         "(`json-full` takes the "
         "three full ones, `json-minimal` the two minimal ones, the empty prefix every topic). Each message is "
         "one frame: the topic, a colon and one JSON value, `<topic>:<JSON>`. The tables list every key a "
         "message may hold, by its path from the JSON value (`[]` stands for each element of an array); a key "
         "with \"when …\" in its note is there only then, the others always.\n";
  for (const auto& [topic, writer] : publisher_topics(src)) {
    const std::vector<std::string> payloads = rpc_reference::publisher_payloads(writer);
    if (payloads.empty()) problems().push_back("a publisher writer with no sample: " + writer);
    std::vector<rpc_reference::json_key> keys;
    for (const auto& payload : payloads) rpc_reference::collect_keys(payload, keys);
    const std::string* words = topic_words().find(topic);
    if (words == nullptr) problems().push_back("a ZMQ topic with no words in the table: " + topic);
    out << "\n### " << topic << "\n\n" << (words ? *words : std::string()) << " Writer `" << writer << "`.\n";
    write_form_keys(out, topic, keys);
  }
}

void write_text_forms(std::ostream& out) {
  out << "\n## JSON text of transactions and blocks\n\nThe `as_json` of /get_transactions, the `tx_json` of "
         "/get_transaction_pool and the `json` of get_block are a transaction or a block as indented JSON text "
         "(a string that holds JSON). Its keys differ from the ZMQ form (the `transaction` type of the ZMQ "
         "methods and the transactions of the publisher): `vin`, `vout`, `rct_signatures` here are `inputs`, "
         "`outputs`, `ringct` there.\n";
  for (const char* form : {"transaction", "block"}) {
    std::vector<rpc_reference::json_key> keys;
    for (const auto& text : rpc_reference::text_forms(form)) rpc_reference::collect_keys(text, keys);
    out << "\n### The " << form << " text\n";
    write_form_keys(out, std::string(form) + " text", keys);
  }
}

std::string generated(const sources& src) {
  using server = cryptonote::core_rpc_server;
  std::ostringstream out;
  std::vector<std::string> seen;
  const unsigned places = cryptonote::get_default_decimal_point();
  out << "\n## Amounts\n\nAmounts and fees are whole numbers of atomic units. One " << cryptonote::get_unit() << " is 1"
      << std::string(places, '0') << " atomic units (" << places << " decimal places).\n";
  write_common_errors(out, src);
  out << "\n## HTTP paths\n\nEach takes a POST (or GET) body: JSON, or for the binary ones the portable storage "
         "format with the same keys.\n";
  write_core_sections(out,
                      group(
                          server::build_uri_routes(), [](const server::uri_route& r) { return std::string(r.path); },
                          [](const server::uri_route& r) { return std::string(r.binary ? "Binary" : "JSON"); }),
                      src, seen);
  out << "\n## JSON-RPC methods\n\nPOST /json_rpc with `{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"method\":…,"
         "\"params\":{…}}`; the request fields are the params, the response fields the result. `params` may be left "
         "out: it then reads as `{}`. The reply echoes the `id`.\n";
  write_core_sections(out,
                      group(
                          server::build_rpc_methods(), [](const server::rpc_method& m) { return std::string(m.name); },
                          [](const server::rpc_method&) { return std::string("JSON-RPC"); }),
                      src, seen);
  write_zmq(out, src);
  write_publisher(out, src);
  write_text_forms(out);
  for (const char* call : rpc_reference::explained_calls)
    if (std::find(seen.begin(), seen.end(), call) == seen.end())
      problems().push_back(std::string("an explained call the tables do not have: ") + call);
  meanings().report_unused();
  http_answer_words().report_unused();
  run_time_words().report_unused();
  error_words().report_unused();
  zmq_type_words().report_unused();
  topic_words().report_unused();
  form_words().report_unused();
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

// Each entry the tables lack or no longer need, then a failure.
bool report_problems() {
  for (const auto& p : problems()) std::cerr << "zeld_rpc_doc: " << p << std::endl;
  return problems().empty();
}

int run(const std::string& sources_dir, bool write, const std::string& path) {
  const std::string document = read_file(path);
  const auto at = document.find(marker);
  if (at == std::string::npos) {
    std::cerr << path << " has no line \"" << marker << "\"" << std::endl;
    return 1;
  }
  const std::string head = document.substr(0, at + std::strlen(marker)) + "\n";
  const std::string want = generated(read_sources(sources_dir));
  if (write) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head << want;
    return report_problems() ? 0 : 1;
  }
  const std::string have = document.substr(head.size() <= document.size() ? head.size() : document.size());
  const bool complete = report_problems();
  if (have == want) return complete ? 0 : 1;
  std::cerr << path << " differs from the route tables and field maps; regenerate it with\n  zeld_rpc_doc --sources "
            << sources_dir << " --write " << path << std::endl;
  report_difference(want, have);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 || std::strcmp(argv[1], "--sources") != 0) return usage();
  const bool write = std::strcmp(argv[3], "--write") == 0;
  if (!write && std::strcmp(argv[3], "--check") != 0) return usage();
  try {
    return run(argv[2], write, argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "zeld_rpc_doc: " << e.what() << std::endl;
    return 1;
  }
}
