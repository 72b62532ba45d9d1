#pragma once
// Reader of the JSON text form into a tree. The dialect: a root object is
// required; a number's kind follows its written form ("." "e" "E" double,
// leading "-" int64, else uint64); true/false/null in any letter case; null
// and empty arrays store nothing; arrays are homogeneous and never nested;
// objects nest at most 100 deep counting the root. Faults are logged in
// "serialization" and thrown as std::runtime_error.

#include <string>

#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace serialization {
namespace json {

constexpr unsigned max_json_depth = 100;

// Reads one object into `current_section` (null: the root), starting at
// `sec_buf_begin`. Returns after the closing brace with the iterator on it.
// A text that ends before that brace is refused.
template <class t_storage>
void run_handler(typename t_storage::hsection current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, t_storage& stg, unsigned int recursion);

// Loads a whole text into the storage; false (after logging) on any fault.
bool load_from_json(const std::string& buff_json, portable_storage& stg);

}  // namespace json
}  // namespace serialization
}  // namespace tesso
