// The peer-state file: its exact bytes, its zones, and the files it refuses.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/filesystem.hpp>
#include <boost/serialization/version.hpp>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/hex.h"
#include "helpers/temp_dir.h"
#include "net/i2p_address.h"
#include "net/net_peerlist_boost_serialization.h"
#include "net/net_test_util.h"
#include "net/tor_address.h"
#include "p2p/net_peerlist.h"
#include "p2p/p2p_test_util.h"
#include "p2p/peerlist_test_util.h"

using nodetool::anchor_peerlist_entry;
using nodetool::peerlist_entry;
using nodetool::peerlist_storage;
using nodetool::peerlist_types;
using p2ptest::host;
using p2ptest::ip4;
using p2ptest::seen_entry;
using tesso::net_utils::network_address;
using tesso::net_utils::zone;
using zeld_test::bytes_from_hex;
using zeld_test::to_hex;

namespace {

const std::string kHeader = "0116" + to_hex(std::string("serialization::archive")) + "00" + "80";

// 203.0.113.5:32880, id 0, never seen: the first entry of a file, with every class header.
const std::string kFirstEntry =
    "000103"       // entry: tracking 0, version 3
    "000001"       // address: tracking 0, version 0, kind 1 (IPv4)
    "0000"         // IPv4 address: tracking 0, version 0
    "04cb007105"   // 203.0.113.5
    "027080"       // port 32880
    "0000000000";  // id, last_seen, pruning seed, RPC port, credits

// A file of the given white entries and nothing else.
std::string file_of(const std::string& white_count, const std::string& entries, const std::string& header = kHeader) {
  return bytes_from_hex(header + "000106" + white_count + entries + "0000");  // no gray, no anchors
}

std::string stored(const peerlist_storage& s, const peerlist_types& active) {
  std::ostringstream out;
  EXPECT_TRUE(s.store(out, active));
  return out.str();
}

boost::optional<peerlist_storage> read(const std::string& bytes) {
  std::istringstream in(bytes);
  return peerlist_storage::open(in, true);
}

peerlist_types everything(peerlist_storage& s) {
  peerlist_types all;
  for (zone z : {zone::invalid, zone::public_, zone::i2p, zone::tor}) {
    peerlist_types part = s.take_zone(z);
    all.white.insert(all.white.end(), part.white.begin(), part.white.end());
    all.gray.insert(all.gray.end(), part.gray.begin(), part.gray.end());
    all.anchor.insert(all.anchor.end(), part.anchor.begin(), part.anchor.end());
  }
  return all;
}

network_address tor(char c, std::uint16_t port) {
  return network_address{net::tor_address::make(net_test::v3_onion(c), port).value()};
}

network_address i2p_peer(char c) { return network_address{net::i2p_address::make(net_test::b32_i2p(c)).value()}; }

anchor_peerlist_entry stored_anchor(const network_address& adr, std::int64_t first_seen) {
  anchor_peerlist_entry a{};
  a.adr = adr;
  a.id = 3;
  a.first_seen = first_seen;
  return a;
}

void expect_same(const peerlist_entry& got, const peerlist_entry& want) {
  EXPECT_EQ(got.adr, want.adr) << want.adr.str();
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.last_seen, want.last_seen);
  EXPECT_EQ(got.pruning_seed, want.pruning_seed);
  EXPECT_EQ(got.rpc_port, want.rpc_port);
  EXPECT_EQ(got.rpc_credits_per_hash, want.rpc_credits_per_hash);
}

// The lists record as an older node wrote it in the native binary form: the same objects and
// fields, with the library's own widths.
struct native_lists {
  const peerlist_types* lists;
};

}  // namespace

BOOST_CLASS_VERSION(native_lists, 6)

namespace boost {
namespace serialization {
template <class Archive>
void serialize(Archive& a, native_lists& v, const unsigned int) {
  std::uint64_t count = v.lists->white.size();
  a << count;
  for (const auto& e : v.lists->white) a << e;
  count = v.lists->gray.size();
  a << count;
  for (const auto& e : v.lists->gray) a << e;
  count = v.lists->anchor.size();
  a << count;
  for (const auto& e : v.lists->anchor) a << e;
}
}  // namespace serialization
}  // namespace boost

TEST(PeerlistStorage, EmptyListsAreThirtyTwoBytes) {
  const peerlist_storage empty;
  EXPECT_EQ(to_hex(stored(empty, {})), "011673657269616c697a6174696f6e3a3a617263686976650080000106000000");

  auto back = read(stored(empty, {}));
  ASSERT_TRUE(back);
  const peerlist_types all = everything(*back);
  EXPECT_TRUE(all.white.empty() && all.gray.empty() && all.anchor.empty());
}

TEST(PeerlistStorage, EntryBytes) {
  // The node's state after adding 203.0.113.5:32880 from the command line and stopping.
  peerlist_types active;
  active.white.push_back(seen_entry(ip4(203, 0, 113, 5, 32880), 0, 0));
  const peerlist_storage none;
  EXPECT_EQ(to_hex(stored(none, active)), to_hex(file_of("0101", kFirstEntry)));

  zeld_test::temp_dir dir;
  const std::string path = dir.file("p2pstate.bin");
  ASSERT_TRUE(none.store(path, active));
  auto loaded = peerlist_storage::open(path);
  ASSERT_TRUE(loaded);
  const peerlist_types all = everything(*loaded);
  ASSERT_EQ(all.white.size(), 1u);
  expect_same(all.white[0], active.white[0]);
  EXPECT_TRUE(all.gray.empty());
  EXPECT_TRUE(all.anchor.empty());

  // Later objects of a class carry no header; the widest ids take a negative size byte.
  peerlist_entry top = seen_entry(ip4(1, 2, 3, 0, 32880), -2, UINT64_MAX);
  peerlist_entry high = seen_entry(ip4(1, 2, 3, 4, 1), 90061, 1ull << 63);
  high.pruning_seed = 385;
  high.rpc_port = 18089;
  high.rpc_credits_per_hash = 7;
  active.white.push_back(top);
  active.gray.push_back(high);
  const std::string expected = kHeader + "000106" +                 // lists record: tracking 0, version 6
                               "0102" + kFirstEntry +               // two white entries
                               "01" + "03010203" + "027080" +       // 1.2.3.0:32880, no headers now
                               "ff01" + "ff02" + "000000" +         // id 2^64-1, last_seen -2
                               "0101" +                             // one gray entry
                               "01" + "0401020304" + "0101" +       // 1.2.3.4:1
                               "f80000000000000080" + "03cd5f01" +  // id 2^63, last_seen 90061
                               "028101" + "02a946" + "0107" +       // seed 385, RPC port 18089, credits 7
                               "00";                                // no anchors
  const std::string bytes = stored(none, active);
  EXPECT_EQ(to_hex(bytes), to_hex(bytes_from_hex(expected)));
  auto back = read(bytes);
  ASSERT_TRUE(back);
  const peerlist_types again = everything(*back);
  ASSERT_EQ(again.white.size(), 2u);
  ASSERT_EQ(again.gray.size(), 1u);
  expect_same(again.white[1], top);
  expect_same(again.gray[0], high);
}

TEST(PeerlistStorage, AddressKindsRoundTripAndZonesStayApart) {
  peerlist_types first;
  first.white = {seen_entry(host(1), 100, 1), seen_entry(tor('a', 18083), 101, 2), seen_entry(i2p_peer('c'), 102, 3),
                 seen_entry(network_address{tesso::net_utils::ipv6_network_address{
                                boost::asio::ip::make_address_v6("2001:db8::5"), 32880}},
                            103, 4),
                 seen_entry(network_address{net::tor_address{}}, 104, 5)};
  first.gray = {seen_entry(tor('b', 9), 200, 6), seen_entry(host(2), 201, 7)};
  first.anchor = {stored_anchor(tor('d', 80), 300), stored_anchor(host(3), 301)};
  first.white[1].rpc_port = 18089;

  zeld_test::temp_dir dir;
  const std::string path = dir.file("p2pstate.bin");
  ASSERT_TRUE(peerlist_storage{}.store(path, first));
  auto loaded = peerlist_storage::open(path);
  ASSERT_TRUE(loaded);

  // The public zone runs; Tor and I2P do not.
  const peerlist_types pub = loaded->take_zone(zone::public_);
  ASSERT_EQ(pub.white.size(), 2u);  // IPv4 then IPv6, as stored
  expect_same(pub.white[0], first.white[0]);
  expect_same(pub.white[1], first.white[3]);
  ASSERT_EQ(pub.gray.size(), 1u);
  expect_same(pub.gray[0], first.gray[1]);
  ASSERT_EQ(pub.anchor.size(), 1u);
  EXPECT_EQ(pub.anchor[0].first_seen, 301);
  EXPECT_TRUE(loaded->take_zone(zone::public_).white.empty());

  peerlist_types running;
  running.white = {seen_entry(host(9), 500, 9)};
  ASSERT_TRUE(loaded->store(path, running));
  ASSERT_TRUE(loaded->store(path, running));  // the kept entries are not used up by a save

  // The file holds the kept entries first, in zone order (I2P, then Tor), then the running zone's.
  peerlist_types expected;
  expected.white = {first.white[2], first.white[1], first.white[4], running.white[0]};
  expected.gray = {first.gray[0]};
  expected.anchor = {first.anchor[0]};
  EXPECT_EQ(to_hex(zeld_test::read_raw(path)), to_hex(stored(peerlist_storage{}, expected)));

  auto next = peerlist_storage::open(path);
  ASSERT_TRUE(next);
  const peerlist_types tor_zone = next->take_zone(zone::tor);
  ASSERT_EQ(tor_zone.white.size(), 2u);
  expect_same(tor_zone.white[0], first.white[1]);
  EXPECT_EQ(tor_zone.white[0].rpc_port, 18089);
  // The Tor address without host is the placeholder again.
  EXPECT_TRUE(tor_zone.white[1].adr.as<net::tor_address>().is_unknown());
  EXPECT_EQ(tor_zone.white[1].adr.as<net::tor_address>().port(), 0);
  EXPECT_EQ(tor_zone.white[1].id, 5u);
  ASSERT_EQ(tor_zone.gray.size(), 1u);
  expect_same(tor_zone.gray[0], first.gray[0]);
  ASSERT_EQ(tor_zone.anchor.size(), 1u);
  EXPECT_EQ(tor_zone.anchor[0].adr, first.anchor[0].adr);
  EXPECT_EQ(tor_zone.anchor[0].first_seen, 300);
  const peerlist_types i2p_zone = next->take_zone(zone::i2p);
  ASSERT_EQ(i2p_zone.white.size(), 1u);
  expect_same(i2p_zone.white[0], first.white[2]);
  const peerlist_types rest = everything(*next);
  ASSERT_EQ(rest.white.size(), 1u);
  expect_same(rest.white[0], running.white[0]);
  EXPECT_TRUE(rest.gray.empty() && rest.anchor.empty());
}

TEST(PeerlistStorage, MalformedFilesAreRefusedWhole) {
  // Entry header, address header, then the kind and its record.
  const std::string head = "000103" + std::string("0000");
  const std::string ipv4 = head + "010000" + "04cb007105";
  const std::string tor64 = head + "040000" + "0150" + "40" + to_hex(std::string(64, 'a'));
  const std::string fields = "0000000000";
  struct bad_case {
    const char* name;
    std::string bytes;
  };
  const bad_case cases[] = {
      {"size byte 0x80 in the id", file_of("0101", ipv4 + "027080" + "80" + "00000000")},
      {"size byte 0x09 in the id", file_of("0101", ipv4 + "027080" + "09010203040506070809" + "00000000")},
      {"size byte 0x03 in a port", file_of("0101", ipv4 + "03010203" + fields)},
      {"unknown address kind", file_of("0101", head + "050000" + fields)},
      {"no address", file_of("0101", head + "00" + fields)},
      {"Tor host of 64 bytes", file_of("0101", tor64 + fields)},
      {"entry class version 4", file_of("0101", "000104" + kFirstEntry.substr(6))},
      {"count beyond the entries", file_of("0102", kFirstEntry)},
      {"count beyond the file", file_of("08ffffffffffffff3f", kFirstEntry)},
      {"lists record version 7", bytes_from_hex(kHeader + "000107000000")},
      {"another signature",
       file_of("0101", kFirstEntry, "0116" + to_hex(std::string("serialization::archivf")) + "0080")},
      {"signature length",
       file_of("0101", kFirstEntry, "0115" + to_hex(std::string("serialization::archiv")) + "0080")},
      {"empty file", ""},
  };
  for (const bad_case& c : cases) EXPECT_FALSE(read(c.bytes)) << c.name;

  // Cut anywhere, a good file is refused.
  const std::string good = file_of("0101", kFirstEntry);
  ASSERT_TRUE(read(good));
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(read(good.substr(0, n))) << n;
}

TEST(PeerlistStorage, OlderAndForeignArchives) {
  // Lists records before version 6 hold nothing to keep; version 0 carries one more integer.
  for (const std::string tail : {"000105", "000101", "000000", "00000401020304"}) {
    auto s = read(bytes_from_hex(kHeader + tail));
    ASSERT_TRUE(s) << tail;
    const peerlist_types all = everything(*s);
    EXPECT_TRUE(all.white.empty() && all.gray.empty() && all.anchor.empty());
  }
  EXPECT_FALSE(read(bytes_from_hex(kHeader + "0000")));

  // Another library version is ignored; flag 0x40 stores magnitudes most significant first.
  const std::string big_endian = "0116" + to_hex(std::string("serialization::archive")) + "0111" + "40";
  const std::string entry = "000103" + std::string("000001") + "0000" + "04057100cb" + "028070" + "0201ff" + "00000000";
  auto s = read(file_of("0101", entry, big_endian));
  ASSERT_TRUE(s);
  const peerlist_types all = s->take_zone(zone::public_);
  ASSERT_EQ(all.white.size(), 1u);
  EXPECT_EQ(all.white[0].adr, ip4(203, 0, 113, 5, 32880));
  EXPECT_EQ(all.white[0].id, 0x1ffu);
}

class PeerlistStorageFiles : public p2ptest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Warning) out.push_back(r.logger + "|" + r.message);
    return out;
  }
  zeld_test::temp_dir dir;
  const std::string path = dir.file("p2pstate.bin");
};

TEST_F(PeerlistStorageFiles, CorruptFileFallsBackToEmptyLists) {
  EXPECT_FALSE(peerlist_storage::open(path));  // no file, no storage

  const std::string junk = file_of("0101", kFirstEntry).substr(0, 40);
  zeld_test::write_raw(path, junk);
  auto s = peerlist_storage::open(path);
  ASSERT_TRUE(s);
  const peerlist_types all = everything(*s);
  EXPECT_TRUE(all.white.empty() && all.gray.empty() && all.anchor.empty());
  // Neither form read it: nothing worth a copy.
  EXPECT_FALSE(boost::filesystem::exists(path + ".unportable"));
  EXPECT_EQ(warnings(), std::vector<std::string>{"global|The P2P state file " + path +
                                                 " holds no peer list this node reads: starting with no saved peers"});
}

// What stands at the name: the start refuses what it would wait on or write
// through, and starts without what it only cannot use, never reading more
// than a peer list's bound nor copying it.
TEST_F(PeerlistStorageFiles, WhatStandsAtTheName) {
  namespace fs = boost::filesystem;
  const std::string named = "The P2P state file " + path;
  const std::string link =
      " is a symbolic link: the node writes its peer state only to a file of its own; move "
      "the link away";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string refusal;
    std::string warning;  // what open() says it starts without
  } rows[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, named + " is a FIFO, not a file",
       " is a FIFO, not a file"},
      {"a folder", [&] { fs::create_directory(path); }, named + " is a folder, not a file", " is a folder, not a file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, named + link,
       " is a character device, not a file"},
      {"a link to /dev/stdin", [&] { fs::create_symlink("/dev/stdin", path); }, named + link, ""},
      {"a link to a file",
       [&] {
         zeld_test::write_raw(dir.file("notes"), "an operator's notes\n");
         fs::create_symlink(dir.file("notes"), path);
       },
       named + link, ""},
      {"a sparse 2 GB file",
       [&] {
         zeld_test::write_raw(path, "");
         ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
       },
       "", " is larger than 8388608 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    row.make();
    EXPECT_EQ(peerlist_storage::file_refusal(path), row.refusal);
    auto s = peerlist_storage::open(path);  // returns: a FIFO without a writer would hold a waiting read
    ASSERT_TRUE(s);
    EXPECT_TRUE(everything(*s).white.empty());
    // /dev/stdin is whatever the test runs with; only its refusal is sure.
    const std::vector<std::string> said = warnings();
    if (!row.warning.empty()) {
      EXPECT_EQ(said, std::vector<std::string>{"global|" + named + row.warning + ": starting with no saved peers"});
    }
    EXPECT_FALSE(fs::exists(path + ".unportable"));
  }
  fs::remove_all(path);
  EXPECT_EQ(peerlist_storage::file_refusal(path), "");
  ASSERT_TRUE(peerlist_storage{}.store(path, {}));
  EXPECT_EQ(peerlist_storage::file_refusal(path), "");
}

// The node's own file is replaced, never written through: a hard link is
// left to the operator's file, a symbolic link refused.
TEST_F(PeerlistStorageFiles, StoreNeverWritesThroughALink) {
  const std::string notes = dir.file("notes");
  const std::string text = "an operator's notes\n";
  zeld_test::write_raw(notes, text);
  ASSERT_EQ(::link(notes.c_str(), path.c_str()), 0);
  ASSERT_TRUE(peerlist_storage{}.store(path, {}));
  EXPECT_EQ(zeld_test::read_raw(notes), text);
  EXPECT_NE(zeld_test::read_raw(path), text);

  boost::filesystem::remove(path);
  boost::filesystem::create_symlink(notes, path);
  EXPECT_FALSE(peerlist_storage{}.store(path, {}));
  EXPECT_EQ(zeld_test::read_raw(notes), text);
  EXPECT_TRUE(boost::filesystem::is_symlink(path));
}

TEST_F(PeerlistStorageFiles, NativeBinaryFilesStillLoad) {
  peerlist_types old;
  old.white = {seen_entry(host(1), 100, 1ull << 63), seen_entry(tor('a', 18083), 101, 2)};
  old.white[0].pruning_seed = 385;
  old.white[0].rpc_credits_per_hash = 9;
  old.gray = {seen_entry(i2p_peer('c'), 102, 3)};
  old.anchor = {stored_anchor(host(3), 301)};
  {
    std::ofstream out(path, std::ios::binary);
    boost::archive::binary_oarchive a(out);
    const native_lists lists{&old};
    a << lists;
  }
  const std::string native = zeld_test::read_raw(path);

  auto s = peerlist_storage::open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(zeld_test::read_raw(path + ".unportable"), native);
  EXPECT_TRUE(warnings().empty());
  const peerlist_types all = everything(*s);
  ASSERT_EQ(all.white.size(), 2u);
  expect_same(all.white[0], old.white[0]);
  expect_same(all.white[1], old.white[1]);
  ASSERT_EQ(all.gray.size(), 1u);
  expect_same(all.gray[0], old.gray[0]);
  ASSERT_EQ(all.anchor.size(), 1u);
  EXPECT_EQ(all.anchor[0].first_seen, 301);

  // Cut short, the native form fails too and the lists start empty.
  zeld_test::write_raw(path, native.substr(0, native.size() - 3));
  auto cut = peerlist_storage::open(path);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(everything(*cut).white.empty());
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(PeerlistStorageFiles, FailedSavesKeepTheOldFile) {
  peerlist_types good;
  good.white.push_back(seen_entry(ip4(203, 0, 113, 5, 32880), 0, 0));
  ASSERT_TRUE(peerlist_storage{}.store(path, good));
  const std::string before = zeld_test::read_raw(path);

  // An entry without address cannot be written; the error reaches the caller.
  peerlist_types bad = good;
  bad.gray.push_back(seen_entry(network_address{}, 5));
  try {
    peerlist_storage{}.store(path, bad);
    ADD_FAILURE() << "an entry without address was written";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported network address type");
  }
  EXPECT_EQ(zeld_test::read_raw(path), before);

  EXPECT_FALSE(peerlist_storage{}.store(dir.file("missing/p2pstate.bin"), good));
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(peerlist_storage{}.store(broken, good));
  EXPECT_EQ(zeld_test::read_raw(path), before);
}
