// The "as_json" text of a transaction entry, written from the pruned view of a transaction.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/tx_samples.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;

namespace {

// Every line but the first is indented two blanks per open object or array; a line that starts
// by closing one stands at the level outside it.
::testing::AssertionResult indented_by_level(const std::string& text) {
  if (text.rfind("{\n", 0) != 0) return ::testing::AssertionFailure() << "does not open with {";
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n}") != 0)
    return ::testing::AssertionFailure() << "does not end with a line break and }";
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c != '\n') continue;
    const std::size_t first = text.find_first_not_of(' ', i + 1);
    const int blanks = static_cast<int>(first - i - 1);
    const bool closes = text[first] == '}' || text[first] == ']';
    if (blanks != 2 * (closes ? depth - 1 : depth))
      return ::testing::AssertionFailure() << "line at " << i + 1 << " has " << blanks << " blanks at depth " << depth;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

class PrunedTransactionJson : public rpctest::RpcLogTest {};

TEST_F(PrunedTransactionJson, PrefixAndRingctBaseOnly) {
  samples::maker m(571);
  transaction v1 = m.v1(2, 3);
  pruned_transaction v1_view(v1);
  const std::string v1_text = obj_to_json_str(v1_view);
  EXPECT_TRUE(indented_by_level(v1_text)) << v1_text;
  EXPECT_EQ(v1_text.find("rct_signatures"), std::string::npos);
  EXPECT_EQ(v1_text.find("signatures"), std::string::npos);
  EXPECT_NE(v1_text.find("\n  \"extra\": [ "), std::string::npos);

  for (std::uint8_t type : {0, 1, 3, 5, 6}) {
    SCOPED_TRACE(int(type));
    transaction tx = m.rct(type, 2, 2, 4);
    pruned_transaction view(tx);
    const std::string text = obj_to_json_str(view);
    EXPECT_TRUE(indented_by_level(text)) << text;
    // The RingCT base object is the last member; nothing of the prunable part is written.
    const std::size_t at = text.rfind("\n  \"rct_signatures\": {\n    \"type\": ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("\n  \"", at + 1), std::string::npos);
    EXPECT_EQ(text.compare(text.size() - 6, 6, "\n  }\n}"), 0);
    for (const char* prunable : {"rctsig_prunable", "CLSAGs", "MGs", "\"bp\"", "bpp", "rangeSigs"})
      EXPECT_EQ(text.find(prunable), std::string::npos) << prunable;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(PrunedTransactionJson, EntryCarriesTheText) {
  // The text goes into "as_json" and "txs_as_json" unchanged and comes back as the same JSON.
  samples::maker m(572);
  transaction tx = m.rct(6, 1, 2, 11);
  pruned_transaction view(tx);
  struct_init<COMMAND_RPC_GET_TRANSACTIONS::response_t> r;
  r.txs.resize(1);
  r.txs[0].as_json = obj_to_json_str(view);
  r.txs_as_json.push_back(r.txs[0].as_json);
  std::string stored;
  ASSERT_TRUE(tesso::serialization::store_t_to_json(r, stored));
  struct_init<COMMAND_RPC_GET_TRANSACTIONS::response_t> back;
  ASSERT_TRUE(tesso::serialization::load_t_from_json(back, stored));
  ASSERT_EQ(back.txs.size(), 1u);
  EXPECT_EQ(back.txs[0].as_json, r.txs[0].as_json);
  EXPECT_EQ(back.txs_as_json, r.txs_as_json);
  rapidjson::Document d;
  d.Parse(back.txs[0].as_json.c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_EQ(d["vin"][0]["key"]["key_offsets"].Size(), 11u);
  EXPECT_EQ(d["rct_signatures"]["ecdhInfo"].Size(), 2u);

  // A transaction that cannot be written leaves the text empty and says so once.
  tx.rct_signatures.ecdhInfo.pop_back();
  EXPECT_EQ(obj_to_json_str(view), "");
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"net.http|obj_to_json_str failed: serialization::serialize returned false"}));
}
