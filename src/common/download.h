#pragma once
// One URL fetched into one file on a thread of its own, resuming a partial
// file, with progress, one result callback, waiting and cancelling.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/thread_annotations.h"

namespace tools {

struct download_thread_control;
using download_async_handle = std::shared_ptr<download_thread_control>;

struct download_thread_control {
  using result_fn = std::function<void(const std::string& path, const std::string& url, bool success)>;
  using progress_fn = std::function<bool(const std::string& path, const std::string& url, std::uint64_t received,
                                         std::int64_t content_length)>;

  download_thread_control(const std::string& path, const std::string& url, result_fn result, progress_fn progress)
      : path(path), url(url), result_callback(std::move(result)), progress_callback(std::move(progress)) {}
  ~download_thread_control() {
    if (thread.joinable()) thread.detach();
  }

  const std::string path;
  const std::string url;
  tools::mutex mutex;  // the three flags and every callback call
  result_fn result_callback GUARDED_BY(mutex);
  progress_fn progress_callback GUARDED_BY(mutex);  // may be empty; false stops the transfer
  bool stop_requested GUARDED_BY(mutex) = false;
  bool finished GUARDED_BY(mutex) = false;
  bool success GUARDED_BY(mutex) = false;
  // Unguarded: the download thread never reads it; only the handle's owner
  // sets, joins or detaches it, and joining cannot hold the mutex the
  // download thread ends by taking.
  std::thread thread;
};

// `result` runs exactly once, on the download thread, with the mutex held;
// neither callback may call the functions below on the same handle.
download_async_handle download_async(const std::string& path, const std::string& url,
                                     download_thread_control::result_fn result,
                                     download_thread_control::progress_fn progress = {});
// Blocks until done; true when the server delivered the file.
bool download(const std::string& path, const std::string& url, download_thread_control::progress_fn progress = {});
// Both return only once the download thread has ended.
bool download_wait(const download_async_handle& control);
bool download_cancel(const download_async_handle& control);
bool download_finished(const download_async_handle& control);
// True while running, and after a failure.
bool download_error(const download_async_handle& control);

// Bytes available to the process on the volume of `path`; throws when it
// cannot tell. Replaceable so a full disk can be shown without filling one;
// an empty function restores the filesystem's answer.
using free_space_query = std::function<std::uint64_t(const std::string& path)>;
void set_download_free_space_query(free_space_query query);

}  // namespace tools
