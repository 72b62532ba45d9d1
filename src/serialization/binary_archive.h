#pragma once
// The binary archives of the chain format: binary_archive<false> reads from a byte span without
// copying it, binary_archive<true> appends to an output stream.
//
// Every archive offers the same operations, so one serializer body per type reads and writes:
//   serialize_uvarint(v), serialize_uint(v), serialize_blob(p, n, delimiter), good(), set_fail(),
//   and the structure marks tag(name), begin_object(), end_object(), begin_array(count),
//   begin_array(), next_element(), end_array(), begin_variant(tag, name), end_variant(),
//   which the binary forms turn into counts and tag bytes or ignore.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "serialization/varint.h"
#include "tesso/span.h"

template <bool W>
class binary_archive;

template <>
class binary_archive<false> {
 public:
  using is_saving = std::false_type;

  explicit binary_archive(tesso::span<const std::uint8_t> bytes) noexcept
      : bytes_(bytes), begin_(bytes.data()), good_(true) {}

  // Varint into an unsigned target; its width decides how many bytes fit.
  template <typename T>
  void serialize_uvarint(T& v) {
    static_assert(std::is_unsigned<T>::value, "varints are read into unsigned targets");
    const std::uint8_t* cur = bytes_.data();
    const int r = tools::read_varint(cur, bytes_.end(), v);
    bytes_.remove_prefix(static_cast<std::size_t>(cur - bytes_.data()));
    if (r < 0) set_fail();
  }
  template <typename T>
  void serialize_varint(T& v) {
    serialize_uvarint(v);
  }

  // Fixed width, little-endian; a short input yields 0 and consumes what was there.
  template <typename T>
  void serialize_uint(T& v) {
    static_assert(std::is_unsigned<T>::value, "fixed-width fields are unsigned");
    const std::size_t n = bytes_.size() < sizeof(T) ? bytes_.size() : sizeof(T);
    if (n < sizeof(T)) {
      bytes_.remove_prefix(n);
      v = 0;
      set_fail();
      return;
    }
    T out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) out |= static_cast<T>(static_cast<T>(bytes_[i]) << (8 * i));
    bytes_.remove_prefix(sizeof(T));
    v = out;
  }

  // Copies what is there; a short input leaves the rest of buf as it was.
  void serialize_blob(void* buf, std::size_t len, const char* delimiter = "") noexcept;

  void set_fail() noexcept { good_ = false; }
  bool good() const noexcept { return good_; }
  std::size_t bytes_left() const noexcept { return good_ ? bytes_.size() : 0; }
  bool at_end() const noexcept { return bytes_.empty(); }
  std::size_t position() const noexcept { return static_cast<std::size_t>(bytes_.data() - begin_); }

  // Element count of a container, read as a 64-bit varint.
  void begin_array(std::size_t& count) {
    std::uint64_t n = 0;
    serialize_uvarint(n);
    count = static_cast<std::size_t>(n);
  }
  void begin_array() noexcept {}
  void next_element() noexcept {}
  void end_array() noexcept {}
  void tag(const char*) noexcept {}
  void begin_object() noexcept {}
  void end_object() noexcept {}
  // The tag byte of a variant; a missing byte reads as 0 with the good flag cleared.
  void read_variant_tag(std::uint8_t& tag) { serialize_uint(tag); }
  void end_variant() noexcept {}

 private:
  tesso::span<const std::uint8_t> bytes_;
  const std::uint8_t* begin_;
  bool good_;
};

template <>
class binary_archive<true> {
 public:
  using is_saving = std::true_type;

  explicit binary_archive(std::ostream& s) noexcept : stream_(s) {}

  template <typename T>
  void serialize_uvarint(const T& v) {
    static_assert(std::is_unsigned<T>::value, "varints encode unsigned values");
    char buf[tools::VARINT_MAX_BYTES];
    char* end = buf;
    tools::write_varint(end, v);
    stream_.write(buf, end - buf);
  }
  template <typename T>
  void serialize_varint(const T& v) {
    serialize_uvarint(v);
  }

  template <typename T>
  void serialize_uint(const T& v) {
    static_assert(std::is_unsigned<T>::value, "fixed-width fields are unsigned");
    char buf[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i));
    stream_.write(buf, sizeof buf);
  }

  void serialize_blob(const void* buf, std::size_t len, const char* delimiter = "") {
    stream_.write(static_cast<const char*>(buf), static_cast<std::streamsize>(len));
  }

  void set_fail() { stream_.setstate(std::ios::failbit); }
  bool good() const { return stream_.good(); }
  std::size_t position() const { return static_cast<std::size_t>(stream_.tellp()); }

  void begin_array(std::size_t count) { serialize_uvarint(static_cast<std::uint64_t>(count)); }
  void begin_array() noexcept {}
  void next_element() noexcept {}
  void end_array() noexcept {}
  void tag(const char*) noexcept {}
  void begin_object() noexcept {}
  void end_object() noexcept {}
  void begin_variant(std::uint8_t tag, const char* /*name*/) { serialize_uint(tag); }
  void end_variant() noexcept {}

  std::ostream& stream() noexcept { return stream_; }

 private:
  std::ostream& stream_;
};
