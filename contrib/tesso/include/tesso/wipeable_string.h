#pragma once
// Byte string for secrets: its bytes are zeroed before any memory holding
// them goes back, and bytes cut off by shrinking are zeroed at once.

#include <boost/optional/optional.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace tesso {

class wipeable_string {
 public:
  using value_type = char;

  wipeable_string() noexcept {}
  wipeable_string(const wipeable_string& other);
  wipeable_string(wipeable_string&& other) noexcept;
  wipeable_string(const std::string& other);
  // Zeroes and empties the source.
  wipeable_string(std::string&& other);
  wipeable_string(const char* s);
  wipeable_string(const char* s, std::size_t len);
  ~wipeable_string();

  wipeable_string& operator=(const wipeable_string& other);
  wipeable_string& operator=(wipeable_string&& other) noexcept;

  // Zeroes the bytes; the size stays.
  void wipe() noexcept;

  void push_back(char c);
  wipeable_string& operator+=(char c);
  wipeable_string& operator+=(const std::string& s);
  wipeable_string& operator+=(const wipeable_string& s);
  wipeable_string& operator+=(const char* s);
  void append(const char* ptr, std::size_t len);
  char pop_back();

  const char* data() const noexcept { return buffer_.data(); }
  char* data() noexcept { return buffer_.data(); }
  std::size_t size() const noexcept { return buffer_.size(); }
  std::size_t length() const noexcept { return buffer_.size(); }
  bool empty() const noexcept { return buffer_.empty(); }
  char& operator[](std::size_t i) noexcept { return buffer_[i]; }
  const char& operator[](std::size_t i) const noexcept { return buffer_[i]; }

  // Removes leading and trailing blanks (0x20 only).
  void trim();
  // Fields separated by runs of C-locale white space.
  void split(std::vector<wipeable_string>& fields) const;
  // Hex text to bytes; none on an odd length or a non-hex character.
  boost::optional<wipeable_string> parse_hexstr() const;

  // Capacity grows to exactly what is asked: reserve before building bytewise.
  void resize(std::size_t n);
  void reserve(std::size_t n);
  void clear();

  bool operator==(const wipeable_string& other) const noexcept { return buffer_ == other.buffer_; }
  bool operator!=(const wipeable_string& other) const noexcept { return buffer_ != other.buffer_; }

 private:
  // Every size change goes through here.
  void grow(std::size_t size, std::size_t reserved = 0);

  std::vector<char> buffer_;
};

}  // namespace tesso
