// The stateless checks of a transaction: kinds, amounts, key images, rings
// and output types.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cryptonote_core/tx_semantics.h"
#include "tx_check_fixtures.h"

using namespace cryptonote;
using namespace tx_checks;

namespace {

class TxSemantic : public LogCapture {};

// boost::get on a reference throws boost::bad_get when the input holds another type, so this is
// for key inputs; the reference it returns lets a test edit the transaction in place.
txin_to_key& key_in(transaction& tx, std::size_t i) { return boost::get<txin_to_key>(tx.vin[i]); }

}  // namespace

TEST_F(TxSemantic, SoundTransactionsPass) {
  // Version 1 transactions pass at 1 and at 14, signed ones at 16 and 17. The last two rows of the
  // failure table below show the other side: signed at 14 and version 1 at 16 are refused for
  // their output type.
  struct {
    transaction tx;
    uint8_t hf;
  } cases[] = {{v1_tx(), 1}, {v1_tx(), 14}, {signed_tx(), 16}, {signed_tx(), 17}};
  for (const auto& c : cases) {
    // Value-initialisation clears the flags, so whatever flags() reports was set by the call under
    // test.
    tx_verification_context tvc{};
    EXPECT_TRUE(check_tx_semantic(c.tx, tvc, c.hf)) << int(c.hf);
    EXPECT_TRUE(flags(tvc).empty());
  }
  EXPECT_TRUE(lines("verify").empty());
}

TEST_F(TxSemantic, EachFailureSetsItsFlagAndLogsItsLine) {
  // A key that does not decode as a point.
  crypto::public_key not_a_point;
  std::memset(&not_a_point, 0, sizeof not_a_point);
  // Rewrites the first byte with 2, 3 and so on until check_key refuses the encoding, so no bad
  // point has to be written into the test.
  for (unsigned char b = 2; crypto::crypto_ops::check_key(not_a_point); ++b)
    reinterpret_cast<unsigned char*>(&not_a_point)[0] = b;

  // A row starts from a sound transaction and spoils one thing, so one flag besides
  // verification_failed is expected. The amounts follow from the messages: in v1_tx the inputs
  // hold 7000 and the outputs other than vout[1] hold 1000, so 6000 there makes outs 7000.
  // Equality is refused like excess. The last two rows change nothing; the version passed in is
  // what makes them fail.
  struct {
    const char* name;
    bool v1;
    uint8_t hf;
    std::function<void(transaction&)> change;
    const char* flag;
    std::string message;  // empty: no line at all; an id follows where the line ends in "id= "
  } cases[] = {
      {"version 3", false, 16, [](transaction& tx) { tx.version = 3; }, "invalid_input", ""},
      {"stake output", false, 16,
       [](transaction& tx) {
         txout_to_stake stake;
         stake.key = random_point();
         tx.vout[1].target = stake;
       },
       "invalid_input", ""},
      {"staking fee", false, 16, [](transaction& tx) { tx.staking_fee = 1; }, "invalid_input", ""},
      {"empty inputs", false, 16, [](transaction& tx) { tx.vin.clear(); }, "invalid_input",
       "tx with empty inputs, rejected for tx id= "},
      {"generation input", false, 16, [](transaction& tx) { tx.vin[0] = txin_gen{5}; }, "invalid_input",
       "unsupported input types for tx id= "},
      {"output key off the curve", true, 1, [&](transaction& tx) { tx.vout[0].target = txout_to_key(not_a_point); },
       "invalid_output", "tx with invalid outputs, rejected for tx id= "},
      {"zero amount in version 1", true, 1, [](transaction& tx) { tx.vout[0].amount = 0; }, "invalid_output",
       "tx with invalid outputs, rejected for tx id= "},
      {"three outputs, two commitments", false, 16, [](transaction& tx) { tx.vout.push_back(tx.vout[0]); },
       "invalid_output", "tx with mismatched vout/outPk count, rejected for tx id= "},
      {"output overflow", true, 1,
       [](transaction& tx) {
         // These two amounts alone wrap to 0 in 64 bits, so an unguarded sum would look smaller
         // than the inputs. The overflow has to be caught before the amounts are compared.
         tx.vout[0].amount = std::numeric_limits<uint64_t>::max();
         tx.vout[1].amount = 1;
       },
       "overspend", "tx has money overflow, rejected for tx id= "},
      {"outputs equal inputs", true, 1, [](transaction& tx) { tx.vout[1].amount = 6000; }, "overspend",
       "tx with wrong amounts: ins 7000, outs 7000, rejected for tx id= "},
      {"outputs above inputs", true, 1, [](transaction& tx) { tx.vout[1].amount = 9000; }, "overspend",
       "tx with wrong amounts: ins 7000, outs 10000, rejected for tx id= "},
      {"shared key image", false, 16, [](transaction& tx) { key_in(tx, 1).k_image = key_in(tx, 0).k_image; },
       "invalid_input", "tx uses a single key image more than once"},
      {"repeated ring member", false, 6,
       [](transaction& tx) {
         // Offsets after the first are relative to the one before: 5, 0, 3 means members 5, 5, 8,
         // so a 0 past the first place repeats a member.
         key_in(tx, 0).key_offsets = {5, 0, 3};
       },
       "invalid_input", "tx uses duplicate ring members"},
      {"identity key image", false, 16, [](transaction& tx) { key_in(tx, 1).k_image = to_image(rct::identity()); },
       "invalid_input", "tx uses key image not in the valid domain"},
      {"key image with a small-order part", false, 16,
       [](transaction& tx) {
         // Adding a point of order two gives a point that still decodes but lies outside the
         // prime-order subgroup, so a mere decoding test would let it through.
         key_in(tx, 0).k_image = to_image(rct::addKeys(to_key(key_in(tx, 0).k_image), order_two_point()));
       },
       "invalid_input", "tx uses key image not in the valid domain"},
      {"tagged outputs before their version", false, 14, [](transaction&) {}, "invalid_output",
       "tx does not use valid output type(s)"},
      {"plain outputs after their version", true, 16, [](transaction&) {}, "invalid_output",
       "tx does not use valid output type(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transaction tx = c.v1 ? v1_tx() : signed_tx();
    c.change(tx);
    // The lambdas write to members directly, which leaves any cached hash stale. The id in the log
    // line and the one from id_of(tx) must both describe the changed transaction.
    tx.invalidate_hashes();
    tx_verification_context tvc{};
    EXPECT_FALSE(check_tx_semantic(tx, tvc, c.hf));
    EXPECT_EQ(flags(tvc), (std::vector<std::string>{"verification_failed", c.flag}));
    std::vector<std::string> expected;
    if (!c.message.empty()) {
      std::string line = "E " + c.message;
      // The length test keeps size() - 4 from wrapping below zero, which would make compare throw.
      // Messages without the trailing "id= " are compared as they stand.
      if (line.size() >= 4 && line.compare(line.size() - 4, 4, "id= ") == 0) line += id_of(tx);
      expected.push_back(line);
    }
    // One line at most is expected per row, so lines() must not hand back what earlier rows
    // logged.
    EXPECT_EQ(lines("verify"), expected);
  }
}

TEST_F(TxSemantic, KeyImagesDiffer) {
  transaction tx = v1_tx();
  EXPECT_TRUE(check_tx_inputs_keyimages_diff(tx));
  key_in(tx, 1).k_image = key_in(tx, 0).k_image;
  EXPECT_FALSE(check_tx_inputs_keyimages_diff(tx));
  // Without inputs there is no pair to clash, so this check passes; check_tx_semantic refuses
  // empty inputs by a test of its own.
  tx.vin.clear();
  EXPECT_TRUE(check_tx_inputs_keyimages_diff(tx));
  // A repeated key image is reported by the return value alone here; the line about it in the
  // table above arrives under "verify".
  EXPECT_TRUE(lines("cn").empty());
}

TEST_F(TxSemantic, RingMembersDifferFromVersionSix) {
  // As absolute members, {5, 3, 0} is 5, 8, 8 and fails, while {0, 4, 1} is 0, 4, 5 and passes: a
  // leading 0 is simply member 0. Rings of one or no member cannot repeat. Below version 6 the
  // repeat is allowed.
  struct {
    std::vector<uint64_t> offsets;
    uint8_t hf;
    bool ok;
  } cases[] = {
      {{5, 0, 3}, 6, false}, {{5, 0, 3}, 17, false}, {{5, 0, 3}, 5, true}, {{5, 3, 0}, 6, false},
      {{0, 4, 1}, 6, true},  {{7}, 6, true},         {{7}, 1, true},       {{}, 6, true},
  };
  for (const auto& c : cases) {
    transaction tx = v1_tx();
    // The second input is changed, so a check that stopped after the first would miss it.
    key_in(tx, 1).key_offsets = c.offsets;
    EXPECT_EQ(check_tx_inputs_ring_members_diff(tx, c.hf), c.ok) << c.offsets.size() << " offsets at " << int(c.hf);
  }
}

TEST_F(TxSemantic, KeyImagesLieInThePrimeOrderSubgroup) {
  transaction base = v1_tx();
  const rct::key good = to_key(key_in(base, 0).k_image);
  // A generator of the torsion subgroup, of order 8.
  rct::key torsion8;
  ASSERT_TRUE(tesso::from_hex::to_buffer(tesso::as_mut_byte_span(torsion8),
                                         "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"));
  // Eight times the point is the identity and four times is not, so its order divides 8 but not 4,
  // which leaves exactly 8.
  ASSERT_TRUE(rct::scalarmultKey(torsion8, rct::EIGHT) == rct::identity());
  ASSERT_FALSE(rct::scalarmultKey(torsion8, rct::d2h(4)) == rct::identity());
  rct::key undecodable;
  std::memset(undecodable.bytes, 0xff, 32);
  struct {
    const char* name;
    rct::key image;
    bool ok;
  } cases[] = {
      {"valid", good, true},
      {"identity", rct::identity(), false},
      {"valid plus order two", rct::addKeys(good, order_two_point()), false},
      {"order two alone", order_two_point(), false},
      {"order eight alone", torsion8, false},
      {"valid plus order eight", rct::addKeys(good, torsion8), false},
      {"not a point", undecodable, false},
  };
  for (const auto& c : cases) {
    transaction tx = base;
    key_in(tx, 1).k_image = to_image(c.image);
    // Preset to the wrong answer, so a call that throws before assigning also fails the comparison
    // below.
    bool ok = !c.ok;
    EXPECT_NO_THROW(ok = check_tx_inputs_keyimages_domain(tx)) << c.name;
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST_F(TxSemantic, NonKeyInputsFailTheInputTestsWithTheirType) {
  transaction tx = v1_tx();
  tx.vin[1] = txin_gen{3};
  EXPECT_FALSE(check_tx_inputs_keyimages_diff(tx));
  EXPECT_FALSE(check_tx_inputs_ring_members_diff(tx, 6));
  EXPECT_TRUE(check_tx_inputs_ring_members_diff(tx, 5)) << "not looked at before version 6";
  EXPECT_FALSE(check_tx_inputs_keyimages_domain(tx));
  // Three lines for four calls: the three refusals log one each, and the call at version 5 returns
  // before it looks at the input types.
  const std::vector<std::string> got = lines("cn");
  ASSERT_EQ(got.size(), 3u);
  for (const std::string& line : got)
    EXPECT_EQ(line, "E wrong variant type: " + std::string(input_type_name(tx.vin[1])) + ", expected " +
                        input_type_name(tx.vin[0]));
}
