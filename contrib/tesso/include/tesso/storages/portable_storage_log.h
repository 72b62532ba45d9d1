#pragma once
// Log categories and the logging entry points of the portable storage.
// Templates that read or write values take the category of the module that
// uses them as a tag type, so every instance is a distinct specialisation.

#include <exception>
#include <string>

namespace tesso {
namespace serialization {

namespace log_category {
struct default_category {
  static constexpr const char* name = "default";
};
struct serialization {
  static constexpr const char* name = "serialization";
};
struct net {
  static constexpr const char* name = "net";
};
struct net_http {
  static constexpr const char* name = "net.http";
};
}  // namespace log_category

// One Error line in the category (when the category lets errors through).
void log_storage_error(const char* category, const std::string& message);
// The same line for a fixed head and a tail, joined here: the walkers that
// report with it stay small in every unit that instantiates them.
void log_storage_error(const char* category, const char* head, const char* tail);
// Logs like log_storage_error, then throws std::runtime_error(message).
[[noreturn]] void throw_storage_error(const char* category, const std::string& message);
void log_storage_warning(const char* category, const std::string& message);
// The Trace line of a stored text read as uint64 (category "net").
void log_string_to_uint64_trace(const std::string& text);

// The exception guard line: "Exception at [label], what=..." for a standard
// exception (e non-null), the generic form otherwise.
void log_guard_exception(const char* category, const char* label, const std::exception* e);

}  // namespace serialization
}  // namespace tesso

// Wraps a guarded body: any exception is logged once and `failure` returned.
#define TESSO_STORAGE_GUARD_BEGIN try {
#define TESSO_STORAGE_GUARD_END(category, label, failure)                        \
  }                                                                              \
  catch (const std::exception& guard_ex) {                                       \
    ::tesso::serialization::log_guard_exception((category), (label), &guard_ex); \
    return failure;                                                              \
  }                                                                              \
  catch (...) {                                                                  \
    ::tesso::serialization::log_guard_exception((category), (label), nullptr);   \
    return failure;                                                              \
  }
