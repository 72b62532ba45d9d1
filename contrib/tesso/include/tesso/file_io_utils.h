#pragma once
// Whole-file helpers for small files. Paths are UTF-8 text.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tesso {
namespace file_io_utils {

// True when anything (file, folder, other) exists at the path; false when
// nothing does. Other failures throw boost::filesystem::filesystem_error.
bool is_file_exist(const std::string& path);

// Replaces the file's whole content. The content goes to a temporary file in
// the same folder first, so a failure leaves the old file as it was.
bool save_string_to_file(const std::string& path, const std::string& content);

// One read of a file the node is given, by the rules every such read keeps.
struct file_read {
  int error = 0;    // 0 once read whole; else an errno value, as below
  mode_t kind = 0;  // the stat mode of what stood at the name, once it was opened
  std::string bytes;
};

// Reads the whole file at `path`, never more than max_size bytes and never
// waiting on what stands at the name: anything but a regular file is
// refused (EISDIR a folder, EINVAL the rest), a file past max_size with
// EFBIG before a byte is read, one that shrinks while read with EIO,
// otherwise the error is the failed call's. With `wait`, a FIFO (a pipe at
// /dev/stdin too) or a character device (a terminal, /dev/null, /dev/zero)
// is read to its end as well, past max_size EFBIG, each wait for bytes
// through wait(fd); false from it ends the read, EINTR.
file_read read_file(const std::string& path, std::size_t max_size, const std::function<bool(int)>& wait = {});

// What a refusal says after the path for a failed read_file: the words of
// load_failure_text, what stood there named: "is a FIFO, not a file".
std::string read_failure_text(const file_read& read, std::size_t max_size);

// read_file's rules; on failure the target is untouched and errno the cause.
bool load_file_to_string(const std::string& path, std::string& target, std::size_t max_size);

// What a refusal says after a path when load_file_to_string failed with
// `error`: "is a folder, not a file", "is not a regular file", "is larger
// than MAX bytes", or "cannot be read: " and the system's text.
std::string load_failure_text(int error, std::size_t max_size);

// load_failure_text's words for a name whose stat mode is no regular file's.
std::string not_a_file_text(mode_t mode);

// What stands at a name, by its stat mode, as a refusal names it: "a file",
// "a folder", "a FIFO", "a socket", "a character device", "a block device".
std::string file_kind(mode_t mode);

// Why the node must not write its own file at `path` through what stands
// there, looked at without following a link: "is a symbolic link", "is one
// of N names of one file" (a hard link: another name shares its bytes), or
// not_a_file_text's words. Empty when nothing is there, or a file of that
// one name.
std::string own_file_fault(const std::string& path);

// Opens the node's own file at `path` with `flags` (O_CREAT makes it with
// `mode`) never through a link: -1 with errno ELOOP for a symbolic link,
// EMLINK for a file of more than one name, EINVAL for what is no regular
// file (a FIFO is not waited on), else the failed call's.
int open_own_file(const std::string& path, int flags, mode_t mode = 0600);

// Moves `from` to `to` unless something is at `to` already (the move then
// fails with EEXIST); 0 or the error number.
int rename_no_replace(const std::string& from, const std::string& to);

// Makes the file's data, or a folder's names, durable; 0 or the error number.
int sync_to_disk(const std::string& path);

}  // namespace file_io_utils
}  // namespace tesso
