#pragma once
// The operator console: a table of named commands, a reader thread that reads
// standard input one line at a time on request, and the loop that hands each
// line to the table.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tesso/thread_annotations.h"

namespace tesso {

// Where the console's lines come from. wait() blocks for at most the time-out
// (-1: none) and must not need a newline to return; interrupt(), from any
// thread, ends a wait in progress and makes every later one return at once, so
// that a stop never waits for a time-out. read_line() is called only after
// wait() reported ready and must not block.
class console_input {
 public:
  enum class wait_result { ready, timeout, failed };
  enum class read_result { line, end, failed };

  virtual ~console_input() = default;
  virtual wait_result wait(int timeout_ms) = 0;
  virtual void interrupt() = 0;
  virtual read_result read_line(std::string& line) = 0;
};

class command_handler {
 public:
  using callback = std::function<bool(const std::vector<std::string>&)>;
  using unknown_callback = std::function<bool(const std::vector<std::string>&)>;
  using empty_callback = std::function<bool()>;

  struct entry {
    callback handler;
    std::string usage;
    std::string description;
  };
  // Byte-wise order of the names.
  using lookup = std::map<std::string, entry>;

  command_handler();
  virtual ~command_handler() = default;
  command_handler(const command_handler&) = delete;
  command_handler& operator=(const command_handler&) = delete;

  // With an empty description the name becomes the usage and the usage text
  // the description.
  void set_handler(const std::string& name, const callback& handler, const std::string& usage = "",
                   const std::string& description = "");

  bool process_command_vec(const std::vector<std::string>& words);
  // Splits at the byte 0x20 only; a run of spaces is one separator.
  bool process_command_str(const std::optional<std::string>& line);

  // Every usage in name order, each line indented by two spaces.
  std::string get_usage() const;
  // (usage, description) of the first word; both empty for an unknown name.
  std::pair<std::string, std::string> get_documentation(const std::vector<std::string>& words) const;

  const lookup& commands() const { return m_command_handlers; }

 private:
  lookup m_command_handlers;
  unknown_callback m_unknown_command_handler;
  empty_callback m_empty_command_handler;
  empty_callback m_cancel_handler;
};

// Splits a line at the byte 0x20 as process_command_str does.
std::vector<std::string> split_command_line(const std::string& line);

// `text` with two spaces before each of its lines.
std::string indent_lines(const std::string& text);

class async_stdin_reader {
 public:
  enum t_state : std::int32_t {
    state_init = 0,
    state_success = 1,
    state_error = 2,
    state_cancelled = 3,
    state_eos = 4
  };

  explicit async_stdin_reader(std::unique_ptr<console_input> input);
  ~async_stdin_reader();
  async_stdin_reader(const async_stdin_reader&) = delete;
  async_stdin_reader& operator=(const async_stdin_reader&) = delete;

  // Only the console thread calls this.
  bool read_line(std::string& line);
  bool eos() const { return m_read_status == state_eos; }
  void stop();

 private:
  void reader_thread_func();

  std::unique_ptr<console_input> m_input;
  std::thread m_reader_thread;
  std::atomic<bool> m_run{true};
  tools::mutex m_request_mutex;
  tools::mutex m_response_mutex;
  std::string m_line GUARDED_BY(m_response_mutex);
  bool m_has_read_request GUARDED_BY(m_request_mutex) = false;
  // Atomic: eos() and read_line()'s first look read it without the lock.
  std::atomic<std::int32_t> m_read_status{state_init};
  tools::condition_variable m_request_cv;
  tools::condition_variable m_response_cv;
};

class async_console_handler {
 public:
  using line_handler = std::function<bool(const std::optional<std::string>&)>;
  using prompt_function = std::function<std::string()>;
  using exit_handler = std::function<void()>;
  // Gives the text a command line is logged as (secrets masked).
  using log_filter = std::function<std::string(const std::string&)>;

  explicit async_console_handler(std::unique_ptr<console_input> input);
  void set_log_filter(log_filter filter) { m_log_filter = std::move(filter); }

  bool run(const line_handler& cmd_handler, const prompt_function& prompt, const std::string& usage = "",
           const exit_handler& exit = exit_handler());
  void stop();

 private:
  void print_prompt();

  async_stdin_reader m_stdin_reader;
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_cancel{false};
  prompt_function m_prompt;
  log_filter m_log_filter;
};

class console_handlers_binder : public command_handler {
 public:
  using exit_handler = async_console_handler::exit_handler;

  explicit console_handlers_binder(std::unique_ptr<console_input> input);
  ~console_handlers_binder() override;

  bool start_handling(const std::string& prompt, const std::string& usage_string = "",
                      const exit_handler& exit = exit_handler());
  void stop_handling();
  void set_log_filter(async_console_handler::log_filter filter) { m_console_handler.set_log_filter(std::move(filter)); }

 private:
  bool run_handling(const async_console_handler::prompt_function& prompt, const std::string& usage_string,
                    const exit_handler& exit);

  std::thread m_console_thread;
  async_console_handler m_console_handler;
};

}  // namespace tesso
