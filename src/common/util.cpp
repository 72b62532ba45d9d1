/*
 * Implements process start-up, hashing, file and folder work and control events on POSIX calls,
 * and hands terminal, data-folder and signal details to the platform layer. State that outlives a
 * call is the concurrency limit and the control handler, which each have a mutex of their own, and
 * one digest context per thread. A private_file or file_locker ties a file on disk to the life of
 * an object, so destruction or a move decides when the file goes or the lock ends. At start-up,
 * on_startup takes the control signals first, then sets up logging before the steps that report
 * through it.
 */
#include "common/util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unbound.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/platform/app_data_dirs.h"
#include "common/platform/console.h"
#include "common/platform/control_signals.h"
#include "common/platform/os_version.h"
#include "tesso/file_io_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/net_parse_helpers.h"
#include "common/thread_annotations.h"

namespace tools {

namespace {
tools::mutex max_concurrency_lock;
// Starts at the hardware count, so a reader that comes before any set_max_concurrency call still
// gets a usable limit.
unsigned max_concurrency GUARDED_BY(max_concurrency_lock) = std::thread::hardware_concurrency();
}  // namespace

// With 8 hardware threads, 0 gives 8, 4 stays 4 and 20 is cut to 8.
void set_max_concurrency(unsigned n) {
  if (n == 0) n = std::thread::hardware_concurrency();
  const unsigned hw = std::thread::hardware_concurrency();
  tools::lock_guard lock(max_concurrency_lock);
  max_concurrency = n < hw ? n : hw;
}

unsigned get_max_concurrency() {
  tools::lock_guard lock(max_concurrency_lock);
  return max_concurrency;
}

std::string get_windows_version_display_string() { return platform::os_version_string(); }

std::string get_os_version_string() { return get_windows_version_display_string(); }

std::string input_line_win() { return platform::input_line(); }

void clear_screen() { platform::clear_screen(); }

bool is_local_address(const std::string& address) {
  tesso::net_utils::http::url_content url;
  // A bare host name has to pass parse_url too; input that yields no host counts as not local.
  if (!tesso::net_utils::parse_url(address, url) || url.host.empty()) {
    MCWARNING("util", "Failed to determine whether address '" << address << "' is local, assuming not");
    return false;
  }
  const std::string& host = url.host;
  // The leading dot matters: "node.localhost" matches, while "notlocalhost" does not and goes on
  // to the address parser.
  const std::string suffix = ".localhost";
  if (host == "localhost" ||
      (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)) {
    MCDEBUG("util", "Address '" << address << "' is local");
    return true;
  }
  boost::system::error_code ec;
  const boost::asio::ip::address ip = boost::asio::ip::make_address(host, ec);
  if (ec) {
    MCDEBUG("util",
            "Failed to parse '" << address << "' as IP address: " << ec.message() << ". Considering it not local");
    return false;
  }
  if (ip.is_loopback()) {
    MCDEBUG("util", "Address '" << address << "' is local");
    return true;
  }
  MCDEBUG("util", "Address '" << address << "' is not local");
  return false;
}

bool is_privacy_preserving_network(const std::string& address) {
  // The size test comes first because size() - tail.size() would wrap around for an address
  // shorter than the tail. The tail must end the string, so a name followed by a port does not
  // match.
  auto ends_with = [&](const std::string& tail) {
    return address.size() >= tail.size() && address.compare(address.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with(".onion") || ends_with(".i2p");
}

bool disable_core_dumps() { return true; }

ssize_t get_lockable_memory() { return -1; }

void set_strict_default_file_permissions(bool) {}

boost::optional<bool> is_hdd(const char*) { return boost::none; }

void closefrom(int fd) {
  // Numbers that are not open make close fail with EBADF, which is ignored; no list of open
  // descriptors is needed.
  for (int i = fd; i <= 65535; ++i) ::close(i);
}

std::error_code replace_file(const std::string& replacement_name, const std::string& replaced_name) {
  // rename(2) replaces the target atomically; its permission bits do not matter.
  if (::rename(replacement_name.c_str(), replaced_name.c_str()) != 0)
    return std::error_code(errno, std::system_category());
  // Value 0 converts to false, so a caller can test the result directly for failure.
  return std::error_code(0, std::system_category());
}

void copy_file(const std::string& from, const std::string& to) {
  boost::filesystem::copy_file(from, to, boost::filesystem::copy_options::overwrite_existing);
}

namespace {

// Building a context and looking the digest up by name cost more than hashing a header, so each thread keeps one.
struct sha256_context {
  // Either pointer may be null after a failed allocation or fetch; digest() checks both at each
  // call, so construction itself reports nothing. The free functions accept null.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  sha256_context() = default;
  sha256_context(const sha256_context&) = delete;
  sha256_context& operator=(const sha256_context&) = delete;
  ~sha256_context() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }

  // Init restarts the context, so nothing of an earlier or failed digest carries over. The &&
  // chain stops at the first failure; `out` must have room for 32 bytes.
  bool digest(const void* data, std::size_t len, char* out) {
    return md && ctx && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, data, len) == 1 &&
           EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out), nullptr) == 1;
  }
};

// Built on a thread's first call and destroyed when that thread ends. No lock is needed as long as
// the reference stays on the thread that obtained it.
sha256_context& thread_sha256() {
  thread_local sha256_context context;
  return context;
}

}  // namespace

bool sha256sum(const std::uint8_t* data, std::size_t len, crypto::hash& hash) {
  return thread_sha256().digest(data, len, hash.data);
}

bool sha256d(const std::uint8_t* data, std::size_t len, crypto::hash& hash) {
  sha256_context& context = thread_sha256();
  // The first digest goes to a local, so `hash` is written only by the second pass.
  crypto::hash once;
  return context.digest(data, len, once.data) && context.digest(once.data, sizeof once.data, hash.data);
}

// Hashes exactly the number of bytes the file had when it was opened: bytes appended later are
// left out, and a file that shrinks meanwhile fails. An empty file skips the loop and gets the
// digest of the empty message.
bool sha256sum(const std::string& filename, crypto::hash& hash) {
  try {
    if (!tesso::file_io_utils::is_file_exist(filename)) return false;
  } catch (const std::exception&) {
    return false;  // unreadable folder: no digest, no throw
  }
  // Opening with `ate` puts the position at the end, so tellg() below yields the size.
  std::ifstream f(filename, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
  if (!f) return false;
  const std::streamoff end = f.tellg();
  // tellg() reports failure as -1, which the unsigned conversion below would turn into a huge
  // length.
  if (end < 0) return false;
  std::uint64_t remaining = static_cast<std::uint64_t>(end);

  // Owned by a smart pointer because the early returns in the read loop must free it as well.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;

  f.seekg(0, std::ios::beg);
  char buf[4096];
  while (remaining > 0) {
    // A 10,000-byte file is read as 4096, 4096 and 1808 bytes. Asking for no more than what
    // remains keeps the last read from hitting end of file, which would set the fail state.
    const std::size_t want = remaining < sizeof(buf) ? static_cast<std::size_t>(remaining) : sizeof(buf);
    f.read(buf, static_cast<std::streamsize>(want));
    if (!f || static_cast<std::size_t>(f.gcount()) != want) return false;
    if (EVP_DigestUpdate(ctx.get(), buf, want) != 1) return false;
    remaining -= want;
  }
  f.close();
  return EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(hash.data), nullptr) == 1;
}

private_file::private_file() noexcept : m_handle(), m_filename() {}

private_file::private_file(std::FILE* handle, std::string filename) noexcept
    : m_handle(handle), m_filename(std::move(filename)) {}

private_file::private_file(private_file&& other) noexcept
    : m_handle(std::move(other.m_handle)), m_filename(std::move(other.m_filename)) {
  other.m_filename.clear();  // the moved-from object must not remove the file
}

private_file& private_file::operator=(private_file&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed and closed before the other one is taken over.
    release();
    m_handle = std::move(other.m_handle);
    m_filename = std::move(other.m_filename);
    // A moved-from string has an unspecified value; clearing it makes sure that only this object
    // removes the file.
    other.m_filename.clear();
  }
  return *this;
}

private_file::~private_file() { release(); }

// Shared by the destructor and move assignment. An empty name means there is nothing to remove,
// and clearing the name makes a second call harmless. A failed removal is ignored, since neither
// caller can report it.
void private_file::release() noexcept {
  if (!m_filename.empty()) {
    boost::system::error_code ec;
    boost::filesystem::remove(m_filename, ec);
    m_filename.clear();
  }
  // The name goes before the stream is closed: POSIX keeps an unlinked file usable until its last
  // descriptor closes, so fclose can still flush.
  m_handle.reset();
}

private_file private_file::create(std::string filename, std::uint32_t extra_flags) {
  // O_EXCL also refuses a symbolic link planted under the name.
  const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | static_cast<int>(extra_flags),
                        S_IRUSR | S_IWUSR);
  // Covers an existing name as well as any other open error. The empty object carries no name, so
  // its destructor cannot delete somebody else's file.
  if (fd < 0) return private_file();
  // Whatever the umask, exactly owner read and write.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    ::close(fd);
    ::unlink(filename.c_str());
    return private_file();
  }
  // On success the stream owns the descriptor, and fclose in the deleter closes both.
  std::FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    ::close(fd);
    // The object keeps the name although it has no stream, so its destructor removes the file just
    // created. Callers see the failure as a null handle().
    return private_file(nullptr, std::move(filename));
  }
  return private_file(stream, std::move(filename));
}

private_file private_file::drop_and_recreate(std::string filename) {
  boost::system::error_code ec;
  // An error from exists() reads as "not there"; create() then decides. O_EXCL also makes it fail
  // if the name reappears between the removal and the open.
  if (boost::filesystem::exists(filename, ec)) {
    boost::filesystem::remove(filename, ec);
    if (ec) {
      MCERROR("util", "Failed to remove " << filename << ": " << ec.message());
      return private_file();
    }
  }
  return create(std::move(filename), 0);
}

// m_fd stays -1 until the lock is really held, so locked() is false on both failure paths and the
// destructor has nothing to close. Reading access is enough for flock.
file_locker::file_locker(const std::string& filename) : m_fd(-1) {
  // Never through a link at the name: a lock shared with another name locks nothing of ours alone.
  const int fd = tesso::file_io_utils::open_own_file(filename, O_RDONLY | O_CREAT, 0666);
  if (fd < 0) {
    // errno is saved before logging, which may make system calls that change it.
    m_error = std::error_code(errno, std::system_category());
    MCERROR("util", "Failed to open " << filename << ": " << m_error.message());
    return;
  }
  // flock belongs to the open file description, so a second opener in this
  // process is refused as well (record locks would let it through).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once for the same reason, and also because close() below may overwrite errno.
    m_error = std::error_code(errno, std::system_category());
    // Held by another locker: the caller says what that means to the user.
    if (m_error == std::errc::operation_would_block)
      MCINFO("util", "Failed to lock " << filename << ": " << m_error.message());
    else
      MCERROR("util", "Failed to lock " << filename << ": " << m_error.message());
    ::close(fd);
    return;
  }
  m_fd = fd;
}

file_locker::~file_locker() {
  // Closing the descriptor gives up the flock; the file itself stays on disk.
  if (m_fd != -1) ::close(m_fd);
}

// Probes by trying to take the lock; if that works, the close drops it again. The answer holds
// only for the moment of the call, so taking the lock still needs a file_locker.
bool file_locker::held_elsewhere(const std::string& filename) {
  // Without O_NONBLOCK a FIFO at the name would hold the open.
  const int fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Only EWOULDBLOCK means another holder; a different flock error counts as not held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool sanitize_locale() {
  try {
    boost::filesystem::path p{std::string("test")};
    p /= std::string("test");
  } catch (...) {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "C", 1);
    return true;
  }
  return false;
}

bool unbound_built_with_threads() {
  ub_ctx* ctx = ub_ctx_create();
  // No context means no answer, which is reported as "without threads".
  if (ctx == nullptr) return false;
  char* zone = ::strdup("tarvik");
  char* type = ::strdup("unbound");
  // Adding a zone finalises the context, and the probe below depends on that; the zone's name and
  // type serve no lookup.
  ub_ctx_zone_add(ctx, zone, type);
  std::free(zone);
  std::free(type);
  // A finalised context refuses the switch, unless threads are compiled out
  // and the call does nothing.
  const int r = ub_ctx_async(ctx, 1);
  ub_ctx_delete(ctx);
  MCINFO("util", "libunbound was built " << (r ? "with" : "without") << " threads");
  // The refusal is the good sign here: a non-zero error code means thread support is compiled in,
  // 0 that the call did nothing.
  return r != 0;
}

bool on_startup() {
  // Before any thread starts, so that all of them leave the signals to one.
  platform::take_control_signals();
  mlog_configure("", true, 104850000, 50);
  sanitize_locale();
  OPENSSL_init_ssl(0, nullptr);
  // Missing thread support is only a warning; start-up goes on and returns true.
  if (!unbound_built_with_threads())
    MCLOG_RED(el::Level::Warning, "global", "libunbound was not built with threads enabled - crashes may occur");
  return true;
}

std::string get_special_folder_path(int nfolder, bool iscreate) {
  std::string path;
  // The three ids share one folder. Any other id leaves the path empty and takes the same failure
  // exit as an unknown home folder.
  if (nfolder == CSIDL_APPDATA || nfolder == CSIDL_LOCAL_APPDATA || nfolder == CSIDL_COMMON_APPDATA)
    path = platform::common_app_data_dir();
  if (path.empty()) {
    MCERROR("util",
            "No application data folder: no home folder is known (HOME is unset or relative and the user "
            "database has none).");
    return std::string();
  }
  boost::system::error_code ec;
  // An existing folder is no error. Without iscreate, ec stays clear and the path is returned
  // without checking that it exists.
  if (iscreate) boost::filesystem::create_directories(path, ec);
  if (ec) {
    MCERROR("util", "Cannot create the application data folder " << path << ": " << ec.message());
    return std::string();
  }
  return path;
}

std::string get_default_data_dir() {
  // Only looked up: the option defaults name it at every start, and a start
  // given --data-dir never uses it, so nothing is made or reported here.
  const std::string base = platform::common_app_data_dir();
  // An empty base must stay empty: appending to it would name a folder directly under the root.
  return base.empty() ? std::string() : base + "/" + "zeld-htp-regtest";
}

bool create_directories_if_necessary(const std::string& path) {
  std::error_code error;
  return create_directories_if_necessary(path, error);
}

bool create_directories_if_necessary(const std::string& path, std::error_code& error) {
  boost::system::error_code ec;
  error.clear();
  // A folder that already exists is success, with `error` cleared. An error code from this check
  // does not count, because create_directories sets ec anew.
  if (boost::filesystem::is_directory(path, ec)) return true;
  const bool created = boost::filesystem::create_directories(path, ec);
  if (!ec && created) {
    MCDEBUG("util", "Created directory: " << path);
    return true;
  }
  MCDEBUG("util", "Can't create directory: " << path << ", err: " << ec.message());
  // Boost's system errors are the C library's numbers; "made by somebody
  // else meanwhile" comes back as created == false with no error.
  error = ec ? std::error_code(ec.value(), std::system_category()) : std::make_error_code(std::errc::file_exists);
  return false;
}

tools::mutex signal_handler::m_mutex;
std::function<void(int)> signal_handler::m_handler;

bool signal_handler::connect() { return platform::install_control_handler(&signal_handler::win_handler); }

bool signal_handler::win_handler(int event) {
  // An event counts as handled even when no handler is registered; handle_signal then does
  // nothing.
  if (event == 0 || event == 1) {
    handle_signal(event);
    return true;
  }
  MCLOG_RED(el::Level::Info, "global", "Got control signal " << event << ". Exiting without saving...");
  return false;
}

void signal_handler::handle_signal(int event) {
  // Held while the handler runs, so a slow handler delays both the next event and a new
  // registration.
  tools::lock_guard lock(m_mutex);
  if (m_handler) m_handler(event);
}

}  // namespace tools
