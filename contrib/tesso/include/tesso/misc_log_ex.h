#pragma once
// Log statements for the whole node: category and level first, the message is
// only formatted when the category filter lets the statement through.
//
//   MCERROR("net.p2p", "bad peer " << id);
//   MINFO("synced");   // category TARVIK_DEFAULT_LOG_CATEGORY
//
// A file picks its default category after its includes:
//   #undef TARVIK_DEFAULT_LOG_CATEGORY
//   #define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

#include <cstdarg>
#include <cstddef>
#include <sstream>
#include <string>

#include "grendax/log_statement.h"

#ifndef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "default"
#endif

#define TARVIK_LOG_FUNC __PRETTY_FUNCTION__

#define MCLOG_TYPE(level, cat, color, type, x)                                                 \
  do {                                                                                         \
    if (el::Loggers::allowed(level, cat)) {                                                    \
      std::stringstream tarvik_log_ss_;                                                        \
      tarvik_log_ss_ << x;                                                                     \
      el::base::Writer(level, color, __FILE__, __LINE__, TARVIK_LOG_FUNC, type).construct(cat) \
          << tarvik_log_ss_.str();                                                             \
    }                                                                                          \
  } while (0)

#define MCLOG(level, cat, color, x) MCLOG_TYPE(level, cat, color, el::base::DispatchMode::ToAllSinks, x)
#define MCLOG_FILE(level, cat, x) MCLOG_TYPE(level, cat, el::Color::Default, el::base::DispatchMode::ToFileOnly, x)

#define MCFATAL(cat, x) MCLOG(el::Level::Fatal, cat, el::Color::Default, x)
#define MCERROR(cat, x) MCLOG(el::Level::Error, cat, el::Color::Default, x)
#define MCWARNING(cat, x) MCLOG(el::Level::Warning, cat, el::Color::Default, x)
#define MCINFO(cat, x) MCLOG(el::Level::Info, cat, el::Color::Default, x)
#define MCDEBUG(cat, x) MCLOG(el::Level::Debug, cat, el::Color::Default, x)
#define MCTRACE(cat, x) MCLOG(el::Level::Trace, cat, el::Color::Default, x)

#define MCLOG_RED(level, cat, x) MCLOG(level, cat, el::Color::Red, x)
#define MCLOG_GREEN(level, cat, x) MCLOG(level, cat, el::Color::Green, x)
#define MCLOG_YELLOW(level, cat, x) MCLOG(level, cat, el::Color::Yellow, x)
#define MCLOG_BLUE(level, cat, x) MCLOG(level, cat, el::Color::Blue, x)
#define MCLOG_MAGENTA(level, cat, x) MCLOG(level, cat, el::Color::Magenta, x)
#define MCLOG_CYAN(level, cat, x) MCLOG(level, cat, el::Color::Cyan, x)

#define MLOG(level, x) MCLOG(level, TARVIK_DEFAULT_LOG_CATEGORY, el::Color::Default, x)
#define MFATAL(x) MCFATAL(TARVIK_DEFAULT_LOG_CATEGORY, x)
#define MERROR(x) MCERROR(TARVIK_DEFAULT_LOG_CATEGORY, x)
#define MWARNING(x) MCWARNING(TARVIK_DEFAULT_LOG_CATEGORY, x)
#define MINFO(x) MCINFO(TARVIK_DEFAULT_LOG_CATEGORY, x)
#define MDEBUG(x) MCDEBUG(TARVIK_DEFAULT_LOG_CATEGORY, x)
#define MTRACE(x) MCTRACE(TARVIK_DEFAULT_LOG_CATEGORY, x)

#define MGINFO(x) MCINFO("global", x)
#define MGINFO_RED(x) MCLOG_RED(el::Level::Info, "global", x)
#define MGINFO_GREEN(x) MCLOG_GREEN(el::Level::Info, "global", x)
#define MGINFO_YELLOW(x) MCLOG_YELLOW(el::Level::Info, "global", x)
#define MGINFO_BLUE(x) MCLOG_BLUE(el::Level::Info, "global", x)
#define MGINFO_MAGENTA(x) MCLOG_MAGENTA(el::Level::Info, "global", x)
#define MGINFO_CYAN(x) MCLOG_CYAN(el::Level::Info, "global", x)

// Default line of log files and of TARVIK_LOG_FORMAT's absence.
#define TARVIK_DEFAULT_LOG_FORMAT "%datetime{%Y-%M-%d %H:%m:%s.%g}\t%thread\t%level\t%logger\t%loc\t%msg"

// Log set-up.
std::string mlog_get_default_log_path(const char* default_filename);
// False when the log file cannot be opened or is refused (a FIFO, a socket, a
// folder), with the one line that says so in `error`; the lines still reach
// the console then.
bool mlog_configure(const std::string& filename_base, bool console, unsigned long long max_log_file_size = 104850000,
                    unsigned long long max_log_files = 50, std::string* error = nullptr);
void mlog_set_categories(const char* categories);
std::string mlog_get_categories();
void mlog_set_log_level(int level);
void mlog_set_log(const char* log);
// Why mlog_set_log cannot read all of `log`, as a start option gives it; empty
// when it can. It reads a preset 0 to 4 alone, a number or nothing before
// ",pattern:LEVEL,..." (a number out of 0 to 4 puts no preset before the list),
// such a list alone, one after '+' (added to the current list), and any text
// after '-' (taken out of it). A text it reads only in part can switch the
// log off, and so does the empty text, which is refused too.
std::string mlog_log_refusal(const std::string& log);
// Names the calling thread in its log lines; an empty name is ignored.
void set_log_thread_name(const std::string& name);

// The category list of a numeric preset 0 to 4; "" for any other number.
const char* mlog_get_default_categories(int level);

// printf-style statements; true when written or refused by the filter, false on a formatting failure.
bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept;
extern "C" {
bool merror(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mwarning(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool minfo(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mdebug(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool mtrace(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

// Always true here: terminals take escape sequences as they are.
bool EnableVTMode();

namespace tesso {

enum console_colors {
  console_color_default = 0,
  console_color_white = 1,
  console_color_red = 2,
  console_color_green = 3,
  console_color_blue = 4,
  console_color_cyan = 5,
  console_color_magenta = 6,
  console_color_yellow = 7
};

// Colours the console's own output; nothing when stdout is no terminal or NO_COLOR is set.
void set_console_color(int color, bool bright);
void reset_console_color();
bool is_stdout_a_tty();
bool is_nocolor();
// The escape set_console_color writes for a code; empty for an unknown code.
std::string console_color_escape(int color, bool bright);

}  // namespace tesso
