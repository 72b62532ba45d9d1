#pragma once
// Shared set-up of the RPC message tests: captured error lines and short
// helpers for both wire forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "logging/log_fixture.h"
#include "tesso/hex.h"
#include "tesso/span.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "message_walk.h"

namespace rpctest {

class RpcLogTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:ERROR", true);
  }
  // "category|message" of every error line since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.logger + "|" + r.message);
    return out;
  }
};

// JSON text without the blanks and line breaks between tokens.
inline std::string compact(const std::string& json) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < json.size())
        out += json[++i];
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\r' && c != '\n' && c != '\t') {
      out += c;
    }
  }
  return out;
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  EXPECT_TRUE(tesso::serialization::store_t_to_json(v, out, 0, true));
  return compact(out);
}

template <class T>
std::string to_binary(const T& v) {
  tesso::byte_slice blob;
  EXPECT_TRUE(tesso::serialization::store_t_to_binary(v, blob));
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

template <class T>
bool from_binary(T& v, const std::string& bytes) {
  return tesso::serialization::load_t_from_binary(
      v, tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      &tesso::serialization::default_http_bin_limits);
}

// The keys of the outermost object, in wire order.
inline std::vector<std::string> top_keys(const std::string& json) { return json_object_keys(json).back(); }

inline crypto::hash hash_of(const std::string& hex) {
  crypto::hash h{};
  EXPECT_TRUE(tesso::from_hex::to_buffer(tesso::as_mut_byte_span(h), hex));
  return h;
}

}  // namespace rpctest
