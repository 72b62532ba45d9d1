/*
 * Sends each finished message to the console and the log file. A writer collects text and its
 * destructor passes it on: an error goes to the thread's innermost held_failures if there is one,
 * and the rest goes straight to emit, which counts errors, logs and prints. Holders form a chain
 * through m_outer, so they must be destroyed on the thread that made them, in reverse order.
 */
#include "common/scoped_message_writer.h"

#include <atomic>
#include <cstdio>
#include <iostream>

namespace tools {

namespace {
std::atomic<std::uint64_t> failure_lines{0};
std::atomic<bool> failures_to_stderr{false};
thread_local held_failures* holder = nullptr;
}  // namespace

std::uint64_t failure_lines_printed() noexcept { return failure_lines.load(); }

void print_failures_to_stderr() noexcept { failures_to_stderr.store(true); }

scoped_message_writer::scoped_message_writer(tesso::console_colors color, bool bright, std::string prefix,
                                             el::Level log_level)
    : m_flush(true), m_color(color), m_bright(bright), m_log_level(log_level) {
  // Streamed in, not given to the constructor: a stringstream built from a string starts writing
  // at its beginning and would overwrite the prefix.
  m_text << prefix;
}

scoped_message_writer::scoped_message_writer(scoped_message_writer&& other) noexcept
    : m_flush(other.m_flush),
      m_text(std::move(other.m_text)),
      m_color(other.m_color),
      m_bright(other.m_bright),
      m_log_level(other.m_log_level) {
  // Only the writer that holds the message last prints it.
  other.m_flush = false;
}

scoped_message_writer::~scoped_message_writer() {
  if (!m_flush) return;
  m_flush = false;
  if (m_log_level == el::Level::Error && holder != nullptr) {
    holder->m_lines.push_back({m_text.str(), m_color, m_bright, m_log_level});
    return;
  }
  emit(m_text.str(), m_color, m_bright, m_log_level);
}

void scoped_message_writer::emit(const std::string& text, tesso::console_colors color, bool bright,
                                 el::Level log_level) {
  // Counted here and not in the destructor, so a held line that is dropped never counts as a
  // failure.
  if (log_level == el::Level::Error) ++failure_lines;
  if (el::Loggers::allowed(log_level, "msgwriter")) {
    el::base::Writer(log_level, el::Color::Default, "src/common/scoped_message_writer", 102,
                     "tools::scoped_message_writer::~scoped_message_writer()", el::base::DispatchMode::ToFileOnly)
            .construct("msgwriter")
        << text;
  }
  if (log_level == el::Level::Error && failures_to_stderr.load()) {
    // Pushes out earlier output first, so the two streams keep their order on a shared terminal.
    std::cout.flush();
    std::cerr << text << std::endl;
    return;
  }
  if (color == tesso::console_color_default) {
    std::cout << text;
  } else {
    // The colour calls write to stdout themselves; keep the order.
    std::cout.flush();
    tesso::set_console_color(color, bright);
    std::cout << text;
    std::cout.flush();
    tesso::reset_console_color();
  }
  std::cout << std::endl;
}

held_failures::held_failures() : m_outer(holder) { holder = this; }

held_failures::~held_failures() {
  holder = m_outer;
  release();
}

void held_failures::release() {
  // As if never held: an outer holder takes them in turn.
  std::vector<line> lines;
  // Leaves m_lines empty, so the destructor does not pass on again what an explicit release
  // already did.
  lines.swap(m_lines);
  for (auto& l : lines) {
    if (m_outer != nullptr)
      m_outer->m_lines.push_back(std::move(l));
    else
      scoped_message_writer::emit(l.text, l.color, l.bright, l.log_level);
  }
}

}  // namespace tools
