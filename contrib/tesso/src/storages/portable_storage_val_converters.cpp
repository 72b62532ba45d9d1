#include "tesso/storages/portable_storage_val_converters.h"

#include <time.h>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>
#include <cstring>

#include "tesso/storages/parserse_base_utils.h"

namespace tesso {
namespace serialization {

void convert_string_to_uint64(const std::string& from, std::uint64_t& to) {
  log_string_to_uint64_trace(from);
  bool digits_only = true;
  for (const char c : from) {
    if (!misc_utils::parse::isdigit(c)) {
      digits_only = false;
      break;
    }
  }
  if (digits_only) {
    // The empty text and values above 2^64 - 1 throw bad_lexical_cast.
    to = boost::lexical_cast<std::uint64_t>(from);
    return;
  }

  static const boost::regex date_time("\\d{4}-[01]\\d-[0-3]\\dT[0-2]\\d:[0-5]\\d:[0-5]\\dZ", boost::regex::perl);
  if (boost::regex_match(from, date_time)) {
    struct tm fields;
    std::memset(&fields, 0, sizeof(fields));
    if (!strptime(from.c_str(), "%Y-%m-%dT%H:%M:%S", &fields)) return;  // fields out of range: keep the target
    // The text is UTC; a day past the end of its month carries into the next.
    const time_t seconds = timegm(&fields);
    to = seconds < 0 ? static_cast<std::uint64_t>(-1) : static_cast<std::uint64_t>(seconds);
    return;
  }

  throw_storage_error(log_category::net::name, "WRONG DATA CONVERSION: from type=" + type_name_of<std::string>() +
                                                   " to type " + type_name_of<std::uint64_t>());
}

}  // namespace serialization
}  // namespace tesso
