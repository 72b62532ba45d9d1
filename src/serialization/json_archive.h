#pragma once
// The indented JSON writer of chain objects. It offers the operations of the binary writer, so the
// serializer bodies written once per type run on it unchanged: numbers come out in decimal, blobs
// as quoted lower-case hex, containers as arrays, variants as one-key objects named after the
// alternative. It only writes; nothing reads this form back.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

template <bool W>
class json_archive;

// State every JSON archive shares: the stream, the layout flag and where the writer stands.
class json_archive_base {
 public:
  json_archive_base(std::ostream& s, bool indent) : stream_(s), pretty_(indent) {}

  // A member key: ", " unless it is the first of its object, then the line break and the name.
  void tag(const char* name);
  void begin_object();
  void end_object();

  void set_fail() { stream_.setstate(std::ios::failbit); }
  bool good() const { return stream_.good(); }
  std::ostream& stream() noexcept { return stream_; }

 protected:
  void make_indent();

  std::ostream& stream_;
  bool pretty_;
  bool object_begin_ = false;
  std::size_t depth_ = 0;
};

template <>
class json_archive<true> : public json_archive_base {
 public:
  using is_saving = std::true_type;

  explicit json_archive(std::ostream& s, bool indent = false) : json_archive_base(s, indent) {}

  template <typename T>
  void write_number(T v) {
    static_assert(std::is_integral<T>::value, "numbers are integers");
    // One-byte values would otherwise print as characters.
    using printed = std::conditional_t<(sizeof(T) < sizeof(int)), int, T>;
    stream_ << std::dec << static_cast<printed>(v);
  }

  template <typename T>
  void serialize_uvarint(const T& v) {
    write_number(v);
  }
  template <typename T>
  void serialize_varint(const T& v) {
    write_number(v);
  }
  template <typename T>
  void serialize_uint(const T& v) {
    write_number(v);
  }

  // The bytes as hex pairs between two delimiters; an empty delimiter writes the digits alone, so
  // that several blobs can run together inside one string.
  void serialize_blob(const void* buf, std::size_t len, const char* delimiter = "\"");

  // count is 0 for arrays whose length the surrounding type fixes.
  void begin_array(std::size_t count = 0);
  void next_element();
  void end_array();

  void begin_variant(std::uint8_t /*tag*/, const char* name) {
    begin_object();
    tag(name);
  }
  void end_variant() { end_object(); }

 private:
  std::size_t last_array_size_ = 0;
};
