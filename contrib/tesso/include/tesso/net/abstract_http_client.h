#pragma once
// The HTTP client interface the rest of the node programs against, its server
// selection by URL, and percent encoding.

#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tesso/net/http_base.h"

namespace tesso {
namespace net_utils {

struct ssl_options_t;

bool is_unsafe(unsigned char compare_char);
std::string dec_to_hex(char num, int radix);
int get_index(const char* s, char c);
std::string hex_to_dec_2bytes(const char* s);
// "%" and two upper-case hex digits.
std::string convert(char val);
std::string conver_to_url_format(const std::string& uri);
// A "%" without two hex digits after it is kept as it is; "+" stays "+".
std::string convert_from_url_format(const std::string& uri);
std::string convert_to_url_format_force_all(const std::string& uri);

namespace http {

class abstract_http_client {
 public:
  abstract_http_client() = default;
  virtual ~abstract_http_client() = default;

  // Port 80 for "http", 443 for "https" when the URL names none; "https"
  // also turns an autodetect TLS mode into a required one. The path is
  // ignored. False, with nothing changed, when the URL does not parse.
  bool set_server(const std::string& address, boost::optional<login> user, ssl_options_t ssl_options);

  virtual bool set_proxy(const std::string& address);
  virtual void set_server(std::string host, std::string port, boost::optional<login> user,
                          ssl_options_t ssl_options) = 0;
  virtual void set_auto_connect(bool auto_connect) = 0;
  virtual bool connect(std::chrono::milliseconds timeout) = 0;
  virtual bool disconnect() = 0;
  virtual bool is_connected(bool* ssl = nullptr) = 0;
  virtual bool invoke(const boost::string_ref uri, const boost::string_ref method, const boost::string_ref body,
                      std::chrono::milliseconds timeout, const http_response_info** ppresponse_info = nullptr,
                      const fields_list& additional_params = fields_list()) = 0;
  virtual bool invoke_get(const boost::string_ref uri, std::chrono::milliseconds timeout,
                          const std::string& body = std::string(), const http_response_info** ppresponse_info = nullptr,
                          const fields_list& additional_params = fields_list()) = 0;
  virtual bool invoke_post(const boost::string_ref uri, const std::string& body, std::chrono::milliseconds timeout,
                           const http_response_info** ppresponse_info = nullptr,
                           const fields_list& additional_params = fields_list()) = 0;
  virtual std::uint64_t get_bytes_sent() const = 0;
  virtual std::uint64_t get_bytes_received() const = 0;
};

class http_client_factory {
 public:
  virtual ~http_client_factory() = default;
  virtual std::unique_ptr<abstract_http_client> create() = 0;
};

}  // namespace http
}  // namespace net_utils
}  // namespace tesso
