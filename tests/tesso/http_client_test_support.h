#pragma once
// What the HTTP client tests share: a log fixture that counts messages and
// the head of a chunked response.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "logging/log_fixture.h"

namespace http_client_test {

class ClientLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:TRACE,net.http:TRACE,net.ssl:DEBUG", true);
  }
  int logged(const std::string& text) {
    std::lock_guard<std::mutex> g(capture->mutex);
    int n = 0;
    for (const auto& r : capture->records)
      if (r.message.find(text) != std::string::npos) ++n;
    return n;
  }
};

inline const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

}  // namespace http_client_test
