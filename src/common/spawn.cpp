#include "common/spawn.h"

#include <fcntl.h>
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

#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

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
    tools::lock_guard lock(mutex_);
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
    tools::unique_lock lock(mutex_);
    for (;;) {
      while (pids_.empty()) wake_.wait(lock);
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

  tools::mutex mutex_;
  tools::condition_variable wake_;
  std::vector<pid_t> pids_ GUARDED_BY(mutex_);
  std::chrono::milliseconds interval_ GUARDED_BY(mutex_){kFirstInterval};
  bool started_ GUARDED_BY(mutex_) = false;
};

// Never destroyed: the detached thread may outlive static destruction.
child_reaper& reaper() {
  static child_reaper* instance = new child_reaper();
  return *instance;
}

int start(const char* filename, const std::vector<std::string>& args, const spawn_options& options, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // An empty vector would start the program with no name at all.
  if (argv.empty()) argv.push_back(const_cast<char*>(filename));
  argv.push_back(nullptr);

  std::vector<std::string> extra = options.extra_environment;
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&name](const std::string& x) {
      return x.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& x : extra) envp.push_back(x.data());
  envp.push_back(nullptr);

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
  if (err == 0 && options.null_stdio) {
    err = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0) err = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (err == 0) err = ::posix_spawnattr_setflags(&attr, flags);
  if (err == 0) err = ::posix_spawn(&pid, filename, &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

int spawn(const char* filename, const std::vector<std::string>& args, bool wait) {
  return spawn(filename, args, wait, spawn_options{});
}

int spawn(const char* filename, const std::vector<std::string>& args, bool wait, const spawn_options& options) {
  pid_t pid = -1;
  const int err = start(filename, args, options, pid);
  if (err != 0) {
    MCERROR("spawn", "CreateProcess failed. Error code " << err);
    errno = err;
    return -1;
  }
  if (options.started_pid) *options.started_pid = pid;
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
