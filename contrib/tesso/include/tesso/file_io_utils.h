#pragma once
// Whole-file helpers for small files. Paths are UTF-8 text.

#include <cstddef>
#include <string>

namespace tesso {
namespace file_io_utils {

// True when anything (file, folder, other) exists at the path; false when
// nothing does. Other failures throw boost::filesystem::filesystem_error.
bool is_file_exist(const std::string& path);

// Replaces the file's whole content. The content goes to a temporary file in
// the same folder first, so a failure leaves the old file as it was.
bool save_string_to_file(const std::string& path, const std::string& content);

// Reads the whole file. A file larger than max_size is refused and the target
// left untouched; on a failed read the target holds what was read.
bool load_file_to_string(const std::string& path, std::string& target, std::size_t max_size);

}  // namespace file_io_utils
}  // namespace tesso
