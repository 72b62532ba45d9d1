#pragma once
// Shared set-up of the JSON mapping tests: writing a value to text, parsing
// text the way the envelope does, and reading it back or catching the error.

#include <gtest/gtest.h>

#include <string>

#include "message_walk.h"
#include "rpc/json_object.h"
#include "rpc_test_util.h"

namespace jsontest {

using namespace cryptonote;
namespace json = cryptonote::json;

const std::string H = "0123456789abcdef00112233445566778899aabbccddeeff0f1e2d3c4b5a6978";
const std::string S = H + "fedcba9876543210ffeeddccbbaa99887766554433221100f0e1d2c3b4a59687";
const std::string T = "a5";

// Parses the way the envelope does: in place and iteratively, over a copy it keeps alive.
struct parsed {
  explicit parsed(std::string text) : buffer(std::move(text)) {
    doc.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&buffer[0]);
    EXPECT_FALSE(doc.HasParseError()) << buffer;
  }
  std::string buffer;
  rapidjson::Document doc;
};

template <typename V>
std::string write(const V& value) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, value);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

template <typename V>
V read(const std::string& text) {
  parsed p{text};
  V value{};
  json::fromJsonValue(p.doc, value);
  return value;
}

// A scalar read from inside an array, as a member value would be.
template <typename V>
V read_item(const std::string& text) {
  parsed p{"[" + text + "]"};
  V value{};
  json::fromJsonValue(p.doc[0], value);
  return value;
}

// The message of the JSON_ERROR that reading `text` into a V throws, or "" when nothing is thrown.
template <typename V>
std::string error_of(const std::string& text) {
  try {
    read<V>(text);
  } catch (const json::JSON_ERROR& e) {
    return e.what();
  }
  return "";
}

inline std::string wrong_type(const std::string& word) { return "Json value has incorrect type, expected: " + word; }
const std::string bad_input = "An item failed to convert from json object to native object";
const std::string invalid_object = "Key \"Invalid input object\" missing from object.";

inline std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

using rpctest::hash_of;
using rpctest::top_keys;

// Written, read back into a fresh value and written again: the same text.
template <typename V>
void expect_same_after_reading(const V& value) {
  const std::string text = write(value);
  EXPECT_EQ(write(read<V>(text)), text);
}

}  // namespace jsontest
