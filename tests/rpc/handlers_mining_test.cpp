// Mining over JSON-RPC on a regtest node whose chain lives in LMDB: block
// templates and submission, HTP mining jobs solved by an external miner,
// round transport between two nodes, regtest rounds and block headers.

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/program_options.hpp>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/zeld_htp.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "tesso/hex.h"
#include "rpc/core_rpc_server_mining.h"
#include "ready_pool_rows.h"
#include "rpc_test_util.h"
#include "rpc_server_fixture.h"
#include "rpc/chain_rpc_fixture.h"

namespace {

using namespace rpc_server_test;
using rpctest::hash_of;
namespace htp = cryptonote::zeld_htp;

// The chain refuses blocks more than two hours ahead of the real clock, so the
// pinned clock starts an hour behind it and rounds move it on from there.
std::uint64_t an_hour_ago() { return static_cast<std::uint64_t>(std::time(nullptr)) - 3600; }
// Two-lane rounds need this many seconds after the last round.
constexpr std::uint64_t two_lane_spacing = 180;

// The platform clock counts microseconds from 1601, so the start of Unix time is added in that
// unit: one Unix second becomes the offset plus 1,000,000. The clock then stands still until it is
// pinned again or unpinned.
void pin_clock(std::uint64_t unix_seconds) {
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 + unix_seconds * 1000000ull);
}

// The returned string is copied out of the buffer, which goes away with this function. It is used
// mostly for failure messages, to show the whole reply.
std::string text_of(const rapidjson::Value& v) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return out.GetString();
}

std::string hex_of(const std::string& bytes) { return tesso::to_hex::string(tesso::strspan(bytes)); }
std::string hex_of(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// A function that returns a value cannot use ASSERT, so text that does not decode or parse is
// recorded as a failure and a block is returned all the same. Tests calling this may go on and
// report further failures that follow from the first.
cryptonote::block block_of(const std::string& hex) {
  std::string blob;
  EXPECT_TRUE(tesso::from_hex::to_string(blob, hex));
  cryptonote::block b;
  EXPECT_TRUE(cryptonote::parse_and_validate_block_from_blob(blob, b));
  return b;
}

// The items go in unescaped, which is enough for hex, addresses and the plain words used here. An
// empty list gives [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
  return out + "]";
}

// A regtest node and its JSON-RPC instance; tests pin the wall clock so rounds can be spaced.
class MiningRpcTest : public RpcServerTest {
 protected:
  // The clock is pinned before the node starts, so start-up already sees the test's time. The
  // flags are set only after a successful init, since a failed ASSERT returns from here and
  // TearDown still runs.
  void SetUp() override {
    RpcServerTest::SetUp();
    pin_clock(clock);
    ASSERT_TRUE(node.init(regtest_options(data.file("a")), nullptr, nullptr, false));
    el::Loggers::setCategories("*:WARNING", true);
    node_ready = true;
    server = start({});
    ASSERT_NE(server, nullptr);
    payout = fresh_address(cryptonote::FAKECHAIN);
  }
  // The servers refer to the nodes, so they are stopped and destroyed before either node is shut
  // down. The clock is released after that, so the nodes see pinned time until their end, and the
  // next test starts with the real one.
  void TearDown() override {
    // The log lines of a failed test are printed first, since a refusal often names its cause only
    // there.
    if (HasFailure())
      for (const auto& r : records_since()) std::cerr << "log " << r.logger << ": " << r.message << "\n";
    for (auto& s : servers) {
      s->send_stop_signal();
      s->timed_wait_server_stop(5000);
    }
    servers.clear();
    if (other_ready) other.deinit();
    if (node_ready) node.deinit();
    platform::unpin_wall_clock();
    RpcServerTest::TearDown();
  }

  // A second regtest node with its own instance, for rounds carried between nodes.
  core_rpc_server* start_other() {
    // The second node keeps its chain in its own directory, so the two share nothing on disk.
    // Every failure gives a null pointer, which the caller has to check.
    if (!other.init(regtest_options(data.file("b")), nullptr, nullptr, false)) return nullptr;
    other_ready = true;
    // The server joins the list before it is started, so TearDown also stops one that did not come
    // up. It shares p2p with the first server, so clearing the synchronized flag there affects
    // both nodes.
    servers.push_back(std::make_unique<core_rpc_server>(other, p2p));
    core_rpc_server& s = *servers.back();
    // Port 0 lets the system choose a free port, so two servers and parallel test runs do not
    // collide. The client asks the server for the number it got.
    if (!s.init(parse({"--rpc-ssl=disabled"}), false, "0", false) || !s.run(2, false)) return nullptr;
    return &s;
  }

  // The JSON-RPC reply of `method` over HTTP.
  rapidjson::Document call(core_rpc_server& s, const std::string& method, const std::string& params = "{}") {
    // Each call opens its own connection. The info pointer belongs to this client, so the body is
    // parsed into a document before the client goes away.
    client c(s.get_binded_port());
    const auto* info =
        c.get("/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
    rapidjson::Document doc;
    // No answer counts as a failure, and the empty object lets the callers' HasMember checks run
    // without tripping over a null value.
    if (info == nullptr) {
      ADD_FAILURE() << "no answer to " << method;
      doc.SetObject();
      return doc;
    }
    // JSON-RPC reports its errors in the body, so even a refused request has to come with HTTP
    // status 200.
    EXPECT_EQ(info->m_response_code, 200);
    doc.Parse(info->m_body.c_str());
    EXPECT_FALSE(doc.HasParseError()) << info->m_body;
    return doc;
  }
  rapidjson::Document call(const std::string& method, const std::string& params = "{}") {
    return call(*server, method, params);
  }
  // The result object of a reply that must succeed.
  static const rapidjson::Value& result(const rapidjson::Document& reply) {
    // The fallback is an empty object with static lifetime: the reference stays valid, and
    // HasMember on it simply says no. In the good case the reference points into reply, so a reply
    // kept in a variable has to outlive what is read from it.
    static const rapidjson::Value none(rapidjson::kObjectType);
    if (!reply.IsObject() || !reply.HasMember("result")) {
      ADD_FAILURE() << "no result: " << text_of(reply);
      return none;
    }
    return reply["result"];
  }
  // The result of a call that must succeed, as a document of its own.
  rapidjson::Document ok(core_rpc_server& s, const std::string& method, const std::string& params = "{}") {
    const rapidjson::Document reply = call(s, method, params);
    rapidjson::Document out;
    // The result points into the local reply, so it is copied with the allocator of the new
    // document. The caller can then use it without keeping the reply.
    out.CopyFrom(result(reply), out.GetAllocator());
    return out;
  }
  rapidjson::Document ok(const std::string& method, const std::string& params = "{}") {
    return ok(*server, method, params);
  }
  // "code message" of a reply that must fail.
  static std::string error_of(const rapidjson::Document& reply) {
    // A reply without an error gives a text that cannot equal an expected one, so the comparison
    // fails and prints the whole reply. A real error reads like "-7 HTP round not accepted".
    if (!reply.IsObject() || !reply.HasMember("error")) return "no error: " + text_of(reply);
    return std::to_string(reply["error"]["code"].GetInt64()) + " " + reply["error"]["message"].GetString();
  }

  // Counts the blocks, genesis included: a fresh chain gives 1 and its top block is at height() -
  // 1. The next round therefore starts at exactly this height.
  std::uint64_t height() { return node.get_current_blockchain_height(); }

  // One regtest round through "generateblocks", the clock moved on first so two-lane rounds may follow.
  std::vector<std::string> generate(core_rpc_server& s, std::uint32_t mask = 3) {
    // Moving the clock on first puts the new round a full spacing after the last one. The member
    // clock is shared by both nodes, so a round made on one also moves the time of the other.
    clock += two_lane_spacing;
    pin_clock(clock);
    const auto reply = call(
        s, "generateblocks",
        R"({"amount_of_blocks":1,"wallet_address":")" + payout + R"(","htp_lane_mask":)" + std::to_string(mask) + "}");
    std::vector<std::string> ids;
    const auto& r = result(reply);
    // A refused call leaves result() with an empty object, so the list stays empty and the failure
    // is already recorded. Callers can go by the size: mask 3 gives two ids, mask 7 gives three.
    if (r.HasMember("blocks"))
      for (const auto& id : r["blocks"].GetArray()) ids.push_back(id.GetString());
    return ids;
  }

  std::string job_params(std::uint32_t mask, const std::vector<std::string>& addresses,
                         const std::vector<std::string>& receipts = {}) {
    // The address list is indexed by lane, so it has three entries even when the mask uses two
    // lanes. The receipts are hex texts and default to none.
    return R"({"lane_mask":)" + std::to_string(mask) + R"(,"addresses":)" + quoted_list(addresses) +
           R"(,"mana_receipts":)" + quoted_list(receipts) + "}";
  }

  // A two-lane job on the tip, a round's spacing later, paying `payout` on every lane.
  rapidjson::Document spaced_job() {
    // The pinned time has to stay as it is until the round is submitted by tests that expect the
    // job's timestamp to equal clock.
    clock += two_lane_spacing;
    pin_clock(clock);
    return ok("get_zeld_mining_job", job_params(3, {payout, payout, payout}));
  }

  // The three lists run parallel, one entry for each member in lane order. The templates are kept
  // as the hex the job gave, so a test can alter one member and leave the others alone.
  struct solved {
    std::vector<std::string> templates;
    std::vector<std::uint32_t> nonces;
    std::vector<std::uint64_t> extra_nonces;
  };

  // Grinds every lane of a job with the lane proofs, as an outside miner does.
  static solved solve(const rapidjson::Value& job, std::uint64_t extra_nonce = 0) {
    solved out;
    const crypto::hash parent = hash_of(job["anchor"].GetString());
    const crypto::hash seed = hash_of(job["seed_hash"].GetString());
    const std::uint64_t t = job["timestamp"].GetUint64();
    for (const auto& m : job["members"].GetArray()) {
      const std::uint32_t lane = m["lane"].GetUint();
      // The target comes as plain hex digits. The 0x in front makes the big-integer type read them
      // as base 16.
      const htp::detail::uint512_t target(std::string("0x") + m["target"].GetString());
      const crypto::hash commitment = hash_of(m["commitment"].GetString());
      // The proof is bound to the job's timestamp. Lane 2 is always given extra nonce 0, whatever
      // the caller asks for; only lanes 0 and 1 carry the given one.
      htp::detail::Proof proof{t, 0, lane == 2 ? 0 : extra_nonce};
      bool found = false;
      // The search is capped, so a job with an unreachable target fails the test instead of
      // hanging it.
      for (std::uint32_t i = 0; i < 100000 && !found; ++i) {
        proof.nonce = i;
        found =
            htp::detail::meets_target(htp::detail::proof_hash(lane, proof, target, parent, commitment, seed), target);
      }
      // On failure the last nonce tried is still stored, which keeps the lists the same length,
      // but the round built from them will be refused.
      EXPECT_TRUE(found) << "lane " << lane;
      out.templates.push_back(m["template_blob"].GetString());
      out.nonces.push_back(proof.nonce);
      out.extra_nonces.push_back(proof.extra_nonce);
    }
    return out;
  }

  // The low byte comes first and all eight are written, so the text always has 16 digits: 1 gives
  // 0100000000000000 and 256 gives 0001000000000000.
  static std::string le_hex(std::uint64_t v) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    return hex_of(bytes);
  }

  // Texts in extra replace the extra nonces of the first members exactly as given, which lets a
  // test send encodings that le_hex cannot produce. Members beyond that list use their solved
  // value.
  static std::string submit_params(std::uint32_t mask, const solved& s, std::vector<std::string> extra = {}) {
    std::string proofs = "[";
    for (std::size_t i = 0; i < s.nonces.size(); ++i) {
      const std::string en = i < extra.size() ? extra[i] : le_hex(s.extra_nonces[i]);
      proofs += (i ? "," : "") + std::string(R"({"nonce":)") + std::to_string(s.nonces[i]) + R"(,"extra_nonce":")" +
                en + "\"}";
    }
    return R"({"lane_mask":)" + std::to_string(mask) + R"(,"templates":)" + quoted_list(s.templates) + R"(,"proofs":)" +
           proofs + "]}";
  }

  cryptonote::core other{nullptr};
  bool node_ready = false, other_ready = false;
  core_rpc_server* server = nullptr;
  std::string payout;
  // This is the test's own idea of the time, and it reaches the platform only through pin_clock.
  // Starting 3600 s back leaves room for 20 rounds at 180 s each before the real time is reached.
  std::uint64_t clock = an_hour_ago();
};

// ---- external mining ---------------------------------------------------------

TEST_F(MiningRpcTest, AnOutsideMinerSolvesATwoLaneJobAndTheChainGrows) {
  // One round goes in first, so the job builds on an ordinary block instead of genesis: h is 3,
  // and the members come to stand at heights 3 and 4.
  generate(*server);
  const std::uint64_t h = height();
  clock += two_lane_spacing;
  pin_clock(clock);
  const std::string lane0 = fresh_address(cryptonote::FAKECHAIN), lane1 = fresh_address(cryptonote::FAKECHAIN);
  // for mask 3 the randomx entry is never read
  const auto job_reply = call("get_zeld_mining_job", job_params(3, {lane0, lane1, "not an address"}));
  const auto& job = result(job_reply);
  ASSERT_TRUE(job.HasMember("members")) << text_of(job_reply);
  EXPECT_STREQ(job["status"].GetString(), "OK");
  // The anchor is the top block the whole round builds on. Each lane proof is computed over it, so
  // a job is worth something only while this block is the top.
  EXPECT_EQ(job["anchor"].GetString(), hex_of(node.get_block_id_by_height(h - 1)));
  EXPECT_EQ(job["seed_hash"].GetString(), hex_of(node.get_block_id_by_height(0)));
  EXPECT_EQ(job["timestamp"].GetUint64(), clock);
  EXPECT_FALSE(job.HasMember("independent_lane_timing"));
  ASSERT_EQ(job["members"].Size(), 2u);
  // The members take consecutive heights from h, in lane order. Each template already has its own
  // height and reward, although nothing has been stored yet.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto& m = job["members"][i];
    EXPECT_EQ(m["lane"].GetUint(), i);
    EXPECT_EQ(m["height"].GetUint64(), h + i);
    EXPECT_EQ(std::strlen(m["commitment"].GetString()), 64u);
    EXPECT_EQ(std::strlen(m["target"].GetString()), 64u);
    const cryptonote::block b = block_of(m["template_blob"].GetString());
    // The header nonce has to stay 0, because the lane proofs travel beside the templates and are
    // put into the blocks by the server.
    EXPECT_EQ(b.nonce, 0u);
    EXPECT_EQ(cryptonote::get_block_height(b), h + i);
    ASSERT_EQ(b.miner_tx.vout.size(), 1u);
    EXPECT_EQ(b.miner_tx.vout[0].amount, htp::subsidy(h + i)) << "an empty pool leaves the bare subsidy";
    // The reward unlocks 60 blocks after the member's own height: at height 3 that is 63, and at
    // height 4 it is 64.
    EXPECT_EQ(b.miner_tx.unlock_time, h + i + 60);
  }

  // extra nonce 1 travels as "01" and fourteen zeros
  const solved work = solve(job, 1);
  ASSERT_EQ(le_hex(1), "0100000000000000");
  // The texts have 15 digits, 17 digits, and 16 with two that are not hex: the encoding has to be
  // exactly 16 hex digits. These refusals use up nothing, as the same work is accepted right
  // after.
  for (const char* bad : {"010000000000000", "01000000000000000", "zz00000000000000"})
    EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, work, {bad, bad}))),
              "-6 Invalid HTP template or proof encoding")
        << bad;
  const auto reply = call("submit_zeld_mining_round", submit_params(3, work));
  const auto& done = result(reply);
  ASSERT_TRUE(done.HasMember("blocks")) << text_of(reply);
  // The reported height is that of the last member, h + 1, while the chain height counts blocks
  // and is one more.
  EXPECT_EQ(done["height"].GetUint64(), h + 1);
  ASSERT_EQ(done["blocks"].Size(), 2u);
  EXPECT_EQ(height(), h + 2);
  EXPECT_EQ(done["blocks"][1].GetString(), hex_of(node.get_block_id_by_height(h + 1)));
  EXPECT_EQ(done["blocks"][0].GetString(), hex_of(node.get_block_id_by_height(h)));

  // the stored members carry the proofs as sent, their lanes and proof time in the headers
  cryptonote::block first;
  ASSERT_TRUE(node.get_block_by_hash(node.get_block_id_by_height(h), first));
  // Reads the lane proof back out of the stored block. The nonce and extra nonce have to be those
  // sent, which shows that the server attached them unchanged.
  htp::detail::Member tag;
  ASSERT_TRUE(htp::detail::parse_member(first, tag));
  EXPECT_EQ(tag.extra_nonce, 1u);
  EXPECT_EQ(tag.nonce, work.nonces[0]);
  // The block at h + 1 is the second member, mined on lane 1, so the header names scrypt.
  const auto header_reply =
      ok("get_block_header_by_height", R"({"height":)" + std::to_string(h + 1) + R"(,"fill_pow_hash":true})");
  const auto& header = header_reply["block_header"];
  EXPECT_STREQ(header["htp_algorithm"].GetString(), "scrypt");
  EXPECT_EQ(header["htp_proof_timestamp"].GetUint64(), clock);
  EXPECT_STREQ(header["pow_hash"].GetString(), "") << "HTP members have no single proof-of-work hash";
  EXPECT_EQ(header["depth"].GetUint64(), 0u);

  // the same job again: its parent is no longer the tip
  EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, work))),
            "-7 HTP mining round rejected by consensus");
  EXPECT_EQ(height(), h + 2);
}

// The answer to a refused round keeps its one text; the warning in the log names the check.
TEST_F(MiningRpcTest, ARefusedRoundIsAnsweredAlikeButTheLogNamesTheCheck) {
  // The same solved job serves all the cases, each with one thing spoiled. That works because no
  // refused round moves the chain, so the job's parent stays the top block throughout.
  generate(*server);
  const std::uint64_t h = height();
  const auto job = spaced_job();
  ASSERT_TRUE(job.HasMember("members"));
  const solved work = solve(job);

  // The solved round is taken by value, so each case gets its own copy and work stays good. The
  // block is decoded, changed and encoded again, while the proofs are left as they were.
  const auto retemplated = [](solved s, std::size_t member, const std::function<void(cryptonote::block&)>& change) {
    cryptonote::block b = block_of(s.templates[member]);
    change(b);
    s.templates[member] = hex_of(cryptonote::block_to_blob(b));
    return s;
  };
  // A nonce whose scrypt proof misses the lane's target.
  solved missed = work;
  {
    const auto& m = job["members"][1];
    const htp::detail::uint512_t target(std::string("0x") + m["target"].GetString());
    htp::detail::Proof proof{job["timestamp"].GetUint64(), 0, 0};
    // Counts up from 0 while the nonce still meets the target and stops at the first that does
    // not. A fixed nonce might happen to be a valid proof.
    while (htp::detail::meets_target(
        htp::detail::proof_hash(1, proof, target, hash_of(job["anchor"].GetString()),
                                hash_of(m["commitment"].GetString()), hash_of(job["seed_hash"].GetString())),
        target))
      ++proof.nonce;
    // Member 0 keeps its good proof, so the check has to name member 1.
    missed.nonces[1] = proof.nonce;
  }
  solved ahead = work;
  // Both members get the same time, so the round does not fail for members that disagree. 121 s is
  // one second past the 120 s the check allows.
  for (std::size_t i = 0; i < 2; ++i)
    ahead = retemplated(ahead, i, [&](cryptonote::block& b) { b.timestamp = clock + 121; });

  const std::string heights = "heights " + std::to_string(h) + "-" + std::to_string(h + 1);
  // The check text is what the log has to say after the heights and members. The stage decides
  // which wording the log line opens with.
  struct refusal {
    const char* what;
    solved round;
    const char* stage;  // "attach": the RPC server refuses it before the chain sees it
    std::string check;
  };
  // The first two rounds fail while the server puts the proofs into the templates. The other two
  // are well formed at that point and are turned down by the chain itself.
  const std::vector<refusal> cases = {
      {"header nonce", retemplated(work, 0, [](cryptonote::block& b) { b.nonce = 7; }), "attach",
       "attach: member 0 has header nonce 7, not 0"},
      {"parent", retemplated(work, 1, [](cryptonote::block& b) { b.prev_id = crypto::hash{{1}}; }), "attach",
       "attach: member 1 has another parent than the first member"},
      {"proof", missed, "chain", "proof: member 1 (scrypt) does not meet its lane target"},
      {"future", ahead, "chain",
       "round time: timestamp " + std::to_string(clock + 121) + " is more than 120 s after the node's clock " +
           std::to_string(clock)},
  };
  for (const refusal& c : cases) {
    // Clearing the log for each case ties the single warning expected below to that case.
    forget_lines();
    EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, c.round))),
              "-7 HTP mining round rejected by consensus")
        << c.what;
    std::vector<std::string> found;
    for (const auto& r : records_since())
      if (r.level == el::Level::Warning && r.message.find("HTP round refused") != std::string::npos)
        found.push_back(r.logger + " " + r.message);
    // Exactly one warning: the server and the chain must not both report the same refusal, or an
    // operator would count it twice.
    ASSERT_EQ(found.size(), 1u) << c.what;
    // The operator's category, which the default level shows, wherever the check was.
    EXPECT_EQ(found[0].rfind(std::string(c.stage) == "attach" ? "global Submitted " : "global HTP round refused", 0),
              0u)
        << found[0];
    EXPECT_NE(found[0].find(heights + ", members <"), std::string::npos) << found[0];
    // The colon and space in front pin the check to the place after the member list, so the words
    // cannot match somewhere else in the line.
    EXPECT_NE(found[0].find(": " + c.check), std::string::npos) << found[0];
  }
  // None of the four rounds may have left a member behind.
  EXPECT_EQ(height(), h);

  // The tip moves on under the job: the lane timing refuses it before anything is attached.
  generate(*server);
  forget_lines();
  EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, work))),
            "-7 HTP mining round rejected by consensus");
  // The heights are still those of the job, although the chain has grown by two since: its parent
  // stands at h - 1 and the chain is now h + 2 high.
  EXPECT_TRUE(logged("Submitted HTP round refused: " + heights + ", members <"));
  EXPECT_TRUE(logged("lane timing: parent " + std::string(job["anchor"].GetString()) + " at height " +
                     std::to_string(h - 1) + " is not the top block of the chain of height " + std::to_string(h + 2)));
}

// A valid round that the store cannot take is answered as the store's
// failure, not as a refusal, so the miner keeps it; sent again once the
// store works, it goes in.
TEST_F(MiningRpcTest, ARoundTheStoreCannotTakeIsAnsweredAsAStoreFailure) {
  // The round is valid in every respect, so nothing but the store can be the cause of the first
  // answer. That is what sets the code -22 apart from the -7 of a refusal.
  generate(*server);
  const std::uint64_t h = height();
  const auto job = spaced_job();
  ASSERT_TRUE(job.HasMember("members"));
  const solved work = solve(job);

  // The store refuses to open the round's batch, as it refuses a write on a full disk.
  cryptonote::BlockchainDB& db = node.get_blockchain().get_db();
  db.set_batch_transactions(false);
  forget_lines();
  EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, work))),
            "-22 the node could not store the round: batch transactions not enabled");
  EXPECT_EQ(height(), h);
  EXPECT_TRUE(logged("The node could not store a ZELD round: batch transactions not enabled"));
  // No line may speak of a refusal, or a reader of the log would look for a mistake in the miner's
  // work.
  for (const auto& r : records_since()) EXPECT_EQ(r.message.find("refused"), std::string::npos) << r.message;

  db.set_batch_transactions(true);
  // The work is sent again unaltered. It is still good because the failed attempt left the top
  // block alone and the pinned clock has not moved.
  const auto reply = call("submit_zeld_mining_round", submit_params(3, work));
  ASSERT_TRUE(result(reply).HasMember("blocks")) << text_of(reply);
  EXPECT_EQ(height(), h + 2);
}

// A store that takes no writes still serves jobs and reads; the round the
// miner then sends gets the store's reason.
TEST_F(MiningRpcTest, WithWritesRefusedAJobIsServedAndItsRoundGetsTheStoresReason) {
  generate(*server);
  const std::uint64_t h = height();
  cryptonote::BlockchainDB& db = node.get_blockchain().get_db();
  // Here writing is off before the job is asked for, unlike in the test before, so building the
  // templates has to get by with reads alone.
  db.set_batch_transactions(false);
  const auto job = spaced_job();
  ASSERT_TRUE(job.HasMember("members")) << "no job while the store refuses writes";
  EXPECT_STREQ(job["status"].GetString(), "OK");
  const solved work = solve(job);
  EXPECT_EQ(error_of(call("submit_zeld_mining_round", submit_params(3, work))),
            "-22 the node could not store the round: batch transactions not enabled");
  EXPECT_EQ(height(), h);
  EXPECT_STREQ(ok("get_block_count")["status"].GetString(), "OK");
  // The last header is still the block the job was built on, so the failed round left nothing half
  // written.
  EXPECT_EQ(ok("get_last_block_header")["block_header"]["height"].GetUint64(), h - 1);
  // Writing is switched on again before TearDown shuts the node down.
  db.set_batch_transactions(true);
}

// Mask 7 sets the bits of lanes 0, 1 and 2. The round sits directly on genesis, with h being 1,
// and is made without moving the clock on.
TEST_F(MiningRpcTest, AThreeLaneJobPaysEachLaneAndSubmitsThroughSubmitBlock) {
  const std::uint64_t h = height();
  const auto job_reply = call("get_zeld_mining_job", job_params(7, {payout, payout, payout}));
  const auto& job = result(job_reply);
  ASSERT_TRUE(job.HasMember("members")) << text_of(job_reply);
  ASSERT_EQ(job["members"].Size(), 3u);
  std::vector<cryptonote::block> blocks;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto& m = job["members"][i];
    EXPECT_EQ(m["lane"].GetUint(), i);
    EXPECT_EQ(m["height"].GetUint64(), h + i);
    blocks.push_back(block_of(m["template_blob"].GetString()));
    EXPECT_EQ(blocks.back().timestamp, job["timestamp"].GetUint64());
    EXPECT_EQ(blocks.back().prev_id, hash_of(job["anchor"].GetString())) << "members share the parent until solved";
    // Each member pays the subsidy of its own height, not one shared amount for the round.
    EXPECT_EQ(blocks.back().miner_tx.vout.at(0).amount, htp::subsidy(h + i));
  }
  // The third member stands at h + 2, and 60 blocks of locking bring it to h + 62.
  EXPECT_EQ(blocks[2].miner_tx.unlock_time, h + 62);

  // solved outside, tagged here, and handed in as plain blobs
  const solved work = solve(job);
  std::vector<htp::mining_solution> solutions;
  // The extra nonce is 0 because solve was called without one. A different value here would not
  // match the proofs that were ground.
  for (std::size_t i = 0; i < 3; ++i) solutions.push_back({work.nonces[i], 0});
  // The call changes the blocks in place, so everything taken from them afterwards, blobs and
  // hashes alike, is of the finished members. Until then all three name the anchor as their
  // parent.
  ASSERT_TRUE(htp::attach_submitted_mining_proofs(blocks, 7, solutions, false));
  std::vector<std::string> blobs;
  for (const auto& b : blocks) blobs.push_back(hex_of(cryptonote::block_to_blob(b)));
  EXPECT_EQ(error_of(call("submit_block", quoted_list({blobs[0]}))),
            "-1 Submit two or three HTP members in lane order");
  EXPECT_EQ(error_of(call("submit_block", quoted_list({blobs[0], "00"}))), "-6 Invalid HTP member block");
  // All three blobs are valid blocks, so only their order can be the reason here. It is found
  // later than a bad count or a bad blob and has its own code.
  EXPECT_EQ(error_of(call("submit_block", quoted_list({blobs[1], blobs[0], blobs[2]}))), "-7 HTP round not accepted");
  const auto reply = call("submitblock", quoted_list(blobs));
  ASSERT_TRUE(result(reply).HasMember("block_id")) << text_of(reply);
  // A round is named after its last member, which is the new top block.
  EXPECT_EQ(result(reply)["block_id"].GetString(), hex_of(cryptonote::get_block_hash(blocks[2])));
  EXPECT_EQ(height(), h + 3);
}

TEST_F(MiningRpcTest, JobAndRoundRequestsAreCheckedBeforeAnythingIsBuilt) {
  const std::string a = payout;
  // The second argument asks for a subaddress, which a miner reward cannot be paid to.
  const std::string sub = fresh_address(cryptonote::FAKECHAIN, true);
  // 328 hex digits are 164 bytes, the length of a receipt. The letters decode, so this text passes
  // the encoding check and fails only once it is looked at as a receipt.
  const std::string receipt(328, 'a');
  // Masks with one lane or with the unknown lane 8 name no round. Mask 6 uses lanes 1 and 2, so
  // the bad text for lane 0 is passed over and the error comes from a later entry. For receipts
  // the count limit is 16, and lengths of 326, 327 plus a bad digit, and 330 all fail as encoding.
  struct job_case {
    std::string params;
    std::string error;
  } jobs[] = {
      {job_params(0, {a, a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(1, {a, a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(2, {a, a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(4, {a, a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(8, {a, a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(3, {a, a}), "-1 Invalid HTP lane mask or payout list"},
      {job_params(6, {"x", a, "bad"}), "-4 Each participating HTP lane needs a standard ZELD address"},
      {job_params(6, {"x", sub, a}), "-4 Each participating HTP lane needs a standard ZELD address"},
      {job_params(3, {a, fresh_address(cryptonote::TESTNET), a}),
       "-4 Each participating HTP lane needs a standard ZELD address"},
      {job_params(7, {a, a, a}, std::vector<std::string>(17, receipt)), "-1 Too many mana receipts"},
      {job_params(7, {a, a, a}, {std::string(326, 'a')}), "-1 Invalid receipt encoding"},
      {job_params(7, {a, a, a}, {std::string(330, 'a')}), "-1 Invalid receipt encoding"},
      {job_params(7, {a, a, a}, {std::string(327, 'a') + "g"}), "-1 Invalid receipt encoding"},
      // sixteen pass the count; these cannot be settled on a chain this young
      {job_params(7, {a, a, a}, std::vector<std::string>(16, receipt)),
       "-7 No valid HTP template for this mask and tip yet"},
  };
  for (const auto& c : jobs) EXPECT_EQ(error_of(call("get_zeld_mining_job", c.params)), c.error) << c.params;

  // The lists are empty and the masks name no round, so this could pass as an agreement of zero
  // with zero. It has to be refused all the same.
  for (std::uint32_t mask : {0u, 1u, 2u, 4u, 8u})
    EXPECT_EQ(error_of(call("submit_zeld_mining_round",
                            R"({"lane_mask":)" + std::to_string(mask) + R"(,"templates":[],"proofs":[]})")),
              "-1 Expected templates and proofs for every member of the round")
        << mask;
  // Two templates come with a single proof: both lists need one entry for each member.
  EXPECT_EQ(error_of(call("submit_zeld_mining_round",
                          R"({"lane_mask":3,"templates":["00","00"],"proofs":[{"nonce":1,"extra_nonce":""}]})")),
            "-1 Expected templates and proofs for every member of the round");
  const std::string zero = R"({"nonce":0,"extra_nonce":"0000000000000000"})";
  // The counts are right this time, so the request gets past the first check and fails on the
  // empty template.
  EXPECT_EQ(error_of(call("submit_zeld_mining_round",
                          R"({"lane_mask":3,"templates":["", "00"],"proofs":[)" + zero + "," + zero + "]}")),
            "-6 Invalid HTP template or proof encoding");
  // Only genesis is there: none of the requests above added a block.
  EXPECT_EQ(height(), 1u);

  // not ready: a status, not an error
  p2p.synchronized = false;
  EXPECT_STREQ(result(call("get_zeld_mining_job", job_params(3, {a, a, a})))["status"].GetString(), "BUSY");
  // Empty parameters would be an error on a node in sync. BUSY shows that the sync check comes
  // before the parameters are looked at.
  EXPECT_STREQ(result(call("submit_zeld_mining_round", "{}"))["status"].GetString(), "BUSY");
  EXPECT_STREQ(result(call("generateblocks", "{}"))["status"].GetString(), "BUSY");
  p2p.synchronized = true;

  // Changing the network type under the running node reaches the chain checks without a second
  // node. It has to be put back, since the rest of the node was started for regtest.
  cryptonote::core_test_access::network_type(node) = cryptonote::TESTNET;
  EXPECT_EQ(error_of(call("get_zeld_mining_job", job_params(3, {a, a, a}))),
            "-13 This operation requires a ZELD HTP chain");
  EXPECT_EQ(error_of(call("submit_zeld_mining_round", "{}")), "-13 This operation requires a ZELD HTP chain");
  EXPECT_EQ(error_of(call("get_zeld_round", "{}")), "-13 This operation requires a ZELD HTP chain");
  EXPECT_EQ(error_of(call("import_zeld_round", "{}")), "-13 This operation requires a ZELD HTP chain");
  // This command looks at its request before the network, so empty parameters give -1 here where
  // the others give -13.
  EXPECT_EQ(error_of(call("adopt_zeld_branch", "{}")), "-1 Invalid ZELD branch request");
  cryptonote::core_test_access::network_type(node) = cryptonote::MAINNET;
  EXPECT_EQ(error_of(call("generateblocks", R"({"amount_of_blocks":1,"wallet_address":")" + a + "\"}")),
            "-13 Regtest required when generating HTP rounds");
  cryptonote::core_test_access::network_type(node) = cryptonote::FAKECHAIN;
}

// ---- regtest rounds ------------------------------------------------------------

TEST_F(MiningRpcTest, GenerateBlocksAppendsWholeRoundsAndRefusesBadRequestsFirst) {
  const std::string a = payout;
  // Asking for no blocks is not an error: nothing is built, the height stays 0 in the reply and
  // the list is empty.
  const auto zero = ok("generateblocks", R"({"amount_of_blocks":0,"wallet_address":")" + a + "\"}");
  EXPECT_STREQ(zero["status"].GetString(), "OK");
  EXPECT_EQ(zero["height"].GetUint64(), 0u);
  EXPECT_EQ(zero["blocks"].Size(), 0u);

  // A fixed timestamp does not go with two rounds, mask 4 names a single lane, and a payout list
  // needs an entry for all three lanes, not two.
  for (const std::string& params : {R"({"amount_of_blocks":2,"htp_timestamp":5,"wallet_address":")" + a + "\"}",
                                    R"({"amount_of_blocks":1,"htp_lane_mask":4,"wallet_address":")" + a + "\"}",
                                    R"({"amount_of_blocks":1,"htp_lane_addresses":[")" + a + "\",\"" + a + "\"]}"})
    EXPECT_EQ(error_of(call("generateblocks", params)), "-1 Invalid regtest round mask, timestamp, or payout list")
        << params;
  EXPECT_EQ(height(), 1u);

  // mask 7 by default: two rounds, six members
  const auto reply = call("generateblocks", R"({"amount_of_blocks":2,"wallet_address":")" + a + "\"}");
  const auto& r = result(reply);
  ASSERT_TRUE(r.HasMember("blocks")) << text_of(reply);
  ASSERT_EQ(r["blocks"].Size(), 6u);
  // The reply gives the height of the last block, 6, while the chain with genesis counts 7.
  EXPECT_EQ(r["height"].GetUint64(), 6u);
  EXPECT_EQ(height(), 7u);
  for (std::uint64_t k = 1; k <= 6; ++k)
    EXPECT_EQ(r["blocks"][k - 1].GetString(), hex_of(node.get_block_id_by_height(k))) << k;

  // a stored block that is not the tip yields a template, but no round
  const std::string old = hex_of(node.get_block_id_by_height(3));
  EXPECT_EQ(error_of(call("generateblocks",
                          R"({"amount_of_blocks":1,"prev_block":")" + old + R"(","wallet_address":")" + a + "\"}")),
            "-7 Cannot generate and commit HTP round");
  // A bad address is caught before anything is built, so the height below is unchanged.
  EXPECT_EQ(error_of(call("generateblocks", R"({"amount_of_blocks":1,"wallet_address":"nope"})")),
            "-4 Each participating HTP lane needs a standard ZELD address");
  EXPECT_EQ(height(), 7u);
}

// ---- round transport -----------------------------------------------------------

TEST_F(MiningRpcTest, RoundsWalkedOnOneNodeImportIntoAnotherUntilBothTipsMatch) {
  core_rpc_server* b = start_other();
  ASSERT_NE(b, nullptr);
  // The rounds have two, three and two members. With genesis that makes 8 blocks, with rounds
  // starting at heights 1, 3 and 6.
  generate(*server);
  generate(*server, 7);
  generate(*server);
  ASSERT_EQ(height(), 8u);

  // start and previous are the cursor of the walk: the height the next round begins at and the
  // hash of the block just below it. Each reply gives the next pair.
  std::uint64_t start = 1;
  std::string previous = hex_of(node.get_block_id_by_height(0));
  // Three rounds need three passes and a fourth to find the end. The limit of 10 only keeps a
  // cursor that does not move from looping for ever.
  for (int rounds = 0; rounds < 10; ++rounds) {
    const auto reply = call(
        "get_zeld_round", R"({"start_height":)" + std::to_string(start) + R"(,"previous_block":")" + previous + "\"}");
    const auto& r = result(reply);
    ASSERT_STREQ(r["status"].GetString(), "OK") << text_of(reply);
    if (r["blocks"].Size() == 0) {
      // at the tip: nothing more, the request echoed
      EXPECT_EQ(r["next_height"].GetUint64(), start);
      EXPECT_EQ(r["last_block"].GetString(), previous);
      break;
    }
    EXPECT_EQ(r["transactions"].Size(), 0u);
    std::vector<std::string> blocks;
    for (const auto& x : r["blocks"].GetArray()) blocks.push_back(x.GetString());
    const std::string round = R"({"blocks":)" + quoted_list(blocks) + R"(,"transactions":[]})";
    // The bad imports run once, while the second node still has only genesis. They must leave it
    // untouched, because the proper import of the same round follows at once.
    if (rounds == 0) {
      // the importer checks what it is given before the chain manager sees it
      EXPECT_EQ(error_of(call(*b, "import_zeld_round", R"({"blocks":)" + quoted_list({blocks[0]}) + "}")),
                "-1 Import a complete ZELD round with two or three blocks");
      EXPECT_EQ(error_of(call(*b, "import_zeld_round",
                              R"({"blocks":)" + quoted_list({blocks[0], blocks[1], blocks[0], blocks[1]}) + "}")),
                "-1 Import a complete ZELD round with two or three blocks");
      EXPECT_EQ(error_of(call(*b, "import_zeld_round", R"({"blocks":)" + quoted_list({blocks[0], "0g"}) + "}")),
                "-6 Invalid ZELD member block");
      EXPECT_EQ(
          error_of(call(*b, "import_zeld_round", R"({"blocks":)" + quoted_list(blocks) + R"(,"transactions":["00"]})")),
          "-1 Expected every confirmed transaction in the last member");
      // Both blocks are sound and the count is right, so the swapped order gets past the request
      // checks and is rejected by the chain.
      EXPECT_EQ(error_of(call(*b, "import_zeld_round", R"({"blocks":)" + quoted_list({blocks[1], blocks[0]}) + "}")),
                "-7 ZELD round rejected by the local node");
    }
    const auto imported = call(*b, "import_zeld_round", round);
    // The importer hands back the same cursor as the node that gave the round, so a caller can
    // follow either of them.
    EXPECT_EQ(result(imported)["next_height"].GetUint64(), r["next_height"].GetUint64()) << text_of(imported);
    EXPECT_EQ(std::string(result(imported)["last_block"].GetString()), r["last_block"].GetString());
    start = r["next_height"].GetUint64();
    previous = r["last_block"].GetString();
    if (rounds == 0) {
      // A round that is already in cannot go in again, since its parent is no longer the top.
      EXPECT_EQ(error_of(call(*b, "import_zeld_round", round)), "-7 ZELD round rejected by the local node");
    }
  }
  EXPECT_EQ(start, 8u);
  EXPECT_EQ(other.get_current_blockchain_height(), 8u);
  EXPECT_EQ(other.get_block_id_by_height(7), node.get_block_id_by_height(7));

  const std::string genesis = hex_of(node.get_block_id_by_height(0));
  const std::string tip = hex_of(node.get_block_id_by_height(7));
  // A valid start is at least 1 and comes with a hash of 64 digits; cutting two off leaves 62. The
  // hash must also be the block right below the start: genesis does not fit start 2, and for start
  // 9 the node would need a block at height 8.
  struct get_case {
    std::string params;
    std::string error;
  } cases[] = {
      {R"({"start_height":0,"previous_block":")" + genesis + "\"}", "-1 Invalid ZELD round start or previous hash"},
      {R"({"start_height":1,"previous_block":")" + genesis.substr(2) + "\"}",
       "-1 Invalid ZELD round start or previous hash"},
      {R"({"start_height":2,"previous_block":")" + genesis + "\"}",
       "-1 ZELD peer does not have the requested previous block"},
      {R"({"start_height":9,"previous_block":")" + tip + "\"}",
       "-1 ZELD peer does not have the requested previous block"},
      // height 2 is the second member of the first round
      {R"({"start_height":2,"previous_block":")" + hex_of(node.get_block_id_by_height(1)) + "\"}",
       "-1 Requested height does not start a closed ZELD round"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call("get_zeld_round", c.params)), c.error) << c.params;
}

TEST_F(MiningRpcTest, AHeavierBranchIsAdoptedAndMalformedBranchesAreNot) {
  core_rpc_server* b = start_other();
  ASSERT_NE(b, nullptr);
  // the same clock for both chains: B's two rounds against A's one
  generate(*server);
  // Turning the clock back by one spacing makes the first round on B carry the same time as the
  // one on A. The second B round then gives that branch the greater weight, 5 blocks against 3.
  clock -= two_lane_spacing;
  generate(*b);
  generate(*b);
  ASSERT_EQ(height(), 3u);
  ASSERT_EQ(other.get_current_blockchain_height(), 5u);

  std::string rounds = "[";
  std::string previous = hex_of(other.get_block_id_by_height(0));
  // Both rounds on B have two members, so they start at heights 1 and 3.
  for (std::uint64_t start : {1u, 3u}) {
    const auto reply =
        call(*b, "get_zeld_round",
             R"({"start_height":)" + std::to_string(start) + R"(,"previous_block":")" + previous + "\"}");
    const auto& r = result(reply);
    std::vector<std::string> blocks;
    for (const auto& x : r["blocks"].GetArray()) blocks.push_back(x.GetString());
    // Each round is packed in the form that import_zeld_round takes too, blocks and transactions,
    // and the rounds stand in chain order.
    rounds += (start == 1 ? "" : ",") + std::string(R"({"blocks":)") + quoted_list(blocks) + R"(,"transactions":[]})";
    previous = r["last_block"].GetString();
  }
  rounds += "]";
  const std::string a_tip = hex_of(node.get_block_id_by_height(2));
  const std::string b_tip = hex_of(other.get_block_id_by_height(4));
  // The caller names the top block it believes the node has and the one the rounds should lead to.
  // The node can then turn down a branch that was prepared against another state.
  auto adopt = [&](const std::string& expected, const std::string& candidate, const std::string& list) {
    return call("adopt_zeld_branch", R"({"expected_tip":")" + expected + R"(","candidate_tip":")" + candidate +
                                         R"(","rounds":)" + list + "}");
  };

  std::string many = "[";
  for (int i = 0; i < 513; ++i) many += i ? ",{}" : "{}";
  many += "]";
  // 513 rounds fail the request checks; 512 pass them and fail on the first round's content
  EXPECT_EQ(error_of(adopt(a_tip, b_tip, many)), "-1 Invalid ZELD branch request");
  // The text ends in ,{}] so cutting three characters, starting four from the end, removes the
  // last element and keeps the bracket. That leaves 512 rounds.
  many.erase(many.size() - 4, 3);
  EXPECT_EQ(error_of(adopt(a_tip, b_tip, many)), "-1 Import a complete ZELD round with two or three blocks");
  EXPECT_EQ(error_of(adopt(a_tip, b_tip, "[]")), "-1 Invalid ZELD branch request");
  // One hash has 63 digits and the next 65: both have to be exactly 64, whichever of the two it
  // is.
  EXPECT_EQ(error_of(adopt(a_tip.substr(1), b_tip, rounds)), "-1 Invalid ZELD branch request");
  EXPECT_EQ(error_of(adopt(a_tip, b_tip + "0", rounds)), "-1 Invalid ZELD branch request");
  // The rounds lead to B's tip, so naming A's own tip as the candidate does not match what they
  // build.
  EXPECT_EQ(error_of(adopt(a_tip, a_tip, rounds)), "-7 ZELD branch was not adopted");
  EXPECT_EQ(error_of(adopt(b_tip, b_tip, rounds)), "-7 ZELD branch was not adopted") << "the tip is not B's";
  // After all the failed attempts the node still stands on its own branch.
  EXPECT_EQ(hex_of(node.get_block_id_by_height(2)), a_tip);

  const auto reply = adopt(a_tip, b_tip, rounds);
  const auto& r = result(reply);
  ASSERT_TRUE(r.HasMember("next_height")) << text_of(reply);
  // The adopted branch ends at height 4, so the next round would start at 5. The node's own round
  // at heights 1 and 2 has been replaced.
  EXPECT_EQ(r["next_height"].GetUint64(), 5u);
  EXPECT_EQ(r["last_block"].GetString(), b_tip);
  EXPECT_EQ(height(), 5u);
  EXPECT_EQ(hex_of(node.get_block_id_by_height(4)), b_tip);
}

// The budget is counted in hex digits, two for each byte. A blob that fits is added as hex and
// paid for, and one that does not fit leaves both the budget and the list alone.
TEST(MiningRpcBudget, ABlobFitsWhileItsHexFitsTheRemainingBudget) {
  using cryptonote::rpc_mining::serialize_zeld_round_blob;
  std::vector<std::string> out;
  std::uint64_t budget = 9;
  EXPECT_TRUE(serialize_zeld_round_blob("\x01\x02\x03\x04", budget, out));  // 4 <= 9 / 2
  EXPECT_EQ(budget, 1u);
  EXPECT_EQ(out, std::vector<std::string>{"01020304"});
  // One digit is left and a single byte needs two: 1 / 2 is 0, and 1 <= 0 does not hold.
  EXPECT_FALSE(serialize_zeld_round_blob("\xff", budget, out));
  EXPECT_EQ(budget, 1u);
  EXPECT_EQ(out.size(), 1u);
  // An empty blob costs nothing and still fits.
  EXPECT_TRUE(serialize_zeld_round_blob("", budget, out));

  budget = cryptonote::rpc_mining::htp_hex_budget;
  // Exactly half the budget in bytes uses it up to the last digit, so the limit itself is
  // included.
  EXPECT_TRUE(serialize_zeld_round_blob(std::string(cryptonote::rpc_mining::htp_hex_budget / 2, 'x'), budget, out));
  EXPECT_EQ(budget, 0u);

  // Request text is counted by the character, not by the byte it decodes to: five characters take
  // all of 5, and then even one more is too much.
  std::uint64_t request_budget = 5;
  EXPECT_TRUE(cryptonote::rpc_mining::take_request_text("abcde", request_budget));
  EXPECT_FALSE(cryptonote::rpc_mining::take_request_text("a", request_budget));
}

TEST(MiningRpcLanes, OnlyMasksOfTwoOrThreeLanesNameARound) {
  using cryptonote::rpc_mining::zeld_mining_lanes;
  // The index into this table is the mask. Mask 5 is binary 101 and gives lanes 0 and 2; single
  // bits give nothing, and neither does 8, whose bit stands for no lane.
  const std::vector<std::vector<std::uint32_t>> expected = {{}, {}, {}, {0, 1}, {}, {0, 2}, {1, 2}, {0, 1, 2}, {}};
  for (std::uint32_t mask = 0; mask < expected.size(); ++mask) EXPECT_EQ(zeld_mining_lanes(mask), expected[mask]);
  EXPECT_TRUE(zeld_mining_lanes(0xffffffffu).empty());
  // 15 holds all three lanes and one bit more. The extra bit voids the mask instead of being
  // ignored.
  EXPECT_TRUE(zeld_mining_lanes(15).empty());
}

// ---- block templates and block submission ---------------------------------------

TEST(MiningRpcMemmem, FindsTheFirstWholeMatchAndReadsZeroAsNone) {
  const std::string buf = "abcabd\0xy";
  // 0 stands for no match, so a needle found at the very start reads the same as one not found, as
  // the abc in abc case shows. The first case needs the search to go on after the near match at 2.
  // The strings with a zero byte are built with their length, since a plain literal would end
  // there.
  struct {
    std::string hay, needle;
    std::size_t at;
  } cases[] = {
      {"xxabcabd", "abd", 5},
      {"xxabcabd", "abc", 2},
      {"xxabcabd", "", 0},
      {"ab", "abc", 0},
      {"xxabcabd", "abe", 0},
      {"abc", "abc", 0},
      {std::string("x\0y", 3), std::string("\0y", 2), 1},
      {"xxab", "ab", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cryptonote::slow_memmem(c.hay.data(), c.hay.size(), c.needle.data(), c.needle.size()), c.at)
        << c.hay << "/" << c.needle;
}

TEST_F(MiningRpcTest, BlockTemplatesReserveRoomOrCarryTheGivenNonce) {
  const std::string a = payout;
  // The extra text goes in after the address, so it has to begin with a comma or be empty.
  auto tmpl = [&](const std::string& extra) {
    return call("get_block_template", R"({"wallet_address":")" + a + "\"" + extra + "}");
  };
  auto blob_of = [](const rapidjson::Value& r) {
    std::string blob;
    EXPECT_TRUE(tesso::from_hex::to_string(blob, r["blocktemplate_blob"].GetString()));
    return blob;
  };

  const auto full_reply = tmpl(R"(,"reserve_size":255)");
  const auto& full = result(full_reply);
  ASSERT_TRUE(full.HasMember("blocktemplate_blob")) << text_of(full_reply);
  const std::string blob = blob_of(full);
  const cryptonote::block b = block_of(full["blocktemplate_blob"].GetString());
  const crypto::public_key key = cryptonote::get_tx_pub_key_from_extra(b.miner_tx);
  // The public key is looked up by its 32 raw bytes. It gives a fixed point in the blob from which
  // the reserved space can be measured without parsing the extra field by hand.
  const std::size_t key_at = blob.find(std::string(reinterpret_cast<const char*>(&key), 32));
  ASSERT_NE(key_at, std::string::npos);
  const std::uint64_t offset = full["reserved_offset"].GetUint64();
  // tag, then a two-byte varint length for 255 bytes
  EXPECT_EQ(offset, key_at + 35);
  // The tag is 02. The length 255 is a varint of two bytes: the low seven bits, 127, with the
  // continuation bit give ff, and the remaining 1 x 128 gives 01. With the 32 bytes of the key
  // that makes the offset of 35.
  EXPECT_EQ(blob.substr(key_at + 32, 3), "\x02\xff\x01");
  // The reserved room is all zeros and sits where the offset says, so a miner can write its own
  // bytes there without changing the blob's length.
  EXPECT_EQ(blob.substr(offset, 255), std::string(255, '\0'));
  EXPECT_EQ(full["height"].GetUint64(), 1u);
  EXPECT_EQ(full["prev_hash"].GetString(), hex_of(node.get_block_id_by_height(0)));
  EXPECT_EQ(full["blockhashing_blob"].GetString(), hex_of(cryptonote::get_block_hashing_blob(b)));
  EXPECT_EQ(full["expected_reward"].GetUint64(), htp::subsidy(1));
  // The expected text is built digit by digit from the plain difficulty: the lowest digit is taken
  // off and put in front, so 26 gives 0x1a. It has no leading zeros, and a difficulty of 0 would
  // be 0x0.
  EXPECT_STREQ(full["wide_difficulty"].GetString(), ("0x" +
                                                     [&] {
                                                       std::string hex;
                                                       for (std::uint64_t d = full["difficulty"].GetUint64(); d != 0;
                                                            d /= 16)
                                                         hex.insert(hex.begin(), "0123456789abcdef"[d % 16]);
                                                       return hex.empty() ? std::string("0") : hex;
                                                     }())
                                                        .c_str());
  // version 16 has a seed; near the start both seeds are the genesis block
  EXPECT_EQ(full["seed_hash"].GetString(), hex_of(node.get_block_id_by_height(0)));
  // The field may be absent or empty; both mean that no change of seed is near.
  EXPECT_FALSE(full.HasMember("next_seed_hash") && std::strlen(full["next_seed_hash"].GetString()) != 0);

  const auto nonce_reply = tmpl(R"(,"extra_nonce":"c0ffee")");
  const auto& with_nonce = result(nonce_reply);
  ASSERT_TRUE(with_nonce.HasMember("blocktemplate_blob")) << text_of(nonce_reply);
  const std::string nonce_blob = blob_of(with_nonce);
  const std::uint64_t nonce_at = with_nonce["reserved_offset"].GetUint64();
  const crypto::public_key nonce_key =
      cryptonote::get_tx_pub_key_from_extra(block_of(with_nonce["blocktemplate_blob"].GetString()).miner_tx);
  // Three bytes need only a single length byte, so two bytes stand between the key and the nonce.
  // The key starts 32 + 2 = 34 bytes before the offset.
  EXPECT_EQ(nonce_blob.substr(nonce_at - 34, 32), std::string(reinterpret_cast<const char*>(&nonce_key), 32));
  // The tag 02, the length 03, then the three nonce bytes as given.
  EXPECT_EQ(nonce_blob.substr(nonce_at - 2, 5), "\x02\x03\xc0\xff\xee");
  // With neither room nor nonce there is nothing to point at, and the offset is 0.
  EXPECT_EQ(result(tmpl(""))["reserved_offset"].GetUint64(), 0u);
  // 510 digits are 255 bytes, the most a nonce may have. 511 is refused in the table below.
  EXPECT_EQ(result(tmpl(R"(,"extra_nonce":")" + std::string(510, 'a') + "\""))["status"].GetString(),
            std::string("OK"));

  const std::string tip = hex_of(node.get_block_id_by_height(0));
  // Some cases hold two mistakes at once to pin which one is reported. A parent of 63 or 65 digits
  // is invalid as text, while 64 ones are well formed but name no block, so that fails only when
  // the template is built.
  struct {
    std::string params, error;
  } cases[] = {
      {R"({"wallet_address":")" + a + R"(","reserve_size":256})", "-3 Too big reserved size, maximum 255"},
      {R"({"wallet_address":")" + a + R"(","reserve_size":1,"extra_nonce":"00"})",
       "-1 Cannot specify both a reserve_size and an extra_nonce"},
      // the nonce's length is tested before the address, its digits after
      {R"({"wallet_address":"bad","extra_nonce":")" + std::string(511, 'a') + "\"}",
       "-3 Too big extra_nonce size, maximum 510 hex chars"},
      {R"({"wallet_address":"bad","extra_nonce":"abc"})", "-4 Failed to parse wallet address"},
      {R"({"wallet_address":")" + a + R"(","extra_nonce":"abc"})", "-1 Parameter extra_nonce should be a hex string"},
      {R"({"wallet_address":""})", "-4 Failed to parse wallet address"},
      {R"({"wallet_address":")" + fresh_address(cryptonote::TESTNET) + "\"}", "-4 Failed to parse wallet address"},
      {R"({"wallet_address":")" + fresh_address(cryptonote::FAKECHAIN, true) + "\"}",
       "-12 Mining to subaddress is not supported yet"},
      {R"({"wallet_address":")" + a + R"(","prev_block":")" + tip.substr(1) + "\"}", "-5 Invalid prev_block"},
      {R"({"wallet_address":")" + a + R"(","prev_block":")" + tip + "0\"}", "-5 Invalid prev_block"},
      {R"({"wallet_address":")" + a + R"(","prev_block":")" + std::string(64, '1') + "\"}",
       "-5 Internal error: failed to create block template"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call("getblocktemplate", c.params)), c.error) << c.params;

  p2p.synchronized = false;
  // A direct request for a template reports a node out of sync as an error, whereas the job
  // request turns the same state into a status.
  EXPECT_EQ(error_of(tmpl("")), "-9 Core is busy");
  // job building passes the template's refusal through
  EXPECT_STREQ(result(call("get_zeld_mining_job", job_params(3, {a, a, a})))["status"].GetString(), "BUSY");
}

TEST_F(MiningRpcTest, SingleBlocksAreForOtherNetworksAndForwardingNodesRefuseSubmission) {
  // On a network without HTP rounds submit_block takes one ordinary block, so the count rules are
  // the reverse of those for a round: two blobs are wrong here.
  cryptonote::core_test_access::network_type(node) = cryptonote::TESTNET;
  EXPECT_EQ(error_of(call("submit_block", R"(["00","00"])")), "-1 Wrong param");
  EXPECT_EQ(error_of(call("submit_block", R"([])")), "-1 Wrong param");
  // The first text is not hex. The one after it decodes but is not a block, and both get the same
  // answer.
  EXPECT_EQ(error_of(call("submit_block", R"(["0g"])")), "-6 Wrong block blob");
  EXPECT_EQ(error_of(call("submit_block", R"(["0000"])")), "-6 Wrong block blob");
  // one the chain holds already is taken as found, and named
  cryptonote::block known;
  // The genesis block serves as a block the node surely has, without any mining.
  ASSERT_TRUE(node.get_block_by_hash(node.get_block_id_by_height(0), known));
  const auto found = call("submit_block", "[\"" + hex_of(cryptonote::block_to_blob(known)) + "\"]");
  EXPECT_STREQ(result(found)["status"].GetString(), "OK");
  EXPECT_EQ(result(found)["block_id"].GetString(), hex_of(cryptonote::get_block_hash(known)));
  cryptonote::core_test_access::network_type(node) = cryptonote::FAKECHAIN;

  p2p.synchronized = false;
  EXPECT_STREQ(result(call("submit_block", R"(["00"])"))["status"].GetString(), "BUSY");
  // The node is still out of sync here, yet the answer changes from BUSY to an error: forwarding
  // to another node is checked before the sync state.
  core_rpc_server_test_access::set_should_use_bootstrap(*server, true);
  EXPECT_EQ(error_of(call("submit_block", R"(["00"])")), "-20 This command is unsupported for bootstrap daemon");
}

// ---- block headers -------------------------------------------------------------

TEST_F(MiningRpcTest, HeadersDescribeMembersAndRefuseWhatIsNotThere) {
  // The two rounds fill heights 1 and 2, then 3 to 5. The top block is therefore a RandomX member,
  // and every lane appears in the chain.
  generate(*server);
  generate(*server, 7);
  ASSERT_EQ(height(), 6u);

  const auto last_reply = ok("get_last_block_header", R"({"fill_pow_hash":true})");
  const auto& last = last_reply["block_header"];
  EXPECT_EQ(last["height"].GetUint64(), 5u);
  EXPECT_EQ(last["depth"].GetUint64(), 0u);
  EXPECT_STREQ(last["htp_algorithm"].GetString(), "randomx");
  EXPECT_STREQ(last["pow_hash"].GetString(), "");
  EXPECT_EQ(last["block_size"].GetUint64(), last["block_weight"].GetUint64());
  EXPECT_EQ(last["hash"].GetString(), hex_of(node.get_block_id_by_height(5)));
  EXPECT_EQ(last["prev_hash"].GetString(), hex_of(node.get_block_id_by_height(4)));
  cryptonote::block top;
  ASSERT_TRUE(node.get_block_by_hash(node.get_block_id_by_height(5), top));
  // The reward is worked out from the stored block by the server's own function, and the remaining
  // fields are compared with the same block.
  EXPECT_EQ(last["reward"].GetUint64(), core_rpc_server::get_block_reward(top));
  EXPECT_EQ(last["miner_tx_hash"].GetString(), hex_of(cryptonote::get_transaction_hash(top.miner_tx)));
  EXPECT_EQ(last["timestamp"].GetUint64(), top.timestamp);
  EXPECT_EQ(last["htp_proof_timestamp"].GetUint64(), htp::block_proof_timestamp(top));
  EXPECT_EQ(std::string(last["wide_cumulative_difficulty"].GetString()).rfind("0x", 0), 0u);

  // the genesis block has no member tag, so it has a proof-of-work hash when one is asked for
  const std::string genesis_id = hex_of(node.get_block_id_by_height(0));
  const auto genesis = ok("get_block_header_by_hash", R"({"hash":")" + genesis_id + R"(","fill_pow_hash":true})");
  const auto& g = genesis["block_header"];
  EXPECT_STREQ(g["htp_algorithm"].GetString(), "");
  // Without a member tag there is no proof time, so the field is left out instead of being sent as
  // 0.
  EXPECT_FALSE(g.HasMember("htp_proof_timestamp"));
  EXPECT_EQ(std::strlen(g["pow_hash"].GetString()), 64u);
  // Depth counts the blocks above: genesis lies under the five members.
  EXPECT_EQ(g["depth"].GetUint64(), 5u);
  // The hash is filled in only on request, since working it out costs a proof-of-work computation.
  const auto plain = ok("get_block_header_by_hash", R"({"hash":")" + genesis_id + "\"}");
  EXPECT_STREQ(plain["block_header"]["pow_hash"].GetString(), "");

  // a restricted caller never gets a proof-of-work hash
  core_rpc_server* restricted = start({}, true);
  ASSERT_NE(restricted, nullptr);
  const auto r = call(*restricted, "get_block_header_by_height", R"({"height":0,"fill_pow_hash":true})");
  EXPECT_STREQ(result(r)["block_header"]["pow_hash"].GetString(), "");
  // Repeating one id is enough, as the limit counts the hashes asked for: 1001 are refused and
  // 1000 are served.
  std::vector<std::string> ids(1001, genesis_id);
  EXPECT_EQ(error_of(call(*restricted, "get_block_header_by_hash", R"({"hashes":)" + quoted_list(ids) + "}")),
            "-19 Too many block headers requested in restricted mode");
  ids.pop_back();
  EXPECT_EQ(
      result(call(*restricted, "get_block_header_by_hash", R"({"hashes":)" + quoted_list(ids) + "}"))["block_headers"]
          .Size(),
      1000u);
  EXPECT_EQ(
      result(call("get_block_header_by_hash",
                  R"({"hashes":)" + quoted_list(std::vector<std::string>(1001, genesis_id)) + "}"))["block_headers"]
          .Size(),
      1001u)
      << "the limit is for restricted callers only";

  // Both ends belong to the range, so 1 to 5 gives five headers.
  const auto range = ok("get_block_headers_range", R"({"start_height":1,"end_height":5})");
  ASSERT_EQ(range["headers"].Size(), 5u);
  // These are the lanes at heights 1 to 5. The first two come from the two-lane round, and the
  // lanes start over at height 3 with the three-lane one.
  const char* lanes[] = {"sha256d", "scrypt", "sha256d", "scrypt", "randomx"};
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_EQ(range["headers"][k]["height"].GetUint64(), k + 1);
    EXPECT_STREQ(range["headers"][k]["htp_algorithm"].GetString(), lanes[k]) << k;
    // The header at index k is at height k + 1, so with the top at 5 its depth is 5 - (k + 1).
    EXPECT_EQ(range["headers"][k]["depth"].GetUint64(), 4 - k);
  }
  EXPECT_EQ(result(call("getblockheadersrange", R"({"start_height":5,"end_height":5})"))["headers"].Size(), 1u);

  const auto block = ok("get_block", R"({"height":5})");
  EXPECT_EQ(block["blob"].GetString(), hex_of(cryptonote::block_to_blob(top)));
  EXPECT_EQ(std::string(block["miner_tx_hash"].GetString()), hex_of(cryptonote::get_transaction_hash(top.miner_tx)));
  EXPECT_EQ(block["tx_hashes"].Size(), 0u);
  EXPECT_NE(std::string(block["json"].GetString()).find("\"miner_tx\""), std::string::npos);
  EXPECT_EQ(result(call("getblock",
                        R"({"hash":")" + hex_of(node.get_block_id_by_height(2)) + "\"}"))["block_header"]["height"]
                .GetUint64(),
            2u);

  const std::string unknown(64, 'e');
  // With the top block at height 5, a range may not end at 6 nor run backwards. In a list of
  // hashes one bad text fails the whole request, and the message names that text.
  struct {
    std::string method, params, error;
  } cases[] = {
      {"get_block_headers_range", R"({"start_height":5,"end_height":4})", "-2 Invalid start/end heights."},
      {"get_block_headers_range", R"({"start_height":0,"end_height":6})", "-2 Invalid start/end heights."},
      {"get_block_header_by_height", R"({"height":6})",
       "-2 Requested block height: 6 greater than current top block height: 5"},
      {"get_block", R"({"height":6})", "-2 Requested block height: 6 greater than current top block height: 5"},
      {"get_block_header_by_hash", R"({"hash":"abc"})",
       "-1 Failed to parse hex representation of block hash. Hex = abc."},
      {"get_block_header_by_hash", R"({"hashes":[")" + genesis_id + R"(","zz"]})",
       "-1 Failed to parse hex representation of block hash. Hex = zz."},
      {"get_block_header_by_hash", R"({"hash":")" + unknown + "\"}",
       "-5 Internal error: can't get block by hash. Hash = " + unknown + "."},
      {"get_block", R"({"hash":")" + unknown + "\"}",
       "-5 Internal error: can't get block by hash. Hash = " + unknown + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.method, c.params)), c.error) << c.method << c.params;

  p2p.synchronized = false;
  // The last header of a node out of sync would be misleading, so it is held back. A header asked
  // for by height is still served.
  EXPECT_STREQ(result(call("get_last_block_header"))["status"].GetString(), "BUSY");
  EXPECT_STREQ(result(call("get_block_header_by_height", R"({"height":1})"))["status"].GetString(), "OK");
}

TEST_F(MiningRpcTest, AnAlternativeBlockReportsItsOwnHeightAndNoDepthPastTheTip) {
  generate(*server);
  ASSERT_EQ(height(), 3u);
  cryptonote::BlockchainDB& db = node.get_blockchain().get_db();
  // copies of the first member at their own coinbase heights, stored as alternative blocks
  auto store_alt = [&](std::uint64_t at) {
    cryptonote::block b;
    EXPECT_TRUE(node.get_block_by_hash(node.get_block_id_by_height(1), b));
    // The changed nonce gives the copy an id of its own, so it is not found as the main-chain
    // block it was made from. It is also looked for in the header below.
    b.nonce = 777;
    boost::get<cryptonote::txin_gen>(b.miner_tx.vin[0]).height = at;
    // Blocks and transactions keep their computed hashes. Without dropping them, the id could
    // still be that of the unchanged block.
    b.miner_tx.invalidate_hashes();
    b.invalidate_hashes();
    const crypto::hash id = cryptonote::get_block_hash(b);
    // The write goes straight into the store within a block write transaction of its own, going
    // round the checks the chain would make on an alternative block.
    db.block_wtxn_start();
    db.add_alt_block(id, cryptonote::alt_block_data_t{at, 1000, 2, 0, 2000}, cryptonote::block_to_blob(b));
    db.block_wtxn_stop();
    return hex_of(id);
  };
  // The main chain has 3 blocks, so height 1 lies under its top and height 7 well past it.
  const std::string below = store_alt(1), above = store_alt(7);

  const auto reply = ok("get_block_header_by_hash", R"({"hashes":)" + quoted_list({below, above}) + "}");
  ASSERT_EQ(reply["block_headers"].Size(), 2u);
  const auto& low = reply["block_headers"][0];
  EXPECT_TRUE(low["orphan_status"].GetBool());
  EXPECT_EQ(low["height"].GetUint64(), 1u);
  // The top is at height 2, one above the block at 1. The depth is counted against the main chain,
  // although the block is not on it.
  EXPECT_EQ(low["depth"].GetUint64(), 1u);
  EXPECT_EQ(low["hash"].GetString(), below);
  EXPECT_EQ(low["nonce"].GetUint(), 777u);
  // at or past the main chain's height a block has no depth, and no stored weight or sum to report
  const auto& high = reply["block_headers"][1];
  EXPECT_TRUE(high["orphan_status"].GetBool());
  EXPECT_EQ(high["height"].GetUint64(), 7u);
  // Subtracting 7 from a top of 2 would wrap around in unsigned arithmetic, hence the plain 0.
  EXPECT_EQ(high["depth"].GetUint64(), 0u);
  EXPECT_EQ(high["block_size"].GetUint64(), 0u);
  EXPECT_FALSE(high.HasMember("block_weight"));
  EXPECT_STREQ(high["wide_cumulative_difficulty"].GetString(), "0x0");
  EXPECT_STREQ(high["wide_difficulty"].GetString(), "0x0");
  EXPECT_TRUE(ok("get_block", R"({"hash":")" + above + "\"}")["block_header"]["orphan_status"].GetBool());
}

TEST_F(MiningRpcTest, OnlyTheLastMemberCarriesThePoolAndItsFees) {
  const std::uint64_t fees = zeld_test::fill_ready_pool(node, 5);
  const std::uint64_t h = height();
  // Asking for a job stores nothing, so the pool and h are the same for both masks. Mask 7 gives
  // three members and mask 6 two, so being last is not tied to one position.
  for (std::uint32_t mask : {7u, 6u}) {
    const auto job = ok("get_zeld_mining_job", job_params(mask, {payout, payout, payout}));
    ASSERT_TRUE(job.HasMember("members")) << mask;
    const std::size_t n = job["members"].Size();
    for (std::size_t i = 0; i < n; ++i) {
      const cryptonote::block b =
          block_of(job["members"][static_cast<rapidjson::SizeType>(i)]["template_blob"].GetString());
      const bool last = i + 1 == n;
      EXPECT_EQ(b.tx_hashes.size(), last ? 5u : 0u) << mask << " member " << i;
      // The fees go to the member that holds the transactions; the others pay the bare subsidy.
      // With five transactions in the pool, the last member has to list all five.
      EXPECT_EQ(b.miner_tx.vout.at(0).amount, htp::subsidy(h + i) + (last ? fees : 0)) << mask << " member " << i;
      EXPECT_EQ(b.miner_tx.unlock_time, h + i + 60);
    }
  }
}

TEST_F(MiningRpcTest, RestrictedCallersGetAtMost1001HeadersOfARange) {
  // plain blocks straight into the store: the range reads them like any other
  cryptonote::BlockchainDB& db = node.get_blockchain().get_db();
  std::uint64_t coins = db.get_block_already_generated_coins(0);
  const std::vector<std::pair<cryptonote::transaction, cryptonote::blobdata>> no_txs;
  // All the blocks are added within one write transaction, which is closed before a server is
  // asked to read them.
  db.block_wtxn_start();
  for (std::uint64_t k = 1; k <= 1001; ++k) {
    cryptonote::block b;
    b.major_version = b.minor_version = 16;
    b.timestamp = clock - 2000 + k;
    // The parent is read from the store each time, so it is the block added in the pass before and
    // the blocks form one chain.
    b.prev_id = db.top_block_hash();
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = k + 60;
    b.miner_tx.vin.push_back(cryptonote::txin_gen{k});
    crypto::public_key key;
    crypto::secret_key sec;
    // A fresh key in every block keeps the miner transactions and their outputs distinct.
    crypto::crypto_ops::generate_keys(key, sec);
    cryptonote::add_tx_pub_key_to_extra(b.miner_tx, key);
    cryptonote::tx_out out;
    out.amount = 1000;
    out.target = cryptonote::txout_to_tagged_key(key, crypto::view_tag{});
    b.miner_tx.vout.push_back(out);
    // The store expects the running total of coins, not the reward of a single block, so the sum
    // starts from genesis and grows with each subsidy.
    coins += htp::subsidy(k);
    // Weight 100 and cumulative difficulty k + 1 are simple numbers to find again: the last block,
    // with k = 1001, has to report 1002.
    db.add_block({b, cryptonote::block_to_blob(b)}, 100, 100, cryptonote::difficulty_type(k + 1), coins, no_txs);
  }
  db.block_wtxn_stop();
  ASSERT_EQ(height(), 1002u);

  core_rpc_server* restricted = start({}, true);
  ASSERT_NE(restricted, nullptr);
  // Both ends count, so 0 to 1000 is 1001 headers, exactly the limit. One more height is refused.
  const auto most = ok(*restricted, "get_block_headers_range", R"({"start_height":0,"end_height":1000})");
  EXPECT_EQ(most["headers"].Size(), 1001u);
  EXPECT_EQ(error_of(call(*restricted, "get_block_headers_range", R"({"start_height":0,"end_height":1001})")),
            "-19 Too many block headers requested.");
  // The unrestricted server gives all 1002, and index 1001 is the top block with depth 0.
  const auto all = ok("get_block_headers_range", R"({"start_height":0,"end_height":1001})");
  ASSERT_EQ(all["headers"].Size(), 1002u);
  EXPECT_EQ(all["headers"][1001]["depth"].GetUint64(), 0u);
  EXPECT_EQ(all["headers"][1001]["block_weight"].GetUint64(), 100u);
  EXPECT_EQ(all["headers"][1001]["cumulative_difficulty"].GetUint64(), 1002u);
  EXPECT_STREQ(all["headers"][1001]["htp_algorithm"].GetString(), "") << "no member tag";
}

// The blocks are the templates of a job, without proofs. That is enough here, since the
// transaction data is compared before any proof is looked at.
TEST_F(MiningRpcTest, AnImportedRoundBringsEveryTransactionOfItsLastMemberInOrder) {
  zeld_test::fill_ready_pool(node, 3);
  const auto job = ok("get_zeld_mining_job", job_params(3, {payout, payout, payout}));
  ASSERT_TRUE(job.HasMember("members"));
  const std::vector<std::string> blocks = {job["members"][0]["template_blob"].GetString(),
                                           job["members"][1]["template_blob"].GetString()};
  const cryptonote::block last = block_of(blocks[1]);
  ASSERT_EQ(last.tx_hashes.size(), 3u);
  std::vector<std::string> txs;
  for (const crypto::hash& id : last.tx_hashes) {
    // The guard locks the chain while the blob is read from the pool, and it is released after
    // each transaction.
    const cryptonote::Blockchain::guard chain_guard(node.get_blockchain());
    txs.push_back(hex_of(node.get_blockchain().get_txpool_tx_blob(id, cryptonote::relay_category::all)));
  }

  auto import = [&](const std::vector<std::string>& t) {
    return error_of(call("import_zeld_round",
                         R"({"blocks":)" + quoted_list(blocks) + R"(,"transactions":)" + quoted_list(t) + "}"));
  };
  const std::string mismatch = "-1 ZELD transaction data does not match the last member";
  // Two transactions for three hashes fail on the count, before any content is compared.
  EXPECT_EQ(import({txs[0], txs[1]}), "-1 Expected every confirmed transaction in the last member");
  // The count is right in the cases from here on, and each fails on content: swapped, repeated,
  // empty, an odd number of digits, and a byte that is no transaction. The transactions have to
  // match the last member's hashes position by position.
  EXPECT_EQ(import({txs[1], txs[0], txs[2]}), mismatch);
  EXPECT_EQ(import({txs[0], txs[0], txs[2]}), mismatch);
  EXPECT_EQ(import({txs[0], txs[1], ""}), mismatch);
  EXPECT_EQ(import({txs[0], txs[1], txs[2] + "0"}), mismatch);
  EXPECT_EQ(import({txs[0], txs[1], "00"}), mismatch);
  // well formed and in order, the round reaches the chain manager, which finds it unsolved
  EXPECT_EQ(import(txs), "-7 ZELD round rejected by the local node");
  EXPECT_EQ(height(), 1u);
}

// ---- mana receipts -------------------------------------------------------------

// Regtest rounds keep the RandomX lane near its starting difficulty, far below the
// network's gate: the test lowers the gate to the median its own chain reached.
struct gate_threshold {
  // The setting is global to the process. Tied to a scope, it goes back to 0 even when a failed
  // ASSERT returns from the test early, so later tests do not run with the lowered gate.
  explicit gate_threshold(std::uint64_t t) { htp::detail::set_gate_threshold_for_tests(t); }
  ~gate_threshold() { htp::detail::set_gate_threshold_for_tests(0); }
};

// A receipt proves about `units` RandomX light hashes, and the network prices an atomic unit at
// 2,600 of them: minutes of grinding on a loaded machine. The test prices it lower.
struct unit_price {
  explicit unit_price(std::uint64_t units) { htp::detail::set_unit_price_for_tests(units); }
  ~unit_price() { htp::detail::set_unit_price_for_tests(0); }
};

// The nonce of a receipt for `units`, ground on the portable template as the job's miner does.
std::uint32_t mine_receipt(const crypto::hash& anchor, const crypto::hash& digest, const crypto::hash& seed,
                           std::uint64_t t, std::uint64_t units) {
  // A hash is an even draw from 2^256 values, so a target of 2^256 / units - 1 is met about once
  // in units tries. With 16 units that takes about 16 hashes.
  const htp::detail::lane_target target = htp::detail::make_lane_target((htp::detail::uint512_t(1) << 256) / units - 1);
  std::atomic<bool> found{false};
  std::atomic<std::uint32_t> answer{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0 when the number is not known. The clamp gives at least two
  // threads and at most eight.
  const std::uint32_t stride = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  // Thread number first tries first, first + stride, first + 2 x stride and so on, so no two
  // threads try the same nonce. With a stride of 4, thread 1 takes 1, 5, 9.
  for (std::uint32_t first = 0; first < stride; ++first)
    threads.emplace_back([&, first] {
      // Each thread prepares its own work state, as hashing with it is not meant to be shared
      // between them.
      htp::detail::lane_work work =
          htp::detail::make_lane_work(2, htp::detail::Proof{t, first, 0}, target, anchor, digest, seed);
      // The loop ends on the first find by any thread, or at a million. The exchange lets only one
      // thread, the first to set the flag, write its nonce.
      for (std::uint32_t n = first; n < 1000000 && !found; n += stride)
        if (htp::detail::meets_target(htp::detail::proof_hash(work, n), target) && !found.exchange(true)) answer = n;
    });
  // found is set before answer is written, so the nonce may be read only after all threads have
  // ended.
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(found) << "no receipt proof";
  return answer;
}

TEST_F(MiningRpcTest, AMinedReceiptIsTakenInAndPaidInTheNextRoundOnceTheGateOpens) {
  // 144 blocks in rounds 180 s apart, ending behind the real clock, which binding and receipt checks use:
  // two-lane rounds first, then twelve three-lane ones, whose RandomX members fill the gate's window.
  clock = static_cast<std::uint64_t>(std::time(nullptr)) - 67 * two_lane_spacing - 600;
  // 54 rounds of two are 108 blocks and 12 rounds of three are 36, together 144 and 145 with
  // genesis. The 66 steps leave the clock 780 s behind the real one, and the next round's step
  // makes that 600 s.
  for (int r = 0; r < 54; ++r) ASSERT_EQ(generate(*server, 3).size(), 2u) << r;
  for (int r = 0; r < 12; ++r) ASSERT_EQ(generate(*server, 7).size(), 3u) << r;
  ASSERT_EQ(height(), 145u);
  const crypto::hash tip = node.get_block_id_by_height(144);
  const crypto::hash genesis = node.get_block_id_by_height(0);

  // Past the mana start with eleven RandomX samples, the median alone keeps the gate shut.
  const auto closed = ok("get_zeld_mana_gate");
  // Eleven of the twelve RandomX members count as samples at this point.
  EXPECT_EQ(closed["samples"].GetUint(), 11u);
  EXPECT_FALSE(closed["open"].GetBool());
  const std::uint64_t median = std::stoull(closed["difficulty"].GetString());
  // If the median already reached the network's gate, lowering the gate would show nothing.
  ASSERT_LT(median, htp::detail::gate_min_difficulty);
  // The threshold is set to exactly the median, so the gate opens at equality. It stays lowered
  // until the end of the test.
  const gate_threshold lowered(median);
  const auto open = ok("get_zeld_mana_gate");
  EXPECT_TRUE(open["open"].GetBool());
  EXPECT_EQ(open["cycle_used"].GetUint64(), 0u);
  // Without released mana there would be nothing to pay the receipt from, and the later steps
  // would fail for another reason.
  ASSERT_GT(open["released"].GetUint64(), 0u);

  // The next round's RandomX template is bound to a job for one atomic unit's worth of units.
  const std::uint64_t units = 16;
  // With the price set to the same 16 units, the receipt is worth 16 / 16 = 1 atomic unit, the
  // amount expected in the payout.
  const unit_price price(units);
  clock += two_lane_spacing;
  pin_clock(clock);
  // The payee's secret view key is kept, because the end of the test uses it to find the payout as
  // a wallet would.
  cryptonote::account_public_address payee{};
  crypto::secret_key spend_sec, view_sec;
  crypto::crypto_ops::generate_keys(payee.spend_public_key, spend_sec);
  crypto::crypto_ops::generate_keys(payee.view_public_key, view_sec);
  const std::string payee_text = cryptonote::get_account_address_as_str(cryptonote::FAKECHAIN, false, payee);
  const auto job = ok("get_zeld_mining_job", job_params(7, {payout, payout, payout}));
  ASSERT_TRUE(job.HasMember("members"));
  // Binding ties the template of the RandomX member, index 2 of the job, to the payee, the units
  // and a salt. What comes back is the prefix of a receipt and the digest its proof has to be
  // ground on.
  const auto bound = ok(
      "zeld_mana", R"({"action":"bind","block_blob":")" + std::string(job["members"][2]["template_blob"].GetString()) +
                       R"(","address":")" + payee_text + R"(","units":)" + std::to_string(units) + R"(,"salt":5})");
  ASSERT_STREQ(bound["state"].GetString(), "bound");
  std::string prefix;
  ASSERT_TRUE(tesso::from_hex::to_string(prefix, bound["prefix"].GetString()));
  // The prefix has 160 bytes, and the four bytes of the nonce complete the receipt to 164, or 328
  // hex digits.
  ASSERT_EQ(prefix.size(), 160u);
  const cryptonote::block portable = block_of(bound["portable_template"].GetString());
  // The bound template still stands on the same parent and time, which is why tip and clock can go
  // into the proof below.
  EXPECT_EQ(portable.prev_id, tip);
  EXPECT_EQ(portable.timestamp, clock);

  std::string receipt = prefix;
  const std::uint32_t nonce = mine_receipt(tip, hash_of(bound["digest"].GetString()), genesis, clock, units);
  // The nonce follows with its low byte first. Any other order would name a different nonce, and
  // the proof would not hold.
  for (int i = 0; i < 4; ++i) receipt.push_back(static_cast<char>(nonce >> (8 * i)));
  const std::string receipt_hex = hex_of(receipt);
  // The claim id is the hash of the whole receipt, nonce included.
  const std::string claim = hex_of(crypto::cn_fast_hash(receipt.data(), receipt.size()));
  auto mana = [&](const char* action) {
    return ok("zeld_mana", R"({"action":")" + std::string(action) + R"(","receipt":")" + receipt_hex + "\"}");
  };
  // Checking does not take the receipt in: the first submit after it still gets pending, and only
  // the second submit is a duplicate.
  const auto checked = mana("check");
  EXPECT_STREQ(checked["state"].GetString(), "pending");
  EXPECT_EQ(checked["digest"].GetString(), claim);
  EXPECT_STREQ(mana("submit")["state"].GetString(), "pending");
  EXPECT_STREQ(mana("submit")["state"].GetString(), "duplicate");
  // The same receipt with a nonce whose proof fails is refused.
  const htp::detail::lane_target target = htp::detail::make_lane_target((htp::detail::uint512_t(1) << 256) / units - 1);
  // About one nonce in 16 would be good as well, so the next one cannot simply be assumed to be
  // bad. The loop goes on until one misses the target.
  std::uint32_t bad = nonce + 1;
  while (htp::detail::meets_target(htp::detail::proof_hash(2, htp::detail::Proof{clock, bad, 0}, target, tip,
                                                           hash_of(bound["digest"].GetString()), genesis),
                                   target))
    ++bad;
  std::string wrong = prefix;
  for (int i = 0; i < 4; ++i) wrong.push_back(static_cast<char>(bad >> (8 * i)));
  EXPECT_EQ(error_of(call("zeld_mana", R"({"action":"check","receipt":")" + hex_of(wrong) + "\"}")),
            "-1 Invalid or expired ZELD RandomX receipt");

  // The job of the round that settles it: the first member carries the receipt and the payout.
  const auto settling = ok("get_zeld_mining_job", job_params(7, {payout, payout, payout}, {receipt_hex}));
  ASSERT_TRUE(settling.HasMember("members"));
  // Checked on the job too, so a refused round tells a job built without the payout from a chain
  // that derives a different one.
  const cryptonote::block offered = block_of(settling["members"][0]["template_blob"].GetString());
  ASSERT_EQ(offered.miner_tx.vout.size(), 2u) << "the job's first member carries no payout";
  ASSERT_EQ(cryptonote::get_additional_tx_pub_keys_from_extra(offered.miner_tx).size(), 2u);
  // The pointer form of boost::get gives null for another output type instead of throwing, so a
  // wrong type fails the check on the next line. The pointer leads into offered, which lives to
  // the end of the test.
  const auto* offered_out = boost::get<cryptonote::txout_to_tagged_key>(&offered.miner_tx.vout[1].target);
  ASSERT_NE(offered_out, nullptr);
  const auto reply = call("submit_zeld_mining_round", submit_params(7, solve(settling)));
  ASSERT_TRUE(result(reply).HasMember("blocks")) << "the job carried the payout: " << text_of(reply);
  // 145 blocks and the three members of the settling round make 148.
  ASSERT_EQ(height(), 148u);

  cryptonote::block first;
  // The first member of the settling round stands at height 145, the height of the chain before
  // it.
  ASSERT_TRUE(node.get_block_by_hash(node.get_block_id_by_height(145), first));
  ASSERT_EQ(first.miner_tx.vout.size(), 2u);
  EXPECT_EQ(first.miner_tx.vout[0].amount, htp::subsidy(145)) << "the member's own reward is untouched";
  EXPECT_EQ(first.miner_tx.vout[1].amount, units / htp::detail::unit_price());
  EXPECT_EQ(htp::verified_mana_amount(first), 1u);
  std::vector<std::string> receipts;
  // The claims are collected as raw bytes, so they are compared with receipt and not with its hex
  // form.
  ASSERT_TRUE(htp::detail::collect_claims(first, receipts));
  EXPECT_EQ(receipts, std::vector<std::string>{receipt});
  // The payee's keys find the output: its own transaction key sits second among the additional keys.
  const std::vector<crypto::public_key> keys = cryptonote::get_additional_tx_pub_keys_from_extra(first.miner_tx);
  ASSERT_EQ(keys.size(), 2u);
  // The first additional key repeats the member's own transaction key, so that the position of a
  // key in the list equals the index of its output.
  EXPECT_EQ(keys[0], cryptonote::get_tx_pub_key_from_extra(first.miner_tx));
  crypto::key_derivation derivation;
  // The steps of a wallet scan: the second key and the secret view key give a derivation, and that
  // with output index 1 and the public spend key gives the one-time key. If it equals the stored
  // key, the payee can find the payout.
  ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(keys[1], view_sec, derivation));
  crypto::public_key expected;
  ASSERT_TRUE(crypto::crypto_ops::derive_public_key(derivation, 1, payee.spend_public_key, expected));
  crypto::view_tag tag;
  crypto::crypto_ops::derive_view_tag(derivation, 1, tag);
  const auto& out = boost::get<cryptonote::txout_to_tagged_key>(first.miner_tx.vout[1].target);
  EXPECT_EQ(out.key, expected);
  EXPECT_EQ(out.view_tag, tag);
  EXPECT_EQ(out.key, offered_out->key) << "the chain keeps the payout the job offered";

  // Paid once: the receipt is confirmed and the month's and cycle's use counts it.
  EXPECT_STREQ(mana("check")["state"].GetString(), "confirmed");
  const auto after = ok("get_zeld_mana_gate");
  EXPECT_TRUE(after["open"].GetBool());
  // The month and the cycle each count the one atomic unit paid. The amount released is the same
  // as before the payout, since paying uses mana but does not release any.
  EXPECT_EQ(after["month_used"].GetUint64(), 1u);
  EXPECT_EQ(after["cycle_used"].GetUint64(), 1u);
  EXPECT_EQ(after["released"].GetUint64(), open["released"].GetUint64());
}

// A chain whose store cannot be read: its reads of the coins generated fail
// as a read transaction that cannot be opened fails.
struct unreadable_store : zeld_test::test_store {
  // Only this read can fail, and only while the flag is set; everything else goes to the ordinary
  // test store.
  uint64_t get_block_already_generated_coins(const uint64_t& height) const override {
    if (fail_reads)
      throw cryptonote::DB_ERROR_TXN_START("Failed to create a read transaction for the db: MDB_READERS_FULL");
    return test_store::get_block_already_generated_coins(height);
  }
  // The flag is atomic because the test thread sets it while a server thread reads it.
  std::atomic<bool> fail_reads{false};
};

class UnreadableStoreRpcTest : public chain_rpc_test::ChainRpcTest {
 protected:
  // The fixture gets the new store, and the test keeps a second, typed pointer to it just to reach
  // the flag. Nothing in this class deletes it.
  zeld_test::test_store* make_store() override { return unreadable = new unreadable_store; }
  unreadable_store* unreadable = nullptr;
};

// A job on a store that cannot be read says the store's reason, as a block
// the store cannot give does, never as an internal error.
TEST_F(UnreadableStoreRpcTest, AJobTheStoreCannotReadForGetsTheStoresReason) {
  // The chain is built and the servers are started while reads still work, so the error can come
  // only from the job request.
  add_blocks(2);
  start_both();
  const std::string a = fresh_address(cryptonote::FAKECHAIN);
  const std::string params = R"({"lane_mask":3,"addresses":[")" + a + R"(",")" + a + R"(",")" + a + R"("]})";
  unreadable->fail_reads = true;
  const auto reply = rpc(*normal, "get_zeld_mining_job", params);
  // Reads are switched on again before the first ASSERT, because a failure there returns at once
  // and the teardown would then run on a store that throws.
  unreadable->fail_reads = false;
  ASSERT_TRUE(reply.HasMember("error")) << text_of(reply);
  // The text of the store's exception is passed on word for word under the code -5.
  EXPECT_EQ(reply["error"]["code"].GetInt(), -5);
  EXPECT_STREQ(reply["error"]["message"].GetString(),
               "Failed to create a read transaction for the db: MDB_READERS_FULL");
}

}  // namespace
