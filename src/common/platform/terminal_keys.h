#pragma once
// Key-at-a-time reading of standard input when it is a terminal: no line
// buffering, echo as asked, the previous terminal mode restored afterwards.
// Every read of a prompt waits for its input through wait_readable, which a
// stop of the process ends.

#include <termios.h>

#include <cstddef>

namespace platform {

bool stdin_is_terminal();

// Waits until `fd` (standard input, or a file the start reads) has
// something to read, or its end, or an error, so that a read does not block;
// false once end_input_waits was called, before or during the wait. Never
// consumes input.
bool wait_readable(int fd);

// Ends every wait_readable, the present ones and all later ones: a stop of
// the process does not wait for bytes nobody may send. Called from a thread,
// never from an asynchronous signal handler.
void end_input_waits();

class terminal_key_reader {
 public:
  enum class key { character, enter, erase, failed };

  // Switches standard input's terminal to key-at-a-time input; the
  // interrupt and quit keys arrive as keys so the mode can be restored first.
  explicit terminal_key_reader(bool echo);
  ~terminal_key_reader();
  terminal_key_reader(const terminal_key_reader&) = delete;
  terminal_key_reader& operator=(const terminal_key_reader&) = delete;

  // One keystroke. For a character, `utf8` (zeroed first) receives its UTF-8
  // bytes and `length` their number. Enter is carriage return or line feed;
  // erase is Backspace or the terminal's erase key. A failed read, end of
  // input, or the interrupt or quit key (whose signal is then raised on the
  // process, after the mode is restored) give `failed`.
  key read(char (&utf8)[8], std::size_t& length);

 private:
  bool next_byte(unsigned char& byte);
  void restore();

  struct termios saved_;
  bool have_mode_ = false;
  bool has_pending_ = false;
  unsigned char pending_ = 0;
};

}  // namespace platform
