#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "grendax/log_paths.h"
#include "log_fixture.h"

using el::base::KeptPlace;
using el::base::LogPaths;

namespace {

// A program's data directory with its store folder on another disk (a link
// to it in the data directory), a kept file, a port folder's kept file, and
// a folder of the log's beside them.
struct KeptTree {
  TempDir root;
  std::string data = root.file("data");
  std::string store = root.file("store");
  std::string logs = root.file("logs");

  KeptTree() {
    for (const std::string& folder : {data, store, logs, data + "/57263", data + "/abc", data + "/13"})
      ::mkdir(folder.c_str(), 0755);
    EXPECT_EQ(::symlink(store.c_str(), (data + "/lmdb").c_str()), 0);
    EXPECT_EQ(::symlink(data.c_str(), root.file("to-data").c_str()), 0);
    // A kept name that leads to a file not made yet.
    EXPECT_EQ(::symlink(root.file("elsewhere.bin").c_str(), (data + "/13/state.bin").c_str()), 0);
    for (const std::string& file : {store + "/data.mdb", data + "/node.lock", data + "/57263/state.bin",
                                    data + "/abc/state.bin", root.file("theirs.txt")})
      std::ofstream(file) << "kept bytes of " << file << "\n";
  }
  std::vector<KeptPlace> places() const {
    return {{data + "/lmdb", {}, "in the store's folder"},
            {data, {"node.lock", "+([0-9])/state.bin"}, "a file the program keeps"}};
  }
};

struct Entry {
  bool link;
  std::string target;  // of a link
  std::string bytes;   // of a file
  unsigned long long inode;
};

Entry entryAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {false, "<gone>", "", 0};
  const bool link = S_ISLNK(st.st_mode);
  std::string target(4096, '\0');
  const ssize_t n = link ? ::readlink(path.c_str(), &target[0], target.size()) : 0;
  target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return {link, target, link ? std::string() : readFile(path), static_cast<unsigned long long>(st.st_ino)};
}

bool operator==(const Entry& a, const Entry& b) {
  return a.link == b.link && a.target == b.target && a.bytes == b.bytes && a.inode == b.inode;
}

el::base::FileId idOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The entry at `path` as a record of rolled files names it (a link by itself).
el::base::RolledFile recorded(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {path.substr(path.rfind('/') + 1),
          {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)},
          st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The lines said that name `path`.
std::size_t notesOn(LogPaths& rule, const std::string& path) {
  std::size_t n = 0;
  for (const std::string& line : rule.takeNotes()) n += line.find(path + " ") != std::string::npos ? 1 : 0;
  return n;
}

}  // namespace

// By its resolved name in a kept place (the place's folder itself, a name not
// made yet, through a link to the data directory or across "..") or as
// another name of a kept file: the file it lands on.
TEST(LogPaths, FindsTheKeptFileAPathLandsOn) {
  KeptTree t;
  ASSERT_EQ(::link((t.store + "/data.mdb").c_str(), t.root.file("hard.log").c_str()), 0);
  ASSERT_EQ(::symlink((t.data + "/57263/state.bin").c_str(), t.root.file("to-state").c_str()), 0);
  LogPaths rule(t.places());
  rule.remember(t.logs + "/node.log.rolled", {});
  const std::string store = LogPaths::landing(t.store);
  const std::string data = LogPaths::landing(t.data);
  const struct {
    std::string path;
    std::string kept;  // empty: none
  } rows[] = {
      {t.data + "/lmdb/data.mdb", store + "/data.mdb"},
      {t.store + "/data.mdb", store + "/data.mdb"},
      {t.store + "/new.log", store + "/new.log"},
      {t.data + "/lmdb/sub/new.log", store + "/sub/new.log"},
      {t.data + "/lmdb", store},
      {t.data + "/node.lock", data + "/node.lock"},
      {t.root.file("to-data") + "/node.lock", data + "/node.lock"},
      {t.logs + "/../data/57263/state.bin", data + "/57263/state.bin"},
      {t.data + "/99/state.bin", data + "/99/state.bin"},
      {t.root.file("to-state"), data + "/57263/state.bin"},
      {t.root.file("hard.log"), store + "/data.mdb"},
      {t.root.file("elsewhere.bin"), data + "/13/state.bin"},
      {t.logs + "/node.log.rolled", LogPaths::landing(t.logs) + "/node.log.rolled"},
      {t.data + "/abc/state.bin", ""},
      {t.data + "/57263/other.bin", ""},
      {t.data + "/node.log", ""},
      {t.logs + "/node.log", ""},
      {t.root.file("theirs.txt"), ""},
  };
  for (const auto& row : rows) {
    const auto hit = rule.kept(row.path);
    EXPECT_EQ(hit ? hit->path : std::string(), row.kept) << row.path;
    EXPECT_EQ(rule.writeRefusal(row.path).empty(), row.kept.empty()) << row.path;
  }
  EXPECT_EQ(rule.kept(t.data + "/lmdb/x")->what, "in the store's folder");
  EXPECT_EQ(rule.kept(t.logs + "/node.log.rolled")->what, "the record of the log's rolled files");
  // A kept file's name is taken as it is, never as a pattern.
  const LogPaths named({LogPaths::fileKept(t.root.file("a*[b]"), "an option's file")});
  EXPECT_TRUE(named.kept(t.root.file("a*[b]")));
  EXPECT_FALSE(named.kept(t.root.file("axb")));
  EXPECT_EQ(rule.writeRefusal(t.data + "/node.lock"), "The log file " + t.data + "/node.lock is " + data +
                                                          "/node.lock, a file the program keeps: the log never "
                                                          "writes there");
}

// Every kind of entry at the log's name and at a rolled name: whether the
// log may write it, roll it aside as its full file, count it among its
// rolled files and remove it. A refused roll or removal is said once, and
// what the rule leaves stays as it was.
TEST(LogPaths, JudgesEveryKindOfEntry) {
  enum class Roll { Aside, Stay, None };
  struct Row {
    const char* kind;
    std::function<void(const KeptTree&, LogPaths& rule, LogPaths& earlier, const std::string& at)> make;
    bool write;  // the rule lets the log write there (what is no file, the stream refuses itself)
    Roll roll;   // as the full log file; None where no file is there to roll
    bool own;    // one of the log's rolled files, counted and removed
  };
  const auto file = [](const std::string& at) { std::ofstream(at) << "lines of " << at << "\n"; };
  const auto rolledBy = [file](LogPaths& roller, const std::string& at) {
    file(at + ".live");
    ASSERT_EQ(roller.renameAside(at + ".live", at), 0);
  };
  const Row rows[] = {
      {"a file this run rolled",
       [&](const KeptTree&, LogPaths& r, LogPaths&, const std::string& at) { rolledBy(r, at); }, true, Roll::Aside,
       true},
      {"a file this run rolled on a volume without marks",
       [&](const KeptTree&, LogPaths& r, LogPaths&, const std::string& at) {
         rolledBy(r, at);
         ASSERT_EQ(::lremovexattr(at.c_str(), "user.grendax.rolled"), 0);
       },
       true, Roll::Aside, true},
      {"a file an earlier run rolled",
       [&](const KeptTree&, LogPaths&, LogPaths& e, const std::string& at) { rolledBy(e, at); }, true, Roll::Aside,
       true},
      {"a file an earlier run rolled on a volume without marks",
       [&](const KeptTree&, LogPaths&, LogPaths& e, const std::string& at) {
         rolledBy(e, at);
         ASSERT_EQ(::lremovexattr(at.c_str(), "user.grendax.rolled"), 0);
       },
       true, Roll::Aside, false},
      {"a copy of a rolled file with its mark",
       [&](const KeptTree&, LogPaths&, LogPaths& e, const std::string& at) {
         rolledBy(e, at + ".orig");
         std::ofstream(at) << readFile(at + ".orig");
         char mark[32];
         const ssize_t n = ::lgetxattr((at + ".orig").c_str(), "user.grendax.rolled", mark, sizeof(mark));
         ASSERT_GT(n, 0);
         ASSERT_EQ(::lsetxattr(at.c_str(), "user.grendax.rolled", mark, static_cast<std::size_t>(n), 0), 0);
       },
       true, Roll::Aside, false},
      {"a file an earlier run rolled on a volume without marks, in its record",
       [&](const KeptTree& t, LogPaths& r, LogPaths& e, const std::string& at) {
         rolledBy(e, at);
         ASSERT_EQ(::lremovexattr(at.c_str(), "user.grendax.rolled"), 0);
         r.remember(t.logs + "/node.log.rolled", {recorded(at)});
       },
       true, Roll::Aside, true},
      {"a file in the record written to since",
       [&](const KeptTree& t, LogPaths& r, LogPaths& e, const std::string& at) {
         rolledBy(e, at);
         ASSERT_EQ(::lremovexattr(at.c_str(), "user.grendax.rolled"), 0);
         r.remember(t.logs + "/node.log.rolled", {recorded(at)});
         std::ofstream(at, std::ios::app) << "an operator's line\n";
       },
       true, Roll::Aside, false},
      // The two below pass every check but that of a link or a kept file.
      {"a link the record names",
       [](const KeptTree& t, LogPaths& r, LogPaths&, const std::string& at) {
         ASSERT_EQ(::symlink("../theirs.txt", at.c_str()), 0);
         r.remember(t.logs + "/node.log.rolled", {recorded(at)});
       },
       true, Roll::Stay, false},
      {"a rolled file a kept name is another name of",
       [&](const KeptTree& t, LogPaths& r, LogPaths&, const std::string& at) {
         rolledBy(r, at);
         ASSERT_EQ(::mkdir((t.data + "/99").c_str(), 0755), 0);
         ASSERT_EQ(::link(at.c_str(), (t.data + "/99/state.bin").c_str()), 0);
       },
       false, Roll::Stay, false},
      {"a file made before the start", [&](const KeptTree&, LogPaths&, LogPaths&, const std::string& at) { file(at); },
       true, Roll::Aside, false},
      {"a hard link to another's file",
       [](const KeptTree& t, LogPaths&, LogPaths&, const std::string& at) {
         ASSERT_EQ(::link(t.root.file("theirs.txt").c_str(), at.c_str()), 0);
       },
       true, Roll::Aside, false},
      {"a link to another's file",
       [](const KeptTree&, LogPaths&, LogPaths&, const std::string& at) {
         ASSERT_EQ(::symlink("../theirs.txt", at.c_str()), 0);
       },
       true, Roll::Stay, false},
      {"a link to a rolled file",
       [&](const KeptTree&, LogPaths& r, LogPaths&, const std::string& at) {
         rolledBy(r, at + ".rolled");
         ASSERT_EQ(::symlink((at + ".rolled").c_str(), at.c_str()), 0);
       },
       true, Roll::Stay, false},
      {"a link to a kept file",
       [](const KeptTree& t, LogPaths&, LogPaths&, const std::string& at) {
         ASSERT_EQ(::symlink((t.data + "/lmdb/data.mdb").c_str(), at.c_str()), 0);
       },
       false, Roll::Stay, false},
      {"a link to a kept name not made yet",
       [](const KeptTree& t, LogPaths&, LogPaths&, const std::string& at) {
         ASSERT_EQ(::symlink((t.data + "/12/state.bin").c_str(), at.c_str()), 0);
       },
       false, Roll::None, false},
      {"a hard link to a kept file",
       [](const KeptTree& t, LogPaths&, LogPaths&, const std::string& at) {
         ASSERT_EQ(::link((t.data + "/57263/state.bin").c_str(), at.c_str()), 0);
       },
       false, Roll::Stay, false},
      {"a folder",
       [](const KeptTree&, LogPaths&, LogPaths&, const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); },
       true, Roll::None, false},
  };
  // The mark is what tells a later run its files: without it here, the rows that need it mean nothing.
  {
    TempDir probe;
    std::ofstream(probe.file("p")) << "x";
    if (::lsetxattr(probe.file("p").c_str(), "user.probe", "1", 1, 0) != 0)
      GTEST_SKIP() << "the temporary folder's volume keeps no extended attributes";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    KeptTree t;
    LogPaths rule(t.places());
    LogPaths earlier(t.places());
    const std::string at = t.logs + "/node.log-2020-01-01-00-00-00";
    row.make(t, rule, earlier, at);
    if (HasFatalFailure()) return;
    rule.takeNotes();
    const Entry before = entryAt(at);

    EXPECT_EQ(rule.writeRefusal(at).empty(), row.write);
    if (row.roll != Roll::None) {
      const LogPaths::Roll want = row.roll == Roll::Aside ? LogPaths::Roll::Aside : LogPaths::Roll::Stay;
      EXPECT_EQ(rule.roll(at, idOf(at)), want);
      EXPECT_EQ(notesOn(rule, at), row.roll == Roll::Stay ? 1u : 0u);
      EXPECT_EQ(rule.roll(at, idOf(at)), want);
      EXPECT_EQ(notesOn(rule, at), 0u) << "said once";
    }

    const auto shape = [](const std::string& name) { return name == "node.log-2020-01-01-00-00-00"; };
    const std::vector<std::string> own = rule.rolledFiles(t.logs, shape);
    EXPECT_EQ(own, row.own ? std::vector<std::string>{at} : std::vector<std::string>{});
    EXPECT_EQ(notesOn(rule, at), row.own ? 0u : 1u);
    rule.rolledFiles(t.logs, shape);
    EXPECT_EQ(notesOn(rule, at), 0u) << "said once";

    EXPECT_EQ(rule.remove(at), row.own ? 0 : EPERM);
    if (row.own) {
      EXPECT_EQ(entryAt(at).target, "<gone>");
      continue;
    }
    EXPECT_TRUE(entryAt(at) == before) << "left as it was";
    // A roll the rule allows makes the file the log's own.
    const std::string aside = at + "-1";
    EXPECT_EQ(rule.renameAside(at, aside), row.roll == Roll::Aside ? 0 : EPERM);
    if (row.roll != Roll::Aside) continue;
    EXPECT_EQ(
        rule.rolledFiles(t.logs, [](const std::string& name) { return name == "node.log-2020-01-01-00-00-00-1"; }),
        std::vector<std::string>{aside});
  }
}

// The rename aside never replaces a file, and the lines said name the file
// and what to do.
TEST(LogPaths, SaysWhatItLeavesAndWhatToDo) {
  KeptTree t;
  LogPaths rule(t.places());
  const std::string live = t.logs + "/node.log";
  std::ofstream(live) << "full\n";
  std::ofstream(live + "-taken") << "taken\n";
  EXPECT_EQ(rule.renameAside(live, live + "-taken"), EEXIST);
  EXPECT_EQ(readFile(live + "-taken"), "taken\n");
  EXPECT_EQ(readFile(live), "full\n");
  // A kept name at the new name is passed over as a taken one; the kept file is left as it was.
  const std::string kept = t.logs + "/node.log-kept";
  ASSERT_EQ(::symlink((t.data + "/lmdb/data.mdb").c_str(), kept.c_str()), 0);
  EXPECT_EQ(rule.renameAside(live, kept), EEXIST);
  EXPECT_EQ(readFile(t.store + "/data.mdb"), "kept bytes of " + t.store + "/data.mdb\n");
  EXPECT_EQ(readFile(live), "full\n");
  // A rename that fails for good is said once, and the file is not tried again.
  EXPECT_EQ(rule.roll(live, idOf(live)), LogPaths::Roll::Aside);
  rule.rollFailed(live, live + "-x", EACCES);
  rule.rollFailed(live, live + "-y", EACCES);
  EXPECT_EQ(rule.takeNotes(),
            std::vector<std::string>{"The log file " + live + " cannot be rolled over: renaming it to " + live +
                                     "-x failed: Permission denied; it grows past its size "
                                     "limit until the node starts again: let the node's user write "
                                     "the folder " +
                                     t.logs + ", or give the log a file in a folder it may write"});
  EXPECT_EQ(rule.roll(live, idOf(live)), LogPaths::Roll::Stay);
  EXPECT_TRUE(rule.takeNotes().empty());

  ::unlink(live.c_str());
  ASSERT_EQ(::symlink("../theirs.txt", live.c_str()), 0);
  EXPECT_EQ(rule.roll(live, idOf(live)), LogPaths::Roll::Stay);
  const std::string theirs = LogPaths::landing(t.root.file("theirs.txt"));
  EXPECT_EQ(rule.takeNotes(), std::vector<std::string>{"The log file " + live + " is a link to " + theirs +
                                                       ", which the log never renames: it is not rolled over and "
                                                       "grows past its size limit; give " +
                                                       theirs + " itself as the log file"});
  rule.rolledFiles(t.logs, [](const std::string& name) { return name == "node.log-taken"; });
  EXPECT_EQ(rule.takeNotes(), std::vector<std::string>{"The log leaves " + t.logs +
                                                       "/node.log-taken where it is and does not count it among its "
                                                       "rolled files: it bears no mark of being one of them (a "
                                                       "volume without extended attributes keeps none); move it "
                                                       "elsewhere, or remove it once it is no longer needed"});
  // Said again in the next file the log begins, as the one it was said in may be removed: the entries left,
  // however many, in one line that counts them and names the first few.
  const auto taken = [](const std::string& name) { return name.compare(0, 14, "node.log-taken") == 0; };
  rule.rolledFiles(t.logs, taken);
  EXPECT_EQ(notesOn(rule, t.logs + "/node.log-taken"), 0u);
  for (int i = 0; i < 41; ++i) std::ofstream(t.logs + "/node.log-taken-" + std::to_string(i)) << "taken\n";
  rule.rolledFiles(t.logs, taken);
  EXPECT_EQ(rule.takeNotes().size(), 41u);
  std::ofstream(t.logs + "/other.log") << "full\n";
  ASSERT_EQ(rule.renameAside(t.logs + "/other.log", t.logs + "/other.log-1"), 0);
  rule.rolledFiles(t.logs, taken);
  std::vector<std::string> again;
  EXPECT_TRUE(rule.takeNotes(&again).empty());
  EXPECT_EQ(again, std::vector<std::string>{"The log leaves 42 entries at its rolled files' names in " + t.logs +
                                            " where they are and does not count them (node.log-taken, "
                                            "node.log-taken-0, node.log-taken-1 and 39 more); each is named, with "
                                            "what to do, on the console when first met, and at each start"});
}
