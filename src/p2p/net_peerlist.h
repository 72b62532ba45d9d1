#pragma once
// The white, gray and anchor lists of one network zone, and the peer-state file that carries the
// lists of every zone across runs.

#include <atomic>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "tesso/misc_language.h"
#include "tesso/net/net_utils_base.h"
#include "cryptonote_protocol/net_node_common.h"
#include "net/peerlist_entry.h"
#include "tesso/thread_annotations.h"

namespace nodetool {

inline constexpr std::size_t P2P_LOCAL_WHITE_PEERLIST_LIMIT = 1000;
inline constexpr std::size_t P2P_LOCAL_GRAY_PEERLIST_LIMIT = 5000;

// The lists of one node or one file.
struct peerlist_types {
  std::vector<peerlist_entry> white;
  std::vector<peerlist_entry> gray;
  std::vector<anchor_peerlist_entry> anchor;
};

// The peer-state file: the entries read from it, sorted by zone, less those the running zones took.
class peerlist_storage {
 public:
  peerlist_storage() = default;
  explicit peerlist_storage(peerlist_types&& types) : m_types(std::move(types)) {}
  peerlist_storage(peerlist_storage&&) = default;
  peerlist_storage& operator=(peerlist_storage&&) = default;
  peerlist_storage(const peerlist_storage&) = delete;
  peerlist_storage& operator=(const peerlist_storage&) = delete;
  ~peerlist_storage() noexcept = default;

  // None when no file is there. A file that cannot be read (the words said once) or read in
  // either form gives an empty storage. One the native binary form reads is copied as it
  // was to path + ".unportable" first: the next store replaces it with the portable form.
  static boost::optional<peerlist_storage> open(const std::string& path);
  // Why the start refuses what stands at the file's name, in one line: a symbolic link (the
  // store would write through it), a FIFO, a device, a folder, a file that cannot be read.
  // Empty for no file, or for a file open() reads or starts without.
  static std::string file_refusal(const std::string& path);
  // One archive, portable (new_format) or native binary; none on any error.
  static boost::optional<peerlist_storage> open(std::istream& src, bool new_format);

  // Takes the entries of one zone out of the storage.
  peerlist_types take_zone(tesso::net_utils::zone zone);

  // The kept entries, then active, as one portable archive. An address that cannot be written
  // throws; a failed write, or a symbolic link at the name, gives false. The file is replaced
  // whole or not at all.
  bool store(const std::string& path, const peerlist_types& active) const;
  bool store(std::ostream& dest, const peerlist_types& active) const;

 private:
  peerlist_types m_types;
};

class peerlist_manager {
 public:
  struct by_addr {};
  struct by_time {};

  using entry_filter = std::function<bool(const peerlist_entry&)>;

  // false, with nothing changed, when any list already holds an entry. No admission check and no
  // trimming: a loaded list may stay above its limit until the next addition.
  bool init(peerlist_types&& peers, bool allow_local_ip);

  std::size_t get_white_count() const;
  std::size_t get_gray_count() const;

  bool append_with_peer_white(const peerlist_entry& pe, bool trust_last_seen);
  bool append_with_peer_gray(const peerlist_entry& pe);
  bool append_with_peer_anchor(const anchor_peerlist_entry& ape);
  // One batch of received entries under one hold of the lock; an entry that fails is logged and
  // skipped. filter, when set, chooses the entries taken.
  bool merge_into_gray(const std::vector<peerlist_entry>& entries, const entry_filter& filter = {});
  bool set_peer_just_seen(peerid_type peer, const tesso::net_utils::network_address& addr, std::uint32_t pruning_seed,
                          std::uint16_t rpc_port, std::uint32_t rpc_credits_per_hash);

  // The newest depth white entries, or with anonymize a random depth of them with times zeroed.
  bool get_peerlist_head(std::vector<peerlist_entry>& out, bool anonymize, std::uint32_t depth);
  bool get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white) const;
  bool get_peerlist(peerlist_types& peers) const;
  bool get_random_gray_peer(peerlist_entry& pe);

  bool remove_from_peer_white(const peerlist_entry& pe);
  bool remove_from_peer_gray(const peerlist_entry& pe);
  bool remove_from_peer_anchor(const tesso::net_utils::network_address& addr);
  // Oldest first_seen first; the anchor list is empty afterwards.
  bool get_and_empty_anchor_peerlist(std::vector<anchor_peerlist_entry>& out);

  // Erases every entry of the white or gray list that the predicate picks.
  bool filter(bool white, const entry_filter& pick);
  // Every entry of pe's host, whatever its port.
  bool evict_host_from_peerlist(bool white, const peerlist_entry& pe);

  // Newest last_seen first; the visitor runs under the lock.
  template <class Visitor>
  void for_each_peer(bool white, Visitor&& visit) const {
    tools::lock_guard lock(m_lock);
    const auto& by = (white ? m_white : m_gray).get<by_time>();
    for (auto it = by.rbegin(); it != by.rend(); ++it) visit(*it);
  }

  // For callers that make several calls as one step; taken after the ban lock.
  tools::recursive_mutex& get_lock() const RETURN_CAPABILITY(m_lock) { return m_lock; }

 private:
  struct address_less {
    bool operator()(const tesso::net_utils::network_address& a, const tesso::net_utils::network_address& b) const {
      return a.less(b);
    }
  };

  using peers_indexed = boost::multi_index_container<
      peerlist_entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<by_addr>,
              boost::multi_index::member<peerlist_entry, tesso::net_utils::network_address, &peerlist_entry::adr>,
              address_less>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<by_time>,
              boost::multi_index::member<peerlist_entry, std::int64_t, &peerlist_entry::last_seen>>>>;

  using anchors_indexed = boost::multi_index_container<
      anchor_peerlist_entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<by_addr>,
              boost::multi_index::member<anchor_peerlist_entry, tesso::net_utils::network_address,
                                         &anchor_peerlist_entry::adr>,
              address_less>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<by_time>,
              boost::multi_index::member<anchor_peerlist_entry, std::int64_t, &anchor_peerlist_entry::first_seen>>>>;

  bool admitted(const peerlist_entry& pe) const REQUIRES(m_lock);
  bool add_gray(const peerlist_entry& pe) REQUIRES(m_lock);
  // After every change of the lists: their sizes, for counting without the lock.
  void publish_sizes() REQUIRES(m_lock);
  tesso::misc_utils::auto_scope_leave_caller sizes_published_on_leave();
  static void trim(peers_indexed& list, std::size_t limit);

  // Recursive: a caller holds it across several calls (get_lock()).
  mutable tools::recursive_mutex m_lock;
  bool m_allow_local_ip GUARDED_BY(m_lock) = false;
  peers_indexed m_gray GUARDED_BY(m_lock);
  peers_indexed m_white GUARDED_BY(m_lock);
  std::atomic<std::size_t> m_white_size{0};
  std::atomic<std::size_t> m_gray_size{0};
  anchors_indexed m_anchor GUARDED_BY(m_lock);
};

// One line per entry: id, address, RPC port, credits, pruning seed and how long ago it was seen.
std::string print_peerlist_to_string(const std::vector<peerlist_entry>& list);
// The same against a given time in seconds.
std::string print_peerlist_to_string(const std::vector<peerlist_entry>& list, std::int64_t now);

}  // namespace nodetool
