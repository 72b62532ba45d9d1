// Network addresses of every kind in portable storage, as peer lists carry them.

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v6.hpp>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "logging/log_fixture.h"
#include "net/i2p_address.h"
#include "net/net_test_util.h"
#include "net/peerlist_entry.h"
#include "net/tor_address.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

using namespace tesso::serialization;
using net_test::b32_i2p;
using net_test::v3_onion;
using tesso::net_utils::address_type;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::ipv6_network_address;
using tesso::net_utils::network_address;

namespace {

struct carrier {
  network_address adr;
  KV_FIELDS(carrier, KV(adr))
};

struct peer_list {
  std::vector<nodetool::peerlist_entry> local_peerlist_new;
  KV_FIELDS(peer_list, KV(local_peerlist_new))
};

class AddressStorage : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    capture->take();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.logger + "|" + r.message);
    return out;
  }

  // Through the binary form and back.
  network_address round_trip(const network_address& in) {
    carrier c{in};
    tesso::byte_slice blob;
    EXPECT_TRUE(store_t_to_binary<log_category::net>(c, blob));
    carrier out;
    EXPECT_TRUE(load_t_from_binary<log_category::net>(out, tesso::span<const std::uint8_t>(blob.data(), blob.size())));
    return out.adr;
  }

  // Loads an "adr" section that `fill` writes; the address starts empty.
  template <class F>
  network_address load_written(F fill) {
    portable_storage ps;
    section* adr = ps.open_section("adr", nullptr, true);
    fill(ps, adr);
    carrier out;
    out.load<log_category::net>(ps);
    return out.adr;
  }
};

boost::asio::ip::address_v6 loopback() { return boost::asio::ip::address_v6::loopback(); }

}  // namespace

TEST_F(AddressStorage, EveryKindRoundTripsInBinary) {
  const network_address v4{ipv4_network_address{0x0100007f, 8080}};
  const network_address v6{ipv6_network_address{boost::asio::ip::make_address_v6("2001:db8::7"), 443}};
  const network_address tor{net::tor_address::make(v3_onion(), 0).value()};
  const network_address tor80{net::tor_address::make(v3_onion() + ":80").value()};
  const network_address i2p{net::i2p_address::make(b32_i2p()).value()};
  for (const network_address& a : {v4, v6, tor, tor80, i2p}) {
    const network_address back = round_trip(a);
    EXPECT_EQ(back, a) << a.str();
    EXPECT_EQ(back.port(), a.port());
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(AddressStorage, StoredFormAndKeyOrder) {
  {
    carrier c{network_address{ipv4_network_address{0x04030201, 80}}};
    portable_storage ps;
    c.store<log_category::net>(ps);
    tesso::byte_slice blob;
    ASSERT_TRUE(ps.store_to_binary(blob));
    const std::string bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
    // "adr" holds "addr" before "type", and "m_ip" before "m_port", with their type codes.
    const auto addr = bytes.find(
        "\x04"
        "addr"
        "\x0c");
    const auto m_ip = bytes.find("\x04m_ip\x06\x01\x02\x03\x04");
    const auto m_port = bytes.find(std::string("\x06m_port\x07\x50\x00", 10));
    const auto type = bytes.find("\x04type\x08\x01");
    ASSERT_NE(addr, std::string::npos);
    ASSERT_NE(m_ip, std::string::npos);
    ASSERT_NE(m_port, std::string::npos);
    ASSERT_NE(type, std::string::npos);
    EXPECT_LT(addr, type);
    EXPECT_LT(m_ip, m_port);
    EXPECT_LT(m_port, type);
  }
  {
    carrier c{network_address{net::i2p_address::make(b32_i2p()).value()}};
    portable_storage ps;
    c.store<log_category::net>(ps);
    section* adr = ps.open_section("adr", nullptr, false);
    ASSERT_NE(adr, nullptr);
    std::uint8_t type = 0;
    ASSERT_TRUE((ps.get_value<std::uint8_t>("type", type, adr)));
    EXPECT_EQ(type, 3);
    section* addr = ps.open_section("addr", adr, false);
    std::string host;
    std::uint64_t port = 0;
    ASSERT_TRUE(ps.get_value("host", host, addr));
    ASSERT_TRUE(ps.get_value("port", port, addr));
    EXPECT_EQ(host, b32_i2p());
    EXPECT_EQ(port, 1u);
  }
}

TEST_F(AddressStorage, EmptyAddressStoresTypeZeroAndLogs) {
  carrier c;
  portable_storage ps;
  c.store<log_category::net>(ps);
  section* adr = ps.open_section("adr", nullptr, false);
  ASSERT_NE(adr, nullptr);
  std::uint8_t type = 9;
  ASSERT_TRUE((ps.get_value<std::uint8_t>("type", type, adr)));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(ps.open_section("addr", adr, false), nullptr);
  EXPECT_EQ(lines(), std::vector<std::string>{"net|Unsupported network address type: 0"});
}

TEST_F(AddressStorage, ReceivedAnonymityHosts) {
  auto tor_section = [](std::string host, std::uint16_t port) {
    return [=](portable_storage& ps, section* adr) {
      ps.set_value("type", std::uint8_t{4}, adr);
      section* addr = ps.open_section("addr", adr, true);
      ps.set_value("host", std::string(host), addr);
      ps.set_value("port", std::uint16_t{port}, addr);
    };
  };

  network_address upper =
      load_written(tor_section("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.ONION", 18));
  ASSERT_EQ(upper.get_type_id(), address_type::tor);
  EXPECT_EQ(upper.host_str(), v3_onion());
  EXPECT_EQ(upper.port(), 18);

  network_address unknown = load_written(tor_section("<unknown tor host>", 7));
  ASSERT_EQ(unknown.get_type_id(), address_type::tor);
  EXPECT_TRUE(unknown.as<net::tor_address>().is_unknown());
  EXPECT_EQ(unknown.port(), 7);
  EXPECT_FALSE(unknown.is_blockable());

  // Too long, or failing the host check: the entry keeps no address.
  for (const std::string& host : {std::string(57, 'a') + ".onion", std::string(55, 'a') + ".onion", std::string(),
                                  std::string("example.com"), b32_i2p()}) {
    EXPECT_EQ(load_written(tor_section(host, 9)).get_type_id(), address_type::invalid) << host;
  }

  network_address i2p = load_written([](portable_storage& ps, section* adr) {
    ps.set_value("type", std::uint8_t{3}, adr);
    section* addr = ps.open_section("addr", adr, true);
    ps.set_value("host", b32_i2p(), addr);
    ps.set_value("port", std::uint16_t{5}, addr);
  });
  ASSERT_EQ(i2p.get_type_id(), address_type::i2p);
  EXPECT_EQ(i2p.port(), 1);
  EXPECT_EQ(i2p.host_str(), b32_i2p());
  EXPECT_TRUE(lines().empty());
}

TEST_F(AddressStorage, IncompleteAndUnsupportedSections) {
  network_address v4 = load_written([](portable_storage& ps, section* adr) {
    ps.set_value("type", std::uint8_t{1}, adr);
    ps.set_value("m_port", std::uint16_t{99}, ps.open_section("addr", adr, true));
  });
  ASSERT_EQ(v4.get_type_id(), address_type::ipv4);
  EXPECT_EQ(v4.as<ipv4_network_address>().ip(), 0u);
  EXPECT_EQ(v4.port(), 99);

  // An IPv6 entry without its 16 bytes is broken, not a loopback peer.
  network_address no_bytes = load_written([](portable_storage& ps, section* adr) {
    ps.set_value("type", std::uint8_t{2}, adr);
    ps.set_value("m_port", std::uint16_t{99}, ps.open_section("addr", adr, true));
  });
  EXPECT_EQ(no_bytes.get_type_id(), address_type::invalid);
  EXPECT_TRUE(lines().empty());

  network_address short_bytes = load_written([](portable_storage& ps, section* adr) {
    ps.set_value("type", std::uint8_t{2}, adr);
    section* addr = ps.open_section("addr", adr, true);
    ps.set_value("addr", std::string(15, '\x01'), addr);
    ps.set_value("m_port", std::uint16_t{99}, addr);
  });
  EXPECT_EQ(short_bytes.get_type_id(), address_type::invalid);
  EXPECT_EQ(lines(), std::vector<std::string>{"serialization|unserialize_t_val_as_blob: size of St5arrayIhLy16EE = 16, "
                                              "but stored blod size = 15, value name = addr"});

  network_address v6 = load_written([](portable_storage& ps, section* adr) {
    ps.set_value("type", std::uint8_t{2}, adr);
    section* addr = ps.open_section("addr", adr, true);
    const auto bytes = loopback().to_bytes();
    ps.set_value("addr", std::string(bytes.begin(), bytes.end()), addr);
    ps.set_value("m_port", std::uint16_t{99}, addr);
  });
  ASSERT_EQ(v6.get_type_id(), address_type::ipv6);
  EXPECT_TRUE(v6.is_loopback());
  EXPECT_EQ(v6.port(), 99);

  // Sections that say nothing usable leave the address as it was.
  for (std::uint8_t type : {1, 2, 3, 4})
    EXPECT_EQ(load_written([type](portable_storage& ps, section* adr) {
                ps.set_value("type", std::uint8_t{type}, adr);
              }).get_type_id(),
              address_type::invalid);
  EXPECT_EQ(load_written([](portable_storage& ps, section* adr) {
              ps.set_value("m_port", std::uint16_t{1}, ps.open_section("addr", adr, true));
            }).get_type_id(),
            address_type::invalid);
  EXPECT_TRUE(lines().empty());

  EXPECT_EQ(load_written([](portable_storage& ps, section* adr) {
              ps.set_value("type", std::uint8_t{5}, adr);
            }).get_type_id(),
            address_type::invalid);
  EXPECT_EQ(lines(), std::vector<std::string>{"net|Unsupported network address type: 5"});
}

TEST_F(AddressStorage, ValuesOfTheWrongKindFailThePeerList) {
  // A peer list whose second entry has a Tor port stored as a negative number.
  auto list_with = [](auto fill_second) {
    portable_storage ps;
    section* entry = nullptr;
    harray list = ps.insert_first_section("local_peerlist_new", entry, nullptr);
    ps.set_value("id", std::uint64_t{1}, entry);
    section* adr = ps.open_section("adr", entry, true);
    ps.set_value("type", std::uint8_t{4}, adr);
    section* addr = ps.open_section("addr", adr, true);
    ps.set_value("host", v3_onion(), addr);
    ps.set_value("port", std::uint16_t{80}, addr);
    EXPECT_TRUE(ps.insert_next_section(list, entry));
    fill_second(ps, entry);
    tesso::byte_slice blob;
    EXPECT_TRUE(ps.store_to_binary(blob));
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
  };
  auto load = [](const std::string& blob, peer_list& out) {
    return load_t_from_binary<log_category::net>(
        out, tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
  };

  peer_list good;
  ASSERT_TRUE(load(list_with([](portable_storage& ps, section* entry) {
                     ps.set_value("id", std::uint64_t{2}, entry);
                     section* adr = ps.open_section("adr", entry, true);
                     ps.set_value("type", std::uint8_t{1}, adr);
                     section* addr = ps.open_section("addr", adr, true);
                     ps.set_value("m_ip", std::uint32_t{0x0100000a}, addr);
                     ps.set_value("m_port", std::uint16_t{18080}, addr);
                   }),
                   good));
  ASSERT_EQ(good.local_peerlist_new.size(), 2u);
  EXPECT_EQ(good.local_peerlist_new[0].adr.str(), v3_onion() + ":80");
  EXPECT_EQ(good.local_peerlist_new[1].adr.str(), "10.0.0.1:18080");
  EXPECT_EQ(good.local_peerlist_new[1].id, 2u);
  lines();

  const std::string negative_text =
      "unexpected int value with signed storage value less than 0, and unsigned receiver value";
  peer_list bad;
  EXPECT_FALSE(load(list_with([](portable_storage& ps, section* entry) {
                      section* adr = ps.open_section("adr", entry, true);
                      ps.set_value("type", std::uint8_t{4}, adr);
                      section* addr = ps.open_section("addr", adr, true);
                      ps.set_value("host", v3_onion(), addr);
                      ps.set_value("port", std::int8_t{-1}, addr);
                    }),
                    bad));
  EXPECT_EQ(lines(), (std::vector<std::string>{"serialization|" + negative_text,
                                               "net|Exception on unserializing: " + negative_text}));

  // A "type" that is text is refused in the carrier's category.
  EXPECT_FALSE(load(list_with([](portable_storage& ps, section* entry) {
                      ps.set_value("type", std::string("4"), ps.open_section("adr", entry, true));
                    }),
                    bad));
  const auto refused = lines();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].rfind("net|WRONG DATA CONVERSION", 0), 0u) << refused[0];
}
