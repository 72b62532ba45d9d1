#include "common/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "misc_log_ex.h"

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 34)
#error "closing inherited descriptors needs posix_spawn_file_actions_addclosefrom_np (glibc 2.34)"
#endif

extern char** environ;

namespace tools {

namespace {

// Children started without waiting would stay zombies until the node ends:
// one background thread reaps them, waiting only for their own pids so that
// a waiting spawn (or anyone else) still gets its child's status.
class child_reaper {
 public:
  void add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    pids_.push_back(pid);
    interval_ = kFirstInterval;
    if (!started_) {
      try {
        std::thread(&child_reaper::run, this).detach();
        started_ = true;
      } catch (const std::exception& e) {
        MCERROR("spawn", "Failed to start the child reaper: " << e.what());
      }
    }
    wake_.notify_one();
  }

 private:
  static constexpr std::chrono::milliseconds kFirstInterval{10};
  static constexpr std::chrono::milliseconds kLongestInterval{1000};

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pids_.empty(); });
      const std::size_t before = pids_.size();
      pids_.erase(std::remove_if(pids_.begin(), pids_.end(),
                                 [](pid_t pid) {
                                   int status = 0;
                                   const pid_t r = ::waitpid(pid, &status, WNOHANG);
                                   return r == pid || (r < 0 && errno == ECHILD);
                                 }),
                  pids_.end());
      if (pids_.empty()) continue;
      // Long-running children are checked less and less often.
      if (pids_.size() == before) interval_ = std::min(interval_ * 2, kLongestInterval);
      wake_.wait_for(lock, interval_);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  std::chrono::milliseconds interval_{kFirstInterval};
  bool started_ = false;
};

// Never destroyed: the detached thread may outlive static destruction.
child_reaper& reaper() {
  static child_reaper* instance = new child_reaper();
  return *instance;
}

int start(const char* filename, const std::vector<std::string>& args, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // An empty vector would start the program with no name at all.
  if (argv.empty()) argv.push_back(const_cast<char*>(filename));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = ::posix_spawn_file_actions_init(&actions);
  if (err != 0) return err;
  err = ::posix_spawnattr_init(&attr);
  if (err != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  // The node's signal mask and ignored signals (the signal thread blocks
  // SIGINT and SIGTERM, for one) are not the child's business.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::sigdelset(&all, SIGKILL);
  ::sigdelset(&all, SIGSTOP);
  err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (err == 0) err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (err == 0) err = ::posix_spawn(&pid, filename, &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

int spawn(const char* filename, const std::vector<std::string>& args, bool wait) {
  pid_t pid = -1;
  const int err = start(filename, args, pid);
  if (err != 0) {
    MCERROR("spawn", "CreateProcess failed. Error code " << err);
    return -1;
  }
  if (!wait) {
    reaper().add(pid);
    return 0;
  }

  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) {
    MCERROR("spawn", "WaitForSingleObject failed. Result " << r << ", error code " << errno);
    return -1;
  }
  if (!WIFEXITED(status)) {
    MCERROR("spawn", "Child killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    return -1;
  }
  const int code = WEXITSTATUS(status);
  MCINFO("spawn", "Child exited with " << code);
  return code;
}

}  // namespace tools
