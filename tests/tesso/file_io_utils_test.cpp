/*
 * Runs the file helpers against real objects in a temporary folder: files, links, FIFOs, sockets,
 * devices and folders. Loads must stay within a byte limit, leave the caller's string alone on
 * failure and not wait on a FIFO or pipe unless given a wait function. Saves must keep the mode,
 * links and special files that stand at the name. The tests that depend on denied permissions
 * leave those checks out when run as root, since root passes them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "tesso/file_io_utils.h"
#include "helpers/temp_dir.h"

namespace fio = tesso::file_io_utils;
namespace fs = boost::filesystem;

namespace {
using zeld_test::read_raw;
using zeld_test::write_raw;

// Counts whatever stands directly in the folder, whatever its name, so a leftover temporary file
// shows up in the total.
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
  // The limit is inclusive: 100 bytes fail at 99 and load at 100. The failed load must not clear
  // or partly fill the target.
  EXPECT_FALSE(fio::load_file_to_string(path, target, 99));
  EXPECT_EQ(target, "old");

  ASSERT_TRUE(fio::load_file_to_string(path, target, 100));
  EXPECT_EQ(target, std::string(100, 'x'));

  write_raw(path, "");
  target = "old";
  // An empty file is a success, not a failure: it replaces "old" with nothing, however large the
  // limit.
  ASSERT_TRUE(fio::load_file_to_string(path, target, 1000000000));
  EXPECT_EQ(target, "");
}

TEST_F(FileIo, LoadFailuresLeaveTheTargetAndSayWhy) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_raw(dir.file("big"), std::string(10, 'x'));
  // A sparse file: its size costs no disk, and a read of it would take 2 GB.
  const std::string sparse = dir.file("sparse");
  write_raw(sparse, "");
  // The shift is done in off_t because 2 << 30 does not fit a 32-bit int.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{2} << 30), 0);
  // What /dev/stdin is when a pipe feeds the process: a link to a pipe's end.
  int pipe_ends[2];
  // The write end stays open during the loads. Were it closed, a read of the empty pipe would meet
  // its end at once, and a load that waits would go unnoticed.
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string pipe_link = dir.file("stdin");
  fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[0]), pipe_link);
  fs::create_symlink("/dev/zero", dir.file("zero"));
  const std::string socket_path = dir.file("sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating zero. std::string::copy writes none; it comes
  // from the zeroed address.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The two texts differ because load_file_to_string leaves only an errno, and EINVAL stands for
  // every kind of special file here. read_failure_text gets the whole file_read and can name the
  // kind, such as a FIFO or a socket.
  struct row {
    std::string path;
    int error;
    std::string said;   // load_failure_text's
    std::string named;  // read_failure_text's
  };
  std::vector<row> rows = {
      {dir.file("missing"), ENOENT, "cannot be read: No such file or directory",
       "cannot be read: No such file or directory"},
      {dir.path().string(), EISDIR, "is a folder, not a file", "is a folder, not a file"},
      // no writer: a read that waited would never return
      {fifo, EINVAL, "is not a regular file", "is a FIFO, not a file"},
      {pipe_link, EINVAL, "is not a regular file", "is a FIFO, not a file"},
      {"/dev/null", EINVAL, "is not a regular file", "is a character device, not a file"},
      {dir.file("zero"), EINVAL, "is not a regular file", "is a character device, not a file"},
      {socket_path, EINVAL, "is not a regular file", "is a socket, not a file"},
      {dir.file("big"), EFBIG, "is larger than 9 bytes", "is larger than 9 bytes"},
      {sparse, EFBIG, "is larger than 9 bytes", "is larger than 9 bytes"},
  };
  if (::geteuid() != 0) {  // root reads any file
    const std::string locked = dir.file("locked");
    write_raw(locked, "x");
    // With no permission bits left, even the owner's open fails with EACCES.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    rows.push_back({locked, EACCES, "cannot be read: Permission denied", "cannot be read: Permission denied"});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The load runs in its own thread and reports through a promise, so a load that blocks becomes
    // a failed row and not a hung test run.
    std::promise<std::pair<bool, int>> done;
    auto result = done.get_future();
    std::string target = "old";
    fio::file_read read;
    std::thread reader([&] {
      errno = 0;
      const bool ok = fio::load_file_to_string(row.path, target, 9);
      // errno belongs to the thread, so it is copied here in the reader, and before read_file can
      // change it.
      const int error = errno;
      read = fio::read_file(row.path, 9);
      done.set_value({ok, error});
    });
    const bool returned = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Opening and closing the FIFO's write end releases an open or read that waits on it; closing
    // the pipe's last write end gives a blocked read its end of file. O_NONBLOCK keeps this open
    // from waiting in turn when no reader is there.
    if (!returned) {
      // Lets a reader stuck opening the FIFO or reading the pipe go, so the test ends.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ::close(pipe_ends[1]);
      // Marks the end as closed, so the cleanup after the loop does not close the descriptor
      // number a second time.
      pipe_ends[1] = -1;
    }
    // The join comes before the ASSERT, which returns from the test on failure: destroying a
    // thread that is still joinable would end the process. It also makes the reader's write to
    // read visible here.
    reader.join();
    ASSERT_TRUE(returned) << "the load waited on what stands at the name";
    const auto [ok, error] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(fio::load_failure_text(error, 9), row.said);
    EXPECT_EQ(target, "old");
    EXPECT_EQ(read.error, row.error);
    EXPECT_EQ(fio::read_failure_text(read, 9), row.named);
    EXPECT_TRUE(read.bytes.empty());
  }
  ::close(listener);
  ::close(pipe_ends[0]);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  std::string target = "old";
  // An empty path fails like a missing file and leaves the target as it was.
  EXPECT_FALSE(fio::load_file_to_string("", target, 9));
  EXPECT_EQ(target, "old");
}

// A reader given a wait takes a FIFO or a device to its end, within the
// bound, and lets the wait end it.
TEST_F(FileIo, ReadWithWaitTakesAStreamWithinTheBound) {
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // True tells the reader to go on. An interrupted poll counts as true as well, so a stray signal
  // does not end the read; other poll errors do.
  const auto poll_wait = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
  };
  // With a bound of 9, the 8 bytes of the first row fit. A writer that closes without writing
  // gives an empty success, and 10 bytes give EFBIG with none of them handed back.
  const struct {
    std::string written;
    int error;
    std::string bytes;
  } rows[] = {{"a=1\nb=2\n", 0, "a=1\nb=2\n"}, {"", 0, ""}, {std::string(10, 'x'), EFBIG, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.written);
    // The writer needs its own thread because its open blocks until the FIFO has a reader, which
    // only the read_file below provides.
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
      // The negation uses the result of write, because a cast to void alone does not silence the
      // unused-result warning in GCC.
      if (fd >= 0 && !row.written.empty()) (void)!::write(fd, row.written.data(), row.written.size());
      if (fd >= 0) ::close(fd);
    });
    const fio::file_read read = fio::read_file(fifo, 9, poll_wait);
    writer.join();
    EXPECT_EQ(read.error, row.error);
    EXPECT_EQ(read.bytes, row.bytes);
  }
  // A wait that ends (a stop came) ends the read, with nobody writing.
  const fio::file_read stopped = fio::read_file(fifo, 9, [](int) { return false; });
  EXPECT_EQ(stopped.error, EINTR);
  // A device is read as a stream: to its end, or refused at the bound.
  EXPECT_EQ(fio::read_file("/dev/null", 9, poll_wait).error, 0);
  // This device never reaches an end, so only the bound can stop the read.
  EXPECT_EQ(fio::read_file("/dev/zero", 9, poll_wait).error, EFBIG);
  // A regular file reads as without a wait.
  write_raw(dir.file("plain"), "abc");
  EXPECT_EQ(fio::read_file(dir.file("plain"), 9, poll_wait).bytes, "abc");
}

TEST_F(FileIo, SaveCreatesReplacesAndEmpties) {
  const std::string path = dir.file("out.txt");
  // The explicit length keeps the zero byte inside the string; without it the literal would end
  // after "a".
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
  // Fails although the folder is empty. The count of 1 below shows that neither this save nor the
  // two before it left a temporary file or made part of the missing path.
  EXPECT_FALSE(fio::save_string_to_file(dir.file("sub"), "x"));
  EXPECT_TRUE(fs::is_directory(dir.file("sub")));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST_F(FileIo, SaveKeepsModeAndFollowsLinks) {
  const std::string path = dir.file("state");
  write_raw(path, "old");
  // 0640 is a mode that a newly created file would not normally get, so a save that swaps in a new
  // file without copying the mode is noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(fio::save_string_to_file(path, "new"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string link = dir.file("link");
  fs::create_symlink(path, link);
  // The save must reach the file behind the link. Renaming a new file over the link's own name
  // would turn it into a regular file and leave the old bytes at path.
  ASSERT_TRUE(fio::save_string_to_file(link, "through"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_raw(path), "through");
}

TEST_F(FileIo, SaveWritesDevicesInPlace) {
  // A save by rename could put a regular file in the place of the device when run as root, hence
  // the type check after it.
  ASSERT_TRUE(fio::save_string_to_file("/dev/null", "discarded"));
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string seen;
  // Opening a FIFO for writing waits for a reader, so the reading side runs in another thread. It
  // is joined before seen is looked at.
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
  // Replacing a file by rename needs write permission on the folder only, so the refusal has to
  // come from the mode of the file itself.
  EXPECT_FALSE(fio::save_string_to_file(path, "lost"));
  EXPECT_EQ(read_raw(path), "keep");
}

TEST_F(FileIo, Utf8Names) {
  // The name mixes Cyrillic, Japanese and an accented letter given as raw UTF-8 bytes. Save, load,
  // the existence check and boost must all reach the same file by it.
  const std::string path = dir.file("пример-例え-\xc3\xa9.txt");
  ASSERT_TRUE(fio::save_string_to_file(path, "utf8"));
  EXPECT_TRUE(fs::exists(fs::path(path)));
  std::string target;
  ASSERT_TRUE(fio::load_file_to_string(path, target, 1000000000));
  EXPECT_EQ(target, "utf8");
  EXPECT_TRUE(fio::is_file_exist(path));
}

TEST_F(FileIo, Exists) {
  // Despite its name, is_file_exist is true for a folder too.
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
  // Without search permission on the folder nobody can tell whether x is there, so the answer is
  // an exception and not false.
  EXPECT_THROW(fio::is_file_exist(locked + "/x"), fs::filesystem_error);
}

TEST_F(FileIo, OwnFileIsNeverOpenedThroughWhatStandsAtItsName) {
  const std::string notes = dir.file("notes");
  write_raw(notes, "an operator's notes\n");
  const std::string gone = dir.file("gone");  // what a link to nothing names: never made
  const auto at = [this](const char* name) { return dir.file(name); };
  ASSERT_EQ(::symlink(notes.c_str(), at("symbolic").c_str()), 0);
  ASSERT_EQ(::symlink(gone.c_str(), at("dangling").c_str()), 0);
  // Gives the notes a second name, and so a link count of 2. That is the only sign of a hard link,
  // since both names are equal and neither is a symbolic link.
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
    // A name with nothing at it has no fault, as the "new" row shows: the open that follows
    // creates the file.
    EXPECT_EQ(fio::own_file_fault(path), row.fault) << row.name;
    errno = 0;
    // O_CREAT matters for the dangling link: an open that followed it would create the file called
    // gone.
    const int fd = fio::open_own_file(path, O_WRONLY | O_CREAT);
    EXPECT_EQ(fd < 0 ? errno : 0, row.error) << row.name;
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
  }
  // Neither link let a byte through to the notes. symlink_status looks at the name itself, so even
  // a link left at gone would be found.
  EXPECT_EQ(read_raw(notes), "an operator's notes\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(read_raw(at("new")), "x");
}
