/*
 * Assigns each source connection to one of a few randomly chosen outgoing slots and keeps that
 * choice while the slot holds a connection. A source refers to its slot by index, so when update
 * refills a lost slot, the sources mapped to it follow the new connection. slot_usage counts the
 * sources per slot, and get_stem uses it to spread new sources evenly.
 */
#include "net/dandelionpp.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <limits>
#include <random>

#include "common/error.h"
#include "common/expect.h"
#include "crypto/random.h"

namespace net {
namespace dandelionpp {
namespace {

// Uniform in [0, n]; n may be the largest size_t.
std::size_t random_upto(std::size_t n) {
  crypto::random_device rng;
  return std::uniform_int_distribution<std::size_t>{0, n}(rng);
}

bool less_id(const std::pair<boost::uuids::uuid, std::size_t>& entry, const boost::uuids::uuid& id) {
  return entry.first < id;
}

// The least-used live slot, ties broken at random; max size_t when none.
std::size_t choose_slot(const std::vector<std::uint64_t>& usage, const std::vector<boost::uuids::uuid>& slots) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  if (usage.size() < slots.size()) return none;
  boost::container::small_vector<std::size_t, 2> best;
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].is_nil()) continue;
    if (usage[i] < lowest) {
      // A lower count discards the candidates so far: usage 2, 1, 1 collects slot 0, drops it for
      // slot 1, then adds slot 2.
      lowest = usage[i];
      best.clear();
    }
    if (usage[i] == lowest) best.push_back(i);
  }
  if (best.empty()) return none;
  if (best.size() == 1) return best.front();
  return best[random_upto(best.size() - 1)];
}

}  // namespace

connection_map::connection_map(std::vector<boost::uuids::uuid> out_connections, std::size_t stems)
    : stem_slots(std::move(out_connections)), source_stems(), slot_usage() {
  if (stems == std::numeric_limits<std::size_t>::max())
    detail::expect::throw_(make_error_code(common_code::invalid_argument), "stems value cannot be max size_t", __FILE__,
                           __LINE__);
  slot_usage.resize(stems);
  const std::size_t count = stem_slots.size();
  if (stems < count) {
    // A partial shuffle: place i takes a random element from i to the end, so with 5 connections
    // place 1 draws from indexes 1 to 4.
    for (std::size_t i = 0; i < stems; ++i) std::swap(stem_slots[i], stem_slots[i + random_upto(count - i - 1)]);
    stem_slots.resize(stems);
  } else {
    for (std::size_t i = count; i > 1; --i) std::swap(stem_slots[i - 1], stem_slots[random_upto(i - 1)]);
  }
}

connection_map connection_map::clone() const {
  connection_map out;
  out.stem_slots = stem_slots;
  out.source_stems = source_stems;
  out.slot_usage = slot_usage;
  return out;
}

std::size_t connection_map::size() const noexcept {
  return std::size_t(std::count_if(stem_slots.begin(), stem_slots.end(), [](const auto& id) { return !id.is_nil(); }));
}

bool connection_map::update(std::vector<boost::uuids::uuid> current) {
  std::sort(current.begin(), current.end());
  bool changed = false;
  for (auto& slot : stem_slots) {
    const auto found = std::lower_bound(current.begin(), current.end(), slot);
    if (slot.is_nil() || found == current.end() || *found != slot) {
      // A nil slot counts as lost again, so a slot that stays empty keeps reporting.
      changed = true;
      slot = boost::uuids::nil_uuid();
    } else {
      // An id that already has a slot leaves the pool, so it cannot fill a second one. Erasing
      // keeps current sorted for the next search.
      current.erase(found);
    }
  }
  const std::size_t old_length = stem_slots.size();
  // Runs to the configured number of stems, so a map built with too few connections can still
  // grow.
  for (std::size_t i = 0; i < slot_usage.size() && !current.empty(); ++i) {
    if (i < stem_slots.size() && !stem_slots[i].is_nil()) continue;
    std::swap(current[random_upto(current.size() - 1)], current.back());
    if (i == stem_slots.size())
      stem_slots.push_back(current.back());
    else
      stem_slots[i] = current.back();
    current.pop_back();
  }
  return changed || stem_slots.size() != old_length;
}

boost::uuids::uuid connection_map::get_stem(const boost::uuids::uuid& source) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  auto entry = std::lower_bound(source_stems.begin(), source_stems.end(), source, less_id);
  if (entry == source_stems.end() || entry->first != source) {
    const std::size_t slot = choose_slot(slot_usage, stem_slots);
    if (slot == none) return boost::uuids::nil_uuid();
    // Inserting at the lower_bound position keeps source_stems sorted, which the search above
    // relies on.
    source_stems.emplace(entry, source, slot);
    ++slot_usage[slot];
    return stem_slots[slot];
  }
  if (!stem_slots[entry->second].is_nil()) return stem_slots[entry->second];

  // The source leaves its lost slot before a new one is chosen, so the counts keep matching the
  // entries, also when no slot is left and the entry is erased.
  --slot_usage[entry->second];
  const std::size_t slot = choose_slot(slot_usage, stem_slots);
  if (slot == none) {
    source_stems.erase(entry);
    return boost::uuids::nil_uuid();
  }
  entry->second = slot;
  ++slot_usage[slot];
  return stem_slots[slot];
}

}  // namespace dandelionpp
}  // namespace net
