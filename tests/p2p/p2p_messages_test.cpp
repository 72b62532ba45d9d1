// The bodies of the handshake, timed sync, ping and support-flags commands:
// their keys, optional fields, peer-list entries and refused values.

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v6.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/i2p_address.h"
#include "net/net_test_util.h"
#include "net/tor_address.h"
#include "p2p/p2p_protocol_defs.h"
#include "p2p/p2p_test_util.h"

using namespace tesso::serialization;
using nodetool::COMMAND_HANDSHAKE;
using nodetool::COMMAND_PING;
using nodetool::COMMAND_REQUEST_SUPPORT_FLAGS;
using nodetool::COMMAND_TIMED_SYNC;
using nodetool::peerlist_entry;
using p2ptest::from_binary;
using p2ptest::keys;
using p2ptest::to_binary;
using tesso::net_utils::address_type;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::ipv6_network_address;
using tesso::net_utils::network_address;

namespace {

using Strings = std::vector<std::string>;

// Checks message bodies in both directions: a filled struct is turned into storage or bytes and
// read back, or a storage is put together by hand, with missing or wrongly typed values, and
// loaded into a struct. The helpers supply sample data with no field at zero and compare field by
// field, so a lost or swapped value shows up. Logged lines count as results too: errors() hands
// over what was logged since it was last called, so a test that calls it in the middle splits the
// log at that point. Loading has three outcomes here: a clean load, a load that logs and skips a
// part, and a refusal that logs the reason and returns false.
class P2PMessages : public p2ptest::MessageTest {};

// Every field is non-zero, because the optional ones are left out of the body at 0 and a round
// trip would then prove nothing about them. The two ports differ by one so that a mix-up between
// them is caught. The network id runs from 0xA0 to 0xAF, which also shows up bytes in the wrong
// order.
nodetool::basic_node_data node_data() {
  nodetool::basic_node_data d{};
  for (int i = 0; i < 16; ++i) d.network_id.data[i] = static_cast<std::uint8_t>(0xA0 + i);
  d.my_port = 18080;
  d.rpc_port = 18081;
  d.rpc_credits_per_hash = 7;
  d.peer_id = 0x8877665544332211ull;
  d.support_flags = 1;
  return d;
}

// No field is left at zero, and the two difficulty fields get different values (99 and 1), so
// exchanging them would fail the comparison.
cryptonote::CORE_SYNC_DATA sync_data() {
  cryptonote::CORE_SYNC_DATA s{};
  s.current_height = 1234;
  s.cumulative_difficulty = 99;
  s.cumulative_difficulty_top64 = 1;
  // The hash is filled as raw bytes, so it must stay a plain 32-bit-clean block of memory with no
  // constructor-held state.
  std::memset(&s.top_id, 0x5A, sizeof s.top_id);
  s.top_version = 16;
  s.pruning_seed = 0x181;
  s.update_notice.fill(0x33);
  return s;
}

// Only the address and id are set. The value-initialised rest stays 0, which makes this the
// smallest entry: its optional fields do not reach the wire.
peerlist_entry message_entry(network_address adr, std::uint64_t id) {
  peerlist_entry e{};
  e.adr = std::move(adr);
  e.id = id;
  return e;
}

bool same(const nodetool::basic_node_data& a, const nodetool::basic_node_data& b) {
  return a.network_id == b.network_id && a.my_port == b.my_port && a.rpc_port == b.rpc_port &&
         a.rpc_credits_per_hash == b.rpc_credits_per_hash && a.peer_id == b.peer_id &&
         a.support_flags == b.support_flags;
}
bool same(const cryptonote::CORE_SYNC_DATA& a, const cryptonote::CORE_SYNC_DATA& b) {
  return a.current_height == b.current_height && a.cumulative_difficulty == b.cumulative_difficulty &&
         a.cumulative_difficulty_top64 == b.cumulative_difficulty_top64 && a.top_id == b.top_id &&
         a.top_version == b.top_version && a.pruning_seed == b.pruning_seed && a.update_notice == b.update_notice;
}
// The port is compared on its own as well, so the result does not hinge on whether address
// equality takes the port into account.
bool same(const peerlist_entry& a, const peerlist_entry& b) {
  return a.adr == b.adr && a.adr.port() == b.adr.port() && a.id == b.id && a.last_seen == b.last_seen &&
         a.pruning_seed == b.pruning_seed && a.rpc_port == b.rpc_port &&
         a.rpc_credits_per_hash == b.rpc_credits_per_hash;
}

// A handshake request with "node_data" written by `fill`.
template <class F>
std::string handshake_request_with(F fill) {
  // Writing straight into the section bypasses the struct's own store(), which is how tests get
  // wrong types and missing keys into a body. No "payload_data" is written, and a request still
  // loads without it.
  portable_storage ps;
  section* nd = ps.open_section("node_data", nullptr, true);
  fill(ps, nd);
  return p2ptest::bytes_of(ps);
}

}  // namespace

TEST_F(P2PMessages, HandshakeAndTimedSyncRoundTrip) {
  COMMAND_HANDSHAKE::request req;
  req.node_data = node_data();
  req.payload_data = sync_data();
  COMMAND_HANDSHAKE::request req_back;
  ASSERT_TRUE(from_binary(req_back, to_binary(req)));
  EXPECT_TRUE(same(req_back.node_data, req.node_data));
  EXPECT_TRUE(same(req_back.payload_data, req.payload_data));

  COMMAND_HANDSHAKE::response res;
  res.node_data = node_data();
  res.payload_data = sync_data();
  // The address integer holds its first octet in the lowest byte, so 0x0100000a is 10.0.0.1. This
  // entry has every optional field set, while the three others in the list leave them at 0, so
  // both shapes pass through one list.
  peerlist_entry full = message_entry(ipv4_network_address{0x0100000a, 18080}, 5);
  // A negative time checks that the sign survives the trip.
  full.last_seen = -3;
  full.pruning_seed = 0x182;
  full.rpc_port = 18089;
  full.rpc_credits_per_hash = 100;
  res.local_peerlist_new = {
      full,
      message_entry(ipv6_network_address{boost::asio::ip::make_address_v6("2001:db8::5"), 28080}, 6),
      message_entry(net::tor_address::make(net_test::v3_onion(), 80).value(), 1),
      message_entry(net::i2p_address::make(net_test::b32_i2p()).value(), 1),
  };
  COMMAND_HANDSHAKE::response res_back;
  ASSERT_TRUE(from_binary(res_back, to_binary(res)));
  EXPECT_TRUE(same(res_back.node_data, res.node_data));
  EXPECT_TRUE(same(res_back.payload_data, res.payload_data));
  // The size must match before the loop below indexes both lists; ASSERT stops the test here
  // instead of reading past the end.
  ASSERT_EQ(res_back.local_peerlist_new.size(), res.local_peerlist_new.size());
  for (std::size_t i = 0; i < res.local_peerlist_new.size(); ++i)
    EXPECT_TRUE(same(res_back.local_peerlist_new[i], res.local_peerlist_new[i])) << i;

  COMMAND_TIMED_SYNC::response ts;
  ts.payload_data = sync_data();
  ts.local_peerlist_new = {full};
  COMMAND_TIMED_SYNC::response ts_back;
  ASSERT_TRUE(from_binary(ts_back, to_binary(ts)));
  EXPECT_TRUE(same(ts_back.payload_data, ts.payload_data));
  ASSERT_EQ(ts_back.local_peerlist_new.size(), 1u);
  EXPECT_TRUE(same(ts_back.local_peerlist_new[0], full));
  EXPECT_TRUE(errors().empty());
}

TEST_F(P2PMessages, KeysWrittenAndLeftOut) {
  COMMAND_HANDSHAKE::response res;  // all zero, empty peer list
  portable_storage ps;
  res.store(ps);
  // An empty peer list is not written at all, so its key is absent rather than present with no
  // entries.
  EXPECT_EQ(keys(ps), (Strings{"node_data", "payload_data"}));
  // These three are required and appear even at 0; the other three node fields are dropped.
  // Passing false to open_section only looks the section up, so the check does not create what it
  // is looking for.
  EXPECT_EQ(keys(ps, ps.open_section("node_data", nullptr, false)), (Strings{"my_port", "network_id", "peer_id"}));
  // A nil network id still goes out as 16 zero bytes, not as an empty string.
  EXPECT_EQ(p2ptest::stored_string(ps, "network_id", ps.open_section("node_data", nullptr, false)),
            std::string(16, '\0'));

  COMMAND_TIMED_SYNC::request ts;
  portable_storage ts_ps;
  ts.store(ts_ps);
  EXPECT_EQ(keys(ts_ps), (Strings{"payload_data"}));

  // Optional fields at 0 stay out of an entry; set, each is written.
  res.node_data = node_data();
  // The second entry starts with a default address and takes over the first one's below, so the
  // two differ only in id and in the optional fields.
  res.local_peerlist_new = {message_entry(ipv4_network_address{0x0100007f, 32880}, 9), message_entry({}, 10)};
  res.local_peerlist_new[1].adr = res.local_peerlist_new[0].adr;
  res.local_peerlist_new[1].last_seen = 1;
  res.local_peerlist_new[1].pruning_seed = 1;
  res.local_peerlist_new[1].rpc_port = 1;
  res.local_peerlist_new[1].rpc_credits_per_hash = 1;
  portable_storage full;
  res.store(full);
  EXPECT_EQ(keys(full, full.open_section("node_data", nullptr, false)),
            (Strings{"my_port", "network_id", "peer_id", "rpc_credits_per_hash", "rpc_port", "support_flags"}));
  section* first = nullptr;
  harray list = full.get_first_section("local_peerlist_new", first, nullptr);
  ASSERT_NE(list, nullptr);
  // With last_seen and the rest at 0, an entry shrinks to its address and id.
  EXPECT_EQ(keys(full, first), (Strings{"adr", "id"}));
  // get_next_section moves the pointer it is given, so a copy is advanced and `first` keeps
  // pointing at the first entry.
  section* second = first;
  ASSERT_TRUE(full.get_next_section(list, second));
  EXPECT_EQ(keys(full, second),
            (Strings{"adr", "id", "last_seen", "pruning_seed", "rpc_credits_per_hash", "rpc_port"}));
  EXPECT_FALSE(full.get_next_section(list, second));
  EXPECT_TRUE(errors().empty());
}

TEST_F(P2PMessages, PingAndSupportFlagsBytes) {
  COMMAND_PING::response ping;
  ping.status = "OK";
  ping.peer_id = 0x0102030405060708ull;
  // The leading 0x08 is the entry count times four: two entries, where the one-entry body below
  // starts with 0x04. Each entry is a name length, the name, a type byte and the value. The id is
  // little-endian, so 0x0102030405060708 begins with 08. The string length is also times four,
  // giving 0x08 for "OK". Total: 1 + 17 + 11 = 29 bytes.
  EXPECT_EQ(to_binary(ping), p2ptest::binary_header() + std::string("\x08"
                                                                    "\x07peer_id\x05\x08\x07\x06\x05\x04\x03\x02\x01"
                                                                    "\x06status\x0a\x08OK",
                                                                    29));

  COMMAND_REQUEST_SUPPORT_FLAGS::response flags;
  flags.support_flags = 1;
  // The explicit length of 20 is needed because the value contains zero bytes, at which a string
  // built from a bare literal would stop.
  EXPECT_EQ(to_binary(flags), p2ptest::binary_header() + std::string("\x04\x0dsupport_flags\x06\x01\x00\x00\x00", 20));
  flags.support_flags = 0;  // required: written at 0 too
  EXPECT_EQ(to_binary(flags), p2ptest::binary_header() + std::string("\x04\x0dsupport_flags\x06\x00\x00\x00\x00", 20));

  // A request body's keys are never read, whatever their kind.
  portable_storage noisy;
  // Text under "peer_id" would matter if the key were read: the same kind of value makes a
  // handshake fail in ValueConversionsOfNodeData.
  noisy.set_value("peer_id", std::string("not a number"), nullptr);
  noisy.set_value("x", std::uint8_t{1}, nullptr);
  COMMAND_PING::request req;
  EXPECT_TRUE(req.load(noisy));
  COMMAND_REQUEST_SUPPORT_FLAGS::request sreq;
  EXPECT_TRUE(sreq.load(noisy));
  // Storing the loaded request gives the same bytes as a fresh one, so nothing from the noisy
  // input was kept.
  EXPECT_EQ(to_binary(req), to_binary(COMMAND_PING::request{}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(P2PMessages, NodeDataDefaultsAndBadNetworkId) {
  // No "node_data" at all: every field of it stays zero.
  {
    // Only "payload_data" is written, and it must load in full even though its sibling section is
    // absent.
    portable_storage ps;
    cryptonote::CORE_SYNC_DATA s = sync_data();
    s.store(ps, ps.open_section("payload_data", nullptr, true));
    COMMAND_HANDSHAKE::request req;
    ASSERT_TRUE(from_binary(req, p2ptest::bytes_of(ps)));
    EXPECT_TRUE(same(req.node_data, nodetool::basic_node_data{}));
    EXPECT_TRUE(req.node_data.network_id.is_nil());
    EXPECT_TRUE(same(req.payload_data, s));
  }
  // Optional fields absent from the wire are reset to 0 over earlier values.
  {
    // The request is filled first, so a field that reads 0 afterwards was reset by the load and
    // did not merely start out that way.
    COMMAND_HANDSHAKE::request req;
    req.node_data = node_data();
    ASSERT_TRUE(from_binary(req, handshake_request_with([](portable_storage& ps, section* nd) {
                              ps.set_value("peer_id", std::uint64_t{4}, nd);
                            })));
    EXPECT_EQ(req.node_data.peer_id, 4u);
    EXPECT_EQ(req.node_data.my_port, 18080u);  // required and absent: untouched
    EXPECT_EQ(req.node_data.rpc_port, 0);
    EXPECT_EQ(req.node_data.rpc_credits_per_hash, 0u);
    EXPECT_EQ(req.node_data.support_flags, 0u);
  }
  // A 15-byte network id is logged and ignored; the rest still loads.
  COMMAND_HANDSHAKE::request req;
  // The id is one byte short of 16. my_port is set in the same section to show that the mismatch
  // drops one value and does not end the load.
  ASSERT_TRUE(from_binary(req, handshake_request_with([](portable_storage& ps, section* nd) {
                            ps.set_value("network_id", std::string(15, '\x11'), nd);
                            ps.set_value("my_port", std::uint16_t{80}, nd);
                          })));
  EXPECT_TRUE(req.node_data.network_id.is_nil());
  EXPECT_EQ(req.node_data.my_port, 80u);
  // The whole line is compared, spelling included. The type appears under its mangled name, so the
  // text holds for toolchains that use the Itanium C++ ABI names.
  EXPECT_EQ(errors(), (Strings{"serialization|unserialize_t_val_as_blob: size of N5boost5uuids4uuidE = 16, but "
                               "stored blod size = 15, value name = network_id"}));
}

TEST_F(P2PMessages, ValueConversionsOfNodeData) {
  // rpc_port and peer_id are the expected results and are checked only when `loads` is true; in
  // the refused rows they are placeholders.
  struct row {
    const char* what;
    std::function<void(portable_storage&, section*)> put;
    bool loads;
    std::uint16_t rpc_port;
    std::uint64_t peer_id;
  };
  // The stored width does not matter as long as the number fits: 65535 passes as a u64 while 70000
  // and -1 are refused for a 16-bit port. Text is treated differently by target: digits are
  // accepted for the 64-bit peer id, but "80" is refused for the port. A bool is not taken as a
  // number.
  const row rows[] = {
      {"u32 8080", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::uint32_t{8080}, nd); }, true, 8080, 0},
      {"u64 65535", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::uint64_t{65535}, nd); }, true, 65535, 0},
      {"i8 7", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::int8_t{7}, nd); }, true, 7, 0},
      {"peer id as digits", [](auto& ps, auto* nd) { ps.set_value("peer_id", std::string("123"), nd); }, true, 0, 123},
      {"u32 70000", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::uint32_t{70000}, nd); }, false, 0, 0},
      {"i16 -1", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::int16_t{-1}, nd); }, false, 0, 0},
      {"port as text", [](auto& ps, auto* nd) { ps.set_value("rpc_port", std::string("80"), nd); }, false, 0, 0},
      {"peer id as bool", [](auto& ps, auto* nd) { ps.set_value("peer_id", true, nd); }, false, 0, 0},
      {"peer id as word", [](auto& ps, auto* nd) { ps.set_value("peer_id", std::string("abc"), nd); }, false, 0, 0},
  };
  for (const row& r : rows) {
    const std::string body = handshake_request_with(r.put);
    COMMAND_HANDSHAKE::request req;
    EXPECT_EQ(from_binary(req, body), r.loads) << r.what;
    // Taken once per row, so lines from one row cannot satisfy or spoil the check of the next.
    const Strings lines = errors();
    if (r.loads) {
      EXPECT_TRUE(lines.empty()) << r.what;
      EXPECT_EQ(req.node_data.rpc_port, r.rpc_port) << r.what;
      EXPECT_EQ(req.node_data.peer_id, r.peer_id) << r.what;
    } else {
      ASSERT_FALSE(lines.empty()) << r.what;
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // reason after the prefix varies by row and is printed on failure.
      EXPECT_EQ(lines.back().rfind("cn.block_queue|Exception on unserializing: ", 0), 0u) << lines.back();
    }
  }

  // The exact reason for a port that does not fit, and where each body logs it.
  auto port_70000 = [](portable_storage& ps, section* nd) { ps.set_value("rpc_port", std::uint32_t{70000}, nd); };
  // The "t" is the mangled name of unsigned short, the type of the port.
  const std::string reason = "uint value overhead: try to set value 70000 to type t with max possible value = 65535";
  COMMAND_HANDSHAKE::request req;
  EXPECT_FALSE(from_binary(req, handshake_request_with(port_70000)));
  EXPECT_EQ(errors().back(), "cn.block_queue|Exception on unserializing: " + reason);
  // The same bytes can be loaded as a response because both bodies keep their node data under
  // "node_data". Only the log category changes: requests report under "cn.block_queue", responses
  // under "net".
  COMMAND_HANDSHAKE::response res;
  EXPECT_FALSE(from_binary(res, handshake_request_with(port_70000)));
  EXPECT_EQ(errors().back(), "net|Exception on unserializing: " + reason);

  // Timed sync follows the same split between request and response. It has no node data in its
  // request, so the bad value goes into the payload, where a height given as text is refused.
  portable_storage ts;
  ts.set_value("current_height", std::string("tall"), ts.open_section("payload_data", nullptr, true));
  const std::string ts_body = p2ptest::bytes_of(ts);
  COMMAND_TIMED_SYNC::request ts_req;
  EXPECT_FALSE(from_binary(ts_req, ts_body));
  EXPECT_EQ(errors().back().rfind("cn.block_queue|Exception on unserializing: ", 0), 0u);
  COMMAND_TIMED_SYNC::response ts_res;
  EXPECT_FALSE(from_binary(ts_res, ts_body));
  EXPECT_EQ(errors().back().rfind("net|Exception on unserializing: ", 0), 0u);
}

TEST_F(P2PMessages, Ipv4EntryBytes) {
  COMMAND_TIMED_SYNC::response res;
  res.local_peerlist_new = {message_entry(ipv4_network_address{0x0100007f, 32880}, 1)};  // 127.0.0.1:32880
  // The port is 0x8070, so it is written low byte first as 70 80, and the address bytes come out
  // as 7f 00 00 01. The literal is broken after "\x03" and "\x04" because the "a" that follows is
  // a hex digit and would be read as part of the escape.
  const std::string bin = to_binary(res);
  // "adr": {"addr": {"m_ip": 16777343, "m_port": 32880}, "type": 1}
  const std::string adr(
      "\x03"
      "adr\x0c\x08"
      "\x04"
      "addr\x0c\x08"
      "\x04m_ip\x06\x7f\x00\x00\x01"
      "\x06m_port\x07\x70\x80"
      "\x04type\x08\x01",
      40);
  // A search is used since the address section sits inside a larger body, with the list, the id
  // and the payload around it.
  EXPECT_NE(bin.find(adr), std::string::npos);

  portable_storage ps;
  res.store(ps);
  section* e = nullptr;
  ASSERT_NE(ps.get_first_section("local_peerlist_new", e, nullptr), nullptr);
  // The inner open_section runs first: it finds "adr" in the entry, and "addr" is then looked up
  // inside that.
  section* addr = ps.open_section("addr", ps.open_section("adr", e, false), false);
  std::uint32_t ip = 0;
  ASSERT_TRUE(ps.get_value("m_ip", ip, addr));
  EXPECT_EQ(ip, 16777343u);

  COMMAND_TIMED_SYNC::response back;
  ASSERT_TRUE(from_binary(back, bin));
  ASSERT_EQ(back.local_peerlist_new.size(), 1u);
  EXPECT_EQ(back.local_peerlist_new[0].adr.str(), "127.0.0.1:32880");
}

TEST_F(P2PMessages, PeerListKeepsEntriesWithUnusableAddresses) {
  // One entry per address section that `fill` writes, in this order.
  using filler = std::function<void(portable_storage&, section*)>;
  // Writes a type and no "addr" section, leaving the address with nothing to read.
  auto kind = [](std::uint8_t type) {
    return [type](portable_storage& ps, section* adr) { ps.set_value("type", std::uint8_t{type}, adr); };
  };
  auto tor = [](const std::string& host) {
    return [host](portable_storage& ps, section* adr) {
      ps.set_value("type", std::uint8_t{4}, adr);
      section* addr = ps.open_section("addr", adr, true);
      ps.set_value("host", std::string(host), addr);
      ps.set_value("port", std::uint16_t{18083}, addr);
    };
  };
  // The first host is 56 + 6 = 62 characters, the accepted length. Each of the other fills spoils
  // the address in a different way: a host too long, a port without its address bytes, an unknown
  // type, and no type at all.
  const std::vector<filler> fills = {
      tor(std::string(56, 'A') + ".ONION"),  // held in lower case
      tor(std::string(57, 'a') + ".onion"),  // 63 characters: too long
      [kind](portable_storage& ps, section* adr) {
        kind(2)(ps, adr);
        ps.set_value("m_port", std::uint16_t{28080}, ps.open_section("addr", adr, true));
      },
      kind(5),
      [](portable_storage&, section*) {},  // an empty "adr"
  };
  portable_storage ps;
  section* e = nullptr;
  // The first insert creates the list and points `e` at its first entry; later entries must be
  // added through the returned handle, hence the check on `i` below.
  harray list = ps.insert_first_section("local_peerlist_new", e, nullptr);
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if (i) {
      ASSERT_TRUE(ps.insert_next_section(list, e));
    }
    // Ids are the index plus one, so the entries carry 1, none, 3, 4 and 5, and an entry that was
    // lost or moved would be noticed.
    if (i != 1) ps.set_value("id", std::uint64_t{i + 1}, e);  // the second has no id
    fills[i](ps, ps.open_section("adr", e, true));
  }
  COMMAND_HANDSHAKE::response res;
  res.local_peerlist_new = {message_entry(ipv4_network_address{1, 1}, 77)};  // replaced, not appended to
  ASSERT_TRUE(from_binary(res, p2ptest::bytes_of(ps)));
  // Only the unknown type is logged. The long host, the IPv6 entry without bytes and the empty
  // section become invalid addresses silently.
  EXPECT_EQ(errors(), (Strings{"net|Unsupported network address type: 5"}));

  const auto& got = res.local_peerlist_new;
  // All five entries survive: an unusable address costs the entry its address, not its place in
  // the list or its id.
  ASSERT_EQ(got.size(), 5u);
  ASSERT_EQ(got[0].adr.get_type_id(), address_type::tor);
  EXPECT_EQ(got[0].adr.host_str(), net_test::v3_onion());
  EXPECT_EQ(got[0].adr.port(), 18083);
  EXPECT_EQ(got[1].adr.get_type_id(), address_type::invalid);
  // The missing id reads as 0.
  EXPECT_EQ(got[1].id, 0u);
  // An IPv6 entry without its 16 bytes is broken, not a loopback peer.
  EXPECT_EQ(got[2].adr.get_type_id(), address_type::invalid);
  EXPECT_EQ(got[3].adr.get_type_id(), address_type::invalid);
  EXPECT_EQ(got[4].adr.get_type_id(), address_type::invalid);
  for (std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(got[i].id, i + 1);

  // Sent on again, the upper-case host goes out in lower case and an
  // address that was not understood as "type" 0 alone.
  portable_storage out;
  COMMAND_TIMED_SYNC::response again;
  // One usable and one invalid address are sent, taken from what was just loaded.
  again.local_peerlist_new = {got[0], got[3]};
  again.store(out);
  // Storing an invalid address logs as well, with type 0; the earlier line for type 5 is gone
  // because it was already collected above.
  EXPECT_EQ(errors(), (Strings{"net|Unsupported network address type: 0"}));
  section* first = nullptr;
  harray out_list = out.get_first_section("local_peerlist_new", first, nullptr);
  ASSERT_NE(out_list, nullptr);
  EXPECT_EQ(p2ptest::stored_string(out, "host", out.open_section("addr", out.open_section("adr", first, false), false)),
            net_test::v3_onion());
  section* second = first;
  ASSERT_TRUE(out.get_next_section(out_list, second));
  section* adr = out.open_section("adr", second, false);
  EXPECT_EQ(keys(out, adr), (Strings{"type"}));
  // Starts at 9 so that the 0 checked below must have come from the storage.
  std::uint8_t type = 9;
  ASSERT_TRUE(out.get_value("type", type, adr));
  EXPECT_EQ(type, 0);
}

TEST_F(P2PMessages, EmptyPeerListClearsTheReceiver) {
  COMMAND_TIMED_SYNC::response sent;
  // A non-zero height shows that the rest of the body arrived even though the list key is absent.
  sent.payload_data.current_height = 3;
  const std::string bin = to_binary(sent);
  EXPECT_EQ(bin.find("local_peerlist_new"), std::string::npos);
  COMMAND_TIMED_SYNC::response got;
  // The receiver starts with one peer. Since an empty list is sent as no key, a missing key has to
  // clear old entries, or stale peers would pass as freshly received.
  got.local_peerlist_new = {message_entry(ipv4_network_address{1, 1}, 1)};
  ASSERT_TRUE(from_binary(got, bin));
  EXPECT_TRUE(got.local_peerlist_new.empty());
  EXPECT_EQ(got.payload_data.current_height, 3u);
}

TEST_F(P2PMessages, RefusedValueInAPeerListFailsTheResponse) {
  struct row {
    const char* what;
    std::function<void(portable_storage&, section*)> put;
    const char* reason;
  };
  // In contrast to an unusable address, a value of the wrong kind or range throws, and one such
  // entry is enough to fail the whole response. The Tor row puts its bad port two sections below
  // the entry, so the failure has to travel up from there.
  const row rows[] = {
      {"last seen as text", [](auto& ps, auto* e) { ps.set_value("last_seen", std::string("yesterday"), e); },
       "WRONG DATA CONVERSION"},
      {"id as double", [](auto& ps, auto* e) { ps.set_value("id", 1.0, e); }, "WRONG DATA CONVERSION"},
      {"negative Tor port",
       [](auto& ps, auto* e) {
         section* adr = ps.open_section("adr", e, true);
         ps.set_value("type", std::uint8_t{4}, adr);
         section* addr = ps.open_section("addr", adr, true);
         ps.set_value("host", net_test::v3_onion(), addr);
         ps.set_value("port", std::int8_t{-1}, addr);
       },
       "unexpected int value with signed storage value less than 0"},
  };
  for (const row& r : rows) {
    portable_storage ps;
    section* e = nullptr;
    ps.insert_first_section("local_peerlist_new", e, nullptr);
    // Each entry begins with a valid id, so the refusal comes from what the row writes; the "id as
    // double" row replaces this value.
    ps.set_value("id", std::uint64_t{1}, e);
    r.put(ps, e);
    COMMAND_HANDSHAKE::response res;
    EXPECT_FALSE(from_binary(res, p2ptest::bytes_of(ps))) << r.what;
    const Strings lines = errors();
    ASSERT_FALSE(lines.empty()) << r.what;
    // Matches up to the end of the reason only, leaving any further detail in the message
    // unchecked.
    EXPECT_EQ(lines.back().rfind(std::string("net|Exception on unserializing: ") + r.reason, 0), 0u) << lines.back();
  }

  // A "local_peerlist_new" of another kind is no list at all.
  portable_storage ps;
  // Text in place of the list neither fails the load nor keeps the old peers: the result is the
  // same as when the key is absent.
  ps.set_value("local_peerlist_new", std::string("peers"), nullptr);
  COMMAND_HANDSHAKE::response res;
  res.local_peerlist_new = {message_entry(ipv4_network_address{1, 1}, 1)};
  ASSERT_TRUE(from_binary(res, p2ptest::bytes_of(ps)));
  EXPECT_TRUE(res.local_peerlist_new.empty());
}
