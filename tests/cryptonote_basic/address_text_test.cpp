/*
 * Covers the text forms of an address in both directions: base58 with a network prefix, and an
 * older hex form with a version and a checksum. One address, both of whose keys are the ed25519
 * base point, is written and parsed on several networks. Faulty inputs are then built one at a
 * time, and the log message tells which check refused them. Since reading the captured log also
 * empties it, the tests drain it before the calls they judge.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/base58.h"
#include "helpers/hex.h"
#include "tesso/hex.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

// The three texts hold the same two keys and differ in prefix, checksum and payment id. Tag, keys
// and checksum are 1 + 64 + 4 = 69 bytes, giving 8 blocks of 11 characters and 7 for the last 5
// bytes: 95. The 8-byte payment id adds one more block: 106.
const char* const main_standard =
    "C6dhCR4BkDbJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ7suhUXwdrDJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmCYZ86Cc";
const char* const main_subaddress =
    "CS33E2hAxkdJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ7suhUXwdrDJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmCXckXSv";
const char* const main_integrated =
    "CGLNDDsgMV7J8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ7suhUXwdrDJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ4ZpuK5r3vN1ytSxTz";

crypto::public_key key_from_hex(const std::string& hex) { return zeld_test::pod_from_hex<crypto::public_key>(hex); }

// Both keys are the ed25519 base point.
account_public_address base_point_address() {
  // The usual encoding of the base point: byte 0x58, then 31 bytes of 0x66.
  const crypto::public_key g = key_from_hex("58" + std::string(62, '6'));
  return {g, g};
}

crypto::hash8 payment_id_1_to_8() {
  crypto::hash8 id;
  // Bytes 1 to 8 all differ, so a reversed or shifted id cannot compare equal.
  for (int i = 0; i < 8; ++i) id.data[i] = static_cast<char>(i + 1);
  return id;
}

// The 132-digit hex form: version, spend key, view key, byte-sum checksum.
std::string hex_form(std::uint8_t version, const account_public_address& adr, int checksum_delta = 0) {
  public_address_outer_blob blob;
  blob.m_ver = version;
  blob.m_address = adr;
  // Version and address must be set first, because the sum is taken over them. A non-zero delta
  // spoils only the checksum: with 1 it is off by one, modulo 256.
  blob.check_sum = static_cast<std::uint8_t>(get_account_address_checksum(blob) + checksum_delta);
  return tesso::to_hex::string(
      tesso::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&blob), sizeof blob));
}

class AddressText : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Everything is recorded, so refusals logged only at debug level can be checked too.
    el::Loggers::setCategories("*:TRACE", true);
  }
  // The messages of the "cn" records.
  std::vector<std::string> cn_lines() {
    // Empties the capture, including the records of other loggers that it drops. Each call
    // therefore sees only what was logged since the last one.
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "cn") out.push_back(r.message);
    return out;
  }
};

}  // namespace

TEST_F(AddressText, MainNetworkTextsOfTheBasePointAddress) {
  const account_public_address adr = base_point_address();
  EXPECT_EQ(get_account_address_as_str(MAINNET, false, adr), main_standard);
  EXPECT_EQ(get_account_address_as_str(MAINNET, true, adr), main_subaddress);
  EXPECT_EQ(get_account_integrated_address_as_str(MAINNET, adr, payment_id_1_to_8()), main_integrated);
  EXPECT_EQ(std::strlen(main_standard), 95u);
  EXPECT_EQ(std::strlen(main_integrated), 106u);
  // The fake chain writes the main network's texts.
  EXPECT_EQ(get_account_address_as_str(FAKECHAIN, false, adr), main_standard);
}

TEST_F(AddressText, ParsesBackWithItsKind) {
  const struct {
    const char* text;
    bool sub, pid;
  } cases[] = {{main_standard, false, false}, {main_subaddress, true, false}, {main_integrated, false, true}};
  for (const auto& c : cases) {
    address_parse_info info{};
    // Both flags start as the opposite of what is expected, so the parser has to write each of
    // them, also when the answer is false.
    info.is_subaddress = !c.sub;
    info.has_payment_id = !c.pid;
    ASSERT_TRUE(get_account_address_from_str(info, MAINNET, c.text)) << c.text;
    EXPECT_EQ(info.address, base_point_address());
    EXPECT_EQ(info.is_subaddress, c.sub);
    EXPECT_EQ(info.has_payment_id, c.pid);
    if (c.pid) {
      EXPECT_EQ(info.payment_id, payment_id_1_to_8());
    }
  }
}

TEST_F(AddressText, OtherNetworkRefusesWithItsPrefixes) {
  address_parse_info info{};
  capture->take();
  EXPECT_FALSE(get_account_address_from_str(info, TESTNET, main_standard));
  // Prefix 66 is 0x42, the tag of a standard main network address; 67 below is 0x43, the
  // integrated one. The message lists the three prefixes the chosen network accepts.
  EXPECT_EQ(cn_lines(), std::vector<std::string>{"Wrong address prefix: 66, expected 121 or 122 or 123"});
  EXPECT_FALSE(get_account_address_from_str(info, STAGENET, main_integrated));
  EXPECT_EQ(cn_lines(), std::vector<std::string>{"Wrong address prefix: 67, expected 124 or 125 or 126"});
  // A test-network address round-trips on its own network.
  const std::string t = get_account_address_as_str(TESTNET, true, base_point_address());
  ASSERT_TRUE(get_account_address_from_str(info, TESTNET, t));
  EXPECT_TRUE(info.is_subaddress);
}

TEST_F(AddressText, PayloadAndKeyFaults) {
  address_parse_info info{};
  // Exactly two keys of 32 bytes and no payment id. The size fits the standard tag and is 8 bytes
  // short for the integrated one.
  std::string payload(64, '\0');
  const account_public_address g = base_point_address();
  std::memcpy(&payload[0], &g, 64);

  capture->take();
  // An integrated tag with a standard payload.
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, tools::base58::encode_addr(0x43, payload)));
  // A standard tag with one byte too many.
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, tools::base58::encode_addr(0x42, payload + "x")));
  EXPECT_EQ(cn_lines(), (std::vector<std::string>{"Account public address keys can't be parsed",
                                                  "Account public address keys can't be parsed"}));

  // Keys that are not curve points: the base58 form checks them.
  account_public_address bad = g;
  std::memset(&bad.view_public_key, 0xff, 32);
  // Writing an address does not check its keys, so the writer itself can supply a text with a good
  // prefix and checksum whose only fault is a key.
  const std::string text = get_account_address_as_str(MAINNET, false, bad);
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, text));
  EXPECT_EQ(cn_lines(), std::vector<std::string>{"Failed to validate address keys"});

  // A broken text is logged at debug level only.
  std::string broken = main_standard;
  // Picks a replacement that surely differs from the character there, and both letters belong to
  // the base58 alphabet.
  broken[50] = broken[50] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, broken));
  // Read directly instead of through cn_lines(), which would lose the level.
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Debug);
  EXPECT_EQ(records[0].message, "Invalid address format");
}

TEST_F(AddressText, OlderHexForm) {
  account_public_address bad = base_point_address();
  std::memset(&bad.view_public_key, 0xff, 32);
  address_parse_info info{};
  // Set to true beforehand: the hex form has no such kinds, and parsing it must clear both flags.
  info.is_subaddress = info.has_payment_id = true;

  // Its keys are taken without a point check.
  const std::string hex = hex_form(0, bad);
  // 66 bytes at two digits each: version 1, keys 64, checksum 1.
  ASSERT_EQ(hex.size(), 132u);
  ASSERT_TRUE(get_account_address_from_str(info, MAINNET, hex));
  EXPECT_EQ(info.address, bad);
  EXPECT_FALSE(info.is_subaddress);
  EXPECT_FALSE(info.has_payment_id);
  capture->take();

  // Version 1 comes with a checksum computed for it, and the next call pairs a good version with a
  // bad sum, so each text has one header fault.
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, hex_form(1, bad)));
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, hex_form(0, bad, 1)));
  EXPECT_EQ(cn_lines(), (std::vector<std::string>{"Unknown version of public address: 1, expected 0",
                                                  "Wrong public address checksum"}));
  std::string not_hex = hex;
  // The length stays at 132, so only the digit is wrong. This refusal leaves no record under "cn".
  not_hex[7] = 'g';
  EXPECT_FALSE(get_account_address_from_str(info, MAINNET, not_hex));
  EXPECT_TRUE(cn_lines().empty());
}

TEST_F(AddressText, ParseHash256) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  crypto::hash h{};
  ASSERT_TRUE(parse_hash256(upper, h));
  // The first two digits land in byte 0, with no reversal, and upper case is accepted. The cast
  // matters where char is signed: 0xef would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(h.data[0]), 0x01u);
  EXPECT_EQ(static_cast<unsigned char>(h.data[31]), 0xefu);
  capture->take();

  const crypto::hash before = h;
  // One digit short, one too many, and the right length with non-hex characters at the very end.
  for (const std::string& bad : {upper.substr(1), upper + "0", upper.substr(2) + "zz"}) {
    EXPECT_FALSE(parse_hash256(bad, h)) << bad;
    // A failed parse leaves the output as it was, even when 31 good bytes precede the fault.
    EXPECT_EQ(h, before);
    auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "cn");
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].message, "invalid hash format: " + bad);
  }
}
