// Indented JSON text of transactions and blocks.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/tx_samples.h"
#include "logging/log_fixture.h"

using cryptonote::obj_to_json_str;
using cryptonote::transaction;

namespace {

// Compared for equality with the logged message, not as a part of it.
const char kFailure[] = "obj_to_json_str failed: serialization::serialize returned false";

class JsonText : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // Text, level and logger must all match. The call takes the captured messages, so a result
  // speaks only for what was logged since the last take.
  bool failure_logged() {
    for (const auto& r : capture->take())
      if (r.message == kFailure && r.level == el::Level::Error && r.logger == "net.http") return true;
    return false;
  }
};

// Checks with EXPECT because ASSERT needs a function that returns void. After a parse error the
// caller still gets the document, and the text is printed with the failure.
rapidjson::Document parsed(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fixed values, so that the whole text can be written down in the test. The RingCT type is left at
// its default, which prints as 0.
transaction coinbase_example() {
  transaction tx;
  tx.version = 2;
  tx.unlock_time = 60;
  tx.vin.push_back(cryptonote::txin_gen{100});
  crypto::public_key key;
  // Each key byte is 0x01, so the key prints as "01" 32 times.
  std::memset(key.data, 1, sizeof key.data);
  cryptonote::tx_out out;
  out.amount = 5;
  out.target = cryptonote::txout_to_tagged_key(key, crypto::view_tag{static_cast<char>(0xab)});
  tx.vout.push_back(out);
  tx.extra = {1, 2, 3};
  return tx;
}

}  // namespace

TEST_F(JsonText, CoinbaseExampleByteForByte) {
  transaction tx = coinbase_example();
  const std::string key(64, '0');
  std::string ones;
  for (int i = 0; i < 32; ++i) ones += "01";
  // Members are separated by a comma, a space and a line break. An array of objects opens its
  // first object on its own line, numbers stay on one line, and both close on a new line. Parsing
  // would not notice a change in this spacing, hence the literal.
  const std::string expected =
      "{\n"
      "  \"version\": 2, \n"
      "  \"unlock_time\": 60, \n"
      "  \"vin\": [ {\n"
      "      \"gen\": {\n"
      "        \"height\": 100\n"
      "      }\n"
      "    }\n"
      "  ], \n"
      "  \"vout\": [ {\n"
      "      \"amount\": 5, \n"
      "      \"target\": {\n"
      "        \"tagged_key\": {\n"
      "          \"key\": \"" +
      ones +
      "\", \n"
      "          \"view_tag\": \"ab\"\n"
      "        }\n"
      "      }\n"
      "    }\n"
      "  ], \n"
      "  \"extra\": [ 1, 2, 3\n"
      "  ], \n"
      "  \"rct_signatures\": {\n"
      "    \"type\": 0\n"
      "  }\n"
      "}";
  EXPECT_EQ(obj_to_json_str(tx), expected);
  EXPECT_FALSE(failure_logged());
}

TEST_F(JsonText, RefusedObjectsGiveEmptyText) {
  samples::maker m(57);
  // Each case has make, which builds a printable transaction, and spoil, which breaks one rule in
  // it.
  struct bad_case {
    const char* what;
    std::function<void(transaction&)> spoil;
    std::function<transaction()> make;
  };
  const bad_case cases[] = {
      {"v1 signature list one short", [](transaction& t) { t.signatures.pop_back(); }, [&] { return m.v1(2, 3); }},
      {"v1 wrong signature count", [](transaction& t) { t.signatures[1].pop_back(); }, [&] { return m.v1(2, 3); }},
      {"v1 coinbase-less key input without signatures", [](transaction& t) { t.signatures.clear(); },
       [&] { return m.v1(1, 2); }},
      {"version 4", [](transaction& t) { t.version = 4; }, [&] { return m.rct(6, 1, 2, 3); }},
      {"version 0", [](transaction& t) { t.version = 0; }, [&] { return m.v1(1, 2); }},
      {"RingCT type 7", [](transaction& t) { t.rct_signatures.type = 7; }, [&] { return m.rct(6, 1, 2, 3); }},
      {"Bulletproof with empty L",
       [](transaction& t) {
         // L and R are both emptied, so their lengths still agree and the emptiness alone is
         // refused.
         t.rct_signatures.p.bulletproofs[0].L.clear();
         t.rct_signatures.p.bulletproofs[0].R.clear();
       },
       [&] { return m.rct(3, 1, 2, 3); }},
      {"L and R of different lengths", [](transaction& t) { t.rct_signatures.p.bulletproofs_plus[0].R.pop_back(); },
       [&] { return m.rct(6, 1, 2, 3); }},
      {"proofs cover fewer outputs",
       [](transaction& t) {
         // Length 6 covers one output, and this transaction has three, which would need 8. R is
         // cut as well to keep the lengths equal.
         t.rct_signatures.p.bulletproofs[0].L.resize(6);
         t.rct_signatures.p.bulletproofs[0].R.resize(6);
       },
       [&] { return m.rct(5, 1, 3, 3); }},
      {"more proofs than outputs",
       [](transaction& t) { t.rct_signatures.p.bulletproofs.push_back(t.rct_signatures.p.bulletproofs[0]); },
       [&] { return m.rct(4, 1, 1, 3); }},
      {"ecdhInfo one short", [](transaction& t) { t.rct_signatures.ecdhInfo.pop_back(); },
       [&] { return m.rct(5, 2, 2, 3); }},
      {"outPk one extra", [](transaction& t) { t.rct_signatures.outPk.push_back({}); },
       [&] { return m.rct(2, 2, 2, 3); }},
      {"pseudoOuts one short", [](transaction& t) { t.rct_signatures.p.pseudoOuts.pop_back(); },
       [&] { return m.rct(6, 2, 2, 3); }},
      {"CLSAG ring one short", [](transaction& t) { t.rct_signatures.p.CLSAGs[1].s.pop_back(); },
       [&] { return m.rct(5, 2, 2, 3); }},
      {"MG row too wide", [](transaction& t) { t.rct_signatures.p.MGs[0].ss[2].push_back({}); },
       [&] { return m.rct(1, 2, 2, 3); }},
      {"range signatures one short", [](transaction& t) { t.rct_signatures.p.rangeSigs.pop_back(); },
       [&] { return m.rct(2, 1, 2, 3); }},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    transaction tx = c.make();
    // Printing before the damage shows that the refusal below comes from spoil and not from the
    // sample.
    ASSERT_FALSE(obj_to_json_str(tx).empty());
    // Clears the log, so that the failure found below belongs to the spoiled object.
    capture->take();
    c.spoil(tx);
    // The text is empty, not the part written before the fault was met.
    EXPECT_EQ(obj_to_json_str(tx), "");
    EXPECT_TRUE(failure_logged());
  }
  // A block is refused through its miner transaction as well.
  cryptonote::block b = m.block(1);
  b.miner_tx.version = 4;
  EXPECT_EQ(obj_to_json_str(b), "");
  EXPECT_TRUE(failure_logged());
}

TEST_F(JsonText, ArrayAndSectionShapes) {
  samples::maker m(58);

  // A v1 coinbase without signatures, whether the list is empty or holds one empty entry.
  for (std::size_t entries : {0u, 1u}) {
    transaction v1 = coinbase_example();
    v1.version = 1;
    v1.extra.clear();
    v1.signatures.resize(entries);
    const std::string text = obj_to_json_str(v1);
    EXPECT_TRUE(contains(text, "\"extra\": [ ], \n  \"signatures\": [ ]\n}")) << text;
    parsed(text);
  }

  // Version 1 ring signatures: one string per input, its signatures back to back.
  transaction v1 = m.v1(2, 3);
  rapidjson::Document d1 = parsed(obj_to_json_str(v1));
  ASSERT_TRUE(d1["signatures"].IsArray());
  ASSERT_EQ(d1["signatures"].Size(), 2u);
  // A signature is 64 bytes or 128 digits, and the ring has 3 members, so the string for one input
  // is 384 characters long.
  EXPECT_EQ(d1["signatures"][1].GetStringLength(), 3u * 128);

  // Inputs that carry no signatures write nothing between the others.
  transaction mixed = m.v1(2, 2);
  // The inputs become key, script, key, generating. The signature lists get empty entries at the
  // same places to stay in step with them, and the text must then hold two strings with no stray
  // comma.
  mixed.vin.insert(mixed.vin.begin() + 1, cryptonote::txin_to_script{});
  mixed.vin.push_back(cryptonote::txin_gen{1});
  mixed.signatures.insert(mixed.signatures.begin() + 1, std::vector<crypto::signature>());
  mixed.signatures.emplace_back();
  const std::string mixed_text = obj_to_json_str(mixed);
  rapidjson::Document dm = parsed(mixed_text);
  ASSERT_TRUE(dm["signatures"].IsArray()) << mixed_text;
  EXPECT_EQ(dm["signatures"].Size(), 2u);

  // Type 0 is the type alone.
  transaction t0 = m.rct(0, 1, 2, 3);
  EXPECT_TRUE(contains(obj_to_json_str(t0), "\"rct_signatures\": {\n    \"type\": 0\n  }\n}"));

  // Compact amounts are 8 bytes without a mask; older types carry both 32-byte halves.
  const std::regex compact("\"amount\": \"[0-9a-f]{16}\"");
  const std::regex full("\"mask\": \"[0-9a-f]{64}\", \n *\"amount\": \"[0-9a-f]{64}\"");
  // Types 1 to 3 print mask and amount at 64 digits each, types 4 to 6 an amount of 16 digits. The
  // last check also shows that the commitments in outPk are printed without the name "mask".
  for (std::uint8_t type = 1; type <= 6; ++type) {
    transaction tx = m.rct(type, 2, 2, 3);
    const std::string text = obj_to_json_str(tx);
    EXPECT_EQ(std::regex_search(text, compact), type >= 4) << int(type);
    EXPECT_EQ(std::regex_search(text, full), type <= 3) << int(type);
    EXPECT_EQ(contains(text, "\"mask\""), type <= 3) << int(type);
  }

  // Arrays begun without a count close right after their last element, unless a counted array
  // was opened inside them.
  transaction t6 = m.rct(6, 1, 2, 3);
  const std::string text6 = obj_to_json_str(t6);
  std::string last_commitment;
  // The commitment is turned into digits by hand. The bytes are read as unsigned, since a negative
  // char shifted right would give an index outside the table.
  for (unsigned char c : std::string(reinterpret_cast<const char*>(t6.rct_signatures.outPk[1].mask.bytes), 32)) {
    static const char digits[] = "0123456789abcdef";
    last_commitment += digits[c >> 4];
    last_commitment += digits[c & 15];
  }
  // outPk closes on the line of its last string. The proof list checked below has counted arrays
  // inside it, so its bracket goes on a new line.
  EXPECT_TRUE(contains(text6, "\"" + last_commitment + "\"]\n  }")) << text6;
  EXPECT_TRUE(contains(text6, "\"nbp\": 1, \n    \"bpp\": [ {"));
  EXPECT_TRUE(contains(text6, "\n      }\n    ], \n    \"CLSAGs\": [ {")) << text6;

  // Pruned: no prunable section, both when the transaction is marked and through the pruned view.
  t6.pruned = true;
  const std::string marked = obj_to_json_str(t6);
  // The mark is taken off first, so that the view alone must leave out the prunable section in the
  // second text.
  t6.pruned = false;
  cryptonote::pruned_transaction view(t6);
  const std::string viewed = obj_to_json_str(view);
  for (const std::string& text : {marked, viewed}) {
    EXPECT_FALSE(contains(text, "rctsig_prunable"));
    rapidjson::Document d = parsed(text);
    EXPECT_EQ(d["rct_signatures"]["type"].GetInt(), 6);
    EXPECT_TRUE(d["rct_signatures"].HasMember("outPk"));
  }
  EXPECT_EQ(marked, viewed);
  // Making and printing the view has not changed the transaction: printed directly, it still has
  // its prunable part.
  EXPECT_TRUE(contains(obj_to_json_str(t6), "rctsig_prunable"));

  // The pruned view of a v1 transaction stops at the prefix.
  cryptonote::pruned_transaction v1_view(v1);
  const std::string v1_text = obj_to_json_str(v1_view);
  // This search also rules out "rct_signatures", as that name contains the same word.
  EXPECT_FALSE(contains(v1_text, "signatures"));
  EXPECT_EQ(v1_text.substr(v1_text.size() - 2), "\n}");
}

// With no inputs the RingCT section shrinks to its type, even for type 6, and the text must still
// be closed properly, both printed directly and through the pruned view.
TEST_F(JsonText, TransactionWithoutInputsStaysJson) {
  for (std::uint64_t version : {2u, 3u}) {
    transaction tx = coinbase_example();
    tx.version = version;
    tx.vin.clear();
    tx.rct_signatures.type = 6;
    cryptonote::pruned_transaction view(tx);
    for (const std::string& text : {obj_to_json_str(tx), obj_to_json_str(view)}) {
      rapidjson::Document d = parsed(text);
      ASSERT_TRUE(d["rct_signatures"].IsObject()) << text;
      EXPECT_EQ(d["rct_signatures"].MemberCount(), 1u);
      EXPECT_EQ(d["rct_signatures"]["type"].GetInt(), 6);
    }
  }
}

TEST_F(JsonText, RandomTransactionsAndBlocksParse) {
  samples::maker m(59);
  for (int round = 0; round < 3; ++round) {
    for (std::uint8_t type = 0; type <= 6; ++type) {
      // The added constants keep at least one input, one output and a ring of two, so that the
      // lookups of element 0 below are valid.
      const std::size_t inputs = 1 + m.number(3), outputs = 1 + m.number(4), ring = 2 + m.number(10);
      transaction tx = m.rct(type, inputs, outputs, ring, 2 + m.number(2));
      // Some rounds get a stake output, so that this kind is printed as well.
      if (m.number(2)) tx.vout[0].target = cryptonote::txout_to_stake{m.bytes<crypto::public_key>(), {}, 9, 30};
      rapidjson::Document d = parsed(obj_to_json_str(tx));
      EXPECT_EQ(d["version"].GetUint64(), tx.version);
      EXPECT_EQ(d.HasMember("staking_fee"), tx.version == 3);
      EXPECT_EQ(d["vin"].Size(), inputs);
      EXPECT_EQ(d["vin"][0]["key"]["key_offsets"].Size(), ring);
      EXPECT_EQ(d["rct_signatures"]["type"].GetInt(), type);
      EXPECT_EQ(d.HasMember("rctsig_prunable"), type != 0);
      if (type) {
        EXPECT_EQ(d["rct_signatures"]["outPk"].Size(), outputs);
      }
      // Which sections each type carries, and where its pseudo outputs stand.
      EXPECT_EQ(d["rct_signatures"].HasMember("pseudoOuts"), type == 2);
      // Type 0 has no prunable section, so the lookup below would fail.
      if (!type) continue;
      const auto& p = d["rctsig_prunable"];
      EXPECT_EQ(p.HasMember("pseudoOuts"), type >= 3);
      EXPECT_EQ(p.HasMember("rangeSigs"), type <= 2);
      EXPECT_EQ(p.HasMember("bp"), type >= 3 && type <= 5);
      EXPECT_EQ(p.HasMember("bpp"), type == 6);
      EXPECT_EQ(p.HasMember("nbp"), type >= 3);
      EXPECT_EQ(p.HasMember("MGs"), type <= 4);
      EXPECT_EQ(p.HasMember("CLSAGs"), type >= 5);
      if (type >= 5) {
        EXPECT_EQ(p["CLSAGs"][0]["s"].Size(), ring);
      }
      if (type <= 4) {
        // Type 1 has a single MG over all inputs, with rows of inputs + 1 entries; for 3 inputs
        // that is 4. Types 2 to 4 have one MG for each input, with rows of 2.
        EXPECT_EQ(p["MGs"].Size(), type == 1 ? 1u : inputs);
        EXPECT_EQ(p["MGs"][0]["ss"][0].Size(), type == 1 ? inputs + 1 : 2u);
      }
    }
    transaction v1 = m.v1(1 + m.number(3), 1 + m.number(5));
    parsed(obj_to_json_str(v1));
  }
  // Inputs of the other kinds, with their names.
  transaction odd = m.v1(1, 1);
  // The signatures go together with the key input they belonged to. None of the inputs added below
  // needs a list, so an empty one is valid for version 1.
  odd.signatures.clear();
  odd.vin.clear();
  odd.vin.push_back(cryptonote::txin_to_script{m.bytes<crypto::hash>(), 3, {9, 8}});
  cryptonote::txin_to_scripthash sh;
  sh.script.keys.push_back(m.bytes<crypto::public_key>());
  sh.script.script = {1};
  odd.vin.push_back(sh);
  odd.vin.push_back(cryptonote::txin_from_stake{m.bytes<crypto::hash>(), 2, m.bytes<crypto::signature>()});
  odd.vout[0].target = cryptonote::txout_to_scripthash{m.bytes<crypto::hash>()};
  rapidjson::Document d = parsed(obj_to_json_str(odd));
  EXPECT_EQ(d["vin"][0]["script"]["prevout"].GetInt(), 3);
  EXPECT_EQ(d["vin"][1]["scripthash"]["script"]["keys"].Size(), 1u);
  // The authorization is one signature of 64 bytes, printed as 128 digits.
  EXPECT_EQ(d["vin"][2]["from_stake"]["authorization"].GetStringLength(), 128u);
  // As an output, a script hash prints as a bare string, while the input of the same name above is
  // an object with members.
  EXPECT_TRUE(d["vout"][0]["target"]["scripthash"].IsString());
}

TEST_F(JsonText, BlockText) {
  samples::maker m(60);
  cryptonote::block none = m.block(0);
  const std::string empty_text = obj_to_json_str(none);
  // An empty list stays on one line, unlike a filled one, whose bracket closes on a new line.
  EXPECT_TRUE(contains(empty_text, ", \n  \"tx_hashes\": [ ]\n}")) << empty_text;
  EXPECT_EQ(empty_text.back(), '}');

  cryptonote::block two = m.block(2);
  const std::string text = obj_to_json_str<cryptonote::block>(two);
  // The hashes share one line. The pattern is tied to the end of the text, so tx_hashes must also
  // be the last member.
  EXPECT_TRUE(
      std::regex_search(text, std::regex("\n  \"tx_hashes\": \\[ \"[0-9a-f]{64}\", \"[0-9a-f]{64}\"\n  \\]\n\\}$")))
      << text;
  rapidjson::Document d = parsed(text);
  EXPECT_EQ(d["major_version"].GetInt(), 16);
  EXPECT_EQ(d["nonce"].GetUint(), two.nonce);
  EXPECT_EQ(d["prev_id"].GetStringLength(), 64u);
  EXPECT_TRUE(d["miner_tx"]["vin"][0]["gen"].IsObject());
  // Every member line but the last of its object ends with ", ".
  std::size_t pos = 0;
  while ((pos = text.find("\n", pos + 1)) != std::string::npos) {
    // For the first line rfind finds nothing and gives npos. Adding 1 wraps that to 0, so the line
    // starts at the beginning of the text and its length comes out right too.
    const std::size_t prev = text.rfind('\n', pos - 1);
    const std::string line = text.substr(prev + 1, pos - prev - 1);
    // Lines that end in a brace open an object, and those that end in a space already have their
    // separator. What is left must be a last member, so the next character that is not a space has
    // to close an object or an array.
    if (line.find("\": ") != std::string::npos && line.back() != '{' && line.back() != ' ') {
      const char next = text[text.find_first_not_of(' ', pos + 1)];
      EXPECT_TRUE(next == '}' || next == ']') << line;
    }
  }
}
