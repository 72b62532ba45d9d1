/*
 * Queues bytes in one vector with a read offset, so that consuming data moves the offset instead
 * of the bytes. append adds at the end and reclaims the consumed front when room is short; span
 * looks, carve takes and erase drops. Asking for more than size() throws.
 */
#include "tesso/net/buffer.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "tesso/misc_log_ex.h"

namespace tesso {
namespace net_utils {

namespace {
[[noreturn]] void fail(const char* message) {
  MCERROR("net.buffer", message);
  throw std::runtime_error(message);
}
}  // namespace

void buffer::compact() {
  const std::size_t unread = size();
  if (unread) std::memmove(m_storage.data(), m_storage.data() + m_offset, unread);
  m_storage.resize(unread);
  m_offset = 0;
}

void buffer::append(const void* data, std::size_t sz) {
  const std::size_t capacity = m_storage.capacity();
  const std::size_t stored = m_storage.size();
  const std::size_t unread = stored - m_offset;
  if (stored >= std::numeric_limits<std::size_t>::max() - sz) fail("Too much data to append");

  if (capacity - stored < sz) {
    if (capacity >= unread + sz) {
      compact();
    } else {
      // Half as much again, rounded up to 4096: 1000 unread and 9000 new bytes give 15000,
      // reserved as 16384. Just the unread bytes move over.
      const std::size_t need = (unread + sz) * 3 / 2;
      std::vector<std::uint8_t> grown;
      grown.reserve((need + 4095) & ~std::size_t(4095));
      grown.assign(m_storage.begin() + m_offset, m_storage.end());
      m_storage.swap(grown);
      m_offset = 0;
    }
  } else if (unread <= 4096 && m_offset > 65536 && m_offset >= capacity / 2) {
    compact();
  }
  if (sz) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
    m_storage.insert(m_storage.end(), p, p + sz);
  }
}

tesso::span<const std::uint8_t> buffer::span(std::size_t sz) const {
  if (sz > size()) fail("span is too large");
  return {m_storage.data() + m_offset, sz};
}

tesso::span<const std::uint8_t> buffer::carve(std::size_t sz) {
  if (sz > size()) fail("span is too large");
  tesso::span<const std::uint8_t> view{m_storage.data() + m_offset, sz};
  // The storage is left alone even when this empties the buffer, so the returned view stays valid
  // up to the next append or erase.
  m_offset += sz;
  return view;
}

void buffer::erase(std::size_t sz) {
  if (sz > size()) fail("erase: sz too large");
  m_offset += sz;
  if (m_offset == m_storage.size()) {
    m_storage.clear();
    m_offset = 0;
  }
}

}  // namespace net_utils
}  // namespace tesso
