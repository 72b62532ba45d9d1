#include "common/platform/terminal_keys.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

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
    // the signal take its usual course.
    restore();
    ::kill(::getpid(), interrupt ? SIGINT : SIGQUIT);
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
