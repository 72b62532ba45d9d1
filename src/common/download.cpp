/*
 * Fetches a URL into a file on a background thread, resuming after the bytes already on disk.
 * Caller and thread share one control object, whose mutex guards the stop, success and finished
 * flags and is held while the callbacks run. The HTTP client writes the body straight to the file
 * through its header and data hooks, and either hook can refuse the transfer. A caller waits for
 * or cancels a handle; both go through one helper that joins the thread or detaches it once it has
 * finished.
 */
#include "common/download.h"

#include <atomic>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <limits>

#include "tesso/misc_log_ex.h"
#include "tesso/net/http_client.h"
#include "tesso/net/net_parse_helpers.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.dl"

namespace tools {

namespace {

// Numbers the threads' log names, DL0, DL1 and so on, across the whole process.
std::atomic<unsigned> thread_id{0};

tools::mutex free_space_lock;
// When empty, the real filesystem is asked. It is called with free_space_lock held, so it cannot
// be replaced in the middle of a call.
free_space_query free_space_override GUARDED_BY(free_space_lock);

std::uint64_t available_space(const std::string& path) {
  {
    tools::lock_guard guard(free_space_lock);
    if (free_space_override) return free_space_override(path);
  }
  // Throws when the path cannot be examined; on_header catches that and carries on without the
  // check.
  return boost::filesystem::space(path).available;
}

// Optional sign and decimal digits only, within the signed 64-bit range.
bool parse_int64(const std::string& s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  std::uint64_t v = 0;
  // The negative range reaches one further: 9223372036854775808 is accepted after '-' but not
  // without it.
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const unsigned d = s[i] - '0';
    // Tests before multiplying, so v * 10 + d cannot overflow. For a positive number with v =
    // 922337203685477580, the digit 7 passes, while 8 lowers the bound to 922337203685477579 and
    // is rejected.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negated as unsigned, since the lowest 64-bit value has no positive signed counterpart.
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // '&' is the escape character, so it is doubled itself: a&b becomes "a&&b".
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

// Rounds up: 1024 bytes give 1, 1025 give 2. Adding 1023 before dividing could overflow for very
// large sizes.
std::uint64_t kilobytes(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0); }

class download_client
    : public tesso::net_utils::http::http_simple_client_template<tesso::net_utils::blocked_mode_client> {
 public:
  // The file is held by reference, so it must outlive the client. The caller keeps it outside the
  // scope in which the client is built.
  download_client(download_async_handle control, std::ofstream& file, std::uint64_t resume_offset)
      : control(std::move(control)), file(file), resume_offset(resume_offset) {
    // The body goes to disk, checked against the free space, not to memory.
    set_max_body_size(std::numeric_limits<std::uint64_t>::max());
  }

  bool on_header(const tesso::net_utils::http::http_response_info& headers) override {
    for (const auto& field : headers.m_header_info.m_other_fields)
      MDEBUG("Header: " << field.first << ": " << field.second);

    std::int64_t length = -1;
    // A missing, malformed or negative length skips the space check and leaves content_length at
    // -1, which the progress callback then receives as the total.
    if (parse_int64(headers.m_header_info.m_content_length, length) && length >= 0) {
      MINFO("Content-Length: " << length);
      content_length = length;
      try {
        const std::uint64_t available = available_space(control->path);
        // On a resumed transfer Content-Length covers just the remaining part, so the bytes
        // already on disk are not counted again.
        if (available < static_cast<std::uint64_t>(content_length)) {
          MERROR("Not enough space to download " << kilobytes(content_length) << " kB to " << quoted(control->path)
                                                 << " (" << kilobytes(available) << " kB available)");
          refused = true;
          return false;
        }
      } catch (const std::exception& e) {
        // Not knowing the free space is no reason to stop; a full disk would still show up as a
        // failed write.
        MWARNING("Failed to check for free space: " << e.what());
      }
    }

    if (resume_offset > 0) {
      // The trailing dash makes the prefix exact: for offset 100, "bytes 100-" does not match a
      // range that starts at 1000.
      const std::string expected = "bytes " + std::to_string(resume_offset) + "-";
      bool got_range = false;
      for (const auto& field : headers.m_header_info.m_other_fields)
        if (field.first == "Content-Range" && field.second.compare(0, expected.size(), expected) == 0) got_range = true;
      if (!got_range) {
        MWARNING("We did not get the requested range, downloading from start");
        // The body now starts at byte 0, and appending it would leave a second copy behind the old
        // bytes, so the file is reopened empty.
        file.close();
        if (file.fail()) return true;  // the first write is then refused
        file.open(control->path, std::ios::binary | std::ios::out | std::ios::trunc);
      }
    }
    return true;
  }

  bool handle_target_data(std::string& piece) override {
    try {
      tools::lock_guard guard(control->mutex);
      // A cancel takes effect here, when the next piece of the body arrives.
      if (control->stop_requested) return refuse();
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      // Counts this transfer alone, without the resumed bytes, and so matches content_length.
      received += piece.size();
      piece.clear();
      if (control->progress_callback &&
          !control->progress_callback(control->path, control->url, received, content_length))
        return refuse();
      // Stream writes report errors through the state and not by throwing, so a failed write is
      // noticed here.
      return file.good() || refuse();
    } catch (const std::exception& e) {
      MERROR("Error writing data: " << e.what());
      return refuse();
    }
  }

  // Tells the thread that this side ended the transfer, so it does not log a connection failure as
  // well.
  bool refused = false;

 private:
  bool refuse() {
    refused = true;
    return false;
  }

  download_async_handle control;
  std::ofstream& file;
  std::int64_t content_length = -1;
  std::uint64_t received = 0;
  std::uint64_t resume_offset = 0;
};

void download_thread(download_async_handle control) {
  set_log_thread_name("DL" + std::to_string(thread_id++));
  std::ofstream file;
  try {
    // One step, so that the lock and its releases are in one scope.
    [&] {
      tools::unique_lock lock(control->mutex);
      boost::system::error_code ec;
      const std::uint64_t size = boost::filesystem::file_size(control->path, ec);
      // A missing file sets ec and counts as empty, which starts a fresh download.
      const std::uint64_t existing = ec ? 0 : size;
      if (existing == 0) {
        MINFO("Downloading " << control->url << " to " << control->path);
        file.open(control->path, std::ios::binary | std::ios::out | std::ios::trunc);
      } else {
        MINFO("Resuming downloading " << control->url << " to " << control->path << " from " << existing);
        file.open(control->path, std::ios::binary | std::ios::out | std::ios::app);
      }
      if (!file.good()) {
        MERROR("Failed to open file " << control->path);
        control->result_callback(control->path, control->url, false);
        return;
      }
      tesso::net_utils::http::url_content u_c;
      if (!tesso::net_utils::parse_url(control->url, u_c)) {
        MERROR("Failed to parse URL " << control->url);
        control->result_callback(control->path, control->url, false);
        return;
      }
      if (u_c.host.empty()) {
        MERROR("Failed to determine address from URL " << control->url);
        control->result_callback(control->path, control->url, false);
        return;
      }
      lock.unlock();
      // Built outside the control's lock: the client's set-up takes locks of its own (TLS, resolver).
      download_client client(control, file, existing);

      const bool ssl = u_c.scheme == "https";
      // A URL without a port gives 0 here and gets the default of its scheme.
      const std::uint16_t port = static_cast<std::uint16_t>(u_c.port ? u_c.port : ssl ? 443 : 80);
      MDEBUG("Connecting to " << u_c.host << ":" << port);
      tesso::net_utils::ssl_options_t options =
          ssl ? tesso::net_utils::ssl_options_t(tesso::net_utils::ssl_support_t::enabled)
              : tesso::net_utils::ssl_options_t();
      client.set_server(u_c.host, std::to_string(port), boost::none, std::move(options));
      if (!client.connect(std::chrono::milliseconds(30000))) {
        tools::lock_guard guard(control->mutex);
        MERROR("Failed to connect to " << control->url);
        control->result_callback(control->path, control->url, false);
        return;
      }

      MDEBUG("GETting " << u_c.uri);
      tesso::net_utils::http::fields_list fields;
      if (existing > 0) {
        // An open-ended range: with 500 bytes on disk, "bytes=500-" asks for everything from
        // offset 500 on.
        const std::string range = "bytes=" + std::to_string(existing) + "-";
        MDEBUG("Asking for range: " << range);
        fields.emplace_back("Range", range);
      }
      const tesso::net_utils::http::http_response_info* info = nullptr;
      const bool ok = client.invoke_get(u_c.uri, std::chrono::milliseconds(30000), std::string(), &info, fields);

      tools::unique_lock guard(control->mutex);
      // A cancel or a refusal of our own is not a connection failure.
      if (control->stop_requested) {
        MDEBUG("Download cancelled");
      } else if (client.refused) {
      } else if (!ok) {
        MERROR("Failed to connect to " << control->url);
      } else if (info == nullptr) {
        MERROR("Failed invoking GET command to " << control->url << ", no status info returned");
      } else {
        guard.unlock();
        MDEBUG("response code: " << info->m_response_code);
        MDEBUG("response length: " << info->m_header_info.m_content_length);
        MDEBUG("response comment: " << info->m_response_comment);
        MDEBUG("response body: " << info->m_body);
        for (const auto& field : info->m_additional_fields)
          MDEBUG("additional field: " << field.first << ": " << field.second);
        const int code = info->m_response_code;
        // 206 answers a range request; 200 carries the whole body, for which on_header has already
        // emptied the file if one was being resumed.
        if (code == 200 || code == 206) {
          client.disconnect();
          // Closed before the callback, so the receiver finds the buffered data written out.
          file.close();
          MDEBUG("Download complete");
          guard.lock();
          // Set before the callback, so the download stays recorded as successful even if the
          // callback throws.
          control->success = true;
          control->result_callback(control->path, control->url, true);
          return;
        }
        guard.lock();
        MERROR("Status code " << code);
      }
      // The client takes its own lock, and its body handler takes the control's
      // lock under it: disconnect outside the control's lock.
      guard.unlock();
      client.disconnect();
      guard.lock();
      control->result_callback(control->path, control->url, false);
    }();
  } catch (const std::exception& e) {
    MERROR("Exception in download thread: " << e.what());
    tools::lock_guard guard(control->mutex);
    control->result_callback(control->path, control->url, control->success);
  }
  file.close();
  tools::lock_guard guard(control->mutex);
  // Set last, after the final callback and the closing of the file: whoever sees it true may let
  // go of the thread without joining.
  control->finished = true;
}

// Joins unless the thread already ended, and lets go of it either way.
bool release_thread(const download_async_handle& control, bool cancel) {
  if (!control) {
    MERROR("NULL async download handle");
    return false;
  }
  {
    tools::lock_guard guard(control->mutex);
    if (!control->finished && cancel) control->stop_requested = true;
    if (control->finished) {
      if (control->thread.joinable()) control->thread.detach();
      return true;
    }
  }
  // Joined without the lock, because the thread needs the same mutex to write, report and set
  // finished; holding it here would block both sides for good.
  if (control->thread.joinable()) control->thread.join();
  return true;
}

}  // namespace

void set_download_free_space_query(free_space_query query) {
  tools::lock_guard guard(free_space_lock);
  // An empty function brings back the query of the real filesystem.
  free_space_override = std::move(query);
}

download_async_handle download_async(const std::string& path, const std::string& url,
                                     download_thread_control::result_fn result,
                                     download_thread_control::progress_fn progress) {
  auto control = std::make_shared<download_thread_control>(path, url, std::move(result), std::move(progress));
  // The thread gets its own share of the control, which therefore lives at least as long as the
  // thread runs.
  std::thread thread(download_thread, control);
  // The thread is already running and may be using the control by now, so the member is stored
  // under the lock.
  tools::lock_guard guard(control->mutex);
  control->thread = std::move(thread);
  return control;
}

bool download(const std::string& path, const std::string& url, download_thread_control::progress_fn progress) {
  bool success = false;
  download_async_handle handle = download_async(
      path, url, [&success](const std::string&, const std::string&, bool ok) { success = ok; }, std::move(progress));
  // The result lambda writes to a local variable by reference, so this must not return before the
  // last callback. Waiting ensures that, whether the thread is joined or already marked finished.
  download_wait(handle);
  return success;
}

// True means that the handle was not null and the thread has ended, not that the download
// succeeded.
bool download_wait(const download_async_handle& control) { return release_thread(control, false); }

bool download_cancel(const download_async_handle& control) { return release_thread(control, true); }

bool download_finished(const download_async_handle& control) {
  if (!control) {
    MERROR("NULL async download handle");
    return false;
  }
  tools::lock_guard guard(control->mutex);
  return control->finished;
}

bool download_error(const download_async_handle& control) {
  if (!control) {
    MERROR("NULL async download handle");
    return false;
  }
  tools::lock_guard guard(control->mutex);
  // success becomes true only when a transfer completes, so the answer is meaningful once
  // download_finished returns true.
  return !control->success;
}

}  // namespace tools
