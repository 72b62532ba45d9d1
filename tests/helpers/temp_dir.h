/*
 * Ties a scratch directory's lifetime to an object and adds helpers that read and write whole
 * files as raw bytes, at paths such as those file() builds.
 */
#pragma once
// A fresh directory under the system temporary folder, removed with everything in it.

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>

namespace zeld_test {

class temp_dir {
 public:
  temp_dir()
      : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("zeld-test-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
  }
  ~temp_dir() {
    boost::system::error_code ec;
    // Adds owner access back to the top directory first, since remove_all cannot empty one left
    // unwritable; the error_code overloads keep the destructor from throwing.
    boost::filesystem::permissions(path_, boost::filesystem::owner_all | boost::filesystem::add_perms, ec);
    boost::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const boost::filesystem::path& path() const { return path_; }
  // Only joins the name to the directory; nothing is created.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  boost::filesystem::path path_;
};

// A file that cannot be opened reads as empty.
inline std::string read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_raw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace zeld_test
