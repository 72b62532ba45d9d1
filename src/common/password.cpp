/*
 * Reads a password into wipeable strings and splits logins into name and password. A prompt takes
 * one of two paths: at a terminal, keys are gathered one by one and, when verifying, a second
 * entry is compared with the first; otherwise bytes are read from standard input up to the end of
 * the line. Both fill a caller's string and report failure by returning false, which becomes an
 * empty optional. The prompting flag is raised for the whole of either path.
 */
#include "common/password.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/platform/terminal_keys.h"
#include "tesso/memwipe.h"

namespace tools {

std::atomic<bool> password_container::is_prompting{false};

namespace {

constexpr std::size_t max_password_size = password_container::max_password_size;

bool read_from_tty(tesso::wipeable_string& pass, bool hide_input) {
  platform::terminal_key_reader reader(!hide_input);
  pass.reserve(max_password_size);
  // Bytes of each typed character, so one Backspace takes one whole character.
  std::vector<std::size_t> chlen;
  chlen.reserve(max_password_size);
  char utf8[8];
  std::size_t length = 0;
  bool result = true;
  while (pass.size() < max_password_size) {
    const auto key = reader.read(utf8, length);
    if (key == platform::terminal_key_reader::key::failed) {
      result = false;
      break;
    }
    if (key == platform::terminal_key_reader::key::enter) {
      std::cout << std::endl;
      break;
    }
    if (key == platform::terminal_key_reader::key::erase) {
      if (!pass.empty() && !chlen.empty()) {
        // The last entry of chlen gives the bytes to drop: after "aé" in UTF-8 it holds 1 and 2,
        // so the size goes from 3 to 1. A NUL key recorded 0, so erasing it leaves the text alone.
        pass.resize(pass.size() - chlen.back());
        chlen.pop_back();
      }
      continue;
    }
    const std::size_t bytes = strnlen(utf8, length);  // a NUL key adds nothing
    // A character that would bring the text to 1024 bytes is dropped whole and ends the entry as a
    // success, so a typed password has at most 1023 bytes.
    if (pass.size() + bytes >= max_password_size) break;
    pass.append(utf8, bytes);
    chlen.push_back(bytes);
  }
  memwipe(utf8, sizeof(utf8));
  return result;
}

bool read_from_tty(bool verify, const char* message, bool hide_input, tesso::wipeable_string& pass1,
                   tesso::wipeable_string& pass2) {
  for (;;) {
    if (message != nullptr) std::cout << message << ": " << std::flush;
    if (!read_from_tty(pass1, hide_input)) return false;
    if (!verify) return true;
    std::cout << "Confirm password: " << std::flush;
    if (!read_from_tty(pass2, hide_input)) return false;
    if (pass1 == pass2) return true;
    std::cout << "Passwords do not match! Please try again." << std::endl;
    // Reading appends to what the string holds, so a retry must start from empty ones.
    pass1.clear();
    pass2.clear();
  }
}

// A byte at a time from the descriptor, after a wait that a stop ends: what
// follows the line stays unread for the console, and an open pipe that
// nobody writes to holds no stop back.
bool read_from_file(tesso::wipeable_string& pass) {
  pass.reserve(max_password_size);
  for (std::size_t i = 0; i < max_password_size;) {
    if (!platform::wait_readable(STDIN_FILENO)) return false;
    char ch = 0;
    const ssize_t got = ::read(STDIN_FILENO, &ch, 1);
    // Neither error ends the input; the loop waits again, and i counts stored bytes only.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return false;
    if (got == 0 || ch == '\n' || ch == '\r') return true;
    pass.push_back(ch);
    memwipe(&ch, sizeof(ch));
    ++i;
  }
  return true;
}

}  // namespace

password_container::password_container(std::string&& text) : password_(std::move(text)) {}

password_container::password_container(const tesso::wipeable_string& text) : password_(text) {}

password_container::~password_container() noexcept { password_.clear(); }

boost::optional<password_container> password_container::prompt(bool verify, const char* message, bool hide_input) {
  is_prompting.exchange(true);
  // The destructor lowers the flag on every way out, including a failed read or an exception.
  struct lower_flag {
    ~lower_flag() { is_prompting.exchange(false); }
  } lower;

  tesso::wipeable_string pass1;
  tesso::wipeable_string pass2;
  const bool ok =
      platform::stdin_is_terminal() ? read_from_tty(verify, message, hide_input, pass1, pass2) : read_from_file(pass1);
  if (!ok) return boost::none;
  password_container out;
  out.password_ = std::move(pass1);
  return boost::optional<password_container>(std::move(out));
}

boost::optional<login> login::parse(std::string&& userpass, bool verify, const prompt_function& prompt) {
  login out;
  const std::size_t loc = userpass.find(':');
  if (loc == std::string::npos) {
    auto entered = prompt(verify);
    if (!entered) return boost::none;
    out.password = std::move(*entered);
  } else {
    out.password = password_container{std::string(userpass, loc + 1)};
  }
  // Without a colon, loc is npos and the whole text is the name; "ann:x:y" gives "ann" and "x:y".
  // This copy must precede the move below, which takes the text away.
  out.username = userpass.substr(0, loc);
  tesso::wipeable_string wipe{std::move(userpass)};
  return boost::optional<login>(std::move(out));
}

}  // namespace tools
