// Log set-up: presets, category lists, printf-style calls, console colours
// and the rotation of full log files.

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "grendax/grendax.h"
#include "tesso/misc_log_ex.h"
#include "tesso/mlog_stderr.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "logging"

namespace {

// Indexed by the numeric log level, 0 to 4. The parentheses mark the two joined literals as one
// entry.
const char* const kPresets[] = {
    ("*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.cn:FATAL,daemon.rpc:FATAL,global:INFO,"
     "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO"),
    "*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG",
    "*:DEBUG",
    "*:TRACE,*.dump:DEBUG",
    "*:TRACE",
};

// Tells rolled names apart when the time cannot be converted.
std::atomic<unsigned int> fallback_counter{0};

// Path in double quotes, '&' escaping a quote or an ampersand.
std::string quoted(const std::string& path) {
  // The text a"b&c becomes "a&"b&&c", so a quote inside the path cannot be taken for its end.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  out += '"';
  return out;
}

std::string errorText(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

// The stamp is in UTC, to the second. isRolledSibling and clashCounter recognise files by this
// exact form, so a change to the format must be made in all three, or clean_up will no longer find
// the rolled files.
std::string generate_log_filename(const char* base) {
  std::string filename(base);
  char tmp[200];
  struct tm tm {};
  const time_t now = std::time(nullptr);
  if (::gmtime_r(&now, &tm) == nullptr)
    std::snprintf(tmp, sizeof(tmp), "part-%u", ++fallback_counter);
  else
    std::strftime(tmp, sizeof(tmp), "%Y-%m-%d-%H-%M-%S", &tm);
  tmp[sizeof(tmp) - 1] = '\0';
  filename += "-";
  filename += tmp;
  return filename;
}

bool allDigits(const std::string& s, std::size_t from, std::size_t to) {
  // An empty range is not a number: this refuses "part-" with nothing after it, and a stamp that
  // ends in a bare '-'.
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The names the log's rolled files take: "<name>-YYYY-MM-DD-HH-MM-SS" with
// an optional "-N" added on a clash, or "<name>-part-N".
bool isRolledSibling(const std::string& entry, const std::string& prefix) {
  // The size test comes first, so the '-' after the prefix can be read and at least one character
  // follows it.
  if (entry.size() <= prefix.size() + 1 || entry.compare(0, prefix.size(), prefix) != 0 || entry[prefix.size()] != '-')
    return false;
  const std::string rest = entry.substr(prefix.size() + 1);
  if (rest.compare(0, 5, "part-") == 0) return allDigits(rest, 5, rest.size());
  // 'd' stands for any digit and the rest must be '-'. Only the shape is checked, so a month of 99
  // would pass.
  static const char kShape[] = "dddd-dd-dd-dd-dd-dd";
  const std::size_t n = sizeof(kShape) - 1;
  if (rest.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (kShape[i] == 'd' ? (rest[i] < '0' || rest[i] > '9') : rest[i] != '-') return false;
  }
  if (rest.size() == n) return true;
  return rest[n] == '-' && allDigits(rest, n + 1, rest.size());
}

// The "-N" a clash added to a rolled name, 0 for none.
unsigned long clashCounter(const std::string& entry, const std::string& prefix) {
  // One for the '-' after the prefix and 19 for the stamp. With the prefix "app.log" (7
  // characters) this is 27, the index of the second '-', and the number starts at 28. Entries must
  // have passed isRolledSibling first.
  const std::size_t stamp = prefix.size() + 1 + 19;
  if (entry.size() <= stamp || entry.compare(prefix.size() + 1, 5, "part-") == 0) return 0;
  return std::strtoul(entry.c_str() + stamp + 1, nullptr, 10);
}

std::string folder_of(const std::string& log) {
  const boost::filesystem::path base(log);
  // A bare file name has no parent path, and an empty one could not be listed as a folder.
  return base.has_parent_path() ? base.parent_path().string() : std::string(".");
}

// Every rename and removal goes through the rule on the log's files: it
// moves and removes only the log's own, never a link, nor a file the program
// keeps.
void clean_up(const std::string& filename_base, unsigned long long max_log_files) {
  // Both callers skip this when max_log_files is 0, which means no limit; called with 0, it would
  // set out to remove every rolled file.
  el::base::LogPaths& paths = el::base::LogPaths::process();
  namespace fs = boost::filesystem;
  const fs::path base(filename_base);
  const std::string prefix = base.filename().string();
  const fs::path parent = folder_of(filename_base);

  int list_error = 0;
  const std::vector<std::string> found = paths.rolledFiles(
      parent.string(), [&prefix](const std::string& entry) { return isRolledSibling(entry, prefix); }, &list_error);
  // A failed listing ends the clean-up with nothing removed.
  if (list_error != 0) return;
  if (found.size() < max_log_files) return;

  // Oldest first by modification time to the nanosecond; equal times by the
  // clash counter, so "-10" counts as newer than "-2".
  struct Dated {
    long long ns;
    unsigned long counter;
    std::string path;
  };
  std::vector<Dated> dated;
  for (const std::string& p : found) {
    struct stat st {};
    long long ns;
    if (::stat(p.c_str(), &st) != 0) {
      // errno is captured before the logging below can change it.
      const boost::system::error_code tec(errno, boost::system::system_category());
      MERROR("Failed to get timestamp from " << quoted(p) << ": " << errorText(tec));
      // A file whose time cannot be read counts as modified now, so it sorts among the newest and
      // is removed last.
      ns = static_cast<long long>(std::time(nullptr)) * 1000000000LL;
    } else {
      ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    dated.push_back({ns, clashCounter(fs::path(p).filename().string(), prefix), p});
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.ns != b.ns) return a.ns < b.ns;
    return a.counter < b.counter;
  });
  // Leaves max_log_files - 1 rolled files, which together with the live log make max_log_files.
  // With 7 found and a limit of 5, the 3 oldest go and 4 stay.
  const std::size_t remove = found.size() - static_cast<std::size_t>(max_log_files) + 1;
  for (std::size_t i = 0; i < remove && i < dated.size(); ++i) {
    // A file that cannot be removed is logged, and the loop goes on to the next one.
    const int rerr = paths.remove(dated[i].path);
    if (rerr != 0)
      MERROR("Failed to remove " << quoted(dated[i].path) << ": "
                                 << errorText(boost::system::error_code(rerr, boost::system::system_category())));
  }
}

// Runs from the pre-roll callback that mlog_configure installs: moves the full log aside under a
// stamped name, then trims the old ones.
void roll_out(const std::string& filename_base, unsigned long long max_log_files, const char* name) {
  el::base::LogPaths& paths = el::base::LogPaths::process();
  const std::string rolled = generate_log_filename(filename_base.c_str());
  std::string target = rolled;
  // A name taken, or one the rule keeps, is passed over.
  int err = paths.renameAside(name, target);
  // Two rolls in the same second get the same stamp, so a clash is retried with "-1" up to "-999".
  // Any other error ends the loop at once, since a new name would not help.
  for (unsigned int n = 1; err == EEXIST && n < 1000; ++n) {
    target = rolled + "-" + std::to_string(n);
    err = paths.renameAside(name, target);
  }
  // Still EEXIST here means that all 1000 names were refused.
  if (err == EEXIST) paths.rollFailed(name, target, err);
  // The file stays at its name and is appended to; a failure is said once.
  if (err != 0) return;
  if (max_log_files != 0) clean_up(filename_base, max_log_files);
}

}  // namespace

const char* mlog_get_default_categories(int level) {
  // An empty string rather than null, because read_log_text passes -1 on purpose and builds a
  // std::string from the result.
  if (level < 0 || level > 4) return "";
  return kPresets[level];
}

std::string mlog_get_default_log_path(const char* default_filename) {
  std::string process_name = tesso::string_tools::get_current_module_name();
  std::string default_log_folder = tesso::string_tools::get_current_module_folder();
  std::string default_log_file = process_name;
  // Only the text from the last dot is dropped: "my.tool.bin" gives "my.tool.log". If nothing is
  // left, as with ".bin", default_filename is used as it stands, without ".log" added.
  const std::string::size_type a = default_log_file.rfind('.');
  if (a != std::string::npos) default_log_file.erase(a, default_log_file.size());
  if (!default_log_file.empty())
    default_log_file += ".log";
  else
    default_log_file = default_filename;
  return (boost::filesystem::path(default_log_folder) / boost::filesystem::path(default_log_file)).string();
}

// Returns true when the log file raised no error. Where error is given, it receives the refusal or
// the file's error, and is emptied on success.
bool mlog_configure(const std::string& filename_base, bool console, unsigned long long max_log_file_size,
                    unsigned long long max_log_files, std::string* error) {
  el::base::LogPaths& paths = el::base::LogPaths::process();
  const std::string record = el::base::LogPaths::recordOf(filename_base);
  if (!filename_base.empty()) {
    const std::string refusal = paths.refuseRecord(filename_base);
    // A refused path returns before any logger setting is touched, so the logging set up earlier
    // carries on.
    if (!refusal.empty()) {
      if (error != nullptr) *error = refusal;
      return false;
    }
  }
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::Filename, filename_base);
  c.setGlobally(el::ConfigurationType::ToFile, "true");
  const char* log_format = std::getenv("TARVIK_LOG_FORMAT");
  if (log_format == nullptr) log_format = TARVIK_DEFAULT_LOG_FORMAT;
  c.setGlobally(el::ConfigurationType::Format, log_format);
  c.setGlobally(el::ConfigurationType::ToStandardOutput, console ? "true" : "false");
  c.setGlobally(el::ConfigurationType::MaxLogFileSize, std::to_string(max_log_file_size));
  el::Loggers::setDefaultConfigurations(c, true);

  el::Loggers::addFlag(el::LoggingFlag::LevelByCategory);
  el::Loggers::addFlag(el::LoggingFlag::CreateMissingLoggers);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::Loggers::addFlag(el::LoggingFlag::ColourConsoleLines);
  el::Loggers::addFlag(el::LoggingFlag::SizeCheckOnEveryWrite);
  // The callback outlives this call, so it captures the path and the limit by value.
  el::Loggers::setPreRollOutCallback(
      [filename_base, max_log_files](const char* name, std::size_t) { roll_out(filename_base, max_log_files, name); });
  if (!filename_base.empty()) {
    paths.useRecord(record);
    // A roll a kill ended before its clean-up is finished here.
    if (max_log_files != 0) clean_up(filename_base, max_log_files);
  }

  // Source paths in log lines are shown relative to the source root.
  const char* here = __FILE__;
  // For "/build/x/contrib/tesso/src/mlog.cpp" the prefix is "/build/x/". If the compiler was given
  // a path without this tail, no prefix is set. Moving this source file means changing the literal
  // too.
  const char* rel = std::strstr(here, "contrib/tesso/src/mlog.cpp");
  if (rel != nullptr) el::Loggers::setFilenameCommonPrefix(std::string(here, rel));

  // Only an unset variable selects preset 0. One that is set but empty reaches mlog_set_log as an
  // empty text, which replaces the list with nothing.
  const char* tarvik_log = std::getenv("TARVIK_LOGS");
  if (tarvik_log == nullptr) tarvik_log = mlog_get_default_categories(0);
  mlog_set_log(tarvik_log);
  EnableVTMode();
  // Every logger tried the file; the default one always exists.
  const std::string& file_error = el::Loggers::getLogger("default")->typedConfigurations()->fileError();
  if (error != nullptr) *error = file_error;
  return file_error.empty();
}

namespace {

// Writes each line that reaches every sink to standard error; lines meant
// for a log file only have no place there.
class stderr_dispatch final : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    // This also drops the "New log categories" notice, which mlog_set_categories sends to the file
    // only.
    if (data->dispatchAction() != el::base::DispatchMode::ToAllSinks) return;
    const el::LogMessage* msg = data->logMessage();
    const std::string line = msg->logger()->logBuilder()->build(msg, true);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

}  // namespace

// Turns off both the file and standard output, leaving stderr_dispatch to carry the lines.
// TARVIK_LOG_FORMAT is honoured as in mlog_configure, but TARVIK_LOGS is not read: the categories
// always start at "*:WARNING".
void mlog_configure_stderr() {
  el::Configurations c;
  c.setGlobally(el::ConfigurationType::ToFile, "false");
  c.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  const char* log_format = std::getenv("TARVIK_LOG_FORMAT");
  c.setGlobally(el::ConfigurationType::Format, log_format == nullptr ? TARVIK_DEFAULT_LOG_FORMAT : log_format);
  el::Loggers::setDefaultConfigurations(c, true);
  el::Loggers::addFlag(el::LoggingFlag::LevelByCategory);
  el::Loggers::addFlag(el::LoggingFlag::CreateMissingLoggers);
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  el::base::Storage::getStorage().installLogDispatchCallback<stderr_dispatch>("stderr");
  mlog_set_log("*:WARNING");
}

namespace {

// How mlog_set_categories reads its text: "+list" adds to the current list,
// "-a,b" takes each piece's text out of it, anything else replaces it.
struct categories_text {
  char op;  // '+', '-' or '='
  // Points into the text that was read, so that text must outlive this struct.
  const char* rest;
};

categories_text read_categories_text(const char* categories) {
  if (*categories == '+' || *categories == '-') return {*categories, categories + 1};
  return {'=', categories};
}

// How mlog_set_log reads its text: a number alone names a preset; a number
// (or nothing) before a comma puts that preset, empty for one out of 0 to 4,
// before the rest; anything else goes to mlog_set_categories whole.
struct log_text {
  bool number_alone;
  long number;
  std::string categories;
};

log_text read_log_text(const char* log) {
  // strtol would read an empty text as 0 and so select preset 0; returning early keeps it an empty
  // category list.
  if (*log == '\0') return {false, 0, log};
  char* ptr = nullptr;
  // "2" is a number alone. "1,net:DEBUG" becomes preset 1 followed by ",net:DEBUG", and
  // "7,net:DEBUG" just ",net:DEBUG". For "net:INFO" strtol reads nothing and ptr stays on the 'n',
  // so the text is kept whole. An overflowing number saturates and so stays outside 0 to 4.
  const long level = std::strtol(log, &ptr, 10);
  if (ptr != nullptr && *ptr) {
    if (*ptr != ',') return {false, 0, log};
    // The range is tested on the long, before the cast, so a huge number cannot shrink into a
    // valid preset.
    const int preset = (level >= 0 && level <= 4) ? static_cast<int>(level) : -1;
    return {false, 0, std::string(mlog_get_default_categories(preset)) + ptr};
  }
  return {true, level, {}};
}

std::string quoted_piece(const std::string& piece) { return "'" + piece + "'"; }

}  // namespace

void mlog_set_categories(const char* categories) {
  const categories_text text = read_categories_text(categories);
  std::string new_categories;
  if (text.op == '+') {
    new_categories = mlog_get_categories();
    // With "*:INFO" set, "+net:DEBUG" gives "*:INFO,net:DEBUG". A lone "+" sets the current list
    // again unchanged.
    if (*text.rest) {
      if (!new_categories.empty()) new_categories += ",";
      new_categories += text.rest;
    }
  } else if (text.op == '-') {
    new_categories = mlog_get_categories();
    const std::string rest(text.rest);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = rest.find(',', start);
      const std::string piece = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // This is a plain text search, not a match of whole entries, and only the first occurrence
      // of each piece goes. An empty piece, as from a lone "-", is found at 0 and erases nothing.
      const std::size_t pos = new_categories.find(piece);
      if (pos != std::string::npos) new_categories.erase(pos, piece.size());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    new_categories = text.rest;
  }
  el::Loggers::setCategories(new_categories.c_str(), true);
  // The list is read back from the library, so the notice shows what is in force rather than what
  // was asked for.
  el::base::Writer(el::Level::Info, el::Color::Default, __FILE__, __LINE__, TARVIK_LOG_FUNC,
                   el::base::DispatchMode::ToFileOnly)
          .construct(1, "logging")
      << ("New log categories: " + el::Loggers::getCategories());
}

std::string mlog_get_categories() { return el::Loggers::getCategories(); }

// A level outside 0 to 4 maps to the empty preset and clears the list; mlog_set_log tests the
// range before it calls this.
void mlog_set_log_level(int level) { mlog_set_categories(mlog_get_default_categories(level)); }

// Returns why a log setting cannot be used, or an empty string if it can, and changes nothing. It
// reads the text with the same helpers as mlog_set_log and mlog_set_categories, so a change to the
// syntax there reaches this check as well.
std::string mlog_log_refusal(const std::string& log) {
  // Read, it would take every category away, errors and all: never what a start option means.
  if (log.empty()) return "it is empty";
  const log_text text = read_log_text(log.c_str());
  if (text.number_alone) {
    if (text.number >= 0 && text.number <= 4) return {};
    return quoted_piece(log) + " is a number outside 0 to 4";
  }
  const categories_text categories = read_categories_text(text.categories.c_str());
  // Taking text out of the list reads any text.
  if (categories.op == '-') return {};
  // For "+list" only the added part is checked, not the list it would join.
  const el::base::CategoryList list = el::base::readCategories(categories.rest);
  switch (list.fault) {
    case el::base::CategoryList::Fault::None:
      return {};
    case el::base::CategoryList::Fault::NoPattern:
      return quoted_piece(list.unread) + " names no category";
    case el::base::CategoryList::Fault::NoLevel:
      return quoted_piece(list.unread) + " names no level";
    case el::base::CategoryList::Fault::UnknownLevel:
      // Breaks out to the return after the switch, so a value outside the listed faults still
      // yields a message.
      break;
  }
  return quoted_piece(list.unread) + " has no known level";
}

void mlog_set_log(const char* log) {
  const log_text text = read_log_text(log);
  if (!text.number_alone) {
    mlog_set_categories(text.categories.c_str());
  } else if (text.number >= 0 && text.number <= 4) {
    mlog_set_log_level(static_cast<int>(text.number));
  } else {
    // The categories in force stay as they are.
    MERROR("Invalid numerical log level: " << log);
  }
}

// Formats in two passes: the first measures the text, the second writes it into a buffer of that
// size. Returns false if formatting, allocation or writing fails; a message its category filters
// out still returns true.
bool mlog(el::Level level, const char* category, const char* format, va_list ap) noexcept {
  va_list apc;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and ap stays
  // fresh for the second pass.
  va_copy(apc, ap);
  const int size = std::vsnprintf(nullptr, 0, format, apc);
  va_end(apc);
  if (size < 0) return false;
  // vsnprintf's count leaves out the terminator, hence the extra byte.
  char* p = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (p == nullptr) return false;
  if (std::vsnprintf(p, static_cast<std::size_t>(size) + 1, format, ap) < 0) {
    std::free(p);
    return false;
  }
  bool ret = true;
  // The function is noexcept, so an exception escaping from the logger would end the program.
  // Catching it here also lets the buffer be freed below.
  try {
    if (el::Loggers::allowed(level, category)) {
      // The file and line recorded are those of this call, not of the code that called merror or
      // its siblings.
      el::base::Writer(level, el::Color::Default, __FILE__, __LINE__, TARVIK_LOG_FUNC,
                       el::base::DispatchMode::ToAllSinks)
              .construct(category)
          << p;
    }
  } catch (...) {
    ret = false;
  }
  std::free(p);
  return ret;
}

// Each variadic wrapper only packs its arguments for mlog, which cannot throw, so va_end is always
// reached.
#define TARVIK_DEFINE_PLAIN_LOG(name, level)              \
  bool name(const char* category, const char* fmt, ...) { \
    va_list ap;                                           \
    va_start(ap, fmt);                                    \
    const bool ret = mlog(level, category, fmt, ap);      \
    va_end(ap);                                           \
    return ret;                                           \
  }

extern "C" {
TARVIK_DEFINE_PLAIN_LOG(merror, el::Level::Error)
TARVIK_DEFINE_PLAIN_LOG(mwarning, el::Level::Warning)
TARVIK_DEFINE_PLAIN_LOG(minfo, el::Level::Info)
TARVIK_DEFINE_PLAIN_LOG(mdebug, el::Level::Debug)
TARVIK_DEFINE_PLAIN_LOG(mtrace, el::Level::Trace)
}

bool EnableVTMode() { return true; }

namespace tesso {

namespace {
// Console attribute (blue 1, green 2, red 4, intensity 8) per colour code.
int attribute(int color, bool bright) {
  // Bright adds 8 to the basic value: red goes from 4 to 12, and yellow, being red plus green,
  // from 6 to 14. An unknown code gives -1, which console_color_escape turns into an empty string.
  switch (color) {
    case console_color_default:
    case console_color_white:
      return bright ? 15 : 7;
    case console_color_red:
      return bright ? 12 : 4;
    case console_color_green:
      return bright ? 10 : 2;
    case console_color_blue:
      return 9;  // always the bright blue
    case console_color_cyan:
      return bright ? 11 : 3;
    case console_color_magenta:
      return bright ? 13 : 5;
    case console_color_yellow:
      return bright ? 14 : 6;
    default:
      return -1;
  }
}

void writeStdout(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  // Flushed at once, so the colour change does not wait in the buffer while other output overtakes
  // it.
  std::fflush(stdout);
}
}  // namespace

bool is_stdout_a_tty() {
  static std::atomic<bool> initialized{false};
  static std::atomic<bool> is_a_tty{false};
  // Threads that arrive together may each call isatty, which is harmless as they store the same
  // answer. is_a_tty must be stored before initialized, or another thread could read the default
  // false. The answer is kept for the life of the process, even if stdout is redirected later.
  if (!initialized.load()) {
    is_a_tty.store(0 != ::isatty(::fileno(stdout)));
    initialized.store(true);
  }
  return is_a_tty.load();
}

bool is_nocolor() {
  static const char* no_color_var = nullptr;
  static bool no_color = false;
  static std::once_flag once;
  std::call_once(once, [] {
    no_color_var = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty does not turn colours off. The environment is read once, so
    // later changes to it have no effect.
    no_color = no_color_var != nullptr && *no_color_var != '\0';
  });
  return no_color;
}

// Builds the escape without looking at the terminal or NO_COLOR; set_console_color makes those
// checks before it writes.
std::string console_color_escape(int color, bool bright) {
  const int attr = attribute(color, bright);
  if (attr < 0) return std::string();
  return el::base::utils::attributeEscape(attr);
}

void set_console_color(int color, bool bright) {
  if (!is_stdout_a_tty() || is_nocolor()) return;
  const std::string esc = console_color_escape(color, bright);
  if (!esc.empty()) writeStdout(esc);
}

void reset_console_color() {
  if (!is_stdout_a_tty() || is_nocolor()) return;
  // 7 is the value attribute gives for the default colour when not bright.
  writeStdout(el::base::utils::attributeEscape(7));
}

}  // namespace tesso

void set_log_thread_name(const std::string& name) {
  // An empty name is ignored, so a name set earlier stays.
  if (!name.empty()) el::base::Storage::getStorage().setThreadName(name);
}
