#pragma once
// An HTTP server on 127.0.0.1 (port 0) built on the project's own server: it
// records every request (method, target, header lines, body) and answers
// each with the status and body the test set last, or with the answer set
// for its path or, on "/json_rpc", for its JSON-RPC method.

#include <algorithm>
#include <boost/optional/optional.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tesso/net/http_client.h"
#include "tesso/net/http_server_impl_base.h"
#include "tesso/net/net_ssl.h"

namespace test_http {

// A recorded body without its whitespace, so that a test can look for a
// member whatever spacing the writer chose.
inline std::string no_space(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
  return s;
}

struct recorded_request {
  std::string method;
  std::string uri;
  std::string head;  // the header lines as received
  std::string body;
  std::string content_type;
  std::string content_length;
};

class scripted_http_server : public tesso::http_server_impl_base<scripted_http_server> {
 public:
  scripted_http_server() {
    started_ =
        init([](std::uint64_t n, std::uint8_t* buf) { std::fill(buf, buf + n, std::uint8_t(7)); }, "0", "127.0.0.1",
             "::1", false, true, {}, boost::none, tesso::net_utils::ssl_options_t{}, 16, 16, 16, 64 * 1024 * 1024) &&
        run(2, false);
  }
  ~scripted_http_server() override {
    send_stop_signal();
    timed_wait_server_stop(5000);
  }
  scripted_http_server(const scripted_http_server&) = delete;
  scripted_http_server& operator=(const scripted_http_server&) = delete;

  bool started() const { return started_; }
  std::string port() const { return std::to_string(get_binded_port()); }

  void answer(int code, std::string body) {
    std::lock_guard<std::mutex> g(lock_);
    code_ = code;
    body_ = std::move(body);
  }
  // For one path ("/getinfo") or one JSON-RPC method ("sync_info").
  void answer_for(const std::string& path_or_method, int code, std::string body) {
    std::lock_guard<std::mutex> g(lock_);
    scripted_[path_or_method] = {code, std::move(body)};
  }
  // Answers for one path or method given once each, in order, before the
  // standing one: a node that changes between two calls.
  void answer_next_for(const std::string& path_or_method, int code, std::string body) {
    std::lock_guard<std::mutex> g(lock_);
    queued_[path_or_method].emplace_back(code, std::move(body));
  }
  std::vector<recorded_request> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  // The one request since the last call; empty fields when there was none.
  recorded_request last() {
    std::lock_guard<std::mutex> g(lock_);
    recorded_request r = requests_.empty() ? recorded_request{} : requests_.back();
    requests_.clear();
    return r;
  }

  bool handle_http_request(const tesso::net_utils::http::http_request_info& query,
                           tesso::net_utils::http::http_response_info& response,
                           tesso::net_utils::connection_context_base&) override {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back({query.m_method_text, query.m_URI, query.m_head_text, query.m_body,
                         query.m_header_info.m_content_type, query.m_header_info.m_content_length});
    int code = code_;
    std::string body = body_;
    const std::string key = query.m_URI == "/json_rpc" && !scripted_.count(query.m_URI) && !queued_.count(query.m_URI)
                                ? method_of(query.m_body)
                                : query.m_URI;
    auto queued = queued_.find(key);
    auto it = scripted_.find(key);
    if (queued != queued_.end() && !queued->second.empty()) {
      code = queued->second.front().first;
      body = queued->second.front().second;
      queued->second.pop_front();
    } else if (it != scripted_.end()) {
      code = it->second.first;
      body = it->second.second;
    }
    response.m_response_code = code;
    response.m_response_comment = code == 200 ? "OK" : "Scripted";
    response.m_mime_type = "application/json";
    response.m_body = body;
    return true;
  }

  // The "method" member of a JSON-RPC body, found by text.
  static std::string method_of(const std::string& body) {
    const auto key = body.find("\"method\"");
    if (key == std::string::npos) return {};
    const auto open = body.find('"', body.find(':', key) + 1);
    if (open == std::string::npos) return {};
    const auto close = body.find('"', open + 1);
    if (close == std::string::npos) return {};
    return body.substr(open + 1, close - open - 1);
  }

 private:
  std::mutex lock_;
  int code_ = 200;
  std::string body_;
  std::map<std::string, std::pair<int, std::string>> scripted_;
  std::map<std::string, std::deque<std::pair<int, std::string>>> queued_;
  std::vector<recorded_request> requests_;
  bool started_ = false;
};

// A blocking client connected to the server, as the console's client holds it.
inline bool connect_client(tesso::net_utils::http::http_simple_client& client, scripted_http_server& server) {
  client.set_server("127.0.0.1", server.port(), boost::none, tesso::net_utils::ssl_options_t{});
  return client.connect(std::chrono::seconds(5));
}

}  // namespace test_http
