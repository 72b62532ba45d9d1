#pragma once
// Splitting of request targets and URLs into their parts; nothing is decoded.

#include <cstdint>
#include <string>

#include "tesso/net/http_base.h"

namespace tesso {
namespace net_utils {

bool parse_uri(std::string uri, http::uri_content& content);
bool parse_url_ipv6(std::string url_str, http::url_content& content);
// Falls back to the plain host form when the bracketed form does not apply.
bool parse_url(std::string url_str, http::url_content& content);
// 0 to 65535 with an optional sign; the value is 0 on failure.
bool parse_port(const std::string& port_str, std::uint64_t& port);

}  // namespace net_utils
}  // namespace tesso
