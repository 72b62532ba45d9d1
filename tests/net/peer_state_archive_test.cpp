// Address and peer-list entry records in the portable and the plain binary archives.

#include <gtest/gtest.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "helpers/hex.h"
#include "helpers/temp_dir.h"
#include "net/net_peerlist_boost_serialization.h"
#include "net/net_test_util.h"
#include "serialization/portable_binary_archive.h"
#include "tesso/storages/portable_storage.h"

using boost::archive::archive_exception;
using net_test::b32_i2p;
using net_test::v2_onion;
using net_test::v3_onion;
using tesso::net_utils::address_type;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::ipv6_network_address;
using tesso::net_utils::network_address;

namespace {

// Leaves out the archive's own header, so a written string holds nothing but the value and can be
// compared byte for byte.
constexpr unsigned bare = boost::archive::no_header;

// Runs one value through the portable writer and returns the bytes. The flags have to match those
// later given to read(): a header that only one side expects would be taken for data, or data for
// a header.
template <typename T>
std::string write(const T& v, unsigned flags = bare) {
  std::ostringstream os;
  {
    // The archive has a block of its own and is destroyed before os.str() is called, so whatever
    // it might still do to the stream on destruction is included in the result.
    boost::archive::portable_binary_oarchive oa(os, flags);
    oa << v;
  }
  return os.str();
}

// The counterpart of write(). Exceptions thrown by the archive or by a class's load code pass
// straight through, which the two refusal helpers below rely on.
template <typename T>
T read(const std::string& bytes, unsigned flags = bare) {
  std::istringstream is(bytes);
  boost::archive::portable_binary_iarchive ia(is, flags);
  T v{};
  ia >> v;
  return v;
}

// Turns hex digits into raw bytes. Host names appended as plain text therefore have to stay
// outside the call, while text already turned into digits, such as hosthex below, may go inside.
std::string hex(const std::string& h) { return zeld_test::bytes_from_hex(h); }

// Class information of a class seen first: tracking 0, then the class version.
const std::string kInfo = "0000";

// The error code a load throws as std::system_error, with its text.
template <typename T>
std::error_code system_refusal(const std::string& bytes, std::string* what = nullptr) {
  // A load that succeeds gives an empty error code, which equals none of the net::error values the
  // tests expect. An archive_exception is not a std::system_error, so it leaves this function and
  // fails the test instead of being mistaken for a refusal.
  try {
    read<T>(bytes);
  } catch (const std::system_error& e) {
    if (what) *what = e.what();
    return e.code();
  }
  return {};
}

// The archive error code a load throws, or -1.
template <typename T>
int archive_refusal(const std::string& bytes) {
  // The archive codes start at 0, so -1 cannot be confused with one of them when a load wrongly
  // succeeds.
  try {
    read<T>(bytes);
  } catch (const archive_exception& e) {
    return e.code;
  }
  return -1;
}

network_address tor(const std::string& text) { return network_address{net::tor_address::make(text).value()}; }

}  // namespace

// Fixes the byte form of integers that the record tests below build on: one signed length byte,
// then that many bytes of magnitude. Zero has no magnitude at all, so it is the single byte 00.
TEST(PeerStateArchive, IntegerForm) {
  // Shortest magnitude, least significant byte first, sign in the length byte.
  struct int_case {
    std::int64_t value;
    const char* bytes;
  };
  // For 0x1234 two bytes are needed, giving 02 34 12. For -5 the length byte is -1, or ff,
  // followed by the magnitude 05. INT64_MIN is the extreme case: its magnitude 2^63 needs all
  // eight bytes, so the length byte is -8, or f8.
  for (const int_case& c : {int_case{0, "00"}, int_case{80, "0150"}, int_case{0x1234, "023412"}, int_case{-5, "ff05"},
                            int_case{-256, "fe0001"}, int_case{INT64_MIN, "f80000000000000080"}}) {
    EXPECT_EQ(write(c.value), hex(c.bytes)) << c.value;
    EXPECT_EQ(read<std::int64_t>(write(c.value)), c.value);
  }
  EXPECT_EQ(write(std::uint16_t{80}), hex("0150"));
  EXPECT_EQ(write(std::uint16_t{0}), hex("00"));
  // All 32 bits set still travels as a positive number, with length 04. Only 64-bit values can run
  // into the sign, as the next case shows.
  EXPECT_EQ(write(std::uint32_t{0xffffffff}), hex("04ffffffff"));
  // A 64-bit unsigned value with the top bit set travels as the negative value of the same bits.
  const std::uint64_t top = 0x8000000000000001ull;
  // Read as signed, these bits are -(2^63 - 1). The length byte is therefore f8 and the magnitude
  // 7fffffffffffffff, lowest byte first. UINT64_MAX in the same way is -1, and both have to come
  // back with their original bits.
  EXPECT_EQ(write(top), hex("f8ffffffffffffff7f"));
  EXPECT_EQ(read<std::uint64_t>(write(top)), top);
  EXPECT_EQ(read<std::uint64_t>(write(UINT64_MAX)), UINT64_MAX);

  // A length beyond the member's width cannot be represented.
  try {
    // Three magnitude bytes are announced for a two-byte integer. The load has to refuse this by
    // the length and not cut the value down to 0x0201.
    read<std::uint16_t>(hex("03010203"));
    ADD_FAILURE() << "no exception";
  } catch (const boost::archive::portable_binary_iarchive_exception& e) {
    EXPECT_STREQ(e.what(), "integer cannot be represented");
  }

  // A stream that cannot take the bytes.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  // Without a header the constructor has nothing to write, so building the archive on the bad
  // stream succeeds. The failure then belongs to the << inside the try block.
  boost::archive::portable_binary_oarchive oa(broken, bare);
  try {
    oa << std::uint16_t{80};
    ADD_FAILURE() << "a failed write went unreported";
  } catch (const archive_exception& e) {
    EXPECT_EQ(e.code, archive_exception::output_stream_error);
  }

  // With a header, the library's reader takes what the writer wrote.
  EXPECT_EQ(read<std::string>(write(std::string("peer"), 0), 0), "peer");
}

// Pins the stored layout of each address kind, so that a change to a serialize function that would
// make existing files unreadable shows up here and not only as a round trip that still works.
TEST(PeerStateArchive, AddressRecordBytes) {
  const std::string host22 = "abcdefghijklmnop.onion";
  // The expected length byte 16 in the records below is hexadecimal for 22, so the literal has to
  // keep exactly this size.
  ASSERT_EQ(host22.size(), 22u);
  std::string hosthex;
  for (unsigned char ch : host22) {
    // Two digits and the terminating zero. The loop variable is an unsigned char, so a value above
    // 7f could not be sign-extended into more digits.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hosthex += b;
  }
  // The record is class information, port, host length and host. Port 80 is the integer 01 50; in
  // the next case port 0 shrinks to the single byte 00, so the offset of the host is not fixed.
  EXPECT_EQ(write(net::tor_address::make(host22, 80).value()), hex(kInfo +
                                                                   "0150"
                                                                   "16" +
                                                                   hosthex));
  EXPECT_EQ(write(net::tor_address::make(host22, 0).value()), hex(kInfo +
                                                                  "00"
                                                                  "16" +
                                                                  hosthex));
  // The I2P port is stored as 1, although none was given. The length 3c is 60: 52 characters and
  // the 8 of ".b32.i2p".
  EXPECT_EQ(write(net::i2p_address::make(b32_i2p()).value()), hex(kInfo + "0101"
                                                                          "3c") +
                                                                  b32_i2p());

  // The network address: type byte, then the held value as a nested object.
  EXPECT_EQ(write(tor(host22 + ":80")), hex(kInfo + "04" + kInfo +
                                            "0150"
                                            "16" +
                                            hosthex));
  // The address keeps its first octet in the lowest byte, so 0x0100007f is 127.0.0.1. Writing the
  // lowest byte first puts 7f 00 00 01 on disk in dotted order. Port 8080 is 0x1f90 and becomes 02
  // 90 1f.
  EXPECT_EQ(write(network_address{ipv4_network_address{0x0100007f, 8080}}), hex(kInfo + "01" + kInfo +
                                                                                "047f000001"
                                                                                "02901f"));
  const auto v6 = boost::asio::ip::make_address_v6("2001:db8::1");
  // Here class information appears twice after the type byte, the second time directly before the
  // address. The 16 address bytes are stored raw, in network order and without a length; only the
  // port after them uses the integer form.
  EXPECT_EQ(write(network_address{ipv6_network_address{v6, 1}}), hex(kInfo + "02" + kInfo + kInfo +
                                                                     "20010db8000000000000000000000001"
                                                                     "0101"));
}

TEST(PeerStateArchive, AddressesReadBack) {
  // One address of each kind, with and without a port for Tor, and with the highest port 65535 for
  // IPv6.
  for (const network_address& a :
       {tor(v3_onion() + ":80"), tor(v2_onion()), network_address{net::i2p_address::make(b32_i2p()).value()},
        network_address{ipv4_network_address{0x0201a8c0, 1}},
        network_address{ipv6_network_address{boost::asio::ip::make_address_v6("fe80::2"), 65535}}}) {
    const network_address back = read<network_address>(write(a));
    EXPECT_EQ(back, a) << a.str();
    // Compared apart from the address, so the check on the port does not depend on what operator==
    // covers.
    EXPECT_EQ(back.port(), a.port()) << a.str();
  }

  // The unknown Tor address keeps its text and port on disk and drops the port on reading.
  tesso::serialization::portable_storage ps;
  ps.set_value("host", std::string("<unknown tor host>"), nullptr);
  ps.set_value("port", std::uint16_t{9}, nullptr);
  net::tor_address unknown9;
  // Loading from portable storage is used because it keeps port 9 on an unknown host. That gives
  // an object whose archive record has a port to lose.
  ASSERT_TRUE(unknown9._load(ps, nullptr));
  ASSERT_EQ(unknown9.port(), 9);
  const std::string unknown_bytes = write(unknown9);
  EXPECT_EQ(unknown_bytes, hex(kInfo + "0109"
                                       "12") +
                               "<unknown tor host>");
  const net::tor_address unknown_back = read<net::tor_address>(unknown_bytes);
  EXPECT_TRUE(unknown_back.is_unknown());
  EXPECT_EQ(unknown_back.port(), 0);
  // A default-constructed Tor address is the unknown one. Inside a network_address it has to keep
  // its type as well, or as<net::tor_address>() would not fit.
  EXPECT_TRUE(read<network_address>(write(network_address{net::tor_address{}})).as<net::tor_address>().is_unknown());
  EXPECT_TRUE(read<net::i2p_address>(hex(kInfo + "0107"
                                                 "12") +
                                     "<unknown i2p host>")
                  .is_unknown());

  // A stored host in capitals reads back lower case; an I2P port reads as 1.
  const std::string upper_host(56, 'A');
  // The length 3e is 62: 56 characters and the 6 of ".ONION". The comparison is with the
  // lower-case host, so the load has to change the case of both the name and the suffix.
  EXPECT_EQ(read<net::tor_address>(hex(kInfo + "0150"
                                               "3e") +
                                   upper_host + ".ONION")
                .str(),
            v3_onion() + ":80");
  EXPECT_EQ(read<net::i2p_address>(hex(kInfo + "0109"
                                               "3c") +
                                   b32_i2p())
                .port(),
            1);

  // A scope id is not stored.
  boost::asio::ip::address_v6 scoped = boost::asio::ip::make_address_v6("fe80::1");
  // Scope id 3 is set only so that its loss can be seen: it comes back as 0 while the 16 address
  // bytes stay the same.
  scoped.scope_id(3);
  const auto scoped_back = read<network_address>(write(network_address{ipv6_network_address{scoped, 9}}));
  EXPECT_EQ(scoped_back.as<ipv6_network_address>().scope_id(), 0u);
  EXPECT_EQ(scoped_back.as<ipv6_network_address>().bytes(), scoped.to_bytes());
}

TEST(PeerStateArchive, BadAddressRecords) {
  std::string what;
  // 64 bytes are more than a Tor host can be.
  EXPECT_EQ(system_refusal<net::tor_address>(hex(kInfo + "0150"
                                                         "40") +
                                                 std::string(64, 'a'),
                                             &what),
            net::error::invalid_tor_address);
  EXPECT_NE(what.find("Tor address too long"), std::string::npos) << what;
  // The I2P limits lie two lower than those of Tor. A full host has 60 characters, 61 are cut to
  // 60 as shown further down, and 62, or 3e, are refused for their length.
  EXPECT_EQ(system_refusal<net::i2p_address>(hex(kInfo + "0101"
                                                         "3e") +
                                                 std::string(62, 'a'),
                                             &what),
            net::error::invalid_i2p_address);
  EXPECT_NE(what.find("i2p address too long"), std::string::npos) << what;

  // 63 bytes keep only the first 62: a valid host followed by one stray byte loads.
  EXPECT_EQ(read<net::tor_address>(hex(kInfo + "0150"
                                               "3f") +
                                   v3_onion() + "x")
                .host_str(),
            v3_onion());
  EXPECT_EQ(read<net::i2p_address>(hex(kInfo + "0101"
                                               "3d") +
                                   b32_i2p() + "x")
                .host_str(),
            b32_i2p());

  // The length is acceptable here, but the name part is one character short, 55 instead of 56. The
  // refusal comes from checking the host itself, as it does for the 51-character I2P name below.
  EXPECT_EQ(system_refusal<net::tor_address>(hex(kInfo + "0150"
                                                         "3d") +
                                             std::string(55, 'a') + ".onion"),
            net::error::invalid_tor_address);
  // Without a suffix the host fails with an error of its own, before its length as a name matters.
  EXPECT_EQ(system_refusal<net::tor_address>(hex(kInfo + "0150"
                                                         "04") +
                                             "abcd"),
            net::error::expected_top_level_domain);
  EXPECT_EQ(system_refusal<net::i2p_address>(hex(kInfo + "0101"
                                                         "3b") +
                                             std::string(51, 'c') + ".b32.i2p"),
            net::error::invalid_i2p_address);

  // Records of a newer class version than this program writes.
  const std::string onion_body = hex("0150"
                                     "3e") +
                                 v3_onion();
  // The class version is an integer too, so version 1 is 01 01 after the tracking byte 00. The
  // body is valid, which leaves the version as the only reason to refuse.
  EXPECT_EQ(archive_refusal<net::tor_address>(hex("000101") + onion_body),
            archive_exception::unsupported_class_version);
  // The outer record has version 0 and only the nested Tor record has version 1, so the check has
  // to be made for the held class as well.
  EXPECT_EQ(archive_refusal<network_address>(hex("0000"
                                                 "04"
                                                 "000101") +
                                             onion_body),
            archive_exception::unsupported_class_version);
  // The same body under version 0 loads, which confirms that the two refusals above are due to the
  // version.
  EXPECT_EQ(read<net::tor_address>(hex("0000") + onion_body).port(), 80);

  // Unsupported kinds, on reading and on writing.
  for (const char* type : {"00", "05"}) {
    try {
      read<network_address>(hex(kInfo + type));
      ADD_FAILURE() << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported network address type");
    }
  }
  std::ostringstream os;
  boost::archive::portable_binary_oarchive oa(os, bare);
  EXPECT_THROW(oa << network_address{}, std::runtime_error);
  // Class information and type byte are already in the stream when the save throws, so a failed
  // write leaves a partial record behind.
  EXPECT_EQ(os.str(), hex(kInfo + "00"));

  // Cut short anywhere: an input stream error.
  const std::string whole = write(tor(v3_onion() + ":80"));
  // The cuts fall inside the outer class information, right after the type byte, between the
  // port's length byte and its magnitude, and one character before the end of the host.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{6}, whole.size() - 1})
    EXPECT_EQ(archive_refusal<network_address>(whole.substr(0, cut)), archive_exception::input_stream_error) << cut;
}

TEST(PeerStateArchive, PeerListEntries) {
  nodetool::peerlist_entry e;
  e.adr = tor(v3_onion() + ":80");
  // The top bit is set on purpose, so the id takes the negative form. A plain small id would not
  // show whether all 64 bits survive.
  e.id = 0x8000000000000002ull;
  e.last_seen = -3;
  e.pruning_seed = 0x181;
  e.rpc_port = 18089;
  e.rpc_credits_per_hash = 70000;

  const std::string bytes = write(e);
  // Archived alone, the address gives the same bytes as inside the entry, including its class
  // information, so it can serve as the expected middle part.
  const std::string adr_part = write(e.adr);
  // Class version 3, then the address, the id with a negative length byte and its 8 bytes,
  // and the negative last_seen.
  EXPECT_EQ(bytes, hex("000103") + adr_part +
                       hex("f8feffffffffffff7f"
                           "ff03"
                           "028101"
                           "02a946"
                           "03701101"));
  const auto back = read<nodetool::peerlist_entry>(bytes);
  EXPECT_EQ(back.adr, e.adr);
  EXPECT_EQ(back.id, e.id);
  EXPECT_EQ(back.last_seen, -3);
  EXPECT_EQ(back.pruning_seed, e.pruning_seed);
  EXPECT_EQ(back.rpc_port, e.rpc_port);
  EXPECT_EQ(back.rpc_credits_per_hash, e.rpc_credits_per_hash);

  // Older class versions stop early; the missing fields are 0.
  const std::string head = adr_part + hex("0105"
                                          "0109");
  struct version_case {
    const char* version;
    std::string tail;
    std::uint32_t pruning_seed;
    std::uint16_t rpc_port;
  };
  // Version 0 ends after last_seen, version 1 adds pruning_seed and version 2 adds rpc_port. Each
  // tail holds exactly the fields of its version, so reading one field too many would run off the
  // end and throw.
  for (const version_case& c : {version_case{"00", "", 0, 0}, version_case{"0101", hex("0107"), 7, 0},
                                version_case{"0102",
                                             hex("0107"
                                                 "0150"),
                                             7, 80}}) {
    // The leading 00 is the tracking byte. The std::string around it is needed because two
    // character pointers cannot be added.
    const auto old = read<nodetool::peerlist_entry>(hex(std::string("00") + c.version) + head + c.tail);
    EXPECT_EQ(old.id, 5u);
    EXPECT_EQ(old.last_seen, 9);
    EXPECT_EQ(old.pruning_seed, c.pruning_seed) << c.version;
    EXPECT_EQ(old.rpc_port, c.rpc_port) << c.version;
    EXPECT_EQ(old.rpc_credits_per_hash, 0u) << c.version;
  }
  // Version 4 is refused even though every field known up to version 3 is present.
  EXPECT_EQ(archive_refusal<nodetool::peerlist_entry>(hex("000104") + head +
                                                      hex("0107"
                                                          "0150"
                                                          "0101")),
            archive_exception::unsupported_class_version);

  nodetool::anchor_peerlist_entry anchor;
  anchor.adr = network_address{net::i2p_address::make(b32_i2p()).value()};
  anchor.id = 77;
  anchor.first_seen = 1700000000;
  const std::string anchor_bytes = write(anchor);
  // Anchor entries are at class version 0. The id 77 is 4d, and 1700000000 is 0x6553f100, stored
  // lowest byte first.
  EXPECT_EQ(anchor_bytes, hex("0000") + write(anchor.adr) +
                              hex("014d"
                                  "0400f15365"));
  const auto anchor_back = read<nodetool::anchor_peerlist_entry>(anchor_bytes);
  EXPECT_EQ(anchor_back.adr, anchor.adr);
  EXPECT_EQ(anchor_back.id, 77u);
  EXPECT_EQ(anchor_back.first_seen, 1700000000);
}

TEST(PeerStateArchive, ListsOfEveryKindInBothArchives) {
  std::vector<nodetool::peerlist_entry> list(4);
  list[0].adr = network_address{ipv4_network_address{0x0100000a, 18080}};
  list[1].adr = network_address{ipv6_network_address{boost::asio::ip::make_address_v6("2001:db8::5"), 18080}};
  list[2].adr = tor(v3_onion() + ":18083");
  list[3].adr = network_address{net::i2p_address::make(b32_i2p()).value()};
  // Values differ from entry to entry, so a swapped field or a shifted entry is noticed. Entry 2,
  // for example, gets id 1002, port 18091 and 20 credits, while entry 0 also covers zero values.
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].id = 1000 + i;
    list[i].last_seen = 1700000000 + static_cast<std::int64_t>(i);
    list[i].pruning_seed = static_cast<std::uint32_t>(i);
    list[i].rpc_port = static_cast<std::uint16_t>(18089 + i);
    list[i].rpc_credits_per_hash = static_cast<std::uint32_t>(i * 10);
  }
  auto same = [&](const std::vector<nodetool::peerlist_entry>& got) {
    // ASSERT_EQ leaves only the lambda, but it does keep the loop from indexing past the end of a
    // shorter result.
    ASSERT_EQ(got.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(got[i].adr, list[i].adr) << i;
      EXPECT_EQ(got[i].id, list[i].id);
      EXPECT_EQ(got[i].last_seen, list[i].last_seen);
      EXPECT_EQ(got[i].pruning_seed, list[i].pruning_seed);
      EXPECT_EQ(got[i].rpc_port, list[i].rpc_port);
      EXPECT_EQ(got[i].rpc_credits_per_hash, list[i].rpc_credits_per_hash);
    }
  };

  // The portable archive, through a file with its header.
  zeld_test::temp_dir dir;
  const std::string path = dir.file("peers.bin");
  {
    // The block closes the file, so everything is flushed before the next block opens it for
    // reading.
    std::ofstream out(path, std::ios::binary);
    boost::archive::portable_binary_oarchive oa(out);
    oa << list;
  }
  {
    std::ifstream in(path, std::ios::binary);
    boost::archive::portable_binary_iarchive ia(in);
    std::vector<nodetool::peerlist_entry> got;
    ia >> got;
    same(got);
  }

  // The plain binary archive holds the same records at their full widths.
  std::stringstream plain;
  {
    // The same serialize functions have to work with the library's own archive type, not only with
    // the portable one.
    boost::archive::binary_oarchive oa(plain);
    oa << list;
  }
  {
    boost::archive::binary_iarchive ia(plain);
    std::vector<nodetool::peerlist_entry> got;
    ia >> got;
    same(got);
  }
}
