// TXT records accepted by agreement of several names, fed through a stand-in
// for the DNS query so no test leaves the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/optional/optional_io.hpp>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "logging/log_fixture.h"

using tools::dns_utils::load_txt_records_from_dns;

namespace {

// What one name's lookup hands back: its records and the two flags that the resolver reads through
// references. The defaults stand for a signed and validated reply, so `answer{{"x"}}` is a vote
// for "x", while `answer{}` is valid but brings no records.
struct answer {
  std::vector<std::string> records;
  bool available = true, valid = true;
};
// Both refused kinds carry the same records as the agreeing names. If their flags were ignored,
// the row {ab, kBogus, kBogus, ab} would count 4/4 and be accepted; the test expects 2/4.
const answer kUnsigned{{"a", "b"}, false, false};
const answer kBogus{{"a", "b"}, true, false};
const answer kFailed{{}, false, false};

class DnsAgreement : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The lines about refused names are logged at Debug, so the level has to be lowered before a
    // test can see them.
    el::Loggers::setCategories("*:TRACE", true);
  }

  // Names n0, n1, ... answer in order; the lookup runs on the I/O pool's threads.
  bool load(const std::vector<answer>& answers, std::vector<std::string>& out) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < answers.size(); ++i) names.push_back("n" + std::to_string(i));
    // The lambda holds `answers` and the fixture by reference, so it is good only while `load`
    // runs; no lookup may outlive the call.
    auto lookup = [&](const std::string& name, bool& available, bool& valid) {
      {
        // Several lookups can insert into the map at once. `answers` needs no lock because the
        // threads just read it.
        std::lock_guard<std::mutex> guard(asked_lock);
        ++asked[name];
      }
      // The name carries its own index: "n3" loses its first letter and picks answers[3], whatever
      // order the threads run in.
      const answer& a = answers.at(std::stoul(name.substr(1)));
      available = a.available;
      valid = a.valid;
      return a.records;
    };
    // Drops what earlier calls logged, so that the next `take()` shows the messages of this lookup
    // alone.
    capture->take();
    return load_txt_records_from_dns(out, names, lookup);
  }
  // Empties the capture as it reads, so one lookup's warnings can be fetched once. Logger and text
  // are joined as "net.dns|..." to let one comparison check both.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Warning) out.push_back(r.logger + "|" + r.message);
    return out;
  }
  std::mutex asked_lock;
  std::map<std::string, int> asked;
};

}  // namespace

// Agreement is measured against the number of names asked, not the number that gave a valid
// answer. Two matching answers out of four lose even when the other two failed, and 3/7 loses
// where 4/7 wins. A single name is refused for another reason: at least two valid answers are
// needed.
TEST_F(DnsAgreement, MajorityOfAllNamesMustAgree) {
  const answer ab{{"a", "b"}};
  const answer ba_dup{{"b", "a", "b"}};  // the same set in another order, with a repeat
  const answer c{{"c"}};
  struct {
    const char* what;
    std::vector<answer> answers;
    bool accepted;
    std::string warning;
  } const cases[] = {
      {"one valid name", {ab}, false, "WARNING: no two valid DNS TXT records were received"},
      {"three of four, one unsigned", {ab, ba_dup, kUnsigned, ab}, true, ""},
      {"two of four, two failed",
       {ab, kFailed, ab, kFailed},
       false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {"two of four against one",
       {ab, c, kFailed, ab},
       false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {"bogus answers do not count",
       {ab, kBogus, kBogus, ab},
       false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
      {"three of seven",
       {ab, ab, ab, c, c, kFailed, kFailed},
       false,
       "WARNING: no majority of DNS TXT records matched (only 3/7)"},
      {"four of seven", {ab, ab, kFailed, ab, c, c, ab}, true, ""},
      {"two of three", {ab, c, ba_dup}, true, ""},
      {"two of two", {ab, ab}, true, ""},
      {"a signed name without records counts only in the total",
       {ab, answer{}, answer{}, ab},
       false,
       "WARNING: no majority of DNS TXT records matched (only 2/4)"},
  };
  for (const auto& c : cases) {
    // The old entry tells two things: a refused lookup must leave it there, and an accepted one
    // must replace it rather than append to it.
    std::vector<std::string> out = {"kept"};
    // Rows reuse the names n0, n1 and so on, so entries left from a row of seven would spoil the
    // size check of a following row of three.
    asked.clear();
    EXPECT_EQ(load(c.answers, out), c.accepted) << c.what;
    EXPECT_EQ(asked.size(), c.answers.size()) << c.what << ": every name is queried once";
    if (c.accepted) {
      EXPECT_EQ(out, (std::vector<std::string>{"a", "b"})) << c.what;
      EXPECT_TRUE(warnings().empty()) << c.what;
    } else {
      EXPECT_EQ(out, std::vector<std::string>{"kept"}) << c.what << ": the caller's list is untouched";
      EXPECT_EQ(warnings(), std::vector<std::string>{"net.dns|" + c.warning}) << c.what;
    }
  }
}

TEST_F(DnsAgreement, RefusedNamesAreLoggedAndNoNamesIsNoResult) {
  std::vector<std::string> out;
  // Three of the five names agree, which is a majority even with the two refused ones in the
  // total.
  EXPECT_TRUE(load({answer{{"x"}}, kUnsigned, kBogus, answer{{"x"}}, answer{{"x"}}}, out));
  EXPECT_EQ(out, std::vector<std::string>{"x"});

  std::vector<std::string> debug;
  // One valid answer is too few for a result; this call is made for its log lines.
  load({answer{{"x"}}, kUnsigned, kBogus}, out);
  for (const auto& r : capture->take())
    if (r.level == el::Level::Debug && r.logger == "net.dns") debug.push_back(r.message);
  // The lookups run on pool threads, so the order of their messages is not part of the check. n1
  // has both flags false and gives two lines, n2 fails validation alone and gives one.
  std::sort(debug.begin(), debug.end());
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "DNSSEC not available for hostname: n1, skipping.",
                       "DNSSEC validation failed for hostname: n1, skipping.",
                       "DNSSEC validation failed for hostname: n2, skipping.",
                   }));

  out = {"kept"};
  EXPECT_FALSE(load({}, out));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
  // An empty list of names is refused silently, without the warning that a single name gets.
  EXPECT_TRUE(capture->take().empty());
}

TEST_F(DnsAgreement, AgreedRecordsComeBackSortedWithoutRepeats) {
  const answer mixed{{"b", "a:1", "c", "b", "A"}};
  std::vector<std::string> out;
  ASSERT_TRUE(load({mixed, mixed, answer{{"c", "A", "a:1", "b"}}}, out));
  // The order is by byte value, so "A" comes before "a:1". The third answer lacks the repeated "b"
  // and still counts as the same set.
  EXPECT_EQ(out, (std::vector<std::string>{"A", "a:1", "b", "c"}));
}

TEST(DnsResolver, TxtRecordTextDropsTheLengthByte) {
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece, a,
  // b and c would become part of the escape.
  const std::string abc =
      "\x03"
      "abc";
  EXPECT_EQ(tools::txt_to_string(abc.data(), abc.size()), boost::optional<std::string>("abc"));
  // A length byte with nothing after it is an empty text, which differs from no data at all: zero
  // bytes give `boost::none`.
  EXPECT_EQ(tools::txt_to_string(abc.data(), 1), boost::optional<std::string>(""));
  EXPECT_EQ(tools::txt_to_string(abc.data(), 0), boost::none);
}

class DnsResolverLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
};

TEST_F(DnsResolverLog, ConstructionAddsTheRootTrustAnchors) {
  // Messages logged before this point must go, since the anchors are counted below.
  capture->take();
  tools::DNSResolver resolver;
  std::vector<std::string> anchors;
  for (const auto& r : capture->take())
    if (r.logger == "net.dns" && r.message.rfind("adding trust anchor: ", 0) == 0) anchors.push_back(r.message);
  // Stops the test here if the count is off, because the next lines index the vector.
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_NE(anchors[0].find(". IN DS 19036 8 2 "), std::string::npos);
  EXPECT_NE(anchors[1].find(". IN DS 20326 8 2 "), std::string::npos);
  EXPECT_NE(anchors[2].find(". IN DS 38696 8 2 "), std::string::npos);
}
