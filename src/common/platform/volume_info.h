#pragma once
// What kind of file system holds a path, and whether this process may write there.

#include <string>
#include <system_error>

namespace platform {

// True when the file system holding `path` is a FAT one, whose files stop at
// 4 GiB. A path that does not exist yet is judged by its nearest existing
// parent. False, with `error` set, when the question cannot be answered.
bool is_fat_volume(const std::string& path, std::error_code& error);

// Why this process (by its effective ids) cannot make files in the folder
// `dir`: a read-only volume, missing permission; empty when it can.
std::error_code directory_write_error(const std::string& dir);

}  // namespace platform
