// An address given as a DNS name, resolved through a stand-in for the TXT query.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptonote_basic/address_text.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

const std::string kMainStandard =
    "C6dhCR4BkDbJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ7suhUXwdrDJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmCYZ86Cc";
// Of another kind than the first text, so is_subaddress reveals which of two records was used.
const std::string kMainSubaddress =
    "CS33E2hAxkdJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmJ7suhUXwdrDJ8QgRfFWTzmJ8QgRfFWTzmJ8QgRfFWTzmCXckXSv";

class AddressUrl : public LogFixture {};

}  // namespace

// Follows an input through its stages: parse as text, look up as a name, let the callback choose,
// parse the choice.
TEST_F(AddressUrl, TextFirstThenTheNamesRecords) {
  std::vector<std::string> asked;
  std::vector<std::string> records;
  // Captures by reference, so later changes to records alter what the next lookup returns.
  auto lookup = [&](const std::string& name, bool& a, bool& v) {
    asked.push_back(name);
    a = v = true;
    return records;
  };
  int confirmations = 0;
  // Returns the last candidate, not the first, which proves that the callback's answer is the one
  // used.
  auto pick_last = [&](const std::string&, const std::vector<std::string>& addresses, bool) {
    ++confirmations;
    return addresses.back();
  };

  address_parse_info info{};
  ASSERT_TRUE(get_account_address_from_str_or_url(info, MAINNET, kMainStandard, pick_last, lookup));
  EXPECT_FALSE(info.is_subaddress);
  EXPECT_TRUE(asked.empty()) << "an address text is not looked up";

  records = {"oa1:tvk recipient_address=" + kMainStandard + ";", "oa1:tvk recipient_address=" + kMainSubaddress + ";"};
  info = {};
  ASSERT_TRUE(get_account_address_from_str_or_url(info, MAINNET, "donate@example.test", pick_last, lookup));
  // The @ of the mail-like form is turned into a dot before the query.
  EXPECT_EQ(asked, std::vector<std::string>{"donate.example.test"});
  EXPECT_TRUE(info.is_subaddress);
  EXPECT_EQ(confirmations, 1);

  // Refused by the confirmation, or an address of another network.
  auto refuse = [](const std::string&, const std::vector<std::string>&, bool) { return std::string(); };
  EXPECT_FALSE(get_account_address_from_str_or_url(info, MAINNET, "donate@example.test", refuse, lookup));
  // Lookup and choice succeed here, but the chosen main network address fails to parse for
  // TESTNET.
  EXPECT_FALSE(get_account_address_from_str_or_url(info, TESTNET, "donate@example.test", pick_last, lookup));

  records.clear();
  // Reset because earlier calls raised it. With no records there is nothing to choose from, so the
  // callback must not run.
  confirmations = 0;
  EXPECT_FALSE(get_account_address_from_str_or_url(info, MAINNET, "nobody@example.test", pick_last, lookup));
  EXPECT_EQ(confirmations, 0);
}
