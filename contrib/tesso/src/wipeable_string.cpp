#include "tesso/wipeable_string.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tesso/hex.h"
#include "tesso/memwipe.h"
#include "tesso/misc_log_ex.h"

namespace tesso {

namespace {

bool is_c_space(char c) noexcept {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

[[noreturn]] void misuse(const char* text) {
  MCERROR("default", text);
  throw std::runtime_error(text);
}

}  // namespace

wipeable_string::wipeable_string(const wipeable_string& other) : buffer_(other.buffer_) {}

wipeable_string::wipeable_string(wipeable_string&& other) noexcept {
  if (&other != this) buffer_ = std::move(other.buffer_);
}

wipeable_string::wipeable_string(const std::string& other) : buffer_(other.begin(), other.end()) {}

wipeable_string::wipeable_string(std::string&& other) : buffer_(other.begin(), other.end()) {
  if (!other.empty()) memwipe(&other[0], other.size());
  other.clear();
}

wipeable_string::wipeable_string(const char* s) : wipeable_string(s, std::strlen(s)) {}

wipeable_string::wipeable_string(const char* s, std::size_t len) : buffer_(s, s + len) {}

wipeable_string::~wipeable_string() { wipe(); }

wipeable_string& wipeable_string::operator=(const wipeable_string& other) {
  if (&other != this) {
    // Through grow, so the old storage is zeroed if it has to go.
    grow(other.size());
    if (!other.empty()) std::memcpy(buffer_.data(), other.buffer_.data(), other.size());
  }
  return *this;
}

wipeable_string& wipeable_string::operator=(wipeable_string&& other) noexcept {
  if (&other != this) {
    wipe();
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

void wipeable_string::wipe() noexcept {
  if (!buffer_.empty()) memwipe(buffer_.data(), buffer_.size());
}

void wipeable_string::grow(std::size_t size, std::size_t reserved) {
  const std::size_t wanted = std::max(size, reserved);
  if (buffer_.capacity() < wanted) {
    // The new storage is had before anything changes, so a failure keeps the
    // old contents; the old storage is zeroed before it goes.
    std::vector<char> fresh;
    fresh.reserve(wanted);
    fresh.resize(size);
    const std::size_t kept = std::min(size, buffer_.size());
    if (kept) std::memcpy(fresh.data(), buffer_.data(), kept);
    wipe();
    buffer_.swap(fresh);
    return;
  }
  if (size < buffer_.size()) memwipe(buffer_.data() + size, buffer_.size() - size);
  buffer_.resize(size);
}

void wipeable_string::push_back(char c) {
  grow(size() + 1);
  buffer_.back() = c;
}

wipeable_string& wipeable_string::operator+=(char c) {
  push_back(c);
  return *this;
}

void wipeable_string::append(const char* ptr, std::size_t len) {
  const std::size_t old_size = size();
  if (old_size >= std::numeric_limits<std::size_t>::max() - len) misuse("Appended data too large");

  // Appending a part of itself: the bytes may move when the storage grows.
  const char* const base = buffer_.data();
  const bool aliased =
      old_size && std::greater_equal<const char*>{}(ptr, base) && std::less<const char*>{}(ptr, base + old_size);
  const std::size_t offset = aliased ? static_cast<std::size_t>(ptr - base) : 0;

  grow(old_size + len);
  if (len) std::memcpy(buffer_.data() + old_size, aliased ? buffer_.data() + offset : ptr, len);
}

wipeable_string& wipeable_string::operator+=(const std::string& s) {
  append(s.data(), s.size());
  return *this;
}

wipeable_string& wipeable_string::operator+=(const wipeable_string& s) {
  append(s.data(), s.size());
  return *this;
}

wipeable_string& wipeable_string::operator+=(const char* s) {
  append(s, std::strlen(s));
  return *this;
}

char wipeable_string::pop_back() {
  if (empty()) misuse("Popping from an empty string");
  const char c = buffer_.back();
  grow(size() - 1);
  return c;
}

void wipeable_string::trim() {
  std::size_t prefix = 0;
  while (prefix < size() && buffer_[prefix] == ' ') ++prefix;
  if (prefix) std::memmove(buffer_.data(), buffer_.data() + prefix, size() - prefix);

  std::size_t remaining = size() - prefix;
  while (remaining && buffer_[remaining - 1] == ' ') --remaining;
  grow(remaining);
}

void wipeable_string::split(std::vector<wipeable_string>& fields) const {
  fields.clear();
  bool in_field = false;
  for (const char c : buffer_) {
    if (is_c_space(c)) {
      in_field = false;
      continue;
    }
    if (!in_field) {
      fields.emplace_back();
      in_field = true;
    }
    fields.back().push_back(c);
  }
}

boost::optional<wipeable_string> wipeable_string::parse_hexstr() const {
  if (size() % 2) return boost::none;
  wipeable_string bytes;
  bytes.resize(size() / 2);  // a partial result is zeroed when it goes
  if (!from_hex::to_buffer_unchecked(reinterpret_cast<std::uint8_t*>(bytes.data()), {data(), size()}))
    return boost::none;
  return bytes;
}

void wipeable_string::resize(std::size_t n) { grow(n); }

void wipeable_string::reserve(std::size_t n) { grow(size(), n); }

void wipeable_string::clear() { grow(0); }

}  // namespace tesso
