#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "log_fixture.h"

using el::Level;

namespace {

// Runs `open` on another thread. An open that waits for a reader of the FIFO
// at `fifo` is released by opening one, and the test fails on it.
template <typename T>
T withoutWaiting(const std::function<T()>& open, const std::string& fifo) {
  auto result = std::async(std::launch::async, open);
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the open of " << fifo << " waited for a reader";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    T value = result.get();
    if (reader >= 0) ::close(reader);
    return value;
  }
  return result.get();
}

void makeSocket(const std::string& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  ::close(s);
}

std::string notRegularLine(const std::string& path) { return "The log file " + path + " is not a regular file"; }

el::Logger* logToFile(const std::string& id, const std::string& file, const std::string& maxSize) {
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Filename, file, false);
  c.setGlobally(el::ConfigurationType::ToFile, "true", false);
  c.setGlobally(el::ConfigurationType::Format, "%msg", false);
  c.setGlobally(el::ConfigurationType::ToStandardOutput, "true", false);
  c.setGlobally(el::ConfigurationType::MaxLogFileSize, maxSize, false);
  c.setGlobally(el::ConfigurationType::LogFlushThreshold, "0", false);
  el::Logger* l = el::Loggers::getLogger(id);
  l->configure(c);
  return l;
}

void lineTo(const char* id, const std::string& msg) {
  el::base::Writer(Level::Info, el::Color::Default, __FILE__, __LINE__, "f").construct(id) << msg;
}

}  // namespace

// Only a regular file or a character device takes lines; anything else at the
// name is refused at once, also behind a symbolic link, and a name that
// cannot be opened says why.
TEST(LoggingFileOpen, RefusesAnythingButAFileWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string readFifo = dir.file("read-fifo.log");
  ASSERT_EQ(::mkfifo(readFifo.c_str(), 0644), 0);
  const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string sock = dir.file("s.log");
  makeSocket(sock);
  ASSERT_EQ(::mkdir(dir.file("folder.log").c_str(), 0755), 0);
  const std::string link = dir.file("link.log");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  const std::string missing = dir.file("no-such/x.log");

  struct Case {
    std::string path;
    std::string refusal;  // empty: taken
    bool regular;
  };
  const Case cases[] = {
      {fifo, notRegularLine(fifo), false},
      {readFifo, notRegularLine(readFifo), false},
      {sock, notRegularLine(sock), false},
      {dir.file("folder.log"), notRegularLine(dir.file("folder.log")), false},
      {link, notRegularLine(link), false},
      {missing, "Cannot open the log file " + missing + ": No such file or directory", false},
      {dir.file("new.log"), "", true},
      {"/dev/null", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error = "untouched";
    el::base::LogFileStream* fs = withoutWaiting<el::base::LogFileStream*>(
        [&] { return el::base::utils::File::newFileStream(c.path, &error); }, c.path);
    std::unique_ptr<el::base::LogFileStream> owned(fs);
    if (!c.refusal.empty()) {
      EXPECT_EQ(fs, nullptr);
      EXPECT_EQ(error, c.refusal);
      continue;
    }
    ASSERT_NE(fs, nullptr) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(fs->is_open());
    EXPECT_EQ(fs->regular(), c.regular);
    *fs << "line\n";
    fs->flush();
    EXPECT_TRUE(fs->good());
  }
  ::close(reader);
  EXPECT_EQ(readFile(dir.file("new.log")), "line\n");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // nothing made in its place
}

// An existing file is appended to and its length is seen at once; trunc
// empties it; a stream reopened on a name that has become a FIFO fails.
TEST(LoggingFileOpen, AppendsTruncatesAndReopens) {
  TempDir dir;
  const std::string path = dir.file("a.log");
  std::ofstream(path) << "0123456789";
  el::base::LogFileStream fs;
  ASSERT_TRUE(fs.open(path)) << fs.error();
  EXPECT_EQ(el::base::utils::File::getSizeOfFile(&fs), 10u);
  fs << "ab";
  fs.flush();
  EXPECT_EQ(readFile(path), "0123456789ab");
  fs.close();
  EXPECT_FALSE(fs.is_open());
  ASSERT_TRUE(fs.open(path, std::ios::out | std::ios::trunc)) << fs.error();
  EXPECT_EQ(readFile(path), "");
  fs << "c";
  fs.close();
  EXPECT_EQ(readFile(path), "c");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const bool opened = withoutWaiting<bool>([&] { return fs.open(path, std::ios::out | std::ios::trunc); }, path);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(fs.is_open());
  EXPECT_TRUE(fs.fail());
  EXPECT_EQ(fs.error(), notRegularLine(path));
  EXPECT_EQ(el::base::utils::File::getSizeOfFile(&fs), 0u);
}

class LoggingFileRefusal : public LogFixture {
 protected:
  void SetUp() override {
    keepDefaultSink = true;
    LogFixture::SetUp();
  }
};

// A logger given a FIFO writes no file and says why; one whose file is moved
// out and replaced by a FIFO at a roll neither waits at the roll nor at the
// next lines, which reach the console.
TEST_F(LoggingFileRefusal, LoggersNeverWaitOnAFifo) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  el::Logger* refused = withoutWaiting<el::Logger*>([&] { return logToFile("open.fifo", fifo, "0"); }, fifo);
  EXPECT_EQ(refused->typedConfigurations()->fileStream(Level::Info), nullptr);
  EXPECT_FALSE(refused->typedConfigurations()->toFile(Level::Info));
  EXPECT_EQ(refused->typedConfigurations()->fileError(), notRegularLine(fifo));

  const std::string path = dir.file("roll.log");
  el::Logger* l = logToFile("open.roll", path, "10");
  EXPECT_EQ(l->typedConfigurations()->fileError(), "");
  lineTo("open.roll", "0123456789");
  const bool rolled = withoutWaiting<bool>(
      [&] {
        return l->typedConfigurations()->validateFileRolling(Level::Info, [](const char* name, std::size_t) {
          std::rename(name, (std::string(name) + ".1").c_str());
          ::mkfifo(name, 0644);
        });
      },
      path);
  EXPECT_TRUE(rolled);
  EXPECT_FALSE(l->typedConfigurations()->fileStream(Level::Info)->is_open());
  testing::internal::CaptureStdout();
  withoutWaiting<bool>(
      [&] {
        lineTo("open.roll", "to the console");
        return true;
      },
      path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The log file " + path + " cannot be written"), std::string::npos) << out;
  EXPECT_NE(out.find("to the console"), std::string::npos) << out;
  EXPECT_EQ(readFile(path + ".1"), "0123456789\n");
}
