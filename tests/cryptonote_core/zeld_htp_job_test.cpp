// Mana jobs bound to the RandomX member, receipts added to templates, the mana gate and the receipt
// status, over real LMDB stores past and below the mana start.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cryptonote_core/htp_chain.h"
#include "cryptonote_core/mana_samples.h"

using namespace htp_chain;
using detail::uint512_t;

namespace {

std::string blob(const block& b) { return block_to_blob(b); }

account_public_address address_of(const mana_samples::Wallet& w) {
  account_public_address a;
  a.spend_public_key = w.spend_pub;
  a.view_public_key = w.view_pub;
  return a;
}

// 48 three-lane rounds one second apart: 145 blocks, so the next round is the first past the mana start.
class HtpManaJobs : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one chain and must not append to it; they work on
  // copies of its templates. The batch groups the writes of all 144 appended blocks and is closed
  // before any test reads the store.
  static void SetUpTestSuite() {
    chain = new Chain;
    (void)chain->db.batch_start();
    chain->append_three_lane(48);
    chain->db.batch_stop();
  }
  static void TearDownTestSuite() {
    delete chain;
    // Clears the pointer so that nothing can reach the deleted chain through it.
    chain = nullptr;
  }

  // The RandomX member template of the next round, prepared at round time now + 1.
  block randomx_template() {
    std::vector<block> blocks = chain->templates(7);
    detail::State s;
    detail::Round round;
    uint64_t t = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function that returns a block.
    EXPECT_TRUE(detail::prepare_mining_work(blocks, chain->db, now, now + 1, 7, s, round, t));
    return blocks[2];
  }

  static Chain* chain;
  // A fixed clock handed to each call, so limits such as 120 s can be tested to the second without
  // the system time.
  const uint64_t now = ordinary_day + 1000;
  mana_samples::Wallet payee;
};
Chain* HtpManaJobs::chain = nullptr;

}  // namespace

TEST_F(HtpManaJobs, BindRefusalsLeaveTheTemplateUnchanged) {
  Chain& c = *chain;
  ASSERT_EQ(c.height(), 145u);
  const uint64_t h = c.height();
  // The defaults make up a call with nothing wrong, so a row states just its departure from it.
  // The default change is an empty lambda and not an empty std::function, which would throw when
  // called.
  struct Case {
    const char* name;
    uint64_t units = 5;
    uint64_t now_shift = 0;
    uint8_t major = 16;
    std::function<void(block&)> change = [](block&) {};
  };
  const Case cases[] = {
      {"units 0", 0},
      {"generation height H + 1", 5, 0, 16,
       [h](block& b) {
         b.miner_tx.vin[0] = txin_gen{h + 1};
         // The unlock time is the generation height plus 60. Moving it along with the height keeps
         // the pair consistent, so the height alone is wrong in this row.
         b.miner_tx.unlock_time = h + 61;
       }},
      {"nonce not 0", 5, 0, 16, [](block& b) { b.nonce = 1; }},
      {"timestamp of the tip", 5, 0, 16, [&c](block& b) { b.timestamp = c.last_time(); }},
      {"121 s after now", 5, 120, 16, [](block&) {}},
      {"two outputs", 5, 0, 16, [](block& b) { b.miner_tx.vout.push_back(b.miner_tx.vout[0]); }},
      {"unlock time", 5, 0, 16, [](block& b) { ++b.miner_tx.unlock_time; }},
      {"other version", 5, 0, 17, [](block&) {}},
      {"not on the tip", 5, 0, 16, [&c](block& b) { b.prev_id = c.genesis_id(); }},
  };
  for (const Case& k : cases) {
    block tmpl = randomx_template();
    k.change(tmpl);
    // Serialised after the row's own change, so the comparison below detects what bind_mana_job
    // does and not what the row did.
    const std::string before = blob(tmpl);
    // A marker value: a refused call must leave the caller's prefix as it was, not cleared or half
    // written.
    std::string prefix = "kept";
    crypto::hash digest{};
    block portable;
    // The template's time is now + 1: a caller's now 120 s earlier puts it 121 s ahead.
    EXPECT_FALSE(htp::bind_mana_job(tmpl, c.db, address_of(payee), k.units, 7, now - k.now_shift, k.major, 16, prefix,
                                    digest, portable))
        << k.name;
    EXPECT_EQ(blob(tmpl), before) << k.name;
    EXPECT_EQ(prefix, "kept") << k.name;
  }

  // 144 blocks: 47 rounds of three lanes and one of two.
  Chain short_chain;
  short_chain.append_three_lane(47);
  // Mask 3 sets bits 0 and 1, so this round adds two blocks: 1 + 47 * 3 + 2 = 144, one fewer than
  // the shared chain.
  short_chain.append_unmined(3, short_chain.last_time() + 180);
  ASSERT_EQ(short_chain.height(), 144u);
  std::vector<block> blocks = short_chain.templates(7);
  // One second past the tip, so the refusal of a template that carries the tip's own timestamp,
  // tested above, does not apply.
  blocks[2].timestamp = short_chain.last_time() + 1;
  std::string prefix;
  crypto::hash digest;
  block portable;
  EXPECT_FALSE(
      htp::bind_mana_job(blocks[2], short_chain.db, address_of(payee), 5, 7, now, 16, 16, prefix, digest, portable));
  std::string status = "kept";
  crypto::hash id{};
  // 164 bytes is the length of a real receipt, a 160-byte prefix and a 4-byte nonce. On refusal
  // the status is left unwritten.
  EXPECT_FALSE(htp::check_mana_receipt(short_chain.db, std::string(164, 'x'), now, status, id));
  EXPECT_EQ(status, "kept");
  htp::mana_gate gate;
  // Reading the gate succeeds even this early: the report says closed, with no cycle month and
  // nothing released, instead of failing.
  ASSERT_TRUE(htp::read_mana_gate(short_chain.db, short_chain.top(), gate));
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.cycle_month, 0u);
  EXPECT_EQ(gate.released, 0u);
  EXPECT_EQ(gate.month_used + gate.cycle_used, 0u);
  EXPECT_EQ(gate.last_round_mask, 3u);
  EXPECT_FALSE(htp::add_mana_receipts(
      blocks, short_chain.db, {mana_samples::receipt(short_chain.top(), now, mana_samples::job_for(payee, 5), 1)}));
}

TEST_F(HtpManaJobs, BoundJobReceiptAndMemberCommitment) {
  Chain& c = *chain;
  const uint64_t h = c.height();
  block tmpl = randomx_template();
  // Kept because binding appends the job to tmpl; the commitment inside the job and the size check
  // further down both refer to the template before that.
  const block unbound = tmpl;
  std::string prefix;
  crypto::hash digest;
  block portable;
  ASSERT_TRUE(htp::bind_mana_job(tmpl, c.db, address_of(payee), 1, 7, now, 16, 16, prefix, digest, portable));
  // 4 bytes of magic, 32 of anchor, 8 of timestamp and 116 of job make 160. A miner completes the
  // receipt by appending a nonce of 4 bytes.
  ASSERT_EQ(prefix.size(), 160u);
  EXPECT_EQ(prefix.substr(0, 4), "ZMR2");

  // The nonce is little-endian, so these bytes read back as 1. The explicit length 4 is needed,
  // since the literal would otherwise end at its first zero byte.
  const std::string receipt = prefix + std::string("\x01\x00\x00\x00", 4);
  detail::Claim claim;
  ASSERT_TRUE(detail::read_claim(receipt, claim));
  EXPECT_EQ(claim.anchor, c.top());
  EXPECT_EQ(claim.timestamp, now + 1);
  EXPECT_EQ(claim.nonce, 1u);
  EXPECT_EQ(detail::job_units(claim.job), 1u);
  // The last 32 of the job's 116 bytes hold the commitment to the template as it was before the
  // job was added, which ties the job to that one template.
  EXPECT_EQ(claim.job.substr(84),
            std::string(detail::block_commitment(unbound, unbound.miner_tx.extra.size()).data, 32));
  // Only the nonce bytes differ from the receipt above, so the anchor, timestamp and job read from
  // claim below stay the same.
  EXPECT_TRUE(detail::read_claim(prefix + std::string(4, '\xff'), claim));

  // Anyone rebuilds the miner's template from the receipt alone.
  block rebuilt;
  // portable_template sets the generation height two above the height it is given: h = 145 leads
  // to 147, the third block of the round.
  ASSERT_TRUE(detail::portable_template(claim.anchor, h, claim.timestamp, claim.job, rebuilt));
  EXPECT_EQ(detail::block_commitment(rebuilt, rebuilt.miner_tx.extra.size()), digest);
  EXPECT_EQ(blob(rebuilt), blob(portable));

  // The job is the last field until the tag follows it; the member commits to the portable template.
  const std::size_t job_end = tmpl.miner_tx.extra.size();
  // One tag byte, one length byte and the 116 bytes of the job; 116 is below 128, so its length
  // fits in a single varint byte.
  ASSERT_EQ(job_end, unbound.miner_tx.extra.size() + 118);
  crypto::hash commitment;
  ASSERT_TRUE(detail::mining_commitment(tmpl, job_end, 2, c.top(), h, commitment));
  EXPECT_EQ(commitment, digest);
  EXPECT_FALSE(detail::mining_commitment(tmpl, job_end, 0, c.top(), h, commitment)) << "lane 0";
  EXPECT_FALSE(detail::mining_commitment(tmpl, job_end, 2, c.top(), h + 1, commitment)) << "second of two lanes";
  block changed = tmpl;
  // The job still holds the commitment to the old amount, so the mismatch yields a refusal and not
  // merely a different hash.
  changed.miner_tx.vout[0].amount += 1;
  EXPECT_FALSE(detail::mining_commitment(changed, job_end, 2, c.top(), h, commitment)) << "template commitment";
  // A job field cut short is no job: the plain commitment applies.
  ASSERT_TRUE(detail::mining_commitment(tmpl, job_end - 1, 0, c.top(), h, commitment));
  // Lane 0, refused above while the job was whole, is accepted here, since the lane rule applies
  // to templates that carry a job.
  EXPECT_EQ(commitment, detail::block_commitment(tmpl, job_end - 1));

  // The receipt checks against the tip; the gate is closed on this chain.
  std::string status;
  crypto::hash id;
  // The receipt is stamped now + 1, so this caller sees it exactly 120 s ahead, which is still
  // allowed; one second more is refused below. A true result means the receipt is valid, and the
  // status then tells separately whether it can be paid.
  ASSERT_TRUE(htp::check_mana_receipt(c.db, receipt, now - 119, status, id));
  EXPECT_EQ(status, "gate_closed");
  // The id covers all 164 bytes, nonce included, so two nonces found for the same job are two
  // receipts.
  EXPECT_EQ(id, crypto::cn_fast_hash(receipt.data(), receipt.size()));
  status = "kept";
  EXPECT_FALSE(htp::check_mana_receipt(c.db, receipt, now - 120, status, id)) << "receipt 121 s ahead";
  EXPECT_EQ(status, "kept");

  // Settlement refuses receipts while the gate is closed.
  std::vector<block> templates = c.templates(7);
  for (block& b : templates) b.timestamp = now + 2;
  EXPECT_FALSE(htp::add_mana_receipts(templates, c.db, {receipt}));
}

TEST_F(HtpManaJobs, ReceiptListsAndGateReport) {
  Chain& c = *chain;
  std::vector<block> templates = c.templates(7);
  const std::string before = blob(templates[0]);
  // An empty list is a success that adds nothing, so the template must stay the same byte for
  // byte.
  EXPECT_TRUE(htp::add_mana_receipts(templates, c.db, {}));
  EXPECT_EQ(blob(templates[0]), before);
  const std::string job = mana_samples::job_for(payee, 5);
  std::vector<std::string> many;
  for (uint32_t i = 0; i < 17; ++i) many.push_back(mana_samples::receipt(c.top(), now, job, i));
  // Sorting puts the 17 receipts in the order a list needs, so their number, one above the limit
  // of 16, is the list's only irregularity.
  std::sort(many.begin(), many.end());
  EXPECT_FALSE(htp::add_mana_receipts(templates, c.db, many));
  std::vector<std::string> descending{many[1], many[0]};
  EXPECT_FALSE(htp::add_mana_receipts(templates, c.db, descending));
  std::vector<block> none;
  EXPECT_FALSE(htp::add_mana_receipts(none, c.db, {many[0]}));
  EXPECT_EQ(blob(templates[0]), before);

  htp::mana_gate gate;
  ASSERT_TRUE(htp::read_mana_gate(c.db, c.top(), gate));
  // A state replayed from the chain serves as the reference for the two times in the report.
  const detail::State s = c.replay();
  // Ten samples are too few and eleven are enough, as DescribeGate shows. With the height past the
  // start as well, what keeps this gate closed is the median difficulty.
  EXPECT_EQ(gate.samples, 11u);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.chain_time, detail::median_time(s));
  EXPECT_EQ(gate.last_round_chain_time, s.last_median);
  EXPECT_EQ(gate.last_round_mask, 7u);
  EXPECT_EQ(gate.cycle_month, 1u);
  // In cycle month 1 one part in 36 of the cycle budget is released, by integer division.
  EXPECT_EQ(gate.released, detail::cycle_budget / 36);
  EXPECT_EQ(gate.month_used, 0u);

  htp::mana_gate untouched;
  untouched.difficulty = "kept";
  // For an id that is not the tip's the read fails, and the caller's gate keeps its earlier
  // contents.
  EXPECT_FALSE(htp::read_mana_gate(c.db, c.genesis_id(), untouched));
  EXPECT_EQ(untouched.difficulty, "kept");
}

TEST(HtpManaGate, DescribeGate) {
  // 2^70 does not fit in 64 bits, so this sample shows that the difficulty stays wide until it is
  // printed as a decimal string.
  const uint512_t above_64 = uint512_t(1) << 70;
  struct Case {
    const char* name;
    std::vector<uint512_t> samples;
    uint64_t next_height;
    bool open;
    std::string difficulty;
  };
  std::vector<uint512_t> low(11, 6000000000ULL), edge(11, 6000000000ULL), wide(11, above_64);
  // With eleven samples the median is the sixth in sorted order. Six values of 4,999,999,999 put
  // that value there and the gate stays closed; six of exactly 5,000,000,000 open it, so the
  // threshold is inclusive.
  low[0] = low[1] = low[2] = low[3] = low[4] = low[5] = 4999999999ULL;
  edge[0] = edge[1] = edge[2] = edge[3] = edge[4] = edge[5] = 5000000000ULL;
  // Five ones leave 2^70 in the sixth place, so the median is still the large value.
  wide[0] = wide[1] = wide[2] = wide[3] = wide[4] = 1;
  const Case cases[] = {
      {"no samples", {}, 200, false, "4"},
      {"ten samples", std::vector<uint512_t>(10, 9000000000ULL), 200, false, "9000000000"},
      {"median 4,999,999,999", low, 200, false, "4999999999"},
      {"median 5,000,000,000", edge, 200, true, "5000000000"},
      {"not past the mana start", edge, 144, false, "5000000000"},
      {"median above 2^64", wide, 200, true, "1180591620717411303424"},
  };
  for (const Case& k : cases) {
    detail::State s;
    s.next_height = k.next_height;
    s.randomx_difficulties = k.samples;
    // With a single recent time the median is that time, which makes the expected chain_time
    // exact.
    s.recent_times = {christmas};
    s.last_median = christmas - 86400;
    s.last_mask = 5;
    const htp::mana_gate g = detail::describe_gate(s);
    EXPECT_EQ(g.open, k.open) << k.name;
    EXPECT_EQ(g.difficulty, k.difficulty) << k.name;
    EXPECT_EQ(g.samples, k.samples.size()) << k.name;
    EXPECT_EQ(g.chain_time, christmas);
    // The state has christmas as its chain time and the day before as the last median, so the
    // report gives 30 for the round to come and 0 for the one already made.
    EXPECT_EQ(g.next_round_reduction, 30u);
    EXPECT_EQ(g.last_round_reduction, 0u);
    EXPECT_EQ(g.last_round_chain_time, christmas - 86400);
    EXPECT_EQ(g.last_round_mask, 5u);
    EXPECT_EQ(g.cycle_month + g.released + g.month_used + g.cycle_used, 0u);
  }

  Chain c;
  htp::mana_gate g;
  // A new chain has no samples yet, so its difficulty is the same "4" as in the "no samples" row.
  ASSERT_TRUE(htp::read_mana_gate(c.db, c.top(), g));
  EXPECT_EQ(g.difficulty, "4");
  EXPECT_EQ(g.samples, 0u);
  EXPECT_EQ(g.chain_time, ordinary_day);
}

TEST(HtpManaGate, ReceiptStatus) {
  struct Case {
    const char* name;
    std::function<void(detail::State&, detail::ManaAnchor&, const crypto::hash&)> change;
    std::string status;
  };
  const Case cases[] = {
      {"budget left", [](auto&, auto&, const auto&) {}, "pending"},
      {"budget used", [](detail::State& s, auto&, const auto&) { s.cycle_used = s.released; }, "exhausted"},
      {"settled", [](auto&, detail::ManaAnchor& a, const crypto::hash& id) { a.claimed.insert(id); }, "confirmed"},
      {"anchor entered closed", [](auto&, detail::ManaAnchor& a, const auto&) { a.open = false; }, "gate_closed"},
      {"newest anchor closed", [](detail::State& s, auto&, const auto&) { s.anchors.back().open = false; },
       "gate_closed"},
      {"cycle turned", [](detail::State& s, auto&, const auto&) { s.current_cycle = 1; }, "expired_cycle"},
      {"settled in a turned cycle",
       [](detail::State& s, detail::ManaAnchor& a, const crypto::hash& id) {
         // Both conditions hold in this row and "confirmed" wins: a settled receipt keeps that
         // status after its cycle has turned, while an unsettled one becomes "expired_cycle".
         s.current_cycle = 1;
         a.claimed.insert(id);
       },
       "confirmed"},
  };
  for (const Case& k : cases) {
    detail::State s;
    s.next_height = 200;
    s.randomx_difficulties.assign(11, uint512_t(6000000000ULL));
    s.recent_times = {ordinary_day};
    // The samples, height and time are set first, because an anchor records whether the gate was
    // open when it was entered. Two anchors are needed so that the claim's own and the newest one
    // can be closed separately.
    detail::enter_mana_anchor(s, crypto::cn_fast_hash("a", 1));
    detail::enter_mana_anchor(s, crypto::cn_fast_hash("b", 1));
    detail::CheckedClaim claim;
    // Taken after both anchors are in; the callbacks alter anchors but add none, so the pointer
    // stays valid.
    claim.anchor = &s.anchors.front();
    claim.id = crypto::cn_fast_hash("receipt", 7);
    k.change(s, *claim.anchor, claim.id);
    EXPECT_EQ(detail::receipt_status(s, claim), k.status) << k.name;
  }
}
