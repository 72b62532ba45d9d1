#pragma once
// What the console prints to its user: one writer gathers one message with
// <<, and on destruction prints it in its colour with a newline and records it
// in the log file only (category "msgwriter").

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tesso/misc_log_ex.h"

namespace tools {

class scoped_message_writer {
 public:
  explicit scoped_message_writer(tesso::console_colors color = tesso::console_color_default, bool bright = false,
                                 std::string prefix = {}, el::Level log_level = el::Level::Info);
  scoped_message_writer(scoped_message_writer&& other) noexcept;
  scoped_message_writer(const scoped_message_writer&) = delete;
  scoped_message_writer& operator=(const scoped_message_writer&) = delete;
  scoped_message_writer& operator=(scoped_message_writer&&) = delete;
  ~scoped_message_writer();

  // The stream itself, so that manipulators and std::endl act on the message.
  template <class T>
  std::ostream& operator<<(const T& value) {
    m_text << value;
    return m_text;
  }
  std::ostream& operator<<(std::ostream& (*manip)(std::ostream&)) { return m_text << manip; }

 private:
  friend class held_failures;
  static void emit(const std::string& text, tesso::console_colors color, bool bright, el::Level log_level);

  bool m_flush;
  std::stringstream m_text;
  tesso::console_colors m_color;
  bool m_bright;
  el::Level m_log_level;
};

// While one is alive on this thread, error lines are held instead of printed,
// so that a call which may be retried keeps a refusal it will not stand by off
// the console. What is held is printed by `release` or on destruction, unless
// `drop` forgot it.
class held_failures {
 public:
  held_failures();
  ~held_failures();
  held_failures(const held_failures&) = delete;
  held_failures& operator=(const held_failures&) = delete;
  void drop() noexcept { m_lines.clear(); }
  void release();

 private:
  friend class scoped_message_writer;
  struct line {
    std::string text;
    tesso::console_colors color;
    bool bright;
    el::Level log_level;
  };
  std::vector<line> m_lines;
  held_failures* m_outer;
};

inline scoped_message_writer msg_writer(tesso::console_colors color = tesso::console_color_default) {
  return scoped_message_writer(color, false, std::string(), el::Level::Info);
}

inline scoped_message_writer success_msg_writer(bool color = true) {
  return scoped_message_writer(color ? tesso::console_color_green : tesso::console_color_default, false, std::string(),
                               el::Level::Info);
}

// Error lines printed so far by this process: what tells a one-command run
// whether its command failed.
std::uint64_t failure_lines_printed() noexcept;

// From this call on, error lines go to standard error, uncoloured: a
// one-command run keeps its standard output for the answer alone.
void print_failures_to_stderr() noexcept;

inline scoped_message_writer fail_msg_writer() {
  return scoped_message_writer(tesso::console_color_red, true, "Error: ", el::Level::Error);
}

// Why a command's words were refused: plain text with no prefix, but an error
// line all the same.
inline scoped_message_writer refusal_msg_writer() {
  return scoped_message_writer(tesso::console_color_default, false, std::string(), el::Level::Error);
}

}  // namespace tools
