#include "tesso/byte_stream.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tesso {

namespace {
constexpr std::size_t minimum_increase = 4096;
}

byte_stream::byte_stream(byte_stream&& rhs) noexcept
    : buffer_(std::move(rhs.buffer_)), next_write_(rhs.next_write_), end_(rhs.end_) {
  rhs.next_write_ = nullptr;
  rhs.end_ = nullptr;
}

byte_stream& byte_stream::operator=(byte_stream&& rhs) noexcept {
  if (this != &rhs) {
    buffer_ = std::move(rhs.buffer_);
    next_write_ = rhs.next_write_;
    end_ = rhs.end_;
    rhs.next_write_ = nullptr;
    rhs.end_ = nullptr;
  }
  return *this;
}

void byte_stream::overflow(std::size_t requested) {
  const std::size_t written = size();
  const std::size_t current = capacity();
  const std::size_t shortfall = requested > available() ? requested - available() : 0;

  // The stream is empty while the buffer is out: a failure leaves it so.
  byte_buffer buffer = take_buffer();

  // At least doubles, starts at 4096, and meets one large write in one step.
  const std::size_t increase = std::max({minimum_increase, current, shortfall});
  buffer = byte_buffer_increase(std::move(buffer), current, increase);
  if (!buffer) throw std::bad_alloc{};

  buffer_ = std::move(buffer);
  next_write_ = buffer_.get() + written;
  end_ = buffer_.get() + current + increase;
}

}  // namespace tesso
