/*
 * Opens and closes the console's HTTP connection around each request and puts a failure into
 * words. The request templates in the header hold a t_http_connection on the stack, so it
 * disconnects however they return. If the connect fails, print_connect_failure() writes the line;
 * if the call fails, answer_failure() supplies its ending. Both depend on state set beforehand:
 * m_refused_before ahead of the connect, and a forgotten last response ahead of the call.
 */
#include "rpc/rpc_console_client.h"

#include <utility>

#include "tesso/string_tools.h"

namespace tools {

t_http_connection::t_http_connection(tesso::net_utils::http::abstract_http_client* client)
    : m_client(client), m_connected(client->connect(cryptonote::rpc_client::console_timeout)) {}

t_http_connection::~t_http_connection() {
  // A destructor is noexcept by default, so an exception leaving disconnect() would end the
  // program.
  if (!m_connected) return;
  try {
    m_client->disconnect();
  } catch (...) {
  }
}

t_rpc_client::t_rpc_client(std::uint32_t ip, std::uint16_t port, boost::optional<tesso::net_utils::http::login> login,
                           tesso::net_utils::ssl_options_t ssl_options)
    : m_host(tesso::string_tools::get_ip_string_from_int32(ip)), m_port(std::to_string(port)) {
  m_http_client.set_server(m_host, m_port, std::move(login), std::move(ssl_options));
}

bool t_rpc_client::test_connection() {
  // Must be read before the connect: print_connect_failure() blames the certificate only if the
  // count has changed since.
  m_refused_before = tesso::net_utils::refused_certificates();
  t_http_connection connection(&m_http_client);
  return connection.connected();
}

void t_rpc_client::print_connect_failure() {
  // The TLS layer counts the certificates it refused: a pinned node's that
  // did not match is the reason, which a connect failure alone hides.
  if (tesso::net_utils::refused_certificates() != m_refused_before)
    fail_msg_writer() << "Couldn't connect to daemon: " << m_host << ":" << m_port
                      << ": its TLS certificate matches none of --rpc-ssl-allowed-fingerprints";
  else
    fail_msg_writer() << "Couldn't connect to daemon: " << m_host << ":" << m_port;
}

std::string describe_rpc_error(const tesso::json_rpc::error& error) {
  // The empty result makes answer_failure() go on to the HTTP status.
  if (error.code == 0 && error.message.empty()) return {};
  return "the node answered: " + error.message + " (code " + std::to_string(error.code) + ")";
}

namespace {
// The client keeps the status code only; the phrase is the standard one.
const char* reason_phrase(int code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Request Entity Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}
}  // namespace

std::string t_rpc_client::answer_failure(const tesso::json_rpc::error* error) const {
  const std::string described = error == nullptr ? std::string() : describe_rpc_error(*error);
  if (!described.empty()) return described;
  const auto& answer = m_http_client.last_response();
  // Code 0 stands for no answer only because the callers forget the previous response first;
  // otherwise an older call's status would be reported here.
  if (answer.m_response_code == 0) return "no answer from the node";
  if (answer.m_response_code != 200)
    return "the node answered HTTP " + std::to_string(answer.m_response_code) + " " +
           reason_phrase(answer.m_response_code);
  return "the node's answer could not be read";
}

}  // namespace tools
