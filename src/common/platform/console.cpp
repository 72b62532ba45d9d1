#include "common/platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

}  // namespace platform
