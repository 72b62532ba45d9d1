#pragma once
// The stem slots of one relay epoch: a few outgoing connections, and which
// slot each source connection forwards to. Built per epoch, used on one
// strand only.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace net {
namespace dandelionpp {

class connection_map {
 public:
  using value_type = boost::uuids::uuid;
  using const_iterator = std::vector<boost::uuids::uuid>::const_iterator;

  // The empty map: no connections, no slots.
  connection_map() = default;
  // Chooses up to `stems` of `out_connections` at random; throws
  // std::system_error (invalid argument) when `stems` is the largest size_t.
  connection_map(std::vector<boost::uuids::uuid> out_connections, std::size_t stems);

  connection_map(const connection_map&) = delete;
  connection_map& operator=(const connection_map&) = delete;
  connection_map(connection_map&&) = default;
  connection_map& operator=(connection_map&&) = default;
  ~connection_map() = default;

  connection_map clone() const;

  // Slots in slot order; a nil id is a slot whose connection was lost.
  const_iterator begin() const noexcept { return stem_slots.begin(); }
  const_iterator end() const noexcept { return stem_slots.end(); }

  // Slots holding a connection.
  std::size_t size() const noexcept;

  // Drops slots whose connection is not in `current` and fills empty slots
  // from the rest; true when the slot list changed.
  bool update(std::vector<boost::uuids::uuid> current);

  // The stem for `source` (nil: the node itself), or nil when no slot serves.
  boost::uuids::uuid get_stem(const boost::uuids::uuid& source);

 private:
  std::vector<boost::uuids::uuid> stem_slots;
  std::vector<std::pair<boost::uuids::uuid, std::size_t>> source_stems;  // sorted by source
  std::vector<std::uint64_t> slot_usage;                                 // one per slot, fixed length
};

}  // namespace dandelionpp
}  // namespace net
