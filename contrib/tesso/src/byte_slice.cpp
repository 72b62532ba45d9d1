#include "tesso/byte_slice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "tesso/byte_stream.h"

namespace tesso {

byte_slice_data::~byte_slice_data() noexcept {}

namespace {

constexpr std::size_t max_size = std::numeric_limits<std::size_t>::max();
constexpr std::size_t shrink_threshold = 4096;

// Record whose bytes follow it in the same allocation.
struct raw_byte_slice final : byte_slice_data {
  raw_byte_slice() noexcept = default;
  ~raw_byte_slice() noexcept override {}
};
static_assert(sizeof(raw_byte_slice) == byte_slice_header_size, "stream buffers reserve one record");
static_assert(alignof(raw_byte_slice) <= alignof(std::max_align_t), "malloc must align the record");

// Record owning a container moved in from the caller.
template <typename T>
struct adapted_byte_slice final : byte_slice_data {
  explicit adapted_byte_slice(T&& source) noexcept : buffer(std::move(source)) {}
  ~adapted_byte_slice() noexcept override {}
  T buffer;
};

std::uint8_t* allocation_of(std::uint8_t* buffer) noexcept { return buffer - byte_slice_header_size; }

}  // namespace

void release_byte_slice::operator()(byte_slice_data* ptr) const noexcept {
  if (ptr && ptr->ref_count.fetch_sub(1) == 1) {
    ptr->~byte_slice_data();
    std::free(ptr);
  }
}

void release_byte_buffer::operator()(std::uint8_t* buffer) const noexcept {
  if (buffer) std::free(allocation_of(buffer));
}

byte_buffer byte_buffer_increase(byte_buffer buffer, std::size_t current, std::size_t more) {
  if (max_size - current < more) throw std::range_error("byte_buffer_increase size_t overflow");
  const std::size_t length = current + more;
  if (max_size - byte_slice_header_size < length) return nullptr;

  void* const old = buffer ? allocation_of(buffer.get()) : nullptr;
  void* const grown = std::realloc(old, length + byte_slice_header_size);
  if (!grown) return nullptr;  // `buffer` still owns and frees the old allocation
  buffer.release();
  return byte_buffer{static_cast<std::uint8_t*>(grown) + byte_slice_header_size};
}

byte_buffer byte_buffer_resize(byte_buffer buffer, std::size_t length) noexcept {
  if (max_size - byte_slice_header_size < length) return nullptr;

  void* const old = buffer ? allocation_of(buffer.get()) : nullptr;
  void* const resized = std::realloc(old, length + byte_slice_header_size);
  if (!resized) return nullptr;
  buffer.release();
  return byte_buffer{static_cast<std::uint8_t*>(resized) + byte_slice_header_size};
}

template <typename T>
byte_slice::byte_slice(adapt_buffer, T&& buffer) : storage_(nullptr), portion_(nullptr) {
  if (buffer.empty()) return;
  void* const memory = std::malloc(sizeof(adapted_byte_slice<T>));
  if (!memory) throw std::bad_alloc{};
  auto* const record = new (memory) adapted_byte_slice<T>{std::move(buffer)};
  storage_.reset(record);
  portion_ = {reinterpret_cast<const std::uint8_t*>(record->buffer.data()), record->buffer.size()};
}

byte_slice::byte_slice(byte_slice_data* storage, span<const std::uint8_t> portion) noexcept
    : storage_(storage), portion_(portion) {
  if (storage) storage->ref_count.fetch_add(1);
}

byte_slice::byte_slice(std::initializer_list<span<const std::uint8_t>> sources) : storage_(nullptr), portion_(nullptr) {
  std::size_t total = 0;
  for (const span<const std::uint8_t>& source : sources) {
    if (max_size - total < source.size()) throw std::bad_alloc{};
    total += source.size();
  }
  if (!total) return;
  if (max_size - byte_slice_header_size < total) throw std::bad_alloc{};

  void* const memory = std::malloc(total + byte_slice_header_size);
  if (!memory) throw std::bad_alloc{};
  storage_.reset(new (memory) raw_byte_slice{});

  std::uint8_t* out = static_cast<std::uint8_t*>(memory) + byte_slice_header_size;
  portion_ = {out, total};
  for (const span<const std::uint8_t>& source : sources) {
    if (source.empty()) continue;
    std::memcpy(out, source.data(), source.size());
    out += source.size();
  }
}

byte_slice::byte_slice(std::vector<std::uint8_t>&& buffer) : byte_slice(adapt_buffer{}, std::move(buffer)) {}

byte_slice::byte_slice(std::string&& buffer) : byte_slice(adapt_buffer{}, std::move(buffer)) {}

byte_slice::byte_slice(byte_stream&& stream, bool shrink) : storage_(nullptr), portion_(nullptr) {
  const std::size_t size = stream.size();
  if (!size) return;  // the stream keeps its buffer for reuse

  byte_buffer buffer;
  if (shrink && shrink_threshold <= stream.available()) {
    buffer = byte_buffer_resize(stream.take_buffer(), size);
    if (!buffer) throw std::bad_alloc{};
  } else {
    buffer = stream.take_buffer();
  }

  std::uint8_t* const bytes = buffer.release();
  storage_.reset(new (allocation_of(bytes)) raw_byte_slice{});
  portion_ = {bytes, size};
}

byte_slice::byte_slice(byte_slice&& source) noexcept : storage_(std::move(source.storage_)), portion_(source.portion_) {
  source.portion_ = nullptr;
}

byte_slice& byte_slice::operator=(byte_slice&& source) noexcept {
  if (this != &source) {
    storage_ = std::move(source.storage_);
    portion_ = source.portion_;
    source.portion_ = nullptr;
  }
  return *this;
}

std::size_t byte_slice::remove_prefix(std::size_t max_bytes) noexcept {
  const std::size_t removed = portion_.remove_prefix(max_bytes);
  if (portion_.empty()) {
    storage_ = nullptr;
    portion_ = nullptr;
  }
  return removed;
}

byte_slice byte_slice::take_slice(std::size_t max_bytes) noexcept {
  byte_slice out{};
  const std::uint8_t* const start = portion_.data();
  const std::size_t taken = portion_.remove_prefix(max_bytes);
  if (!taken) return out;

  const span<const std::uint8_t> front{start, taken};
  if (portion_.empty()) {
    out.storage_ = std::move(storage_);
    out.portion_ = front;
    portion_ = nullptr;
  } else {
    out = byte_slice{storage_.get(), front};
  }
  return out;
}

byte_slice byte_slice::get_slice(std::size_t begin, std::size_t end) const {
  if (end < begin || portion_.size() < end) throw std::out_of_range("bad slice range");
  if (begin == end) return {};
  return byte_slice{storage_.get(), {portion_.data() + begin, end - begin}};
}

std::unique_ptr<byte_slice_data, release_byte_slice> byte_slice::take_buffer() noexcept {
  portion_ = nullptr;
  return std::move(storage_);
}

}  // namespace tesso
