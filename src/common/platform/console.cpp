#include "common/platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace platform {

void clear_screen() {
  static const char* const pieces[] = {"\033[2K", "\033c", "\033[2J", "\033[3J", "\033[1;1H"};
  for (const char* piece : pieces) {
    std::fputs(piece, stdout);
    std::fflush(stdout);
  }
  std::fputs(("\r" + std::string(48, ' ') + "\r").c_str(), stdout);
  std::fflush(stdout);
}

std::string input_line() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string();
  ::tcflush(fd, TCIFLUSH);
  struct termios saved;
  const bool have_mode = ::tcgetattr(fd, &saved) == 0;
  if (have_mode) {
    struct termios line = saved;
    line.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(fd, TCSANOW, &line);
  }
  char buf[1023];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  if (have_mode) ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool descriptor_lines::take_line(std::string& line) {
  const auto newline = m_buffer.find('\n');
  if (newline == std::string::npos) return false;
  line = m_buffer.substr(0, newline);
  m_buffer.erase(0, newline + 1);
  return true;
}

descriptor_lines::descriptor_lines(int fd) : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_wake >= 0 && m_wake == m_fd) {
    // The descriptor to read was not open and the event took its number:
    // leave that number free, so that the reads see no descriptor there.
    const int moved = ::fcntl(m_wake, F_DUPFD_CLOEXEC, m_fd + 1);
    ::close(m_wake);
    m_wake = moved;
  }
  if (m_wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

descriptor_lines::~descriptor_lines() { ::close(m_wake); }

void descriptor_lines::interrupt() {
  // The counter is never read back: the descriptor stays readable, so no
  // later wait blocks either.
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(m_wake, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

tesso::console_input::wait_result descriptor_lines::wait(int timeout_ms) {
  if (m_end || m_buffer.find('\n') != std::string::npos) return wait_result::ready;
  struct pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  if (n < 0) return errno == EINTR ? wait_result::timeout : wait_result::failed;
  if (n == 0 || fds[1].revents != 0) return wait_result::timeout;
  const struct pollfd& p = fds[0];
  if (p.revents & POLLNVAL) {
    // No descriptor there: nothing will ever come, which is the end of input
    // rather than a failure to repeat on every pass.
    m_end = true;
    return wait_result::ready;
  }
  // A single read after POLLIN does not block, so the descriptor (shared with
  // the parent's terminal) keeps its blocking mode.
  char chunk[4096];
  ssize_t got;
  do {
    got = ::read(m_fd, chunk, sizeof(chunk));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN ? wait_result::timeout : wait_result::failed;
  if (got == 0)
    m_end = true;
  else
    m_buffer.append(chunk, static_cast<std::size_t>(got));
  return m_end || m_buffer.find('\n') != std::string::npos ? wait_result::ready : wait_result::timeout;
}

tesso::console_input::read_result descriptor_lines::read_line(std::string& line) {
  if (take_line(line)) return read_result::line;
  if (!m_end) return read_result::failed;
  if (m_buffer.empty()) return read_result::end;
  // A last line without its newline still counts.
  line.swap(m_buffer);
  m_buffer.clear();
  return read_result::line;
}

std::unique_ptr<tesso::console_input> standard_input_lines() { return std::make_unique<descriptor_lines>(0); }

}  // namespace platform
