/*
 * Hands out remote nodes, preferring those with the lowest fail count and drawing evenly among
 * ties. next_node asks the source for more addresses only when no node has a count of zero, and
 * handle_result moves a node's count so that later draws favour or avoid it. Both work on one
 * container indexed by address and by fails.
 */
#include "rpc/bootstrap_node_selector.h"

#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "crypto/random.h"
#include "rpc/rpc_wide_value.h"

namespace cryptonote {
namespace bootstrap_node {

namespace {
std::uint64_t random_word() {
  std::uint64_t word = 0;
  crypto::generate_random_bytes_thread_safe(sizeof(word), reinterpret_cast<std::uint8_t*>(&word));
  return word;
}
}  // namespace

void selector_auto::node::handle_result(bool success) {
  if (success) {
    // Success takes off two and stops at zero, failure adds two and stops at the maximum, so
    // neither wraps: 1 becomes 0 or 3.
    fails = fails < 2 ? 0 : fails - 2;
  } else {
    fails =
        fails > std::numeric_limits<std::uint64_t>::max() - 2 ? std::numeric_limits<std::uint64_t>::max() : fails + 2;
  }
}

selector_auto::selector_auto(node_source source, std::size_t node_limit)
    : m_node_source(std::move(source)), m_node_limit(node_limit), m_random(random_word) {}

void selector_auto::handle_result(const std::string& address, bool success) {
  auto& index = m_nodes.get<by_address>();
  const auto it = index.find(address);
  if (it == index.end()) return;
  // modify re-sorts the node in the fail index, on which next_node relies.
  index.modify(it, [success](node& n) { n.handle_result(success); });
}

std::uint64_t selector_auto::uniform_index(std::uint64_t k, const random_source& random) {
  wide_uint p = static_cast<wide_uint>(k) * random();
  std::uint64_t low = static_cast<std::uint64_t>(p);
  if (low < k) {
    // Products whose low half is under t are redrawn, leaving each index equally many words. For k
    // = 3, t is 1, so only word 0 is rejected; word 2^63 gives 1.5 * 2^64 and index 1.
    const std::uint64_t t = (0 - k) % k;  // (2^64 - k) mod k
    while (low < t) {
      p = static_cast<wide_uint>(k) * random();
      low = static_cast<std::uint64_t>(p);
    }
  }
  return static_cast<std::uint64_t>(p >> 64);
}

boost::optional<node_info> selector_auto::next_node() {
  if (!has_at_least_one_good_node()) append_new_nodes();
  if (m_nodes.empty()) return boost::none;

  const auto& index = m_nodes.get<by_fails>();
  const std::uint64_t best = index.begin()->fails;
  std::uint64_t k = 0;
  // Counts the ties at the front: fails of 0, 0 and 2 give k = 2, so the third node cannot be
  // drawn.
  for (auto it = index.begin(); it != index.end() && it->fails == best; ++it) ++k;
  auto chosen = index.begin();
  std::advance(chosen, static_cast<std::ptrdiff_t>(uniform_index(k, m_random)));
  return node_info{chosen->address, boost::none};
}

std::vector<std::pair<std::string, std::uint64_t>> selector_auto::nodes_by_fails() const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& n : m_nodes.get<by_fails>()) out.emplace_back(n.address, n.fails);
  return out;
}

bool selector_auto::has_at_least_one_good_node() const {
  return !m_nodes.empty() && m_nodes.get<by_fails>().begin()->fails == 0;
}

void selector_auto::append_new_nodes() {
  bool inserted = false;
  for (const auto& entry : m_node_source()) {
    // White nodes start at 0 and gray ones at 1; an address already listed keeps its count, as the
    // unique index refuses it.
    if (m_nodes.get<by_address>().insert({entry.first, entry.second ? 0u : 1u}).second) inserted = true;
  }
  if (inserted) truncate();
}

void selector_auto::truncate() {
  const std::size_t n = m_nodes.size();
  if (n <= m_node_limit) return;
  auto& index = m_nodes.get<by_fails>();
  auto first = index.begin();
  // Skips the nodes to keep, so the erase drops those with the most fails.
  std::advance(first, static_cast<std::ptrdiff_t>(m_node_limit));
  index.erase(first, index.end());
}

}  // namespace bootstrap_node
}  // namespace cryptonote
