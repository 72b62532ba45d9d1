#pragma once
// Typed command-line and configuration-file options: descriptors, their
// registration into an options description, and the typed readers.

#include <array>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tesso/misc_log_ex.h"

namespace command_line {

bool is_yes(const std::string& str);
bool is_no(const std::string& str);

// A check of an option's text, run when the option is parsed: a refused
// value's parse error names the option and the value, then the check's
// reason when it gives one.
class value_check {
 public:
  using accepts = bool (*)(const std::string& text);
  // Why the text is refused, empty when it is taken.
  using refusal = std::string (*)(const std::string& text);

  value_check(std::nullptr_t = nullptr) {}
  // A function or a lambda without captures of either kind.
  template <typename F, std::enable_if_t<std::is_convertible<F, accepts>::value, int> = 0>
  value_check(F check) : m_accepts(check) {}
  template <typename F, std::enable_if_t<std::is_convertible<F, refusal>::value, int> = 0>
  value_check(F check) : m_refusal(check) {}

  explicit operator bool() const { return m_accepts != nullptr || m_refusal != nullptr; }
  // False, with the reason (perhaps empty), when the text is refused.
  bool takes(const std::string& text, std::string& reason) const {
    if (m_accepts != nullptr) return m_accepts(text);
    if (m_refusal != nullptr) reason = m_refusal(text);
    return reason.empty();
  }

 private:
  accepts m_accepts = nullptr;
  refusal m_refusal = nullptr;
};

// The parse error of a value its check refused with a reason.
class refused_value final : public boost::program_options::invalid_option_value {
 public:
  refused_value(const std::string& token, const std::string& reason)
      : boost::program_options::invalid_option_value(token) {
    m_error_template += ": %reason%";
    set_substitute("reason", reason);
  }
};

// Empty (no port) or a plain decimal number from 0 to 65535.
bool is_port(const std::string& text);
// A plain decimal number that fits in 64 bits: no sign, no spaces, no base prefix.
bool is_unsigned_decimal(const std::string& text);

// No option of the node is required; the `required` form is left undefined.
template <typename T, bool required = false, bool dependent = false, int NUM_DEPS = 1>
struct arg_descriptor;

template <typename T>
struct arg_descriptor<T, false> {
  using value_type = T;

  const char* name;
  const char* description;
  T default_value;
  bool omit_default = false;  // registered without a default: no value unless given
  value_check check = nullptr;
};

template <typename T>
struct arg_descriptor<std::vector<T>, false> {
  using value_type = std::vector<T>;

  const char* name;
  const char* description;
  value_check check = nullptr;  // run on each occurrence
};

// The value (and its shown default) follows the network switches it depends on.
template <typename T, int NUM_DEPS>
struct arg_descriptor<T, false, true, NUM_DEPS> {
  using value_type = T;
  using switches = std::array<bool, NUM_DEPS>;

  const char* name;
  const char* description;
  T default_value;
  std::array<const arg_descriptor<bool, false>*, NUM_DEPS> dependencies;
  std::function<T(switches, bool defaulted, T value)> resolve;
  bool omit_default = false;
  value_check check = nullptr;
};

// A typed value whose texts pass the descriptor's check, and for an unsigned
// type are plain decimal numbers, before they are converted: the stream
// conversion alone takes "-1" as the largest value.
template <typename T, typename Element = T>
class checked_value final : public boost::program_options::typed_value<T, char> {
 public:
  explicit checked_value(value_check check) : boost::program_options::typed_value<T, char>(nullptr), m_check(check) {}

  void xparse(boost::any& value_store, const std::vector<std::string>& new_tokens) const override {
    constexpr bool is_unsigned =
        std::is_integral<Element>::value && std::is_unsigned<Element>::value && !std::is_same<Element, bool>::value;
    for (const std::string& token : new_tokens) {
      if (is_unsigned && !is_unsigned_decimal(token)) throw boost::program_options::invalid_option_value(token);
      std::string reason;
      if (m_check && !m_check.takes(token, reason)) {
        if (reason.empty()) throw boost::program_options::invalid_option_value(token);
        throw refused_value(token, reason);
      }
    }
    boost::program_options::typed_value<T, char>::xparse(value_store, new_tokens);
  }

 private:
  value_check m_check;
};

template <typename T>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false>& arg) {
  auto* semantic = new checked_value<T>(arg.check);
  if (!arg.omit_default) semantic->default_value(arg.default_value);
  return semantic;
}

template <typename T>
boost::program_options::typed_value<std::vector<T>, char>* make_semantic(
    const arg_descriptor<std::vector<T>, false>& arg) {
  auto* semantic = new checked_value<std::vector<T>, T>(arg.check);
  semantic->default_value(std::vector<T>(), "");
  return semantic;
}

template <typename T, int NUM_DEPS>
boost::program_options::typed_value<T, char>* make_semantic(const arg_descriptor<T, false, true, NUM_DEPS>& arg) {
  auto* semantic = new checked_value<T>(arg.check);
  if (!arg.omit_default) {
    std::array<bool, NUM_DEPS> states{};
    std::ostringstream shown;
    shown << arg.resolve(states, true, arg.default_value);
    for (int i = 0; i < NUM_DEPS; ++i) {
      states.fill(false);
      states[i] = true;
      shown << ", " << arg.resolve(states, true, arg.default_value) << " if '" << arg.dependencies[i]->name << "'";
    }
    for (int i = 0; i < NUM_DEPS; ++i) states[i] = arg.dependencies[i]->default_value;
    semantic->default_value(arg.resolve(states, true, arg.default_value), shown.str());
  }
  return semantic;
}

// A second registration of a name keeps the first; with `unique` it is logged.
template <typename T, bool required, bool dependent, int NUM_DEPS>
void add_arg(boost::program_options::options_description& description,
             const arg_descriptor<T, required, dependent, NUM_DEPS>& arg, bool unique = true) {
  if (description.find_nothrow(arg.name, false) != nullptr) {
    if (unique) MERROR("Argument already exists: " << arg.name);
    return;
  }
  description.add_options()(arg.name, make_semantic(arg), arg.description);
}

// A switch is false unless given; its declared default only feeds dependent options.
inline void add_arg(boost::program_options::options_description& description, const arg_descriptor<bool, false>& arg,
                    bool unique = true) {
  if (description.find_nothrow(arg.name, false) != nullptr) {
    if (unique) MERROR("Argument already exists: " << arg.name);
    return;
  }
  description.add_options()(arg.name, boost::program_options::bool_switch(), arg.description);
}

// Throws boost::bad_any_cast when there is no value or it has another type.
template <typename T, bool required>
T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, required, false, 1>& arg) {
  return vm[arg.name].template as<T>();
}

template <typename T, bool required, bool dependent, int NUM_DEPS>
bool is_arg_defaulted(const boost::program_options::variables_map& vm,
                      const arg_descriptor<T, required, dependent, NUM_DEPS>& arg) {
  return vm[arg.name].defaulted();
}

template <typename T, int NUM_DEPS>
T get_arg(const boost::program_options::variables_map& vm, const arg_descriptor<T, false, true, NUM_DEPS>& arg) {
  std::array<bool, NUM_DEPS> states;
  for (int i = 0; i < NUM_DEPS; ++i) states[i] = get_arg(vm, *arg.dependencies[i]);
  return arg.resolve(states, is_arg_defaulted(vm, arg), vm[arg.name].template as<T>());
}

// True for any value, given or defaulted. Switches are read with get_arg instead.
template <typename T, bool required, bool dependent, int NUM_DEPS>
bool has_arg(const boost::program_options::variables_map& vm,
             const arg_descriptor<T, required, dependent, NUM_DEPS>& arg) {
  static_assert(!std::is_same<T, bool>::value, "read switches with get_arg");
  return !vm[arg.name].empty();
}

extern const arg_descriptor<bool> arg_help;
extern const arg_descriptor<bool> arg_version;

}  // namespace command_line
