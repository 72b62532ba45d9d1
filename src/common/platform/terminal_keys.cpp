#include "common/platform/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/platform/control_signals.h"
#include "common/thread_annotations.h"
#include "tesso/memwipe.h"

namespace platform {

namespace {

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;  // ASCII, or a stray byte taken as it is
}

bool is_control_key(const struct termios& mode, bool have_mode, int index, unsigned char byte) {
  return have_mode && mode.c_cc[index] != _POSIX_VDISABLE && mode.c_cc[index] == byte;
}

// The event that ends the waits is made by the first wait, so a process that
// never prompts holds no descriptor for it. It is written once and never
// read back: it stays readable, and every later wait ends at once. A child
// made by fork makes its own: the one it inherits is its parent's too.
struct input_waits {
  tools::mutex mutex;
  int wake GUARDED_BY(mutex) = -1;
  pid_t owner GUARDED_BY(mutex) = 0;
  std::atomic<bool> ended{false};
};

input_waits& waits() {
  static input_waits w;
  return w;
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool wait_readable(int fd) {
  input_waits& w = waits();
  int wake = -1;
  {
    tools::lock_guard lock(w.mutex);
    if (w.owner != ::getpid()) {
      if (w.wake >= 0) ::close(w.wake);
      w.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      w.owner = ::getpid();
    }
    // Beside a closed standard input the event may not take descriptor 0,
    // or the wait would watch the event itself.
    if (w.wake == STDIN_FILENO) {
      w.wake = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDIN_FILENO + 1);
      ::close(STDIN_FILENO);
    }
    wake = w.wake;
  }
  // Checked after the event exists: an end that came before it has not written it.
  if (w.ended.load()) return false;
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (w.ended.load()) return false;
    // Input, its end, an error or no descriptor at all: the read says which.
    return true;
  }
}

void end_input_waits() {
  input_waits& w = waits();
  w.ended.store(true);
  tools::lock_guard lock(w.mutex);
  if (w.wake < 0 || w.owner != ::getpid()) return;
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(w.wake, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

terminal_key_reader::terminal_key_reader(bool echo) {
  have_mode_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
  if (!have_mode_) return;
  struct termios keys = saved_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN);
  if (!echo) keys.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

terminal_key_reader::~terminal_key_reader() {
  restore();
  memwipe(&pending_, sizeof(pending_));
}

void terminal_key_reader::restore() {
  if (have_mode_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  have_mode_ = false;
}

bool terminal_key_reader::next_byte(unsigned char& byte) {
  if (has_pending_) {
    byte = pending_;
    has_pending_ = false;
    return true;
  }
  for (;;) {
    if (!wait_readable(STDIN_FILENO)) return false;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

terminal_key_reader::key terminal_key_reader::read(char (&utf8)[8], std::size_t& length) {
  std::memset(utf8, 0, sizeof(utf8));
  length = 0;
  unsigned char byte = 0;
  if (!next_byte(byte)) return key::failed;

  const bool interrupt = is_control_key(saved_, have_mode_, VINTR, byte);
  const bool quit = is_control_key(saved_, have_mode_, VQUIT, byte);
  if (interrupt || quit) {
    // The key was meant to stop the program: restore the terminal, then let
    // the signal take its usual course. The read fails once the signal is
    // handled: a stop it asked for is known before the caller looks.
    restore();
    platform::raise_control_signal(interrupt ? SIGINT : SIGQUIT);
    return key::failed;
  }
  if (byte == '\r' || byte == '\n') return key::enter;
  if (byte == 0x08 || byte == 0x7F || is_control_key(saved_, have_mode_, VERASE, byte)) return key::erase;

  utf8[length++] = static_cast<char>(byte);
  const std::size_t expected = utf8_length(byte);
  while (length < expected) {
    if (!next_byte(byte)) break;  // a cut-off sequence still counts as typed
    if ((byte & 0xC0) != 0x80) {
      pending_ = byte;  // starts the next keystroke
      has_pending_ = true;
      break;
    }
    utf8[length++] = static_cast<char>(byte);
  }
  return key::character;
}

}  // namespace platform
