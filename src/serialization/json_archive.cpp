/*
 * Writes JSON text straight to the stream as the calls arrive, so their order is the layout;
 * objects and arrays share one depth counter, and each begin needs its matching end or later
 * indentation shifts.
 */
#include "serialization/json_archive.h"

void json_archive_base::make_indent() {
  if (!pretty_) return;
  stream_ << '\n';
  for (std::size_t i = 0; i < depth_; ++i) stream_ << "  ";
}

void json_archive_base::tag(const char* name) {
  // begin_object sets the flag and the first key clears it, so later keys of that object get the
  // comma.
  if (!object_begin_) stream_ << ", ";
  make_indent();
  stream_ << '"' << name << "\": ";
  object_begin_ = false;
}

void json_archive_base::begin_object() {
  stream_ << '{';
  ++depth_;
  object_begin_ = true;
}

void json_archive_base::end_object() {
  --depth_;
  make_indent();
  stream_ << '}';
}

void json_archive<true>::serialize_blob(const void* buf, std::size_t len, const char* delimiter) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(buf);
  stream_ << delimiter;
  for (std::size_t i = 0; i < len; ++i) {
    // High half first: byte 0x3a comes out as "3a".
    const char pair[2] = {digits[p[i] >> 4], digits[p[i] & 0x0f]};
    stream_.write(pair, 2);
  }
  stream_ << delimiter;
}

void json_archive<true>::begin_array(std::size_t count) {
  last_array_size_ = count;
  ++depth_;
  stream_ << "[ ";
}

void json_archive<true>::next_element() { stream_ << ", "; }

void json_archive<true>::end_array() {
  --depth_;
  // Only an array with a count breaks the line before its bracket.
  if (pretty_ && last_array_size_ != 0) make_indent();
  stream_ << ']';
}
