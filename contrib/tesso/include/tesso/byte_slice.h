#pragma once
// Read-only, reference-counted byte views. Copies and sub-slices share one
// storage record, so a message queued for many peers is never copied.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "span.h"

namespace tesso {

class byte_stream;

// Base of every storage record. Records live in memory from malloc and go
// back with free after their destructor ran, never through delete.
struct byte_slice_data {
  byte_slice_data() noexcept : ref_count(1) {}
  byte_slice_data(const byte_slice_data&) = delete;
  byte_slice_data& operator=(const byte_slice_data&) = delete;
  virtual ~byte_slice_data() noexcept;

  std::atomic<std::size_t> ref_count;
};

struct release_byte_slice {
  // Drops one reference; the caller that reaches zero destroys and frees.
  void operator()(byte_slice_data* ptr) const noexcept;

  // Free function of a zero-copy ZMQ message: `hint` is the record.
  static void call(void* /*data*/, void* hint) noexcept { release_byte_slice{}(static_cast<byte_slice_data*>(hint)); }
};

// Room in front of every stream buffer for the record that turns the buffer
// into slice storage without a copy.
constexpr std::size_t byte_slice_header_size = sizeof(byte_slice_data);

struct release_byte_buffer {
  void operator()(std::uint8_t* buffer) const noexcept;
};

// Owning pointer to the first data byte; the allocation starts
// byte_slice_header_size bytes before it.
using byte_buffer = std::unique_ptr<std::uint8_t, release_byte_buffer>;

// Returns a buffer of current + more bytes holding the old contents, null when
// memory runs out. Throws std::range_error when the sum would wrap.
byte_buffer byte_buffer_increase(byte_buffer buffer, std::size_t current, std::size_t more);

// Returns a buffer of exactly `length` bytes holding the old contents (cut to
// `length`); null, with the old buffer released, on failure.
byte_buffer byte_buffer_resize(byte_buffer buffer, std::size_t length) noexcept;

class byte_slice {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::uint8_t*;
  using const_pointer = const std::uint8_t*;
  using reference = std::uint8_t;
  using const_reference = std::uint8_t;
  using iterator = const std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  byte_slice() noexcept : storage_(nullptr), portion_(nullptr) {}
  byte_slice(std::nullptr_t) noexcept : byte_slice() {}

  // A slice over an existing record; adds one reference.
  explicit byte_slice(byte_slice_data* storage, span<const std::uint8_t> portion) noexcept;

  // Copies the spans, in order, into one new record.
  explicit byte_slice(std::initializer_list<span<const std::uint8_t>> sources);

  // Adopt the container without copying its bytes.
  explicit byte_slice(std::vector<std::uint8_t>&& buffer);
  explicit byte_slice(std::string&& buffer);

  // Takes the stream's buffer as storage without copying. With `shrink`, a
  // buffer with 4096 or more spare bytes is first reallocated to fit.
  explicit byte_slice(byte_stream&& stream, bool shrink = true);

  byte_slice(byte_slice&& source) noexcept;
  ~byte_slice() noexcept = default;
  byte_slice& operator=(byte_slice&& source) noexcept;

  byte_slice(const byte_slice&) = delete;
  byte_slice& operator=(const byte_slice&) = delete;

  // Another slice over the same bytes and storage.
  byte_slice share() const noexcept { return byte_slice{storage_.get(), portion_}; }

  const_iterator begin() const noexcept { return portion_.begin(); }
  const_iterator cbegin() const noexcept { return portion_.begin(); }
  const_iterator end() const noexcept { return portion_.end(); }
  const_iterator cend() const noexcept { return portion_.end(); }

  bool empty() const noexcept { return portion_.empty(); }
  const std::uint8_t* data() const noexcept { return portion_.data(); }
  std::size_t size() const noexcept { return portion_.size(); }
  std::uint8_t operator[](std::size_t i) const noexcept { return portion_[i]; }

  // Drops the first min(max_bytes, size()) bytes; returns how many went.
  std::size_t remove_prefix(std::size_t max_bytes) noexcept;

  // Splits off the first min(max_bytes, size()) bytes; this keeps the rest.
  byte_slice take_slice(std::size_t max_bytes) noexcept;

  // Bytes [begin, end) sharing the storage; throws std::out_of_range.
  byte_slice get_slice(std::size_t begin, std::size_t end) const;

  // Hands this slice's reference to the caller; read data() and size() first.
  std::unique_ptr<byte_slice_data, release_byte_slice> take_buffer() noexcept;

 private:
  struct adapt_buffer {};

  template <typename T>
  explicit byte_slice(adapt_buffer, T&& buffer);

  std::unique_ptr<byte_slice_data, release_byte_slice> storage_;
  span<const std::uint8_t> portion_;
};

}  // namespace tesso
