// The update check over announcements fed through a stand-in for the TXT query.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/updates.h"
#include "logging/log_fixture.h"

namespace {

// Each is 64 alphanumeric characters, the form the checks below accept. H3 starts with '0' and so
// sorts before H1, which decides the tie between equal versions.
const std::string H1(64, 'a'), H2(64, 'B'), H3 = std::string(63, '0') + "9";

class UpdateCheck : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // Every announcing name publishes `records`.
  bool check(const std::vector<std::string>& records, std::string& version, std::string& hash) {
    // The queried name is ignored, so whatever names are asked give the same answer. Both flags
    // are reported true; NoAgreementIsNoUpdate reports them false and gets no update.
    auto lookup = [records](const std::string&, bool& a, bool& v) {
      a = v = true;
      return records;
    };
    // take() empties the capture, so the next warnings() sees only what this check logged.
    capture->take();
    return tools::check_updates("tarvik", "source", version, hash, lookup);
  }
  // Consumes the whole capture, not just the lines it returns: a second call with no check in
  // between gives an empty list.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Warning && r.logger == "updates") out.push_back(r.message);
    return out;
  }
};

std::string rec(const std::string& version, const std::string& hash, const std::string& software = "tarvik",
                const std::string& tag = "source") {
  return software + ":" + tag + ":" + version + ":" + hash;
}

}  // namespace

TEST_F(UpdateCheck, NewestValidMatchingRecordWins) {
  struct {
    const char* what;
    std::vector<std::string> records;
    bool found;
    std::string version, hash;
    std::vector<std::string> warnings;
  } const cases[] = {
      {"higher version", {rec("1.2.5.2", H1), rec("1.2.10.0", H2)}, true, "1.2.10.0", H2, {}},
      {"longer is newer", {rec("1.2.0", H1), rec("1.2", H2)}, true, "1.2.0", H1, {}},
      {"other software, case counts",
       {rec("1.9", H1, "Tarvik"), rec("1.0", H2, "tarvik", "install-x")},
       false,
       "",
       "",
       {}},
      {"three fields",
       {"tarvik:source:1.0", rec("0.9", H1)},
       true,
       "0.9",
       H1,
       {"Updates record does not have 4 fields: tarvik:source:1.0"}},
      {"five fields",
       {rec("1:0", H1), rec("0.9", H1)},
       true,
       "0.9",
       H1,
       {"Updates record does not have 4 fields: " + rec("1:0", H1)}},
      {"empty field",
       {"tarvik::source:1.0:" + H1},
       false,
       "",
       "",
       {"Updates record does not have 4 fields: tarvik::source:1.0:" + H1}},
      {"63 characters", {rec("2.0", H1.substr(1)), rec("1.0", H1)}, true, "1.0", H1, {"Invalid hash: " + H1.substr(1)}},
      {"65 characters", {rec("2.0", H1 + "a")}, false, "", "", {"Invalid hash: " + H1 + "a"}},
      {"not alphanumeric", {rec("2.0", H1.substr(1) + "-")}, false, "", "", {"Invalid hash: " + H1.substr(1) + "-"}},
  };
  for (const auto& c : cases) {
    // Sentinels show that a check finding nothing leaves both outputs alone instead of clearing
    // them.
    std::string version = "untouched", hash = "untouched";
    EXPECT_EQ(check(c.records, version, hash), c.found) << c.what;
    EXPECT_EQ(version, c.found ? c.version : "untouched") << c.what;
    EXPECT_EQ(hash, c.found ? c.hash : "untouched") << c.what;
    EXPECT_EQ(warnings(), c.warnings) << c.what;
  }
}

TEST_F(UpdateCheck, EqualVersionsWithDifferentHashes) {
  // The agreed records come back sorted, so the later one is the larger text.
  std::string version, hash;
  ASSERT_TRUE(check({rec("1.5", H3), rec("1.5", H1)}, version, hash));
  EXPECT_EQ(version, "1.5");
  EXPECT_EQ(hash, H1);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Two matches found for tarvik version 1.5 on source"});

  // The same version with the same hash twice is no conflict, hence no warning.
  ASSERT_TRUE(check({rec("1.5", H1), rec("1.5", H1)}, version, hash));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(UpdateCheck, NoAgreementIsNoUpdate) {
  // The record is well formed; only the two false flags keep it from being accepted.
  auto unsigned_lookup = [](const std::string&, bool& a, bool& v) {
    a = v = false;
    return std::vector<std::string>{rec("9.9", H1)};
  };
  std::string version = "kept", hash = "kept";
  EXPECT_FALSE(tools::check_updates("tarvik", "source", version, hash, unsigned_lookup));
  EXPECT_EQ(version, "kept");
  EXPECT_EQ(hash, "kept");
}

TEST(UpdateUrl, ExtensionAndSubdirectory) {
  struct {
    std::string subdir, tag;
    bool user;
    std::string path;
  } const cases[] = {
      {"source", "source", true, "source/tarvik-source-v1.2.3.tar.bz2"},
      {"source", "source", false, "source/tarvik-source-v1.2.3.tar.bz2"},
      {"cli", "install-win64", true, "cli/tarvik-install-win64-v1.2.3.exe"},
      {"", "linux-x64", false, "tarvik-linux-x64-v1.2.3.zip"},
  };
  // These URLs end in "-x-v.zip", 8 characters. Cutting that off in the loop leaves the part
  // before the path for either value of the flag, so the table need not repeat it.
  const std::string user_base = tools::get_update_url("", "", "x", "", true);
  const std::string auto_base = tools::get_update_url("", "", "x", "", false);
  ASSERT_EQ(user_base.rfind("https://", 0), 0u);
  ASSERT_EQ(auto_base.rfind("https://", 0), 0u);
  for (const auto& c : cases) {
    const std::string url = tools::get_update_url("tarvik", c.subdir, c.tag, "1.2.3", c.user);
    const std::string& base = c.user ? user_base : auto_base;
    const std::string prefix = base.substr(0, base.size() - std::string("-x-v.zip").size());
    EXPECT_EQ(url, prefix + c.path) << c.tag;
    EXPECT_EQ(std::count(url.begin() + 8, url.end(), '/'), c.subdir.empty() ? 1 : 2) << url;
  }
}
