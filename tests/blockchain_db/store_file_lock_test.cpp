#include "blockchain_db/store_file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

// What a lock of `folder` comes to in a child process: a process of its own, as a second node is.
store_file_lock::outcome outcome_elsewhere(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    store_file_lock other;
    _exit(static_cast<int>(other.take(folder)));
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<store_file_lock::outcome>(WEXITSTATUS(status));
}

}  // namespace

TEST(StoreFileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  zeld_test::temp_dir dir;
  const std::string folder = dir.file("lmdb");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  store_file_lock first;
  // No data file yet: nothing to hold, and nothing refused.
  EXPECT_EQ(first.take(folder), store_file_lock::outcome::no_file);
  EXPECT_FALSE(first.locked());
  { std::ofstream(folder + "/data.mdb") << "x"; }
  ASSERT_EQ(first.take(folder), store_file_lock::outcome::locked);
  EXPECT_EQ(outcome_elsewhere(folder), store_file_lock::outcome::held_elsewhere);
  // Another holder in this process too: the lock belongs to the open file, not the process.
  store_file_lock second;
  EXPECT_EQ(second.take(folder), store_file_lock::outcome::held_elsewhere);
  EXPECT_NE(second.error().find(folder + "/data.mdb: "), std::string::npos) << second.error();
  // Another descriptor of the file opened and closed here keeps the lock.
  { std::ifstream(folder + "/data.mdb").get(); }
  EXPECT_EQ(outcome_elsewhere(folder), store_file_lock::outcome::held_elsewhere);
  first.release();
  EXPECT_EQ(outcome_elsewhere(folder), store_file_lock::outcome::locked);
  EXPECT_EQ(second.take(folder), store_file_lock::outcome::locked);
}

TEST(StoreFileLock, AnythingButARegularFileIsLeftToTheStoreCheckWithoutBlocking) {
  zeld_test::temp_dir dir;
  struct thing {
    const char* name;
    int (*make)(const char*);
  };
  const thing things[] = {
      {"fifo", [](const char* p) { return ::mkfifo(p, 0644); }},
      {"folder", [](const char* p) { return ::mkdir(p, 0755); }},
  };
  for (const thing& t : things) {
    SCOPED_TRACE(t.name);
    const std::string folder = dir.file(t.name);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(t.make((folder + "/data.mdb").c_str()), 0);
    store_file_lock lock;
    EXPECT_EQ(lock.take(folder), store_file_lock::outcome::no_file);
    EXPECT_FALSE(lock.locked());
  }
}
