// The JSON of transactions and blocks, parsed the way the RPC envelope parses:
// any text is read or refused, and what reads writes text that reads again to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "tesso/byte_stream.h"
#include "rpc/json_object.h"
#include "quiet_logs.h"

namespace {
namespace json = cryptonote::json;

template <typename T>
bool read(std::string text, T& value) {
  rapidjson::Document doc;
  doc.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&text[0]);
  if (doc.HasParseError()) return false;
  try {
    json::fromJsonValue(doc, value);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

template <typename T>
std::string write(const T& value) {
  tesso::byte_stream out;
  json::writer w{out};
  json::toJsonValue(w, value);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

template <typename T>
void round_trip(const std::string& text) {
  T first{};
  if (!read(text, first)) return;
  const std::string once = write(first);
  T second{};
  if (!read(once, second)) std::abort();
  if (write(second) != once) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  round_trip<cryptonote::transaction>(text);
  round_trip<cryptonote::block>(text);
  return 0;
}
