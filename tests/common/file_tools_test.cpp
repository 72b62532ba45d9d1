/*
 * Tests the hashing, replacing, copying, private-file and lock-file helpers in `tools`, on real
 * files wherever a file is involved. `FileTools` serves the checks that need just a temporary
 * folder, while `FileLogging` also captures the log for helpers that report to the "util" logger.
 * Private files and lockers act through their lifetime: the file is removed, or the lock released,
 * when the object is destroyed. Inner blocks therefore matter, as the check after a closing brace
 * looks at what the destructor did.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "helpers/hex.h"

namespace fs = boost::filesystem;

namespace {
using zeld_test::to_hex;

using zeld_test::read_raw;
using zeld_test::write_raw;
}  // namespace

class FileTools : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so file names can repeat between tests without
  // clashing.
  zeld_test::temp_dir dir;
};

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string data;
    const char* digest;
  };
  // The third text has 56 bytes. Padding needs one more byte and an 8-byte length, 65 in total, so
  // it spills into a second 64-byte block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    crypto::hash h{};
    ASSERT_TRUE(tools::sha256sum(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size(), h));
    EXPECT_EQ(to_hex(h), c.digest) << c.data;
  }
}

// `sha256d` hashes the 32-byte digest of the data once more, so its result differs from the single
// digest even for empty input.
TEST(Sha256, DoubleDigestAndThreads) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
      {"abc", "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
  };
  // Counts failures instead of asserting, so that the worker threads just return a number and the
  // main thread does the checking.
  const auto run = [&cases] {
    int bad = 0;
    for (int round = 0; round < 200; ++round)
      for (const auto& c : cases) {
        crypto::hash once{}, twice{};
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.data.data());
        // The single digest between double ones must not disturb the per-thread context.
        if (!tools::sha256d(p, c.data.size(), twice) || to_hex(twice) != c.digest) ++bad;
        if (!tools::sha256sum(p, c.data.size(), once) || to_hex(once) == to_hex(twice)) ++bad;
      }
    return bad;
  };
  EXPECT_EQ(run(), 0);
  // Starts at -1, so a thread that stored no result would also show as a failure.
  std::vector<int> bad(4, -1);
  std::vector<std::thread> threads;
  // Each thread writes to its own element. The vector is not resized after this, so the references
  // stay valid until the joins.
  for (int& b : bad) threads.emplace_back([&b, &run] { b = run(); });
  for (auto& t : threads) t.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

TEST_F(FileTools, FileDigests) {
  // 10,000 bytes: two whole 4,096-byte blocks and a short one.
  std::string bytes(10000, '\0');
  // Since 131 is odd, a run of 256 bytes holds each byte value once, zero included. A reader that
  // treated the data as text and stopped at a zero would give another digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  const std::string path = dir.file("payload.bin");
  write_raw(path, bytes);

  crypto::hash from_file{}, from_memory{};
  ASSERT_TRUE(tools::sha256sum(path, from_file));
  ASSERT_TRUE(tools::sha256sum(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), from_memory));
  EXPECT_EQ(from_file, from_memory);

  // Exactly one block, so no short tail.
  write_raw(path, bytes.substr(0, 4096));
  ASSERT_TRUE(tools::sha256sum(path, from_file));
  ASSERT_TRUE(tools::sha256sum(reinterpret_cast<const std::uint8_t*>(bytes.data()), 4096, from_memory));
  EXPECT_EQ(from_file, from_memory);

  write_raw(path, "");
  ASSERT_TRUE(tools::sha256sum(path, from_file));
  // The digest of no data, the same as in the table above: an empty file is valid input, not a
  // failure.
  EXPECT_EQ(to_hex(from_file), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  crypto::hash untouched{};
  EXPECT_FALSE(tools::sha256sum(dir.file("missing"), untouched));
  // A folder and an empty path must fail just like a missing file, instead of giving the digest of
  // no data.
  EXPECT_FALSE(tools::sha256sum(dir.path().string(), untouched));
  EXPECT_FALSE(tools::sha256sum(std::string(), untouched));
}

TEST_F(FileTools, ReplaceFile) {
  const std::string from = dir.file("new"), to = dir.file("old");
  write_raw(from, "replacement");
  write_raw(to, "replaced");
  // Renaming needs write permission on the folder, not on the file it replaces, so a read-only
  // target must not stop it.
  ASSERT_EQ(::chmod(to.c_str(), 0444), 0);
  std::error_code ec = tools::replace_file(from, to);
  EXPECT_FALSE(ec) << ec.message();
  // Success also comes in the system category, so callers can compare codes without a special
  // case.
  EXPECT_EQ(ec.category(), std::system_category());
  EXPECT_EQ(read_raw(to), "replacement");
  EXPECT_FALSE(fs::exists(from));

  // Onto a name that does not exist: a plain rename.
  const std::string fresh = dir.file("fresh");
  ec = tools::replace_file(to, fresh);
  EXPECT_FALSE(ec);
  EXPECT_EQ(read_raw(fresh), "replacement");
  EXPECT_FALSE(fs::exists(to));

  ec = tools::replace_file(dir.file("missing"), fresh);
  EXPECT_EQ(ec, std::error_code(ENOENT, std::system_category()));
  // A failed replacement leaves the target as it was.
  EXPECT_EQ(read_raw(fresh), "replacement");
}

TEST_F(FileTools, CopyFileOverwrites) {
  const std::string from = dir.file("a"), to = dir.file("b");
  write_raw(from, "fresh copy");
  // Longer than the new content, so a copy that did not truncate would leave a tail of the old
  // text.
  write_raw(to, "a much longer old content");
  tools::copy_file(from, to);
  EXPECT_EQ(read_raw(to), "fresh copy");
  EXPECT_EQ(read_raw(from), "fresh copy");
  // Copying reports failure by exception, unlike `replace_file`, which returns a code.
  EXPECT_THROW(tools::copy_file(dir.file("missing"), to), fs::filesystem_error);
  EXPECT_THROW(tools::copy_file(from, dir.file("no/folder/b")), fs::filesystem_error);
}

TEST_F(FileTools, PrivateFile) {
  const std::string name = dir.file("secret");
  {
    tools::private_file f = tools::private_file::create(name);
    ASSERT_NE(f.handle(), nullptr);
    EXPECT_EQ(f.filename(), name);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask also takes in the set-user, set-group and sticky bits, so nothing beyond read and
    // write for the owner may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_GE(std::fputs("hidden", f.handle()), 0);
    // The text sits in the stream's buffer until it is flushed, and `read_raw` opens the file
    // separately by name.
    ASSERT_EQ(std::fflush(f.handle()), 0);
    EXPECT_EQ(read_raw(name), "hidden");

    // An existing name is never reused.
    tools::private_file again = tools::private_file::create(name);
    EXPECT_EQ(again.handle(), nullptr);
    // An empty name and a null handle mark an object that owns no file.
    EXPECT_EQ(again.filename(), "");

    // Moving hands over the removal: the moved-from object leaves the file alone.
    tools::private_file moved(std::move(f));
    { tools::private_file gone = std::move(f); }
    // `gone` was built from the moved-from `f` and is already destroyed; had it still owned the
    // name, the file would be missing here.
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(moved.filename(), name);
  }
  EXPECT_FALSE(fs::exists(name));

  // A planted link is refused, not followed.
  const std::string target = dir.file("target"), link = dir.file("link");
  write_raw(target, "keep");
  fs::create_symlink(target, link);
  EXPECT_EQ(tools::private_file::create(link).handle(), nullptr);
  EXPECT_EQ(read_raw(target), "keep");

  EXPECT_EQ(tools::private_file::create(dir.file("no/folder/x")).handle(), nullptr);
}

TEST_F(FileTools, PrivateFileAssignmentRemovesTheOldFile) {
  const std::string first = dir.file("first"), second = dir.file("second");
  tools::private_file f = tools::private_file::create(first);
  ASSERT_NE(f.handle(), nullptr);
  // Assignment must remove the file owned so far before or while it takes over the new one,
  // otherwise `first` would be left behind with no owner.
  f = tools::private_file::create(second);
  ASSERT_NE(f.handle(), nullptr);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

class FileLogging : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:DEBUG", true);
  }
  // Empties the capture, lines of other loggers and levels included, so it suits one look at the
  // log per step.
  std::vector<std::string> messages(const char* logger, el::Level level = el::Level::Error) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == logger && r.level == level) out.push_back(r.message);
    return out;
  }
  zeld_test::temp_dir dir;
};

TEST_F(FileLogging, LockerExcludesOtherLockers) {
  const std::string name = dir.file("daemon.lock");
  {
    tools::file_locker first(name);
    ASSERT_TRUE(first.locked());
    EXPECT_TRUE(fs::exists(name));
    capture->take();

    // A second locker in the same process must fail too, so the lock has to belong to the opened
    // file and not to the process.
    tools::file_locker second(name);
    EXPECT_FALSE(second.locked());
    // A held lock is no error of the locker: its caller tells the user, at the default level the only line.
    const auto lines = capture->take();
    std::vector<std::string> info;
    for (const auto& r : lines) {
      EXPECT_NE(r.level, el::Level::Error) << r.message;
      if (r.logger == "util" && r.level == el::Level::Info) info.push_back(r.message);
    }
    // Exactly one line at Info, with the system's text for the error that `error()` also reports.
    EXPECT_EQ(info, std::vector<std::string>{"Failed to lock " + name + ": " + std::strerror(EWOULDBLOCK)});
    EXPECT_EQ(second.error(), std::errc::operation_would_block);

    // Another process is refused too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit`, which skips the destructors and the rest of the test run.
    // Otherwise it would delete the temporary folder under its parent. Status 0 means that the
    // lock was refused.
    if (child == 0) {
      tools::file_locker other(name);
      ::_exit(other.locked() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got the lock";
  }
  // Released with its holder.
  tools::file_locker again(name);
  EXPECT_TRUE(again.locked());
}

TEST_F(FileLogging, LockerCannotOpen) {
  const std::string name = dir.file("missing/daemon.lock");
  tools::file_locker locker(name);
  EXPECT_FALSE(locker.locked());
  EXPECT_EQ(messages("util"), std::vector<std::string>{"Failed to open " + name + ": No such file or directory"});
  EXPECT_EQ(locker.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileLogging, LockerNeverLocksThroughALink) {
  const std::string notes = dir.file("notes");
  write_raw(notes, "an operator's notes\n");
  const std::string gone = dir.file("gone");
  // A symbolic link is refused whether or not its target exists. A hard link is an ordinary name
  // of the same file, so it shows just by the file's link count and gives a different error.
  const struct {
    std::string name;
    std::string target;
    bool hard;
    std::errc error;
  } rows[] = {
      {dir.file("symbolic.lock"), notes, false, std::errc::too_many_symbolic_link_levels},
      {dir.file("dangling.lock"), gone, false, std::errc::too_many_symbolic_link_levels},
      {dir.file("hard.lock"), notes, true, std::errc::too_many_links},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(row.hard ? ::link(row.target.c_str(), row.name.c_str()) : ::symlink(row.target.c_str(), row.name.c_str()),
              0);
    tools::file_locker locker(row.name);
    EXPECT_FALSE(locker.locked()) << row.name;
    EXPECT_EQ(locker.error(), row.error) << row.name;
    ::unlink(row.name.c_str());
  }
  EXPECT_EQ(read_raw(notes), "an operator's notes\n");
  // `symlink_status` looks at the name itself. The dangling link must not have caused its target
  // to be created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  // The operator's file is not locked either: a locker of its own name takes it.
  tools::file_locker own(notes);
  // This works because the loop removed each link after its check. A leftover hard link would give
  // the file two names, and the locker would refuse it as it did in the third row.
  EXPECT_TRUE(own.locked());
}

TEST_F(FileLogging, DropAndRecreate) {
  const std::string name = dir.file("scratch");
  write_raw(name, "stale");
  {
    tools::private_file f = tools::private_file::drop_and_recreate(name);
    ASSERT_NE(f.handle(), nullptr);
    // The old "stale" is gone, so the file was really made anew.
    EXPECT_EQ(fs::file_size(name), 0u);
  }
  EXPECT_FALSE(fs::exists(name));
  {
    tools::private_file f = tools::private_file::drop_and_recreate(name);  // nothing to drop
    EXPECT_NE(f.handle(), nullptr);
  }
  // Neither run may log an error: a file that does not exist is a normal start for
  // `drop_and_recreate`.
  EXPECT_TRUE(messages("util").empty());

  // A folder with something in it cannot be removed.
  const std::string busy = dir.file("busy");
  fs::create_directory(busy);
  // Makes the removal fail, since a folder that is not empty cannot be removed as a single entry.
  write_raw(busy + "/inside", "x");
  tools::private_file f = tools::private_file::drop_and_recreate(busy);
  EXPECT_EQ(f.handle(), nullptr);
  EXPECT_EQ(f.filename(), "");
  const auto logged = messages("util");
  ASSERT_EQ(logged.size(), 1u);
  // Just the beginning is compared, because the reason after it is worded by the system.
  EXPECT_EQ(logged[0].rfind("Failed to remove " + busy + ": ", 0), 0u) << logged[0];
  // The contents must survive: the helper may not clear a folder to get at the name.
  EXPECT_TRUE(fs::exists(busy + "/inside"));
}
