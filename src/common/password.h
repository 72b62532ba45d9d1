#pragma once
// Password entry at the terminal or from redirected input, and logins given
// as "user:password".

#include <atomic>
#include <boost/optional/optional.hpp>
#include <functional>
#include <string>

#include "tesso/wipeable_string.h"

namespace tools {

class password_container {
 public:
  static constexpr std::size_t max_password_size = 1024;

  // True while a prompt runs.
  static std::atomic<bool> is_prompting;

  password_container() noexcept = default;
  // Takes the text; the caller's string is wiped and emptied.
  explicit password_container(std::string&& text);
  explicit password_container(const tesso::wipeable_string& text);
  password_container(password_container&& other) noexcept = default;
  password_container& operator=(password_container&& other) noexcept = default;
  password_container(const password_container&) = delete;
  password_container& operator=(const password_container&) = delete;
  ~password_container() noexcept;

  const tesso::wipeable_string& password() const noexcept { return password_; }

  // At a terminal: writes `message` (when not null) and ": ", reads with echo
  // off when `hide_input`, and with `verify` asks again until both entries
  // match. Redirected input: the first line, no dialogue. None on a failed read.
  static boost::optional<password_container> prompt(bool verify, const char* message = "Password",
                                                    bool hide_input = true);

 private:
  tesso::wipeable_string password_;
};

struct login {
  using prompt_function = std::function<boost::optional<password_container>(bool)>;

  login() = default;
  login(std::string username_, password_container password_)
      : username(std::move(username_)), password(std::move(password_)) {}

  // "user:password" splits at the first colon; a bare user name asks `prompt`
  // (with `verify`) for the password. None when that prompt gave nothing.
  // The caller's text is wiped.
  static boost::optional<login> parse(std::string&& userpass, bool verify, const prompt_function& prompt);

  std::string username;
  password_container password;
};

}  // namespace tools
