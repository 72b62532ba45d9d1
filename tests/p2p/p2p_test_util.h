#pragma once
// Captured error lines and the binary form of the P2P bodies, as levin carries them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

namespace p2ptest {

class MessageTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:ERROR", true);
    capture->take();
  }
  // "category|message" of every error line since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.logger + "|" + r.message);
    return out;
  }
};

inline std::string bytes_of(tesso::serialization::portable_storage& ps) {
  tesso::byte_slice blob;
  EXPECT_TRUE(ps.store_to_binary(blob));
  return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

template <class T>
std::string to_binary(const T& v) {
  tesso::serialization::portable_storage ps;
  v.store(ps);
  return bytes_of(ps);
}

// Decoded under the levin limits, then loaded in the message's own category.
template <class T>
bool from_binary(T& v, const std::string& bytes) {
  tesso::serialization::portable_storage ps;
  if (!ps.load_from_binary(
          tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
          &tesso::serialization::default_levin_limits))
    return false;
  return v.load(ps);
}

// A message's request read back from the bytes a handler sent.
template <class Message>
typename Message::request decoded(const std::string& body) {
  typename Message::request r{};
  EXPECT_TRUE(from_binary(r, body));
  return r;
}

// The keys of a section, in the order the section keeps them.
inline std::vector<std::string> keys(tesso::serialization::portable_storage& ps,
                                     tesso::serialization::section* s = nullptr) {
  std::vector<std::string> out;
  for (const auto& e : (s ? *s : ps.root()).m_named_entries) out.push_back(e.first);
  return out;
}

inline std::string stored_string(tesso::serialization::portable_storage& ps, const char* name,
                                 tesso::serialization::section* s = nullptr) {
  std::string out;
  EXPECT_TRUE(ps.get_value(name, out, s)) << name;
  return out;
}

// Header and root section of the binary form, as the encoder writes them.
inline std::string binary_header() { return std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9); }

}  // namespace p2ptest
