#include "rpc/rpc_console_client.h"

#include <utility>

#include "string_tools.h"

namespace tools {

t_http_connection::t_http_connection(tesso::net_utils::http::abstract_http_client* client)
    : m_client(client), m_connected(client->connect(cryptonote::rpc_client::console_timeout)) {}

t_http_connection::~t_http_connection() {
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
  t_http_connection connection(&m_http_client);
  return connection.connected();
}

void t_rpc_client::print_connect_failure() {
  fail_msg_writer() << "Couldn't connect to daemon: " << m_host << ":" << m_port;
}

}  // namespace tools
