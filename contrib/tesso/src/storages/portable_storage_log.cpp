#include "tesso/storages/portable_storage_log.h"

#include <stdexcept>

#include "tesso/misc_log_ex.h"

namespace tesso {
namespace serialization {

namespace {
// Error texts may quote a whole request body; the log line keeps its head.
constexpr std::size_t k_max_logged_message = 1024;

std::string capped(const std::string& message) {
  if (message.size() <= k_max_logged_message) return message;
  return message.substr(0, k_max_logged_message) + "... (" + std::to_string(message.size()) + " bytes)";
}
}  // namespace

void log_storage_error(const char* category, const std::string& message) { MCERROR(category, capped(message)); }

void log_storage_error(const char* category, const char* head, const char* tail) {
  log_storage_error(category, std::string(head) + tail);
}

void throw_storage_error(const char* category, const std::string& message) {
  log_storage_error(category, message);
  throw std::runtime_error(message);
}

void log_storage_warning(const char* category, const std::string& message) { MCWARNING(category, capped(message)); }

void log_string_to_uint64_trace(const std::string& text) {
  MCTRACE(log_category::net::name, "Converting std::string to uint64_t. Source: " << capped(text));
}

void log_guard_exception(const char* category, const char* label, const std::exception* e) {
  if (e)
    MCERROR(category, "Exception at [" << label << "], what=" << capped(e->what()));
  else
    MCERROR(category, "Exception at [" << label << "], generic exception \"...\"");
}

}  // namespace serialization
}  // namespace tesso
