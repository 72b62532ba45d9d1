#pragma once
// What kind of file system holds a path.

#include <string>
#include <system_error>

namespace platform {

// True when the file system holding `path` is a FAT one, whose files stop at
// 4 GiB. A path that does not exist yet is judged by its nearest existing
// parent. False, with `error` set, when the question cannot be answered.
bool is_fat_volume(const std::string& path, std::error_code& error);

}  // namespace platform
