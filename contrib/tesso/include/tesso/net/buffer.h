#pragma once
// Bytes a connection received and its protocol handler has not consumed yet.
// Reading only moves the offset; append copies the unread rest when it needs room.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesso/span.h"

namespace tesso {
namespace net_utils {

class buffer {
 public:
  buffer() : m_offset(0) {}
  explicit buffer(std::size_t reserve) : m_offset(0) { m_storage.reserve(reserve); }

  void append(const void* data, std::size_t sz);

  // Views stay valid only until the next append.
  tesso::span<const std::uint8_t> span(std::size_t sz) const;
  tesso::span<const std::uint8_t> carve(std::size_t sz);
  void erase(std::size_t sz);

  std::size_t size() const noexcept { return m_storage.size() - m_offset; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return m_storage.capacity(); }
  std::size_t offset() const noexcept { return m_offset; }
  std::size_t stored() const noexcept { return m_storage.size(); }

 private:
  void compact();

  std::vector<std::uint8_t> m_storage;
  std::size_t m_offset;
};

}  // namespace net_utils
}  // namespace tesso
