#pragma once
// The terminal: screen clearing and one echoed line of input.

#include <memory>
#include <string>

#include "tesso/console_handler.h"

namespace platform {

// Clears the screen and scroll-back of a terminal on standard output.
void clear_screen();

// Reads one line from the controlling terminal with echo and line editing on,
// after discarding pending input; the line keeps its terminator. Empty when
// there is no terminal or the read fails.
std::string input_line();

// The console's lines from a descriptor (standard input by default): poll()
// with the caller's time-out, then reads of what is there into a line buffer,
// so that waiting never hangs on a line that does not come. The poll also
// watches an event descriptor of its own, which interrupt() raises for good.
class descriptor_lines final : public tesso::console_input {
 public:
  explicit descriptor_lines(int fd = 0);
  ~descriptor_lines() override;
  descriptor_lines(const descriptor_lines&) = delete;
  descriptor_lines& operator=(const descriptor_lines&) = delete;

  wait_result wait(int timeout_ms) override;
  void interrupt() override;
  read_result read_line(std::string& line) override;

 private:
  bool take_line(std::string& line);

  int m_fd;
  int m_wake;
  std::string m_buffer;
  bool m_end = false;
};

std::unique_ptr<tesso::console_input> standard_input_lines();

}  // namespace platform
