// The peer-state file: one portable archive of the white, gray and anchor lists of every zone.

#include <sys/stat.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/serialization/version.hpp>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <sstream>

#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "net/net_peerlist_boost_serialization.h"
#include "p2p/net_peerlist.h"
#include "serialization/portable_binary_archive.h"

namespace nodetool {

// What is written: the entries kept from the last load, then those of the running zones.
struct peerlist_join {
  const peerlist_types& kept;
  const peerlist_types& active;
};

// What is read: the three lists, from the stream src.
struct peerlist_read {
  peerlist_types& lists;
  std::istream& src;
};

}  // namespace nodetool

BOOST_CLASS_VERSION(nodetool::peerlist_join, 6)
BOOST_CLASS_VERSION(nodetool::peerlist_read, 6)

namespace nodetool {
namespace {

constexpr unsigned join_version = 6;

// Entries are pushed one by one past this, so that a count in the file buys no room by itself.
constexpr std::size_t reserve_cap = 8192;

std::size_t stream_bytes_left(std::istream& src) {
  std::streambuf* buf = src.rdbuf();
  if (!src || !buf) return 0;
  const auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here == std::streampos(-1)) return std::numeric_limits<std::size_t>::max();
  const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
  buf->pubseekpos(here, std::ios::in);
  if (end == std::streampos(-1) || end < here) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(end - here);
}

// Every record takes at least one byte, so a count beyond the bytes left is a corrupt file.
void check_count(serialization::portable_binary_iarchive& a, std::istream&, std::uint64_t count) {
  a.check_count(count);
}
void check_count(boost::archive::binary_iarchive&, std::istream& src, std::uint64_t count) {
  if (count > stream_bytes_left(src))
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
}

template <class Archive, class Entry>
void load_list(Archive& a, std::istream& src, std::vector<Entry>& out) {
  std::uint64_t count = 0;
  a >> count;
  check_count(a, src, count);
  out.clear();
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reserve_cap)));
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry e{};  // fields an older record lacks stay 0
    a >> e;
    out.push_back(std::move(e));
  }
}

template <class Archive, class Entry>
void save_list(Archive& a, const std::vector<Entry>& kept, const std::vector<Entry>& active) {
  const std::uint64_t count = kept.size() + active.size();
  a << count;
  for (const Entry& e : kept) a << e;
  for (const Entry& e : active) a << e;
}

template <class Entry>
std::uint8_t zone_of(const Entry& e) {
  return static_cast<std::uint8_t>(e.adr.get_zone());
}

template <class Entry>
void sort_by_zone(std::vector<Entry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return zone_of(a) < zone_of(b); });
}

template <class Entry>
std::vector<Entry> take(std::vector<Entry>& list, tesso::net_utils::zone zone) {
  const std::uint8_t z = static_cast<std::uint8_t>(zone);
  const auto lo = std::partition_point(list.begin(), list.end(), [z](const Entry& e) { return zone_of(e) < z; });
  const auto hi = std::partition_point(lo, list.end(), [z](const Entry& e) { return zone_of(e) <= z; });
  std::vector<Entry> out(std::make_move_iterator(lo), std::make_move_iterator(hi));
  list.erase(lo, hi);
  return out;
}

}  // namespace
}  // namespace nodetool

namespace boost {
namespace serialization {

template <class Archive>
void serialize(Archive& a, nodetool::peerlist_join& v, const unsigned int) {
  nodetool::save_list(a, v.kept.white, v.active.white);
  nodetool::save_list(a, v.kept.gray, v.active.gray);
  nodetool::save_list(a, v.kept.anchor, v.active.anchor);
}

template <class Archive>
void serialize(Archive& a, nodetool::peerlist_read& v, const unsigned int version) {
  if (version > nodetool::join_version)
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
  // Files before the current record hold no lists worth reading.
  if (version < nodetool::join_version) {
    if (version == 0) {
      std::uint64_t unused = 0;
      a >> unused;
    }
    return;
  }
  nodetool::load_list(a, v.src, v.lists.white);
  nodetool::load_list(a, v.src, v.lists.gray);
  nodetool::load_list(a, v.src, v.lists.anchor);
}

}  // namespace serialization
}  // namespace boost

namespace nodetool {

namespace {
// A native archive opens with its signature: a length, then the text. Boost
// sizes a buffer from that length before it checks anything, so any other
// file is refused here instead of by an allocation of whatever size it holds.
bool opens_as_native_archive(std::istream& src) {
  const std::string expected = boost::archive::BOOST_ARCHIVE_SIGNATURE();
  const std::istream::pos_type start = src.tellg();
  std::size_t length = 0;
  std::string text(expected.size(), '\0');
  src.read(reinterpret_cast<char*>(&length), sizeof length);
  if (src && length == expected.size()) src.read(&text[0], static_cast<std::streamsize>(text.size()));
  const bool ok = src && length == expected.size() && text == expected;
  src.clear();
  src.seekg(start);
  return ok && src.good();
}
}  // namespace

boost::optional<peerlist_storage> peerlist_storage::open(std::istream& src, bool new_format) {
  peerlist_types lists;
  try {
    peerlist_read target{lists, src};
    if (new_format) {
      serialization::portable_binary_iarchive a(src);
      a >> target;
    } else {
      if (!opens_as_native_archive(src)) return boost::none;
      boost::archive::binary_iarchive a(src);
      a >> target;
    }
    if (!src.good()) return boost::none;
  } catch (const std::exception&) {
    return boost::none;
  }
  sort_by_zone(lists.white);
  sort_by_zone(lists.gray);
  sort_by_zone(lists.anchor);
  return peerlist_storage{std::move(lists)};
}

namespace {
// Three zones of 1,000 white, 5,000 gray and a few anchor entries, each at
// most some 110 bytes (an onion address with its headers): about 2 MB at
// the most. Four times that, and a sparse file of gigabytes is refused unread.
constexpr std::size_t max_state_file_size = std::size_t{8} << 20;
}  // namespace

std::string peerlist_storage::file_refusal(const std::string& path) {
  struct stat st {};
  // Nothing there, or nothing that can be looked at: open() says what it starts without.
  if (::lstat(path.c_str(), &st) != 0) return {};
  const std::string named = "The P2P state file " + path;
  if (S_ISLNK(st.st_mode))
    return named + " is a symbolic link: the node writes its peer state only to a file of its own; move the link away";
  const tesso::file_io_utils::file_read read = tesso::file_io_utils::read_file(path, max_state_file_size);
  // A file too large is replaced at the stop as a damaged one is.
  if (read.error == 0 || read.error == EFBIG) return {};
  return named + " " + tesso::file_io_utils::read_failure_text(read, max_state_file_size);
}

namespace {
// Said once at a start with what it does instead; in the category every log level shows.
peerlist_storage starting_without(const std::string& path, const std::string& why) {
  MCWARNING("global", "The P2P state file " << path << " " << why << ": starting with no saved peers");
  return peerlist_storage{};
}
}  // namespace

boost::optional<peerlist_storage> peerlist_storage::open(const std::string& path) {
  const tesso::file_io_utils::file_read read = tesso::file_io_utils::read_file(path, max_state_file_size);
  if (read.error == ENOENT) return boost::none;
  if (read.error != 0)
    return starting_without(path, tesso::file_io_utils::read_failure_text(read, max_state_file_size));
  std::istringstream portable(read.bytes);
  auto out = open(portable, true);
  if (out) return out;

  std::istringstream native(read.bytes);
  out = open(native, false);
  if (!out) return starting_without(path, "holds no peer list this node reads");
  // The old form is kept beside, as read: the stop writes the portable one in its place.
  if (!tesso::file_io_utils::save_string_to_file(path + ".unportable", read.bytes))
    MCWARNING("global", "Failed to keep a copy of the P2P state file at " << path << ".unportable");
  return out;
}

peerlist_types peerlist_storage::take_zone(tesso::net_utils::zone zone) {
  peerlist_types out;
  out.white = take(m_types.white, zone);
  out.gray = take(m_types.gray, zone);
  out.anchor = take(m_types.anchor, zone);
  return out;
}

bool peerlist_storage::store(std::ostream& dest, const peerlist_types& active) const {
  try {
    serialization::portable_binary_oarchive a(dest);
    const peerlist_join join{m_types, active};
    a << join;
  } catch (const boost::archive::archive_exception&) {
    return false;
  }
  return dest.good();
}

bool peerlist_storage::store(const std::string& path, const peerlist_types& active) const {
  // The start refused a link at the name; one made since is not written through either.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  // Whole in memory first: the file is replaced in one step, so a crash mid-save keeps the old one.
  std::ostringstream dest;
  if (!store(dest, active)) return false;
  return tesso::file_io_utils::save_string_to_file(path, dest.str());
}

}  // namespace nodetool
