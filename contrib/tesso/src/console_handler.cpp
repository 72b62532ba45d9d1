#include "tesso/console_handler.h"

#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "tesso/misc_log_ex.h"
#include "tesso/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "console_handler"

namespace tesso {

namespace {

std::string trim_space(const std::string& text) {
  constexpr const char* blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string indent_lines(const std::string& text) {
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// ---- command lookup

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ') {
      word += line[i];
      continue;
    }
    words.push_back(std::move(word));
    word.clear();
    while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
  }
  words.push_back(std::move(word));
  return words;
}

command_handler::command_handler()
    : m_unknown_command_handler([](const std::vector<std::string>&) { return false; }),
      m_empty_command_handler([] { return true; }),
      m_cancel_handler([] { return true; }) {}

void command_handler::set_handler(const std::string& name, const callback& handler, const std::string& usage,
                                  const std::string& description) {
  entry& e = m_command_handlers[name];
  e.handler = handler;
  if (description.empty()) {
    e.usage = name;
    e.description = usage;
  } else {
    e.usage = usage;
    e.description = description;
  }
}

bool command_handler::process_command_vec(const std::vector<std::string>& words) {
  if (words.empty() || (words.size() == 1 && words.front().empty())) return m_empty_command_handler();
  const auto it = m_command_handlers.find(words.front());
  if (it == m_command_handlers.end()) return m_unknown_command_handler(words);
  return it->second.handler(std::vector<std::string>(words.begin() + 1, words.end()));
}

bool command_handler::process_command_str(const std::optional<std::string>& line) {
  if (!line) return m_cancel_handler();
  return process_command_vec(split_command_line(*line));
}

std::string command_handler::get_usage() const {
  std::string block;
  for (const auto& [name, e] : m_command_handlers) block += e.usage + "\n";
  return indent_lines(block);
}

std::pair<std::string, std::string> command_handler::get_documentation(const std::vector<std::string>& words) const {
  if (words.empty()) return {};
  const auto it = m_command_handlers.find(words.front());
  if (it == m_command_handlers.end()) return {};
  return {it->second.usage, it->second.description};
}

// ---- standard input reader

async_stdin_reader::async_stdin_reader(std::unique_ptr<console_input> input) : m_input(std::move(input)) {
  if (!m_input) throw std::invalid_argument("console input missing");
  m_reader_thread = std::thread(&async_stdin_reader::reader_thread_func, this);
}

async_stdin_reader::~async_stdin_reader() {
  try {
    stop();
  } catch (...) {
    // Destroyed on its own thread: nothing to join.
    if (m_reader_thread.joinable()) m_reader_thread.detach();
  }
}

bool async_stdin_reader::read_line(std::string& line) {
  {
    tools::lock_guard lock(m_request_mutex);
    if (!m_run || m_has_read_request) return false;
    m_has_read_request = true;
  }
  m_request_cv.notify_one();

  if (m_read_status == state_eos) return false;

  tools::unique_lock lock(m_response_mutex);
  while (m_read_status == state_init) m_response_cv.wait(lock);
  const std::int32_t status = m_read_status;
  const bool ok = status == state_success;
  if (ok) line = m_line;
  if (status != state_cancelled && status != state_eos) m_read_status = state_init;
  return ok;
}

void async_stdin_reader::stop() {
  {
    tools::lock_guard lock(m_request_mutex);
    m_run = false;
  }
  m_request_cv.notify_one();
  // Standard input stays open: the process may still read it elsewhere, and
  // closing descriptor 0 would let the next open() take its number. The wait
  // for input is woken instead.
  m_input->interrupt();
  if (m_reader_thread.joinable()) {
    if (m_reader_thread.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "boost thread: trying joining itself");
    m_reader_thread.join();
  }
}

void async_stdin_reader::reader_thread_func() {
  while (true) {
    {
      tools::unique_lock lock(m_request_mutex);
      while (m_run && !m_has_read_request) m_request_cv.wait(lock);
      if (!m_has_read_request) return;
      m_has_read_request = false;
    }

    // No time-out: a stop interrupts the wait, and a partial line returns it
    // to be waited for again.
    bool ready = false;
    while (m_run) {
      const auto waited = m_input->wait(-1);
      if (waited == console_input::wait_result::timeout) continue;
      ready = waited == console_input::wait_result::ready;
      break;
    }

    std::string line;
    bool read_ok = false;
    if (m_run && ready) {
      const auto result = m_input->read_line(line);
      if (result == console_input::read_result::end) {
        {
          tools::lock_guard lock(m_response_mutex);
          m_read_status = state_eos;
        }
        m_response_cv.notify_one();
        return;
      }
      read_ok = result == console_input::read_result::line;
    }

    {
      tools::lock_guard lock(m_response_mutex);
      if (m_run) {
        m_line = std::move(line);
        m_read_status = read_ok ? state_success : state_error;
      } else {
        m_read_status = state_cancelled;
      }
    }
    m_response_cv.notify_one();
  }
}

// ---- console loop

async_console_handler::async_console_handler(std::unique_ptr<console_input> input) : m_stdin_reader(std::move(input)) {}

void async_console_handler::print_prompt() {
  const std::string prompt = m_prompt ? m_prompt() : std::string();
  if (prompt.empty()) return;
  set_console_color(console_color_yellow, true);
  std::cout << prompt;
  if (prompt.back() != ' ') std::cout << ' ';
  reset_console_color();
  std::cout.flush();
}

bool async_console_handler::run(const line_handler& cmd_handler, const prompt_function& prompt,
                                const std::string& usage, const exit_handler& exit) {
  m_prompt = prompt;
  while (m_running) {
    try {
      print_prompt();
      std::string command;
      const bool got = m_stdin_reader.read_line(command);
      if (!m_running) break;
      if (m_stdin_reader.eos()) {
        MGINFO("EOF on stdin, exiting");
        std::cout << std::endl;
        break;
      }
      if (!got) MERROR("Failed to read line.");
      command = trim_space(command);
      MDEBUG("Read command: " << (m_log_filter ? m_log_filter(command) : command));
      if (cmd_handler(command)) continue;
      if (command == "exit" || command == "q") break;
      std::cout << "unknown command: " << command << std::endl;
      std::cout << usage;
    } catch (const std::exception& e) {
      MERROR("Exception at [console_handler], what=" << e.what());
    }
  }
  if (exit) exit();
  return true;
}

void async_console_handler::stop() {
  m_running = false;
  m_stdin_reader.stop();
}

// ---- binder

console_handlers_binder::console_handlers_binder(std::unique_ptr<console_input> input)
    : m_console_handler(std::move(input)) {}

console_handlers_binder::~console_handlers_binder() {
  try {
    stop_handling();
  } catch (...) {
  }
  if (m_console_thread.joinable()) {
    if (m_console_thread.get_id() == std::this_thread::get_id())
      m_console_thread.detach();
    else
      m_console_thread.join();
  }
}

bool console_handlers_binder::start_handling(const std::string& prompt, const std::string& usage_string,
                                             const exit_handler& exit) {
  auto prompt_fn = [prompt] { return prompt; };
  if (m_console_thread.joinable()) m_console_thread.detach();
  m_console_thread =
      std::thread([this, prompt_fn, usage_string, exit] { run_handling(prompt_fn, usage_string, exit); });
  return true;
}

void console_handlers_binder::stop_handling() { m_console_handler.stop(); }

bool console_handlers_binder::run_handling(const async_console_handler::prompt_function& prompt,
                                           const std::string& usage_string, const exit_handler& exit) {
  return m_console_handler.run([this](const std::optional<std::string>& line) { return process_command_str(line); },
                               prompt, usage_string, exit);
}

}  // namespace tesso
