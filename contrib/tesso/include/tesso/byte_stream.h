#pragma once
// Growable output buffer written once and then turned into a byte_slice
// without copying. Every buffer keeps room in front for the slice header.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_slice.h"
#include "span.h"

namespace tesso {

class byte_stream {
 public:
  using Ch = char;  // character type of the JSON writer's output-stream concept
  using char_type = std::uint8_t;

  byte_stream() noexcept : buffer_(nullptr), next_write_(nullptr), end_(nullptr) {}
  byte_stream(byte_stream&& rhs) noexcept;
  ~byte_stream() noexcept = default;
  byte_stream& operator=(byte_stream&& rhs) noexcept;

  byte_stream(const byte_stream&) = delete;
  byte_stream& operator=(const byte_stream&) = delete;

  const std::uint8_t* data() const noexcept { return buffer_.get(); }
  std::uint8_t* tellp() const noexcept { return next_write_; }
  std::size_t size() const noexcept { return next_write_ - buffer_.get(); }
  std::size_t capacity() const noexcept { return end_ - buffer_.get(); }
  std::size_t available() const noexcept { return end_ - next_write_; }

  // Makes room for `more` bytes; the writes after it need no check.
  void reserve(std::size_t more) {
    if (available() < more) overflow(more);
  }

  // Forgets the written bytes but keeps the buffer.
  void clear() noexcept { next_write_ = buffer_.get(); }

  void write(const std::uint8_t* ptr, std::size_t length) {
    reserve(length);
    if (length) std::memcpy(next_write_, ptr, length);
    next_write_ += length;
  }
  void write(const char* ptr, std::size_t length) { write(reinterpret_cast<const std::uint8_t*>(ptr), length); }
  void write(span<const std::uint8_t> source) { write(source.data(), source.size()); }

  void put(std::uint8_t ch) {
    if (next_write_ == end_) overflow(1);
    *next_write_++ = ch;
  }
  // Only after reserve() made room.
  void put_unsafe(std::uint8_t ch) noexcept {
    assert(next_write_ != end_);
    *next_write_++ = ch;
  }
  void put_n(std::uint8_t ch, std::size_t count) {
    reserve(count);
    if (count) std::memset(next_write_, ch, count);
    next_write_ += count;
  }

  // Output-stream concept of the JSON writer.
  void Put(char ch) { put(static_cast<std::uint8_t>(ch)); }
  void Flush() noexcept {}

  // Hands the buffer over and leaves the stream empty.
  byte_buffer take_buffer() noexcept {
    next_write_ = nullptr;
    end_ = nullptr;
    return std::move(buffer_);
  }

 private:
  // Grows the buffer so that at least `requested` bytes are available.
  void overflow(std::size_t requested);

  byte_buffer buffer_;
  std::uint8_t* next_write_;
  std::uint8_t* end_;
};

// Found by argument lookup from the JSON writer, which reserves the worst
// case of a value and then stores bytes without further checks.
inline void PutReserve(byte_stream& dest, std::size_t length) { dest.reserve(length); }
inline void PutUnsafe(byte_stream& dest, char ch) { dest.put_unsafe(static_cast<std::uint8_t>(ch)); }

}  // namespace tesso
