#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/i18n.h"
#include "common/translation_files.h"
#include "helpers/temp_dir.h"

namespace {

const std::string magic("\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD", 16);

std::string be32(std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string block(unsigned char tag, const std::string& payload) {
  return std::string(1, char(tag)) + be32(payload.size()) + payload;
}
std::string utf16be(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += {char(c >> 8), char(c & 0xff)};
  return out;
}
std::string message(const std::string& ctx, const std::string& src, const std::string& translation_utf16) {
  return block(0x03, translation_utf16) + block(0x08, "comment") + block(0x06, src) + block(0x07, ctx) + "\x01";
}
// Hash-table payload for messages at the given offsets.
std::string hashes(const std::vector<std::uint32_t>& offsets) {
  std::string out;
  for (auto o : offsets) out += be32(0x12345678) + be32(o);
  return out;
}

class env_guard {
 public:
  env_guard() {
    save("LANG", lang_);
    save("LC_ALL", lc_all_);
  }
  ~env_guard() {
    restore("LANG", lang_);
    restore("LC_ALL", lc_all_);
  }
  static void set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }

 private:
  static void save(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore(const char* name, const std::optional<std::string>& v) { set(name, v ? v->c_str() : nullptr); }
  std::optional<std::string> lang_, lc_all_;
};

class Translations : public ::testing::Test {
 protected:
  // Writes <dir>/fixture_<lang>.qm and loads it.
  int load(const std::string& lang, const std::string& bytes) {
    std::ofstream(dir.file("fixture_" + lang + ".qm"), std::ios::binary) << bytes;
    return i18n_set_language(dir.path().c_str(), "fixture", lang);
  }
  zeld_test::temp_dir dir;
};

}  // namespace

TEST(Language, FromEnvironment) {
  env_guard guard;
  struct Case {
    const char* lang;
    const char* lc_all;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", nullptr, "de_de"},
      {"sr_RS@latin", nullptr, "sr_rs"},
      {"C.UTF-8", nullptr, "c"},
      {"", "fr_FR", "fr_fr"},
      {nullptr, "pt_BR.UTF-8", "pt_br"},
      {nullptr, nullptr, "en"},
      {"", "", "en"},
      {"de_DE1", nullptr, "en"},
      {"abcdefghijklmnopq", nullptr, "en"},
      {"abcdefghijklmnop", nullptr, "abcdefghijklmnop"},
      {".UTF-8", nullptr, ""},
      {"en_US", "fr_FR", "en_us"},
      {"zh-TW", nullptr, "zh-tw"},
      {"de DE", nullptr, "en"},
  };
  for (const auto& c : cases) {
    env_guard::set("LANG", c.lang);
    env_guard::set("LC_ALL", c.lc_all);
    EXPECT_EQ(i18n_get_language(), c.expected)
        << (c.lang ? c.lang : "(unset)") << " / " << (c.lc_all ? c.lc_all : "(unset)");
  }
}

TEST(Utf16, ToUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {std::string("\xD8\x3D", 2), "\xED\xA0\xBD"},
      {std::string("\x00\xE9", 2), "\xC3\xA9"},
      {std::string("\x00\x41\x07\xFF\xFF\xFF", 6), "A\xDF\xBF\xEF\xBF\xBF"},
      {std::string("\xDE\x00\xD8\x3D", 4), "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair: two lone halves
      {std::string("\xD8\x3D\x00\x41", 4),
       "\xED\xA0\xBD"
       "A"},
      {std::string("\x00\x41\x00", 3), "A"},  // a last odd byte is dropped
      {std::string("\x00", 1), ""},
      {std::string(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(i18n::utf16be_to_utf8(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out);
}

TEST(EmbeddedFiles, NamesAndContents) {
  const std::vector<std::string> names = {
      "tarvik.qm",       "tarvik_ar.qm",    "tarvik_bg.qm",    "tarvik_bn.qm",   "tarvik_cat.qm", "tarvik_cs.qm",
      "tarvik_da.qm",    "tarvik_de.qm",    "tarvik_el.qm",    "tarvik_eo.qm",   "tarvik_es.qm",  "tarvik_fa.qm",
      "tarvik_fi.qm",    "tarvik_fr.qm",    "tarvik_ga.qm",    "tarvik_he.qm",   "tarvik_hi.qm",  "tarvik_hr.qm",
      "tarvik_hu.qm",    "tarvik_id.qm",    "tarvik_is.qm",    "tarvik_it.qm",   "tarvik_ja.qm",  "tarvik_kmr.qm",
      "tarvik_ko.qm",    "tarvik_lt.qm",    "tarvik_nb_NO.qm", "tarvik_ne.qm",   "tarvik_nl.qm",  "tarvik_pl.qm",
      "tarvik_prt.qm",   "tarvik_pt-br.qm", "tarvik_pt-pt.qm", "tarvik_ro.qm",   "tarvik_ru.qm",  "tarvik_sk.qm",
      "tarvik_sl.qm",    "tarvik_sr.qm",    "tarvik_sv.qm",    "tarvik_tr.qm",   "tarvik_uk.qm",  "tarvik_ur.qm",
      "tarvik_zh-cn.qm", "tarvik_zh-tw.qm", "tarvik_zu.qm",    "tarvik_zu.qm.qm"};
  const std::vector<std::string> with_content = {"de", "el", "es", "fr",  "hi",    "is", "it", "ja", "nb_NO",
                                                 "ne", "nl", "pl", "prt", "pt-br", "sk", "sv", "tr"};
  std::size_t i = 0, magic_only = 0;
  for (const i18n::embedded_file* f = i18n::embedded_files; f->name != nullptr; ++f, ++i) {
    ASSERT_LT(i, names.size());
    EXPECT_EQ(*f->name, names[i]);
    ASSERT_GE(f->data->size(), 16u) << names[i];
    EXPECT_EQ(f->data->substr(0, 16), magic) << names[i];
    if (f->data->size() == 16) ++magic_only;
  }
  EXPECT_EQ(i, 46u);
  EXPECT_EQ(magic_only, 29u);
  for (const auto& lang : with_content) {
    std::string data;
    ASSERT_TRUE(i18n::find_embedded_file("tarvik_" + lang + ".qm", data)) << lang;
    EXPECT_GT(data.size(), 16u) << lang;
  }
  std::string untouched = "keep";
  EXPECT_FALSE(i18n::find_embedded_file("TARVIK_de.qm", untouched));
  EXPECT_FALSE(i18n::find_embedded_file("tarvik_de", untouched));
  EXPECT_EQ(untouched, "keep");
}

TEST_F(Translations, UntranslatedTextIsThePointerItself) {
  const char* text = "x";
  EXPECT_EQ(i18n_translate(text, "ctx-never-loaded"), text);
}

TEST_F(Translations, LoadsAFile) {
  const std::string m1 = message("ctx", "x", utf16be(u"y"));
  const std::string m2 = message("ctx", "snowman", utf16be(u"\u2603"));
  const std::string file = magic + block(0xA7, "xa") + block(0x42, hashes({0, std::uint32_t(m1.size())})) +
                           block(0x69, m1 + m2) + block(0x88, "\x01\x02");
  const char* text = "x";
  ASSERT_EQ(load("xa", file), 0);
  EXPECT_STREQ(i18n_translate(text, "ctx"), "y");
  EXPECT_NE(i18n_translate(text, "ctx"), text);
  EXPECT_STREQ(i18n_translate("snowman", "ctx"), "\xE2\x98\x83");
  EXPECT_STREQ(i18n_translate("x", "other"), "x");
}

TEST_F(Translations, HashTableLengths) {
  const std::string m = message("ctx-len", "a", utf16be(u"b"));
  // Length 0: nothing to read, success.
  ASSERT_EQ(load("xb", magic + block(0x42, "") + block(0x69, m) + block(0x88, "n")), 0);
  EXPECT_STREQ(i18n_translate("a", "ctx-len"), "a");
  // Length 12: one entry; its last four bytes are ignored.
  ASSERT_EQ(load("xc", magic + block(0x42, hashes({0}) + "zzzz") + block(0x69, m) + block(0x88, "n")), 0);
  EXPECT_STREQ(i18n_translate("a", "ctx-len"), "b");
}

TEST_F(Translations, RecordsAndDuplicates) {
  // Missing records stand for empty texts; a repeated record replaces the earlier one;
  // a one-byte translation is empty.
  const std::string m1 =
      block(0x06, "first") + block(0x06, "src") + block(0x07, "ctx-rec") + block(0x03, "\x00") + "\x01";
  const std::string m2 = block(0x06, "nocontext") + block(0x03, utf16be(u"t")) + "\x01";
  const std::string file =
      magic + block(0x42, hashes({0, std::uint32_t(m1.size())})) + block(0x69, m1 + m2) + block(0x88, "n");
  ASSERT_EQ(load("xd", file), 0);
  EXPECT_STREQ(i18n_translate("src", "ctx-rec"), "");
  EXPECT_STREQ(i18n_translate("first", "ctx-rec"), "first");
  EXPECT_STREQ(i18n_translate("nocontext", ""), "t");
}

TEST_F(Translations, BadFiles) {
  const std::string m = message("ctx-bad", "k", utf16be(u"v"));
  struct Case {
    const char* lang;
    std::string bytes;
  };
  const Case cases[] = {
      {"ya", magic},
      {"yb", magic.substr(0, 15)},
      {"yc", std::string(1, '\x3D') + magic.substr(1) + block(0x42, hashes({0})) + block(0x69, m)},
      {"yd", magic + block(0x69, m)},                             // no hash table
      {"ye", magic + block(0x42, hashes({0}))},                   // no messages
      {"yf", magic + block(0xA7, "yf") + "\x88\x00\x00"},         // section header cut short
      {"yg", magic + "\xA7" + be32(0xFFFFFFFF)},                  // payload beyond the file
      {"yh", magic + block(0x42, hashes({0})) + block(0x69, m)},  // end marker in the last byte
      {"yi", magic + block(0x42, hashes({1000})) + block(0x69, m) + block(0x88, "n")},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.lang, c.bytes), -1) << c.lang;
  EXPECT_STREQ(i18n_translate("k", "ctx-bad"), "k");
}

TEST_F(Translations, FailureKeepsEarlierEntries) {
  const std::string good = message("ctx-keep", "before", utf16be(u"kept"));
  const std::string bad = std::string("\x03") + be32(0xFFFFFFFF) + "\x01";
  const std::string file =
      magic + block(0x42, hashes({0, std::uint32_t(good.size())})) + block(0x69, good + bad) + block(0x88, "n");
  EXPECT_EQ(load("xe", file), -1);
  EXPECT_STREQ(i18n_translate("before", "ctx-keep"), "kept");
}

TEST_F(Translations, FileSearch) {
  EXPECT_EQ(i18n_set_language(nullptr, "tarvik", "de"), -1);
  EXPECT_EQ(i18n_set_language(dir.path().c_str(), nullptr, "de"), -1);

  // The full code first, then the code before "_".
  const std::string m = message("ctx-search", "s", utf16be(u"short"));
  std::ofstream(dir.file("fixture_zz.qm"), std::ios::binary)
      << magic + block(0x42, hashes({0})) + block(0x69, m) + block(0x88, "n");
  EXPECT_EQ(i18n_set_language(dir.path().c_str(), "fixture", "zz_yy"), 0);
  EXPECT_STREQ(i18n_translate("s", "ctx-search"), "short");
  EXPECT_EQ(i18n_set_language(dir.path().c_str(), "fixture", "qq"), -1);

  // Something that exists under the name but cannot be read ends the search.
  boost::filesystem::create_directory(dir.file("tarvik_de.qm"));
  EXPECT_EQ(i18n_set_language(dir.path().c_str(), "tarvik", "de"), -1);
}

TEST_F(Translations, BuiltInFiles) {
  env_guard guard;
  env_guard::set("LANG", "de_DE.UTF-8");
  // No tarvik_de_de.qm anywhere: the short code finds the built-in German file.
  ASSERT_EQ(i18n_set_language(dir.path().c_str(), "tarvik", ""), 0);
  EXPECT_STREQ(i18n_translate("Produce help message", "command_line"), "Hilfetext anzeigen");
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "ja");

  for (const char* lang : {"nb_no", "ar", "el", "is", "ne", "prt", "ja", "sv", "tr", "eo"})
    EXPECT_EQ(i18n_set_language(dir.path().c_str(), "tarvik", lang), -1) << lang;
  for (const char* lang : {"es", "fr", "hi", "it", "nl", "pl", "pt-br", "sk"})
    EXPECT_EQ(i18n_set_language(dir.path().c_str(), "tarvik", lang), 0) << lang;
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "áno");
}
