// The advisory ring check on submitted transactions: the share of unique ring
// members and the median member index, in both forms.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/tx_pool.h"
#include "logging/log_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::tx_sanity_check;
using indices = std::set<std::uint64_t>;

const std::string low_share = "amount of unique indices is too low (amount of rct indices is ";
const std::string low_median = "median offset index is too low (median is ";
const std::string recent_hint = "offsets). Transactions should contain a higher fraction of recent outputs.";

// Eleven consecutive indices around `median`.
indices around(std::uint64_t median) {
  indices out;
  for (std::uint64_t i = median - 5; i <= median + 5; ++i) out.insert(i);
  return out;
}

class tx_sanity : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,verify:DEBUG", true);
  }
  std::vector<std::string> verify_lines() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "verify") out.push_back(r.message);
    return out;
  }

  // A RingCT transaction whose inputs carry the given relative offsets.
  cryptonote::blobdata with_rings(const std::vector<std::vector<std::uint64_t>>& rings, std::uint64_t amount = 0) {
    cryptonote::transaction tx = m.rct(rct::RCTSigCLSAG, rings.size(), 2, rings.front().size());
    for (std::size_t i = 0; i < rings.size(); ++i) {
      auto& in = boost::get<cryptonote::txin_to_key>(tx.vin[i]);
      in.key_offsets = rings[i];
      in.amount = amount;
    }
    return cryptonote::tx_to_blob(tx);
  }

  samples::maker m{94};
};

TEST_F(tx_sanity, index_form_thresholds) {
  indices seven = around(9000), eight = around(9000);
  while (seven.size() > 7) seven.erase(seven.begin());
  while (eight.size() > 8) eight.erase(eight.begin());
  // Twelve values whose middle two are 5999 and 6002 or 5999 and 6000.
  indices even_pass{1, 2, 3, 4, 5, 5999, 6002, 9000, 9001, 9002, 9003, 9004};
  indices even_fail{1, 2, 3, 4, 5, 5999, 6000, 9000, 9001, 9002, 9003, 9004};
  struct row {
    const char* name;
    indices set;
    std::size_t count;
    std::uint64_t available;
    bool passes;
    std::string message;
  };
  const std::vector<row> rows = {
      {"ten members are not checked", {5}, 10, 100000, true, "n_indices is only 10, not checking"},
      {"a young chain is not checked", {5}, 11, 9999, true, ""},
      {"eight unique of eleven", eight, 11, 10000, true, ""},
      {"seven unique of eleven", seven, 11, 10000, false, low_share + "7, out of total 11indices."},
      {"the share uses the full count", around(9000), 22, 10000, false, low_share + "11, out of total 22indices."},
      {"median just below six tenths", around(59999), 11, 100000, false,
       low_median + "59999 out of total 100000" + recent_hint},
      {"median at six tenths", around(60000), 11, 100000, true, ""},
      {"even count, floor of the mean reaches 6000", even_pass, 12, 10000, true, ""},
      {"even count, floor of the mean is 5999", even_fail, 12, 10000, false,
       low_median + "5999 out of total 10000" + recent_hint},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture->take();
    EXPECT_EQ(tx_sanity_check(r.set, r.count, r.available), r.passes);
    EXPECT_EQ(verify_lines(), r.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.message});
  }
}

TEST_F(tx_sanity, blob_form_reads_the_ringct_rings) {
  const std::vector<std::uint64_t> recent(11, 1);  // 1, 2, ..., 11 once made absolute
  std::vector<std::uint64_t> at_60000 = recent, at_59995 = recent;
  at_60000[0] = 60000;  // 60000 to 60010
  at_59995[0] = 59990;  // 59990 to 60000: median 59995

  cryptonote::transaction coinbase = m.miner_tx(5);
  struct row {
    const char* name;
    cryptonote::blobdata blob;
    std::uint64_t available;
    bool passes;
    std::string message;
  };
  const std::vector<row> rows = {
      {"unparsable", std::string(40, '\xff'), 100000, false, "Failed to parse transaction"},
      {"coinbase without rings", cryptonote::tx_to_blob(coinbase), 100000, false, "Transaction is coinbase"},
      {"offsets are relative", with_rings({at_60000}), 100000, true, ""},
      {"recent enough only as a running sum", with_rings({at_59995}), 100000, false,
       low_median + "59995 out of total 100000" + recent_hint},
      {"two inputs over the same members", with_rings({at_60000, at_60000}), 100000, false,
       low_share + "11, out of total 22indices."},
      // Inputs with an amount are not RingCT members: nothing to count.
      {"rings with amounts", with_rings({recent, recent}, 5), 100000, true, "n_indices is only 0, not checking"},
      {"few outputs on chain", with_rings({recent, recent}), 9999, true, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture->take();
    EXPECT_EQ(tx_sanity_check(r.blob, r.available), r.passes);
    EXPECT_EQ(verify_lines(), r.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.message});
  }
}

}  // namespace
}  // namespace zeld_test
