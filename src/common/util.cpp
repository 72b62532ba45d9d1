#include "common/util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/platform/console.h"
#include "common/platform/os_version.h"
#include "file_io_utils.h"

namespace tools {

namespace {
std::mutex max_concurrency_lock;
unsigned max_concurrency = std::thread::hardware_concurrency();
}  // namespace

void set_max_concurrency(unsigned n) {
  if (n == 0) n = std::thread::hardware_concurrency();
  const unsigned hw = std::thread::hardware_concurrency();
  std::lock_guard<std::mutex> lock(max_concurrency_lock);
  max_concurrency = n < hw ? n : hw;
}

unsigned get_max_concurrency() {
  std::lock_guard<std::mutex> lock(max_concurrency_lock);
  return max_concurrency;
}

std::string get_windows_version_display_string() { return platform::os_version_string(); }

std::string get_os_version_string() { return get_windows_version_display_string(); }

std::string input_line_win() { return platform::input_line(); }

void clear_screen() { platform::clear_screen(); }

bool is_privacy_preserving_network(const std::string& address) {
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
  for (int i = fd; i <= 65535; ++i) ::close(i);
}

std::error_code replace_file(const std::string& replacement_name, const std::string& replaced_name) {
  // rename(2) replaces the target atomically; its permission bits do not matter.
  if (::rename(replacement_name.c_str(), replaced_name.c_str()) != 0)
    return std::error_code(errno, std::system_category());
  return std::error_code(0, std::system_category());
}

void copy_file(const std::string& from, const std::string& to) {
  boost::filesystem::copy_file(from, to, boost::filesystem::copy_options::overwrite_existing);
}

bool sha256sum(const std::uint8_t* data, std::size_t len, crypto::hash& hash) {
  return EVP_Digest(data, len, reinterpret_cast<unsigned char*>(hash.data), nullptr, EVP_sha256(), nullptr) == 1;
}

bool sha256sum(const std::string& filename, crypto::hash& hash) {
  try {
    if (!tesso::file_io_utils::is_file_exist(filename)) return false;
  } catch (const std::exception&) {
    return false;  // unreadable folder: no digest, no throw
  }
  std::ifstream f(filename, std::ios_base::binary | std::ios_base::in | std::ios_base::ate);
  if (!f) return false;
  const std::streamoff end = f.tellg();
  if (end < 0) return false;
  std::uint64_t remaining = static_cast<std::uint64_t>(end);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;

  f.seekg(0, std::ios::beg);
  char buf[4096];
  while (remaining > 0) {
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
    release();
    m_handle = std::move(other.m_handle);
    m_filename = std::move(other.m_filename);
    other.m_filename.clear();
  }
  return *this;
}

private_file::~private_file() { release(); }

void private_file::release() noexcept {
  if (!m_filename.empty()) {
    boost::system::error_code ec;
    boost::filesystem::remove(m_filename, ec);
    m_filename.clear();
  }
  m_handle.reset();
}

private_file private_file::create(std::string filename, std::uint32_t extra_flags) {
  // O_EXCL also refuses a symbolic link planted under the name.
  const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | static_cast<int>(extra_flags),
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return private_file();
  // Whatever the umask, exactly owner read and write.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    ::close(fd);
    ::unlink(filename.c_str());
    return private_file();
  }
  std::FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    ::close(fd);
    return private_file(nullptr, std::move(filename));
  }
  return private_file(stream, std::move(filename));
}

}  // namespace tools
