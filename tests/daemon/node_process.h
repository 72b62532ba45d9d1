#pragma once
// Runs the node program as a child: its own HOME and data folders, output in
// files, bounded waits, signals, and free loopback ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/ports.h"
#include "helpers/temp_dir.h"
#include "helpers/test_folder.h"
#include "helpers/wait.h"

namespace daemontest {

using namespace std::chrono_literals;

// Under root the program runs as "nobody" (node_process::start), which may not
// reach the build itself: a checkout under /root is closed to other users. Root
// runs a hard link to it (a copy across file systems) in a folder anyone may
// enter, made once per test process.
inline std::string program_path() {
  static const std::string built = zeld_test::from_test_folder(ZELD_TARVIKD);
  if (::geteuid() != 0) return built;
  static const zeld_test::temp_dir folder;
  static const std::string path = [] {
    boost::filesystem::permissions(folder.path(), boost::filesystem::perms(0755));
    const boost::filesystem::path to = folder.path() / "tarvikd";
    boost::system::error_code ec;
    boost::filesystem::create_hard_link(built, to, ec);
    if (ec) {
      // By bytes: Boost 1.74's copy_file may refuse a copy across file systems (EXDEV).
      zeld_test::write_raw(to.string(), zeld_test::read_raw(built));
      boost::filesystem::permissions(to, boost::filesystem::perms(0755));
    }
    return to.string();
  }();
  return path;
}

using zeld_test::free_port;
using zeld_test::wait_until;

inline bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Nobody listens on the port any more.
inline bool port_closed(std::uint16_t port) { return !port_accepts(port); }

// A plain HTTP request; the whole answer, empty when the node did not answer.
inline std::string http_post(std::uint16_t port, const std::string& path, const std::string& body,
                             long timeout_s = 10) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{static_cast<long>(timeout_s * zeld_test::timeout_factor()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// One run of the program in a fresh home; the home and its output go with it.
class node_process {
 public:
  node_process() : m_home_path(m_home.path().string()) {}
  node_process(const node_process&) = delete;
  node_process& operator=(const node_process&) = delete;
  ~node_process() {
    if (m_input >= 0) ::close(m_input);
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }

  const std::string& home() const { return m_home_path; }
  std::string path(const std::string& name) const { return m_home.file(name); }
  // The data folder tests hand to --data-dir.
  std::string data_dir() const { return m_home.file("data"); }
  // Where the program's defaults point, under this home.
  std::string default_data_dir() const { return m_home.file("xdg/zeld-htp-regtest"); }

  // Everything in the home (made by the test as well) belongs to the program's user.
  void give_home_away() const {
    for (boost::filesystem::recursive_directory_iterator it(m_home.path()), end; it != end; ++it)
      (void)::chown(it->path().c_str(), nobody_id, nobody_id);
    (void)::chown(m_home_path.c_str(), nobody_id, nobody_id);
  }

  // Starts the program with `args` in the home folder, stdin at end of file,
  // or with `input` a pipe that give_input writes to.
  // Under root the program runs as "nobody", so that its defaults point into
  // this home as a user's would, and never at the machine's own folder.
  void start(const std::vector<std::string>& args, bool input = false) {
    int pipe_fds[2] = {-1, -1};
    if (input && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text{program_path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text{"HOME=" + m_home_path, "XDG_DATA_HOME=" + m_home.file("xdg"),
                                      "PATH=/usr/bin:/bin"};
    // A sanitized build needs its suppressions in the program as well, or the
    // deliberate leaks fail the run with exit code 1.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    const bool drop = ::geteuid() == 0;
    if (drop) give_home_away();
    const std::string out = path("stdout.txt");
    const std::string err = path("stderr.txt");
    m_exit_code = -1;
    m_pid = ::fork();
    if (m_pid != 0) {
      if (input) ::close(pipe_fds[0]);
      m_input = pipe_fds[1];
      return;
    }
    // Child: only async-signal-safe calls until exec.
    const int in_fd = input ? pipe_fds[0] : ::open("/dev/null", O_RDONLY);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)) ::_exit(126);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(m_home_path.c_str()) != 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Nothing of the test's own (sockets it holds among them) reaches the program.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // The test runner may block signals; the program must get them as from a shell.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }

  // False once the program has ended (its exit code is then kept).
  bool alive() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
    m_pid = -1;
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  // The exit code, or -1 when the program did not end in time (it is then killed).
  int wait_exit(std::chrono::milliseconds limit = 60s) {
    if (m_pid <= 0) return m_exit_code;
    const auto end = std::chrono::steady_clock::now() + zeld_test::scaled(limit);
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) break;
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_exit_code = -1;
        return -1;
      }
      std::this_thread::sleep_for(20ms);  // the poll's step; `end` bounds it
    }
    m_pid = -1;
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exit_code;
  }

  // Runs to the end; the exit code.
  int run(const std::vector<std::string>& args, std::chrono::milliseconds limit = 60s) {
    start(args);
    return wait_exit(limit);
  }

  // Writes `text` to the input of a program started with one, and ends it.
  void give_input(const std::string& text) {
    if (m_input < 0) return;
    (void)!::write(m_input, text.data(), text.size());  // within the pipe's buffer: never waits
    ::close(m_input);
    m_input = -1;
  }

  // Whether waits_for_input knows the system call numbers of this machine.
  static bool input_waits_known() {
#if defined(__x86_64__) || defined(__aarch64__)
    return true;
#else
    return false;
#endif
  }

  // True while the program's main thread sleeps on its standard input: in a
  // read of it, or in a poll of two descriptors (it and the event a stop
  // signal writes), as a prompt waits.
  bool waits_for_input() const {
#if defined(__x86_64__)
    const std::vector<std::string> reads = {"0"}, polls = {"7", "271"};
#elif defined(__aarch64__)
    const std::vector<std::string> reads = {"63"}, polls = {"73"};
#else
    const std::vector<std::string> reads, polls;
#endif
    if (m_pid <= 0) return false;
    std::istringstream call(zeld_test::read_raw("/proc/" + std::to_string(m_pid) + "/syscall"));
    std::string number, first, second;
    call >> number >> first >> second;
    const auto in = [&](const std::vector<std::string>& set) {
      return std::find(set.begin(), set.end(), number) != set.end();
    };
    return (in(reads) && first == "0x0") || (in(polls) && second == "0x2");
  }

  void signal(int number) const {
    if (m_pid > 0) ::kill(m_pid, number);
  }
  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  std::string out() const { return zeld_test::read_raw(path("stdout.txt")); }
  std::string err() const { return zeld_test::read_raw(path("stderr.txt")); }

 private:
  static constexpr uid_t nobody_id = 65534;

  zeld_test::temp_dir m_home;
  std::string m_home_path;
  pid_t m_pid = -1;
  int m_exit_code = -1;
  int m_input = -1;
};

// The arguments every started node needs: its own data folder, loopback P2P.
inline std::vector<std::string> local_args(const node_process& node) {
  return {"--data-dir", node.data_dir(), "--p2p-bind-ip", "127.0.0.1"};
}

}  // namespace daemontest
