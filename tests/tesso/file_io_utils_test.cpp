#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "tesso/file_io_utils.h"
#include "helpers/temp_dir.h"

namespace fio = tesso::file_io_utils;
namespace fs = boost::filesystem;

namespace {
using zeld_test::read_raw;
using zeld_test::write_raw;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

class FileIo : public ::testing::Test {
 protected:
  zeld_test::temp_dir dir;
};

TEST_F(FileIo, LoadRespectsTheLimit) {
  const std::string path = dir.file("data.bin");
  write_raw(path, std::string(100, 'x'));

  std::string target = "old";
  EXPECT_FALSE(fio::load_file_to_string(path, target, 99));
  EXPECT_EQ(target, "old");

  ASSERT_TRUE(fio::load_file_to_string(path, target, 100));
  EXPECT_EQ(target, std::string(100, 'x'));

  write_raw(path, "");
  target = "old";
  ASSERT_TRUE(fio::load_file_to_string(path, target, 1000000000));
  EXPECT_EQ(target, "");
}

TEST_F(FileIo, LoadFailuresLeaveTheTargetAndSayWhy) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_raw(dir.file("big"), std::string(10, 'x'));
  const struct {
    std::string path;
    int error;
    std::string said;
  } rows[] = {
      {dir.file("missing"), ENOENT, "cannot be read: No such file or directory"},
      {dir.path().string(), EISDIR, "is a folder, not a file"},
      {fifo, EINVAL, "is not a regular file"},  // no writer: a read that waited would never return
      {"/dev/null", EINVAL, "is not a regular file"},
      {dir.file("big"), EFBIG, "is larger than 9 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    std::promise<std::pair<bool, int>> done;
    auto result = done.get_future();
    std::string target = "old";
    std::thread reader([&] {
      errno = 0;
      const bool ok = fio::load_file_to_string(row.path, target, 9);
      done.set_value({ok, errno});
    });
    const bool returned = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {
      // Lets a reader stuck opening the FIFO go, so the test ends.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    reader.join();
    ASSERT_TRUE(returned) << "the load waited on what stands at the name";
    const auto [ok, error] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(fio::load_failure_text(error, 9), row.said);
    EXPECT_EQ(target, "old");
  }
  std::string target = "old";
  EXPECT_FALSE(fio::load_file_to_string("", target, 9));
  EXPECT_EQ(target, "old");
}

TEST_F(FileIo, SaveCreatesReplacesAndEmpties) {
  const std::string path = dir.file("out.txt");
  ASSERT_TRUE(fio::save_string_to_file(path, std::string("a\0b", 3)));
  EXPECT_EQ(read_raw(path), std::string("a\0b", 3));
  ASSERT_TRUE(fio::save_string_to_file(path, "second"));
  EXPECT_EQ(read_raw(path), "second");
  ASSERT_TRUE(fio::save_string_to_file(path, ""));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  const std::string fresh = dir.file("empty.txt");
  ASSERT_TRUE(fio::save_string_to_file(fresh, ""));
  EXPECT_TRUE(fs::is_regular_file(fresh));
  // No temporary file stays behind.
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST_F(FileIo, SaveFailures) {
  EXPECT_FALSE(fio::save_string_to_file(dir.file("no/such/folder/out.txt"), "x"));
  EXPECT_FALSE(fio::save_string_to_file("", "x"));
  // A folder in the way stays a folder.
  fs::create_directory(dir.file("sub"));
  EXPECT_FALSE(fio::save_string_to_file(dir.file("sub"), "x"));
  EXPECT_TRUE(fs::is_directory(dir.file("sub")));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST_F(FileIo, SaveKeepsModeAndFollowsLinks) {
  const std::string path = dir.file("state");
  write_raw(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(fio::save_string_to_file(path, "new"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string link = dir.file("link");
  fs::create_symlink(path, link);
  ASSERT_TRUE(fio::save_string_to_file(link, "through"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_raw(path), "through");
}

TEST_F(FileIo, SaveWritesDevicesInPlace) {
  ASSERT_TRUE(fio::save_string_to_file("/dev/null", "discarded"));
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string seen;
  std::thread reader([&] { seen = read_raw(fifo); });
  EXPECT_TRUE(fio::save_string_to_file(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(seen, "through the pipe");
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FileIo, SaveRefusesReadOnlyFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  const std::string path = dir.file("ro");
  write_raw(path, "keep");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(fio::save_string_to_file(path, "lost"));
  EXPECT_EQ(read_raw(path), "keep");
}

TEST_F(FileIo, Utf8Names) {
  const std::string path = dir.file("пример-例え-\xc3\xa9.txt");
  ASSERT_TRUE(fio::save_string_to_file(path, "utf8"));
  EXPECT_TRUE(fs::exists(fs::path(path)));
  std::string target;
  ASSERT_TRUE(fio::load_file_to_string(path, target, 1000000000));
  EXPECT_EQ(target, "utf8");
  EXPECT_TRUE(fio::is_file_exist(path));
}

TEST_F(FileIo, Exists) {
  EXPECT_TRUE(fio::is_file_exist(dir.path().string()));
  const std::string path = dir.file("f");
  EXPECT_FALSE(fio::is_file_exist(path));
  write_raw(path, "");
  EXPECT_TRUE(fio::is_file_exist(path));
  // A regular file in the middle of the path means nothing is there.
  EXPECT_FALSE(fio::is_file_exist(dir.file("f/inside")));
}

TEST_F(FileIo, ExistsThrowsWhenThePathCannotBeSearched) {
  if (::geteuid() == 0) GTEST_SKIP() << "root searches any folder";
  const std::string locked = dir.file("locked");
  fs::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_THROW(fio::is_file_exist(locked + "/x"), fs::filesystem_error);
}

TEST_F(FileIo, OwnFileIsNeverOpenedThroughWhatStandsAtItsName) {
  const std::string notes = dir.file("notes");
  write_raw(notes, "an operator's notes\n");
  const std::string gone = dir.file("gone");  // what a link to nothing names: never made
  const auto at = [this](const char* name) { return dir.file(name); };
  ASSERT_EQ(::symlink(notes.c_str(), at("symbolic").c_str()), 0);
  ASSERT_EQ(::symlink(gone.c_str(), at("dangling").c_str()), 0);
  ASSERT_EQ(::link(notes.c_str(), at("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(at("folder")));
  write_raw(at("own"), "own");
  const struct {
    const char* name;
    std::string fault;
    int error;  // of open_own_file for writing; 0 when it opens
  } rows[] = {
      {"new", "", 0},
      {"own", "", 0},
      {"symbolic", "is a symbolic link", ELOOP},
      {"dangling", "is a symbolic link", ELOOP},
      {"hard", "is one of 2 names of one file", EMLINK},
      {"fifo", "is not a regular file", ENXIO},  // no reader: an open that waited would never return
      {"folder", "is a folder, not a file", EISDIR},
  };
  for (const auto& row : rows) {
    const std::string path = at(row.name);
    EXPECT_EQ(fio::own_file_fault(path), row.fault) << row.name;
    errno = 0;
    const int fd = fio::open_own_file(path, O_WRONLY | O_CREAT);
    EXPECT_EQ(fd < 0 ? errno : 0, row.error) << row.name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
  }
  EXPECT_EQ(read_raw(notes), "an operator's notes\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(read_raw(at("new")), "x");
}
