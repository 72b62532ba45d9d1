/*
 * Follows log lines from a Writer to their two sinks, the console and a file, and checks what each
 * receives. Most tests make a logger with fileLogger(), send lines with logTo() and then compare
 * captured standard output or the file's bytes. The rolling tests drive validateFileRolling() by
 * hand or let dispatch do it, with a callback that renames the full file while its stream is
 * closed. Loggers are looked up by id in a shared registry, so the tests give theirs distinct ids
 * and files. The last tests cover the helpers for numbers, paths and scratch directories.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "log_fixture.h"
#include "tesso/misc_log_ex.h"

using el::Level;

// Fixture for tests that read the real console output. The flag is set ahead of the base SetUp so
// that it already holds while that runs.
class LoggingConsole : public LogFixture {
 protected:
  void SetUp() override {
    keepDefaultSink = true;
    LogFixture::SetUp();
  }
};

TEST_F(LoggingConsole, LineIsTimeTabLetterMessage) {
  el::Loggers::setCategories("*:INFO", true);
  testing::internal::CaptureStdout();
  MCINFO("console.one", "hello");
  // A message with a line break must come out as two console lines, each with its own time and
  // letter, hence two W rows in the pattern.
  MCWARNING("console.one", "a\nb");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tI hello\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tW a\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tW b\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

namespace {

// A logger writing "%msg" lines to a file of its own.
el::Logger* fileLogger(const std::string& id, const std::string& file, const std::string& maxSize = "0",
                       const std::string& threshold = "0", bool console = true) {
  // Sizes and thresholds are passed as text because configuration values are strings. A maxSize of
  // "0" means no limit. The returned pointer comes from the registry, so callers do not delete it.
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Filename, file, false);
  c.setGlobally(el::ConfigurationType::ToFile, "true", false);
  c.setGlobally(el::ConfigurationType::Format, "%msg", false);
  c.setGlobally(el::ConfigurationType::ToStandardOutput, console ? "true" : "false", false);
  c.setGlobally(el::ConfigurationType::MaxLogFileSize, maxSize, false);
  c.setGlobally(el::ConfigurationType::LogFlushThreshold, threshold, false);
  el::Logger* l = el::Loggers::getLogger(id);
  l->configure(c);
  return l;
}

void logTo(const char* id, Level level, const std::string& msg,
           el::base::DispatchMode mode = el::base::DispatchMode::ToAllSinks) {
  // The Writer is a temporary that ends with this statement, and the line goes out by then:
  // callers read the file or the captured output straight after logTo returns.
  el::base::Writer(level, el::Color::Default, __FILE__, __LINE__, "f", mode).construct(id) << msg;
}

// Drops the time from console lines: "<time>\tI a" -> "I a".
std::string consoleWithoutTimes(const std::string& out) {
  // Cuts up to the first tab, so tabs inside a message stay. A line with no tab is kept whole,
  // since npos + 1 wraps to 0.
  std::string r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) r += line.substr(line.find('\t') + 1) + "\n";
  return r;
}

}  // namespace

TEST_F(LoggingConsole, MultiLineMessagesSplit) {
  TempDir dir;
  struct Case {
    const char* msg;
    const char* file;
    const char* console;
  };
  // Only the console splits a message; the file takes it as one piece. A message that already ends
  // in a line break gets no second one: "a\n" is stored as "a\n", just as "a" would be.
  const Case cases[] = {
      {"a\nb", "a\nb\n", "I a\nI b\n"},         {"a\n", "a\n", "I a\n"},           {"\n", "\n", "I \n"},
      {"a\n\nb", "a\n\nb\n", "I a\nI \nI b\n"}, {"plain", "plain\n", "I plain\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The id and the file name share the number n, which is raised after its second use, so no
    // case finds lines of the one before.
    const std::string id = "disp.split" + std::to_string(n);
    const std::string path = dir.file("split" + std::to_string(n++) + ".log");
    fileLogger(id, path);
    testing::internal::CaptureStdout();
    logTo(id.c_str(), Level::Info, c.msg);
    EXPECT_EQ(consoleWithoutTimes(testing::internal::GetCapturedStdout()), c.console) << c.msg;
    EXPECT_EQ(readFile(path), c.file) << c.msg;
  }
}

TEST_F(LoggingConsole, ModesAndInvalidUtf8) {
  TempDir dir;
  const std::string path = dir.file("modes.log");
  fileLogger("disp.modes", path);
  testing::internal::CaptureStdout();
  logTo("disp.modes", Level::Info, "file only", el::base::DispatchMode::ToFileOnly);
  // 4 is a mode value without a name here; like NoDispatch it must reach neither sink.
  logTo("disp.modes", Level::Info, "nowhere", static_cast<el::base::DispatchMode>(4));
  logTo("disp.modes", Level::Info, "nowhere", el::base::DispatchMode::NoDispatch);
  // The byte ff cannot occur in valid UTF-8. The console replaces the whole message with a notice
  // but keeps the level letter, while the file gets the bytes unchanged.
  logTo("disp.modes", Level::Warning, "bad \xff byte");
  EXPECT_EQ(consoleWithoutTimes(testing::internal::GetCapturedStdout()), "W <Invalid UTF-8 in log>\n");
  EXPECT_EQ(readFile(path), "file only\nbad \xff byte\n");
}

TEST_F(LoggingConsole, FailedFileWriteLosesOnlyTheFileLine) {
  // On Linux /dev/full opens normally and fails each write with "No space left on device", so the
  // failure arises at writing and not at configuring.
  fileLogger("disp.full", "/dev/full");
  testing::internal::CaptureStdout();
  logTo("disp.full", Level::Info, "one");
  logTo("disp.full", Level::Info, "two");
  // The console hears once that the file cannot take them.
  EXPECT_EQ(consoleWithoutTimes(testing::internal::GetCapturedStdout()),
            "W The log file /dev/full cannot be written: No space left on device; its lines are lost until it can be "
            "written again\nI one\nI two\n");
}

TEST_F(LoggingConsole, HeaderUsesFormatDateAndNoTimeWithoutDatetime) {
  TempDir dir;
  el::Logger* l = fileLogger("disp.hdr", dir.file("hdr.log"));
  // Holds just the format. Configuring with it leaves the earlier settings in force, as the line
  // still reaches both hdr.log and the console.
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Format, "%datetime{%H:%m:%s}\t%level\t%msg", false);
  l->configure(c);
  testing::internal::CaptureStdout();
  logTo("disp.hdr", Level::Info, "hello");
  const std::string out = testing::internal::GetCapturedStdout();
  // The console takes the time format from %datetime but keeps its own layout with a single
  // letter, whereas the file follows the format literally and spells out INFO.
  EXPECT_TRUE(std::regex_match(out, std::regex("\\d\\d:\\d\\d:\\d\\d\tI hello\n"))) << out;
  EXPECT_TRUE(std::regex_match(readFile(dir.file("hdr.log")), std::regex("\\d\\d:\\d\\d:\\d\\d\tINFO\thello\n")));

  c.setGlobally(el::ConfigurationType::Format, "%level %msg", false);
  l->configure(c);
  testing::internal::CaptureStdout();
  logTo("disp.hdr", Level::Error, "x");
  // Without %datetime in the format the time is empty, but the tab that follows it stays.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tE x\n");

  c.setGlobally(el::ConfigurationType::ToStandardOutput, "false", false);
  l->configure(c);
  testing::internal::CaptureStdout();
  logTo("disp.hdr", Level::Error, "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Same set-up as LoggingConsole, for tests about the file itself. Their loggers are made with
// console output off, so what they log does not clutter the test output.
class LoggingFiles : public LogFixture {
 protected:
  void SetUp() override {
    keepDefaultSink = true;
    LogFixture::SetUp();
  }
};

// The limit is inclusive: 99 bytes stay and the 100th makes the file roll. Bytes are written
// straight to the stream, without a Writer, to hit the size exactly.
TEST_F(LoggingFiles, RollOverAtLimit) {
  TempDir dir;
  const std::string path = dir.file("roll.log");
  el::Logger* l = fileLogger("files.roll", path, "100", "0", false);
  el::base::TypedConfigurations* tc = l->typedConfigurations();
  el::base::LogFileStream* fs = tc->fileStream(Level::Info);
  ASSERT_NE(fs, nullptr);

  std::vector<std::pair<std::string, std::size_t>> calls;
  // Moving the file is the callback's job; validateFileRolling closes the stream before the call
  // and opens the name again after it.
  auto moveAside = [&](const char* name, std::size_t size) {
    calls.emplace_back(name, size);
    EXPECT_FALSE(fs->is_open());  // closed while the callback runs
    std::rename(name, (std::string(name) + ".old").c_str());
  };
  *fs << std::string(99, 'a');
  fs->flush();
  EXPECT_FALSE(tc->validateFileRolling(Level::Info, moveAside));
  EXPECT_TRUE(calls.empty());
  *fs << 'a';
  fs->flush();
  EXPECT_TRUE(tc->validateFileRolling(Level::Info, moveAside));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, path);
  EXPECT_EQ(calls[0].second, 100u);
  EXPECT_EQ(diskSize(path), 0);
  EXPECT_EQ(diskSize(path + ".old"), 100);
  // Rolling must reopen the same object, as pointers handed out by fileStream(), such as fs here,
  // would otherwise go stale.
  EXPECT_EQ(tc->fileStream(Level::Info), fs);  // same stream object, new file
  logTo("files.roll", Level::Info, "next");
  EXPECT_EQ(readFile(path), "next\n");
}

TEST_F(LoggingFiles, FileLeftInPlaceKeepsItsLines) {
  TempDir dir;
  const std::string path = dir.file("stay.log");
  el::Logger* l = fileLogger("files.stay", path, "10", "0", false);
  el::base::TypedConfigurations* tc = l->typedConfigurations();
  logTo("files.stay", Level::Info, "0123456789");
  int calls = 0;
  // The callback moves nothing, yet the result is true because the 11 bytes exceeded 10 and a roll
  // was tried. Reopening must append: truncating would lose the lines still in place.
  EXPECT_TRUE(tc->validateFileRolling(Level::Info, [&](const char*, std::size_t) { ++calls; }));
  EXPECT_EQ(calls, 1);
  logTo("files.stay", Level::Info, "more");
  EXPECT_EQ(readFile(path), "0123456789\nmore\n");
}

// A full file at the log's name rolls, whoever made it. One behind a link is
// never renamed: it is appended to past its limit, and the log says so once;
// one put at the name meanwhile is not moved, the log goes on in it.
TEST_F(LoggingFiles, RollsTheFileAtItsNameWhoeverMadeItButNoLink) {
  TempDir dir;
  std::vector<std::string> moved;
  const auto moveAside = [&](const char* name, std::size_t) {
    moved.push_back(name);
    std::rename(name, (std::string(name) + ".old").c_str());
  };

  // The 12 bytes already there count toward the limit, and they move along with the logger's own
  // 11.
  const std::string theirs = dir.file("theirs.log");
  std::ofstream(theirs) << "their bytes\n";
  el::Logger* onTheirs = fileLogger("files.theirs", theirs, "10", "0", false);
  logTo("files.theirs", Level::Info, "0123456789");
  EXPECT_TRUE(onTheirs->typedConfigurations()->validateFileRolling(Level::Info, moveAside));
  EXPECT_EQ(moved, std::vector<std::string>{theirs});
  EXPECT_EQ(readFile(theirs + ".old"), "their bytes\n0123456789\n");
  moved.clear();

  // Lets warnings through the category filter so that the fixture can capture the one about the
  // link.
  el::Loggers::setCategories("*:INFO", true);
  // Takes out notes left from before, so that the count of one below covers this link alone.
  el::base::LogPaths::process().takeNotes();
  const std::string target = dir.file("target.log");
  const std::string link = dir.file("link.log");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  el::Logger* onLink = fileLogger("files.link", link, "10", "0", false);
  logTo("files.link", Level::Info, "0123456789");
  // Asked twice with a line in between: both checks must decline to roll, and the second must not
  // repeat the warning.
  EXPECT_FALSE(onLink->typedConfigurations()->validateFileRolling(Level::Info, moveAside));
  logTo("files.link", Level::Info, "more");
  EXPECT_FALSE(onLink->typedConfigurations()->validateFileRolling(Level::Info, moveAside));
  logTo("files.link", Level::Info, "and more");
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(readFile(target), "0123456789\nmore\nand more\n");
  std::vector<std::string> said;
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "logging" && r.level == Level::Warning) said.push_back(r.message);
  ASSERT_EQ(said.size(), 1u);
  // rfind with position 0 matches only at the start of the text, so this tests the prefix and
  // leaves the wording after it free.
  EXPECT_EQ(said[0].rfind("The log file " + link + " is a link to ", 0), 0u) << said[0];

  const std::string swapped = dir.file("swapped.log");
  el::Logger* onSwapped = fileLogger("files.swapped", swapped, "10", "0", false);
  logTo("files.swapped", Level::Info, "0123456789");
  // After the rename the open stream still writes to the moved file, while the name belongs to
  // another one. The check returns true because the stream is reopened on the name, but the
  // callback is not called, so "put here" stays and "next" is added to it.
  ASSERT_EQ(std::rename(swapped.c_str(), (swapped + ".aside").c_str()), 0);
  std::ofstream(swapped) << "put here\n";
  EXPECT_TRUE(onSwapped->typedConfigurations()->validateFileRolling(Level::Info, moveAside));
  logTo("files.swapped", Level::Info, "next");
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(readFile(swapped), "put here\nnext\n");
  EXPECT_EQ(readFile(swapped + ".aside"), "0123456789\n");
}

TEST_F(LoggingFiles, NoLimitNeverRolls) {
  TempDir dir;
  el::Logger* l = fileLogger("files.nolimit", dir.file("n.log"), "0", "0", false);
  // 20 lines of 51 bytes make 1020, so any small limit mistakenly applied would show.
  for (int i = 0; i < 20; ++i) logTo("files.nolimit", Level::Info, std::string(50, 'x'));
  int calls = 0;
  EXPECT_FALSE(l->typedConfigurations()->validateFileRolling(Level::Info, [&](const char*, std::size_t) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(LoggingFiles, DispatchRollsThroughStorageCallback) {
  TempDir dir;
  const std::string path = dir.file("auto.log");
  fileLogger("files.auto", path, "20", "0", false);
  std::vector<std::string> rolled;
  el::Loggers::setPreRollOutCallback([&](const char* name, std::size_t) {
    // The suffix is the number of rolls so far, giving .0 and then .1, so a later roll does not
    // overwrite an earlier file.
    const std::string to = std::string(name) + "." + std::to_string(rolled.size());
    std::rename(name, to.c_str());
    rolled.push_back(to);
  });
  // With this flag the size is checked as lines are dispatched, so the test never calls
  // validateFileRolling itself. Two lines make 28 bytes, over the limit of 20; five lines
  // therefore give two rolls and one line left over.
  el::base::Storage::getStorage().addFlag(el::LoggingFlag::SizeCheckOnEveryWrite);
  for (int i = 0; i < 5; ++i) logTo("files.auto", Level::Info, "line-" + std::to_string(i) + "-abcdef");
  // Each 14-byte line pushes the file past 20 after the second line.
  ASSERT_EQ(rolled.size(), 2u);
  EXPECT_EQ(readFile(rolled[0]), "line-0-abcdef\nline-1-abcdef\n");
  EXPECT_EQ(readFile(rolled[1]), "line-2-abcdef\nline-3-abcdef\n");
  EXPECT_EQ(readFile(path), "line-4-abcdef\n");
}

TEST_F(LoggingFiles, FlushThreshold) {
  TempDir dir;
  const std::string path = dir.file("flush.log");
  // With a threshold of 3, lines wait in the stream's buffer until the third. Each "ab" is 3 bytes
  // with its line break, so the size on disk steps from 0 to 9, 18 and 27, and the count returns
  // to 0 at each flush.
  el::Logger* l = fileLogger("files.flush", path, "0", "3", false);
  std::vector<long long> sizes;
  std::vector<std::size_t> counts;
  for (int i = 1; i <= 9; ++i) {
    logTo("files.flush", Level::Info, "ab");
    sizes.push_back(diskSize(path));
    counts.push_back(l->unflushedCount(Level::Info));
  }
  EXPECT_EQ(sizes, (std::vector<long long>{0, 0, 9, 9, 9, 18, 18, 18, 27}));
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 0, 1, 2, 0, 1, 2, 0}));

  el::Logger* every = fileLogger("files.flush1", dir.file("every.log"), "0", "1", false);
  logTo("files.flush1", Level::Info, "x");
  EXPECT_EQ(diskSize(dir.file("every.log")), 2);
  EXPECT_EQ(every->unflushedCount(Level::Info), 0u);
}

// Two loggers on one file must hold one stream. With a stream each, a roll through the first would
// leave the second writing into the renamed file.
TEST_F(LoggingFiles, SharedFileSharesStreamAndRolls) {
  TempDir dir;
  const std::string path = dir.file("shared.log");
  el::Logger* a = fileLogger("files.sa", path, "10", "0", false);
  el::Logger* b = fileLogger("files.sb", path, "10", "0", false);
  ASSERT_EQ(a->typedConfigurations()->fileStream(Level::Info), b->typedConfigurations()->fileStream(Level::Info));
  logTo("files.sa", Level::Info, "from a 123");
  EXPECT_TRUE(a->typedConfigurations()->validateFileRolling(
      Level::Info, [](const char* name, std::size_t) { std::rename(name, (std::string(name) + ".1").c_str()); }));
  logTo("files.sb", Level::Info, "from b");
  EXPECT_EQ(readFile(path), "from b\n");
  EXPECT_EQ(readFile(path + ".1"), "from a 123\n");
}

TEST_F(LoggingFiles, DateTimeInFileNames) {
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The file name is relative, so the test works from the scratch directory. The check before the
  // way back is an EXPECT, which does not return early and so cannot leave the process in a
  // directory about to be removed.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  fileLogger("files.dated", "logs/%datetime{%Y}.log", "0", "0", false);
  logTo("files.dated", Level::Info, "dated");
  const time_t now = std::time(nullptr);
  struct tm tm {};
  // Dates in file names are in UTC, so the expected year comes from gmtime_r and not localtime_r.
  gmtime_r(&now, &tm);
  const std::string year = std::to_string(tm.tm_year + 1900);
  EXPECT_EQ(readFile("logs/" + year + ".log"), "dated\n");
  ASSERT_EQ(chdir(cwd), 0);

  char dm[16];
  std::snprintf(dm, sizeof(dm), "%02d-%02d", tm.tm_mday, tm.tm_mon + 1);
  // A slash inside the date would name a directory, so it becomes a dash: the 15th of December
  // gives x-15-12.log. Slashes outside the date, as in logs/ above, are kept.
  EXPECT_EQ(el::base::TypedConfigurations::resolveFilename("x-%datetime{%d/%M}.log"), std::string("x-") + dm + ".log");
  EXPECT_EQ(el::base::TypedConfigurations::resolveFilename("plain.log"), "plain.log");
  // The default date ends at the minutes and has neither spaces nor colons, as in
  // n-2026-12-15_02-54.log.
  EXPECT_TRUE(std::regex_match(el::base::TypedConfigurations::resolveFilename("n-%datetime.log"),
                               std::regex("n-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.log")));
}

TEST_F(LoggingFiles, BadFileNames) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // An empty date format leaves an empty file name. Configuring complains on standard error and
  // turns file output off for the logger instead of failing.
  el::Logger* l = fileLogger("files.empty", "%datetime{}", "0", "0", false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not load empty file for logging, please re-check your configurations for level [TRACE]"),
            std::string::npos);
  EXPECT_FALSE(l->typedConfigurations()->toFile(Level::Info));

  // Directories cannot be created under /proc, so the path fails whoever runs the test, root
  // included.
  el::Logger* blocked = fileLogger("files.blocked", "/proc/zeld-no-such/x.log", "0", "0", false);
  EXPECT_FALSE(blocked->typedConfigurations()->toFile(Level::Info));
  EXPECT_EQ(blocked->typedConfigurations()->fileStream(Level::Info), nullptr);
  // With no stream and the console off the line has nowhere to go; the call just has to return
  // normally.
  logTo("files.blocked", Level::Info, "lost quietly");
}

TEST(LoggingFileHelpers, GetULong) {
  struct Case {
    const char* in;
    unsigned long out;
    bool complains;
  };
  // Spaces around the number are trimmed, but a stray character voids the whole value: "4x" gives
  // 0, not 4. 5000000000 exceeds 32 bits and so needs a 64-bit unsigned long.
  const Case cases[] = {{" 42 ", 42, false},
                        {"0", 0, false},
                        {"4x", 0, true},
                        {"-1", 0, true},
                        {"", 0, true},
                        {"104850000", 104850000, false},
                        {"5000000000", 5000000000UL, false}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(el::base::TypedConfigurations::getULong(c.in), c.out) << c.in;
    const std::string err = testing::internal::GetCapturedStderr();
    std::string trimmed = c.in;
    el::base::utils::Str::trim(trimmed);
    // The message is compared whole, including its fixed number 1848, and quotes the value after
    // trimming.
    EXPECT_EQ(err, c.complains ? "ASSERTION FAILURE FROM GRENDAX++ (LINE: 1848) [valid] WITH MESSAGE \"Configuration "
                                 "value not a valid integer [" +
                                     trimmed + "]\"\n"
                               : "")
        << c.in;
  }
}

TEST(LoggingFileHelpers, Paths) {
  using el::base::utils::File;
  // The directory part keeps its final slash, and a name without a slash comes back whole, not as
  // an empty path.
  EXPECT_EQ(File::extractPathFromFilename("", "/"), "");
  EXPECT_EQ(File::extractPathFromFilename("name.log", "/"), "name.log");
  EXPECT_EQ(File::extractPathFromFilename("/x.log", "/"), "/");
  EXPECT_EQ(File::extractPathFromFilename("a/b/c.log", "/"), "a/b/");
  TempDir dir;
  EXPECT_FALSE(File::createPath(""));
  EXPECT_TRUE(File::createPath(dir.path()));
  // Doubled and trailing slashes must not yield empty directory names: p//q/r/ creates p/q/r.
  EXPECT_TRUE(File::createPath(dir.file("p//q/r/")));
  EXPECT_TRUE(File::pathExists(dir.file("p/q/r").c_str()));
  EXPECT_FALSE(File::pathExists(dir.file("p/q/r/none").c_str(), true));
  EXPECT_EQ(File::getSizeOfFile(nullptr), 0u);
}

// A shared machine may deny /tmp; the scratch directories follow TMPDIR.
TEST(LoggingTempDir, LivesUnderTmpdir) {
  // Made while TMPDIR still has its former value, so that it can serve as the new one.
  TempDir outer;
  const char* saved = std::getenv("TMPDIR");
  // A copy, as the setenv below may overwrite what getenv points to.
  const std::string restore = saved ? saved : "";
  setenv("TMPDIR", outer.path().c_str(), 1);
  {
    // Lives in a block of its own so that it is gone before TMPDIR is restored and before the
    // directory around it is removed.
    TempDir inner;
    EXPECT_EQ(inner.path().rfind(outer.path() + "/zeld-logging-", 0), 0u) << inner.path();
    EXPECT_EQ(TempDir::Entries(outer.path()).size(), 1u);
  }
  if (saved)
    setenv("TMPDIR", restore.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
